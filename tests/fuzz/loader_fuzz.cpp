// libFuzzer target for the program loader: the input is a program file (an
// "MZ" header makes it an EXE, anything else a COM image), loaded and run on
// the full headless machine for a fixed number of steps (or a bounded host
// time), with its scratch folder as drive C:. Faults, sanitizer reports, leaks and hangs are the
// findings.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "machine/ems.h"
#include "machine/headless.h"

namespace {

constexpr double RUN_MS = 4.0;  // 20000 steps at the headless pace
// A step can be a whole REP loop of 65535 repetitions (one step, as on the
// CPU by design), so 20000 of them may take many seconds under the
// sanitizers: the run goes in pieces of 100 steps and ends early once it has
// taken this much host time.
constexpr double PIECE_MS = 0.02;
constexpr auto HOST_BUDGET = std::chrono::milliseconds(300);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = fuzz::scratch_dir();
    fuzz::tidy_scratch(512);
    const std::string program = dir + "/FUZZ.EXE";
    FILE* f = std::fopen(program.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    HeadlessMachine pc(dir);
    if (pc.load(program, "/tail")) {
        const auto start = std::chrono::steady_clock::now();
        for (double ran = 0; ran < RUN_MS; ran += PIECE_MS) {
            HeadlessRunOptions options;
            options.limit_ms = PIECE_MS;
            options.turbo = true;
            if (pc.run(options) == HeadlessStop::PROGRAM_ENDED) break;
            if (std::chrono::steady_clock::now() - start > HOST_BUDGET) break;
        }
    }
    ems_release_all(pc.machine());
    return 0;
}
