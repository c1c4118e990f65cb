// Host file access for drive C:: the handle table, the DOS current directory,
// letter-case matching of DOS names onto host names, the directory listing for
// the DOS search, and the developer warnings.
//
// DOS-side texts (names, the DOS directory, the host directory) use backslashes
// and follow the DOS length limits; host_path() turns them into host paths
// just before a host call. Every host path built from a guest name is checked
// against the real path of the root first, so neither "..", nor a name the
// host would read differently from DOS, nor a symbolic link can reach a file
// outside drive C:. Deliberately not emulated: file attributes, time stamps,
// sharing modes, other drives and devices other than the EMS driver name.
#include "machine/host_files.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "machine/host.h"
#include "machine/memory_map.h"
#include "machine/service_regs.h"

uint8_t g_developer_mode = 0;

namespace {

struct HostFileState {
    std::vector<FILE*> table;        // slot i = DOS handle i + 1
    std::vector<std::string> names;  // parallel to table when keep_names
    bool keep_names = false;
    std::string host_base = ".";       // root of drive C:, host form
    std::string root_real;             // realpath of host_base ("" = unusable)
    std::string dos_dir;               // DOS current directory, no drive or leading backslash
    std::string host_dir = ".\\";      // join(host_base, dos_dir)
    std::vector<FindEntry> find_list;  // the current search's entries, sorted
    size_t find_cursor = 0;            // the next one find_next hands out
};

HostFileState g_files;

std::string resolve_real(const std::string& host) {
    char buf[PATH_MAX];
    if (!realpath(host.c_str(), buf)) return std::string();
    return buf;
}

void update_root_real() { g_files.root_real = resolve_real(g_files.host_base); }

bool real_inside_root(const std::string& real) {
    if (g_files.root_real.empty()) update_root_real();
    const std::string& root = g_files.root_real;
    if (root.empty() || real.empty()) return false;
    if (root == "/") return real[0] == '/';
    return real == root ||
           (real.size() > root.size() && real.compare(0, root.size(), root) == 0 && real[root.size()] == '/');
}

// A DOS-form path that starts with the host base; the part after the base gets
// the host separator.
std::string host_path(const std::string& dos_form) {
    std::string out = dos_form;
    size_t from = std::min(g_files.host_base.size(), out.size());
    if (out.compare(0, from, g_files.host_base, 0, from) != 0) from = 0;
    for (size_t i = from; i < out.size(); ++i)
        if (out[i] == '\\') out[i] = '/';
    return out;
}

// An existing host path whose real location is inside the root.
bool existing_inside_root(const std::string& host) { return real_inside_root(resolve_real(host)); }

// A path a file may be opened or created at: if anything (even a dangling
// link) exists there it must resolve inside the root; otherwise its parent
// directory must.
bool target_inside_root(const std::string& host) {
    struct stat st;
    if (lstat(host.c_str(), &st) == 0) return existing_inside_root(host);
    if (errno != ENOENT) return false;
    size_t slash = host.find_last_of('/');
    std::string parent = slash == std::string::npos ? std::string(".") : host.substr(0, slash);
    if (parent.empty()) parent = "/";
    return existing_inside_root(parent);
}

bool only_dots(const std::string& s) { return !s.empty() && s.find_first_not_of('.') == std::string::npos; }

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

// The host directory with the letters of the DOS directory matched to the
// host's spelling: the DOS directory keeps the letters the program used, but a
// case-sensitive host needs the real ones to reach the folder.
std::string case_fixed_host_dir() {
    std::string dir = g_files.dos_dir;
    if (dir.empty()) return g_files.host_dir;
    fix_case(dir.data(), g_files.host_base.c_str());
    return join_path(g_files.host_base.c_str(), dir.c_str());
}

void recompute_host_dir() {
    g_files.host_dir = join_path(g_files.host_base.c_str(), g_files.dos_dir.c_str());
}

void close_all_slots() {
    for (FILE*& f : g_files.table) {
        if (f) std::fclose(f);
        f = nullptr;
    }
    g_files.names.clear();
}

// Resolves one component in place: the first host entry of dir whose name
// equals it ignoring case lends it its letters.
void resolve_component(char* comp, size_t len, const std::string& dir_dos_form) {
    if (len == 0) return;
    std::string host = host_path(dir_dos_form);
    if (!existing_inside_root(host)) return;
    DIR* d = opendir(host.c_str());
    if (!d) return;
    while (struct dirent* e = readdir(d)) {
        if (std::strlen(e->d_name) == len && strncasecmp(e->d_name, comp, len) == 0) {
            std::memcpy(comp, e->d_name, len);
            break;
        }
    }
    closedir(d);
}

bool ends_with_ignoring_case(const char* name, const std::string& suffix) {
    size_t n = std::strlen(name);
    if (n < suffix.size()) return false;
    return strncasecmp(name + n - suffix.size(), suffix.c_str(), suffix.size()) == 0;
}

void write_entry_to_dta(Machine* m, const FindEntry& e) {
    CpuCore* cpu = &m->cpu;
    const uint32_t dta = m->dta_address;
    phys_write8(cpu, dta + 0x15, uint8_t(e.attribute));
    phys_write16(cpu, dta + 0x16, e.time);
    phys_write16(cpu, dta + 0x18, e.date);
    phys_write32(cpu, dta + 0x1A, e.size);
    size_t n = std::min<size_t>(std::strlen(e.name), 12);
    for (size_t i = 0; i < n; ++i) phys_write8(cpu, uint32_t(dta + 0x1E + i), uint8_t(e.name[i]));
    phys_write8(cpu, uint32_t(dta + 0x1E + n), 0);
}

}  // namespace

