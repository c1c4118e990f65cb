// Host paths for drive C:: the folder that is its root, the join rule for
// host path texts, the mapping of DOS name components, and the walk that
// turns components into an open host directory and a name inside it.
//
// Every lookup starts at a descriptor of the root and goes one component at a
// time with openat and O_NOFOLLOW, so the kernel never follows a symbolic link
// or ".." on the guest's behalf. A link met on the way is read and followed
// here: relative links and absolute ones that name a place below the root
// work; anything that would climb above the root is refused. With no
// check-then-open gap, a host process swapping links cannot lead a guest name
// outside the root.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

// Longest host path text (and host base) in characters.
constexpr int HOST_PATH_MAX = 259;

// An owned host file descriptor (-1 = none), closed when dropped.
class HostFd {
  public:
    HostFd() = default;
    explicit HostFd(int fd) : fd_(fd) {}
    HostFd(HostFd&& o) noexcept : fd_(o.release()) {}
    HostFd& operator=(HostFd&& o) noexcept;
    HostFd(const HostFd&) = delete;
    HostFd& operator=(const HostFd&) = delete;
    ~HostFd();
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    // Closes the descriptor; the close result (0 or -1 with errno).
    int close();

  private:
    int fd_ = -1;
};

// The root of drive C: (null or empty = ".", cut to 259 characters). Opens a
// descriptor of it; when the folder cannot be opened every lookup fails.
// Drops the lower layer.
void drive_root_set(const char* host_base);
// Forgets the root and lower-layer descriptors.
void drive_root_close();

// Drive C: as a union of folders: the root above (read and write) and read-
// only folders below it. A name resolves in the root first, then in each
// lower layer in turn. The same walk keeps every name below its own layer's
// folder. drive_lower_set makes host_dir the only lower layer (null or empty:
// none); drive_lower_add puts one more below the others. False when the folder
// cannot be opened (it is then not a layer).
bool drive_lower_set(const char* host_dir);
bool drive_lower_add(const char* host_dir);
bool drive_has_lower();
// Layers of drive C:: 0 is the root, 1 and up the lower ones.
int drive_layer_count();
// The host base text as given (DOS form).
const std::string& drive_host_base();

// The join rule for host paths: first (at most 259 characters), a backslash
// when first has 1..258 characters and does not end in one, then second, the
// whole cut to 259 characters.
std::string join_path(const char* first, const char* second);

// Maps one component of a guest name as DOS reads it: trailing dots and spaces
// are dropped and the name is cut to 8 characters and the extension to 3.
// "." and ".." stay as they are. False for a component DOS cannot hold (empty
// after the mapping, control characters, * ? | < > ").
bool dos_component(std::string* comp);

// Names this layer creates for itself beside a file being replaced; never
// listed, never matched by a guest name.
constexpr const char* HOST_TEMP_PREFIX = ".kelo-";
bool is_host_temp_name(const char* name);

// Where a path of components below the root leads.
struct HostTarget {
    HostFd dir;        // the host directory that holds the last component
    std::string name;  // its host spelling; empty when the path names the root
    bool exists = false;
    struct stat st {};  // of the entry (links already followed) when it exists
};

// Walks components below the root (guest components get the host's letter
// case; a link's own text is taken as it is). Returns 0 with *out filled (the
// last component need not exist), or a DOS error: 3 when a directory on the
// way is missing or not a directory, 2 when the path would leave the root.
int host_resolve(const std::vector<std::string>& comps, HostTarget* out);
// The same walk in the lower layers, the first that has the entry (error 3
// when there are none).
int lower_resolve(const std::vector<std::string>& comps, HostTarget* out);
// The directory named by comps in a layer, opened for listing, or none.
HostFd host_open_dir(const std::vector<std::string>& comps, int layer = 0);
// True when entry name of directory dir, followed through links, stays below
// the layer's folder; *st is then the entry's status.
bool host_entry_inside(const std::vector<std::string>& dir, const char* name, struct stat* st, int layer = 0);

// One directory for the length of one listing: the walk to it is made once,
// and each entry is then checked as host_entry_inside checks it, at the cost
// of a status query (and, for a link, a walk through the host names already
// found), so that listing a folder costs time in proportion to its entries.
class HostListing {
  public:
    // dir in layer `layer` of drive C: (0 the root, as host_open_dir).
    explicit HostListing(const std::vector<std::string>& dir, int layer = 0);
    // The directory, opened for listing; invalid when it cannot be reached.
    const HostFd& dir() const { return dir_; }
    bool entry_inside(const char* name, struct stat* st) const;

  private:
    int layer_;
    HostFd dir_;
    std::vector<std::string> host_steps_;  // the host spelling of each component on the way
};

// Adjusts the letters of each backslash-separated component of part to the
// spelling of the first matching host name (ignoring case), listing the host
// directories below dir (a DOS-form host path that starts with the host base).
// Components that do not match, or lie in a directory outside the root, stay
// as they are.
void fix_case(char* part, const char* dir);
