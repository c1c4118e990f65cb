// The headless machine: loading, the run loop's answers to the guest's waits
// on the simulated clock, turbo, the time limit, keys typed at given times,
// and the text screen as UTF-8.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "data/cp437.h"
#include "guest_fixture.h"
#include "machine/headless.h"
#include "machine/host.h"
#include "machine/key_sequence.h"
#include "machine/memory_map.h"
#include "machine/timer_tick.h"
#include "support/test_rows.h"

// Clang names its sanitizers through __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KELO_HAS_SANITIZER 1
#endif
#endif
#ifndef KELO_HAS_SANITIZER
#define KELO_HAS_SANITIZER 0
#endif

namespace {

// Each test here loads a small guest program, runs it on the simulated clock until it ends or a
// limit or condition stops it, and then reads what the run left: clocks, tick count, screen rows
// and words of guest memory. Guests leave their own counts at fixed low addresses such as 0x500
// and 0x600, so a test can compare what the guest saw with what the machine reports. Expectations
// are worked out from the timer tick of about 54.92 ms, which makes 18.2 ticks a second. Recording
// the speaker and changing machine fields have to come before the run they are meant to affect.
class Headless : public GuestTest {};

TEST_F(Headless, ScreenTextShowsDosOutputAndCodePage437AsUtf8) {
    ASSERT_TRUE(load("headless_hello"));
    ASSERT_EQ(run_for(5000), HeadlessStop::PROGRAM_ENDED) << err;
    std::vector<std::string> rows = pc->screen_text();
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[0], "Hello from the headless PC");
    // The three symbols are one byte each on the screen but three bytes each in UTF-8, so these 8
    // cells give a string of 14 bytes.
    EXPECT_EQ(rows[3], "     \u263A\u2588\u2591");
    for (int r : {2, 4, 24}) EXPECT_EQ(rows[r], "") << "row " << r;
    // The greeting is 26 characters long, and the 27th is the line break that screen_string() puts
    // after the row.
    EXPECT_EQ(pc->screen_string().substr(0, 27), "Hello from the headless PC\n");
}

TEST_F(Headless, ScreenTextFollowsFortyColumnModeAndTrimsBlanksAndNuls) {
    uint8_t* video = pc->machine()->cpu.ram + memmap::TEXT_VIDEO;
    // 2000 cells are 80 by 25. A cell takes two bytes, the character first and its attribute
    // second, so the index steps by two and the attributes stay as they were.
    for (int i = 0; i < 2000; i++) video[i * 2] = ' ';
    pc->machine()->video_mode = 1;  // 40 columns
    video[0] = 'A';
    video[40 * 2] = 'B';  // row 1 in 40-column mode
    // A NUL inside a row has to come out as a space, or "B c" would lose its gap; the one after
    // the c is trimmed.
    video[41 * 2] = 0x00;
    video[42 * 2] = 'c';
    video[43 * 2] = 0x00;  // a trailing NUL is blank too
    // Row 2, column 39 is the last column of the row, so the 39 blanks before it are not trailing
    // and have to stay.
    video[2 * 40 * 2 + 39 * 2] = 0xFE;
    std::vector<std::string> rows = pc->screen_text();
    EXPECT_EQ(rows[0], "A");
    EXPECT_EQ(rows[1], "B c");
    EXPECT_EQ(rows[2], std::string(39, ' ') + "\u25A0");
    // Nothing in video memory changes here. Row 0 now covers cells 0 to 79, so the B at cell 40
    // and the c at cell 42 follow the A on one line.
    pc->machine()->video_mode = 3;
    EXPECT_EQ(pc->screen_text()[0], std::string("A") + std::string(39, ' ') + "B c") << "80 columns read on";
}

TEST(Cp437, ControlRangeSymbolsAndUpperHalf) {
    // The leading 0x00 has to become a space and not end the text: the conversion goes by the
    // length passed, nine bytes here.
    const uint8_t text[] = {0x00, 0x01, 0x0F, 0x1B, 0x7F, 0x80, 0xB3, 0xE1, 0xFF};
    EXPECT_EQ(cp437_to_utf8(text, sizeof text), " \u263A\u263C\u2190\u2302\u00C7\u2502\u00DF\u00A0");
    // The loop stops before 0x7F, which code page 437 shows as a house (U+2302) and not as its
    // ASCII control character.
    for (int c = 0x20; c < 0x7F; c++) EXPECT_EQ(CP437_TO_UNICODE[c], char32_t(c));
}

TEST_F(Headless, HaltedGuestWakesOnEachTickOfTheSimulatedClock) {
    ASSERT_TRUE(load("headless_ticks"));
    ASSERT_EQ(run_for(5000), HeadlessStop::PROGRAM_ENDED) << err;
    // 18 ticks counted by the guest after the first one it waited for.
    EXPECT_GE(pc->tick_count(), 18u);
    // One more than 18 is allowed for the tick the guest waited for before it began to count.
    EXPECT_LE(pc->tick_count(), 19u);
    EXPECT_DOUBLE_EQ(pc->elapsed_ms(), double(pc->tick_count()) * TICK_PERIOD_MS);
    EXPECT_NEAR(pc->host_ms(), pc->elapsed_ms(), 1.0) << "ended right after the last tick";
}

