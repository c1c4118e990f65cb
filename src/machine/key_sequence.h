// Key sequences written as text, for typing into a headless machine: printable
// ASCII characters stand for themselves (US layout), C escapes for the control
// keys and {NAME} for the keys without a character.
//
//   \r \n   Enter (0Dh, scan 1Ch)      \e  Escape (1Bh, 01h)
//   \t      Tab (09h, 0Fh)             \b  Backspace (08h, 0Eh)
//   \\ \{ \}  a literal backslash or brace
//   {UP} {DOWN} {LEFT} {RIGHT} {F1}..{F12} {INS} {DEL} {HOME} {END} {PGUP} {PGDN}
//
// Names are accepted in any letter case. Shift and control states are not
// produced: an upper-case letter is its key with the upper-case character.
#pragma once

#include <string>
#include <vector>

#include "machine/machine.h"

// Parses text into keys (character code, PC scan code). On a bad sequence
// returns false and describes the problem in error.
bool parse_key_sequence(const std::string& text, std::vector<KeyEntry>& keys, std::string& error);
