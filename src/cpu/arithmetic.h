// Results and flags of the computing instructions: the ALU families, INC,
// DEC, NEG, the shifts and rotates, MUL/IMUL/DIV/IDIV and the decimal
// adjusts. Every function takes the operand values and the FLAGS word and
// returns the result with the new FLAGS word, so it touches neither memory
// nor registers and can be tested alone.
//
// Flags the 8086 leaves undefined are given fixed rules here (for example AF
// is kept by the logical instructions and by every shift and rotate), and a
// divide error is reported to the caller rather than raised.
// W = true selects 16-bit operands, false 8-bit ones.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "cpu/cpu_inline.h"

// parity_table[b] is FLAG_PF when b has an even number of 1 bits.
inline constexpr std::array<uint8_t, 256> parity_table = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) t[b] = (std::popcount(b) % 2 == 0) ? FLAG_PF : 0;
    return t;
}();
// szp_table[b] holds ZF, SF and PF of the byte result b.
inline constexpr std::array<uint8_t, 256> szp_table = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
        t[b] = uint8_t(parity_table[b] | (b & FLAG_SF) | (b == 0 ? FLAG_ZF : 0));
    return t;
}();

struct AluResult {
    uint16_t value;
    uint16_t flags;
};

enum AluOp : unsigned { ALU_ADD, ALU_OR, ALU_ADC, ALU_SBB, ALU_AND, ALU_SUB, ALU_XOR, ALU_CMP };
enum ShiftOp : unsigned { SH_ROL, SH_ROR, SH_RCL, SH_RCR, SH_SHL, SH_SHR, SH_SHL6, SH_SAR };

constexpr uint16_t ARITH_FLAGS = FLAG_CF | FLAG_PF | FLAG_AF | FLAG_ZF | FLAG_SF | FLAG_OF;
constexpr uint16_t SZP_FLAGS = FLAG_PF | FLAG_ZF | FLAG_SF;

template <bool W>
constexpr unsigned WIDTH_BITS = W ? 16 : 8;
template <bool W>
constexpr uint32_t WIDTH_MASK = W ? 0xFFFF : 0xFF;
template <bool W>
constexpr uint32_t SIGN_BIT = W ? 0x8000 : 0x80;

// szp16_table[w] holds ZF, SF and PF of the word result w (PF from its low
// byte): one load instead of combining two byte entries.
inline constexpr std::array<uint8_t, 65536> szp16_table = [] {
    std::array<uint8_t, 65536> t{};
    for (unsigned w = 0; w < 65536; ++w)
        t[w] = uint8_t(parity_table[w & 0xFF] | ((w >> 8) & FLAG_SF) | (w == 0 ? FLAG_ZF : 0));
    return t;
}();

// ZF, SF and PF of a result truncated to the operand width; PF looks at the
// low byte only.
template <bool W>
KELO_HOT uint16_t szp_flags(uint32_t r) {
    if constexpr (W) {
        return szp16_table[r & 0xFFFF];
    } else {
        return szp_table[r & 0xFF];
    }
}

// OF from the sign bit of x, moved to bit 11.
template <bool W>
KELO_HOT uint16_t overflow_flag(uint32_t x) {
    if constexpr (W) {
        return uint16_t((x >> 4) & FLAG_OF);
    } else {
        return uint16_t((x << 4) & FLAG_OF);
    }
}

template <bool W>
KELO_HOT AluResult alu_add(uint16_t flags, uint32_t d, uint32_t s, uint32_t carry) {
    uint32_t r = d + s + carry;
    const uint16_t f = szp_flags<W>(r) | uint16_t((d ^ s ^ r) & FLAG_AF) |
                       uint16_t((r >> WIDTH_BITS<W>)&FLAG_CF) | overflow_flag<W>((d ^ r) & (s ^ r));
    return {uint16_t(r & WIDTH_MASK<W>), uint16_t((flags & ~ARITH_FLAGS) | f)};
}

