// A minimal PNG writer behind the png.h adapter (see there).
#include <png.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

// Entry n is the CRC-32 remainder of byte n after eight shifts, low bit first, so chunk() can take
// a whole byte per lookup. The static is filled on the first call and reused after that.
const std::array<uint32_t, 256>& crc_table() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// Most significant byte first, the order PNG and the Adler-32 trailer need: 640 goes out as 00 00
// 02 80.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// One chunk: length, type, data, CRC of type and data.
void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put32(out, uint32_t(data.size()));
    // Marks where the type begins, because the CRC must leave out the length just written.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = start; i < out.size(); ++i) crc = crc_table()[(crc ^ out[i]) & 0xFF] ^ (crc >> 8);
    put32(out, crc ^ 0xFFFFFFFFu);
}

// The zlib stream of raw: header, stored blocks of at most 65535 bytes, Adler-32.
std::vector<uint8_t> zlib_stored(const std::vector<uint8_t>& raw) {
    // The two header bytes, read as 0x7801, must divide by 31: 30721 = 31 * 991.
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t pos = 0;
    do {
        const size_t n = std::min<size_t>(raw.size() - pos, 65535);
        const bool last = pos + n == raw.size();
        // Bit 0 marks the last block and the two type bits stay 0 for stored. The data is
        // byte-aligned, so the header takes a whole byte.
        z.push_back(last ? 1 : 0);
        // Length, then its complement, low byte first, unlike put32: n = 65535 gives FF FF 00 00.
        z.push_back(uint8_t(n));
        z.push_back(uint8_t(n >> 8));
        z.push_back(uint8_t(~n));
        z.push_back(uint8_t(~n >> 8));
        z.insert(z.end(), raw.begin() + long(pos), raw.begin() + long(pos + n));
        pos += n;
    } while (pos < raw.size());
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        // Reducing at each byte keeps both sums below 65521, so they fit the two 16-bit halves of
        // the trailer.
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);
    return z;
}

}  // namespace

int png_image_write_to_stdio(png_imagep image, FILE* file, int, const void* buffer, int32_t row_stride,
                             const void* colormap) {
    if (!image || !file || !buffer || !colormap || image->version != PNG_IMAGE_VERSION ||
        image->format != PNG_FORMAT_RGB_COLORMAP || image->colormap_entries < 1 ||
        image->colormap_entries > 16 || image->width == 0 || image->height == 0)
        return 0;
    const uint32_t w = image->width, h = image->height;
    const size_t stride = row_stride > 0 ? size_t(row_stride) : w;
    const auto* pixels = static_cast<const uint8_t*>(buffer);

    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put32(ihdr, w);
    put32(ihdr, h);
    ihdr.insert(ihdr.end(), {4, 3, 0, 0, 0});  // 4-bit palette, deflate, no filter method, no interlace
    chunk(out, "IHDR", ihdr);
    const auto* map = static_cast<const uint8_t*>(colormap);
    chunk(out, "PLTE", std::vector<uint8_t>(map, map + image->colormap_entries * 3));

    // Two pixels share a byte, rounded up: width 5 takes 3 bytes.
    const size_t row_bytes = (w + 1) / 2;
    std::vector<uint8_t> raw;
    raw.reserve((row_bytes + 1) * h);
    for (uint32_t y = 0; y < h; ++y) {
        raw.push_back(0);  // filter: none
        const uint8_t* row = pixels + y * stride;
        for (uint32_t x = 0; x < w; x += 2) {
            // The left pixel takes the high half, so indices 10 and 3 give 0xA3. With an odd width
            // the last low half is 0 and nothing past the row is read.
            const uint8_t hi = row[x] & 15, lo = x + 1 < w ? row[x + 1] & 15 : 0;
            raw.push_back(uint8_t(hi << 4 | lo));
        }
    }
    chunk(out, "IDAT", zlib_stored(raw));
    chunk(out, "IEND", {});
    // The file is built in memory first, so rejected arguments write nothing. The stream stays
    // open for the caller.
    return std::fwrite(out.data(), 1, out.size(), file) == out.size() ? 1 : 0;
}

void png_image_free(png_imagep) {}
