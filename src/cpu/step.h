// The step: the dispatch tables of the opcode map (at the top of a step and
// within its prefix chain), the prefix chain itself, and the delivery of a
// pending interrupt before an instruction. Included by execute.cpp (FAST =
// true, cpu_step) and execute_reference.cpp (FAST = false), each of which
// instantiates its own path.
#pragma once

#include <utility>

#include "cpu/cpu_internal.h"
#include "cpu/opcode_map.h"

namespace {

template <bool IN_PREFIX_CHAIN, unsigned OPCODE, bool FAST>
[[gnu::noinline]] int execute_opcode(CpuCore* cpu, uint32_t ip) {
    return opcode_body<IN_PREFIX_CHAIN, OPCODE, FAST>(cpu, ip);
}

template <bool FAST, size_t... OPCODES>
constexpr OpcodeTable make_opcode_table(std::index_sequence<OPCODES...>) {
    return {&execute_opcode<false, OPCODES, FAST>...};
}
// Within a chain of prefixes only the opcodes that continue it behave
// differently (and only they are instantiated twice).
template <size_t OPCODE, bool FAST>
constexpr StepFunction prefix_chain_entry() {
    if constexpr (continues_prefix_chain(OPCODE)) {
        return &execute_opcode<true, OPCODE, FAST>;
    } else {
        return &execute_opcode<false, OPCODE, FAST>;
    }
}
template <bool FAST, size_t... OPCODES>
constexpr OpcodeTable make_prefix_chain_table(std::index_sequence<OPCODES...>) {
    return {prefix_chain_entry<OPCODES, FAST>()...};
}
// The 256-way dispatch at the top of a step, and within a chain of prefixes.
template <bool FAST>
constexpr OpcodeTable TOP_OPCODES = make_opcode_table<FAST>(std::make_index_sequence<256>());
template <bool FAST>
constexpr OpcodeTable PREFIX_CHAIN_OPCODES = make_prefix_chain_table<FAST>(std::make_index_sequence<256>());

template <bool IN_PREFIX_CHAIN, bool FAST>
KELO_HOT int dispatch(CpuCore* cpu) {
    return dispatch_through(cpu, IN_PREFIX_CHAIN ? PREFIX_CHAIN_OPCODES<FAST> : TOP_OPCODES<FAST>);
}

// Out of line so that the common path keeps no registers across a call.
template <bool FAST>
[[gnu::noinline]] int deliver_then_step(CpuCore* cpu) {
    deliver_pending(cpu);
    return dispatch<false, FAST>(cpu);  // the rest of the step: the trap or an instruction
}

template <bool FAST>
KELO_HOT int step(CpuCore* cpu, int nested) {
    // The queue is tested first: it is nearly always empty, and then nested
    // need not be looked at.
    if (cpu->irq_count > 0 && !nested) [[unlikely]]
        return deliver_then_step<FAST>(cpu);
    return dispatch<false, FAST>(cpu);
}

}  // namespace

// Prefixes and a load of SS continue with the following bytes in this same
// step. Only a prefix chain that took a prefix clears it, so an override set around
// an enclosing REP loop stays in force.
template <bool FAST>
int run_prefix_chain(CpuCore* cpu, int r) {
    bool prefixed = r == RUN_PREFIXED;
    for (int links = 1;; ++links) {
        if (links == MAX_PREFIX_CHAIN) {
            r = RUN_CONTINUE;
            break;
        }
        r = dispatch<true, FAST>(cpu);
        if (r >= 0) break;
        prefixed |= r == RUN_PREFIXED;
    }
    if (prefixed) cpu->seg_override = 0;
    return r;
}
