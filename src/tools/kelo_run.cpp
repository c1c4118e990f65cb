// kelo-run: runs a DOS program headless, without window or sound, on the
// simulated clock of the headless driver; the current directory is drive C:.
// For tests, benchmarks and world authors who want the screen as text.
//
//   kelo-run [--keys=SEQ] [--key-interval=MS] [--key-jitter=MS] [--seed=N]
//            [--seconds=S] [--turbo] [--screen] [--record=FILE]
//            [--frames=DIR] [--gif=FILE] [--wav=FILE] PROGRAM [TAIL...]
//   kelo-run --replay=FILE [--screen] [--frames=DIR] [--gif=FILE] [--wav=FILE] [PROGRAM]
//
// Exit status: 0 the program ended, 3 the time limit stopped it, 1 it could not
// be loaded, 2 bad options, 4 the recording could not be replayed or the
// replay went another way.
#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/speaker.h"
#include "capture/gif_recorder.h"
#include "capture/screenshot.h"
#include "capture/wav_recorder.h"
#include "machine/headless.h"
#include "machine/key_sequence.h"
#include "machine/memory_map.h"
#include "machine/recording.h"
#include "machine/timer_tick.h"
#include "render/blink.h"

namespace {

constexpr double DEFAULT_SECONDS = 600.0;
// Typed keys start after the first second, one about every 150 ms, each gap
// off by up to a quarter of that either way, as a person's typing is. Keys
// that came at a fixed pace of two ticks (110 ms) would meet a game cycle of
// two ticks at the same point every time; ZZT reads every such key but drops
// some of them when they come as fast as its cycles, so the default leaves it
// room.
constexpr double FIRST_KEY_MS = 1000.0;
constexpr double DEFAULT_KEY_INTERVAL_MS = 150.0;
constexpr uint64_t DEFAULT_SEED = 1;
// A key typed with Shift or Ctrl is held this long, so that a game which looks
// at the shift state when it takes the key (often a game cycle later) sees
// it; the next key follows one interval after the release.
constexpr double MODIFIED_KEY_HOLD_MS = 250.0;

// splitmix64: the same numbers from a seed on every host and library.
struct Random {
    uint64_t state;
    double next_unit() {  // in [0, 1)
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return double(z >> 11) * 0x1.0p-53;
    }
};

// The guest time of each key: the first after FIRST_KEY_MS, each next one an
// interval (plus jitter, plus its {WAIT=N} pauses) after the one before.
std::vector<double> key_times(const std::vector<ScriptedKey>& keys, double interval_ms, double jitter_ms,
                              uint64_t seed) {
    Random random{seed};
    std::vector<double> times;
    double t = FIRST_KEY_MS;
    for (size_t i = 0; i < keys.size(); i++) {
        if (i > 0) {
            t += interval_ms + (2.0 * random.next_unit() - 1.0) * jitter_ms;
            if (keys[i - 1].shift_flags) t += MODIFIED_KEY_HOLD_MS;
        }
        t += keys[i].wait_ms;
        times.push_back(t);
    }
    return times;
}

bool parse_number(const char* text, double low, double high, double* out) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v) || v < low || v > high) return false;
    *out = v;
    return true;
}

