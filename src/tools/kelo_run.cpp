// kelo-run: runs a DOS program headless, without window or sound, on the
// simulated clock of the headless driver; the current directory is drive C:.
// Given a world (.zzt, .szt) instead, it runs the game with that world from
// the world's folder, the engine found as kelo86 finds it.
// For tests, benchmarks and world authors who want the screen as text.
//
//   kelo-run [--keys=SEQ] [--key-interval=MS] [--key-jitter=MS] [--seed=N]
//            [--seconds=S] [--turbo] [--screen] [--no-console] [--stdin]
//            [--exit-code] [--engine=DIR] [--world=NAME] [--record=FILE]
//            [--frames=DIR] [--gif=FILE] [--wav=FILE] PROGRAM|WORLD|ARCHIVE [TAIL...]
//   kelo-run --replay=FILE [--screen] [--no-console] [--exit-code] [--frames=DIR]
//            [--gif=FILE] [--wav=FILE] [PROGRAM]
//
// What the program writes to the DOS console is copied to standard output as
// it is written (code page 437 as UTF-8), unless --no-console; --stdin makes
// standard input the console's input.
//
// Exit status: 0 the program ended (with --exit-code: its own exit code), 3 the
// time limit stopped it, 1 it could not be loaded, 2 bad options, 4 (with
// --exit-code) the machine stopped without a DOS exit, 5 the recording could
// not be replayed or the replay went another way.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/speaker.h"
#include "capture/gif_recorder.h"
#include "capture/screenshot.h"
#include "capture/wav_recorder.h"
#include "data/cp437.h"
#include "machine/blink.h"
#include "machine/config_file.h"
#include "machine/game_location.h"
#include "machine/headless.h"
#include "machine/host_files.h"
#include "machine/key_sequence.h"
#include "machine/memory_map.h"
#include "machine/recording.h"
#include "machine/stderr_relay.h"
#include "machine/timer_tick.h"
#include "machine/world_archive.h"

namespace {

constexpr double DEFAULT_SECONDS = 600.0;
// The status of a recording that cannot be replayed, or a replay that went
// another way than its recording.
constexpr int REPLAY_FAILED = 5;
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

// The console output on standard output: the control characters a terminal
// acts on as they are, every other byte as the character the screen shows.
// *last_byte keeps the byte written last (-1: none yet).
void copy_console_byte(void* last_byte, uint8_t c) {
    *static_cast<int*>(last_byte) = c;
    switch (c) {
        case 0x07:
        case 0x08:
        case 0x09:
        case 0x0A:
        case 0x0D: std::fputc(c, stdout); return;
        default: {
            char utf8[3];
            std::fwrite(utf8, 1, cp437_utf8(c, utf8), stdout);
        }
    }
}

// The echo of what a terminal already showed.
void skip_echo(void*, uint8_t) {}

// Standard input as the console's input: a line ending in LF alone arrives as
// CR LF, as DOS programs expect their lines. Whatever was written so far is
// shown before the program waits for input.
struct StdinConsole {
    int owed = -1;          // the LF of a CR LF made from a lone LF
    bool after_cr = false;  // the last byte handed out was a CR

