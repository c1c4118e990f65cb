// Translation tables from host keys to the IBM PC keyboard: SDL scancodes (whose
// numbers follow the USB HID usage table and do not change between SDL
// versions) and printable characters to PC scan codes of set 1. Plain integers,
// so the tables need no window-system header.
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
