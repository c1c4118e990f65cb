// Decoding and execution: prefixes and REP. Loads of segment registers (CS
// stops the machine, SS runs the next instruction in the same step), segment
// overrides, and the REP loop over the string instructions.
#include <cstdio>
#include <string>
#include <vector>

#include "cpu_fixture.h"

namespace {

// MOV CS, r/m16 in both encodings of CS (reg field 1 and 7).
class LoadOfCsTest : public CpuTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(LoadOfCsTest, StopsTheMachine) {
    code({0x8E, GetParam()});
    std::string messages;
    EXPECT_EQ(step_capturing(&messages), RUN_STOP);
    EXPECT_EQ(messages, "Tried writing to CS segment!\n");
    EXPECT_EQ(cpu->sregs[SEG_CS], CODE_SEG);
}

INSTANTIATE_TEST_SUITE_P(BothEncodings, LoadOfCsTest, ::testing::Values(uint8_t(0xC8), uint8_t(0xF8)),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             return info.param == 0xC8 ? std::string("MovCsAx") : std::string("MovCsAxAlias");
                         });

TEST_F(CpuTest, LoadOfSsRunsTheNextInstructionInTheSameStep) {
    code({0x8E, 0xD0,        // mov ss, ax
          0xBC, 0x00, 0x10,  // mov sp, 1000h
          0x90});            // nop
    reg(REG_AX) = 0x6000;
    cpu_queue_interrupt(cpu, 8);
    cpu->flags &= ~FLAG_IF;  // keep it waiting in the first step
    step();
    cpu->flags |= FLAG_IF;
    cpu->ip = CODE_IP;
    reg(REG_SP) = 0;
    EXPECT_EQ(cpu_step(cpu, 1), RUN_CONTINUE);  // nested: no delivery either way
    EXPECT_EQ(cpu->sregs[SEG_SS], 0x6000);
    EXPECT_EQ(reg(REG_SP), 0x1000);
    EXPECT_EQ(cpu->ip, CODE_IP + 5);
    EXPECT_EQ(cpu->irq_count, 1);
}

TEST_F(CpuTest, LoadOfSsIsNotInterruptedBeforeTheNextInstruction) {
    code({0x8E, 0xD0,        // mov ss, ax
          0xBC, 0x00, 0x10,  // mov sp, 1000h
          0x90});            // nop
    reg(REG_AX) = 0x6000;
    step();  // one step: both instructions
    EXPECT_EQ(reg(REG_SP), 0x1000);
    EXPECT_EQ(cpu->ip, CODE_IP + 5);
    cpu_queue_interrupt(cpu, 8);
    step();  // delivered only now, onto the new stack
    EXPECT_EQ(core_->vectors_seen, (std::vector<uint8_t>{8}));
    EXPECT_EQ(cpu->ip, CODE_IP + 5);
}

TEST_F(CpuTest, PopSsDoesNotChainTheNextInstruction) {
    mem_write16(cpu, STACK_SEG, STACK_TOP, 0x4000);
    code({0x17,    // pop ss
          0x40});  // inc ax
    step();
    EXPECT_EQ(cpu->ip, CODE_IP + 1);
    EXPECT_EQ(reg(REG_AX), 0);
}

TEST_F(CpuTest, OverrideOfALoadOfSsDoesNotReachTheNextInstruction) {
    code({0x26, 0x8E, 0x17,  // mov ss, [es:bx]
          0x8B, 0x07});      // mov ax, [bx]
    mem_write16(cpu, EXTRA_SEG, 0x10, 0x4000);
    mem_write16(cpu, DATA_SEG, 0x10, 0x1111);
    reg(REG_BX) = 0x10;
    step();
    EXPECT_EQ(cpu->sregs[SEG_SS], 0x4000);
    EXPECT_EQ(reg(REG_AX), 0x1111);
    EXPECT_EQ(cpu->seg_override, 0);
}

