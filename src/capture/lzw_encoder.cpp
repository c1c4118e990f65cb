// GIF LZW encoder (see lzw_encoder.h).
#include "capture/lzw_encoder.h"

#include <cstring>

namespace {

// Number of bits needed to write v (0 for 0).
uint8_t bit_length(unsigned v) {
    uint8_t n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

// Empties the dictionary. Only rows below next_code can hold definitions (a
// child is only ever stored under a code already assigned), so those are all
// that need clearing.
void reset(LzwEncoder* e) {
    const size_t rows = e->next_code > e->first_free ? e->next_code : e->first_free;
    std::memset(e->child, 0xFF, rows * sizeof e->child[0]);
    e->current = -1;
    e->next_code = e->first_free;
    e->code_size = bit_length(unsigned(e->first_free - 1));
}

void put_byte(LzwEncoder* e, uint8_t byte, FILE* file) {
    if (e->block_len == 255) {
        std::fputc(255, file);
        std::fwrite(e->block, 1, 255, file);
        e->block_len = 0;
    }
    e->block[e->block_len++] = byte;
}

void emit(LzwEncoder* e, unsigned code, FILE* file) {
    e->bit_buf |= uint32_t(code) << e->bit_count;
    e->bit_count = uint8_t(e->bit_count + e->code_size);
    while (e->bit_count >= 8) {
        put_byte(e, uint8_t(e->bit_buf), file);
        e->bit_buf >>= 8;
        e->bit_count = uint8_t(e->bit_count - 8);
    }
}

}  // namespace

void lzw_begin(LzwEncoder* e, FILE* file, uint16_t first_free) {
    e->first_free = first_free;
    e->block_len = 0;
    e->bit_buf = 0;
    e->bit_count = 0;
    // Every row may hold entries from an earlier image: clear them all once.
    e->next_code = LZW_MAX_CODES;
    reset(e);
    const unsigned clear = first_free - 2u;
    const uint8_t min_code_size = clear < 4 ? 2 : uint8_t(bit_length(clear) - 1);
    std::fputc(min_code_size, file);
    emit(e, clear, file);
    for (int s = 0; s < LZW_SYMBOLS; ++s) e->root[s] = int16_t(s);
}

void lzw_put(LzwEncoder* e, uint8_t symbol, FILE* file) {
    const int16_t entry = e->current < 0 ? e->root[symbol] : e->child[e->current][symbol];
    if (entry >= 0) {
        e->current = entry;
        return;
    }
    emit(e, unsigned(e->current), file);
    if (e->next_code >= LZW_MAX_CODES) {
        // Table full: the decoder must start over with the same empty table.
        emit(e, e->first_free - 2u, file);
        reset(e);
        e->current = e->root[symbol];
        return;
    }
    e->child[e->current][symbol] = int16_t(e->next_code);
    // A decoder widens its codes as soon as code 2^k has been defined.
    e->code_size = bit_length(e->next_code);
    ++e->next_code;
    e->current = e->root[symbol];
}

void lzw_end(LzwEncoder* e, FILE* file) {
    if (e->current >= 0) {
        emit(e, unsigned(e->current), file);
        // The decoder counts this code as defining the next entry as well; when
        // that entry would be 2^k it reads the end code one bit wider.
        if (e->next_code < LZW_MAX_CODES) {
            const uint8_t wider = bit_length(e->next_code);
            if (wider > e->code_size) e->code_size = wider;
        }
    }
    emit(e, e->first_free - 1u, file);
    if (e->bit_count > 0) {
        put_byte(e, uint8_t(e->bit_buf), file);
        e->bit_buf = 0;
        e->bit_count = 0;
    }
    if (e->block_len > 0) {
        std::fputc(e->block_len, file);
        std::fwrite(e->block, 1, e->block_len, file);
        e->block_len = 0;
    }
    std::fputc(0, file);
}
