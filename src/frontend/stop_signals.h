// SIGINT and SIGTERM end kelo86 cleanly at every stage: the handler only
// records the signal, and the start-up run of the -e programs and the main
// loop look at it, so that shutdown flushes and closes the guest's files as
// after a window close. The handler also passes the signal on to the one it
// replaced, if any (SDL is started without its own), and stays in place: a
// second signal while the first is being handled ends the process at once.
#pragma once

// Installs the handlers (after SDL_Init).
void stop_signals_install();

// The signal number received (SIGINT or SIGTERM), or 0.
int stop_signal();

// The exit status after a stop signal: 128 + the signal, as a shell reports
// a process ended by it.
inline int stop_signal_status(int signal) { return 128 + signal; }
