// The handle table: host descriptors behind DOS handles, opened through the
// descriptor walk below the root, with the replace-on-close of created files.
#include "machine/file_table.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "machine/developer_mode.h"
#include "machine/dos_errors.h"
#include "machine/drive_union.h"
#include "machine/host_files.h"
#include "machine/host_paths.h"
#include "machine/host_temp_files.h"

namespace {

struct Slot {
    HostFd fd;               // none = empty slot
    FILE* stream = nullptr;  // the loader's view, made on request
    bool writable = false;
    bool created = false;  // made (or cut to nothing) by this open: its content is being written
    bool failed = false;   // a write did not reach the disk: the file is incomplete
    // Set while the file replaces an existing one: written as temp in dir and
    // renamed over final_name at a clean close.
    bool replacing = false;
    HostFd dir;
    uint64_t dir_dev = 0, dir_ino = 0;
    std::string temp, final_name;
    std::string shown;     // developer mode: "NAME @ CCCC:IIII"
    std::string dos_path;  // the file's DOS name from the root ("\\DIR\\NAME.EXT")
    // Opened from drive C:'s lower layer (these components) for writing: the
    // first write copies it up into the root.
    std::vector<std::string> copy_up;
};

struct FileTable {
    std::vector<Slot> slots;  // slot i = DOS handle i + 1
    bool keep_names = false;
};

FileTable g_table;

Slot* slot_of(int handle) {
    if (handle < 1 || handle > int(g_table.slots.size())) return nullptr;
    Slot* s = &g_table.slots[size_t(handle - 1)];
    return s->fd.valid() ? s : nullptr;
}

// The first empty slot, growing the table by doubling; -1 when it is full.
int free_slot() {
    if (g_table.slots.empty()) g_table.slots.resize(FILE_TABLE_INITIAL_SLOTS);
    for (size_t i = 0; i < g_table.slots.size(); ++i)
        if (!g_table.slots[i].fd.valid()) return int(i);
    if (g_table.slots.size() >= size_t(FILE_TABLE_MAX_SLOTS)) return -1;
    size_t at = g_table.slots.size();
    g_table.slots.resize(std::min(at * 2, size_t(FILE_TABLE_MAX_SLOTS)));
    return int(at);
}

// The DOS error for a host open or create that failed with errno e.
int open_error(int e) {
    switch (e) {
        case ENOENT:
        case ELOOP:  // a link put in its place since the walk
        case ENXIO:
        case ENODEV: return DOS_ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return DOS_ERROR_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE: return DOS_ERROR_TOO_MANY_OPEN_FILES;
        default: return DOS_ERROR_ACCESS_DENIED;
    }
}

void identify_dir(Slot* s) {
    struct stat st;
    if (fstat(s->dir.get(), &st) == 0) {
        s->dir_dev = uint64_t(st.st_dev);
        s->dir_ino = uint64_t(st.st_ino);
    }
}

// The slot replacing entry name of the directory open as dir, if any.
Slot* replacing_slot(int dir, const std::string& name) {
    struct stat st;
    if (name.empty() || fstat(dir, &st) != 0) return nullptr;
    for (Slot& s : g_table.slots)
        if (s.fd.valid() && s.replacing && s.dir_dev == uint64_t(st.st_dev) &&
            s.dir_ino == uint64_t(st.st_ino) && s.final_name == name)
            return &s;
    return nullptr;
}

// A write on the file of slot s failed: the file is incomplete, and no handle
// on it may put it in place of an older one. Its hidden name goes at once
// (the open handles keep the data), so nothing is left behind whatever
// happens later.
void abandon_file(Slot* s) {
    s->failed = true;
    struct stat mine;
    if (fstat(s->fd.get(), &mine) != 0) return;
    for (Slot& r : g_table.slots) {
        struct stat st;
        if (!r.fd.valid() || !r.replacing || fstat(r.fd.get(), &st) != 0) continue;
        if (st.st_dev != mine.st_dev || st.st_ino != mine.st_ino) continue;
        r.failed = true;
        unlinkat(r.dir.get(), r.temp.c_str(), 0);
        r.replacing = false;
        r.dir.close();
    }
}

// Opens an entry of dir that must be a regular file, without blocking on
// anything else, and checks the descriptor it got: a FIFO or device swapped in
// after the look is refused too. A file without write bits is read-only for
// DOS also when the kernel would let this user write it (root).
int open_regular(int dir, const std::string& name, int access, int extra) {
    int fd = openat(dir, name.c_str(), access | extra | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return -open_error(errno);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -DOS_ERROR_FILE_NOT_FOUND;
    }
    if ((access & O_ACCMODE) != O_RDONLY && (st.st_mode & 0222) == 0) {
        ::close(fd);
        return -DOS_ERROR_ACCESS_DENIED;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

int open_existing(HostTarget& t, bool write, Slot* s) {
    int access = write ? O_RDWR : O_RDONLY;
    if (Slot* r = replacing_slot(t.dir.get(), t.name)) {
        int fd = open_regular(r->dir.get(), r->temp, access, 0);
        if (fd < 0) return fd;
        s->fd = HostFd(fd);
        return 0;
    }
    if (!t.exists) return -DOS_ERROR_FILE_NOT_FOUND;
    if (S_ISDIR(t.st.st_mode)) return -DOS_ERROR_ACCESS_DENIED;
    if (!S_ISREG(t.st.st_mode)) return -DOS_ERROR_FILE_NOT_FOUND;
    int fd = open_regular(t.dir.get(), t.name, access, 0);
    if (fd < 0) return fd;
    s->fd = HostFd(fd);
    return 0;
}

std::string temp_name() {
    static std::mt19937_64 gen{std::random_device{}()};
    char text[40];
    std::snprintf(text, sizeof text, "%s%016llx.tmp", HOST_TEMP_PREFIX,
                  static_cast<unsigned long long>(gen()));
    return text;
}

int create_file(HostTarget& t, Slot* s) {
    const int dir = t.dir.get();
    if (Slot* r = replacing_slot(dir, t.name)) {
        // Created again while the first new file is open: both handles share
        // that one file, cut to nothing, as two handles on one DOS file do.
        int fd = open_regular(r->dir.get(), r->temp, O_RDWR, O_TRUNC);
        if (fd < 0) return fd;
        s->fd = HostFd(fd);
        return 0;
    }
    struct stat st = t.st;
    bool exists = t.exists;
    if (!exists) {
        // A new name holds nothing to lose: the file is made in place.
        int fd = openat(dir, t.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            s->fd = HostFd(fd);
            return 0;
        }
        if (errno != EEXIST) return -open_error(errno);
        if (fstatat(dir, t.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -open_error(errno);
    }
    if (!S_ISREG(st.st_mode)) return -DOS_ERROR_ACCESS_DENIED;
    if ((st.st_mode & 0222) == 0) return -DOS_ERROR_ACCESS_DENIED;  // the read-only attribute
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string temp = temp_name();
        int fd = openat(dir, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -open_error(errno);
        }
        fchmod(fd, st.st_mode & 07777);
        hold_host_temp_file(fd);
        s->fd = HostFd(fd);
        s->replacing = true;
        s->dir = std::move(t.dir);
        identify_dir(s);
        s->temp = temp;
        s->final_name = t.name;
        return 0;
    }
    return -DOS_ERROR_ACCESS_DENIED;
}

// Closes a slot's file; 0, or the negated DOS error when it could not be
// completed. Leaves the slot empty.
int close_slot(Slot* s) {
    if (s->stream) std::fclose(s->stream);
    s->stream = nullptr;
    bool ok = !s->failed;
    if (s->replacing) {
        // Only a complete file may take the old one's place.
        if (ok && fdatasync(s->fd.get()) != 0 && errno != EINVAL) ok = false;
        if (s->fd.close() != 0) ok = false;
        if (ok && renameat(s->dir.get(), s->temp.c_str(), s->dir.get(), s->final_name.c_str()) != 0)
            ok = false;
        if (!ok) unlinkat(s->dir.get(), s->temp.c_str(), 0);
        s->dir.close();
    } else if (s->fd.close() != 0) {
        ok = false;
    }
    *s = Slot();
    return ok ? 0 : -DOS_ERROR_WRITE_FAULT;
}

// The guest's text for a developer-mode name: the name without drive or
// leading backslashes, its last component in the host's spelling.
std::string shown_name(const char* dos_name, const std::string& host_name) {
    std::string n = dos_name;
    std::replace(n.begin(), n.end(), '/', '\\');
    if (n.size() >= 2 && n[1] == ':') n.erase(0, 2);
    n.erase(0, std::min(n.find_first_not_of('\\'), n.size()));
    size_t bs = n.find_last_of('\\');
    size_t at = bs == std::string::npos ? 0 : bs + 1;
    if (n.size() - at == host_name.size() &&
        strncasecmp(n.c_str() + at, host_name.c_str(), host_name.size()) == 0)
        n.replace(at, std::string::npos, host_name);
    return n;
}

}  // namespace

FileOpenObserver g_file_open_observer;

void file_table_init() {
    file_table_shutdown();
    g_table.keep_names = g_developer_mode != 0;
    g_table.slots.resize(FILE_TABLE_INITIAL_SLOTS);
}

void file_table_shutdown() {
    for (Slot& s : g_table.slots)
        if (s.fd.valid()) close_slot(&s);
    g_table.slots.clear();
    g_table.slots.shrink_to_fit();
}

int file_table_slots() { return int(g_table.slots.size()); }

bool file_is_open(int handle) { return slot_of(handle) != nullptr; }

int file_open(const Machine* m, const char* name, int32_t flags) {
    std::vector<std::string> comps;
    int err = dos_name_components(name, &comps);
    if (err) return -err;
    const bool create = (flags & FILE_OPEN_CREATE) != 0;
    HostTarget t;
    err = host_resolve(comps, &t);
    if (err == DOS_ERROR_PATH_NOT_FOUND && create && union_make_upper_dirs(comps))
        err = host_resolve(comps, &t);
    if (err && !drive_has_lower()) return -err;
    int index = free_slot();
    if (index < 0) return -DOS_ERROR_TOO_MANY_OPEN_FILES;
    Slot fresh;
    std::string host_name = t.name;
    int r = 0;
    if (!create && (err || !t.exists) && !(err == 0 && replacing_slot(t.dir.get(), t.name)) &&
        union_open_lower(comps, &fresh.fd, &host_name) == 0) {
        // Only the lower layer has it: read there until the first write.
        if (flags & 3) fresh.copy_up = comps;
    } else {
        if (err) return -err;
        if (t.name.empty()) return -DOS_ERROR_ACCESS_DENIED;  // the root folder itself
        r = create ? create_file(t, &fresh) : open_existing(t, (flags & 3) != 0, &fresh);
    }
    if (r < 0) return r;
    fresh.writable = create || (flags & 3) != 0;
    fresh.created = create;
    for (const std::string& c : comps) fresh.dos_path += "\\" + c;
    if (g_table.keep_names) {
        uint16_t cs, ip;
        call_site(m, &cs, &ip);
        char at[16];
        std::snprintf(at, sizeof at, " @ %04X:%04X", cs, ip);
        fresh.shown = shown_name(name, host_name) + at;
    }
    const std::string opened_path = fresh.dos_path;
    g_table.slots[size_t(index)] = std::move(fresh);
    if (g_file_open_observer.opened)
        g_file_open_observer.opened(g_file_open_observer.context, opened_path, create, index + 1);
    return index + 1;
}

int file_close(const Machine* m, int handle) {
    if (handle < 1 || handle > int(g_table.slots.size())) return -1;
    Slot* s = &g_table.slots[size_t(handle - 1)];
    if (!s->fd.valid()) {
        developer_warning(m, "Tried to close already closed file handle %d!", handle - 1);
        return 0;
    }
    return close_slot(s);
}

int file_exists(const Machine* m, const char* name) {
    int h = file_open(m, name, 0);
    if (h < 0) return 0;
    file_close(m, h);
    return 1;
}

long file_read(int handle, uint8_t* to, size_t n) {
    Slot* s = slot_of(handle);
    if (!s) return -DOS_ERROR_INVALID_HANDLE;
    size_t done = 0;
    while (done < n) {
        ssize_t got = ::read(s->fd.get(), to + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return done ? long(done) : -DOS_ERROR_READ_FAULT;
        if (got == 0) break;
        done += size_t(got);
    }
    return long(done);
}

namespace {

// A lower-layer file's first change: the slot moves on to its copy in the root.
int copy_up_before_change(Slot* s) {
    if (s->copy_up.empty()) return 0;
    HostFd upper;
    int r = union_copy_up(s->copy_up, s->fd.get(), &upper);
    if (r < 0) return r;
    if (s->stream) std::fclose(s->stream);
    s->stream = nullptr;
    s->fd = std::move(upper);
    s->copy_up.clear();
    return 0;
}

}  // namespace

long file_write(int handle, const uint8_t* from, size_t n) {
    Slot* s = slot_of(handle);
    if (!s) return -DOS_ERROR_INVALID_HANDLE;
    if (!s->writable) return 0;
    if (int r = copy_up_before_change(s); r < 0) return r;
    off_t pos = lseek(s->fd.get(), 0, SEEK_CUR);
    if (pos < 0) return -DOS_ERROR_WRITE_FAULT;
    // A DOS file ends at 4 GiB - 1: what goes beyond is not written.
    size_t room = uint64_t(pos) >= FILE_POSITION_MAX ? 0 : size_t(FILE_POSITION_MAX - uint64_t(pos));
    size_t want = std::min(n, room);
    size_t done = 0;
    while (done < want) {
        ssize_t put = ::write(s->fd.get(), from + done, want - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A full disk gives the short count DOS gives; the file is
            // incomplete either way and will not replace an older one.
            abandon_file(s);
            bool full = put == 0 || errno == ENOSPC || errno == EDQUOT || errno == EFBIG;
            if (!full && done == 0) return -DOS_ERROR_WRITE_FAULT;
            break;
        }
        done += size_t(put);
    }
    return long(done);
}

int64_t file_seek(int handle, int64_t offset, int origin) {
    Slot* s = slot_of(handle);
    if (!s) return -DOS_ERROR_INVALID_HANDLE;
    int64_t from = 0;
    if (origin == SEEK_CUR) {
        from = int64_t(lseek(s->fd.get(), 0, SEEK_CUR));
    } else if (origin == SEEK_END) {
        struct stat st;
        from = fstat(s->fd.get(), &st) == 0 ? int64_t(st.st_size) : -1;
    }
    if (from < 0) return -DOS_ERROR_ACCESS_DENIED;
    int64_t to = from + offset;
    // Before the start, or beyond what a 32-bit DOS position can hold.
    if (to < 0 || to > int64_t(FILE_POSITION_MAX)) return -DOS_ERROR_ACCESS_DENIED;
    if (lseek(s->fd.get(), off_t(to), SEEK_SET) < 0) return -DOS_ERROR_ACCESS_DENIED;
    return to;
}

int file_truncate(int handle) {
    Slot* s = slot_of(handle);
    if (!s) return -DOS_ERROR_INVALID_HANDLE;
    if (!s->writable) return -DOS_ERROR_ACCESS_DENIED;
    if (int r = copy_up_before_change(s); r < 0) return r;
    off_t pos = lseek(s->fd.get(), 0, SEEK_CUR);
    if (pos < 0 || ftruncate(s->fd.get(), pos) != 0) return -DOS_ERROR_ACCESS_DENIED;
    return 0;
}

bool file_digest(int handle, FileDigestFn digest_fn, Sha256Digest* digest, uint64_t* size) {
    Slot* s = slot_of(handle);
    return s && digest_fn(s->fd.get(), digest, size);
}

FILE* file_stream(int handle) {
    Slot* s = slot_of(handle);
    if (!s) return nullptr;
    if (!s->stream) {
        int fd = fcntl(s->fd.get(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return nullptr;
        s->stream = fdopen(fd, "rb");
        if (!s->stream) ::close(fd);
    }
    return s->stream;
}

std::vector<std::string> open_file_names() {
    std::vector<std::string> out;
    if (!g_table.keep_names) return out;
    for (const Slot& s : g_table.slots)
        if (s.fd.valid()) out.push_back(s.shown);
    return out;
}

std::vector<PendingFile> pending_files_in(uint64_t dev, uint64_t ino) {
    std::vector<PendingFile> out;
    for (const Slot& s : g_table.slots) {
        if (!s.fd.valid() || !s.replacing || s.dir_dev != dev || s.dir_ino != ino) continue;
        struct stat st;
        uint64_t size = fstat(s.fd.get(), &st) == 0 ? uint64_t(st.st_size) : 0;
        out.push_back({s.final_name, uint32_t(std::min<uint64_t>(size, FILE_POSITION_MAX))});
    }
    return out;
}

bool file_table_records(std::vector<OpenFileRecord>* out, std::string* error, FileDigestFn digest_fn) {
    out->clear();
    for (size_t i = 0; i < g_table.slots.size(); ++i) {
        const Slot& s = g_table.slots[i];
        if (!s.fd.valid()) continue;
        if (s.created) {
            // Its content is still being made (and, replacing an older
            // file, lies under a hidden name): a later load could not find
            // it again.
            *error = "a file is open for writing (" + s.dos_path + ")";
            return false;
        }
        OpenFileRecord r;
        r.handle = int(i + 1);
        r.dos_path = s.dos_path;
        r.writable = s.writable;
        off_t pos = lseek(s.fd.get(), 0, SEEK_CUR);
        uint64_t size = 0;
        if (pos < 0 || !digest_fn(s.fd.get(), &r.sha256, &size)) {
            *error = "cannot read the open file " + s.dos_path;
            return false;
        }
        r.position = uint32_t(std::min<uint64_t>(uint64_t(pos), FILE_POSITION_MAX));
        r.size = uint32_t(std::min<uint64_t>(size, FILE_POSITION_MAX));
        out->push_back(std::move(r));
    }
    return true;
}

bool file_table_restore(const std::vector<OpenFileRecord>& records, std::string* error,
                        FileDigestFn digest_fn) {
    // Every file is opened and checked before the table is touched, so a
    // refused load leaves the running machine's files as they were.
    std::vector<std::pair<int, Slot>> opened;
    for (const OpenFileRecord& r : records) {
        if (r.handle < 1 || r.handle > FILE_TABLE_MAX_SLOTS) {
            *error = "an open file has an impossible handle";
            return false;
        }
        // Found as file_open finds it: in drive C:'s root, else in its lower
        // layer (copied up at the first write, as before).
        std::vector<std::string> comps;
        HostTarget t;
        Slot fresh;
        bool found = false;
        if (dos_name_components(r.dos_path.c_str(), &comps) == 0) {
            const int err = host_resolve(comps, &t);
            std::string host_name;
            if (err == 0 && t.exists && !t.name.empty()) {
                found = open_existing(t, r.writable, &fresh) >= 0;
            } else if (union_open_lower(comps, &fresh.fd, &host_name) == 0) {
                found = true;
                if (r.writable) fresh.copy_up = comps;
            }
        }
        if (!found) {
            *error = "the open file " + r.dos_path + " is missing";
            return false;
        }
        Sha256Digest now;
        uint64_t size = 0;
        if (!digest_fn(fresh.fd.get(), &now, &size) || now != r.sha256 || size != r.size) {
            *error = "the open file " + r.dos_path + " has changed";
            return false;
        }
        if (lseek(fresh.fd.get(), off_t(r.position), SEEK_SET) < 0) {
            *error = "cannot seek in the open file " + r.dos_path;
            return false;
        }
        fresh.dos_path = r.dos_path;
        fresh.writable = r.writable;
        if (g_table.keep_names) fresh.shown = r.dos_path.substr(1) + " @ state";
        opened.emplace_back(r.handle, std::move(fresh));
    }
    for (Slot& s : g_table.slots)
        if (s.fd.valid()) close_slot(&s);
    size_t slots = std::max(g_table.slots.size(), size_t(FILE_TABLE_INITIAL_SLOTS));
    for (const auto& [handle, slot] : opened)
        while (slots < size_t(handle)) slots = std::min(slots * 2, size_t(FILE_TABLE_MAX_SLOTS));
    g_table.slots.resize(slots);
    for (auto& [handle, slot] : opened) {
        Slot& target = g_table.slots[size_t(handle - 1)];
        if (target.fd.valid()) close_slot(&target);  // the same handle twice: the later one wins
        target = std::move(slot);
    }
    return true;
}
