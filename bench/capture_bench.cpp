// Capture benchmark: the cost of one GIF frame capture per timer tick (the
// tick runs it with the machine lock held, so it delays the game) in both
// recording modes, and the time to stop a ten-minute WAV recording (the whole
// file is synthesised then).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "audio/speaker.h"
#include "capture/gif_recorder.h"
#include "capture/wav_recorder.h"
#include "machine/machine.h"
#include "machine/memory_map.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A busy game screen: a border, walls and scattered objects in many colours,
// a few blinking cells, and a status bar.
void draw_board(Machine* m, std::mt19937* rng) {
    uint8_t* v = m->cpu.ram + memmap::TEXT_VIDEO;
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) {
            uint8_t ch = ' ', attr = 0x0F;
            if (c >= 60) {
                ch = uint8_t(" Health Ammo Torches Gems Score Keys"[(r + c) % 36]);
                attr = 0x1E;
            } else if (r == 0 || r == 24 || c == 0 || c == 59) {
                ch = 0xDB;
                attr = 0x0E;
            } else if ((*rng)() % 7 == 0) {
                static const uint8_t objects[] = {0xB2, 0xB0, 0x02, 0x0C, 0x84, 0x9D, 0xE8, 0x04};
                ch = objects[(*rng)() % 8];
                attr = uint8_t((*rng)() % 0x7F + 1);
                if ((*rng)() % 40 == 0) attr |= 0x80;
            }
            v[(r * 80 + c) * 2] = ch;
            v[(r * 80 + c) * 2 + 1] = attr;
        }
}

// The player walking: the cell it leaves, the cell it enters, and a counter
// of the status bar.
void walk_player(Machine* m, int t) {
    uint8_t* v = m->cpu.ram + memmap::TEXT_VIDEO;
    const int r = 12, c = 1 + t % 57;
    v[(r * 80 + c) * 2] = ' ';
    v[(r * 80 + c) * 2 + 1] = 0x0F;
    v[(r * 80 + c + 1) * 2] = 0x02;
    v[(r * 80 + c + 1) * 2 + 1] = 0x1F;
    v[(8 * 80 + 72) * 2] = uint8_t('0' + t % 10);
}

// Creatures moving: n cells of the playing field change per tick.
void move_creatures(Machine* m, std::mt19937* rng, int n) {
    uint8_t* v = m->cpu.ram + memmap::TEXT_VIDEO;
    for (int k = 0; k < n; ++k) {
        const int r = 1 + int((*rng)() % 23), c = 1 + int((*rng)() % 58);
        v[(r * 80 + c) * 2] = uint8_t((*rng)() % 2 ? 0xEA : ' ');
        v[(r * 80 + c) * 2 + 1] = uint8_t((*rng)() % 0x7F);
    }
}

// A whole-screen change (a board scrolling or a new board drawn).
void scroll(Machine* m) {
    uint8_t* v = m->cpu.ram + memmap::TEXT_VIDEO;
    std::memmove(v, v + 160, 24 * 160);
    std::memcpy(v + 24 * 160, v, 160);
}

struct GifResult {
    double min_us, median_us, mean_us, worst_us;
    long bytes;
};

GifResult bench_gif(Machine* m, bool optimized, int ticks, int changes_per_tick, bool scrolling) {
    // changes_per_tick 0 without scrolling: the player walking; -1: nothing changes.
    std::mt19937 rng(42);
    draw_board(m, &rng);
    FILE* f = std::tmpfile();
    GifRecorder* r = gif_start(f, optimized, m);
    if (!r) {
        std::fprintf(stderr, "gif_start failed\n");
        std::exit(1);
    }
    gif_attach(r);
    gif_capture_frame(m);  // the first, full frame is not part of the steady state
    std::vector<double> times;
    times.reserve(size_t(ticks));
    for (int t = 0; t < ticks; ++t) {
        if (scrolling) {
            scroll(m);
        } else if (changes_per_tick == 0) {
            walk_player(m, t);
        } else if (changes_per_tick < 0) {
            // a screen standing still
        } else {
            move_creatures(m, &rng, changes_per_tick);
        }
        const auto start = Clock::now();
        gif_capture_frame(m);
        times.push_back(seconds_since(start));
    }
    const long bytes = std::ftell(f);
    gif_finish(gif_detach());
    double total = 0;
    for (double s : times) total += s;
    std::sort(times.begin(), times.end());
    return {times.front() * 1e6, times[times.size() / 2] * 1e6, total / ticks * 1e6, times.back() * 1e6,
            bytes};
}

