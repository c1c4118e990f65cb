// Window sizing and full screen: the window is kept at a whole multiple of one
// 80 x 25 text screen in the current glyph size, and never smaller than one
// screen. Screenshots and recordings are in capture_control.cpp.
#include "frontend/window.h"

#include <SDL.h>

#include "frontend/input.h"
#include "machine/display_sync.h"

// Here fullscreen_toggle changes it only once the mode switch has succeeded; scale_window reads it
// to decide whether the window may be resized.
uint8_t windowed = 1;
int window_scale = 1;

namespace {

SDL_Window* attached_window = nullptr;
// The window size and position taken when full screen was entered.
int saved_w = 0;
int saved_h = 0;
int saved_x = 0;
int saved_y = 0;
// The size this code last gave the window; another size is the player's.
int given_w = -1;
// No real window has the size -1, so until set_size has run the window counts as sized by the
// player.
int given_h = -1;

int sdl_desktop_size(SDL_Window* window, int* w, int* h) {
    const int display = SDL_GetWindowDisplayIndex(window);
    if (display < 0) return -1;
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(display, &mode) != 0) return -1;
    *w = mode.w;
    *h = mode.h;
    return 0;
}

int sdl_set_fullscreen(SDL_Window* window, bool on) {
    // This full-screen mode takes its resolution from the window's size, which is why
    // fullscreen_toggle sets the desktop size before calling it.
    return SDL_SetWindowFullscreen(window, on ? SDL_WINDOW_FULLSCREEN : 0) == 0 ? 0 : -1;
}

int sdl_usable_size(SDL_Window* window, int* w, int* h) {
    const int display = SDL_GetWindowDisplayIndex(window);
    SDL_Rect usable;
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0) return -1;
    int top = 0, left = 0, bottom = 0, right = 0;
    // Where the frame's size cannot be found out, it counts as zero and the whole usable area is
    // offered.
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
    *w = usable.w - left - right;
    *h = usable.h - top - bottom;
    return 0;
}

int sdl_display_origin(SDL_Window* window, int* x, int* y) {
    const int display = SDL_GetWindowDisplayIndex(window);
    SDL_Rect bounds;
    if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) return -1;
    *x = bounds.x;
    *y = bounds.y;
    return 0;
}

void set_size(SDL_Window* window, int w, int h) {
    SDL_SetWindowSize(window, w, h);
    // Read back rather than copied from w and h, so that window_follow_glyphs later compares with
    // the size SDL reports.
    SDL_GetWindowSize(window, &given_w, &given_h);
}

}  // namespace

WindowHost g_window_host = {sdl_desktop_size, sdl_set_fullscreen, sdl_usable_size, sdl_display_origin};

void window_attach(SDL_Window* window) { attached_window = window; }
SDL_Window* window_current() { return attached_window; }

int window_fit_scale(int w, int h, int min_w, int min_h) {
    // With a minimum of zero or less in both directions the loop below would not end.
    if (min_w <= 0 || min_h <= 0) return 1;
    // For a minimum of 640 x 400, a window of 1300 x 1000 gives 2: 1280 x 800 fits, but 1920 is
    // too wide. A window below the minimum still gives 1.
    int k = 1;
    while (w >= (k + 1) * min_w && h >= (k + 1) * min_h) ++k;
    return k;
}

void scale_window(int a, bool grow_only, bool absolute) {
    SDL_Window* window = attached_window;
    if (!window) return;
    const int min_w = g_display_sync.cell_width * 80;
    const int min_h = g_display_sync.cell_height * 25;
    // Renewed on each call, since the cell size may have changed since the last one.
    SDL_SetWindowMinimumSize(window, min_w, min_h);
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    const int fit = window_fit_scale(w, h, min_w, min_h);
    int scale = absolute ? a : fit + a;
    int room_w = 0, room_h = 0;
    if (!absolute && a > 0 && g_window_host.usable_size &&
        g_window_host.usable_size(window, &room_w, &room_h) == 0) {
        const int largest = window_fit_scale(room_w, room_h, min_w, min_h);
        // With 640 x 400 cells and room for 1880 x 1000, largest is 2, so a step up from 2 stays
        // at 2. A window already at 3 keeps 3 instead of shrinking on a step up.
        if (scale > largest) scale = largest > fit ? largest : fit;
    }
    // A step down from scale 1 arrives here as 0.
    if (scale <= 0) scale = 1;
    window_scale = scale;
    if (!windowed) return;
    const int new_w = min_w * scale;
    const int new_h = min_h * scale;
    if (w < new_w || h < new_h || !grow_only) {
        set_size(window, new_w, new_h);
        // The window manager may not grant the whole size: take the scale the
        // window really got.
        if (absolute) scale_window(0, grow_only, false);
    }
}

