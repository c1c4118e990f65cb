// Results and flags of the computing instructions: the ALU families, INC,
// DEC, NEG, the shifts and rotates, MUL/IMUL/DIV/IDIV and the decimal
// adjusts. Every function takes the operand values and the flags (the
// interpreter's ArithFlags, or for the decimal adjusts the FLAGS word) and
// returns the result, so it touches neither memory nor registers and can be
// tested alone.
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

// ZF, SF and PF of a byte result.
KELO_HOT uint16_t szp_byte_flags(uint32_t r) { return szp_table[r & 0xFF]; }

// The arithmetic flags and the FLAGS word. A result is kept sign-extended to
// 32 bits, so that ZF, SF and PF read the same for both widths. Bits 16-23 of
// such a result are all 0 or all 1 and leave PF alone; a word that no result
// gives (ZF with SF, or ZF without PF) uses them and bit 31 to say so.
KELO_HOT bool zero_flag(const ArithFlags& a) { return uint16_t(a.result) == 0; }
KELO_HOT bool sign_flag(const ArithFlags& a) { return a.result < 0; }
KELO_HOT bool parity_flag(const ArithFlags& a) {
    const uint32_t r = uint32_t(a.result);
    return parity_table[(r ^ (r >> 16)) & 0xFF] != 0;
}
KELO_HOT bool carry_flag(const ArithFlags& a) { return (a.carry >> 16) & 1; }
KELO_HOT void set_carry_flag(ArithFlags& a, bool cf) { a.carry = uint32_t(cf) << 16; }
KELO_HOT bool overflow_flag(const ArithFlags& a) {
    const uint16_t r = uint16_t(a.result);
    return ((a.of_a ^ r) & (a.of_b ^ r)) >> 15;
}
// OF set to of, whatever the result: both operands differ from it in bit 15
// or neither does. Called after the result is set.
KELO_HOT void set_overflow(ArithFlags& a, bool of) {
    a.of_a = a.of_b = uint16_t(uint16_t(a.result) ^ (of ? 0x8000 : 0));
}
// flags with its arithmetic bits taken from a.
KELO_HOT uint16_t arith_pack(uint16_t flags, const ArithFlags& a) {
    return uint16_t((flags & ~ARITH_FLAGS) | (carry_flag(a) ? FLAG_CF : 0) | (parity_flag(a) ? FLAG_PF : 0) |
                    (a.af & FLAG_AF) | (zero_flag(a) ? FLAG_ZF : 0) | (sign_flag(a) ? FLAG_SF : 0) |
                    (overflow_flag(a) ? FLAG_OF : 0));
}
KELO_HOT ArithFlags arith_unpack(uint16_t flags) {
    ArithFlags a;
    a.result = int32_t(((flags & FLAG_SF) ? 0x80000000u : 0) | ((flags & FLAG_ZF) ? 0 : 0x100u) |
                       ((flags & FLAG_PF) ? 0 : 0x10000u));
    set_carry_flag(a, flags & FLAG_CF);
    a.af = uint8_t(flags & FLAG_AF);
    set_overflow(a, flags & FLAG_OF);
    return a;
}

template <bool W>
KELO_HOT void set_result(ArithFlags& a, uint32_t r) {
    a.result = W ? int32_t(int16_t(r)) : int32_t(int8_t(r));
}

// The sign bit of x at the operand width, as 0 or 1.
template <bool W>
KELO_HOT uint8_t sign_of(uint32_t x) {
    return uint8_t((x >> (WIDTH_BITS<W> - 1)) & 1);
}

// OF of the addition d + s (+ carry) giving the result: its operands, a
// byte's sign-extended to 16 bits as the result is.
template <bool W>
KELO_HOT uint16_t overflow_operand(uint32_t x) {
    return W ? uint16_t(x) : uint16_t(int16_t(int8_t(x)));
}
template <bool W>
KELO_HOT void set_addition_overflow(ArithFlags& a, uint32_t d, uint32_t s) {
    a.of_a = overflow_operand<W>(d);
    a.of_b = overflow_operand<W>(s);
}
// d - s (- borrow) overflows as d + ~s (+ 1 - borrow) does.
template <bool W>
KELO_HOT void set_subtraction_overflow(ArithFlags& a, uint32_t d, uint32_t s) {
    a.of_a = overflow_operand<W>(d);
    a.of_b = uint16_t(~overflow_operand<W>(s));
}

// CF from r, the sum or difference before it is cut to the operand width:
// its bit 8 or 16 is the carry or borrow out.
template <bool W>
KELO_HOT void set_raw_carry(ArithFlags& a, uint32_t r) {
    a.carry = W ? r : r << 8;
}

