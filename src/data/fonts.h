// The two fonts built into the emulated PC: the IBM PC character set (code
// page 437) in its 8x8 (CGA) and 8x14 (EGA) shapes. One byte per glyph row, top
// row first, bit 7 the leftmost pixel; glyph c starts at byte c * height.
#pragma once

#include <cstdint>

constexpr int FONT_8X8_HEIGHT = 8;
constexpr int FONT_8X14_HEIGHT = 14;

extern const uint8_t FONT_8X8[256 * FONT_8X8_HEIGHT];
extern const uint8_t FONT_8X14[256 * FONT_8X14_HEIGHT];
