// Window sizing: the window is kept at a whole multiple of one 80 x 25 text
// screen in the current glyph size, and never smaller than one screen. Full
// screen, screenshots and recordings are not handled here.
#include "frontend/window.h"

#include <SDL.h>

#include "machine/display_sync.h"

uint8_t windowed = 1;
int window_scale = 1;

namespace {
SDL_Window* attached_window = nullptr;
}

void window_attach(SDL_Window* window) { attached_window = window; }
SDL_Window* window_current() { return attached_window; }

int window_fit_scale(int w, int h, int min_w, int min_h) {
    if (min_w <= 0 || min_h <= 0) return 1;
    int k = 1;
    while (w >= (k + 1) * min_w && h >= (k + 1) * min_h) ++k;
    return k;
}

void scale_window(int a, bool grow_only, bool absolute) {
    SDL_Window* window = attached_window;
    if (!window) return;
    const int min_w = g_display_sync.cell_width * 80;
    const int min_h = g_display_sync.cell_height * 25;
    SDL_SetWindowMinimumSize(window, min_w, min_h);
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    const int fit = window_fit_scale(w, h, min_w, min_h);
    int scale = absolute ? a : fit + a;
    if (scale <= 0) scale = 1;
    window_scale = scale;
    if (!windowed) return;
    const int new_w = min_w * scale;
    const int new_h = min_h * scale;
    if (w < new_w || h < new_h || !grow_only) {
        SDL_SetWindowSize(window, new_w, new_h);
        // The window manager may not grant the whole size: take the scale the
        // window really got.
        if (absolute) scale_window(0, grow_only, false);
    }
}

int window_refresh_rate() {
    SDL_DisplayMode mode;
    int display = attached_window ? SDL_GetWindowDisplayIndex(attached_window) : 0;
    if (display < 0) display = 0;
    if (SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0) return mode.refresh_rate;
    return 60;
}
