// X errors as failures to report instead of the end of the process. Xlib's
// default error handler prints "X Error of failed request" and exits with
// status 1; an OpenGL that the X server cannot give (an indirect context, a
// missing or broken driver) raises such an error while SDL sets up a window
// or context, sometimes outside the stretches in which SDL catches errors
// itself. With this handler in place the call that caused it fails or goes on,
// and the caller looks at what was recorded.
#pragma once

#include <string>

// Installs the recording handler when SDL's video runs on X11 (after
// SDL_Init, which loads Xlib). True when it is in place.
bool x_errors_catch();

// A description of the first X error recorded since the last call ("BadValue
// (integer parameter out of range for operation), request 152.3"), or empty
// when there was none; forgets it.
std::string x_errors_take();
