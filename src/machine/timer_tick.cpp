// The machine's timer tick (see timer_tick.h).
#include "machine/timer_tick.h"

#include "machine/host.h"
#include "machine/keyboard.h"

TickFrameCapture g_tick_frame_capture = nullptr;

void timer_tick(Machine* m) { timer_tick_at(m, g_host.ticks_ms()); }

void timer_tick_at(Machine* m, uint32_t now_ms) {
    if (g_tick_frame_capture) g_tick_frame_capture(m);
    m->elapsed_ms += TICK_PERIOD_MS;
    key_auto_repeat_at(m, now_ms);
    cpu_queue_interrupt(&m->cpu, 8);  // the CPU drops it when the queue is full
}

void timer_turbo_tick(Machine* m) {
    m->elapsed_ms += TICK_PERIOD_MS;
    cpu_queue_interrupt(&m->cpu, 8);
}
