// The F11 options menu, drawn into the emulated text screen itself in the PC's
// colours and box-drawing characters. While it is open the emulation thread runs
// menu_step instead of the CPU, and the menu takes its keys from the BIOS key
// buffer. It changes the volume, the player step sound and blinking; closing it
// restores the game's screen byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "machine/machine.h"
#include "machine/recording.h"

struct MenuState {
    uint8_t saved_screen[4000];  // text memory B800:0000 when the menu opened
    uint8_t redraw;              // frame, shadow, title and help still to draw
    int32_t selected;            // highlighted item 0-3 (a question: 0 Yes, 1 No)
    // Asking whether to open a dropped world (question_name) instead of
    // showing the options.
    bool question = false;
    char question_name[33] = {};
    // S shows the save states in the folder instead of the items: their
    // file names and the times they were taken, newest last; Enter loads
    // the highlighted one (and closes the menu), Escape goes back.
    bool listing = false;
    int32_t list_selected = 0;
    std::vector<std::string> list_files;
    std::vector<std::string> list_lines;
    std::string list_problem;  // why the last load was refused
};

// The save states the menu lists and loads, where the program has them (the
// desktop's state_control installs these; null: the menu has no state list).
struct MenuStateFiles {
    // The state files, oldest first: each file's name and the line shown for it.
    std::vector<std::pair<std::string, std::string>> (*list)() = nullptr;
    // Loads one: true, or false with the reason.
    bool (*load)(Machine* m, const std::string& name, std::string* problem) = nullptr;
};
extern MenuStateFiles g_menu_state_files;

enum MenuItem { MENU_ITEM_VOLUME, MENU_ITEM_STEP_SOUND, MENU_ITEM_BLINKING, MENU_ITEM_EXIT };
// Called (emulation thread, machine lock held) after the menu changed the
// setting of an item; null: nothing to tell.
extern void (*menu_on_change)(Machine* m, MenuItem item);
// The way the menu's opening and closing reach the machine as inputs
// (REC_MENU_OPEN, REC_MENU_CLOSE): the window stamps and records them
// (window_input); unset, they are applied as they are.
extern void (*menu_input)(Machine* m, RecordedEvent e);
// The help lines name the input recording hotkey (the window has it).
extern bool menu_records_inputs;

// Called (emulation thread, machine lock held) when the player answers Yes
// to the question of ui_ask_open_world; the box is closed already.
extern void (*menu_on_open_world)(Machine* m);

// The open menu, null while closed. Read and changed only under the machine lock.
extern MenuState* menu_state;

// Opens the menu (main thread, F11 key-down, machine lock held). Prints
// "ui_activate(): out of memory\n" and leaves it closed when it cannot allocate.
void ui_activate(Machine* m);

// Opens the box as a question instead (main thread, machine lock held):
// whether to open the world called name (shown cut to 32 characters), the
// running game's unsaved progress being lost. Y, or Enter on Yes, answers
// yes; N, Escape, or Enter on No (chosen at first), no. Either answer closes
// it and restores the screen.
void ui_ask_open_world(Machine* m, const char* name);

// One menu step (emulation thread instead of a CPU slice, machine lock held):
// draws, then handles at most one key from the key buffer. Closes the menu on
// Escape or Enter on Exit, and after a state picked from the list loaded.
void menu_step(Machine* m);
