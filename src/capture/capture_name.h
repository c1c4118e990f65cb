// The names of the capture files: the first free one of a numbered pattern,
// created exclusively so that an existing file is never opened or truncated.
#pragma once

#include <cstddef>
#include <cstdio>

// Name buffer size: "screen9999.png" and the like fit with room to spare.
constexpr size_t CAPTURE_NAME_SIZE = 23;
constexpr int CAPTURE_NAME_LIMIT = 10000;

// Creates the first file that does not exist yet among pattern % 0, 1, ...
// 9999 in folder (null: the current folder). Returns it open for binary
// writing with its name, without the folder, in name. Null after writing
// "Could not generate filename to write to!\n" when all 10000 exist, or
// "Could not open file '%s' for writing!\n" when the file cannot be created.
FILE* find_free_name(const char* pattern, char* name, const char* folder = nullptr);
