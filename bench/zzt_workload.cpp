// Each run copies the game folder into a fresh temporary directory, starts
// ZZT.EXE TOWN.ZZT in a HeadlessMachine, answers the set-up questions, starts
// the game and walks the player about with the arrow keys, all at fixed
// points of emulated time, and runs in turbo until the emulated time is up.
//
// The driver charges 1 / steps_per_ms of simulated host time per cpu_step and
// in turbo turns every wait of the guest into an immediate tick, so the
// simulated host clock over steps_per_ms is the number of cpu_step calls; the
// only other host time, the wait of a RUN_YIELD for the next tick, does not
// occur in this game's play.
#include "zzt_workload.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "machine/headless.h"

namespace fs = std::filesystem;

namespace {

constexpr int16_t SCAN_K = 0x25, SCAN_C = 0x2E, SCAN_ENTER = 0x1C, SCAN_P = 0x19;
constexpr int16_t SCAN_UP = 0x48, SCAN_LEFT = 0x4B, SCAN_RIGHT = 0x4D, SCAN_DOWN = 0x50;

void schedule_play(HeadlessMachine& pc, double emulated_ms) {
    pc.schedule_key(1000, 'k', SCAN_K);  // the set-up questions
    pc.schedule_key(1200, 'c', SCAN_C);
    pc.schedule_key(1400, '\r', SCAN_ENTER);
    pc.schedule_key(4000, 'p', SCAN_P);  // play from the title screen
    // Then a walk: each arrow held for 600 ms, a fixed round of four.
    const int16_t walk[] = {SCAN_RIGHT, SCAN_DOWN,  SCAN_LEFT, SCAN_UP,
                            SCAN_RIGHT, SCAN_RIGHT, SCAN_UP,   SCAN_LEFT};
    int i = 0;
    for (double t = 6000; t + 1000 < emulated_ms; t += 1000, ++i) pc.schedule_key(t, 0, walk[i % 8], 600);
}

struct ScratchDir {
    fs::path path;
    ~ScratchDir() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

}  // namespace

ZztOutcome run_zzt_workload(const std::string& zzt_dir, double emulated_seconds, int runs) {
    ZztOutcome out;
    const fs::path src(zzt_dir);
    if (!fs::is_regular_file(src / "ZZT.EXE") || !fs::is_regular_file(src / "TOWN.ZZT")) {
        out.skipped_because = "no ZZT.EXE and TOWN.ZZT in " + zzt_dir;
        return out;
    }
    for (int run = 0; run < runs; ++run) {
        ScratchDir scratch;
        std::string tmpl = (fs::temp_directory_path() / "kelo-bench-zzt-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) {
            out.problem = "cannot make a scratch directory";
            return out;
        }
        scratch.path = tmpl;
        std::error_code ec;
        fs::copy(src, scratch.path, fs::copy_options::recursive, ec);
        // Writable, as a game folder of the user's is: the game opens its
        // files for writing, which a read-only file refuses.
        for (const auto& entry : fs::recursive_directory_iterator(scratch.path, ec))
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ec);
        if (ec) {
            out.problem = "cannot copy the game: " + ec.message();
            return out;
        }
        HeadlessMachine pc(scratch.path.string());
        std::string error;
        if (!pc.load((scratch.path / "ZZT.EXE").string(), "TOWN.ZZT", &error)) {
            out.problem = error;
            return out;
        }
        schedule_play(pc, emulated_seconds * 1000);
        HeadlessRunOptions options;
        options.turbo = true;
        options.limit_ms = emulated_seconds * 1000;
        const auto t0 = std::chrono::steady_clock::now();
        const HeadlessStop stop = pc.run(options);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (stop != HeadlessStop::TIME_LIMIT) {
            out.problem = "the game ended before its time was up";
            return out;
        }
        const uint64_t steps = uint64_t(std::llround(pc.host_ms() * options.steps_per_ms));
        if (run > 0 && steps != out.steps) {
            out.problem = "a run took a different number of steps";
            return out;
        }
        out.steps = out.instructions = steps;
        out.screen = pc.screen_string();
        if (run == 0 || seconds < out.seconds) out.seconds = seconds;
    }
    return out;
}
