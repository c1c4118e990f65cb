// What one test must leave behind after a single cpu_step, and the decoded
// shape of the instruction under test (prefixes, opcode, ModRM) read from the
// loaded memory at CS:IP.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "vector_file.h"

struct RamCheck {
    uint32_t addr;
    uint8_t initial;
    uint8_t expected;
};

struct Expectation {
    uint16_t regs[R_COUNT];
    uint16_t flags_mask = 0xFFFF;
    std::vector<RamCheck> ram;
    int result = RUN_CONTINUE;
    std::vector<uint8_t> queued;  // expected irq_queue contents
    std::string message;          // expected text on standard error

    // Expected value for a byte, adding a check for an address no list names.
    void set_ram(const CpuCore& initial, uint32_t addr, uint8_t value);
};

struct InsnShape {
    int opcode_pos = 0;  // bytes of prefixes before the opcode
    uint8_t opcode = 0;
    uint8_t seg_override = 0;  // as CpuCore::seg_override: 0 none, else sreg + 1
    int rep_count = 0;         // F2/F3 prefixes seen
    bool has_modrm = false;
    uint8_t modrm = 0, mod = 0, reg = 0, rm = 0;
    int end_of_modrm = 0;  // offset just past ModRM and displacement
    uint16_t disp = 0;
};

// Everything a rule may look at: the test, its initial state loaded into the
// core, the decoded instruction and the suite's flag masks.
struct RuleContext {
    const TestCase& test;
    const CpuCore& cpu;  // initial state, before the step
    const InsnShape& shape;
    const FlagMasks& masks;
};

InsnShape decode_shape(const CpuCore& cpu);
