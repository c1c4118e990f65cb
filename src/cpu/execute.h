// Entry into the instruction interpreter, shared by cpu_step and its slow
// paths (interrupt delivery and the BIOS trap live in cpu.cpp).
#pragma once

#include "cpu/cpu.h"

// Delivers the head of the pending-interrupt queue if IF (or the NMI) allows.
void deliver_pending(CpuCore* cpu);

// The BIOS trap at F000:1100-F000:11FF: calls the interrupt hook and, unless
// it asks to be called again (RUN_YIELD), returns from the interrupt.
int bios_trap(CpuCore* cpu);

inline bool in_bios_trap(const CpuCore* cpu) {
    return cpu->sregs[SEG_CS] == 0xF000 && (cpu->ip >> 8) == 0x11;
}
