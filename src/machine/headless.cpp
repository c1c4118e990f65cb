// The headless PC's run loop on a simulated clock (see headless.h).
#include "machine/headless.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "data/cp437.h"
#include "machine/ems.h"
#include "machine/host.h"
#include "machine/host_files.h"
#include "machine/input_wait.h"
#include "machine/keyboard.h"
#include "machine/loader.h"
#include "machine/memory_map.h"
#include "machine/ports.h"
#include "machine/run_wait.h"
#include "machine/timer_tick.h"
#include "machine/video_state.h"

namespace {

// The driver whose clock g_host reads; one at a time.
HeadlessMachine* g_active = nullptr;

uint32_t simulated_ticks_ms() { return g_active ? uint32_t(uint64_t(g_active->host_ms())) : 0; }

// Displayed frames per second of the simulated front end: each one sets the
// CGA retrace bit, as the main loop does.
constexpr double FRAME_MS = 1000.0 / 60.0;

}  // namespace

HeadlessMachine::HeadlessMachine(const std::string& drive_c, int memory_kb)
    : machine_(std::make_unique<Machine>()) {
    if (g_active) {
        // Made before the previous one was destroyed (p = make_unique(...)):
        // the newer machine takes over the clock, the file table and the queue.
        saved_ticks_ms_ = g_active->saved_ticks_ms_;
    } else {
        saved_ticks_ms_ = g_host.ticks_ms;
    }
    g_active = this;
    g_host.ticks_ms = simulated_ticks_ms;
    host_files_init(drive_c.c_str());
    machine_init(machine_.get(), memory_kb);
    {
        std::lock_guard<std::mutex> guard(g_speaker.lock);
        g_speaker.count = 0;        // nothing from an earlier machine
        g_speaker.consumer = true;  // drained after every tick
    }
    g_last_tick_ms = 0.0;
}

HeadlessMachine::~HeadlessMachine() {
    ems_release_all(machine_.get());  // pages the program never gave back
    if (g_active != this) return;     // replaced: the clock and files belong to the newer one
    g_host.ticks_ms = saved_ticks_ms_;
    g_active = nullptr;
    host_files_shutdown();
}

namespace {

// path with each component that does not exist as written replaced by the
// first name (in sorted order) of its directory that matches it ignoring case,
// as a DOS program names files: zzt.exe finds ZZT.EXE. A component without a
// match ends the search; the rest stays as written.
std::string resolve_case(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (path.empty() || fs::exists(fs::symlink_status(path, ec))) return path;
    const fs::path written(path);
    fs::path resolved = written.root_path();
    for (const fs::path& part : written.relative_path()) {
        const fs::path dir = resolved.empty() ? fs::path(".") : resolved;
        if (fs::exists(fs::symlink_status(dir / part, ec)) || part == "." || part == "..") {
            resolved /= part;
            continue;
        }
        std::vector<std::string> matches;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (strcasecmp(name.c_str(), part.string().c_str()) == 0) matches.push_back(name);
        }
        if (matches.empty()) return path;
        std::sort(matches.begin(), matches.end());
        resolved /= matches.front();
    }
    return resolved.string();
}

}  // namespace

bool HeadlessMachine::load(const std::string& written, const std::string& tail, std::string* error) {
    const std::string program = resolve_case(written);
    auto fail = [&](const std::string& reason) {
        std::string text = "cannot load " + written + ": " + reason;
        if (error) {
            *error = text;
        } else {
            std::fprintf(stderr, "%s\n", text.c_str());
        }
        return false;
    };
    std::error_code status_error;
    auto status = std::filesystem::status(program, status_error);
    if (!std::filesystem::exists(status)) return fail("no such file");
    if (!std::filesystem::is_regular_file(status)) return fail("not a regular file");
    std::FILE* file = std::fopen(program.c_str(), "rb");
    if (!file) return fail(std::strerror(errno));
    load_program_stream(machine_.get(), file, tail.empty() ? nullptr : tail.c_str(),
                        dos_program_name(program).c_str());
    std::fclose(file);
    ended_ = false;
    return true;
}

double HeadlessMachine::next_tick_ms() const { return double(ticks_ + 1) * TICK_PERIOD_MS; }

void HeadlessMachine::tick_done() {
    tick_span_ms_ = host_ms_ - tick_host_ms_;
    tick_host_ms_ = host_ms_;
    apply_due_keys();
}

