// libFuzzer target for the program loader: the input is a program file (an
// "MZ" header makes it an EXE, anything else a COM image), loaded and run on
// the full headless machine for a fixed number of steps, with its scratch
// folder as drive C:. Faults, sanitizer reports, leaks and hangs are the
// findings.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "machine/ems.h"
#include "machine/headless.h"

namespace {

constexpr double RUN_MS = 4.0;  // 20000 steps at the headless pace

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
        HeadlessRunOptions options;
        options.limit_ms = RUN_MS;
        options.turbo = true;
        pc.run(options);
    }
    ems_release_all(pc.machine());
    return 0;
}
