// The port hooks: timer channel 2 and the speaker gate, the game port with its
// hold on the CPU, the CGA status and colour registers, the CRT controller and
// the messages of unmodelled ports. First straight through the hooks, then
// from guest programs run on the headless machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "guest_fixture.h"
#include "machine/headless.h"
#include "machine/machine.h"
#include "machine/ports.h"

namespace {

// Exercises the port hooks on two levels. PortHooks calls them directly on a fresh machine and
// looks at the fields they change, while PortGuest runs guest programs and inspects the memory,
// stderr text and speaker events they leave. Much of it concerns hold_count: a game port trigger
// raises it to keep timer ticks out, and the countdown or game_port_expire must lower it again by
// the same amount.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A stick plugged in and held at the far corner (full right and down), so
// that each one-shot runs 255 reads.
void plug_in_stick_at_corner(Machine* m) {
    game_port_connect(m, true);
    m->joy_axis[0] = m->joy_axis[1] = 255;
}

class PortHooks : public testing::Test {
  protected:
    void SetUp() override {
        m_ = std::make_unique<Machine>();
        machine_init(m_.get(), -1);
        plug_in_stick_at_corner(m_.get());
    }
    uint16_t in(uint16_t port) { return machine_port_in(&m_->cpu, port); }
    void out(uint16_t port, uint16_t value) { machine_port_out(&m_->cpu, port, value); }

