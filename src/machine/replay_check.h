// What a replay checks before it starts, for the headless driver and the
// window alike: that the recording is of the world that runs now, and that
// every file it read before the guest created it is here with the recorded
// contents.
#pragma once

#include <string>

#include "machine/machine.h"
#include "machine/machine_state.h"
#include "machine/recording.h"

// False with "the recording is of another world (...)" when the recorded
// program (its file name, command tail and digest) is not the one in id.
bool replay_check_world(const RecordingHeader& h, const StateIdentity& id, std::string* error);

// Opens each file the recording read (once, and not after the guest created
// it) on m's drive C: and compares its size and SHA-256. False with "the file
// \NAME the recording read is missing" or "the file \NAME is not the one the
// recording read (its SHA-256 differs)".
bool replay_check_files(Machine* m, const Recording& recording, std::string* error);

// A window's recording: the machine settings, the DOS date and the time of
// day it started with, as its header keeps them.
void replay_set_up_machine(Machine* m, const RecordingHeader& h);
