// PNG screenshot of the text screen (see screenshot.h).
#include "capture/screenshot.h"

#include <png.h>

#include <cstdlib>
#include <cstring>

#include "capture/capture.h"
#include "machine/memory_map.h"
#include "machine/video_state.h"

// Turns the character and attribute pairs of video memory into a buffer with one colour index per
// byte, then gives it with a 16-entry colormap to libpng, which writes the picture. The buffer is
// 80 cells wide in both modes, so columns times x_scale must be 80 for the loops to fill it
// exactly. Both exits close the file, so the caller must not use it afterwards.
int write_screenshot(FILE* file, const Machine* m, BlinkMode mode) {
    const int cell_w = m->glyph_width, cell_h = m->glyph_height;
    const int columns = video_columns(m);
    const int x_scale = columns == 80 ? 1 : 2;
    const int width = 80 * cell_w, height = 25 * cell_h;
    auto* pixels = static_cast<uint8_t*>(capture_calloc(size_t(width), size_t(height)));
    if (!pixels) {
        std::fprintf(stderr, "Could not write screenshot!\n");
        std::fclose(file);
        return -1;
    }

    const uint8_t* video = m->cpu.ram + memmap::TEXT_VIDEO;
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < columns; ++c) {
            const uint8_t ch = video[(r * columns + c) * 2];
            const uint8_t a = apply_blink(video[(r * columns + c) * 2 + 1], mode);
            // The whole high nibble is the background index: 1Fh gives 15 on 1.
            const uint8_t fg = a & 15, bg = a >> 4;
            const uint8_t* glyph = m->glyphs + size_t(ch) * size_t(cell_h);
            for (int y = 0; y < cell_h; ++y) {
                uint8_t* out = pixels + size_t(r * cell_h + y) * size_t(width) + size_t(c * cell_w * x_scale);
                // Bit 7 is the leftmost pixel. Zeros shift in from the right, so columns past the
                // eighth show the background.
                unsigned bits = glyph[y];
                for (int x = 0; x < cell_w; ++x, bits <<= 1)
                    for (int k = 0; k < x_scale; ++k) *out++ = (bits & 0x80) ? fg : bg;
            }
        }
    }

    png_byte colormap[16 * 3];
    for (int n = 0; n < 16; ++n) {
        const uint32_t argb = m->palette_argb[n];
        colormap[n * 3] = png_byte(argb >> 16);
        colormap[n * 3 + 1] = png_byte(argb >> 8);
        colormap[n * 3 + 2] = png_byte(argb);
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = 16;
    // A row stride of 0 means rows packed without padding, as pixels holds them.
    const int written = png_image_write_to_stdio(&image, file, 0, pixels, 0, colormap);
    png_image_free(&image);
    std::free(pixels);
    // Buffered data may fail to reach the disk only here, so the result of closing counts as well.
    const bool close_failed = std::fclose(file) != 0;
    if (!written || close_failed) {
        std::fprintf(stderr, "Could not write screenshot!\n");
        return -1;
    }
    return 0;
}
