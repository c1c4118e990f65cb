// The text screen rasterised to colour indices, one byte per pixel: the
// picture the screenshot writes and the browser front end shows. 80 cells of
// the current cell width across in both column modes (40-column cells are
// doubled), 25 rows of the current cell height, attributes passed through
// the blink rule.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/blink.h"
#include "machine/machine.h"

// Width and height of the picture for m's current cell size.
inline int screen_raster_width(const Machine* m) { return 80 * m->glyph_width; }
inline int screen_raster_height(const Machine* m) { return 25 * m->glyph_height; }

// A rectangle of text cells in the current column mode: columns
// [column, column + columns), rows [row, row + rows).
struct TextCells {
    int column = 0, row = 0, columns = 0, rows = 0;
};

// Writes screen_raster_width x screen_raster_height indices (0-15, palette
// entries of palette_argb) to pixels, rows one after another, from text
// memory at B800:0000 (80 or 40 columns by video_mode). Machine lock held.
void rasterise_text_screen(const Machine* m, BlinkMode mode, uint8_t* pixels);
// The same for the pixels of the given cells only (clipped to the screen),
// into a picture of the whole screen's size: the rest of pixels is left as it
// was. For a front end that redraws only what changed.
void rasterise_text_cells(const Machine* m, BlinkMode mode, TextCells cells, uint8_t* pixels);
