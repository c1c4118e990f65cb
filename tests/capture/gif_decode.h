// A small GIF image-data decoder for the tests, written from the GIF89a
// description and sharing nothing with the encoder: sub-blocks are joined,
// then variable-length codes are read least significant bit first, widening
// as soon as the next free code reaches the current width's limit. It is
// strict: a code that is not yet defined, data that ends before the
// end-of-information code, or non-zero bits after it are errors.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace capture_test {

struct LzwDecoded {
    bool ok = false;
    std::string error;
    int min_code_size = 0;
    std::vector<uint8_t> pixels;
    std::vector<std::pair<int, int>> codes;  // every code read, with its width in bits
    size_t consumed = 0;                     // bytes of the input taken, terminator included
};

inline LzwDecoded gif_lzw_decode(const uint8_t* data, size_t size) {
    LzwDecoded d;
    if (size < 1) return d.error = "no minimum code size", d;
    d.min_code_size = data[0];
    if (d.min_code_size < 2 || d.min_code_size > 8) return d.error = "bad minimum code size", d;
    std::vector<uint8_t> stream;
    size_t at = 1;
    for (;;) {
        if (at >= size) return d.error = "sub-blocks run past the data", d;
        const size_t len = data[at++];
        if (len == 0) break;
        if (at + len > size) return d.error = "sub-block runs past the data", d;
        stream.insert(stream.end(), data + at, data + at + len);
        at += len;
    }
    d.consumed = at;

    const int clear = 1 << d.min_code_size, eoi = clear + 1;
    std::vector<std::vector<uint8_t>> table;
    int width = 0, next = 0;
    auto reset = [&] {
        table.assign(size_t(clear + 2), {});
        for (int s = 0; s < clear; ++s) table[size_t(s)] = {uint8_t(s)};
        width = d.min_code_size + 1;
        next = clear + 2;
    };
    reset();
    size_t bitpos = 0;
    const size_t total_bits = stream.size() * 8;
    int prev = -1;
    bool first = true;
    for (;;) {
        if (bitpos + size_t(width) > total_bits) return d.error = "data ends before the end code", d;
        int code = 0;
        for (int b = 0; b < width; ++b, ++bitpos)
            if (stream[bitpos / 8] >> (bitpos % 8) & 1) code |= 1 << b;
        d.codes.emplace_back(code, width);
        if (first && code != clear) return d.error = "data does not start with a clear code", d;
        first = false;
        if (code == clear) {
            reset();
            prev = -1;
            continue;
        }
        if (code == eoi) break;
        std::vector<uint8_t> out;
        if (code < next && code != clear && code != eoi) {
            out = table[size_t(code)];
            if (out.empty()) return d.error = "undefined code", d;
        } else if (code == next && prev >= 0) {
            out = table[size_t(prev)];
            out.push_back(table[size_t(prev)][0]);
        } else {
            return d.error =
                       "code " + std::to_string(code) + " beyond the table (" + std::to_string(next) + ")",
                   d;
        }
        if (prev >= 0 && next < 4096) {
            std::vector<uint8_t> entry = table[size_t(prev)];
            entry.push_back(out[0]);
            table.push_back(std::move(entry));
            ++next;
            if (next == (1 << width) && width < 12) ++width;
        }
        d.pixels.insert(d.pixels.end(), out.begin(), out.end());
        prev = code;
    }
    // Only zero padding may follow, and only within the last byte.
    if ((total_bits - bitpos) >= 8) return d.error = "whole bytes left after the end code", d;
    for (size_t b = bitpos; b < total_bits; ++b)
        if (stream[b / 8] >> (b % 8) & 1) return d.error = "padding bits are not zero", d;
    d.ok = true;
    return d;
}

}  // namespace capture_test
