// The root of drive C:, host path texts, DOS name components, and the
// descriptor walk below the root.
#include "machine/host_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace {

// Three views of one root: the text for joined paths, the resolved path for checking absolute
// links, and the descriptor every walk starts from. drive_root_close drops only the descriptor, so
// the texts stay readable afterwards.
struct DriveRoot {
    std::string host_base = ".";
    std::string real;  // realpath of the root, for absolute link texts
    HostFd fd;
};

DriveRoot g_root;
// The read-only layers under the root, the first one highest.
std::vector<DriveRoot> g_lowers;

const DriveRoot& layer_root(int layer) {
    static const DriveRoot none;
    if (layer == 0) return g_root;
    return layer > 0 && size_t(layer) <= g_lowers.size() ? g_lowers[size_t(layer - 1)] : none;
}

// Links followed in one lookup before giving up, as the kernel's own limit.
constexpr int LINK_HOPS_MAX = 40;

// One component still to walk: a guest one gets the host's letter case, a
// link's text is used as it is.
struct Step {
    std::string name;
    bool guest;
};

// The first entry of dir whose name equals name ignoring case, or name itself.
std::string match_case(int dir, const std::string& name) {
    // A fresh descriptor gives the listing its own read position, and closedir can close it
    // without taking the caller's dir along.
    int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return name;
    DIR* d = fdopendir(fd);
    if (!d) {
        ::close(fd);
        return name;
    }
    std::string found = name;
    while (struct dirent* e = readdir(d)) {
        // When host names differ only in case, such as Save and SAVE, the one readdir delivers
        // first wins.
        if (std::strlen(e->d_name) == name.size() && strncasecmp(e->d_name, name.c_str(), name.size()) == 0) {
            found = e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

// Puts the components of a link's text in front of the steps still to walk.
// An absolute text must name a place below the root; the walk then restarts
// there. False when it does not.
bool expand_link(const DriveRoot& layer, const std::string& text, std::vector<HostFd>* stack,
                 std::deque<Step>* todo) {
    std::string rest = text;
    if (!rest.empty() && rest[0] == '/') {
        const std::string& root = layer.real;
        if (root.empty()) return false;
        if (root == "/") {
            rest = rest.substr(1);
        } else if (rest.compare(0, root.size(), root) == 0 &&
                   (rest.size() == root.size() || rest[root.size()] == '/')) {
            rest = rest.substr(root.size());
        } else {
            return false;
        }
        stack->resize(1);
    }
    std::vector<Step> steps;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos) end = rest.size();
        if (end > start) steps.push_back({rest.substr(start, end - start), false});
        start = end + 1;
    }
    todo->insert(todo->begin(), steps.begin(), steps.end());
    return true;
}

bool read_link(int dir, const std::string& name, std::string* text) {
    char buf[PATH_MAX];
    ssize_t n = readlinkat(dir, name.c_str(), buf, sizeof buf);
    // readlinkat cuts long texts silently, so a completely filled buffer is treated as a failure
    // instead of following a shortened target.
    if (n < 0 || size_t(n) >= sizeof buf) return false;
    text->assign(buf, size_t(n));
    return true;
}

// Walks the steps from the root of a layer. When matched is not null it gets
// the host spelling of each guest step in turn, as found on the way.
int walk(std::deque<Step> todo, HostTarget* out, const DriveRoot& layer = g_root,
         std::vector<std::string>* matched = nullptr) {
    if (!layer.fd.valid()) return 3;
    std::vector<HostFd> stack;
    stack.emplace_back(fcntl(layer.fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!stack.back().valid()) return 3;
    int hops = 0;
    std::string last;  // the last component's host name once reached
    bool at_dir = true;
    while (!todo.empty()) {
        Step s = std::move(todo.front());
        todo.pop_front();
        const bool final_step = todo.empty();
        at_dir = false;
        if (s.name == ".") {
            at_dir = true;
            continue;
        }
        if (s.name == "..") {
            if (stack.size() == 1) return 2;  // above the root
            stack.pop_back();
            at_dir = true;
            continue;
        }
        const int dir = stack.back().get();
        std::string name = s.guest ? match_case(dir, s.name) : s.name;
        if (s.guest && matched) matched->push_back(name);
        struct stat st;
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (!final_step) return 3;
            out->exists = false;
            last = name;
            break;
        }
        if (S_ISLNK(st.st_mode)) {
            std::string text;
            if (++hops > LINK_HOPS_MAX || !read_link(dir, name, &text)) return 2;
            if (!expand_link(layer, text, &stack, &todo)) return 2;
            if (todo.empty()) at_dir = true;  // a link to the root itself
            continue;
        }
        if (final_step) {
            out->exists = true;
            out->st = st;
            last = name;
            break;
        }
        if (!S_ISDIR(st.st_mode)) return 3;
        HostFd next(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) return 3;  // gone, or swapped for a link since the look
        stack.push_back(std::move(next));
    }
    if (at_dir) {
        // The path names a directory already open: hand out its parent's view
        // as "the directory itself" with an empty name.
        out->exists = true;
        fstat(stack.back().get(), &out->st);
        out->name.clear();
    } else {
        out->name = last;
    }
    out->dir = std::move(stack.back());
    return 0;
}

std::deque<Step> guest_steps(const std::vector<std::string>& comps) {
    std::deque<Step> steps;
    for (const std::string& c : comps) steps.push_back({c, true});
    return steps;
}

// The range test must come first: strchr would also match a 0 byte, at the end of its list.
bool bad_dos_char(unsigned char c) { return c < 0x20 || std::strchr("*?|<>\"", c) != nullptr; }

}  // namespace

