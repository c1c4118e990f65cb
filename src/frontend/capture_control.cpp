// Capture control (see capture_control.h). Stopping a recording detaches it
// from the tick and speaker hooks under the machine lock, so nothing can reach
// it any more; the file is completed after the lock is released.
#include "frontend/capture_control.h"

#include <SDL.h>

#include <cerrno>
#include <cmath>

#include "audio/speaker.h"
#include "capture/capture.h"
#include "capture/screenshot.h"
#include "frontend/input.h"
#include "frontend/machine_lock.h"
#include "frontend/window.h"
#include "render/blink.h"

namespace {

// Recordings stopped during one event polling, waiting for the lock to go.
// Host key repeat can stop more than one in a poll; when the list is full the
// file is completed at once, under the lock.
constexpr int STOPPED_MAX = 4;
GifRecorder* stopped_gif[STOPPED_MAX];
int stopped_gif_count = 0;
WavRecorder* stopped_wav[STOPPED_MAX];
int stopped_wav_count = 0;

double last_tick_whole_ms() { return std::trunc(g_last_tick_ms); }

void hotkey_fullscreen(Machine*) { fullscreen_toggle(); }

}  // namespace

FILE* find_free_name(const char* pattern, char* name) {
    for (int n = 0; n < CAPTURE_NAME_LIMIT; ++n) {
        std::snprintf(name, CAPTURE_NAME_SIZE, pattern, n);
        // "x": created here or not at all; an existing file is left untouched.
        FILE* f = std::fopen(name, "wbx");
        if (f) return f;
        if (errno == EEXIST) continue;
        std::fprintf(stderr, "Could not open file '%s' for writing!\n", name);
        return nullptr;
    }
    std::fprintf(stderr, "Could not generate filename to write to!\n");
    return nullptr;
}

void capture_screenshot(Machine* m) {
    char name[CAPTURE_NAME_SIZE];
    FILE* f = find_free_name("screen%d.png", name);
    if (!f) return;
    write_screenshot(f, m, machine_blink_mode(m, SDL_GetTicks()));
}

void capture_gif_toggle(Machine* m, bool optimized) {
    if (gif_active()) {
        GifRecorder* r = gif_detach();
        if (stopped_gif_count < STOPPED_MAX) {
            stopped_gif[stopped_gif_count++] = r;
        } else {
            gif_finish(r);
            std::fprintf(stderr, "GIF writing stopped.\n");
        }
        return;
    }
    char name[CAPTURE_NAME_SIZE];
    FILE* f = find_free_name("screen%d.gif", name);
    if (!f) return;
    GifRecorder* r = gif_start(f, optimized, m);
    if (!r) {
        // The file was created just now, empty, by this call: take it away.
        std::remove(name);
        std::fprintf(stderr, "Could not start GIF writing - internal error!\n");
        return;
    }
    gif_attach(r);
    std::fprintf(stderr, "GIF writing started [%s, %s].\n", name, optimized ? "optimized" : "unoptimized");
}

void capture_wav_toggle(Machine*) {
    if (wav_active()) {
        WavRecorder* r = wav_detach(last_tick_whole_ms());
        if (stopped_wav_count < STOPPED_MAX) {
            stopped_wav[stopped_wav_count++] = r;
        } else {
            wav_finish(r);
            std::fprintf(stderr, "Audio writing stopped.\n");
        }
        return;
    }
    char name[CAPTURE_NAME_SIZE];
    FILE* f = find_free_name("audio%d.wav", name);
    if (!f) return;
    WavRecorder* r = wav_start(f, g_last_tick_ms);
    if (!r) {
        std::remove(name);
        std::fprintf(stderr, "Could not start audio writing - internal error!\n");
        return;
    }
    wav_attach(r);
    std::fprintf(stderr, "Audio writing started [%s].\n", name);
}

void capture_finish_stopped() {
    // Only the main thread fills and empties the lists.
    for (int i = 0; i < stopped_gif_count; ++i) {
        gif_finish(stopped_gif[i]);
        std::fprintf(stderr, "GIF writing stopped.\n");
    }
    stopped_gif_count = 0;
    for (int i = 0; i < stopped_wav_count; ++i) {
        wav_finish(stopped_wav[i]);
        std::fprintf(stderr, "Audio writing stopped.\n");
    }
    stopped_wav_count = 0;
}

void capture_shutdown() {
    capture_finish_stopped();
    machine_acquire();
    DetachedRecordings running = capture_detach_all(last_tick_whole_ms());
    machine_release();
    capture_finish_all(running);
}

void install_hotkey_actions() {
    g_hotkeys.screenshot = capture_screenshot;
    g_hotkeys.gif_toggle = capture_gif_toggle;
    g_hotkeys.wav_toggle = capture_wav_toggle;
    g_hotkeys.fullscreen_toggle = hotkey_fullscreen;
}
