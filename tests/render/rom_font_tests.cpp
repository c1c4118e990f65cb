// The built-in fonts as the software renderer paints them: all 256 codes of
// each font drawn through the renderer and compared pixel by pixel with the IBM
// ROM fonts, rasterised here from the fonts-pc TrueType dumps with FreeType
// (independently of the generated tables), plus a few rows checked by hand.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "data/cp437.h"
#include "data/fonts.h"
#include "frontend/sdl_test_env.h"
#include "render/renderer.h"
#include "render/sdl_renderer.h"

#if KELO_HAVE_FREETYPE
#include <ft2build.h>
#include FT_FREETYPE_H
#endif

namespace {

constexpr uint32_t INK = 0xFFFFFFFFu;
constexpr uint32_t PAPER = 0xFF000000u;

struct FontCase {
    const char* name;
    const uint8_t* glyphs;
    int rows;
    const char* ttf;
};

const FontCase FONTS[] = {
    {"Ega8x14", FONT_8X14, FONT_8X14_HEIGHT, "/usr/share/fonts/pc/Px_IBM_EGA8.ttf"},
    {"Cga8x8", FONT_8X8, FONT_8X8_HEIGHT, "/usr/share/fonts/pc/Px_IBM_CGA.ttf"},
};

// One glyph as 8-bit rows, bit 7 leftmost, as read off a rendered screen.
using Glyph = std::vector<uint8_t>;

// A renderer that draws a snapshot and hands back the 640-pixel-wide picture.
// Each backend under test provides one; the OpenGL renderer can join the table
// with a read-back of its framebuffer.
struct Backend {
    const char* name;
    // Draws snapshot (80 columns) in the given font; fills pixels (width x
    // height, ARGB) or returns false with a reason.
    bool (*draw)(const FontCase& font, const uint8_t* snapshot, std::vector<uint32_t>& pixels,
                 std::string& why);
};

bool draw_software(const FontCase& font, const uint8_t* snapshot, std::vector<uint32_t>& pixels,
                   std::string& why) {
    if (!sdl_test_video()) {
        why = SDL_GetError();
        return false;
    }
    const int w = 640, h = 25 * font.rows;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer* r = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
    if (!r) {
        why = SDL_GetError();
        if (surface) SDL_FreeSurface(surface);
        return false;
    }
    g_render_columns = 80;
    sdl_renderer_adopt(nullptr, r);
    uint32_t palette[16];
    for (uint32_t& c : palette) c = PAPER;
    palette[15] = INK;
    sdl_renderer_ops.set_charset(8, font.rows, font.glyphs);
    sdl_renderer_ops.set_palette(palette);
    sdl_renderer_ops.draw(snapshot, BLINK_OFF);
    pixels.assign(w * h, 0);
    for (int y = 0; y < h; ++y) {
        std::memcpy(&pixels[y * w], static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch, w * 4);
    }
    sdl_renderer_ops.deinit();
    SDL_FreeSurface(surface);
    return true;
}

void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }
void PrintTo(const FontCase& f, std::ostream* os) { *os << f.name; }

const Backend BACKENDS[] = {{"Software", draw_software}};

// All 256 codes, white on black, code c at cell c (rows 0-3 of 80 columns, then
// 3 cells of row 3), the rest blank.
std::vector<Glyph> rendered_glyphs(const Backend& backend, const FontCase& font) {
    uint8_t snapshot[4000] = {};
    for (int c = 0; c < 256; ++c) {
        snapshot[c * 2] = uint8_t(c);
        snapshot[c * 2 + 1] = 0x0F;
    }
    std::vector<uint32_t> pixels;
    std::string why;
    if (!backend.draw(font, snapshot, pixels, why)) {
        ADD_FAILURE() << backend.name << ": " << why;
        return {};
    }
    std::vector<Glyph> out(256, Glyph(font.rows, 0));
    for (int c = 0; c < 256; ++c) {
        const int x0 = (c % 80) * 8, y0 = (c / 80) * font.rows;
        for (int y = 0; y < font.rows; ++y) {
            for (int x = 0; x < 8; ++x) {
                const uint32_t p = pixels[(y0 + y) * 640 + x0 + x];
                EXPECT_TRUE(p == INK || p == PAPER) << std::hex << p;
                if (p == INK) out[c][y] |= uint8_t(0x80 >> x);
            }
        }
    }
    return out;
}

#if KELO_HAVE_FREETYPE
// The code points under which the font pack keeps the ROM's own shapes of
// E0h-EEh; every other code follows the usual code page 437 table.
const std::array<std::pair<int, char32_t>, 11> ROM_SHAPES = {{{0xE0, 0x0251},
                                                              {0xE1, 0x03D0},
                                                              {0xE2, 0x1D26},
                                                              {0xE3, 0x1D28},
                                                              {0xE4, 0x2211},
                                                              {0xE5, 0x01A1},
                                                              {0xE7, 0x1D1B},
                                                              {0xE8, 0x0278},
                                                              {0xEA, 0x2126},
                                                              {0xED, 0x2205},
                                                              {0xEE, 0x2208}}};

