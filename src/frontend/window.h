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
// added to the scale the window size already fits, and a step up stops at the
// largest scale whose window fits the display's usable area (never below the
// scale the window already fits). grow_only: the window is only resized when
// it is smaller than the new size. window_scale is updated even in
// full screen, where the window itself is left alone. Does nothing before a
// window is attached. Main thread only; the caller holds the machine lock or the
// DisplaySync mutex, so the cell size is read without taking the mutex again.
void scale_window(int a, bool grow_only, bool absolute);

// A glyph size change: the window keeps its scale in the new cell size. A
// window at the size this code last gave it follows the glyphs both ways (640 x
// 400 back to 640 x 350 when 40 columns give way to 80 again); one the player
// sized himself only grows when the new screen no longer fits.
void window_follow_glyphs();

// The display queries and mode switch behind the full-screen toggle and the
// size steps; SDL's by default, replaced by tests. A null query is taken as
// unknown (no bound on the size steps, no move before full screen).
struct WindowHost {
    int (*desktop_size)(SDL_Window* window, int* w, int* h);  // 0, or -1 with the SDL error set
    int (*set_fullscreen)(SDL_Window* window, bool on);       // 0, or -1 with the SDL error set
    // The room the window's display leaves a window's contents (the usable
    // area, without panels, less the window's frame): 0, or -1.
    int (*usable_size)(SDL_Window* window, int* w, int* h);
    // The top-left corner of the window's display: 0, or -1.
    int (*display_origin)(SDL_Window* window, int* x, int* y);
};
extern WindowHost g_window_host;

// Alt+Enter. Into full screen: the window size and position are saved, the
// window moves to its display's origin (no window manager may do it), takes
// the desktop size of the display and goes full screen, and the mouse is
// captured (relative mode). Back: the saved position and size, grown only when
// the glyphs grew meanwhile, and the mouse is released. When the desktop size cannot be read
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