HostFd& HostFd::operator=(HostFd&& o) noexcept {
    // Without this test, assigning an object to itself would close the descriptor it is meant to
    // keep.
    if (this != &o) {
        close();
        fd_ = o.release();
    }
    return *this;
}

HostFd::~HostFd() { close(); }

int HostFd::close() {
    if (fd_ < 0) return 0;
    int r = ::close(fd_);
    // Cleared even when the close fails, so the destructor cannot close the same number again
    // after the host has reused it.
    fd_ = -1;
    return r;
}

namespace {

void open_layer(DriveRoot* layer, const char* host_base) {
    layer->host_base = (host_base && *host_base) ? host_base : ".";
    if (layer->host_base.size() > size_t(HOST_PATH_MAX)) layer->host_base.resize(HOST_PATH_MAX);
    std::string host = layer->host_base;
    for (char& c : host)
        if (c == '\\') c = '/';
    layer->fd = HostFd(open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    char buf[PATH_MAX];
    layer->real = realpath(host.c_str(), buf) ? buf : "";
}

}  // namespace

void drive_root_set(const char* host_base) {
    open_layer(&g_root, host_base);
    g_lowers.clear();
}

void drive_root_close() {
    g_root.fd.close();
    g_lowers.clear();
}

bool drive_lower_set(const char* host_dir) {
    g_lowers.clear();
    return !host_dir || !*host_dir || drive_lower_add(host_dir);
}

bool drive_lower_add(const char* host_dir) {
    DriveRoot layer;
    open_layer(&layer, host_dir);
    if (!layer.fd.valid()) return false;
    g_lowers.push_back(std::move(layer));
    return true;
}

bool drive_has_lower() { return !g_lowers.empty(); }

int drive_layer_count() { return 1 + int(g_lowers.size()); }

const std::string& drive_host_base() { return g_root.host_base; }

std::string join_path(const char* first, const char* second) {
    std::string out(first ? first : "");
    if (out.size() > size_t(HOST_PATH_MAX)) out.resize(HOST_PATH_MAX);
    // A text of exactly 259 characters gets no backslash, as there is no room left for one.
    if (!out.empty() && out.size() <= size_t(HOST_PATH_MAX - 1) && out.back() != '\\') out += '\\';
    out += second ? second : "";
    if (out.size() > size_t(HOST_PATH_MAX)) out.resize(HOST_PATH_MAX);
    return out;
}

bool dos_component(std::string* comp) {
    std::string& c = *comp;
    // Must precede the trimming below, which would strip both names to nothing and reject them.
    if (c == "." || c == "..") return true;
    for (char ch : c)
        if (bad_dos_char(static_cast<unsigned char>(ch))) return false;
    size_t keep = c.find_last_not_of(". ");
    if (keep == std::string::npos) return false;
    c.resize(keep + 1);
    size_t dot = c.find('.');
    std::string base = c.substr(0, dot), ext = dot == std::string::npos ? "" : c.substr(dot + 1);
    // LONGFILENAME.TEXT becomes LONGFILE.TEX, while a name with a leading dot, such as .kelo-1,
    // has an empty base and is refused.
    if (base.empty()) return false;
    if (base.size() > 8) base.resize(8);
    if (ext.size() > 3) ext.resize(3);
    c = ext.empty() ? base : base + "." + ext;
    return true;
}

bool is_host_temp_name(const char* name) {
    return std::strncmp(name, HOST_TEMP_PREFIX, std::strlen(HOST_TEMP_PREFIX)) == 0;
}

int host_resolve(const std::vector<std::string>& comps, HostTarget* out) {
    return walk(guest_steps(comps), out);
}

int lower_resolve(const std::vector<std::string>& comps, HostTarget* out) {
    int err = 3;
    for (int layer = 1; layer < drive_layer_count(); layer++) {
        HostTarget t;
        err = walk(guest_steps(comps), &t, layer_root(layer));
        if (err == 0 && t.exists) {
            *out = std::move(t);
            return 0;
        }
        if (err == 0) *out = std::move(t);
    }
    return err;
}

HostFd host_open_dir(const std::vector<std::string>& comps, int layer) {
    HostTarget t;
    if (walk(guest_steps(comps), &t, layer_root(layer)) != 0 || !t.exists || !S_ISDIR(t.st.st_mode))
        return HostFd();
    if (t.name.empty()) return std::move(t.dir);
    return HostFd(openat(t.dir.get(), t.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

HostListing::HostListing(const std::vector<std::string>& dir, int layer) : layer_(layer) {
    HostTarget t;
    std::vector<std::string> matched;
    if (walk(guest_steps(dir), &t, layer_root(layer), &matched) != 0 || !t.exists || !S_ISDIR(t.st.st_mode))
        return;
    for (const std::string& m : matched) host_steps_.push_back(m);
    dir_ = t.name.empty()
               ? std::move(t.dir)
               : HostFd(openat(t.dir.get(), t.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool HostListing::entry_inside(const char* name, struct stat* st) const {
    if (!dir_.valid()) return false;
    const bool at_root = host_steps_.empty();
    if (std::strcmp(name, "..") == 0 && at_root) return false;  // above the root
    if (fstatat(dir_.get(), name, st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    // An entry of a folder below the root is inside, unless it is a link;
    // a link is walked from the root, through the host names found already.
    if (!S_ISLNK(st->st_mode)) return true;
    std::deque<Step> steps;
    for (const std::string& s : host_steps_) steps.push_back({s, false});
    steps.push_back({name, false});
    HostTarget t;
    if (walk(std::move(steps), &t, layer_root(layer_)) != 0 || !t.exists) return false;
    *st = t.st;
    return true;
}

bool host_entry_inside(const std::vector<std::string>& dir, const char* name, struct stat* st, int layer) {
    std::deque<Step> steps = guest_steps(dir);
    steps.push_back({name, false});
    HostTarget t;
    if (walk(std::move(steps), &t, layer_root(layer)) != 0 || !t.exists) return false;
    *st = t.st;
    return true;
}

void fix_case(char* part, const char* dir) {
    if (!part || !dir) return;
    const std::string& base = g_root.host_base;
    std::string d = dir;
    // A dir that does not start with the host base leaves part unchanged.
    if (d.compare(0, base.size(), base) != 0) return;
    std::vector<std::string> prefix;
    size_t start = base.size();
    while (start <= d.size()) {
        size_t end = d.find('\\', start);
        if (end == std::string::npos) end = d.size();
        if (end > start) prefix.push_back(d.substr(start, end - start));
        start = end + 1;
    }
    size_t len = std::strlen(part), comp_start = 0;
    // Runs one past the last character so that the final component, which has no backslash after
    // it, is handled too.
    for (size_t i = 0; i <= len; ++i) {
        if (i < len && part[i] != '\\') continue;
        std::string comp(part + comp_start, i - comp_start);
        if (!comp.empty()) {
            HostFd parent = host_open_dir(prefix);
            if (parent.valid()) {
                std::string found = match_case(parent.get(), comp);
                // The overwrite is in place, so only a spelling of equal length may be copied;
                // separators and the terminating 0 never move.
                if (found.size() == comp.size()) std::memcpy(part + comp_start, found.data(), comp.size());
                comp = found;
            }
            // For saves\game1 the second lookup happens inside the folder just found, say SAVES,
            // so components must be handled from left to right.
            prefix.push_back(comp);
        }
        comp_start = i + 1;
    }
}
