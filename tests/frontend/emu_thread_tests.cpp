// The emulation thread's slices, its answers to each RunState, turbo, the menu
// mode, the halted park, the machine lock hand-over and the timer's catch-up.
// The CPU is replaced by a scripted step function and the host clock by one the
// script drives, so slice lengths are exact.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frontend/emu_thread.h"
#include "frontend/machine_lock.h"
#include "frontend/menu.h"
#include "frontend/window_input.h"
#include "machine/host.h"
#include "machine/idle_detect.h"
#include "machine/input_wait.h"
#include "machine/timer_tick.h"
#include "support/test_rows.h"

namespace {

using namespace std::chrono;

// The scripted CPU: returns script[i] for call i (RUN_CONTINUE past its end)
// and moves the fake clock by ms_per_step each call.
std::vector<int> script;
size_t calls = 0;
std::atomic<uint32_t> fake_now{0};
uint32_t ms_per_step_x1000 = 0;  // thousandths of a millisecond per call
uint64_t micro_clock = 0;
int menu_calls = 0;

uint32_t fake_ticks() { return fake_now.load(); }

int scripted_step(CpuCore*, int) {
    int r = calls < script.size() ? script[calls] : RUN_CONTINUE;
    calls++;
    micro_clock += ms_per_step_x1000;
    fake_now = uint32_t(micro_clock / 1000);
    return r;
}

// A CPU that computes flat out for the real-clock tests: a little work per
// step, never a pause of its own.
int busy_step(CpuCore*, int) {
    volatile int spin = 0;
    for (int i = 0; i < 50; i++) spin = spin + i;
    return RUN_CONTINUE;
}

void counting_menu(Machine*) { menu_calls++; }

class EmuThread : public testing::Test {
  protected:
    std::unique_ptr<Machine> m = std::make_unique<Machine>();
    EmuThreadState st;
    HostServices saved_host = g_host;

