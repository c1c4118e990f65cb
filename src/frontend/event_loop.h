// The main loop of the main thread: once per displayed frame it mirrors the
// emulated text screen into a snapshot, flags the vertical retrace, applies the
// previous frame's key releases, polls SDL events, hands charset and palette
// changes to the renderer and draws with the current blink phase.
#pragma once

#include <cstdint>

#include "frontend/input.h"
#include "machine/keyboard.h"  // key_press, key_release
#include "machine/machine.h"
#include "render/renderer.h"

// Main-loop state, private to the main thread.
struct MainLoop {
    uint8_t snapshot[4000] = {};
    InputState input;
    // Blink inputs, taken under the machine lock.
    int32_t blink_enabled = 0;
    uint8_t blink_frozen = 0;
    int32_t blink_half_period_ms = 0;
    // Some cell of the snapshot has the blink bit (bit 7 of its attribute).
    bool blinking_cells = false;
    // The last cycle saw something that may go on in the next frames (input,
    // pending key releases, a charset or palette change, turbo, the menu): the
    // next cycle comes one frame later.
    // Otherwise the loop waits for an event, a wake-up from the emulation
    // thread (which also reports screen changes) or the next blink phase.
    bool active = true;
};

// The longest wait of an idle main loop. A stop signal ends it sooner: the
// emulation thread, which turns at least once a tick, wakes the loop for it.
constexpr uint32_t IDLE_WAIT_MAX_MS = 1000;

// How long an idle main loop may wait at host time now_ms: up to the next blink
// phase flip when the screen has blinking cells and the phase is moving, at most
// IDLE_WAIT_MAX_MS, at least 1.
uint32_t idle_wait_ms(const MainLoop* loop, uint32_t now_ms);

// What the emulation thread last saw of everything the screen shows.
struct DisplayWatch {
    uint8_t text[4000] = {};
    int columns = 0;
    int32_t blink_enabled = 0;
    uint8_t blink_frozen = 0;
    int32_t blink_half_period_ms = 0;
};

// Called under the machine lock by whoever changed the machine (the emulation
// thread after a slice): true when the text memory, the column count or the
// blink inputs differ from what w saw (w is updated), when a charset or palette
// change is waiting for the renderer, or when the guest has read the retrace
// bit since the main loop last set it.
bool display_watch_changed(DisplayWatch* w, const Machine* m);

// Ends the wait of an idle main loop (at most one wake-up event is queued at a
// time). Any thread.
void main_loop_wake();

// One cycle: takes and releases the machine lock, consumes
// DisplaySync and draws. Returns false when an SDL_QUIT arrived in this cycle.
bool main_loop_cycle(MainLoop* loop, Machine* m, const RendererOps* ops);

// The blink mode of this moment from the blink inputs of the last cycle.
BlinkMode main_loop_blink_mode(const MainLoop* loop, uint32_t ticks_ms);

// Runs cycles on g_machine while emu_running is set, until the window is closed
// or the emulated program ends. While active, paced by presenting with vsync;
// when nothing is presented, or presenting does not wait, the rest of each
// frame is waited out at the display's refresh rate. While idle it waits for an
// event, a wake-up or idle_wait_ms, and still starts at most one cycle a frame.
void main_loop_run(const RendererOps* ops);

// How long to wait after a cycle that took cycle_us microseconds (measured from
// the end of the previous wait): a cycle clearly shorter than a frame at
// refresh_hz (60 when 0 or less) did not wait for vsync and is topped up to one
// frame; a cycle of about a frame or longer is not. The pacing of main_loop_run.
int64_t frame_wait_us(int64_t cycle_us, int refresh_hz);
