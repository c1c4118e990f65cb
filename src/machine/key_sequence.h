// Key sequences written as text, for typing into a headless machine: printable
// ASCII characters stand for themselves (US layout), C escapes for the control
// keys and {NAME} for the keys without a character.
//
//   \r \n   Enter (0Dh, scan 1Ch)      \e  Escape (1Bh, 01h)
//   \t      Tab (09h, 0Fh)             \b  Backspace (08h, 0Eh)
//   \\ \{ \}  a literal backslash or brace
//   {UP} {DOWN} {LEFT} {RIGHT} {F1}..{F12} {INS} {DEL} {HOME} {END} {PGUP} {PGDN}
//   {WAIT=N}  N milliseconds (a decimal number) more before the next key
//   {SHIFT}   the next key is typed with the left Shift key held
//   {CTRL}    the next key is typed with Ctrl held
//   {ALT}     the next key is typed with Alt held
//
// A key typed with modifiers gets the code the window gives for it (the key
// table of data/keymap.h: {CTRL}c is 2E03h, {ALT}x 2D00h, {SHIFT}{F1} 5400h);
// a combination the keyboard BIOS gives no code for is refused. Names are
// accepted in any letter case. {SHIFT} alone does not change a character: an
// upper-case letter is its key with the upper-case character.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/machine.h"

// BIOS shift-state bits (the keyboard status byte) a scripted key holds.
constexpr uint8_t KEY_LEFT_SHIFT = 0x02;
constexpr uint8_t KEY_CONTROL = 0x04;
constexpr uint8_t KEY_ALT = 0x08;

struct ScriptedKey {
    KeyEntry key;         // character code, PC scan code
    double wait_ms;       // the {WAIT=N} pauses written before it
    uint8_t shift_flags;  // modifiers held while it is down (0: none)
};

// Parses text into keys. On a bad sequence returns false and describes the
// problem in error. Pauses after the last key have nothing to delay and are
// dropped.
bool parse_key_sequence(const std::string& text, std::vector<ScriptedKey>& keys, std::string& error);

// The same for sequences without pauses and Shift (a {WAIT=N} or {SHIFT} is
// refused, as plain keys cannot carry it): the keys alone.
bool parse_key_sequence(const std::string& text, std::vector<KeyEntry>& keys, std::string& error);
