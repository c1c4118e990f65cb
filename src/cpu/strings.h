// String instructions (MOVS, CMPS, STOS, LODS, SCAS) executed once, and the
// REP/REPNE loop that repeats them within a single step.
//
// The source is (override or DS):SI, the destination always ES:DI; the
// index registers move by the operand size, downwards when DF is set. No
// pending interrupt is delivered between repetitions of a REP loop.
#pragma once

#include "cpu/arithmetic.h"
#include "cpu/cpu_inline.h"

// The source DS:SI, or the override's segment.
KELO_HOT uint16_t string_source_segment(const CpuCore* cpu) { return data_segment(cpu, SEG_DS); }

template <bool W>
KELO_HOT uint16_t string_step(const CpuCore* cpu) {
    return (cpu->flags & FLAG_DF) ? uint16_t(W ? -2 : -1) : uint16_t(W ? 2 : 1);
}

template <bool W>
KELO_HOT uint32_t ram_load(const CpuCore* cpu, uint32_t phys) {
    if constexpr (W) return load16(&cpu->ram[phys]);
    return cpu->ram[phys];
}
template <bool W>
KELO_HOT void ram_store(CpuCore* cpu, uint32_t phys, uint32_t v) {
    if constexpr (W) {
        store16(&cpu->ram[phys], uint16_t(v));
    } else {
        cpu->ram[phys] = uint8_t(v);
    }
}

// One execution of string opcode OPCODE (A4-A7, AA-AF).
template <uint8_t OPCODE>
KELO_HOT void string_once(CpuCore* cpu) {
    constexpr bool W = OPCODE & 1;
    const uint16_t step = string_step<W>(cpu);
    uint16_t* r = cpu->regs;
    const uint32_t dst = physical_address(cpu->sregs[SEG_ES], r[REG_DI]);
    switch (OPCODE & 0xFE) {
        case 0xA4:  // MOVS
            ram_store<W>(cpu, dst, ram_load<W>(cpu, physical_address(string_source_segment(cpu), r[REG_SI])));
            r[REG_SI] = uint16_t(r[REG_SI] + step);
            r[REG_DI] = uint16_t(r[REG_DI] + step);
            break;
        case 0xA6:  // CMPS: source - destination
            alu_sub<W>(cpu->interp.arith,
                       ram_load<W>(cpu, physical_address(string_source_segment(cpu), r[REG_SI])),
                       ram_load<W>(cpu, dst), 0);
            r[REG_SI] = uint16_t(r[REG_SI] + step);
            r[REG_DI] = uint16_t(r[REG_DI] + step);
            break;
        case 0xAA:  // STOS
            ram_store<W>(cpu, dst, W ? r[REG_AX] : r[REG_AX] & 0xFF);
            r[REG_DI] = uint16_t(r[REG_DI] + step);
            break;
        case 0xAC: {  // LODS
            uint32_t v = ram_load<W>(cpu, physical_address(string_source_segment(cpu), r[REG_SI]));
            if constexpr (W) {
                r[REG_AX] = uint16_t(v);
            } else {
                r[REG_AX] = uint16_t((r[REG_AX] & 0xFF00) | v);
            }
            r[REG_SI] = uint16_t(r[REG_SI] + step);
            break;
        }
        default:  // SCAS: accumulator - destination
            alu_sub<W>(cpu->interp.arith, W ? r[REG_AX] : r[REG_AX] & 0xFF, ram_load<W>(cpu, dst), 0);
            r[REG_DI] = uint16_t(r[REG_DI] + step);
            break;
    }
}

// The REP (repeat_while_zero = 1) or REPNE (0) prefix at CS:IP-1. Returns 0
// when a repeated step stopped or had to wait, else 1; IP ends after the
// repeated instruction.
int rep_execute(CpuCore* cpu, int repeat_while_zero);
