// The headless PC's run loop on a simulated clock (see headless.h).
#include "machine/headless.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "data/cp437.h"
#include "machine/ems.h"
#include "machine/host.h"
#include "machine/host_files.h"
#include "machine/input_path.h"
#include "machine/input_wait.h"
#include "machine/keyboard.h"
#include "machine/loader.h"
#include "machine/memory_map.h"
#include "machine/ports.h"
#include "machine/replay_check.h"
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
    if (writer_) {
        std::string ignored;
        finish_recording(&ignored);
    }
    if (g_file_open_observer.context == this) g_file_open_observer = {};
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
    if (!state_identity_of(program, tail, &identity_)) identity_ = StateIdentity{program + " " + tail, {}};
    program_path_ = program;
    tail_ = tail;
    ended_ = false;
    return true;
}

double HeadlessMachine::next_tick_ms() const { return double(ticks_ + 1) * TICK_PERIOD_MS; }

void HeadlessMachine::tick_done() {
    tick_span_ms_ = host_ms_ - tick_host_ms_;
    tick_host_ms_ = host_ms_;
    apply_due_keys();
    if (writer_) writer_->poll();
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
    if (replaying_) {
        if (replay_next_ >= replay_inputs_.size()) return INFINITY;
        return replay_inputs_[replay_next_].host_ms;
    }
    if (key_events_.empty()) return INFINITY;
    // Small slack: key times are often whole multiples of the tick period.
    const double into_tick = key_events_.front().at_ms - machine_->elapsed_ms;
    if (into_tick <= 1e-6) return -INFINITY;
    if (into_tick >= TICK_PERIOD_MS) return INFINITY;
    return tick_host_ms_ + into_tick / TICK_PERIOD_MS * tick_span_ms_;
}

void HeadlessMachine::apply_input(const RecordedEvent& e) {
    if (!input_is_machine_event(e.type)) return;
    // A key press takes its time from the clock now, as a live one does.
    RecordedEvent now = e;
    now.host_ms = host_ms_;
    input_apply(machine_.get(), now);
    if (writer_) {
        RecordedEvent stamped = e;
        stamped.step = steps_total_;
        stamped.host_ms = host_ms_;
        writer_->add(stamped);
    }
}

void HeadlessMachine::apply_due_keys() {
    if (replaying_) {
        // Host times may differ from the recorded ones in the last bits
        // (the clock is a sum of steps and waits); the step is exact.
        while (replay_next_ < replay_inputs_.size()) {
            const RecordedEvent& e = replay_inputs_[replay_next_];
            if (host_ms_ < e.host_ms - 1e-6 || steps_total_ < e.step) break;
            if (steps_total_ != e.step)
                diverged("an input recorded at step " + std::to_string(e.step) + " fell due at step " +
                         std::to_string(steps_total_));
            apply_input(e);
            replay_next_++;
        }
        return;
    }
    while (host_ms_ >= next_key_host_ms()) {
        const KeyEvent k = key_events_.front();
        key_events_.pop_front();
        RecordedEvent e;
        e.type = k.press ? REC_KEY_PRESS : REC_KEY_RELEASE;
        e.character = k.character;
        e.scan = k.scan;
        e.shift_flags = k.shift_flags;
        apply_input(e);
    }
}

HeadlessStop HeadlessMachine::run(const HeadlessRunOptions& options) {
    if (ended_) return HeadlessStop::PROGRAM_ENDED;
    if (window_clock_) return run_window_replay(options);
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
        uint32_t budget = steps_until(std::min({next_tick_ms(), next_frame, limit_host, next_key_host_ms()}));
        if (replaying_ && replay_next_ < replay_inputs_.size()) {
            // A replayed input lands at its very step.
            const uint64_t due = replay_inputs_[replay_next_].step;
            if (due > steps_total_ && due - steps_total_ < budget) budget = uint32_t(due - steps_total_);
        }
        const int r = run_steps(cpu, budget, &ran);
        steps += ran;
        steps_total_ += ran;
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
    RecordedEvent e;
    e.type = REC_KEY_PRESS;
    e.character = character;
    e.scan = scan;
    apply_input(e);
}

void HeadlessMachine::release_key(int16_t scan) {
    RecordedEvent e;
    e.type = REC_KEY_RELEASE;
    e.scan = scan;
    apply_input(e);
}

