// The word table of a bunch's dispatch with KELO_WORD_DISPATCH (see
// forms.h): by the opcode and the byte after it, as the little-endian code
// word at CS:IP. An opcode whose next byte picks the form (a ModRM byte, the
// instruction after a segment prefix) or is a displacement has one function
// per value of that byte here; every other opcode has its threaded copy
// (threaded.h) in all 256 entries. Filled in two halves by opcode,
// threaded_low.cpp and threaded_high.cpp, which compile side by side.
//
// Private to the interpreter, like forms.h.
#pragma once

#include "cpu/threaded.h"

#if KELO_WORD_DISPATCH

void fill_threaded_word_low();   // opcodes 00-7F, threaded_low.cpp
void fill_threaded_word_high();  // opcodes 80-FF, threaded_high.cpp

namespace {

// Whether opcode OPCODE has functions of its own by the byte after it.
constexpr bool has_word_forms(size_t opcode) {
    return has_reg_rm_forms(opcode) || is_short_jump(opcode) || has_memory_forms(opcode) || opcode == 0x8D ||
           is_segment_prefix(opcode);
}

// Opcode OPCODE with SECOND the byte after it, ip the address of that byte:
// threaded_opcode's choice of form, made at compile time.
template <size_t OPCODE, unsigned SECOND>
int threaded_word_form(CpuCore* cpu, uint32_t ip) {
    static_assert(!uses_ports(OPCODE));
    constexpr uint8_t MODRM = SECOND;
    if constexpr (has_reg_rm_forms(OPCODE)) {
        constexpr RegRmFunction form = REG_RM_FORMS<OPCODE, true>[MODRM];
        return form(cpu, ip + 1, MODRM);
    } else if constexpr (is_short_jump(OPCODE)) {
        const uint16_t next = uint16_t(ip + 1);
        return threaded_next_at(cpu, short_jump_taken<OPCODE>(cpu) ? uint16_t(next + int8_t(MODRM)) : next);
    } else if constexpr (is_segment_prefix(OPCODE)) {
        // SECOND is the opcode of the instruction the prefix applies to.
        constexpr const SegmentFormFunction* forms = PREFIXED_FORMS[SECOND];
        if constexpr (forms != nullptr) {
            const uint8_t modrm = bunch_code_byte(cpu, ip + 1);
            if (modrm < 0xC0) [[likely]]
                return forms[modrm](cpu, ip + 2, modrm, prefix_segment(OPCODE));
        }
        KELO_MUSTTAIL return threaded_after_prefix<OPCODE>(cpu, ip);
    } else if constexpr (has_group_register_forms(OPCODE) && MODRM >= 0xC0) {
        constexpr StepFunction form = GROUP_REGISTER_FORMS<OPCODE, true>[MODRM & 0x3F];
        KELO_MUSTTAIL return form(cpu, ip + 1);
    } else if constexpr (has_memory_forms(OPCODE) && MODRM < 0xC0 && !is_far_form(OPCODE, MODRM)) {
        constexpr MemoryFormFunction form = MEMORY_FORMS<OPCODE>[address_form_of(MODRM)];
        return form(cpu, ip + 1, MODRM);
    } else if constexpr (OPCODE == 0x8D && MODRM < 0xC0) {
        constexpr MemoryFormFunction form = LEA_FORMS[address_form_of(MODRM)];
        return form(cpu, ip + 1, MODRM);
    } else {
        // FF's far forms, and a register operand where only memory has a
        // form of its own: as threaded_opcode runs them.
        KELO_MUSTTAIL return threaded_general_form<OPCODE>(cpu, ip);
    }
}

template <size_t OPCODE, size_t... SECOND>
void fill_word_forms(std::index_sequence<SECOND...>) {
    ((THREADED_WORD_TABLE[OPCODE | SECOND << 8] = &threaded_word_form<OPCODE, SECOND>), ...);
}

template <size_t OPCODE>
void fill_word_opcode() {
    if constexpr (has_word_forms(OPCODE)) {
        fill_word_forms<OPCODE>(std::make_index_sequence<256>());
    } else {
        for (size_t second = 0; second < 256; ++second)
            THREADED_WORD_TABLE[OPCODE | second << 8] = &threaded_opcode<OPCODE>;
    }
}

template <size_t FIRST, size_t... OPCODES>
void fill_word_half(std::index_sequence<OPCODES...>) {
    (fill_word_opcode<FIRST + OPCODES>(), ...);
}

}  // namespace

#endif
