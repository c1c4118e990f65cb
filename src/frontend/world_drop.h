// A world or zip archive dropped on the window: the question on the emulated
// screen (menu.h), and on Yes a new start of kelo86 with that world, exactly
// as if it had been started with it: the same options, the dropped file in
// place of the world it was given. The running game ends as a window close
// ends it (recordings completed, files closed), then the program image is
// started again in the same process.
#pragma once

#include <string>
#include <vector>

#include "machine/machine.h"

// Main thread, machine lock held (the event loop's drop event). Files other
// than worlds (.zzt, .szt) and zip archives are refused with a message; a
// drop while the menu or a question is open is ignored.
void world_dropped(Machine* m, const char* path);

// The dropped file the player said Yes to, or empty. Read after the main
// loop has ended.
std::string world_drop_accepted();

// The command line of the new start: argv without the world it was given
// (argv[world_index], -1 for none), without -e commands and --world (which
// belong to the old world), with path at the end.
std::vector<std::string> restart_arguments(const std::vector<std::string>& argv, int world_index,
                                           const std::string& path);

// Starts the program again with that command line (execv of the running
// image); returns only when that fails, with the message written.
void restart_with(const std::vector<std::string>& args);
