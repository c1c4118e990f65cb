// DOS services reached as INT 20h / INT 21h: clock and idle detection,
// console output, vectors, the small query functions, unprovided functions
// and the calls that stop the machine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dos_test_machine.h"
#include "machine/memory_map.h"

namespace {

using DosServices = DosMachine;

// One row of the clock test: the two inputs of the time of day and the fields that AH=2Ch must
// return. The time is elapsed_ms plus offset_ms, cut to hundredths and taken modulo one day of
// 86400000 ms.
struct ClockCase {
    double elapsed_ms;
    int32_t offset_ms;
    uint8_t h, min, s, hundredths;
};

TEST_F(DosServices, GetTimeFromElapsedAndOffset) {
    const ClockCase cases[] = {
        {1234.9, 3600000, 1, 0, 1, 23},
        {0.0, 0, 0, 0, 0, 0},
        {54.92457871, 86399990, 0, 0, 0, 4},  // 24:00:00.04 wraps to midnight
        {0.0, 45296780, 12, 34, 56, 78},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset_ms);
        m->elapsed_ms = c.elapsed_ms;
        m->clock_offset_ms = c.offset_ms;
        EXPECT_EQ(int21(0x2C00), RUN_CONTINUE);
        // CH holds the hour and CL the minute; DH and DL hold seconds and hundredths. In the first
        // row 1234.9 + 3600000 gives 3601234 ms, which is 1:00:01.23, so CX is 0100h and DX is
        // 0117h.
        EXPECT_EQ(cpu->regs[REG_CX], c.h << 8 | c.min);
        EXPECT_EQ(cpu->regs[REG_DX], c.s << 8 | c.hundredths);
    }
}

TEST_F(DosServices, SetTimeThenReadOneTickLaterWrapsAtMidnight) {
    m->elapsed_ms = 1000.5;
    cpu->regs[REG_CX] = 0x173B;  // 23:59
    cpu->regs[REG_DX] = 0x3B63;  // 59.99
    EXPECT_EQ(int21(0x2D00), RUN_CONTINUE);
    EXPECT_EQ(ax() & 0xFF, 0);
    // Setting the time leaves elapsed_ms alone and stores only the difference to it, so the clock
    // keeps running from the new time.
    EXPECT_EQ(m->clock_offset_ms, 86398989);  // 86399990 - 1000.5, truncated toward zero
    m->elapsed_ms += 54.92457871;
    int21(0x2C00);
    EXPECT_EQ(cpu->regs[REG_CX], 0x0000);
    EXPECT_EQ(cpu->regs[REG_DX] >> 8, 0);
    EXPECT_EQ(cpu->regs[REG_DX] & 0xFF, 4);  // 1055 + 86398989 = 40 ms past midnight
}

// Idle detection counts successive time reads that see an unchanged clock: sixteen pass and the
// next returns RUN_IDLE. ASSERT ends the test at the first wrong answer, because every later count
// would be out of step.
TEST_F(DosServices, SeventeenthPollOfTheSameTimeIdles) {
    m->elapsed_ms = 500.0;
    for (int i = 1; i <= 16; ++i) ASSERT_EQ(int21(0x2C00), RUN_CONTINUE) << "call " << i;
    EXPECT_EQ(int21(0x2C00), RUN_IDLE);
    // Counting starts over, and a new clock value restarts it too.
    for (int i = 1; i <= 10; ++i) ASSERT_EQ(int21(0x2C00), RUN_CONTINUE);
    // Ten polls are already counted here. If the new clock value did not restart the count, the
    // seventh call of the next loop would idle.
    m->elapsed_ms += 54.9;
    for (int i = 1; i <= 16; ++i) ASSERT_EQ(int21(0x2C00), RUN_CONTINUE) << "after tick, call " << i;
    EXPECT_EQ(int21(0x2C00), RUN_IDLE);
    m->idle_detect_off = 1;
    // Forty polls are more than two full rounds of seventeen, so a count that was still running
    // would show.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(int21(0x2C00), RUN_CONTINUE);
}

// Registers before and after one call. Both BX and DX are compared even where a function does not
// use them, which catches stray writes.
struct SimpleCase {
    const char* name;
    uint16_t ax_in;
    uint16_t bx_in, dx_in;
    uint16_t ax_out, bx_out, dx_out;
    int cf_out;  // -1: unchanged from the set CF
};

