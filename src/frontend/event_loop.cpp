// The main loop. The machine lock is held only for mirroring the text screen,
// the retrace flag, key releases and event polling; the renderer is fed and
// drawn without it, from the private snapshot, so drawing never reads emulated
// memory. The renderer presents only when something visible changed. While
// anything is going on the loop runs once per frame: presenting with vsync sets
// the pace, and when a cycle presents nothing, or presenting returns at once
// (no vsync in effect), the loop sleeps out the rest of the display's frame.
// An idle screen costs no cycles at the frame rate: the loop then waits for an
// SDL event, a wake-up from the emulation thread (the screen changed, the guest
// read the retrace bit, the program stopped) or the next blink phase.
#include "frontend/event_loop.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "frontend/capture_control.h"
#include "frontend/machine_lock.h"
#include "frontend/menu.h"
#include "frontend/stop_signals.h"
#include "frontend/window.h"
#include "frontend/window_input.h"
#include "machine/display_sync.h"
#include "machine/memory_map.h"
#include "machine/ports.h"
#include "machine/video_state.h"

namespace {

// A wake-up event is queued and not yet taken by a cycle.
std::atomic<bool> wake_pending{false};

bool has_blinking_cells(const uint8_t* snapshot) {
    for (int i = 1; i < 4000; i += 2)
        if (snapshot[i] & 0x80) return true;
    return false;
}

// The part of a cycle that needs the machine: screen mirror, retrace flag,
// key releases, SDL events and the blink inputs.
void cycle_locked(MainLoop* loop, Machine* m, const RendererOps* ops) {
    wake_pending.store(false);
    const uint8_t* text = m->cpu.ram + memmap::TEXT_VIDEO;
    bool active = false;
    if (std::memcmp(loop->snapshot, text, sizeof loop->snapshot) != 0) {
        std::memcpy(loop->snapshot, text, sizeof loop->snapshot);
        loop->blinking_cells = has_blinking_cells(loop->snapshot);
        ops->screen_changed(loop->snapshot);
    }
    // Reading port 3DAh clears it again. A guest that reads it again asks for
    // the next retrace through the emulation thread's wake-up (the watch sees
    // the cleared bit), which still comes at most once a frame; a guest that
    // read it once, as games do when they draw, costs no second cycle.
    window_input(m, input_event(REC_RETRACE));
    input_apply_releases(m, &loop->input);
    loop->input.keep_running = true;
    SDL_Event ev;
    // Two rounds: the idle wait leaves SDL's poll sentinel in the queue, and
    // an event another thread pushed meanwhile (the wake-up that ended the
    // wait) lies behind it, where only a second round reaches it; otherwise
    // a second cycle a frame later would take it.
    for (int round = 0; round < 2; ++round) {
        while (SDL_PollEvent(&ev)) {
            // The wake-up event only ends a wait; everything else may be input.
            if (ev.type != SDL_USEREVENT) active = true;
            input_handle_event(m, &loop->input, ev);
        }
    }
    if (loop->input.pending_count > 0 || turbo_active || menu_state) active = true;
    loop->active = active;
    // The renderer presents only frames that differ from the one on screen;
    // after an expose or resize the same screen has to be presented again.
    if (loop->input.redraw) {
        ops->screen_changed(loop->snapshot);
        loop->input.redraw = false;
        loop->active = true;
    }
    // What the draw step needs from the machine, taken while it is consistent.
    loop->blink_enabled = m->blink_enabled;
    loop->blink_frozen = m->blink_frozen;
    loop->blink_half_period_ms = m->blink_half_period_ms;
    g_render_columns = video_columns(m);
}

// Charset and palette changes, under DisplaySync only. True when there were any.
bool hand_over_display(const RendererOps* ops) {
    std::lock_guard<std::mutex> guard(g_display_sync.mutex);
    const bool any = g_display_sync.glyphs_changed || g_display_sync.palette_changed;
    if (g_display_sync.glyphs_changed) {
        window_follow_glyphs();
        if (g_display_sync.glyphs)
            ops->set_charset(g_display_sync.cell_width, g_display_sync.cell_height, g_display_sync.glyphs);
        g_display_sync.glyphs_changed = false;
    }
    if (g_display_sync.palette_changed) {
        if (g_display_sync.colors) ops->set_palette(g_display_sync.colors);
        g_display_sync.palette_changed = false;
    }
    return any;
}

}  // namespace

BlinkMode main_loop_blink_mode(const MainLoop* loop, uint32_t ticks_ms) {
    return blink_mode_at(loop->blink_enabled, loop->blink_frozen, loop->blink_half_period_ms, ticks_ms);
}

uint32_t idle_wait_ms(const MainLoop* loop, uint32_t now_ms) {
    uint32_t wait = IDLE_WAIT_MAX_MS;
    const int32_t p = loop->blink_half_period_ms;
    if (loop->blinking_cells && loop->blink_enabled && !loop->blink_frozen && p > 0) {
        const uint32_t to_flip = uint32_t(p) - now_ms % uint32_t(p);
        if (to_flip < wait) wait = to_flip;
    }
    return wait < 1 ? 1 : wait;
}

