// The ZZT workload of kelo-bench: TOWN played in turbo through the headless
// driver for a fixed span of emulated time with fixed keys.
#pragma once

#include <cstdint>
#include <string>

constexpr double ZZT_DEFAULT_SECONDS = 600.0;

struct ZztOutcome {
    std::string skipped_because;  // set when the game files are absent
    std::string problem;          // set when a run went wrong
    uint64_t steps = 0;           // cpu_step calls of one run
    uint64_t instructions = 0;    // the same, a REP loop counting once
    double seconds = 0;           // host time of the fastest run
    std::string screen;           // the text screen at the end of the last run
};

// zzt_dir holds ZZT.EXE and TOWN.ZZT; each run plays a scratch copy of it.
ZztOutcome run_zzt_workload(const std::string& zzt_dir, double emulated_seconds, int runs);
