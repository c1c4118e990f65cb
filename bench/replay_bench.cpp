// kelo-bench-replay: how fast a recorded ZZT session replays, in emulated
// seconds per host second, and how large its recording is per minute of play.
//
// A session of `minutes` emulated minutes is played on TOWN through the
// headless driver and recorded: the set-up keys, P, then an arrow key or a
// shot about every 300 ms (seeded jitter, held keys now and then), as a person
// plays. It is recorded twice, at the game's pace and in turbo (a tick
// whenever the game waits, as with F9 held), and each recording is replayed
// `runs` times in a fresh copy of the game folder; the fastest replay counts.
// Every replay must follow its recording (no divergence).
//
//   kelo-bench-replay [-s SHARED_DIR] [-m MINUTES] [-r RUNS]
#include <getopt.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "machine/headless.h"
#include "machine/recording.h"

namespace fs = std::filesystem;

namespace {

struct Scratch {
    fs::path path;
    explicit Scratch(const fs::path& game) {
        std::string tmpl = (fs::temp_directory_path() / "kelo-bench-replay-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        path = tmpl;
        for (const auto& e : fs::directory_iterator(game)) {
            fs::copy_file(e.path(), path / e.path().filename());
            fs::permissions(path / e.path().filename(), fs::perms::owner_write, fs::perm_options::add);
        }
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void schedule_session(HeadlessMachine& pc, double ms) {
    pc.schedule_key(1000, 'k', 0x25);
    pc.schedule_key(1200, 'c', 0x2E);
    pc.schedule_key(1400, '\r', 0x1C);
    pc.schedule_key(4000, 'p', 0x19);
    std::mt19937 rng(20270102);
    std::uniform_real_distribution<double> gap(200.0, 400.0);
    const int16_t arrows[] = {0x48, 0x50, 0x4B, 0x4D};
    for (double t = 6000; t < ms - 500; t += gap(rng)) {
        const unsigned pick = rng() % 10;
        const int16_t scan = arrows[rng() % 4];
        if (pick == 0) {
            pc.schedule_key(t, 0, scan, 250.0, 0x02);  // a shot: Shift held
            t += 250;
        } else if (pick == 1) {
            pc.schedule_key(t, 0, scan, 700.0);  // held: the BIOS repeats it
            t += 700;
        } else {
            pc.schedule_key(t, 0, scan);
        }
    }
}

struct Measured {
    uint64_t bytes = 0;
    double best_seconds = 1e30;
    double emulated_seconds = 0;
    std::string problem;
};

Measured measure(const fs::path& game, double minutes, bool turbo, int runs) {
    Measured m;
    const double ms = minutes * 60000.0;
    const fs::path krec =
        fs::temp_directory_path() / ("kelo-bench-replay-" + std::to_string(getpid()) + ".krec");
    std::string error;
    {
        Scratch s(game);
        HeadlessMachine pc(s.path.string());
        if (!pc.load((s.path / "ZZT.EXE").string(), "TOWN.ZZT", &error) ||
            !pc.start_recording(krec.string(), {{"turbo", turbo ? "1" : "0"}}, &error)) {
            m.problem = error;
            return m;
        }
        schedule_session(pc, ms);
        pc.run_for_ms(ms, turbo);
        if (!pc.finish_recording(&error)) m.problem = error;
    }
    m.bytes = fs::file_size(krec);
    Recording rec;
    if (!recording_read_file(krec.string(), &rec, &error)) m.problem = error;
    for (int run = 0; run < runs && m.problem.empty(); ++run) {
        Scratch s(game);
        HeadlessMachine pc(s.path.string());
        if (!pc.load((s.path / "ZZT.EXE").string(), "TOWN.ZZT", &error) || !pc.start_replay(rec, &error)) {
            m.problem = error;
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        pc.run_for_ms(ms, turbo);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        pc.check_replay_end();
        if (!pc.replay_divergence().empty()) m.problem = pc.replay_divergence();
        m.best_seconds = std::min(m.best_seconds, seconds);
        m.emulated_seconds = pc.elapsed_ms() / 1000.0;
    }
    std::error_code ec;
    fs::remove(krec, ec);
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    std::string shared = KELO_SHARED_DIR;
    double minutes = 5.0;
    int runs = 3;
    for (int c; (c = getopt(argc, argv, "s:m:r:")) != -1;) {
        if (c == 's')
            shared = optarg;
        else if (c == 'm')
            minutes = std::atof(optarg);
        else if (c == 'r')
            runs = std::atoi(optarg);
        else {
            std::fprintf(stderr, "usage: %s [-s SHARED_DIR] [-m MINUTES] [-r RUNS]\n", argv[0]);
            return 2;
        }
    }
    const fs::path game = fs::path(shared) / "guests" / "zzt";
    if (!fs::is_regular_file(game / "ZZT.EXE") || !fs::is_regular_file(game / "TOWN.ZZT")) {
        std::printf("skipped: no ZZT.EXE and TOWN.ZZT in %s\n", game.c_str());
        return 0;
    }
    if (!(minutes > 0) || runs < 1) return 2;
    // The game's messages (file probes) stay out of the figures.
    if (!std::freopen("/dev/null", "w", stderr)) return 1;
    std::printf("%-8s %10s %14s %14s %18s\n", "pace", "minutes", "recording", "bytes/minute",
                "emulated s/host s");
    int status = 0;
    for (bool turbo : {false, true}) {
        const Measured m = measure(game, minutes, turbo, runs);
        if (!m.problem.empty()) {
            std::printf("%-8s problem: %s\n", turbo ? "turbo" : "game", m.problem.c_str());
            status = 1;
            continue;
        }
        std::printf("%-8s %10.1f %12llu B %14.0f %18.0f\n", turbo ? "turbo" : "game", minutes,
                    (unsigned long long)m.bytes, double(m.bytes) / minutes,
                    m.emulated_seconds / m.best_seconds);
    }
    return status;
}
