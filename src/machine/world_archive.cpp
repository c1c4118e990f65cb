// Zip archives through libzip: checked names, no links, counted bytes.
#include "machine/world_archive.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "machine/game_location.h"
#include "machine/host_paths.h"

namespace fs = std::filesystem;

namespace {

// Inside the save folder, hidden from the guest (host_paths.h).
const std::string UNPACKED = std::string(HOST_TEMP_PREFIX) + "archive";

// The archive is opened read-only, so the handle is dropped with zip_discard, which frees it
// without writing anything back. Holding it in Zip covers the early returns of open_world_archive.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;

// The archive's identity: CRC-32 and Adler-32 of its bytes and its size. Not
// a defence against anyone, only the name that keeps two archives apart.
bool content_hash(const std::string& path, std::string* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // Called with a null buffer, zlib returns each checksum's start value, 0 for CRC-32 and 1 for
    // Adler-32. An empty file therefore gives 0000000000000001.
    uLong crc = crc32(0, nullptr, 0), adler = adler32(0, nullptr, 0);
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        crc = crc32(crc, buf, uInt(n));
        adler = adler32(adler, buf, uInt(n));
    }
    // A short read ends the loop both at the end of the file and on an error; only ferror tells
    // them apart, and it must be asked before fclose.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    // Two times 8 hex digits and the terminator take 17 bytes. The masks keep it at 8 digits where
    // uLong has 64 bits.
    char text[24];
    std::snprintf(text, sizeof text, "%08lx%08lx", crc & 0xFFFFFFFFul, adler & 0xFFFFFFFFul);
    *out = text;
    return ok;
}

// The archive's file name without .zip, kept to letters, digits, - _ and .
std::string folder_stem(const std::string& zip_path) {
    // "My World!.zip" becomes "My_World_". A name of just ".zip" leaves nothing and becomes
    // "archive", and ".x.zip" becomes "archive.x", so the save folder never starts with a dot.
    std::string stem = fs::path(zip_path).filename().string();
    if (is_zip_name(stem)) stem.resize(stem.size() - 4);
    for (char& c : stem)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') c = '_';
    if (stem.size() > 64) stem.resize(64);
    if (stem.empty() || stem[0] == '.') stem = "archive" + stem;
    return stem;
}

// index is libzip's number for the entry, which write_file uses to open it again. path is never
// empty when plan adds an entry, but strip_common_top can empty it for the top folder itself.
struct Entry {
    zip_uint64_t index;
    std::vector<std::string> path;  // components below the archive's top
    bool directory;
};

