// Command-line parsing for kelo86. See options.h for what the caller does with
// each result. The memory size and the volume must be whole numbers in their
// ranges; the other values are read with atoi/atof as a C program of the era
// did (text that is not a number reads as 0).
#include "frontend/options.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// Turns the command line into an Options record and derives the EMS page count and volume level
// from its numbers. parse_options writes only the fields whose options appear, apart from
// world_arg, which it sets at the end, so defaults such as -1 and null keep meaning "not given".
// The first bad option or value ends the parse, with the fields set before it left as they are.
// Nothing here ends the process: the result code tells the caller how to go on.
constexpr const char* OPTION_STRING = "dD:be:hl:m:M:tV:";

// Numbered from 256, above every character code, so a long option cannot be mistaken for a letter
// in the switch. --help returns 'h' and shares the case of -h.
enum LongOption { OPT_VERSION = 256, OPT_ENGINE, OPT_WORLD, OPT_RECORD, OPT_REPLAY };
const option LONG_OPTIONS[] = {
    {"version", no_argument, nullptr, OPT_VERSION},
    {"engine", required_argument, nullptr, OPT_ENGINE},
    {"world", required_argument, nullptr, OPT_WORLD},
    {"record", required_argument, nullptr, OPT_RECORD},
    {"replay", required_argument, nullptr, OPT_REPLAY},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// fputs adds no line end, so each text carries its own. A new option needs a line here, an entry
// in OPTION_STRING or LONG_OPTIONS, and a case in parse_options.
const char* const HELP_LINES[] = {
    "\n",
    "Arguments ([] - parameter; * - may specify multiple times):\n",
    "  -b     disable blinking, enable bright backgrounds\n",
    "  -d     developer mode: more debug for engine/fork developers\n",
    "  -D []  set per-note delay, in milliseconds (supports fractions)\n",
    " *-e []  execute command - repeat to run multiple commands\n",
    "         by default, ZZT.EXE or SUPERZ.EXE is executed\n",
    "  -h     show help\n",
    " *-l []  load asset - in \"type:format:filename\" form or\n",
    "         \"filename\" form to attempt a guess\n",
    "         available types/formats: \n",
    "         - charset:\n",
    "             - chr     (MegaZeux-like; 8x[height], 256 chars)\n",
    "             - chr2y   (as above, but doubled in height)\n",
    "             - default (builtin font; ega or cga)\n",
    "         - palette:\n",
    "             - pal (MegaZeux-like; 16 colors ranged 00-3F)\n",
    "             - pld (Toshiba UPAL; 64 EGA colors ranged 00-3F)\n",
    "         if type prefixed with !, lock value\n",
    "  -m []  set memory limit, in KB (64-736)\n",
    "  -M []  set extended memory limit, in KB\n",
    "  -t     enable world testing mode (skip K, C, ENTER)\n",
    "  -V []  set starting volume (0-100)\n",
    "  --engine=[]  folder with the game (zzt.exe and ZZT.DAT, or superz.exe)\n",
    "         for a world that has none beside it\n",
    "  --world=[]  the world of a zip archive to start (default: the first)\n",
    "  --record=[]  record every input with its step to a file, for --replay\n",
    "  --replay=[]  play a recording back in the window instead of live input\n",
    "  --version  show the version\n",
    "\n",
    "See the kelo86(6) manual page for more information.\n",
};

// getopt keeps its position between calls; start it over for every parse.
void restart_getopt() {
#ifdef __GLIBC__
    optind = 0;  // glibc: 0 also clears its scan position inside a group
#else
    optind = 1;
#endif
}

// text as a whole decimal number in low..high.
bool parse_whole(const char* text, int low, int high, int* out) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // Refuses text without digits, text after the number such as "640k", overflow, and values
    // outside the range. The test is made on the long, before narrowing to int, and *out is
    // untouched on failure.
    if (end == text || *end != '\0' || errno != 0 || v < low || v > high) return false;
    *out = int(v);
    return true;
}

}  // namespace

void print_help(const char* argv0) {
    std::fprintf(stderr, "Usage: %s [arguments] [world file]\n", (argv0 && argv0[0]) ? argv0 : "kelo");
    for (const char* line : HELP_LINES) std::fputs(line, stderr);
}

