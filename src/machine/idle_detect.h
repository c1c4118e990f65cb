// The idle-poll detector shared by the DOS clock (int 21h AH=2Ch) and the BIOS
// keyboard status (int 16h AH=01h without a key). A program that polls in a
// tight loop sees the same emulated clock value many times within one timer
// tick; every 17th such poll tells the emulation thread to pause (RUN_IDLE)
// so an idling game does not burn a host core.
#pragma once

#include <cstdint>

#include "machine/machine.h"

// The clock value the detector compares: elapsed_ms truncated toward zero to
// 32 bits plus clock_offset_ms, in 32-bit wrapping arithmetic. The same value
// is the DOS time of day. (The detour through 64 bits keeps a run of more than
// 24 days from overflowing the conversion.)
inline int32_t idle_clock_value(const Machine* m) {
    return int32_t(uint32_t(int64_t(m->elapsed_ms)) + uint32_t(m->clock_offset_ms));
}

// Feeds one poll that saw clock value t; returns RUN_IDLE on the 17th
// consecutive poll with the same value, else RUN_CONTINUE. Does nothing (and
// returns RUN_CONTINUE) while idle_detect_off is set.
inline int idle_poll(Machine* m, int32_t t) {
    if (m->idle_detect_off) return RUN_CONTINUE;
    if (t == m->idle_last_time) {
        if (++m->idle_poll_count > 16) {
            m->idle_poll_count = 0;
            return RUN_IDLE;
        }
        return RUN_CONTINUE;
    }
    m->idle_last_time = t;
    m->idle_poll_count = 1;
    return RUN_CONTINUE;
}

// The usual call: a poll at the machine's current clock value.
inline int idle_poll(Machine* m) { return idle_poll(m, idle_clock_value(m)); }

// True when the detector has just paused the guest (its count starts again)
// and the clock still shows value t.
inline bool idle_paused_at(const Machine* m, int32_t t) {
    return m->idle_poll_count == 0 && m->idle_last_time == t && idle_clock_value(m) == t;
}

// For a pause that the detector asked for and that nothing ended early (no
// tick, no input): the guest wakes to the same clock and the same input, so
// its next poll of that clock value pauses again at once instead of after 16
// more. A tick in between changes the clock value and the count starts afresh.
// True when the count was set so (the pause was the detector's, on this clock
// value).
inline bool idle_poll_rearm(Machine* m) {
    if (!idle_paused_at(m, idle_clock_value(m))) return false;
    m->idle_poll_count = 16;
    return true;
}
