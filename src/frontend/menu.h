// The F11 options menu, drawn into the emulated text screen itself in the PC's
// colours and box-drawing characters. While it is open the emulation thread runs
// menu_step instead of the CPU, and the menu takes its keys from the BIOS key
// buffer. It changes the volume, the player step sound and blinking; closing it
// restores the game's screen byte for byte.
#pragma once

#include <cstdint>

#include "machine/machine.h"

struct MenuState {
    uint8_t saved_screen[4000];  // text memory B800:0000 when the menu opened
    uint8_t redraw;              // frame, shadow, title and help still to draw
    int32_t selected;            // highlighted item 0-3
};

enum MenuItem { MENU_ITEM_VOLUME, MENU_ITEM_STEP_SOUND, MENU_ITEM_BLINKING, MENU_ITEM_EXIT };
// Called (emulation thread, machine lock held) after the menu changed the
// setting of an item; null: nothing to tell.
extern void (*menu_on_change)(Machine* m, MenuItem item);

// The open menu, null while closed. Read and changed only under the machine lock.
extern MenuState* menu_state;

// Opens the menu (main thread, F11 key-down, machine lock held). Prints
// "ui_activate(): out of memory\n" and leaves it closed when it cannot allocate.
void ui_activate(Machine* m);

// One menu step (emulation thread instead of a CPU slice, machine lock held):
// draws, then handles at most one key from the key buffer. Closes the menu on
// Escape or Enter on Exit.
void menu_step(Machine* m);
