// DOS handle functions of interrupt 21h (create, open, close, read, write and
// truncate, move file pointer, IOCTL, duplicate) on the DOS handle table. Each
// takes its arguments from the registers and reports in AX and CF as DOS does.
//
// Handle numbers: those of the DOS handle table (dos_handles.h: 0-4 the
// standard devices, files from the lowest free one up); above EFFFh devices
// (only the EMS driver, F000h, opened by the name "EMMXXXX0"); the rest are
// invalid. Deliberately not provided: sharing modes, file attributes on
// create, and IOCTL on files.
#pragma once

#include <cstdint>
#include <string>

#include "machine/dos_errors.h"
#include "machine/machine.h"

constexpr uint16_t EMS_DEVICE_HANDLE = 0xF000;
constexpr uint16_t FIRST_DEVICE_HANDLE = 0xF000;  // handles above EFFFh

// A 0-terminated guest string at a physical address, wrapping at 1 MB, at
// most max_len characters.
std::string read_guest_string(const CpuCore* cpu, uint32_t address, size_t max_len);

void dos_create_file(Machine* m);       // AH=3Ch
void dos_open_file(Machine* m);         // AH=3Dh
void dos_close_file(Machine* m);        // AH=3Eh
int dos_read_file(Machine* m);          // AH=3Fh; RUN_YIELD while CON waits for a line
void dos_write_file(Machine* m);        // AH=40h (CX=0 truncates)
void dos_seek_file(Machine* m);         // AH=42h
void dos_ioctl(Machine* m);             // AH=44h
void dos_duplicate_handle(Machine* m);  // AH=45h
void dos_force_duplicate(Machine* m);   // AH=46h
