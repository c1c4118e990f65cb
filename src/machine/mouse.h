// A minimal mouse driver on interrupt 33h: reset, position and buttons, and
// the motion counters, fed by the host mouse through the Machine's mouse
// fields (the front end keeps them up to date).
//
// Deliberately not provided: cursor display, ranges, event handlers and every
// other driver function (they are logged and ignored).
#pragma once

#include <cstdint>

#include "machine/machine.h"

struct MouseState {
    uint16_t buttons;  // bit 0 left, bit 1 right, bit 2 middle
    uint16_t x;        // text-mode mouse units: 8 per character cell
    uint16_t y;
};

// Function 0003h: buttons and the pointer position in mouse units
// (mouse_x x 8 / glyph_width, mouse_y x 8 / glyph_height).
MouseState mouse_get_state(const Machine* m);

// Function 000Bh: the motion accumulated since the last call; the counters
// start again from 0.
void mouse_take_motion(Machine* m, int16_t* dx, int16_t* dy);

// Interrupt 33h.
int mouse_interrupt(Machine* m);
