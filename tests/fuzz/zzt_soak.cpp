// Soak of the real ZZT on the headless machine: a scratch copy of the game
// folder as drive C:, turbo (a tick whenever the game waits), and keys drawn
// from a seeded generator (moves, shots, torches, the title screen's Play,
// saves, Escape and answers to the prompts, but never Q nor Y, so the game
// is not left). Prints the resident memory once per emulated minute, and the final
// screen when KELO_SOAK_SCREEN is set.
//
//   kelo-zzt-soak SHARED_ZZT_DIR MINUTES [SEED]
//
// Exit status: 0 when the game ran the whole time and resident memory grew by
// less than MAX_GROWTH_KB from the end of the first minute to the end; 1 when
// the game ended, or memory grew; 77 when the game folder is missing.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "machine/ems.h"
#include "machine/headless.h"

namespace fs = std::filesystem;

namespace {

constexpr long MAX_GROWTH_KB = 16 * 1024;

struct Key {
    uint16_t character;
    int16_t scan;
    int weight;
};
// clang-format off
constexpr Key KEYS[] = {
    {0, 0x48, 12}, {0, 0x50, 12}, {0, 0x4B, 12}, {0, 0x4D, 12},  // moves
    {' ', 0x39, 4}, {'t', 0x14, 1}, {'p', 0x19, 2}, {'\r', 0x1C, 3},
    {'s', 0x1F, 1}, {0x1B, 0x01, 1}, {'n', 0x31, 1}, {'h', 0x23, 1},
    {'b', 0x30, 1}, {'k', 0x25, 1}, {'c', 0x2E, 1}, {'w', 0x11, 1},
};
// clang-format on

long resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SHARED_ZZT_DIR MINUTES [SEED]\n", argv[0]);
        return 2;
    }
    const fs::path source = argv[1];
    const int minutes = std::atoi(argv[2]);
    const unsigned seed = argc > 3 ? unsigned(std::strtoul(argv[3], nullptr, 10)) : 1;
    if (!fs::exists(source / "ZZT.EXE")) {
        std::fprintf(stderr, "no ZZT.EXE in %s: soak skipped\n", source.c_str());
        return 77;
    }
    std::string scratch = (fs::temp_directory_path() / "kelo-zzt-soak-XXXXXX").string();
    if (!mkdtemp(scratch.data())) return 1;
    for (const auto& entry : fs::directory_iterator(source)) {
        fs::copy_file(entry.path(), fs::path(scratch) / entry.path().filename());
        fs::permissions(fs::path(scratch) / entry.path().filename(), fs::perms::owner_write,
                        fs::perm_options::add);
    }

    std::mt19937 random(seed);
    int total_weight = 0;
    for (const Key& k : KEYS) total_weight += k.weight;
    auto pick = [&]() -> const Key& {
        int r = int(random() % unsigned(total_weight));
        for (const Key& k : KEYS) {
            if (r < k.weight) return k;
            r -= k.weight;
        }
        return KEYS[0];
    };

    int status = 0;
    long first_kb = -1, last_kb = -1;
    {
        HeadlessMachine pc(scratch);
        if (!pc.load(scratch + "/ZZT.EXE", "TOWN.ZZT")) return 1;
        // The set-up questions, then Play.
        pc.schedule_key(1000, 'k', 0x25);
        pc.schedule_key(1200, 'c', 0x2E);
        pc.schedule_key(1400, '\r', 0x1C);
        pc.schedule_key(3000, 'p', 0x19);
        double at = 4000;
        std::printf("minute rss_kb ticks\n");
        for (int minute = 1; minute <= minutes; minute++) {
            const double end = minute * 60000.0;
            while (at < end) {
                const Key& k = pick();
                pc.schedule_key(at, k.character, k.scan, double(random() % 200));
                at += 60 + double(random() % 400);
            }
            HeadlessRunOptions options;
            options.turbo = true;
            options.limit_ms = end - pc.machine()->elapsed_ms;
            HeadlessStop stop = pc.run(options);
            last_kb = resident_kb();
            if (minute == 1) first_kb = last_kb;
            std::printf("%d %ld %llu %.0f %.0f\n", minute, last_kb, (unsigned long long)pc.tick_count(),
                        pc.machine()->elapsed_ms, pc.host_ms());
            std::fflush(stdout);
            if (stop == HeadlessStop::PROGRAM_ENDED) {
                std::fprintf(stderr, "the game ended after %d minutes\n%s", minute,
                             pc.screen_string().c_str());
                status = 1;
                break;
            }
        }
        if (std::getenv("KELO_SOAK_SCREEN")) std::printf("%s", pc.screen_string().c_str());
        ems_release_all(pc.machine());
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    if (status == 0 && last_kb - first_kb >= MAX_GROWTH_KB) {
        std::fprintf(stderr, "resident memory grew from %ld KB to %ld KB\n", first_kb, last_kb);
        status = 1;
    }
    std::printf("resident: %ld KB after the first minute, %ld KB at the end\n", first_kb, last_kb);
    return status;
}
