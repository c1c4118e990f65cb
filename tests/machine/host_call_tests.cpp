// Host-call interface (int A5h): recognition by CX, queries and the
// functions that change the host's settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>

#include "audio/speaker.h"
#include "guest_fixture.h"
#include "machine/host_call.h"
#include "service_test_support.h"

namespace {

// The fixture loads the registers, raises interrupt A5h and hands back the run state that the call
// answers with. CX tells a query from an execute call, AH picks the function and AL or BX and DX
// carry its arguments. Tests then look at the registers, the carry flag and the machine's
// settings, and a guest program at the end goes the same way from inside the machine.
class HostCall : public ServiceTest {
  protected:
    // CX comes second, before BX and DX, because every call needs it: host(0x0400,
    // HOST_CALL_EXECUTE, 300, 40) puts 300 in BX and 40 in DX.
    int host(uint16_t a, uint16_t c, uint16_t b = 0, uint16_t d = 0) {
        ax() = a;
        bx() = b;
        cx() = c;
        dx() = d;
        return call(0xA5);
    }
};

// Any other CX, with the AX of a query, a pause and a sleep.
class HostCallOtherCx : public HostCall,
                        public testing::WithParamInterface<std::tuple<uint16_t, uint16_t>> {};

TEST_P(HostCallOtherCx, ChangesNothing) {
    const auto [c, a] = GetParam();
    // Carry is set beforehand, so a handler that cleared it as for a supported call would be
    // noticed.
    cpu->flags = 0x0203;
    uint16_t regs[8];
    ax() = a;
    bx() = 0x1111;
    cx() = c;
    dx() = 0x0064;
    // Copied after the four registers are loaded, so the comparison covers the arguments as well
    // as the registers not set here.
    std::memcpy(regs, cpu->regs, sizeof regs);
    EXPECT_EQ(call(0xA5), RUN_CONTINUE);
    EXPECT_EQ(0, std::memcmp(regs, cpu->regs, sizeof regs));
    EXPECT_EQ(cpu->flags, 0x0203);
    EXPECT_EQ(m->idle_detect_off, 0);
}

// Three CX values with three AX values make nine cases. Two of the CX values are near misses: one
// above the query value, and the execute value with its top bit flipped.
INSTANTIATE_TEST_SUITE_P(Values, HostCallOtherCx,
                         testing::Combine(testing::Values(uint16_t(0x0000), uint16_t(HOST_CALL_QUERY + 1),
                                                          uint16_t(HOST_CALL_EXECUTE ^ 0x8000)),
                                          testing::Values(uint16_t(0x0000), uint16_t(0x0100),
                                                          uint16_t(0x0300))),
                         [](const testing::TestParamInfo<std::tuple<uint16_t, uint16_t>>& info) {
                             char name[32];
                             std::snprintf(name, sizeof name, "CX_%04X_AX_%04X", std::get<0>(info.param),
                                           std::get<1>(info.param));
                             return std::string(name);
                         });

class HostCallQuery : public HostCall, public testing::WithParamInterface<int> {};

TEST_P(HostCallQuery, AnswersWithoutActing) {
    const uint8_t f = uint8_t(GetParam());
    cpu->flags = 0x0203;
    EXPECT_EQ(host(uint16_t(f << 8), HOST_CALL_QUERY, 500, 100), RUN_CONTINUE);
    // A supported query answers by changing CX to the execute value and clearing the carry that
    // was set above.
    EXPECT_EQ(cx(), HOST_CALL_EXECUTE);
    EXPECT_FALSE(cf());
    EXPECT_EQ(m->idle_detect_off, 0);
    EXPECT_EQ(m->repeat_delay_ms, 500);
    EXPECT_EQ(m->repeat_interval_ms, 100);
    EXPECT_EQ(m->blink_enabled, 1);
}

// Range leaves out its end, so this runs functions 1 to 6.
INSTANTIATE_TEST_SUITE_P(EveryFunction, HostCallQuery, testing::Range(1, 7),
                         [](const testing::TestParamInfo<int>& info) {
                             return "function_" + std::to_string(info.param);
                         });

TEST_F(HostCall, UnsupportedFunctionsSetCarry) {
    for (uint16_t c : {HOST_CALL_QUERY, HOST_CALL_EXECUTE}) {
        // 0x00 and 0x07 lie just outside the supported functions 1 to 6, and 0xFF is the far end.
        for (uint16_t a : {uint16_t(0x0000), uint16_t(0x0700), uint16_t(0xFF00)}) {
            cpu->flags = 0x0202;
            EXPECT_EQ(host(a, c), RUN_CONTINUE);
            EXPECT_TRUE(cf());
            // CX stays as it was, so a refused query cannot be taken for a supported one.
            EXPECT_EQ(cx(), c);
        }
    }
}

TEST_F(HostCall, PausesAreRunStates) {
    EXPECT_EQ(host(0x0200, HOST_CALL_EXECUTE), RUN_IDLE);
    EXPECT_EQ(host(0x0201, HOST_CALL_EXECUTE), RUN_IDLE_ALT);
    EXPECT_EQ(host(0x0202, HOST_CALL_EXECUTE), RUN_IDLE);
    // The length travels in the return value itself: the milliseconds from DX are added to the
    // base, up to the full 0xFFFF.
    EXPECT_EQ(host(0x0300, HOST_CALL_EXECUTE, 0, 100), RUN_SLEEP_BASE + 100);
    EXPECT_EQ(host(0x0300, HOST_CALL_EXECUTE, 0, 0xFFFF), RUN_SLEEP_BASE + 0xFFFF);
    EXPECT_EQ(host(0x0300, HOST_CALL_QUERY, 0, 100), RUN_CONTINUE);
}

TEST_F(HostCall, IdleDetectionSwitch) {
    cpu->flags = 0x0203;
    // AL is the switch and the field has the opposite sense: 0 turns detection off and so sets the
    // field to 1.
    host(0x0100, HOST_CALL_EXECUTE);
    EXPECT_EQ(m->idle_detect_off, 1);
    EXPECT_FALSE(cf());
    EXPECT_EQ(cx(), HOST_CALL_EXECUTE);
    host(0x0101, HOST_CALL_EXECUTE);
    EXPECT_EQ(m->idle_detect_off, 0);
}

TEST_F(HostCall, KeyRepeatTakesDelayFromBxIntervalFromDx) {
    host(0x0400, HOST_CALL_EXECUTE, 300, 40);
    EXPECT_EQ(m->repeat_delay_ms, 300);
    EXPECT_EQ(m->repeat_interval_ms, 40);
    // 0xFFFF in either register means leave that value alone, so the delay stays at 300 while the
    // interval changes.
    host(0x0400, HOST_CALL_EXECUTE, 0xFFFF, 60);
    EXPECT_EQ(m->repeat_delay_ms, 300);
    EXPECT_EQ(m->repeat_interval_ms, 60);
    host(0x0400, HOST_CALL_EXECUTE, 700, 0xFFFF);
    EXPECT_EQ(m->repeat_delay_ms, 700);
    EXPECT_EQ(m->repeat_interval_ms, 60);
}

TEST_F(HostCall, StepSoundSwitch) {
    // This setting is a global and not part of the machine, so it is put back for the tests that
    // follow.
    uint8_t saved = step_sound_off;
    host(0x0500, HOST_CALL_EXECUTE);
    EXPECT_EQ(step_sound_off, 0);
    host(0x0580, HOST_CALL_EXECUTE);
    EXPECT_EQ(step_sound_off, 1);
    step_sound_off = saved;
}

TEST_F(HostCall, BlinkAndHalfPeriod) {
    // One call sets both: AL turns blinking off with 0 and on with 2, and DX gives the half period
    // in milliseconds.
    host(0x0600, HOST_CALL_EXECUTE, 0, 400);
    EXPECT_EQ(m->blink_enabled, 0);
    EXPECT_EQ(m->blink_half_period_ms, 400);
    host(0x0602, HOST_CALL_EXECUTE, 0, 150);
    EXPECT_EQ(m->blink_enabled, 1);
    EXPECT_EQ(m->blink_half_period_ms, 150);
}

class HostCallGuest : public GuestTest {};

TEST_F(HostCallGuest, QueryExecuteAndPause) {
    ASSERT_TRUE(run_guest("bios_hostcall"));
    Machine* pm = machine();
    EXPECT_EQ(result16(0), HOST_CALL_EXECUTE);
    EXPECT_EQ(result16(2) & FLAG_CF, 0);
    // The guest stored its flags after each call, so the carry is read from those words and not
    // from the processor.
    EXPECT_NE(result16(4) & FLAG_CF, 0) << "an unrecognised call leaves CF alone";
    EXPECT_EQ(result16(6), 0x1234);
    EXPECT_NE(result16(8) & FLAG_CF, 0);
    // The guest really paused: the emulation thread's wait ends at the next
    // timer tick, so the 550 ms pause lasts until that one tick.
    EXPECT_EQ(result16(10), 1);
    EXPECT_EQ(result16(12), 0);
    EXPECT_EQ(pm->repeat_delay_ms, 300);
    EXPECT_EQ(pm->repeat_interval_ms, 40);
    EXPECT_EQ(pm->blink_enabled, 0);
    EXPECT_EQ(pm->blink_half_period_ms, 400);
    EXPECT_EQ(step_sound_off, 0);
    EXPECT_EQ(pm->idle_detect_off, 1);
    // Set back by hand because the guest switched the global to 0.
    step_sound_off = 1;
    EXPECT_EQ(err, "");
}

}  // namespace
