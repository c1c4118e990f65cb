// Inline helpers the interpreter uses on every step: instruction fetch from
// CS:IP, the segment of a data access, the stack at SS:SP, byte-register
// views and unaligned little-endian loads and stores.
//
// Registers and memory are both reached through byte pointers: a word
// register is two bytes of regs[] and a byte register one of them, exactly
// like a byte or word in ram[] (the host is little-endian, as the 8086 is).
#pragma once

#include <bit>
#include <cstring>

#include "cpu/cpu.h"

// The interpreter's switch is one large function; without this the compiler
// stops inlining the small helpers it is built from.
#define KELO_HOT [[gnu::always_inline]] inline

static_assert(std::endian::native == std::endian::little, "register views assume a little-endian host");

KELO_HOT uint16_t load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
KELO_HOT void store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// Byte register n: AL CL DL BL are the low bytes of AX CX DX BX, AH CH DH BH
// their high bytes.
KELO_HOT uint8_t* byte_reg(CpuCore* cpu, unsigned n) {
    return reinterpret_cast<uint8_t*>(&cpu->regs[n & 3]) + (n >> 2);
}
KELO_HOT uint8_t get_byte_reg(const CpuCore* cpu, unsigned n) {
    return uint8_t(cpu->regs[n & 3] >> ((n >> 2) * 8));
}

// Instruction bytes come from CS:IP; IP wraps within the segment between bytes.
KELO_HOT uint8_t fetch8(CpuCore* cpu) {
    uint8_t b = cpu->ram[physical_address(cpu->sregs[SEG_CS], cpu->ip)];
    cpu->ip = uint16_t(cpu->ip + 1);
    return b;
}
// One store of IP for both bytes: a store through the byte pointers of ram
// could, for all the compiler knows, be a read of IP in between.
KELO_HOT uint16_t fetch16(CpuCore* cpu) {
    const uint32_t cs_base = uint32_t(cpu->sregs[SEG_CS]) << 4;
    const uint16_t ip = cpu->ip;
    const uint16_t v = uint16_t(cpu->ram[(cs_base + ip) & ADDRESS_MASK] |
                                cpu->ram[(cs_base + uint16_t(ip + 1)) & ADDRESS_MASK] << 8);
    cpu->ip = uint16_t(ip + 2);
    return v;
}

// The segment a data access uses: the one a segment-override prefix names
// (seg_override, in force for the rest of the instruction), else default_seg.
// Stack accesses, the ES:DI destination of the string instructions and
// instruction fetch take no override and do not come here.
KELO_HOT uint16_t data_segment(const CpuCore* cpu, unsigned default_seg) {
    return cpu->seg_override ? cpu->sregs[cpu->seg_override - 1] : cpu->sregs[default_seg];
}

KELO_HOT void push16(CpuCore* cpu, uint16_t value) {
    cpu->regs[REG_SP] = uint16_t(cpu->regs[REG_SP] - 2);
    mem_write16(cpu, cpu->sregs[SEG_SS], cpu->regs[REG_SP], value);
}
KELO_HOT uint16_t pop16(CpuCore* cpu) {
    uint16_t v = mem_read16(cpu, cpu->sregs[SEG_SS], cpu->regs[REG_SP]);
    cpu->regs[REG_SP] = uint16_t(cpu->regs[REG_SP] + 2);
    return v;
}
