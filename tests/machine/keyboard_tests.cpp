// The BIOS key buffer, key presses and releases, the auto-repeat and the
// timer tick, driven by a host clock the tests set by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/timer_tick.h"

namespace {

uint32_t g_now_ms = 0;
uint32_t manual_clock() { return g_now_ms; }

constexpr int16_t SCAN_A = 0x1E, SCAN_B = 0x30, SCAN_X = 0x2D;

class KeyBuffer : public testing::Test {
  protected:
    void SetUp() override {
        saved_ = g_host.ticks_ms;
        g_host.ticks_ms = manual_clock;
        g_now_ms = 1000;  // not 0, so a missing time stamp shows
        m_ = std::make_unique<Machine>();
        machine_init(m_.get(), -1);
    }
    void TearDown() override {
        g_host.ticks_ms = saved_;
        g_tick_frame_capture = nullptr;
    }

    // The buffer as (scan, character) pairs up to the first empty slot.
    std::vector<std::pair<int, int>> waiting() const {
        std::vector<std::pair<int, int>> keys;
        for (const KeyEntry& e : m_->key_buffer) {
            if (e.scan == NO_KEY) break;
            keys.push_back({e.scan, e.character});
        }
        return keys;
    }

    // Runs timer ticks at the PC's 18.2 Hz for duration_ms after a press at
    // the current time, the program reading every key right after each tick;
    // returns the tick numbers (1 = the first tick after the press) that
    // delivered a key.
    std::vector<int> ticks_delivering(int16_t scan, double duration_ms) {
        const uint32_t start = g_now_ms;
        std::vector<int> ticks;
        for (int k = 1; k * TICK_PERIOD_MS <= duration_ms; k++) {
            g_now_ms = start + uint32_t(std::floor(k * TICK_PERIOD_MS));
            timer_tick(m_.get());
            while (key_buffer_has_key(m_.get())) {
                KeyEntry e = key_buffer_remove_first(m_.get());
                EXPECT_EQ(e.scan, scan);
                ticks.push_back(k);
            }
        }
        return ticks;
    }

    std::unique_ptr<Machine> m_;
    uint32_t (*saved_)() = nullptr;
};

TEST_F(KeyBuffer, PressQueuesKeyAndRemembersItAsHeld) {
    key_press(m_.get(), 'a', SCAN_A);
    EXPECT_EQ(waiting(), (std::vector<std::pair<int, int>>{{SCAN_A, 'a'}}));
    EXPECT_EQ(m_->held_key.scan, SCAN_A);
    EXPECT_EQ(m_->held_key.character, 'a');
    EXPECT_EQ(m_->press_time_ms, 1000u);
    EXPECT_EQ(m_->repeat_started, 0);
}

TEST_F(KeyBuffer, CharacterCodesFrom128AreStoredAsZero) {
    key_press(m_.get(), 0xE9, 0x12);
    key_press(m_.get(), 0x7F, 0x53);
    EXPECT_EQ(waiting(), (std::vector<std::pair<int, int>>{{0x12, 0}, {0x53, 0x7F}}));
}

TEST_F(KeyBuffer, HostRepeatOfTheHeldKeyIsIgnored) {
    key_press(m_.get(), 'a', SCAN_A);
    key_buffer_remove_first(m_.get());  // the program read it
    g_now_ms = 1300;
    key_press(m_.get(), 'a', SCAN_A);
    EXPECT_TRUE(waiting().empty());
    EXPECT_EQ(m_->press_time_ms, 1000u) << "a host repeat must not restart the delay";
}

TEST_F(KeyBuffer, NinthKeyIsLostWithMessageAndWaitingKeyIsReplacedInPlace) {
    const int16_t scans[9] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
    for (int i = 0; i < 8; i++) {
        key_press(m_.get(), uint16_t('a' + i), scans[i]);
        key_release(m_.get(), scans[i]);
    }
    testing::internal::CaptureStderr();
    key_press(m_.get(), 'z', scans[8]);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "key scancode=24 not appended\n");
    ASSERT_EQ(waiting().size(), 8u);
    EXPECT_EQ(waiting().back(), (std::pair<int, int>{0x17, 'h'}));

    // A key already waiting takes its old place, with the new character.
    key_release(m_.get(), scans[8]);
    testing::internal::CaptureStderr();
    key_press(m_.get(), 'C', scans[2]);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(waiting().size(), 8u);
    EXPECT_EQ(waiting()[2], (std::pair<int, int>{0x12, 'C'}));
    EXPECT_EQ(waiting()[3], (std::pair<int, int>{0x13, 'd'}));
}

