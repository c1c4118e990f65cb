// The save-state hotkeys of the window: Ctrl+F7 writes the whole machine to
// the next free "state%d.kst" beside the game (the current folder, drive C:'s
// root), Ctrl+F8 loads the highest-numbered one back. Messages go to standard
// error. Both run on the main thread with the machine lock held.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "machine/machine.h"
#include "machine/machine_state.h"

// The world states are bound to: the program start-up loaded, with its tail.
void state_control_set_identity(const StateIdentity& id);
const StateIdentity& state_control_identity();

void state_save_hotkey(Machine* m);
void state_load_hotkey(Machine* m);

// The state files in the current folder, by number, lowest first.
struct StateFileEntry {
    int number;
    std::string name;
};
std::vector<StateFileEntry> state_files();
// The state files with the time each was taken, as the options menu lists
// them: file name and "stateN.kst       YYYY-MM-DD HH:MM".
std::vector<std::pair<std::string, std::string>> state_listing();
// Loads the named state file into m: true, or false with the message
// written (and the reason in *problem when it is given).
bool state_load_file(Machine* m, const std::string& name, std::string* problem = nullptr);
