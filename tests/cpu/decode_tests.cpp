// Instruction decoding and execution: addressing forms and segment choice,
// prefixes, the REP loop, loads of segment registers, the invalid forms and
// their messages, stack, flow and port instructions.
#include "cpu_fixture.h"

namespace {

// A word placed at a physical address and read back by MOV AX, r/m16.
struct AddressingCase {
    const char* name;
    const char* assembly;
    // Includes any prefixes. LastOverrideWins has both ES and CS in front of the opcode and
    // expects the read through CS.
    std::vector<uint8_t> code;
    uint16_t bx, bp, si, di;
    // A linear address written out per case, so the expected segment is part of the table.
    // BpMinus2 expects the stack segment and BxSi the data segment, the defaults for addresses
    // with and without BP.
    uint32_t physical;
};

class AddressingTest : public CpuTest, public ::testing::WithParamInterface<AddressingCase> {};

TEST_P(AddressingTest, ReadsTheWordAtTheExpectedAddress) {
    const AddressingCase& c = GetParam();
    SCOPED_TRACE(c.assembly);
    code_at(CODE_SEG, CODE_IP, c.code);
    reg(REG_BX) = c.bx;
    reg(REG_BP) = c.bp;
    reg(REG_SI) = c.si;
    reg(REG_DI) = c.di;
    // The word is stored straight into memory by its physical address, without the CPU's own
    // address calculation, so a mistake there cannot cancel itself out.
    cpu->ram[c.physical] = 0xCD;
    // The high byte is at the next physical address. For WordAtFFFF that is DS0 + 10000h, beyond
    // the segment: the offset does not wrap to 0 in the middle of a word.
    cpu->ram[c.physical + 1] = 0xAB;
    EXPECT_EQ(step(), RUN_CONTINUE);
    EXPECT_EQ(reg(REG_AX), 0xABCD);
    EXPECT_EQ(cpu->ip, CODE_IP + c.code.size());
    // An override lasts for one instruction and must be gone when the step ends.
    EXPECT_EQ(cpu->seg_override, 0);
}

// Segment bases as physical addresses: DATA_SEG 2000h gives 20000h. SumWrapsInTheSegment expects
// DS0 + 10h because FFF0h + 20h is cut to 16 bits before the base is added.
constexpr uint32_t DS0 = DATA_SEG * 16, SS0 = STACK_SEG * 16, ES0 = EXTRA_SEG * 16, CS0 = CODE_SEG * 16;

// clang-format off
const AddressingCase ADDRESSING_CASES[] = {
    // name, assembly, bytes, BX, BP, SI, DI, physical address of the word
    {"BxSi",                 "mov ax, [bx+si]",     {0x8B, 0x00},                   0x10,   0,     0x20, 0,    DS0 + 0x30},
    {"BxDi",                 "mov ax, [bx+di]",     {0x8B, 0x01},                   0x10,   0,     0,    0x22, DS0 + 0x32},
    {"BpSi",                 "mov ax, [bp+si]",     {0x8B, 0x02},                   0,      0x10,  0x20, 0,    SS0 + 0x30},
    {"BpDi",                 "mov ax, [bp+di]",     {0x8B, 0x03},                   0,      0x10,  0,    0x22, SS0 + 0x32},
    {"Si",                   "mov ax, [si]",        {0x8B, 0x04},                   0,      0,     0x44, 0,    DS0 + 0x44},
    {"Di",                   "mov ax, [di]",        {0x8B, 0x05},                   0,      0,     0,    0x46, DS0 + 0x46},
    {"Direct",               "mov ax, [0x1234]",    {0x8B, 0x06, 0x34, 0x12},       0,      0,     0,    0,    DS0 + 0x1234},
    {"Bx",                   "mov ax, [bx]",        {0x8B, 0x07},                   0x48,   0,     0,    0,    DS0 + 0x48},
    {"BpMinus2",             "mov ax, [bp-0x2]",    {0x8B, 0x46, 0xFE},             0,      0x100, 0,    0,    SS0 + 0xFE},
    {"BpWordDisp",           "mov ax, [bp+0x1234]", {0x8B, 0x86, 0x34, 0x12},       0,      0x10,  0,    0,    SS0 + 0x1244},
    {"EsBpMinus2",           "mov ax, [es:bp-0x2]", {0x26, 0x8B, 0x46, 0xFE},       0,      0x100, 0,    0,    ES0 + 0xFE},
    {"CsBx",                 "mov ax, [cs:bx]",     {0x2E, 0x8B, 0x07},             0x800,  0,     0,    0,    CS0 + 0x800},
    {"SsSi",                 "mov ax, [ss:si]",     {0x36, 0x8B, 0x04},             0,      0,     0x60, 0,    SS0 + 0x60},
    {"DsBp",                 "mov ax, [ds:bp+0x0]", {0x3E, 0x8B, 0x46, 0x00},       0,      0x70,  0,    0,    DS0 + 0x70},
    {"LastOverrideWins",     "es: cs: mov ax, [bx]",   {0x26, 0x2E, 0x8B, 0x07},       0x900,  0,     0,    0,    CS0 + 0x900},
    {"EsDirect",             "mov ax, [es:0x200]",  {0x26, 0x8B, 0x06, 0x00, 0x02}, 0,      0,     0,    0,    ES0 + 0x200},
    {"SumWrapsInTheSegment", "mov ax, [bx+si]",     {0x8B, 0x00},                   0xFFF0, 0,     0x20, 0,    DS0 + 0x10},
    {"WordAtFFFF",           "mov ax, [bx-0x1]",    {0x8B, 0x47, 0xFF},             0,      0,     0,    0,    DS0 + 0xFFFF},
    {"AccumulatorDirect",    "mov ax, [0x1122]",    {0xA1, 0x22, 0x11},             0,      0,     0,    0,    DS0 + 0x1122},
    {"AccumulatorEs",        "mov ax, [es:0x1122]", {0x26, 0xA1, 0x22, 0x11},       0,      0,     0,    0,    ES0 + 0x1122},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Forms, AddressingTest, ::testing::ValuesIn(ADDRESSING_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CpuTest, ImmediatesFollowTheDisplacement) {
    // The immediate starts only after the two displacement bytes, so a wrong displacement length
    // would store a wrong word and also derail the instructions behind it. The lengths 6, 3 and 3
    // add up to the 12 checked at the end.
    code({0xC7, 0x06, 0x00, 0x01, 0x34, 0x12,  // mov word [0100h], 1234h
          0x83, 0xC0, 0xFF,                    // add ax, -1
          0x80, 0xC3, 0xFF});                  // add bl, 0FFh
    reg(REG_AX) = 5;
    reg(REG_BX) = 0x1201;
    step();
    EXPECT_EQ(mem_read16(cpu, DATA_SEG, 0x0100), 0x1234);
    // 83h sign-extends its immediate byte: FFh becomes FFFFh, and 5 - 1 = 4.
    step();
    EXPECT_EQ(reg(REG_AX), 4);
    step();
    EXPECT_EQ(reg(REG_BX), 0x1200);  // BH untouched by the byte carry
    EXPECT_EQ(cpu->ip, CODE_IP + 12);
}

TEST_F(CpuTest, SegmentRegisterMovesWithAbsentRegisters) {
    code({0x8C, 0xE0,    // mov ax, sreg4
          0x8E, 0xE3,    // mov sreg4, bx
          0x8E, 0xC3,    // mov es, bx
          0x8C, 0xF9});  // mov cx, sreg7 (CS)
    // A nonzero start value, so that the 0 read from the absent register 4 can be told from an AX
    // left unwritten.
    reg(REG_AX) = 0x7777;
    reg(REG_BX) = 0x1357;
    step();
    EXPECT_EQ(reg(REG_AX), 0);
    step();
    // The load into register 4 must be dropped. Reducing the number to two bits would hit ES
    // instead, which is why ES is checked before its real load.
    EXPECT_EQ(cpu->sregs[SEG_ES], EXTRA_SEG);
    EXPECT_EQ(cpu->sregs[SEG_DS], DATA_SEG);
    step();
    EXPECT_EQ(cpu->sregs[SEG_ES], 0x1357);
    // For a store, in contrast, number 7 does reach a real register and reads CS.
    step();
    EXPECT_EQ(reg(REG_CX), CODE_SEG);
}

TEST_F(CpuTest, LoadOfCsStopsTheMachine) {
    for (uint8_t modrm : {0xC8, 0xF8}) {  // mov cs, ax (reg 1 and reg 7)
        SCOPED_TRACE(modrm);
        // code() writes at the current IP, so IP has to go back before the second form is placed.
        cpu->ip = CODE_IP;
        code({0x8E, modrm});
        std::string messages;
        EXPECT_EQ(step_capturing(&messages), RUN_STOP);
        EXPECT_EQ(messages, "Tried writing to CS segment!\n");
        // The load is refused, not carried out before the stop.
        EXPECT_EQ(cpu->sregs[SEG_CS], CODE_SEG);
    }
}

TEST_F(CpuTest, LoadOfSsRunsTheNextInstructionInTheSameStep) {
    code({0x8E, 0xD0,        // mov ss, ax
          0xBC, 0x00, 0x10,  // mov sp, 1000h
          0x90});            // nop
    reg(REG_AX) = 0x6000;
    cpu_queue_interrupt(cpu, 8);
    // With IF clear the queued vector 8 cannot be delivered, so this step only runs the
    // instructions and the request stays in the queue for the nested step.
    cpu->flags &= ~FLAG_IF;  // keep it waiting in the first step
    step();
    cpu->flags |= FLAG_IF;
    cpu->ip = CODE_IP;
    // Cleared so that the 1000h expected below can come only from the MOV SP executed again in the
    // nested step.
    reg(REG_SP) = 0;
    EXPECT_EQ(cpu_step(cpu, 1), RUN_CONTINUE);  // nested: no delivery either way
    EXPECT_EQ(cpu->sregs[SEG_SS], 0x6000);
    EXPECT_EQ(reg(REG_SP), 0x1000);
    // Two bytes for MOV SS and three for MOV SP. The chaining covers one instruction only, so the
    // NOP has not run.
    EXPECT_EQ(cpu->ip, CODE_IP + 5);
    // The request is still waiting although IF was set: a step at depth 1 delivers nothing.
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
    // Queued only now, when SS and SP both hold their new values. Because the pair runs in one
    // step, no interrupt can push onto the new segment with the old SP.
    cpu_queue_interrupt(cpu, 8);
    step();  // delivered only now, onto the new stack
    EXPECT_EQ(core_->vectors_seen, (std::vector<uint8_t>{8}));
    // The service has returned and the NOP is still to come, so delivery took a step of its own.
    EXPECT_EQ(cpu->ip, CODE_IP + 5);
}

TEST_F(CpuTest, PopSsDoesNotChainTheNextInstruction) {
    // The popped value equals the current SS, so the stack does not move.
    mem_write16(cpu, STACK_SEG, STACK_TOP, 0x4000);
    code({0x17,    // pop ss
          0x40});  // inc ax
    step();
    // POP SS ends its step like other instructions, unlike MOV SS; INC AX has not run, as AX = 0
    // confirms.
    EXPECT_EQ(cpu->ip, CODE_IP + 1);
    EXPECT_EQ(reg(REG_AX), 0);
}

TEST_F(CpuTest, OverrideOfALoadOfSsDoesNotReachTheNextInstruction) {
    code({0x26, 0x8E, 0x17,  // mov ss, [es:bx]
          0x8B, 0x07});      // mov ax, [bx]
    // The two segments hold different words at offset 10h. If the override leaked into the chained
    // MOV, AX would receive 4000h instead of 1111h.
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
    // Four bytes are laid out but CX asks for three, so copying one too many would put A3h at
    // offset 23h, where 0 is expected.
    for (int i = 0; i < 4; ++i) mem_write8(cpu, DATA_SEG, uint16_t(0x10 + i), uint8_t(0xA0 + i));
    reg(REG_SI) = 0x10;
    reg(REG_DI) = 0x20;
    reg(REG_CX) = 3;
    cpu_queue_interrupt(cpu, 8);
    // The waiting interrupt is masked, so nothing may cut the copy short: one step must bring CX
    // to 0.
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

TEST_F(CpuTest, RepWithZeroCountSkipsTheInstructionAndItsPrefixes) {
    // The second form has an override between REP and the opcode. All three bytes must be skipped,
    // not just the REP and the byte behind it.
    for (auto bytes : {std::vector<uint8_t>{0xF3, 0xA4}, std::vector<uint8_t>{0xF3, 0x26, 0xA6}}) {
        SCOPED_TRACE(bytes.size());
        cpu->ip = CODE_IP;
        code_at(CODE_SEG, CODE_IP, bytes);
        reg(REG_CX) = 0;
        // CMPSB would write flags if it ran even once, so the saved word proves that it did not.
        uint16_t flags = cpu->flags;
        step();
        EXPECT_EQ(cpu->ip, CODE_IP + bytes.size());
        EXPECT_EQ(reg(REG_SI), 0);
        EXPECT_EQ(reg(REG_DI), 0);
        EXPECT_EQ(cpu->flags, flags);
    }
}

TEST_F(CpuTest, RepeatedCompareAndScanStopOnTheZeroFlag) {
    const char* a = "HELLO";
    // Differs from the first string at index 3, so a compare runs four times: the index registers
    // end at 4 and CX at 5 - 4 = 1.
    const char* b = "HELP!";
    for (int i = 0; i < 5; ++i) {
        mem_write8(cpu, DATA_SEG, uint16_t(i), uint8_t(a[i]));
        mem_write8(cpu, EXTRA_SEG, uint16_t(i), uint8_t(b[i]));
        // A second copy of the first string, used as an equal partner in the last part of the
        // test.
        mem_write8(cpu, 0x5000, uint16_t(i), uint8_t(a[i]));
    }
    code({0xF3, 0xA6});  // repe cmpsb
    reg(REG_CX) = 5;
    step();
    EXPECT_EQ(reg(REG_SI), 4);  // stopped after L/P
    EXPECT_EQ(reg(REG_CX), 1);
    // 4Ch - 50h borrows (CF), has bit 7 set (SF) and leaves six one bits (PF). The low digit Ch -
    // 0 does not borrow, so AF stays clear.
    EXPECT_EQ(cpu->flags & ARITHMETIC_FLAGS, FLAG_CF | FLAG_SF | FLAG_PF);  // 'L' - 'P' = FCh

    cpu->ip = CODE_IP;
    code({0xF2, 0xAE});  // repne scasb
    // The scan covers "HELP!" in the extra segment and finds 'P' at index 3. DI ends one past the
    // match, because it is advanced before the loop tests ZF.
    reg(REG_DI) = 0;
    reg(REG_CX) = 5;
    reg(REG_AX) = 'P';
    step();
    EXPECT_EQ(reg(REG_DI), 4);
    EXPECT_EQ(reg(REG_CX), 1);
    EXPECT_EQ(cpu->flags & ARITHMETIC_FLAGS, FLAG_ZF | FLAG_PF);

    cpu->ip = CODE_IP;
    code({0xF3, 0x26, 0xA6});  // repe cmpsb with ES: source
    // The destination of CMPSB is addressed through ES as well, so both operands now come from
    // segment 5000h.
    cpu->sregs[SEG_ES] = 0x5000;
    reg(REG_SI) = 0;
    reg(REG_DI) = 0;
    reg(REG_CX) = 5;
    step();
    // With no difference the count is what ends the loop, and ZF still reports the equality of the
    // last pair.
    EXPECT_EQ(reg(REG_CX), 0);  // ES:SI against ES:DI, all equal
    EXPECT_EQ(cpu->flags & ARITHMETIC_FLAGS, FLAG_ZF | FLAG_PF);
    EXPECT_EQ(cpu->ip, CODE_IP + 3);
    EXPECT_EQ(cpu->seg_override, 0);
}

TEST_F(CpuTest, OverrideBeforeRepAppliesToEveryRepetition) {
    // The override comes before REP here, the other order than in the compare test above.
    code({0x26, 0xF3, 0xA5});  // es: rep movsw
    for (int i = 0; i < 6; ++i) mem_write8(cpu, EXTRA_SEG, uint16_t(0x100 + i), uint8_t(i + 1));
    reg(REG_SI) = 0x100;
    reg(REG_DI) = 0x200;
    reg(REG_CX) = 3;
    step();
    EXPECT_EQ(mem_read16(cpu, EXTRA_SEG, 0x200), 0x0201);
    // The third word is the one that matters: 0605h can arrive only if the override is still in
    // force for the last repetition. Dropping it after the first would read the data segment
    // instead.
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
    // Executes STD alone; the whole REP STOSW follows in the second step.
    step();
    step();
    // DF makes each word store lower DI by 2, and the subtraction wraps at 16 bits.
    EXPECT_EQ(reg(REG_DI), 0xFFFE);  // 4, 2, 0, then wraps
    EXPECT_EQ(mem_read16(cpu, EXTRA_SEG, 0x0000), 0xBEEF);
    EXPECT_EQ(mem_read16(cpu, EXTRA_SEG, 0x0004), 0xBEEF);
    // Gives LODSW a word different from the BEEFh still in AX.
    mem_write16(cpu, DATA_SEG, 0x0000, 0x1234);
    reg(REG_SI) = 0;
    step();
    EXPECT_EQ(reg(REG_AX), 0x1234);
    // SI wraps below 0 just as DI did.
    EXPECT_EQ(reg(REG_SI), 0xFFFE);
}

TEST_F(CpuTest, RepeatedStoreOverItsOwnOpcodeFollowsTheNewByte) {
    // rep stosb whose first store turns its own opcode into INC AX: the next
    // repetition decodes INC AX, which (not being a string instruction) runs
    // once and ends the loop.
    code({0xF3, 0xAA});
    cpu->sregs[SEG_ES] = CODE_SEG;
    // Points at the STOSB opcode behind the REP prefix, and AL holds 40h, the opcode of INC AX.
    reg(REG_DI) = CODE_IP + 1;
    reg(REG_AX) = 0x40;
    reg(REG_CX) = 5;
    step();
    // Only the one STOSB was counted. The INC AX that ended the loop leaves CX alone.
    EXPECT_EQ(reg(REG_CX), 4);
    EXPECT_EQ(reg(REG_AX), 0x41);
    EXPECT_EQ(reg(REG_DI), CODE_IP + 2);
    // No second store took place; the byte behind the instruction is still 0.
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
    // REP does not count CX down for an instruction that is not a string instruction.
    EXPECT_EQ(reg(REG_CX), 3);
    EXPECT_EQ(cpu->ip, CODE_IP + 2);
    step();
    // CX receives the word from the extra segment, so the override behind the REPNE prefix is
    // honoured too.
    EXPECT_EQ(reg(REG_CX), 0x7777);
    EXPECT_EQ(cpu->ip, CODE_IP + 6);
    EXPECT_EQ(cpu->seg_override, 0);
    // A string instruction would be skipped with CX = 0, whereas this MOV must still run.
    reg(REG_CX) = 0;  // also with CX = 0, and an instruction that reloads CX ends
    step();
    EXPECT_EQ(reg(REG_CX), 5);
    EXPECT_EQ(cpu->ip, CODE_IP + 10);
}

TEST_F(CpuTest, RepeatedHaltStopsTheMachine) {
    code({0xF3, 0xF4});  // rep hlt
    reg(REG_CX) = 2;
    // The stop has to get out of the REP handling and become the result of the step, even with CX
    // = 2.
    EXPECT_EQ(step(), RUN_STOP);
}

struct MessageCase {
    const char* name;
    std::vector<uint8_t> code;
    // Compared exactly, line end included; an empty text demands that nothing is printed.
    const char* message;
    // Shows how much was consumed. An invalid opcode takes one byte, so OpC0 stops before its
    // second byte, while an invalid group form takes ModRM and displacement: Grp4Sub7 ends at
    // CODE_IP + 4.
    uint16_t ip_after;
    // The invalid opcodes queue vector 6. The invalid group forms only print their message and
    // queue nothing.
    std::vector<uint8_t> queued;
    int result;
};

class MessageTest : public CpuTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(MessageTest, PrintsAndGoesOn) {
    const MessageCase& c = GetParam();
    code_at(CODE_SEG, CODE_IP, c.code);
    // Saved before the step, because no form in the table may change them. For Lock this also
    // shows that the INC AX behind the prefix is left for the next step.
    uint16_t flags = cpu->flags, ax = reg(REG_AX);
    std::string messages;
    EXPECT_EQ(step_capturing(&messages), c.result);
    EXPECT_EQ(messages, c.message);
    EXPECT_EQ(cpu->ip, c.ip_after);
    EXPECT_EQ(queue(), c.queued);
    EXPECT_EQ(cpu->flags, flags);
    EXPECT_EQ(reg(REG_AX), ax);
    // An unchanged SP shows that vector 6 was only queued and not entered within the same step.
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
    // Prints the message and queues vector 6. The capture around it keeps the expected text out of
    // the test output.
    step();
    ::testing::internal::GetCapturedStderr();
    // Delivers the vector; INC AX still has to wait for a further step.
    step();
    EXPECT_EQ(core_->vectors_seen, (std::vector<uint8_t>{6}));
    EXPECT_EQ(cpu->ip, CODE_IP + 1);  // the trap returned to the byte after 0F
}

TEST_F(CpuTest, PushAndPopOfSp) {
    code({0x54,    // push sp
          0x5C});  // pop sp
    reg(REG_SP) = 0x0100;
    step();
    // The value stored is SP from before the push, not the decremented 00FEh.
    EXPECT_EQ(mem_read16(cpu, STACK_SEG, 0x00FE), 0x0100);
    EXPECT_EQ(reg(REG_SP), 0x00FE);
    mem_write16(cpu, STACK_SEG, 0x00FE, 0x4321);
    // The popped word replaces SP after the increment; otherwise 4323h would remain.
    step();
    EXPECT_EQ(reg(REG_SP), 0x4321);
}

TEST_F(CpuTest, FlagWordLoads) {
    code({0x9D,    // popf
          0xCF});  // iret
    mem_write16(cpu, STACK_SEG, STACK_TOP, 0x0000);
    step();
    // POPF forces bits 12 to 15 and bit 1 to one whatever the stack holds. IRET below loads the
    // word as it is, so the same zero gives 0000h there.
    EXPECT_EQ(cpu->flags, 0xF002);
    // POPF has moved SP up by 2, so the three words for IRET start at STACK_TOP + 2, in the order
    // IP, CS, FLAGS.
    mem_write16(cpu, STACK_SEG, STACK_TOP + 2, 0x0102);  // IP
    mem_write16(cpu, STACK_SEG, STACK_TOP + 4, CODE_SEG);
    mem_write16(cpu, STACK_SEG, STACK_TOP + 6, 0x0000);  // FLAGS
    step();
    EXPECT_EQ(cpu->flags, 0x0000);
    EXPECT_EQ(cpu->ip, 0x0102);
    // Written at 1000:0102, where the IRET has just gone.
    code({0x9E,    // sahf
          0x9F});  // lahf
    reg(REG_AX) = 0xFF00;
    step();
    // SAHF replaces the low byte as a whole and keeps the high byte, which was 0.
    EXPECT_EQ(cpu->flags, 0x00FF);  // bits 1, 3 and 5 too
    reg(REG_AX) = 0;
    step();
    EXPECT_EQ(reg(REG_AX), 0xFF00);
}

TEST_F(CpuTest, LoopAndJcxz) {
    code({0xE2, 0x10});  // loop +10h
    reg(REG_CX) = 1;
    step();
    EXPECT_EQ(reg(REG_CX), 0);
    EXPECT_EQ(cpu->ip, CODE_IP + 2);
    cpu->ip = CODE_IP;
    // CX is decremented before it is tested, so a start at 0 wraps to FFFFh and the jump is taken:
    // 2 bytes of code plus 10h.
    step();
    EXPECT_EQ(reg(REG_CX), 0xFFFF);
    EXPECT_EQ(cpu->ip, CODE_IP + 0x12);

    cpu->ip = CODE_IP;
    code({0xE1, 0x10});  // loopz with ZF clear falls through
    // CX is still far from 0, so ZF alone decides that this loop ends.
    cpu->flags &= ~FLAG_ZF;
    step();
    EXPECT_EQ(cpu->ip, CODE_IP + 2);
    cpu->ip = CODE_IP;
    code({0xE0, 0xFE});  // loopnz jumps back onto itself
    // The displacement FEh is -2, exactly the length of the instruction. IP is therefore
    // unchanged, and the next code() overwrites the same place.
    step();
    EXPECT_EQ(cpu->ip, CODE_IP);
    code({0xE3, 0x05});  // jcxz
    reg(REG_CX) = 0;
    step();
    EXPECT_EQ(cpu->ip, CODE_IP + 7);
}

TEST_F(CpuTest, JumpsWrapWithinTheSegment) {
    cpu->ip = 0xFFF0;
    code({0xEB, 0x10});  // jmp short +10h
    step();
    // FFF0h + 2 + 10h = 10002h, cut to 16 bits; CS takes no carry.
    EXPECT_EQ(cpu->ip, 0x0002);
    EXPECT_EQ(cpu->sregs[SEG_CS], CODE_SEG);
    cpu->ip = 0xFFFF;  // the displacement byte is fetched from offset 0
    code_at(CODE_SEG, 0xFFFF, {0xEB});
    code_at(CODE_SEG, 0x0000, {0x05});
    step();
    // After the displacement byte at offset 0 the next IP is 1, and 1 + 5 = 6.
    EXPECT_EQ(cpu->ip, 0x0006);
}

TEST_F(CpuTest, ConditionalJumps) {
    struct Case {
        uint8_t op;
        uint16_t flags;
        bool taken;
    };
    // The signed conditions compare SF with OF: 7Ch is taken with SF alone but not with SF and OF
    // together. 7Eh and 7Fh bring in ZF as well.
    const Case cases[] = {
        {0x70, FLAG_OF, true},
        {0x71, FLAG_OF, false},
        {0x72, FLAG_CF, true},
        {0x73, FLAG_CF, false},
        {0x74, FLAG_ZF, true},
        {0x75, 0, true},
        {0x76, FLAG_ZF, true},
        {0x76, 0, false},
        {0x77, 0, true},
        {0x77, FLAG_CF, false},
        {0x78, FLAG_SF, true},
        {0x79, FLAG_SF, false},
        {0x7A, FLAG_PF, true},
        {0x7B, FLAG_PF, false},
        {0x7C, FLAG_SF, true},
        {0x7C, FLAG_SF | FLAG_OF, false},
        {0x7D, FLAG_OF, false},
        {0x7D, 0, true},
        {0x7E, FLAG_ZF, true},
        {0x7E, FLAG_OF, true},
        {0x7E, FLAG_SF | FLAG_OF, false},
        {0x7F, 0, true},
        {0x7F, FLAG_SF, false},
        {0x7F, FLAG_ZF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.op) << " flags " << c.flags);
        cpu->ip = CODE_IP;
        code({c.op, 0xFC});  // jcc -4
        // Replaces the whole word, so no flag of the previous case carries over.
        cpu->flags = uint16_t(0xF002 | c.flags);
        step();
        // A taken jump adds -4 to the address behind the two bytes, which gives CODE_IP - 2.
        EXPECT_EQ(cpu->ip, c.taken ? CODE_IP - 2 : CODE_IP + 2);
    }
}

TEST_F(CpuTest, CallsAndReturns) {
    code({0xE8, 0x10, 0x00});  // call +10h
    step();
    // The displacement counts from the end of the three-byte call: 3 + 10h = 13h.
    EXPECT_EQ(cpu->ip, CODE_IP + 0x13);
    EXPECT_EQ(stack_word(0), CODE_IP + 3);
    // code() follows CS:IP, so the return is placed right at the call's target.
    code({0xC2, 0x04, 0x00});  // ret 4
    step();
    EXPECT_EQ(cpu->ip, CODE_IP + 3);
    // The return address brings SP back to STACK_TOP, and the operand then drops 4 more bytes.
    EXPECT_EQ(reg(REG_SP), STACK_TOP + 4);

    reg(REG_SP) = STACK_TOP;
    cpu->ip = CODE_IP;
    // The pointer is stored offset first, then segment.
    code({0x9A, 0x34, 0x12, 0x00, 0x50});  // call 5000:1234
    step();
    EXPECT_EQ(cpu->sregs[SEG_CS], 0x5000);
    EXPECT_EQ(cpu->ip, 0x1234);
    // CS is pushed before IP, so IP lies on top and RETF takes the words back in reverse.
    EXPECT_EQ(stack_word(0), CODE_IP + 5);
    EXPECT_EQ(stack_word(2), CODE_SEG);
    code({0xCB});  // retf
    step();
    EXPECT_EQ(cpu->sregs[SEG_CS], CODE_SEG);
    EXPECT_EQ(cpu->ip, CODE_IP + 5);
    EXPECT_EQ(reg(REG_SP), STACK_TOP);
}

TEST_F(CpuTest, IndirectFarCallAndJumpThroughMemory) {
    // A far pointer in memory: the offset word at 40h and the segment word two bytes on.
    mem_write16(cpu, DATA_SEG, 0x40, 0x0222);
    mem_write16(cpu, DATA_SEG, 0x42, 0x6000);
    reg(REG_BX) = 0x40;
    code({0xFF, 0x1F});  // call far [bx]
    step();
    EXPECT_EQ(cpu->sregs[SEG_CS], 0x6000);
    EXPECT_EQ(cpu->ip, 0x0222);
    EXPECT_EQ(stack_word(0), CODE_IP + 2);
    EXPECT_EQ(stack_word(2), CODE_SEG);

    code({0x26, 0xFF, 0x2F});  // jmp far [es:bx]
    // The extra segment holds a different pointer at the same offset, so ignoring the override
    // would jump to 6000:0222 again.
    mem_write16(cpu, EXTRA_SEG, 0x40, 0x0333);
    mem_write16(cpu, EXTRA_SEG, 0x42, 0x7000);
    step();
    EXPECT_EQ(cpu->sregs[SEG_CS], 0x7000);
    EXPECT_EQ(cpu->ip, 0x0333);

    // The register form takes BX itself as the new IP and does not read memory at 40h.
    code({0xFF, 0xE3});  // jmp bx
    step();
    EXPECT_EQ(cpu->ip, 0x0040);
}

TEST_F(CpuTest, FarPointerLoadsTakeTheSegmentWordTwoPhysicalBytesOn) {
    code({0xC5, 0x36, 0xFF, 0xFF});  // lds si, [0FFFFh]
    // The offset word starts at the last byte of the segment, and the following bytes simply
    // continue in physical memory; nothing wraps to DS:0000.
    cpu->ram[DS0 + 0xFFFF] = 0x78;
    cpu->ram[DS0 + 0x10000] = 0x56;
    cpu->ram[DS0 + 0x10001] = 0x34;
    cpu->ram[DS0 + 0x10002] = 0x12;
    step();
    EXPECT_EQ(reg(REG_SI), 0x5678);
    EXPECT_EQ(cpu->sregs[SEG_DS], 0x1234);

    // F000:FFFE is physical FFFFEh. The offset word fills the last two bytes of the 1 MB, and the
    // segment word, at 100000h, wraps to address 0.
    cpu->sregs[SEG_DS] = 0xF000;  // pointer in the last bytes of memory
    cpu->ip = CODE_IP;
    code({0xC4, 0x3E, 0xFE, 0xFF});  // les di, [0FFFEh]
    cpu->ram[0xFFFFE] = 0x11;
    cpu->ram[0xFFFFF] = 0x22;
    cpu->ram[0x00000] = 0x33;
    cpu->ram[0x00001] = 0x44;
    step();
    EXPECT_EQ(reg(REG_DI), 0x2211);
    EXPECT_EQ(cpu->sregs[SEG_ES], 0x4433);
}

TEST_F(CpuTest, LeaStoresTheOffsetOnly) {
    code({0x8D, 0x40, 0xFE,  // lea ax, [bx+si-2]
          0x8D, 0xCB});      // lea cx, bx (register form)
    reg(REG_BX) = 0x1000;
    reg(REG_SI) = 0x0001;
    reg(REG_CX) = 0x7777;
    step();
    // 1000h + 1 - 2 = 0FFFh. No memory is read.
    EXPECT_EQ(reg(REG_AX), 0x0FFF);
    step();
    // A register has no address, so this CPU stores 0; the 7777h set before shows that CX really
    // is written.
    EXPECT_EQ(reg(REG_CX), 0);
}

TEST_F(CpuTest, ExchangeXlatAndConversions) {
    code({0x87, 0xD8,  // xchg ax, bx
          0x93,        // xchg ax, bx
          0x86, 0xE0,  // xchg al, ah
          0xD7,        // xlat
          0x98,        // cbw
          0x99,        // cwd
          0xD6});      // salc
    reg(REG_AX) = 0x1234;
    reg(REG_BX) = 0x0080;
    step();
    EXPECT_EQ(reg(REG_AX), 0x0080);
    EXPECT_EQ(reg(REG_BX), 0x1234);
    // The one-byte exchange undoes the first one, so AX and BX are back at their start values.
    step();
    EXPECT_EQ(reg(REG_AX), 0x1234);
    step();
    EXPECT_EQ(reg(REG_AX), 0x3412);
    // XLAT reads DS:[BX + AL], with BX = 0080h and AL = 12h after the exchange of the halves. The
    // value 85h has bit 7 set, so the two sign extensions that follow have something to spread.
    mem_write8(cpu, DATA_SEG, 0x0080 + 0x12, 0x85);
    step();
    EXPECT_EQ(reg(REG_AX), 0x3485);
    step();
    EXPECT_EQ(reg(REG_AX), 0xFF85);
    step();
    EXPECT_EQ(reg(REG_DX), 0xFFFF);
    // SALC fills AL with copies of CF, so 85h becomes FFh while AH keeps its FFh.
    cpu->flags |= FLAG_CF;
    step();
    EXPECT_EQ(reg(REG_AX), 0xFFFF);
}

TEST_F(CpuTest, PortsPassValuesWithoutAWidth) {
    code({0xE4, 0x61,  // in al, 61h
          0xED,        // in ax, dx
          0xE6, 0x42,  // out 42h, al
          0xEF});      // out dx, ax
    // The test core answers each port read with this word, whatever the width of the IN.
    core_->in_value = 0x1234;
    reg(REG_AX) = 0x5500;
    reg(REG_DX) = 0x0201;
    step();
    // The byte form keeps only the low half of 1234h.
    EXPECT_EQ(reg(REG_AX), 0x5534);  // AH kept
    step();
    EXPECT_EQ(reg(REG_AX), 0x1234);
    step();
    step();
    EXPECT_EQ(core_->ins, (std::vector<uint16_t>{0x61, 0x201}));
    // The byte OUT passes AL alone, 34h, and the word OUT all of AX in one call, not split over
    // two ports.
    EXPECT_EQ(core_->outs, (std::vector<std::pair<uint16_t, uint16_t>>{{0x42, 0x34}, {0x201, 0x1234}}));
}

TEST_F(CpuTest, IntoEntersOnlyWithOverflow) {
    code({0xCE,    // into
          0xCE});  // into
    step();
    // With OF clear INTO just moves on, and nothing is pushed.
    EXPECT_EQ(cpu->ip, CODE_IP + 1);
    cpu->flags |= FLAG_OF | FLAG_TF;
    step();
    EXPECT_EQ(cpu->sregs[SEG_CS], 0xF000);
    // Vector 4 points to 1100h + 4 in the trap segment. It is entered within the same step,
    // whereas a divide error waits in the queue for the next one.
    EXPECT_EQ(cpu->ip, 0x1104);
    // The return address is the one behind the second INTO, so the service does not run it again.
    EXPECT_EQ(stack_word(0), CODE_IP + 2);
    EXPECT_EQ(stack_word(4), 0x0202 | FLAG_OF | FLAG_TF);  // FLAGS as the INTO found them
    EXPECT_EQ(cpu->flags, 0x0002 | FLAG_OF | FLAG_TF);     // only IF is cleared on entry
}

}  // namespace
