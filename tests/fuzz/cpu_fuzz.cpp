// libFuzzer target for the CPU (-DKELO_FUZZ=ON with clang, see CMakeLists.txt).
// The input's first 28 bytes are the registers and flags, the rest is code
// and data placed at CS:IP and repeated at the data segment; up to 64 steps
// run, single or threaded, with hooks that answer like tame services. Faults,
// sanitizer reports and hangs (libFuzzer's -timeout) are the findings.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpu/cpu.h"

namespace {

uint16_t fuzz_port_in(CpuCore*, uint16_t port) { return uint16_t(port & 0xFF); }
void fuzz_port_out(CpuCore*, uint16_t, uint16_t) {}
int fuzz_interrupt(CpuCore* cpu, uint8_t vector) {
    cpu->flags ^= FLAG_CF;
    return vector == 0x20 ? RUN_STOP : RUN_CONTINUE;
}

uint16_t word_at(const uint8_t* d) { return uint16_t(d[0] | (d[1] << 8)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CpuCore* cpu = [] {
        CpuCore* c = new CpuCore();
        cpu_reset(c);
        return c;
    }();
    if (size < 28) return 0;
    std::memset(cpu->ram, 0, sizeof cpu->ram);
    cpu_point_vectors_at_trap(cpu);
    for (int r = 0; r < 8; ++r) cpu->regs[r] = word_at(data + 2 * r);
    for (int s = 0; s < 4; ++s) cpu->sregs[s] = word_at(data + 16 + 2 * s);
    cpu->ip = word_at(data + 24);
    cpu->flags = uint16_t(word_at(data + 26) | 0xF002);
    cpu->seg_override = 0;
    cpu->halted = 0;
    cpu->irq_count = 0;
    cpu->port_in = fuzz_port_in;
    cpu->port_out = fuzz_port_out;
    cpu->int_hook = fuzz_interrupt;
    const uint8_t* body = data + 28;
    size_t n = size - 28;
    for (size_t i = 0; i < n && i < 4096; ++i) {
        mem_write8(cpu, cpu->sregs[SEG_CS], uint16_t(cpu->ip + i), body[i]);
        mem_write8(cpu, cpu->sregs[SEG_DS], uint16_t(cpu->regs[REG_SI] + i), body[i]);
    }
    // Bit 15 of the flags word, which FLAGS forces to 1 anyway, picks the
    // threaded run (cpu_run, in bunches of 16 steps) over single steps.
    if (data[27] & 0x80) {
        for (int bunch = 0; bunch < 4; ++bunch) {
            const int r = cpu_run(cpu, cpu->step_count + 16);
            if (r == RUN_STOP || (r == RUN_YIELD && cpu->halted)) break;
            cpu_queue_interrupt(cpu, 8);
        }
        return 0;
    }
    for (int step = 0; step < 64; ++step) {
        cpu->step_count++;
        int r = cpu_step(cpu, 0);
        if (r == RUN_STOP || (r == RUN_YIELD && cpu->halted)) break;
        if (step % 16 == 15) cpu_queue_interrupt(cpu, 8);
    }
    return 0;
}