    void SetUp() override {
        *m = Machine{};
        script.clear();
        calls = 0;
        fake_now = 1000;
        micro_clock = 1000 * 1000;
        ms_per_step_x1000 = 0;
        menu_calls = 0;
        g_host.ticks_ms = fake_ticks;
        st.step = scripted_step;
        st.menu = counting_menu;
        emu_running = 1;
        turbo_active = 0;
        menu_state = nullptr;
    }
    void TearDown() override {
        g_host = saved_host;
        emu_running = 0;
        turbo_active = 0;
        menu_state = nullptr;
    }
    // Wall time of one turn, in milliseconds.
    double timed_turn() {
        auto t = steady_clock::now();
        emulation_turn(m.get(), &st);
        return duration<double, std::milli>(steady_clock::now() - t).count();
    }
};

struct SliceBudgetAfterCase {
    int32_t budget;
    uint32_t ms;
    int32_t next;
};

class SliceBudgetAfter : public testing::TestWithParam<SliceBudgetAfterCase> {};

TEST_P(SliceBudgetAfter, AdaptsToSliceLength) {
    const SliceBudgetAfterCase& c = GetParam();
    EXPECT_EQ(next_slice_budget(c.budget, c.ms), c.next);
}

INSTANTIATE_TEST_SUITE_P(Slices, SliceBudgetAfter,
                         testing::ValuesIn(std::vector<SliceBudgetAfterCase>{{1000, 0, 1052},
                                                                             {1000, 1, 1052},
                                                                             {1000, 2, 1000},
                                                                             {1000, 4, 1000},
                                                                             {1000, 5, 950},
                                                                             {1000, 400, 950},
                                                                             {524, 5, 524},
                                                                             {525, 5, 498},
                                                                             {498, 9, 498},
                                                                             {19, 0, 20},
                                                                             {2147483647, 0, 2147483647}}),
                         [](const testing::TestParamInfo<SliceBudgetAfterCase>& info) {
                             return "budget_" + std::to_string(info.param.budget) + "_after_" +
                                    std::to_string(info.param.ms) + "_ms";
                         });

TEST(SliceBudget, WaitForEachRunState) {
    EXPECT_EQ(wait_ms_for(RUN_IDLE), 20);
    EXPECT_EQ(wait_ms_for(RUN_IDLE_ALT), 20);
    EXPECT_EQ(wait_ms_for(RUN_SLEEP_BASE), 0);
    EXPECT_EQ(wait_ms_for(25), 20);
    EXPECT_EQ(wait_ms_for(RUN_SLEEP_BASE + 300), 300);
}

struct EmuThreadSliceCase {
    uint32_t per_step_x1000;  // 1000 steps: 0, 3 or 6 ms in all
    int32_t next_budget;
};

class EmuThreadSlice : public EmuThread, public testing::WithParamInterface<EmuThreadSliceCase> {};

TEST_P(EmuThreadSlice, RunsTheBudgetAndAdaptsIt) {
    const EmuThreadSliceCase& c = GetParam();
    calls = 0;
    st.budget = 1000;
    m->cpu.step_count = 77;
    ms_per_step_x1000 = c.per_step_x1000;
    const uint64_t stamp0 = g_window_input.steps_run;
    emulation_turn(m.get(), &st);
    EXPECT_EQ(calls, 1000u);
    EXPECT_EQ(st.budget, c.next_budget);
    EXPECT_EQ(m->cpu.step_count, 77u + 1000u)
        << "step_count goes on across slices as in one run of their steps";
    EXPECT_EQ(g_window_input.steps_run - stamp0, 1000u) << "the steps inputs are stamped with";
    EXPECT_EQ(emu_running, 1);
}

INSTANTIATE_TEST_SUITE_P(StepTimes, EmuThreadSlice,
                         testing::ValuesIn(std::vector<EmuThreadSliceCase>{{0, 1052}, {3, 1000}, {6, 950}}),
                         [](const testing::TestParamInfo<EmuThreadSliceCase>& info) {
                             return std::to_string(info.param.per_step_x1000) + "_ms_per_1000_steps";
                         });

class EmuThreadStepCount : public EmuThread, public testing::WithParamInterface<uint64_t> {};

TEST_P(EmuThreadStepCount, SliceRunsItsBudgetAcrossTwoToThe32Steps) {
    const uint64_t start = GetParam();
    // A guest that never waits never has its count set back: the slice that
    // carries it past 2^32 runs its budget like any other.
    calls = 0;
    st.budget = 1000;
    m->cpu.step_count = start;
    emulation_turn(m.get(), &st);
    EXPECT_EQ(calls, 1000u);
    EXPECT_EQ(m->cpu.step_count, start + 1000u);
    EXPECT_EQ(st.budget, 1052) << "a 0 ms slice that ran its budget";
}

INSTANTIATE_TEST_SUITE_P(Starts, EmuThreadStepCount,
                         testing::Values(0xFFFFFFFFull - 10, 0xFFFFFFFFull, 0x1FFFFFC00ull),
                         [](const testing::TestParamInfo<uint64_t>& info) {
                             char name[32];
                             std::snprintf(name, sizeof name, "from_%llX", (unsigned long long)info.param);
                             return std::string(name);
                         });

struct EmuThreadLongSliceCase {
    uint32_t per_step_x1000;
    int32_t budget;
};

class EmuThreadLongSlice : public EmuThread, public testing::WithParamInterface<EmuThreadLongSliceCase> {};

TEST_P(EmuThreadLongSlice, EndsAfterItsHostTimeWhateverItsBudget) {
    const EmuThreadLongSliceCase& c = GetParam();
    // Steps of 1 ms and 0.25 ms: with budgets this large the slice would hold
    // the lock for minutes.
    calls = 0;
    st.budget = c.budget;
    ms_per_step_x1000 = c.per_step_x1000;
    const uint32_t t0 = fake_now;
    const uint64_t count0 = m->cpu.step_count;
    emulation_turn(m.get(), &st);
    const uint32_t slice_ms = fake_now - t0;
    EXPECT_GE(slice_ms, SLICE_MAX_MS);
    EXPECT_LE(slice_ms, 2 * SLICE_MAX_MS + 1) << "overruns by at most the part already run";
    EXPECT_EQ(m->cpu.step_count, count0 + calls) << "counted as one bunch of its steps";
    EXPECT_EQ(st.budget, next_slice_budget(c.budget, slice_ms)) << "and the budget shrinks";
    EXPECT_EQ(emu_running, 1);
}

INSTANTIATE_TEST_SUITE_P(StepTimes, EmuThreadLongSlice,
                         testing::ValuesIn(std::vector<EmuThreadLongSliceCase>{{1000, 1000000},
                                                                               {250, INT32_MAX}}),
                         [](const testing::TestParamInfo<EmuThreadLongSliceCase>& info) {
                             return std::to_string(info.param.per_step_x1000) + "_us_per_step";
                         });

TEST_F(EmuThread, HeldDeviceExtendsTheSlice) {
    m->cpu.hold_count = 1;
    // Release the hold after 1500 calls by stopping instead.
    script.assign(1500, RUN_CONTINUE);
    script.push_back(RUN_YIELD);
    emulation_turn(m.get(), &st);
    EXPECT_EQ(calls, 1501u);
}

TEST_F(EmuThread, StopEndsTheEmulation) {
    script = {RUN_CONTINUE, RUN_CONTINUE, RUN_STOP};
    emulation_turn(m.get(), &st);
    EXPECT_EQ(calls, 3u);
    EXPECT_EQ(emu_running, 0);
    emulation_turn(m.get(), &st);
    EXPECT_EQ(calls, 3u) << "no slice after RUN_STOP";
    EXPECT_EQ(emulation_thread(nullptr), 0);
    EXPECT_EQ(calls, 3u);
}

struct EmuThreadQuickReturnCase {
    int r;
    uint32_t step_count_after;  // 5 resets the step count, a yield does not
};

class EmuThreadQuickReturn : public EmuThread,
                             public testing::WithParamInterface<EmuThreadQuickReturnCase> {};

TEST_P(EmuThreadQuickReturn, ReturnsAtOnce) {
    const EmuThreadQuickReturnCase& c = GetParam();
    calls = 0;
    m->cpu.step_count = 1000;
    script = {RUN_CONTINUE, RUN_CONTINUE, c.r};
    double ms = timed_turn();
    EXPECT_EQ(calls, 3u);
    EXPECT_EQ(m->cpu.step_count, c.step_count_after);
    EXPECT_LT(ms, 15.0);
    EXPECT_EQ(emu_running, 1);
}

INSTANTIATE_TEST_SUITE_P(States, EmuThreadQuickReturn,
                         testing::ValuesIn(std::vector<EmuThreadQuickReturnCase>{{RUN_YIELD, 1003},
                                                                                 {RUN_SLEEP_BASE, 0}}),
                         [](const testing::TestParamInfo<EmuThreadQuickReturnCase>& info) {
                             return std::string(info.param.r == RUN_YIELD ? "yield" : "zero_sleep");
                         });

// A guest in a key read with the buffer empty (INT 16h AH=00h).
int key_blocked_step(CpuCore* cpu, int) {
    calls++;
    return block_on_input(machine_of(cpu));
}

// A guest blocked on a key sleeps until a key (a broadcast), the next tick or
// the end of the run, instead of asking again at once; a quiet main-loop frame
// does not wake it, and with turbo held the wait becomes a tick.
// What else happens while the guest waits.
enum KeyWaitOther { NOTHING, KEY, QUIET_FRAMES, CLOSE, TURBO };

struct KeyBlockedGuestCase {
    const char* what;
    KeyWaitOther other;
    double min_ms, max_ms;
};

class KeyBlockedGuest : public EmuThread, public testing::WithParamInterface<KeyBlockedGuestCase> {};

TEST_P(KeyBlockedGuest, SleepsUntilAKeyOrTheTick) {
    const KeyBlockedGuestCase& c = GetParam();
    st.step = key_blocked_step;
    TimerState t;
    timer_start(&t, 1400);  // the fake clock stands at 1000: the tick is 454 ms away
    st.timer = &t;
    emu_running = 1;
    turbo_active = c.other == TURBO;
    const double clock_before = m->elapsed_ms;
    std::thread other([&] {
        if (c.other == NOTHING || c.other == TURBO) return;
        for (int i = 0; i < 10; i++) {
            std::this_thread::sleep_for(milliseconds(30));
            machine_acquire();
            if (c.other == CLOSE) emu_running = 0;
            if (c.other == QUIET_FRAMES) {
                machine_release_quiet();
            } else {
                machine_release();
                return;
            }
        }
    });
    calls = 0;
    const double ms = timed_turn();
    other.join();
    EXPECT_EQ(calls, 1u) << "asked once, then asleep";
    EXPECT_GE(ms, c.min_ms);
    EXPECT_LT(ms, c.max_ms);
    EXPECT_EQ(m->input_wait, 0) << "the mark is taken";
    EXPECT_EQ(m->elapsed_ms - clock_before, c.other == TURBO ? TICK_PERIOD_MS : 0.0);
    st.timer = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Others, KeyBlockedGuest,
                         testing::ValuesIn(std::vector<KeyBlockedGuestCase>{
                             {"nothing: until the tick", NOTHING, 440.0, 1000.0},
                             {"a key 30 ms in", KEY, 25.0, 400.0},
                             {"quiet frames leave it asleep", QUIET_FRAMES, 440.0, 1000.0},
                             {"the close 30 ms in", CLOSE, 25.0, 400.0},
                             {"turbo: a tick instead", TURBO, 0.0, 15.0},
                         }),
                         [](const testing::TestParamInfo<KeyBlockedGuestCase>& info) {
                             return test_name_of(info.param.what);
                         });

struct EmuThreadWaitCase {
    int r;
    double min_ms;
};

class EmuThreadWait : public EmuThread, public testing::WithParamInterface<EmuThreadWaitCase> {};

TEST_P(EmuThreadWait, SleepsItsTime) {
    const EmuThreadWaitCase& c = GetParam();
    calls = 0;
    m->cpu.step_count = 500;
    script = {c.r};
    double ms = timed_turn();
    EXPECT_GE(ms, c.min_ms);
    EXPECT_EQ(m->cpu.step_count, 0u);
    EXPECT_EQ(m->elapsed_ms, 0.0) << "a wait does not move emulated time";
}

INSTANTIATE_TEST_SUITE_P(
    States, EmuThreadWait,
    testing::ValuesIn(std::vector<EmuThreadWaitCase>{
        {RUN_IDLE, 19.0}, {RUN_IDLE_ALT, 19.0}, {25, 19.0}, {RUN_SLEEP_BASE + 60, 59.0}}),
    [](const testing::TestParamInfo<EmuThreadWaitCase>& info) {
        return "run_state_" + std::to_string(info.param.r);
    });

TEST_F(EmuThread, BroadcastEndsAWaitEarly) {
    script = {RUN_SLEEP_BASE + 5000};
    std::thread other([] {
        std::this_thread::sleep_for(milliseconds(30));
        machine_acquire();  // like a key event in the main loop
        machine_release();
    });
    double ms = timed_turn();
    other.join();
    EXPECT_GE(ms, 25.0);
    EXPECT_LT(ms, 2000.0);
}

// A main-loop frame that changed no input leaves the guest's pause alone.
TEST_F(EmuThread, QuietReleaseLeavesAWaitAlone) {
    script = {RUN_SLEEP_BASE + 300};
    std::thread other([] {
        for (int i = 0; i < 10; i++) {
            std::this_thread::sleep_for(milliseconds(10));
            machine_acquire();  // a frame with nothing new for the guest
            machine_release_quiet();
        }
    });
    double ms = timed_turn();
    other.join();
    EXPECT_GE(ms, 290.0) << "the pause ran its full time";
}

// A guest that polls its clock through the idle detector: every step is one poll.
int polling_step(CpuCore* cpu, int) {
    calls++;
    return idle_poll(machine_of(cpu));
}

// A main loop taking keys, for as long as it lives: from delay on, it takes
// the machine and hands it back with a broadcast every millisecond.
class KeyBroadcasts {
  public:
    explicit KeyBroadcasts(milliseconds delay)
        : thread_([this, delay] {
              std::this_thread::sleep_for(delay);
              while (!done_) {
                  machine_acquire();
                  machine_release();
                  std::this_thread::sleep_for(milliseconds(1));
              }
          }) {}
    ~KeyBroadcasts() {
        done_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// After a pause that ran its full time the guest finds its clock and input
// unchanged, and its next poll of the same clock value pauses again at once;
// a tick or a broadcast (a key) in between gives it the full count again.
TEST_F(EmuThread, PollAfterAnUneventfulPausePausesAgainAtOnce) {
    st.step = polling_step;
    emulation_turn(m.get(), &st);
    EXPECT_EQ(calls, 17u);  // the 17th poll of one clock value pauses
    struct Case {
        const char* what;
        bool tick;       // a timer tick before the turn
        bool broadcast;  // broadcasts (keys in the main loop) end the turn's pause
        size_t polls;
    };
    const Case cases[] = {
        {"nothing happened", false, false, 1},
        {"still nothing", false, false, 1},
        {"a tick", true, false, 17},
        {"nothing after the tick", false, false, 1},
        {"a key ends this pause", false, true, 1},
        {"after the key", false, false, 17},
    };
    // In turn: each turn finds what the one before left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.tick) m->elapsed_ms += TICK_PERIOD_MS;
        std::optional<KeyBroadcasts> keys;
        if (c.broadcast) keys.emplace(milliseconds(0));
        calls = 0;
        emulation_turn(m.get(), &st);  // the polls, then the pause
        keys.reset();
        EXPECT_EQ(calls, c.polls);
    }
}

// With the tick schedule kept, a guest that pauses again at its first poll
// after an uneventful pause sleeps until the next tick instead of polling once
// every 20 ms; a key still ends that sleep, and a tick gives the guest its full
// count and its 20 ms pause back.
TEST_F(EmuThread, GuestThatFindsNothingNewSleepsUntilTheTick) {
    st.step = polling_step;
    TimerState t;
    timer_start(&t, 1400);  // the fake clock stands at 1000: the tick is 454 ms away
    st.timer = &t;
    struct Case {
        const char* what;
        bool tick;       // the fake clock moves to the tick before the turn
        bool broadcast;  // broadcasts (keys) from 30 ms into the turn on
        size_t polls;
        double min_ms, max_ms;
    };
    const Case cases[] = {
        {"the 17th poll pauses 20 ms", false, false, 17, 19.0, 1000.0},
        {"a key ends the sleep", false, true, 1, 25.0, 400.0},
        {"after the key", false, false, 17, 19.0, 1000.0},
        {"one poll, nothing new: until the tick", false, false, 1, 440.0, 1000.0},
        {"the tick gives the full count", true, false, 17, 19.0, 1000.0},
        {"a tick after an uneventful pause: the full count, 20 ms", true, false, 17, 19.0, 1000.0},
        {"one poll, then the 55 ms to the tick", false, false, 1, 45.0, 1000.0},
    };
    // In turn: each turn finds what the one before left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.tick) {
            fake_now = timer_due_ms(&t);
            micro_clock = uint64_t(fake_now.load()) * 1000;
        }
        std::optional<KeyBroadcasts> keys;
        if (c.broadcast) keys.emplace(milliseconds(30));
        calls = 0;
        const double ms = timed_turn();
        keys.reset();
        EXPECT_EQ(calls, c.polls);
        EXPECT_GE(ms, c.min_ms);
        EXPECT_LT(ms, c.max_ms);
    }
    st.timer = nullptr;
}