void usage(const char* program, std::FILE* out) {
    std::fprintf(out,
                 "Usage: %s [--keys=SEQ] [--key-interval=MS] [--key-jitter=MS] [--seed=N]\n"
                 "       [--seconds=S] [--turbo] [--screen] [--record=FILE] [--frames=DIR]\n"
                 "       [--gif=FILE] [--wav=FILE] PROGRAM [TAIL]\n"
                 "       %s --replay=FILE [--screen] [--frames=DIR] [--gif=FILE] [--wav=FILE] [PROGRAM]\n"
                 "Runs a DOS program (COM or EXE) headless with the current directory as drive C:.\n"
                 "  --keys=SEQ     type SEQ after the first second; escapes \\r \\n \\e \\t \\b \\\\ \\{,\n"
                 "                 {UP} {DOWN} {LEFT} {RIGHT} {F1}..{F12} {INS} {DEL} {HOME} {END}\n"
                 "                 {PGUP} {PGDN}, {WAIT=N} (N ms more before the next key),\n"
                 "                 {SHIFT}, {CTRL} and {ALT} (held for the next key, which gets\n"
                 "                 the code the window gives: {CTRL}c 2E03h, {ALT}x 2D00h)\n"
                 "  --key-interval=MS  time from one key to the next (default %g)\n"
                 "  --key-jitter=MS    each interval longer or shorter by up to MS, at random\n"
                 "                     (default a quarter of the interval; 0 for exact times)\n"
                 "  --seed=N       seed of that jitter (default %llu): the same seed, the same run\n"
                 "  --seconds=S    stop after S seconds of emulated time (default %g)\n"
                 "  --turbo        run emulated time as fast as possible (a tick whenever the guest waits)\n"
                 "  --screen       print the final 25 text rows (code page 437 as UTF-8)\n"
                 "  --record=FILE  write every input with its step, and the files read, to FILE\n"
                 "  --replay=FILE  run a recording again: its program (PROGRAM, or the recorded\n"
                 "                 name in the current folder), its options and its inputs\n"
                 "  --frames=DIR   write DIR/frameNNNNNN.png at each timer tick that changed the screen\n"
                 "  --gif=FILE     record the screen to an animated GIF, a frame per tick\n"
                 "  --wav=FILE     record the sound to a WAV file\n"
                 "Exit status: 0 program ended, 3 time limit reached, 1 cannot load, 2 bad options,\n"
                 "4 the recording cannot be replayed or the replay went another way.\n",
                 program, program, DEFAULT_KEY_INTERVAL_MS, (unsigned long long)DEFAULT_SEED,
                 DEFAULT_SECONDS);
}

int bad_usage(const char* program, const std::string& problem) {
    std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
    usage(program, stderr);
    return 2;
}

