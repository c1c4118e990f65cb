// The idle-poll detector shared by the DOS clock (int 21h function 2Ch) and
// the BIOS keyboard status (int 16h function 01h). A program that polls the
// clock or the keyboard in a tight loop while waiting sees the same clock
// value many times in a row; every 17th such poll reports RUN_IDLE so that the
// emulation thread gives the host processor up for a moment.
//
// The detector only counts; it does not read the host clock. The time it
// compares is the emulated DOS time of day, which changes once per timer tick.
#pragma once

#include <cstdint>

#include "machine/machine.h"

// Emulated DOS time of day in milliseconds: elapsed_ms truncated toward zero
// to 32 bits plus clock_offset_ms, in wrapping 32-bit signed arithmetic.
int32_t dos_clock_ms(const Machine* m);

// One poll that saw clock value t. Returns RUN_IDLE on the 17th consecutive
// poll with the same t (and starts counting again), RUN_CONTINUE otherwise.
// Returns RUN_CONTINUE without counting when idle_detect_off is set.
int idle_detect_poll(Machine* m, int32_t t);
