// Capture control (see capture_control.h). Stopping a recording detaches it
// from the tick and speaker hooks under the machine lock, so nothing can reach
// it any more; the file is completed after the lock is released. A WAV file is
// synthesised whole when it is completed, which takes up to a second or more
// for a long recording, so that runs on a thread of its own and the window
// keeps drawing and answering meanwhile.
#include "frontend/capture_control.h"

#include <SDL.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/speaker.h"
#include "capture/capture.h"
#include "capture/screenshot.h"
#include "frontend/input.h"
#include "frontend/machine_lock.h"
#include "frontend/menu.h"
#include "frontend/record_control.h"
#include "frontend/state_control.h"
#include "frontend/window.h"
#include "frontend/window_input.h"
#include "frontend/world_drop.h"
#include "machine/blink.h"

namespace {

// Recordings stopped during one event polling, waiting for the lock to go.
// Host key repeat can stop more than one in a poll; when the list is full the
// file is completed at once, under the lock.
constexpr int STOPPED_MAX = 4;
GifRecorder* stopped_gif[STOPPED_MAX];
char stopped_gif_name[STOPPED_MAX][CAPTURE_NAME_SIZE];
int stopped_gif_count = 0;
WavRecorder* stopped_wav[STOPPED_MAX];
char stopped_wav_name[STOPPED_MAX][CAPTURE_NAME_SIZE];
int stopped_wav_count = 0;
// The names of the active recordings, for the message when their file could
// not be completed.
char gif_name[CAPTURE_NAME_SIZE];
char wav_name[CAPTURE_NAME_SIZE];

double last_tick_whole_ms() { return std::trunc(g_last_tick_ms); }

void report_incomplete(const char* name) { std::fprintf(stderr, "Could not write '%s' completely!\n", name); }

// A capture file that could not be completed (a full disk, a size limit) is
// no picture or recording, only a broken file: it goes.
void finish_gif_quietly(GifRecorder* r, const char* name, bool report) {
    if (gif_finish(r) >= 0) return;
    if (report) report_incomplete(name);
    std::remove(name);
}
void finish_wav_quietly(WavRecorder* r, const char* name, bool report) {
    if (wav_finish(r) >= 0) return;
    if (report) report_incomplete(name);
    std::remove(name);
}
void finish_gif(GifRecorder* r, const char* name) {
    finish_gif_quietly(r, name, true);
    std::fprintf(stderr, "GIF writing stopped.\n");
}
void finish_wav(WavRecorder* r, const char* name) {
    finish_wav_quietly(r, name, true);
    std::fprintf(stderr, "Audio writing stopped.\n");
}

// WAV files being completed in the background; only the main thread starts,
// reaps and joins them.
struct Finisher {
    std::thread thread;
    std::atomic<bool> done{false};
    char name[CAPTURE_NAME_SIZE];
};
std::vector<std::unique_ptr<Finisher>> finishers;

void reap_finishers(bool wait) {
    for (auto it = finishers.begin(); it != finishers.end();) {
        if (wait || (*it)->done.load()) {
            (*it)->thread.join();
            it = finishers.erase(it);
        } else {
            ++it;
        }
    }
}

void finish_wav_in_background(WavRecorder* r, const char* name) {
    reap_finishers(false);
    try {
        auto f = std::make_unique<Finisher>();
        Finisher* p = f.get();
        std::memcpy(p->name, name, CAPTURE_NAME_SIZE);
        finishers.push_back(nullptr);  // room first: push_back after the thread starts must not throw
        p->thread = std::thread([r, p] {
            finish_wav(r, p->name);
            p->done.store(true);
        });
        finishers.back() = std::move(f);
        return;
    } catch (const std::exception&) {
        if (!finishers.empty() && !finishers.back()) finishers.pop_back();
    }
    finish_wav(r, name);  // no thread to be had: here, then
}

void hotkey_fullscreen(Machine*) { fullscreen_toggle(); }

// Starts a recording into the next free screenN.gif, with its message; null
// (and the message why) when it cannot.
GifRecorder* start_gif(const Machine* m, bool optimized) {
    char name[CAPTURE_NAME_SIZE];
    FILE* f = find_free_name("screen%d.gif", name);
    if (!f) return nullptr;
    GifRecorder* r = gif_start(f, optimized, m);
    if (!r) {
        // The file was created just now, empty, by this call: take it away.
        std::remove(name);
        std::fprintf(stderr, "Could not start GIF writing - internal error!\n");
        return nullptr;
    }
    std::memcpy(gif_name, name, CAPTURE_NAME_SIZE);
    std::fprintf(stderr, "GIF writing started [%s, %s].\n", name, optimized ? "optimized" : "unoptimized");
    return r;
}

// The picture changed its size: this file ends (completed here, on the tick's
// thread: the tick holds the machine lock, and the main thread's list of
// stopped recordings is its own) and the next one goes on.
GifRecorder* gif_rollover(GifRecorder* ending, const Machine* m) {
    const bool optimized = gif_optimized(ending);
    finish_gif(ending, gif_name);
    return start_gif(m, optimized);
}

}  // namespace

