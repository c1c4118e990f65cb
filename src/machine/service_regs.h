// Register and flag accessors for the host services behind the BIOS trap.
// The services read their arguments from and write their results to the
// CpuCore; the byte halves and flag bits are named here so handlers read like
// the interrupt tables they implement.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"

inline uint8_t reg_low(const CpuCore* cpu, int reg) { return uint8_t(cpu->regs[reg]); }
inline uint8_t reg_high(const CpuCore* cpu, int reg) { return uint8_t(cpu->regs[reg] >> 8); }
inline void set_reg_low(CpuCore* cpu, int reg, uint8_t value) {
    cpu->regs[reg] = uint16_t((cpu->regs[reg] & 0xFF00) | value);
}
inline void set_reg_high(CpuCore* cpu, int reg, uint8_t value) {
    cpu->regs[reg] = uint16_t((cpu->regs[reg] & 0x00FF) | (value << 8));
}

inline uint8_t cpu_al(const CpuCore* cpu) { return reg_low(cpu, REG_AX); }
inline uint8_t cpu_ah(const CpuCore* cpu) { return reg_high(cpu, REG_AX); }
inline uint8_t cpu_bl(const CpuCore* cpu) { return reg_low(cpu, REG_BX); }
inline uint8_t cpu_bh(const CpuCore* cpu) { return reg_high(cpu, REG_BX); }
inline uint8_t cpu_cl(const CpuCore* cpu) { return reg_low(cpu, REG_CX); }
inline uint8_t cpu_ch(const CpuCore* cpu) { return reg_high(cpu, REG_CX); }
inline uint8_t cpu_dl(const CpuCore* cpu) { return reg_low(cpu, REG_DX); }
inline uint8_t cpu_dh(const CpuCore* cpu) { return reg_high(cpu, REG_DX); }

inline void set_flag(CpuCore* cpu, uint16_t flag, bool on) {
    cpu->flags = on ? uint16_t(cpu->flags | flag) : uint16_t(cpu->flags & ~flag);
}

// Guest memory by physical address: every access wraps at 1 MB like the
// emulated address bus, so a buffer that runs past FFFFFh continues at 0
// and never leaves the emulated memory.
inline uint8_t phys_read8(const CpuCore* cpu, uint32_t address) { return cpu->ram[address & ADDRESS_MASK]; }
inline void phys_write8(CpuCore* cpu, uint32_t address, uint8_t value) {
    cpu->ram[address & ADDRESS_MASK] = value;
}
inline uint16_t phys_read16(const CpuCore* cpu, uint32_t address) {
    return uint16_t(phys_read8(cpu, address) | (phys_read8(cpu, address + 1) << 8));
}
inline void phys_write16(CpuCore* cpu, uint32_t address, uint16_t value) {
    phys_write8(cpu, address, uint8_t(value));
    phys_write8(cpu, address + 1, uint8_t(value >> 8));
}
inline uint32_t phys_read32(const CpuCore* cpu, uint32_t address) {
    return uint32_t(phys_read16(cpu, address)) | (uint32_t(phys_read16(cpu, address + 2)) << 16);
}
inline void phys_write32(CpuCore* cpu, uint32_t address, uint32_t value) {
    phys_write16(cpu, address, uint16_t(value));
    phys_write16(cpu, address + 2, uint16_t(value >> 16));
}
