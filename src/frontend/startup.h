// The program's entry sequence: command line, machine, game or -e programs,
// window, audio, emulation thread and timer, then the main loop and the
// shutdown in a fixed order.
#pragma once

// Runs kelo86 with its command line; returns the process exit status. The help
// and option-parse-error paths end the process with exit(0) instead.
int kelo_main(int argc, char** argv);

// Writes "Could not load ZZT from '<current folder>'!" to standard error, as the
// option-error exit and the missing-executable paths do, and returns the folder.
const char* report_load_failure(char* cwd_buffer, int size);
