// The lower layer of drive C: and the copy-up of its files into the root.
#include "machine/drive_union.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "machine/dos_errors.h"
#include "machine/host_temp_files.h"

namespace {

std::string hidden_name() {
    static std::mt19937_64 gen{std::random_device{}()};
    char text[40];
    std::snprintf(text, sizeof text, "%s%016llx.up", HOST_TEMP_PREFIX,
                  static_cast<unsigned long long>(gen()));
    return text;
}

// An entry of dir opened without following a link or blocking, kept only when
// it is a regular file.
int open_regular_file(int dir, const std::string& name, int access) {
    int fd = openat(dir, name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

bool copy_all(int from, int to) {
    char buf[65536];
    off_t at = 0;
    for (;;) {
        ssize_t got = pread(from, buf, sizeof buf, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ::write(to, buf + done, size_t(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            done += put;
        }
        at += got;
    }
}

// Gives the hidden file its name only while the name is free: a file made in
// the root since the look is the player's and stays. File systems without
// RENAME_NOREPLACE (and C libraries without it) get a hard link, which fails
// the same way.
bool put_in_place(int dir, const std::string& temp, const std::string& name) {
#ifdef RENAME_NOREPLACE
    if (renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL) return false;
#endif
    if (linkat(dir, temp.c_str(), dir, name.c_str(), 0) != 0) return false;
    unlinkat(dir, temp.c_str(), 0);
    return true;
}

}  // namespace

int union_open_lower(const std::vector<std::string>& comps, HostFd* fd, std::string* host_name) {
    if (!drive_has_lower()) return -DOS_ERROR_FILE_NOT_FOUND;
    HostTarget t;
    int err = lower_resolve(comps, &t);
    if (err) return -err;
    if (!t.exists || t.name.empty()) return -DOS_ERROR_FILE_NOT_FOUND;
    if (S_ISDIR(t.st.st_mode)) return -DOS_ERROR_ACCESS_DENIED;
    int f = open_regular_file(t.dir.get(), t.name, O_RDONLY);
    if (f < 0) return -DOS_ERROR_FILE_NOT_FOUND;
    *fd = HostFd(f);
    *host_name = t.name;
    return 0;
}

bool union_make_upper_dirs(const std::vector<std::string>& comps) {
    std::vector<std::string> path;
    for (size_t i = 0; i + 1 < comps.size(); i++) {
        path.push_back(comps[i]);
        HostTarget up;
        int err = host_resolve(path, &up);
        if (err) return false;
        if (up.exists) {
            if (!S_ISDIR(up.st.st_mode)) return false;
            continue;
        }
        HostTarget low;
        if (!drive_has_lower() || lower_resolve(path, &low) != 0 || !low.exists || !S_ISDIR(low.st.st_mode))
            return false;
        // Spelt as in the lower layer, so that both layers' names stay one.
        if (mkdirat(up.dir.get(), low.name.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
}

int union_copy_up(const std::vector<std::string>& comps, int lower_fd, HostFd* upper) {
    if (!union_make_upper_dirs(comps)) return -DOS_ERROR_ACCESS_DENIED;
    HostTarget t;
    int err = host_resolve(comps, &t);
    if (err) return -err;
    if (t.name.empty()) return -DOS_ERROR_ACCESS_DENIED;
    if (!t.exists) {
        HostTarget low;  // the copy takes the lower file's spelling
        if (lower_resolve(comps, &low) == 0 && low.exists && !low.name.empty()) t.name = low.name;
    }
    const off_t position = lseek(lower_fd, 0, SEEK_CUR);
    if (position < 0) return -DOS_ERROR_ACCESS_DENIED;
    if (t.exists) {
        int f = open_regular_file(t.dir.get(), t.name, O_RDWR);
        if (f < 0) return -DOS_ERROR_ACCESS_DENIED;
        *upper = HostFd(f);
        lseek(f, position, SEEK_SET);
        return 0;
    }
    struct stat st;
    if (fstat(lower_fd, &st) != 0) return -DOS_ERROR_ACCESS_DENIED;
    const std::string temp = hidden_name();
    HostFd copy(openat(t.dir.get(), temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!copy.valid()) return -DOS_ERROR_ACCESS_DENIED;
    hold_host_temp_file(copy.get());  // in use: another run's sweep leaves it alone
    // The copy is the player's own: writable whatever the engine folder's mode.
    fchmod(copy.get(), (st.st_mode & 0777) | 0200);
    bool ok = copy_all(lower_fd, copy.get()) && (fdatasync(copy.get()) == 0 || errno == EINVAL);
    if (ok) ok = put_in_place(t.dir.get(), temp, t.name);
    if (!ok) {
        unlinkat(t.dir.get(), temp.c_str(), 0);
        return -DOS_ERROR_ACCESS_DENIED;
    }
    lseek(copy.get(), position, SEEK_SET);
    *upper = std::move(copy);
    return 0;
}
