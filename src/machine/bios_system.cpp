// Timer, equipment, memory-size, disk and system BIOS interrupts. See
// bios_system.h.
#include "machine/bios_system.h"

#include <cstdio>

#include "machine/memory_map.h"
#include "machine/service_regs.h"

// The count is raised before the hook is queued, so a 1Ch handler reads the new tick.
void bios_timer_interrupt(Machine* m) {
    phys_write32(&m->cpu, memmap::BDA_TIMER_TICKS, phys_read32(&m->cpu, memmap::BDA_TIMER_TICKS) + 1);
    cpu_queue_interrupt(&m->cpu, 0x1C);
}

// Read from guest memory on each call, so a value the guest stored there is returned.
uint16_t bios_equipment_word(const Machine* m) { return phys_read16(&m->cpu, memmap::BDA_EQUIPMENT); }

uint16_t bios_memory_size_kb(const Machine* m) { return phys_read16(&m->cpu, memmap::BDA_MEMORY_KB); }

void bios_disk_interrupt(Machine* m) { std::fprintf(stderr, "int 0x13 AX=%04X\n", m->cpu.regs[REG_AX]); }

void bios_system_interrupt(Machine* m) {
    CpuCore* cpu = &m->cpu;
    // Logged before AH is overwritten, so the line shows the requested function.
    std::fprintf(stderr, "todo: sysconf interrupt %04X\n", cpu->regs[REG_AX]);
    set_flag(cpu, FLAG_CF, true);
    set_reg_high(cpu, REG_AX, 0x86);
}
