/*
 * Sets up default host services that callers reach through g_host, until another program part puts
 * its own functions there.
 */
#include "machine/host.h"

#include <chrono>
#include <cstdio>

namespace {

uint32_t steady_ticks_ms() {
    using namespace std::chrono;
    // Set once by the first call, which therefore returns about 0.
    static const steady_clock::time_point start = steady_clock::now();
    return uint32_t(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

void warning_to_stderr(const char* title, const char* text) { std::fprintf(stderr, "%s: %s\n", title, text); }

}  // namespace

HostServices g_host = {steady_ticks_ms, warning_to_stderr};
