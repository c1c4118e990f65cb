// Keyboard and mouse input as an IBM PC keyboard and mouse driver would see it:
// SDL key, text and mouse events become BIOS key buffer entries (character code
// and PC scan code), the BIOS shift-state byte, mouse position, motion and
// buttons. Also routes the hotkeys found among the key events. Runs on the main
// thread with the machine lock held.
#pragma once

#include <cstdint>

#include "data/keymap.h"
#include "machine/machine.h"

union SDL_Event;

// Key-up events gathered during one cycle's polling, applied at the start of the
// next cycle so that a key pressed and released within one poll still reaches
// the game.
struct InputState {
    int pending[SCANCODE_TO_PC_COUNT];
    int pending_count = 0;
    bool keep_running = true;  // cleared by SDL_QUIT
    // Set by window events after which the window's content may be gone or
    // wrongly placed (shown, exposed, resized, restored); the main loop then
    // has the renderer draw the unchanged screen again.
    bool redraw = false;
    // Modifiers of the most recent key-down. SDL sends the text event of a
    // printable key right after its key-down, also while Ctrl or Alt is held
    // (X11 does); a PC keyboard types nothing then, so that text is dropped.
    uint16_t key_down_mod = 0;
    // The key-down just handled was a hotkey: the text event it produced, if
    // any, belongs to it and not to the game. Cleared by the next key-down.
    bool drop_text = false;
    // A window-size step whose key (minus or plus) went down with Ctrl held:
    // -1 or +1, taken at that key's key-up even when Ctrl was let go first.
    int size_step = 0;
    // The PC scan code each host key (by USB HID usage) pressed into the key
    // buffer at its key-down, 0 for none: its key-up releases that code
    // whatever the modifiers are by then.
    uint8_t down_scan[KEY_USAGE_COUNT] = {};
};

// SDL's modifier state as the key table takes it (AltGr is no Alt).
uint8_t keymods_from_sdl(uint16_t mod);

// The window-side services input needs. The defaults use SDL's relative mouse
// mode and the attached window's input focus; tests replace them.
struct InputHost {
    bool (*relative_mouse)();
    void (*set_relative_mouse)(bool on);
    bool (*window_has_focus)();
};
extern InputHost g_input_host;

// Hotkey actions carried out elsewhere (screenshot, recordings, full screen).
// A null slot means the action is not available: the hotkey is still taken and
// does not reach the game.
struct HotkeyActions {
    void (*screenshot)(Machine* m);
    void (*gif_toggle)(Machine* m, bool optimized);
    void (*wav_toggle)(Machine* m);
    void (*fullscreen_toggle)(Machine* m);
    void (*state_save)(Machine* m);     // Ctrl+F7
    void (*state_load)(Machine* m);     // Ctrl+F8
    void (*record_toggle)(Machine* m);  // Ctrl+F9: an input recording
    // A file dropped on the window (its path, UTF-8).
    void (*file_dropped)(Machine* m, const char* path);
};
extern HotkeyActions g_hotkeys;

// SDL modifier state into shift_flags bits 0-3 (right shift, left shift, ctrl,
// alt); bits 4-7 stay.
void update_shift_flags(Machine* m, uint16_t mod);

// Handles one polled event; other event types are ignored, except that window
// events needing a new frame set st->redraw.
void input_handle_event(Machine* m, InputState* st, const SDL_Event& ev);

// Applies the pending key releases, the most recent first, and empties the list.
void input_apply_releases(Machine* m, InputState* st);
