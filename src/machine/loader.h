// The DOS program loader: builds the program segment prefix at segment 0100h
// with the command tail, copies a COM or MZ EXE image to 0110:0000, applies
// the EXE relocations and sets the segment registers, IP and SP.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "machine/machine.h"

// Results of the loader besides a byte count (>= 0 = image bytes read).
// The machine is set up as far as the file allows in every case, so a caller
// that ignores the result still gets the standard DOS start state.
constexpr int LOAD_CANNOT_OPEN = -1;  // no file: set up as an empty COM program
// The EXE header does not describe the file: image length 0 or negative, an
// image or relocation target past the first megabyte, or a file shorter than
// its header says (image or relocation table cut off). What fits was loaded.
constexpr int LOAD_BAD_EXE = -2;

// Loads the program in file (read from wherever, the position is moved freely;
// null = no file). An "MZ" file is an EXE, anything else a COM image. tail
// (null or empty for none) becomes the command tail, cut to 126 characters.
// name is the program's DOS name (as "ZZT.EXE" or "C:\\TOOLS\\X.COM"): its
// environment ends with it, in upper case, on drive C: (null: PROGRAM.COM).
// A COM load writes "wrote %d bytes to %d\n" to stderr.
int load_program_stream(Machine* m, FILE* file, const char* tail, const char* name = nullptr);

// Opens the host file at path for reading and loads it as above, named after
// the last part of path.
int load_program(Machine* m, const char* path, const char* tail);

// The DOS name the environment gives a program loaded from the host path:
// "C:\\" and the last part of it in upper case.
std::string dos_program_name(const std::string& host_path);
