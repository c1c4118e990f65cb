// Placeholder until the service dispatch lands.
#include "machine/interrupt.h"

#include <cstdio>

int machine_interrupt(CpuCore* cpu, uint8_t vector) {
    std::fprintf(stderr, "unknown interrupt %02X %04X\n", vector, cpu->regs[REG_AX]);
    return RUN_CONTINUE;
}
