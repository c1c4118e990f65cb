// SDL for the front-end unit tests: the dummy video driver, so windows, event
// queues and software renderers work without a display.
#pragma once

#include <SDL.h>

#include <cstdlib>

inline bool sdl_test_video() {
    if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    return SDL_Init(SDL_INIT_VIDEO) == 0;
}