TEST_F(Headless, SpinningGuestStopsAtTheTimeLimitAndCanContinue) {
    ASSERT_TRUE(load("headless_spin"));
    ASSERT_EQ(run_for(2000), HeadlessStop::TIME_LIMIT);
    EXPECT_GE(pc->host_ms(), 2000.0);
    EXPECT_LT(pc->host_ms(), 2001.0);
    // 2000 / 54.92 is 36.4, so 36 whole ticks have passed and the 37th is still to come.
    EXPECT_EQ(pc->tick_count(), 36u) << "one tick per 54.92 ms of host time";
    EXPECT_EQ(g_host.ticks_ms(), uint32_t(pc->host_ms())) << "the host clock is the simulated one";

    // The limit counts from the start of this call, not from power-on: 2000 ms are already on the
    // clock, so the run ends at 3000 ms, and 3000 / 54.92 gives 54 ticks.
    ASSERT_EQ(run_for(1000), HeadlessStop::TIME_LIMIT);
    EXPECT_GE(pc->host_ms(), 3000.0);
    EXPECT_EQ(pc->tick_count(), 54u);
    EXPECT_FALSE(pc->ended());
}

TEST_F(Headless, SpinningGuestPastTwoToThe32StepsStillReachesTheTimeLimit) {
    // 10,000 steps short of 2^32: the 2 s run (10 million steps) crosses it.
    ASSERT_TRUE(load("headless_spin"));
    // At 10 million steps in 2 s the guest makes 5,000 steps per millisecond, so the count passes
    // 2^32 about 2 ms into the run. It is set after the load, just before the run. Time kept in 32
    // bits would jump back there and the limit would not be reached as expected.
    pc->machine()->cpu.step_count = 0xFFFFFFFFull - 10000;
    ASSERT_EQ(run_for(2000), HeadlessStop::TIME_LIMIT);
    EXPECT_GE(pc->host_ms(), 2000.0);
    EXPECT_LT(pc->host_ms(), 2001.0);
    EXPECT_EQ(pc->tick_count(), 36u);
    // The count itself has to go on beyond 32 bits; a wrapped one would be a small number here.
    EXPECT_GT(pc->machine()->cpu.step_count, 0x100000000ull);
}

TEST_F(Headless, StopWhenEndsTheRunAfterATick) {
    ASSERT_TRUE(load("headless_spin"));
    HeadlessRunOptions options;
    options.stop_when = [this] { return pc->tick_count() >= 5; };
    EXPECT_EQ(run(options), HeadlessStop::CONDITION);
    // Exactly 5 and not more shows that the condition is looked at after each tick; a rarer check
    // would overshoot.
    EXPECT_EQ(pc->tick_count(), 5u);
}

TEST_F(Headless, TurboTicksOnEveryWaitInsteadOfWaiting) {
    ASSERT_TRUE(load("headless_idle"));
    ASSERT_EQ(run_for(20000), HeadlessStop::PROGRAM_ENDED) << err;
    // Both results are copied out before restart(), because the second half compares the turbo run
    // against them.
    const double normal_host_ms = pc->host_ms();
    const uint16_t normal_polls = word_at(0x500);
    // Half a tick of slack keeps rounding out of the comparison while 90 ticks would still fail
    // it.
    EXPECT_GE(pc->elapsed_ms(), 90.5 * TICK_PERIOD_MS) << "91 ticks";
    EXPECT_GE(normal_host_ms, 90 * TICK_PERIOD_MS) << "without turbo guest time is host time";

    restart();
    ASSERT_TRUE(load("headless_idle"));
    ASSERT_EQ(run_for(20000, true), HeadlessStop::PROGRAM_ENDED) << err;
    EXPECT_GE(pc->elapsed_ms(), 90.5 * TICK_PERIOD_MS) << "91 ticks";
    // The same 91 ticks of guest time have to cost less than a tenth of the host time, which shows
    // that the waits were skipped and not just shortened.
    EXPECT_LT(pc->host_ms(), normal_host_ms / 10) << "turbo: guest time runs ahead of host time";
    EXPECT_LT(word_at(0x500), normal_polls / 2) << "fewer polls fit between two ticks";
}

TEST_F(Headless, SleepRequestsEndAtTheirTimeOrTheNextTick) {
    // The guest's argument is the length of each pause in milliseconds.
    ASSERT_TRUE(load("headless_sleep", "10"));
    ASSERT_EQ(run_for(5000), HeadlessStop::PROGRAM_ENDED) << err;
    // 100 pauses of 10 ms; the ones a tick falls into end at the tick.
    EXPECT_GT(pc->host_ms(), 900.0);
    // Five whole pauses and a sixth cut to about 4.9 ms fill one tick. 100 pauses are then 16
    // ticks and four whole pauses, about 919 ms, where uncut pauses would take 1000 ms.
    EXPECT_LT(pc->host_ms(), 990.0);
    EXPECT_LT(pc->cpu()->step_count, 20u) << "step_count restarts after each pause";

    restart();
    ASSERT_TRUE(load("headless_sleep", "200"));
    ASSERT_EQ(run_for(60000), HeadlessStop::PROGRAM_ENDED) << err;
    EXPECT_EQ(pc->tick_count(), 100u) << "every 200 ms pause ends at the next tick";
    // A pause of 200 ms is longer than a tick, so the run lasts 100 ticks, about 5.5 s, and not
    // the 20 s the guest asked for.
    EXPECT_NEAR(pc->host_ms(), 100 * TICK_PERIOD_MS, 0.1);
}