void HeadlessMachine::type_key(uint16_t character, int16_t scan) {
    press_key(character, scan);
    release_key(scan);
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

namespace {

// The simulated clock as the state's driver section holds it, packed: host
// time, ticks, the last tick's time and length, the speaker clock, whether
// the program ended, the steps run.
struct HeadlessClock {
    double host_ms;
    uint64_t ticks;
    double tick_host_ms;
    double tick_span_ms;
    double last_tick_ms;
    uint8_t ended;
    uint64_t steps;
};
constexpr size_t CLOCK_BYTES = 5 * 8 + 1 + 8;

}  // namespace

std::vector<uint8_t> HeadlessMachine::clock_bytes() const {
    std::vector<uint8_t> out(CLOCK_BYTES);
    uint8_t* p = out.data();
    for (double d : {host_ms_, double(0), tick_host_ms_, tick_span_ms_, g_last_tick_ms}) {
        std::memcpy(p, &d, 8);
        p += 8;
    }
    std::memcpy(out.data() + 8, &ticks_, 8);
    out[40] = uint8_t(ended_);
    std::memcpy(out.data() + 41, &steps_total_, 8);
    return out;
}

bool HeadlessMachine::save_state(std::vector<uint8_t>* out, std::string* error) const {
    return ::state_save(machine_.get(), identity_, clock_bytes(), uint64_t(std::time(nullptr)), out, error);
}

bool HeadlessMachine::state_digest(Sha256Digest* digest, std::string* error) const {
    return ::state_digest(machine_.get(), clock_bytes(), digest, error);
}

bool HeadlessMachine::load_state(const std::vector<uint8_t>& state, std::string* error) {
    // The clock is checked before anything is loaded. A state without one
    // (the window's: its host time is not ours) carries on from the guest's
    // clock; a headless clock must be one this driver can have run to.
    std::vector<uint8_t> driver;
    if (!state_driver_bytes(state.data(), state.size(), &driver, error)) return false;
    HeadlessClock c{};
    const bool own = driver.size() == CLOCK_BYTES;
    if (own) {
        std::memcpy(&c.host_ms, &driver[0], 8);
        std::memcpy(&c.ticks, &driver[8], 8);
        std::memcpy(&c.tick_host_ms, &driver[16], 8);
        std::memcpy(&c.tick_span_ms, &driver[24], 8);
        std::memcpy(&c.last_tick_ms, &driver[32], 8);
        c.ended = driver[40];
        std::memcpy(&c.steps, &driver[41], 8);
        auto within = [&](double v) { return v >= 0.0 && v <= c.host_ms; };
        const double due = c.host_ms / TICK_PERIOD_MS;
        if (!(c.host_ms >= 0.0 && c.host_ms < STATE_MAX_CLOCK_MS) || !within(c.tick_host_ms) ||
            !within(c.tick_span_ms) || !within(c.last_tick_ms) || c.ended > 1 ||
            double(c.ticks) > due + 1.0 || double(c.ticks) + 2.0 < due) {
            *error = "damaged state file (clock)";
            return false;
        }
    } else if (!driver.empty()) {
        *error = "damaged state file (clock)";
        return false;
    }
    if (!::state_load(machine_.get(), identity_, state.data(), state.size(), &driver, error)) return false;
    if (!own) {
        const double now = machine_->elapsed_ms;
        c = HeadlessClock{now, uint64_t(now / TICK_PERIOD_MS), now, TICK_PERIOD_MS, now, 0, steps_total_};
    }
    host_ms_ = c.host_ms;
    ticks_ = c.ticks;
    tick_host_ms_ = c.tick_host_ms;
    tick_span_ms_ = c.tick_span_ms;
    g_last_tick_ms = c.last_tick_ms;
    ended_ = c.ended != 0;
    steps_total_ = c.steps;
    key_events_.clear();
    return true;
}

void HeadlessMachine::diverged(const std::string& what) {
    if (divergence_.empty()) divergence_ = "the replay went another way: " + what;
}

void HeadlessMachine::file_opened(void* context, const std::string& dos_path, bool created, int handle) {
    HeadlessMachine* self = static_cast<HeadlessMachine*>(context);
    RecordedEvent e;
    e.type = created ? REC_FILE_CREATE : REC_FILE_READ;
    e.name = dos_path;
    e.step = self->steps_total_;
    e.host_ms = self->host_ms_;
    if (!created) file_digest(handle, sha256_of_fd, &e.sha256, &e.size);
    if (self->writer_) self->writer_->add(e);
    if (self->replaying_ && !created) {
        // The next recorded read must be this one, with these contents.
        if (self->replay_read_next_ >= self->replay_reads_.size()) {
            // A recording cut off by a crash says nothing about what came after.
            if (!self->replay_complete_) return;
            self->diverged("the guest opened " + dos_path + ", which the recording never read");
            return;
        }
        const RecordedEvent& r = self->replay_reads_[self->replay_read_next_++];
        if (r.name != dos_path) {
            self->diverged("the guest opened " + dos_path + " where the recording read " + r.name);
        } else if (r.sha256 != e.sha256 || r.size != e.size) {
            self->diverged("the file " + dos_path + " read at step " + std::to_string(e.step) +
                           " is not the one the recording read");
        }
    }
}

bool HeadlessMachine::start_recording(const std::string& path,
                                      const std::vector<std::pair<std::string, std::string>>& options,
                                      std::string* error) {
    RecordingHeader h;
    h.engine = recording_engine();
    h.options = options;
    h.program = program_path_;
    h.tail = tail_;
    h.program_sha256 = identity_.program_sha256;
    struct stat st;
    if (::stat(program_path_.c_str(), &st) == 0) h.program_size = uint64_t(st.st_size);
    h.start_unix = uint64_t(std::time(nullptr));
    h.clock_offset_ms = machine_->clock_offset_ms;
    auto w = std::make_unique<RecordingWriter>();
    if (!w->open(path, h, error)) return false;
    writer_ = std::move(w);
    g_file_open_observer = {file_opened, this};
    return true;
}

bool HeadlessMachine::finish_recording(std::string* error) {
    if (!writer_) return true;
    const bool ok = writer_->close(steps_total_, host_ms_);
    writer_.reset();
    if (!replaying_) g_file_open_observer = {};
    if (!ok) *error = "the recording could not be written completely";
    return ok;
}

bool HeadlessMachine::start_replay(const Recording& recording, std::string* error) {
    const RecordingHeader& h = recording.header;
    if (!replay_check_world(h, identity_, error)) return false;
    // The window's recordings bring their own ticks, frames and pauses, and
    // the machine settings and date the window started with.
    const bool window = recording_option(h, "clock") == "window";
    if (window) {
        replay_set_up_machine(machine_.get(), h);
        if (!recording.start_state.empty() && !load_state(recording.start_state, error)) return false;
        steps_total_ = std::strtoull(recording_option(h, "start-step", "0").c_str(), nullptr, 10);
        host_ms_ = std::strtod(recording_option(h, "start-ms", "0").c_str(), nullptr);
        if (!(host_ms_ >= 0.0 && host_ms_ < 1e13)) host_ms_ = 0.0;
    }
    if (!replay_check_files(machine_.get(), recording, error)) return false;
    replay_inputs_.clear();
    replay_reads_.clear();
    for (const RecordedEvent& e : recording.events) {
        if (input_is_machine_event(e.type)) replay_inputs_.push_back(e);
        if (e.type == REC_FILE_READ) replay_reads_.push_back(e);
    }
    replay_next_ = 0;
    replay_read_next_ = 0;
    replay_complete_ = recording.complete;
    replay_end_step_ = recording.end_step;
    replay_end_host_ms_ = recording.end_host_ms;
    machine_->clock_offset_ms = h.clock_offset_ms;
    key_events_.clear();
    divergence_.clear();
    window_clock_ = window;
    replaying_ = true;
    g_file_open_observer = {file_opened, this};
    return true;
}

HeadlessStop HeadlessMachine::run_window_replay(const HeadlessRunOptions& options) {
    Machine* m = machine_.get();
    CpuCore* cpu = &m->cpu;
    const size_t count = replay_inputs_.size();
    for (;;) {
        // The inputs that fell due at this step, in their order.
        while (replay_next_ < count && replay_inputs_[replay_next_].step <= steps_total_) {
            const RecordedEvent& e = replay_inputs_[replay_next_++];
            if (e.step != steps_total_) {
                diverged("an input recorded at step " + std::to_string(e.step) + " fell due at step " +
                         std::to_string(steps_total_));
                return HeadlessStop::TIME_LIMIT;
            }
            host_ms_ = std::max(host_ms_, e.host_ms);
            apply_input(e);
            if (e.type == REC_SCREENSHOT && options.at_screenshot) options.at_screenshot();
            if (e.type != REC_TICK && e.type != REC_TURBO_TICK) continue;
            ticks_++;
            drain_speaker();
            if (writer_) writer_->poll();
            if (options.stop_when && options.stop_when()) return HeadlessStop::CONDITION;
        }
        const bool inputs_left = replay_next_ < count;
        if (!inputs_left && (!replay_complete_ || steps_total_ >= replay_end_step_)) {
            host_ms_ = std::max(host_ms_, replay_end_host_ms_);
            return HeadlessStop::TIME_LIMIT;
        }
        if (cpu->halted && cpu->irq_count == 0) {
            // Halted with nothing pending: only an input at this very step
            // could have woken it.
            diverged("the guest halted at step " + std::to_string(steps_total_) + " with nothing to wake it");
            return HeadlessStop::TIME_LIMIT;
        }
        const uint64_t target = inputs_left ? replay_inputs_[replay_next_].step : replay_end_step_;
        const uint64_t budget = std::min<uint64_t>(target - steps_total_, UINT32_MAX);
        uint64_t ran = 0;
        const int r = run_steps(cpu, uint32_t(budget), &ran);
        steps_total_ += ran;
        if (r == RUN_CONTINUE) {
            cpu->step_count--;  // as the window's slices count
            continue;
        }
        if (r == RUN_STOP) {
            // What the window still handed over after the end changes nothing.
            while (replay_next_ < count && replay_inputs_[replay_next_].step == steps_total_) replay_next_++;
            ended_ = true;
            return HeadlessStop::PROGRAM_ENDED;
        }
        // A yield or a pause: what ended it in the window is in the recording.
        if (r == RUN_YIELD) take_input_wait(m);
    }
}

void HeadlessMachine::check_replay_end() {
    if (!replaying_) return;
    if (replay_next_ < replay_inputs_.size())
        diverged(std::to_string(replay_inputs_.size() - replay_next_) +
                 " recorded inputs were never reached");
    if (replay_complete_ && steps_total_ != replay_end_step_)
        diverged("the run ended at step " + std::to_string(steps_total_) + ", the recording at step " +
                 std::to_string(replay_end_step_));
}
