// The DOS error codes the file and directory services return in AX with CF
// set, shared by the host file layer (which decides them) and the INT 21h
// handlers (which report them).
#pragma once

#include <cstdint>

constexpr uint16_t DOS_ERROR_INVALID_FUNCTION = 0x01;
constexpr uint16_t DOS_ERROR_FILE_NOT_FOUND = 0x02;
constexpr uint16_t DOS_ERROR_PATH_NOT_FOUND = 0x03;
constexpr uint16_t DOS_ERROR_TOO_MANY_OPEN_FILES = 0x04;
constexpr uint16_t DOS_ERROR_ACCESS_DENIED = 0x05;
constexpr uint16_t DOS_ERROR_INVALID_HANDLE = 0x06;
constexpr uint16_t DOS_ERROR_ARENA_TRASHED = 0x07;  // the memory control blocks are broken
constexpr uint16_t DOS_ERROR_NOT_ENOUGH_MEMORY = 0x08;
constexpr uint16_t DOS_ERROR_INVALID_BLOCK = 0x09;  // no memory block starts at that segment
constexpr uint16_t DOS_ERROR_NO_MORE_FILES = 0x12;
// The disk did not take data it was given (an I/O error, or a file that could
// not be completed when it was closed).
constexpr uint16_t DOS_ERROR_WRITE_FAULT = 0x1D;
// The disk did not give back data it holds.
constexpr uint16_t DOS_ERROR_READ_FAULT = 0x1E;
