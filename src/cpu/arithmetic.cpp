// The decimal-adjust instructions (DAA, DAS, AAA, AAS,
// AAM, AAD). AF/CF tests read the flags as they were before the instruction.
#include "cpu/arithmetic.h"

namespace {
// OF is not among them, so DAA and DAS pass the incoming OF through.
constexpr uint16_t BCD_FLAGS = FLAG_CF | FLAG_PF | FLAG_AF | FLAG_ZF | FLAG_SF;
}

AluResult alu_daa(uint16_t flags, uint8_t al) {
    const uint8_t a = al;
    uint16_t f = 0;
    if ((a & 0xF) > 9 || (flags & FLAG_AF)) {
        al = uint8_t(al + 6);
        f |= FLAG_AF;
    }
    // Tests AL as it was before the +6: FAh has wrapped to 00h by now and would miss the +60h.
    if (a > 0x99 || (flags & FLAG_CF)) {
        al = uint8_t(al + 0x60);
        f |= FLAG_CF;
    }
    return {al, uint16_t((flags & ~BCD_FLAGS) | f | szp_byte_flags(al))};
}

AluResult alu_das(uint16_t flags, uint8_t al) {
    const uint8_t a = al;
    const bool c = flags & FLAG_CF;
    uint16_t f = 0;
    if ((a & 0xF) > 9 || (flags & FLAG_AF)) {
        al = uint8_t(al - 6);
        f |= FLAG_AF;
        // Subtracting 6 from less than 6 borrows, which sets CF even when the 60h step is not
        // taken: 03h with AF set gives FDh and CF.
        if (a < 6 || c) f |= FLAG_CF;
    }
    if (a > 0x99 || c) {
        al = uint8_t(al - 0x60);
        f |= FLAG_CF;
    }
    return {al, uint16_t((flags & ~BCD_FLAGS) | f | szp_byte_flags(al))};
}

AluResult alu_aaa(uint16_t flags, uint16_t ax) {
    const bool adjust = (ax & 0xF) > 9 || (flags & FLAG_AF);
    flags &= uint16_t(~(FLAG_AF | FLAG_CF));
    if (adjust) {
        // One 16-bit addition, so a carry out of AL reaches AH on top of the 1 added there: 00FFh
        // becomes 0205h.
        ax = uint16_t(ax + 0x106);
        flags |= FLAG_AF | FLAG_CF;
    }
    return {uint16_t(ax & 0xFF0F), flags};
}

AluResult alu_aas(uint16_t flags, uint16_t ax) {
    const bool adjust = (ax & 0xF) > 9 || (flags & FLAG_AF);
    flags &= uint16_t(~(FLAG_AF | FLAG_CF));
    if (adjust) {
        // The borrow out of AL reaches AH too: 0200h with AF set becomes 01FAh, then 00FAh, and
        // the mask leaves 000Ah.
        ax = uint16_t(ax - 6);
        ax = uint16_t(ax - 0x100);
        flags |= FLAG_AF | FLAG_CF;
    }
    return {uint16_t(ax & 0xFF0F), flags};
}

AamResult alu_aam(uint16_t flags, uint8_t al, uint8_t base) {
    if (base == 0) return {{0, flags}, false};
    // With base 10, 3Fh (63) gives 0603h; the flags follow the remainder, the new AL.
    uint8_t q = uint8_t(al / base), r = uint8_t(al % base);
    return {{uint16_t((q << 8) | r), uint16_t((flags & ~SZP_FLAGS) | szp_byte_flags(r))}, true};
}

AluResult alu_aad(uint16_t flags, uint16_t ax, uint8_t base) {
    // The inverse of AAM: 0603h with base 10 gives 3Fh. The sum is cut to 8 bits, and returning it
    // alone clears AH.
    uint8_t al = uint8_t((ax & 0xFF) + (ax >> 8) * base);
    return {al, uint16_t((flags & ~SZP_FLAGS) | szp_byte_flags(al))};
}