std::string join_path(const char* first, const char* second) {
    std::string out(first ? first : "");
    if (out.size() > size_t(HOST_PATH_MAX)) out.resize(HOST_PATH_MAX);
    if (!out.empty() && out.size() <= size_t(HOST_PATH_MAX - 1) && out.back() != '\\') out += '\\';
    out += second ? second : "";
    if (out.size() > size_t(HOST_PATH_MAX)) out.resize(HOST_PATH_MAX);
    return out;
}

void host_files_init(const char* root_dir) {
    close_all_slots();
    g_files.keep_names = g_developer_mode != 0;
    g_files.table.assign(FILE_TABLE_INITIAL_SLOTS, nullptr);
    if (g_files.keep_names) g_files.names.assign(FILE_TABLE_INITIAL_SLOTS, std::string());
    g_files.host_base = (root_dir && *root_dir) ? root_dir : ".";
    if (g_files.host_base.size() > size_t(HOST_PATH_MAX)) g_files.host_base.resize(HOST_PATH_MAX);
    update_root_real();
    g_files.dos_dir.clear();
    recompute_host_dir();
    g_files.find_list.clear();
    g_files.find_cursor = 0;
}

std::vector<std::string> open_file_names() {
    std::vector<std::string> out;
    if (!g_files.keep_names) return out;
    for (size_t i = 0; i < g_files.table.size() && i < g_files.names.size(); ++i)
        if (g_files.table[i]) out.push_back(g_files.names[i]);
    return out;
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
    close_all_slots();
    g_files.table.clear();
    g_files.table.shrink_to_fit();
}

void call_site(const Machine* m, uint16_t* cs, uint16_t* ip) {
    const CpuCore* c = &m->cpu;
    uint16_t cur_cs = c->sregs[SEG_CS], cur_ip = c->ip;
    if (cur_cs == memmap::BIOS_SEGMENT && (cur_ip >> 8) == (memmap::TRAP_OFFSET >> 8)) {
        uint16_t ss = c->sregs[SEG_SS], sp = c->regs[REG_SP];
        cur_ip = mem_read16(c, ss, sp);
        cur_cs = mem_read16(c, ss, uint16_t(sp + 2));
    }
    *cs = cur_cs;
    *ip = cur_ip;
}

void developer_warning(Machine* m, const char* format, ...) {
    if (!g_developer_mode) return;
    if (!m) m = &g_machine;
    uint16_t cs, ip;
    call_site(m, &cs, &ip);
    char title[128];
    std::snprintf(title, sizeof title, "Developer Warning @ %04X:%04X", cs, ip);
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_host.show_warning(title, text);
}