void capture_screenshot(Machine* m) {
    char name[CAPTURE_NAME_SIZE];
    FILE* f = find_free_name("screen%d.png", name);
    if (!f) return;
    // The picture's time is the mark's: a replay takes the same one there.
    const uint32_t now = SDL_GetTicks();
    window_input_at(m, input_event(REC_SCREENSHOT), double(now));
    if (write_screenshot(f, m, machine_blink_mode(m, now)) < 0) std::remove(name);
}

void capture_gif_toggle(Machine* m, bool optimized) {
    if (gif_active()) {
        GifRecorder* r = gif_detach();
        window_title_update(false, wav_active());
        if (stopped_gif_count < STOPPED_MAX) {
            std::memcpy(stopped_gif_name[stopped_gif_count], gif_name, CAPTURE_NAME_SIZE);
            stopped_gif[stopped_gif_count++] = r;
        } else {
            finish_gif(r, gif_name);
        }
        return;
    }
    if (GifRecorder* r = start_gif(m, optimized)) {
        gif_attach(r);
        window_title_update(true, wav_active());
    }
}

void capture_wav_toggle(Machine*) {
    if (wav_active()) {
        WavRecorder* r = wav_detach(last_tick_whole_ms());
        window_title_update(gif_active(), false);
        if (stopped_wav_count < STOPPED_MAX) {
            std::memcpy(stopped_wav_name[stopped_wav_count], wav_name, CAPTURE_NAME_SIZE);
            stopped_wav[stopped_wav_count++] = r;
        } else {
            finish_wav_in_background(r, wav_name);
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
    window_title_update(gif_active(), true);
    std::memcpy(wav_name, name, CAPTURE_NAME_SIZE);
    std::fprintf(stderr, "Audio writing started [%s].\n", name);
}

void capture_finish_stopped() {
    // Only the main thread fills and empties the lists.
    for (int i = 0; i < stopped_gif_count; ++i) finish_gif(stopped_gif[i], stopped_gif_name[i]);
    stopped_gif_count = 0;
    for (int i = 0; i < stopped_wav_count; ++i) finish_wav_in_background(stopped_wav[i], stopped_wav_name[i]);
    stopped_wav_count = 0;
}

void capture_wait_for_files() { reap_finishers(true); }

void capture_shutdown() {
    capture_finish_stopped();
    capture_wait_for_files();
    machine_acquire();
    DetachedRecordings running = capture_detach_all(last_tick_whole_ms());
    machine_release();
    finish_gif_quietly(running.gif, gif_name, false);
    finish_wav_quietly(running.wav, wav_name, false);
}

void install_hotkey_actions() {
    g_hotkeys.screenshot = capture_screenshot;
    g_hotkeys.gif_toggle = capture_gif_toggle;
    g_gif_rollover = gif_rollover;
    g_hotkeys.wav_toggle = capture_wav_toggle;
    g_hotkeys.fullscreen_toggle = hotkey_fullscreen;
    g_hotkeys.state_save = state_save_hotkey;
    g_hotkeys.state_load = state_load_hotkey;
    g_hotkeys.record_toggle = record_toggle_hotkey;
    g_menu_state_files.list = state_listing;
    g_menu_state_files.load = [](Machine* m, const std::string& name, std::string* problem) {
        return state_load_file(m, name, problem);
    };
    g_hotkeys.file_dropped = world_dropped;
}
