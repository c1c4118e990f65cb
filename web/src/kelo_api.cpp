// The C interface the page drives the machine through. Everything runs on the
// page's one thread, so the machine needs no lock; the functions here are the
// window's main loop and emulation thread cut into calls the page schedules.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "audio/speaker.h"
#include "capture/screen_raster.h"
#include "frontend/menu.h"
#include "machine/blink.h"
#include "machine/display_sync.h"
#include "machine/ems.h"
#include "machine/host.h"
#include "machine/host_files.h"
#include "machine/input_path.h"
#include "machine/keyboard.h"
#include "machine/loader.h"
#include "machine/memory_map.h"
#include "machine/ports.h"
#include "machine/video_state.h"
#include "web_capture.h"
#include "web_driver.h"
#include "web_input.h"

namespace {

WebInput g_input;
bool g_started = false;

// The page's picture: the text screen's colour indices and their RGBA.
struct Frame {
    uint8_t snapshot[4000];
    uint8_t indices[80 * 8 * 25 * MAX_GLYPH_HEIGHT];
    uint8_t rgba[80 * 8 * 25 * MAX_GLYPH_HEIGHT * 4];
    int width = 0, height = 0;
    int mode = 0;  // BlinkMode last drawn (zero-initialised: the buffers stay out of the binary)
    int columns = 0;
    bool valid = false;
    int rect[4];  // x, y, width, height of what changed since the last frame, in pixels
};
Frame g_frame;

std::string g_last_path;

const char* keep_path(std::string path) {
    g_last_path = std::move(path);
    return g_last_path.c_str();
}

// The audio clock goes on from now (once the page has its audio context):
// were it to start again at the next buffer, that buffer would drop what the
// guest queued meanwhile, a tone it has just started included.
void restart_audio_clock_locked() {
    g_speaker.audio_pos = g_speaker.ticks_ms ? double(g_speaker.ticks_ms()) : -1.0;
}

}  // namespace