// The n-th moment (from 1) at which another thread of the windowed program
// hands the lock back: a timer tick or a display frame (60 per second).
double nth_wake_up_ms(int n) {
    std::vector<double> times;
    // Each source alone supplies n + 1 different moments, so the first n of the merged list are
    // sure to be in it. The fourth, for example, is the first tick at 54.92 ms, after the frames
    // at 16.67, 33.33 and 50 ms.
    for (int k = 1; k <= n + 1; k++) {
        times.push_back(k * TICK_PERIOD_MS);
        times.push_back(k * 1000.0 / 60.0);
    }
    std::sort(times.begin(), times.end());
    // A tick and a frame at the very same moment wake the guest once, so they count as one.
    // unique() drops neighbours only, which is why the sort comes first.
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times[size_t(n) - 1];
}

TEST_F(Headless, WithFrameWakeupsSleepRequestsAlsoEndAtTheNextFrame) {
    ASSERT_TRUE(load("headless_sleep", "200"));
    HeadlessRunOptions options;
    options.limit_ms = 60000;
    options.frame_wakeups = true;
    ASSERT_EQ(run(options), HeadlessStop::PROGRAM_ENDED) << err;
    // The 100th wake-up is the 77th frame, at about 1283 ms, with 23 ticks before it. Waking on
    // ticks alone would take about 5.5 s.
    EXPECT_NEAR(pc->host_ms(), nth_wake_up_ms(100), 0.1)
        << "each 200 ms pause ends at the next tick or frame";
}

TEST_F(Headless, SleepOfZeroMillisecondsDoesNotWait) {
    ASSERT_TRUE(load("headless_sleep", "0"));
    ASSERT_EQ(run_for(5000), HeadlessStop::PROGRAM_ENDED) << err;
    EXPECT_LT(pc->host_ms(), 1.0);
    // A zero pause that waited for the next tick would show up here as one tick per pause.
    EXPECT_EQ(pc->tick_count(), 0u);
}

TEST_F(Headless, TurboTurnsEverySleepIntoATick) {
    ASSERT_TRUE(load("headless_sleep", "500"));
    ASSERT_EQ(run_for(60000, true), HeadlessStop::PROGRAM_ENDED) << err;
    EXPECT_LT(pc->host_ms(), 1.0) << "no waiting under turbo";
    // The 500 ms asked for do not matter: 100 pauses are 100 ticks, about 5492 ms of guest time,
    // while the host clock hardly moves.
    EXPECT_NEAR(pc->elapsed_ms(), 100 * TICK_PERIOD_MS, 1e-6);
    EXPECT_EQ(pc->cpu()->irq_count, 0) << "the queued timer interrupts were all taken";
}

TEST_F(Headless, SpeakerEventsAreTakenOffTheQueueAfterEachTick) {
    // Recording is switched on before the guest runs so that the first beep is in the list too.
    pc->record_speaker(true);
    ASSERT_TRUE(load("headless_beeps"));
    ASSERT_EQ(run_for(30000), HeadlessStop::PROGRAM_ENDED) << err;
    EXPECT_EQ(err.find("speaker buffer overrun"), std::string::npos) << err;
    {
        // The count belongs to the shared speaker queue and is read under its lock. The block ends
        // so that the lock is given back before speaker_events() is called.
        std::lock_guard<std::mutex> guard(g_speaker.lock);
        EXPECT_LE(g_speaker.count, 2);
    }
    const std::vector<SpeakerEvent> events = pc->speaker_events();
    // 600 events are 300 beeps, each with a switch-on at an even index and a switch-off at the odd
    // one after it.
    ASSERT_EQ(events.size(), 600u);
    for (size_t i = 0; i < events.size(); i++) {
        ASSERT_EQ(events[i].on, i % 2 == 0 ? 1 : 0) << "event " << i;
    }
    // The timer chip counts down from its 1,193,182 Hz input, so a divisor of 0x800 (2048) sounds
    // at about 582.6 Hz.
    EXPECT_DOUBLE_EQ(events[0].frequency, 1193182.0 / 0x800);
    EXPECT_GT(events.back().time, events.front().time) << "stamped with the simulated tick time";
}

// In turbo the ticks come whenever the guest waits; the events still leave the
// queue at each of them, so a long turbo run keeps the queue small.
TEST_F(Headless, SpeakerEventsAreTakenOffTheQueueAfterEachTurboTick) {
    pc->record_speaker(true);
    ASSERT_TRUE(load("headless_turbo_beeps"));
    ASSERT_EQ(run_for(30000, true), HeadlessStop::PROGRAM_ENDED) << err;
    EXPECT_EQ(err.find("speaker buffer overrun"), std::string::npos) << err;
    {
        std::lock_guard<std::mutex> guard(g_speaker.lock);
        // Two is room for one on and off pair; a queue that was not emptied at each tick would
        // hold far more after 600 events.
        EXPECT_LE(g_speaker.count, 2);
    }
    EXPECT_EQ(pc->speaker_events().size(), 600u);
}

TEST_F(Headless, RetraceBitComesOncePerSimulatedFrame) {
    ASSERT_TRUE(load("headless_retrace"));
    ASSERT_EQ(run_for(5000), HeadlessStop::PROGRAM_ENDED) << err;
    // The guest stored its tick count before and after the 60 frames. One second is 18.2 ticks,
    // and one tick either way allows for where in a tick the guest began.
    int ticks = word_at(0x502) - word_at(0x500);
    EXPECT_GE(ticks, 17) << "60 frames take one second";
    EXPECT_LE(ticks, 19);
}