TEST_F(CpuTest, RepMovsbCopiesInOneStep) {
    code({0xF3, 0xA4});  // rep movsb
    for (int i = 0; i < 4; ++i) mem_write8(cpu, DATA_SEG, uint16_t(0x10 + i), uint8_t(0xA0 + i));
    reg(REG_SI) = 0x10;
    reg(REG_DI) = 0x20;
    reg(REG_CX) = 3;
    cpu_queue_interrupt(cpu, 8);
    cpu->flags &= ~FLAG_IF;
    step();
    EXPECT_EQ(reg(REG_CX), 0);
    EXPECT_EQ(cpu->ip, CODE_IP + 2);
    EXPECT_EQ(mem_read8(cpu, EXTRA_SEG, 0x20), 0xA0);
    EXPECT_EQ(mem_read8(cpu, EXTRA_SEG, 0x22), 0xA2);
    EXPECT_EQ(mem_read8(cpu, EXTRA_SEG, 0x23), 0x00);
    EXPECT_EQ(reg(REG_SI), 0x13);
    EXPECT_EQ(reg(REG_DI), 0x23);
}

// A REP with CX = 0, with and without a segment override before the string
// instruction.
struct RepZeroCase {
    const char* name;
    std::vector<uint8_t> bytes;
};
class RepWithZeroCountTest : public CpuTest, public ::testing::WithParamInterface<RepZeroCase> {};

TEST_P(RepWithZeroCountTest, SkipsTheInstructionAndItsPrefixes) {
    const RepZeroCase& c = GetParam();
    code_at(CODE_SEG, CODE_IP, c.bytes);
    reg(REG_CX) = 0;
    uint16_t flags = cpu->flags;
    step();
    EXPECT_EQ(cpu->ip, CODE_IP + c.bytes.size());
    EXPECT_EQ(reg(REG_SI), 0);
    EXPECT_EQ(reg(REG_DI), 0);
    EXPECT_EQ(cpu->flags, flags);
}

