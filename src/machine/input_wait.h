// A service that cannot answer until the user types something (INT 16h AH=00h
// with an empty key buffer, and any other read that blocks on a key) returns
// block_on_input(m). The CPU repeats the call, as for any RUN_YIELD, and the
// driver that sees the mark (take_input_wait) puts the host thread to sleep
// until something can change the answer: a key, a timer tick (whose interrupt
// the guest's handlers run meanwhile) or the end of the run. Without the mark a
// RUN_YIELD gives the other threads the machine and carries on at once.
#pragma once

#include <utility>

#include "cpu/cpu.h"
#include "machine/machine.h"

// The result for a service blocked on input: RUN_YIELD, marked.
inline int block_on_input(Machine* m) {
    m->input_wait = 1;
    return RUN_YIELD;
}

// For the driver after a RUN_YIELD: true when it came from a service blocked on
// input; the mark is cleared either way.
inline bool take_input_wait(Machine* m) { return std::exchange(m->input_wait, uint8_t(0)) != 0; }
