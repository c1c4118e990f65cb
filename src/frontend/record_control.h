// Input recordings of the window: kelo86 --record=FILE records from the
// start, Ctrl+F9 starts and stops one during a session (the first free
// "recordN.krec" beside the game, begun from a save state "recordN.kst" of
// the machine at that moment). Every input reaches the machine through the
// stamped path (window_input.h), which writes it here; the files the guest
// opens are recorded too. The format is machine/recording.h's. Runs with the
// machine lock held.
#pragma once

#include <cstdint>
#include <string>

#include "machine/machine.h"
#include "machine/machine_state.h"

// The program start-up loaded (its DOS name, tail and digest, as the save
// states are bound to it), the date the DOS clock was given and the size of
// conventional memory.
void record_control_set_program(const std::string& name, const std::string& tail, const Sha256Digest& digest,
                                uint64_t size);
void record_control_set_start(uint64_t date_unix, int memory_kb);

// Starts a recording into path. from_state: begin it from a save state
// written beside it (a recording started during the session). False with
// the reason.
bool record_start(Machine* m, const std::string& path, bool from_state, std::string* error);
// Writes the end mark and closes; says "Input recording stopped." when told.
void record_stop(bool report);
bool record_active();

// Ctrl+F9.
void record_toggle_hotkey(Machine* m);

// The machine was replaced (a state loaded, a new world): a recording cannot
// follow it and ends here, with the reason.
void record_interrupted(const char* why);
