// kelo-run: runs a DOS program headless, without window or sound, on the
// simulated clock of the headless driver; the current directory is drive C:.
// For tests, benchmarks and world authors who want the screen as text.
//
//   kelo-run [--keys=SEQ] [--key-interval=MS] [--key-jitter=MS] [--seed=N]
//            [--seconds=S] [--turbo] [--screen] PROGRAM [TAIL...]
//
// Exit status: 0 the program ended, 3 the time limit stopped it, 1 it could not
// be loaded, 2 bad options.
#include <getopt.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "machine/headless.h"
#include "machine/key_sequence.h"
#include "machine/stderr_relay.h"
#include "machine/timer_tick.h"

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
                 "       [--seconds=S] [--turbo] [--screen] PROGRAM [TAIL]\n"
                 "Runs a DOS program (COM or EXE) headless with the current directory as drive C:.\n"
                 "  --keys=SEQ     type SEQ after the first second; escapes \\r \\n \\e \\t \\b \\\\ \\{,\n"
                 "                 {UP} {DOWN} {LEFT} {RIGHT} {F1}..{F12} {INS} {DEL} {HOME} {END}\n"
                 "                 {PGUP} {PGDN}, {WAIT=N} (N ms more before the next key),\n"
                 "                 {SHIFT} and {CTRL} (held for the next key)\n"
                 "  --key-interval=MS  time from one key to the next (default %g)\n"
                 "  --key-jitter=MS    each interval longer or shorter by up to MS, at random\n"
                 "                     (default a quarter of the interval; 0 for exact times)\n"
                 "  --seed=N       seed of that jitter (default %llu): the same seed, the same run\n"
                 "  --seconds=S    stop after S seconds of emulated time (default %g)\n"
                 "  --turbo        run emulated time as fast as possible (a tick whenever the guest waits)\n"
                 "  --screen       print the final 25 text rows (code page 437 as UTF-8)\n"
                 "Exit status: 0 program ended, 3 time limit reached, 1 cannot load, 2 bad options.\n",
                 program, DEFAULT_KEY_INTERVAL_MS, (unsigned long long)DEFAULT_SEED, DEFAULT_SECONDS);
}

int bad_usage(const char* program, const std::string& problem) {
    std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
    usage(program, stderr);
    return 2;
}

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

    enum { OPT_KEYS = 1, OPT_SECONDS, OPT_TURBO, OPT_SCREEN, OPT_HELP, OPT_INTERVAL, OPT_JITTER, OPT_SEED };
    static const option long_options[] = {
        {"keys", required_argument, nullptr, OPT_KEYS},
        {"key-interval", required_argument, nullptr, OPT_INTERVAL},
        {"key-jitter", required_argument, nullptr, OPT_JITTER},
        {"seed", required_argument, nullptr, OPT_SEED},
        {"seconds", required_argument, nullptr, OPT_SECONDS},
        {"turbo", no_argument, nullptr, OPT_TURBO},
        {"screen", no_argument, nullptr, OPT_SCREEN},
        {"help", no_argument, nullptr, OPT_HELP},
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
            case OPT_TURBO: turbo = true; break;
            case OPT_SCREEN: screen = true; break;
            case OPT_HELP: usage(self, stdout); return 0;
            default: {
                std::string arg = optind - 1 < argc ? argv[optind - 1] : "?";
                return bad_usage(self, "unknown or incomplete option '" + arg + "'");
            }
        }
    }
    if (optind >= argc) return bad_usage(self, "no PROGRAM given");
    // The guest's diagnostics can neither block the run nor flood standard error.
    StderrRelay relay;
    std::string program = argv[optind++];
    std::string tail;
    for (int i = optind; i < argc; i++) {
        if (!tail.empty()) tail += ' ';
        tail += argv[i];
    }
    std::vector<ScriptedKey> keys;
    std::string error;
    if (!parse_key_sequence(keys_text, keys, error)) return bad_usage(self, error);
    // Keys stay in order: a gap never shrinks below half the interval.
    jitter_ms = jitter_ms < 0 ? interval_ms / 4 : std::min(jitter_ms, interval_ms / 2);
    const std::vector<double> times = key_times(keys, interval_ms, jitter_ms, uint64_t(seed));

    HeadlessMachine pc(".", -1);
    if (!pc.load(program, tail, &error)) {
        std::fprintf(stderr, "%s: %s\n", self, error.c_str());
        return 1;
    }
    for (size_t i = 0; i < keys.size(); i++) {
        const ScriptedKey& k = keys[i];
        pc.schedule_key(times[i], k.key.character, k.key.scan, k.shift_flags ? MODIFIED_KEY_HOLD_MS : 0.0,
                        k.shift_flags);
    }
    HeadlessStop stop = pc.run_for_ms(seconds * 1000.0, turbo);
    if (screen) {
        for (const std::string& row : pc.screen_text()) std::printf("%s\n", row.c_str());
    }
    std::fflush(stdout);
    return stop == HeadlessStop::PROGRAM_ENDED ? 0 : 3;
}
