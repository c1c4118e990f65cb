// The DOS memory arena (INT 21h AH=48h-4Ah): a guest's allocations, frees in
// every order, resizes and a broken block; the loader's block on top of
// memory.
#include <gtest/gtest.h>

#include <vector>

#include "dos_program_fixture.h"
#include "machine/dos_memory.h"

namespace {

TEST_F(DosProgram, ArenaAfterFreesInEveryOrderResizesAndBrokenBlocks) {
    ASSERT_TRUE(run_guest("dos_arena"));
    // Behind the program's 1000h paragraphs everything up to B800h is free:
    // A6FFh paragraphs after the control block at 1100h.
    const uint16_t all = 0xA6FF;
    const uint16_t rest = 0xA0FC;      // what follows A, B and C
    const uint16_t c_rest = 0xA3FD;    // C joined with it
    const uint16_t b_c_rest = 0xA5FE;  // B, C and the rest
    const std::vector<uint16_t> expected = {
        0,      all,      8,   1,       // shrink, the largest, a 48h too big
        rest,   rest,     all,          // freed A, B, C
        rest,   c_rest,   all,          // A, C, B
        rest,   rest,     all,          // B, A, C
        rest,   b_c_rest, all,          // B, C, A
        c_rest, c_rest,   all,          // C, A, B
        c_rest, b_c_rest, all,          // C, B, A
        0x1101,                         // A always at the first free paragraph
        0,      8,        1,   all, 0,  // 4Ah: grown into B; past all: made as large as it can
        0,      0xA6EE,                 // cut to 10h
        9,      1,        9,   1,       // no block at that segment
        7,      1,        7,   1,   7,  // a broken signature, and 59h
        0,                              // mended
        7,      1,                      // a size past the top
    };
    EXPECT_EQ(results(expected.size()), expected);
}

TEST_F(DosCalls, ArenaOnTopOfMemoryAndTheLoadersBlock) {
    // The loader's block for a program at 0100h with 640 KB: everything to A000h.
    dos_memory_init(m.get(), 0x0100, 640 * 64);
    EXPECT_EQ(cpu->ram[0x0FF0], 'Z');
    EXPECT_EQ(mem_read16(cpu, 0x00FF, 1), 0x0100);
    EXPECT_EQ(mem_read16(cpu, 0x00FF, 3), 0xA000 - 0x0100);
    cpu->regs[REG_BX] = 1;
    int21(0x4800);
    EXPECT_TRUE(cf());
    EXPECT_EQ(ax(), 8);
    EXPECT_EQ(cpu->regs[REG_BX], 0) << "the program holds it all";
    // More than 736 KB ends at the text video memory all the same.
    dos_memory_init(m.get(), 0x0100, 1024 * 64);
    EXPECT_EQ(mem_read16(cpu, 0x00FF, 3), DOS_ARENA_LIMIT - 0x0100);
}

}  // namespace