OptionsResult parse_options(int argc, char** argv, Options* out) {
    const char* argv0 = (argc > 0 && argv) ? argv[0] : nullptr;
    if (argc <= 0 || !argv) return OPTIONS_OK;  // nothing to parse
    restart_getopt();
    int opt;
    // Returns -1 after the last option; optarg points into argv, so the stored texts last only as
    // long as argv does.
    while ((opt = getopt_long(argc, argv, OPTION_STRING, LONG_OPTIONS, nullptr)) != -1) {
        switch (opt) {
            case 'b': out->blink = false; break;
            case 'd': out->developer = true; break;
            // A negative delay cannot be told from one not given, as the default is -1.
            case 'D': out->note_delay_ms = std::atof(optarg); break;
            case 'e':
                // Checked before storing: 16 commands fit, the 17th ends the parse.
                if (out->command_count >= MAX_COMMANDS) {
                    std::fprintf(stderr, "Too many -e commands!\n");
                    return OPTIONS_INVALID;
                }
                out->commands[out->command_count++] = optarg;
                break;
            // Returns at once, so later options are neither read nor checked; the same goes for
            // --version.
            case 'h': print_help(argv0); return OPTIONS_HELP;
            case OPT_ENGINE: out->engine_dir = optarg; break;
            case OPT_WORLD: out->world_name = optarg; break;
            case OPT_RECORD: out->record_path = optarg; break;
            case OPT_REPLAY: out->replay_path = optarg; break;
            case OPT_VERSION: std::printf("kelo86 %s\n", KELO_VERSION); return OPTIONS_VERSION;
            case 'l':
                if (out->asset_count >= MAX_ASSETS) {
                    std::fprintf(stderr, "Too many -l commands!\n");
                    return OPTIONS_INVALID;
                }
                out->assets[out->asset_count++] = optarg;
                break;
            case 'm':
                if (!parse_whole(optarg, MIN_MEMORY_KB, MAX_MEMORY_KB, &out->memory_kb)) {
                    std::fprintf(stderr, "Invalid memory amount specified!\n");
                    return OPTIONS_INVALID;
                }
                break;
            // Text that is no number gives 0, hence no EMS pages, while a negative number counts
            // as not given in ems_pages_for.
            case 'M': out->extended_memory_kb = std::atoi(optarg); break;
            case 't': out->testing = true; break;
            case 'V':
                if (!parse_whole(optarg, 0, MAX_VOLUME_PERCENT, &out->volume_percent)) {
                    std::fprintf(stderr, "Invalid volume specified!\n");
                    return OPTIONS_INVALID;
                }
                // Tells an explicit -V 20 from the default, which is also 20.
                out->volume_given = true;
                break;
            // Unknown options and missing arguments arrive here as '?'. Without a program name the
            // message reads "Try running with -h for help."
            default:
                std::fprintf(stderr, "Could not parse options! Try %s -h for help.\n",
                             argv0 ? argv0 : "running with");
                return OPTIONS_PARSE_ERROR;
        }
    }
    // optind is now the first argument that is no option: for "kelo -t town.zzt" it is 2 with argc
    // 3. Further ones are ignored.
    out->world_arg = optind < argc ? argv[optind] : nullptr;
    return OPTIONS_OK;
}

// Pages are 16 KB and a remainder is dropped: 100 KB gives 6 pages. A size not given means the
// maximum, and the cap also keeps the result within 16 bits.
uint16_t ems_pages_for(int extended_memory_kb) {
    if (extended_memory_kb < 0) return MAX_EMS_PAGES;
    int pages = extended_memory_kb >> 4;
    return uint16_t(pages > MAX_EMS_PAGES ? MAX_EMS_PAGES : pages);
}

uint8_t volume_level_for(int volume_percent, uint8_t initial) {
    if (volume_percent < 0) return initial;
    // 20 percent gives 12 and 100 gives 60; fractions are dropped, so 1 percent gives 0. The wide
    // type keeps the product from overflowing, and the cap acts from 214 percent on, beyond what
    // -V accepts.
    long long level = (long long)volume_percent * 6 / 10;
    return uint8_t(level > MAX_VOLUME_LEVEL ? MAX_VOLUME_LEVEL : level);
}
