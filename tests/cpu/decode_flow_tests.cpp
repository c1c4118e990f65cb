// Decoding and execution: flow. Loops and jumps, calls and returns (near, far,
// through memory), INTO, and the invalid forms with their messages.
#include <cstdio>
#include <string>
#include <vector>

#include "cpu_fixture.h"

namespace {

// LOOP and its variants count CX down before testing it, while JCXZ only reads it. Displacements
// count from the end of the two-byte instruction, so a jump of +10h lands at CODE_IP + 12h.
TEST_F(CpuTest, LoopAndJcxz) {
    code({0xE2, 0x10});  // loop +10h
    reg(REG_CX) = 1;
    step();
    EXPECT_EQ(reg(REG_CX), 0);
    EXPECT_EQ(cpu->ip, CODE_IP + 2);
    // CX is now 0, so the second run wraps it to FFFFh, which is not zero, and the jump is taken.
    cpu->ip = CODE_IP;
    step();
    EXPECT_EQ(reg(REG_CX), 0xFFFF);
    EXPECT_EQ(cpu->ip, CODE_IP + 0x12);

    cpu->ip = CODE_IP;
    code({0xE1, 0x10});  // loopz with ZF clear falls through
    // CX is still far from zero here, so only the clear ZF can end the loop. The LOOPNZ below
    // relies on the same clear flag to jump.
    cpu->flags &= ~FLAG_ZF;
    step();
    EXPECT_EQ(cpu->ip, CODE_IP + 2);
    cpu->ip = CODE_IP;
    code({0xE0, 0xFE});  // loopnz jumps back onto itself
    step();
    EXPECT_EQ(cpu->ip, CODE_IP);
    code({0xE3, 0x05});  // jcxz
    // The loops above left CX at FFFDh, so it has to be zeroed for the jump to CODE_IP + 2 + 5.
    reg(REG_CX) = 0;
    step();
    EXPECT_EQ(cpu->ip, CODE_IP + 7);
}

TEST_F(CpuTest, JumpsWrapWithinTheSegment) {
    cpu->ip = 0xFFF0;
    code({0xEB, 0x10});  // jmp short +10h
    step();
    // FFF0h + 2 + 10h is 10002h; IP keeps the low 16 bits and nothing carries into CS.
    EXPECT_EQ(cpu->ip, 0x0002);
    EXPECT_EQ(cpu->sregs[SEG_CS], CODE_SEG);
    cpu->ip = 0xFFFF;  // the displacement byte is fetched from offset 0
    code_at(CODE_SEG, 0xFFFF, {0xEB});
    code_at(CODE_SEG, 0x0000, {0x05});
    step();
    // Fetching both bytes takes IP from FFFFh round to 0001h, and the displacement of 5 is added
    // to that.
    EXPECT_EQ(cpu->ip, 0x0006);
}

// Jcc -4 with the flags given: taken or not.
struct JumpCase {
    uint8_t op;
    // Only the condition flags of the case; the test adds the fixed bits F002h, which hold none of
    // them.
    uint16_t flags;
    bool taken;
};
class ConditionalJumpTest : public CpuTest, public ::testing::WithParamInterface<JumpCase> {};

TEST_P(ConditionalJumpTest, JumpsExactlyWhenTheConditionHolds) {
    const JumpCase& c = GetParam();
    code({c.op, 0xFC});  // jcc -4
    // The whole word is replaced, so no arithmetic flag left by the fixture can decide the
    // condition.
    cpu->flags = uint16_t(0xF002 | c.flags);
    step();
    EXPECT_EQ(cpu->ip, c.taken ? CODE_IP - 2 : CODE_IP + 2);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(EveryCondition, ConditionalJumpTest, ::testing::Values(
        JumpCase{0x70, FLAG_OF, true},
        JumpCase{0x71, FLAG_OF, false},
        JumpCase{0x72, FLAG_CF, true},
        JumpCase{0x73, FLAG_CF, false},
        JumpCase{0x74, FLAG_ZF, true},
        JumpCase{0x75, 0, true},
        JumpCase{0x76, FLAG_ZF, true},
        JumpCase{0x76, 0, false},
        JumpCase{0x77, 0, true},
        JumpCase{0x77, FLAG_CF, false},
        JumpCase{0x78, FLAG_SF, true},
        JumpCase{0x79, FLAG_SF, false},
        JumpCase{0x7A, FLAG_PF, true},
        JumpCase{0x7B, FLAG_PF, false},
        JumpCase{0x7C, FLAG_SF, true},
        JumpCase{0x7C, FLAG_SF | FLAG_OF, false},
        JumpCase{0x7D, FLAG_OF, false},
        JumpCase{0x7D, 0, true},
        JumpCase{0x7E, FLAG_ZF, true},
        JumpCase{0x7E, FLAG_OF, true},
        JumpCase{0x7E, FLAG_SF | FLAG_OF, false},
        JumpCase{0x7F, 0, true},
        JumpCase{0x7F, FLAG_SF, false},
        JumpCase{0x7F, FLAG_ZF, false}),
    [](const ::testing::TestParamInfo<JumpCase>& info) {
        char name[40];
        // An opcode can occur in several rows, so the flags are part of the name to keep it
        // unique, as in op7C_flags0880_not_taken. GoogleTest accepts only letters, digits and
        // underscores here.
        std::snprintf(name, sizeof name, "op%02X_flags%04X_%s", info.param.op, info.param.flags,
                      info.param.taken ? "taken" : "not_taken");
        return std::string(name);
    });
// clang-format on

TEST_F(CpuTest, CallsAndReturns) {
    code({0xE8, 0x10, 0x00});  // call +10h
    step();
    EXPECT_EQ(cpu->ip, CODE_IP + 0x13);
    EXPECT_EQ(stack_word(0), CODE_IP + 3);
    // The RET is placed at the call's target, where IP now stands. It pops the two-byte return
    // address and then drops 4 more bytes, hence STACK_TOP + 4.
    code({0xC2, 0x04, 0x00});  // ret 4
    step();
    EXPECT_EQ(cpu->ip, CODE_IP + 3);
    EXPECT_EQ(reg(REG_SP), STACK_TOP + 4);

    reg(REG_SP) = STACK_TOP;
    cpu->ip = CODE_IP;
    // The operand holds the offset first and then the segment, both low byte first. CS is pushed
    // before IP, so IP ends up at the lower address.
    code({0x9A, 0x34, 0x12, 0x00, 0x50});  // call 5000:1234
    step();
    EXPECT_EQ(cpu->sregs[SEG_CS], 0x5000);
    EXPECT_EQ(cpu->ip, 0x1234);
    EXPECT_EQ(stack_word(0), CODE_IP + 5);
    EXPECT_EQ(stack_word(2), CODE_SEG);
    code({0xCB});  // retf
    step();
    EXPECT_EQ(cpu->sregs[SEG_CS], CODE_SEG);
    EXPECT_EQ(cpu->ip, CODE_IP + 5);
    EXPECT_EQ(reg(REG_SP), STACK_TOP);
}

TEST_F(CpuTest, IndirectFarCallAndJumpThroughMemory) {
    // A far pointer in memory has its offset in the first word and its segment in the second.
    mem_write16(cpu, DATA_SEG, 0x40, 0x0222);
    mem_write16(cpu, DATA_SEG, 0x42, 0x6000);
    reg(REG_BX) = 0x40;
    code({0xFF, 0x1F});  // call far [bx]
    step();
    EXPECT_EQ(cpu->sregs[SEG_CS], 0x6000);
    EXPECT_EQ(cpu->ip, 0x0222);
    EXPECT_EQ(stack_word(0), CODE_IP + 2);
    EXPECT_EQ(stack_word(2), CODE_SEG);

    // The pointer in the data segment still reads 6000:0222, so arriving at 7000:0333 shows that
    // the override chose the segment.
    code({0x26, 0xFF, 0x2F});  // jmp far [es:bx]
    mem_write16(cpu, EXTRA_SEG, 0x40, 0x0333);
    mem_write16(cpu, EXTRA_SEG, 0x42, 0x7000);
    step();
    EXPECT_EQ(cpu->sregs[SEG_CS], 0x7000);
    EXPECT_EQ(cpu->ip, 0x0333);

    // The register form takes the target from BX itself, still 40h, and does not read memory at
    // that address.
    code({0xFF, 0xE3});  // jmp bx
    step();
    EXPECT_EQ(cpu->ip, 0x0040);
}

TEST_F(CpuTest, IntoEntersOnlyWithOverflow) {
    code({0xCE,    // into
          0xCE});  // into
    step();
    EXPECT_EQ(cpu->ip, CODE_IP + 1);
    // OF was clear for the first INTO, which only moved IP on; setting it makes the second one
    // enter vector 4.
    cpu->flags |= FLAG_OF | FLAG_TF;
    step();
    EXPECT_EQ(cpu->sregs[SEG_CS], 0xF000);
    EXPECT_EQ(cpu->ip, 0x1104);
    EXPECT_EQ(stack_word(0), CODE_IP + 2);
    EXPECT_EQ(stack_word(4), 0x0202 | FLAG_OF | FLAG_TF);  // FLAGS as the INTO found them
    EXPECT_EQ(cpu->flags, 0x0002 | FLAG_OF | FLAG_TF);     // only IF is cleared on entry
}

struct MessageCase {
    const char* name;
    std::vector<uint8_t> code;
    // The exact text, newline included, or empty where the instruction must be silent.
    const char* message;
    // Shows how many bytes were consumed: a ModRM byte and its displacement count even when the
    // form is rejected.
    uint16_t ip_after;
    // Vectors still waiting after the step; an invalid opcode leaves 6 here and is not delivered
    // at once.
    std::vector<uint8_t> queued;
    int result;
};

class MessageTest : public CpuTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(MessageTest, PrintsAndGoesOn) {
    const MessageCase& c = GetParam();
    code_at(CODE_SEG, CODE_IP, c.code);
    // Taken before the step because some rows put 40h, INC AX, after the byte under test; an
    // unchanged AX shows that it did not run as well.
    uint16_t flags = cpu->flags, ax = reg(REG_AX);
    std::string messages;
    EXPECT_EQ(step_capturing(&messages), c.result);
    EXPECT_EQ(messages, c.message);
    EXPECT_EQ(cpu->ip, c.ip_after);
    EXPECT_EQ(queue(), c.queued);
    EXPECT_EQ(cpu->flags, flags);
    EXPECT_EQ(reg(REG_AX), ax);
    // No interrupt frame was pushed, so nothing was entered during this step.
    EXPECT_EQ(cpu->regs[REG_SP], STACK_TOP);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, MessageTest,
    ::testing::Values(
        MessageCase{"Op0F", {0x0F, 0x40}, "Invalid opcode!\n", CODE_IP + 1, {6}, RUN_CONTINUE},
        MessageCase{"Op60", {0x60}, "Invalid opcode!\n", CODE_IP + 1, {6}, RUN_CONTINUE},
        MessageCase{"OpC0", {0xC0, 0x00}, "Invalid opcode!\n", CODE_IP + 1, {6}, RUN_CONTINUE},
        MessageCase{"OpC9", {0xC9}, "Invalid opcode!\n", CODE_IP + 1, {6}, RUN_CONTINUE},
        MessageCase{"OpF1", {0xF1}, "Invalid opcode!\n", CODE_IP + 1, {6}, RUN_CONTINUE},
        // test al, 12h on the chip; no immediate is fetched here
        MessageCase{
            "Grp3Sub1", {0xF6, 0xC8, 0x12}, "invalid opcode: GRP3/1\n", CODE_IP + 2, {}, RUN_CONTINUE},
        MessageCase{
            "Grp3Sub1Memory", {0xF7, 0x4E, 0x02}, "invalid opcode: GRP3/1\n", CODE_IP + 3, {}, RUN_CONTINUE},
        MessageCase{"Grp4Sub2", {0xFE, 0xD0}, "invalid grp4 opcode\n", CODE_IP + 2, {}, RUN_CONTINUE},
        MessageCase{
            "Grp4Sub7", {0xFE, 0x3E, 0x00, 0x10}, "invalid grp4 opcode\n", CODE_IP + 4, {}, RUN_CONTINUE},
        MessageCase{"Grp5Sub7", {0xFF, 0xF8}, "invalid grp5 opcode\n", CODE_IP + 2, {}, RUN_CONTINUE},
        MessageCase{"Int3", {0xCC}, "Breakpoint\n", CODE_IP + 1, {}, RUN_STOP},
        MessageCase{"Lock", {0xF0, 0x40}, "", CODE_IP + 1, {}, RUN_CONTINUE},
        MessageCase{"Wait", {0x9B}, "", CODE_IP + 1, {}, RUN_CONTINUE},
        MessageCase{"Escape", {0xD8, 0x86, 0x00, 0x10}, "", CODE_IP + 4, {}, RUN_CONTINUE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CpuTest, InvalidOpcodeIsDeliveredAsVectorSixOnTheNextStep) {
    code({0x0F,    // invalid
          0x40});  // inc ax
    ::testing::internal::CaptureStderr();
    step();
    ::testing::internal::GetCapturedStderr();
    // This step delivers the queued vector and comes back from its handler, leaving IP on the INC
    // AX, which has not run yet.
    step();
    EXPECT_EQ(core_->vectors_seen, (std::vector<uint8_t>{6}));
    EXPECT_EQ(cpu->ip, CODE_IP + 1);  // the trap returned to the byte after 0F
}

}  // namespace
