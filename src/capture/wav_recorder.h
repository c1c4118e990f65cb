// WAV recording of the PC speaker: 16-bit mono PCM at 48000 Hz. While the
// recording runs only a copy of the speaker events is kept (with their raw
// tick times); the whole file is synthesised at the end with the same
// band-limited square wave as the audio device, at a fixed amplitude, so the
// result does not depend on the audio device or the volume setting.
//
// Threads: the event hook runs on the emulation thread with the machine lock
// held. wav_attach and wav_detach must be called with the machine lock held;
// wav_finish does the synthesis and must be called after wav_detach, without
// the lock, so that a long recording does not stall the game.
#pragma once

#include <cstdio>

#include "audio/speaker.h"

struct WavRecorder;

constexpr int WAV_RATE = 48000;

// Allocates a recorder for file (just opened with "wb"), starting at host time
// start_ms (the last tick time; truncated to whole milliseconds), and writes
// the 44-byte header with both sizes 0. On failure (no memory) the file is
// closed and null is returned; nothing is printed, and the caller must not
// report a start.
WavRecorder* wav_start(FILE* file, double start_ms);

// Makes r the active recording: installs it as the speaker's second receiver
// (g_speaker_recorder). Machine lock held; no recording may be active.
void wav_attach(WavRecorder* r);

// Ends the active recording at host time end_ms (the last tick time, truncated
// to whole milliseconds): removes the speaker hook, takes note of the note
// spacing settings as they are now and returns the recorder, or null when none
// is active. Machine lock held.
WavRecorder* wav_detach(double end_ms);

// True while a recording is attached (machine lock held).
bool wav_active();

// Appends one speaker event as the guest played it (the speaker hook calls
// this). Events beyond the recorder's bound, or that cannot be stored for lack
// of memory, are dropped.
void wav_add_event(WavRecorder* r, const SpeakerEvent& event);

// Synthesises all samples of a detached recorder, completes the RIFF and data
// sizes, closes the file and frees r (null is allowed and does nothing).
// Returns 0, or -1 when writing or closing the file failed.
int wav_finish(WavRecorder* r);
