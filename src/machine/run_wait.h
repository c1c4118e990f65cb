// The run policy that the emulation thread and the headless driver share: how
// a bunch of cpu_step calls is run, and how long the host waits when cpu_step
// asks for a pause.
#pragma once

#include <cstdint>
#include <type_traits>

#include "cpu/cpu.h"
#include "machine/machine.h"
#include "machine/ports.h"

// The wait for RUN_IDLE and RUN_IDLE_ALT (a guest polling for input).
constexpr int IDLE_WAIT_MS = 20;

// Milliseconds to wait after cpu_step returned run_state >= RUN_IDLE:
// IDLE_WAIT_MS for an idle guest, n for RUN_SLEEP_BASE + n.
inline int wait_ms_for(int run_state) {
    if (run_state == RUN_IDLE || run_state == RUN_IDLE_ALT) return IDLE_WAIT_MS;
    return run_state - RUN_SLEEP_BASE;
}

// Runs one bunch of steps: budget of them, and on while a device hold
// (hold_count) lasts, but no more than GAME_PORT_HOLD_MAX_STEPS past the
// budget (then the hold is ended). Returns the first result other than RUN_CONTINUE, or
// RUN_CONTINUE when the budget ran out. step_count counts every pass of the
// loop (so one more than the steps run when the budget runs out) and starts
// again from 0 after an idle or sleep request. When ran is not null it gets
// the number of cpu_step calls made, with the steps services charged for
// their work (they add to step_count).
//
// step is cpu_step or a stand-in with its signature. For cpu_step itself the
// steps up to the budget run inside the interpreter (cpu_run), and only the
// hold past the budget is stepped here; a stand-in is called step by step (a
// callable that is not a function pointer lets the compiler make that call
// direct).
template <typename Step>
inline int run_steps(CpuCore* cpu, uint32_t budget, Step step, uint64_t* ran = nullptr) {
    const uint64_t first = cpu->step_count;
    const uint64_t limit = first + budget;
    if constexpr (std::is_convertible_v<Step, int (*)(CpuCore*, int)>) {
        if (static_cast<int (*)(CpuCore*, int)>(step) == &cpu_step) {
            const int r = cpu_run(cpu, limit);
            if (r != RUN_CONTINUE) {
                if (ran) *ran = cpu->step_count - first;
                if (r >= RUN_IDLE) cpu->step_count = 0;
                return r;
            }
        }
    }
    for (;;) {
        const uint64_t s = cpu->step_count;
        cpu->step_count = s + 1;
        if (s >= limit) [[unlikely]] {
            // A device hold keeps the bunch going, but only so far: a program
            // that starts the game-port countdown and never reads it again
            // must not keep the timer and the other threads out for good.
            if (cpu->hold_count == 0 || s - limit >= GAME_PORT_HOLD_MAX_STEPS) {
                if (cpu->hold_count != 0) game_port_expire(machine_of(cpu));
                if (ran) *ran = s - first;
                return RUN_CONTINUE;
            }
        }
        const int r = step(cpu, 0);
        if (r == RUN_CONTINUE) [[likely]]
            continue;
        if (ran) *ran = s + 1 - first;
        if (r >= RUN_IDLE) cpu->step_count = 0;
        return r;
    }
}

// The real CPU: run_steps with cpu_step.
inline int run_steps(CpuCore* cpu, uint32_t budget, uint64_t* ran = nullptr) {
    return run_steps(cpu, budget, cpu_step, ran);
}