// The screen as the frames show it: text, font and colours.
struct ScreenLook {
    std::vector<uint8_t> bytes;
    static ScreenLook of(const Machine* m) {
        ScreenLook l;
        const uint8_t* video = m->cpu.ram + memmap::TEXT_VIDEO;
        l.bytes.assign(video, video + 4000);
        const uint8_t* glyphs = m->glyphs;
        l.bytes.insert(l.bytes.end(), glyphs, glyphs + sizeof m->glyphs);
        const uint8_t* colours = reinterpret_cast<const uint8_t*>(m->palette_argb);
        l.bytes.insert(l.bytes.end(), colours, colours + sizeof m->palette_argb);
        l.bytes.push_back(uint8_t(m->video_mode));
        l.bytes.push_back(uint8_t(m->glyph_height));
        return l;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const char* self = argc > 0 ? argv[0] : "kelo-run";
    std::string keys_text;
    double seconds = DEFAULT_SECONDS;
    bool turbo = false;
    bool screen = false;
    double interval_ms = DEFAULT_KEY_INTERVAL_MS;
    double jitter_ms = -1.0;  // not given: a quarter of the interval
    double seed = double(DEFAULT_SEED);

    std::string record_path, replay_path, frames_dir, gif_path, wav_path;
    bool timing_given = false;

    enum {
        OPT_KEYS = 1,
        OPT_SECONDS,
        OPT_TURBO,
        OPT_SCREEN,
        OPT_HELP,
        OPT_INTERVAL,
        OPT_JITTER,
        OPT_SEED,
        OPT_RECORD,
        OPT_REPLAY,
        OPT_FRAMES,
        OPT_GIF,
        OPT_WAV
    };
    static const option long_options[] = {
        {"keys", required_argument, nullptr, OPT_KEYS},
        {"key-interval", required_argument, nullptr, OPT_INTERVAL},
        {"key-jitter", required_argument, nullptr, OPT_JITTER},
        {"seed", required_argument, nullptr, OPT_SEED},
        {"seconds", required_argument, nullptr, OPT_SECONDS},
        {"turbo", no_argument, nullptr, OPT_TURBO},
        {"screen", no_argument, nullptr, OPT_SCREEN},
        {"help", no_argument, nullptr, OPT_HELP},
        {"record", required_argument, nullptr, OPT_RECORD},
        {"replay", required_argument, nullptr, OPT_REPLAY},
        {"frames", required_argument, nullptr, OPT_FRAMES},
        {"gif", required_argument, nullptr, OPT_GIF},
        {"wav", required_argument, nullptr, OPT_WAV},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    // "+": options end at PROGRAM, so the tail may hold anything.
    for (;;) {
        int c = getopt_long(argc, argv, "+", long_options, nullptr);
        if (c == -1) break;
        switch (c) {
            case OPT_KEYS: keys_text = optarg; break;
            case OPT_SECONDS: {
                char* end = nullptr;
                seconds = std::strtod(optarg, &end);
                if (end == optarg || *end != '\0' || !std::isfinite(seconds) || seconds <= 0) {
                    return bad_usage(self,
                                     std::string("--seconds needs a positive number, not '") + optarg + "'");
                }
                timing_given = true;
                break;
            }
            case OPT_INTERVAL:
                if (!parse_number(optarg, 1.0, 3600000.0, &interval_ms)) {
                    return bad_usage(
                        self, std::string("--key-interval needs milliseconds from 1 to 3600000, not '") +
                                  optarg + "'");
                }
                break;
            case OPT_JITTER:
                if (!parse_number(optarg, 0.0, 3600000.0, &jitter_ms)) {
                    return bad_usage(
                        self,
                        std::string("--key-jitter needs milliseconds of 0 or more, not '") + optarg + "'");
                }
                break;
            case OPT_SEED:
                if (!parse_number(optarg, 0.0, 9007199254740992.0, &seed) || seed != std::floor(seed)) {
                    return bad_usage(
                        self, std::string("--seed needs a whole number of 0 or more, not '") + optarg + "'");
                }
                break;
            case OPT_TURBO:
                turbo = true;
                timing_given = true;
                break;
            case OPT_RECORD: record_path = optarg; break;
            case OPT_REPLAY: replay_path = optarg; break;
            case OPT_FRAMES: frames_dir = optarg; break;
            case OPT_GIF: gif_path = optarg; break;
            case OPT_WAV: wav_path = optarg; break;
            case OPT_SCREEN: screen = true; break;
            case OPT_HELP: usage(self, stdout); return 0;
            default: {
                std::string arg = optind - 1 < argc ? argv[optind - 1] : "?";
                return bad_usage(self, "unknown or incomplete option '" + arg + "'");
            }
        }
    }
    Recording replay;
    std::string error;
    if (!replay_path.empty()) {
        if (!keys_text.empty() || timing_given || !record_path.empty())
            return bad_usage(self, "--replay takes its keys, --seconds and --turbo from the recording");
        if (!recording_read_file(replay_path, &replay, &error)) {
            std::fprintf(stderr, "%s: cannot replay %s: %s\n", self, replay_path.c_str(), error.c_str());
            return 4;
        }
        if (!replay.warning.empty()) std::fprintf(stderr, "%s: %s\n", self, replay.warning.c_str());
        char* end = nullptr;
        const std::string s_text = recording_option(replay.header, "seconds", "600");
        seconds = std::strtod(s_text.c_str(), &end);
        if (!(seconds > 0) || !std::isfinite(seconds)) seconds = DEFAULT_SECONDS;
        turbo = recording_option(replay.header, "turbo") == "1";
    }
    std::string program;
    std::string tail;
    if (optind < argc) {
        program = argv[optind++];
    } else if (!replay_path.empty()) {
        program = replay.header.program;
    } else {
        return bad_usage(self, "no PROGRAM given");
    }
    for (int i = optind; i < argc; i++) {
        if (!tail.empty()) tail += ' ';
        tail += argv[i];
    }
    if (!replay_path.empty()) {
        if (!tail.empty()) return bad_usage(self, "--replay runs the recorded command tail; give no TAIL");
        tail = replay.header.tail;
    }
    std::vector<ScriptedKey> keys;
    if (!parse_key_sequence(keys_text, keys, error)) return bad_usage(self, error);
    // Keys stay in order: a gap never shrinks below half the interval.
    jitter_ms = jitter_ms < 0 ? interval_ms / 4 : std::min(jitter_ms, interval_ms / 2);
    const std::vector<double> times = key_times(keys, interval_ms, jitter_ms, uint64_t(seed));

    HeadlessMachine pc(".", -1);
    if (!pc.load(program, tail, &error)) {
        std::fprintf(stderr, "%s: %s\n", self, error.c_str());
        return 1;
    }
    if (!replay_path.empty() && !pc.start_replay(replay, &error)) {
        std::fprintf(stderr, "%s: cannot replay %s: %s\n", self, replay_path.c_str(), error.c_str());
        return 4;
    }
    if (!record_path.empty()) {
        char number[32];
        std::snprintf(number, sizeof number, "%.17g", seconds);
        const std::vector<std::pair<std::string, std::string>> options = {
            {"seconds", number}, {"turbo", turbo ? "1" : "0"}, {"steps-per-ms", "5000"}};
        if (!pc.start_recording(record_path, options, &error)) {
            std::fprintf(stderr, "%s: %s\n", self, error.c_str());
            return 2;
        }
    }
    for (size_t i = 0; i < keys.size(); i++) {
        const ScriptedKey& k = keys[i];
        pc.schedule_key(times[i], k.key.character, k.key.scan, k.shift_flags ? MODIFIED_KEY_HOLD_MS : 0.0,
                        k.shift_flags);
    }

    // The captures, fed by the run as the window's are by its timer and speaker.
    Machine* m = pc.machine();
    if (!gif_path.empty()) {
        FILE* f = std::fopen(gif_path.c_str(), "wb");
        GifRecorder* r = f ? gif_start(f, true, m) : nullptr;
        if (!r) {
            std::fprintf(stderr, "Could not open file '%s' for writing!\n", gif_path.c_str());
            return 2;
        }
        gif_attach(r);
    }
    if (!wav_path.empty()) {
        speaker_tables_init();
        FILE* f = std::fopen(wav_path.c_str(), "wb");
        WavRecorder* r = f ? wav_start(f, g_last_tick_ms) : nullptr;
        if (!r) {
            std::fprintf(stderr, "Could not open file '%s' for writing!\n", wav_path.c_str());
            return 2;
        }
        wav_attach(r);
    }
    ScreenLook last_look;
    bool frames_failed = false;
    if (!frames_dir.empty()) mkdir(frames_dir.c_str(), 0777);
    HeadlessRunOptions run;
    run.limit_ms = seconds * 1000.0;
    run.turbo = turbo;
    if (!frames_dir.empty()) {
        run.stop_when = [&] {
            ScreenLook look = ScreenLook::of(m);
            if (look.bytes == last_look.bytes || frames_failed) return false;
            last_look = std::move(look);
            char name[64];
            std::snprintf(name, sizeof name, "/frame%06llu.png", (unsigned long long)pc.tick_count());
            const std::string path = frames_dir + name;
            FILE* f = std::fopen(path.c_str(), "wb");
            if (!f || write_screenshot(f, m, machine_blink_mode(m, uint32_t(pc.host_ms()))) != 0) {
                std::fprintf(stderr, "Could not write '%s' completely!\n", path.c_str());
                frames_failed = true;
            }
            return false;
        };
    }
    HeadlessStop stop = pc.run(run);
    int status = stop == HeadlessStop::PROGRAM_ENDED ? 0 : 3;
    if (!record_path.empty() && !pc.finish_recording(&error)) {
        std::fprintf(stderr, "%s: %s\n", self, error.c_str());
        status = 2;
    }
    if (gif_active() && gif_finish(gif_detach()) != 0) {
        std::fprintf(stderr, "Could not write '%s' completely!\n", gif_path.c_str());
        status = 2;
    }
    if (wav_active() && wav_finish(wav_detach(g_last_tick_ms)) != 0) {
        std::fprintf(stderr, "Could not write '%s' completely!\n", wav_path.c_str());
        status = 2;
    }
    if (!replay_path.empty()) {
        pc.check_replay_end();
        if (!pc.replay_divergence().empty()) {
            std::fprintf(stderr, "%s: %s\n", self, pc.replay_divergence().c_str());
            status = 4;
        }
    }
    if (frames_failed) status = 2;
    if (screen) {
        for (const std::string& row : pc.screen_text()) std::printf("%s\n", row.c_str());
    }
    std::fflush(stdout);
    return status;
}