// Ten minutes of events as the speaker hook delivers them, then the stop.
double bench_wav(const char* name, const std::vector<SpeakerEvent>& events, double end_ms) {
    FILE* f = std::tmpfile();
    WavRecorder* r = wav_start(f, 0);
    if (!r) {
        std::fprintf(stderr, "wav_start failed\n");
        std::exit(1);
    }
    wav_attach(r);
    for (const SpeakerEvent& e : events) wav_add_event(r, e);
    const auto start = Clock::now();
    WavRecorder* d = wav_detach(end_ms);
    const int rc = wav_finish(d);
    const double s = seconds_since(start);
    std::printf("wav stop  %-34s %8zu events  %7.3f s%s\n", name, events.size(), s,
                rc ? "  (write failed)" : "");
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    int ticks = 2000;
    int minutes = 10;
    int only_case = -1;  // -c N: only the N-th GIF case (counting from 0)
    bool gif = true, wav = true;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "-t") == 0 && k + 1 < argc) ticks = std::max(1, std::atoi(argv[++k]));
        if (std::strcmp(argv[k], "-m") == 0 && k + 1 < argc) minutes = std::max(1, std::atoi(argv[++k]));
        if (std::strcmp(argv[k], "-c") == 0 && k + 1 < argc) only_case = std::atoi(argv[++k]);
        if (std::strcmp(argv[k], "-g") == 0) wav = false;  // GIF only
        if (std::strcmp(argv[k], "-w") == 0) gif = false;  // WAV only
    }
    auto m = std::make_unique<Machine>();
    machine_init(m.get(), -1);
    speaker_tables_init();

    if (gif)
        std::printf(
            "GIF frame capture per tick, %d ticks: microseconds min, median, mean, worst; file size\n",
            ticks);
    struct GifCase {
        const char* name;
        bool optimized;
        int changes;
        bool scrolling;
    };
    const GifCase cases[] = {
        {"optimized, the player walking", true, 0, false},
        {"optimized, 12 cells moving", true, 12, false},
        {"optimized, 200 cells moving", true, 200, false},
        {"optimized, whole screen scrolling", true, 0, true},
        {"unoptimized, screen standing still", false, -1, false},
        {"unoptimized, the player walking", false, 0, false},
        {"unoptimized, whole screen scrolling", false, 0, true},
    };
    for (int n = 0; n < int(sizeof cases / sizeof cases[0]); ++n) {
        const GifCase& c = cases[n];
        if (!gif) break;
        if (only_case >= 0 && n != only_case) continue;
        GifResult g = bench_gif(m.get(), c.optimized, ticks, c.changes, c.scrolling);
        std::printf("gif %-36s %7.1f %7.1f %7.1f %8.1f us %10ld bytes\n", c.name, g.min_us, g.median_us,
                    g.mean_us, g.worst_us, g.bytes);
    }

    if (!wav) return 0;
    // Ten minutes by default (10925 ticks of 54.92 ms).
    const double length_ms = 60000.0 * minutes;
    std::mt19937 rng(7);
    std::vector<SpeakerEvent> music, held, sweep;
    {
        // A tune over two octaves of a scale, a note every 1-4 ticks with short
        // rests, as a game's music plays it.
        static const double scale[] = {261.6, 293.7, 329.6, 349.2, 392.0, 440.0, 493.9,
                                       523.3, 587.3, 659.3, 698.5, 784.0, 880.0, 987.8};
        int32_t step = 0;
        for (double t = 100; t < length_ms;) {
            step += 5000;
            const double f = scale[rng() % 14];
            music.push_back(SpeakerEvent{1, step, f, std::trunc(t)});
            t += 54.92 * double(1 + rng() % 4);
            if (rng() % 3 == 0) {
                music.push_back(SpeakerEvent{0, step + 100, 0.0, std::trunc(t)});
                t += 54.92;
            }
        }
        // One low tone held for the whole recording (the most harmonics).
        held.push_back(SpeakerEvent{1, 10, 1193182.0 / 11931, 100});
        // A different frequency every tick: nothing can be reused.
        for (double t = 100; t < length_ms; t += 54.92) {
            step += 5000;
            sweep.push_back(SpeakerEvent{1, step, 100.0 + double(rng() % 400000) / 100.0, std::trunc(t)});
        }
    }
    std::printf("\nstopping a %d-minute WAV recording (synthesis of %.1f M samples and the write)\n", minutes,
                length_ms * 48.0 / 1e6);
    bench_wav("music: a scale, notes and rests", music, length_ms);
    bench_wav("one 100 Hz tone held throughout", held, length_ms);
    bench_wav("a new frequency every tick", sweep, length_ms);
    return 0;
}
