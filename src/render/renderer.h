// The renderer interface: a table of eight operations that the main loop calls
// on the main thread, implemented by the OpenGL renderer (gl_renderer.h), which
// start-up tries first, and the software (SDL renderer) one (sdl_renderer.h). Both share the blink rule
// (machine/blink.h) and the integer scale and letterbox rule below. Neither draws a text cursor.
#pragma once

#include <cstdint>

#include "machine/blink.h"

struct SDL_Window;

struct RenderSize {
    int width;
    int height;
};

// Where the 80 x 25 cell screen goes in the drawable area: scale is a whole
// multiple (at least 1); x and y are negative when the drawable is smaller than
// the screen, which crops it evenly.
struct ScreenPlacement {
    int scale;
    int x;
    int y;
    int width;
    int height;
};

// Drawable size W x H, cell size cw x ch (the screen is 80 cw x 25 ch in both
// column modes). The rest of the drawable is black.
ScreenPlacement screen_placement(int drawable_w, int drawable_h, int cell_w, int cell_h);

// Slot order is fixed: init, deinit, set_charset, set_palette, screen_changed,
// draw, get_window, get_output_size.
struct RendererOps {
    // Opens the window and the drawing context; 0 on success, -1 on failure
    // with the SDL error text describing the cause.
    int (*init)(const char* title, int cell_w, int cell_h);
    void (*deinit)();
    // 256 glyphs of cell_h bytes, one byte per pixel row, bit 7 leftmost. The
    // renderer keeps its own copy.
    void (*set_charset)(int cell_w, int cell_h, const uint8_t* glyphs);
    // 16 colours 0xFFRRGGBB; the renderer keeps its own copy.
    void (*set_palette)(const uint32_t* colors);
    // The snapshot differs from the last one drawn, or the window lost or moved
    // its content: the next draw must present a new frame.
    void (*screen_changed)(const uint8_t* snapshot);
    // snapshot: 4000 bytes of text memory (character, attribute per cell).
    // Presents a frame only when something changed since the last one (the
    // calls above, or another blink mode); otherwise the screen stays as it is.
    void (*draw)(const uint8_t* snapshot, BlinkMode mode);
    SDL_Window* (*get_window)();
    RenderSize (*get_output_size)();
};

// Column count of the snapshot handed to draw (80 or 40). The main loop sets it
// under the machine lock from the video mode; renderers read it on the main
// thread, so they never touch the machine record themselves.
extern int g_render_columns;
