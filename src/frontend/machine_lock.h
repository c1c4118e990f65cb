// The machine lock: the emulation thread holds it for a slice of steps; the main
// thread announces itself through the waiting counter so that the emulation
// thread steps aside after its slice.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "machine/timer_tick.h"  // TICK_PERIOD_MS, the period of the tick

struct MachineLock {
    std::mutex mutex;
    std::condition_variable cond;
    std::atomic<int> waiting{0};
    // The emulation thread is waiting for an announced holder to hand the
    // machine back (written and read under the mutex).
    std::atomic<int> handover_waits{0};
};

extern MachineLock g_machine_lock;

void machine_acquire();
void machine_release();
// For a holder that changed nothing the emulation thread waits for (no key,
// no mouse, no interrupt, no menu): releases without waking it from a guest's
// wait, which would only make it poll again; it is still woken when it waits
// for the hand-over itself.
void machine_release_quiet();

// Single-byte flags read without the lock.
extern std::atomic<uint8_t> emu_running;
extern std::atomic<uint8_t> turbo_active;
