// The emulation thread and its tick schedule (see emu_thread.h).
#include "frontend/emu_thread.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "frontend/machine_lock.h"
#include "frontend/stop_signals.h"
#include "frontend/window_input.h"
#include "machine/host.h"
#include "machine/idle_detect.h"
#include "machine/input_path.h"
#include "machine/input_wait.h"
#include "machine/timer_tick.h"

TimerState g_timer;

namespace {

// A halted CPU waits for an interrupt: the next tick, or one from a queuer who
// broadcasts. Without ticks (no schedule) this bound only matters for a flag
// change nobody broadcast (it never delays an interrupt).
constexpr auto HALT_PARK = std::chrono::milliseconds(1000);

// The bound of a wait that only the next tick (or a broadcast) is meant to end.
constexpr int UNTIL_TICK_MS = 1000;

using Lock = std::unique_lock<std::mutex>;

// The longest a wait of up to wait_ms may last: until the next tick falls due.
// *cut is set when that is sooner.
int64_t wait_bound_ms(const EmuThreadState* st, int64_t wait_ms, bool* cut) {
    *cut = false;
    if (!st->timer) return wait_ms;
    const int64_t to_tick = int32_t(timer_due_ms(st->timer) - g_host.ticks_ms());
    if (to_tick >= wait_ms) return wait_ms;
    *cut = true;
    return to_tick > 0 ? to_tick : 0;
}

// Runs the ticks that have fallen due.
void run_due_ticks(EmuThreadState* st, Machine* m) {
    if (!st->timer) return;
    const uint32_t now = g_host.ticks_ms();
    if (int32_t(now - timer_due_ms(st->timer)) >= 0) timer_run_locked(st->timer, m, now);
}

// The wait after a guest's idle or sleep request or a menu step, or a timer
// tick in its place while turbo is held. True when the wait ran its full time
// (neither a broadcast nor a tick falling due ended it).
bool wait_or_turbo(Machine* m, EmuThreadState* st, Lock& lock, int wait_ms) {
    if (turbo_active && !st->replay) {
        window_input(m, input_event(REC_TURBO_TICK));
        return false;
    }
    if (wait_ms <= 0) return false;
    bool cut = false;
    const int64_t ms = wait_bound_ms(st, wait_ms, &cut);
    if (ms <= 0) return false;
    const bool timed_out =
        g_machine_lock.cond.wait_for(lock, std::chrono::milliseconds(ms)) == std::cv_status::timeout;
    return timed_out && !cut;
}

// The wait for a pause request r >= RUN_IDLE. A guest that the detector
// paused again at its first poll after an uneventful pause (rearmed: the
// turn's slice followed one), with the clock it polls unchanged, has gone once
// round its polling loop and found nothing new. Until the next tick or a
// broadcast (input) there is nothing new for it to find, so it sleeps until
// then instead of waking every 20 ms to poll once more.
void idle_wait(Machine* m, EmuThreadState* st, Lock& lock, int r, bool rearmed) {
    const bool nothing_new = r == RUN_IDLE && rearmed && idle_paused_at(m, st->idle_rearmed_clock);
    const int wait_ms = nothing_new && st->timer ? UNTIL_TICK_MS : wait_ms_for(r);
    const bool full = wait_or_turbo(m, st, lock, wait_ms);
    st->idle_rearmed = false;
    if (full && r == RUN_IDLE && idle_paused_at(m, idle_clock_value(m)) && !st->replay) {
        window_input(m, input_event(REC_IDLE_REARM));
        st->idle_rearmed = true;
    }
    st->idle_rearmed_clock = idle_clock_value(m);
}

void watch_display(Machine* m, EmuThreadState* st) {
    if (display_watch_changed(&st->watch, m)) main_loop_wake();
}

// One slice from host time t0: the budget, run in pieces that double from one
// step with the clock read between them, so that the slice also ends once it
// has held the lock for SLICE_MAX_MS (overrunning by about the part already
// run), or as soon as the program is to end. The cpu_step run is the same as
// in one run_steps of the whole budget.
int run_slice(CpuCore* cpu, EmuThreadState* st, uint32_t t0, uint64_t budget) {
    uint64_t left = budget;
    uint64_t piece = 1;
    for (;;) {
        uint64_t ran = 0;
        const int r = run_steps(cpu, uint32_t(std::min(piece, left)), st->step, &ran);
        g_window_input.steps_run += ran;
        if (r != RUN_CONTINUE) return r;
        left -= std::min(ran, left);
        if (left == 0) return RUN_CONTINUE;
        if (!emu_running || stop_signal() || g_host.ticks_ms() - t0 >= SLICE_MAX_MS) return RUN_CONTINUE;
        // The slice goes on: the pass that found the piece spent is no step.
        cpu->step_count--;
        piece *= 2;
    }
}

void replay_diverged(WindowReplay* rp, const std::string& what) {
    if (rp->divergence.empty()) rp->divergence = "the replay went another way: " + what;
    rp->done = true;
}

void replay_end(WindowReplay* rp) {
    rp->done = true;
    emu_running = 0;
    main_loop_wake();
}

// One turn of a replay: the inputs due at this step once their time has come
// (the wait for it lets the main loop in), then a slice up to the next one.
void replay_turn(Machine* m, EmuThreadState* st, Lock& lock) {
    WindowReplay* rp = st->replay;
    CpuCore* cpu = &m->cpu;
    if (!rp->started) {
        rp->host_offset_ms = double(g_host.ticks_ms()) - (rp->inputs.empty() ? 0.0 : rp->inputs[0].host_ms);
        rp->started = true;
    }
    g_machine_lock.cond.notify_all();
    if (rp->done) {
        replay_end(rp);
        return;
    }
    const uint64_t steps = g_window_input.steps_run;
    while (rp->next < rp->inputs.size() && rp->inputs[rp->next].step <= steps) {
        const RecordedEvent& e = rp->inputs[rp->next];
        if (e.step != steps) {
            replay_diverged(rp, "an input recorded at step " + std::to_string(e.step) + " fell due at step " +
                                    std::to_string(steps));
            return;
        }
        const double wait = e.host_ms + rp->host_offset_ms - double(g_host.ticks_ms());
        if (wait >= 1.0) {
            g_machine_lock.cond.wait_for(lock, std::chrono::milliseconds(int64_t(std::min(wait, 100.0))));
            return;
        }
        input_apply(m, e);
        rp->next++;
    }
    watch_display(m, st);
    const bool inputs_left = rp->next < rp->inputs.size();
    if (!inputs_left && (!rp->complete || steps >= rp->end_step)) {
        replay_end(rp);
        return;
    }
    if (cpu->halted && cpu->irq_count == 0) {
        replay_diverged(rp, "the guest halted at step " + std::to_string(steps) + " with nothing to wake it");
        return;
    }
    const uint64_t target = inputs_left ? rp->inputs[rp->next].step : rp->end_step;
    const uint32_t t0 = g_host.ticks_ms();
    const int r = run_slice(cpu, st, t0, std::min<uint64_t>(uint32_t(st->budget), target - steps));
    watch_display(m, st);
    if (r == RUN_CONTINUE) {
        cpu->step_count--;  // as in the live run
        st->budget = next_slice_budget(st->budget, g_host.ticks_ms() - t0);
    } else if (r == RUN_STOP) {
        // What the window still handed over after the end changes nothing.
        while (rp->next < rp->inputs.size() && rp->inputs[rp->next].step == g_window_input.steps_run)
            rp->next++;
        if (rp->next < rp->inputs.size() || (rp->complete && g_window_input.steps_run != rp->end_step))
            replay_diverged(rp, "the program ended at step " + std::to_string(g_window_input.steps_run) +
                                    ", the recording at step " + std::to_string(rp->end_step));
        replay_end(rp);
    } else if (r == RUN_YIELD) {
        take_input_wait(m);
    }
}

}  // namespace

