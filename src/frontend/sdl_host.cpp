// SDL behind the machine's host services (see sdl_host.h).
#include "frontend/sdl_host.h"

#include <SDL.h>

#include <cstdio>

#include "machine/host.h"

namespace {

// The 32-bit millisecond count wraps to 0 after about 49 days; an unsigned subtraction of two
// readings stays right across the wrap.
uint32_t sdl_ticks_ms() { return SDL_GetTicks(); }

void show_box(uint32_t flags, const char* title, const char* text) {
    // Zero means the box was shown and closed; a negative result falls through to stderr.
    if (SDL_ShowSimpleMessageBox(flags, title, text, nullptr) == 0) return;
    std::fprintf(stderr, "%s: %s\n", title, text);
}

}  // namespace

void show_error_box(const char* title, const char* text) { show_box(SDL_MESSAGEBOX_ERROR, title, text); }

void show_warning_box(const char* title, const char* text) { show_box(SDL_MESSAGEBOX_WARNING, title, text); }

void sdl_host_install() {
    g_host.ticks_ms = sdl_ticks_ms;
    g_host.show_warning = show_warning_box;
}
