// The capture hotkeys: F12 screenshot, Ctrl+F5 GIF and Ctrl+F6 WAV recording
// start and stop. This side picks the file names, creates the files, keeps the
// active recordings and writes the messages; the contents are written by the
// capture writers (src/capture). A file that could not be completed (a full
// disk) is removed again, after its message.
#pragma once

#include <cstddef>
#include <cstdio>

#include "capture/capture_name.h"
#include "machine/machine.h"

// The hotkey actions. Called from the event loop with the machine lock held.
void capture_screenshot(Machine* m);
void capture_gif_toggle(Machine* m, bool optimized);
void capture_wav_toggle(Machine* m);

// Without the machine lock: completes the recordings stopped during the last
// event polling and writes their stopped messages (after "Could not write '%s'
// completely!\n" when the file could not be written whole). A GIF is completed
// here; a WAV, synthesised whole when it is completed, on a thread of its own,
// which writes the messages when it is done.
void capture_finish_stopped();

// Waits until the WAV files being completed in the background are complete
// and their messages written.
void capture_wait_for_files();

// Shutdown, after the emulation thread (which runs the ticks) has been joined:
// waits for the WAV files still being completed, detaches what still records
// (under the lock) and completes the files, without messages.
void capture_shutdown();

// Points the event loop's hotkeys (g_hotkeys) at the actions above and at the
// full-screen toggle.
void install_hotkey_actions();
