// The threaded run's opcode functions: threaded_opcode<OPCODE> is the
// threaded copy of opcode OPCODE (see the notes below), instantiated in two
// halves, threaded_low.cpp (00-7F) and threaded_high.cpp (80-FF), so that they
// compile side by side; cpu_run (threaded.cpp) copies both into the core's
// run_table.
//
// Private to the interpreter, like forms.h.
#pragma once

#include <algorithm>
#include <array>
#include <utility>

#include "cpu/cpu_internal.h"
#include "cpu/forms.h"
#include "cpu/opcode_map.h"

using ThreadedHalf = std::array<StepFunction, 128>;
extern const ThreadedHalf THREADED_LOW;   // 00-7F, threaded_low.cpp
extern const ThreadedHalf THREADED_HIGH;  // 80-FF, threaded_high.cpp

namespace {

template <bool>
int step_after_prefix(CpuCore* cpu, uint32_t ip) {
    return run_after_prefix(cpu, ip);
}

// cpu_run: steps back to back, threaded. Every instruction ends in its own
// copy of threaded_next, which counts the next step and jumps through
// the run table straight into the next instruction: no call and
// return per step, no loop, and one indirect jump per opcode (and per ModRM
// form), which the host predicts far better than a single shared one. The
// ModRM forms of the ALU families, MOV and the groups' register operands have
// threaded copies of their own that end the same way.
//
// A bunch runs at most BUNCH_STEPS steps, counted down in bunch_left, and
// cpu_queue_interrupt ends it, so a step that queues an interrupt (a divide
// error, a port write) ends the bunch at once, and the pending queue is
// looked at only then: while something is queued the steps run one at a time
// through the step table. step_count is brought up to date at the end of the
// bunch and before IN and OUT (PORTS in opcode_facts.h), for the port hooks,
// the only code a bunch calls out to. The bound
// keeps the stack small where the compiler makes no tail calls (unoptimised
// and sanitizer builds, where it is short too).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KELO_SHORT_BUNCHES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KELO_SHORT_BUNCHES 1
#endif
#endif
#if defined(__OPTIMIZE__) && !defined(KELO_SHORT_BUNCHES)
constexpr uint32_t BUNCH_STEPS = 1024;
#else
constexpr uint32_t BUNCH_STEPS = 16;
#endif

// The segment register segment-override prefix PREFIX names.
constexpr unsigned prefix_segment(size_t prefix) { return (prefix >> 3) & 3; }
// FF's far forms (CALL and JMP far, 18-1F and 28-2F in the reg field), which
// may load CS.
constexpr bool is_far_form(size_t opcode, unsigned modrm) {
    return opcode == 0xFF && ((modrm & 0x38) == 0x18 || (modrm & 0x38) == 0x28);
}

// After prefix PREFIX (ip at the next byte) in a bunch, when that
// instruction has no SEGMENT_FORMS entry: it runs at once, as in
// run_after_prefix, but with CS known to be below the trap's (a bunch runs
// only then), through the plain table, so the threaded forms never see an
// override. A further prefix or MOV to a segment register goes on through the
// prefix's own step.
template <size_t PREFIX>
[[gnu::noinline]] int threaded_after_prefix(CpuCore* cpu, uint32_t ip) {
    const uint8_t next = bunch_code_byte(cpu, ip);
    int r;
    if (!continues_prefix_chain(next)) [[likely]] {
        cpu->seg_override = uint8_t(prefix_segment(PREFIX) + 1);
        r = STEP_OPCODES[next](cpu, ip + 1);
        cpu->seg_override = 0;
    } else {
        r = opcode_body<false, PREFIX, true>(cpu, ip);
    }
    return threaded_next<true>(cpu, r);
}

// The opcodes whose memory forms have SEGMENT_FORMS, by opcode (else null).
template <size_t OPCODE>
constexpr const SegmentFormFunction* segment_forms_of() {
    if constexpr (has_reg_rm_forms(OPCODE)) {
        return SEGMENT_FORMS<OPCODE>.data();
    } else {
        return nullptr;
    }
}
template <size_t... OPCODES>
constexpr std::array<const SegmentFormFunction*, 256> make_prefixed_forms(std::index_sequence<OPCODES...>) {
    return {segment_forms_of<OPCODES>()...};
}
constexpr std::array<const SegmentFormFunction*, 256> PREFIXED_FORMS =
    make_prefixed_forms(std::make_index_sequence<256>());

// An instruction of a bunch through the opcode map.
template <size_t OPCODE>
KELO_HOT int threaded_body(CpuCore* cpu, uint32_t ip) {
    return threaded_next<may_load_cs(OPCODE)>(cpu, opcode_body<false, OPCODE, true>(cpu, ip));
}
template <size_t OPCODE>
[[gnu::noinline]] int threaded_general_form(CpuCore* cpu, uint32_t ip) {
    return threaded_body<OPCODE>(cpu, ip);
}

// step_count as it stands within a bunch, for the port hooks.
KELO_HOT void sync_step_count(CpuCore* cpu) {
    cpu->step_count = cpu->interp.bunch_end - uint64_t(cpu->interp.bunch_left);
}

template <size_t OPCODE>
int threaded_opcode(CpuCore* cpu, uint32_t ip) {
    if constexpr (uses_ports(OPCODE)) sync_step_count(cpu);
    if constexpr (has_reg_rm_forms(OPCODE)) {
        const uint8_t modrm = bunch_code_byte(cpu, ip);
        return REG_RM_FORMS<OPCODE, true>[modrm](cpu, ip + 1, modrm);
    } else if constexpr (is_short_jump(OPCODE)) {
        const int8_t d = int8_t(bunch_code_byte(cpu, ip));
        const uint16_t next = uint16_t(ip + 1);
        return threaded_next_at(cpu, short_jump_taken<OPCODE>(cpu) ? uint16_t(next + d) : next);
    } else {
        if constexpr (has_group_register_forms(OPCODE) || has_memory_forms(OPCODE)) {
            const uint8_t modrm = bunch_code_byte(cpu, ip);
            if constexpr (has_group_register_forms(OPCODE)) {
                if (modrm >= 0xC0)
                    KELO_MUSTTAIL return GROUP_REGISTER_FORMS<OPCODE, true>[modrm & 0x3F](cpu, ip + 1);
            }
            if (modrm < 0xC0 && !is_far_form(OPCODE, modrm))
                return MEMORY_FORMS<OPCODE>[address_form_of(modrm)](cpu, ip + 1, modrm);
        }
        if constexpr (OPCODE == 0x8D) {
            const uint8_t modrm = bunch_code_byte(cpu, ip);
            if (modrm < 0xC0) return LEA_FORMS[address_form_of(modrm)](cpu, ip + 1, modrm);
        }
        if constexpr (is_segment_prefix(OPCODE)) {
            // A segment-override prefix: the instruction after it runs at
            // once. A memory form of the ALU families or MOV takes its
            // address in the prefix's segment and goes on with the bunch;
            // anything else runs as after a prefix at the top of a step.
            constexpr unsigned SEG = prefix_segment(OPCODE);
            const uint8_t next = bunch_code_byte(cpu, ip);
            if (const SegmentFormFunction* forms = PREFIXED_FORMS[next]) {
                const uint8_t modrm = bunch_code_byte(cpu, ip + 1);
                if (modrm < 0xC0) [[likely]]
                    return forms[modrm](cpu, ip + 2, modrm, SEG);
            }
            KELO_MUSTTAIL return threaded_after_prefix<OPCODE>(cpu, ip);
        }
        // Where the forms above took the common cases, the rest runs out of
        // line, so that their jumps keep no registers of its own.
        if constexpr (has_group_register_forms(OPCODE) || has_memory_forms(OPCODE) || OPCODE == 0x8D) {
            KELO_MUSTTAIL return threaded_general_form<OPCODE>(cpu, ip);
        } else {
            return threaded_body<OPCODE>(cpu, ip);
        }
    }
}

template <size_t FIRST, size_t... OPCODES>
constexpr ThreadedHalf make_threaded_half(std::index_sequence<OPCODES...>) {
    return {&threaded_opcode<FIRST + OPCODES>...};
}

}  // namespace
