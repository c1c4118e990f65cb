// kelo.conf in the windowed program: read at start-up under the command line
// (which overrides it for one run), applied to the machine, the renderer
// choice and the window, and rewritten when the options menu changes a
// setting. Only the setting the menu changed is written with its new value;
// the others keep what the file said, so a one-run override from the command
// line never ends up in the file.
#pragma once

#include "frontend/menu.h"
#include "frontend/options.h"
#include "machine/config_file.h"
#include "machine/machine.h"

// Reads kelo.conf (its messages to stderr) and fills in what the command line
// did not give: the volume (-V), the note spacing (-D) and the engine folder
// (--engine).
void settings_load(Options* o);
// The file as read (defaults for what it did not say).
const KeloConfig& settings();
// After machine_init: the player step sound and blinking.
void settings_apply_machine(Machine* m);
// Before the renderer opens: the renderer choice, unless SDL_RENDER_DRIVER is set.
void settings_apply_renderer();
// Once the window is open (machine lock held): its scale and full screen.
void settings_apply_window();
// The options menu changed item's setting: kelo.conf is rewritten.
void settings_menu_changed(Machine* m, MenuItem item);