// The ROM font from its TrueType dump: every outline lies on a grid of one
// ROM pixel per cell, so at the size that makes a cell one pixel FreeType's
// monochrome rasteriser gives back the ROM bits. Row 0 is the ascender line.
bool rasterise_ttf(const FontCase& font, std::vector<Glyph>& out, std::string& why) {
    FT_Library lib;
    if (FT_Init_FreeType(&lib)) {
        why = "FreeType did not start";
        return false;
    }
    FT_Face face;
    if (FT_New_Face(lib, font.ttf, 0, &face)) {
        FT_Done_FreeType(lib);
        why = std::string("cannot open ") + font.ttf;
        return false;
    }
    const int span = face->ascender - face->descender;
    const int cell = span / font.rows;
    FT_Set_Pixel_Sizes(face, 0, face->units_per_EM * font.rows / span);
    const int above = face->ascender / cell;
    char32_t points[256];
    std::memcpy(points, CP437_TO_UNICODE, sizeof points);
    for (auto [code, point] : ROM_SHAPES) points[code] = point;
    out.assign(256, Glyph(font.rows, 0));
    bool ok = true;
    for (int c = 0; c < 256 && ok; ++c) {
        const FT_UInt index = FT_Get_Char_Index(face, points[c]);
        if (!index || FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_NO_HINTING)) {
            why = "no glyph for code " + std::to_string(c);
            ok = false;
            break;
        }
        const FT_GlyphSlot g = face->glyph;
        for (unsigned y = 0; y < g->bitmap.rows; ++y) {
            for (unsigned x = 0; x < g->bitmap.width; ++x) {
                if (!(g->bitmap.buffer[y * g->bitmap.pitch + x / 8] & (0x80 >> (x % 8)))) continue;
                const int row = above - g->bitmap_top + int(y), col = g->bitmap_left + int(x);
                if (row < 0 || row >= font.rows || col < 0 || col >= 8) {
                    why = "code " + std::to_string(c) + " reaches outside its cell";
                    ok = false;
                } else {
                    out[c][row] |= uint8_t(0x80 >> col);
                }
            }
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return ok;
}
#endif

class RomFontRendering : public testing::TestWithParam<std::tuple<Backend, FontCase>> {};

TEST_P(RomFontRendering, EveryCodeMatchesTheRomFont) {
    const auto& [backend, font] = GetParam();
#if KELO_HAVE_FREETYPE
    if (!std::ifstream(font.ttf)) GTEST_SKIP() << font.ttf << " absent (Debian package fonts-pc)";
    std::vector<Glyph> rom;
    std::string why;
    ASSERT_TRUE(rasterise_ttf(font, rom, why)) << why;
    const std::vector<Glyph> drawn = rendered_glyphs(backend, font);
    ASSERT_EQ(drawn.size(), 256u);
    int differing = 0;
    for (int c = 0; c < 256; ++c) {
        if (drawn[c] == rom[c]) continue;
        ++differing;
        ADD_FAILURE() << font.name << " code " << std::hex << c << " differs from the ROM font";
    }
    EXPECT_EQ(differing, 0);
#else
    GTEST_SKIP() << "built without FreeType (libfreetype-dev); " << backend.name << " " << font.name
                 << " not compared";
#endif
}

// Rows read off the rendered screen, checked by hand against the ROM dumps.
TEST_P(RomFontRendering, HandCheckedRows) {
    const auto& [backend, font] = GetParam();
    const std::vector<Glyph> drawn = rendered_glyphs(backend, font);
    ASSERT_EQ(drawn.size(), 256u);
    if (font.rows == 14) {
        // 'A' starts on row 2; 'g' descends to row 12; row 13 is empty everywhere
        // but in the shades, blocks and line-drawing characters.
        EXPECT_EQ(drawn['A'], (Glyph{0, 0, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0, 0, 0}));
        EXPECT_EQ(drawn['g'], (Glyph{0, 0, 0, 0, 0, 0x76, 0xCC, 0xCC, 0xCC, 0x7C, 0x0C, 0xCC, 0x78, 0}));
        EXPECT_EQ(drawn[0x02], (Glyph{0, 0, 0x7E, 0xFF, 0xDB, 0xFF, 0xFF, 0xC3, 0xE7, 0xFF, 0x7E, 0, 0, 0}));
        for (int c = 0x20; c < 0x7F; ++c) EXPECT_EQ(drawn[c][13], 0) << c;
    } else {
        EXPECT_EQ(drawn['A'], (Glyph{0x30, 0x78, 0xCC, 0xCC, 0xFC, 0xCC, 0xCC, 0x00}));
        EXPECT_EQ(drawn['g'], (Glyph{0, 0, 0x76, 0xCC, 0xCC, 0x7C, 0x0C, 0xF8}));
        EXPECT_EQ(drawn[0xB2], (Glyph{0xDB, 0x77, 0xDB, 0xEE, 0xDB, 0x77, 0xDB, 0xEE}));
    }
    EXPECT_EQ(drawn[0xDB], Glyph(font.rows, 0xFF));
    EXPECT_EQ(drawn[0x00], Glyph(font.rows, 0x00));
    EXPECT_EQ(drawn[0x20], Glyph(font.rows, 0x00));
}

INSTANTIATE_TEST_SUITE_P(Fonts, RomFontRendering,
                         testing::Combine(testing::ValuesIn(BACKENDS), testing::ValuesIn(FONTS)),
                         [](const testing::TestParamInfo<RomFontRendering::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

}  // namespace