void HeadlessMachine::run_tick() {
    ticks_++;
    timer_tick(machine_.get());
    g_last_tick_ms = host_ms_;  // the speaker's clock, as the timer callback sets it
    drain_speaker();
    tick_done();
}

void HeadlessMachine::drain_speaker() {
    constexpr int KEPT = 2;  // the spacing rule looks at the last two events
    std::lock_guard<std::mutex> guard(g_speaker.lock);
    if (g_speaker.count <= KEPT) return;
    const int taken = g_speaker.count - KEPT;
    if (record_speaker_) speaker_log_.insert(speaker_log_.end(), g_speaker.events, g_speaker.events + taken);
    std::memmove(g_speaker.events, g_speaker.events + taken, sizeof(SpeakerEvent) * KEPT);
    g_speaker.count = KEPT;
}

std::vector<SpeakerEvent> HeadlessMachine::speaker_events() const {
    std::vector<SpeakerEvent> events = speaker_log_;
    std::lock_guard<std::mutex> guard(g_speaker.lock);
    if (record_speaker_) events.insert(events.end(), g_speaker.events, g_speaker.events + g_speaker.count);
    return events;
}

void HeadlessMachine::turbo_tick() {
    timer_turbo_tick(machine_.get());
    drain_speaker();  // as after a timed tick: a long turbo run must not pile the events up
    tick_done();
}

double HeadlessMachine::next_key_host_ms() const {
    if (key_events_.empty()) return INFINITY;
    // Small slack: key times are often whole multiples of the tick period.
    const double into_tick = key_events_.front().at_ms - machine_->elapsed_ms;
    if (into_tick <= 1e-6) return -INFINITY;
    if (into_tick >= TICK_PERIOD_MS) return INFINITY;
    return tick_host_ms_ + into_tick / TICK_PERIOD_MS * tick_span_ms_;
}

void HeadlessMachine::apply_due_keys() {
    Machine* m = machine_.get();
    while (host_ms_ >= next_key_host_ms()) {
        const KeyEvent e = key_events_.front();
        key_events_.pop_front();
        if (e.press) {
            m->shift_flags |= e.shift_flags;
            key_press(m, e.character, e.scan);
        } else {
            key_release(m, e.scan);
            m->shift_flags &= uint8_t(~e.shift_flags);
        }
    }
}

