// Mouse driver (int 33h): reset, position in text-mode mouse units and the
// motion counters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest_fixture.h"
#include "machine/mouse.h"
#include "machine/video_state.h"
#include "service_test_support.h"

namespace {

// Checks the int 33h mouse services through registers and through a guest program, and calls
// mouse_get_state directly for the scaling. The tests place a raw position, buttons and motion on
// the machine, then compare what comes back in the registers, the returned state or the guest's
// result words. Columns pass through unchanged, while rows become row * 8 / glyph_height, rounded
// down, so the reported row depends on the font in use.
class Mouse : public ServiceTest {};

TEST_F(Mouse, ResetReportsDriverWithTwoButtons) {
    ax() = 0x0000;
    call(0x33);
    EXPECT_EQ(ax(), 0xFFFF);
    EXPECT_EQ(bx(), 0xFFFF);
}

TEST_F(Mouse, PositionAtStartupWithTallFont) {
    ax() = 0x0003;
    call(0x33);
    EXPECT_EQ(bx(), 0);
    EXPECT_EQ(cx(), 320);
    // The test sets no position of its own. Raw row 175 with a 14-row font gives 175 * 8 / 14 =
    // 100.
    EXPECT_EQ(dx(), 100);
}

struct MousePositionCase {
    int glyph_height;
    uint16_t x, y, buttons;
    uint16_t want_x, want_y;
};

class MousePosition : public Mouse, public testing::WithParamInterface<MousePositionCase> {};

TEST_P(MousePosition, ScalesToEightUnitsPerCell) {
    const MousePositionCase& k = GetParam();
    m->glyph_height = k.glyph_height;
    m->mouse_x = k.x;
    m->mouse_y = k.y;
    m->mouse_buttons = k.buttons;
    MouseState s = mouse_get_state(m.get());
    EXPECT_EQ(s.x, k.want_x);
    EXPECT_EQ(s.y, k.want_y);
    EXPECT_EQ(s.buttons, k.buttons);
}

// The division drops the remainder: row 349 with 14 rows gives 2792 / 14 = 199, and row 175 with
// 16 rows gives 1400 / 16 = 87. With 8 rows the row is unchanged.
INSTANTIATE_TEST_SUITE_P(Cells, MousePosition,
                         testing::ValuesIn(std::vector<MousePositionCase>{
                             {14, 0, 0, 0x0001, 0, 0},
                             {14, 639, 349, 0x0002, 639, 199},
                             {16, 639, 399, 0x0004, 639, 199},
                             {16, 100, 175, 0x0003, 100, 87},
                             {8, 17, 13, 0x0000, 17, 13},
                         }),
                         [](const testing::TestParamInfo<MousePositionCase>& info) {
                             const auto& k = info.param;
                             return std::to_string(k.glyph_height) + "_row_font_at_" + std::to_string(k.x) +
                                    "_" + std::to_string(k.y);
                         });

TEST_F(Mouse, PositionFollowsTheInstalledFont) {
    ax() = 0x0001;  // 40 columns: 8x8 font doubled to 16 rows
    call(0x10);
    ax() = 0x0003;
    call(0x33);
    EXPECT_EQ(dx(), 175 * 8 / 16);
}

TEST_F(Mouse, MotionCountersAreTakenOnce) {
    m->mouse_motion_x = -5;
    m->mouse_motion_y = 300;
    ax() = 0x000B;
    call(0x33);
    // -5 comes back as a 16-bit two's complement value, 0xFFFB. Reading also clears both counters,
    // so the second call must return 0 or motion would be counted twice.
    EXPECT_EQ(cx(), 0xFFFB);
    EXPECT_EQ(dx(), 300);
    ax() = 0x000B;
    call(0x33);
    EXPECT_EQ(cx(), 0);
    EXPECT_EQ(dx(), 0);
}

TEST_F(Mouse, OtherFunctionsLogOnly) {
    for (uint16_t a : {uint16_t(0x0001), uint16_t(0x0002), uint16_t(0x0007), uint16_t(0x0024)}) {
        ax() = a;
        // A different value in each register makes a handler that overwrites or swaps one of them
        // show up.
        bx() = 0x1111;
        cx() = 0x2222;
        dx() = 0x3333;
        char want[16];
        std::snprintf(want, sizeof want, "mouse %04X\n", a);
        EXPECT_EQ(call_capturing(0x33), want);
        EXPECT_EQ(ax(), a);
        EXPECT_EQ(bx(), 0x1111);
        EXPECT_EQ(cx(), 0x2222);
        EXPECT_EQ(dx(), 0x3333);
    }
}

class MouseGuest : public GuestTest {};

TEST_F(MouseGuest, ResetPositionAndMotion) {
    machine()->mouse_x = 100;
    machine()->mouse_y = 70;
    machine()->mouse_buttons = 0x0001;
    machine()->mouse_motion_x = -3;
    machine()->mouse_motion_y = 7;
    ASSERT_TRUE(run_guest("bios_mouse"));
    EXPECT_EQ(result16(0), 0xFFFF);
    EXPECT_EQ(result16(2), 0xFFFF);
    EXPECT_EQ(result16(4), 0x0001);
    EXPECT_EQ(result16(6), 100);
    // Row 70 with the 14-row font: 70 * 8 / 14 = 40.
    EXPECT_EQ(result16(8), 40);
    EXPECT_EQ(result16(10), 0xFFFD);
    EXPECT_EQ(result16(12), 7);
    EXPECT_EQ(result16(14), 0);
    EXPECT_EQ(result16(16), 0);
    EXPECT_EQ(err, "");
}

}  // namespace
