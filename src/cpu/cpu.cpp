// Placeholder until the interpreter lands.
#include "cpu/cpu.h"

void cpu_reset(CpuCore* cpu) { cpu->flags = 0x0202; }
int cpu_step(CpuCore*, int) { return RUN_STOP; }
void cpu_raise_interrupt(CpuCore*, uint8_t) {}
void cpu_queue_interrupt(CpuCore*, uint8_t) {}
void cpu_push16(CpuCore*, uint16_t) {}
uint16_t cpu_pop16(CpuCore*) { return 0; }
