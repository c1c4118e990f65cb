// The machine's timer tick (see timer_tick.h).
#include "machine/timer_tick.h"

#include "machine/keyboard.h"

TickFrameCapture g_tick_frame_capture = nullptr;

void timer_tick(Machine* m) {
    if (g_tick_frame_capture) g_tick_frame_capture(m);
    m->elapsed_ms += TICK_PERIOD_MS;
    key_auto_repeat(m);
    cpu_queue_interrupt(&m->cpu, 8);  // the CPU drops it when the queue is full
}

void timer_turbo_tick(Machine* m) {
    m->elapsed_ms += TICK_PERIOD_MS;
    cpu_queue_interrupt(&m->cpu, 8);
}
