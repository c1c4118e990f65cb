// Reading a GIF89a file for the tests: the header, the colour tables, the
// extensions and every frame with its pixels (through the tests' own LZW
// decoder), and compositing the frames the way a viewer shows them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gif_decode.h"

namespace capture_test {

using Rgb = std::array<uint8_t, 3>;

// One image together with the graphic control values that came before it. The control fields are
// filled first, in a pending copy, and the rest once the image itself is read. The pixels are
// indices, not colours: they refer to local_table, or to the file's global table when that is
// empty.
struct GifFrame {
    uint8_t gce_packed = 0;
    int delay = 0;
    int transparent_index = 0;
    int left = 0, top = 0, width = 0, height = 0;
    uint8_t image_packed = 0;
    std::vector<Rgb> local_table;  // empty when none
    int min_code_size = 0;
    std::vector<uint8_t> pixels;
};

// ok turns true only when the trailer is the very last byte. After a failure, error says why and
// the fields hold what was read up to that point.
struct GifFile {
    bool ok = false;
    std::string error;
    int width = 0, height = 0;
    uint8_t packed = 0;
    std::vector<Rgb> global_table;
    std::vector<uint8_t> global_table_bytes;
    // Stays -1 when the file has no looping extension; 0 could not mark that, as it is a valid
    // stored count.
    int loop_count = -1;
    std::vector<GifFrame> frames;
};

inline GifFile parse_gif(const std::vector<uint8_t>& b) {
    GifFile g;
    // Returns a copy of g, so frames parsed before the failure stay available to the caller.
    auto fail = [&](const std::string& why) {
        g.ok = false;
        g.error = why;
        return g;
    };
    // Multi-byte fields are little-endian: bytes 0x80 0x02 give 0x80 | 0x02 << 8 = 640.
    auto u16 = [&](size_t at) { return int(b[at] | (b[at + 1] << 8)); };
    // The header takes 13 bytes: a 6-byte signature and a 7-byte screen descriptor. The size is
    // tested first because the signature comparison reads six bytes.
    if (b.size() < 13 || std::string(b.begin(), b.begin() + 6) != "GIF89a") return fail("no GIF89a header");
    g.width = u16(6);
    g.height = u16(8);
    g.packed = b[10];
    size_t at = 13;
    if (g.packed & 0x80) {
        // The low three bits N stand for 2^(N+1) entries: packed 0xF4 has N = 4, so 2 << 4 = 32
        // entries in 96 bytes.
        const size_t n = size_t(2) << (g.packed & 7);
        if (at + 3 * n > b.size()) return fail("global table cut short");
        g.global_table_bytes.assign(b.begin() + long(at), b.begin() + long(at + 3 * n));
        for (size_t k = 0; k < n; ++k)
            g.global_table.push_back({b[at + 3 * k], b[at + 3 * k + 1], b[at + 3 * k + 2]});
        at += 3 * n;
    }
    // Control values wait here until the image they belong to arrives.
    GifFrame pending;
    while (at < b.size()) {
        const uint8_t kind = b[at];
        if (kind == 0x3B) {
            if (at + 1 != b.size()) return fail("bytes after the trailer");
            g.ok = true;
            return g;
        }
        if (kind == 0x21) {
            const uint8_t label = b[at + 1];
            size_t p = at + 2;
            std::vector<std::vector<uint8_t>> blocks;
            // Each sub-block is a length byte and that many data bytes; a zero length ends the
            // chain. Unknown extensions are walked the same way, so they are skipped without an
            // error.
            while (p < b.size() && b[p] != 0) {
                blocks.emplace_back(b.begin() + long(p + 1), b.begin() + long(p + 1 + b[p]));
                p += 1 + b[p];
            }
            if (p >= b.size()) return fail("extension cut short");
            at = p + 1;
            if (label == 0xF9) {
                if (blocks.size() != 1 || blocks[0].size() != 4) return fail("bad graphic control extension");
                pending.gce_packed = blocks[0][0];
                pending.delay = blocks[0][1] | (blocks[0][2] << 8);
                pending.transparent_index = blocks[0][3];
            } else if (label == 0xFF && blocks.size() == 2 &&
                       std::string(blocks[0].begin(), blocks[0].end()) == "NETSCAPE2.0") {
                // Byte 0 of this block is its identifier; the count follows, low byte first.
                g.loop_count = blocks[1][1] | (blocks[1][2] << 8);
            }
            continue;
        }
        if (kind != 0x2C) return fail("unknown block " + std::to_string(kind));
        GifFrame f = pending;
        // A control extension applies to one image only, so an image without its own gets zeros
        // rather than the previous values.
        pending = GifFrame{};
        f.left = u16(at + 1);
        f.top = u16(at + 3);
        f.width = u16(at + 5);
        f.height = u16(at + 7);
        f.image_packed = b[at + 9];
        at += 10;
        if (f.image_packed & 0x80) {
            const size_t n = size_t(2) << (f.image_packed & 7);
            for (size_t k = 0; k < n; ++k)
                f.local_table.push_back({b[at + 3 * k], b[at + 3 * k + 1], b[at + 3 * k + 2]});
            at += 3 * n;
        }
        // The length of the image data is not known in advance, so the decoder gets the rest of
        // the file and reports in consumed how far to move on.
        LzwDecoded d = gif_lzw_decode(b.data() + at, b.size() - at);
        if (!d.ok) return fail("frame " + std::to_string(g.frames.size()) + ": " + d.error);
        // This check lets composite index the pixels by row and column without testing the size
        // again.
        if (d.pixels.size() != size_t(f.width) * size_t(f.height))
            return fail("frame " + std::to_string(g.frames.size()) + " has the wrong pixel count");
        f.min_code_size = d.min_code_size;
        f.pixels = std::move(d.pixels);
        at += d.consumed;
        g.frames.push_back(std::move(f));
    }
    return fail("no trailer");
}

// The canvas after each frame (disposal 1: frames stay in place), as RGB
// bytes of width x height; pixels outside the canvas are an error.
inline std::vector<std::vector<uint8_t>> composite(const GifFile& g, std::string* error) {
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> canvas(size_t(g.width) * size_t(g.height) * 3, 0);
    for (const GifFrame& f : g.frames) {
        if (f.left + f.width > g.width || f.top + f.height > g.height) {
            *error = "a frame lies outside the logical screen";
            return {};
        }
        const std::vector<Rgb>& table = f.local_table.empty() ? g.global_table : f.local_table;
        const bool transparent = f.gce_packed & 1;
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) {
                const uint8_t idx = f.pixels[size_t(y) * size_t(f.width) + size_t(x)];
                // Tested before the table lookup: a transparent pixel needs no colour and leaves
                // what earlier frames drew.
                if (transparent && idx == f.transparent_index) continue;
                if (idx >= table.size()) {
                    *error = "pixel index beyond the colour table";
                    return {};
                }
                uint8_t* p = &canvas[(size_t(f.top + y) * size_t(g.width) + size_t(f.left + x)) * 3];
                p[0] = table[idx][0];
                p[1] = table[idx][1];
                p[2] = table[idx][2];
            }
        // Stores a copy, while the canvas itself carries on into the next frame.
        out.push_back(canvas);
    }
    return out;
}

}  // namespace capture_test