// The thread keeps the tick schedule: a pause, or the park of a halted CPU,
// ends when the next tick falls due (4 ms here, well before its own bound),
// and the next turn runs that tick before anything else.
struct TickFallingDueCase {
    const char* what;
    bool halted;
    int result;  // of the one scripted step
};

class TickFallingDue : public EmuThread, public testing::WithParamInterface<TickFallingDueCase> {};

TEST_P(TickFallingDue, EndsTheWaitAndRunsFirst) {
    const TickFallingDueCase& c = GetParam();
    *m = Machine{};
    TimerState t;
    timer_start(&t, 1000);  // first tick due at 1054
    st.timer = &t;
    micro_clock = 1050 * 1000;  // the scripted steps keep the clock there
    fake_now = 1050;
    script = {c.result};
    calls = 0;
    m->cpu.halted = c.halted;
    EXPECT_LT(timed_turn(), 15.0);
    EXPECT_EQ(m->elapsed_ms, 0.0) << "not due yet";
    micro_clock = 1054 * 1000;
    fake_now = 1054;
    calls = 0;
    script = {RUN_YIELD};
    emulation_turn(m.get(), &st);
    EXPECT_DOUBLE_EQ(m->elapsed_ms, TICK_PERIOD_MS);
    ASSERT_GE(m->cpu.irq_count, 1);
    EXPECT_EQ(m->cpu.irq_queue[0], 8);
    EXPECT_EQ(timer_due_ms(&t), 1109u);
    st.timer = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Waits, TickFallingDue,
                         testing::ValuesIn(std::vector<TickFallingDueCase>{
                             {"idle pause", false, RUN_IDLE},
                             {"sleep of 300 ms", false, RUN_SLEEP_BASE + 300},
                             {"halted CPU", true, RUN_CONTINUE},
                         }),
                         [](const testing::TestParamInfo<TickFallingDueCase>& info) {
                             return test_name_of(info.param.what);
                         });

