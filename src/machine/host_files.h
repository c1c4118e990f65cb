// The host side of drive C:: the DOS current directory, the parsing of DOS
// names into components below the root, and the directory listing behind the
// DOS directory search. The handle table (file_table.h), host paths and their
// containment (host_paths.h) and the developer warnings (developer_mode.h) are
// beside it; this header brings them all in for the DOS services.
//
// Drive C: is one host folder (the root, "." unless host_files_init is given
// another). DOS-side names and the DOS directory keep backslashes. No guest
// name ever reaches outside the root: "..", "...", other drives and symbolic
// links that lead out of the root are refused.
//
// Everything here runs on the emulation thread with the machine lock held, or
// during start-up before other threads exist.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/developer_mode.h"
#include "machine/dos_errors.h"
#include "machine/file_table.h"
#include "machine/host_paths.h"

// Longest DOS current directory in characters (the DOS buffer holds one more
// byte for the terminating 0).
constexpr int DOS_DIRECTORY_MAX = 63;

// One directory entry as the DOS search delivers it.
struct FindEntry {
    uint16_t attribute;  // 0 file, 10h directory
    uint16_t time;       // always 0
    uint16_t date;       // always 0
    uint32_t size;
    char name[16];  // empty = rejected
};

// Start-up: closes whatever an earlier table held, makes a table of 16 empty
// slots (keeping file names when g_developer_mode is set), sets the root of
// drive C: to root_dir (null or empty = ".", cut to 259 characters), the DOS
// directory to the root, and forgets the last search. Removes the temporary
// files a killed run left in the root (host_temp_files.h).
void host_files_init(const char* root_dir);
// Shutdown: in developer mode lists the files still open in a warning box
// titled "Developer Warning"; then closes every open file and frees the table
// (slot count 0). Safe to call more than once.
void host_files_shutdown();

// The components below the root that a DOS name leads to (the current
// directory's first for a relative name; a drive C: with a backslash, or a
// leading backslash, starts at the root). Each component is mapped as DOS
// reads names. 0, or the DOS error for a name DOS cannot hold or one that
// would leave the root.
int dos_name_components(const char* name, std::vector<std::string>* comps);

// Changes the DOS current directory: 0, or DOS error 3 (the directory does not
// exist, or the name cannot be one) with the current directory unchanged.
int dir_change(const char* path);
// The DOS current directory: no drive, no leading backslash, "" at the root.
const char* dos_directory();
// The host directory text (DOS form, e.g. ".\" or ".\SAVES").
const char* host_directory();

// Lists the current directory for pattern "*suffix" and gives its first entry.
// Returns 0 or DOS_ERROR_NO_MORE_FILES. When examined is not null it gets the
// number of host entries the listing went through.
int find_first(const char* pattern, uint16_t mask, FindEntry* entry, uint32_t* examined = nullptr);
// The next entry of the last search. Returns 0 or DOS_ERROR_NO_MORE_FILES.
int find_next(FindEntry* entry);

// The DOS current directory and the last directory search, as a save state
// keeps them.
struct DosDirectorySnapshot {
    std::string dos_dir;
    std::vector<FindEntry> find_list;
    size_t find_cursor = 0;
};
DosDirectorySnapshot dos_directory_snapshot();
// Puts them back: false (nothing changed) when the directory no longer exists.
bool dos_directory_restore(const DosDirectorySnapshot& snapshot);
