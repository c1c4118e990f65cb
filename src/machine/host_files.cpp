// The DOS current directory, DOS names, and the directory search on drive C:.
//
// Deliberately not emulated: file attributes, time stamps, sharing modes, other
// drives and devices other than the EMS driver name.
#include "machine/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_set>

#include "machine/host.h"
#include "machine/host_temp_files.h"

namespace {

// Entries the directory listing makes room for at its first use.
constexpr size_t FIND_LIST_INITIAL = 64;

struct DosDirectoryState {
    std::string dos_dir;               // DOS current directory, no drive or leading backslash
    std::string host_dir = ".\\";      // join(host base, dos_dir)
    std::vector<FindEntry> find_list;  // the current search's entries, sorted
    size_t find_cursor = 0;            // the next one find_next hands out
};

DosDirectoryState g_dir;

std::string lower_case(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool only_dots(const std::string& s) { return !s.empty() && s.find_first_not_of('.') == std::string::npos; }

// A name with a dot in its extension (trailing dots and blanks aside), which
// DOS cannot hold: cutting it to 8.3 would make a name the guest never gave.
bool several_dots(const std::string& s) {
    if (only_dots(s)) return false;
    const size_t end = s.find_last_not_of(". ");
    if (end == std::string::npos) return false;
    return std::count(s.begin(), s.begin() + std::ptrdiff_t(end + 1), '.') > 1;
}

std::vector<std::string> split_components(const std::string& s) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find('\\', start);
        if (end == std::string::npos) end = s.size();
        if (end > start) parts.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// DOS accepts '/' as a path separator too; turn it into the backslash so the
// host never sees it as one.
std::string dos_separators(const char* name) {
    std::string s = name ? name : "";
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

bool is_drive_c(char letter) { return letter == 'C' || letter == 'c'; }

void recompute_host_dir() { g_dir.host_dir = join_path(drive_host_base().c_str(), g_dir.dos_dir.c_str()); }

bool ends_with_ignoring_case(const char* name, const std::string& suffix) {
    size_t n = std::strlen(name);
    if (n < suffix.size()) return false;
    return strncasecmp(name + n - suffix.size(), suffix.c_str(), suffix.size()) == 0;
}

// Whether a host name can appear in a search for suffix at all.
bool listable(const char* name, const std::string& suffix) {
    size_t n = std::strlen(name);
    if (n == 0 || n > 12 || is_host_temp_name(name)) return false;
    return suffix.empty() || ends_with_ignoring_case(name, suffix);
}

// Adds the entries of the current directory in one layer of drive C:; a name
// already listed (by a layer above) is not listed again. The number of host
// entries it went through.
uint32_t list_directory(const std::string& suffix, uint16_t mask, int layer) {
    uint32_t examined = 0;
    const size_t above = g_dir.find_list.size();
    // The names the layers above listed, in one letter case, so that each
    // entry here is looked up at once rather than against all of them.
    std::unordered_set<std::string> listed;
    for (size_t k = 0; k < above; k++) listed.insert(lower_case(g_dir.find_list[k].name));
    const HostListing listing(split_components(g_dir.dos_dir), layer);
    const HostFd& dir = listing.dir();
    if (!dir.valid()) return examined;
    int fd = openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0) close(fd);
        return examined;
    }
    while (struct dirent* e = readdir(d)) {
        examined++;
        const char* n = e->d_name;
        if (!listable(n, suffix)) continue;
        // An entry that leads out of the root (a link elsewhere, or ".." of
        // the root itself) is not part of drive C:; FIFOs, sockets and
        // devices are not files for the guest.
        struct stat st;
        if (!listing.entry_inside(n, &st)) continue;
        if (above != 0 && listed.count(lower_case(n)) != 0) continue;
        FindEntry fe{};
        if (S_ISDIR(st.st_mode)) {
            if (!(mask & 0x10)) continue;
            fe.attribute = 0x10;
        } else if (!S_ISREG(st.st_mode)) {
            continue;
        }
        fe.size = uint32_t(std::min<uint64_t>(uint64_t(st.st_size), FILE_POSITION_MAX));
        std::memcpy(fe.name, n, std::strlen(n) + 1);  // at most 12 characters, checked above
        g_dir.find_list.push_back(fe);
    }
    closedir(d);
    if (layer != 0) return examined;
    // A file being written in place of an older one shows as the new one.
    struct stat ds;
    if (fstat(dir.get(), &ds) != 0) return examined;
    for (const PendingFile& p : pending_files_in(uint64_t(ds.st_dev), uint64_t(ds.st_ino))) {
        if (!listable(p.name.c_str(), suffix)) continue;
        auto same = std::find_if(g_dir.find_list.begin(), g_dir.find_list.end(),
                                 [&](const FindEntry& f) { return p.name == f.name; });
        if (same != g_dir.find_list.end()) {
            same->size = p.size;
            continue;
        }
        FindEntry fe{};
        fe.size = p.size;
        std::memcpy(fe.name, p.name.c_str(), p.name.size() + 1);
        g_dir.find_list.push_back(fe);
    }
    return examined;
}

}  // namespace