template <bool W>
KELO_HOT uint32_t alu_add(ArithFlags& a, uint32_t d, uint32_t s, uint32_t carry) {
    const uint32_t r = d + s + carry;
    set_result<W>(a, r);
    set_raw_carry<W>(a, r);
    set_addition_overflow<W>(a, d, s);
    a.af = uint8_t(d ^ s ^ r);
    return r & WIDTH_MASK<W>;
}

template <bool W>
KELO_HOT uint32_t alu_sub(ArithFlags& a, uint32_t d, uint32_t s, uint32_t borrow) {
    const uint32_t r = d - s - borrow;  // wraps: bit W set on a borrow
    set_result<W>(a, r);
    set_raw_carry<W>(a, r);
    set_subtraction_overflow<W>(a, d, s);
    a.af = uint8_t(d ^ s ^ r);
    return r & WIDTH_MASK<W>;
}

// AND, OR, XOR, TEST: CF and OF cleared, AF kept.
template <bool W>
KELO_HOT uint32_t alu_logic(ArithFlags& a, uint32_t r) {
    set_result<W>(a, r);
    a.carry = 0;
    a.of_a = uint16_t(a.result);  // OF clear
    return r;
}

// One of the eight ALU families; ALU_CMP returns the unchanged d.
template <unsigned OP, bool W>
KELO_HOT uint32_t alu_op(ArithFlags& a, uint32_t d, uint32_t s) {
    if constexpr (OP == ALU_ADD) return alu_add<W>(a, d, s, 0);
    if constexpr (OP == ALU_OR) return alu_logic<W>(a, d | s);
    if constexpr (OP == ALU_ADC) return alu_add<W>(a, d, s, carry_flag(a));
    if constexpr (OP == ALU_SBB) return alu_sub<W>(a, d, s, carry_flag(a));
    if constexpr (OP == ALU_AND) return alu_logic<W>(a, d & s);
    if constexpr (OP == ALU_SUB) return alu_sub<W>(a, d, s, 0);
    if constexpr (OP == ALU_XOR) return alu_logic<W>(a, d ^ s);
    if constexpr (OP == ALU_CMP) {
        alu_sub<W>(a, d, s, 0);
        return d;
    }
}

template <bool W>
KELO_HOT uint32_t alu_dispatch(unsigned op, ArithFlags& a, uint32_t d, uint32_t s) {
    switch (op & 7) {
        case ALU_ADD: return alu_op<ALU_ADD, W>(a, d, s);
        case ALU_OR: return alu_op<ALU_OR, W>(a, d, s);
        case ALU_ADC: return alu_op<ALU_ADC, W>(a, d, s);
        case ALU_SBB: return alu_op<ALU_SBB, W>(a, d, s);
        case ALU_AND: return alu_op<ALU_AND, W>(a, d, s);
        case ALU_SUB: return alu_op<ALU_SUB, W>(a, d, s);
        case ALU_XOR: return alu_op<ALU_XOR, W>(a, d, s);
        default: return alu_op<ALU_CMP, W>(a, d, s);
    }
}

// INC and DEC keep CF.
template <bool W>
KELO_HOT uint32_t alu_inc(ArithFlags& a, uint32_t d) {
    const uint32_t r = (d + 1) & WIDTH_MASK<W>;
    set_result<W>(a, r);
    set_addition_overflow<W>(a, d, 1);
    a.af = uint8_t(d ^ r);  // a carry out of bit 3 flips bit 4
    return r;
}
template <bool W>
KELO_HOT uint32_t alu_dec(ArithFlags& a, uint32_t d) {
    const uint32_t r = (d - 1) & WIDTH_MASK<W>;
    set_result<W>(a, r);
    set_subtraction_overflow<W>(a, d, 1);
    a.af = uint8_t(d ^ r);  // a borrow into bit 3 flips bit 4
    return r;
}

template <bool W>
KELO_HOT uint32_t alu_neg(ArithFlags& a, uint32_t d) {
    const uint32_t r = (0u - d) & WIDTH_MASK<W>;
    set_result<W>(a, r);
    set_carry_flag(a, d != 0);
    set_subtraction_overflow<W>(a, 0, d);
    a.af = uint8_t(d ^ r);
    return r;
}

// The result r of a shift by n: OF becomes of_if_one after a shift by 1 and
// stays as it was after any other.
template <bool W>
KELO_HOT void set_shift_result(ArithFlags& a, uint32_t r, unsigned n, bool of_if_one) {
    const bool of = n == 1 ? of_if_one : overflow_flag(a);
    set_result<W>(a, r);
    set_overflow(a, of);
}

