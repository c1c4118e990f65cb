// The application icon: the 8x8 ROM font's face glyph spread over each icon
// size, and the PNG file the build installs.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "capture/icon.h"
#include "data/fonts.h"

namespace {

constexpr uint32_t FACE = 0xFFFFFFFFu, BACK = 0xFF0000AAu;

bool glyph_bit(int row, int column) {
    return (FONT_8X8[ICON_GLYPH * FONT_8X8_HEIGHT + row] & (0x80 >> column)) != 0;
}

class FaceIconSize : public testing::TestWithParam<int> {};

TEST_P(FaceIconSize, EveryPixelShowsTheGlyphCellUnderIt) {
    const int size = GetParam();
    const std::vector<uint32_t> p = face_icon_pixels(size, FACE, BACK);
    ASSERT_EQ(p.size(), size_t(size * size));
    int face_pixels = 0;
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            const uint32_t want = glyph_bit(y * 8 / size, x * 8 / size) ? FACE : BACK;
            ASSERT_EQ(p[size_t(y * size + x)], want) << x << "," << y;
            face_pixels += want == FACE;
        }
    }
    // The solid face fills most of the square, with its eyes, mouth and
    // corners in the background colour.
    EXPECT_GT(face_pixels, size * size / 2);
    EXPECT_LT(face_pixels, size * size * 7 / 8);
}

INSTANTIATE_TEST_SUITE_P(FaceIcon, FaceIconSize, testing::ValuesIn(ICON_SIZES),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "px";
                         });

TEST(FaceIcon, PngHoldsTheSamePixels) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kelo_icon_" + std::to_string(getpid()) + ".png"))
            .string();
    ASSERT_TRUE(write_face_icon(path.c_str(), 48, FACE, BACK));
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    EXPECT_EQ(image.width, 48u);
    EXPECT_EQ(image.height, 48u);
    image.format = PNG_FORMAT_BGRA;  // little-endian words read back as 0xAARRGGBB
    std::vector<uint32_t> read(48 * 48);
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, read.data(), 0, nullptr));
    std::filesystem::remove(path);
    EXPECT_EQ(read, face_icon_pixels(48, FACE, BACK));
}

TEST(FaceIcon, UnwritablePathFails) {
    EXPECT_FALSE(write_face_icon("/nonexistent-folder/kelo.png", 16, FACE, BACK));
}

}  // namespace
