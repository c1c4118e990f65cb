// The GIF variable-length LZW encoder: codes packed least significant bit
// first into data sub-blocks of at most 255 bytes, written straight to a
// stream. The dictionary is a dense child table for an alphabet of 17 symbols
// (16 colours and a transparent index), so a lookup is one array access.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int LZW_MAX_CODES = 4096;
constexpr int LZW_SYMBOLS = 17;

struct LzwEncoder {
    int16_t child[LZW_MAX_CODES][LZW_SYMBOLS];  // code of (code, symbol); -1 when not defined
    int16_t root[LZW_SYMBOLS];                  // code of each one-symbol string
    uint16_t first_free;                        // clear code + 2
    uint16_t next_code;
    int16_t current;  // code of the string matched so far; -1 when none
    uint16_t block_len;
    uint8_t block[255];
    uint8_t code_size;
    uint32_t bit_buf;
    uint8_t bit_count;
};

// Starts one image's data: writes the minimum code size byte (log2 of the
// clear code first_free - 2, at least 2) and the clear code, and sets
// root[s] = s. first_free is 6, 10, 18 or 34 (clear codes 4 to 32); every
// symbol fed afterwards must be below the clear code and below LZW_SYMBOLS.
void lzw_begin(LzwEncoder* e, FILE* file, uint16_t first_free);

// Feeds one pixel symbol.
void lzw_put(LzwEncoder* e, uint8_t symbol, FILE* file);

// Emits the pending string and the end-of-information code (one bit wider
// when the dictionary has just reached a power of two, as decoders expect),
// flushes the last sub-block and writes the block terminator 00h.
void lzw_end(LzwEncoder* e, FILE* file);