// What a run leaves behind that the guest or the user could see.
struct RunOutcome {
    HeadlessStop stop;
    std::vector<uint8_t> ram;
    double host_ms, elapsed_ms;
    uint64_t ticks;
    std::vector<SpeakerEvent> speaker;
};

// Builds a fresh machine for each call and types the same keys at the same times, so two results
// can differ only through the options. The options come by value because the time limit is set
// here.
RunOutcome run_phase_guest(HeadlessRunOptions options) {
    HeadlessMachine pc(KELO_GUEST_DIR);
    pc.record_speaker(true);
    EXPECT_TRUE(pc.load(guest_path("headless_phase")));
    // Presses come every 97 ms from 130 to 1197 ms. That is no multiple of a tick, so they fall at
    // different points within their ticks. The scan codes simply count up from that of A and need
    // not fit the letters.
    for (int i = 0; i < 12; i++) pc.schedule_key(130.0 + 97.0 * i, 'a' + i, int16_t(0x1E + i));
    pc.schedule_key(2000, 'z', 0x2C, 800);  // held long enough to repeat
    options.limit_ms = 8000;
    // GoogleTest allows one stderr capture at a time, so it has to be collected before the next
    // call of this function starts another.
    testing::internal::CaptureStderr();
    // The order in the braces matters: a braced list is evaluated from left to right, so the run
    // is over before the clocks, ticks and speaker events are read. The same list in parentheses
    // would not promise that. The empty second member is filled below.
    RunOutcome out{pc.run(options), {}, pc.host_ms(), pc.elapsed_ms(), pc.tick_count(), pc.speaker_events()};
    testing::internal::GetCapturedStderr();
    const uint8_t* ram = pc.machine()->cpu.ram;
    // The whole first megabyte is copied because the machine and its memory are gone when this
    // function returns.
    out.ram.assign(ram, ram + 0x100000);
    return out;
}

struct PhaseCase {
    const char* name;
    bool turbo, frame_wakeups;
};

class BunchedRun : public testing::TestWithParam<PhaseCase> {};