INSTANTIATE_TEST_SUITE_P(Forms, RepWithZeroCountTest,
                         ::testing::Values(RepZeroCase{"RepMovsb", {0xF3, 0xA4}},
                                           RepZeroCase{"RepEsCmpsb", {0xF3, 0x26, 0xA6}}),
                         [](const ::testing::TestParamInfo<RepZeroCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(CpuTest, RepeatedCompareAndScanStopOnTheZeroFlag) {
    const char* a = "HELLO";
    const char* b = "HELP!";
    for (int i = 0; i < 5; ++i) {
        mem_write8(cpu, DATA_SEG, uint16_t(i), uint8_t(a[i]));
        mem_write8(cpu, EXTRA_SEG, uint16_t(i), uint8_t(b[i]));
        mem_write8(cpu, 0x5000, uint16_t(i), uint8_t(a[i]));
    }
    code({0xF3, 0xA6});  // repe cmpsb
    reg(REG_CX) = 5;
    step();
    EXPECT_EQ(reg(REG_SI), 4);  // stopped after L/P
    EXPECT_EQ(reg(REG_CX), 1);
    EXPECT_EQ(cpu->flags & ARITHMETIC_FLAGS, FLAG_CF | FLAG_SF | FLAG_PF);  // 'L' - 'P' = FCh

    cpu->ip = CODE_IP;
    code({0xF2, 0xAE});  // repne scasb
    reg(REG_DI) = 0;
    reg(REG_CX) = 5;
    reg(REG_AX) = 'P';
    step();
    EXPECT_EQ(reg(REG_DI), 4);
    EXPECT_EQ(reg(REG_CX), 1);
    EXPECT_EQ(cpu->flags & ARITHMETIC_FLAGS, FLAG_ZF | FLAG_PF);

    cpu->ip = CODE_IP;
    code({0xF3, 0x26, 0xA6});  // repe cmpsb with ES: source
    cpu->sregs[SEG_ES] = 0x5000;
    reg(REG_SI) = 0;
    reg(REG_DI) = 0;
    reg(REG_CX) = 5;
    step();
    EXPECT_EQ(reg(REG_CX), 0);  // ES:SI against ES:DI, all equal
    EXPECT_EQ(cpu->flags & ARITHMETIC_FLAGS, FLAG_ZF | FLAG_PF);
    EXPECT_EQ(cpu->ip, CODE_IP + 3);
    EXPECT_EQ(cpu->seg_override, 0);
}

TEST_F(CpuTest, OverrideBeforeRepAppliesToEveryRepetition) {
    code({0x26, 0xF3, 0xA5});  // es: rep movsw
    for (int i = 0; i < 6; ++i) mem_write8(cpu, EXTRA_SEG, uint16_t(0x100 + i), uint8_t(i + 1));
    reg(REG_SI) = 0x100;
    reg(REG_DI) = 0x200;
    reg(REG_CX) = 3;
    step();
    EXPECT_EQ(mem_read16(cpu, EXTRA_SEG, 0x200), 0x0201);
    EXPECT_EQ(mem_read16(cpu, EXTRA_SEG, 0x204), 0x0605);
    EXPECT_EQ(reg(REG_CX), 0);
    EXPECT_EQ(cpu->ip, CODE_IP + 3);
    EXPECT_EQ(cpu->seg_override, 0);
}

TEST_F(CpuTest, StringInstructionsRunDownwardsWithDf) {
    code({0xFD,        // std
          0xF3, 0xAB,  // rep stosw
          0xAD});      // lodsw
    reg(REG_AX) = 0xBEEF;
    reg(REG_DI) = 0x0004;
    reg(REG_CX) = 3;
    step();
    step();
    EXPECT_EQ(reg(REG_DI), 0xFFFE);  // 4, 2, 0, then wraps
    EXPECT_EQ(mem_read16(cpu, EXTRA_SEG, 0x0000), 0xBEEF);
    EXPECT_EQ(mem_read16(cpu, EXTRA_SEG, 0x0004), 0xBEEF);
    mem_write16(cpu, DATA_SEG, 0x0000, 0x1234);
    reg(REG_SI) = 0;
    step();
    EXPECT_EQ(reg(REG_AX), 0x1234);
    EXPECT_EQ(reg(REG_SI), 0xFFFE);
}

TEST_F(CpuTest, RepeatedStoreOverItsOwnOpcodeFollowsTheNewByte) {
    // rep stosb whose first store turns its own opcode into INC AX: the next
    // repetition decodes INC AX, which (not being a string instruction) runs
    // once and ends the loop.
    code({0xF3, 0xAA});
    cpu->sregs[SEG_ES] = CODE_SEG;
    reg(REG_DI) = CODE_IP + 1;
    reg(REG_AX) = 0x40;
    reg(REG_CX) = 5;
    step();
    EXPECT_EQ(reg(REG_CX), 4);
    EXPECT_EQ(reg(REG_AX), 0x41);
    EXPECT_EQ(reg(REG_DI), CODE_IP + 2);
    EXPECT_EQ(mem_read8(cpu, CODE_SEG, CODE_IP + 2), 0x00);
    EXPECT_EQ(cpu->ip, CODE_IP + 2);
}

TEST_F(CpuTest, RepBeforeOtherInstructionsRunsThemOnce) {
    code({0xF3, 0x40,                // rep inc ax
          0xF2, 0x26, 0x8B, 0x0F,    // repne mov cx, [es:bx]
          0xF3, 0xB9, 0x05, 0x00});  // rep mov cx, 5
    reg(REG_CX) = 3;
    mem_write16(cpu, EXTRA_SEG, 0x10, 0x7777);
    reg(REG_BX) = 0x10;
    step();
    EXPECT_EQ(reg(REG_AX), 1);
    EXPECT_EQ(reg(REG_CX), 3);
    EXPECT_EQ(cpu->ip, CODE_IP + 2);
    step();
    EXPECT_EQ(reg(REG_CX), 0x7777);
    EXPECT_EQ(cpu->ip, CODE_IP + 6);
    EXPECT_EQ(cpu->seg_override, 0);
    reg(REG_CX) = 0;  // also with CX = 0, and an instruction that reloads CX ends
    step();
    EXPECT_EQ(reg(REG_CX), 5);
    EXPECT_EQ(cpu->ip, CODE_IP + 10);
}

TEST_F(CpuTest, RepeatedHaltStopsTheMachine) {
    code({0xF3, 0xF4});  // rep hlt
    reg(REG_CX) = 2;
    EXPECT_EQ(step(), RUN_STOP);
}

}  // namespace
