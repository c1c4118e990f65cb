// Decoding and execution: the stack and the flags word (PUSH and POP of SP,
// POPF, IRET, SAHF and LAHF).
#include <cstdio>
#include <string>
#include <vector>

#include "cpu_fixture.h"

namespace {

TEST_F(CpuTest, PushAndPopOfSp) {
    code({0x54,    // push sp
          0x5C});  // pop sp
    reg(REG_SP) = 0x0100;
    step();
    EXPECT_EQ(mem_read16(cpu, STACK_SEG, 0x00FE), 0x0100);
    EXPECT_EQ(reg(REG_SP), 0x00FE);
    mem_write16(cpu, STACK_SEG, 0x00FE, 0x4321);
    step();
    EXPECT_EQ(reg(REG_SP), 0x4321);
}

TEST_F(CpuTest, FlagWordLoads) {
    code({0x9D,    // popf
          0xCF});  // iret
    mem_write16(cpu, STACK_SEG, STACK_TOP, 0x0000);
    step();
    EXPECT_EQ(cpu->flags, 0xF002);
    mem_write16(cpu, STACK_SEG, STACK_TOP + 2, 0x0102);  // IP
    mem_write16(cpu, STACK_SEG, STACK_TOP + 4, CODE_SEG);
    mem_write16(cpu, STACK_SEG, STACK_TOP + 6, 0x0000);  // FLAGS
    step();
    EXPECT_EQ(cpu->flags, 0x0000);
    EXPECT_EQ(cpu->ip, 0x0102);
    code({0x9E,    // sahf
          0x9F});  // lahf
    reg(REG_AX) = 0xFF00;
    step();
    EXPECT_EQ(cpu->flags, 0x00FF);  // bits 1, 3 and 5 too
    reg(REG_AX) = 0;
    step();
    EXPECT_EQ(reg(REG_AX), 0xFF00);
}

}  // namespace
