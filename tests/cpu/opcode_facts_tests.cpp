// The opcode facts against what each opcode does inside a threaded run: every
// one of the 256 opcodes runs as the one step of a cpu_run, once with each of
// a set of following bytes (ModRM bytes of every reg field, far transfers,
// port instructions), and
//   - CS changed in some run exactly when the row says LOADS_CS: a threaded
//     run takes CS * 16 afresh only after those, so a missing flag would
//     fetch the next instruction from the old code segment;
//   - a port hook was called in some run exactly when the row says PORTS, and
//     the hook saw step_count counting the step it runs in (the speaker
//     stamps its events with it). The opcodes that run a further instruction
//     (the prefixes, REP, a load of SS) reach the hooks through it, with the
//     count the row's note in opcode_facts.h describes: for them only the
//     CS facts are checked.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/opcode_facts.h"

namespace {

constexpr uint16_t CODE_SEG = 0x1000, CODE_IP = 0x0100, DATA_SEG = 0x1800, EXTRA_SEG = 0x1900,
                   STACK_SEG = 0x1A00, STACK_TOP = 0x0100;
// Where every far transfer of the stimuli leads: never the code segment.
constexpr uint16_t POINTER_ADDRESS = 0x0200, POINTER_SEG = 0x2345, STACKED_CS = 0x3456, VECTOR_SEG = 0x4567;
constexpr uint64_t FIRST_STEP = 1000;

struct FactsCore {
    CpuCore cpu;                       // first: the hooks' CpuCore* is the FactsCore*
    std::vector<uint64_t> port_steps;  // step_count at each port hook call
};
FactsCore* facts_core(CpuCore* cpu) { return reinterpret_cast<FactsCore*>(cpu); }
uint16_t record_in(CpuCore* cpu, uint16_t) {
    facts_core(cpu)->port_steps.push_back(cpu->step_count);
    return 0xAB;
}
void record_out(CpuCore* cpu, uint16_t, uint16_t) { facts_core(cpu)->port_steps.push_back(cpu->step_count); }
int no_service(CpuCore*, uint8_t) { return RUN_CONTINUE; }

// The bytes after the opcode, one run each.
std::vector<std::vector<uint8_t>> stimuli() {
    std::vector<std::vector<uint8_t>> s;
    for (uint8_t reg = 0; reg < 8; ++reg) {
        // [0200] (a far pointer there), then an immediate that is a far pointer too.
        s.push_back({uint8_t(0x06 | reg << 3), 0x00, 0x02, 0x10, 0x00, 0x45, 0x23});
        s.push_back({uint8_t(0xC1 | reg << 3), 0x10, 0x00, 0x45, 0x23});  // register CX
    }
    // What a prefix, REP or a load of SS (8E D0: MOV SS, AX) runs after itself.
    for (const std::vector<uint8_t>& next : std::vector<std::vector<uint8_t>>{
             {0xEA, 0x10, 0x00, 0x45, 0x23},  // JMP 2345:0010
             {0x9A, 0x10, 0x00, 0x45, 0x23},  // CALL 2345:0010
             {0xCD, 0x30},                    // INT 30h
             {0xCF},                          // IRET
             {0xCB},                          // RETF
             {0xFF, 0x1E, 0x00, 0x02},        // CALL FAR [0200]
             {0xFF, 0x2E, 0x00, 0x02},        // JMP FAR [0200]
             {0xE6, 0x42},                    // OUT 42h, AL
             {0xEC},                          // IN AL, DX
         }) {
        s.push_back(next);
        std::vector<uint8_t> after_ss = {0xD0};
        after_ss.insert(after_ss.end(), next.begin(), next.end());
        s.push_back(after_ss);
    }
    return s;
}

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string t;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X ", v);
        t += b;
    }
    return t;
}

