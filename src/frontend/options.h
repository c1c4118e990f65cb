// The command line of kelo86: the options, the help text, their error paths
// and the settings derived from them (EMS pages, volume level, blink). Parsing
// uses the C runtime's getopt, so options may be grouped, arguments attached or
// separate, and interleaved world names follow the runtime's own rules.
//
// Nothing here touches SDL or the machine: the entry function acts on the
// parse result (help and parse errors end the process with exit(0), the other
// option errors take the option-error exit that returns 1).
#pragma once

#include <cstdint>

constexpr int MAX_COMMANDS = 16;  // -e entries
constexpr int MAX_ASSETS = 16;    // -l entries
// The memory size reported to programs: up to the 736 KB below the text
// video memory at B8000h (the default); more would hand the screen out as RAM.
constexpr int MIN_MEMORY_KB = 64;
constexpr int MAX_MEMORY_KB = 736;
constexpr int MAX_VOLUME_PERCENT = 100;
constexpr uint16_t MAX_EMS_PAGES = 16384;  // 16 KB pages: 256 MB
constexpr uint8_t MAX_VOLUME_LEVEL = 127;

struct Options {
    bool blink = true;
    bool developer = false;
    double note_delay_ms = -1.0;  // negative: not given
    const char* commands[MAX_COMMANDS] = {};
    int command_count = 0;
    // Asset texts point into argv; the asset loader may edit them in place.
    char* assets[MAX_ASSETS] = {};
    int asset_count = 0;
    int memory_kb = -1;           // conventional memory, -1: not given
    int extended_memory_kb = -1;  // -1: not given
    bool testing = false;
    int volume_percent = 20;
    bool volume_given = false;  // -V was on the command line
    // First non-option argument (the world-file candidate), or null.
    const char* world_arg = nullptr;
    // --engine=DIR: the folder to find the engine in when none is beside the
    // world, in place of Kelo's engine folder; null: not given.
    const char* engine_dir = nullptr;
    // --world=NAME: the world of a zip archive to start; null: its first.
    const char* world_name = nullptr;
    // --record=FILE, --replay=FILE: an input recording written or played back.
    const char* record_path = nullptr;
    const char* replay_path = nullptr;
};

enum OptionsResult {
    OPTIONS_OK,
    OPTIONS_HELP,         // help written; the caller exits with status 0
    OPTIONS_VERSION,      // version line written to stdout; the caller exits with status 0
    OPTIONS_PARSE_ERROR,  // "Could not parse options!" written; exit status 1
    OPTIONS_INVALID,      // a value was rejected; the caller takes the option-error exit
};

// Parses argv into *out (which starts from its defaults). Writes the help text
// and the option messages to standard error. Restarts getopt, so it may be
// called repeatedly (tests do).
OptionsResult parse_options(int argc, char** argv, Options* out);

// The help text, written line by line to standard error. argv0 names the
// program in the usage line ("kelo" when null or empty).
void print_help(const char* argv0);

// Derived settings.
uint16_t ems_pages_for(int extended_memory_kb);
// The volume level on the scale where 60 is 100 percent; `initial` stays when
// the percentage is negative.
uint8_t volume_level_for(int volume_percent, uint8_t initial);
inline int32_t blink_enabled_for(const Options& o) { return o.blink ? 1 : 0; }
