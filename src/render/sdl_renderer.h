// The software renderer: an SDL renderer with one streaming ARGB8888 texture of
// 80 x 25 cells, rasterised on the CPU when something changed and scaled by SDL
// with nearest-pixel sampling. Used when OpenGL cannot be set up, when it
// rasterises on the CPU (unless the user asked for it), or when the user named
// another SDL render driver.
#pragma once

#include "render/renderer.h"

struct SDL_Renderer;

extern const RendererOps sdl_renderer_ops;

// on: init takes SDL's "software" render driver straight away, drawing into
// the window's own (X11 shared-memory) image, instead of letting SDL pick a
// driver (OpenGL first), so that no OpenGL driver is loaded. For a display
// whose OpenGL rasterises on the CPU.
void sdl_renderer_use_software_driver(bool on);

// Makes the software renderer draw with a renderer made elsewhere (for example
// SDL_CreateSoftwareRenderer on a surface), instead of opening a window in init.
// The window may be null. deinit destroys both.
void sdl_renderer_adopt(SDL_Window* window, SDL_Renderer* renderer);
