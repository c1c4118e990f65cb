// Host keyboard and mouse input as the game sees it through the BIOS and the
// mouse driver. Printable keys arrive through text events (so the host's layout
// and key repeat apply) and are pressed and released at once; other keys are
// held until their key-up, which the machine's own auto-repeat relies on.
// Every other key gets its code from the BIOS code table (data/keymap.h) by its
// physical key and the modifiers held. Not modelled: the keyboard controller
// ports and IRQ 1, Alt with keypad digits (character entry), Caps Lock.
#include "frontend/input.h"

#include <SDL.h>

#include "frontend/joystick.h"
#include "frontend/machine_lock.h"
#include "frontend/menu.h"
#include "frontend/window.h"
#include "frontend/window_input.h"
#include "machine/keyboard.h"

namespace {

bool sdl_relative_mouse() { return SDL_GetRelativeMouseMode() == SDL_TRUE; }
void sdl_set_relative_mouse(bool on) { SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE); }
bool sdl_window_has_focus() {
    SDL_Window* w = window_current();
    return w && (SDL_GetWindowFlags(w) & SDL_WINDOW_INPUT_FOCUS);
}

bool has_ctrl(uint16_t mod) { return mod & KMOD_CTRL; }
bool is_minus(SDL_Keycode sym) { return sym == '-' || sym == SDLK_KP_MINUS; }
bool is_plus(SDL_Keycode sym) { return sym == '+' || sym == '=' || sym == SDLK_KP_PLUS; }

// Ctrl or Alt held: a PC keyboard types no character then. AltGr is a level
// shift that types characters (KMOD_MODE on X11), not an alt key.
bool ctrl_or_alt_types_nothing(uint16_t mod) {
    return !(mod & KMOD_MODE) && (mod & (KMOD_CTRL | KMOD_ALT)) != 0;
}

void press(Machine* m, uint16_t character, int16_t scan) {
    RecordedEvent e = input_event(REC_KEY_PRESS);
    e.character = character;
    e.scan = scan;
    window_input(m, e);
}

void release(Machine* m, int16_t scan) {
    RecordedEvent e = input_event(REC_KEY_RELEASE);
    e.scan = scan;
    window_input(m, e);
}

int16_t clamp16(int v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

void add_release(InputState* st, int scan) {
    // More key-ups in one frame than there are keys cannot happen with a real
    // keyboard; an extra one is dropped.
    if (st->pending_count < SCANCODE_TO_PC_COUNT) st->pending[st->pending_count++] = scan;
}

void handle_text(Machine* m, InputState* st, const SDL_TextInputEvent& e) {
    if (st->drop_text || ctrl_or_alt_types_nothing(st->key_down_mod)) {
        st->drop_text = false;
        return;
    }
    const int c = static_cast<signed char>(e.text[0]);
    if (c < 32 || c > 126) return;
    const int scan = char_to_pc[c - CHAR_TO_PC_FIRST];
    press(m, uint16_t(c), int16_t(scan));
    release(m, int16_t(scan));
}

// Handles a key-down; true when it was a hotkey taken by the front end.
bool handle_key_down(Machine* m, InputState* st, const SDL_KeyboardEvent& e) {
    const SDL_Keycode sym = e.keysym.sym;
    const int sc = e.keysym.scancode;
    const uint16_t mod = e.keysym.mod;

    if (windowed && (sym == 'q' || sc == SDL_SC_ESCAPE) && g_input_host.relative_mouse()) {
        g_input_host.set_relative_mouse(false);
        return true;
    }
    if (has_ctrl(mod) && (is_minus(sym) || is_plus(sym))) {
        st->size_step = is_minus(sym) ? -1 : 1;
        return true;
    }
    // F11 opens the menu and still goes on into the key buffer, where the menu drops it.
    if (sym == SDLK_F11 && !menu_state && !g_window_input.replaying) ui_activate(m);
    if (sym == SDLK_F12) {
        if (g_hotkeys.screenshot) g_hotkeys.screenshot(m);
        return true;
    }
    // F9 never reaches the game: with Ctrl it starts or stops an input
    // recording, otherwise it is turbo while held.
    if (sym == SDLK_F9 && has_ctrl(mod)) {
        if (g_hotkeys.record_toggle) g_hotkeys.record_toggle(m);
        return true;
    }
    if (sym == SDLK_F9) {
        turbo_active = 1;
        return true;
    }
    if (sym == SDLK_F6 && has_ctrl(mod)) {
        if (g_hotkeys.wav_toggle) g_hotkeys.wav_toggle(m);
        return true;
    }
    if (sym == SDLK_F7 && has_ctrl(mod)) {
        if (g_hotkeys.state_save) g_hotkeys.state_save(m);
        return true;
    }
    if (sym == SDLK_F8 && has_ctrl(mod)) {
        if (g_hotkeys.state_load) g_hotkeys.state_load(m);
        return true;
    }
    if (sym == SDLK_F5 && has_ctrl(mod)) {
        if (g_hotkeys.gif_toggle) g_hotkeys.gif_toggle(m, !(mod & KMOD_SHIFT));
        return true;
    }
    if (sc == SDL_SC_RETURN && (mod & KMOD_ALT)) {
        if (g_hotkeys.fullscreen_toggle) g_hotkeys.fullscreen_toggle(m);
        return true;
    }
    update_shift_flags(m, mod);
    const uint8_t mods = keymods_from_sdl(mod);
    // Without Ctrl and Alt a character key types through its text event, in
    // the host's layout.
    if (!(mods & (KEYMOD_CTRL | KEYMOD_ALT)) && key_types_text(sc)) return false;
    const uint16_t code = pc_key_code(sc, mods);
    if (code != 0) {
        press(m, uint16_t(code & 0xFF), int16_t(code >> 8));
        st->down_scan[sc] = uint8_t(code >> 8);
    }
    // Taken here: a text event it makes (the keypad's, with Num Lock) types nothing more.
    return true;
}

void handle_key_up(Machine* m, InputState* st, const SDL_KeyboardEvent& e) {
    const SDL_Keycode sym = e.keysym.sym;
    const int sc = e.keysym.scancode;
    const uint16_t mod = e.keysym.mod;

    // The step is taken at the key-up, once however long the key repeated;
    // Ctrl may be let go a moment before the key itself.
    if (is_minus(sym) || is_plus(sym)) {
        const int step = is_minus(sym) ? -1 : 1;
        const bool armed = st->size_step == step;
        if (armed) st->size_step = 0;
        if (armed || has_ctrl(mod)) {
            scale_window(step, false, false);
            return;
        }
    }
    if (sym == SDLK_F9) {
        turbo_active = 0;
        return;
    }
    update_shift_flags(m, mod);
    if (sc < 0 || sc >= KEY_USAGE_COUNT || st->down_scan[sc] == 0) return;
    add_release(st, st->down_scan[sc]);
    st->down_scan[sc] = 0;
}

void handle_motion(Machine* m, const SDL_MouseMotionEvent& e) {
    if (!g_input_host.relative_mouse()) return;
    window_input(m, input_event(REC_MOUSE_MOVE, 0, clamp16(e.xrel), clamp16(e.yrel)));
}

void set_buttons(Machine* m, uint16_t buttons) {
    if (buttons != m->mouse_buttons) window_input(m, input_event(REC_MOUSE_BUTTONS, buttons));
}

uint16_t button_bit(uint8_t button) {
    switch (button) {
        case SDL_BUTTON_LEFT: return 1;
        case SDL_BUTTON_RIGHT: return 2;
        case SDL_BUTTON_MIDDLE: return 4;
        default: return 0;
    }
}

}  // namespace

