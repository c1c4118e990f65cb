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

// Empties the dictionary: a new generation makes every entry undefined; the
// table itself is cleared only when the generations run out (and the first time).
void reset(LzwEncoder* e) {
    const uint32_t next = (e->generation >> LZW_GENERATION_SHIFT) + 1;
    if (!e->ready || next > LZW_LAST_GENERATION) {
        std::memset(e->child, 0xFF, sizeof e->child);
        e->generation = 0;
        e->ready = true;
    } else {
        e->generation = next << LZW_GENERATION_SHIFT;
    }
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
    reset(e);
    const unsigned clear = first_free - 2u;
    const uint8_t min_code_size = clear < 4 ? 2 : uint8_t(bit_length(clear) - 1);
    std::fputc(min_code_size, file);
    emit(e, clear, file);
    for (int s = 0; s < LZW_SYMBOLS; ++s) e->root[s] = int16_t(s);
}

namespace {

// The string so far cannot be extended by symbol: emit it, define the longer
// string (or clear a full table) and start over from symbol alone.
void add_string(LzwEncoder* e, uint8_t symbol, FILE* file) {
    emit(e, unsigned(e->current), file);
    if (e->next_code >= LZW_MAX_CODES) {
        // Table full: the decoder must start over with the same empty table.
        emit(e, e->first_free - 2u, file);
        reset(e);
        e->current = e->root[symbol];
        return;
    }
    e->child[e->current][symbol] = e->generation | (uint32_t(e->next_code) * LZW_SYMBOLS);
    // A decoder widens its codes as soon as code 2^k has been defined.
    e->code_size = bit_length(e->next_code);
    ++e->next_code;
    e->current = e->root[symbol];
}

// The per-pixel loop with the matched string in a register; most pixels only
// extend the string by one table look-up.
template <bool MAPPED>
void put_pixels(LzwEncoder* e, const uint8_t* pixels, size_t count, const uint8_t* map, FILE* file) {
    if (count == 0) return;
    size_t k = 0;
    if (e->current < 0) {  // the first pixel of the image: its one-symbol string
        e->current = e->root[MAPPED ? map[pixels[0]] : pixels[0]];
        k = 1;
    }
    const uint32_t* child = &e->child[0][0];
    uint32_t generation = e->generation;
    uint32_t row = uint32_t(e->current) * LZW_SYMBOLS;  // of the string matched so far
    for (; k < count; ++k) {
        const uint8_t symbol = MAPPED ? map[pixels[k]] : pixels[k];
        // Defined in this generation exactly when the tag cancels out.
        const uint32_t next = child[row + symbol] ^ generation;
        if (next < (1u << LZW_GENERATION_SHIFT)) {
            row = next;
            continue;
        }
        e->current = int16_t(row / LZW_SYMBOLS);
        add_string(e, symbol, file);
        generation = e->generation;  // a full table starts a new one
        row = uint32_t(e->current) * LZW_SYMBOLS;
    }
    e->current = int16_t(row / LZW_SYMBOLS);
}

}  // namespace

void lzw_put(LzwEncoder* e, uint8_t symbol, FILE* file) { put_pixels<false>(e, &symbol, 1, nullptr, file); }

void lzw_put_pixels(LzwEncoder* e, const uint8_t* pixels, size_t count, const uint8_t* map, FILE* file) {
    if (map) {
        put_pixels<true>(e, pixels, count, map, file);
    } else {
        put_pixels<false>(e, pixels, count, nullptr, file);
    }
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