WindowReplay* g_window_replay = nullptr;

int32_t next_slice_budget(int32_t budget, uint32_t slice_ms) {
    if (slice_ms <= 1) {
        int64_t grown = int64_t(budget) * 20 / 19;
        return grown > INT32_MAX ? INT32_MAX : int32_t(grown);
    }
    if (slice_ms <= 4) return budget;
    if (budget > 524) return int32_t(uint32_t(budget) * 19u / 20u);
    return budget;
}

void emulation_turn(Machine* m, EmuThreadState* st) {
    if (!emu_running) return;
    // The main loop may be waiting for events: a stop signal is no event.
    if (stop_signal()) main_loop_wake();
    CpuCore* cpu = &m->cpu;
    Lock lock(g_machine_lock.mutex);
    // Someone announced itself: let it have the machine until it broadcasts.
    while (g_machine_lock.waiting.load() > 0) {
        g_machine_lock.handover_waits.fetch_add(1);
        g_machine_lock.cond.wait(lock);
        g_machine_lock.handover_waits.fetch_sub(1);
    }

    if (st->replay) {
        replay_turn(m, st, lock);
        return;
    }
    run_due_ticks(st, m);
    uint32_t t0 = g_host.ticks_ms();
    const bool rearmed = std::exchange(st->idle_rearmed, false);

    if (menu_state) {
        st->menu(m);
        watch_display(m, st);
        g_machine_lock.cond.notify_all();
        wait_or_turbo(m, st, lock, MENU_WAIT_MS);
        return;
    }

    if (cpu->halted && cpu->irq_count == 0) {
        // Park until an interrupt is queued: by the next tick, which this
        // thread runs when the wait ends, or by the main thread or turbo, which
        // broadcast when they release the lock.
        g_machine_lock.cond.notify_all();
        bool cut = false;
        const auto park = std::chrono::milliseconds(wait_bound_ms(st, HALT_PARK.count(), &cut));
        g_machine_lock.cond.wait_for(lock, park, [&] {
            return !emu_running || cpu->irq_count != 0 || !cpu->halted || menu_state ||
                   g_machine_lock.waiting.load() > 0;
        });
        return;
    }

    const int r = run_slice(cpu, st, t0, uint32_t(st->budget));
    watch_display(m, st);
    if (r != RUN_CONTINUE) {
        g_machine_lock.cond.notify_all();
        if (r == RUN_STOP) {
            emu_running = 0;
            main_loop_wake();
        }
        if (r >= RUN_IDLE) idle_wait(m, st, lock, r, rearmed);
        // A guest blocked on a key: nothing changes for it before the next
        // tick or a broadcast (a key, the close).
        if (r == RUN_YIELD && take_input_wait(m)) wait_or_turbo(m, st, lock, UNTIL_TICK_MS);
        return;
    }

    // The pass that found the budget spent is no step: the count goes on
    // across slices as if they were one run, whatever the host made of them.
    cpu->step_count--;
    st->budget = next_slice_budget(st->budget, g_host.ticks_ms() - t0);
    g_machine_lock.cond.notify_all();
}

