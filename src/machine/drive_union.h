// The lower, read-only layer of drive C: as the file table meets it: opening
// a file that only the lower layer holds, and copying it up into the root at
// its first write, as overlay file systems do. A file opened for writing and
// only read stays where it is; nothing is ever written below the lower
// layer's folder. Directories a new file needs in the root are made there
// when only the lower layer has them.
#pragma once

#include <string>
#include <vector>

#include "machine/host_paths.h"

// Opens the regular file comps name in the lower layer, read only: 0 with
// *fd and *host_name (its last component's host spelling), or the negated DOS
// error (2 when the lower layer has no such file, or there is none).
int union_open_lower(const std::vector<std::string>& comps, HostFd* fd, std::string* host_name);

// Makes, in the root, the directories on the way to comps's last component
// that only the lower layer has. True when they all exist in the root then.
bool union_make_upper_dirs(const std::vector<std::string>& comps);

// Copies the file open as lower_fd (the lower layer's comps) up into the
// root: written completely under a hidden name and then put in place, so the
// root never shows half a file. *upper is the copy, open for reading and
// writing at lower_fd's position. When the root meanwhile has a file of that
// name (another handle copied it up first), that one is opened instead.
// 0, or the negated DOS error.
int union_copy_up(const std::vector<std::string>& comps, int lower_fd, HostFd* upper);
