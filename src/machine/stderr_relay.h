// Standard error through a relay thread, so that no diagnostic can stall the
// emulation (kelo86's emulation thread, kelo-run's run): a guest that makes the same service fail in a loop
// writes a line per call, and a stderr that is a pipe nobody reads would block the writer, under the machine
// lock, for good.
//
// While the relay runs, file descriptor 2 is the write end of a pipe of our
// own that never blocks, and a thread copies what arrives to the real
// standard error: a line identical to the one before it is only counted, and
// shown as "… repeated N times" once a different line comes (or after a
// second without one; a line said only twice is shown twice); when the real standard error takes nothing,
// lines are dropped whole and counted ("… N lines dropped") instead of piling up. Every other line passes
// unchanged and whole, in order.
#pragma once

// Starts the relay: true when it runs. Call once threads may exist but before
// the guest runs; without a pipe or a thread standard error stays as it is.
bool stderr_relay_start();

// Puts the real standard error back on descriptor 2 and lets the relay write
// what it still holds, for at most wait_ms (a standard error nobody reads
// must not hold up the end of the process).
void stderr_relay_stop(int wait_ms);

// Starts the relay for the lifetime of the object.
struct StderrRelay {
    StderrRelay() { stderr_relay_start(); }
    ~StderrRelay() { stderr_relay_stop(STOP_WAIT_MS); }
    StderrRelay(const StderrRelay&) = delete;
    StderrRelay& operator=(const StderrRelay&) = delete;
    static constexpr int STOP_WAIT_MS = 500;
};
