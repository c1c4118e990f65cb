// Results and flags of the computing instructions, each run as machine code
// on AX/BX/CX/DX with the flags given, including the cases where the 8086
// leaves a flag undefined and this CPU fixes a rule.
#include <cstdio>
#include <string>
#include <utility>

#include "cpu/arithmetic.h"
#include "cpu_fixture.h"

namespace {

// The short names live in the unnamed namespace, so they stay local to this file and let a table
// row spell out its flags as a sum of bits.
constexpr uint16_t CF = FLAG_CF, PF = FLAG_PF, AF = FLAG_AF, ZF = FLAG_ZF, SF = FLAG_SF, OF = FLAG_OF;
// The six flags that a row states exactly. The complement of this mask selects the rest of FLAGS,
// which must still read 0x0202 after the instruction.
constexpr uint16_t ALL = CF | PF | AF | ZF | SF | OF;

// One instruction and its outcome: AX (and DX when given) afterwards and the
// exact set of the six arithmetic flags, with the assembly text beside the
// bytes.
struct FlagCase {
    // Becomes the last part of the generated test name, so it must be unique within the table and
    // hold nothing but letters, digits and underscores.
    const char* name;
    // Appears only in failure messages. The bytes in code are what runs, so a change to one has to
    // be made in the other by hand.
    const char* assembly;
    // Exactly one instruction: the test steps once and expects IP to advance by the size of this
    // vector.
    std::vector<uint8_t> code;
    // Loaded before the step even when zero. Shift rows put the count in cx: ShiftCountAnd1F gives
    // CL = 21h, which is masked to 1, so AL goes from 01h to 02h.
    uint16_t ax, bx, cx, dx;
    // Merged with 0x0202 before the step. Rows often set flags that the instruction must clear or
    // must leave alone, since a flag that starts clear cannot show the difference.
    uint16_t flags_before;  // arithmetic flags set before the instruction
    // Compared as a whole word, so byte instructions are also checked for leaving AH alone: inc al
    // on 0x00FF must give 0x0000 and not 0x0100.
    uint16_t ax_after;
    // A flag missing here must be clear. In RolByTheWidth, 81h turned by 8 comes back as 81h, CF
    // takes the 1 bit that went round last, and OF stays set only because it was set before.
    uint16_t flags_after;  // the arithmetic flags afterwards, exactly
    // The default of -1 cannot equal a 16-bit register, so it stands for "DX not checked". A row
    // that needs the queued column but no DX check has to write the -1 itself, as DivByteTooLarge
    // does.
    int dx_after = -1;
    // Vectors pending after the step. The empty default is a check too: an instruction that queues
    // an interrupt unexpectedly fails its row. Divide errors list vector 0.
    std::vector<uint8_t> queued = {};
};

class FlagTest : public CpuTest, public ::testing::WithParamInterface<FlagCase> {};

// Runs one table row: loads registers and flags, steps once, then compares AX, DX if given, FLAGS,
// the queue and IP. DivWord, for example, divides DX:AX = 00010007h by 2 and must leave quotient
// 8003h in AX and remainder 1 in DX.
TEST_P(FlagTest, ResultAndFlags) {
    const FlagCase& c = GetParam();
    SCOPED_TRACE(c.assembly);
    code_at(CODE_SEG, CODE_IP, c.code);
    reg(REG_AX) = c.ax;
    reg(REG_BX) = c.bx;
    reg(REG_CX) = c.cx;
    reg(REG_DX) = c.dx;
    // 0x0202 is IF together with bit 1, the same word a reset leaves. The row's arithmetic flags
    // are added on top, so the starting value of each of the six is known.
    cpu->flags = uint16_t(0x0202 | c.flags_before);
    // This holds for the divide error rows as well: the error only joins the queue in this step,
    // and the result code does not report it.
    EXPECT_EQ(step(), RUN_CONTINUE);
    EXPECT_EQ(reg(REG_AX), c.ax_after);
    // For a word division that fails, this shows that DX keeps the high half of the dividend:
    // IdivOverflow still expects 0x8000 there.
    if (c.dx_after >= 0) {
        EXPECT_EQ(reg(REG_DX), c.dx_after);
    }
    // On failure the message adds the complete FLAGS word in hexadecimal, which is easier to match
    // against the masks than the two decimal values.
    EXPECT_EQ(cpu->flags & ALL, c.flags_after) << std::hex << cpu->flags;
    // IF has to remain set even after a divide error, because interrupt entry, which clears it,
    // does not happen within this step.
    EXPECT_EQ(cpu->flags & ~ALL, 0x0202);
    EXPECT_EQ(queue(), c.queued);
    // IP stands after the complete instruction, immediates included, and also after a DIV that
    // failed. The return address of a divide error therefore does not point back at the DIV.
    EXPECT_EQ(cpu->ip, CODE_IP + c.code.size());
}

// clang-format off
const FlagCase FLAG_CASES[] = {
    // name, assembly, bytes, AX BX CX DX before, flags before, AX after, flags after, [DX after, queued]
    {"AddAlToZero",                  "add al, 0x80",   {0x04, 0x80},       0x0080, 0,      0,      0,      0,                           0x0000, CF | PF | ZF | OF},
    {"AddAxSignedOverflow",          "add ax, 0x1",    {0x05, 0x01, 0x00}, 0x7FFF, 0,      0,      0,      0,                           0x8000, PF | AF | SF | OF},
    {"AdcWithCarryIn",               "adc al, 0xff",   {0x14, 0xFF},       0,      0,      0,      0,      CF,                          0x0000, CF | PF | AF | ZF},
    {"SubBorrow",                    "sub al, 0x1",    {0x2C, 0x01},       0,      0,      0,      0,      0,                           0x00FF, CF | PF | AF | SF},
    {"SbbWithBorrowIn",              "sbb ax, 0x0",    {0x1D, 0x00, 0x00}, 0,      0,      0,      0,      CF,                          0xFFFF, CF | PF | AF | SF},
    {"CmpKeepsTheOperand",           "cmp ax, 0x8000", {0x3D, 0x00, 0x80}, 0,      0,      0,      0,      0,                           0x0000, CF | PF | SF | OF},
    {"AndKeepsAf",                   "and al, 0x0",    {0x24, 0x00},       0x00FF, 0,      0,      0,      CF | AF | OF,                0x0000, PF | AF | ZF},
    {"OrSetsSign",                   "or ax, bx",      {0x09, 0xD8},       0x0001, 0x8000, 0,      0,      CF | OF,                     0x8001, SF},
    {"XorWithItself",                "xor ax, ax",     {0x31, 0xC0},       0x1234, 0,      0,      0,      0,                           0x0000, PF | ZF},
    {"TestStoresNothing",            "test al, 0x80",  {0xA8, 0x80},       0x0080, 0,      0,      0,      0,                           0x0080, SF},
    {"IncAlWrapsKeepingCarry",       "inc al",         {0xFE, 0xC0},       0x00FF, 0,      0,      0,      CF,                          0x0000, CF | PF | AF | ZF},
    {"IncAlOverflow",                "inc al",         {0xFE, 0xC0},       0x007F, 0,      0,      0,      0,                           0x0080, AF | SF | OF},
    {"DecAxOverflow",                "dec ax",         {0x48},             0x8000, 0,      0,      0,      0,                           0x7FFF, PF | AF | OF},
    {"DecAlToZero",                  "dec al",         {0xFE, 0xC8},       0x0001, 0,      0,      0,      AF,                          0x0000, PF | ZF},
    {"NegZero",                      "neg al",         {0xF6, 0xD8},       0,      0,      0,      0,      CF,                          0x0000, PF | ZF},
    {"NegMostNegative",              "neg al",         {0xF6, 0xD8},       0x0080, 0,      0,      0,      0,                           0x0080, CF | SF | OF},
    {"NegWord",                      "neg ax",         {0xF7, 0xD8},       0x0001, 0,      0,      0,      0,                           0xFFFF, CF | PF | AF | SF},
    {"NotChangesNoFlag",             "not ax",         {0xF7, 0xD0},       0x00FF, 0,      0,      0,      CF | PF | AF | ZF | SF | OF, 0xFF00, CF | PF | AF | ZF | SF | OF},
    {"WordParityFromTheLowByte",     "add ax, 0x100",  {0x05, 0x00, 0x01}, 0,      0,      0,      0,      0,                           0x0100, PF},
    {"ShlOutOfTheSign",              "shl al, 1",      {0xD0, 0xE0},       0x00C0, 0,      0,      0,      OF,                          0x0080, CF | SF},
    {"ShlIntoTheSign",               "shl al, 1",      {0xD0, 0xE0},       0x0040, 0,      0,      0,      CF,                          0x0080, SF | OF},
    {"ShrByZeroChangesNothing",      "shr ax, cl",     {0xD3, 0xE8},       0x8001, 0,      0,      0,      CF | ZF,                     0x8001, CF | ZF},
    {"ShrByThirtyTwoChangesNothing", "shr ax, cl",     {0xD3, 0xE8},       0x8001, 0,      0x0020, 0,      PF,                          0x8001, PF},
    {"ShrPastTheWidth",              "shr al, cl",     {0xD2, 0xE8},       0x00FF, 0,      0x0009, 0,      CF,                          0x0000, PF | ZF},
    {"SarPastTheWidth",              "sar al, cl",     {0xD2, 0xF8},       0x0080, 0,      0x0009, 0,      0,                           0x00FF, CF | PF | SF},
    {"SarByOne",                     "sar al, 1",      {0xD0, 0xF8},       0x0081, 0,      0,      0,      OF,                          0x00C0, CF | PF | SF},
    {"ShlWordBySeventeen",           "shl ax, cl",     {0xD3, 0xE0},       0xFFFF, 0,      0x0011, 0,      CF,                          0x0000, PF | ZF},
    {"ShlSubOperationSix",           "db 0xd0",        {0xD0, 0xF0},       0x0081, 0,      0,      0,      0,                           0x0002, CF | OF},
    {"ShiftCountAnd1F",              "shl al, cl",     {0xD2, 0xE0},       0x0001, 0,      0x0021, 0,      0,                           0x0002, 0},
    {"RolByTheWidth",                "rol al, cl",     {0xD2, 0xC0},       0x0081, 0,      0x0008, 0,      OF,                          0x0081, CF | OF},
    {"RolByTheWidthKeepsOf",         "rol al, cl",     {0xD2, 0xC0},       0x0081, 0,      0x0008, 0,      0,                           0x0081, CF},
    {"RolByOne",                     "rol al, 1",      {0xD0, 0xC0},       0x0081, 0,      0,      0,      0,                           0x0003, CF | OF},
    {"RorByNine",                    "ror al, cl",     {0xD2, 0xC8},       0x0001, 0,      0x0009, 0,      0,                           0x0080, CF | OF},
    {"RclByNineIsIdentity",          "rcl al, cl",     {0xD2, 0xD0},       0x0055, 0,      0x0009, 0,      CF,                          0x0055, CF},
    {"RcrByOne",                     "rcr al, 1",      {0xD0, 0xD8},       0x0001, 0,      0,      0,      CF,                          0x0080, CF | OF},
    {"RclWordThroughCarry",          "rcl ax, 1",      {0xD1, 0xD0},       0x8000, 0,      0,      0,      0,                           0x0000, CF | OF},
    {"RotateKeepsSzpAndAf",          "rol al, 1",      {0xD0, 0xC0},       0,      0,      0,      0,      PF | AF | ZF | SF,           0x0000, PF | AF | ZF | SF},
    {"MulByte",                      "mul bl",         {0xF6, 0xE3},       0x0010, 0x0010, 0,      0,      ZF,                          0x0100, CF | ZF | OF},
    {"MulByteFits",                  "mul bl",         {0xF6, 0xE3},       0x0010, 0x0002, 0,      0,      CF | OF,                     0x0020, 0},
    {"MulWord",                      "mul bx",         {0xF7, 0xE3},       0x1234, 0x0100, 0,      0x9999, 0,                           0x3400, CF | OF,                     0x0012},
    {"ImulByte",                     "imul bl",        {0xF6, 0xEB},       0x00FF, 0x0080, 0,      0,      0,                           0x0080, CF | OF},
    {"ImulByteFits",                 "imul bl",        {0xF6, 0xEB},       0x00FF, 0x00FF, 0,      0,      CF,                          0x0001, 0},
    {"ImulWordNegative",             "imul bx",        {0xF7, 0xEB},       0xFFFF, 0x0002, 0,      0,      0,                           0xFFFE, 0,                           0xFFFF},
    {"DivByteTooLarge",              "div bl",         {0xF6, 0xF3},       0x0100, 0x0001, 0,      0,      0,                           0x0100, 0,                           -1,     {0}},
    {"DivByZero",                    "div bx",         {0xF7, 0xF3},       0x1234, 0,      0,      0x0001, 0,                           0x1234, 0,                           0x0001, {0}},
    {"DivWord",                      "div bx",         {0xF7, 0xF3},       0x0007, 0x0002, 0,      0x0001, 0,                           0x8003, 0,                           0x0001},
    {"IdivTruncatesTowardsZero",     "idiv cx",        {0xF7, 0xF9},       0xFFF9, 0,      0x0002, 0xFFFF, 0,                           0xFFFD, 0,                           0xFFFF},
    {"IdivOverflow",                 "idiv cx",        {0xF7, 0xF9},       0,      0,      0xFFFF, 0x8000, 0,                           0x0000, 0,                           0x8000, {0}},
    {"IdivByteMostNegativeFits",     "idiv bl",        {0xF6, 0xFB},       0xFF80, 0x0001, 0,      0,      0,                           0x0080, 0},
    {"IdivByteRemainderSign",        "idiv bl",        {0xF6, 0xFB},       0xFFF9, 0x0002, 0,      0,      0,                           0xFFFD, 0},
    {"DaaBothCorrections",           "daa",            {0x27},             0x009A, 0,      0,      0,      0,                           0x0000, CF | PF | AF | ZF},
    {"DaaAfterAddWithHalfCarry",     "daa",            {0x27},             0x0010, 0,      0,      0,      AF,                          0x0016, AF},
    {"DaaNothingToDo",               "daa",            {0x27},             0x0015, 0,      0,      0,      0,                           0x0015, 0},
    {"DaaKeepsOf",                   "daa",            {0x27},             0x0015, 0,      0,      0,      OF,                          0x0015, OF},
    {"DasLowBorrow",                 "das",            {0x2F},             0x0003, 0,      0,      0,      AF,                          0x00FD, CF | AF | SF},
    {"AaaCarryReachesAh",            "aaa",            {0x37},             0x00FA, 0,      0,      0,      0,                           0x0200, CF | AF},
    {"AaaNothingToDo",               "aaa",            {0x37},             0x0135, 0,      0,      0,      CF,                          0x0105, 0},
    {"AasBorrowReachesAh",           "aas",            {0x3F},             0x0205, 0,      0,      0,      AF,                          0x000F, CF | AF},
    {"AamBaseTen",                   "aam",            {0xD4, 0x0A},       0x003F, 0,      0,      0,      CF | ZF,                     0x0603, CF | PF},
    {"AamBaseZeroIsADivideError",    "aam 0x0",        {0xD4, 0x00},       0x003F, 0,      0,      0,      0,                           0x003F, 0,                           -1,     {0}},
    {"AadBaseTen",                   "aad",            {0xD5, 0x0A},       0x0603, 0,      0,      0,      CF | AF | OF,                0x003F, CF | PF | AF | OF},
    {"AdcMemoryReadModifyWrite",     "adc [bx], ax",   {0x11, 0x07},       0x0001, 0,      0,      0,      CF,                          0x0001, 0},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rules, FlagTest, ::testing::ValuesIn(FLAG_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks that AF survives from one instruction to the next in real FLAGS, which the single-step
// table cannot show: DAA depends on the half carry left by the ADD.
TEST_F(CpuTest, AddThenDaaGivesDecimal) {
    code({0x04, 0x07,  // add al, 7
          0x27});      // daa
    reg(REG_AX) = 0x0009;
    step();
    EXPECT_EQ(reg(REG_AX), 0x0010);
    EXPECT_EQ(cpu->flags & ALL, AF);  // 9 + 7 carries out of bit 3; 10h has odd parity
    step();
    // AL = 10h has a low digit of 0, which needs no correction by itself. The AF from the ADD
    // makes DAA add 6, and 10h + 6 = 16h is the decimal sum of 9 and 7.
    EXPECT_EQ(reg(REG_AX), 0x0016);
    EXPECT_EQ(cpu->flags & ALL, AF);  // the low digit corrected, the high one not
}

// Follows a divide error over two steps: the DIV queues vector 0, and the next step delivers it.
// Delivery relies on IF being set, as it is after a reset.
TEST_F(CpuTest, DivideErrorEntersVectorZeroAfterTheInstruction) {
    code({0xF6, 0xF3,  // div bl
          0x90});
    // 0100h divided by 1 gives 100h, one more than AL can hold, so the quotient overflows although
    // the divisor is not zero.
    reg(REG_AX) = 0x0100;
    reg(REG_BX) = 0x0001;
    step();
    EXPECT_EQ(queue(), (std::vector<uint8_t>{0}));
    step();  // delivered: the service runs and returns after the DIV
    // The vector reached the service through the trap, not a handler in program code, so entry,
    // service and return fit into this one step.
    EXPECT_EQ(core_->vectors_seen, (std::vector<uint8_t>{0}));
    // The frame held the address behind the two-byte DIV. The NOP there has not run yet, since a
    // step that runs a service executes no instruction.
    EXPECT_EQ(cpu->ip, CODE_IP + 2);
    // The failed division stored neither quotient nor remainder, and the service returned without
    // changing AX.
    EXPECT_EQ(reg(REG_AX), 0x0100);
}

// A byte and whether it has an even number of 1 bits.
class ParityTableTest : public ::testing::TestWithParam<std::pair<int, bool>> {};

// Spot checks of the table that parity is looked up in, one byte per instance. 96h is 10010110b
// with four 1 bits, so it is marked; 07h has three and is not.
TEST_P(ParityTableTest, MarksEvenCountsOfOneBits) {
    const auto [b, even] = GetParam();
    // An entry is the flag's own bit or 0, not true or 1, so it can be merged into a FLAGS word
    // without shifting.
    EXPECT_EQ(parity_table[b], even ? FLAG_PF : 0);
}

// The values include no bits, all bits, a single bit at either end, and odd and even counts
// between, so an entry that looked at only part of the byte would show up.
INSTANTIATE_TEST_SUITE_P(Bytes, ParityTableTest,
                         ::testing::Values(std::pair{0x00, true}, std::pair{0x01, false},
                                           std::pair{0x03, true}, std::pair{0x80, false},
                                           std::pair{0x7F, false}, std::pair{0xFF, true},
                                           std::pair{0x96, true}, std::pair{0x07, false}),
                         [](const ::testing::TestParamInfo<std::pair<int, bool>>& info) {
                             // Room for the letter b, two hex digits and the terminator, with
                             // space to spare; snprintf would cut a longer text short, not overrun
                             // the array.
                             char name[8];
                             // The leading letter and the hex digits are legal in a test name, and
                             // different bytes give different names, which the test framework
                             // requires.
                             std::snprintf(name, sizeof name, "b%02X", info.param.first);
                             return std::string(name);
                         });

// A shift of value v by count from the FLAGS word flags: the result and the new word.
AluResult shifted(unsigned op, uint16_t flags, uint32_t v, uint32_t count) {
    // Splits the flags into the form the shift code works on. The shift updates this object in
    // place, which is how its flag results get back here.
    ArithFlags a = arith_unpack(flags);
    // The template argument true selects the word form: bit 15 is the sign, and a rotate through
    // carry turns 17 bits.
    const uint32_t r = alu_shift<true>(op, a, v, count);
    // Packing must come after the shift. It takes the old word as well, because the bits outside
    // the arithmetic flags, such as IF, come from there and not from the unpacked form.
    return {uint16_t(r), arith_pack(flags, a)};
}

// Calls the shift code directly, with no core, memory or decoding, so a failure here points at the
// arithmetic and not at the way an instruction reaches it.
TEST(ArithmeticTest, ShiftFunctionsWorkOnValuesAlone) {
    // The sign is copied into each vacated place, so after 15 shifts all 16 bits are 1. The last
    // bit to leave was a 0, which keeps CF clear.
    const AluResult r = shifted(SH_SAR, 0x0202, 0x8000, 15);
    EXPECT_EQ(r.value, 0xFFFF);
    EXPECT_EQ(r.flags, 0x0202 | SF | PF);  // CF is bit 14 of 8000h
    // A count equal to the width is not reduced to 0. Fifteen shifts bring the 1 to bit 15, and
    // the sixteenth moves it into CF and leaves zero.
    const AluResult s = shifted(SH_SHL, 0x0202, 0x0001, 16);
    EXPECT_EQ(s.value, 0x0000);
    EXPECT_EQ(s.flags, 0x0202 | CF | ZF | PF);  // bit 0 shifted out last
    // The 16 bits and CF form a ring of 17 places, so 17 steps bring both the value and the carry
    // back to where they began.
    const AluResult rcr = shifted(SH_RCR, 0x0202 | FLAG_CF, 0x0000, 17);
    EXPECT_EQ(rcr.value, 0x0000);  // 17 = a full turn through CF
    // ZF and PF stay clear although the value is zero: rotates change CF and, for a count of 1,
    // OF, but do not judge the result.
    EXPECT_EQ(rcr.flags, 0x0202 | CF);
}

// Only a shift or rotate by 1 sets OF; one by any other count leaves it as it
// was, also where the result (and with it SF, ZF and PF) changes.
TEST(ArithmeticTest, ShiftsByOtherCountsKeepOverflow) {
    for (unsigned op : {SH_ROL, SH_ROR, SH_RCL, SH_RCR, SH_SHL, SH_SHR, SH_SAR}) {
        // Both starting values are needed: with one alone, code that forced OF to that value would
        // pass. The cast gives the two list elements the same type, without which the loop would
        // not compile.
        for (uint16_t of : {uint16_t(0), FLAG_OF}) {
            for (uint32_t count : {2u, 5u, 15u}) {
                const AluResult r = shifted(op, uint16_t(0x0202 | of), 0x4321, count);
                EXPECT_EQ(r.flags & FLAG_OF, of) << "op " << op << " by " << count;
            }
        }
        // The counterpart with count 1. The value 2 with CF clear becomes 4 or 1 in each
        // operation, the sign never changes, and so OF must go from set to clear.
        EXPECT_EQ(shifted(op, 0x0202 | FLAG_OF, 0x0002, 1).flags & FLAG_OF, 0) << "op " << op << " by 1";
    }
}

// Every FLAGS word comes back whole through the interpreter's form of its
// arithmetic bits, also those no result gives (ZF with SF, ZF without PF).
TEST(ArithmeticTest, EveryFlagsWordSurvivesUnpackingAndPacking) {
    // The counter is wider than a FLAGS word on purpose: a 16-bit one would wrap from FFFFh to 0
    // and the loop would never end.
    for (uint32_t f = 0; f < 0x10000; ++f) {
        const ArithFlags a = arith_unpack(uint16_t(f));
        // ASSERT ends the test at the first bad word, where EXPECT could print tens of thousands
        // of failures for one mistake.
        ASSERT_EQ(arith_pack(uint16_t(f), a), f);
        // The three readers must agree with the original bits without packing first. For f = 00C0h
        // both ZF and SF have to read as set, though no single result is zero and negative at
        // once.
        ASSERT_EQ(zero_flag(a), (f & ZF) != 0) << f;
        ASSERT_EQ(sign_flag(a), (f & SF) != 0) << f;
        ASSERT_EQ(parity_flag(a), (f & PF) != 0) << f;
    }
}

}  // namespace
