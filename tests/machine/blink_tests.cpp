// The blink rule both renderers, the screenshot and the GIF recorder follow:
// which cells a phase changes, and the phase at a given host time.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "machine/blink.h"

namespace {

// Two tables of inputs and expected results drive two parameterized tests. The first passes an
// attribute byte and a phase through apply_blink and compares the painted byte; the second passes
// settings and a tick count through blink_mode_at and compares the phase. Each row becomes a
// separately named test, its name built from the row's inputs, so a failure shows which row broke.
struct BlinkCase {
    uint8_t attribute;
    BlinkMode mode;
    uint8_t painted;
};

class ApplyBlink : public testing::TestWithParam<BlinkCase> {};

TEST_P(ApplyBlink, TransformsOnlyBlinkingCells) {
    EXPECT_EQ(apply_blink(GetParam().attribute, GetParam().mode), GetParam().painted);
}

const char* blink_mode_name(BlinkMode mode) {
    return mode == BLINK_OFF ? "off" : mode == BLINK_SHOW ? "shown" : "hidden";
}

// Bit 7 marks a blinking cell. BLINK_SHOW clears it, 0x9E to 0x1E; BLINK_HIDE also copies the
// background into the foreground, so 0x9E has background 1 and becomes 0x11. Without bit 7, as in
// 0x1E, nothing changes in any phase.
INSTANTIATE_TEST_SUITE_P(Attributes, ApplyBlink,
                         testing::Values(BlinkCase{0x9E, BLINK_OFF, 0x9E}, BlinkCase{0x9E, BLINK_SHOW, 0x1E},
                                         BlinkCase{0x9E, BLINK_HIDE, 0x11}, BlinkCase{0x1E, BLINK_OFF, 0x1E},
                                         BlinkCase{0x1E, BLINK_SHOW, 0x1E}, BlinkCase{0x1E, BLINK_HIDE, 0x1E},
                                         BlinkCase{0xFF, BLINK_HIDE, 0x77}, BlinkCase{0x80, BLINK_HIDE, 0x00},
                                         BlinkCase{0xF0, BLINK_SHOW, 0x70}),
                         [](const testing::TestParamInfo<BlinkCase>& info) {
                             // The longest name, such as attribute_9E_blink_hidden, takes 25
                             // characters and the terminator.
                             char name[32];
                             std::snprintf(name, sizeof name, "attribute_%02X_blink_%s", info.param.attribute,
                                           blink_mode_name(info.param.mode));
                             return std::string(name);
                         });

struct BlinkTimeCase {
    int32_t enabled;
    uint8_t frozen;
    int32_t half_period;
    uint32_t ticks;
    BlinkMode mode;
};

class BlinkModeAt : public testing::TestWithParam<BlinkTimeCase> {};

TEST_P(BlinkModeAt, FollowsEnableFreezeAndHostTime) {
    const BlinkTimeCase& c = GetParam();
    EXPECT_EQ(blink_mode_at(c.enabled, c.frozen, c.half_period, c.ticks), c.mode);
}

// Disabled wins over frozen; frozen or a half period of zero or less gives the steady BLINK_SHOW.
// Otherwise the ticks are taken modulo twice the half period: with 267, 0 to 266 show, 267 to 533
// hide, and 534 starts over.
INSTANTIATE_TEST_SUITE_P(
    States, BlinkModeAt,
    testing::Values(BlinkTimeCase{0, 0, 267, 300, BLINK_OFF}, BlinkTimeCase{0, 1, 267, 0, BLINK_OFF},
                    BlinkTimeCase{1, 1, 267, 300, BLINK_SHOW}, BlinkTimeCase{1, 0, 0, 300, BLINK_SHOW},
                    BlinkTimeCase{1, 0, -5, 300, BLINK_SHOW}, BlinkTimeCase{1, 0, 267, 0, BLINK_SHOW},
                    BlinkTimeCase{1, 0, 267, 266, BLINK_SHOW}, BlinkTimeCase{1, 0, 267, 267, BLINK_HIDE},
                    BlinkTimeCase{1, 0, 267, 533, BLINK_HIDE}, BlinkTimeCase{1, 0, 267, 534, BLINK_SHOW},
                    BlinkTimeCase{1, 0, 267, 0xFFFFFFFFu, BLINK_HIDE},  // 4294967295 mod 534 = 489
                    BlinkTimeCase{1, 0, 1, 0xFFFFFFFFu, BLINK_HIDE},
                    BlinkTimeCase{1, 0, 1, 0xFFFFFFFEu, BLINK_SHOW}),
    [](const testing::TestParamInfo<BlinkTimeCase>& info) {
        const BlinkTimeCase& c = info.param;
        std::string name = c.enabled ? "enabled" : "disabled";
        if (c.frozen) name += "_frozen";
        // Test names allow no minus sign, so -5 is spelled minus5. Names must also be unique, so
        // two rows may not share all four inputs.
        name += "_half_period_" + (c.half_period < 0 ? "minus" + std::to_string(-c.half_period)
                                                     : std::to_string(c.half_period));
        return name + "_ticks_" + std::to_string(c.ticks);
    });

}  // namespace
