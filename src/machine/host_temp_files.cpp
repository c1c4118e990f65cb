// Leftover temporary files of drive C: (see host_temp_files.h).
#include "machine/host_temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "machine/host_paths.h"

namespace {

// A file written this recently may belong to a run that is about to close it.
constexpr time_t QUIET_SECONDS = 2;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool is_host_temp_file_name(const char* name) {
    const size_t prefix = std::strlen(HOST_TEMP_PREFIX);
    if (std::strlen(name) != prefix + 16 + 4 || std::strncmp(name, HOST_TEMP_PREFIX, prefix) != 0)
        return false;
    for (size_t i = prefix; i < prefix + 16; i++) {
        if (!is_lower_hex(name[i])) return false;
    }
    return std::strcmp(name + prefix + 16, ".tmp") == 0;
}

void hold_host_temp_file(int fd) { flock(fd, LOCK_EX | LOCK_NB); }

int sweep_host_temp_files(const char* dir) {
    const int dir_fd = open(dir && dir[0] ? dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return 0;
    DIR* listing = fdopendir(dup(dir_fd));
    int removed = 0;
    if (listing) {
        const time_t now = std::time(nullptr);
        while (const dirent* e = readdir(listing)) {
            if (!is_host_temp_file_name(e->d_name)) continue;
            // Opened without following a link; the file itself must be a
            // regular file, quiet, and not locked by the run that writes it.
            const int fd = openat(dir_fd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat st;
            struct stat named;
            const bool leftover = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                                  now - st.st_mtime >= QUIET_SECONDS && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                                  fstatat(dir_fd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                                  named.st_ino == st.st_ino && named.st_dev == st.st_dev;
            if (leftover && unlinkat(dir_fd, e->d_name, 0) == 0) removed++;
            close(fd);
        }
        closedir(listing);
    }
    close(dir_fd);
    return removed;
}