// But the emulation thread that stepped aside for a holder still gets the
// machine back from a quiet release, and goes on running slices.
TEST(MachineLockHandOver, QuietReleaseStillHandsTheMachineBack) {
    auto m = std::make_unique<Machine>();
    HostServices saved = g_host;
    emu_running = 1;
    std::atomic<int> turns{0};
    std::thread emu([&] {
        EmuThreadState st;
        st.step = busy_step;
        while (emu_running) {
            emulation_turn(m.get(), &st);
            turns++;
        }
    });
    std::this_thread::sleep_for(milliseconds(50));
    for (int i = 0; i < 100; i++) {
        machine_acquire();  // the emulation thread steps aside and waits for the hand-over
        machine_release_quiet();
        std::this_thread::sleep_for(milliseconds(1));
    }
    const int before = turns.load();
    std::this_thread::sleep_for(milliseconds(100));
    const int after = turns.load();
    emu_running = 0;
    machine_acquire();  // wakes the thread whatever it waits for
    machine_release();
    emu.join();
    g_host = saved;
    EXPECT_GT(after, before) << "the emulation thread was left waiting for the machine";
}

class TurboWait : public EmuThread, public testing::WithParamInterface<int> {};

TEST_P(TurboWait, BecomesATick) {
    const int r = GetParam();
    turbo_active = 1;
    calls = 0;
    script = {r};
    double before = m->elapsed_ms;
    int32_t irqs = m->cpu.irq_count;
    double ms = timed_turn();
    EXPECT_LT(ms, 15.0) << "turbo does not wait";
    EXPECT_DOUBLE_EQ(m->elapsed_ms - before, 54.92457871);
    ASSERT_EQ(m->cpu.irq_count, irqs + 1);
    EXPECT_EQ(m->cpu.irq_queue[irqs], 8);
}

