// Decoding and execution: addressing forms and their segments, immediates after
// the displacement, segment-register moves, far pointers, LEA, XCHG, XLAT and
// the conversions.
#include <cstdio>
#include <string>
#include <vector>

#include "cpu_fixture.h"

namespace {

// A word placed at a physical address and read back by MOV AX, r/m16.
struct AddressingCase {
    // Used as the generated test name, so it must be unique and free of spaces and punctuation.
    const char* name;
    const char* assembly;
    // The size of this vector, prefixes included, is also the distance IP must advance.
    std::vector<uint8_t> code;
    uint16_t bx, bp, si, di;
    // Where the low byte goes; the high byte follows at the next physical address. For BpMinus2,
    // BP = 0100h plus FFFEh wraps to 00FEh, which is then added to the base of SS.
    uint32_t physical;
};

class AddressingTest : public CpuTest, public ::testing::WithParamInterface<AddressingCase> {};

// Places a marker word at the address the row names and runs one MOV. A wrong base register,
// segment or displacement reads somewhere else and does not bring ABCDh into AX.
TEST_P(AddressingTest, ReadsTheWordAtTheExpectedAddress) {
    const AddressingCase& c = GetParam();
    SCOPED_TRACE(c.assembly);
    code_at(CODE_SEG, CODE_IP, c.code);
    reg(REG_BX) = c.bx;
    reg(REG_BP) = c.bp;
    reg(REG_SI) = c.si;
    reg(REG_DI) = c.di;
    // Written straight into ram and not through mem_write16, so an error in the address
    // calculation cannot cancel itself out between writing and reading.
    cpu->ram[c.physical] = 0xCD;
    cpu->ram[c.physical + 1] = 0xAB;
    EXPECT_EQ(step(), RUN_CONTINUE);
    EXPECT_EQ(reg(REG_AX), 0xABCD);
    EXPECT_EQ(cpu->ip, CODE_IP + c.code.size());
    // An override lasts for one instruction. If it were left set, the next memory access would use
    // the wrong segment.
    EXPECT_EQ(cpu->seg_override, 0);
}

// Segment bases as physical addresses, a segment being counted in units of 16 bytes.
// SumWrapsInTheSegment adds FFF0h and 20h to 10010h, keeps 0010h, and only then adds DS0.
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

// The immediate starts after the displacement, so a wrong displacement length would misread both
// it and the following instructions. The three lengths, 6, 3 and 3 bytes, make up the final IP.
TEST_F(CpuTest, ImmediatesFollowTheDisplacement) {
    code({0xC7, 0x06, 0x00, 0x01, 0x34, 0x12,  // mov word [0100h], 1234h
          0x83, 0xC0, 0xFF,                    // add ax, -1
          0x80, 0xC3, 0xFF});                  // add bl, 0FFh
    reg(REG_AX) = 5;
    reg(REG_BX) = 0x1201;
    step();
    EXPECT_EQ(mem_read16(cpu, DATA_SEG, 0x0100), 0x1234);
    step();
    // Opcode 83h extends its immediate byte with the sign: FFh becomes FFFFh, and 5 + FFFFh leaves
    // 4 in 16 bits. Without the extension AX would be 0104h.
    EXPECT_EQ(reg(REG_AX), 4);
    step();
    EXPECT_EQ(reg(REG_BX), 0x1200);  // BH untouched by the byte carry
    EXPECT_EQ(cpu->ip, CODE_IP + 12);
}

// The reg field has three bits but there are four segment registers. Number 4 reads as 0 and
// ignores writes, while 7 reads as CS.
TEST_F(CpuTest, SegmentRegisterMovesWithAbsentRegisters) {
    code({0x8C, 0xE0,    // mov ax, sreg4
          0x8E, 0xE3,    // mov sreg4, bx
          0x8E, 0xC3,    // mov es, bx
          0x8C, 0xF9});  // mov cx, sreg7 (CS)
    // A value other than 0, so that the zero read from the absent register is seen to be stored
    // and not merely left over.
    reg(REG_AX) = 0x7777;
    reg(REG_BX) = 0x1357;
    step();
    EXPECT_EQ(reg(REG_AX), 0);
    step();
    // ES is the one to watch: keeping just the low two bits of the field would turn 4 into 0 and
    // overwrite it.
    EXPECT_EQ(cpu->sregs[SEG_ES], EXTRA_SEG);
    EXPECT_EQ(cpu->sregs[SEG_DS], DATA_SEG);
    step();
    EXPECT_EQ(cpu->sregs[SEG_ES], 0x1357);
    step();
    // Masking the number to two bits would have given DS here, since 7 & 3 = 3.
    EXPECT_EQ(reg(REG_CX), CODE_SEG);
}

// All four bytes of the pointer are read from consecutive physical addresses. From offset FFFFh
// they run on past the segment's 64 KB and do not restart at offset 0.
TEST_F(CpuTest, FarPointerLoadsTakeTheSegmentWordTwoPhysicalBytesOn) {
    code({0xC5, 0x36, 0xFF, 0xFF});  // lds si, [0FFFFh]
    cpu->ram[DS0 + 0xFFFF] = 0x78;
    cpu->ram[DS0 + 0x10000] = 0x56;
    cpu->ram[DS0 + 0x10001] = 0x34;
    cpu->ram[DS0 + 0x10002] = 0x12;
    step();
    EXPECT_EQ(reg(REG_SI), 0x5678);
    EXPECT_EQ(cpu->sregs[SEG_DS], 0x1234);

    // DS has to be set anew in any case, because the LDS above replaced it with 1234h.
    cpu->sregs[SEG_DS] = 0xF000;  // pointer in the last bytes of memory
    cpu->ip = CODE_IP;
    code({0xC4, 0x3E, 0xFE, 0xFF});  // les di, [0FFFEh]
    cpu->ram[0xFFFFE] = 0x11;
    cpu->ram[0xFFFFF] = 0x22;
    // The pointer starts at FFFFEh, so its segment word falls beyond the last byte of memory and
    // is taken from physical 0 and 1.
    cpu->ram[0x00000] = 0x33;
    cpu->ram[0x00001] = 0x44;
    step();
    EXPECT_EQ(reg(REG_DI), 0x2211);
    EXPECT_EQ(cpu->sregs[SEG_ES], 0x4433);
}

// LEA computes the offset without reading memory: 1000h + 1 - 2 = 0FFFh. With a register as
// operand there is no address, and the destination receives 0.
TEST_F(CpuTest, LeaStoresTheOffsetOnly) {
    code({0x8D, 0x40, 0xFE,  // lea ax, [bx+si-2]
          0x8D, 0xCB});      // lea cx, bx (register form)
    reg(REG_BX) = 0x1000;
    reg(REG_SI) = 0x0001;
    // A marker that makes the 0 from the register form visible as a real store.
    reg(REG_CX) = 0x7777;
    step();
    EXPECT_EQ(reg(REG_AX), 0x0FFF);
    step();
    EXPECT_EQ(reg(REG_CX), 0);
}

// One program whose steps build on each other: each instruction takes AX as the previous one left
// it, so inserting or reordering an instruction changes the later expectations.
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
    step();
    EXPECT_EQ(reg(REG_AX), 0x1234);
    step();
    EXPECT_EQ(reg(REG_AX), 0x3412);
    // XLAT reads at BX + AL. After the two exchanges BX is 0080h again, and the byte swap left 12h
    // in AL, so the table entry lies at offset 0092h.
    mem_write8(cpu, DATA_SEG, 0x0080 + 0x12, 0x85);
    step();
    // Only AL is replaced; AH keeps the 34h from the swap.
    EXPECT_EQ(reg(REG_AX), 0x3485);
    step();
    // Bit 7 of 85h is set, so CBW fills AH with ones. That makes AX negative, and CWD in turn
    // fills DX.
    EXPECT_EQ(reg(REG_AX), 0xFF85);
    step();
    EXPECT_EQ(reg(REG_DX), 0xFFFF);
    // SALC copies CF into all bits of AL, so the flag is set by hand. AH is already FFh, and AX
    // goes from FF85h to FFFFh.
    cpu->flags |= FLAG_CF;
    step();
    EXPECT_EQ(reg(REG_AX), 0xFFFF);
}

}  // namespace
