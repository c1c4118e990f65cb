// Shared set-up of the machine fuzz targets: a scratch folder that becomes
// drive C: (emptied now and then, as the guests create files in it), and the
// guests' diagnostics sent to /dev/null so that the fuzzer's own output and
// the sanitizer reports (written to file descriptor 2 directly) stay readable.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

// Made once per process under $TMPDIR. The process stays in its own current
// directory: libFuzzer reads the corpus folders named relative to it.
inline const std::string& scratch_dir() {
    static const std::string dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelo-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        // The guests' messages go nowhere; the sanitizers write to fd 2.
        if (!getenv("KELO_FUZZ_VERBOSE")) {
            FILE* quiet = std::fopen("/dev/null", "w");
            if (quiet) stderr = quiet;
        }
        return pattern;
    }();
    return dir;
}

// Runs f with the scratch folder as the current directory, then goes back.
template <typename F>
void in_scratch_dir(F f) {
    const std::filesystem::path back = std::filesystem::current_path();
    std::filesystem::current_path(scratch_dir());
    f();
    std::filesystem::current_path(back);
}

// Empties the scratch folder every `every` calls.
inline void tidy_scratch(unsigned every) {
    static unsigned calls = 0;
    if (++calls % every != 0) return;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(scratch_dir(), ignored)) {
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

}  // namespace fuzz
