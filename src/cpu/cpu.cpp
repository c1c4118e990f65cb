// The run contract of the 8086 core: reset, the pending-interrupt queue and
// its delivery, interrupt entry, the BIOS trap through which interrupts reach
// host services, and the stack primitives. cpu_step itself, with the
// instruction dispatch, is in execute.cpp.
//
// There is no cycle counting and no single-step trap: TF is stored only.
#include <cstring>

#include "cpu/arithmetic.h"
#include "cpu/cpu_inline.h"
#include "cpu/cpu_internal.h"
#include "cpu/decode.h"

void cpu_reset(CpuCore* cpu) {
    std::memset(cpu->regs, 0, sizeof cpu->regs);
    std::memset(cpu->sregs, 0, sizeof cpu->sregs);
    cpu->flags = 0x0202;
    cpu->seg_override = 0;
    cpu->halted = 0;
    cpu->hold_count = 0;
    cpu->step_count = 0;
    cpu->irq_count = 0;
    cpu->chain_left = 0;
    cpu->chain_end = 0;
}

void cpu_point_vectors_at_trap(CpuCore* cpu) {
    constexpr uint8_t IRET = 0xCF;
    for (unsigned v = 0; v < 256; ++v) {
        store16(&cpu->ram[v * 4], uint16_t(BIOS_TRAP_OFFSET + v));
        store16(&cpu->ram[v * 4 + 2], BIOS_TRAP_SEGMENT);
    }
    std::memset(&cpu->ram[BIOS_TRAP_AREA], IRET, 256);
}

void cpu_push16(CpuCore* cpu, uint16_t value) { push16(cpu, value); }
uint16_t cpu_pop16(CpuCore* cpu) { return pop16(cpu); }

void cpu_raise_interrupt(CpuCore* cpu, uint8_t vector) {
    const uint8_t* entry = &cpu->ram[vector * 4u];
    const uint16_t offset = load16(entry), segment = load16(entry + 2);
    push16(cpu, cpu->flags);
    push16(cpu, cpu->sregs[SEG_CS]);
    push16(cpu, cpu->ip);
    cpu->sregs[SEG_CS] = segment;
    cpu->ip = offset;
    cpu->flags = uint16_t(cpu->flags & ~FLAG_IF);
    cpu->halted = 0;
}

void cpu_queue_interrupt(CpuCore* cpu, uint8_t vector) {
    if (cpu->irq_count >= 256) return;
    cpu->irq_queue[cpu->irq_count++] = vector;
    cpu->chain_end -= uint64_t(cpu->chain_left);  // the steps run so far stay counted
    cpu->chain_left = 0;
}

// The head of the queue is delivered when IF is set, or at any time when it
// is the NMI (vector 2); a blocked head holds back everything behind it.
void deliver_pending(CpuCore* cpu) {
    const uint8_t vector = cpu->irq_queue[0];
    if (vector != 2 && !(cpu->flags & FLAG_IF)) return;
    --cpu->irq_count;
    std::memmove(cpu->irq_queue, cpu->irq_queue + 1, size_t(cpu->irq_count));
    flags_store(cpu);  // pushed whole
    cpu_raise_interrupt(cpu, vector);
}

int bios_trap(CpuCore* cpu) {
    // The service sees FLAGS whole and sets its results there.
    cpu->flags = uint16_t(flags_store(cpu) | FLAG_IF);
    const int r = cpu->int_hook ? cpu->int_hook(cpu, uint8_t(cpu->ip)) : int(RUN_CONTINUE);
    if (r != RUN_YIELD) {
        // Results in CF, ZF and the like stay as the service left them; only
        // IF comes back from the caller's frame.
        cpu->ip = pop16(cpu);
        cpu->sregs[SEG_CS] = pop16(cpu);
        const uint16_t saved = pop16(cpu);
        cpu->flags = uint16_t((cpu->flags & ~FLAG_IF) | (saved & FLAG_IF));
    }
    flags_load(cpu);
    return r;
}
