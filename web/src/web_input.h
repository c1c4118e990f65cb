// Browser keyboard and mouse input as the game sees it, by the same rules as
// the window's: the page sends each key as its USB HID usage (the SDL
// scancode; KeyboardEvent.code names the physical key) with the modifiers
// held, and the BIOS code comes from the shared key table (pc_key_code in
// data/keymap.h). Character keys without Ctrl or Alt type through the text
// of the key event instead, in the browser's layout, pressed and released at
// once.
#pragma once

#include <cstdint>

#include "data/keymap.h"
#include "machine/machine.h"

// Modifier bits the page sends with every key.
enum WebMod : int {
    WEB_MOD_LSHIFT = 1,
    WEB_MOD_RSHIFT = 2,
    WEB_MOD_CTRL = 4,
    WEB_MOD_ALT = 8,
    WEB_MOD_NUM_LOCK = 16,
};

// What a key-down asks of the page besides the machine.
enum WebHotkey : int {
    WEB_HOTKEY_NONE = 0,
    WEB_HOTKEY_SCREENSHOT = 1,       // F12
    WEB_HOTKEY_GIF = 2,              // Ctrl+F5
    WEB_HOTKEY_GIF_UNOPTIMIZED = 3,  // Shift+Ctrl+F5
    WEB_HOTKEY_WAV = 4,              // Ctrl+F6
    WEB_HOTKEY_FULLSCREEN = 5,       // Alt+Enter
    WEB_HOTKEY_TAKEN = 6,            // taken by the front end (F9), nothing more to do
};

// SDL scancodes of the hotkeys.
constexpr int WEB_SC_F5 = 62;
constexpr int WEB_SC_F6 = 63;
constexpr int WEB_SC_F9 = 66;
constexpr int WEB_SC_F11 = 68;
constexpr int WEB_SC_F12 = 69;

struct WebInput {
    // Key-ups of this frame, applied at the start of the next one so that a
    // key pressed and released within one frame still reaches the game.
    int pending[KEY_USAGE_COUNT];
    int pending_count = 0;
    // The text of the key just handled goes nowhere: a hotkey's, or that of a
    // key the key table answered.
    bool drop_text = false;
    int key_down_mods = 0;
    bool turbo = false;  // F9 held
    // The PC scan code each key (by usage) pressed into the key buffer, 0 for
    // none: its key-up releases that code whatever the modifiers are by then.
    uint8_t down_scan[KEY_USAGE_COUNT] = {};
};

// A key-down; returns the hotkey the page carries out (WebHotkey).
int web_key_down(Machine* m, WebInput* in, int usage, int mods);
void web_key_up(Machine* m, WebInput* in, int usage, int mods);
// A typed character (the text of a key-down), c in 32..126 or it is dropped.
void web_text(Machine* m, WebInput* in, int c);
// Applies the pending releases, the most recent first.
void web_apply_releases(Machine* m, WebInput* in);
// The mouse buttons (bit 0 left, bit 1 right, bit 2 middle). Relative motion
// while the pointer is captured goes through mouse_move (machine/input_path.h).
void web_mouse_buttons(Machine* m, int buttons);
