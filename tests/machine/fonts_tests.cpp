// The built-in code page 437 fonts: a few glyphs whose IBM shapes are well
// known, and that the committed tables are what the generator makes of the
// console-data PSF fonts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "data/fonts.h"

namespace {

// Guards the built-in font tables in two ways. The parameterised test cuts single glyphs out of
// FONT_8X8 or FONT_8X14 and compares them with rows written out by hand, which needs nothing
// installed. The second test runs the generator script on the system's console fonts and compares
// its output with the committed source, and is skipped where those fonts are absent.
struct GlyphCase {
    const char* name;
    // 8 selects the 8x8 table; any other value is taken as 14.
    int height;
    int code;
    // One byte for each pixel row from the top, bit 7 being the leftmost pixel; there must be
    // exactly height of them.
    std::vector<uint8_t> rows;
};

class BuiltinFont : public testing::TestWithParam<GlyphCase> {};

TEST_P(BuiltinFont, GlyphRows) {
    const GlyphCase& c = GetParam();
    const uint8_t* font = c.height == 8 ? FONT_8X8 : FONT_8X14;
    // Glyphs are stored one after another, height bytes each: the letter A (41h, 65) in the 14-row
    // font is bytes 910 to 923.
    std::vector<uint8_t> got(font + c.code * c.height, font + (c.code + 1) * c.height);
    EXPECT_EQ(got, c.rows);
}

using R = std::vector<uint8_t>;
// Solid glyphs use R(8, 0xFF) with parentheses, which means eight bytes of FFh; with braces it
// would be a list of the two values 8 and FFh.
INSTANTIATE_TEST_SUITE_P(
    Glyphs, BuiltinFont,
    testing::Values(
        GlyphCase{"LetterA14", 14, 0x41,
                  R{0, 0, 0, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0, 0}},
        GlyphCase{"LetterA8", 8, 0x41, R{0x38, 0x6C, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0x00}},
        GlyphCase{"Smiley14", 14, 0x02,
                  R{0, 0, 0, 0x7E, 0xFF, 0xDB, 0xFF, 0xFF, 0xC3, 0xE7, 0xFF, 0x7E, 0, 0}},
        GlyphCase{"Smiley8", 8, 0x02, R{0x7E, 0xFF, 0xDB, 0xFF, 0xC3, 0xE7, 0xFF, 0x7E}},
        GlyphCase{"LightShade14", 14, 0xB0,
                  R{0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44}},
        GlyphCase{"MediumShade14", 14, 0xB1,
                  R{0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA}},
        GlyphCase{"DarkShade14", 14, 0xB2,
                  R{0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77}},
        GlyphCase{"LightShade8", 8, 0xB0, R{0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88}},
        GlyphCase{"FullBlock8", 8, 0xDB, R(8, 0xFF)}, GlyphCase{"FullBlock14", 14, 0xDB, R(14, 0xFF)},
        GlyphCase{"Blank14", 14, 0x20, R(14, 0x00)},
        // The three code page 437 glyphs that code page 865 does not have.
        GlyphCase{"Cent14", 14, 0x9B,
                  R{0, 0, 0x18, 0x18, 0x7C, 0xC6, 0xC0, 0xC0, 0xC6, 0x7C, 0x18, 0x18, 0, 0}},
        GlyphCase{"Yen14", 14, 0x9D, R{0, 0, 0, 0x66, 0x66, 0x3C, 0x18, 0x7E, 0x18, 0x7E, 0x18, 0x18, 0, 0}},
        GlyphCase{"Guillemet14", 14, 0xAF, R{0, 0, 0, 0, 0, 0xD8, 0x6C, 0x36, 0x6C, 0xD8, 0, 0, 0, 0}},
        GlyphCase{"Cent8", 8, 0x9B, R{0x18, 0x18, 0x7E, 0xC0, 0xC0, 0x7E, 0x18, 0x18}},
        GlyphCase{"Yen8", 8, 0x9D, R{0x66, 0x66, 0x3C, 0x7E, 0x18, 0x7E, 0x18, 0x18}},
        GlyphCase{"Guillemet8", 8, 0xAF, R{0x00, 0xCC, 0x66, 0x33, 0x66, 0xCC, 0x00, 0x00}}),
    [](const testing::TestParamInfo<GlyphCase>& info) { return info.param.name; });

TEST(BuiltinFontTables, MatchGeneratorOutput) {
    if (!std::ifstream("/usr/share/consolefonts/cp865-8x14.psf.gz") ||
        !std::ifstream("/usr/share/consolefonts/cp850-8x14.psf.gz")) {
        GTEST_SKIP() << "console-data fonts not installed; cannot regenerate the font tables";
    }
    // The new table goes to the build folder, so running the test does not touch the committed
    // source.
    std::string out = std::string(KELO_BINARY_DIR) + "/fonts_regenerated.cpp";
    std::string command = "python3 " KELO_SOURCE_DIR "/tools/gen_fonts.py /usr/share/consolefonts " + out;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // Reads in binary so that the comparison is byte for byte. A file that cannot be opened gives
    // an empty string.
    auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string committed = slurp(KELO_SOURCE_DIR "/src/data/fonts.cpp");
    // Without this check, a missing source and an empty output would compare as equal.
    ASSERT_FALSE(committed.empty());
    EXPECT_EQ(slurp(out), committed);
}

}  // namespace
