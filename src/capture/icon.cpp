// The application icon, rasterised from the ROM font at build time.
#include "capture/icon.h"

#include <png.h>

#include "data/fonts.h"

// Enlarges one font glyph into a square of packed ARGB pixels and stores such a square as a PNG;
// the writer takes its picture from the pixel function and only reorders the bytes.
std::vector<uint32_t> face_icon_pixels(int size, uint32_t face, uint32_t background) {
    std::vector<uint32_t> pixels(size_t(size) * size_t(size), background);
    const uint8_t* glyph = FONT_8X8 + ICON_GLYPH * FONT_8X8_HEIGHT;
    for (int y = 0; y < size; y++) {
        // Multiplying before dividing keeps the fraction: at size 22, y = 3 gives 24 / 22 = row 1,
        // and the last y, 21, gives 168 / 22 = row 7.
        const uint8_t row = glyph[y * FONT_8X8_HEIGHT / size];
        for (int x = 0; x < size; x++) {
            if (row & (0x80 >> (x * 8 / size))) pixels[size_t(y) * size_t(size) + size_t(x)] = face;
        }
    }
    return pixels;
}

bool write_face_icon(const char* path, int size, uint32_t face, uint32_t background) {
    const std::vector<uint32_t> argb = face_icon_pixels(size, face, background);
    std::vector<png_byte> rgba;
    rgba.reserve(argb.size() * 4);
    for (uint32_t p : argb) {
        // PNG_FORMAT_RGBA is defined by byte order in memory, so shifts are used, which work on
        // any host.
        rgba.push_back(png_byte(p >> 16));
        rgba.push_back(png_byte(p >> 8));
        rgba.push_back(png_byte(p));
        rgba.push_back(png_byte(p >> 24));
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(size);
    image.height = png_uint_32(size);
    image.format = PNG_FORMAT_RGBA;
    const int ok = png_image_write_to_file(&image, path, 0, rgba.data(), 0, nullptr);
    png_image_free(&image);
    return ok != 0;
}