extern "C" {

// Makes host_dir drive C:, sets up a fresh machine and loads the DOS program
// `program` (a DOS name in drive C:) with the command tail. 0 on success, -1
// when the program cannot be opened (nothing runs then).
EMSCRIPTEN_KEEPALIVE int kelo_start(const char* host_dir, const char* program, const char* tail) {
    static bool tables = false;
    if (!tables) {
        speaker_tables_init();
        tables = true;
    }
    if (g_started) {
        web_capture_stop_all();
        menu_state = nullptr;
        ems_release_all(&g_machine);
        host_files_shutdown();
    }
    g_started = true;
    host_files_init(host_dir);
    machine_init(&g_machine, -1);
    g_input = WebInput();
    g_frame.valid = false;
    {
        std::lock_guard<std::mutex> guard(g_speaker.lock);
        g_speaker.count = 0;
        restart_audio_clock_locked();
    }
    const int handle = file_open(&g_machine, program, 0);
    if (handle < 0) {
        g_web.running = false;
        return -1;
    }
    load_program_stream(&g_machine, file_stream(handle), tail && *tail ? tail : nullptr, program);
    file_close(&g_machine, handle);
    web_driver_start(&g_web);
    return 0;
}

// Runs up to span_ms of host time; see web_driver_run. The key releases of the
// previous frame are applied first, as the window's main loop does.
EMSCRIPTEN_KEEPALIVE double kelo_run(double span_ms) {
    web_apply_releases(&g_machine, &g_input);
    g_web.turbo = g_input.turbo;
    return web_driver_run(&g_web, &g_machine, span_ms);
}

// A displayed frame: sets the CGA retrace bit and, when the screen, the
// charset, the palette, the column mode or the blink phase changed since the
// last frame, rasterises the cells that changed. 1 when kelo_frame_rgba holds
// a new picture.
EMSCRIPTEN_KEEPALIVE int kelo_frame() {
    Machine* m = &g_machine;
    m->crt_status |= CRT_STATUS_RETRACE;
    bool full = !g_frame.valid;
    {
        std::lock_guard<std::mutex> guard(g_display_sync.mutex);
        if (g_display_sync.glyphs_changed || g_display_sync.palette_changed) full = true;
        g_display_sync.glyphs_changed = g_display_sync.palette_changed = false;
    }
    const int mode = machine_blink_mode(m, uint32_t(uint64_t(web_now_ms())));
    const int columns = video_columns(m);
    if (columns != g_frame.columns) full = true;
    // A new blink phase changes only the cells whose attribute has bit 7 set.
    const bool phase_changed = mode != g_frame.mode;
    // The cells that changed, as a rectangle, so the page hands only that part
    // to the canvas: an idle title screen moves a few cells per game cycle.
    const uint8_t* video = m->cpu.ram + memmap::TEXT_VIDEO;
    int r0 = 25, r1 = -1, c0 = columns, c1 = -1;
    for (int r = 0; r < 25 && !full; ++r) {
        const int row = r * columns * 2;
        if (!phase_changed && std::memcmp(g_frame.snapshot + row, video + row, size_t(columns) * 2) == 0)
            continue;
        for (int c = 0; c < columns; ++c) {
            const int at = row + c * 2;
            const bool blinks = phase_changed && (video[at + 1] & 0x80);
            if (!blinks && g_frame.snapshot[at] == video[at] && g_frame.snapshot[at + 1] == video[at + 1])
                continue;
            r0 = std::min(r0, r), r1 = std::max(r1, r), c0 = std::min(c0, c), c1 = std::max(c1, c);
        }
    }
    g_frame.mode = mode;
    if (!full && r1 < 0) return 0;
    std::memcpy(g_frame.snapshot, video, sizeof g_frame.snapshot);
    if (full) r0 = 0, r1 = 24, c0 = 0, c1 = columns - 1;
    g_frame.columns = columns;
    g_frame.width = screen_raster_width(m);
    g_frame.height = screen_raster_height(m);
    const int cell_w = m->glyph_width * (columns == 80 ? 1 : 2), cell_h = m->glyph_height;
    g_frame.rect[0] = c0 * cell_w;
    g_frame.rect[1] = r0 * cell_h;
    g_frame.rect[2] = (c1 - c0 + 1) * cell_w;
    g_frame.rect[3] = (r1 - r0 + 1) * cell_h;
    rasterise_text_cells(m, BlinkMode(mode), TextCells{c0, r0, c1 - c0 + 1, r1 - r0 + 1}, g_frame.indices);
    for (int y = g_frame.rect[1]; y < g_frame.rect[1] + g_frame.rect[3]; ++y) {
        for (int x = g_frame.rect[0]; x < g_frame.rect[0] + g_frame.rect[2]; ++x) {
            const size_t i = size_t(y) * size_t(g_frame.width) + size_t(x);
            const uint32_t argb = m->palette_argb[g_frame.indices[i] & 15];
            uint8_t* px = g_frame.rgba + i * 4;
            px[0] = uint8_t(argb >> 16);
            px[1] = uint8_t(argb >> 8);
            px[2] = uint8_t(argb);
            px[3] = 0xFF;
        }
    }
    g_frame.valid = true;
    return 1;
}

// The changed part of the last new frame: x, y, width, height in pixels.
EMSCRIPTEN_KEEPALIVE const int* kelo_frame_rect() { return g_frame.rect; }
EMSCRIPTEN_KEEPALIVE const uint8_t* kelo_frame_rgba() { return g_frame.rgba; }
EMSCRIPTEN_KEEPALIVE int kelo_frame_width() { return g_frame.width; }
EMSCRIPTEN_KEEPALIVE int kelo_frame_height() { return g_frame.height; }
// Text memory at B800:0000 (4000 bytes), for tests and tools.
EMSCRIPTEN_KEEPALIVE const uint8_t* kelo_text_memory() { return g_machine.cpu.ram + memmap::TEXT_VIDEO; }

EMSCRIPTEN_KEEPALIVE int kelo_key_down(int usage, int mods) {
    web_driver_wake(&g_web);
    const int action = web_key_down(&g_machine, &g_input, usage, mods);
    g_web.turbo = g_input.turbo;
    return action;
}
EMSCRIPTEN_KEEPALIVE void kelo_key_up(int usage, int mods) {
    web_driver_wake(&g_web);
    web_key_up(&g_machine, &g_input, usage, mods);
    g_web.turbo = g_input.turbo;
}
EMSCRIPTEN_KEEPALIVE void kelo_text(int c) {
    web_driver_wake(&g_web);
    web_text(&g_machine, &g_input, c);
}
EMSCRIPTEN_KEEPALIVE void kelo_mouse_motion(int dx, int dy) {
    web_driver_wake(&g_web);
    mouse_move(&g_machine, dx, dy);
}
EMSCRIPTEN_KEEPALIVE void kelo_mouse_buttons(int buttons) {
    web_driver_wake(&g_web);
    web_mouse_buttons(&g_machine, buttons);
}
// The menu, as F11 opens it (for the page's menu button).
EMSCRIPTEN_KEEPALIVE void kelo_open_menu() {
    web_driver_wake(&g_web);
    if (!menu_state) ui_activate(&g_machine);
}

// Pause (the tab is hidden) and resume. While paused no tick runs; on resume
// the tick schedule starts afresh instead of catching up the time away.
EMSCRIPTEN_KEEPALIVE void kelo_pause(int on) {
    if (g_web.paused == (on != 0)) return;
    g_web.paused = on != 0;
    if (!on) {
        g_web.tick_epoch_ms = web_now_ms();
        g_web.ticks = 0;
        web_driver_wake(&g_web);
        std::lock_guard<std::mutex> guard(g_speaker.lock);
        restart_audio_clock_locked();  // not across the time away; a tone sounding goes on
    }
}
// Ends the program (the page is closing or loads another game).
EMSCRIPTEN_KEEPALIVE void kelo_quit() {
    web_capture_stop_all();
    g_web.running = false;
}
EMSCRIPTEN_KEEPALIVE int kelo_running() { return g_web.running ? 1 : 0; }

// Sound: the output rate once the page has its audio context, then buffers of
// signed 16-bit samples rendered by the same callback as the desktop's device.
// The page opens a fresh context each time the tab is shown again; the queue
// and a tone sounding stay, and the audio clock goes on from now.
EMSCRIPTEN_KEEPALIVE void kelo_audio_open(int rate) {
    speaker_open(rate, true, true, [] { return g_host.ticks_ms(); });  // the clock g_host has then
    std::lock_guard<std::mutex> guard(g_speaker.lock);
    restart_audio_clock_locked();
}
EMSCRIPTEN_KEEPALIVE void kelo_audio_fill(int16_t* samples, int count) {
    audio_callback(nullptr, reinterpret_cast<uint8_t*>(samples), count * 2);
}
// 1 while the speaker has something to play: a change not yet played, or a
// tone sounding. The queue keeps its last event once played, so a lone
// silence left there is quiet and the page may let its audio sleep.
EMSCRIPTEN_KEEPALIVE int kelo_audio_pending() {
    std::lock_guard<std::mutex> guard(g_speaker.lock);
    return g_speaker.count > 1 || (g_speaker.count == 1 && g_speaker.events[0].on) ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE int kelo_volume() { return volume_level.load(); }

// Captures; each returns the path of a finished file to download, or "".
EMSCRIPTEN_KEEPALIVE const char* kelo_screenshot() {
    return keep_path(web_screenshot(&g_machine, web_now_ms()));
}
EMSCRIPTEN_KEEPALIVE const char* kelo_gif_toggle(int optimized) {
    return keep_path(web_gif_toggle(&g_machine, optimized != 0));
}
EMSCRIPTEN_KEEPALIVE const char* kelo_wav_toggle() { return keep_path(web_wav_toggle(&g_machine)); }
EMSCRIPTEN_KEEPALIVE const char* kelo_capture_finished() { return keep_path(web_capture_finished()); }
}
