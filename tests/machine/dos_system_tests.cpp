// The small DOS system functions: the date from the host's day and the
// emulated clock, and the return code of the program that ended last.
#include <gtest/gtest.h>

#include "dos_program_fixture.h"
#include "machine/dos_system.h"

namespace {

TEST_F(DosCalls, DateFollowsTheClockPastMidnightAndIsSet) {
    dos_set_host_date(m.get(), 1709164800);  // 29 February 2024, 00:00 UTC, a Thursday
    int21(0x2A00);
    EXPECT_EQ(cpu->regs[REG_CX], 2024);
    EXPECT_EQ(cpu->regs[REG_DX], 0x021D);
    EXPECT_EQ(ax() & 0xFF, 4);
    m->elapsed_ms = 86400000.0 + 5000.0;  // a day and five seconds later
    int21(0x2A00);
    EXPECT_EQ(cpu->regs[REG_DX], 0x0301);
    EXPECT_EQ(ax() & 0xFF, 5);
    // Setting the time keeps the day; setting the date keeps the time.
    cpu->regs[REG_CX] = 0x0C00;
    cpu->regs[REG_DX] = 0;
    int21(0x2D00);
    int21(0x2A00);
    EXPECT_EQ(cpu->regs[REG_DX], 0x0301);
    const struct {
        uint16_t year;
        uint16_t month_day;
        uint8_t al;
    } sets[] = {{1999, 0x0C1F, 0},    {2100, 0x0101, 0xFF}, {1979, 0x0C1F, 0xFF},
                {2023, 0x021D, 0xFF}, {2023, 0x0D01, 0xFF}, {2023, 0x0100, 0xFF}};
    // One after the other: the refused dates leave the first one set.
    for (const auto& s : sets) {
        SCOPED_TRACE(s.year);
        cpu->regs[REG_CX] = s.year;
        cpu->regs[REG_DX] = s.month_day;
        int21(0x2B00);
        EXPECT_EQ(ax() & 0xFF, s.al);
    }
    int21(0x2A00);
    EXPECT_EQ(cpu->regs[REG_CX], 1999);
    EXPECT_EQ(cpu->regs[REG_DX], 0x0C1F);
    EXPECT_EQ(ax() & 0xFF, 5);  // 31 December 1999 was a Friday
    int21(0x2C00);
    EXPECT_EQ(cpu->regs[REG_CX], 0x0C00);
}

TEST_F(DosCalls, ReturnCodeIsGivenOnce) {
    int21(0x4C2A);
    EXPECT_EQ(int21(0x4D00), RUN_CONTINUE);
    EXPECT_EQ(ax(), 0x002A);
    int21(0x4D00);
    EXPECT_EQ(ax(), 0x0000);
}

}  // namespace
