// The window's inputs on their way into the machine (machine/input_path.h):
// each is stamped with the steps the emulation thread has run and the host
// time, applied, and written to the input recording when one runs. Called
// with the machine lock held, by the main thread between two of the
// emulation thread's slices and by the emulation thread between its own, so
// that the stamp is the very step at which the input takes effect. While a
// recording replays in the window, live inputs are dropped: the replay feeds
// the recorded ones.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "machine/recording.h"

struct WindowInputPath {
    // Every step run since the program started (the CPU's step_count starts
    // again after each pause); advanced by the emulation thread.
    uint64_t steps_run = 0;
    RecordingWriter* writer = nullptr;  // an input recording runs
    bool replaying = false;
};
extern WindowInputPath g_window_input;

// e stamped now (the host clock) and applied.
void window_input(Machine* m, RecordedEvent e);
// The same at host time host_ms (a tick, with the time it was due at).
void window_input_at(Machine* m, RecordedEvent e, double host_ms);

// Shorthands for the events without fields.
inline RecordedEvent input_event(uint8_t type, uint16_t value = 0, int16_t x = 0, int16_t y = 0) {
    RecordedEvent e;
    e.type = type;
    e.value = value;
    e.x = x;
    e.y = y;
    return e;
}
