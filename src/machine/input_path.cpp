// Inputs applied to the machine (see input_path.h).
#include "machine/input_path.h"

#include <cstring>

#include "audio/speaker.h"
#include "machine/idle_detect.h"
#include "machine/keyboard.h"
#include "machine/ports.h"
#include "machine/timer_tick.h"

namespace {

// The layout of REC_MENU_CLOSE's data: the key buffer and held key (character
// and scan code each), the press time, the repeat flag, the shift bits, blink
// freezing and the step sound.
void put_key(uint8_t** p, const KeyEntry& k) {
    // Both fields are copied in the host's byte order; get_key reads them back with the same
    // widths and order, and each call moves the pointer 4 bytes on to the next field.
    std::memcpy(*p, &k.character, 2);
    std::memcpy(*p + 2, &k.scan, 2);
    *p += 4;
}
KeyEntry get_key(const uint8_t** p) {
    KeyEntry k;
    std::memcpy(&k.character, *p, 2);
    std::memcpy(&k.scan, *p + 2, 2);
    *p += 4;
    // A damaged recording cannot put a scan code outside a byte in the buffer.
    if (k.scan < NO_KEY || k.scan > 0xFF) k.scan = NO_KEY;
    return k;
}

void apply_menu_close(Machine* m, const std::vector<uint8_t>& data) {
    // The size check must stay ahead of the reads below, which use fixed offsets without bounds
    // checks. Data of any other length changes nothing.
    if (data.size() != MENU_CLOSE_BYTES) return;
    const uint8_t* p = data.data();
    for (KeyEntry& k : m->key_buffer) k = get_key(&p);
    m->held_key = get_key(&p);
    std::memcpy(&m->press_time_ms, p, 4);
    p += 4;
    // Flag bytes are reduced to 0 or 1, so a recorded 7 is stored as 1; the shift bits are taken
    // whole.
    m->repeat_started = p[0] ? 1 : 0;
    m->shift_flags = p[1];
    m->blink_frozen = p[2] ? 1 : 0;
    step_sound_off = p[3] ? 1 : 0;
}

}  // namespace

// The order here must match apply_menu_close field for field. MENU_CLOSE_BYTES has to cover 4
// bytes per buffered key, 4 for the held key, 4 for the press time and 4 single bytes, or the
// copies run past the vector.
std::vector<uint8_t> menu_close_data(const Machine* m) {
    std::vector<uint8_t> out(MENU_CLOSE_BYTES);
    uint8_t* p = out.data();
    for (const KeyEntry& k : m->key_buffer) put_key(&p, k);
    put_key(&p, m->held_key);
    std::memcpy(p, &m->press_time_ms, 4);
    p += 4;
    p[0] = m->repeat_started;
    p[1] = m->shift_flags;
    p[2] = uint8_t(m->blink_frozen);
    p[3] = step_sound_off;
    return out;
}

bool input_is_machine_event(uint8_t type) {
    return type != REC_END && type != REC_FILE_READ && type != REC_FILE_CREATE && type <= REC_LAST;
}

void mouse_move(Machine* m, int dx, int dy) {
    // The motion counter wraps in 16 bits (32767 plus 1 becomes -32768), while the position below
    // is clamped, so motion still counts when the pointer rests at an edge.
    m->mouse_motion_x = int16_t(uint16_t(m->mouse_motion_x) + uint16_t(dx));
    const int x = int(m->mouse_x) + dx;
    // With glyphs 8 wide the limit is 639: from 630, a motion of 20 gives 650 and is held at 639.
    const int max_x = m->glyph_width * 80 - 1;
    m->mouse_x = uint16_t(x <= 0 ? 0 : (x < max_x ? x : max_x));
    m->mouse_motion_y = int16_t(uint16_t(m->mouse_motion_y) + uint16_t(dy));
    const int y = int(m->mouse_y) + dy;
    const int max_y = m->glyph_height * 25 - 1;
    m->mouse_y = uint16_t(y <= 0 ? 0 : (y < max_y ? y : max_y));
}

void input_apply(Machine* m, const RecordedEvent& e) {
    // Going through 64 bits keeps the low 32 bits of a long run's time: 4294967396 becomes 100.
    const uint32_t now = uint32_t(uint64_t(e.host_ms));
    switch (e.type) {
        case REC_KEY_PRESS:
            // The bits are set before the press, so key_press_at runs with them in place; a
            // release clears them only after key_release.
            m->shift_flags |= e.shift_flags;
            key_press_at(m, e.character, e.scan, now);
            break;
        case REC_KEY_RELEASE:
            key_release(m, e.scan);
            m->shift_flags &= uint8_t(~e.shift_flags);
            break;
        // Only the low four bits are replaced: flags 42h with value 04h become 44h.
        case REC_SHIFT: m->shift_flags = uint8_t((m->shift_flags & 0xF0) | (e.value & 0x0F)); break;
        case REC_MOUSE_MOVE: mouse_move(m, e.x, e.y); break;
        case REC_MOUSE_BUTTONS: m->mouse_buttons = e.value; break;
        case REC_STICK_CONNECT: game_port_connect(m, e.value != 0); break;
        case REC_STICK_AXIS: game_port_set_axis(m, e.x, e.y); break;
        case REC_STICK_BUTTON: game_port_set_button(m, e.x, e.value != 0); break;
        case REC_TICK:
            timer_tick_at(m, now);
            g_last_tick_ms = e.host_ms;
            break;
        case REC_TURBO_TICK: timer_turbo_tick(m); break;
        case REC_RETRACE: m->crt_status |= CRT_STATUS_RETRACE; break;
        case REC_IDLE_REARM: idle_poll_rearm(m); break;
        case REC_MENU_OPEN: speaker_silence(m->cpu.step_count); break;
        case REC_MENU_CLOSE: apply_menu_close(m, e.data); break;
        default: break;
    }
}
