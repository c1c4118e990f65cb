// The host-key translation tables on representative keys of each block.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "data/keymap.h"
#include "support/test_rows.h"

namespace {

// Checks the translation from host keys and characters to PC key codes at three levels. Rows of
// index and expected value probe single entries of scancode_to_pc and char_to_pc, and a larger set
// of rows calls pc_key_code with a key usage and modifier bits and compares the whole 16-bit
// result. Two plain loops then tie the levels together, letters across both tables and the high
// byte of unmodified codes against scancode_to_pc. The tests only read and share no state, so they
// can run in any order.
struct Mapping {
    int from;
    int pc;
};

class ScancodeToPc : public testing::TestWithParam<Mapping> {};

// The row's number indexes the table directly with no range check, so a new row must stay below
// SCANCODE_TO_PC_COUNT.
TEST_P(ScancodeToPc, CoversEachBlock) { EXPECT_EQ(scancode_to_pc[GetParam().from], GetParam().pc); }

// Test names come from the index, not the result, so 49 and 50 can both expect 2Bh, but a repeated
// index would give two tests the same name, which googletest rejects.
INSTANTIATE_TEST_SUITE_P(
    KeymapTables, ScancodeToPc,
    testing::ValuesIn(std::vector<Mapping>{
        {0, 0x00},  {3, 0x00},                           // no key
        {4, 0x1E},  {5, 0x30},  {16, 0x32}, {29, 0x2C},  // A, B, M, Z
        {30, 0x02}, {38, 0x0A}, {39, 0x0B},              // 1, 9, 0
        {40, 0x1C}, {41, 0x01}, {42, 0x0E}, {43, 0x0F}, {44, 0x39}, {45, 0x0C}, {46, 0x0D}, {47, 0x1A},
        {48, 0x1B}, {49, 0x2B}, {50, 0x2B}, {51, 0x27}, {52, 0x28}, {53, 0x29}, {54, 0x33}, {55, 0x34},
        {56, 0x35}, {57, 0x3A}, {58, 0x3B}, {67, 0x44}, {68, 0x57}, {69, 0x58},  // F1, F10, F11, F12
        {70, 0x37}, {71, 0x46}, {72, 0x00}, {73, 0x52}, {74, 0x47}, {75, 0x49}, {76, 0x53}, {77, 0x4F},
        {78, 0x51}, {79, 0x4D}, {80, 0x4B}, {81, 0x50}, {82, 0x48}, {83, 0x45},  // arrows, Num Lock
    }),
    [](const testing::TestParamInfo<Mapping>& info) { return "usage_" + std::to_string(info.param.from); });

// A fixture apart from ScancodeToPc although the rows have the same type: googletest runs each row
// through every TEST_P of its fixture, so a shared one would look characters up as usages.
class CharToPc : public testing::TestWithParam<Mapping> {};

TEST_P(CharToPc, GivesTheKeyThatTypesIt) {
    // The table starts at CHAR_TO_PC_FIRST, so a row with a smaller character would index before
    // its beginning.
    EXPECT_EQ(char_to_pc[GetParam().from - CHAR_TO_PC_FIRST], GetParam().pc);
}

INSTANTIATE_TEST_SUITE_P(KeymapTables, CharToPc,
                         testing::ValuesIn(std::vector<Mapping>{
                             {' ', 0x39},  {'!', 0x02}, {'"', 0x03}, {'&', 0x08}, {'\'', 0x28}, {'*', 0x09},
                             {'/', 0x35},  {'0', 0x0B}, {'1', 0x02}, {'9', 0x0A}, {':', 0x27},  {'<', 0x33},
                             {'?', 0x35},  {'@', 0x03}, {'A', 0x1E}, {'Q', 0x10}, {'Z', 0x2C},  {'[', 0x1A},
                             {'\\', 0x2B}, {'^', 0x07}, {'_', 0x0C}, {'`', 0x29}, {'a', 0x1E},  {'q', 0x10},
                             {'z', 0x2C},  {'{', 0x1A}, {'|', 0x2B}, {'}', 0x1B}, {'~', 0x29},
                         }),
                         [](const testing::TestParamInfo<Mapping>& info) {
                             // Hex digits, since googletest names cannot hold punctuation: a space
                             // becomes char_20.
                             char name[16];
                             std::snprintf(name, sizeof name, "char_%02X", unsigned(info.param.from));
                             return std::string(name);
                         });

// Usages 4 to 29 are A to Z in order, so for C, i = 2 and the usage is 6. Both cases must give the
// same scan code, because the table names the key and not the Shift state.
TEST(KeymapTables, LettersAgreeBetweenTables) {
    for (int i = 0; i < 26; ++i) {
        SCOPED_TRACE(char('A' + i));
        EXPECT_EQ(char_to_pc['A' + i - CHAR_TO_PC_FIRST], scancode_to_pc[4 + i]);
        EXPECT_EQ(char_to_pc['a' + i - CHAR_TO_PC_FIRST], scancode_to_pc[4 + i]);
    }
}

// The codes a PC's keyboard BIOS function 00h gives, by key (USB HID usage)
// and modifiers.
struct BiosCodeCase {
    const char* what;
    int usage;
    uint8_t mods;
    // Scan code in the high byte and character in the low one: 1E61h is key 1Eh with 'a' (61h). 0
    // means the key gives no code.
    uint16_t code;
};

class BiosCode : public testing::TestWithParam<BiosCodeCase> {};

TEST_P(BiosCode, AsAPcGivesIt) { EXPECT_EQ(pc_key_code(GetParam().usage, GetParam().mods), GetParam().code); }

// Bits that rows join with |, so one row can hold several modifiers.
constexpr uint8_t S = KEYMOD_SHIFT, C = KEYMOD_CTRL, A = KEYMOD_ALT, N = KEYMOD_NUM_LOCK;

// The combined rows fix the precedence: Alt wins over Ctrl, Ctrl over Shift, and on the keypad
// Shift undoes Num Lock, so 8 gives 4838h with either one and 4800h with both or neither. The last
// rows require 0 for usages outside the table, negative ones included.
INSTANTIATE_TEST_SUITE_P(KeymapTables, BiosCode,
                         testing::ValuesIn(std::vector<BiosCodeCase>{
                             {"a", 4, 0, 0x1E61},
                             {"Shift+a", 4, S, 0x1E41},
                             {"Ctrl+C", 6, C, 0x2E03},
                             {"Ctrl+Z", 29, C, 0x2C1A},
                             {"Ctrl+Shift+C", 6, C | S, 0x2E03},
                             {"Alt+X", 27, A, 0x2D00},
                             {"Alt+Ctrl+X: Alt first", 27, A | C, 0x2D00},
                             {"Alt+1", 30, A, 0x7800},
                             {"Alt+0", 39, A, 0x8100},
                             {"Ctrl+1: nothing", 30, C, 0},
                             {"Ctrl+2: NUL", 31, C, 0x0300},
                             {"Ctrl+6", 35, C, 0x071E},
                             {"Shift+2", 31, S, 0x0340},
                             {"F1", 58, 0, 0x3B00},
                             {"Shift+F1", 58, S, 0x5400},
                             {"Shift+F10", 67, S, 0x5D00},
                             {"Ctrl+F1", 58, C, 0x5E00},
                             {"Ctrl+F10", 67, C, 0x6700},
                             {"Alt+F1", 58, A, 0x6800},
                             {"Alt+F10", 67, A, 0x7100},
                             {"Ctrl+Left", 80, C, 0x7300},
                             {"Ctrl+Right", 79, C, 0x7400},
                             {"Ctrl+Home", 74, C, 0x7700},
                             {"Ctrl+End", 77, C, 0x7500},
                             {"Ctrl+PgUp", 75, C, 0x8400},
                             {"Ctrl+PgDn", 78, C, 0x7600},
                             {"Ctrl+Up: nothing", 82, C, 0},
                             {"Shift+Up", 82, S, 0x4800},
                             {"Tab", 43, 0, 0x0F09},
                             {"Shift+Tab", 43, S, 0x0F00},
                             {"Alt+Tab: nothing", 43, A, 0},
                             {"Enter", 40, 0, 0x1C0D},
                             {"Ctrl+Enter", 40, C, 0x1C0A},
                             {"Ctrl+Backspace", 42, C, 0x0E7F},
                             {"Escape", 41, 0, 0x011B},
                             {"keypad Enter", 88, 0, 0x1C0D},
                             {"keypad /", 84, 0, 0x352F},
                             {"keypad *", 85, 0, 0x372A},
                             {"keypad -", 86, 0, 0x4A2D},
                             {"keypad +", 87, 0, 0x4E2B},
                             {"keypad 8", 96, 0, 0x4800},
                             {"keypad 8, Num Lock", 96, N, 0x4838},
                             {"keypad 8, Num Lock and Shift", 96, N | S, 0x4800},
                             {"keypad 8, Shift", 96, S, 0x4838},
                             {"keypad 5", 93, 0, 0},
                             {"keypad 5, Num Lock", 93, N, 0x4C35},
                             {"keypad 7, Ctrl with Num Lock", 95, C | N, 0x7700},
                             {"keypad point, Num Lock", 99, N, 0x532E},
                             {"Num Lock key", 83, 0, 0},
                             {"no usage", 0, 0, 0},
                             {"past the table", KEY_USAGE_COUNT, 0, 0},
                             {"negative", -1, 0, 0},
                         }),
                         [](const testing::TestParamInfo<BiosCodeCase>& info) {
                             return numbered_test_name(info.index, info.param.what);
                         });

// A key's plain code carries the scan code of the scan code table.
TEST(KeymapTables, PlainCodesAgreeWithTheScanCodeTable) {
    // Unmodified codes only, as modifiers can replace the high byte: Alt+1 gives 78h where the
    // table has 02h.
    for (int usage = 4; usage < SCANCODE_TO_PC_COUNT; ++usage) {
        SCOPED_TRACE(usage);
        const uint16_t code = pc_key_code(usage, 0);
        // Some keys have a scan code but no BIOS code, such as Num Lock (usage 83), which is 45h
        // in the table and 0 here, so a zero code is not compared.
        if (code != 0) {
            EXPECT_EQ(code >> 8, scancode_to_pc[usage]);
        }
    }
}

}  // namespace
