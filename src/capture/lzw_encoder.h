// The GIF variable-length LZW encoder: codes packed least significant bit
// first into data sub-blocks of at most 255 bytes, written straight to a
// stream. The dictionary is a dense child table for an alphabet of 17 symbols
// (16 colours and a transparent index), so a lookup is one array access. Its
// entries hold the child's row offset (code x 17) rather than the code, which
// takes a multiplication off the chain of dependent steps per pixel, tagged
// with the generation of the dictionary that defined them: emptying the
// dictionary (about ten times in a busy full-screen frame) is then a new
// generation instead of clearing the table's 278 KB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int LZW_MAX_CODES = 4096;
constexpr int LZW_SYMBOLS = 17;
// An entry: generation << LZW_GENERATION_SHIFT | row offset. Entries of other
// generations (and the cleared value, all ones) are not defined.
constexpr int LZW_GENERATION_SHIFT = 20;
constexpr uint32_t LZW_LAST_GENERATION = 0xFFE;  // 0xFFF would match a cleared entry

struct LzwEncoder {
    // child[code][symbol] = LZW_SYMBOLS x the code of the string (code,
    // symbol), tagged with generation; any other tag: not defined.
    uint32_t child[LZW_MAX_CODES][LZW_SYMBOLS];
    uint32_t generation;        // of the current dictionary, already shifted into place
    int16_t root[LZW_SYMBOLS];  // code of each one-symbol string
    uint16_t first_free;        // clear code + 2
    uint16_t next_code;
    int16_t current;  // code of the string matched so far; -1 when none
    uint16_t block_len;
    uint8_t block[255];
    uint8_t code_size;
    uint32_t bit_buf;
    uint8_t bit_count;
    bool ready;  // the table has been cleared once (a zero-filled encoder is not)
};

// Starts one image's data: writes the minimum code size byte (log2 of the
// clear code first_free - 2, at least 2) and the clear code, and sets
// root[s] = s. first_free is 6, 10, 18 or 34 (clear codes 4 to 32); every
// symbol fed afterwards must be below the clear code and below LZW_SYMBOLS.
void lzw_begin(LzwEncoder* e, FILE* file, uint16_t first_free);

// Feeds one pixel symbol.
void lzw_put(LzwEncoder* e, uint8_t symbol, FILE* file);

// Feeds count pixels at once, each translated through map[pixel] when map is
// not null; the same codes as count calls of lzw_put.
void lzw_put_pixels(LzwEncoder* e, const uint8_t* pixels, size_t count, const uint8_t* map, FILE* file);

// Emits the pending string and the end-of-information code (one bit wider
// when the dictionary has just reached a power of two, as decoders expect),
// flushes the last sub-block and writes the block terminator 00h.
void lzw_end(LzwEncoder* e, FILE* file);