class OpcodeFactsTest : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        core_ = std::make_unique<FactsCore>();
        cpu = &core_->cpu;
        cpu_reset(cpu);
        cpu->port_in = record_in;
        cpu->port_out = record_out;
        cpu->int_hook = no_service;
    }

    // One step of a threaded run with code opcode, after...; what CS became.
    uint16_t run_once(uint8_t opcode, const std::vector<uint8_t>& after) {
        for (unsigned v = 0; v < 256; ++v) {
            mem_write16(cpu, 0, uint16_t(v * 4), 0x0040);
            mem_write16(cpu, 0, uint16_t(v * 4 + 2), VECTOR_SEG);
        }
        for (unsigned i = 0; i < 16; ++i) mem_write8(cpu, CODE_SEG, uint16_t(CODE_IP + i), 0x90);
        mem_write8(cpu, CODE_SEG, CODE_IP, opcode);
        for (size_t i = 0; i < after.size(); ++i)
            mem_write8(cpu, CODE_SEG, uint16_t(CODE_IP + 1 + i), after[i]);
        mem_write16(cpu, DATA_SEG, POINTER_ADDRESS, 0x0010);
        mem_write16(cpu, DATA_SEG, POINTER_ADDRESS + 2, POINTER_SEG);
        // The frame RETF and IRET pop (RET pops the offset only).
        mem_write16(cpu, STACK_SEG, STACK_TOP, 0x0030);
        mem_write16(cpu, STACK_SEG, STACK_TOP + 2, STACKED_CS);
        mem_write16(cpu, STACK_SEG, STACK_TOP + 4, 0x0202);
        for (uint16_t& r : cpu->regs) r = 0;
        cpu->regs[REG_AX] = 0x1A00;  // MOV SS, AX keeps the stack where it is
        cpu->regs[REG_CX] = 1;
        cpu->regs[REG_DX] = 0x61;
        cpu->regs[REG_SP] = STACK_TOP;
        cpu->sregs[SEG_CS] = CODE_SEG;
        cpu->sregs[SEG_DS] = DATA_SEG;
        cpu->sregs[SEG_ES] = EXTRA_SEG;
        cpu->sregs[SEG_SS] = STACK_SEG;
        cpu->ip = CODE_IP;
        cpu->flags = 0xFA02 | FLAG_OF;  // OF: INTO interrupts
        cpu->irq_count = 0;
        cpu->halted = 0;
        cpu->step_count = FIRST_STEP;
        core_->port_steps.clear();
        ::testing::internal::CaptureStderr();  // invalid opcodes, INT 3, MOV CS
        cpu_run(cpu, FIRST_STEP + 1);
        ::testing::internal::GetCapturedStderr();
        return cpu->sregs[SEG_CS];
    }

    std::unique_ptr<FactsCore> core_;
    CpuCore* cpu = nullptr;
};

// The prefixes, REP and MOV to a segment register.
bool runs_a_further_instruction(uint8_t opcode) {
    return continues_prefix_chain(opcode) || opcode == 0xF2 || opcode == 0xF3;
}

TEST_P(OpcodeFactsTest, CsLoadsAndPortCallsAreTheRowsFacts) {
    const uint8_t opcode = uint8_t(GetParam());
    const bool checks_ports = !runs_a_further_instruction(opcode);
    bool loaded_cs = false, called_port = false;
    for (const std::vector<uint8_t>& after : stimuli()) {
        const bool cs_changed = run_once(opcode, after) != CODE_SEG;
        loaded_cs |= cs_changed;
        EXPECT_TRUE(!cs_changed || may_load_cs(opcode))
            << "CS changed without LOADS_CS, after " << hex(after);
        if (!checks_ports) continue;
        for (uint64_t s : core_->port_steps) {
            called_port = true;
            EXPECT_TRUE(uses_ports(opcode)) << "a port hook called without PORTS, after " << hex(after);
            EXPECT_EQ(s, FIRST_STEP + 1) << "step_count in the port hook, after " << hex(after);
        }
    }
    // The converse: no row claims more than the opcode can do.
    EXPECT_EQ(loaded_cs, may_load_cs(opcode));
    if (checks_ports) {
        EXPECT_EQ(called_port, uses_ports(opcode));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOpcode, OpcodeFactsTest, ::testing::Range(0, 256),
                         [](const ::testing::TestParamInfo<int>& info) {
                             char name[8];
                             std::snprintf(name, sizeof name, "op%02X", info.param);
                             return std::string(name);
                         });

}  // namespace
