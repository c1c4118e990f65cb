// Results and flags of the computing instructions, each run as machine code
// on AX/BX/CX/DX with the flags given, including the cases where the 8086
// leaves a flag undefined and this CPU fixes a rule.
#include "cpu/arithmetic.h"
#include "cpu_fixture.h"

namespace {

constexpr uint16_t CF = FLAG_CF, PF = FLAG_PF, AF = FLAG_AF, ZF = FLAG_ZF, SF = FLAG_SF, OF = FLAG_OF;
constexpr uint16_t ALL = CF | PF | AF | ZF | SF | OF;

struct FlagCase {
    const char* name;
    std::vector<uint8_t> code;
    uint16_t ax, bx, cx, dx;
    uint16_t flags_before;  // arithmetic flags set before the instruction
    uint16_t ax_after;
    uint16_t set;    // flags that must be set afterwards
    uint16_t clear;  // flags that must be clear afterwards
    int dx_after = -1;
    std::vector<uint8_t> queued = {};
};

class FlagTest : public CpuTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(FlagTest, ResultAndFlags) {
    const FlagCase& c = GetParam();
    code_at(CODE_SEG, CODE_IP, c.code);
    reg(REG_AX) = c.ax;
    reg(REG_BX) = c.bx;
    reg(REG_CX) = c.cx;
    reg(REG_DX) = c.dx;
    cpu->flags = uint16_t(0x0202 | c.flags_before);
    EXPECT_EQ(step(), RUN_CONTINUE);
    EXPECT_EQ(reg(REG_AX), c.ax_after);
    if (c.dx_after >= 0) {
        EXPECT_EQ(reg(REG_DX), c.dx_after);
    }
    EXPECT_EQ(cpu->flags & c.set, c.set) << std::hex << cpu->flags;
    EXPECT_EQ(cpu->flags & c.clear, 0) << std::hex << cpu->flags;
    EXPECT_EQ(cpu->flags & ~ALL, 0x0202);
    EXPECT_EQ(queue(), c.queued);
    EXPECT_EQ(cpu->ip, CODE_IP + c.code.size());
}

INSTANTIATE_TEST_SUITE_P(
    Rules, FlagTest,
    ::testing::Values(
        FlagCase{
            "AddAlToZero", {0x04, 0x80}, 0x0080, 0, 0, 0, 0, 0x0000, CF | OF | ZF | PF, SF | AF},  // add al,
                                                                                                   // 80h
        FlagCase{
            "AddAxSignedOverflow", {0x05, 0x01, 0x00}, 0x7FFF, 0, 0, 0, 0, 0x8000, OF | SF | AF, CF | ZF},
        FlagCase{
            "AdcWithCarryIn", {0x14, 0xFF}, 0x0000, 0, 0, 0, CF, 0x0000, CF | AF | ZF, SF | OF},  // adc al,
                                                                                                  // 0FFh
        FlagCase{"SubBorrow", {0x2C, 0x01}, 0x0000, 0, 0, 0, 0, 0x00FF, CF | AF | SF, OF | ZF},   // sub al, 1
        FlagCase{
            "SbbWithBorrowIn", {0x1D, 0x00, 0x00}, 0x0000, 0, 0, 0, CF, 0xFFFF, CF | AF | SF, ZF},  // sbb ax,
                                                                                                    // 0
        FlagCase{"CmpKeepsTheOperand", {0x3D, 0x00, 0x80}, 0x0000, 0, 0, 0, 0, 0x0000, CF | OF | SF, ZF},
        FlagCase{
            "AndKeepsAf", {0x24, 0x00}, 0x00FF, 0, 0, 0, AF | CF | OF, 0x0000, ZF | PF | AF, CF | OF | SF},
        FlagCase{
            "OrSetsSign", {0x09, 0xD8}, 0x0001, 0x8000, 0, 0, CF | OF, 0x8001, SF, CF | OF | ZF | PF},  // or
                                                                                                        // ax,
                                                                                                        // bx
        FlagCase{"XorWithItself", {0x31, 0xC0}, 0x1234, 0, 0, 0, 0, 0x0000, ZF | PF, SF | CF},  // xor ax, ax
        FlagCase{
            "TestStoresNothing", {0xA8, 0x80}, 0x0080, 0, 0, 0, 0, 0x0080, SF, ZF | CF | OF},  // test al, 80h
        FlagCase{"IncAlWrapsKeepingCarry", {0xFE, 0xC0}, 0x00FF, 0, 0, 0, CF, 0x0000, ZF | AF | CF, OF | SF},
        FlagCase{"IncAlOverflow", {0xFE, 0xC0}, 0x007F, 0, 0, 0, 0, 0x0080, OF | AF | SF, CF | ZF},
        FlagCase{"DecAxOverflow", {0x48}, 0x8000, 0, 0, 0, 0, 0x7FFF, OF | AF, SF | ZF},   // dec ax
        FlagCase{"DecAlToZero", {0xFE, 0xC8}, 0x0001, 0, 0, 0, AF, 0x0000, ZF, AF | OF},   // dec al
        FlagCase{"NegZero", {0xF6, 0xD8}, 0x0000, 0, 0, 0, CF, 0x0000, ZF | PF, CF | OF},  // neg al
        FlagCase{"NegMostNegative", {0xF6, 0xD8}, 0x0080, 0, 0, 0, 0, 0x0080, CF | OF | SF, ZF},
        FlagCase{"NegWord", {0xF7, 0xD8}, 0x0001, 0, 0, 0, 0, 0xFFFF, CF | SF | AF | PF, OF | ZF},  // neg ax
        FlagCase{"NotChangesNoFlag", {0xF7, 0xD0}, 0x00FF, 0, 0, 0, ALL, 0xFF00, ALL, 0},           // not ax
        FlagCase{"WordParityFromTheLowByte", {0x05, 0x00, 0x01}, 0x0000, 0, 0, 0, 0, 0x0100, PF, ZF},
        FlagCase{
            "ShlOutOfTheSign", {0xD0, 0xE0}, 0x00C0, 0, 0, 0, OF, 0x0080, CF | SF, OF | ZF},  // shl al, 1
        FlagCase{"ShlIntoTheSign", {0xD0, 0xE0}, 0x0040, 0, 0, 0, CF, 0x0080, OF | SF, CF},
        FlagCase{"ShrByZeroChangesNothing", {0xD3, 0xE8}, 0x8001, 0, 0x0000, 0, CF | ZF, 0x8001, CF | ZF, OF},
        FlagCase{"ShrByThirtyTwoChangesNothing", {0xD3, 0xE8}, 0x8001, 0, 0x0020, 0, PF, 0x8001, PF, CF | ZF},
        FlagCase{
            "ShrPastTheWidth", {0xD2, 0xE8}, 0x00FF, 0, 0x0009, 0, CF, 0x0000, ZF | PF, CF},  // shr al, cl
        FlagCase{
            "SarPastTheWidth", {0xD2, 0xF8}, 0x0080, 0, 0x0009, 0, 0, 0x00FF, CF | SF, ZF},  // sar al, cl
        FlagCase{"SarByOne", {0xD0, 0xF8}, 0x0081, 0, 0, 0, OF, 0x00C0, CF | SF, OF},        // sar al, 1
        FlagCase{
            "ShlWordBySeventeen", {0xD3, 0xE0}, 0xFFFF, 0, 0x0011, 0, CF, 0x0000, ZF | PF, CF},  // shl ax, cl
        FlagCase{"ShlSubOperationSix", {0xD0, 0xF0}, 0x0081, 0, 0, 0, 0, 0x0002, CF | OF, ZF},
        FlagCase{
            "ShiftCountAnd1F", {0xD2, 0xE0}, 0x0001, 0, 0x0021, 0, 0, 0x0002, 0, CF | ZF},  // shl al, cl=33
        FlagCase{"RolByTheWidth", {0xD2, 0xC0}, 0x0081, 0, 0x0008, 0, OF, 0x0081, CF | OF, 0},  // rol al, cl
        FlagCase{"RolByTheWidthKeepsOf", {0xD2, 0xC0}, 0x0081, 0, 0x0008, 0, 0, 0x0081, CF, OF},
        FlagCase{"RolByOne", {0xD0, 0xC0}, 0x0081, 0, 0, 0, 0, 0x0003, CF | OF, 0},              // rol al, 1
        FlagCase{"RorByNine", {0xD2, 0xC8}, 0x0001, 0, 0x0009, 0, 0, 0x0080, CF | OF, 0},        // ror al, cl
        FlagCase{"RclByNineIsIdentity", {0xD2, 0xD0}, 0x0055, 0, 0x0009, 0, CF, 0x0055, CF, 0},  // rcl al, cl
        FlagCase{"RcrByOne", {0xD0, 0xD8}, 0x0001, 0, 0, 0, CF, 0x0080, CF | OF, 0},             // rcr al, 1
        FlagCase{"RclWordThroughCarry", {0xD1, 0xD0}, 0x8000, 0, 0, 0, 0, 0x0000, CF | OF, 0},   // rcl ax, 1
        FlagCase{"RotateKeepsSzpAndAf",
                 {0xD0, 0xC0},
                 0x0000,
                 0,
                 0,
                 0,
                 ZF | PF | AF | SF,
                 0x0000,
                 ZF | PF | AF | SF,
                 CF},
        FlagCase{"MulByte", {0xF6, 0xE3}, 0x0010, 0x0010, 0, 0, ZF, 0x0100, CF | OF | ZF, 0},  // mul bl
        FlagCase{"MulByteFits", {0xF6, 0xE3}, 0x0010, 0x0002, 0, 0, CF | OF, 0x0020, 0, CF | OF},
        FlagCase{
            "MulWord", {0xF7, 0xE3}, 0x1234, 0x0100, 0, 0x9999, 0, 0x3400, CF | OF, 0, 0x0012},  // mul bx
        FlagCase{"ImulByte", {0xF6, 0xEB}, 0x00FF, 0x0080, 0, 0, 0, 0x0080, CF | OF, 0},         // imul bl
        FlagCase{"ImulByteFits", {0xF6, 0xEB}, 0x00FF, 0x00FF, 0, 0, CF, 0x0001, 0, CF | OF},
        FlagCase{
            "ImulWordNegative", {0xF7, 0xEB}, 0xFFFF, 0x0002, 0, 0, 0, 0xFFFE, 0, CF | OF, 0xFFFF},  // imul
                                                                                                     // bx
        FlagCase{"DivByteTooLarge", {0xF6, 0xF3}, 0x0100, 0x0001, 0, 0, 0, 0x0100, 0, 0, -1, {0}},   // div bl
        FlagCase{
            "DivByZero", {0xF7, 0xF3}, 0x1234, 0x0000, 0, 0x0001, 0, 0x1234, 0, 0, 0x0001, {0}},  // div bx
        FlagCase{"DivWord", {0xF7, 0xF3}, 0x0007, 0x0002, 0, 0x0001, 0, 0x8003, 0, 0, 0x0001},  // 10007h / 2
        FlagCase{
            "IdivTruncatesTowardsZero", {0xF7, 0xF9}, 0xFFF9, 0, 0x0002, 0xFFFF, 0, 0xFFFD, 0, 0, 0xFFFF},
        FlagCase{
            "IdivOverflow", {0xF7, 0xF9}, 0x0000, 0, 0xFFFF, 0x8000, 0, 0x0000, 0, 0, 0x8000, {0}},  // idiv
                                                                                                     // cx
        FlagCase{"IdivByteMostNegativeFits", {0xF6, 0xFB}, 0xFF80, 0x0001, 0, 0, 0, 0x0080, 0, 0},  // idiv bl
        FlagCase{"IdivByteRemainderSign", {0xF6, 0xFB}, 0xFFF9, 0x0002, 0, 0, 0, 0xFFFD, 0, 0},     // -7/2
        FlagCase{"DaaBothCorrections", {0x27}, 0x009A, 0, 0, 0, 0, 0x0000, CF | AF | ZF | PF, SF},  // daa
        FlagCase{"DaaAfterAddWithHalfCarry", {0x27}, 0x0010, 0, 0, 0, AF, 0x0016, AF, CF},
        FlagCase{"DaaNothingToDo", {0x27}, 0x0015, 0, 0, 0, 0, 0x0015, 0, AF | CF},
        FlagCase{"DaaKeepsOf", {0x27}, 0x0015, 0, 0, 0, OF, 0x0015, OF, 0},
        FlagCase{"DasLowBorrow", {0x2F}, 0x0003, 0, 0, 0, AF, 0x00FD, CF | AF | SF, ZF},  // das
        FlagCase{"AaaCarryReachesAh", {0x37}, 0x00FA, 0, 0, 0, 0, 0x0200, CF | AF, 0},    // aaa
        FlagCase{"AaaNothingToDo", {0x37}, 0x0135, 0, 0, 0, CF, 0x0105, 0, CF | AF},
        FlagCase{"AasBorrowReachesAh", {0x3F}, 0x0205, 0, 0, 0, AF, 0x000F, CF | AF, 0},           // aas
        FlagCase{"AamBaseTen", {0xD4, 0x0A}, 0x003F, 0, 0, 0, ZF | CF, 0x0603, PF | CF, ZF | SF},  // aam
        FlagCase{"AamBaseZeroIsADivideError", {0xD4, 0x00}, 0x003F, 0, 0, 0, 0, 0x003F, 0, 0, -1, {0}},
        FlagCase{"AadBaseTen", {0xD5, 0x0A}, 0x0603, 0, 0, 0, OF | CF | AF, 0x003F, OF | CF | AF, ZF},  // aad
        // adc [bx], ax
        FlagCase{"AdcMemoryReadModifyWrite", {0x11, 0x07}, 0x0001, 0x0000, 0, 0, CF, 0x0001, 0, CF | ZF}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CpuTest, AddThenDaaGivesDecimal) {
    code({0x04, 0x07,  // add al, 7
          0x27});      // daa
    reg(REG_AX) = 0x0009;
    step();
    EXPECT_EQ(reg(REG_AX), 0x0010);
    EXPECT_TRUE(flag(FLAG_AF));
    EXPECT_FALSE(flag(FLAG_PF));
    step();
    EXPECT_EQ(reg(REG_AX), 0x0016);
    EXPECT_TRUE(flag(FLAG_AF));
    EXPECT_FALSE(flag(FLAG_CF));
}

TEST_F(CpuTest, DivideErrorEntersVectorZeroAfterTheInstruction) {
    code({0xF6, 0xF3,  // div bl
          0x90});
    reg(REG_AX) = 0x0100;
    reg(REG_BX) = 0x0001;
    step();
    EXPECT_EQ(queue(), (std::vector<uint8_t>{0}));
    step();  // delivered: the service runs and returns after the DIV
    EXPECT_EQ(core_->vectors_seen, (std::vector<uint8_t>{0}));
    EXPECT_EQ(cpu->ip, CODE_IP + 2);
    EXPECT_EQ(reg(REG_AX), 0x0100);
}

TEST(ParityTableTest, MarksEvenCountsOfOneBits) {
    const std::pair<int, bool> cases[] = {{0x00, true},  {0x01, false}, {0x03, true}, {0x80, false},
                                          {0x7F, false}, {0xFF, true},  {0x96, true}, {0x07, false}};
    for (auto [b, even] : cases) {
        SCOPED_TRACE(b);
        EXPECT_EQ(parity_table[b], even ? FLAG_PF : 0);
    }
}

TEST(ArithmeticTest, ShiftFunctionsWorkOnValuesAlone) {
    const AluResult r = alu_shift<true>(SH_SAR, 0x0202, 0x8000, 15);
    EXPECT_EQ(r.value, 0xFFFF);
    EXPECT_EQ(r.flags & FLAG_CF, 0);  // bit 14 of 8000h
    const AluResult s = alu_shift<true>(SH_SHL, 0x0202, 0x0001, 16);
    EXPECT_EQ(s.value, 0x0000);
    EXPECT_EQ(s.flags & FLAG_CF, FLAG_CF);  // bit 0 shifted out last
    const AluResult rcr = alu_shift<true>(SH_RCR, 0x0202 | FLAG_CF, 0x0000, 17);
    EXPECT_EQ(rcr.value, 0x0000);  // 17 = a full turn through CF
    EXPECT_EQ(rcr.flags & FLAG_CF, FLAG_CF);
}

}  // namespace
