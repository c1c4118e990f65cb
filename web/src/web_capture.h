// The capture hotkeys in the browser: F12 PNG, Ctrl+F5 GIF, Ctrl+F6 WAV,
// through the same encoders as the window. The files are written to a folder
// of the page's own file system outside drive C: (the guest never sees them);
// the page hands each finished file to the user as a download. Names and
// messages are the window's: "screen%d.png", "screen%d.gif", "audio%d.wav".
#pragma once

#include <string>

#include "machine/machine.h"

constexpr const char* WEB_CAPTURE_DIR = "/captures";

// Each returns the path of a finished file to download, or "" (nothing
// finished: a recording started, or the capture failed with its message on
// standard error).
std::string web_screenshot(Machine* m, double now_ms);
std::string web_gif_toggle(Machine* m, bool optimized);
std::string web_wav_toggle(Machine* m);
// A file completed on the way (a GIF ends when the picture changes size and
// goes on in the next file), or "" when there is none left.
std::string web_capture_finished();
// Ends the recordings still running (a new game is loaded); their files are dropped.
void web_capture_stop_all();