void window_follow_glyphs() {
    SDL_Window* window = attached_window;
    if (!window) return;
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    // A difference in one direction is enough to make it the player's size, which may then grow
    // but not shrink.
    const bool players = w != given_w || h != given_h;
    scale_window(window_scale, players || !windowed, true);
}

bool fullscreen_toggle() {
    SDL_Window* window = attached_window;
    if (!window) return false;
    if (windowed) {
        int w = 0, h = 0, desktop_w = 0, desktop_h = 0;
        SDL_GetWindowSize(window, &w, &h);
        // Asked before anything is changed, so a failure here has nothing to undo.
        if (g_window_host.desktop_size(window, &desktop_w, &desktop_h) != 0) {
            SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Could not read the desktop size! %s", SDL_GetError());
            return false;
        }
        int x = 0, y = 0, origin_x = 0, origin_y = 0;
        SDL_GetWindowPosition(window, &x, &y);
        // Without a window manager nothing else moves it: a full-screen window
        // left at its old place would hang off the display.
        const bool move =
            g_window_host.display_origin && g_window_host.display_origin(window, &origin_x, &origin_y) == 0;
        if (move) SDL_SetWindowPosition(window, origin_x, origin_y);
        SDL_SetWindowSize(window, desktop_w, desktop_h);
        if (g_window_host.set_fullscreen(window, true) != 0) {
            SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Could not switch to full screen! %s", SDL_GetError());
            SDL_SetWindowSize(window, w, h);
            if (move) SDL_SetWindowPosition(window, x, y);
            return false;
        }
        // Stored only after the switch worked; until then the old values stay in locals, which the
        // failure path above uses to put the window back.
        saved_w = w;
        saved_h = h;
        saved_x = x;
        saved_y = y;
        windowed = 0;
        g_input_host.set_relative_mouse(true);
        return true;
    }
    if (g_window_host.set_fullscreen(window, false) != 0) {
        SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Could not leave full screen! %s", SDL_GetError());
        return false;
    }
    // windowed first: scale_window leaves the window alone in full screen.
    windowed = 1;
    // Set directly and not through set_size, so a size the player chose before full screen still
    // counts as his afterwards.
    SDL_SetWindowSize(window, saved_w, saved_h);
    SDL_SetWindowPosition(window, saved_x, saved_y);
    // Step 0 works out window_scale again from the restored size. A window saved at 640 x 350
    // grows to 640 x 400 if the cells became taller meanwhile.
    scale_window(0, true, false);
    g_input_host.set_relative_mouse(false);
    return true;
}

int window_refresh_rate() {
    SDL_DisplayMode mode;
    int display = attached_window ? SDL_GetWindowDisplayIndex(attached_window) : 0;
    // A failed query falls back to the first display; SDL reports an unspecified rate as 0, which
    // ends in the 60 below.
    if (display < 0) display = 0;
    if (SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0) return mode.refresh_rate;
    return 60;
}

namespace {

std::string g_title_world;

}  // namespace

std::string window_title_text(const std::string& world, bool gif, bool wav) {
    std::string title = std::string("Kelo ") + KELO_VERSION;
    if (!world.empty()) title += " - " + world;
    if (gif || wav)
        title += std::string(" [recording ") + (gif && wav ? "GIF, WAV" : gif ? "GIF" : "WAV") + "]";
    return title;
}

// Only remembers the name; the window shows it at the next window_title_update.
void window_title_set_world(const std::string& world) { g_title_world = world; }

void window_title_update(bool gif, bool wav) {
    if (attached_window)
        SDL_SetWindowTitle(attached_window, window_title_text(g_title_world, gif, wav).c_str());
}
