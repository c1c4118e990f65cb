// The LZW encoder against the strict test decoder: exact bytes for the small
// cases, code widths at the 2^k boundaries and the full table, and round
// trips of images that push the dictionary to 4096 codes and clear it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "capture/lzw_encoder.h"
#include "gif_decode.h"

namespace capture_test {
namespace {

std::vector<uint8_t> encode(const std::vector<uint8_t>& pixels, uint16_t first_free) {
    auto e = std::make_unique<LzwEncoder>();
    FILE* f = std::tmpfile();
    lzw_begin(e.get(), f, first_free);
    for (uint8_t p : pixels) lzw_put(e.get(), p, f);
    lzw_end(e.get(), f);
    std::vector<uint8_t> out(size_t(std::ftell(f)));
    std::rewind(f);
    EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
    std::fclose(f);
    return out;
}

LzwDecoded round_trip(const std::vector<uint8_t>& pixels, uint16_t first_free) {
    std::vector<uint8_t> bytes = encode(pixels, first_free);
    LzwDecoded d = gif_lzw_decode(bytes.data(), bytes.size());
    EXPECT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.consumed, bytes.size());
    EXPECT_EQ(d.pixels, pixels);
    return d;
}

// Pixels in which no two neighbouring pairs repeat for a while: every pixel
// after the first defines a new code.
std::vector<uint8_t> fresh_pairs(size_t n, int symbols) {
    std::vector<uint8_t> v;
    for (int step = 1; v.size() < n; ++step)
        for (int k = 0; k < symbols && v.size() < n; ++k) v.push_back(uint8_t((k * step) % symbols));
    return v;
}

TEST(LzwEncoder, SinglePixelIsClearSymbolEnd) {
    // Codes 32, 3, 33 at 6 bits, packed from the least significant bit.
    EXPECT_EQ(encode({3}, 34), (std::vector<uint8_t>{0x05, 0x03, 0xE0, 0x10, 0x02, 0x00}));
}

TEST(LzwEncoder, EmptyImageIsClearAndEnd) {
    EXPECT_EQ(encode({}, 34), (std::vector<uint8_t>{0x05, 0x02, 0x60, 0x08, 0x00}));
    LzwDecoded d = round_trip({}, 34);
    EXPECT_TRUE(d.pixels.empty());
}

TEST(LzwEncoder, MinimumCodeSizeFollowsTheClearCode) {
    struct Case {
        uint16_t first_free;
        int min_code_size;
    };
    for (Case c : {Case{6, 2}, Case{10, 3}, Case{18, 4}, Case{34, 5}}) {
        std::vector<uint8_t> pixels = fresh_pairs(500, std::min(c.first_free - 2, LZW_SYMBOLS));
        EXPECT_EQ(encode(pixels, c.first_free)[0], c.min_code_size);
        round_trip(pixels, c.first_free);
    }
}

TEST(LzwEncoder, WidthGrowsRightAfterCode64IsDefined) {
    // 32 pixels: 31 codes define 34..64; the code after that is 7 bits wide.
    LzwDecoded d = round_trip(fresh_pairs(40, 17), 34);
    ASSERT_GE(d.codes.size(), 34u);
    // codes[0] is the clear code; codes[k] (k >= 1) is the k-th pixel string.
    for (size_t k = 0; k <= 31; ++k) EXPECT_EQ(d.codes[k].second, 6) << k;
    EXPECT_EQ(d.codes[32].second, 7);
}

// The end code after a last code that makes the table reach 2^k must be one
// bit wider. The extra bit is often the zero padding of the last byte, so
// only some lengths show the fault: when the narrow end code would finish on a
// byte boundary, a strict decoder reads past the data.
TEST(LzwEncoder, EndCodeIsWidenedWhenTheTableReachesAPowerOfTwo) {
    // 31 pixels: codes 34..63 defined by the encoder, the decoder defines 64
    // when it reads the last pixel code, so the end code comes at 7 bits.
    LzwDecoded d = round_trip(fresh_pairs(31, 17), 34);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.codes.back(), (std::pair<int, int>{33, 7}));
    for (uint16_t first_free : {6, 10, 18, 34}) {
        const int symbols = std::min(first_free - 2, LZW_SYMBOLS);
        for (size_t n = 1; n <= 1100; ++n) {
            SCOPED_TRACE(testing::Message() << "first free " << first_free << ", " << n << " pixels");
            LzwDecoded e = round_trip(fresh_pairs(n, symbols), first_free);
            if (!e.ok) return;
            EXPECT_EQ(e.codes.back().first, first_free - 1);
        }
    }
}

