// The BIOS key buffer: eight KeyEntry slots filled by the host front end and
// emptied by the keyboard services, plus the machine's own auto-repeat of the
// key held down (driven by the timer tick).
//
// The occupied slots are always the first ones, oldest first; an empty slot
// has scan code -1 and a scan code occurs at most once in the buffer. The
// hardware keyboard interface (ports 60h/64h, vector 09h) is not modelled:
// keys go straight into the buffer.
#pragma once

#include <cstdint>

#include "machine/machine.h"

constexpr int KEY_BUFFER_SLOTS = 8;

// The auto-repeat of a freshly started machine, which int 16h AX=0300h restores.
constexpr int DEFAULT_REPEAT_DELAY_MS = 500;
constexpr int DEFAULT_REPEAT_INTERVAL_MS = 100;

// A key-down from the host: becomes the held key (character codes 128 and
// above are stored as 0), stamps the press time from g_host.ticks_ms and is
// appended to the buffer. A second press of the key already held (a host
// repeat) does nothing.
void key_press(Machine* m, uint16_t character, int16_t scan);
// key_press with the press time given (a recorded input brings its own).
void key_press_at(Machine* m, uint16_t character, int16_t scan, uint32_t now_ms);

// A key-up from the host. Only the held key is affected: if its auto-repeat
// has started, every waiting copy is dropped from the buffer; then no key is
// held. A key released before it repeated stays queued and is delivered once.
void key_release(Machine* m, int16_t scan);

// Stores e in the first slot that is empty or already holds e's scan code (a
// waiting key is replaced in place, not queued twice). Returns false and
// prints "key scancode=%d not appended" when all eight slots hold other keys.
bool key_buffer_append(Machine* m, KeyEntry e);

// True when a key is waiting; the BIOS keyboard status reads key_buffer[0].
inline bool key_buffer_has_key(const Machine* m) { return m->key_buffer[0].scan != NO_KEY; }

// Takes the oldest key out of the buffer: entries 1..7 move down and slot 7
// becomes empty. Returns the removed entry (scan code -1 when there was none).
KeyEntry key_buffer_remove_first(Machine* m);

// Drops every waiting entry with this scan code, closing the gaps in order.
void key_buffer_remove_scan(Machine* m, int16_t scan);

// Number of keys waiting.
int key_buffer_count(const Machine* m);

// The auto-repeat step of the timer tick: when the held key has been down for
// repeat_delay_ms (first repeat) or repeat_interval_ms (later ones, only when
// that interval is above 0), it is appended again and its time restamped. A
// full buffer postpones the repetition to the next tick.
void key_auto_repeat(Machine* m);
// key_auto_repeat at host time now_ms.
void key_auto_repeat_at(Machine* m, uint32_t now_ms);
