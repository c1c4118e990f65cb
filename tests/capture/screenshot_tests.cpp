// PNG screenshots, decoded by libpng's reader and checked against the screen
// drawn straight from video memory.
#include <png.h>

#include <string>

#include "capture/screenshot.h"
#include "capture_support.h"

namespace capture_test {
namespace {

struct Decoded {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// A picture that can't be read comes back with width 0 and no pixels. Tests that look at single
// pixels therefore assert the width first, and the assertion ends the test before pixel() can
// index an empty vector.
Decoded decode_png(const std::string& file) {
    Decoded d;
    png_image image;
    // libpng's simplified API needs the whole struct zeroed, its opaque pointer included, before
    // the version is set.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return d;
    // Asking for RGB makes libpng expand palette indices to three bytes per pixel, so comparisons
    // see final colours and not the colour map's order.
    image.format = PNG_FORMAT_RGB;
    d.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, d.rgb.data(), 0, nullptr)) return Decoded{};
    d.width = int(image.width);
    d.height = int(image.height);
    return d;
}

class ScreenshotTest : public CaptureTest {
  protected:
    // The stream is handed over and not closed here, so the complete file must be readable once
    // write_screenshot returns.
    Decoded shoot(BlinkMode mode) {
        EXPECT_EQ(write_screenshot(open_out("shot.png"), m.get(), mode), 0);
        return decode_png(path("shot.png"));
    }
    // Drops the alpha byte: 0xFF123456 gives 12, 34, 56 in hex.
    std::array<uint8_t, 3> rgb_of(int n) const {
        uint32_t c = m->palette_argb[n];
        return {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
    }
    // Rows are packed without padding and x and y are not checked. At width 640, pixel (3, 1)
    // starts at byte (640 + 3) * 3 = 1929.
    std::array<uint8_t, 3> pixel(const Decoded& d, int x, int y) const {
        const uint8_t* p = &d.rgb[(size_t(y) * d.width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

TEST_F(ScreenshotTest, WritesAColourMappedPngOfTheScreen) {
    fill_varied(1);
    Decoded d = shoot(BLINK_OFF);
    ASSERT_EQ(d.width, 640);
    ASSERT_EQ(d.height, 350);
    EXPECT_EQ(d.rgb, expected_rgb(BLINK_OFF));
    // Colour type 3 (palette) in the IHDR chunk, which follows the 8-byte signature.
    auto bytes = read_bytes(path("shot.png"));
    ASSERT_GT(bytes.size(), 26u);
    // 8 signature bytes, 4 of chunk length, 4 of chunk type, 8 of width and height and 1 of bit
    // depth put the colour type at offset 25.
    EXPECT_EQ(bytes[25], 3);
}

// A cell of attribute 9Eh (blinking yellow on blue, or yellow on bright blue).
struct BlinkPhaseCase {
    BlinkMode mode;
    int fg, bg;
};

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ScreenshotBlink : public ScreenshotTest, public testing::WithParamInterface<BlinkPhaseCase> {};

TEST_P(ScreenshotBlink, PhaseDecidesTheBlinkingCells) {
    const BlinkPhaseCase& c = GetParam();
    fill(0xDB, 0x0F);  // full blocks elsewhere
    // Glyphs are 14 bytes each. Alternating full and empty rows let two pixels, one above the
    // other, show the foreground and the background.
    std::memcpy(m->glyphs + 'A' * 14, "\xFF\x00\xFF\x00\xFF\x00\xFF\x00\xFF\x00\xFF\x00\xFF\x00", 14);
    put(0, 0, 'A', 0x9E);
    Decoded d = shoot(c.mode);
    ASSERT_EQ(d.width, 640);
    EXPECT_EQ(pixel(d, 3, 0), rgb_of(c.fg));  // glyph row 0 is set
    EXPECT_EQ(pixel(d, 3, 1), rgb_of(c.bg));  // glyph row 1 is clear
    EXPECT_EQ(d.rgb, expected_rgb(c.mode));
}

// With blinking off, 9Eh splits into foreground 14 and background 9. Otherwise the top bit means
// blink and leaves background 1, and the hidden phase draws the foreground in that background
// colour too.
INSTANTIATE_TEST_SUITE_P(Modes, ScreenshotBlink,
                         testing::Values(BlinkPhaseCase{BLINK_OFF, 14, 9}, BlinkPhaseCase{BLINK_SHOW, 14, 1},
                                         BlinkPhaseCase{BLINK_HIDE, 1, 1}),
                         [](const testing::TestParamInfo<BlinkPhaseCase>& info) {
                             return std::string(info.param.mode == BLINK_OFF    ? "blink_off"
                                                : info.param.mode == BLINK_SHOW ? "blink_shown"
                                                                                : "blink_hidden");
                         });

TEST_F(ScreenshotTest, FortyColumnsDoubleEveryGlyphPixel) {
    video_set_mode(m.get(), 1);
    ASSERT_EQ(columns(), 40);
    fill_varied(7);
    put(0, 1, 0xDD, 0x4E);  // left half block: yellow left, red right
    Decoded d = shoot(BLINK_OFF);
    ASSERT_EQ(d.width, 640);
    ASSERT_EQ(d.height, 25 * m->glyph_height);
    EXPECT_EQ(d.rgb, expected_rgb(BLINK_OFF));
    // Cell 1 covers x 16..31; its glyph's left four pixels become eight.
    for (int x = 16; x < 24; ++x) EXPECT_EQ(pixel(d, x, 5), rgb_of(14)) << x;
    for (int x = 24; x < 32; ++x) EXPECT_EQ(pixel(d, x, 5), rgb_of(4)) << x;
}

TEST_F(ScreenshotTest, EightRowCharsetGivesA640By200Picture) {
    std::vector<uint8_t> font(256 * 8);
    // The cast keeps the low byte, so i = 7 gives 259 - 256 = 3. Neighbouring glyph rows always
    // differ, which makes a row mix-up visible.
    for (size_t i = 0; i < font.size(); ++i) font[i] = uint8_t(i * 37);
    ASSERT_EQ(video_set_charset(m.get(), 8, font.data(), 1), 0);
    fill_varied(3);
    Decoded d = shoot(BLINK_OFF);
    EXPECT_EQ(d.width, 640);
    EXPECT_EQ(d.height, 200);
    EXPECT_EQ(d.rgb, expected_rgb(BLINK_OFF));
}

TEST_F(ScreenshotTest, PaletteEntriesBecomeTheColourMap) {
    m->palette_argb[5] = 0xFF0000AA;
    m->palette_argb[6] = 0xFF123456;
    fill(' ', 0x56);  // space: background colour 5 everywhere... except the foreground-only cell
    put(0, 0, 0xDB, 0x56);
    Decoded d = shoot(BLINK_OFF);
    ASSERT_EQ(d.width, 640);
    // Column 100 / 8 = 12 lies well away from cell 0, so this pixel belongs to a space.
    EXPECT_EQ(pixel(d, 100, 100), (std::array<uint8_t, 3>{0x00, 0x00, 0xAA}));
    EXPECT_EQ(pixel(d, 2, 2), (std::array<uint8_t, 3>{0x12, 0x34, 0x56}));
}

TEST_F(ScreenshotTest, ImageMagickReadsTheSameSize) {
    if (!have_tool(convert_tool()) && !have_tool("identify")) GTEST_SKIP() << "ImageMagick is not installed";
    fill_varied(2);
    ASSERT_EQ(write_screenshot(open_out("im.png"), m.get(), BLINK_SHOW), 0);
    int status = 0;
    std::string out = run("identify -format '%w %h %k' " + path("im.png"), &status);
    ASSERT_EQ(status, 0);
    int w = 0, h = 0, colours = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "%d %d %d", &w, &h, &colours), 3) << out;
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 350);
    // Attributes can select only 16 colours, and a picture need not use them all.
    EXPECT_LE(colours, 16);
}

TEST_F(ScreenshotTest, NoMemoryForThePictureIsReportedAndTheFileClosed) {
    capture_allocate = [](size_t, size_t) -> void* { return nullptr; };
    testing::internal::CaptureStderr();
    EXPECT_EQ(write_screenshot(open_out("none.png"), m.get(), BLINK_OFF), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not write screenshot!\n");
    EXPECT_TRUE(std::filesystem::exists(path("none.png")));
    // The file exists because open_out created it; its zero size shows that the allocation failed
    // before any PNG data was written.
    EXPECT_EQ(std::filesystem::file_size(path("none.png")), 0u);
}

TEST_F(ScreenshotTest, AFailedWriteIsReported) {
    // Linux's /dev/full opens normally but fails writes with "no space". Because stdio buffers,
    // the error may surface only at a flush or close, and it must still become -1.
    FILE* full = std::fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "/dev/full is not available";
    fill_varied(4);
    testing::internal::CaptureStderr();
    EXPECT_EQ(write_screenshot(full, m.get(), BLINK_OFF), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not write screenshot!\n");
}

}  // namespace
}  // namespace capture_test
