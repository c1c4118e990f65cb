// The window's stamped input path (see window_input.h).
#include "frontend/window_input.h"

#include <utility>

#include "machine/host.h"
#include "machine/input_path.h"
#include "machine/ports.h"

WindowInputPath g_window_input;

void window_input_at(Machine* m, RecordedEvent e, double host_ms) {
    if (g_window_input.replaying) return;
    // A frame that finds the retrace bit still set changes nothing.
    if (e.type == REC_RETRACE && (m->crt_status & CRT_STATUS_RETRACE)) return;
    e.step = g_window_input.steps_run;
    e.host_ms = host_ms;
    input_apply(m, e);
    if (!g_window_input.writer) return;
    g_window_input.writer->add(e);
    g_window_input.writer->poll();  // a chunk at least once a second
}

void window_input(Machine* m, RecordedEvent e) {
    window_input_at(m, std::move(e), double(g_host.ticks_ms()));
}
