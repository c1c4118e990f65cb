// How long the host waits when cpu_step asks for a pause: the one rule that
// the emulation thread and the headless driver both follow.
#pragma once

#include "cpu/cpu.h"

// The wait for RUN_IDLE and RUN_IDLE_ALT (a guest polling for input).
constexpr int IDLE_WAIT_MS = 20;

// Milliseconds to wait after cpu_step returned run_state >= RUN_IDLE:
// IDLE_WAIT_MS for an idle guest, n for RUN_SLEEP_BASE + n.
inline int wait_ms_for(int run_state) {
    if (run_state == RUN_IDLE || run_state == RUN_IDLE_ALT) return IDLE_WAIT_MS;
    return run_state - RUN_SLEEP_BASE;
}