    int next(bool take) {
        if (owed >= 0) {
            int c = owed;
            if (take) owed = -1;
            return c;
        }
        std::fflush(stdout);
        int c = std::getc(stdin);
        if (c == EOF) return -1;
        if (!take) {
            std::ungetc(c, stdin);
            return c == '\n' && !after_cr ? '\r' : c;
        }
        if (c == '\n' && !after_cr) {
            owed = '\n';
            after_cr = true;
            return '\r';
        }
        after_cr = c == '\r';
        return c;
    }
    static int read(void* self) { return static_cast<StdinConsole*>(self)->next(true); }
    static int peek(void* self) { return static_cast<StdinConsole*>(self)->next(false); }
};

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
                 "       [--seconds=S] [--turbo] [--screen] [--no-console] [--stdin] [--exit-code]\n"
                 "       [--engine=DIR] [--world=NAME] [--record=FILE] [--frames=DIR] [--gif=FILE]\n"
                 "       [--wav=FILE] PROGRAM|WORLD|ARCHIVE [TAIL]\n"
                 "       %s --replay=FILE [--screen] [--no-console] [--exit-code] [--frames=DIR]\n"
                 "       [--gif=FILE] [--wav=FILE] [PROGRAM]\n"
                 "Runs a DOS program (COM or EXE) headless with the current directory as drive C:,\n"
                 "or the game with a world (.zzt, .szt) from the world's folder, or with the worlds\n"
                 "of a zip archive (saves in its own folder under XDG_DATA_HOME/kelo/saves).\n"
                 "What it writes to the DOS console is copied to standard output (code page 437 as\n"
                 "UTF-8) as it is written.\n"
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
                 "  --no-console   do not copy the console output to standard output\n"
                 "  --stdin        standard input is the console's input (handle 0 and the\n"
                 "                 character functions) instead of the keyboard\n"
                 "  --exit-code    end with the program's own exit code (INT 21h AH=4Ch's AL)\n"
                 "  --engine=DIR   for a world without the game beside it: the folder holding\n"
                 "                 zzt.exe and ZZT.DAT, or superz.exe (default %s)\n"
                 "  --world=NAME   for a zip archive: which of its worlds starts (default the first)\n"
                 "  --record=FILE  write every input with its step, and the files read, to FILE\n"
                 "  --replay=FILE  run a recording again: its program (PROGRAM, or the recorded\n"
                 "                 name in the current folder), its options and its inputs\n"
                 "  --frames=DIR   write DIR/frameNNNNNN.png at each timer tick that changed the screen\n"
                 "  --gif=FILE     record the screen to an animated GIF, a frame per tick\n"
                 "  --wav=FILE     record the sound to a WAV file\n"
                 "  -h, --help     show this help\n"
                 "  --version      show the version\n"
                 "Exit status: 0 program ended, 3 time limit reached, 1 cannot load, 2 bad options;\n"
                 "with --exit-code the program's code, or 4 when it stopped without a DOS exit;\n"
                 "5 the recording cannot be replayed or the replay went another way.\n",
                 program, program, DEFAULT_KEY_INTERVAL_MS, (unsigned long long)DEFAULT_SEED, DEFAULT_SECONDS,
                 default_engine_dir().c_str());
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
    bool console_copy = true;
    bool console_stdin = false;
    bool exit_code = false;
    double interval_ms = DEFAULT_KEY_INTERVAL_MS;
    double jitter_ms = -1.0;  // not given: a quarter of the interval
    double seed = double(DEFAULT_SEED);
    // The engine folder of kelo.conf, as kelo86 takes it; --engine overrides it.
    std::string engine_dir = default_engine_dir();
    std::string world_name;  // --world: which world of an archive
    {
        KeloConfig config;
        std::vector<std::string> messages;
        config_load(config_file_path(), &config, &messages);
        for (const std::string& m : messages) std::fprintf(stderr, "%s\n", m.c_str());
        if (!config.engine_folder.empty()) engine_dir = config.engine_folder;
    }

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
        OPT_NO_CONSOLE,
        OPT_STDIN,
        OPT_EXIT_CODE,
        OPT_VERSION,
        OPT_ENGINE,
        OPT_WORLD,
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
        {"no-console", no_argument, nullptr, OPT_NO_CONSOLE},
        {"stdin", no_argument, nullptr, OPT_STDIN},
        {"exit-code", no_argument, nullptr, OPT_EXIT_CODE},
        {"help", no_argument, nullptr, OPT_HELP},
        {"version", no_argument, nullptr, OPT_VERSION},
        {"engine", required_argument, nullptr, OPT_ENGINE},
        {"world", required_argument, nullptr, OPT_WORLD},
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
        int c = getopt_long(argc, argv, "+h", long_options, nullptr);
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
            case OPT_ENGINE: engine_dir = optarg; break;
            case OPT_WORLD: world_name = optarg; break;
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
            case OPT_NO_CONSOLE: console_copy = false; break;
            case OPT_STDIN: console_stdin = true; break;
            case OPT_EXIT_CODE: exit_code = true; break;
            case 'h':
            case OPT_HELP: usage(self, stdout); return 0;
            case OPT_VERSION: std::printf("kelo-run %s\n", KELO_VERSION); return 0;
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
        if (console_stdin) return bad_usage(self, "--replay takes its input from the recording, not --stdin");
        if (!recording_read_file(replay_path, &replay, &error)) {
            std::fprintf(stderr, "%s: cannot replay %s: %s\n", self, replay_path.c_str(), error.c_str());
            return REPLAY_FAILED;
        }
        if (!replay.warning.empty()) std::fprintf(stderr, "%s: %s\n", self, replay.warning.c_str());
        char* end = nullptr;
        const std::string s_text = recording_option(replay.header, "seconds", "600");
        seconds = std::strtod(s_text.c_str(), &end);
        if (!(seconds > 0) || !std::isfinite(seconds)) seconds = DEFAULT_SECONDS;
        turbo = recording_option(replay.header, "turbo") == "1";
    }
    // Standard input reaches the program outside the recorded keys.
    if (!record_path.empty() && console_stdin) return bad_usage(self, "--record does not record --stdin");
    // The guest's diagnostics can neither block the run nor flood standard error.
    StderrRelay relay;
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

    // A world: the game runs from the world's folder, over the engine folder
    // when the game is not beside it.
    std::string drive = ".";
    GameLayout layout;
    std::error_code ec;
    const bool is_file = std::filesystem::is_regular_file(program, ec);
    const bool archive = is_file && is_zip_name(program);
    const bool world = archive || (is_file && is_world_name(program));
    if (world && (!record_path.empty() || !replay_path.empty())) {
        // A replay starts in the current folder as drive C:, as the recording did.
        return bad_usage(
            self, "--record and --replay run a PROGRAM from the current folder, not a world or archive");
    }
    if (world) {
        const bool found = archive ? locate_archive_game(program, engine_dir, world_name, &layout, &error)
                                   : locate_world_game(program, engine_dir, &layout, &error);
        if (!found) {
            std::fprintf(stderr, "%s: %s\n", self, error.c_str());
            return 1;
        }
        drive = layout.upper;
        program = layout.engine;
        tail = tail.empty() ? layout.world : layout.world + " " + tail;
    }
    // A window's recording brings the memory size it ran with (-1: the default).
    const int memory_kb =
        replay_path.empty() ? -1 : std::atoi(recording_option(replay.header, "memory-kb", "-1").c_str());
    HeadlessMachine pc(drive, memory_kb);  // drive C:'s root is the layout's upper folder
    for (const std::string& lower : layout.lowers) drive_lower_add(lower.c_str());
    DosState& dos = pc.machine()->dos;
    int last_console_byte = -1;
    // A terminal on standard input already shows what is typed on it: the
    // program's echo of it is not copied a second time.
    const bool terminal_echoes = console_stdin && isatty(STDIN_FILENO);
    if (console_copy)
        dos.console_output =
            DosConsoleOutput{copy_console_byte, &last_console_byte, terminal_echoes ? skip_echo : nullptr};
    StdinConsole stdin_console;
    if (console_stdin)
        dos.console_input = DosConsoleInput{StdinConsole::read, StdinConsole::peek, &stdin_console};
    if (!pc.load(program, tail, &error)) {
        std::fprintf(stderr, "%s: %s\n", self, error.c_str());
        return 1;
    }
    if (!replay_path.empty() && !pc.start_replay(replay, &error)) {
        std::fprintf(stderr, "%s: cannot replay %s: %s\n", self, replay_path.c_str(), error.c_str());
        return REPLAY_FAILED;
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
    // (Outside the block: the run's callbacks below use it.)
    auto write_png = [&](const char* name) {
        const std::string path = frames_dir + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || write_screenshot(f, m, machine_blink_mode(m, uint32_t(pc.host_ms()))) != 0) {
            std::fprintf(stderr, "Could not write '%s' completely!\n", path.c_str());
            frames_failed = true;
        }
    };
    if (!frames_dir.empty()) {
        run.stop_when = [&] {
            ScreenLook look = ScreenLook::of(m);
            if (look.bytes == last_look.bytes || frames_failed) return false;
            last_look = std::move(look);
            char name[64];
            std::snprintf(name, sizeof name, "/frame%06llu.png", (unsigned long long)pc.tick_count());
            write_png(name);
            return false;
        };
        // The window's screenshots, where and as it took them.
        run.at_screenshot = [&, shots = 0]() mutable {
            char name[64];
            std::snprintf(name, sizeof name, "/screen%d.png", shots++);
            if (!frames_failed) write_png(name);
        };
    }
    HeadlessStop stop = pc.run(run);
    // The screen starts on a line of its own.
    if (screen && last_console_byte >= 0 && last_console_byte != '\n') std::fputc('\n', stdout);
    int status = 0;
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
            status = REPLAY_FAILED;
        }
    }
    if (frames_failed) status = 2;
    if (screen) {
        for (const std::string& row : pc.screen_text()) std::printf("%s\n", row.c_str());
    }
    std::fflush(stdout);
    if (status != 0) return status;
    if (stop != HeadlessStop::PROGRAM_ENDED) return 3;
    if (!exit_code) return 0;
    return dos.exited ? (dos.return_code & 0xFF) : 4;
}