INSTANTIATE_TEST_SUITE_P(States, TurboWait,
                         testing::Values(int(RUN_IDLE), int(RUN_IDLE_ALT), 25, int(RUN_SLEEP_BASE)),
                         [](const testing::TestParamInfo<int>& info) {
                             return "run_state_" + std::to_string(info.param);
                         });

TEST_F(EmuThread, TurboWithFullInterruptQueueStillAdvancesTheClock) {
    turbo_active = 1;
    m->cpu.irq_count = 256;
    script = {RUN_IDLE};
    emulation_turn(m.get(), &st);
    EXPECT_DOUBLE_EQ(m->elapsed_ms, 54.92457871);
    EXPECT_EQ(m->cpu.irq_count, 256);
}

TEST_F(EmuThread, OpenMenuRunsInsteadOfTheCpu) {
    MenuState menu{};
    menu_state = &menu;
    m->cpu.step_count = 1234;
    double ms = timed_turn();
    EXPECT_EQ(menu_calls, 1);
    EXPECT_EQ(calls, 0u);
    EXPECT_EQ(m->cpu.step_count, 1234u) << "the CPU does not advance while the menu is open";
    EXPECT_GE(ms, 19.0);

    turbo_active = 1;  // the menu turn takes the turbo path too: no wait, one tick
    ms = timed_turn();
    EXPECT_EQ(menu_calls, 2);
    EXPECT_LT(ms, 15.0);
    EXPECT_DOUBLE_EQ(m->elapsed_ms, 54.92457871);
}

