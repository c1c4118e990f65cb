// cpu_step: one step through the fast path of the opcode map. The opcode
// table holds a function per opcode, each with just that instruction and its
// small handlers inlined, so that a step is a single jump through a 256-entry
// table; the ModRM instructions jump once more, on the ModRM byte, into code
// for their address form (the ALU families and MOV) or for their register
// operand (the groups). A segment-override prefix runs the instruction after
// it at once; more prefixes and a load of SS continue with the following
// bytes in the same step, in the step's prefix chain.
//
// The handlers and the map are in opcode_map.h, the generated forms in
// forms.h; cpu_step_reference (execute_reference.cpp) instantiates the same
// map on the general decode path, and cpu_run (threaded.cpp) a threaded copy.
//
// Deliberate differences from the chip: 0F, 60-6F, C0, C1, C8, C9 and F1 are
// invalid opcodes (vector 6 is queued); LOCK and WAIT do nothing; the
// coprocessor escapes only skip their operand; INT 3 stops the machine; a
// divide error queues vector 0 instead of interrupting at once.
#include "cpu/step.h"

template int run_prefix_chain<true>(CpuCore* cpu, int r);

const OpcodeTable STEP_OPCODES = TOP_OPCODES<true>;

// After one prefix at the top of a step, IP (stored) at the next byte: an
// instruction other than a prefix or MOV to a segment register runs straight
// from here, as it would as the only link of a prefix chain.
namespace {
template <bool>
KELO_HOT int step_after_prefix(CpuCore* cpu, uint32_t ip) {
    if (!in_bios_trap(cpu)) [[likely]] {
        const uint8_t opcode = code_byte(cpu, ip);
        if (!continues_prefix_chain(opcode)) [[likely]] {
            const int r = TOP_OPCODES<true>[opcode](cpu, ip + 1);
            cpu->seg_override = 0;
            return r;
        }
    }
    return run_prefix_chain<true>(cpu, RUN_PREFIXED);
}
}  // namespace

int run_after_prefix(CpuCore* cpu, uint32_t ip) { return step_after_prefix(cpu, ip); }

// The arithmetic flags are taken out of FLAGS for the step and put back after.
int cpu_step(CpuCore* cpu, int nested) {
    flags_load(cpu);
    const int r = step<true>(cpu, nested);
    flags_store(cpu);
    return r;
}
