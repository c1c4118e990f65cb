// A bare CpuCore for the CPU tests: code at 1000:0100, data segment 2000,
// extra segment 3000, stack 4000:1000, every vector pointing into the BIOS
// trap at F000:1100 + vector, and hooks that record what the CPU asked.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "cpu/cpu.h"

struct HookedCore {
    CpuCore cpu;  // first: the hooks' CpuCore* is the HookedCore*
    std::vector<uint8_t> vectors_seen;
    std::vector<std::pair<uint16_t, uint16_t>> outs;  // port, value
    std::vector<uint16_t> ins;
    int hook_result = RUN_CONTINUE;
    uint16_t in_value = 0x00AB;
    uint16_t flags_set_by_service = 0;  // ORed into FLAGS by the service
};

inline HookedCore* hooked(CpuCore* cpu) { return reinterpret_cast<HookedCore*>(cpu); }

inline int record_interrupt(CpuCore* cpu, uint8_t vector) {
    HookedCore* h = hooked(cpu);
    h->vectors_seen.push_back(vector);
    cpu->flags |= h->flags_set_by_service;
    return h->hook_result;
}
inline uint16_t record_in(CpuCore* cpu, uint16_t port) {
    hooked(cpu)->ins.push_back(port);
    return hooked(cpu)->in_value;
}
inline void record_out(CpuCore* cpu, uint16_t port, uint16_t value) {
    hooked(cpu)->outs.push_back({port, value});
}

constexpr uint16_t CODE_SEG = 0x1000, CODE_IP = 0x0100, DATA_SEG = 0x2000, EXTRA_SEG = 0x3000,
                   STACK_SEG = 0x4000, STACK_TOP = 0x1000;

class CpuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        core_ = std::make_unique<HookedCore>();
        std::memset(&core_->cpu, 0, sizeof(CpuCore));
        cpu = &core_->cpu;
        cpu_reset(cpu);
        cpu->port_in = record_in;
        cpu->port_out = record_out;
        cpu->int_hook = record_interrupt;
        for (int v = 0; v < 256; ++v) {
            point_vector(uint8_t(v), 0xF000, uint16_t(0x1100 + v));
            cpu->ram[0xF1100 + v] = 0xCF;  // IRET, never reached: the trap answers first
        }
        cpu->sregs[SEG_CS] = CODE_SEG;
        cpu->ip = CODE_IP;
        cpu->sregs[SEG_DS] = DATA_SEG;
        cpu->sregs[SEG_ES] = EXTRA_SEG;
        cpu->sregs[SEG_SS] = STACK_SEG;
        cpu->regs[REG_SP] = STACK_TOP;
    }

    void point_vector(uint8_t v, uint16_t segment, uint16_t offset) {
        cpu->ram[v * 4 + 0] = uint8_t(offset);
        cpu->ram[v * 4 + 1] = uint8_t(offset >> 8);
        cpu->ram[v * 4 + 2] = uint8_t(segment);
        cpu->ram[v * 4 + 3] = uint8_t(segment >> 8);
    }

    // Machine code at CS:IP.
    void code(std::initializer_list<uint8_t> bytes) { code_at(cpu->sregs[SEG_CS], cpu->ip, bytes); }
    void code_at(uint16_t segment, uint16_t offset, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) mem_write8(cpu, segment, offset++, b);
    }
    void code_at(uint16_t segment, uint16_t offset, const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes) mem_write8(cpu, segment, offset++, b);
    }

    int step() { return cpu_step(cpu, 0); }

    // One step with the CPU's messages captured.
    int step_capturing(std::string* messages) {
        ::testing::internal::CaptureStderr();
        int r = step();
        *messages = ::testing::internal::GetCapturedStderr();
        return r;
    }

    uint16_t& reg(int r) { return cpu->regs[r]; }
    uint8_t byte_reg(int n) const { return uint8_t(cpu->regs[n & 3] >> ((n >> 2) * 8)); }
    bool flag(uint16_t mask) const { return (cpu->flags & mask) != 0; }
    uint16_t stack_word(int offset) const {
        return mem_read16(cpu, cpu->sregs[SEG_SS], uint16_t(cpu->regs[REG_SP] + offset));
    }
    std::vector<uint8_t> queue() const { return {cpu->irq_queue, cpu->irq_queue + cpu->irq_count}; }

    std::unique_ptr<HookedCore> core_;
    CpuCore* cpu = nullptr;
};