TEST_F(EmuThread, HaltedCpuParksUntilAnInterruptIsQueued) {
    m->cpu.halted = 1;
    std::thread timer([&] {
        std::this_thread::sleep_for(milliseconds(40));
        machine_acquire();
        m->cpu.irq_queue[m->cpu.irq_count++] = 8;
        machine_release();
    });
    double ms = timed_turn();
    timer.join();
    EXPECT_EQ(calls, 0u) << "a halted CPU with nothing pending is not stepped";
    EXPECT_GE(ms, 35.0);
    EXPECT_LT(ms, 900.0) << "the queued interrupt ends the park at once, not the safety bound";
    // With the interrupt pending the next turn runs a slice.
    script = {RUN_YIELD};
    emulation_turn(m.get(), &st);
    EXPECT_EQ(calls, 1u);
}

// The real clock from here on: another thread asking for the machine gets it
// within about one slice although the emulation thread computes flat out.
TEST(MachineLockHandOver, WaitersGetTheMachinePromptly) {
    auto m = std::make_unique<Machine>();
    HostServices saved = g_host;
    emu_running = 1;
    std::thread emu([&] {
        EmuThreadState st;
        st.step = busy_step;
        while (emu_running) emulation_turn(m.get(), &st);
    });
    std::this_thread::sleep_for(milliseconds(100));  // let the budget settle
    double worst = 0;
    for (int i = 0; i < 100; i++) {
        auto t = steady_clock::now();
        machine_acquire();
        worst = std::max(worst, duration<double, std::milli>(steady_clock::now() - t).count());
        machine_release();
        std::this_thread::sleep_for(milliseconds(1));
    }
    emu_running = 0;
    emu.join();
    g_host = saved;
    EXPECT_LT(worst, 50.0);
}

