// Keyboard BIOS (int 16h): reading and polling the key buffer, the idle
// detector behind the status poll, shift state and the typematic rate.
#include <gtest/gtest.h>

#include <string>

#include "guest_fixture.h"
#include "machine/bios_keyboard.h"
#include "machine/keyboard.h"
#include "service_test_support.h"

namespace {

// Exercises the int 16h handler by loading guest registers, raising the interrupt through the
// fixture and checking AX, the zero flag, the returned run code and the machine's keyboard fields.
// Keys go straight into the key buffer, so a test decides exactly when a read or poll finds one.
// The poll tests also control elapsed_ms, because the idle detector counts empty polls per clock
// value. The last test runs a whole guest program with keys scheduled in time.
class BiosKeyboard : public ServiceTest {
  protected:
    void add_key(uint16_t character, int16_t scan) {
        ASSERT_TRUE(key_buffer_append(m.get(), KeyEntry{character, scan}));
    }
};

// AX and the flags must come back untouched with RUN_YIELD, so that the same call can be made
// again once a key is there.
TEST_F(BiosKeyboard, ReadWithEmptyBufferWaitsInTheTrap) {
    ax() = 0x0000;
    cpu->flags = 0x0202;
    EXPECT_EQ(call(0x16), RUN_YIELD);
    EXPECT_EQ(ax(), 0x0000);
    EXPECT_EQ(cpu->flags, 0x0202);
}

TEST_F(BiosKeyboard, ReadTakesOldestKey) {
    add_key('a', 0x1E);
    add_key(0, 0x4B);
    ax() = 0x0000;
    cpu->flags = 0x0242;
    EXPECT_EQ(call(0x16), RUN_CONTINUE);
    // AH takes the scan code and AL the character: 1Eh and 'a' (61h). ZF was set on entry by
    // 0242h, so the next check sees a real clear.
    EXPECT_EQ(ax(), 0x1E61);
    EXPECT_FALSE(zf());
    EXPECT_EQ(key_buffer_count(m.get()), 1);
    ax() = 0x0000;
    call(0x16);
    EXPECT_EQ(ax(), 0x4B00);
    EXPECT_EQ(key_buffer_count(m.get()), 0);
}

TEST_F(BiosKeyboard, StatusReportsKeyAndLeavesIt) {
    add_key('\r', 0x1C);
    ax() = 0x0100;
    cpu->flags = 0x0242;
    EXPECT_EQ(call(0x16), RUN_CONTINUE);
    EXPECT_EQ(ax(), 0x1C0D);
    EXPECT_FALSE(zf());
    EXPECT_EQ(key_buffer_count(m.get()), 1);
}

// The count starts over after an idle result: polls 1-16 continue, 17 idles, 18-33 continue, 34
// idles. elapsed_ms stays fixed throughout, as a moving clock would restart the count.
TEST_F(BiosKeyboard, StatusWithoutKeyIdlesOnSeventeenthPollOfOneClockValue) {
    m->elapsed_ms = 1000.0;
    for (int poll = 1; poll <= 34; poll++) {
        SCOPED_TRACE(poll);
        ax() = 0x0100;
        cpu->flags = 0x0202;
        int r = call(0x16);
        EXPECT_TRUE(zf());
        EXPECT_EQ(ax(), 0x0100);
        EXPECT_EQ(r, poll == 17 || poll == 34 ? RUN_IDLE : RUN_CONTINUE);
    }
}

// Sixteen polls stop one short of the limit. If the count survived the clock change, the first
// poll after it would be the seventeenth and idle.
TEST_F(BiosKeyboard, StatusPollsCountAgainWhenTheClockMoves) {
    for (int poll = 1; poll <= 16; poll++) {
        ax() = 0x0100;
        ASSERT_EQ(call(0x16), RUN_CONTINUE);
    }
    m->elapsed_ms += 54.92457871;
    for (int poll = 1; poll <= 16; poll++) {
        ax() = 0x0100;
        ASSERT_EQ(call(0x16), RUN_CONTINUE) << poll;
    }
    ax() = 0x0100;
    EXPECT_EQ(call(0x16), RUN_IDLE);
}

TEST_F(BiosKeyboard, StatusNeverIdlesWhenDetectionIsOff) {
    m->idle_detect_off = 1;
    for (int poll = 1; poll <= 40; poll++) {
        ax() = 0x0100;
        ASSERT_EQ(call(0x16), RUN_CONTINUE) << poll;
    }
}

TEST_F(BiosKeyboard, ShiftStateAndFunctionality) {
    m->shift_flags = 0x23;
    ax() = 0x02FF;
    call(0x16);
    EXPECT_EQ(ax(), 0x0223);
    ax() = 0x0900;
    call(0x16);
    EXPECT_EQ(ax(), 0x0907);
}

struct TypematicCase {
    uint8_t bl;
    int interval_ms;
};

class TypematicInterval : public ::testing::TestWithParam<TypematicCase> {};

// The intervals fit (8 + bits 0-2) x 2^(bits 3-4) / 240 seconds, cut to whole milliseconds: 01h
// gives 9/240 s = 37.5, so 37, and 1Fh gives 15 x 8/240 s = 500.
TEST_P(TypematicInterval, MatchesTheKeyboardRateTable) {
    EXPECT_EQ(typematic_interval_ms(GetParam().bl), GetParam().interval_ms);
}

INSTANTIATE_TEST_SUITE_P(BiosKeyboard, TypematicInterval,
                         ::testing::Values(TypematicCase{0x00, 33}, TypematicCase{0x01, 37},
                                           TypematicCase{0x04, 50}, TypematicCase{0x08, 66},
                                           TypematicCase{0x0C, 100}, TypematicCase{0x10, 133},
                                           TypematicCase{0x14, 200}, TypematicCase{0x1F, 500},
                                           // Bits 5-7 are not part of the rate.
                                           TypematicCase{0xE0, 33}, TypematicCase{0xFF, 500}),
                         [](const ::testing::TestParamInfo<TypematicCase>& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "Rate%02X", info.param.bl);
                             return std::string(name);
                         });

