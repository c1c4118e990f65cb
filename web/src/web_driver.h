// The browser's emulation driver. A page has one thread, so the machine runs
// in spans that the page's own scheduler asks for (an animation frame, or a
// timer when the guest waits) instead of on an emulation thread: each span
// runs the timer ticks that have fallen due and CPU slices under the same run
// policy as the window (run_steps, wait_ms_for, the idle detector),
// and ends when the guest asks to wait or the span's host time is used up.
// The span's result tells the page how long it may sleep: until the guest's
// pause ends or the next tick falls due, whichever is first. Input ends a
// pause at once, as the window's main loop ends one with its broadcast.
#pragma once

#include <cstdint>

#include "machine/machine.h"

struct WebDriver {
    int32_t budget = 1000;  // cpu_step calls per slice, adapted to 2-4 ms
    bool running = false;   // a program is loaded and has not ended
    bool paused = false;    // the page paused the machine (hidden tab, menu of the page)
    bool turbo = false;     // F9 held
    // Host time (ms) the guest's current pause lasts to; 0: no pause.
    double pause_until_ms = 0.0;
    // Options menu: host time of its next step.
    double menu_next_ms = 0.0;
    // Timer schedule: ticks at epoch + k * TICK_PERIOD_MS.
    double tick_epoch_ms = 0.0;
    uint64_t ticks = 0;
};

extern WebDriver g_web;

// Host time in milliseconds (the clock the machine's g_host reads).
double web_now_ms();

// Starts the schedule for a freshly loaded program.
void web_driver_start(WebDriver* d);

// Runs the machine for up to span_ms of host time. Returns the milliseconds the
// page may wait before the next span (0: run again at the next frame), or -1
// when the program has ended.
double web_driver_run(WebDriver* d, Machine* m, double span_ms);

// Input arrived: a pause the guest is in ends now.
void web_driver_wake(WebDriver* d);