class TimerCatchUp : public testing::Test {
  protected:
    std::unique_ptr<Machine> m = std::make_unique<Machine>();
    TimerState t;
    HostServices saved_host = g_host;
    void SetUp() override {
        *m = Machine{};
        g_host.ticks_ms = fake_ticks;
        emu_running = 1;
        timer_start(&t, 5000);
    }
    void TearDown() override {
        g_host = saved_host;
        emu_running = 0;
    }
    int ticks() const { return int(m->elapsed_ms / 54.92457871 + 0.5); }
};

TEST_F(TimerCatchUp, OnTimeCallsTickOnceAndAimAtTheSchedule) {
    // Scheduled at 5000 + k * 54.92457871: 5054.9, 5109.8, 5164.8, ...
    uint32_t delays[] = {0, 0, 0, 0};
    uint32_t at = 5055;
    for (int k = 0; k < 4; k++) {
        fake_now = at;
        delays[k] = timer_run_locked(&t, m.get(), at);
        at += delays[k];
    }
    EXPECT_EQ(ticks(), 4);
    EXPECT_EQ(delays[0], 54u);  // 5109 - 5055
    EXPECT_EQ(delays[1], 55u);  // 5164 - 5109
    EXPECT_EQ(at, 5000u + 274u) << "no rounding drift: the fifth tick is due at 5274.6";
    EXPECT_DOUBLE_EQ(g_last_tick_ms, double(5219));
}

