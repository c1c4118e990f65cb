// The table of open files behind DOS handle numbers.
//
// Only regular host files are files for the guest: FIFOs, sockets and device
// nodes are refused at open and create, and nothing is opened in a way that
// can block. A create over an existing file writes a new file beside it under
// a hidden name and puts it in place of the old one only when the handle is
// closed after every write succeeded, so a save that fails (full disk, I/O
// error) leaves the previous file as it was. Until then the guest sees the new
// file under its name: opening the name again, and the directory search, reach
// it. Positions and sizes stay within 4 GiB - 1, as on a FAT disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/sha256.h"

// file_open flag: create (or truncate) for reading and writing. Without it the
// low two bits are the DOS access mode: 0 read-only, else read and write.
constexpr int32_t FILE_OPEN_CREATE = 0x10000;
constexpr int FILE_TABLE_INITIAL_SLOTS = 16;
constexpr int FILE_TABLE_MAX_SLOTS = 256;
// Largest file position and size a DOS file can have.
constexpr uint32_t FILE_POSITION_MAX = 0xFFFFFFFFu;

// Makes the table of 16 empty slots (keeping file names when g_developer_mode
// is set), closing whatever an earlier table held.
void file_table_init();
// Closes every open file (completing files being replaced, as a clean close
// does) and frees the table (slot count 0).
void file_table_shutdown();

// Opens a DOS name; returns the handle 1..256, or the negated DOS error (2 not
// found, 3 path not found, 4 too many open files, 5 access denied). m supplies
// the CS:IP of the call for developer-mode names.
int file_open(const Machine* m, const char* name, int32_t flags);
// Closes a handle: 0 on success (also for an empty slot), -1 for a handle
// outside the table, or the negated DOS error when the file could not be
// completed (the previous file of that name, if any, is kept).
int file_close(const Machine* m, int handle);
// 1 when the DOS name opens read-only (it is closed again at once), else 0.
int file_exists(const Machine* m, const char* name);
// Number of slots in the file table.
int file_table_slots();
// True when handle (1..slot count) has an open file.
bool file_is_open(int handle);

// Transfers on an open handle at its position, which they advance. Read and
// write return the bytes moved, or the negated DOS error when nothing could be
// moved. A write stops short where the disk is full or at 4 GiB - 1.
long file_read(int handle, uint8_t* to, size_t n);
long file_write(int handle, const uint8_t* from, size_t n);
// Moves the position (origin SEEK_SET, SEEK_CUR or SEEK_END) by offset; a
// position before the start or past 4 GiB - 1, which DOS cannot hold in 32
// bits, is refused. The new position, or the negated DOS error.
int64_t file_seek(int handle, int64_t offset, int origin);
// Cuts or extends the file to its position: 0 or the negated DOS error.
int file_truncate(int handle);

// How a whole open file is digested (sha256_of_fd): given by the caller, so
// that the table itself needs no digest library.
using FileDigestFn = bool (*)(int fd, Sha256Digest* digest, uint64_t* size);

// The size and digest of a handle's whole file, its position unchanged.
// False for a handle without a file or one that cannot be read.
bool file_digest(int handle, FileDigestFn digest_fn, Sha256Digest* digest, uint64_t* size);

// A stdio stream reading the handle's file from its position (the program
// loader at start-up), owned by the slot and closed with it; null for a
// handle without a file.
FILE* file_stream(int handle);

// Developer mode: the names ("NAME @ CCCC:IIII") of the slots still open, in
// slot order. Empty outside developer mode.
std::vector<std::string> open_file_names();

// The files being written beside an existing one in a host directory
// (identified by device and inode): their DOS-visible names and sizes, for the
// directory search.
struct PendingFile {
    std::string name;
    uint32_t size;
};
std::vector<PendingFile> pending_files_in(uint64_t dev, uint64_t ino);

// An open file as a save state keeps it: its handle, its DOS name from the
// root, whether it was opened for writing, its position, and its size and
// content digest when the state was made.
struct OpenFileRecord {
    int handle = 0;
    std::string dos_path;
    bool writable = false;
    uint32_t position = 0;
    uint32_t size = 0;
    Sha256Digest sha256{};
};
// The open files, in handle order. False, with the reason, while a file
// created by its open is open (its content is being written, so a state
// cannot hold it); an existing file opened for reading and writing is kept
// like any other, by its content.
bool file_table_records(std::vector<OpenFileRecord>* out, std::string* error, FileDigestFn digest_fn);
// Closes every open file and opens the recorded ones (for reading, or for
// reading and writing as they were) at their handles and positions. Refused (false, the reason in *error, the
// table as it was) when one is missing or its size or content is not the recorded one.
bool file_table_restore(const std::vector<OpenFileRecord>& records, std::string* error,
                        FileDigestFn digest_fn);

// Told of every file the guest opens (after the open succeeded): its DOS name
// from the root, whether the open created it, and its handle. Set by a
// recording or a replay of the headless driver; null: nobody listens.
struct FileOpenObserver {
    void (*opened)(void* context, const std::string& dos_path, bool created, int handle) = nullptr;
    void* context = nullptr;
};
extern FileOpenObserver g_file_open_observer;
