// The program's entry sequence: command line, machine, game or -e programs,
// window, audio, emulation thread and timer, then the main loop and the
// shutdown in a fixed order. The pieces that decide something (world file,
// -e command split, the start-up run of earlier -e programs, the testing keys)
// are separate functions so that they can be checked without a window.
#pragma once

#include <functional>
#include <string>

#include "machine/machine.h"

constexpr int WORLD_PATH_MAX = 255;  // characters; longer names are cut
constexpr int TITLE_MAX = 64;

// Runs kelo86 with its command line; returns the process exit status. The help
// and option-parse-error paths end the process with exit(0) instead.
int kelo_main(int argc, char** argv);

// SDL_Init for kelo86, without audio (opened later, on its own) and without
// SDL's SIGINT and SIGTERM handlers: Kelo's own (stop_signals.h) stay the only
// ones. 0 on success, as SDL_Init.
int start_sdl();

// Writes "Could not load ZZT from '<current folder>'!" to standard error, as the
// option-error exit and the missing-executable paths do; returns the folder
// (also left in cwd_buffer, terminated at its last byte).
const char* report_load_failure(char* cwd_buffer, int size);

// The world file: world_arg when it exists; otherwise a world named after the
// executable (argv0 without folder and extension, plus ".zzt", else ".szt"),
// when that exists. Empty: start the game without a world, also when the
// executable is kelo86 itself (any case, any extension).
std::string choose_world_path(const char* world_arg, const char* argv0,
                              const std::function<bool(const char*)>& exists);

// What start-up says on stderr when the world asked for on the command line
// was not found: which one and what opens instead (the world chosen from the
// executable's name, else the game's own default, named when known). Empty
// when nothing was asked for or the asked world is the one chosen.
std::string missing_world_message(const char* world_arg, const std::string& chosen,
                                  const std::string& game_default);

// An -e command split at its first space into the file name and the argument
// text (has_args false and args empty when there is no space).
struct CommandParts {
    std::string file;
    std::string args;
    bool has_args = false;
};
CommandParts split_command(const char* command);

// Runs the loaded program on the calling thread until it terminates (an -e
// program before the last). The host timer is not running yet, so ticks are
// delivered here at the PC's rate of host time; a halted CPU sleeps until the
// next one. Returns early when a stop signal (SIGINT, SIGTERM) has come.
void run_until_exit(Machine* m);

// The -t keys: k, c and Enter, each pressed and released at once.
void queue_testing_keys(Machine* m);
