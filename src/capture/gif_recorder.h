// Animated GIF recording of the text screen. While a recording is active each
// timer tick compares the screen with the last recorded one and appends a
// GIF89a frame: in optimized mode only the rectangle of changed cells with
// unchanged pixels transparent, in unoptimized mode the whole screen every
// tick. Blinking is animated from the tick count; frame delays come from the
// ticks between frames (5.5 centiseconds each).
//
// Threads: the tick hook runs on the thread that runs the ticks (the emulation
// thread in the window) with the machine lock held.
// gif_attach and gif_detach must be called with the machine lock held; after
// gif_detach nothing else can reach the recorder, so gif_finish may run
// without the lock (at shutdown after the tick source has been stopped, or
// while the game goes on).
#pragma once

#include <cstdio>

#include "machine/machine.h"

struct GifRecorder;

// Ticks since the active recording was attached (drives the blink phase of
// the recorded frames). The guest never sees it: it belongs to the recording,
// not to the machine, so it stays out of the Machine and out of save states.
extern int gif_tick_count;

// Allocates a recorder for file (just opened with "wb") and writes the GIF
// header, the logical screen (80 x cell width by 25 x cell height), the global
// colour table from m's palette and the looping extension. optimized selects
// the changed-rectangle mode. On failure (no memory) the file is closed and
// null is returned; nothing is printed, and the caller must not report a start.
GifRecorder* gif_start(FILE* file, bool optimized, const Machine* m);

// Makes r the active recording: installs the tick hook (g_tick_frame_capture)
// and the charset/palette notification (DisplaySync), resets gif_tick_count.
// Machine lock held; no recording may be active.
void gif_attach(GifRecorder* r);

// Removes the hooks and returns the active recording, or null when none is
// active. Machine lock held.
GifRecorder* gif_detach();

// True while a recording is attached (machine lock held).
bool gif_active();

// Patches the last frame's delay, writes the trailer, closes the file and
// frees r (null is allowed and does nothing). r must not be attached.
// Returns 0, or -1 when writing or closing the file failed.
int gif_finish(GifRecorder* r);

// The tick hook: captures one frame of the active recording from m. Runs
// first in timer_tick with the machine lock held; takes the DisplaySync mutex.
// When the picture has another size than the file's logical screen (a mode or
// font change), the file ends there and g_gif_rollover gives the next one,
// which gets this tick's frame; without a next file the recording ends.
void gif_capture_frame(Machine* m);

// Completes `ending` (gif_finish) and returns the recorder of the next file,
// started from m (gif_start), or null to end the recording. Called by the tick
// hook with the machine lock held, on the thread that runs the ticks; the
// front end's capture control installs it. Null: the recording just ends.
using GifRollover = GifRecorder* (*)(GifRecorder* ending, const Machine* m);
extern GifRollover g_gif_rollover;

// Whether r writes changed rectangles (the mode gif_start was given).
bool gif_optimized(const GifRecorder* r);

// The logical screen a recording started from m now would have.
int gif_picture_width(const Machine* m);
int gif_picture_height(const Machine* m);
