// A bare CpuCore with no PC around it, shared by the CPU tests, the
// conformance runner, the benchmark and the differential test: hooks that
// record what the CPU asked (vectors, port reads and writes) and answer with
// settable values, and, when asked, end the program at INT E0h or at the DOS
// exit INT 21h/4Ch the way a guest workload ends.
#pragma once

#include <cstring>
#include <utility>
#include <vector>

#include "cpu/cpu.h"

struct BareCore {
    CpuCore cpu;  // first: the hooks' CpuCore* is the BareCore*
    std::vector<uint8_t> vectors_seen;
    std::vector<std::pair<uint16_t, uint16_t>> outs;  // port, value
    std::vector<uint16_t> ins;
    int hook_result = RUN_CONTINUE;     // what the interrupt hook answers
    uint16_t in_value = 0x00AB;         // what every port read returns
    uint16_t flags_set_by_service = 0;  // ORed into FLAGS by the service
    bool record_ports = true;           // off: port accesses leave no trace
    // INT E0h and INT 21h with AH = 4Ch return RUN_STOP and keep AL here.
    bool stops_at_exit = false;
    bool exited = false;
    uint8_t exit_status = 0xFF;
};

constexpr uint8_t WORKLOAD_END_VECTOR = 0xE0;

inline BareCore* bare(CpuCore* cpu) { return reinterpret_cast<BareCore*>(cpu); }

inline int bare_interrupt(CpuCore* cpu, uint8_t vector) {
    BareCore* b = bare(cpu);
    b->vectors_seen.push_back(vector);
    cpu->flags |= b->flags_set_by_service;
    if (b->stops_at_exit &&
        (vector == WORKLOAD_END_VECTOR || (vector == 0x21 && (cpu->regs[REG_AX] >> 8) == 0x4C))) {
        b->exited = true;
        b->exit_status = uint8_t(cpu->regs[REG_AX]);
        return RUN_STOP;
    }
    return b->hook_result;
}
inline uint16_t bare_port_in(CpuCore* cpu, uint16_t port) {
    BareCore* b = bare(cpu);
    if (b->record_ports) b->ins.push_back(port);
    return b->in_value;
}
inline void bare_port_out(CpuCore* cpu, uint16_t port, uint16_t value) {
    BareCore* b = bare(cpu);
    if (b->record_ports) b->outs.push_back({port, value});
}

// Zeroes the record and memory, resets the CPU and installs the hooks; with
// vectors_at_trap every vector then leads into the BIOS trap.
inline void bare_core_init(BareCore* b, bool vectors_at_trap) {
    std::memset(&b->cpu, 0, sizeof b->cpu);
    cpu_reset(&b->cpu);
    b->cpu.port_in = bare_port_in;
    b->cpu.port_out = bare_port_out;
    b->cpu.int_hook = bare_interrupt;
    if (vectors_at_trap) cpu_point_vectors_at_trap(&b->cpu);
    b->vectors_seen.clear();
    b->outs.clear();
    b->ins.clear();
    b->exited = false;
    b->exit_status = 0xFF;
}