TEST_F(BiosKeyboard, TypematicDelays) {
    const int want[4] = {250, 500, 750, 1000};
    for (int bh = 0; bh < 8; bh++) {
        ax() = 0x0305;
        bx() = uint16_t(bh << 8);
        call(0x16);
        // Only the low two bits of BH pick the delay: BH = 5 gives 500 ms again, like BH = 1.
        EXPECT_EQ(m->repeat_delay_ms, want[bh & 3]) << bh;
        EXPECT_EQ(m->repeat_interval_ms, 33);
    }
}

// Subfunction 05h runs first to move both values away from the 500 and 100 ms that 00h sets. 04h
// zeroes the interval but keeps the delay, and the unknown 06h logs and changes neither.
TEST_F(BiosKeyboard, TypematicSubfunctions) {
    ax() = 0x0305;
    bx() = 0x0000;
    call(0x16);
    EXPECT_EQ(m->repeat_delay_ms, 250);
    EXPECT_EQ(m->repeat_interval_ms, 33);
    ax() = 0x0304;
    call(0x16);
    EXPECT_EQ(m->repeat_delay_ms, 250);
    EXPECT_EQ(m->repeat_interval_ms, 0);
    ax() = 0x0300;
    call(0x16);
    EXPECT_EQ(m->repeat_delay_ms, 500);
    EXPECT_EQ(m->repeat_interval_ms, 100);
    ax() = 0x0306;
    bx() = 0x0000;
    EXPECT_EQ(call_capturing(0x16), "int 0x16:0x03 subfunction=06\n");
    EXPECT_EQ(m->repeat_delay_ms, 500);
    EXPECT_EQ(m->repeat_interval_ms, 100);
}

TEST_F(BiosKeyboard, UnsupportedFunctionsLogOnly) {
    for (uint16_t a : {uint16_t(0x0500), uint16_t(0x0812), uint16_t(0x1000), uint16_t(0xFF00)}) {
        add_key('q', 0x10);
        ax() = a;
        cpu->flags = 0x0203;
        int r = -1;
        char want[32];
        std::snprintf(want, sizeof want, "int 0x16 AX=%04X\n", a);
        EXPECT_EQ(call_capturing(0x16, &r), want);
        EXPECT_EQ(r, RUN_CONTINUE);
        EXPECT_EQ(ax(), a);
        EXPECT_EQ(cpu->flags, 0x0203);
        EXPECT_EQ(key_buffer_count(m.get()), 1);
    }
}

class BiosKeyboardGuest : public GuestTest {};

TEST_F(BiosKeyboardGuest, PollReadWaitShiftAndTypematic) {
    machine()->shift_flags = 0x03;
    // The keys arrive at 200 and 600 ms, so the program can poll for and read the first before it
    // has to block for the second.
    pc->schedule_key(200.0, 'a', 0x1E);
    pc->schedule_key(600.0, 0, 0x48);
    ASSERT_TRUE(run_guest("bios_keys"));
    EXPECT_EQ(result16(0), 0x1E61);
    EXPECT_EQ(result16(10) & FLAG_ZF, 0);
    EXPECT_EQ(result16(2), 0x1E61);
    EXPECT_EQ(result16(4), 0x4800);
    EXPECT_EQ(result8(6), 0x03);
    EXPECT_NE(result16(8) & FLAG_ZF, 0);
    EXPECT_EQ(machine()->repeat_delay_ms, 500);
    EXPECT_EQ(machine()->repeat_interval_ms, 50);
    EXPECT_GE(pc->host_ms(), 600.0) << "the read waited for the second key";
    EXPECT_EQ(err, "");
}

}  // namespace