void host_files_init(const char* root_dir) {
    file_table_init();
    drive_root_set(root_dir);
    // What a run that was killed while saving left beside the game's files.
    sweep_host_temp_files(root_dir);
    g_dir.dos_dir.clear();
    recompute_host_dir();
    g_dir.find_list.clear();
    g_dir.find_cursor = 0;
}

void host_files_shutdown() {
    if (g_developer_mode) {
        std::vector<std::string> open = open_file_names();
        if (!open.empty()) {
            std::string text = "The following files were opened, but not closed:\n";
            for (const std::string& name : open) {
                char line[1024];
                std::snprintf(line, sizeof line, "- %s\n", name.c_str());
                if (text.size() + std::strlen(line) >= 131072) break;
                text += line;
            }
            g_host.show_warning("Developer Warning", text.c_str());
        }
    }
    file_table_shutdown();
    drive_root_close();
}

int dos_name_components(const char* dos_name, std::vector<std::string>* comps) {
    std::string name = dos_separators(dos_name);
    if (name.find("..\\") != std::string::npos || name == "LPT1") return DOS_ERROR_FILE_NOT_FOUND;
    bool from_root = false;
    std::string rest;
    if (name.size() >= 2 && name[1] == ':') {
        if (!is_drive_c(name[0])) return DOS_ERROR_PATH_NOT_FOUND;  // there is only drive C:
        rest = name.substr(2);  // C:NAME is NAME in the current directory of C:
    } else {
        rest = name;
    }
    if (!rest.empty() && rest[0] == '\\') from_root = true;
    if (rest.find(':') != std::string::npos) return DOS_ERROR_FILE_NOT_FOUND;
    const std::string& base = from_root ? drive_host_base() : g_dir.host_dir;
    if (join_path(base.c_str(), rest.c_str()).size() >= size_t(HOST_PATH_MAX))
        return DOS_ERROR_FILE_NOT_FOUND;

    comps->clear();
    if (!from_root) *comps = split_components(g_dir.dos_dir);
    std::vector<std::string> parts = split_components(rest);
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& given = parts[i];
        if (given.size() >= 2 && only_dots(given)) return DOS_ERROR_FILE_NOT_FOUND;
        std::string c = given;
        const int refused = i + 1 < parts.size() ? DOS_ERROR_PATH_NOT_FOUND : DOS_ERROR_FILE_NOT_FOUND;
        if (!dos_component(&c)) return refused;
        // A longer name than DOS holds still reaches a host file or folder of
        // exactly that name (a world or program named on the command line);
        // only a new name is cut to 8.3, as DOS would store it.
        if (c != given && given.back() != '.' && given.back() != ' ') {
            comps->push_back(given);
            HostTarget whole, below;
            if (host_resolve(*comps, &whole) == 0 && whole.exists) continue;
            if (lower_resolve(*comps, &below) == 0 && below.exists) continue;
            comps->pop_back();
        }
        if (several_dots(given)) return refused;
        comps->push_back(c);
    }
    return 0;
}

