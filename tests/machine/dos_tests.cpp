// DOS services reached as INT 20h / INT 21h (dos.cpp): the clock and idle
// detection, the "$" string, vectors, the small query functions, unprovided
// functions, the calls that stop the machine, and the environment a program
// starts with; by hand with registers and as NASM guests see them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dos_program_fixture.h"
#include "machine/memory_map.h"
#include "support/test_rows.h"

namespace {

using DosServices = DosMachine;

struct ClockCase {
    const char* name;
    double elapsed_ms;
    int32_t offset_ms;
    uint8_t h, min, s, hundredths;
};

class DosGetTime : public DosMachine, public testing::WithParamInterface<ClockCase> {};

TEST_P(DosGetTime, FromElapsedAndOffset) {
    const ClockCase& c = GetParam();
    m->elapsed_ms = c.elapsed_ms;
    m->clock_offset_ms = c.offset_ms;
    EXPECT_EQ(int21(0x2C00), RUN_CONTINUE);
    EXPECT_EQ(cpu->regs[REG_CX], c.h << 8 | c.min);
    EXPECT_EQ(cpu->regs[REG_DX], c.s << 8 | c.hundredths);
}

INSTANTIATE_TEST_SUITE_P(Clock, DosGetTime,
                         testing::Values(ClockCase{"OneHourOffset", 1234.9, 3600000, 1, 0, 1, 23},
                                         ClockCase{"Start", 0.0, 0, 0, 0, 0, 0},
                                         // 24:00:00.04 wraps to midnight
                                         ClockCase{"WrapsAtMidnight", 54.92457871, 86399990, 0, 0, 0, 4},
                                         ClockCase{"Noon", 0.0, 45296780, 12, 34, 56, 78}),
                         RowName());

TEST_F(DosServices, SetTimeThenReadOneTickLaterWrapsAtMidnight) {
    m->elapsed_ms = 1000.5;
    cpu->regs[REG_CX] = 0x173B;  // 23:59
    cpu->regs[REG_DX] = 0x3B63;  // 59.99
    EXPECT_EQ(int21(0x2D00), RUN_CONTINUE);
    EXPECT_EQ(ax() & 0xFF, 0);
    EXPECT_EQ(m->clock_offset_ms, 86398989);  // 86399990 - 1000.5, truncated toward zero
    m->elapsed_ms += 54.92457871;
    int21(0x2C00);
    EXPECT_EQ(cpu->regs[REG_CX], 0x0000);
    EXPECT_EQ(cpu->regs[REG_DX] >> 8, 0);
    EXPECT_EQ(cpu->regs[REG_DX] & 0xFF, 4);  // 1055 + 86398989 = 40 ms past midnight
}

TEST_F(DosServices, SeventeenthPollOfTheSameTimeIdles) {
    m->elapsed_ms = 500.0;
    for (int i = 1; i <= 16; ++i) ASSERT_EQ(int21(0x2C00), RUN_CONTINUE) << "call " << i;
    EXPECT_EQ(int21(0x2C00), RUN_IDLE);
    // Counting starts over, and a new clock value restarts it too.
    for (int i = 1; i <= 10; ++i) ASSERT_EQ(int21(0x2C00), RUN_CONTINUE);
    m->elapsed_ms += 54.9;
    for (int i = 1; i <= 16; ++i) ASSERT_EQ(int21(0x2C00), RUN_CONTINUE) << "after tick, call " << i;
    EXPECT_EQ(int21(0x2C00), RUN_IDLE);
    m->idle_detect_off = 1;
    for (int i = 0; i < 40; ++i) ASSERT_EQ(int21(0x2C00), RUN_CONTINUE);
}

struct SimpleCase {
    const char* name;
    uint16_t ax_in;
    uint16_t bx_in, dx_in;
    uint16_t ax_out, bx_out, dx_out;
    int cf_out;  // -1: unchanged from the set CF
};

class DosSmallQuery : public DosMachine {
  protected:
    void expect_answer(const SimpleCase& c) {
        cpu->regs[REG_BX] = c.bx_in;
        cpu->regs[REG_DX] = c.dx_in;
        cpu->flags |= FLAG_CF;
        EXPECT_EQ(int21(c.ax_in), RUN_CONTINUE);
        EXPECT_EQ(ax(), c.ax_out);
        EXPECT_EQ(cpu->regs[REG_BX], c.bx_out);
        EXPECT_EQ(cpu->regs[REG_DX], c.dx_out);
        EXPECT_EQ(cf(), c.cf_out == -1 ? true : c.cf_out == 1);
    }
};

class DosQuery : public DosSmallQuery, public testing::WithParamInterface<SimpleCase> {};

TEST_P(DosQuery, AnswersInRegisters) { expect_answer(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Functions, DosQuery,
    testing::Values(SimpleCase{"current drive", 0x1900, 0x1111, 0x2222, 0x1902, 0x1111, 0x2222, 0},
                    SimpleCase{"version", 0x3000, 0xABCD, 0x2222, 0x0003, 0x00CD, 0x2222, -1},
                    SimpleCase{"ctrl-break get", 0x3300, 0x1111, 0x22FF, 0x3300, 0x1111, 0x2200, -1},
                    SimpleCase{"boot drive", 0x3305, 0x1111, 0x2200, 0x3305, 0x1111, 0x2203, -1},
                    SimpleCase{"ctrl-break other", 0x3307, 0x1111, 0x2222, 0x33FF, 0x1111, 0x2222, -1},
                    SimpleCase{"select disk", 0x0E00, 0x1111, 0x2205, 0x0E00, 0x1111, 0x2205, -1},
                    SimpleCase{"current psp", 0x6200, 0x1111, 0x2222, 0x6200, 0x0100, 0x2222, -1},
                    SimpleCase{"current psp, older call", 0x5100, 0x1111, 0x2222, 0x5100, 0x0100, 0x2222, -1},
                    // No program loaded: no memory arena, so no block to free.
                    SimpleCase{"free memory", 0x4900, 0x1111, 0x2222, 0x0009, 0x1111, 0x2222, 1}),
    RowName());

// The Ctrl-Break flag is state: each call sees what the one before left.
TEST_F(DosSmallQuery, CtrlBreakFlagIsKeptSwappedAndCleared) {
    const SimpleCase sequence[] = {
        {"set", 0x3301, 0x1111, 0x22FF, 0x3301, 0x1111, 0x22FF, -1},
        {"kept", 0x3300, 0x1111, 0x2200, 0x3300, 0x1111, 0x2201, -1},
        {"swap", 0x3302, 0x1111, 0x2200, 0x3302, 0x1111, 0x2201, -1},
        {"cleared", 0x3300, 0x1111, 0x22FF, 0x3300, 0x1111, 0x2200, -1},
    };
    for (const auto& c : sequence) {
        SCOPED_TRACE(c.name);
        expect_answer(c);
    }
}

class DosUnprovided : public DosMachine, public testing::WithParamInterface<uint16_t> {};

TEST_P(DosUnprovided, PrintsAndChangesNothing) {
    const uint16_t f = GetParam();
    cpu->regs[REG_BX] = 0x1234;
    cpu->regs[REG_CX] = 0x5678;
    cpu->regs[REG_DX] = 0x9ABC;
    cpu->flags = 0x0203;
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

INSTANTIATE_TEST_SUITE_P(Functions, DosUnprovided,
                         testing::Values(0x0300, 0x0500, 0x0D00, 0x3600, 0x4100, 0x4B00, 0x5000, 0xFF12),
                         [](const testing::TestParamInfo<uint16_t>& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "AX_%04X", info.param);
                             return std::string(name);
                         });

struct StopCase {
    const char* name;
    uint8_t vector;
    uint16_t ax;
    const char* message;
};

class DosStop : public DosMachine, public testing::WithParamInterface<StopCase> {};

TEST_P(DosStop, StopsTheMachine) {
    const StopCase& c = GetParam();
    cpu->regs[REG_AX] = c.ax;
    testing::internal::CaptureStderr();
    EXPECT_EQ(dos_interrupt(m.get(), c.vector), RUN_STOP);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    TerminationAndResident, DosStop,
    testing::Values(StopCase{"int 20h", 0x20, 0x0000, ""}, StopCase{"terminate", 0x21, 0x0000, ""},
                    StopCase{"resident", 0x21, 0x3100,
                             "int 0x21: TSRs are not currently supported! (tried to call AH=31h)\n"},
                    StopCase{"exit code", 0x21, 0x4C07, ""}),
    RowName());

TEST_F(DosServices, SetAndGetVector) {
    cpu->sregs[SEG_DS] = 0x1234;
    cpu->regs[REG_DX] = 0x5678;
    int21(0x2560);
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
    EXPECT_EQ(first_row(cpu, 11), std::string("xyHi there") + '\0');
}

TEST_F(DosServices, DollarStringWrapsPastTheEndOfMemory) {
    // FFFF:000E is physical FFFFEh; the string continues at 00000h.
    cpu->ram[0xFFFFE] = 'A';
    cpu->ram[0xFFFFF] = 'B';
    cpu->ram[0x00000] = 'C';
    cpu->ram[0x00001] = '$';
    cpu->ram[RAM_SIZE] = 'X';  // the spare byte behind the megabyte is never part of it
    cpu->sregs[SEG_DS] = 0xFFFF;
    cpu->regs[REG_DX] = 0x000E;
    int21(0x0900);
    EXPECT_EQ(first_row(cpu, 4), std::string("ABC") + '\0');
}

TEST_F(DosServices, DollarStringWithoutTerminatorEnds) {
    std::memset(cpu->ram, 'z', RAM_SIZE);  // no "$" anywhere
    cpu->regs[REG_DX] = 0;
    cpu->sregs[SEG_DS] = 0x3000;
    EXPECT_EQ(int21(0x0900), RUN_CONTINUE);
}

TEST_F(DosProgram, EnvironmentBelowThePspNamesTheProgram) {
    ASSERT_TRUE(load("dos_arena"));
    EXPECT_EQ(word_at(0x1000 + 0x2C), 0x0080) << "PSP:002Ch";
    const char expected[] = "PATH=C:\\\0COMSPEC=C:\\COMMAND.COM\0\0\x01\0C:\\DOS_ARENA.COM";
    EXPECT_EQ(std::memcmp(ram() + 0x800, expected, sizeof expected), 0);  // with the name's 0 byte
    // Its block (owned by the program) comes first in the arena, the
    // program's own block after it holds the rest of memory.
    EXPECT_EQ(byte_at(0x7F0), 'M');
    EXPECT_EQ(word_at(0x7F1), 0x0100);
    EXPECT_EQ(word_at(0x7F3), 0x007F);
    EXPECT_EQ(byte_at(0xFF0), 'Z');
    EXPECT_EQ(word_at(0xFF1), 0x0100);
    EXPECT_EQ(word_at(0xFF3), 0xB800 - 0x0100);
}

// The same services as NASM guests see them, run by the headless PC.
TEST_F(DosGuest, ClockWrapsAtMidnightAndPollingIdles) {
    ASSERT_TRUE(run_guest("dos_clock", "", 20000.0));
    EXPECT_EQ(word_at(0x600), 0x0000);  // 00:00
    EXPECT_EQ(word_at(0x602) >> 8, 0);  // 0 seconds, a few hundredths
    EXPECT_LT(word_at(0x602) & 0xFF, 6);
    double idle_host_ms = pc->host_ms();
    restart();
    ASSERT_TRUE(load("dos_clock"));
    machine()->idle_detect_off = 1;
    ASSERT_EQ(run_for(20000.0), HeadlessStop::PROGRAM_ENDED) << err;
    double busy_host_ms = pc->host_ms();
    // 1700 polls give the host about a hundred 20 ms pauses; without idle
    // detection they take a few milliseconds of guest work.
    EXPECT_GT(idle_host_ms, 1000.0);
    EXPECT_LT(busy_host_ms, 200.0);
}

TEST_F(DosGuest, VectorsSetGetAndDispatch) {
    ASSERT_TRUE(run_guest("dos_vectors", "", 20000.0));
    EXPECT_EQ(word_at(0x600), 0x5678);
    EXPECT_EQ(word_at(0x602), 0x1234);
    EXPECT_EQ(word_at(0x604), 0x1121);
    EXPECT_EQ(word_at(0x606), 0xF000);
    EXPECT_EQ(word_at(0x608), 0x4B1D);
}

TEST_F(DosGuest, StringAndTransferBufferWrapPastTheEndOfMemory) {
    ASSERT_TRUE(run_guest("dos_wrap", "", 20000.0));
    EXPECT_EQ(pc->screen_text()[0], "Hi ABC");
    EXPECT_EQ(read_host_file(root / "WRAP.BIN"), std::string("wxABC$yz"));
    EXPECT_EQ(std::memcmp(ram() + 0xFFFFA, "wxABC$", 6), 0);
    EXPECT_EQ(word_at(0x600), 'y' | 'z' << 8);
    EXPECT_EQ(word_at(0), 0x1100);  // vector 0 restored
}

TEST_F(DosGuest, UnterminatedStringIsCutAtOneSegmentAndChargedAsSteps) {
    // Eight calls, each on 64 KB of line feeds with no "$" behind them: each
    // goes through one segment, and its work counts as emulated time, so a
    // loop of such calls cannot run as if each were one instruction.
    ASSERT_TRUE(run_guest("dos_long_string"));
    EXPECT_EQ(word_at(0x500), 8);
    const double per_call_ms = 65536.0 / HEADLESS_STEPS_PER_MS;
    EXPECT_GE(pc->host_ms(), 8 * per_call_ms);
    EXPECT_LT(pc->host_ms(), 8 * per_call_ms + 50.0) << "more than one segment per call";
}

struct GuestStopCase {
    const char* call;
    const char* tail;
    const char* message;
    uint16_t return_code;  // what 4Dh would give the next program: how (AH) and the code (AL)
};

class DosGuestStop : public DosGuest, public testing::WithParamInterface<GuestStopCase> {};

TEST_P(DosGuestStop, CallEndsTheProgram) {
    EXPECT_TRUE(run_guest("dos_stop", GetParam().tail, 2000.0));
    EXPECT_EQ(word_at(0x600), 0x1111);  // nothing after the call ran
    EXPECT_NE(err.find(GetParam().message), std::string::npos) << err;
    EXPECT_EQ(pc->machine()->dos.return_code, GetParam().return_code);
    EXPECT_TRUE(pc->machine()->dos.exited);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, DosGuestStop,
    testing::Values(GuestStopCase{"Int20", "A", "", 0x0000}, GuestStopCase{"Terminate", "B", "", 0x0000},
                    GuestStopCase{"Resident", "C",
                                  "int 0x21: TSRs are not currently supported! (tried to call AH=31h)\n",
                                  0x0343},
                    GuestStopCase{"ExitCode", "E", "", 0x0045}),
    [](const testing::TestParamInfo<GuestStopCase>& info) { return std::string(info.param.call); });

}  // namespace
