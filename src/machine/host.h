// The few services of the host that the emulated machine needs: a millisecond
// clock and the developer-warning box. The front end plugs SDL in; tests plug
// in a clock they drive by hand and capture the warnings.
#pragma once

#include <cstdint>

struct HostServices {
    // Host milliseconds since some fixed start, 32-bit and wrapping (like SDL_GetTicks).
    uint32_t (*ticks_ms)();
    // Shows a warning box and returns when the user has closed it.
    void (*show_warning)(const char* title, const char* text);
};

// The services in use; defaults to a steady clock and a warning written to stderr.
extern HostServices g_host;
