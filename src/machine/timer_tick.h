// The machine's timer tick, run 18.2 times per second of host time: the GIF
// frame capture hook, the emulated clock, the key auto-repeat and timer
// interrupt 8. Timer channel 0 itself is not modelled; the tick comes from the
// host timer (or the headless driver's simulated clock).
#pragma once

#include "machine/machine.h"

// The PC's timer period (65536 / 1193182 Hz, the 18.2 Hz tick) in
// milliseconds, used by the machine and by the host timer that drives it.
constexpr double TICK_PERIOD_MS = 54.92457871;

// Called first in every tick when not null: the GIF recorder (src/capture),
// installed while a recording is attached, captures a frame here. It runs with
// the machine lock held like the rest of the tick.
using TickFrameCapture = void (*)(Machine* m);
extern TickFrameCapture g_tick_frame_capture;

// In this order: g_tick_frame_capture, elapsed_ms += TICK_PERIOD_MS, key
// auto-repeat, then timer interrupt 8 is queued (dropped when 256 interrupts
// are already waiting). The service for vector 08h advances the BIOS tick
// count and chains to 1Ch.
void timer_tick(Machine* m);
// timer_tick with the auto-repeat at host time now_ms (a recorded tick).
void timer_tick_at(Machine* m, uint32_t now_ms);

// The turbo path's tick: only the clock and interrupt 8, no auto-repeat and no
// frame capture.
void timer_turbo_tick(Machine* m);
