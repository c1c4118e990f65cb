// Code page 437 (the IBM PC character set) to Unicode, for showing the text
// screen outside the emulated display (headless runs, logs). All code points
// lie in the Basic Multilingual Plane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern const char32_t CP437_TO_UNICODE[256];

// The UTF-8 form of character c into out: its length (1 to 3 bytes).
size_t cp437_utf8(uint8_t c, char out[3]);
// Appends the UTF-8 form of character c.
void append_cp437_utf8(std::string& out, uint8_t c);
std::string cp437_to_utf8(const uint8_t* text, size_t length);
