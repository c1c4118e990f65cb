// libFuzzer target for the GIF LZW encoder (built with clang only: ninja
// kelo-fuzz-lzw). The first input byte picks the clear code (4, 8, 16 or 32)
// and how many symbols are used; every further byte is one pixel. The encoded
// image data is decoded again by the prefix/suffix-table decoder below, which
// shares nothing with the encoder, and must give back exactly the pixels,
// with every code inside the table, proper sub-blocks and the end code last.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture/lzw_encoder.h"

namespace {

// Decodes GIF image data (minimum code size byte, sub-blocks, terminator);
// false on any malformed stream.
bool decode(const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
    if (in.empty()) return false;
    const int min_size = in[0];
    if (min_size < 2 || min_size > 8) return false;
    std::vector<uint8_t> bits;
    size_t at = 1;
    for (;;) {
        if (at >= in.size()) return false;
        const size_t n = in[at++];
        if (n == 0) break;
        if (at + n > in.size()) return false;
        bits.insert(bits.end(), in.begin() + long(at), in.begin() + long(at + n));
        at += n;
    }
    if (at != in.size()) return false;

    const int clear = 1 << min_size, end = clear + 1;
    static uint16_t prefix[4096];
    static uint8_t suffix[4096], first[4096];
    static uint8_t stack[4097];
    for (int c = 0; c < clear; ++c) {
        suffix[c] = first[c] = uint8_t(c);
        prefix[c] = 0xFFFF;
    }
    int size = min_size + 1, avail = clear + 2, old = -1;
    uint64_t acc = 0;
    int acc_bits = 0;
    size_t pos = 0;
    bool seen_clear = false;
    for (;;) {
        while (acc_bits < size) {
            if (pos >= bits.size()) return false;  // ran out before the end code
            acc |= uint64_t(bits[pos++]) << acc_bits;
            acc_bits += 8;
        }
        const int code = int(acc & ((1u << size) - 1));
        acc >>= size;
        acc_bits -= size;
        if (code == clear) {
            size = min_size + 1;
            avail = clear + 2;
            old = -1;
            seen_clear = true;
            continue;
        }
        if (!seen_clear) return false;
        if (code == end) break;
        if (code > avail || (code == avail && old < 0) || (code >= clear && code < clear + 2)) return false;
        int sp = 0, c = code;
        if (code == avail) {
            stack[sp++] = first[old];
            c = old;
        }
        while (c >= clear) {
            stack[sp++] = suffix[c];
            c = prefix[c];
        }
        stack[sp++] = uint8_t(c);
        const uint8_t head = uint8_t(c);
        while (sp) out->push_back(stack[--sp]);
        if (old >= 0 && avail < 4096) {
            prefix[avail] = uint16_t(old);
            suffix[avail] = head;
            first[avail] = first[old];
            ++avail;
            if (avail == (1 << size) && size < 12) ++size;
        }
        old = code;
    }
    // Nothing but zero padding of the last byte may follow the end code.
    return pos == bits.size() && acc == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const uint16_t first_free[4] = {6, 10, 18, 34};
    const uint16_t ff = first_free[data[0] & 3];
    const unsigned clear = ff - 2u;
    const unsigned symbols = 1 + (data[0] >> 2) % (clear < LZW_SYMBOLS ? clear : LZW_SYMBOLS);
    std::vector<uint8_t> pixels;
    pixels.reserve(size - 1);
    for (size_t k = 1; k < size; ++k) pixels.push_back(uint8_t(data[k] % symbols));
    // Stretch some inputs so that short ones also reach the full table.
    if (data[0] & 0x80) {
        const size_t n = pixels.size();
        for (size_t k = 0; n && k < 20000; ++k) pixels.push_back(uint8_t((pixels[k % n] + k / n) % symbols));
    }

    static LzwEncoder* e = new LzwEncoder();
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    if (!f) return 0;
    lzw_begin(e, f, ff);
    for (uint8_t p : pixels) lzw_put(e, p, f);
    lzw_end(e, f);
    std::fclose(f);
    std::vector<uint8_t> encoded(buf, buf + len);
    std::free(buf);

    std::vector<uint8_t> decoded;
    if (!decode(encoded, &decoded) || decoded != pixels) {
        std::fprintf(stderr, "LZW round trip failed: %zu pixels, clear code %u\n", pixels.size(), clear);
        std::abort();
    }
    return 0;
}