TEST_F(TimerCatchUp, StallOfOneSecondRunsTheMissedTicksInARow) {
    fake_now = 5055;
    timer_run_locked(&t, m.get(), 5055);
    ASSERT_EQ(ticks(), 1);
    fake_now = 5110 + 1000;
    uint32_t next = timer_run_locked(&t, m.get(), 5110 + 1000);
    int in_call = ticks() - 1;
    EXPECT_GE(in_call, 18);
    EXPECT_LE(in_call, 19);
    EXPECT_GT(next, 0u);
    EXPECT_LE(next, 55u);
    EXPECT_EQ(m->cpu.irq_count, ticks()) << "each tick queues interrupt 8";
}

}  // namespace

// The real CPU on a guest that fires the game port and never reads it: the
// bunch must end a bounded number of steps after its budget.
namespace {
size_t real_calls = 0;
int bounded_cpu_step(CpuCore* cpu, int nested) {
    if (++real_calls > 10'000'000) return RUN_STOP;  // the hold never ended
    return cpu_step(cpu, nested);
}
}  // namespace

TEST(RunSteps, GamePortHoldThatIsNeverReadEndsAfterItsBound) {
    auto m = std::make_unique<Machine>();
    machine_init(m.get(), -1);
    // mov dx, 201h; out dx, al; jmp $
    const uint8_t code[] = {0xBA, 0x01, 0x02, 0xEE, 0xEB, 0xFE};
    for (size_t i = 0; i < sizeof code; i++) m->cpu.ram[0x1100 + i] = code[i];
    m->cpu.sregs[SEG_CS] = 0x0110;
    m->cpu.ip = 0;
    real_calls = 0;
    EXPECT_EQ(run_steps(&m->cpu, 1000, bounded_cpu_step), RUN_CONTINUE);
    EXPECT_LE(real_calls, 1000u + GAME_PORT_HOLD_MAX_STEPS + 1);
    EXPECT_EQ(m->cpu.hold_count, 0);
    real_calls = 0;
    EXPECT_EQ(run_steps(&m->cpu, 1000, bounded_cpu_step), RUN_CONTINUE);
    EXPECT_EQ(real_calls, 1000u) << "the next bunch keeps its budget";
}

TEST(RunSteps, InterpreterBunchesCountAndHoldLikeSingleSteps) {
    // mov dx, 201h; out dx, al; mov ah, 9; mov dx, 20h; int 21h; jmp short $-11
    // (the string at 0020h is "ab$"): a game-port hold and a service that
    // charges its steps, in a loop.
    const uint8_t code[] = {0xBA, 0x01, 0x02, 0xEE, 0xB4, 0x09, 0xBA, 0x20, 0x00, 0xCD, 0x21, 0xEB, 0xF3};
    auto run = [&](bool through_cpu_run) {
        auto m = std::make_unique<Machine>();
        machine_init(m.get(), -1);
        for (size_t i = 0; i < sizeof code; i++) m->cpu.ram[0x1100 + i] = code[i];
        std::memcpy(&m->cpu.ram[0x1120], "ab$", 3);
        m->cpu.sregs[SEG_CS] = m->cpu.sregs[SEG_DS] = 0x0110;
        m->cpu.ip = 0;
        std::vector<uint64_t> trace;
        for (uint32_t budget : {1u, 5u, 1000u, 7u, 70000u, 3u}) {
            uint64_t ran = 0;
            const int r = through_cpu_run
                              ? run_steps(&m->cpu, budget, cpu_step, &ran)
                              : run_steps(
                                    &m->cpu, budget, [](CpuCore* c, int n) { return cpu_step(c, n); }, &ran);
            trace.insert(trace.end(),
                         {uint64_t(r), ran, m->cpu.step_count, uint64_t(m->cpu.hold_count), m->cpu.ip});
        }
        return trace;
    };
    EXPECT_EQ(run(true), run(false));
}