TEST_F(KeyBuffer, RemoveFirstKeepsOrderAndEmptiesLastSlot) {
    for (int16_t s : {int16_t(0x10), int16_t(0x11), int16_t(0x12)}) key_press(m_.get(), 0, s);
    EXPECT_EQ(key_buffer_remove_first(m_.get()).scan, 0x10);
    EXPECT_EQ(waiting(), (std::vector<std::pair<int, int>>{{0x11, 0}, {0x12, 0}}));
    EXPECT_EQ(key_buffer_count(m_.get()), 2);
    key_buffer_remove_first(m_.get());
    key_buffer_remove_first(m_.get());
    EXPECT_EQ(key_buffer_remove_first(m_.get()).scan, NO_KEY) << "removing from an empty buffer";
    for (const KeyEntry& e : m_->key_buffer) EXPECT_EQ(e.scan, NO_KEY);
}

TEST_F(KeyBuffer, ReleaseBeforeRepeatLeavesTheKeyQueued) {
    key_press(m_.get(), 'a', SCAN_A);
    key_release(m_.get(), SCAN_A);
    EXPECT_EQ(waiting(), (std::vector<std::pair<int, int>>{{SCAN_A, 'a'}}));
    EXPECT_EQ(m_->held_key.scan, NO_KEY);
    // Once released, the same key can be pressed again.
    key_buffer_remove_first(m_.get());
    key_press(m_.get(), 'a', SCAN_A);
    EXPECT_EQ(waiting().size(), 1u);
}

TEST_F(KeyBuffer, ReleaseWhileRepeatingTakesUnreadRepeatsAlong) {
    key_press(m_.get(), 'b', SCAN_B);
    key_release(m_.get(), SCAN_B);
    key_press(m_.get(), 'x', SCAN_X);
    key_buffer_remove_first(m_.get());  // b read
    key_buffer_remove_first(m_.get());  // x read
    key_press(m_.get(), 'a', SCAN_A);   // a becomes the held key; x is no longer held
    key_release(m_.get(), SCAN_X);      // the key-up of a key not held does nothing
    EXPECT_EQ(m_->held_key.scan, SCAN_A);
    g_now_ms += 600;
    timer_tick(m_.get());  // a repeats: the unread press is replaced in place
    ASSERT_EQ(m_->repeat_started, 1);
    key_press(m_.get(), 'b', SCAN_B);  // b now held, a's copy waits in front of it
    key_release(m_.get(), SCAN_B);     // b has not repeated: stays queued
    EXPECT_EQ(waiting(), (std::vector<std::pair<int, int>>{{SCAN_A, 'a'}, {SCAN_B, 'b'}}));

    key_press(m_.get(), 'x', SCAN_X);
    key_buffer_append(m_.get(), {'q', 0x10});  // a key queued behind x
    g_now_ms += 600;
    timer_tick(m_.get());
    ASSERT_EQ(waiting().size(), 4u) << "x repeated in its own place";
    key_release(m_.get(), SCAN_X);
    EXPECT_EQ(waiting(), (std::vector<std::pair<int, int>>{{SCAN_A, 'a'}, {SCAN_B, 'b'}, {0x10, 'q'}}))
        << "the repeating key's copies leave with the key-up, the others close up in order";
    EXPECT_EQ(m_->held_key.scan, NO_KEY);
}

TEST_F(KeyBuffer, HeldKeyRepeatsAfterDelayThenEverySecondTick) {
    key_press(m_.get(), 'a', SCAN_A);
    key_buffer_remove_first(m_.get());  // the press itself, read at once
    // First tick at or after 500 ms is tick 10 (549 ms); then d reaches 100
    // ms on every second tick (110 ms apart).
    EXPECT_EQ(ticks_delivering(SCAN_A, 1000.0), (std::vector<int>{10, 12, 14, 16, 18}));
}

TEST_F(KeyBuffer, ShorterDelayAndIntervalFromTheTypematicSettings) {
    m_->repeat_delay_ms = 250;
    m_->repeat_interval_ms = 33;
    key_press(m_.get(), 'a', SCAN_A);
    key_buffer_remove_first(m_.get());
    // 250 ms first reached at tick 5 (274 ms); 33 ms later is always the next tick.
    EXPECT_EQ(ticks_delivering(SCAN_A, 500.0), (std::vector<int>{5, 6, 7, 8, 9}));
}