// Group 2. The count is taken AND 1Fh; a count of 0 changes nothing. Only a
// count of 1 sets OF, and AF is kept by all of them.
template <bool W>
KELO_HOT uint32_t alu_shift(unsigned op, ArithFlags& a, uint32_t v, uint32_t count) {
    constexpr unsigned BITS = WIDTH_BITS<W>;
    constexpr uint32_t MASK = WIDTH_MASK<W>, SIGN = SIGN_BIT<W>;
    const unsigned n = count & 0x1F;
    if (n == 0) return v;
    uint32_t r;
    switch (op & 7) {
        case SH_ROL: {
            unsigned k = n & (BITS - 1);
            r = ((v << k) | (v >> ((BITS - k) & (BITS - 1)))) & MASK;
            set_carry_flag(a, r & 1);
            if (k == 1) set_overflow(a, sign_of<W>(r) ^ (r & 1));
            return r;
        }
        case SH_ROR: {
            unsigned k = n & (BITS - 1);
            r = ((v >> k) | (v << ((BITS - k) & (BITS - 1)))) & MASK;
            set_carry_flag(a, sign_of<W>(r));
            if (k == 1) set_overflow(a, sign_of<W>(r ^ (r << 1)));
            return r;
        }
        case SH_RCL: {
            unsigned k = n % (BITS + 1);
            uint32_t cf = carry_flag(a);
            r = v;
            for (unsigned i = 0; i < k; ++i) {
                uint32_t out = (r & SIGN) ? 1 : 0;
                r = ((r << 1) | cf) & MASK;
                cf = out;
            }
            set_carry_flag(a, cf);
            if (n == 1) set_overflow(a, sign_of<W>(r) ^ cf);
            return r;
        }
        case SH_RCR: {
            unsigned k = n % (BITS + 1);
            uint32_t cf = carry_flag(a);
            r = v;
            for (unsigned i = 0; i < k; ++i) {
                uint32_t out = r & 1;
                r = (r >> 1) | (cf ? SIGN : 0);
                cf = out;
            }
            set_carry_flag(a, cf);
            if (n == 1) set_overflow(a, sign_of<W>(r ^ (r << 1)));
            return r;
        }
        case SH_SHL:
        case SH_SHL6: {
            const uint64_t wide = uint64_t(v) << n;
            r = uint32_t(wide) & MASK;
            const bool cf = (wide >> BITS) & 1;
            set_carry_flag(a, cf);
            set_shift_result<W>(a, r, n, sign_of<W>(r) ^ cf);
            return r;
        }
        case SH_SHR: {
            r = n >= BITS ? 0 : v >> n;
            set_carry_flag(a, n <= BITS && ((v >> (n - 1)) & 1));
            set_shift_result<W>(a, r, n, sign_of<W>(v));
            return r;
        }
        default: {  // SAR: a byte shifts as a signed 8-bit value
            const int32_t sv = W ? int32_t(int16_t(v)) : int32_t(int8_t(v));
            r = uint32_t(sv >> n) & MASK;  // n <= 31, copies of the sign come in
            set_carry_flag(a, (sv >> (n - 1)) & 1);
            set_shift_result<W>(a, r, n, false);
            return r;
        }
    }
}

// MUL and IMUL: AX (byte) or DX:AX (word) receives the full product; CF and
// OF tell whether the high half is needed.
struct MulResult {
    uint16_t low;   // AX for both widths
    uint16_t high;  // DX for the word forms (unused for bytes)
};
KELO_HOT void set_mul_flags(ArithFlags& a, bool high_needed) {
    set_carry_flag(a, high_needed);
    set_overflow(a, high_needed);
}
template <bool W>
KELO_HOT MulResult alu_mul(ArithFlags& a, uint32_t x, uint32_t s) {
    const uint32_t p = x * s;
    set_mul_flags(a, (p >> WIDTH_BITS<W>) != 0);
    return {uint16_t(p), uint16_t(W ? p >> 16 : 0)};
}
template <bool W>
KELO_HOT MulResult alu_imul(ArithFlags& a, uint32_t x, uint32_t s) {
    if constexpr (W) {
        const int32_t p = int32_t(int16_t(x)) * int32_t(int16_t(s));
        set_mul_flags(a, p < -32768 || p > 32767);
        return {uint16_t(p), uint16_t(uint32_t(p) >> 16)};
    }
    const int32_t p = int32_t(int8_t(x)) * int32_t(int8_t(s));
    set_mul_flags(a, p < -128 || p > 127);
    return {uint16_t(p), 0};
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

// FLAGS whole: its arithmetic bits go back into the word from arith, where
// the interpreter keeps them. Done before anything outside the interpreter
// (a hook, the caller) may look at the word.
KELO_HOT uint16_t flags_store(CpuCore* cpu) { return cpu->flags = arith_pack(cpu->flags, cpu->interp.arith); }
// The arithmetic bits of the word, as a hook or the caller left it, into arith.
KELO_HOT void flags_load(CpuCore* cpu) { cpu->interp.arith = arith_unpack(cpu->flags); }
// A new FLAGS word (POPF, IRET, SAHF, the decimal adjusts).
KELO_HOT void set_flags_word(CpuCore* cpu, uint16_t flags) {
    cpu->flags = flags;
    flags_load(cpu);
}
