// The host side of drive C:: the table of open host files behind DOS handle
// numbers, the DOS current directory, the directory listing behind the DOS
// directory search, and the matching of DOS names onto host names whatever
// their letter case.
//
// Drive C: is one host folder (the root, "." unless host_files_init is given
// another). DOS-side names and the DOS directory keep backslashes; they are
// turned into host paths only at the boundary. No host path built from a guest
// name ever leaves the root: "..", "...", other drives and symbolic links that
// lead out of the root are refused (file_open fails, dir_change ignores the
// component, the search and case matching do not look there).
//
// Everything here runs on the emulation thread with the machine lock held, or
// during start-up before other threads exist.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "machine/machine.h"

// Set by the developer-mode command-line option; enables developer_warning and
// (when set before host_files_init) the file names of open slots.
extern uint8_t g_developer_mode;

// file_open flag: create (or truncate) for reading and writing. Without it the
// low two bits are the DOS access mode: 0 read-only, else read and write.
constexpr int32_t FILE_OPEN_CREATE = 0x10000;
constexpr int FILE_TABLE_INITIAL_SLOTS = 16;
constexpr int FILE_TABLE_MAX_SLOTS = 256;
// Longest host path text (and host base) in characters.
constexpr int HOST_PATH_MAX = 259;
// Longest DOS current directory in characters.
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
// directory to the root, and forgets the last search.
void host_files_init(const char* root_dir);
// Shutdown: in developer mode lists the files still open in a warning box
// titled "Developer Warning"; then closes every open file and frees the table
// (slot count 0). Safe to call more than once.
void host_files_shutdown();

// Opens a DOS name; returns the handle 1..256 or -1. m supplies the CS:IP of
// the call for developer-mode names (null = g_machine).
int file_open(Machine* m, const char* name, int32_t flags);
// Closes a handle: 0 on success (also for an empty slot), negative on failure.
int file_close(Machine* m, int handle);
// The stream of handle (1..slot count), or null for an empty slot or a handle
// outside the table.
FILE* file_stream(int handle);
// 1 when the DOS name opens read-only (it is closed again at once), else 0.
int file_exists(Machine* m, const char* name);
// Number of slots in the file table.
int file_table_slots();

// Changes the DOS current directory; never fails (returns 0).
int dir_change(const char* path);
// The DOS current directory: no drive, no leading backslash, "" at the root.
const char* dos_directory();
// The host directory text (DOS form, e.g. ".\" or ".\SAVES").
const char* host_directory();

// DOS error 12h: no more files.
constexpr int DOS_NO_MORE_FILES = 0x12;
// Lists the current directory for pattern "*suffix" and delivers the first
// entry into the disk transfer area of m. Returns 0 or DOS_NO_MORE_FILES.
int find_first(Machine* m, const char* pattern, uint16_t mask);
// Delivers the next entry of the last search. Returns 0 or DOS_NO_MORE_FILES.
int find_next(Machine* m);

// Adjusts the letters of each backslash-separated component of part to the
// spelling of the first matching host name (ignoring case), listing the host
// directories below dir (a DOS-form host path). Components that do not match,
// or lie in a directory outside the root, stay as they are.
void fix_case(char* part, const char* dir);

// The join rule for host paths: first (at most 259 characters), a backslash
// when first has 1..258 characters and does not end in one, then second, the
// whole cut to 259 characters.
std::string join_path(const char* first, const char* second);

// Developer mode only: a warning box titled "Developer Warning @ %04X:%04X"
// with the CS:IP of the call in m (null = g_machine), showing the formatted
// text (at most 4095 characters).
void developer_warning(Machine* m, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The CS:IP a call is reported at: the return address of the interrupt being
// served when the CPU sits in the BIOS trap, else the current CS:IP.
void call_site(const Machine* m, uint16_t* cs, uint16_t* ip);

// Developer mode: the names ("NAME @ CCCC:IIII") of the slots still open, in
// slot order. Empty outside developer mode.
std::vector<std::string> open_file_names();