TEST_F(DosServices, SmallQueriesAnswerInRegisters) {
    const SimpleCase cases[] = {
        {"current drive", 0x1900, 0x1111, 0x2222, 0x1902, 0x1111, 0x2222, 0},
        {"version", 0x3000, 0xABCD, 0x2222, 0x0003, 0x00CD, 0x2222, -1},
        {"ctrl-break get", 0x3300, 0x1111, 0x22FF, 0x3300, 0x1111, 0x2200, -1},
        {"ctrl-break set", 0x3301, 0x1111, 0x22FF, 0x3301, 0x1111, 0x22FF, -1},
        {"ctrl-break kept", 0x3300, 0x1111, 0x2200, 0x3300, 0x1111, 0x2201, -1},
        {"ctrl-break swap", 0x3302, 0x1111, 0x2200, 0x3302, 0x1111, 0x2201, -1},
        {"ctrl-break cleared", 0x3300, 0x1111, 0x22FF, 0x3300, 0x1111, 0x2200, -1},
        {"boot drive", 0x3305, 0x1111, 0x2200, 0x3305, 0x1111, 0x2203, -1},
        {"ctrl-break other", 0x3307, 0x1111, 0x2222, 0x33FF, 0x1111, 0x2222, -1},
        {"select disk", 0x0E00, 0x1111, 0x2205, 0x0E00, 0x1111, 0x2205, -1},
        {"current psp", 0x6200, 0x1111, 0x2222, 0x6200, 0x0100, 0x2222, -1},
        {"current psp, older call", 0x5100, 0x1111, 0x2222, 0x5100, 0x0100, 0x2222, -1},
        // No program loaded: no memory arena, so no block to free.
        {"free memory", 0x4900, 0x1111, 0x2222, 0x0009, 0x1111, 0x2222, 1},
    };
    // All rows run on one machine, so the order of the Ctrl-Break rows matters: set stores 1, kept
    // reads 1, swap hands back 1 while storing 0, and cleared reads 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cpu->regs[REG_BX] = c.bx_in;
        cpu->regs[REG_DX] = c.dx_in;
        // CF starts set, so a function that clears it can be told from one that leaves it alone.
        cpu->flags |= FLAG_CF;
        EXPECT_EQ(int21(c.ax_in), RUN_CONTINUE);
        EXPECT_EQ(ax(), c.ax_out);
        EXPECT_EQ(cpu->regs[REG_BX], c.bx_out);
        EXPECT_EQ(cpu->regs[REG_DX], c.dx_out);
        EXPECT_EQ(cf(), c.cf_out == -1 ? true : c.cf_out == 1);
    }
}

TEST_F(DosServices, UnprovidedFunctionsPrintAndChangeNothing) {
    const uint16_t functions[] = {0x0300, 0x0500, 0x0D00, 0x3600, 0x4100, 0x4B00, 0x5000, 0xFF12};
    for (uint16_t f : functions) {
        SCOPED_TRACE(f);
        cpu->regs[REG_BX] = 0x1234;
        cpu->regs[REG_CX] = 0x5678;
        cpu->regs[REG_DX] = 0x9ABC;
        // CF is among the bits set here and must stay as it was, so the guest gets no new error
        // sign from an unprovided call.
        cpu->flags = 0x0203;
        // Googletest allows one stderr capture at a time, so each pass must end its own with
        // GetCapturedStderr before the next begins.
        testing::internal::CaptureStderr();
        EXPECT_EQ(int21(f), RUN_CONTINUE);
        char expected[64];
        std::snprintf(expected, sizeof expected, "int 0x21: unimplemented call AX=%04X\n", f);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
        EXPECT_EQ(ax(), f);
        EXPECT_EQ(cpu->regs[REG_BX], 0x1234);
        EXPECT_EQ(cpu->regs[REG_CX], 0x5678);
        EXPECT_EQ(cpu->regs[REG_DX], 0x9ABC);
        EXPECT_EQ(cpu->flags, 0x0203);
    }
}