    std::unique_ptr<Machine> m_;
};

TEST_F(PortHooks, CgaStatusShowsRetraceOnceAndTogglesBit0) {
    m_->crt_status = 0x08;  // the front end's once-per-frame retrace
    // A read returns the status, then drops bit 3 and flips bit 0, so 08h is followed by 01h, 00h,
    // 01h.
    EXPECT_EQ(in(0x3DA), 0x08);
    EXPECT_EQ(in(0x3DA), 0x01);
    EXPECT_EQ(in(0x3DA), 0x00);
    EXPECT_EQ(in(0x3DA), 0x01);
    // The last read left bit 0 clear, so setting the retrace bit gives exactly 08h again.
    m_->crt_status |= 0x08;
    EXPECT_EQ(in(0x3DA), 0x08);
    EXPECT_EQ(in(0x3DA), 0x01);
}

TEST_F(PortHooks, GamePortCountsDown255ReadsHoldingTheCpu) {
    const int32_t hold_before = m_->cpu.hold_count;
    out(0x201, 0);
    EXPECT_EQ(m_->cpu.hold_count, hold_before + 2) << "one hold per axis";
    for (int i = 1; i <= 255; i++) {
        SCOPED_TRACE("read " + std::to_string(i));
        // The value is formed before the counters are lowered, so even the 255th read, which takes
        // them to 0, still shows both axis bits. The hold ends with that read and the bits vanish
        // on the next.
        ASSERT_EQ(in(0x201), 0xF3) << "buttons read 1, both axis bits set";
        if (i < 255) {
            ASSERT_EQ(m_->cpu.hold_count, hold_before + 2);
        }
    }
    EXPECT_EQ(m_->cpu.hold_count, hold_before) << "released by the read that reached 0";
    EXPECT_EQ(in(0x201), 0xF0);
    EXPECT_EQ(m_->cpu.hold_count, hold_before);
}

TEST_F(PortHooks, GamePortAxesRunOutSeparately) {
    m_->joy_axis[0] = 3;
    m_->joy_axis[1] = 5;
    out(0x201, 0xFF);
    // Axis 0 is set for reads 1 to 3 and axis 1 for reads 1 to 5. Each gives back its own hold on
    // the read that takes it to 0, so the count falls to 1 after read 3 and to 0 after read 5.
    const uint16_t expected[] = {0xF3, 0xF3, 0xF3, 0xF2, 0xF2, 0xF0, 0xF0};
    const int32_t hold_after[] = {2, 2, 1, 1, 0, 0, 0};
    for (int i = 0; i < 7; i++) {
        SCOPED_TRACE("read " + std::to_string(i + 1));
        EXPECT_EQ(in(0x201), expected[i]);
        EXPECT_EQ(m_->cpu.hold_count, hold_after[i]);
    }
}

TEST_F(PortHooks, GamePortRetriggerWhileCountingHoldsOnlyOnce) {
    out(0x201, 0);
    for (int i = 0; i < 10; i++) in(0x201);
    out(0x201, 0);  // both axes still counting: no further hold
    // Ten reads had brought the counters to 245. Had the second trigger added holds, the count
    // could not return to 0 when the restarted countdowns end.
    EXPECT_EQ(m_->cpu.hold_count, 2);
    for (int i = 0; i < 255; i++) EXPECT_EQ(in(0x201), 0xF3) << "countdown restarted at 255";
    EXPECT_EQ(m_->cpu.hold_count, 0);
    EXPECT_EQ(in(0x201), 0xF0);
}

// With no stick plugged in the port answers as a PC without a joystick: FFh,
// however long a program counts, and a write holds nothing.
TEST_F(PortHooks, GamePortWithoutAStickReadsFFAndFiresNothing) {
    Machine fresh;
    machine_init(&fresh, -1);
    EXPECT_EQ(fresh.joy_connected, 0) << "no stick by default";
    game_port_connect(m_.get(), false);
    out(0x201, 0);
    EXPECT_EQ(m_->cpu.hold_count, 0);
    for (int i = 0; i < 1000; i++) ASSERT_EQ(in(0x201), 0xFF) << "read " << i;
    // Pulled out while counting: the hold ends with it.
    plug_in_stick_at_corner(m_.get());
    out(0x201, 0);
    EXPECT_EQ(m_->cpu.hold_count, 2);
    game_port_connect(m_.get(), false);
    EXPECT_EQ(m_->cpu.hold_count, 0);
    EXPECT_EQ(in(0x201), 0xFF);
}

// A plugged-in stick: its position sets each axis's count, its buttons read 0
// while down.
struct StickCase {
    int position;
    uint8_t count;
};

class StickPosition : public PortHooks, public testing::WithParamInterface<StickCase> {};

TEST_P(StickPosition, SetsEachAxisCount) {
    game_port_connect(m_.get(), true);
    game_port_set_axis(m_.get(), 0, GetParam().position);
    game_port_set_axis(m_.get(), 1, GetParam().position);
    out(0x201, 0);
    int x_reads = 0, y_reads = 0;
    for (int i = 0; i < 300; i++) {
        const uint16_t r = in(0x201);
        x_reads += r & 1;
        y_reads += (r >> 1) & 1;
    }
    EXPECT_EQ(x_reads, GetParam().count);
    EXPECT_EQ(y_reads, GetParam().count);
}

INSTANTIATE_TEST_SUITE_P(GamePort, StickPosition,
                         testing::Values(StickCase{-32768, JOY_COUNT_MIN}, StickCase{0, JOY_COUNT_CENTRE},
                                         StickCase{32767, JOY_COUNT_MAX}, StickCase{-99999, JOY_COUNT_MIN},
                                         StickCase{99999, JOY_COUNT_MAX}),
                         [](const testing::TestParamInfo<StickCase>& info) {
                             const int p = info.param.position;
                             return (p < 0 ? "minus_" + std::to_string(-p) : std::to_string(p));
                         });

TEST_F(PortHooks, GamePortStickStartsCentredAndButtonsReadZeroWhileDown) {
    game_port_connect(m_.get(), true);
    EXPECT_EQ(m_->joy_axis[0], JOY_COUNT_CENTRE);
    EXPECT_EQ(m_->joy_axis[1], JOY_COUNT_CENTRE);
    game_port_set_axis(m_.get(), 2, 0);  // no such axis: ignored
    EXPECT_EQ(m_->joy_axis[0], JOY_COUNT_CENTRE);
    EXPECT_EQ(m_->joy_axis[1], JOY_COUNT_CENTRE);
    game_port_set_button(m_.get(), 0, true);
    EXPECT_EQ(in(0x201) & 0xF0, 0xE0);
    game_port_set_button(m_.get(), 1, true);
    game_port_set_button(m_.get(), 3, true);
    EXPECT_EQ(in(0x201) & 0xF0, 0x40);
    game_port_set_button(m_.get(), 0, false);
    game_port_set_button(m_.get(), 9, true);  // no such button: ignored
    EXPECT_EQ(in(0x201) & 0xF0, 0x50);
}

TEST_F(PortHooks, TimerChannel2TakesLowThenHighByte) {
    out(0x42, 0x34);
    EXPECT_EQ(m_->pit2_phase, 1);
    out(0x43, 0xB6);  // the mode register leaves the flip-flop alone
    out(0x42, 0x12);
    EXPECT_EQ(m_->pit2_divisor, 0x1234);
    EXPECT_EQ(m_->pit2_phase, 0);
    // Phase 0 replaces the low byte at once and keeps the old high byte, 1234h to 12FFh; the next
    // write replaces the high byte, giving 00FFh.
    out(0x42, 0x1FF);  // a word write keeps its low byte
    EXPECT_EQ(m_->pit2_divisor, 0x12FF);
    out(0x42, 0x00);
    EXPECT_EQ(m_->pit2_divisor, 0x00FF);
}

TEST_F(PortHooks, ByteRegistersStoreTheLowByteAndReadBack) {
    out(0x3D9, 0x1234);
    EXPECT_EQ(m_->color_select, 0x34);
    EXPECT_EQ(in(0x3D9), 0x34);
    out(0x61, 0x0101);
    EXPECT_EQ(in(0x61), 0x01);
    out(0x3D4, 0x020A);
    EXPECT_EQ(in(0x3D4), 0x0A);
}

TEST_F(PortHooks, CrtDataPortIgnoresCursorRegistersAndReportsTheRest) {
    testing::internal::CaptureStderr();
    // Registers 0Eh and 0Fh hold the cursor address; writes to them are dropped without a message.
    out(0x3D4, 0x0E);
    out(0x3D5, 0x12);
    out(0x3D4, 0x0F);
    out(0x3D5, 0x34);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // A second capture, as GetCapturedStderr ends the first; each capture must be closed before
    // another starts.
    testing::internal::CaptureStderr();
    out(0x3D4, 0x0A);
    out(0x3D5, 0x20);
    uint16_t value = in(0x3D5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "CRT port out 0A = 20\nCRT port in 0A\n");
    EXPECT_EQ(value, 0);
}

// One access to a port without a model. The name becomes part of the test name, so it may hold
// only letters and digits; value matters for writes only.
struct UnmodelledCase {
    const char* name;
    bool write;
    uint16_t port;
    uint16_t value;
    const char* message;
};

// PortHooks already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class UnmodelledPort : public PortHooks, public testing::WithParamInterface<UnmodelledCase> {};

TEST_P(UnmodelledPort, PrintsOneLineAndReadsZero) {
    const UnmodelledCase& c = GetParam();
    testing::internal::CaptureStderr();
    uint16_t result = 0;
    if (c.write) {
        out(c.port, c.value);
    } else {
        result = in(c.port);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(result, 0);
}

// Some of these ports are modelled in one direction only: 42h and 43h take writes silently but
// report reads, and 3DAh is the reverse.
INSTANTIATE_TEST_SUITE_P(
    Ports, UnmodelledPort,
    testing::Values(UnmodelledCase{"Keyboard60In", false, 0x60, 0, "port in 0060\n"},
                    UnmodelledCase{"Timer42In", false, 0x42, 0, "port in 0042\n"},
                    UnmodelledCase{"Mode43In", false, 0x43, 0, "port in 0043\n"},
                    UnmodelledCase{"Status3DAOut", true, 0x3DA, 5, "port out 03DA = 0005\n"},
                    UnmodelledCase{"Post80WordOut", true, 0x80, 0x1234, "port out 0080 = 1234\n"},
                    UnmodelledCase{"Pic20Out", true, 0x20, 0x20, "port out 0020 = 0020\n"},
                    UnmodelledCase{"HighPortIn", false, 0xFFFF, 0, "port in FFFF\n"}),
    [](const testing::TestParamInfo<UnmodelledCase>& info) { return std::string(info.param.name); });

// Guest programs from tests/guests, run on the headless machine.
class PortGuest : public GuestTest {};

TEST_F(PortGuest, GamePortCountLoopSees255ReadsUncutByTimerTicks) {
    // Slow enough that the 255-read loop spans several timer periods: the
    // countdown's hold keeps the ticks out until it has run out.
    HeadlessRunOptions options;
    options.limit_ms = 10000;
    options.steps_per_ms = 5.0;
    plug_in_stick_at_corner(pc->machine());
    ASSERT_TRUE(run_guest("ports_game", options));
    EXPECT_EQ(word_at(0x500), 255);
    EXPECT_EQ(byte_at(0x502), 0xF3);
    EXPECT_EQ(byte_at(0x503), 0xF0);
    EXPECT_EQ(byte_at(0x504), 0) << "a timer interrupt came in while the countdown ran";
    EXPECT_EQ(pc->cpu()->hold_count, 0);
    EXPECT_GT(pc->tick_count(), 3u) << "the deferred ticks still ran";
}

TEST_F(PortGuest, CgaStatusAlternatesBit0AndColourSelectReadsBack) {
    ASSERT_TRUE(run_guest("ports_cga"));
    int retraces = 0;
    for (int i = 0; i < 8; i++) {
        SCOPED_TRACE("read " + std::to_string(i));
        uint8_t v = byte_at(0x500 + i);
        EXPECT_EQ(v & ~0x09, 0);
        if (v & 0x08) retraces++;
        if (i > 0) {
            // Bit 0 must differ between neighbouring reads, even where one of them also shows the
            // retrace bit.
            EXPECT_EQ((v ^ byte_at(0x500 + i - 1)) & 1, 1);
        }
    }
    // Eight reads in a row fit within one frame, so at most one of them can see a retrace.
    EXPECT_LE(retraces, 1);
    EXPECT_EQ(byte_at(0x508), 0x15);
}

TEST_F(PortGuest, CrtIndexAndUnmodelledPortsFromAGuest) {
    ASSERT_TRUE(run_guest("ports_crt"));
    EXPECT_EQ(byte_at(0x500), 0x00) << "IN 3D5h";
    EXPECT_EQ(byte_at(0x501), 0x0A) << "IN 3D4h gives the index";
    EXPECT_EQ(byte_at(0x502), 0x00) << "IN 60h";
    EXPECT_EQ(byte_at(0x503), 0x00) << "AH of a word IN";
    EXPECT_TRUE(contains(err, "CRT port out 0A = 20\nCRT port in 0A\nport in 0060\nport out 0080 = 1234\n"))
        << err;
    EXPECT_FALSE(contains(err, "CRT port out 0E")) << err;
    EXPECT_FALSE(contains(err, "CRT port out 0F")) << err;
}

TEST_F(PortGuest, TimerChannel2AndSpeakerGateFromAGuest) {
    // Recording has to be on before the guest starts, or its events are not collected.
    pc->record_speaker(true);
    ASSERT_TRUE(run_guest("ports_pit"));
    // The port writes are the guest's 4th, 6th, 8th, ... instruction; each
    // event carries the step_count of its write.
    const std::vector<SpeakerEvent> events = pc->speaker_events();
    ASSERT_EQ(events.size(), 3u) << "a tone, a silence, a silence";
    EXPECT_EQ(events[0].on, 1);
    EXPECT_EQ(events[0].step, 10) << "second byte to 42h with 61h at 03h";
    // The timer's input clock divided by the divisor: 1193182 / 4660 is about 256 Hz.
    EXPECT_DOUBLE_EQ(events[0].frequency, 1193182.0 / 0x1234);
    EXPECT_EQ(events[1].on, 0);
    EXPECT_EQ(events[1].step, 12) << "61h <- 01h";
    EXPECT_EQ(events[2].on, 0);
    EXPECT_EQ(events[2].step, 20) << "61h <- 00h; 42h with the speaker off and 61h <- 03h gave nothing";
    // The divisor written while the speaker was off is still stored, although it produced no
    // event.
    EXPECT_EQ(pc->machine()->pit2_divisor, 0x5678);
    EXPECT_EQ(pc->machine()->pit2_phase, 0);
    EXPECT_EQ(byte_at(0x500), 0x00) << "IN 61h after OUT 61h, 00h";
    EXPECT_FALSE(contains(err, "port out 0043")) << "43h is ignored silently";
}

}  // namespace

TEST_F(PortGuest, GamePortTriggeredAndNeverReadDoesNotStopTheClock) {
    // The countdowns run down only by reads; the hold they keep must still end
    // so that timer ticks come in and emulated time goes on.
    plug_in_stick_at_corner(pc->machine());
    ASSERT_TRUE(load("hang_game_port"));
    EXPECT_EQ(run_for(1000), HeadlessStop::TIME_LIMIT);
    EXPECT_GE(pc->tick_count(), 17u) << "ticks were kept out by the never-ending hold";
    EXPECT_GE(pc->machine()->elapsed_ms, 900.0);
    EXPECT_EQ(pc->cpu()->hold_count, 0);
    EXPECT_EQ(machine_port_in(pc->cpu(), 0x201) & 3, 0) << "the timed-out axes read as run out";
}

TEST_F(PortHooks, GamePortExpireEndsBothCountdownsAndTheirHold) {
    const int32_t hold_before = m_->cpu.hold_count;
    out(0x201, 0);
    // One read first, so the countdowns are caught midway at 254.
    in(0x201);
    game_port_expire(m_.get());
    EXPECT_EQ(m_->cpu.hold_count, hold_before);
    EXPECT_EQ(in(0x201), 0xF0);
    // With no countdown running, a second call must not lower hold_count again, or it would take
    // away holds that belong to others.
    game_port_expire(m_.get());
    EXPECT_EQ(m_->cpu.hold_count, hold_before) << "nothing left to end";
}