TEST_F(KeyBuffer, ZeroIntervalRepeatsOnceAfterTheDelay) {
    m_->repeat_interval_ms = 0;
    key_press(m_.get(), 'a', SCAN_A);
    key_buffer_remove_first(m_.get());
    EXPECT_EQ(ticks_delivering(SCAN_A, 2000.0), (std::vector<int>{10}));
}

TEST_F(KeyBuffer, NoRepeatAfterRelease) {
    key_press(m_.get(), 'a', SCAN_A);
    key_buffer_remove_first(m_.get());
    key_release(m_.get(), SCAN_A);
    EXPECT_TRUE(ticks_delivering(SCAN_A, 1000.0).empty());
}

TEST_F(KeyBuffer, FullBufferPostponesRepetitionToTheNextTick) {
    key_press(m_.get(), 'x', SCAN_X);
    key_buffer_remove_first(m_.get());  // x read; x stays held
    for (int16_t s = 0x10; s < 0x18; s++) key_buffer_append(m_.get(), {uint16_t(s), s});
    g_now_ms = 1600;
    testing::internal::CaptureStderr();
    timer_tick(m_.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "key scancode=45 not appended\n");
    EXPECT_EQ(m_->repeat_started, 0);
    EXPECT_EQ(m_->press_time_ms, 1000u);

    key_buffer_remove_first(m_.get());
    g_now_ms = 1655;
    timer_tick(m_.get());
    EXPECT_EQ(waiting().back(), (std::pair<int, int>{SCAN_X, 'x'}));
    EXPECT_EQ(m_->repeat_started, 1);
    EXPECT_EQ(m_->press_time_ms, 1655u);
}

TEST_F(KeyBuffer, RepeatTimingSurvivesHostClockWrap) {
    g_now_ms = 0xFFFFFF00u;
    key_press(m_.get(), 'a', SCAN_A);
    key_buffer_remove_first(m_.get());
    g_now_ms = 0xFFFFFF00u + 400;  // wrapped past zero, 400 ms held
    timer_tick(m_.get());
    EXPECT_TRUE(waiting().empty());
    g_now_ms = 0xFFFFFF00u + 500;
    timer_tick(m_.get());
    EXPECT_EQ(waiting().size(), 1u);
}

// The tick itself: frame capture first, then the clock, the repeat, vector 8.
Machine* g_captured_machine = nullptr;
double g_elapsed_at_capture = -1;
void record_capture(Machine* m) {
    g_captured_machine = m;
    g_elapsed_at_capture = m->elapsed_ms;
}

TEST_F(KeyBuffer, TimerTickAdvancesClockAndQueuesVector8AfterFrameCapture) {
    g_tick_frame_capture = record_capture;
    timer_tick(m_.get());
    timer_tick(m_.get());
    EXPECT_DOUBLE_EQ(m_->elapsed_ms, 2 * 54.92457871);
    EXPECT_EQ(g_captured_machine, m_.get());
    EXPECT_DOUBLE_EQ(g_elapsed_at_capture, 54.92457871) << "the capture runs before the clock advances";
    ASSERT_EQ(m_->cpu.irq_count, 2);
    EXPECT_EQ(m_->cpu.irq_queue[0], 8);
    EXPECT_EQ(m_->cpu.irq_queue[1], 8);
}

TEST_F(KeyBuffer, TimerTickDropsVector8WhenTheQueueIsFull) {
    for (int i = 0; i < 256; i++) cpu_queue_interrupt(&m_->cpu, 0x1C);
    ASSERT_EQ(m_->cpu.irq_count, 256);
    timer_tick(m_.get());
    EXPECT_EQ(m_->cpu.irq_count, 256);
    EXPECT_EQ(m_->cpu.irq_queue[255], 0x1C);
    EXPECT_DOUBLE_EQ(m_->elapsed_ms, 54.92457871) << "the clock still advances";
}

TEST_F(KeyBuffer, TurboTickOnlyAdvancesClockAndQueuesVector8) {
    g_tick_frame_capture = record_capture;
    g_captured_machine = nullptr;
    key_press(m_.get(), 'a', SCAN_A);
    key_buffer_remove_first(m_.get());
    g_now_ms += 2000;
    timer_turbo_tick(m_.get());
    EXPECT_DOUBLE_EQ(m_->elapsed_ms, 54.92457871);
    EXPECT_EQ(m_->cpu.irq_count, 1);
    EXPECT_TRUE(waiting().empty()) << "no auto-repeat on the turbo path";
    EXPECT_EQ(g_captured_machine, nullptr) << "no frame capture on the turbo path";
}

}  // namespace
