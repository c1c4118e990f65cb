// Rasterising a rectangle of cells, as the page does for what changed: the
// pixels of those cells equal the whole screen's there, and nothing outside
// them is touched, whatever the column mode, blink phase or charset.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "capture/screen_raster.h"
#include "machine/machine.h"
#include "machine/memory_map.h"
#include "machine/video_state.h"

namespace {

struct ScreenCase {
    const char* name;
    int video_mode;  // 3: 80 columns, 1: 40 columns
    BlinkMode blink;
    int glyph_height;  // 0: the machine's own font; else a random charset of this height
};

class RasterCellsTest : public ::testing::TestWithParam<ScreenCase> {
  protected:
    void SetUp() override {
        machine_init(&g_machine, -1);
        const ScreenCase& c = GetParam();
        std::mt19937 random(1234);
        g_machine.video_mode = c.video_mode;
        if (c.glyph_height) {
            g_machine.glyph_height = c.glyph_height;
            for (int i = 0; i < 256 * c.glyph_height; ++i) g_machine.glyphs[i] = uint8_t(random());
        }
        // Every character and attribute, bit 7 (blink or bright background) included.
        uint8_t* video = g_machine.cpu.ram + memmap::TEXT_VIDEO;
        for (int i = 0; i < 4000; ++i) video[i] = uint8_t(random());
        whole_.assign(size_t(screen_raster_width(&g_machine)) * size_t(screen_raster_height(&g_machine)), 0);
        rasterise_text_screen(&g_machine, c.blink, whole_.data());
    }
    // The cell rectangle into a picture of 0xEE; every pixel checked against
    // the whole screen inside the clipped rectangle and 0xEE outside.
    void expect_cells(TextCells cells) {
        const Machine* m = &g_machine;
        const int width = screen_raster_width(m), height = screen_raster_height(m);
        const int cell_w = width / video_columns(m), cell_h = m->glyph_height;
        std::vector<uint8_t> part(whole_.size(), 0xEE);
        rasterise_text_cells(m, GetParam().blink, cells, part.data());
        int inside = 0, wrong = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int c = x / cell_w, r = y / cell_h;
                const bool in = c >= cells.column && c < cells.column + cells.columns && r >= cells.row &&
                                r < cells.row + cells.rows;
                const size_t i = size_t(y) * size_t(width) + size_t(x);
                inside += in;
                wrong += part[i] != (in ? whole_[i] : 0xEE);
            }
        }
        EXPECT_EQ(wrong, 0) << "cells " << cells.column << "," << cells.row << " " << cells.columns << "x"
                            << cells.rows;
        EXPECT_GT(inside, 0);
    }
    std::vector<uint8_t> whole_;
};

TEST_P(RasterCellsTest, CellsMatchTheWholeScreenAndNothingElseIsWritten) {
    const int columns = video_columns(&g_machine);
    expect_cells({0, 0, 1, 1});               // the first cell
    expect_cells({columns - 1, 24, 1, 1});    // the last
    expect_cells({3, 5, 7, 9});               // inside
    expect_cells({0, 12, columns, 1});        // a whole row
    expect_cells({columns - 4, 22, 10, 10});  // past the right and bottom edges: clipped
    expect_cells({0, 0, columns, 25});        // the whole screen
}

INSTANTIATE_TEST_SUITE_P(Screens, RasterCellsTest,
                         ::testing::Values(ScreenCase{"columns80_blink_off", 3, BLINK_OFF, 0},
                                           ScreenCase{"columns80_blink_shown", 3, BLINK_SHOW, 0},
                                           ScreenCase{"columns80_blink_hidden", 3, BLINK_HIDE, 0},
                                           ScreenCase{"columns40_blink_hidden", 1, BLINK_HIDE, 0},
                                           ScreenCase{"columns40_blink_off", 1, BLINK_OFF, 0},
                                           ScreenCase{"columns80_charset8", 3, BLINK_SHOW, 8},
                                           ScreenCase{"columns40_charset16", 1, BLINK_HIDE, 16}),
                         [](const ::testing::TestParamInfo<ScreenCase>& info) { return info.param.name; });

}  // namespace
