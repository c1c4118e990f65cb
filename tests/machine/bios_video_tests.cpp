// Video BIOS (int 10h): teletype, scrolling, modes, palette and DAC, and the
// character generator, through the typed functions and the handler.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/fonts.h"
#include "guest_fixture.h"
#include "machine/bios_video.h"
#include "machine/memory_map.h"
#include "machine/video_state.h"
#include "service_test_support.h"
#include "support/test_rows.h"

namespace {

// Checks the video BIOS on a text screen filled with a known pattern: a test sets the cursor,
// registers or guest memory, makes one or more calls, then compares cells, palette, DAC and glyphs
// with what the pattern or a copy taken earlier predicts. The fixtures build on each other, the
// font tests adding a font table in guest memory and a copy of the glyphs at the start. Later
// calls in a test often reuse registers set for earlier ones, so the order of the lines matters.
// The last group runs guest programs and checks the results they stored as well as the machine
// they leave behind.
constexpr uint32_t SCREEN = memmap::TEXT_VIDEO;

// Gives each test a full screen and the means to read and change it. Both the cells and the cursor
// are plain bytes in guest memory, so a test can place the cursor anywhere, even off the screen,
// without going through the BIOS.
class BiosVideo : public ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // Every cell gets a character naming its row and column, attribute 1Eh.
        for (int r = 0; r < 25; r++) {
            for (int c = 0; c < 80; c++) put_cell(r, c, cell_char(r, c), 0x1E);
        }
    }
    // The codes run from 'A' (65) to 114 ('r'), so no cell starts as 0 and a cleared cell is
    // always told apart. Moving down a row adds 7 and moving right adds 1, modulo 50, so a scroll
    // by one or two rows changes each character: (1, 5) holds 'A' + 12, which is 'M'.
    static uint8_t cell_char(int r, int c) { return uint8_t('A' + (r * 7 + c) % 50); }
    void put_cell(int r, int c, uint8_t ch, uint8_t attr) {
        // A row takes 160 bytes, two for each of 80 cells, with the character at the even address
        // and its attribute after it. This stride is fixed here and does not follow the column
        // count in the BIOS data.
        poke(SCREEN + 160 * r + 2 * c, ch);
        poke(SCREEN + 160 * r + 2 * c + 1, attr);
    }
    uint8_t char_at(int r, int c) const { return peek(SCREEN + 160 * r + 2 * c); }
    uint8_t attr_at(int r, int c) const { return peek(SCREEN + 160 * r + 2 * c + 1); }
    void set_cursor(int r, int c) {
        poke(memmap::BDA_CURSOR_ROW, uint8_t(r));
        poke(memmap::BDA_CURSOR_COL, uint8_t(c));
    }
    int cursor_row() const { return peek(memmap::BDA_CURSOR_ROW); }
    int cursor_col() const { return peek(memmap::BDA_CURSOR_COL); }
};

// --- teletype -------------------------------------------------------------

TEST_F(BiosVideo, TeletypeWritesCharacterKeepsAttributeAndAdvances) {
    set_cursor(3, 10);
    // 'x' is 120, past the last pattern character 114, so finding it proves the write.
    teletype_output(m.get(), 'x');
    EXPECT_EQ(char_at(3, 10), 'x');
    EXPECT_EQ(attr_at(3, 10), 0x1E);
    EXPECT_EQ(cursor_row(), 3);
    EXPECT_EQ(cursor_col(), 11);
}

TEST_F(BiosVideo, TeletypeAtLastCellWrapsAndScrollsScreen) {
    set_cursor(24, 79);
    teletype_output(m.get(), 'A');
    // The letter went to (24, 79) and moved up with the scroll.
    EXPECT_EQ(char_at(23, 79), 'A');
    EXPECT_EQ(char_at(0, 5), cell_char(1, 5));
    EXPECT_EQ(char_at(22, 0), cell_char(23, 0));
    // The row that scrolls in is blank in a particular way: character 0, not a space, and
    // attribute 07h, not the 1Eh that the old row had.
    for (int c = 0; c < 80; c++) {
        ASSERT_EQ(char_at(24, c), 0) << c;
        ASSERT_EQ(attr_at(24, c), 0x07) << c;
    }
    EXPECT_EQ(cursor_row(), 24);
    EXPECT_EQ(cursor_col(), 0);
}

// One control character sent from (row, col), and the cursor position it must leave.
struct TeletypeControlCase {
    const char* name;
    int row, col;
    uint8_t c;
    int want_row, want_col;
    int cleared_col;  // column whose character byte becomes 0, or -1
};

class TeletypeControl : public BiosVideo, public testing::WithParamInterface<TeletypeControlCase> {};

