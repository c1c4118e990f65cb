// The host services of the machine (machine/host.h) answered by SDL: the
// millisecond clock and the message boxes. A box that cannot be shown (no
// display, or SDL has no video) is written to standard error instead, so that
// a run without a display never stops on it.
#pragma once

// Points g_host at SDL_GetTicks and the SDL warning box.
void sdl_host_install();

// An error box (SDL_MESSAGEBOX_ERROR) with no parent window; returns when the
// user has closed it, or at once with the text on stderr when it cannot be shown.
void show_error_box(const char* title, const char* text);
// The same with a warning box (SDL_MESSAGEBOX_WARNING).
void show_warning_box(const char* title, const char* text);