// Steps run back to back between events must not move any event by a single
// step: the guest's pass counts at every tick, retrace and key, its memory,
// the clocks and the stamped speaker events equal those of a run that looks
// at the clock after every step.
TEST_P(BunchedRun, EqualsAStepAtATimeRun) {
    HeadlessRunOptions options;
    options.turbo = GetParam().turbo;
    options.frame_wakeups = GetParam().frame_wakeups;
    // A limit of 1 gives the reference run, which looks at the clock after every step; 0, set
    // below, gives the bunched one.
    options.max_batch = 1;
    const RunOutcome single = run_phase_guest(options);
    options.max_batch = 0;
    const RunOutcome bunched = run_phase_guest(options);

    // The reference run is checked first. Two runs in which the guest did nothing would also be
    // equal, so the keys, retraces, passes and beeps have to be there before the comparison means
    // anything.
    ASSERT_EQ(single.stop, HeadlessStop::PROGRAM_ENDED);
    const uint8_t* ram = single.ram.data();
    auto word = [&](uint32_t a) { return int(ram[a] | ram[a + 1] << 8); };
    // Twelve letters and the Z make 13 presses; repeats of the held Z come on top.
    EXPECT_GE(word(0x506), 13) << "every key, and the repeats of Z, reached the guest";
    if (!GetParam().turbo) {
        EXPECT_GT(word(0x504), 0) << "retraces were seen";
    }
    EXPECT_NE(word(0x600), word(0x602)) << "the guest ran between ticks";
    EXPECT_GE(single.speaker.size(), 24u);

    EXPECT_EQ(bunched.stop, single.stop);
    // Compared with == inside EXPECT_TRUE so that a difference in a megabyte prints one line; the
    // loop below then stops at the first differing word of the guest's tables and names its
    // address.
    EXPECT_TRUE(bunched.ram == single.ram) << "guest memory differs";
    for (uint32_t a = 0x500; a < 0x800; a += 2)
        ASSERT_EQ(word(a), bunched.ram[a] | bunched.ram[a + 1] << 8) << std::hex << a;
    // The clocks are compared for exact equality on purpose: a tolerance could hide an event that
    // moved by one step.
    EXPECT_EQ(bunched.host_ms, single.host_ms);
    EXPECT_EQ(bunched.elapsed_ms, single.elapsed_ms);
    EXPECT_EQ(bunched.ticks, single.ticks);
    ASSERT_EQ(bunched.speaker.size(), single.speaker.size());
    for (size_t i = 0; i < single.speaker.size(); i++) {
        EXPECT_EQ(bunched.speaker[i].on, single.speaker[i].on) << i;
        EXPECT_EQ(bunched.speaker[i].step, single.speaker[i].step) << i;
        EXPECT_EQ(bunched.speaker[i].frequency, single.speaker[i].frequency) << i;
        EXPECT_EQ(bunched.speaker[i].time, single.speaker[i].time) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, BunchedRun,
                         testing::Values(PhaseCase{"Plain", false, false}, PhaseCase{"Turbo", true, false},
                                         PhaseCase{"FrameWakeups", false, true}),
                         [](const testing::TestParamInfo<PhaseCase>& info) {
                             // GoogleTest takes only letters, digits and underscores in a
                             // parameter's name, so the name in the case has to keep to them.
                             return std::string(info.param.name);
                         });

TEST_F(Headless, ScheduledKeysReachTheGuestInOrder) {
    ASSERT_TRUE(load("headless_keys"));
    // The keys are queued out of order on purpose; their times decide the order in which the guest
    // gets them.
    pc->schedule_key(300, 0x1B, 0x01);
    pc->schedule_key(100, 'h', 0x23);
    pc->schedule_key(200, 'i', 0x17);
    EXPECT_EQ(pc->pending_keys(), 6u) << "a press and a release each";
    ASSERT_EQ(run_for(5000), HeadlessStop::PROGRAM_ENDED) << err;
    // Each group is scan code and character in hex, so 23/68 is the h.
    EXPECT_EQ(pc->screen_text()[0], "23/68 17/69 01/1B");
    EXPECT_EQ(pc->pending_keys(), 0u);
    EXPECT_EQ(word_at(0x5FE), 3);
    // Keys arrive at their time, between ticks (one every 54.9 ms).
    EXPECT_EQ(word_at(0x600), 1) << "100 ms: after tick 1";
    // 100, 200 and 300 ms are 1.82, 3.64 and 5.46 ticks; the whole part is the tick count the
    // guest has seen when the key arrives.
    EXPECT_EQ(word_at(0x602), 3) << "200 ms: after tick 3";
    EXPECT_EQ(word_at(0x604), 5) << "300 ms: after tick 5";
}

// A key lands at the step where that much of its tick has passed, not just
// after the tick: the guest counting passes between ticks sees it part-way.
// Plain: the guest is busy (it polls the keyboard about 11 times a tick, so a
// key is seen up to a ninth of a tick late). Turbo: the guest idles and each
// of its waits is a tick; a key falls at its share of the previous tick's work.
struct KeyPhaseCase {
    const char* name;
    bool turbo;
    int first_tick;
    double early, late;  // how far before and after its share a key may be seen
};

class KeyBetweenTicks : public testing::TestWithParam<KeyPhaseCase> {};

TEST_P(KeyBetweenTicks, ArrivesInProportionToTheTicksWork) {
    HeadlessMachine pc(KELO_GUEST_DIR);
    ASSERT_TRUE(pc.load(guest_path("headless_phase")));
    const int first = GetParam().first_tick;
    // A quarter, a half and three quarters into three ticks two apart.
    const double fractions[] = {0.25, 0.5, 0.75};
    for (int i = 0; i < 3; i++) {
        // With first tick 10 the keys are due at 10.25, 12.5 and 14.75 ticks, about 563, 687 and
        // 810 ms. Each has a tick to itself with an empty one between, so one key's handling does
        // not disturb the measurement of the next.
        pc.schedule_key((first + 2 * i + fractions[i]) * TICK_PERIOD_MS, 'a' + i, int16_t(0x1E + i));
    }
    HeadlessRunOptions options;
    options.turbo = GetParam().turbo;
    testing::internal::CaptureStderr();
    const HeadlessStop stop = pc.run(options);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(stop, HeadlessStop::PROGRAM_ENDED) << err;
    const uint8_t* ram = pc.machine()->cpu.ram;
    auto word = [&](uint32_t a) { return int(ram[a] | ram[a + 1] << 8); };
    ASSERT_EQ(word(0x506), 3);
    for (int i = 0; i < 3; i++) {
        // The guest keeps an 8-byte record for each key, with the pass count at 0x702 and the tick
        // at 0x706 in the first of them.
        const int tick = word(0x706 + 8 * i);
        EXPECT_EQ(tick, first + 2 * i) << "key " << i << " arrived in its own tick";
        // The tick table holds the pass count at each tick the guest saw
        // (the first entry at tick 1); the key's pass lies that far between.
        const int start = word(0x600 + 2 * (tick - 1)), end = word(0x600 + 2 * tick);
        // The differences are cut to 16 bits because the guest's pass counter is a word and may
        // wrap. From 0xFFF0 to 0x0070 is 0x80 passes, and a key seen at 0x0010 is 0x20 passes in,
        // which gives 0.25.
        const double at = double(uint16_t(word(0x702 + 8 * i) - start)) / double(uint16_t(end - start));
        EXPECT_GE(at, fractions[i] - GetParam().early) << "key " << i;
        EXPECT_LE(at, fractions[i] + GetParam().late) << "key " << i;
    }
}

// The plain case allows 0.12 of a tick late because one ninth, the longest gap between two polls,
// is 0.111. A key due at 0.25 may thus be seen from 0.23 to 0.37.
INSTANTIATE_TEST_SUITE_P(Modes, KeyBetweenTicks,
                         testing::Values(KeyPhaseCase{"Plain", false, 10, 0.02, 0.12},
                                         KeyPhaseCase{"Turbo", true, 60, 0.1, 0.1}),
                         [](const testing::TestParamInfo<KeyPhaseCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Headless, HeldKeyRepeatsInTheGuestAfterTheDelay) {
    ASSERT_TRUE(load("headless_keys"));
    pc->schedule_key(0, 'a', 0x1E, 1000);
    pc->schedule_key(1500, 0x1B, 0x01);
    ASSERT_EQ(run_for(5000), HeadlessStop::PROGRAM_ENDED) << err;
    EXPECT_EQ(pc->screen_text()[0], "1E/61 1E/61 1E/61 1E/61 1E/61 1E/61 01/1B")
        << "the press and five repeats in one second";
    // Six times A and the Esc make seven entries, and the words from 0x600 hold the tick at which
    // each was read.
    ASSERT_EQ(word_at(0x5FE), 7);
    const int first_repeat = word_at(0x602) - word_at(0x600);
    // 9 to 11 ticks are about 494 to 604 ms between the press and the first repeat; the later gaps
    // of 2 ticks are about 110 ms.
    EXPECT_GE(first_repeat, 9);
    EXPECT_LE(first_repeat, 11);
    // Starts at 2 because entry 1 is the first repeat with its longer delay, and ends before entry
    // 6, the Esc.
    for (int i = 2; i < 6; i++)
        EXPECT_EQ(word_at(0x600 + 2 * i) - word_at(0x600 + 2 * i - 2), 2) << "repeat " << i;
}

TEST_F(Headless, KeySequenceTextBecomesKeysTheGuestReads) {
    std::vector<ScriptedKey> keys;
    std::string error;
    ASSERT_TRUE(parse_key_sequence("aZ \\r{left}{F12}\\\\\\{{ctrl}c\\e", keys, error)) << error;
    ASSERT_TRUE(load("headless_keys"));
    for (size_t i = 0; i < keys.size(); i++)
        pc->schedule_key(100.0 * double(i + 1), keys[i].key.character, keys[i].key.scan);
    ASSERT_EQ(run_for(5000), HeadlessStop::PROGRAM_ENDED) << err;
    EXPECT_EQ(pc->screen_text()[0], "1E/61 2C/5A 39/20 1C/0D 4B/00 58/00 2B/5C 1A/7B 2E/03 01/1B");
}

TEST(KeySequence, PausesAndModifiersBelongToTheNextKey) {
    std::vector<ScriptedKey> keys;
    std::string error;
    // Pauses in front of a key add up, 250 and 0.5 giving 250.5 ms for the b. A modifier counts
    // for one key, so the c after Ctrl+Z is plain again. The pause at the end has no key to belong
    // to and adds no entry.
    ASSERT_TRUE(parse_key_sequence("a{WAIT=250}{wait=0.5}b{SHIFT}{UP}{Ctrl}Zc{WAIT=9}", keys, error))
        << error;
    ASSERT_EQ(keys.size(), 5u);
    struct Expected {
        uint16_t character;
        int16_t scan;
        double wait_ms;
        uint8_t shift_flags;
    };
    const Expected expected[] = {
        {'a', 0x1E, 0, 0}, {'b', 0x30, 250.5, 0}, {0, 0x48, 0, KEY_LEFT_SHIFT}, {0x1A, 0x2C, 0, KEY_CONTROL},
        {'c', 0x2E, 0, 0},
    };
    for (size_t i = 0; i < keys.size(); i++) {
        EXPECT_EQ(keys[i].key.character, expected[i].character) << i;
        EXPECT_EQ(keys[i].key.scan, expected[i].scan) << i;
        EXPECT_EQ(keys[i].wait_ms, expected[i].wait_ms) << i;
        EXPECT_EQ(keys[i].shift_flags, expected[i].shift_flags) << i;
    }
}

// Keys typed with modifiers get the window's codes (the key table).
struct ModifiedKeyCase {
    const char* text;
    uint16_t code;  // scan code, character
    uint8_t shift_flags;
};

class ModifiedKey : public testing::TestWithParam<ModifiedKeyCase> {};

TEST_P(ModifiedKey, GivesTheWindowsCode) {
    const ModifiedKeyCase& c = GetParam();
    std::vector<ScriptedKey> keys;
    std::string error;
    ASSERT_TRUE(parse_key_sequence(c.text, keys, error)) << error;
    ASSERT_EQ(keys.size(), 1u);
    // The low byte is the character and the high byte the scan code: 0x2E03 is character 0x03 on
    // key 0x2E.
    EXPECT_EQ(keys[0].key.character, c.code & 0xFF);
    EXPECT_EQ(keys[0].key.scan, c.code >> 8);
    EXPECT_EQ(keys[0].shift_flags, c.shift_flags);
}

// A low byte of 00 means a key without a character, which is still a code: {CTRL}2 gives 0x0300
// and is accepted. With Ctrl and Alt together the code is that of Alt, while both flags are kept.
INSTANTIATE_TEST_SUITE_P(Keys, ModifiedKey,
                         testing::ValuesIn(std::vector<ModifiedKeyCase>{
                             {"{CTRL}c", 0x2E03, KEY_CONTROL},
                             {"{ctrl}Z", 0x2C1A, KEY_CONTROL},
                             {"{ALT}x", 0x2D00, KEY_ALT},
                             {"{Alt}1", 0x7800, KEY_ALT},
                             {"{ALT}0", 0x8100, KEY_ALT},
                             {"{SHIFT}{F1}", 0x5400, KEY_LEFT_SHIFT},
                             {"{CTRL}{F10}", 0x6700, KEY_CONTROL},
                             {"{ALT}{F10}", 0x7100, KEY_ALT},
                             {"{CTRL}{LEFT}", 0x7300, KEY_CONTROL},
                             {"{CTRL}{PGUP}", 0x8400, KEY_CONTROL},
                             {"{SHIFT}\\t", 0x0F00, KEY_LEFT_SHIFT},
                             {"{CTRL}\\r", 0x1C0A, KEY_CONTROL},
                             {"{SHIFT}{UP}", 0x4800, KEY_LEFT_SHIFT},
                             {"{CTRL}{ALT}x", 0x2D00, KEY_CONTROL | KEY_ALT},
                             {"{SHIFT}a", 0x1E61, KEY_LEFT_SHIFT},
                             {"{CTRL}2", 0x0300, KEY_CONTROL},
                         }),
                         [](const testing::TestParamInfo<ModifiedKeyCase>& info) {
                             // The texts hold braces and backslashes, which a test name may not
                             // contain, so the name is made from the index and the text.
                             return numbered_test_name(info.index, info.param.text);
                         });

TEST(KeySequence, ModifiedKeysWithoutACodeAreRefused) {
    std::vector<ScriptedKey> keys;
    std::string error;
    for (const char* none : {"{CTRL}1", "{ALT}\\t", "{CTRL}{UP}"}) {
        EXPECT_FALSE(parse_key_sequence(none, keys, error)) << none;
        EXPECT_NE(error.find("gives no code"), std::string::npos) << error;
    }
}

TEST(KeySequence, PlainKeysRefuseWhatTheyCannotCarry) {
    // The element type of the vector picks the overload; a KeyEntry has no place for a pause or
    // shift flags.
    std::vector<KeyEntry> keys;
    std::string error;
    ASSERT_TRUE(parse_key_sequence("a{CTRL}c{UP}", keys, error)) << error;
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[1].character, 0x03);
    EXPECT_EQ(keys[2].scan, 0x48);
    // Ctrl+C passes above because its character 0x03 already tells it apart. Shift+Up has the same
    // code as Up alone, 0x4800, so the Shift would be lost without a trace.
    for (const char* text : {"a{WAIT=5}b", "{SHIFT}{UP}"}) {
        EXPECT_FALSE(parse_key_sequence(text, keys, error)) << text;
        EXPECT_EQ(error, "key sequence holds a {WAIT=N} or {SHIFT}, which plain keys cannot carry");
    }
}

TEST_F(Headless, ShiftIsHeldFromThePressToTheRelease) {
    ASSERT_TRUE(load("headless_keytimes"));
    // The key and its Shift are down from 100 to 350 ms, so the second Up at 500 ms comes well
    // after the release.
    pc->schedule_key(100, 0, 0x48, 250, KEY_LEFT_SHIFT);
    pc->schedule_key(500, 0, 0x48);
    pc->schedule_key(600, 0x1B, 0x01);
    ASSERT_EQ(run_for(5000), HeadlessStop::PROGRAM_ENDED) << err;
    // The groups are tick, character and shift flags in hex. 100, 500 and 600 ms fall after ticks
    // 1, 9 and 10, and the 02 of the left Shift is there for the first key only.
    EXPECT_EQ(pc->screen_text()[0], "0001:00:02 0009:00:00 000A:1B:00");
    EXPECT_EQ(pc->machine()->shift_flags, 0);
}

struct BadSequenceCase {
    const char* name;
    const char* text;
    const char* error;
};

class BadKeySequence : public testing::TestWithParam<BadSequenceCase> {};

TEST_P(BadKeySequence, IsRefusedWithAReason) {
    std::vector<ScriptedKey> keys;
    std::string error;
    EXPECT_FALSE(parse_key_sequence(GetParam().text, keys, error));
    EXPECT_EQ(error, GetParam().error);
}

// The messages are compared whole, so a change of wording has to be made here too. The upper limit
// of a pause is 24 hours in milliseconds. A modifier is reported in capitals however it was typed,
// while the key name stays as written: {ctrl}{up} becomes {CTRL}{up}.
INSTANTIATE_TEST_SUITE_P(
    Sequences, BadKeySequence,
    testing::Values(
        BadSequenceCase{"UnknownName", "a{NOPE}", "unknown key {NOPE} in key sequence"},
        BadSequenceCase{"Unclosed", "{UP", "unclosed { in key sequence"},
        BadSequenceCase{"UnknownEscape", "\\q", "unknown escape \\q in key sequence"},
        BadSequenceCase{"LoneBackslash", "ab\\", "key sequence ends in a lone backslash"},
        BadSequenceCase{"WaitNotANumber", "{WAIT=soon}a",
                        "{WAIT=soon} needs milliseconds from 0 to 86400000 in key sequence"},
        BadSequenceCase{"WaitNegative", "{WAIT=-5}a",
                        "{WAIT=-5} needs milliseconds from 0 to 86400000 in key sequence"},
        BadSequenceCase{"WaitEmpty", "{WAIT=}a",
                        "{WAIT=} needs milliseconds from 0 to 86400000 in key sequence"},
        BadSequenceCase{"CtrlDigit", "{CTRL}1",
                        "the keyboard BIOS gives no code for {CTRL}1 in key sequence"},
        BadSequenceCase{"CtrlUp", "{ctrl}{up}",
                        "the keyboard BIOS gives no code for {CTRL}{up} in key sequence"},
        BadSequenceCase{"ModifierLast", "a{SHIFT}", "key sequence ends in a modifier with no key after it"},
        BadSequenceCase{"NotAscii", "\xC3\xA9",
                        "key sequence holds a character that is not printable ASCII (use an escape)"}),
    [](const testing::TestParamInfo<BadSequenceCase>& info) { return std::string(info.param.name); });

TEST_F(Headless, LoadRefusesMissingFilesAndFoldersAndLeavesTheMachineAlone) {
    std::string error;
    EXPECT_FALSE(pc->load("/nonexistent/prog.com", "", &error));
    EXPECT_EQ(error, "cannot load /nonexistent/prog.com: no such file");
    EXPECT_FALSE(pc->load(KELO_GUEST_DIR, "", &error));
    EXPECT_EQ(error, std::string("cannot load ") + KELO_GUEST_DIR + ": not a regular file");
    // A code segment still at zero shows that the path is checked before the processor is touched.
    EXPECT_EQ(pc->machine()->cpu.sregs[SEG_CS], 0) << "nothing was set up";
}

TEST_F(Headless, LoadPassesTheCommandTail) {
    ASSERT_TRUE(load("headless_spin", "WORLD.ZZT"));
    const uint8_t* psp = pc->machine()->cpu.ram + memmap::PSP_ADDRESS;
    // DOS keeps the length of the command tail at offset 0x80 and its text from 0x81. The count is
    // 10 because a space comes before the nine characters, which is why the name is read from
    // 0x82.
    EXPECT_EQ(psp[0x80], 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(psp + 0x82), 9), "WORLD.ZZT");
}

