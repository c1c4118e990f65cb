// Stop signals (see stop_signals.h).
#include "frontend/stop_signals.h"

#include <signal.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_signal = 0;
struct sigaction g_previous_int;
struct sigaction g_previous_term;

void on_stop_signal(int signal) {
    // _exit is async-signal-safe and skips atexit handlers and stdio flushing; a second SIGINT (2)
    // gives status 130.
    if (g_signal != 0) _exit(stop_signal_status(signal));  // asked twice: no more waiting
    g_signal = signal;
    const struct sigaction& previous = signal == SIGINT ? g_previous_int : g_previous_term;
    // An SA_SIGINFO handler takes three arguments, and SIG_DFL and SIG_IGN are markers, not
    // functions, so none of these is called.
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL &&
        previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
    }
}

}  // namespace

void stop_signals_install() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // Restartable system calls resume after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &g_previous_int);
    sigaction(SIGTERM, &action, &g_previous_term);
}

int stop_signal() { return g_signal; }