bool display_watch_changed(DisplayWatch* w, const Machine* m) {
    const uint8_t* text = m->cpu.ram + memmap::TEXT_VIDEO;
    bool changed = false;
    if (std::memcmp(w->text, text, sizeof w->text) != 0) {
        std::memcpy(w->text, text, sizeof w->text);
        changed = true;
    }
    const int columns = video_columns(m);
    if (columns != w->columns || m->blink_enabled != w->blink_enabled || m->blink_frozen != w->blink_frozen ||
        m->blink_half_period_ms != w->blink_half_period_ms) {
        w->columns = columns;
        w->blink_enabled = m->blink_enabled;
        w->blink_frozen = m->blink_frozen;
        w->blink_half_period_ms = m->blink_half_period_ms;
        changed = true;
    }
    if (!(m->crt_status & CRT_STATUS_RETRACE)) changed = true;
    if (!changed) {
        std::lock_guard<std::mutex> guard(g_display_sync.mutex);
        changed = g_display_sync.glyphs_changed || g_display_sync.palette_changed;
    }
    return changed;
}

void main_loop_wake() {
    if (wake_pending.exchange(true)) return;
    SDL_Event ev;
    SDL_zero(ev);
    ev.type = SDL_USEREVENT;
    if (SDL_PushEvent(&ev) != 1) wake_pending.store(false);
}

namespace {

// What a guest waiting for input can see of the main loop's work: keys, shift
// state, mouse, joystick, menu and turbo. The retrace bit, set every frame, is left out:
// waking a waiting guest for it would only make it poll again.
struct GuestInput {
    KeyEntry held_key;
    KeyEntry key_buffer[8];
    uint16_t mouse[5];
    uint8_t joystick[4];  // connected, both axes, buttons
    uint8_t shift_flags, turbo;
    const void* menu;
    bool operator==(const GuestInput& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

GuestInput guest_input(const Machine* m) {
    GuestInput g;
    std::memset(&g, 0, sizeof g);  // padding too, for the byte comparison
    g.held_key = m->held_key;
    std::memcpy(g.key_buffer, m->key_buffer, sizeof g.key_buffer);
    g.mouse[0] = m->mouse_buttons;
    g.mouse[1] = m->mouse_x;
    g.mouse[2] = m->mouse_y;
    g.mouse[3] = uint16_t(m->mouse_motion_x);
    g.mouse[4] = uint16_t(m->mouse_motion_y);
    g.joystick[0] = m->joy_connected;
    g.joystick[1] = m->joy_axis[0];
    g.joystick[2] = m->joy_axis[1];
    g.joystick[3] = m->joy_port & 0xF0;
    g.shift_flags = m->shift_flags;
    g.turbo = turbo_active.load();
    g.menu = menu_state;
    return g;
}

}  // namespace

bool main_loop_cycle(MainLoop* loop, Machine* m, const RendererOps* ops) {
    machine_acquire();
    const GuestInput before = guest_input(m);
    cycle_locked(loop, m, ops);
    // A frame without input is no reason to wake the emulation thread.
    if (guest_input(m) == before) {
        machine_release_quiet();
    } else {
        machine_release();
    }
    capture_finish_stopped();
    if (hand_over_display(ops)) loop->active = true;
    ops->draw(loop->snapshot, main_loop_blink_mode(loop, SDL_GetTicks()));
    return loop->input.keep_running;
}

int64_t frame_wait_us(int64_t cycle_us, int refresh_hz) {
    if (refresh_hz <= 0) refresh_hz = 60;
    const int64_t frame_us = 1000000 / refresh_hz;
    // A cycle whose present waited for vsync takes about a frame, give or take
    // the jitter of the display and a refresh rate rounded to whole hertz;
    // topping those up would drift against the vblank and drop frames. Only a
    // clearly shorter cycle (present returned at once) is topped up to a frame.
    return cycle_us < frame_us * 3 / 4 ? frame_us - cycle_us : 0;
}

void main_loop_run(const RendererOps* ops) {
    using clock = std::chrono::steady_clock;
    static MainLoop loop;  // kept off the stack: the snapshot is 4000 bytes
    loop = MainLoop{};
    const int refresh_hz = window_refresh_rate();
    const int64_t frame_us = 1000000 / (refresh_hz > 0 ? refresh_hz : 60);
    auto us_since = [](clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - t).count();
    };
    auto frame_start = clock::now();
    while (emu_running && !stop_signal()) {
        if (!main_loop_cycle(&loop, &g_machine, ops)) break;
        // SDL waits by polling every millisecond while a joystick or sensor is
        // open; the frame pace costs less then.
        if (!loop.active && SDL_NumJoysticks() <= 0 && SDL_NumSensors() <= 0) {
            SDL_WaitEventTimeout(nullptr, int(idle_wait_ms(&loop, SDL_GetTicks())));
            // Still at most one cycle per frame, however often the screen changes.
            const int64_t cycle_us = us_since(frame_start);
            if (cycle_us < frame_us)
                std::this_thread::sleep_for(std::chrono::microseconds(frame_us - cycle_us));
            frame_start = clock::now();
            continue;
        }
        const int64_t wait_us = frame_wait_us(us_since(frame_start), refresh_hz);
        if (wait_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait_us));
        frame_start = clock::now();
    }
}