// The game, in a scratch copy of the shared guest folder: the set-up answers
// typed at start, then P starts Town once the title screen waits for keys.
TEST(HeadlessZzt, StartsPlayingTownAfterTheTitleScreen) {
    namespace fs = std::filesystem;
    const fs::path zzt = fs::path(KELO_SHARED_DIR) / "guests" / "zzt";
    if (!fs::exists(zzt / "ZZT.EXE")) GTEST_SKIP() << "ZZT.EXE not found in " << zzt;
    // The process number keeps test programs that run at the same time out of each other's folder;
    // the removal below clears what an earlier process with that number left.
    const fs::path dir = fs::temp_directory_path() / ("kelo_headless_zzt_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& entry : fs::directory_iterator(zzt)) {
        // Writable, as a game folder of the user's is: the game opens its
        // files for writing, which a read-only file refuses.
        fs::copy_file(entry.path(), dir / entry.path().filename());
        fs::permissions(dir / entry.path().filename(), fs::perms::owner_write, fs::perm_options::add);
    }
    {
        // The block ends the machine's life before its folder is deleted.
        HeadlessMachine pc(dir.string());
        ASSERT_TRUE(pc.load((dir / "ZZT.EXE").string()));
        pc.schedule_key(1000, 'k', 0x25);
        pc.schedule_key(1100, 'c', 0x2E);
        pc.schedule_key(1200, 0x0D, 0x1C);
        pc.schedule_key(3000, 'p', 0x19);
        testing::internal::CaptureStderr();
        HeadlessStop stop = pc.run_for_ms(6000);
        std::string err = testing::internal::GetCapturedStderr();
        // The game does not end by itself, so reaching the limit is the expected result; an ended
        // program would mean it gave up during start.
        EXPECT_EQ(stop, HeadlessStop::TIME_LIMIT) << err;
        const std::string screen = pc.screen_string();
        EXPECT_NE(screen.find("Health:100"), std::string::npos) << screen;
        EXPECT_NE(screen.find("The Town of ZZT"), std::string::npos) << screen;
    }
    fs::remove_all(dir);
}

