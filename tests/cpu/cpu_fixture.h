// The CPU tests' fixture: a BareCore with code at 1000:0100, data segment
// 2000, extra segment 3000, stack 4000:1000 and every vector pointing into
// the BIOS trap at F000:1100 + vector.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "support/bare_core.h"

// The six flags the arithmetic instructions define.
constexpr uint16_t ARITHMETIC_FLAGS = FLAG_CF | FLAG_PF | FLAG_AF | FLAG_ZF | FLAG_SF | FLAG_OF;

// The segments lie 1000h paragraphs, a full 64 KB, apart. They do not overlap, so an access
// through the wrong segment register reaches a different byte and shows up in a test.
constexpr uint16_t CODE_SEG = 0x1000, CODE_IP = 0x0100, DATA_SEG = 0x2000, EXTRA_SEG = 0x3000,
                   STACK_SEG = 0x4000, STACK_TOP = 0x1000;

class CpuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        core_ = std::make_unique<BareCore>();
        bare_core_init(core_.get(), true);
        // Points into core_ and is valid only as long as that object lives.
        cpu = &core_->cpu;
        cpu->sregs[SEG_CS] = CODE_SEG;
        cpu->ip = CODE_IP;
        cpu->sregs[SEG_DS] = DATA_SEG;
        cpu->sregs[SEG_ES] = EXTRA_SEG;
        cpu->sregs[SEG_SS] = STACK_SEG;
        cpu->regs[REG_SP] = STACK_TOP;
    }

    // A vector takes four bytes, offset first and low bytes first: vector 8 starts at address 20h.
    void point_vector(uint8_t v, uint16_t segment, uint16_t offset) {
        cpu->ram[v * 4 + 0] = uint8_t(offset);
        cpu->ram[v * 4 + 1] = uint8_t(offset >> 8);
        cpu->ram[v * 4 + 2] = uint8_t(segment);
        cpu->ram[v * 4 + 3] = uint8_t(segment >> 8);
    }

    // Machine code at CS:IP.
    void code(std::initializer_list<uint8_t> bytes) { code_at(cpu->sregs[SEG_CS], cpu->ip, bytes); }
    // The 16-bit offset wraps, so code may run over the end of a segment. IP is not moved.
    void code_at(uint16_t segment, uint16_t offset, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) mem_write8(cpu, segment, offset++, b);
    }
    void code_at(uint16_t segment, uint16_t offset, const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes) mem_write8(cpu, segment, offset++, b);
    }

    // Depth 0 is a top-level step, in which a queued interrupt may be delivered; a test of nested
    // execution calls cpu_step with 1 itself.
    int step() { return cpu_step(cpu, 0); }

    // One step with the CPU's messages captured.
    int step_capturing(std::string* messages) {
        ::testing::internal::CaptureStderr();
        int r = step();
        *messages = ::testing::internal::GetCapturedStderr();
        return r;
    }

    uint16_t& reg(int r) { return cpu->regs[r]; }
    // Numbers 0 to 3 are the low halves and 4 to 7 the high ones: 4 gives regs[0] >> 8, which is
    // AH.
    uint8_t byte_reg(int n) const { return uint8_t(cpu->regs[n & 3] >> ((n >> 2) * 8)); }
    bool flag(uint16_t mask) const { return (cpu->flags & mask) != 0; }
    // The offset counts from the current SP, so 0 is the word pushed last.
    uint16_t stack_word(int offset) const {
        return mem_read16(cpu, cpu->sregs[SEG_SS], uint16_t(cpu->regs[REG_SP] + offset));
    }
    // Copies only the first irq_count entries, those still waiting.
    std::vector<uint8_t> queue() const { return {cpu->irq_queue, cpu->irq_queue + cpu->irq_count}; }

    std::unique_ptr<BareCore> core_;
    CpuCore* cpu = nullptr;
};
