// Browser input (see web_input.h). The rules follow the window's event
// handling key for key; only the events' shape differs.
#include "web_input.h"

#include "frontend/menu.h"
#include "machine/keyboard.h"

namespace {

bool in_table(int usage) { return usage >= 0 && usage < KEY_USAGE_COUNT; }

void update_shift_flags(Machine* m, int mods) {
    uint8_t flags = m->shift_flags & 0xF0;
    if (mods & WEB_MOD_RSHIFT) flags |= 0x01;
    if (mods & WEB_MOD_LSHIFT) flags |= 0x02;
    if (mods & WEB_MOD_CTRL) flags |= 0x04;
    if (mods & WEB_MOD_ALT) flags |= 0x08;
    m->shift_flags = flags;
}

uint8_t key_table_mods(int mods) {
    uint8_t k = 0;
    if (mods & (WEB_MOD_LSHIFT | WEB_MOD_RSHIFT)) k |= KEYMOD_SHIFT;
    if (mods & WEB_MOD_CTRL) k |= KEYMOD_CTRL;
    if (mods & WEB_MOD_ALT) k |= KEYMOD_ALT;
    if (mods & WEB_MOD_NUM_LOCK) k |= KEYMOD_NUM_LOCK;
    return k;
}

void add_release(WebInput* in, int scan) {
    if (in->pending_count < KEY_USAGE_COUNT) in->pending[in->pending_count++] = scan;
}

int hotkey(Machine* m, WebInput* in, int usage, int mods) {
    const bool ctrl = mods & WEB_MOD_CTRL;
    // F11 opens the menu and still goes on into the key buffer, where the menu drops it.
    if (usage == WEB_SC_F11 && !menu_state) ui_activate(m);
    if (usage == WEB_SC_F12) return WEB_HOTKEY_SCREENSHOT;
    if (usage == WEB_SC_F9) {
        in->turbo = true;
        return WEB_HOTKEY_TAKEN;
    }
    if (usage == WEB_SC_F6 && ctrl) return WEB_HOTKEY_WAV;
    if (usage == WEB_SC_F5 && ctrl)
        return (mods & (WEB_MOD_LSHIFT | WEB_MOD_RSHIFT)) ? WEB_HOTKEY_GIF_UNOPTIMIZED : WEB_HOTKEY_GIF;
    if (usage == SDL_SC_RETURN && (mods & WEB_MOD_ALT)) return WEB_HOTKEY_FULLSCREEN;
    return WEB_HOTKEY_NONE;
}

}  // namespace

int web_key_down(Machine* m, WebInput* in, int usage, int mods) {
    in->key_down_mods = mods;
    const int action = hotkey(m, in, usage, mods);
    in->drop_text = action != WEB_HOTKEY_NONE;
    if (in->drop_text) return action;
    update_shift_flags(m, mods);
    const uint8_t k = key_table_mods(mods);
    // Without Ctrl and Alt a character key types through the event's text.
    if (!(k & (KEYMOD_CTRL | KEYMOD_ALT)) && key_types_text(usage)) return WEB_HOTKEY_NONE;
    // Taken here: the text it makes (the keypad's, with Num Lock) types nothing more.
    in->drop_text = true;
    if (!in_table(usage)) return WEB_HOTKEY_NONE;
    const uint16_t code = pc_key_code(usage, k);
    if (code != 0) {
        key_press(m, uint16_t(code & 0xFF), int16_t(code >> 8));
        in->down_scan[usage] = uint8_t(code >> 8);
    }
    return WEB_HOTKEY_NONE;
}

void web_key_up(Machine* m, WebInput* in, int usage, int mods) {
    if (usage == WEB_SC_F9) {
        in->turbo = false;
        return;
    }
    update_shift_flags(m, mods);
    if (!in_table(usage) || in->down_scan[usage] == 0) return;
    add_release(in, in->down_scan[usage]);
    in->down_scan[usage] = 0;
}

void web_text(Machine* m, WebInput* in, int c) {
    // A hotkey's own character, and characters typed with Ctrl or Alt held
    // (a PC keyboard types none then), do not reach the game.
    if (in->drop_text || (in->key_down_mods & (WEB_MOD_CTRL | WEB_MOD_ALT))) {
        in->drop_text = false;
        return;
    }
    if (c < 32 || c > 126) return;
    const int scan = char_to_pc[c - CHAR_TO_PC_FIRST];
    key_press(m, uint16_t(c), int16_t(scan));
    key_release(m, int16_t(scan));
}

void web_apply_releases(Machine* m, WebInput* in) {
    for (int i = in->pending_count - 1; i >= 0; --i) key_release(m, int16_t(in->pending[i]));
    in->pending_count = 0;
}

void web_mouse_buttons(Machine* m, int buttons) { m->mouse_buttons = uint16_t(buttons & 7); }