// Expanded memory a program never gave back belongs to the machine, and goes
// with it (LeakSanitizer sees what this measures in the other builds).
TEST(HeadlessMemory, ExpandedMemoryIsFreedWithTheMachine) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || KELO_HAS_SANITIZER
    GTEST_SKIP()
        << "the sanitizer's allocator is not the one mallinfo2 counts; LeakSanitizer checks this here";
#endif
    auto in_use = [] {
        struct mallinfo2 info = mallinfo2();
        // Large blocks are mapped on their own and counted in hblkhd, not in uordblks, so both are
        // needed to see a megabyte come and go.
        return int64_t(info.uordblks + info.hblkhd);
    };
    const int64_t before = in_use();
    {
        HeadlessMachine pc(KELO_GUEST_DIR);
        ASSERT_TRUE(pc.load(guest_path("headless_ems_exit")));
        testing::internal::CaptureStderr();
        const HeadlessStop stop = pc.run_for_ms(1000);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(stop, HeadlessStop::PROGRAM_ENDED) << err;
        // 64 pages of 16 KB are 1,048,576 bytes. Without this check the test would also pass if
        // the guest had got no memory at all.
        ASSERT_GE(in_use() - before, 64 * 16384) << "the guest holds 1 MB of expanded memory";
    }
    // The machine is gone by now. 64 KB is left for what the libraries keep for themselves, far
    // below the megabyte a leak would show.
    EXPECT_LT(in_use() - before, 64 * 1024);
}

TEST(HeadlessClock, InstalledForTheMachinesLifetime) {
    auto before = g_host.ticks_ms;
    {
        HeadlessMachine pc(KELO_GUEST_DIR);
        // The constructor puts the simulated clock in place of the host's, starting at zero, and
        // the destructor has to put the former one back, or later callers would use the clock of a
        // machine that is gone.
        EXPECT_NE(g_host.ticks_ms, before);
        EXPECT_EQ(g_host.ticks_ms(), 0u);
    }
    EXPECT_EQ(g_host.ticks_ms, before);
}

}  // namespace
