// The slow paths of cpu_step that live in cpu.cpp beside the run contract,
// called by the interpreter (execute.cpp, execute_reference.cpp, threaded.cpp).
#pragma once

#include "cpu/cpu.h"

// Delivers the head of the pending-interrupt queue if IF (or the NMI) allows.
void deliver_pending(CpuCore* cpu);

// The BIOS trap at F000:1100-F000:11FF: calls the interrupt hook and, unless
// it asks to be called again (RUN_YIELD), returns from the interrupt.
int bios_trap(CpuCore* cpu);

// cpu_step through the general decode path only: operands through the decode
// table and its operand codes, every prefix through the chain. It behaves
// exactly as cpu_step does, which the differential test checks; the REP loop
// and the string instructions are shared by both.
int cpu_step_reference(CpuCore* cpu, int nested);
