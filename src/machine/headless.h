// A headless PC: runs a DOS program in a Machine without window, sound device
// or host timer, on a simulated clock, so that tests and the kelo-run tool get
// the same result on every run.
//
// The run loop answers every RunState the way the emulation thread does, with
// the same run_steps policy (run_wait.h), but time is simulated: each cpu_step
// call costs 1 / steps_per_ms milliseconds of host time (more when a service
// charges the work it did as extra steps), a wait jumps the host
// clock forward, and a timer tick runs at every multiple of TICK_PERIOD_MS of
// host time. Steps run back to back up to the next tick, display frame, key
// or time limit, so nothing else is looked at in between. A tick that falls
// due while a device holds the CPU (hold_count, the game-port countdown) runs
// as soon as it is released, as the real emulation thread only lets the timer
// in between slices. RUN_YIELD and a halted CPU with nothing pending wait for
// the next tick (RUN_YIELD also for the next key); the pauses the guest asks
// for end early at the next tick or key, when the timer or the main loop
// hands the machine lock back with a broadcast (and, with frame_wakeups, at
// the next display frame, as the windowed program's main loop does). With
// turbo every wait request (RUN_IDLE, RUN_IDLE_ALT, RUN_SLEEP_BASE + n)
// instead advances the guest clock by one tick period and queues timer
// interrupt 8 at once.
//
// The driver installs a HostServices clock that returns the simulated host
// time (so key auto-repeat and every time query are deterministic) and makes
// a fresh host file table whose drive C: is the chosen directory; when it is
// destroyed the previous clock comes back, the file table is shut down
// (files still open are closed) and the expanded memory is freed.
// clock_offset_ms stays 0, so the DOS time of day starts at midnight (set it through machine() to start
// elsewhere). Only one HeadlessMachine runs at a time (the host clock, the file table and the speaker queue
// are process-wide): a newer one takes them over, and the older one must not be run again.
//
// Display frames are simulated at 60 per second of host time: each sets the
// CGA retrace bit as the main loop does. Sound is not played: after every tick
// the driver takes the speaker events off the queue (as the audio callback
// would, keeping the last two for the spacing rule) and keeps them only when
// asked to record them. Not modelled: the options menu, mouse input.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/speaker.h"
#include "machine/machine.h"
#include "machine/machine_state.h"
#include "machine/recording.h"
#include "machine/timer_tick.h"

// cpu_step calls per millisecond of simulated host time: roughly the pace of a
// late-80s PC, fast enough for the game, slow enough that a program spinning
// for the default ten minutes finishes in a few host seconds.
constexpr double HEADLESS_STEPS_PER_MS = 5000.0;

enum class HeadlessStop {
    PROGRAM_ENDED,  // cpu_step returned RUN_STOP (program exit, INT 3, ...)
    TIME_LIMIT,     // the run's time limit passed
    CONDITION,      // the stop_when callback returned true
};

struct HeadlessRunOptions {
    // Stop after this many more milliseconds of emulated time (the guest's
    // clock elapsed_ms, or the simulated host clock, whichever is first).
    double limit_ms = 600000.0;
    // A tick whenever the guest waits, instead of waiting (F9 held).
    bool turbo = false;
    double steps_per_ms = HEADLESS_STEPS_PER_MS;
    // Guest pauses also end at the next display frame, as in the windowed
    // program, whose main loop takes and hands back the lock once per frame.
    // Off: a pause lasts its time or until the next tick.
    bool frame_wakeups = false;
    // Checked after every timer tick; true ends the run with CONDITION.
    std::function<bool()> stop_when;
    // A window's recording replayed: called where the window took a
    // screenshot, with the screen and host time it had then.
    std::function<void()> at_screenshot;
    // At most this many steps back to back between checks of the clock (0: as
    // many as fit before the next tick, frame or key). For tests comparing a
    // bunched run with a step-at-a-time one.
    uint32_t max_batch = 0;
};

class HeadlessMachine {
  public:
    // drive_c: host directory that becomes the root of drive C: (the host
    // file layer's base). memory_kb as for machine_init (negative = 736 KB).
    explicit HeadlessMachine(const std::string& drive_c = ".", int memory_kb = -1);
    ~HeadlessMachine();
    HeadlessMachine(const HeadlessMachine&) = delete;
    HeadlessMachine& operator=(const HeadlessMachine&) = delete;

    // Loads a COM or EXE program with load_program. program is a host path,
    // absolute or relative to the process's current directory; it need not lie
    // inside drive C:. A name that does not exist as written is looked up
    // ignoring case, component by component, as DOS names files (zzt.exe
    // finds ZZT.EXE). tail is the command tail. False when it is not a
    // readable file, with the message "cannot load PATH: reason" put into
    // *error, or printed on stderr when error is null; the machine is then
    // left as it was.
    bool load(const std::string& program, const std::string& tail = "", std::string* error = nullptr);

    // Runs until the program ends, the time limit passes or stop_when says so.
    // May be called again to continue; after the program ended it returns
    // PROGRAM_ENDED at once.
    HeadlessStop run(const HeadlessRunOptions& options = {});
    HeadlessStop run_for_ms(double limit_ms, bool turbo = false);

    // Keys, applied at once: a press through key_press, a release through
    // key_release (the front end's key-up handling).
    void press_key(uint16_t character, int16_t scan);
    void release_key(int16_t scan);
    // Press and release at once, as the front end does for typed text.
    void type_key(uint16_t character, int16_t scan);