void fix_case(char* part, const char* dir) {
    if (!part) return;
    std::string base = dir ? dir : "";
    size_t len = std::strlen(part);
    size_t comp_start = 0;
    for (size_t i = 0; i <= len; ++i) {
        if (i < len && part[i] != '\\') continue;
        // part[comp_start, i) is the next component; the prefix before it is
        // already resolved.
        std::string parent =
            comp_start == 0 ? base : join_path(base.c_str(), std::string(part, comp_start - 1).c_str());
        resolve_component(part + comp_start, i - comp_start, parent);
        comp_start = i + 1;
    }
}

int file_table_slots() { return int(g_files.table.size()); }

FILE* file_stream(int handle) {
    if (handle < 1 || handle > int(g_files.table.size())) return nullptr;
    return g_files.table[size_t(handle - 1)];
}

int file_open(Machine* m, const char* dos_name, int32_t flags) {
    if (!m) m = &g_machine;
    std::string name = dos_separators(dos_name);
    if (name.find("..\\") != std::string::npos || name == "LPT1") return -1;

    const std::string current = case_fixed_host_dir();
    const std::string* base = &current;
    std::string rest;
    if (name.size() > 2 && name[1] == ':' && name[2] == '\\') {
        if (!is_drive_c(name[0])) return -1;  // there is only drive C:
        base = &g_files.host_base;
        rest = name.substr(3);
    } else if (name.size() >= 2 && name[1] == ':') {
        if (!is_drive_c(name[0])) return -1;
        rest = name.substr(2);  // C:NAME is NAME in the current directory of C:
    } else {
        rest = name;
    }
    if (rest.find(':') != std::string::npos) return -1;
    for (const std::string& comp : split_components(rest))
        if (comp.size() >= 2 && only_dots(comp)) return -1;

    std::string path = join_path(base->c_str(), rest.c_str());
    if (path.size() >= size_t(HOST_PATH_MAX)) return -1;

    // Letter case of the part after the directory it was joined to.
    size_t part_at = join_path(base->c_str(), "").size();
    while (part_at < path.size() && path[part_at] == '\\') ++part_at;
    fix_case(path.data() + part_at, base->c_str());
    std::string part = path.substr(part_at);

    std::string host = host_path(path);
    bool create = (flags & FILE_OPEN_CREATE) != 0;
    if (!target_inside_root(host)) return -1;
    struct stat st;
    if (stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return -1;

    if (g_files.table.empty()) {
        g_files.table.assign(FILE_TABLE_INITIAL_SLOTS, nullptr);
        if (g_files.keep_names) g_files.names.assign(FILE_TABLE_INITIAL_SLOTS, std::string());
    }
    size_t slot = 0;
    while (slot < g_files.table.size() && g_files.table[slot]) ++slot;
    if (slot == g_files.table.size()) {
        if (g_files.table.size() >= size_t(FILE_TABLE_MAX_SLOTS)) return -1;
        size_t grown = std::min(g_files.table.size() * 2, size_t(FILE_TABLE_MAX_SLOTS));
        g_files.table.resize(grown, nullptr);
        if (g_files.keep_names) g_files.names.resize(grown);
    }

    const char* mode = create ? "w+b" : ((flags & 3) != 0 ? "r+b" : "rb");
    FILE* f = std::fopen(host.c_str(), mode);
    if (!f) return -1;
    g_files.table[slot] = f;
    if (g_files.keep_names) {
        uint16_t cs, ip;
        call_site(m, &cs, &ip);
        char text[HOST_PATH_MAX + 32];
        std::snprintf(text, sizeof text, "%s @ %04X:%04X", part.c_str(), cs, ip);
        if (g_files.names.size() < g_files.table.size()) g_files.names.resize(g_files.table.size());
        g_files.names[slot] = text;
    }
    return int(slot) + 1;
}

int file_close(Machine* m, int handle) {
    if (handle < 1 || handle > int(g_files.table.size())) return -1;
    size_t slot = size_t(handle - 1);
    FILE* f = g_files.table[slot];
    if (!f) {
        developer_warning(m, "Tried to close already closed file handle %d!", handle - 1);
        return 0;
    }
    g_files.table[slot] = nullptr;
    if (slot < g_files.names.size()) g_files.names[slot].clear();
    return std::fclose(f);
}

int file_exists(Machine* m, const char* name) {
    int h = file_open(m, name, 0);
    if (h < 0) return 0;
    file_close(m, h);
    return 1;
}

int dir_change(const char* path_in) {
    std::string path = dos_separators(path_in);
    bool absolute = path.size() > 2 && path[1] == ':' && path[2] == '\\';
    if (absolute && !is_drive_c(path[0])) return 0;  // no other drive: nothing changes
    std::string rest = absolute ? path.substr(3) : path;
    if (!absolute && rest.size() > 258) rest.resize(258);
    std::vector<std::string> comps = split_components(rest);
    // A name the host would read as something else (a drive, "..." and longer
    // runs of dots) leaves the directory as it was.
    for (const std::string& c : comps)
        if (c.find(':') != std::string::npos || (c.size() >= 3 && only_dots(c))) return 0;

    std::string dir = absolute ? std::string() : g_files.dos_dir;
    for (const std::string& c : comps) {
        if (c == ".") continue;
        if (c == "..") {
            size_t bs = dir.find_last_of('\\');
            dir.erase(bs == std::string::npos ? 0 : bs);
            continue;
        }
        if (!dir.empty() && dir.size() <= size_t(DOS_DIRECTORY_MAX - 1) && dir.back() != '\\') dir += '\\';
        dir += c;
        if (dir.size() > size_t(DOS_DIRECTORY_MAX)) dir.resize(DOS_DIRECTORY_MAX);
    }
    g_files.dos_dir = dir;
    recompute_host_dir();
    return 0;
}

const char* dos_directory() { return g_files.dos_dir.c_str(); }
const char* host_directory() { return g_files.host_dir.c_str(); }

int find_first(Machine* m, const char* pattern, uint16_t mask) {
    if (!pattern || pattern[0] != '*' || std::strlen(pattern + 1) > 16) return DOS_NO_MORE_FILES;
    std::string suffix = pattern + 1;
    if (g_files.find_list.capacity() == 0) g_files.find_list.reserve(64);
    g_files.find_list.clear();

    const std::string current = case_fixed_host_dir();
    std::string dir_host = host_path(current);
    DIR* d = existing_inside_root(dir_host) ? opendir(dir_host.c_str()) : nullptr;
    if (d) {
        while (struct dirent* e = readdir(d)) {
            const char* n = e->d_name;
            if (std::strlen(n) > 12) continue;
            if (!suffix.empty() && !ends_with_ignoring_case(n, suffix)) continue;
            std::string host = host_path(join_path(current.c_str(), n));
            // An entry that leads out of the root (a link elsewhere, or ".."
            // of the root itself) is not part of drive C:.
            if (!existing_inside_root(host)) continue;
            FindEntry fe{};
            struct stat st;
            if (stat(host.c_str(), &st) == 0) {
                fe.size = uint32_t(st.st_size);
                if (S_ISDIR(st.st_mode)) {
                    if (!(mask & 0x10)) continue;
                    fe.attribute = 0x10;
                }
            }
            std::memcpy(fe.name, n, std::strlen(n) + 1);  // at most 12 characters, checked above
            if (fe.name[0] == 0) continue;
            g_files.find_list.push_back(fe);
        }
        closedir(d);
    }
    std::stable_sort(g_files.find_list.begin(), g_files.find_list.end(),
                     [](const FindEntry& a, const FindEntry& b) { return strcasecmp(a.name, b.name) < 0; });
    g_files.find_cursor = 0;
    return find_next(m);
}

int find_next(Machine* m) {
    if (g_files.find_cursor >= g_files.find_list.size()) return DOS_NO_MORE_FILES;
    write_entry_to_dta(m, g_files.find_list[g_files.find_cursor]);
    ++g_files.find_cursor;
    return 0;
}
