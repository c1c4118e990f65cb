// Stop signals (see stop_signals.h).
#include "frontend/stop_signals.h"

#include <signal.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_signal = 0;
struct sigaction g_previous_int;
struct sigaction g_previous_term;
struct sigaction g_ours;

void on_stop_signal(int signal) {
    if (g_signal != 0) _exit(stop_signal_status(signal));  // asked twice: no more waiting
    g_signal = signal;
    const struct sigaction& previous = signal == SIGINT ? g_previous_int : g_previous_term;
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL &&
        previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        // A handler that re-installs itself (as SDL's does) must not take the
        // second signal from this one.
        sigaction(signal, &g_ours, nullptr);
    }
}

}  // namespace

void stop_signals_install() {
    g_ours = {};
    g_ours.sa_handler = on_stop_signal;
    sigemptyset(&g_ours.sa_mask);
    g_ours.sa_flags = SA_RESTART;
    sigaction(SIGINT, &g_ours, &g_previous_int);
    sigaction(SIGTERM, &g_ours, &g_previous_term);
}

int stop_signal() { return g_signal; }
