// The built-in code page 437 fonts: a few glyphs whose IBM ROM shapes are well
// known, and that the committed tables are what the generator makes of the
// IBM EGA and CGA ROM fonts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "data/fonts.h"

namespace {

struct GlyphCase {
    const char* name;
    int height;
    int code;
    std::vector<uint8_t> rows;
};

class BuiltinFont : public testing::TestWithParam<GlyphCase> {};

TEST_P(BuiltinFont, GlyphRows) {
    const GlyphCase& c = GetParam();
    const uint8_t* font = c.height == 8 ? FONT_8X8 : FONT_8X14;
    std::vector<uint8_t> got(font + c.code * c.height, font + (c.code + 1) * c.height);
    EXPECT_EQ(got, c.rows);
}

using R = std::vector<uint8_t>;
// Rows as the IBM ROMs hold them: the EGA font's capitals start on row 2 and
// its descenders end on row 12; the CGA font's shapes fill rows 0-6.
INSTANTIATE_TEST_SUITE_P(
    Glyphs, BuiltinFont,
    testing::Values(
        GlyphCase{"LetterA14", 14, 0x41,
                  R{0, 0, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0, 0, 0}},
        GlyphCase{"LetterA8", 8, 0x41, R{0x30, 0x78, 0xCC, 0xCC, 0xFC, 0xCC, 0xCC, 0x00}},
        GlyphCase{"LetterG14", 14, 0x67, R{0, 0, 0, 0, 0, 0x76, 0xCC, 0xCC, 0xCC, 0x7C, 0x0C, 0xCC, 0x78, 0}},
        GlyphCase{"LetterG8", 8, 0x67, R{0, 0, 0x76, 0xCC, 0xCC, 0x7C, 0x0C, 0xF8}},
        GlyphCase{"Smiley14", 14, 0x02,
                  R{0, 0, 0x7E, 0xFF, 0xDB, 0xFF, 0xFF, 0xC3, 0xE7, 0xFF, 0x7E, 0, 0, 0}},
        GlyphCase{"Smiley8", 8, 0x02, R{0x7E, 0xFF, 0xDB, 0xFF, 0xC3, 0xE7, 0xFF, 0x7E}},
        GlyphCase{"LightShade14", 14, 0xB0,
                  R{0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44}},
        GlyphCase{"MediumShade14", 14, 0xB1,
                  R{0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA}},
        GlyphCase{"DarkShade14", 14, 0xB2,
                  R{0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77}},
        GlyphCase{"LightShade8", 8, 0xB0, R{0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88}},
        GlyphCase{"DarkShade8", 8, 0xB2, R{0xDB, 0x77, 0xDB, 0xEE, 0xDB, 0x77, 0xDB, 0xEE}},
        GlyphCase{"FullBlock8", 8, 0xDB, R(8, 0xFF)}, GlyphCase{"FullBlock14", 14, 0xDB, R(14, 0xFF)},
        GlyphCase{"Blank14", 14, 0x20, R(14, 0x00)},
        GlyphCase{"Cent14", 14, 0x9B,
                  R{0, 0x18, 0x18, 0x3C, 0x66, 0x60, 0x60, 0x66, 0x3C, 0x18, 0x18, 0, 0, 0}},
        GlyphCase{"Yen8", 8, 0x9D, R{0xCC, 0xCC, 0x78, 0xFC, 0x30, 0xFC, 0x30, 0x30}},
        // The ROM's beta, which also serves as the German sharp s.
        GlyphCase{"Beta14", 14, 0xE1, R{0, 0, 0, 0, 0x7C, 0xC6, 0xFC, 0xC6, 0xC6, 0xFC, 0xC0, 0xC0, 0x40, 0}},
        GlyphCase{"Omega8", 8, 0xEA, R{0x38, 0x6C, 0xC6, 0xC6, 0x6C, 0x6C, 0xEE, 0x00}}),
    [](const testing::TestParamInfo<GlyphCase>& info) { return info.param.name; });

// The committed tables are what the generator makes of the fonts-pc TrueType
// fonts (run with Debian's python3, which has the FreeType binding).
TEST(BuiltinFontTables, MatchGeneratorOutput) {
    if (!std::ifstream("/usr/share/fonts/pc/Px_IBM_EGA8.ttf") ||
        !std::ifstream("/usr/share/fonts/pc/Px_IBM_CGA.ttf")) {
        GTEST_SKIP() << "fonts-pc not installed; cannot regenerate the font tables";
    }
    if (std::system("/usr/bin/python3 -c 'import freetype' 2>/dev/null") != 0) {
        GTEST_SKIP() << "python3-freetype not installed; cannot regenerate the font tables";
    }
    std::string out = std::string(KELO_BINARY_DIR) + "/fonts_regenerated.cpp";
    std::string command =
        "/usr/bin/python3 " KELO_SOURCE_DIR "/tools/gen_fonts.py /usr/share/fonts/pc " + out;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string committed = slurp(KELO_SOURCE_DIR "/src/data/fonts.cpp");
    ASSERT_FALSE(committed.empty());
    EXPECT_EQ(slurp(out), committed);
}

}  // namespace