int emulation_thread(void*) {
    EmuThreadState st;
    st.timer = &g_timer;
    st.replay = g_window_replay;
    while (emu_running) emulation_turn(&g_machine, &st);
    return 0;
}

void timer_start(TimerState* t, uint32_t now_ms) {
    t->epoch_ms = now_ms;
    t->accumulator_ms = 0.0;
}

uint32_t timer_due_ms(const TimerState* t) {
    return t->epoch_ms + uint32_t(int64_t(std::trunc(t->accumulator_ms + TICK_PERIOD_MS)));
}

uint32_t timer_run_locked(TimerState* t, Machine* m, uint32_t t_in) {
    // The tick's time is the one its key auto-repeat and the speaker's tick
    // clock see, read once so that the recorded tick has the same.
    const double now = double(g_host.ticks_ms());
    window_input_at(m, input_event(REC_TICK), now);
    int32_t elapsed = int32_t(t_in - t->epoch_ms);
    t->accumulator_ms += TICK_PERIOD_MS;
    auto next_delay = [&] { return int64_t(std::trunc(t->accumulator_ms + TICK_PERIOD_MS)) - elapsed; };
    int64_t next = next_delay();
    while (next <= 0) {
        window_input_at(m, input_event(REC_TICK), now);
        t->accumulator_ms += TICK_PERIOD_MS;
        next = next_delay();
    }
    return uint32_t(next);
}
