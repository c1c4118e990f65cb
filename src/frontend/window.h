// The window's size, always a whole multiple of one 80 x 25 text screen in the
// current glyph size, and the switch between window and full screen; the
// window itself is created by the renderer's init.
#pragma once

#include <cstdint>
#include <string>

struct SDL_Window;

// 1 while a window is shown, 0 in full screen.
extern uint8_t windowed;
// The current scale, 1 = one 80 x 25 screen of cells.
extern int window_scale;

// Tells the window code which window the renderer opened (null: none yet).
void window_attach(SDL_Window* window);
SDL_Window* window_current();

// The largest k >= 1 with w >= k min_w and h >= k min_h.
int window_fit_scale(int w, int h, int min_w, int min_h);

// Sets the window to a whole multiple of the minimum size (80 x 25 cells of the
// DisplaySync cell size). absolute: a is the new scale; otherwise a is a step
// added to the scale the window size already fits. grow_only: the window is only
// resized when it is smaller than the new size. window_scale is updated even in
// full screen, where the window itself is left alone. Does nothing before a
// window is attached. Main thread only; the caller holds the machine lock or the
// DisplaySync mutex, so the cell size is read without taking the mutex again.
void scale_window(int a, bool grow_only, bool absolute);

// The display queries and mode switch behind the full-screen toggle; SDL's by
// default, replaced by tests to make them fail.
struct WindowHost {
    int (*desktop_size)(SDL_Window* window, int* w, int* h);  // 0, or -1 with the SDL error set
    int (*set_fullscreen)(SDL_Window* window, bool on);       // 0, or -1 with the SDL error set
};
extern WindowHost g_window_host;

// Alt+Enter. Into full screen: the window size is saved, the window takes the
// desktop size of its display and goes full screen, and the mouse is captured
// (relative mode). Back: the saved size, grown only when the glyphs grew
// meanwhile, and the mouse is released. When the desktop size cannot be read
// or the switch fails, the error is logged and the window, windowed and the
// mouse mode stay as they were; returns false then.
bool fullscreen_toggle();

// Frame pacing for when presenting does not wait for the display (no vsync:
// Xvfb, no compositor, a hidden or minimised window). The display's refresh
// rate of the window, or 60 when it cannot be found out.
int window_refresh_rate();

// The window title: "Kelo VERSION", then " - " and the world when one was
// named, then " [recording GIF]", " [recording WAV]" or " [recording GIF,
// WAV]" while recordings run.
std::string window_title_text(const std::string& world, bool gif, bool wav);
// The world the title names from now on (empty: none).
void window_title_set_world(const std::string& world);
// Sets the attached window's title for the recordings now running (main thread).
void window_title_update(bool gif, bool wav);
