// The small BIOS services and the interrupt dispatch: timer tick, equipment,
// memory size, disk and system stubs, the user timer hook and vectors
// without a service.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "guest_fixture.h"
#include "machine/bios_system.h"
#include "machine/memory_map.h"
#include "service_test_support.h"

namespace {

// Checks the small BIOS services by raising interrupts on a fixture machine, or calling the timer
// function directly, and comparing registers, flags, BIOS data, the interrupt queue and the log
// with what was set up before. Values that a service must leave alone are given marks first, so
// that a stray write shows. The last test runs a guest program instead and reads the results it
// left in memory.
class BiosSystem : public ServiceTest {};

TEST_F(BiosSystem, TimerInterruptCountsTicksAndQueuesUserHook) {
    EXPECT_EQ(call(0x08), RUN_CONTINUE);
    EXPECT_EQ(peek16(memmap::BDA_TIMER_TICKS), 1);
    ASSERT_EQ(cpu->irq_count, 1);
    EXPECT_EQ(cpu->irq_queue[0], 0x1C);
}

TEST_F(BiosSystem, TimerTickCountWrapsAtThirtyTwoBits) {
    // The count is two words, low word first. One tick takes FFFFFFFFh to 0 in both, and the byte
    // after them keeps its 77h. The second tick takes 0000FFFFh to 00010000h, which shows the
    // carry into the high word.
    poke16(memmap::BDA_TIMER_TICKS, 0xFFFF);
    poke16(memmap::BDA_TIMER_TICKS + 2, 0xFFFF);
    poke(memmap::BDA_TIMER_TICKS + 4, 0x77);
    bios_timer_interrupt(m.get());
    EXPECT_EQ(peek16(memmap::BDA_TIMER_TICKS), 0);
    EXPECT_EQ(peek16(memmap::BDA_TIMER_TICKS + 2), 0);
    EXPECT_EQ(peek(memmap::BDA_TIMER_TICKS + 4), 0x77);
    poke16(memmap::BDA_TIMER_TICKS, 0xFFFF);
    bios_timer_interrupt(m.get());
    EXPECT_EQ(peek16(memmap::BDA_TIMER_TICKS), 0);
    EXPECT_EQ(peek16(memmap::BDA_TIMER_TICKS + 2), 1);
}

TEST_F(BiosSystem, TimerInterruptWithFullQueueStillCounts) {
    // 256 entries fill the queue, so there is no room for the 1Ch of this tick: it is dropped and
    // the last entry stays 08h, but the count still moves.
    for (int i = 0; i < 256; i++) cpu_queue_interrupt(cpu, 0x08);
    bios_timer_interrupt(m.get());
    EXPECT_EQ(cpu->irq_count, 256);
    EXPECT_EQ(cpu->irq_queue[255], 0x08);
    EXPECT_EQ(peek16(memmap::BDA_TIMER_TICKS), 1);
}

TEST_F(BiosSystem, EquipmentAndMemorySize) {
    ax() = 0x1234;
    call(0x11);
    EXPECT_EQ(ax(), 0x0061);
    call(0x12);
    EXPECT_EQ(ax(), 736);
    // A second machine with 640 KB answers 0280h (640), so the size follows machine_init and is
    // not a constant.
    auto small = std::make_unique<Machine>();
    machine_init(small.get(), 640);
    machine_interrupt(&small->cpu, 0x12);
    EXPECT_EQ(small->cpu.regs[REG_AX], 0x0280);
}

TEST_F(BiosSystem, DiskInterruptOnlyLogs) {
    ax() = 0x0201;
    // Bit 0, the carry, is already set, so a service that cleared it would be noticed.
    cpu->flags = 0x0203;
    EXPECT_EQ(call_capturing(0x13), "int 0x13 AX=0201\n");
    EXPECT_EQ(ax(), 0x0201);
    EXPECT_EQ(cpu->flags, 0x0203);
}

TEST_F(BiosSystem, SystemInterruptRefusesWithCarry) {
    ax() = 0xC000;
    // Carry starts clear, so the carry found afterwards was set by the service.
    cpu->flags = 0x0202;
    EXPECT_EQ(call_capturing(0x15), "todo: sysconf interrupt C000\n");
    EXPECT_EQ(ax(), 0x8600);
    EXPECT_TRUE(cf());
}

TEST_F(BiosSystem, UserTimerHookDoesNothing) {
    ax() = 0x1111;
    cpu->flags = 0x0203;
    int r = -1;
    EXPECT_EQ(call_capturing(0x1C, &r), "");
    EXPECT_EQ(r, RUN_CONTINUE);
    EXPECT_EQ(ax(), 0x1111);
    EXPECT_EQ(cpu->flags, 0x0203);
    EXPECT_EQ(cpu->irq_count, 0);
}

class VectorWithoutService : public BiosSystem, public testing::WithParamInterface<int> {};

TEST_P(VectorWithoutService, LogsAndContinues) {
    const int v = GetParam();
    ax() = 0xABCD;
    bx() = 0x1111;
    cpu->flags = 0x0203;
    int r = -1;
    char want[64];
    std::snprintf(want, sizeof want, "unknown interrupt %02X ABCD\n", v);
    EXPECT_EQ(call_capturing(uint8_t(v), &r), want);
    EXPECT_EQ(r, RUN_CONTINUE);
    EXPECT_EQ(ax(), 0xABCD);
    EXPECT_EQ(bx(), 0x1111);
    EXPECT_EQ(cpu->flags, 0x0203);
}

INSTANTIATE_TEST_SUITE_P(Vectors, VectorWithoutService,
                         testing::Values(0x00, 0x05, 0x09, 0x14, 0x17, 0x1A, 0x2F, 0x60, 0xFF),
                         [](const testing::TestParamInfo<int>& info) {
                             char name[16];
                             // GoogleTest names may hold only letters, digits and underscores;
                             // vector 1Ah gives int_1A.
                             std::snprintf(name, sizeof name, "int_%02X", info.param);
                             return std::string(name);
                         });

class BiosSystemGuest : public GuestTest {};

TEST_F(BiosSystemGuest, OwnHandlersChainTicksCountAndPollsIdle) {
    ASSERT_TRUE(run_guest("bios_clock"));
    EXPECT_EQ(result16(0), 0x5003) << "int 10h through the program's handler";
    EXPECT_EQ(result16(2), 1);
    EXPECT_EQ(result16(4), 5) << "one 1Ch per tick";
    EXPECT_EQ(result16(6), 0x0061);
    EXPECT_EQ(result16(8), 736);
    uint32_t idle_on = result16(10) | uint32_t(result16(12)) << 16;
    uint32_t idle_off = result16(14) | uint32_t(result16(16)) << 16;
    // With detection on every 17th poll of one clock value pauses 20 ms, so
    // a tick of 55 ms sees a few dozen polls; without it, thousands.
    EXPECT_GE(idle_on, 17u);
    // A tick of 55 ms holds about 2.75 pauses of 20 ms, and 2.75 x 17 is about 47 polls, so 68
    // leaves some slack.
    EXPECT_LE(idle_on, 17u * 4);
    EXPECT_GT(idle_off, 2000u);
    EXPECT_EQ(machine()->idle_detect_off, 1);
    EXPECT_EQ(err, "");
}

}  // namespace