// Splits and checks an entry's name: relative, no "." or ".." or empty
// components, no backslash or control characters. Empty: refused.
std::vector<std::string> entry_components(const std::string& name, bool* directory) {
    std::vector<std::string> parts;
    *directory = !name.empty() && name.back() == '/';
    if (name.empty() || name[0] == '/') return {};
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '\\') return {};
    size_t start = 0;
    // The closing slash of a folder name is left out, or it would yield an empty last component.
    // For "a/b/" end_all is 3: the parts are "a" and "b", then start is 4 and the loop ends. In
    // "a//" end_all is 2, so an empty part is still found at 2 and the name is refused.
    const size_t end_all = *directory ? name.size() - 1 : name.size();
    while (start <= end_all) {
        size_t end = name.find('/', start);
        if (end == std::string::npos || end > end_all) end = end_all;
        std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return {};
        parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

// Errors are ignored: this runs while another failure is being reported, and that message must
// stay.
void remove_tree(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// Call plan first and unpack only after it returned true, once per object, since entries_ and
// written_ are not reset. The zip handle is borrowed and must outlive the object.
class Unpacker {
  public:
    Unpacker(zip_t* z, const std::string& archive, const ArchiveLimits& limits)
        : zip_(z), archive_(archive), limits_(limits) {}

    // Reads and checks the whole table of entries first: a refused archive
    // writes nothing.
    bool plan(std::string* error) {
        const zip_int64_t count = zip_get_num_entries(zip_, 0);
        if (count < 0) return fail(error, "cannot read its table of entries");
        if (uint64_t(count) > limits_.max_entries)
            return fail(error, "more than " + std::to_string(limits_.max_entries) + " entries");
        uint64_t declared = 0;
        for (zip_uint64_t i = 0; i < zip_uint64_t(count); i++) {
            // Raw means the name's bytes as stored, without conversion, so the bytes checked here
            // are the ones used to create the file.
            const char* raw = zip_get_name(zip_, i, ZIP_FL_ENC_RAW);
            if (!raw) return fail(error, "cannot read the name of entry " + std::to_string(i));
            const std::string name = raw;
            if (name.size() > limits_.max_name)
                return fail(error,
                            "an entry name is longer than " + std::to_string(limits_.max_name) + " bytes");
            bool directory = false;
            std::vector<std::string> path = entry_components(name, &directory);
            if (path.empty()) return fail(error, "entry '" + printable(name) + "' leads outside the archive");
            zip_uint8_t opsys = 0;
            zip_uint32_t attributes = 0;
            if (zip_file_get_external_attributes(zip_, i, 0, &opsys, &attributes) == 0 &&
                opsys == ZIP_OPSYS_UNIX) {
                // For entries made on Unix the upper 16 bits hold the st_mode value: A1FF0000h
                // gives A1FFh, octal 120777, a symbolic link. A kind of 0 means no type was
                // recorded, and the name alone then decides between file and folder.
                const mode_t mode = mode_t(attributes >> 16);
                const mode_t kind = mode & S_IFMT;
                if (S_ISLNK(mode)) return fail(error, "entry '" + printable(name) + "' is a link");
                if (kind != 0 && kind != S_IFREG && kind != S_IFDIR)
                    return fail(error, "entry '" + printable(name) + "' is not a file");
                if (kind == S_IFDIR) directory = true;
            }
            zip_stat_t st;
            zip_stat_init(&st);
            // Adding up the declared sizes refuses an archive that admits to being too big before
            // anything is written. An entry without a recorded size adds nothing here; write_file
            // counts the real bytes. A total exactly at the limit passes.
            if (!directory && zip_stat_index(zip_, i, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
                declared += st.size;
                if (declared > limits_.max_unpacked) return fail(error, too_big());
            }
            entries_.push_back({i, path, directory});
        }
        strip_common_top();
        return true;
    }

    // Unpacks into the empty folder dir (descriptor dirfd).
    bool unpack(int dirfd, std::string* error) {
        for (const Entry& e : entries_) {
            if (e.path.empty()) continue;  // the stripped top folder itself
            // A duplicate, because parent is replaced at each level on the way down while dirfd
            // must stay open for the next entry.
            HostFd parent(fcntl(dirfd, F_DUPFD_CLOEXEC, 0));
            // A folder entry makes all its components, a file all but the last: "a/b/c.txt" makes
            // a and a/b. Parents are made here even when the archive has no entries for them, so
            // the order of entries does not matter.
            const size_t dirs = e.directory ? e.path.size() : e.path.size() - 1;
            for (size_t k = 0; k < dirs; k++) {
                // EEXIST is normal, since many entries share a folder. Whether the thing there
                // really is a folder is settled by the openat below, which fails on a file or a
                // link.
                if (mkdirat(parent.get(), e.path[k].c_str(), 0755) != 0 && errno != EEXIST)
                    return fail(error, "cannot unpack: " + std::string(std::strerror(errno)));
                parent = HostFd(
                    openat(parent.get(), e.path[k].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!parent.valid()) return fail(error, "entry '" + joined(e.path) + "' clashes with a file");
            }
            if (e.directory) continue;
            if (!write_file(parent.get(), e, error)) return false;
        }
        return true;
    }

  private:
    // Returns false so that a caller can report and give its result in one statement.
    bool fail(std::string* error, const std::string& why) {
        *error = archive_ + ": " + why;
        return false;
    }
    // A limit of 67108864 reads "64 MiB"; one that is not a whole number of MiB is shown in KiB,
    // so 1572864 reads "1536 KiB".
    std::string too_big() const {
        const uint64_t n = limits_.max_unpacked;
        return "unpacks to more than " +
               (n % (1u << 20) == 0 ? std::to_string(n >> 20) + " MiB" : std::to_string(n >> 10) + " KiB");
    }
    static std::string printable(const std::string& s) {
        std::string out;
        for (unsigned char c : s) out += (c < 0x20 || c == 0x7F) ? '?' : char(c);
        return out;
    }
    static std::string joined(const std::vector<std::string>& p) {
        std::string s;
        for (const std::string& c : p) s += (s.empty() ? "" : "/") + c;
        return s;
    }

    // An archive whose every entry lies in one folder ("forest/...") is that
    // folder's contents: the worlds belong at the root of drive C:.
    void strip_common_top() {
        // An archive without entries is accepted, and entries_[0] below needs at least one.
        if (entries_.empty()) return;
        const std::string top = entries_[0].path[0];
        for (const Entry& e : entries_) {
            if (e.path[0] != top) return;
            // A plain file at the top means there is no enclosing folder: an archive holding only
            // "TOWN.ZZT" keeps that name. A folder entry such as "forest/" may have one component;
            // its path becomes empty and unpack skips it.
            if (e.path.size() == 1 && !e.directory) return;
        }
        // One level only: "a/b/x.zzt" becomes "b/x.zzt", even if everything lies in b.
        for (Entry& e : entries_) e.path.erase(e.path.begin());
    }

    bool write_file(int dir, const Entry& e, std::string* error) {
        const std::string& name = e.path.back();
        // O_EXCL makes a second entry of the same name fail with EEXIST instead of overwriting the
        // first. A file left half written by a later failure goes when open_world_archive removes
        // the whole temporary folder.
        HostFd out(openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!out.valid()) {
            return fail(error, errno == EEXIST ? "entry '" + joined(e.path) + "' is there twice"
                                               : "cannot unpack: " + std::string(std::strerror(errno)));
        }
        zip_file_t* in = zip_fopen_index(zip_, e.index, 0);
        if (!in) return fail(error, "damaged archive (" + std::string(zip_strerror(zip_)) + ")");
        char buf[65536];
        bool ok = true;
        for (;;) {
            const zip_int64_t n = zip_fread(in, buf, sizeof buf);
            if (n < 0) {
                ok = fail(error, "damaged archive (" + std::string(zip_file_strerror(in)) + ")");
                break;
            }
            if (n == 0) break;
            // Counted as written, whatever the entry claims to hold.
            written_ += uint64_t(n);
            // Tested before the write, so the block that crosses the limit never reaches the disk.
            // written_ runs on across all entries, as the limit is for the archive as a whole.
            if (written_ > limits_.max_unpacked) {
                ok = fail(error, too_big());
                break;
            }
            // write may take less than it was given, so the rest is offered again from where it
            // stopped.
            for (zip_int64_t done = 0; done < n;) {
                ssize_t put = ::write(out.get(), buf + done, size_t(n - done));
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) {
                    ok = fail(error, "cannot unpack: " + std::string(std::strerror(errno)));
                    break;
                }
                done += put;
            }
            // The break in the write loop leaves only that loop; this one ends the reading too.
            if (!ok) break;
        }
        // zip_fclose stands first so that it runs after a failure as well and releases the entry;
        // testing ok keeps the first message.
        if (zip_fclose(in) != 0 && ok) ok = fail(error, "damaged archive (checksum)");
        // Read only: these are the archive's files, the game's changes go above them.
        if (ok) fchmod(out.get(), 0444);
        return ok;
    }

    zip_t* zip_;
    std::string archive_;
    ArchiveLimits limits_;
    std::vector<Entry> entries_;
    uint64_t written_ = 0;
};

std::vector<std::string> worlds_in(const std::string& dir) {
    std::vector<std::string> worlds;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        if (is_world_name(n) && it->is_regular_file(ec)) worlds.push_back(n);
    }
    // A directory is listed in no particular order, and archive_world starts the first world when
    // none is named, so sorting makes that choice stable.
    std::sort(worlds.begin(), worlds.end(), [](const std::string& a, const std::string& b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    return worlds;
}

bool make_folders(const std::string& dir, std::string* error) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) {
        *error = "cannot make the save folder " + dir + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace

// The length test keeps the pointer from starting before the string. ".zip" alone counts as a zip
// name.
bool is_zip_name(const std::string& name) {
    return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".zip") == 0;
}

// Hashing, opening and plan come before any folder is made, and plan runs even if the files were
// unpacked earlier. *out is set only on success.
bool open_world_archive(const std::string& zip_path, const std::string& saves_root, ArchiveGame* out,
                        std::string* error, const ArchiveLimits& limits) {
    const std::string archive = fs::path(zip_path).filename().string();
    std::string hash;
    if (!content_hash(zip_path, &hash)) {
        *error = archive + ": cannot read it: " + std::strerror(errno);
        return false;
    }
    int code = 0;
    Zip zip(zip_open(zip_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!zip) {
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        *error = archive + ": damaged archive (" + zip_error_strerror(&e) + ")";
        // The message text belongs to e, so it is copied into *error before this frees it.
        zip_error_fini(&e);
        return false;
    }
    Unpacker unpacker(zip.get(), archive, limits);
    if (!unpacker.plan(error)) return false;

    ArchiveGame game;
    // The hash follows the content, so an edited archive gets a new save folder and a renamed one
    // does too, through its stem.
    game.save_dir = (fs::path(saves_root) / (folder_stem(zip_path) + "-" + hash)).string();
    game.files_dir = (fs::path(game.save_dir) / UNPACKED).string();
    // Must be asked before make_folders, which creates the folder. Only a folder made by this call
    // is removed on failure; one with earlier saves stays.
    const bool fresh_save = !fs::exists(game.save_dir);
    if (!make_folders(game.save_dir, error)) return false;
    std::error_code ec;
    // Taken as unpacked only when it is a folder itself, not a link to one.
    if (fs::symlink_status(game.files_dir, ec).type() != fs::file_type::directory) {
        // Unpacked beside its final name and renamed when complete, so an
        // interrupted unpack is never taken for the archive.
        std::string temp = (fs::path(game.save_dir) / (UNPACKED + "-XXXXXX")).string();
        // mkdtemp replaces the X's in temp itself, so temp names the real folder from here on.
        if (!mkdtemp(temp.data())) {
            *error = archive + ": cannot unpack: " + std::strerror(errno);
            return false;
        }
        HostFd dir(open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        bool ok = dir.valid() && unpacker.unpack(dir.get(), error);
        if (ok && rename(temp.c_str(), game.files_dir.c_str()) != 0) {
            *error = archive + ": cannot unpack: " + std::strerror(errno);
            ok = false;
        }
        if (!ok) {
            // Covers the case where the new folder could not be opened, so unpack never ran to
            // leave a message.
            if (error->empty()) *error = archive + ": cannot unpack";
            remove_tree(temp);
            // fs::remove deletes only an empty folder, so the temporary tree inside has to go
            // first.
            if (fresh_save) fs::remove(game.save_dir, ec);  // made for nothing: gone again
            return false;
        }
    }
    // Read from the disk, not from the plan, so a first start and later ones take the same path.
    // An empty list is no failure here; archive_world reports it.
    game.worlds = worlds_in(game.files_dir);
    *out = game;
    return true;
}

std::string archive_world(const ArchiveGame& game, const std::string& wanted, const std::string& archive_name,
                          std::string* error) {
    if (game.worlds.empty()) {
        *error = archive_name + ": holds no world (.zzt or .szt)";
        return std::string();
    }
    if (wanted.empty()) return game.worlds[0];
    for (const std::string& w : game.worlds) {
        // Cuts the dot and three letters of the extension. "town" matches both TOWN.SZT and
        // TOWN.ZZT; the first in sorted order, TOWN.SZT, wins.
        const std::string stem = w.substr(0, w.size() - 4);
        if (strcasecmp(w.c_str(), wanted.c_str()) == 0 || strcasecmp(stem.c_str(), wanted.c_str()) == 0)
            return w;
    }
    std::string list;
    for (const std::string& w : game.worlds) list += (list.empty() ? "" : ", ") + w;
    *error = archive_name + ": no world " + wanted + " in it (it holds " + list + ")";
    return std::string();
}