TEST(LzwEncoder, EveryLengthDecodes) {
    std::mt19937 rng(7);
    for (uint16_t first_free : {6, 10, 34}) {
        std::vector<uint8_t> pixels;
        for (size_t n = 0; n < 4400; ++n) {
            if (n % 37 == 0 || (n > 4000 && n % 3 == 0)) {
                round_trip(pixels, first_free);
            }
            pixels.push_back(uint8_t(rng() % unsigned(std::min(first_free - 2, LZW_SYMBOLS))));
        }
    }
    // Every end state from 1 to 300 pixels of fresh pairs.
    for (size_t n = 1; n <= 300; ++n) round_trip(fresh_pairs(n, 17), 34);
}

TEST(LzwEncoder, FullTableIsClearedAt12Bits) {
    // Random pixels fill the table quickly; the decoder shows the clear codes.
    std::mt19937 rng(1);
    std::vector<uint8_t> pixels(200000);
    for (auto& p : pixels) p = uint8_t(rng() % 17);
    LzwDecoded d = round_trip(pixels, 34);
    ASSERT_TRUE(d.ok);
    int clears = 0;
    for (size_t k = 1; k + 1 < d.codes.size(); ++k) {
        if (d.codes[k].first != 32) continue;
        ++clears;
        // The code before a clear comes at 12 bits, so does the clear, and
        // coding restarts at 6 bits.
        EXPECT_EQ(d.codes[k - 1].second, 12);
        EXPECT_EQ(d.codes[k].second, 12);
        EXPECT_EQ(d.codes[k + 1].second, 6);
        // 4062 codes (34..4095) were assigned since the last clear: 4063 pixel codes.
        if (clears == 1) {
            EXPECT_EQ(k, 4064u);
        }
    }
    EXPECT_GE(clears, 10);
}

// One encoder for many images, as a recording uses it: thousands of
// dictionary resets, past the point where the table itself is cleared again.
TEST(LzwEncoder, ReusedEncoderKeepsDecodingAcrossManyResets) {
    auto e = std::make_unique<LzwEncoder>();
    std::mt19937 rng(5);
    int resets = 0;
    for (int image = 0; image < 4300; ++image) {
        // Mostly small images (each starts a new dictionary), now and then a
        // large one that fills and clears the table.
        std::vector<uint8_t> pixels(image % 200 == 7 ? 120000 : size_t(20 + image % 300));
        const unsigned symbols = image % 3 ? 17 : 5;
        for (auto& p : pixels) p = uint8_t(rng() % symbols);
        FILE* f = std::tmpfile();
        lzw_begin(e.get(), f, image % 3 ? 34 : 10);
        lzw_put_pixels(e.get(), pixels.data(), pixels.size(), nullptr, f);
        lzw_end(e.get(), f);
        std::vector<uint8_t> bytes(size_t(std::ftell(f)));
        std::rewind(f);
        ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
        LzwDecoded d = gif_lzw_decode(bytes.data(), bytes.size());
        ASSERT_TRUE(d.ok) << "image " << image << ": " << d.error;
        ASSERT_EQ(d.pixels, pixels) << "image " << image;
        for (const auto& c : d.codes) resets += c.first == (image % 3 ? 32 : 8);
    }
    EXPECT_GT(resets, 4200);  // more than there are generations
}

TEST(LzwEncoder, LongRunsAndScreenLikeImages) {
    std::vector<uint8_t> run(640 * 350, 16);
    round_trip(run, 34);
    std::vector<uint8_t> screen(640 * 350);
    for (size_t i = 0; i < screen.size(); ++i) screen[i] = uint8_t(((i / 8) * 7 + (i / 640 / 14) * 3) % 16);
    round_trip(screen, 34);
}

TEST(LzwEncoder, FullSubBlocksAre255BytesLong) {
    std::mt19937 rng(3);
    std::vector<uint8_t> pixels(5000);
    for (auto& p : pixels) p = uint8_t(rng() % 17);
    std::vector<uint8_t> bytes = encode(pixels, 34);
    size_t at = 1, blocks = 0;
    while (bytes[at] != 0) {
        const size_t len = bytes[at];
        at += 1 + len;
        ++blocks;
        if (bytes[at] != 0) {
            EXPECT_EQ(len, 255u) << "only the last sub-block may be short";
        }
    }
    EXPECT_GE(blocks, 3u);
    EXPECT_EQ(at, bytes.size() - 1);
}

}  // namespace
}  // namespace capture_test
