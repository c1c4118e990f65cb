// An SDL game controller as the PC's joystick on the game port: its left stick
// and D-pad are the stick's two axes, its A, B, X and Y buttons the port's
// buttons 1 to 4. The first controller attached is used; when it is pulled out
// the next one attached takes its place, and with none the port answers as a
// PC without a joystick. Runs on the main thread with the machine lock held,
// from the event handling of input.h.
#pragma once

#include "machine/machine.h"

union SDL_Event;

// Takes the controller events (attached, removed, axis, button); false for
// any other event.
bool joystick_handle_event(Machine* m, const SDL_Event& ev);

// Closes the controller in use (at shutdown) and unplugs the stick.
void joystick_close(Machine* m);
