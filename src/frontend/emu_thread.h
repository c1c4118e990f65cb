// The emulation thread ("ZZT Executor"), which also keeps the 18.2 Hz tick.
//
// The thread runs cpu_step in slices under the machine lock; the slice budget
// adapts so that one slice holds the lock for 2 to 4 ms of host time. Each
// RunState is answered by going on, yielding the lock, or waiting on the
// machine condition (which every other holder broadcasts before unlocking, so a
// key ends a wait at once). While F9 is held every wait request becomes a timer
// tick instead (turbo). When a guest's idle pause ran its full time, nothing it
// polls has changed: its next poll of the same clock value pauses again at once
// (idle_poll_rearm); when it then does, it sleeps until the next tick or
// input, which are all that can change what it polls. A halted CPU with
// nothing pending parks on the condition until an interrupt is queued. While
// the options menu is open the thread runs the menu step instead of the CPU.
//
// The timer ticks come from this thread too, on the schedule of TimerState:
// every turn first runs the ticks that have fallen due (catching up after a
// stall), and no wait lasts past the next one. A tick thus ends a guest's wait
// as it falls due, as a separate timer thread's broadcast would, without a
// second thread waking 18.2 times a second and handing the machine over; a
// busy guest gets it between two slices, which hold the lock 2 to 4 ms.
//
// The CPU itself is never throttled: the guest's sense of time comes only from
// elapsed_ms and the timer interrupts that the ticks queue.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/speaker.h"
#include "frontend/event_loop.h"  // DisplayWatch
#include "frontend/menu.h"
#include "machine/machine.h"
#include "machine/recording.h"
#include "machine/run_wait.h"  // run_steps and wait_ms_for: the run policy shared with the headless driver

constexpr int32_t INITIAL_SLICE_BUDGET = 1000;
// A slice ends after this much host time even with budget left: slow services
// (a search through a large folder) must not keep the lock, the ticks and a
// close waiting for as long as the budget would last.
constexpr uint32_t SLICE_MAX_MS = 5;
constexpr int MENU_WAIT_MS = 20;

// The slice budget after a slice that used it up in slice_ms of host time:
// about 5 % more below 2 ms, 5 % less above 4 ms (never lowered from 524 or
// less), unchanged in between.
int32_t next_slice_budget(int32_t budget, uint32_t slice_ms);

struct TimerState;

// A recording played back in the window: its inputs take effect at their
// recorded steps, each once the host time since the start has reached its
// recorded time, in place of live input, ticks, turbo and idle re-arms.
struct WindowReplay {
    std::vector<RecordedEvent> inputs;  // the machine events, in order
    size_t next = 0;
    bool complete = false;  // the recording has its end mark
    uint64_t end_step = 0;
    double host_offset_ms = 0.0;  // host time now minus the recorded time
    bool started = false;         // host_offset_ms is set
    bool done = false;            // reached the end (or went another way)
    std::string divergence;       // set when the run went another way
};
extern WindowReplay* g_window_replay;

struct EmuThreadState {
    int32_t budget = INITIAL_SLICE_BUDGET;
    // What a slice and a menu turn run; tests put scripted stand-ins here.
    int (*step)(CpuCore* cpu, int nested) = cpu_step;
    void (*menu)(Machine* m) = menu_step;
    // What the screen showed after the last slice or menu step; a change
    // wakes the main loop, which waits while the screen is idle.
    DisplayWatch watch;
    // The tick schedule the thread keeps (null: no ticks, for tests of the
    // slices alone).
    TimerState* timer = nullptr;
    // The last idle pause ran its full time and re-armed the detector, on
    // clock value idle_rearmed_clock.
    bool idle_rearmed = false;
    int32_t idle_rearmed_clock = 0;
    WindowReplay* replay = nullptr;  // a replay runs instead of live input
};

// One turn of the emulation thread on m: take the machine lock (letting any
// announced waiter go first), run one slice, one menu step or one park of a
// halted CPU, wake the main loop when the screen changed or the program
// stopped, answer the result, release. Returns at once when emu_running is
// clear. The thread calls it until emu_running is cleared.
void emulation_turn(Machine* m, EmuThreadState* st);

// The thread entry for SDL_CreateThread: turns on g_machine while emu_running
// is set; returns 0.
int emulation_thread(void* unused);

// Timer state: ticks are scheduled at epoch + k * TICK_PERIOD_MS.
struct TimerState {
    uint32_t epoch_ms = 0;
    double accumulator_ms = 0.0;  // the latest tick, relative to the epoch
};
extern TimerState g_timer;
// A timer run stores the host time right after the most recent tick in
// g_last_tick_ms (audio/speaker.h).

// Starts the schedule at now_ms (the start-up does this before the emulation
// thread starts); the first tick falls due 54 ms later.
void timer_start(TimerState* t, uint32_t now_ms);

// The host time (ms, wrapping) at which the next tick falls due.
uint32_t timer_due_ms(const TimerState* t);

// One timer run at host time t_in with the machine lock held: ticks m once,
// plus every tick missed since. Returns the delay to the next scheduled tick
// (>= 1).
uint32_t timer_run_locked(TimerState* t, Machine* m, uint32_t t_in);
