// Idle-poll detector: counts consecutive polls that see the same clock value.
#include "machine/idle_detect.h"

#include <cmath>

int32_t dos_clock_ms(const Machine* m) {
    // elapsed_ms only grows, but after about 25 days it no longer fits 32 bits;
    // keep the low 32 bits of the truncated value instead of an undefined cast.
    double wrapped = std::fmod(std::trunc(m->elapsed_ms), 4294967296.0);
    if (!(wrapped == wrapped)) wrapped = 0.0;  // NaN
    if (wrapped < 0.0) wrapped += 4294967296.0;
    uint32_t low = uint32_t(wrapped);
    return int32_t(low + uint32_t(m->clock_offset_ms));
}

int idle_detect_poll(Machine* m, int32_t t) {
    if (m->idle_detect_off) {
        return RUN_CONTINUE;
    }
    if (t == m->idle_last_time) {
        m->idle_poll_count++;
        if (m->idle_poll_count > 16) {
            m->idle_poll_count = 0;
            return RUN_IDLE;
        }
        return RUN_CONTINUE;
    }
    m->idle_last_time = t;
    m->idle_poll_count = 1;
    return RUN_CONTINUE;
}