template <bool W>
KELO_HOT AluResult alu_sub(uint16_t flags, uint32_t d, uint32_t s, uint32_t borrow) {
    uint32_t r = d - s - borrow;  // wraps: bit W set on a borrow
    const uint16_t f = szp_flags<W>(r) | uint16_t((d ^ s ^ r) & FLAG_AF) |
                       uint16_t((r >> WIDTH_BITS<W>)&FLAG_CF) | overflow_flag<W>((d ^ s) & (d ^ r));
    return {uint16_t(r & WIDTH_MASK<W>), uint16_t((flags & ~ARITH_FLAGS) | f)};
}

// AND, OR, XOR, TEST: CF and OF cleared, AF kept.
template <bool W>
KELO_HOT AluResult alu_logic(uint16_t flags, uint32_t r) {
    return {uint16_t(r), uint16_t((flags & ~(ARITH_FLAGS & ~FLAG_AF)) | szp_flags<W>(r))};
}

// One of the eight ALU families; for ALU_CMP the value is the unchanged d.
template <unsigned OP, bool W>
KELO_HOT AluResult alu_op(uint16_t flags, uint32_t d, uint32_t s) {
    if constexpr (OP == ALU_ADD) return alu_add<W>(flags, d, s, 0);
    if constexpr (OP == ALU_OR) return alu_logic<W>(flags, d | s);
    if constexpr (OP == ALU_ADC) return alu_add<W>(flags, d, s, flags & FLAG_CF);
    if constexpr (OP == ALU_SBB) return alu_sub<W>(flags, d, s, flags & FLAG_CF);
    if constexpr (OP == ALU_AND) return alu_logic<W>(flags, d & s);
    if constexpr (OP == ALU_SUB) return alu_sub<W>(flags, d, s, 0);
    if constexpr (OP == ALU_XOR) return alu_logic<W>(flags, d ^ s);
    if constexpr (OP == ALU_CMP) return {uint16_t(d), alu_sub<W>(flags, d, s, 0).flags};
}

template <bool W>
KELO_HOT AluResult alu_dispatch(unsigned op, uint16_t flags, uint32_t d, uint32_t s) {
    switch (op & 7) {
        case ALU_ADD: return alu_op<ALU_ADD, W>(flags, d, s);
        case ALU_OR: return alu_op<ALU_OR, W>(flags, d, s);
        case ALU_ADC: return alu_op<ALU_ADC, W>(flags, d, s);
        case ALU_SBB: return alu_op<ALU_SBB, W>(flags, d, s);
        case ALU_AND: return alu_op<ALU_AND, W>(flags, d, s);
        case ALU_SUB: return alu_op<ALU_SUB, W>(flags, d, s);
        case ALU_XOR: return alu_op<ALU_XOR, W>(flags, d, s);
        default: return alu_op<ALU_CMP, W>(flags, d, s);
    }
}

// INC and DEC keep CF.
template <bool W>
KELO_HOT AluResult alu_inc(uint16_t flags, uint32_t d) {
    uint32_t r = (d + 1) & WIDTH_MASK<W>;
    // AF: a carry out of bit 3 flips bit 4; OF: the sign went from 0 to 1.
    const uint16_t f = szp_flags<W>(r) | uint16_t((d ^ r) & FLAG_AF) | overflow_flag<W>(r & ~d);
    return {uint16_t(r), uint16_t((flags & ~(ARITH_FLAGS & ~FLAG_CF)) | f)};
}
template <bool W>
KELO_HOT AluResult alu_dec(uint16_t flags, uint32_t d) {
    uint32_t r = (d - 1) & WIDTH_MASK<W>;
    // AF: a borrow into bit 3 flips bit 4; OF: the sign went from 1 to 0.
    const uint16_t f = szp_flags<W>(r) | uint16_t((d ^ r) & FLAG_AF) | overflow_flag<W>(d & ~r);
    return {uint16_t(r), uint16_t((flags & ~(ARITH_FLAGS & ~FLAG_CF)) | f)};
}

