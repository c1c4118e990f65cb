// The REP/REPNE loop. A repeated string instruction runs in blocks where
// single repetitions could not differ, else one repetition at a time; either
// way the result is that of decoding the prefixed instruction afresh on each
// repetition, since a store onto the instruction's own bytes makes the next
// repetition decode them again. A REP before any other instruction is
// ignored and the instruction runs once, as on the chip.
#include "cpu/strings.h"

#include <algorithm>
#include <cstring>

#include "cpu/opcode_facts.h"

namespace {

bool is_compare(uint8_t op) { return op == 0xA6 || op == 0xA7 || op == 0xAE || op == 0xAF; }

// After one repetition: true when the loop ends (CX exhausted, or for CMPS and
// SCAS the zero flag disagrees with the prefix).
inline bool repetition_ends(CpuCore* cpu, bool compare, int repeat_while_zero) {
    uint16_t cx = uint16_t(cpu->regs[REG_CX] - 1);
    cpu->regs[REG_CX] = cx;
    if (cx == 0) return true;
    return compare && zero_flag(cpu->interp.arith) != (repeat_while_zero != 0);
}

// Index of the first of n elements, starting at p and stepping by `step`
// bytes, for which `stop` holds; n when there is none.
template <bool W, typename Stop>
uint32_t find_first(const uint8_t* p, int step, uint32_t n, Stop stop) {
    for (uint32_t i = 0; i < n; ++i, p += step)
        if (stop(W ? load16(p) : *p, i)) return i;
    return n;
}

// How many elements from an index register can be taken as one contiguous
// block of physical memory: no wrap of the offset within the segment, no wrap
// past 1 MB. *low receives the physical address of the lowest element.
template <uint32_t SIZE>
uint32_t contiguous_elements(uint16_t segment, uint16_t offset, bool down, uint32_t k, uint32_t* low) {
    const uint32_t phys = physical_address(segment, offset);
    if (offset + SIZE > 0x10000 || phys + SIZE > RAM_SIZE) return 0;
    if (!down) {
        *low = phys;
        return std::min({k, (0x10000 - offset) / SIZE, (RAM_SIZE - phys) / SIZE});
    }
    k = std::min({k, offset / SIZE + 1, phys / SIZE + 1});
    *low = phys - (k - 1) * SIZE;
    return k;
}

// Repetitions done in bulk when nothing can tell them apart from single
// steps: no index wrapping within its segment or past 1 MB, no store onto
// the instruction's own bytes [code_lo, code_lo + code_len), and no MOVS
// whose destination trails its source within the copied range in the
// direction of the copy (where element-wise copying repeats a pattern).
// Returns true when the REP is finished, false when single repetitions must
// go on from where the block ended.
template <uint8_t OPCODE>
bool repeat_bulk(CpuCore* cpu, bool compare, int repeat_while_zero, uint32_t code_lo, uint32_t code_len) {
    constexpr bool W = OPCODE & 1;
    constexpr uint32_t SIZE = W ? 2 : 1;
    constexpr uint8_t KIND = OPCODE & 0xFE;
    constexpr bool USES_SI = KIND == 0xA4 || KIND == 0xA6 || KIND == 0xAC;
    constexpr bool USES_DI = KIND != 0xAC;
    constexpr bool STORES = KIND == 0xA4 || KIND == 0xAA;
    const bool down = cpu->flags & FLAG_DF;
    uint16_t* r = cpu->regs;
    uint32_t k = r[REG_CX];
    uint32_t src = 0, dst = 0;  // lowest element of each block
    if constexpr (USES_SI)
        k = contiguous_elements<SIZE>(string_source_segment(cpu), r[REG_SI], down, k, &src);
    if constexpr (USES_DI) k = contiguous_elements<SIZE>(cpu->sregs[SEG_ES], r[REG_DI], down, k, &dst);
    if (k < 2) return false;
    const uint32_t bytes = k * SIZE;
    // The blocks may have been shortened after their low end was set.
    if (down) {
        if constexpr (USES_SI) src = physical_address(string_source_segment(cpu), r[REG_SI]) - (k - 1) * SIZE;
        if constexpr (USES_DI) dst = physical_address(cpu->sregs[SEG_ES], r[REG_DI]) - (k - 1) * SIZE;
    }
    if constexpr (STORES) {
        if (dst < code_lo + code_len && code_lo < dst + bytes) return false;
    }
    if constexpr (KIND == 0xA4) {
        if (down ? (dst < src && src < dst + bytes) : (src < dst && dst < src + bytes)) return false;
    }
    uint8_t* ram = cpu->ram;
    const int step = down ? -int(SIZE) : int(SIZE);
    const uint32_t first = down ? bytes - SIZE : 0;  // offset of the first element in its block
    uint32_t done = k;                               // repetitions performed
    if constexpr (KIND == 0xA4) {                    // MOVS
        std::memmove(ram + dst, ram + src, bytes);
    } else if constexpr (KIND == 0xAA) {  // STOS
        if constexpr (W) {
            for (uint32_t i = 0; i < k; ++i) store16(ram + dst + 2 * i, r[REG_AX]);
        } else {
            std::memset(ram + dst, r[REG_AX] & 0xFF, bytes);
        }
    } else if constexpr (KIND == 0xAC) {  // LODS: the last element stays
        const uint32_t v = ram_load<W>(cpu, down ? src : src + bytes - SIZE);
        r[REG_AX] = W ? uint16_t(v) : uint16_t((r[REG_AX] & 0xFF00) | v);
    } else {  // CMPS, SCAS: stop at the first element whose ZF ends the loop
        const bool want_zero = repeat_while_zero != 0;
        if (compare) {
            if constexpr (KIND == 0xA6) {
                const uint8_t* a = ram + src + first;
                done = find_first<W>(ram + dst + first, step, k,
                                     [&](uint32_t b, uint32_t i) {
                                         const uint8_t* pa = a + int(i) * step;
                                         return ((W ? load16(pa) : *pa) == b) != want_zero;
                                     }) +
                       1;
            } else {
                const uint32_t acc = W ? r[REG_AX] : r[REG_AX] & 0xFF;
                const uint8_t* p = ram + dst;
                if (!W && !want_zero && !down) {  // REPNE SCASB upwards: a byte search
                    const void* hit = std::memchr(p, int(acc), k);
                    done = hit ? uint32_t(static_cast<const uint8_t*>(hit) - p) + 1 : k + 1;
                } else {
                    done = find_first<W>(p + first, step, k,
                                         [&](uint32_t b, uint32_t) { return (acc == b) != want_zero; }) +
                           1;
                }
            }
            if (done > k) done = k;
        }
        const uint32_t last = first + uint32_t(int(done - 1) * step);
        const uint32_t a = KIND == 0xA6 ? ram_load<W>(cpu, src + last) : (W ? r[REG_AX] : r[REG_AX] & 0xFF);
        alu_sub<W>(cpu->interp.arith, a, ram_load<W>(cpu, dst + last), 0);
    }
    const uint16_t moved = uint16_t(int(done) * step);
    if constexpr (USES_SI) r[REG_SI] = uint16_t(r[REG_SI] + moved);
    if constexpr (USES_DI) r[REG_DI] = uint16_t(r[REG_DI] + moved);
    r[REG_CX] = uint16_t(r[REG_CX] - done);
    if (r[REG_CX] == 0) return true;
    return compare && zero_flag(cpu->interp.arith) != (repeat_while_zero != 0);
}

// Physical bytes [code_lo, code_lo + code_len) are the prefixes and opcode
// re-read on each repetition. Returns 1 when done, -1 when a store hit them.
template <uint8_t OPCODE>
int repeat_string(CpuCore* cpu, bool compare, int repeat_while_zero, uint32_t code_lo, uint32_t code_len) {
    constexpr bool W = OPCODE & 1;
    constexpr bool STORES = (OPCODE & 0xFE) == 0xA4 || (OPCODE & 0xFE) == 0xAA;
    if (repeat_bulk<OPCODE>(cpu, compare, repeat_while_zero, code_lo, code_len)) return 1;
    for (;;) {
        bool hit = false;
        if constexpr (STORES) {
            uint32_t dst = physical_address(cpu->sregs[SEG_ES], cpu->regs[REG_DI]);
            hit = dst + W - code_lo < code_len + W;
        }
        string_once<OPCODE>(cpu);
        if (repetition_ends(cpu, compare, repeat_while_zero)) return 1;
        if (hit) return -1;
    }
}

// What follows a REP prefix: override prefixes choose the segment (the last
// one counts), a further REP/REPNE prefix takes over the mode, then the
// repeated opcode.
struct RepTarget {
    uint16_t op_ip;
    uint8_t op;
    uint8_t override;
    bool own_override;
    int repeat_while_zero;
    bool found;  // false for a whole segment of prefixes
};

RepTarget scan_rep_target(const CpuCore* cpu, uint16_t ip, uint8_t override, int repeat_while_zero) {
    RepTarget t{ip, 0, override, false, repeat_while_zero, true};
    for (unsigned scanned = 0; scanned < 0x10000; ++scanned) {
        t.op = mem_read8(cpu, cpu->sregs[SEG_CS], t.op_ip);
        if (is_segment_prefix(t.op)) {
            t.override = uint8_t(((t.op >> 3) & 3) + 1);
            t.own_override = true;
        } else if (t.op == 0xF2 || t.op == 0xF3) {
            t.repeat_while_zero = t.op == 0xF3;
        } else {
            return t;
        }
        t.op_ip = uint16_t(t.op_ip + 1);
    }
    t.found = false;
    return t;
}

int repeat_fast(CpuCore* cpu, const RepTarget& t, bool compare, uint32_t code_lo, uint32_t code_len) {
    const int mode = t.repeat_while_zero;
    switch (t.op) {
        case 0xA4: return repeat_string<0xA4>(cpu, compare, mode, code_lo, code_len);
        case 0xA5: return repeat_string<0xA5>(cpu, compare, mode, code_lo, code_len);
        case 0xA6: return repeat_string<0xA6>(cpu, compare, mode, code_lo, code_len);
        case 0xA7: return repeat_string<0xA7>(cpu, compare, mode, code_lo, code_len);
        case 0xAA: return repeat_string<0xAA>(cpu, compare, mode, code_lo, code_len);
        case 0xAB: return repeat_string<0xAB>(cpu, compare, mode, code_lo, code_len);
        case 0xAC: return repeat_string<0xAC>(cpu, compare, mode, code_lo, code_len);
        case 0xAD: return repeat_string<0xAD>(cpu, compare, mode, code_lo, code_len);
        case 0xAE: return repeat_string<0xAE>(cpu, compare, mode, code_lo, code_len);
        case 0xAF: return repeat_string<0xAF>(cpu, compare, mode, code_lo, code_len);
        default: return 0;  // not a string instruction
    }
}

bool is_string_op(uint8_t op) { return (op >= 0xA4 && op <= 0xA7) || (op >= 0xAA && op <= 0xAF); }

// The instruction at CS:IP as a nested step, which takes FLAGS from the word.
int nested_step(CpuCore* cpu) {
    flags_store(cpu);
    return cpu_step(cpu, 1);
}

// A REP prefix before anything but a string instruction is ignored, as on
// the chip: the instruction runs once and CX is not touched. (Repeating it
// would let an instruction that loads CX keep one step running forever.)
int run_once(CpuCore* cpu, const RepTarget& t) {
    cpu->ip = t.op_ip;
    cpu->seg_override = t.override;
    const int step = nested_step(cpu);
    return step == RUN_STOP || step == RUN_YIELD ? 0 : 1;
}

}  // namespace

