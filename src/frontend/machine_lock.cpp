// The machine lock shared by the main thread and the emulation thread (see
// machine_lock.h), and the two flags read without it.
#include "frontend/machine_lock.h"

MachineLock g_machine_lock;
std::atomic<uint8_t> emu_running{0};
std::atomic<uint8_t> turbo_active{0};

void machine_acquire() {
    // Announce ourselves first: the emulation thread, which re-locks right after
    // every slice on a mutex that is not fair, hands the lock over while this
    // counter is positive.
    g_machine_lock.waiting.fetch_add(1);
    g_machine_lock.mutex.lock();
    g_machine_lock.waiting.fetch_sub(1);
}

void machine_release() {
    // Wake the emulation thread (waiting for its turn, sleeping out a guest wait
    // or parked on a halted CPU) before the mutex is free again.
    g_machine_lock.cond.notify_all();
    g_machine_lock.mutex.unlock();
}

void machine_release_quiet() {
    if (g_machine_lock.handover_waits.load() > 0) g_machine_lock.cond.notify_all();
    g_machine_lock.mutex.unlock();
}