// Compares the whole screen, not just the cursor, so a control character that was drawn as a glyph
// or that scrolled the screen would fail. Backspace stores a 0 at its new position but keeps the
// attribute there; at column 0 it cannot step back and clears column 0 itself.
TEST_P(TeletypeControl, MovesTheCursor) {
    const TeletypeControlCase& k = GetParam();
    set_cursor(k.row, k.col);
    teletype_output(m.get(), k.c);
    EXPECT_EQ(cursor_row(), k.want_row);
    EXPECT_EQ(cursor_col(), k.want_col);
    for (int r = 0; r < 25; r++) {
        for (int c = 0; c < 80; c++) {
            uint8_t want = (r == k.row && c == k.cleared_col) ? 0 : cell_char(r, c);
            ASSERT_EQ(char_at(r, c), want) << r << "," << c;
            ASSERT_EQ(attr_at(r, c), 0x1E);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Characters, TeletypeControl,
                         testing::ValuesIn(std::vector<TeletypeControlCase>{
                             {"BackspaceAtColumnZeroClearsColumnZero", 4, 0, 0x08, 4, 0, 0},
                             {"BackspaceStepsBackAndClears", 4, 9, 0x08, 4, 8, 8},
                             {"CarriageReturn", 4, 9, 0x0D, 4, 0, -1},
                             {"LineFeedMovesDown", 4, 9, 0x0A, 5, 9, -1},
                             {"LineFeedOnRow23NoScroll", 23, 9, 0x0A, 24, 9, -1},
                             {"BellDoesNothing", 4, 9, 0x07, 4, 9, -1},
                         }),
                         RowName());

// Unlike the wrap after the last column, a line feed keeps the column, here 7, while the screen
// moves up below it.
TEST_F(BiosVideo, TeletypeLineFeedOnLastRowScrolls) {
    set_cursor(24, 7);
    teletype_output(m.get(), 0x0A);
    EXPECT_EQ(char_at(0, 0), cell_char(1, 0));
    EXPECT_EQ(char_at(24, 7), 0);
    EXPECT_EQ(cursor_row(), 24);
    EXPECT_EQ(cursor_col(), 7);
}

TEST_F(BiosVideo, TeletypeWithFortyColumnsWrapsAndScrollsFortyCells) {
    // Only the column count changes: a row still takes 160 bytes, so cells 40 to 79 of each row
    // still exist in memory and can be checked for stray moves.
    poke(memmap::BDA_COLUMNS, 40);
    set_cursor(24, 39);
    teletype_output(m.get(), 'z');
    EXPECT_EQ(cursor_row(), 24);
    EXPECT_EQ(cursor_col(), 0);
    EXPECT_EQ(char_at(23, 39), 'z');
    // Cells past the column count are not moved.
    EXPECT_EQ(char_at(23, 40), cell_char(23, 40));
    EXPECT_EQ(char_at(24, 40), cell_char(24, 40));
    EXPECT_EQ(char_at(24, 39), 0);
}

TEST_F(BiosVideo, TeletypeWithCursorFarOffScreenStaysInMemory) {
    // A column count of 255 and a cursor on row 255: cells up to B8000h +
    // 160 x 255 + 2 x 254, still inside the megabyte.
    poke(memmap::BDA_COLUMNS, 255);
    set_cursor(255, 254);
    // The byte at index RAM_SIZE lies just past the emulated megabyte. A mark there shows any
    // write that runs over the end; other tests use the same mark.
    cpu->ram[RAM_SIZE] = 0x5A;
    for (int i = 0; i < 600; i++) teletype_output(m.get(), uint8_t('a' + i % 26));
    // Characters 0, 255 and 510 went to column 254; the row stays where it is.
    EXPECT_EQ(peek(memmap::TEXT_VIDEO + 160 * 255 + 2 * 254), 'a' + 510 % 26);
    EXPECT_EQ(cursor_row(), 255);
    // Character 0 fills column 254 and wraps. Each further 255 characters fill one row, so
    // character 510 ends the second of them and characters 511 to 599, 89 in all, leave the cursor
    // in column 89.
    EXPECT_EQ(cursor_col(), 600 - 511);
    EXPECT_EQ(cpu->ram[RAM_SIZE], 0x5A);
}

// --- scrolling ------------------------------------------------------------

TEST_F(BiosVideo, ScrollByMoreThanWindowClearsOnlyTheWindow) {
    // The arguments are lines, attribute, top, left, bottom and right, with the last row and
    // column included. The window has 6 rows, so 20 lines leave nothing to move and it is only
    // cleared.
    video_scroll_up(m.get(), 20, 0x4F, 5, 0, 10, 79);
    for (int r = 0; r < 25; r++) {
        for (int c = 0; c < 80; c++) {
            bool inside = r >= 5 && r <= 10;
            ASSERT_EQ(char_at(r, c), inside ? 0 : cell_char(r, c)) << r << "," << c;
            ASSERT_EQ(attr_at(r, c), inside ? 0x4F : 0x1E);
        }
    }
}

TEST_F(BiosVideo, ScrollMovesWindowContentsAndFillsBottomRows) {
    video_scroll_up(m.get(), 2, 0x70, 3, 10, 8, 20);
    for (int r = 0; r < 25; r++) {
        for (int c = 0; c < 80; c++) {
            bool inside = r >= 3 && r <= 8 && c >= 10 && c <= 20;
            uint8_t want_char = cell_char(r, c), want_attr = 0x1E;
            // Rows 3 to 6 take the contents of rows 5 to 8; rows 7 and 8 have no source inside the
            // window and are filled. A copy that read row 9 or touched columns 9 or 21 would fail.
            if (inside && r <= 6) want_char = cell_char(r + 2, c);
            if (inside && r >= 7) want_char = 0, want_attr = 0x70;
            ASSERT_EQ(char_at(r, c), want_char) << r << "," << c;
            ASSERT_EQ(attr_at(r, c), want_attr) << r << "," << c;
        }
    }
}

struct EmptyScrollWindowCase {
    const char* name;
    int lines, top, left, bottom, right;
};

class EmptyScrollWindow : public BiosVideo, public testing::WithParamInterface<EmptyScrollWindowCase> {};

TEST_P(EmptyScrollWindow, ChangesNothing) {
    const EmptyScrollWindowCase& k = GetParam();
    video_scroll_up(m.get(), k.lines, 0x00, k.top, k.left, k.bottom, k.right);
    for (int r = 0; r < 25; r++) {
        for (int c = 0; c < 80; c++) ASSERT_EQ(char_at(r, c), cell_char(r, c)) << r << "," << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, EmptyScrollWindow,
                         testing::ValuesIn(std::vector<EmptyScrollWindowCase>{
                             {"ClearWithBottomAboveTop", 0, 10, 0, 5, 79},
                             {"ClearWithRightLeftOfLeft", 0, 0, 50, 24, 40},
                             {"ScrollWithRightLeftOfLeft", 1, 0, 50, 24, 40},
                             {"ScrollWithBottomAboveTop", 3, 10, 0, 5, 79},
                         }),
                         RowName());

TEST_F(BiosVideo, ScrollOfWholeByteRangeStaysInEmulatedMemory) {
    cpu->ram[RAM_SIZE] = 0x5A;
    // Rows of 256 columns take 512 bytes but start 160 bytes apart, so they overlap. Since 160 is
    // even, characters and attributes still fall on their own bytes. The last byte is B8000h + 160
    // x 255 + 511 = C215Fh, inside the megabyte.
    video_scroll_up(m.get(), 1, 0x07, 0, 0, 255, 255);
    video_scroll_up(m.get(), 0, 0x07, 0, 0, 255, 255);
    EXPECT_EQ(char_at(0, 0), 0);
    EXPECT_EQ(peek(memmap::TEXT_VIDEO + 160 * 255 + 2 * 255 + 1), 0x07);
    EXPECT_EQ(cpu->ram[RAM_SIZE], 0x5A);
}

TEST_F(BiosVideo, ScrollHandlerTakesWindowFromRegisters) {
    ax() = 0x0601;  // one line
    bx() = 0x2000;  // attribute 20h
    cx() = 0x0000;  // row 0, column 0
    dx() = 0x184F;  // row 24, column 79
    EXPECT_EQ(call(0x10), RUN_CONTINUE);
    EXPECT_EQ(char_at(0, 0), cell_char(1, 0));
    EXPECT_EQ(char_at(24, 79), 0);
    EXPECT_EQ(attr_at(24, 79), 0x20);
}

// --- mode and cursor ------------------------------------------------------

TEST_F(BiosVideo, GetModeAfterStartup) {
    ax() = 0x0F00;
    bx() = 0x1234;
    call(0x10);
    // AH is the column count (50h = 80) and AL the mode. BH returns page 0, while BL keeps the
    // caller's 34h.
    EXPECT_EQ(ax(), 0x5003);
    EXPECT_EQ(bx(), 0x0034);
}

TEST_F(BiosVideo, ModeOneInstallsDoubledFontUntilUserFontLoaded) {
    ax() = 0x0001;
    call(0x10);
    EXPECT_EQ(m->video_mode, 1);
    EXPECT_EQ(m->glyph_height, 16);
    EXPECT_EQ(m->glyphs['A' * 16 + 0], FONT_8X8['A' * 8 + 0]);
    // Each row of the 8x8 font is stored twice, so rows 6 and 7 of the glyph both come from source
    // row 3.
    EXPECT_EQ(m->glyphs['A' * 16 + 7], FONT_8X8['A' * 8 + 3]);
    // The column byte and the screen are the program's business.
    EXPECT_EQ(peek(memmap::BDA_COLUMNS), 80);
    EXPECT_EQ(char_at(0, 0), cell_char(0, 0));

    // 14 rows differ from the 16 that mode 1 installed, so the height checked after the next mode
    // set shows which font is in place. A full load is needed here, as one of part of the set may
    // not change the height.
    uint8_t table[256 * 14];
    for (int i = 0; i < int(sizeof table); i++) table[i] = uint8_t(i * 3);
    std::memcpy(&cpu->ram[0x20000], table, sizeof table);
    ASSERT_EQ(video_load_user_font(m.get(), 0x20000, 256, 0, 14), FONT_LOADED);
    ax() = 0x0003;
    call(0x10);
    EXPECT_EQ(m->video_mode, 3);
    EXPECT_EQ(m->glyph_height, 14);
    EXPECT_EQ(0, std::memcmp(m->glyphs, table, sizeof table));
}

TEST_F(BiosVideo, ModeDropsBitSeven) {
    ax() = 0x0083;
    // Bit 7 is a flag beside the mode number, so 83h must be stored as 3.
    call(0x10);
    EXPECT_EQ(m->video_mode, 3);
}

TEST_F(BiosVideo, SetAndGetCursor) {
    ax() = 0x0200;
    bx() = 0x0300;  // page 3 is ignored
    dx() = 0x1742;
    call(0x10);
    EXPECT_EQ(cursor_row(), 0x17);
    EXPECT_EQ(cursor_col(), 0x42);
    ax() = 0x0300;
    // CX is given a mark because this service reports only the position and must leave CX as it
    // was.
    cx() = 0xBEEF;
    dx() = 0;
    call(0x10);
    EXPECT_EQ(dx(), 0x1742);
    EXPECT_EQ(cx(), 0xBEEF);
}

TEST_F(BiosVideo, ReadCharacterAndAttributeAtCursor) {
    set_cursor(12, 34);
    ax() = 0x0800;
    call(0x10);
    // The attribute goes to AH and the character to AL: cell (12, 34) holds 'A' + 118 % 50 = 53h,
    // so AX is 1E53h.
    EXPECT_EQ(ax(), uint16_t(0x1E00 | cell_char(12, 34)));
}

// Registers going in and expected back. CX always starts as 2222h, so a cx_out of 2222h means that
// the function leaves it alone.
struct VideoSmallFunctionCase {
    const char* name;
    uint16_t ax_in, bx_in, ax_out, bx_out, cx_out;
};

class VideoSmallFunction : public BiosVideo, public testing::WithParamInterface<VideoSmallFunctionCase> {};

TEST_P(VideoSmallFunction, AnswersInRegisters) {
    const VideoSmallFunctionCase& k = GetParam();
    ax() = k.ax_in;
    bx() = k.bx_in;
    cx() = 0x2222;
    cpu->flags = 0x0202;
    std::string err = call_capturing(0x10);
    EXPECT_EQ(err, "");
    EXPECT_EQ(ax(), k.ax_out);
    EXPECT_EQ(bx(), k.bx_out);
    EXPECT_EQ(cx(), k.cx_out);
    EXPECT_FALSE(cf());
    EXPECT_EQ(char_at(0, 0), cell_char(0, 0));
}

INSTANTIATE_TEST_SUITE_P(Functions, VideoSmallFunction,
                         testing::ValuesIn(std::vector<VideoSmallFunctionCase>{
                             {"LightPen", 0x0400, 0x1111, 0x0000, 0x1111, 0x2222},
                             {"CursorShapeNothing", 0x0107, 0x1111, 0x0107, 0x1111, 0x2222},
                             {"SelectPageNothing", 0x0501, 0x1111, 0x0501, 0x1111, 0x2222},
                             {"WriteCharacterNothing", 0x0941, 0x1111, 0x0941, 0x1111, 0x2222},
                             {"EgaInformation", 0x1200, 0x0010, 0x1200, 0x0000, 0x0000},
                             {"ScanLines", 0x1201, 0x0030, 0x1212, 0x0030, 0x2222},
                             {"DisplayCombination", 0x1A00, 0x1111, 0x1A1A, 0x0008, 0x2222},
                             {"DisplayCombinationSetNothing", 0x1A01, 0x1111, 0x1A01, 0x1111, 0x2222},
                         }),
                         RowName());

// A function or subfunction the BIOS does not offer, with the log line it must produce. BL is part
// of that line because some functions select their subfunction with it.
struct VideoUnsupportedCase {
    uint16_t ax_in, bx_in;
    const char* message;
};

class VideoUnsupported : public BiosVideo, public testing::WithParamInterface<VideoUnsupportedCase> {};

TEST_P(VideoUnsupported, LogsAndSetsCarry) {
    const VideoUnsupportedCase& k = GetParam();
    ax() = k.ax_in;
    bx() = k.bx_in;
    // Carry starts clear, so the carry tested below was set by the refusal. AX must come back
    // unchanged.
    cpu->flags = 0x0202;
    int r = -1;
    EXPECT_EQ(call_capturing(0x10, &r), k.message);
    EXPECT_EQ(r, RUN_CONTINUE);
    EXPECT_TRUE(cf());
    EXPECT_EQ(ax(), k.ax_in);
}

INSTANTIATE_TEST_SUITE_P(Functions, VideoUnsupported,
                         testing::ValuesIn(std::vector<VideoUnsupportedCase>{
                             {0x0701, 0x0042, "int 0x10 AX=0701 AH=07 AL=01 BL=42\n"},
                             {0x0B00, 0x0000, "int 0x10 AX=0B00 AH=0B AL=00 BL=00\n"},
                             {0x1300, 0x0000, "int 0x10 AX=1300 AH=13 AL=00 BL=00\n"},
                             {0x1B00, 0x0000, "int 0x10 AX=1B00 AH=1B AL=00 BL=00\n"},
                             {0x1200, 0x0020, "int 0x10 AX=1200 AH=12 AL=00 BL=20\n"},
                             {0x1004, 0x0000, "int 0x10 AX=1004 AH=10 AL=04 BL=00\n"},
                             {0x1018, 0x0000, "int 0x10 AX=1018 AH=10 AL=18 BL=00\n"},
                             {0x1103, 0x0000, "int 0x10 AX=1103 AH=11 AL=03 BL=00\n"},
                             {0x1113, 0x0000, "int 0x10 AX=1113 AH=11 AL=13 BL=00\n"},
                         }),
                         [](const testing::TestParamInfo<VideoUnsupportedCase>& info) {
                             // The rows have no name field, so the registers make the name:
                             // AX_0701_BL_42 is 13 characters and fits with its closing 0.
                             char name[16];
                             std::snprintf(name, sizeof name, "AX_%04X_BL_%02X", info.param.ax_in,
                                           info.param.bx_in & 0xFF);
                             return std::string(name);
                         });

// --- palette and DAC ------------------------------------------------------

TEST_F(BiosVideo, PaletteRegisterSetAppliesColour) {
    ax() = 0x1000;
    bx() = 0x3F01;  // register 1 <- 3Fh
    call(0x10);
    EXPECT_EQ(m->palette[1], 0x3F);
    // Register 1 now selects DAC entry 3Fh, which is white at the start; the alpha byte is FFh.
    EXPECT_EQ(m->palette_argb[1], 0xFFFFFFFFu);
    EXPECT_TRUE(palette_changed());
}

// The border can be reached in two ways, as register 10h of the single register calls (1000h and
// 1007h) and by calls of its own (1001h and 1008h). The test writes by one way and reads by the
// other, so both must share one value. The value travels in BH.
TEST_F(BiosVideo, PaletteRegisterSixteenIsBorder) {
    ax() = 0x1000;
    bx() = 0x2A10;
    call(0x10);
    EXPECT_EQ(m->border, 0x2A);
    ax() = 0x1008;
    bx() = 0;
    call(0x10);
    EXPECT_EQ(bx(), 0x2A00);
    ax() = 0x1001;
    bx() = 0x1500;
    call(0x10);
    EXPECT_EQ(m->border, 0x15);
    ax() = 0x1007;
    bx() = 0x0010;
    call(0x10);
    EXPECT_EQ(bx(), 0x1510);
}

TEST_F(BiosVideo, PaletteRegisterPastBorderChangesNothing) {
    auto before = std::make_unique<Machine>(*m);
    ax() = 0x1000;
    bx() = 0x3F11;
    call(0x10);
    EXPECT_EQ(0, std::memcmp(before->palette, m->palette, 16));
    EXPECT_EQ(m->border, before->border);
    EXPECT_FALSE(palette_changed());
    // Reading register 11h must leave BX alone too; 77h in BH would show an answer.
    ax() = 0x1007;
    bx() = 0x7711;
    call(0x10);
    EXPECT_EQ(bx(), 0x7711);
}

TEST_F(BiosVideo, PaletteValueAboveDacRangeIsKeptAndReadBack) {
    ax() = 0x1000;
    bx() = 0xFF02;
    call(0x10);
    // The register has to give back the full FFh, although only 64 colours exist to show it.
    ax() = 0x1007;
    bx() = 0x0002;
    call(0x10);
    EXPECT_EQ(bx(), 0xFF02);
    // The colour shown still comes from one of the 64 DAC entries.
    bool found = false;
    // The test accepts any DAC entry here, so it does not fix how FFh is reduced to an entry
    // number.
    for (const RgbColor& c : m->dac) {
        uint32_t argb = 0xFF000000u | uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue;
        found = found || argb == m->palette_argb[2];
    }
    EXPECT_TRUE(found);
}

TEST_F(BiosVideo, AllRegistersRoundTrip) {
    const uint8_t regs[17] = {0x3F, 0x3E, 0x01, 0x02, 0x10, 0x20, 0x30, 0x07, 0x08,
                              0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0xC0, 0x2B};
    // ES:DX is 1234h:0010h, which is 12340h + 10h = 12350h. The table is 17 bytes: the 16 palette
    // registers, then the border.
    std::memcpy(&cpu->ram[0x12340 + 0x10], regs, 17);
    cpu->sregs[SEG_ES] = 0x1234;
    ax() = 0x1002;
    dx() = 0x0010;
    call(0x10);
    EXPECT_EQ(m->border, 0x2B);
    EXPECT_EQ(m->palette_argb[0], 0xFFFFFFFFu);
    EXPECT_TRUE(palette_changed());
    // The table is wiped first so that the comparison can only succeed if 1009h writes it again.
    // The byte after it must stay 0, as only 17 bytes are written.
    std::memset(&cpu->ram[0x12340 + 0x10], 0, 17);
    ax() = 0x1009;
    call(0x10);
    EXPECT_EQ(0, std::memcmp(&cpu->ram[0x12350], regs, 17));
    EXPECT_EQ(peek(0x12350 + 17), 0);
}

TEST_F(BiosVideo, AllRegistersBufferWrapsAtTopOfMemory) {
    cpu->ram[RAM_SIZE] = 0x5A;
    cpu->sregs[SEG_ES] = 0xF000;
    dx() = 0xFFF8;  // physical FFFF8h: 8 bytes up there, 9 at the bottom
    ax() = 0x1009;
    call(0x10);
    EXPECT_EQ(peek(0xFFFF8), m->palette[0]);
    EXPECT_EQ(peek(0x00000), m->palette[8]);
    EXPECT_EQ(peek(0x00008), m->border);
    EXPECT_EQ(cpu->ram[RAM_SIZE], 0x5A);
    // Reads the same wrapped table back, so that loading is taken over the top of memory as well
    // as storing.
    ax() = 0x1002;
    call(0x10);
    EXPECT_EQ(m->palette[8], peek(0x00000));
}

TEST_F(BiosVideo, BlinkOrIntensity) {
    ax() = 0x1003;
    bx() = 0x0000;
    call(0x10);
    EXPECT_EQ(m->blink_enabled, 0);
    // Any BL other than 0 need not be stored as it is: FFh turns blinking on as a plain 1.
    bx() = 0x00FF;
    call(0x10);
    EXPECT_EQ(m->blink_enabled, 1);
}

TEST_F(BiosVideo, DacEntrySetScalesSixBitChannels) {
    ax() = 0x1010;
    bx() = 0x0014;  // entry 14h, shown as colour 6
    dx() = 0x3F00;  // red 63
    cx() = 0x0000;
    call(0x10);
    // Palette register 6 selects entry 14h, so changing that entry must change colour 6 without
    // the palette being written.
    EXPECT_EQ(m->palette_argb[6], 0xFFFF0000u);
    // Channels take only their low six bits: 7Fh is 3Fh, 40h is 0.
    dx() = 0x7F00;
    cx() = 0x4021;
    call(0x10);
    EXPECT_EQ(m->dac[0x14].red, 255);
    EXPECT_EQ(m->dac[0x14].green, 0);
    // Blue is 21h = 33, and 33 x 255 / 63 rounds down to 133.
    EXPECT_EQ(m->dac[0x14].blue, 33 * 255 / 63);
}

TEST_F(BiosVideo, DacEntryPastSixtyThreeChangesNothing) {
    auto before = std::make_unique<Machine>(*m);
    ax() = 0x1010;
    // Entry 40h is 64, one past the last. Setting it must not write beyond the table, and reading
    // it below must leave DX and CX as the caller had them.
    bx() = 0x0040;
    dx() = 0x3F00;
    cx() = 0x3F3F;
    call(0x10);
    EXPECT_EQ(0, std::memcmp(before->dac, m->dac, sizeof m->dac));
    EXPECT_FALSE(palette_changed());
    ax() = 0x1015;
    bx() = 0x0040;
    dx() = 0x1111;
    cx() = 0x2222;
    call(0x10);
    EXPECT_EQ(dx(), 0x1111);
    EXPECT_EQ(cx(), 0x2222);
    EXPECT_FALSE(palette_changed());
}

TEST_F(BiosVideo, DacEntryGetReturnsSixBitChannels) {
    m->dac[9] = {0x55, 0xAA, 0xFF};
    ax() = 0x1015;
    bx() = 0xFF09;  // BH is not part of the entry number
    call(0x10);
    // DH carries red, CH green and CL blue. Here 55h gives 21, AAh gives 42 and FFh gives 63, so
    // CX is 2A3Fh.
    EXPECT_EQ(dx() >> 8, 0x55 * 63 / 255);
    EXPECT_EQ(cx(), (0xAA * 63 / 255) << 8 | 63);
}

TEST_F(BiosVideo, DacBlockSetStopsAtEntrySixtyThree) {
    for (int i = 0; i < 30; i++) cpu->ram[0x30000 + i] = uint8_t(i + 1);
    cpu->sregs[SEG_ES] = 0x3000;
    ax() = 0x1012;
    bx() = 60;
    cx() = 10;
    dx() = 0;
    auto before = std::make_unique<Machine>(*m);
    call(0x10);
    // BX is the first entry and CX the count, so entries 60 to 69 are asked for but only four
    // exist. They take the first 12 source bytes: red of entry 60 is 1 x 255 / 63 = 4, blue of
    // entry 63 is 12 x 255 / 63 = 48.
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(m->dac[60 + i].red, (3 * i + 1) * 255 / 63);
        EXPECT_EQ(m->dac[60 + i].blue, (3 * i + 3) * 255 / 63);
    }
    // The 60 entries before the block must be untouched.
    EXPECT_EQ(0, std::memcmp(before->dac, m->dac, 60 * sizeof(RgbColor)));
    EXPECT_EQ(0, std::memcmp(before->palette, m->palette, 16));
}

TEST_F(BiosVideo, DacBlockSetOfNoEntriesStillApplies) {
    ax() = 0x1012;
    bx() = 0;
    cx() = 0;
    call(0x10);
    // Even a count of 0 reports the palette as changed.
    EXPECT_TRUE(palette_changed());
}

TEST_F(BiosVideo, DacBlockGetLeavesBytesPastEntrySixtyThree) {
    std::memset(&cpu->ram[0x30000], 0xEE, 64);
    cpu->sregs[SEG_ES] = 0x3000;
    ax() = 0x1017;
    bx() = 62;
    cx() = 5;
    dx() = 0;
    call(0x10);
    EXPECT_EQ(peek(0x30000), m->dac[62].red * 63 / 255);
    EXPECT_EQ(peek(0x30005), m->dac[63].blue * 63 / 255);
    // Two entries fill bytes 0 to 5. The three entries that do not exist would have taken bytes 6
    // to 14, and these keep their EEh.
    for (int i = 6; i < 16; i++) EXPECT_EQ(peek(0x30000 + i), 0xEE) << i;
    EXPECT_FALSE(palette_changed());
}

TEST_F(BiosVideo, DacBlockRoundTripAcrossTopOfMemory) {
    // 64 entries, 192 bytes from physical FFFC0h: the block wraps to 0.
    for (int i = 0; i < 192; i++) cpu->ram[(0xFFFC0 + i) & 0xFFFFF] = uint8_t(i % 64);
    cpu->ram[RAM_SIZE] = 0x5A;
    cpu->sregs[SEG_ES] = 0xFFFC;
    ax() = 0x1012;
    bx() = 0;
    cx() = 64;
    dx() = 0;
    call(0x10);
    EXPECT_EQ(m->dac[63].blue, (191 % 64) * 255 / 63);
    for (int i = 0; i < 192; i++) cpu->ram[(0xFFFC0 + i) & 0xFFFFF] = 0;
    // BX, CX, DX and ES still describe the same block, so the read relies on the previous call
    // having left them alone. The bytes were zeroed so that old data cannot pass for an answer.
    ax() = 0x1017;
    call(0x10);
    // Six bits become eight (x 255 / 63) and back (x 63 / 255), both rounding down.
    for (int i = 0; i < 192; i++) {
        // The divisions round in turn, so the factors must not be cancelled: 1 becomes 4 and then
        // 0, 32 becomes 129 and then 31, while 63 comes back as 63.
        ASSERT_EQ(cpu->ram[(0xFFFC0 + i) & 0xFFFFF], (i % 64) * 255 / 63 * 63 / 255) << i;
    }
    EXPECT_EQ(cpu->ram[RAM_SIZE], 0x5A);
}

// --- character generator --------------------------------------------------

class BiosFont : public BiosVideo {
  protected:
    static constexpr uint32_t TABLE = 0x40000;
    // A font table at TABLE: byte i of the table is pattern(i).
    static uint8_t pattern(int i) { return uint8_t(i * 7 + 3); }
    void SetUp() override {
        BiosVideo::SetUp();
        // 4096 bytes are enough for 256 glyphs at the largest height, 16 rows.
        for (int i = 0; i < 256 * 16; i++) cpu->ram[TABLE + i] = pattern(i);
        std::memcpy(before_glyphs, m->glyphs, sizeof before_glyphs);
    }
    // Calls function 11h with subfunction al, taking the table from ES:BP, by default 4000h:0000h,
    // which is TABLE. BH is the height, and BL is 55h throughout, so a load must not need it to be
    // 0. Each call replaces err with its own log text. The ROM font calls pass 0 for the count,
    // start and height.
    void load(uint16_t al, uint16_t count, uint16_t first, uint8_t height, uint16_t es = 0x4000,
              uint16_t bp = 0) {
        ax() = uint16_t(0x1100 | al);
        bx() = uint16_t(height << 8 | 0x55);
        cx() = count;
        dx() = first;
        cpu->sregs[SEG_ES] = es;
        cpu->regs[REG_BP] = bp;
        err = call_capturing(0x10);
    }
    uint8_t before_glyphs[4096];
    std::string err;
};

TEST_F(BiosFont, RomFontsInstallAndKeepFollowingTheMode) {
    load(0x02, 0, 0, 0);
    EXPECT_EQ(m->glyph_height, 16);
    // Row 1 repeats row 0 of the 8x8 glyph, which shows the doubling.
    EXPECT_EQ(m->glyphs[0x41 * 16 + 1], FONT_8X8[0x41 * 8]);
    EXPECT_EQ(m->font_follows_mode, 1);
    load(0x11, 0, 0, 0);
    EXPECT_EQ(m->glyph_height, 14);
    EXPECT_EQ(0, std::memcmp(m->glyphs, FONT_8X14, sizeof FONT_8X14));
    load(0x12, 0, 0, 0);
    EXPECT_EQ(m->glyph_height, 16);
    load(0x01, 0, 0, 0);
    EXPECT_EQ(m->glyph_height, 14);
    // Installing a ROM font by hand does not end the link to the mode; only a user font does.
    EXPECT_EQ(m->font_follows_mode, 1);
    EXPECT_TRUE(glyphs_changed());
    EXPECT_EQ(err, "");
}

TEST_F(BiosFont, FullUserFontReplacesGlyphsAndStopsFollowing) {
    load(0x10, 256, 0, 14);
    EXPECT_EQ(m->glyph_height, 14);
    for (int i = 0; i < 256 * 14; i++) ASSERT_EQ(m->glyphs[i], pattern(i)) << i;
    EXPECT_EQ(m->font_follows_mode, 0);
    EXPECT_TRUE(glyphs_changed());
    EXPECT_EQ(err, "");
}

TEST_F(BiosFont, EightRowUserFontIsStoredDoubled) {
    load(0x00, 256, 0, 8);
    EXPECT_EQ(m->glyph_height, 16);
    // 2048 source bytes become 4096, so the doubled font fills the glyph table exactly.
    for (int k = 0; k < 256 * 8; k++) {
        ASSERT_EQ(m->glyphs[2 * k], pattern(k)) << k;
        ASSERT_EQ(m->glyphs[2 * k + 1], pattern(k)) << k;
    }
}

TEST_F(BiosFont, PartialLoadWithSameHeightChangesOnlyThoseGlyphs) {
    load(0x10, 2, 'A', 14);
    for (int i = 0; i < 4096; i++) {
        // Glyphs 65 and 66 take bytes 910 to 937. The source begins with the first glyph loaded,
        // not with glyph 0, so byte 910 must hold pattern(0).
        bool changed = i >= 'A' * 14 && i < ('A' + 2) * 14;
        ASSERT_EQ(m->glyphs[i], changed ? pattern(i - 'A' * 14) : before_glyphs[i]) << i;
    }
    EXPECT_EQ(m->glyph_height, 14);
}

TEST_F(BiosFont, PartialLoadOfOtherHeightIsRefused) {
    m->cpu.flags = 0x0202;
    // The 8 rows would be stored as 16, but the set in use has 14, and one table cannot mix
    // heights. The refusal is only logged: carry stays clear and nothing changes.
    load(0x00, 1, 'A', 8);
    EXPECT_EQ(err, "int 0x10: character loading failed - partial changing of character sizes unsupported!\n");
    EXPECT_EQ(0, std::memcmp(m->glyphs, before_glyphs, 4096));
    EXPECT_EQ(m->glyph_height, 14);
    EXPECT_EQ(m->font_follows_mode, 1);
    EXPECT_FALSE(cf());
    EXPECT_FALSE(glyphs_changed());
}

TEST_F(BiosFont, PartialEightRowLoadIsComparedAsTheSixteenRowsItBecomes) {
    load(0x02, 0, 0, 0);  // the doubled 8x8 set: 16 rows
    std::memcpy(before_glyphs, m->glyphs, sizeof before_glyphs);
    load(0x00, 1, 'A', 8);
    EXPECT_EQ(err, "");
    for (int i = 0; i < 4096; i++) {
        bool changed = i >= 'A' * 16 && i < ('A' + 1) * 16;
        // Glyph 65 takes bytes 1040 to 1055, and each pair of them comes from one source byte:
        // 1040 and 1041 both hold pattern(0).
        ASSERT_EQ(m->glyphs[i], changed ? pattern((i - 'A' * 16) / 2) : before_glyphs[i]) << i;
    }
    EXPECT_EQ(m->glyph_height, 16);

    // True 8-row glyphs (an asset charset) would be misread as 16 rows: refused.
    ASSERT_EQ(video_set_charset(m.get(), 8, FONT_8X8, 0), 0);
    std::memcpy(before_glyphs, m->glyphs, sizeof before_glyphs);
    load(0x00, 1, 'A', 8);
    EXPECT_EQ(err, "int 0x10: character loading failed - partial changing of character sizes unsupported!\n");
    EXPECT_EQ(m->glyph_height, 8);
    EXPECT_EQ(0, std::memcmp(m->glyphs, before_glyphs, 4096));
}

class BadFontHeight : public BiosFont, public testing::WithParamInterface<uint8_t> {};

// The glyph table has room for 256 glyphs of 16 rows. A height of 17 would need 4352 bytes and run
// 256 bytes over, and a height of 0 describes no font, so the load must be refused before anything
// is written.
TEST_P(BadFontHeight, IsRefusedWithoutWriting) {
    const uint8_t height = GetParam();
    int blink = m->blink_enabled;
    load(0x10, 256, 0, height);
    EXPECT_NE(err, "");
    EXPECT_EQ(0, std::memcmp(m->glyphs, before_glyphs, 4096));
    EXPECT_EQ(m->glyph_height, 14);
    EXPECT_EQ(m->font_follows_mode, 1);
    EXPECT_EQ(m->blink_enabled, blink);  // the field after the glyph table
}

INSTANTIATE_TEST_SUITE_P(Heights, BadFontHeight,
                         testing::Values(uint8_t(0), uint8_t(17), uint8_t(32), uint8_t(255)),
                         [](const testing::TestParamInfo<uint8_t>& info) {
                             // to_string takes the byte as a number, giving height_17; as a
                             // character it would not make a usable name.
                             return "height_" + std::to_string(info.param);
                         });

TEST_F(BiosFont, LoadsReachingPastLastGlyphStopAtTheTable) {
    int blink = m->blink_enabled;  // the field after the glyph table
    load(0x10, 100, 250, 14);      // glyphs 250..349: only 250..255 exist
    for (int i = 0; i < 4096; i++) {
        // Glyphs 250 to 255 take bytes 3500 to 3583. The table goes on to 4095, but with 14 rows
        // that part belongs to no glyph and must keep its old bytes.
        bool changed = i >= 250 * 14 && i < 256 * 14;
        ASSERT_EQ(m->glyphs[i], changed ? pattern(i - 250 * 14) : before_glyphs[i]) << i;
    }
    // Start beyond the last glyph: nothing to write.
    load(0x10, 0xFFFF, 0xFFFF, 14);
    EXPECT_EQ(m->glyphs[4095], before_glyphs[4095]);
    // 16 rows fill the table to its last byte and no further.
    load(0x10, 0xFFFF, 0, 16);
    EXPECT_EQ(m->glyph_height, 16);
    EXPECT_EQ(m->glyphs[4095], pattern(4095));
    // A doubled 8-row font from glyph 10: source byte 1967 lands in the last two rows.
    load(0x00, 0xFFFF, 10, 8);
    // Glyph 10 starts at byte 160, and 160 + 2 x 1967 = 4094, the last pair in the table.
    EXPECT_EQ(m->glyphs[4094], pattern(1967));
    EXPECT_EQ(m->glyphs[4095], pattern(1967));
    load(0x00, 0xFFFF, 0xFFFF, 8);
    EXPECT_EQ(m->blink_enabled, blink);
}

TEST_F(BiosFont, TableRunningPastTopOfMemoryWraps) {
    for (int i = 0; i < 256 * 14; i++) cpu->ram[(0xFFF00 + i) & 0xFFFFF] = uint8_t(i ^ 0xA5);
    // F000h:FF00h is FFF00h, so 256 bytes come from the top of memory and the other 3328 from
    // address 0 on.
    load(0x10, 256, 0, 14, 0xF000, 0xFF00);
    for (int i = 0; i < 256 * 14; i++) ASSERT_EQ(m->glyphs[i], uint8_t(i ^ 0xA5)) << i;
}

TEST_F(BiosFont, UserFontLoadsDespiteCharsetLockRomFontsDoNot) {
    // The lock holds back the ROM fonts only. The user font has 10 rows, unlike the 14 in use, so
    // its height shows that it was installed.
    m->charset_locked = 1;
    load(0x02, 0, 0, 0);
    EXPECT_EQ(m->glyph_height, 14);
    EXPECT_EQ(0, std::memcmp(m->glyphs, before_glyphs, 4096));
    load(0x10, 256, 0, 10);
    EXPECT_EQ(m->glyph_height, 10);
    EXPECT_EQ(m->glyphs[5], pattern(5));
    EXPECT_TRUE(glyphs_changed());
}

// --- through guest programs -----------------------------------------------

class BiosVideoGuest : public GuestTest {
  protected:
    // byte is 0 for the character and 1 for the attribute.
    uint8_t cell(int r, int c, int byte) const {
        return pc->machine()->cpu.ram[SCREEN + 160 * r + 2 * c + byte];
    }
};

TEST_F(BiosVideoGuest, TeletypeCursorModeScrollAndCellRead) {
    ASSERT_TRUE(run_guest("bios_teletype"));
    EXPECT_EQ(result16(0), 0x0300);
    EXPECT_EQ(result16(2), 0x5003);
    EXPECT_EQ(result16(4) >> 8, 0);
    EXPECT_EQ(result16(6), 0x1800);
    EXPECT_EQ(result16(8), 0x0048);
    std::vector<std::string> rows = pc->screen_text();
    EXPECT_EQ(rows[1], "Hi");
    EXPECT_EQ(rows[2], "");
    EXPECT_EQ(rows[10], "BBBBBBBBBB");
    EXPECT_EQ(rows[11], "CCCCCCCCCC");
    EXPECT_EQ(rows[12], "");
    EXPECT_EQ(cell(12, 0, 1), 0x4E);
    EXPECT_EQ(cell(12, 9, 1), 0x4E);
    // The filled part of row 12 is ten cells wide, columns 0 to 9, so column 10 shows that the
    // fill stopped at the window's edge.
    EXPECT_EQ(cell(12, 10, 1), 0x00);
    EXPECT_EQ(cell(10, 0, 1), 0x1F);
    // A 'Z' in the last column of row 23 above an empty row 24 is what a character written in the
    // last cell leaves after its scroll.
    EXPECT_EQ(cell(23, 79, 0), 'Z');
    EXPECT_EQ(rows[24], "");
    EXPECT_EQ(err, "");
}

TEST_F(BiosVideoGuest, PaletteAndDacWithBadInput) {
    ASSERT_TRUE(run_guest("bios_palette"));
    Machine* pm = machine();
    EXPECT_EQ(result8(0), 0x3F);
    EXPECT_EQ(result8(1), 0xFF);
    const uint8_t table[17] = {0x00, 0x3F, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38,
                               0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x2A};
    for (int i = 0; i < 17; i++) EXPECT_EQ(result8(2 + i), table[i]) << i;
    EXPECT_EQ(pm->palette_argb[1], 0xFFFFFFFFu);
    EXPECT_EQ(pm->border, 0x2A);
    // (63, 32, 1) became (255, 129, 4) and reads back as (63, 31, 0).
    EXPECT_EQ(pm->dac[0x14].red, 255);
    EXPECT_EQ(pm->dac[0x14].green, 129);
    EXPECT_EQ(pm->dac[0x14].blue, 4);
    EXPECT_EQ(result8(20), 63);
    EXPECT_EQ(result8(21), 31);
    EXPECT_EQ(result8(22), 0);
    // Colour 6 selects entry 14h (byte 6 of the table above), so it shows that entry's 255, 129
    // and 4 as FFh, 81h and 04h.
    EXPECT_EQ(pm->palette_argb[6], 0xFFFF8104u);
    for (int i = 0; i < 6; i++) {
        // i / 3 picks entry 62 or 63 and i % 3 the channel, in the order red, green, blue.
        const RgbColor& c = pm->dac[62 + i / 3];
        uint8_t channel = i % 3 == 0 ? c.red : i % 3 == 1 ? c.green : c.blue;
        EXPECT_EQ(result8(24 + i), channel * 63 / 255) << i;
    }
    // Nine bytes, the room of three more entries, must still hold the EEh fill because there is no
    // entry after 63.
    for (int i = 6; i < 15; i++) EXPECT_EQ(result8(24 + i), 0xEE) << i;
    // The 17 bytes at F000:FFF8 wrapped to the bottom of memory.
    const uint8_t* ram = pm->cpu.ram;
    for (int i = 0; i < 8; i++) EXPECT_EQ(ram[0xFFFF8 + i], pm->palette[i]) << i;
    for (int i = 8; i < 16; i++) EXPECT_EQ(ram[i - 8], pm->palette[i]) << i;
    EXPECT_EQ(ram[8], 0x2A);
    EXPECT_EQ(ram[RAM_SIZE], 0);
    EXPECT_EQ(err, "");
}

TEST_F(BiosVideoGuest, UserFontsPartialLoadAndBadHeights) {
    ASSERT_TRUE(run_guest("bios_font_user"));
    Machine* pm = machine();
    // Mode 1 is reported with 80 columns (50h), as setting the mode does not change the column
    // byte.
    EXPECT_EQ(result16(0), 0x5001);
    EXPECT_EQ(pm->video_mode, 1);
    EXPECT_EQ(pm->glyph_height, 14);
    EXPECT_EQ(pm->font_follows_mode, 0);
    for (int i = 0; i < 256 * 14; i++) {
        // Only glyph 42h differs from the full font, so the single glyph load changed its own 14
        // bytes and no others. The formula is the same as in BiosFont::pattern.
        uint8_t want = (i >= 0x42 * 14 && i < 0x43 * 14) ? 0xFF : uint8_t(i * 7 + 3);
        ASSERT_EQ(pm->glyphs[i], want) << i;
    }
    // Three loads are refused, in this order, and the checks above show that none of them damaged
    // the font.
    EXPECT_EQ(err,
              "int 0x10: character loading failed - partial changing of character sizes unsupported!\n"
              "int 0x10: character loading failed - 0 bytes per character unsupported!\n"
              "int 0x10: character loading failed - 17 bytes per character unsupported!\n");
}

TEST_F(BiosVideoGuest, RomFontsFollowTheMode) {
    ASSERT_TRUE(run_guest("bios_font_rom"));
    Machine* pm = machine();
    EXPECT_EQ(pm->glyph_height, 16);
    EXPECT_EQ(pm->font_follows_mode, 1);
    // i / 2 undoes the doubling: bytes 0 and 1 both come from byte 0 of the 8x8 font.
    for (int i = 0; i < 256 * 16; i++) ASSERT_EQ(pm->glyphs[i], FONT_8X8[i / 2]) << i;
    EXPECT_EQ(err, "");
}

// The pointers of 1130h lead to the ROM fonts in guest memory, as a program
// copying a glyph through them sees it.
TEST_F(BiosVideoGuest, FontInformationPointsAtTheRomFonts) {
    ASSERT_TRUE(run_guest("bios_font_info"));
    // The offsets into res and those given to result16 form one series: the glyph in bytes 0 to
    // 13, a word at 14, a byte at 16, the next glyph from 18.
    const uint8_t* res = pc->machine()->cpu.ram + 0x1F00;
    EXPECT_EQ(std::vector<uint8_t>(res, res + 14),
              std::vector<uint8_t>(FONT_8X14 + 0x41 * 14, FONT_8X14 + 0x42 * 14));
    EXPECT_EQ(std::vector<uint8_t>(res, res + 3), (std::vector<uint8_t>{0, 0, 0x10}));  // 'A' starts on row 2
    EXPECT_EQ(result16(14), 14);
    // 24 is the number of the last row on a screen of 25, not the count of rows.
    EXPECT_EQ(res[16], 24);
    EXPECT_EQ(std::vector<uint8_t>(res + 18, res + 26),
              std::vector<uint8_t>(FONT_8X8 + 0x41 * 8, FONT_8X8 + 0x42 * 8));
    // C1h is 80h + 41h, so this glyph comes from the upper half of the 8x8 font, while the one
    // before it comes from the lower half.
    EXPECT_EQ(std::vector<uint8_t>(res + 26, res + 34),
              std::vector<uint8_t>(FONT_8X8 + 0xC1 * 8, FONT_8X8 + 0xC2 * 8));
    EXPECT_EQ(result16(34), 16);  // the 8x8 font is shown doubled
    EXPECT_EQ(res[36], 1);
    EXPECT_EQ(result16(38), BIOS_TRAP_SEGMENT);
    EXPECT_EQ(result16(40), BIOS_TRAP_OFFSET + 0x1F);
    EXPECT_EQ(err, "int 0x10 AX=1130 AH=11 AL=30 BL=00\n");
}

}  // namespace
