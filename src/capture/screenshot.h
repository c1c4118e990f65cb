// PNG screenshot of the live text screen: one pixel per glyph pixel (80 cells
// of the current cell width across in both column modes, 40-column cells
// doubled), 16-colour colour-mapped, written with libpng's simplified API.
#pragma once

#include <cstdio>

#include "machine/blink.h"
#include "machine/machine.h"

// Rasterises the text screen of m (video memory at B800:0000, 80 or 40
// columns by video_mode, 25 rows, the current glyphs, cell size and
// palette_argb) with the attributes passed through apply_blink(mode) and
// writes it to file as PNG. Call with the machine lock held. The file is
// closed in every case. Returns 0 on success; -1 after printing
// "Could not write screenshot!\n" when the picture cannot be allocated or
// libpng fails to write it (the file then stays behind, empty or cut short).
int write_screenshot(FILE* file, const Machine* m, BlinkMode mode);
