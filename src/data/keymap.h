// Translation tables from host keys to the IBM PC keyboard: SDL scancodes (whose
// numbers follow the USB HID usage table and do not change between SDL
// versions) and printable characters to PC scan codes of set 1, and a key with
// the modifiers held to the code the keyboard BIOS hands the program. Plain
// integers, so the tables need no window-system header: any front end that
// names its keys by USB HID usage (SDL, a browser's KeyboardEvent.code through
// a table of its own) gets the same PC codes.
#pragma once

#include <cstdint>

// SDL scancodes 0 to 83 (letters, digits, main block, F1-F12, the editing and
// cursor keys, Num Lock). The keypad block and the modifier keys have no entry.
constexpr int SCANCODE_TO_PC_COUNT = 84;
extern const uint8_t scancode_to_pc[SCANCODE_TO_PC_COUNT];

// Characters 32 to 126: the scan code of the US-layout key that types them.
constexpr int CHAR_TO_PC_FIRST = 32;
constexpr int CHAR_TO_PC_COUNT = 95;
extern const uint8_t char_to_pc[CHAR_TO_PC_COUNT];

// SDL scancode numbers the input code tests for.
constexpr int SDL_SC_RETURN = 40;
constexpr int SDL_SC_ESCAPE = 41;

// The modifier keys and locks held, as pc_key_code takes them.
constexpr uint8_t KEYMOD_SHIFT = 0x01;
constexpr uint8_t KEYMOD_CTRL = 0x02;
constexpr uint8_t KEYMOD_ALT = 0x04;
constexpr uint8_t KEYMOD_NUM_LOCK = 0x08;

// USB HID usages (= SDL scancodes) up to the keypad and the 102nd key have a
// row in the BIOS code table.
constexpr int KEY_USAGE_COUNT = 101;
constexpr int KEY_USAGE_KP_FIRST = 84;  // keypad / * - + Enter 1-9 0 .
constexpr int KEY_USAGE_KP_LAST = 99;

// The code the keyboard BIOS (INT 16h AH=00h) gives for the key with USB HID
// usage `usage` pressed with `mods` held, US layout: AH the scan code, AL the
// character (0 for keys without one). 0 when the PC gives the program nothing
// for that combination (Ctrl+1, Alt+Tab and the like, which only the enhanced
// functions or nothing at all report, the modifier and lock keys themselves).
// Alt comes before Ctrl and Ctrl before Shift, as on the PC; Num Lock with
// Shift selects the keypad's digits or its cursor keys.
uint16_t pc_key_code(int usage, uint8_t mods);

// Keys whose character a host's text input types in its own layout when no
// Ctrl or Alt is held (letters, digits, the punctuation of the main block,
// Space): a front end with text events takes the character from there.
bool key_types_text(int usage);
