// Charset, palette and blink state of the text screen, and their hand-over to
// the renderer through DisplaySync.
//
// The machine fields (glyph_width, glyph_height, glyphs, dac, palette, border,
// palette_argb, the blink fields and the locks) live in Machine. The renderers
// never read them while the machine runs: the setters here publish pointers and
// changed flags under the DisplaySync mutex and the main loop copies from them
// once a frame. Call with the machine lock held (or before other threads run);
// the DisplaySync mutex is taken inside.
#pragma once

#include <cstdint>

#include "machine/machine.h"

// Rows of the tallest glyph the machine's charset (256 glyphs in glyphs) holds.
constexpr int MAX_GLYPH_HEIGHT = 16;
static_assert(sizeof(Machine::glyphs) == 256 * MAX_GLYPH_HEIGHT);

// A DAC colour value of 6 bits (the bits above are ignored) as 8 bits: 3Fh becomes FFh.
inline uint8_t dac_6_to_8(uint8_t v) { return uint8_t((v & 0x3F) * 255 / 63); }

// Installs a charset. height > 0: glyphs of that many rows; height -h: glyphs of
// h rows installed doubled as 2h rows. data holds 256 glyphs of |height| rows.
// keep_follow 0 stops mode changes from installing the built-in fonts for good.
// Returns 0 (also when a locked charset refuses the change) or -1 for a height
// outside 1..16 after doubling (nothing is changed then).
int video_set_charset(Machine* m, int height, const uint8_t* data, uint8_t keep_follow);

// Recomputes palette_argb from palette and dac and hands it to the renderer.
// A palette register above 3Fh selects dac entry (register AND 3Fh), as the
// EGA's six colour lines do.
void video_apply_palette(Machine* m);

// Hands the current glyphs (glyph_height rows, 8 wide) to the renderer; for
// code that writes glyphs directly, such as a program's user font.
void video_charset_changed(Machine* m);

// BIOS set-mode: video_mode <- mode AND 7Fh; while font_follows_mode is set,
// installs the 8x14 font for an 80-column mode (bit 1 set), else the 8x8 font
// doubled. The screen, cursor and column byte are left alone.
void video_set_mode(Machine* m, uint8_t mode);

// The built-in 8x14 font, or the 8x8 font doubled to 16 rows (font following
// the video mode stays as it is).
void video_load_rom_font_8x14(Machine* m);
void video_load_rom_font_8x8(Machine* m);

// Text columns of the current mode: 80 when bit 1 of video_mode is set, else 40.
inline int video_columns(const Machine* m) { return (m->video_mode & 2) ? 80 : 40; }
