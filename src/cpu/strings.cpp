// The REP/REPNE loop. A repeated string instruction runs in a tight loop
// here; anything else after the prefix is repeated through nested steps.
// Both give the result of re-decoding the prefixed instruction on every
// repetition: the tight loop falls back to the nested steps as soon as a
// store lands on the instruction's own bytes.
#include "cpu/strings.h"

namespace {

bool is_override_prefix(uint8_t b) { return b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E; }
bool is_compare(uint8_t op) { return op == 0xA6 || op == 0xA7 || op == 0xAE || op == 0xAF; }

// After one repetition: true when the loop ends (CX exhausted, or for CMPS and
// SCAS the zero flag disagrees with the prefix).
inline bool repetition_ends(CpuCore* cpu, bool compare, int repeat_while_zero) {
    uint16_t cx = uint16_t(cpu->regs[REG_CX] - 1);
    cpu->regs[REG_CX] = cx;
    if (cx == 0) return true;
    return compare && ((cpu->flags & FLAG_ZF) != 0) != (repeat_while_zero != 0);
}

// Physical bytes [code_lo, code_lo + code_len) are the prefixes and opcode
// re-read on each repetition. Returns 1 when done, -1 when a store hit them.
template <uint8_t OPCODE>
int repeat_string(CpuCore* cpu, bool compare, int repeat_while_zero, uint32_t code_lo, uint32_t code_len) {
    constexpr bool W = OPCODE & 1;
    constexpr bool STORES = (OPCODE & 0xFE) == 0xA4 || (OPCODE & 0xFE) == 0xAA;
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
        if (is_override_prefix(t.op)) {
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

}  // namespace

int rep_execute(CpuCore* cpu, int repeat_while_zero) {
    const uint16_t start_ip = cpu->ip;
    const uint8_t outer_override = cpu->seg_override;
    RepTarget t = scan_rep_target(cpu, start_ip, outer_override, repeat_while_zero);
    if (!t.found) return 1;
    if (cpu->regs[REG_CX] == 0) {
        cpu->ip = uint16_t(t.op_ip + 1);
        return 1;
    }
    // CMPS/SCAS end early on ZF; decided by the instruction first found.
    const bool compare = is_compare(t.op);
    int r;
    for (;;) {
        const uint16_t cs = cpu->sregs[SEG_CS];
        const uint32_t code_lo = physical_address(cs, start_ip);
        const uint32_t code_len = uint32_t(t.op_ip - start_ip) + 1;
        const bool contiguous = t.op_ip >= start_ip && code_lo + code_len <= RAM_SIZE;
        const bool trapped = cs == 0xF000 && (t.op_ip >> 8) == 0x11;
        cpu->seg_override = t.override;
        r = contiguous && !trapped ? repeat_fast(cpu, t, compare, code_lo, code_len) : 0;
        if (r == 1) {
            cpu->ip = uint16_t(t.op_ip + 1);
            break;
        }
        if (r == 0) {  // anything else: one repetition as a nested step
            cpu->ip = t.op_ip;
            int step = cpu_step(cpu, 1);
            if (step == RUN_STOP || step == RUN_YIELD) break;
            r = 1;
            if (repetition_ends(cpu, compare, t.repeat_while_zero)) break;
        }
        // The instruction bytes are decoded afresh for the next repetition.
        t = scan_rep_target(cpu, start_ip, outer_override, repeat_while_zero);
        if (!t.found) {
            r = 1;
            break;
        }
    }
    cpu->seg_override = t.own_override ? 0 : outer_override;
    return r;
}
