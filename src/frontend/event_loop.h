// The main loop of the main thread: once per displayed frame it mirrors the
// emulated text screen into a snapshot, flags the vertical retrace, applies the
// previous frame's key releases, polls SDL events, hands charset and palette
// changes to the renderer and draws with the current blink phase.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "render/renderer.h"
#include "frontend/input.h"

// Main-loop state, private to the main thread.
struct MainLoop {
    uint8_t snapshot[4000] = {};
    InputState input;
    // Blink inputs and column count, taken under the machine lock.
    int32_t blink_enabled = 0;
    uint8_t blink_frozen = 0;
    int32_t blink_half_period_ms = 0;
};

// Releases the held key when it is the one with this scan code. When its
// auto-repeat had started, the repeats still queued in the key buffer go with
// it; a key released before repeating stays queued and is delivered once.
void key_release(Machine* m, int scan);

// One cycle (steps 1 to 9): takes and releases the machine lock, consumes
// DisplaySync and draws. Returns false when an SDL_QUIT arrived in this cycle.
bool main_loop_cycle(MainLoop* loop, Machine* m, const RendererOps* ops);

// The blink mode of this moment from the blink inputs of the last cycle.
BlinkMode main_loop_blink_mode(const MainLoop* loop, uint32_t ticks_ms);

// Runs cycles on g_machine while emu_running is set, until the window is closed
// or the emulated program ends. Paced by presenting with vsync; when presenting
// does not wait, the rest of each frame is waited out at the display's refresh
// rate.
void main_loop_run(const RendererOps* ops);

// How long to wait after a cycle that took cycle_us microseconds (measured from
// the end of the previous wait) so that cycles run at refresh_hz. Pure; the
// pacing of main_loop_run.
int64_t frame_wait_us(int64_t cycle_us, int refresh_hz);