InputHost g_input_host = {sdl_relative_mouse, sdl_set_relative_mouse, sdl_window_has_focus};
HotkeyActions g_hotkeys = {};

uint8_t keymods_from_sdl(uint16_t mod) {
    uint8_t mods = 0;
    if (mod & KMOD_SHIFT) mods |= KEYMOD_SHIFT;
    if (mod & KMOD_CTRL) mods |= KEYMOD_CTRL;
    if ((mod & KMOD_ALT) && !(mod & KMOD_MODE)) mods |= KEYMOD_ALT;
    if (mod & KMOD_NUM) mods |= KEYMOD_NUM_LOCK;
    return mods;
}

void update_shift_flags(Machine* m, uint16_t mod) {
    uint8_t flags = 0;
    if (mod & KMOD_RSHIFT) flags |= 0x01;
    if (mod & KMOD_LSHIFT) flags |= 0x02;
    if (mod & KMOD_CTRL) flags |= 0x04;
    if (mod & KMOD_ALT) flags |= 0x08;
    if (flags != (m->shift_flags & 0x0F)) window_input(m, input_event(REC_SHIFT, flags));
}

namespace {

// Window events after which the window's content may be gone or wrongly placed.
bool window_event_needs_redraw(uint8_t window_event) {
    switch (window_event) {
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED: return true;
        default: return false;
    }
}

}  // namespace

void input_handle_event(Machine* m, InputState* st, const SDL_Event& ev) {
    if (joystick_handle_event(m, ev)) return;
    switch (ev.type) {
        case SDL_QUIT: st->keep_running = false; break;
        case SDL_TEXTINPUT: handle_text(m, st, ev.text); break;
        case SDL_KEYDOWN:
            st->key_down_mod = ev.key.keysym.mod;
            st->drop_text = handle_key_down(m, st, ev.key);
            break;
        case SDL_KEYUP: handle_key_up(m, st, ev.key); break;
        case SDL_MOUSEMOTION: handle_motion(m, ev.motion); break;
        case SDL_MOUSEBUTTONDOWN:
            if (g_input_host.relative_mouse()) {
                set_buttons(m, m->mouse_buttons | button_bit(ev.button.button));
            } else if (g_input_host.window_has_focus()) {
                // The click that captures the mouse is not delivered.
                g_input_host.set_relative_mouse(true);
            }
            break;
        case SDL_MOUSEBUTTONUP:
            set_buttons(m, m->mouse_buttons & uint16_t(~button_bit(ev.button.button)));
            break;
        case SDL_WINDOWEVENT:
            if (window_event_needs_redraw(ev.window.event)) st->redraw = true;
            break;
        case SDL_RENDER_TARGETS_RESET: st->redraw = true; break;  // the drawn frame was lost
        case SDL_DROPFILE:
            if (g_hotkeys.file_dropped && ev.drop.file) g_hotkeys.file_dropped(m, ev.drop.file);
            SDL_free(ev.drop.file);  // the event's text is ours to free
            break;
        default: break;
    }
}

void input_apply_releases(Machine* m, InputState* st) {
    for (int i = st->pending_count - 1; i >= 0; --i) release(m, int16_t(st->pending[i]));
    st->pending_count = 0;
}
