// Text blinking as the CGA/EGA attribute controller shows it: attribute bit 7
// either selects a bright background or makes the character blink. It is part
// of the machine's video state, so the headless screenshot and GIF writers
// (src/capture) and both renderers (src/render) share the one rule.
#pragma once

#include <cstdint>

#include "machine/machine.h"

enum BlinkMode : int {
    BLINK_OFF = 0,   // bit 7 is a bright background
    BLINK_SHOW = 1,  // blinking cells in their visible phase
    BLINK_HIDE = 2,  // blinking cells in their hidden phase: a block of background colour
};

// The attribute a cell is painted with; cells without bit 7 are never changed.
constexpr uint8_t apply_blink(uint8_t attribute, BlinkMode mode) {
    if (!(attribute & 0x80)) return attribute;
    switch (mode) {
        case BLINK_SHOW: return uint8_t(attribute & 0x7F);
        case BLINK_HIDE: return uint8_t(((attribute >> 4) & 7) * 0x11);
        default: return attribute;
    }
}

// The blink phase at host time ticks_ms. The phase follows host time rather than
// emulated time, so it keeps its rhythm while the game is paused or in turbo.
constexpr BlinkMode blink_mode_at(int32_t blink_enabled, uint8_t blink_frozen, int32_t half_period_ms,
                                  uint32_t ticks_ms) {
    if (!blink_enabled) return BLINK_OFF;
    if (blink_frozen || half_period_ms <= 0) return BLINK_SHOW;
    uint32_t p = uint32_t(half_period_ms);
    return ticks_ms % (2 * p) < p ? BLINK_SHOW : BLINK_HIDE;
}

// The same rule read from a machine (the caller holds the machine lock).
inline BlinkMode machine_blink_mode(const Machine* m, uint32_t ticks_ms) {
    return blink_mode_at(m->blink_enabled, m->blink_frozen, m->blink_half_period_ms, ticks_ms);
}