template <bool W>
KELO_HOT AluResult alu_neg(uint16_t flags, uint32_t d) {
    uint32_t r = (0u - d) & WIDTH_MASK<W>;
    uint16_t f = szp_flags<W>(r) | uint16_t((d ^ r) & FLAG_AF);
    if (d != 0) f |= FLAG_CF;
    if (d == SIGN_BIT<W>) f |= FLAG_OF;
    return {uint16_t(r), uint16_t((flags & ~ARITH_FLAGS) | f)};
}

// Group 2. The count is taken AND 1Fh; a count of 0 changes nothing.
template <bool W>
KELO_HOT AluResult alu_shift(unsigned op, uint16_t flags, uint32_t v, uint32_t count) {
    constexpr unsigned BITS = WIDTH_BITS<W>;
    constexpr uint32_t MASK = WIDTH_MASK<W>, SIGN = SIGN_BIT<W>;
    const unsigned n = count & 0x1F;
    if (n == 0) return {uint16_t(v), flags};
    uint32_t r;
    uint16_t f = flags;
    switch (op & 7) {
        case SH_ROL: {
            unsigned k = n & (BITS - 1);
            r = ((v << k) | (v >> ((BITS - k) & (BITS - 1)))) & MASK;
            f = uint16_t((f & ~FLAG_CF) | (r & 1));
            if (k == 1) f = uint16_t((f & ~FLAG_OF) | ((((r & SIGN) != 0) ^ (r & 1)) ? FLAG_OF : 0));
            return {uint16_t(r), f};
        }
        case SH_ROR: {
            unsigned k = n & (BITS - 1);
            r = ((v >> k) | (v << ((BITS - k) & (BITS - 1)))) & MASK;
            f = uint16_t((f & ~FLAG_CF) | ((r & SIGN) ? FLAG_CF : 0));
            if (k == 1) f = uint16_t((f & ~FLAG_OF) | (((r ^ (r << 1)) & SIGN) ? FLAG_OF : 0));
            return {uint16_t(r), f};
        }
        case SH_RCL: {
            unsigned k = n % (BITS + 1);
            uint32_t cf = f & FLAG_CF;
            r = v;
            for (unsigned i = 0; i < k; ++i) {
                uint32_t out = (r & SIGN) ? 1 : 0;
                r = ((r << 1) | cf) & MASK;
                cf = out;
            }
            f = uint16_t((f & ~FLAG_CF) | cf);
            if (n == 1) f = uint16_t((f & ~FLAG_OF) | ((((r & SIGN) != 0) ^ cf) ? FLAG_OF : 0));
            return {uint16_t(r), f};
        }
        case SH_RCR: {
            unsigned k = n % (BITS + 1);
            uint32_t cf = f & FLAG_CF;
            r = v;
            for (unsigned i = 0; i < k; ++i) {
                uint32_t out = r & 1;
                r = (r >> 1) | (cf ? SIGN : 0);
                cf = out;
            }
            f = uint16_t((f & ~FLAG_CF) | cf);
            if (n == 1) f = uint16_t((f & ~FLAG_OF) | (((r ^ (r << 1)) & SIGN) ? FLAG_OF : 0));
            return {uint16_t(r), f};
        }
        case SH_SHL:
        case SH_SHL6: {
            uint64_t wide = uint64_t(v) << n;
            r = uint32_t(wide) & MASK;
            uint16_t cf = uint16_t((wide >> BITS) & 1);
            f = uint16_t((f & ~(SZP_FLAGS | FLAG_CF)) | szp_flags<W>(r) | cf);
            if (n == 1) f = uint16_t((f & ~FLAG_OF) | ((((r & SIGN) != 0) ^ cf) ? FLAG_OF : 0));
            return {uint16_t(r), f};
        }
        case SH_SHR: {
            r = n >= BITS ? 0 : v >> n;
            uint16_t cf = n <= BITS ? uint16_t((v >> (n - 1)) & 1) : 0;
            f = uint16_t((f & ~(SZP_FLAGS | FLAG_CF)) | szp_flags<W>(r) | cf);
            if (n == 1) f = uint16_t((f & ~FLAG_OF) | ((v & SIGN) ? FLAG_OF : 0));
            return {uint16_t(r), f};
        }
        default: {  // SAR: a byte shifts as a signed 8-bit value
            int32_t sv = W ? int32_t(int16_t(v)) : int32_t(int8_t(v));
            r = uint32_t(sv >> n) & MASK;  // n <= 31, copies of the sign come in
            uint16_t cf = uint16_t((sv >> (n - 1)) & 1);
            f = uint16_t((f & ~(SZP_FLAGS | FLAG_CF)) | szp_flags<W>(r) | cf);
            if (n == 1) f = uint16_t(f & ~FLAG_OF);
            return {uint16_t(r), f};
        }
    }
}

