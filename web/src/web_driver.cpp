// The browser's emulation driver (see web_driver.h).
#include "web_driver.h"

#include <algorithm>
#include <cmath>

#include "audio/speaker.h"
#include "frontend/menu.h"
#include "machine/host.h"
#include "machine/idle_detect.h"
#include "machine/input_wait.h"
#include "machine/run_wait.h"
#include "machine/timer_tick.h"

WebDriver g_web;

namespace {

constexpr double MENU_STEP_MS = 20.0;
// A span never sleeps longer than this, so a page that missed a wake-up
// still looks again soon.
constexpr double MAX_SLEEP_MS = 250.0;

double next_tick_ms(const WebDriver* d) { return d->tick_epoch_ms + double(d->ticks + 1) * TICK_PERIOD_MS; }

void run_due_ticks(WebDriver* d, Machine* m, double now) {
    while (now >= next_tick_ms(d)) {
        d->ticks++;
        timer_tick(m);
        g_last_tick_ms = double(g_host.ticks_ms());
        // A pause ends at a tick, as the timer's broadcast ends one on the desktop.
        d->pause_until_ms = 0.0;
    }
}

// The pause after a wait request r >= RUN_IDLE (or a tick instead, in turbo).
// When the idle detector asked for it, the guest polled the same clock value
// 17 times, and that clock moves only at a tick: nothing new can reach it
// before the next tick or input, so it sleeps until then. (The window's
// emulation thread gets there after one 20 ms pause and the detector's
// re-arm; the page saves that second wake-up of every tick.)
void begin_pause(WebDriver* d, Machine* m, int r, double now) {
    if (d->turbo) {
        timer_turbo_tick(m);
        return;
    }
    const bool detector = r == RUN_IDLE && idle_paused_at(m, idle_clock_value(m));
    const double wait = detector ? MAX_SLEEP_MS : double(wait_ms_for(r));
    if (wait <= 0.0) return;
    d->pause_until_ms = std::min(now + wait, next_tick_ms(d));
}

int32_t next_budget(int32_t budget, double slice_ms) {
    if (slice_ms < 2.0) return budget > INT32_MAX / 2 ? budget : int32_t(int64_t(budget) * 20 / 19);
    if (slice_ms <= 4.0) return budget;
    return budget > 524 ? int32_t(int64_t(budget) * 19 / 20) : budget;
}

}  // namespace

double web_now_ms() { return double(g_host.ticks_ms()); }

void web_driver_start(WebDriver* d) {
    const bool paused = d->paused;
    *d = WebDriver();
    d->paused = paused;
    d->running = true;
    d->tick_epoch_ms = web_now_ms();
}

void web_driver_wake(WebDriver* d) {
    d->pause_until_ms = 0.0;
    d->menu_next_ms = 0.0;
}

double web_driver_run(WebDriver* d, Machine* m, double span_ms) {
    if (!d->running) return -1.0;
    CpuCore* cpu = &m->cpu;
    const double start = web_now_ms();
    for (;;) {
        const double now = web_now_ms();
        if (d->paused) return MAX_SLEEP_MS;
        run_due_ticks(d, m, now);
        const double to_tick = std::max(0.0, next_tick_ms(d) - now);
        if (menu_state) {
            if (now >= d->menu_next_ms) {
                menu_step(m);
                d->menu_next_ms = now + MENU_STEP_MS;
            }
            return d->turbo ? 0.0 : std::min(d->menu_next_ms - now, to_tick);
        }
        if (d->pause_until_ms > 0.0) {
            if (now < d->pause_until_ms) return std::min(d->pause_until_ms - now, MAX_SLEEP_MS);
            d->pause_until_ms = 0.0;
        }
        if (cpu->halted && cpu->irq_count == 0) return std::min(to_tick, MAX_SLEEP_MS);
        if (now - start >= span_ms) return 0.0;

        const int r = run_steps(cpu, uint32_t(d->budget));
        const double after = web_now_ms();
        if (r == RUN_CONTINUE) {
            d->budget = next_budget(d->budget, after - now);
            continue;
        }
        if (r == RUN_STOP) {
            d->running = false;
            return -1.0;
        }
        if (r == RUN_YIELD) {
            // A guest blocked on a key: only a tick or input changes anything
            // for it. Any other yield hands the page its turn and goes on.
            if (!take_input_wait(m)) return 0.0;
            if (d->turbo) {
                timer_turbo_tick(m);
                continue;
            }
            d->pause_until_ms = next_tick_ms(d);
            continue;
        }
        begin_pause(d, m, r, after);
    }
}
