// PNG screenshot of the text screen (see screenshot.h).
#include "capture/screenshot.h"

#include <png.h>

#include <cstdlib>
#include <cstring>

#include "capture/capture.h"
#include "capture/screen_raster.h"

// Renders the screen into a temporary buffer of colour indices, pairs it with an RGB table made
// from the machine's palette and lets libpng encode both to the caller's open stream.
int write_screenshot(FILE* file, const Machine* m, BlinkMode mode) {
    const int width = screen_raster_width(m), height = screen_raster_height(m);
    auto* pixels = static_cast<uint8_t*>(capture_calloc(size_t(width), size_t(height)));
    if (!pixels) {
        std::fprintf(stderr, "Could not write screenshot!\n");
        std::fclose(file);
        return -1;
    }
    rasterise_text_screen(m, mode, pixels);

    png_byte colormap[16 * 3];
    for (int n = 0; n < 16; ++n) {
        const uint32_t argb = m->palette_argb[n];
        // Entry n must stay at index n, since the pixels refer to it by number; the alpha byte is
        // dropped.
        colormap[n * 3] = png_byte(argb >> 16);
        colormap[n * 3 + 1] = png_byte(argb >> 8);
        colormap[n * 3 + 2] = png_byte(argb);
    }
    png_image image;
    // libpng requires the opaque pointer to be null before the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = 16;
    const int written = png_image_write_to_stdio(&image, file, 0, pixels, 0, colormap);
    png_image_free(&image);
    std::free(pixels);
    // Closing flushes buffered data, so a full disk may show only here; it runs before the test so
    // that a failed write still closes the file.
    const bool close_failed = std::fclose(file) != 0;
    if (!written || close_failed) {
        std::fprintf(stderr, "Could not write screenshot!\n");
        return -1;
    }
    return 0;
}
