// The host-key translation tables on representative keys of each block.
#include <gtest/gtest.h>

#include "data/keymap.h"

namespace {

// Checks samples of the two tables that give PC scan codes: scancode_to_pc is indexed by the SDL
// scancode itself, char_to_pc by the character less CHAR_TO_PC_FIRST. The same pair type serves
// both, with from as a scancode or a character. The last test compares the tables with each other
// over the whole alphabet.
struct Mapping {
    int from;
    int pc;
};

TEST(KeymapTables, ScancodeToPcCoversEachBlock) {
    const Mapping cases[] = {
        {0, 0x00},  {3, 0x00},                           // no key
        {4, 0x1E},  {5, 0x30},  {16, 0x32}, {29, 0x2C},  // A, B, M, Z
        {30, 0x02}, {38, 0x0A}, {39, 0x0B},              // 1, 9, 0
        {40, 0x1C}, {41, 0x01}, {42, 0x0E}, {43, 0x0F}, {44, 0x39}, {45, 0x0C}, {46, 0x0D}, {47, 0x1A},
        {48, 0x1B}, {49, 0x2B}, {50, 0x2B}, {51, 0x27}, {52, 0x28}, {53, 0x29}, {54, 0x33}, {55, 0x34},
        {56, 0x35}, {57, 0x3A}, {58, 0x3B}, {67, 0x44}, {68, 0x57}, {69, 0x58},  // F1, F10, F11, F12
        {70, 0x37}, {71, 0x46}, {72, 0x00}, {73, 0x52}, {74, 0x47}, {75, 0x49}, {76, 0x53}, {77, 0x4F},
        {78, 0x51}, {79, 0x4D}, {80, 0x4B}, {81, 0x50}, {82, 0x48}, {83, 0x45},  // arrows, Num Lock
    };
    for (const Mapping& c : cases) {
        SCOPED_TRACE(c.from);
        EXPECT_EQ(scancode_to_pc[c.from], c.pc);
    }
}

// Characters typed by one key share its code, shifted or not: "/" and "?" are both 0x35, "1" and
// "!" both 0x02. The pairs are those of a US keyboard.
TEST(KeymapTables, CharToPcGivesTheKeyThatTypesIt) {
    const Mapping cases[] = {
        {' ', 0x39},  {'!', 0x02}, {'"', 0x03}, {'&', 0x08}, {'\'', 0x28}, {'*', 0x09},
        {'/', 0x35},  {'0', 0x0B}, {'1', 0x02}, {'9', 0x0A}, {':', 0x27},  {'<', 0x33},
        {'?', 0x35},  {'@', 0x03}, {'A', 0x1E}, {'Q', 0x10}, {'Z', 0x2C},  {'[', 0x1A},
        {'\\', 0x2B}, {'^', 0x07}, {'_', 0x0C}, {'`', 0x29}, {'a', 0x1E},  {'q', 0x10},
        {'z', 0x2C},  {'{', 0x1A}, {'|', 0x2B}, {'}', 0x1B}, {'~', 0x29},
    };
    for (const Mapping& c : cases) {
        SCOPED_TRACE(char(c.from));
        EXPECT_EQ(char_to_pc[c.from - CHAR_TO_PC_FIRST], c.pc);
    }
}

// SDL numbers the letters in a row from 4, while PC codes follow the keyboard's rows. For i = 16
// both cases of Q and scancode 20 must give 0x10.
TEST(KeymapTables, LettersAgreeBetweenTables) {
    for (int i = 0; i < 26; ++i) {
        SCOPED_TRACE(char('A' + i));
        EXPECT_EQ(char_to_pc['A' + i - CHAR_TO_PC_FIRST], scancode_to_pc[4 + i]);
        EXPECT_EQ(char_to_pc['a' + i - CHAR_TO_PC_FIRST], scancode_to_pc[4 + i]);
    }
}

}  // namespace