    // A key pressed at guest time at_ms and released hold_ms later (0:
    // released right after the press, like typed text), with the BIOS shift
    // bits shift_flags held from the press to the release. The time counts
    // the guest clock (elapsed_ms) and, within a tick, the host time since
    // that tick in proportion to the tick's length, so a key lands between
    // ticks as a typed one does: in the step at which that much of the
    // tick's work is done (in turbo, of the previous tick's).
    void schedule_key(double at_ms, uint16_t character, int16_t scan, double hold_ms = 0.0,
                      uint8_t shift_flags = 0);
    // Scheduled key events not yet applied.
    size_t pending_keys() const;

    // The 25 text rows from B800:0000 (80 or 40 columns after video_mode),
    // code page 437 shown as UTF-8, trailing blanks trimmed.
    std::vector<std::string> screen_text() const;
    // screen_text joined with newlines, for messages and searches.
    std::string screen_string() const;

    // Save states (machine_state.h) with this driver's simulated clock in
    // them. The world is the program given to load() and its tail. Keys
    // scheduled with schedule_key are input, not state: a load drops those
    // not yet applied, and the caller schedules what follows.
    bool save_state(std::vector<uint8_t>* out, std::string* error) const;
    bool load_state(const std::vector<uint8_t>& state, std::string* error);
    // The digest of the state as save_state would write it, without its time.
    bool state_digest(Sha256Digest* digest, std::string* error) const;
    const StateIdentity& identity() const { return identity_; }

    // Recording: every input that reaches the machine from here on (the keys
    // scheduled and pressed through this driver, all of them applied in
    // apply_input) and every file the guest opens are written to path with
    // their step and host time. The header gets this program, its tail and
    // digest and the start time; options are the caller's. False with the
    // reason when the file cannot be made.
    bool start_recording(const std::string& path,
                         const std::vector<std::pair<std::string, std::string>>& options, std::string* error);
    // Writes the end mark (the step and host time now) and closes the file.
    bool finish_recording(std::string* error);
    bool recording() const { return writer_ != nullptr; }

    // Replay: the recorded inputs take effect at their recorded steps and host
    // times instead of scheduled keys (which are dropped). The files the
    // recording read before it wrote them must be here with the recorded
    // contents, the program must be the recorded one: otherwise false with
    // the message and nothing is set up. Run with the recorded options.
    bool start_replay(const Recording& recording, std::string* error);
    // Set when the replay went another way than the recording: an input
    // fell due at another step, a file read had other contents, or the run
    // ended elsewhere. Empty while it follows.
    const std::string& replay_divergence() const { return divergence_; }
    // After the run: checks the end against the recording's end mark.
    void check_replay_end();

    Machine* machine() { return machine_.get(); }
    const Machine* machine() const { return machine_.get(); }
    CpuCore* cpu() { return &machine_->cpu; }

    // Keep the speaker events the guest produces (off by default: dropped).
    void record_speaker(bool on) { record_speaker_ = on; }
    // The recorded events followed by those still queued, oldest first.
    std::vector<SpeakerEvent> speaker_events() const;

    double host_ms() const { return host_ms_; }  // simulated host clock
    // Every step run so far (the CPU's step_count starts again after each
    // pause): what recordings stamp inputs with.
    uint64_t steps_run() const { return steps_total_; }
    double elapsed_ms() const { return machine_->elapsed_ms; }
    uint64_t tick_count() const { return ticks_; }  // timer ticks run so far
    bool ended() const { return ended_; }

  private:
    struct KeyEvent {
        double at_ms;
        uint16_t character;
        int16_t scan;
        uint8_t shift_flags;
        bool press;
        uint64_t order;
    };

    void apply_due_keys();
    // The run of a window's recording: its ticks, frames and pauses are in it.
    HeadlessStop run_window_replay(const HeadlessRunOptions& options);
    bool window_clock_ = false;
    // The host time at which the next key event falls due within the current
    // tick, or infinity when it waits for a later tick.
    double next_key_host_ms() const;
    void tick_done();
    void drain_speaker();
    void run_tick();
    void turbo_tick();
    double next_tick_ms() const;

    std::unique_ptr<Machine> machine_;
    double host_ms_ = 0.0;
    uint64_t ticks_ = 0;
    uint64_t steps_total_ = 0;
    bool ended_ = false;
    std::deque<KeyEvent> key_events_;       // sorted by time, then order
    double tick_host_ms_ = 0.0;             // host time of the latest (or turbo) tick
    double tick_span_ms_ = TICK_PERIOD_MS;  // host time between the two latest ticks
    uint64_t key_order_ = 0;
    uint32_t (*saved_ticks_ms_)() = nullptr;
    bool record_speaker_ = false;
    std::vector<SpeakerEvent> speaker_log_;
    StateIdentity identity_;
    std::string program_path_, tail_;  // as given to load()

    std::vector<uint8_t> clock_bytes() const;

    // The one way an input reaches the machine: applied, and recorded when
    // recording.
    void apply_input(const RecordedEvent& e);
    static void file_opened(void* context, const std::string& dos_path, bool created, int handle);
    void diverged(const std::string& what);

    std::unique_ptr<RecordingWriter> writer_;
    // Replay: the inputs in order, the next one, and per file name the
    // digests of its recorded reads, oldest first.
    std::vector<RecordedEvent> replay_inputs_;
    size_t replay_next_ = 0;
    bool replaying_ = false;
    std::vector<RecordedEvent> replay_reads_;
    size_t replay_read_next_ = 0;
    uint64_t replay_end_step_ = 0;
    double replay_end_host_ms_ = 0.0;
    bool replay_complete_ = false;
    std::string divergence_;
};