// The vector is part of the row because INT 20h does not come through the int21 helper; message is
// the complete stderr text expected.
struct StopCase {
    const char* name;
    uint8_t vector;
    uint16_t ax;
    const char* message;
};

TEST_F(DosServices, TerminationAndResidentStopTheMachine) {
    const StopCase cases[] = {
        {"int 20h", 0x20, 0x0000, ""},
        {"terminate", 0x21, 0x0000, ""},
        {"resident", 0x21, 0x3100, "int 0x21: TSRs are not currently supported! (tried to call AH=31h)\n"},
        {"exit code", 0x21, 0x4C07, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cpu->regs[REG_AX] = c.ax;
        testing::internal::CaptureStderr();
        EXPECT_EQ(dos_interrupt(m.get(), c.vector), RUN_STOP);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
}

TEST_F(DosServices, SetAndGetVector) {
    cpu->sregs[SEG_DS] = 0x1234;
    cpu->regs[REG_DX] = 0x5678;
    int21(0x2560);
    // A vector takes four bytes, offset first and segment second, so vector 60h lies at 0180h and
    // 0182h.
    EXPECT_EQ(mem_read16(cpu, 0, 0x60 * 4), 0x5678);
    EXPECT_EQ(mem_read16(cpu, 0, 0x60 * 4 + 2), 0x1234);
    EXPECT_EQ(mem_read16(cpu, 0, 0x61 * 4 + 2), 0xF000);  // neighbours untouched
    int21(0x3560);
    EXPECT_EQ(cpu->regs[REG_BX], 0x5678);
    EXPECT_EQ(cpu->sregs[SEG_ES], 0x1234);
    int21(0x3521);  // an untouched vector points into the BIOS trap
    EXPECT_EQ(cpu->regs[REG_BX], 0x1121);
    EXPECT_EQ(cpu->sregs[SEG_ES], 0xF000);
}

// The text screen's first row as characters.
std::string first_row(const CpuCore* cpu, int n) {
    std::string s;
    // A text cell is a character byte followed by an attribute byte; the step of two skips the
    // attributes.
    for (int i = 0; i < n; ++i) s += char(cpu->ram[memmap::TEXT_VIDEO + 2 * i]);
    return s;
}

TEST_F(DosServices, ConsoleOutputGoesThroughTheTeletype) {
    cpu->regs[REG_DX] = 'x';
    int21(0x0600);
    EXPECT_EQ(ax(), 0x0600 | 'x');
    cpu->regs[REG_DX] = 'y';
    int21(0x0200);
    EXPECT_EQ(ax(), 0x0200 | 'y');
    name_at("Hi there$not this");
    int21(0x0900);
    EXPECT_EQ(ax() & 0xFF, 0x24);
    // The eleventh cell must still be 0, which shows that output stopped at the "$". The 0 is
    // added as a char because a literal would end there.
    EXPECT_EQ(first_row(cpu, 11), std::string("xyHi there") + '\0');
}

TEST_F(DosServices, DollarStringWrapsPastTheEndOfMemory) {
    // FFFF:000E is physical FFFFEh; the string continues at 00000h.
    cpu->ram[0xFFFFE] = 'A';
    cpu->ram[0xFFFFF] = 'B';
    cpu->ram[0x00000] = 'C';
    cpu->ram[0x00001] = '$';
    // A scan that ran straight on instead of wrapping would print this X after the B.
    cpu->ram[RAM_SIZE] = 'X';  // the spare byte behind the megabyte is never part of it
    cpu->sregs[SEG_DS] = 0xFFFF;
    cpu->regs[REG_DX] = 0x000E;
    int21(0x0900);
    EXPECT_EQ(first_row(cpu, 4), std::string("ABC") + '\0');
}

// Addresses wrap, so a search for "$" alone would go round memory forever; the call must limit its
// own length. Only the return is checked, since the fill also covers the screen.
TEST_F(DosServices, DollarStringWithoutTerminatorEnds) {
    std::memset(cpu->ram, 'z', RAM_SIZE);  // no "$" anywhere
    cpu->regs[REG_DX] = 0;
    cpu->sregs[SEG_DS] = 0x3000;
    EXPECT_EQ(int21(0x0900), RUN_CONTINUE);
}

}  // namespace
