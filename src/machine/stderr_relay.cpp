// The standard error relay (see stderr_relay.h).
#include "machine/stderr_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

// Room for what the writers may put in the pipe before the relay reads it.
constexpr int PIPE_BYTES = 1 << 20;
// What the relay holds for a real standard error that does not take it; more
// is dropped whole, line by line.
constexpr size_t HELD_MAX = 64 * 1024;
// A line longer than this is passed on in pieces of this size.
constexpr size_t LINE_PIECE = 4096;
// A repeat count is shown after this long without a new line, and a partial
// line (no newline yet) is passed on after this long.
constexpr int QUIET_MS = 1000;
constexpr int PARTIAL_MS = 100;
// At most this much is written at once, so that a write after POLLOUT on a
// pipe or terminal never blocks.
constexpr size_t WRITE_CHUNK = 512;

using Clock = std::chrono::steady_clock;

struct Relay {
    int real = -1;      // the real standard error
    int read_end = -1;  // the pipe the writers write to (as descriptor 2)
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    Clock::time_point deadline;  // once stop is set: when to give up writing
    // Relay thread only:
    std::string partial;  // the line being received
    Clock::time_point partial_since;
    std::string last;  // the last line passed on, with its newline
    unsigned long long repeats = 0;
    Clock::time_point last_at;
    std::string held;  // what the real standard error has not taken yet
    unsigned long long dropped = 0;
};

// Made when the relay starts; left alone (never freed) when its thread could
// not finish, since that thread may still use it until the process ends.
Relay* g_relay = nullptr;

void hold(Relay* r, const std::string& line) {
    if (r->held.size() + line.size() > HELD_MAX) {
        r->dropped++;
        return;
    }
    if (r->dropped) {
        const std::string note = "… " + std::to_string(r->dropped) + " lines dropped\n";
        if (r->held.size() + note.size() + line.size() > HELD_MAX) {
            r->dropped++;
            return;
        }
        r->held += note;
        r->dropped = 0;
    }
    r->held += line;
}

// A line said twice is shown twice; from the third time on, the count.
void flush_repeats(Relay* r) {
    if (r->repeats == 0) return;
    hold(r, r->repeats == 1 ? r->last : "… repeated " + std::to_string(r->repeats) + " times\n");
    r->repeats = 0;
}

// A complete line (with its newline), or a piece of one.
void take_line(Relay* r, const std::string& line) {
    const Clock::time_point now = Clock::now();
    if (line == r->last && line.back() == '\n') {
        r->repeats++;
        r->last_at = now;
        return;
    }
    flush_repeats(r);
    hold(r, line);
    r->last = line;
    r->last_at = now;
}

void take_bytes(Relay* r, const char* data, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (r->partial.empty()) r->partial_since = Clock::now();
        r->partial += data[i];
        if (data[i] == '\n' || r->partial.size() >= LINE_PIECE) {
            take_line(r, r->partial);
            r->partial.clear();
        }
    }
}

void write_some(Relay* r) {
    const size_t n = r->held.size() < WRITE_CHUNK ? r->held.size() : WRITE_CHUNK;
    const ssize_t w = write(r->real, r->held.data(), n);
    if (w > 0) r->held.erase(0, size_t(w));
    if (w < 0 && errno != EINTR && errno != EAGAIN) r->held.clear();  // gone for good
}

void relay_loop(Relay* r) {
    // A real standard error whose reader went away fails the write (EPIPE)
    // instead of ending the process from this thread.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    bool input_open = true;
    for (;;) {
        const bool stopping = r->stop.load();
        if (stopping && Clock::now() >= r->deadline) break;
        pollfd fds[2] = {{r->read_end, POLLIN, 0}, {r->real, POLLOUT, 0}};
        const int count = r->held.empty() ? 1 : 2;
        const bool waiting_line = !r->partial.empty() || r->repeats != 0;
        int timeout = waiting_line ? PARTIAL_MS : -1;
        if (stopping) timeout = r->held.empty() ? 0 : 10;
        if (!input_open) {
            fds[0].fd = -1;
            if (timeout < 0 || timeout > 10) timeout = 10;
        }
        if (poll(fds, nfds_t(count), timeout) < 0 && errno != EINTR) break;
        bool got_input = false;
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buffer[8192];
            const ssize_t got = read(r->read_end, buffer, sizeof buffer);
            if (got > 0) take_bytes(r, buffer, size_t(got));
            if (got == 0) input_open = false;  // every writer is gone
            got_input = got > 0;
        }
        const Clock::time_point now = Clock::now();
        // A partial line goes on alone only once nothing more is waiting in
        // the pipe (the rest of a line may simply not have been read yet).
        if (!r->partial.empty() && !got_input &&
            (now - r->partial_since >= std::chrono::milliseconds(PARTIAL_MS) || !input_open || stopping)) {
            take_line(r, r->partial);
            r->partial.clear();
        }
        if (r->repeats != 0 &&
            (now - r->last_at >= std::chrono::milliseconds(QUIET_MS) || !input_open || stopping))
            flush_repeats(r);
        if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) write_some(r);
        // At the end: once nothing more comes in and all is written.
        const bool quiet = !input_open || (stopping && !got_input);
        if (quiet && r->held.empty() && r->partial.empty() && r->repeats == 0) break;
    }
    r->done.store(true);
}

}  // namespace

bool stderr_relay_start() {
    if (g_relay) return true;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    fcntl(fds[1], F_SETPIPE_SZ, PIPE_BYTES);  // a smaller pipe still works
    const int real = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (real < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    std::fflush(stderr);
    // The writers' end never blocks: a full pipe loses the write instead.
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    if (dup2(fds[1], 2) < 0) {
        close(fds[0]);
        close(fds[1]);
        close(real);
        return false;
    }
    close(fds[1]);
    Relay* r = new Relay;
    r->real = real;
    r->read_end = fds[0];
    try {
        r->thread = std::thread(relay_loop, r);
    } catch (const std::exception&) {
        dup2(real, 2);
        close(real);
        close(fds[0]);
        delete r;
        return false;
    }
    g_relay = r;
    return true;
}

void stderr_relay_stop(int wait_ms) {
    Relay* r = g_relay;
    if (!r) return;
    g_relay = nullptr;
    std::fflush(stderr);
    // Descriptor 2 is the real one again; with it the pipe's last write end
    // goes (the children that shared it are gone), so the relay sees the end.
    dup2(r->real, 2);
    r->deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    r->stop.store(true);
    const Clock::time_point give_up = r->deadline + std::chrono::milliseconds(50);
    while (!r->done.load() && Clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!r->done.load()) {
        // Stuck on a standard error nobody reads: the process ends without it.
        r->thread.detach();
        return;
    }
    r->thread.join();
    close(r->read_end);
    close(r->real);
    delete r;
}
