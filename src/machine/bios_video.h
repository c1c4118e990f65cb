// The video BIOS, interrupt 10h, for the text modes only: mode set and query,
// cursor position in the BIOS data area, scrolling up, teletype output, the
// EGA/VGA palette and DAC functions and the character generator (ROM fonts,
// user fonts, and font information, whose pointers lead to copies of the ROM
// fonts at C000h). No code lives in emulated memory; the guest reaches these
// through the BIOS trap.
//
// Deliberately not provided: graphics modes, display pages (page 0 only, BH
// ignored), writing characters through function 09h/0Ah (the game writes video
// memory directly), scrolling down, cursor shape. Rows of text video memory
// are taken as 160 bytes apart in every mode, as the teletype of the machine
// this emulates does.
#pragma once

#include <cstdint>

#include "machine/machine.h"

// Physical address of text cell (row, column): B8000h + 160 row + 2 column.
uint32_t text_cell_address(int row, int column);

// BIOS teletype output of one byte at the cursor kept at 0450h/0451h, with
// the column count from 044Ah: bell ignored, backspace, line feed (scrolling
// the whole screen at row 24), carriage return, anything else written as a
// character byte with the attribute left as it is.
void teletype_output(Machine* m, uint8_t c);

// Function 06h: scrolls the window rows top..bottom, columns left..right up
// by lines (0 or at least the window height clears it), filling new cells
// with character 0 and the given attribute.
void video_scroll_up(Machine* m, int lines, uint8_t attribute, int top, int left, int bottom, int right);

// Function 08h: the character (low byte) and attribute (high byte) of the
// cell under the page 0 cursor.
uint16_t video_read_cell_at_cursor(const Machine* m);

// Palette registers: index 0..15 are the text colours, 16 (10h) the border.
// The register set functions apply the palette; indexes above 16 are refused
// (false) and change nothing. Values are stored as given; only 0..63 name a
// DAC colour.
bool video_set_palette_register(Machine* m, uint8_t index, uint8_t value);
bool video_get_palette_register(const Machine* m, uint8_t index, uint8_t* value);
// 17 bytes (palette 0..15, border) from or to guest memory at a physical
// address; the buffer wraps at 1 MB.
void video_set_all_palette_registers(Machine* m, uint32_t address);
void video_get_all_palette_registers(const Machine* m, uint32_t address);

// DAC entries take and give 6-bit channels (0..63) and are kept as 8 bits
// (x 255 / 63). Entries past 63 are refused (false) or skipped.
bool video_set_dac_entry(Machine* m, int index, uint8_t red, uint8_t green, uint8_t blue);
bool video_get_dac_entry(const Machine* m, int index, uint8_t* red, uint8_t* green, uint8_t* blue);
// count entries from first, three bytes each at a physical guest address.
// The set form applies the palette afterwards, also for count 0.
void video_set_dac_block(Machine* m, int first, int count, uint32_t address);
void video_get_dac_block(const Machine* m, int first, int count, uint32_t address);

enum FontLoadResult {
    FONT_LOADED = 0,
    FONT_REFUSED_PARTIAL = 1,  // part of the set with a different height
    FONT_REFUSED_HEIGHT = 2,   // 0 or more than 16 bytes per character
};
// Function 1100h/1110h: count characters from first, height bytes each, from
// a table at a physical guest address. An 8-byte font is stored doubled
// (16 rows). A part of the set (first above 0, fewer than 256 characters)
// whose stored height differs from glyph_height is refused. The glyphs are written even when the charset is
// locked; the renderer is told about them; font_follows_mode is switched off.
FontLoadResult video_load_user_font(Machine* m, uint32_t table, int count, int first, int height);

// Interrupt 10h: reads the registers, runs the function and writes its result.
int video_bios_interrupt(Machine* m);
