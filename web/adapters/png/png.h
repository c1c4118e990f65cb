// The part of libpng's simplified write API that the screenshot writer uses,
// for the browser build, where no libpng is linked: a colour-mapped image of
// up to 16 entries written to a C stream. The pixels go out as a 4-bit
// palette PNG inside zlib's stored (uncompressed) blocks, so no deflate
// library is needed; every PNG reader shows the same pixels as the desktop's.
#pragma once

#include <cstdint>
#include <cstdio>

using png_byte = uint8_t;
using png_uint_32 = uint32_t;

constexpr png_uint_32 PNG_IMAGE_VERSION = 1;
constexpr png_uint_32 PNG_FORMAT_RGB_COLORMAP = 0x0A;  // 8-bit indices into an RGB colour map

struct png_image {
    void* opaque;
    png_uint_32 version;
    png_uint_32 width;
    png_uint_32 height;
    png_uint_32 format;
    png_uint_32 flags;
    png_uint_32 colormap_entries;
    png_uint_32 warning_or_error;
    char message[64];
};
using png_imagep = png_image*;

// Writes image (format PNG_FORMAT_RGB_COLORMAP, 1 to 16 colour-map entries of
// three bytes) with one index byte per pixel. row_stride 0 means width.
// Returns 1 on success, 0 when the arguments are not supported or the stream
// refused the bytes.
int png_image_write_to_stdio(png_imagep image, FILE* file, int convert_to_8bit, const void* buffer,
                             int32_t row_stride, const void* colormap);

// Nothing is held between calls; kept for the callers' symmetry with libpng.
void png_image_free(png_imagep image);
