// X errors recorded instead of fatal (see x_errors.h). Xlib is reached
// through the copy SDL has already loaded, so that kelo86 does not link it.
#include "frontend/x_errors.h"

#include <SDL.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#if __has_include(<X11/Xlib.h>)
#include <X11/Xlib.h>
#define KELO_HAVE_XLIB 1
#else
#define KELO_HAVE_XLIB 0
#endif

namespace {

#if KELO_HAVE_XLIB
using SetErrorHandler = XErrorHandler (*)(XErrorHandler);
using GetErrorText = int (*)(Display*, int, char*, int);

GetErrorText g_get_error_text = nullptr;

// The first error since the last take. X calls come from the main thread
// only (and the OpenGL probe's child), so no lock is needed.
struct Recorded {
    bool any = false;
    Display* display = nullptr;
    int error_code = 0;
    int request_code = 0;
    int minor_code = 0;
};
Recorded g_first;

int record_x_error(Display* display, XErrorEvent* e) {
    if (!g_first.any) g_first = Recorded{true, display, e->error_code, e->request_code, e->minor_code};
    return 0;
}
#endif

}  // namespace

bool x_errors_catch() {
#if KELO_HAVE_XLIB
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0) return false;
    void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!xlib) return false;
    auto set_handler = reinterpret_cast<SetErrorHandler>(dlsym(xlib, "XSetErrorHandler"));
    g_get_error_text = reinterpret_cast<GetErrorText>(dlsym(xlib, "XGetErrorText"));
    if (!set_handler) return false;
    set_handler(record_x_error);
    return true;
#else
    return false;
#endif
}

std::string x_errors_take() {
#if KELO_HAVE_XLIB
    if (!g_first.any) return {};
    const Recorded r = g_first;
    g_first = Recorded{};
    char name[256] = "";
    if (g_get_error_text) g_get_error_text(r.display, r.error_code, name, int(sizeof name));
    char text[400];
    std::snprintf(text, sizeof text, "X error %s, request %d.%d", name[0] ? name : "?", r.request_code,
                  r.minor_code);
    return text;
#else
    return {};
#endif
}