int dir_change(const char* path_in) {
    std::string path = dos_separators(path_in);
    std::string rest = path;
    bool from_root = false;
    if (path.size() >= 2 && path[1] == ':') {
        if (!is_drive_c(path[0])) return DOS_ERROR_PATH_NOT_FOUND;  // no other drive
        rest = path.substr(2);
    }
    if (!rest.empty() && rest[0] == '\\') from_root = true;
    if (rest.size() > 258) rest.resize(258);
    std::vector<std::string> comps = split_components(rest);
    std::string dir = from_root ? std::string() : g_dir.dos_dir;
    for (std::string c : comps) {
        // A name the host would read as something else (a drive, "..." and
        // longer runs of dots) is no directory.
        if (c.find(':') != std::string::npos || (c.size() >= 3 && only_dots(c)) || several_dots(c))
            return DOS_ERROR_PATH_NOT_FOUND;
        if (c == ".") continue;
        if (c == "..") {  // the root has no parent: it stays the root
            size_t bs = dir.find_last_of('\\');
            dir.erase(bs == std::string::npos ? 0 : bs);
            continue;
        }
        if (!dos_component(&c)) return DOS_ERROR_PATH_NOT_FOUND;
        if (!dir.empty()) dir += '\\';
        dir += c;
    }
    if (dir.size() > size_t(DOS_DIRECTORY_MAX)) return DOS_ERROR_PATH_NOT_FOUND;
    if (!dir.empty()) {
        bool found = false;
        for (int layer = 0; layer < drive_layer_count() && !found; layer++)
            found = host_open_dir(split_components(dir), layer).valid();
        if (!found) return DOS_ERROR_PATH_NOT_FOUND;
    }
    g_dir.dos_dir = dir;
    recompute_host_dir();
    return 0;
}

const char* dos_directory() { return g_dir.dos_dir.c_str(); }
const char* host_directory() { return g_dir.host_dir.c_str(); }

int find_first(const char* pattern, uint16_t mask, FindEntry* entry, uint32_t* examined_out) {
    if (examined_out) *examined_out = 0;
    if (!pattern || pattern[0] != '*' || std::strlen(pattern + 1) > 16) return DOS_ERROR_NO_MORE_FILES;
    std::string suffix = pattern + 1;
    if (g_dir.find_list.capacity() == 0) g_dir.find_list.reserve(FIND_LIST_INITIAL);
    g_dir.find_list.clear();
    uint32_t examined = 0;
    for (int layer = 0; layer < drive_layer_count(); layer++) examined += list_directory(suffix, mask, layer);
    if (examined_out) *examined_out = examined;
    std::stable_sort(g_dir.find_list.begin(), g_dir.find_list.end(),
                     [](const FindEntry& a, const FindEntry& b) { return strcasecmp(a.name, b.name) < 0; });
    g_dir.find_cursor = 0;
    return find_next(entry);
}

int find_next(FindEntry* entry) {
    if (g_dir.find_cursor >= g_dir.find_list.size()) return DOS_ERROR_NO_MORE_FILES;
    *entry = g_dir.find_list[g_dir.find_cursor++];
    return 0;
}

DosDirectorySnapshot dos_directory_snapshot() { return {g_dir.dos_dir, g_dir.find_list, g_dir.find_cursor}; }

bool dos_directory_restore(const DosDirectorySnapshot& snapshot) {
    const std::string saved = g_dir.dos_dir;
    if (dir_change(("\\" + snapshot.dos_dir).c_str()) != 0 || g_dir.dos_dir != snapshot.dos_dir) {
        g_dir.dos_dir = saved;
        recompute_host_dir();
        return false;
    }
    g_dir.find_list = snapshot.find_list;
    g_dir.find_cursor = std::min(snapshot.find_cursor, g_dir.find_list.size());
    return true;
}
