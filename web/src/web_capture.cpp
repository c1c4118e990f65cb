// The capture hotkeys in the browser (see web_capture.h).
#include "web_capture.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "capture/capture.h"
#include "capture/capture_name.h"
#include "capture/screenshot.h"
#include "machine/blink.h"

namespace {

std::string gif_path, wav_path;
// Files completed on the way (a GIF that ended when the picture changed size),
// not yet handed to the page.
std::vector<std::string> finished;

// The first free name of pattern in the capture folder, created empty, with
// its path; null with the window's message.
FILE* find_free_path(const char* pattern, std::string* path) {
    mkdir(WEB_CAPTURE_DIR, 0777);
    char name[CAPTURE_NAME_SIZE];
    FILE* f = find_free_name(pattern, name, WEB_CAPTURE_DIR);
    if (f) *path = std::string(WEB_CAPTURE_DIR) + "/" + name;
    return f;
}

const char* base_name(const std::string& path) { return path.c_str() + path.rfind('/') + 1; }

}  // namespace

std::string web_screenshot(Machine* m, double now_ms) {
    std::string path;
    FILE* f = find_free_path("screen%d.png", &path);
    if (!f) return "";
    if (write_screenshot(f, m, machine_blink_mode(m, uint32_t(uint64_t(now_ms)))) != 0) return "";
    return path;
}

namespace {

// Starts a recording into the next free screenN.gif, with its message; null
// (and the message why) when it cannot.
GifRecorder* start_gif(const Machine* m, bool optimized) {
    std::string path;
    FILE* f = find_free_path("screen%d.gif", &path);
    if (!f) return nullptr;
    GifRecorder* r = gif_start(f, optimized, m);
    if (!r) {
        std::remove(path.c_str());
        std::fprintf(stderr, "Could not start GIF writing - internal error!\n");
        return nullptr;
    }
    gif_path = path;
    std::fprintf(stderr, "GIF writing started [%s, %s].\n", base_name(path),
                 optimized ? "optimized" : "unoptimized");
    return r;
}

// The picture changed its size: this file ends, goes to the page's downloads,
// and the next one goes on.
GifRecorder* gif_rollover(GifRecorder* ending, const Machine* m) {
    const bool optimized = gif_optimized(ending);
    if (gif_finish(ending) == 0) finished.push_back(gif_path);
    return start_gif(m, optimized);
}

}  // namespace

std::string web_gif_toggle(Machine* m, bool optimized) {
    g_gif_rollover = gif_rollover;
    if (gif_active()) {
        const std::string done = gif_path;
        const bool ok = gif_finish(gif_detach()) == 0;
        std::fprintf(stderr, "GIF writing stopped.\n");
        return ok ? done : "";
    }
    GifRecorder* r = start_gif(m, optimized);
    if (r) gif_attach(r);
    return "";
}

std::string web_wav_toggle(Machine*) {
    if (wav_active()) {
        const std::string done = wav_path;
        const bool ok = wav_finish(wav_detach(std::trunc(g_last_tick_ms))) == 0;
        std::fprintf(stderr, "Audio writing stopped.\n");
        return ok ? done : "";
    }
    std::string path;
    FILE* f = find_free_path("audio%d.wav", &path);
    if (!f) return "";
    WavRecorder* r = wav_start(f, g_last_tick_ms);
    if (!r) {
        std::remove(path.c_str());
        std::fprintf(stderr, "Could not start audio writing - internal error!\n");
        return "";
    }
    wav_attach(r);
    wav_path = path;
    std::fprintf(stderr, "Audio writing started [%s].\n", base_name(path));
    return "";
}

std::string web_capture_finished() {
    if (finished.empty()) return "";
    std::string path = finished.front();
    finished.erase(finished.begin());
    return path;
}

void web_capture_stop_all() {
    DetachedRecordings r = capture_detach_all(std::trunc(g_last_tick_ms));
    capture_finish_all(r);
    if (r.gif) std::remove(gif_path.c_str());
    if (r.wav) std::remove(wav_path.c_str());
}
