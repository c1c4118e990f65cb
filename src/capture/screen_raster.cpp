// The text screen as colour indices (see screen_raster.h).
#include "capture/screen_raster.h"

#include <algorithm>

#include "machine/memory_map.h"
#include "machine/video_state.h"

// Turns text memory into one colour index per pixel: each character and attribute pair selects a
// glyph and two colours, which fill that cell's place in the full picture. The whole-screen
// function passes every cell to the cell function, so partial and full redraws agree.
void rasterise_text_cells(const Machine* m, BlinkMode mode, TextCells cells, uint8_t* pixels) {
    const int cell_w = m->glyph_width, cell_h = m->glyph_height;
    const int columns = video_columns(m);
    const int x_scale = columns == 80 ? 1 : 2;
    const int width = screen_raster_width(m);
    // Column -2 with 5 columns leaves cells 0 to 2; a rectangle wholly outside leaves an empty
    // range.
    const int c0 = std::max(cells.column, 0), c1 = std::min(cells.column + cells.columns, columns);
    const int r0 = std::max(cells.row, 0), r1 = std::min(cells.row + cells.rows, 25);
    const uint8_t* video = m->cpu.ram + memmap::TEXT_VIDEO;
    for (int r = r0; r < r1; ++r) {
        for (int c = c0; c < c1; ++c) {
            const uint8_t ch = video[(r * columns + c) * 2];
            const uint8_t a = apply_blink(video[(r * columns + c) * 2 + 1], mode);
            const uint8_t fg = a & 15, bg = a >> 4;
            const uint8_t* glyph = m->glyphs + size_t(ch) * size_t(cell_h);
            for (int y = 0; y < cell_h; ++y) {
                uint8_t* out = pixels + size_t(r * cell_h + y) * size_t(width) + size_t(c * cell_w * x_scale);
                unsigned bits = glyph[y];
                // After eight shifts bit 7 is 0, so any further pixel columns show the background.
                for (int x = 0; x < cell_w; ++x, bits <<= 1)
                    for (int k = 0; k < x_scale; ++k) *out++ = (bits & 0x80) ? fg : bg;
            }
        }
    }
}

void rasterise_text_screen(const Machine* m, BlinkMode mode, uint8_t* pixels) {
    rasterise_text_cells(m, mode, TextCells{0, 0, video_columns(m), 25}, pixels);
}