int rep_execute(CpuCore* cpu, int repeat_while_zero) {
    const uint16_t start_ip = cpu->ip;
    const uint8_t outer_override = cpu->seg_override;
    RepTarget t = scan_rep_target(cpu, start_ip, outer_override, repeat_while_zero);
    if (!t.found) return 1;
    int r;
    if (!is_string_op(t.op)) {
        r = run_once(cpu, t);
    } else if (cpu->regs[REG_CX] == 0) {
        cpu->ip = uint16_t(t.op_ip + 1);
        return 1;
    } else {
        // CMPS/SCAS end early on ZF; decided by the instruction first found.
        const bool compare = is_compare(t.op);
        for (;;) {
            const uint16_t cs = cpu->sregs[SEG_CS];
            const uint32_t code_lo = physical_address(cs, start_ip);
            const uint32_t code_len = uint32_t(t.op_ip - start_ip) + 1;
            const bool contiguous = t.op_ip >= start_ip && code_lo + code_len <= RAM_SIZE;
            const bool trapped = cs == BIOS_TRAP_SEGMENT && (t.op_ip >> 8) == (BIOS_TRAP_OFFSET >> 8);
            cpu->seg_override = t.override;
            r = contiguous && !trapped ? repeat_fast(cpu, t, compare, code_lo, code_len) : 0;
            if (r == 1) {
                cpu->ip = uint16_t(t.op_ip + 1);
                break;
            }
            if (r == 0) {  // one repetition as a nested step
                cpu->ip = t.op_ip;
                int step = nested_step(cpu);
                if (step == RUN_STOP || step == RUN_YIELD) break;
                r = 1;
                if (repetition_ends(cpu, compare, t.repeat_while_zero)) break;
            }
            // The instruction bytes are decoded afresh for the next repetition;
            // should they no longer be a string instruction, it runs once.
            t = scan_rep_target(cpu, start_ip, outer_override, repeat_while_zero);
            if (!t.found) {
                r = 1;
                break;
            }
            if (!is_string_op(t.op)) {
                r = run_once(cpu, t);
                break;
            }
        }
    }
    cpu->seg_override = t.own_override ? 0 : outer_override;
    return r;
}
