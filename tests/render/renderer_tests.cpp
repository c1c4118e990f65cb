// The renderers' shared rule: the integer scale and letterbox of the picture
// in a window of any size.
#include <gtest/gtest.h>

#include <string>

#include "render/renderer.h"

namespace {

// Checks screen_placement, which fits a picture of 80 by 25 cells into a window. A case gives the
// window size w by h, the cell size cw by ch, and the scale, offset and size expected back. The
// scale is the largest whole number that fits both ways, but at least 1.
struct PlacementCase {
    int w, h, cw, ch;
    ScreenPlacement expected;
};

class ScreenPlacementOf : public testing::TestWithParam<PlacementCase> {};

TEST_P(ScreenPlacementOf, WholeMultiplesCentredAndCropped) {
    const PlacementCase& c = GetParam();
    const ScreenPlacement p = screen_placement(c.w, c.h, c.cw, c.ch);
    EXPECT_EQ(p.scale, c.expected.scale);
    EXPECT_EQ(p.x, c.expected.x);
    EXPECT_EQ(p.y, c.expected.y);
    EXPECT_EQ(p.width, c.expected.width);
    EXPECT_EQ(p.height, c.expected.height);
}

// For 1279x1000 with 8x14 cells, 1279 / 640 = 1 and 1000 / 350 = 2, so the scale is 1 and x =
// (1279 - 640) / 2 = 319. At 600x300 neither side fits; the scale stays 1 and x = (600 - 640) / 2
// = -20 crops left and right alike.
INSTANTIATE_TEST_SUITE_P(Windows, ScreenPlacementOf,
                         testing::Values(PlacementCase{640, 350, 8, 14, {1, 0, 0, 640, 350}},
                                         PlacementCase{1280, 700, 8, 14, {2, 0, 0, 1280, 700}},
                                         PlacementCase{1279, 1000, 8, 14, {1, 319, 325, 640, 350}},
                                         PlacementCase{1920, 1080, 8, 14, {3, 0, 15, 1920, 1050}},
                                         PlacementCase{600, 300, 8, 14, {1, -20, -25, 640, 350}},
                                         PlacementCase{1500, 800, 8, 16, {2, 110, 0, 1280, 800}},
                                         PlacementCase{1000, 1000, 8, 8, {1, 180, 400, 640, 200}},
                                         PlacementCase{2000, 601, 8, 8, {3, 39, 0, 1920, 600}}),
                         [](const testing::TestParamInfo<PlacementCase>& info) {
                             const PlacementCase& c = info.param;
                             return "window_" + std::to_string(c.w) + "x" + std::to_string(c.h) + "_cells_" +
                                    std::to_string(c.cw) + "x" + std::to_string(c.ch);
                         });

}  // namespace