// MUL and IMUL: AX (byte) or DX:AX (word) receives the full product; CF and
// OF tell whether the high half is needed.
struct MulResult {
    uint16_t low;   // AX for both widths
    uint16_t high;  // DX for the word forms (unused for bytes)
    uint16_t flags;
};
KELO_HOT uint16_t mul_flags(uint16_t flags, bool high_needed) {
    return uint16_t((flags & ~(FLAG_CF | FLAG_OF)) | (high_needed ? FLAG_CF | FLAG_OF : 0));
}
template <bool W>
KELO_HOT MulResult alu_mul(uint16_t flags, uint32_t a, uint32_t s) {
    uint32_t p = a * s;
    if constexpr (W) return {uint16_t(p), uint16_t(p >> 16), mul_flags(flags, (p >> 16) != 0)};
    return {uint16_t(p), 0, mul_flags(flags, (p >> 8) != 0)};
}
template <bool W>
KELO_HOT MulResult alu_imul(uint16_t flags, uint32_t a, uint32_t s) {
    if constexpr (W) {
        int32_t p = int32_t(int16_t(a)) * int32_t(int16_t(s));
        return {uint16_t(p), uint16_t(uint32_t(p) >> 16), mul_flags(flags, p < -32768 || p > 32767)};
    }
    int32_t p = int32_t(int8_t(a)) * int32_t(int8_t(s));
    return {uint16_t(p), 0, mul_flags(flags, p < -128 || p > 127)};
}

// DIV and IDIV: the dividend is AX (byte) or DX:AX (word). On a divide
// error (divisor 0 or quotient too large) ok is false and nothing changes.
struct DivResult {
    uint16_t quotient;
    uint16_t remainder;
    bool ok;
};
template <bool W>
KELO_HOT DivResult alu_div(uint32_t dividend, uint32_t divisor) {
    if (divisor == 0) return {0, 0, false};
    uint32_t q = dividend / divisor;
    if (q > WIDTH_MASK<W>) return {0, 0, false};
    return {uint16_t(q), uint16_t(dividend % divisor), true};
}
template <bool W>
KELO_HOT DivResult alu_idiv(uint32_t dividend, uint32_t divisor) {
    int32_t n = W ? int32_t(dividend) : int32_t(int16_t(dividend));
    int32_t d = W ? int32_t(int16_t(divisor)) : int32_t(int8_t(divisor));
    if (d == 0) return {0, 0, false};
    // Compute in 64 bits: 80000000h / -1 must report an error, not trap.
    int64_t q = int64_t(n) / d;
    int64_t r = int64_t(n) % d;
    if (W ? (q < -32768 || q > 32767) : (q < -128 || q > 127)) return {0, 0, false};
    return {uint16_t(q & WIDTH_MASK<W>), uint16_t(r & WIDTH_MASK<W>), true};
}

// Decimal adjusts. DAA/DAS take AL, AAA/AAS/AAD take AX; AAM returns
// ok = false for a base of 0, which the caller treats as a divide error.
AluResult alu_daa(uint16_t flags, uint8_t al);
AluResult alu_das(uint16_t flags, uint8_t al);
AluResult alu_aaa(uint16_t flags, uint16_t ax);
AluResult alu_aas(uint16_t flags, uint16_t ax);
struct AamResult {
    AluResult r;
    bool ok;
};
AamResult alu_aam(uint16_t flags, uint8_t al, uint8_t base);
AluResult alu_aad(uint16_t flags, uint16_t ax, uint8_t base);
