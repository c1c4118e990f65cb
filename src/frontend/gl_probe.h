// Which OpenGL the display offers, found out in a short-lived child process so
// that this process never loads the OpenGL driver when it will not draw with
// it. Mesa's CPU rasterisers (llvmpipe, softpipe) bring tens of megabytes of
// code generator with them and cost more CPU per frame than SDL's own software
// renderer.
#pragma once

#include <string>

struct GlProbe {
    int pid = -1;
    int fd = -1;
};

// Forks the child: it opens a hidden 1 x 1 OpenGL window on the display,
// writes the GL_RENDERER string to a pipe and exits. Call before SDL_Init and
// before any thread exists. A failed fork gives a probe that answers nothing.
GlProbe gl_probe_start();

// The renderer string, or empty when the child could not tell within
// timeout_ms (no display, no OpenGL, an X error, a crash). Reaps the child.
// When failed is not null it is set when a child ran and gave no clean answer
// (it died, failed, or was cut short): OpenGL is then not to be tried here.
// A probe that never ran (a failed fork) tells nothing either way.
std::string gl_probe_finish(GlProbe* probe, int timeout_ms, bool* failed = nullptr);

// True for the renderer strings of Mesa's CPU rasterisers.
bool is_cpu_rasteriser(const std::string& gl_renderer);