HeadlessStop HeadlessMachine::run(const HeadlessRunOptions& options) {
    if (ended_) return HeadlessStop::PROGRAM_ENDED;
    Machine* m = machine_.get();
    CpuCore* cpu = &m->cpu;
    const double start_elapsed = m->elapsed_ms;
    const double start_host = host_ms_;
    const double step_ms = 1.0 / std::max(options.steps_per_ms, 1e-3);
    const double limit_host = start_host + options.limit_ms;
    double next_frame = (std::floor(host_ms_ / FRAME_MS) + 1.0) * FRAME_MS;
    // Within a slice a device hold (the game-port countdown) keeps the timer
    // out; after a wait or a yield the slice has ended and the tick may run.
    bool slice_open = true;
    uint64_t steps = 0;  // host time as start + steps * step_ms + waited, kept exact
    double waited_ms = 0.0;
    auto host_at = [&](uint64_t n) { return start_host + double(n) * step_ms + waited_ms; };
    // The number of further steps after which the host clock reaches t (at
    // least one): the next bunch runs that many back to back, since nothing
    // can fall due before.
    auto steps_until = [&](double t) -> uint32_t {
        double estimate = std::ceil((t - host_at(steps)) / step_ms);
        uint64_t k = estimate < 1.0 ? 1 : estimate > 4e9 ? uint64_t(4e9) : uint64_t(estimate);
        while (k > 1 && host_at(steps + k - 1) >= t) k--;
        while (host_at(steps + k) < t && k < uint64_t(4e9)) k++;
        if (options.max_batch != 0 && k > options.max_batch) k = options.max_batch;
        return uint32_t(k);
    };

    apply_due_keys();
    for (;;) {
        host_ms_ = host_at(steps);
        while (host_ms_ >= next_tick_ms() && (cpu->hold_count == 0 || !slice_open)) {
            run_tick();
            if (options.stop_when && options.stop_when()) return HeadlessStop::CONDITION;
        }
        slice_open = true;
        apply_due_keys();
        while (host_ms_ >= next_frame) {
            m->crt_status |= CRT_STATUS_RETRACE;
            next_frame += FRAME_MS;
        }
        if (m->elapsed_ms - start_elapsed >= options.limit_ms || host_ms_ - start_host >= options.limit_ms) {
            return HeadlessStop::TIME_LIMIT;
        }
        if (cpu->halted && cpu->irq_count == 0) {
            // Nothing to run until the timer queues an interrupt.
            waited_ms += next_tick_ms() - host_ms_;
            slice_open = false;
            continue;
        }
        uint64_t ran = 0;
        const int r = run_steps(
            cpu, steps_until(std::min({next_tick_ms(), next_frame, limit_host, next_key_host_ms()})), &ran);
        steps += ran;
        host_ms_ = host_at(steps);  // what the turbo tick and the wait below start from
        if (r == RUN_CONTINUE) {
            // The bunch ended only because the next event fell due: not a
            // slice boundary, so the pass that found the budget spent is no step.
            cpu->step_count--;
            continue;
        }
        if (r == RUN_STOP) {
            ended_ = true;
            return HeadlessStop::PROGRAM_ENDED;
        }
        slice_open = false;
        const double now = host_ms_;
        if (r < RUN_IDLE) {
            // RUN_YIELD: the guest spins on a service (or is blocked on a key)
            // until something happens: the next tick or the next key.
            take_input_wait(m);
            waited_ms += std::max(0.0, std::min(next_tick_ms(), next_key_host_ms()) - now);
            continue;
        }
        if (options.turbo) {
            turbo_tick();
            if (options.stop_when && options.stop_when()) return HeadlessStop::CONDITION;
            continue;
        }
        const double wait = double(wait_ms_for(r));
        // A wait ends early when another thread hands the lock back: the timer
        // at its tick, the main loop with a key and once per frame.
        double end = std::min({now + wait, next_tick_ms(), next_key_host_ms()});
        if (options.frame_wakeups) end = std::min(end, next_frame);
        waited_ms += std::max(0.0, end - now);
    }
}

HeadlessStop HeadlessMachine::run_for_ms(double limit_ms, bool turbo) {
    HeadlessRunOptions options;
    options.limit_ms = limit_ms;
    options.turbo = turbo;
    return run(options);
}

void HeadlessMachine::press_key(uint16_t character, int16_t scan) {
    key_press(machine_.get(), character, scan);
}

void HeadlessMachine::release_key(int16_t scan) { key_release(machine_.get(), scan); }

void HeadlessMachine::type_key(uint16_t character, int16_t scan) {
    key_press(machine_.get(), character, scan);
    key_release(machine_.get(), scan);
}

void HeadlessMachine::schedule_key(double at_ms, uint16_t character, int16_t scan, double hold_ms,
                                   uint8_t shift_flags) {
    auto insert = [this](KeyEvent e) {
        auto later = [](const KeyEvent& a, const KeyEvent& b) {
            return a.at_ms < b.at_ms || (a.at_ms == b.at_ms && a.order < b.order);
        };
        key_events_.insert(std::upper_bound(key_events_.begin(), key_events_.end(), e, later), e);
    };
    insert({at_ms, character, scan, shift_flags, true, key_order_++});
    insert({at_ms + std::max(hold_ms, 0.0), character, scan, shift_flags, false, key_order_++});
}

size_t HeadlessMachine::pending_keys() const { return key_events_.size(); }

std::vector<std::string> HeadlessMachine::screen_text() const {
    const int columns = video_columns(machine_.get());
    const uint8_t* video = machine_->cpu.ram + memmap::TEXT_VIDEO;
    std::vector<std::string> rows;
    for (int r = 0; r < 25; r++) {
        uint8_t line[80];
        int length = 0;
        for (int c = 0; c < columns; c++) {
            line[c] = video[(r * columns + c) * 2];
            // Blanks and NULs both show as empty cells.
            if (line[c] != 0x20 && line[c] != 0x00) length = c + 1;
        }
        rows.push_back(cp437_to_utf8(line, size_t(length)));
    }
    return rows;
}

std::string HeadlessMachine::screen_string() const {
    std::string out;
    for (const std::string& row : screen_text()) {
        out += row;
        out += '\n';
    }
    return out;
}
