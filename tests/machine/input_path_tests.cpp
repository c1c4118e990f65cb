// The inputs as recorded events applied to the machine: what each kind does,
// that a recorded key and tick bring their own time whatever the host clock
// says (what makes a replay exact), and the menu's close putting back the key
// state and settings it recorded.
#include <gtest/gtest.h>

#include <memory>

#include "audio/speaker.h"
#include "machine/host.h"
#include "machine/input_path.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/ports.h"

namespace {

uint32_t far_clock() { return 987654321; }  // what a live read would see

RecordedEvent event(uint8_t type, double host_ms = 0.0) {
    RecordedEvent e;
    e.type = type;
    e.host_ms = host_ms;
    return e;
}

class InputPath : public testing::Test {
  protected:
    void SetUp() override {
        saved_ = g_host.ticks_ms;
        g_host.ticks_ms = far_clock;
        m = std::make_unique<Machine>();
        machine_init(m.get(), -1);
    }
    void TearDown() override { g_host.ticks_ms = saved_; }
    RecordedEvent key(uint8_t type, double host_ms, int16_t scan) {
        RecordedEvent e = event(type, host_ms);
        e.character = 'a';
        e.scan = scan;
        return e;
    }
    std::unique_ptr<Machine> m;
    uint32_t (*saved_)() = nullptr;
};

TEST_F(InputPath, ARecordedKeyAndTickRepeatOnTheirOwnTimesNotTheHostClock) {
    input_apply(m.get(), key(REC_KEY_PRESS, 1000.0, 0x1E));
    EXPECT_EQ(m->press_time_ms, 1000u);
    key_buffer_remove_first(m.get());
    input_apply(m.get(), event(REC_TICK, 1000.0 + DEFAULT_REPEAT_DELAY_MS - 1));
    EXPECT_EQ(key_buffer_count(m.get()), 0) << "a millisecond before the repeat delay";
    const double elapsed = m->elapsed_ms;
    const int32_t queued = m->cpu.irq_count;
    input_apply(m.get(), event(REC_TICK, 1000.0 + DEFAULT_REPEAT_DELAY_MS));
    EXPECT_EQ(key_buffer_count(m.get()), 1) << "the repeat at the delay";
    EXPECT_EQ(g_last_tick_ms, 1000.0 + DEFAULT_REPEAT_DELAY_MS) << "the speaker's tick clock";
    EXPECT_GT(m->elapsed_ms, elapsed);
    EXPECT_EQ(m->cpu.irq_count, queued + 1);
    input_apply(m.get(), key(REC_KEY_RELEASE, 1600.0, 0x1E));
    EXPECT_EQ(m->held_key.scan, NO_KEY);
}

TEST_F(InputPath, EachKindActsOnItsPartOfTheMachine) {
    RecordedEvent e = event(REC_SHIFT);
    m->shift_flags = 0xF0;
    e.value = 0x05;
    input_apply(m.get(), e);
    EXPECT_EQ(m->shift_flags, 0xF5) << "bits 4-7 stay";

    // The pointer stays on the 80 by 25 cells of the glyph size.
    m->mouse_x = m->mouse_y = 10;
    e = event(REC_MOUSE_MOVE);
    e.x = -50;
    e.y = 30000;
    input_apply(m.get(), e);
    EXPECT_EQ(m->mouse_x, 0);
    EXPECT_EQ(m->mouse_y, m->glyph_height * 25 - 1);
    EXPECT_EQ(m->mouse_motion_x, -50);
    e = event(REC_MOUSE_BUTTONS);
    e.value = 3;
    input_apply(m.get(), e);
    EXPECT_EQ(m->mouse_buttons, 3);

    e = event(REC_STICK_CONNECT);
    e.value = 1;
    input_apply(m.get(), e);
    EXPECT_EQ(m->joy_connected, 1);
    e = event(REC_STICK_AXIS);
    e.x = 1;
    e.y = 32767;
    input_apply(m.get(), e);
    EXPECT_EQ(m->joy_axis[1], JOY_COUNT_MAX);
    e = event(REC_STICK_BUTTON);
    e.x = 2;
    e.value = 1;
    input_apply(m.get(), e);
    EXPECT_EQ(m->joy_port & 0x40, 0) << "a button down reads 0";

    m->crt_status = 0;
    input_apply(m.get(), event(REC_RETRACE));
    EXPECT_EQ(m->crt_status, CRT_STATUS_RETRACE);

    const double elapsed = m->elapsed_ms;
    input_apply(m.get(), event(REC_TURBO_TICK));
    EXPECT_GT(m->elapsed_ms, elapsed);
}

TEST_F(InputPath, TheMenusCloseBringsBackItsKeyStateAndSettings) {
    input_apply(m.get(), key(REC_KEY_PRESS, 500.0, 0x1E));
    m->blink_frozen = 1;
    step_sound_off = 1;
    RecordedEvent close = event(REC_MENU_CLOSE);
    close.data = menu_close_data(m.get());
    ASSERT_EQ(close.data.size(), MENU_CLOSE_BYTES);
    // What the menu took and changed meanwhile.
    key_buffer_remove_first(m.get());
    input_apply(m.get(), key(REC_KEY_PRESS, 700.0, 0x30));
    m->blink_frozen = 0;
    step_sound_off = 0;
    input_apply(m.get(), close);
    EXPECT_EQ(m->key_buffer[0].scan, 0x1E);
    EXPECT_EQ(m->key_buffer[1].scan, NO_KEY);
    EXPECT_EQ(m->held_key.scan, 0x1E);
    EXPECT_EQ(m->press_time_ms, 500u);
    EXPECT_EQ(m->blink_frozen, 1);
    EXPECT_EQ(step_sound_off, 1);
    step_sound_off = 0;

    // A damaged recording's scan codes outside a byte never reach the buffer.
    close.data[2] = 0x34;
    close.data[3] = 0x12;
    input_apply(m.get(), close);
    EXPECT_EQ(m->key_buffer[0].scan, NO_KEY);
    step_sound_off = 0;
}

}  // namespace
