// kelo-run: runs a DOS program headless, without window or sound, on the
// simulated clock of the headless driver; the current directory is drive C:.
// For tests, benchmarks and world authors who want the screen as text.
//
//   kelo-run [--keys=SEQ] [--seconds=S] [--turbo] [--screen] PROGRAM [TAIL...]
//
// Exit status: 0 the program ended, 3 the time limit stopped it, 1 it could not
// be loaded, 2 bad options.
#include <getopt.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "machine/headless.h"
#include "machine/key_sequence.h"
#include "machine/timer_tick.h"

namespace {

constexpr double DEFAULT_SECONDS = 600.0;
// Typed keys start after the first second and come one every two ticks.
constexpr double FIRST_KEY_MS = 1000.0;
constexpr double KEY_SPACING_MS = 2 * TICK_PERIOD_MS;

void usage(const char* program, std::FILE* out) {
    std::fprintf(out,
                 "Usage: %s [--keys=SEQ] [--seconds=S] [--turbo] [--screen] PROGRAM [TAIL]\n"
                 "Runs a DOS program (COM or EXE) headless with the current directory as drive C:.\n"
                 "  --keys=SEQ     type SEQ after the first second, one key every two ticks;\n"
                 "                 escapes \\r \\n \\e \\t \\b \\\\ \\{ and {UP} {DOWN} {LEFT} {RIGHT}\n"
                 "                 {F1}..{F12} {INS} {DEL} {HOME} {END} {PGUP} {PGDN}\n"
                 "  --seconds=S    stop after S seconds of emulated time (default %g)\n"
                 "  --turbo        run emulated time as fast as possible (a tick whenever the guest waits)\n"
                 "  --screen       print the final 25 text rows (code page 437 as UTF-8)\n"
                 "Exit status: 0 program ended, 3 time limit reached, 1 cannot load, 2 bad options.\n",
                 program, DEFAULT_SECONDS);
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

    enum { OPT_KEYS = 1, OPT_SECONDS, OPT_TURBO, OPT_SCREEN, OPT_HELP };
    static const option long_options[] = {
        {"keys", required_argument, nullptr, OPT_KEYS}, {"seconds", required_argument, nullptr, OPT_SECONDS},
        {"turbo", no_argument, nullptr, OPT_TURBO},     {"screen", no_argument, nullptr, OPT_SCREEN},
        {"help", no_argument, nullptr, OPT_HELP},       {nullptr, 0, nullptr, 0},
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
    std::string program = argv[optind++];
    std::string tail;
    for (int i = optind; i < argc; i++) {
        if (!tail.empty()) tail += ' ';
        tail += argv[i];
    }
    std::vector<KeyEntry> keys;
    std::string error;
    if (!parse_key_sequence(keys_text, keys, error)) return bad_usage(self, error);

    HeadlessMachine pc(".", -1);
    if (!pc.load(program, tail, &error)) {
        std::fprintf(stderr, "%s: %s\n", self, error.c_str());
        return 1;
    }
    for (size_t i = 0; i < keys.size(); i++) {
        pc.schedule_key(FIRST_KEY_MS + double(i) * KEY_SPACING_MS, keys[i].character, keys[i].scan);
    }
    HeadlessStop stop = pc.run_for_ms(seconds * 1000.0, turbo);
    if (screen) {
        for (const std::string& row : pc.screen_text()) std::printf("%s\n", row.c_str());
    }
    std::fflush(stdout);
    return stop == HeadlessStop::PROGRAM_ENDED ? 0 : 3;
}
