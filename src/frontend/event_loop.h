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
};

// One cycle: takes and releases the machine lock, consumes
// DisplaySync and draws. Returns false when an SDL_QUIT arrived in this cycle.
bool main_loop_cycle(MainLoop* loop, Machine* m, const RendererOps* ops);

// The blink mode of this moment from the blink inputs of the last cycle.
BlinkMode main_loop_blink_mode(const MainLoop* loop, uint32_t ticks_ms);

// Runs cycles on g_machine while emu_running is set, until the window is closed
// or the emulated program ends. Paced by presenting with vsync; when nothing is
// presented, or presenting does not wait, the rest of each frame is waited out
// at the display's refresh rate.
void main_loop_run(const RendererOps* ops);

// How long to wait after a cycle that took cycle_us microseconds (measured from
// the end of the previous wait): a cycle clearly shorter than a frame at
// refresh_hz (60 when 0 or less) did not wait for vsync and is topped up to one
// frame; a cycle of about a frame or longer is not. The pacing of main_loop_run.
int64_t frame_wait_us(int64_t cycle_us, int refresh_hz);
