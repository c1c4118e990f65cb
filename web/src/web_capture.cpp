// The capture hotkeys in the browser (see web_capture.h).
#include "web_capture.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "capture/capture.h"
#include "capture/screenshot.h"
#include "render/blink.h"

namespace {

constexpr int NAME_LIMIT = 10000;

std::string gif_path, wav_path;

// The first free name of pattern in the capture folder, created empty, or
// null with the window's message.
FILE* find_free_name(const char* pattern, std::string* path) {
    mkdir(WEB_CAPTURE_DIR, 0777);
    char name[32];
    for (int n = 0; n < NAME_LIMIT; ++n) {
        std::snprintf(name, sizeof name, pattern, n);
        *path = std::string(WEB_CAPTURE_DIR) + "/" + name;
        FILE* f = std::fopen(path->c_str(), "wbx");
        if (f) return f;
        if (errno == EEXIST) continue;
        std::fprintf(stderr, "Could not open file '%s' for writing!\n", name);
        return nullptr;
    }
    std::fprintf(stderr, "Could not generate filename to write to!\n");
    return nullptr;
}

const char* base_name(const std::string& path) { return path.c_str() + path.rfind('/') + 1; }

}  // namespace

std::string web_screenshot(Machine* m, double now_ms) {
    std::string path;
    FILE* f = find_free_name("screen%d.png", &path);
    if (!f) return "";
    if (write_screenshot(f, m, machine_blink_mode(m, uint32_t(uint64_t(now_ms)))) != 0) return "";
    return path;
}

std::string web_gif_toggle(Machine* m, bool optimized) {
    if (gif_active()) {
        const std::string done = gif_path;
        const bool ok = gif_finish(gif_detach()) == 0;
        std::fprintf(stderr, "GIF writing stopped.\n");
        return ok ? done : "";
    }
    std::string path;
    FILE* f = find_free_name("screen%d.gif", &path);
    if (!f) return "";
    GifRecorder* r = gif_start(f, optimized, m);
    if (!r) {
        std::remove(path.c_str());
        std::fprintf(stderr, "Could not start GIF writing - internal error!\n");
        return "";
    }
    gif_attach(r);
    gif_path = path;
    std::fprintf(stderr, "GIF writing started [%s, %s].\n", base_name(path),
                 optimized ? "optimized" : "unoptimized");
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
    FILE* f = find_free_name("audio%d.wav", &path);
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

void web_capture_stop_all() {
    DetachedRecordings r = capture_detach_all(std::trunc(g_last_tick_ms));
    capture_finish_all(r);
    if (r.gif) std::remove(gif_path.c_str());
    if (r.wav) std::remove(wav_path.c_str());
}
