// The BIOS key buffer and the machine's key auto-repeat (see keyboard.h).
#include "machine/keyboard.h"

#include <cstdio>

#include "machine/host.h"

// Queues host key events for the emulated program and turns one held key into repeats. A press
// records the held key with its time and appends it; each tick compares that time with the delay
// or the interval and appends the same entry again; a release forgets the key. Since an append
// replaces the waiting entry with the same scan code, a held key takes one slot however slowly the
// program reads.
bool key_buffer_append(Machine* m, KeyEntry e) {
    for (KeyEntry& slot : m->key_buffer) {
        if (slot.scan == NO_KEY || slot.scan == e.scan) {
            slot = e;
            return true;
        }
    }
    std::fprintf(stderr, "key scancode=%d not appended\n", e.scan);
    return false;
}

KeyEntry key_buffer_remove_first(Machine* m) {
    KeyEntry first = m->key_buffer[0];
    for (int i = 0; i + 1 < KEY_BUFFER_SLOTS; i++) m->key_buffer[i] = m->key_buffer[i + 1];
    m->key_buffer[KEY_BUFFER_SLOTS - 1].scan = NO_KEY;
    return first;
}

void key_buffer_remove_scan(Machine* m, int16_t scan) {
    int kept = 0;
    for (int i = 0; i < KEY_BUFFER_SLOTS; i++) {
        // kept never runs ahead of i, so copying forward within the same array overwrites only
        // entries already looked at.
        if (m->key_buffer[i].scan != scan) m->key_buffer[kept++] = m->key_buffer[i];
    }
    for (int i = kept; i < KEY_BUFFER_SLOTS; i++) m->key_buffer[i].scan = NO_KEY;
}

int key_buffer_count(const Machine* m) {
    int n = 0;
    while (n < KEY_BUFFER_SLOTS && m->key_buffer[n].scan != NO_KEY) n++;
    return n;
}

void key_press(Machine* m, uint16_t character, int16_t scan) {
    key_press_at(m, character, scan, g_host.ticks_ms());
}

void key_press_at(Machine* m, uint16_t character, int16_t scan, uint32_t now_ms) {
    if (scan == m->held_key.scan) return;  // the host repeating a key we already hold
    m->held_key.character = character < 128 ? character : 0;
    m->held_key.scan = scan;
    m->press_time_ms = now_ms;
    m->repeat_started = 0;
    key_buffer_append(m, m->held_key);
}

void key_release(Machine* m, int16_t scan) {
    if (m->held_key.scan != scan) return;
    // Repeats not yet read go with the key; a single press stays queued.
    if (m->repeat_started) key_buffer_remove_scan(m, scan);
    m->held_key.scan = NO_KEY;
}

void key_auto_repeat(Machine* m) { key_auto_repeat_at(m, g_host.ticks_ms()); }

void key_auto_repeat_at(Machine* m, uint32_t now) {
    if (m->held_key.scan == NO_KEY) return;
    // Unsigned difference: stays right when the 32-bit host clock wraps.
    int64_t held_for = int64_t(uint32_t(now - m->press_time_ms));
    // With the default 500 and 100 ms, a key pressed at 1000 repeats at 1500 and then 1600. A tick
    // arriving late, at 1530, moves the following repeat to 1630, because the time is restamped
    // with now.
    bool due = m->repeat_started ? (m->repeat_interval_ms > 0 && held_for >= m->repeat_interval_ms)
                                 : held_for >= m->repeat_delay_ms;
    if (!due) return;
    if (key_buffer_append(m, m->held_key)) {
        m->press_time_ms = now;
        m->repeat_started = 1;
    }
}
