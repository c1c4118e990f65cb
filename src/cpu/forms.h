// The interpreter's operand access and its generated forms: the code bytes
// at CS:IP (also within a bunch of cpu_run, which keeps CS * 16), the address
// of each ModRM memory form, and the tables of functions generated per form,
// so that an instruction's address code is fixed at compile time:
//   REG_RM_FORMS<OPCODE, THREADED>         ALU families and MOV, by ModRM byte
//   SEGMENT_FORMS<OPCODE>                   the same memory forms after a segment prefix
//                                           (threaded)
//   GROUP_REGISTER_FORMS<OPCODE, THREADED>  a group with a register operand, by ModRM & 3Fh
//   MEMORY_FORMS<OPCODE>                    groups, C4-C7 and FF with a memory operand,
//                                           by address form (threaded)
//   LEA_FORMS                               LEA by address form (threaded)
// The threaded forms end in threaded_next or threaded_next_at, the jump into
// the next instruction of the bunch.
//
// Private to the interpreter (execute*.cpp, threaded.cpp): everything here is
// in an unnamed namespace, so each file instantiates only what it uses.
#pragma once

#include <array>
#include <cstdio>
#include <utility>

#include "cpu/arithmetic.h"
#include "cpu/cpu_inline.h"
#include "cpu/decode.h"

// A step function: the instruction at CS:IP, whose opcode byte is fetched;
// ip is the address after it.
using StepFunction = int (*)(CpuCore* cpu, uint32_t ip);
using OpcodeTable = std::array<StepFunction, 256>;

// With KELO_WORD_DISPATCH (the browser build sets it) a bunch finds its next
// instruction by the first two code bytes at once, the opcode and the byte
// after it, in a table of 64K entries (threaded_word.h): for the ModRM
// opcodes, the segment prefixes and the short jumps each entry is a function
// of its own, with the ModRM byte, the next opcode or the displacement
// fixed, so such an instruction costs one jump through a table fewer. Where
// a jump through a table costs many host instructions (a WebAssembly
// call_indirect checks the table's bounds and the callee's signature), that
// is worth the size.
#ifndef KELO_WORD_DISPATCH
#define KELO_WORD_DISPATCH 0
#endif
#if KELO_WORD_DISPATCH
extern StepFunction THREADED_WORD_TABLE[0x10000];  // threaded.cpp fills it
#endif

namespace {

template <bool W>
KELO_HOT uint32_t load(const uint8_t* p) {
    if constexpr (W) return load16(p);
    return *p;
}
template <bool W>
KELO_HOT void store(uint8_t* p, uint32_t v) {
    if constexpr (W) {
        store16(p, uint16_t(v));
    } else {
        *p = uint8_t(v);
    }
}

// The reg-field operand of a general-form entry: always a register.
template <bool W>
KELO_HOT uint8_t* reg_ref(CpuCore* cpu, unsigned code) {
    if constexpr (W) return reinterpret_cast<uint8_t*>(&cpu->regs[code & 7]);
    return byte_reg(cpu, code & 7);
}
// The byte register a ModRM byte's reg field names, by ModRM byte: its offset
// in regs, one load instead of taking the field apart.
inline constexpr std::array<uint8_t, 256> REG_FIELD_BYTE_OFFSET = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned m = 0; m < 256; ++m) {
        const unsigned n = (m >> 3) & 7;
        t[m] = uint8_t((n & 3) * 2 + (n >> 2));
    }
    return t;
}();
// The register operand of ModRM byte modrm's reg field.
template <bool W>
KELO_HOT uint8_t* reg_field_ref(CpuCore* cpu, unsigned modrm) {
    if constexpr (W) return reg_ref<true>(cpu, modrm >> 3);
    return reinterpret_cast<uint8_t*>(cpu->regs) + REG_FIELD_BYTE_OFFSET[modrm & 0xFF];
}
// The r/m operand of a general-form entry: a register or memory.
template <bool W>
KELO_HOT uint8_t* rm_ref(CpuCore* cpu, DecodeEntry& e, unsigned code) {
    if constexpr (W) {
        if (code < 8) return reinterpret_cast<uint8_t*>(&cpu->regs[code]);
    } else {
        if (code - OP_BYTE_REG < 8) return byte_reg(cpu, code - OP_BYTE_REG);
    }
    return &cpu->ram[memory_physical(cpu, e, code)];
}

KELO_HOT uint8_t& reg_al(CpuCore* cpu) { return *byte_reg(cpu, 0); }
KELO_HOT uint8_t& reg_ah(CpuCore* cpu) { return *byte_reg(cpu, 4); }

// The code byte at CS:ip, and the word at CS:ip (its bytes wrap within CS).
KELO_HOT uint8_t code_byte(const CpuCore* cpu, uint32_t ip) {
    return cpu->ram[physical_address(cpu->sregs[SEG_CS], uint16_t(ip))];
}
KELO_HOT uint16_t code_word(const CpuCore* cpu, uint32_t ip) {
    return uint16_t(code_byte(cpu, ip) | code_byte(cpu, ip + 1) << 8);
}
// Whether a bunch of cpu_run may run with code segment cs: only
// below the trap's segment F000h. The trap is then never reached inside a
// bunch, and CS:IP never passes the end of the megabyte.
constexpr bool bunch_runs_in(uint16_t cs) { return cs < BIOS_TRAP_SEGMENT; }
// The code byte at CS:ip within a bunch, which keeps CS * 16 at
// hand; no wrapping at 1 MB is needed there (bunch_runs_in).
KELO_HOT uint8_t bunch_code_byte(const CpuCore* cpu, uint32_t ip) {
    return cpu->ram[cpu->interp.bunch_cs_base + uint16_t(ip)];
}
KELO_HOT uint16_t bunch_code_word(const CpuCore* cpu, uint32_t ip) {
    return uint16_t(bunch_code_byte(cpu, ip) | bunch_code_byte(cpu, ip + 1) << 8);
}
// The function that runs the instruction at ip in a bunch, its opcode
// fetched (and, with KELO_WORD_DISPATCH, the byte after it).
KELO_HOT StepFunction bunch_step_function(const CpuCore* cpu, uint16_t ip) {
#if KELO_WORD_DISPATCH
    // The word in one load, but at the end of the segment, where its second
    // byte wraps to CS:0000 (a bunch's code lies below F000:0000, so the
    // load stays within memory).
    if (ip == 0xFFFF) [[unlikely]]
        return THREADED_WORD_TABLE[bunch_code_word(cpu, ip)];
    return THREADED_WORD_TABLE[load16(&cpu->ram[cpu->interp.bunch_cs_base + ip])];
#else
    return cpu->interp.run_table[bunch_code_byte(cpu, ip)];
#endif
}
// How an instruction of a bunch hands on: r is its result, and ip the address
// of the next instruction (not stored in the core yet: stored only when the
// bunch ends there). RUN_CONTINUE goes on into the next instruction, counted
// first; any other result ends the bunch with it, the next step not counted.
//
// With KELO_SELECT_TAIL_CALLS (the browser build sets it) the hand-on is one
// call whose target is chosen by value: the next instruction, or one of the
// two ends of a bunch below. A compiler that makes a tail call only of a call
// its own block returns (LLVM's WebAssembly back end merges the returns of a
// function into one block and does not split them again) would otherwise
// nest every instruction of a bunch in a call of its own. Where a branch to
// an early return costs nothing (GCC and clang for the PC make every call
// here a jump either way), the branches stay: they run fewer instructions.
#ifndef KELO_SELECT_TAIL_CALLS
#define KELO_SELECT_TAIL_CALLS 0
#endif
// Where a function has several calls that end it, those whose signature is
// the caller's are marked so, where the compiler has the attribute: they stay
// jumps even for such a compiler, and the one call left is then a tail call.
#if defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::musttail)
#define KELO_MUSTTAIL [[clang::musttail]]
#endif
#endif
#ifndef KELO_MUSTTAIL
#define KELO_MUSTTAIL
#endif
#if KELO_SELECT_TAIL_CALLS
// The steps of the bunch are used up: it ends before the instruction whose
// opcode is at after_opcode - 1 (the argument that instruction would have had).
[[gnu::noinline]] int bunch_used_up(CpuCore* cpu, uint32_t after_opcode) {
    cpu->interp.bunch_left = 0;
    cpu->ip = uint16_t(after_opcode - 1);
    return RUN_CONTINUE;
}
// The bunch ends with result r of the instruction just run (or RUN_CONTINUE
// after a far transfer out of the bunch's code): the step counted for the
// next instruction is given back.
[[gnu::noinline]] int bunch_stopped(CpuCore* cpu, uint32_t r) {
    cpu->interp.bunch_left++;
    return int(r);
}
// The next instruction at ip, or the end of the bunch with r when stop is set.
KELO_HOT int threaded_call_next(CpuCore* cpu, uint32_t ip, bool stop, int r) {
    const uint16_t next = uint16_t(ip);
    StepFunction f = bunch_step_function(cpu, next);
    uint32_t arg = next + 1u;
    const bool used_up = --cpu->interp.bunch_left < 0;
    f = used_up ? bunch_used_up : f;
    f = stop ? bunch_stopped : f;
    arg = stop ? uint32_t(r) : arg;
    return f(cpu, arg);
}
#endif

KELO_HOT int threaded_next_at(CpuCore* cpu, uint32_t ip, int r = RUN_CONTINUE) {
#if KELO_SELECT_TAIL_CALLS
    return threaded_call_next(cpu, ip, r != RUN_CONTINUE, r);
#else
    if (r != RUN_CONTINUE) [[unlikely]]
        return r;
    if (--cpu->interp.bunch_left < 0) [[unlikely]] {
        cpu->interp.bunch_left = 0;
        cpu->ip = uint16_t(ip);
        return RUN_CONTINUE;
    }
    const uint16_t next = uint16_t(ip);
    return bunch_step_function(cpu, next)(cpu, next + 1u);
#endif
}

// The same after an instruction that stored IP. A bunch runs only while CS is
// below the trap's segment (bunch_runs_in), so that no other instruction
// needs to look for the trap: after a far transfer into that segment or
// above it the bunch ends (with RUN_CONTINUE, the next step not run here),
// and run_until steps the code there one step at a time.
template <bool AFTER_FAR_TRANSFER = false>
KELO_HOT int threaded_next(CpuCore* cpu, int r = RUN_CONTINUE) {
    if constexpr (AFTER_FAR_TRANSFER) {
        const uint16_t cs = cpu->sregs[SEG_CS];
#if KELO_SELECT_TAIL_CALLS
        // (Leaving, the base is 0, so that the look at the next code byte
        // stays within memory; run_until sets it afresh for the next bunch.)
        const bool leaves = !bunch_runs_in(cs);
        cpu->interp.bunch_cs_base = leaves ? 0 : uint32_t(cs) << 4;
        return threaded_call_next(cpu, cpu->ip, leaves || r != RUN_CONTINUE, r);
#else
        if (r != RUN_CONTINUE) [[unlikely]]
            return r;
        if (!bunch_runs_in(cs)) [[unlikely]]
            return RUN_CONTINUE;
        cpu->interp.bunch_cs_base = uint32_t(cs) << 4;
#endif
    }
    return threaded_next_at(cpu, cpu->ip, r);
}
// The code byte or word at CS:ip; THREADED: within a bunch.
template <bool THREADED>
KELO_HOT uint8_t code_byte_of(const CpuCore* cpu, uint32_t ip) {
    return THREADED ? bunch_code_byte(cpu, ip) : code_byte(cpu, ip);
}
template <bool THREADED>
KELO_HOT uint16_t code_word_of(const CpuCore* cpu, uint32_t ip) {
    return THREADED ? bunch_code_word(cpu, ip) : code_word(cpu, ip);
}

// The address form of a ModRM byte with a memory operand (mod 0-2):
// mod * 8 + r/m.
constexpr unsigned address_form_of(unsigned modrm) { return ((modrm >> 3) & 0x18) | (modrm & 7); }

// A memory operand: its physical address and the IP after its displacement.
struct MemoryOperand {
    uint32_t phys;
    uint32_t ip;
};

// The segment of memory form FORM when no prefix names one (a direct address
// is in DS).
template <unsigned FORM>
constexpr unsigned form_default_segment() {
    constexpr unsigned MOD = FORM >> 3, RM = FORM & 7;
    return MOD == 0 && RM == 6 ? unsigned(SEG_DS) : unsigned(rm_address_form(RM).segment);
}
// The offset of memory form FORM (not yet wrapped to 16 bits), and the IP
// after its displacement.
struct FormOffset {
    uint32_t offset;
    uint32_t ip;
};
template <unsigned FORM, bool THREADED = false>
KELO_HOT FormOffset form_offset(const CpuCore* cpu, uint32_t ip) {
    constexpr unsigned MOD = FORM >> 3, RM = FORM & 7;
    constexpr AddressForm f = rm_address_form(RM);
    const uint16_t* r = cpu->regs;
    uint32_t offset;
    if constexpr (MOD == 0 && RM == 6) {  // a direct address
        offset = code_word_of<THREADED>(cpu, ip);
        ip += 2;
    } else {
        offset = r[f.base];
        if constexpr (RM < 4) offset += r[f.index];
        if constexpr (MOD == 1) {
            offset += uint32_t(int32_t(int8_t(code_byte_of<THREADED>(cpu, ip))));
            ip += 1;
        } else if constexpr (MOD == 2) {
            offset += code_word_of<THREADED>(cpu, ip);
            ip += 2;
        }
    }
    return {offset, ip};
}
// The address of ModRM memory form FORM = mod * 8 + r/m (mod 0-2), with the
// displacement at CS:ip: each form is its own code, with its registers, its
// displacement size and its default segment fixed. THREADED: within a
// bunch, where no segment-override prefix is in force and CS * 16 is
// kept.
template <unsigned FORM, bool THREADED = false>
KELO_HOT MemoryOperand memory_form(const CpuCore* cpu, uint32_t ip) {
    const FormOffset o = form_offset<FORM, THREADED>(cpu, ip);
    const uint16_t base =
        THREADED ? cpu->sregs[form_default_segment<FORM>()] : data_segment(cpu, form_default_segment<FORM>());
    return {physical_address(base, uint16_t(o.offset)), o.ip};
}
// The same form in segment register seg, as a segment-override prefix asks.
template <unsigned FORM>
KELO_HOT MemoryOperand memory_form_in(const CpuCore* cpu, uint32_t ip, unsigned seg) {
    const FormOffset o = form_offset<FORM, true>(cpu, ip);
    return {physical_address(cpu->sregs[seg], uint16_t(o.offset)), o.ip};
}

// clang-format off
#define KELO_MEMORY_FORM(n) case n: return memory_form<n>(cpu, ip);
KELO_HOT MemoryOperand memory_operand(const CpuCore* cpu, uint8_t modrm, uint32_t ip) {
    switch (address_form_of(modrm)) {
        KELO_MEMORY_FORM(0)  KELO_MEMORY_FORM(1)  KELO_MEMORY_FORM(2)  KELO_MEMORY_FORM(3)
        KELO_MEMORY_FORM(4)  KELO_MEMORY_FORM(5)  KELO_MEMORY_FORM(6)  KELO_MEMORY_FORM(7)
        KELO_MEMORY_FORM(8)  KELO_MEMORY_FORM(9)  KELO_MEMORY_FORM(10) KELO_MEMORY_FORM(11)
        KELO_MEMORY_FORM(12) KELO_MEMORY_FORM(13) KELO_MEMORY_FORM(14) KELO_MEMORY_FORM(15)
        KELO_MEMORY_FORM(16) KELO_MEMORY_FORM(17) KELO_MEMORY_FORM(18) KELO_MEMORY_FORM(19)
        KELO_MEMORY_FORM(20) KELO_MEMORY_FORM(21) KELO_MEMORY_FORM(22) KELO_MEMORY_FORM(23)
        default: __builtin_unreachable();
    }
}
#undef KELO_MEMORY_FORM
// clang-format on

// The r/m operand of ModRM byte modrm, whose displacement (if any) starts at
// CS:ip; ip moves past it. A register operand (mod 3) needs no address.
template <bool W>
KELO_HOT uint8_t* rm_operand(CpuCore* cpu, uint8_t modrm, uint32_t& ip) {
    if (modrm >= 0xC0) return reg_ref<W>(cpu, modrm);
    const MemoryOperand m = memory_operand(cpu, modrm, ip);
    ip = m.ip;
    return &cpu->ram[m.phys];
}

template <unsigned OP, bool W>
KELO_HOT int alu_store(CpuCore* cpu, uint8_t* pd, uint32_t s) {
    const uint32_t v = alu_op<OP, W>(cpu->interp.arith, load<W>(pd), s);
    if constexpr (OP != ALU_CMP) store<W>(pd, v);
    return RUN_CONTINUE;
}

// Every ModRM handler has the same shape: ip is the address of the ModRM
// byte, not yet stored in the core. With FAST the operands come from
// rm_operand and IP is stored once, after the last byte of the instruction
// has been fetched; the reference path (FAST false), kept to check the fast
// one against, decodes through the decode table and the operand codes.

// The reg, r/m operation of the ALU families (00-3B, forms 0-3) and MOV
// (88-8B) on its two operands.
template <uint8_t OPCODE>
KELO_HOT int reg_rm_apply(CpuCore* cpu, uint8_t* reg, uint8_t* rm) {
    constexpr bool W = OPCODE & 1, TO_REG = OPCODE & 2;
    if constexpr (OPCODE >= 0x88) {
        store<W>(TO_REG ? reg : rm, load<W>(TO_REG ? rm : reg));
        return RUN_CONTINUE;
    } else if constexpr (TO_REG) {
        return alu_store<(OPCODE >> 3), W>(cpu, reg, load<W>(rm));
    } else {
        return alu_store<(OPCODE >> 3), W>(cpu, rm, load<W>(reg));
    }
}

// Those instructions in address form FORM (mod * 8 + r/m for the memory
// forms 0-23, 24 + r/m for a register), with ModRM byte modrm and ip the
// address after it: the address code is fixed here, one function per form.
template <uint8_t OPCODE, unsigned FORM, bool THREADED = false>
[[gnu::noinline]] int reg_rm_form(CpuCore* cpu, uint32_t ip, unsigned modrm) {
    constexpr bool W = OPCODE & 1;
    uint8_t* reg = reg_field_ref<W>(cpu, modrm);
    uint8_t* rm;
    if constexpr (FORM >= 24) {
        rm = reg_ref<W>(cpu, FORM - 24);
    } else {
        const MemoryOperand m = memory_form<FORM, THREADED>(cpu, ip);
        ip = m.ip;
        rm = &cpu->ram[m.phys];
    }
    if constexpr (!THREADED) cpu->ip = uint16_t(ip);
    const int r = reg_rm_apply<OPCODE>(cpu, reg, rm);  // always RUN_CONTINUE, reads no IP
    if constexpr (THREADED) return threaded_next_at(cpu, ip);
    return r;
}
using RegRmFunction = int (*)(CpuCore* cpu, uint32_t ip, unsigned modrm);
template <uint8_t OPCODE, bool THREADED, size_t... M>
constexpr std::array<RegRmFunction, 256> make_reg_rm_forms(std::index_sequence<M...>) {
    return {&reg_rm_form<OPCODE, (M >= 0xC0 ? 24 + (M & 7) : address_form_of(M)), THREADED>...};
}
template <uint8_t OPCODE, bool THREADED = false>
constexpr std::array<RegRmFunction, 256> REG_RM_FORMS =
    make_reg_rm_forms<OPCODE, THREADED>(std::make_index_sequence<256>());

// The memory forms of those instructions after a segment-override prefix in a
// bunch: the address is taken in segment register seg, and the bunch
// goes on (none of them can load CS).
template <uint8_t OPCODE, unsigned FORM>
[[gnu::noinline]] int reg_rm_form_in(CpuCore* cpu, uint32_t ip, unsigned modrm, unsigned seg) {
    constexpr bool W = OPCODE & 1;
    const MemoryOperand m = memory_form_in<FORM>(cpu, ip, seg);
    reg_rm_apply<OPCODE>(cpu, reg_field_ref<W>(cpu, modrm), &cpu->ram[m.phys]);
    return threaded_next_at(cpu, m.ip);
}
using SegmentFormFunction = int (*)(CpuCore* cpu, uint32_t ip, unsigned modrm, unsigned seg);
template <uint8_t OPCODE, size_t... M>
constexpr std::array<SegmentFormFunction, 0xC0> make_segment_forms(std::index_sequence<M...>) {
    return {&reg_rm_form_in<OPCODE, address_form_of(M)>...};
}
// By ModRM byte, memory forms (00-BF) only.
template <uint8_t OPCODE>
constexpr std::array<SegmentFormFunction, 0xC0> SEGMENT_FORMS =
    make_segment_forms<OPCODE>(std::make_index_sequence<0xC0>());

// The fast path of those instructions: one jump on the ModRM byte at ip.
template <uint8_t OPCODE>
KELO_HOT int reg_rm_instruction(CpuCore* cpu, uint32_t ip) {
    const uint8_t modrm = code_byte(cpu, ip);
    return REG_RM_FORMS<OPCODE>[modrm](cpu, ip + 1, modrm);
}

struct FarPointer {
    uint16_t offset;
    uint16_t segment;
};
// LES, LDS, CALL/JMP far [m]: the segment word lies two bytes further in
// physical memory. A register operand points at offset 0.
KELO_HOT FarPointer far_pointer_at(const CpuCore* cpu, uint32_t phys) {
    return {load16(&cpu->ram[phys & ADDRESS_MASK]), load16(&cpu->ram[(phys + 2) & ADDRESS_MASK])};
}
KELO_HOT FarPointer read_far_pointer(const CpuCore* cpu, const DecodeEntry& e, unsigned code) {
    return far_pointer_at(cpu, uint32_t(operand_segment(cpu, code)) * 16 + effective_address(cpu, e, code));
}

// The groups 80-83, D0-D3, F6/F7 and FE: each operation applied to its r/m
// operand p, the sub-operation sub being the reg field of the ModRM byte and
// ip the address after the ModRM bytes. Register operands (mod 3) reach
// them through a function per ModRM byte, in which sub and the register are
// constants, so that the operation folds to its own few lines.

// 80-83: the immediate follows the displacement.
template <uint8_t OPCODE, bool THREADED>
KELO_HOT int group1_apply(CpuCore* cpu, uint8_t* pd, unsigned sub, uint32_t ip) {
    constexpr bool W = OPCODE & 1;
    uint32_t imm;
    if constexpr (OPCODE == 0x81) {
        imm = code_word_of<THREADED>(cpu, ip);
        ip += 2;
    } else {
        imm = code_byte_of<THREADED>(cpu, ip++);
        if constexpr (OPCODE == 0x83) imm = uint16_t(int16_t(int8_t(imm)));
    }
    cpu->ip = uint16_t(ip);
    const uint32_t v = alu_dispatch<W>(sub, cpu->interp.arith, load<W>(pd), imm);
    if (sub != ALU_CMP) store<W>(pd, v);
    return RUN_CONTINUE;
}

// D0-D3: count 1 or CL.
template <uint8_t OPCODE>
KELO_HOT int group2_apply(CpuCore* cpu, uint8_t* pd, unsigned sub, uint32_t ip) {
    constexpr bool W = OPCODE & 1;
    cpu->ip = uint16_t(ip);
    const uint32_t count = (OPCODE & 2) ? get_byte_reg(cpu, 1) : 1;
    const uint32_t v = alu_shift<W>(sub, cpu->interp.arith, load<W>(pd), count);
    if (count & 0x1F) store<W>(pd, v);
    return RUN_CONTINUE;
}

// F6, F7: TEST imm, NOT, NEG, MUL, IMUL, DIV, IDIV on AL/AX (and AH/DX).
template <bool W, bool THREADED>
KELO_HOT int group3_apply(CpuCore* cpu, uint8_t* p, unsigned sub, uint32_t ip) {
    const uint32_t v = load<W>(p);
    uint16_t* r = cpu->regs;
    if (sub == 0) {
        uint32_t imm;
        if constexpr (W) {
            imm = code_word_of<THREADED>(cpu, ip);
            ip += 2;
        } else {
            imm = code_byte_of<THREADED>(cpu, ip++);
        }
        cpu->ip = uint16_t(ip);
        alu_logic<W>(cpu->interp.arith, v & imm);
        return RUN_CONTINUE;
    }
    cpu->ip = uint16_t(ip);
    switch (sub) {
        case 1: std::fprintf(stderr, "invalid opcode: GRP3/1\n"); break;
        case 2: store<W>(p, ~v); break;
        case 3: store<W>(p, alu_neg<W>(cpu->interp.arith, v)); break;
        case 4:
        case 5: {
            const uint32_t a = W ? r[REG_AX] : r[REG_AX] & 0xFF;
            const MulResult m =
                sub == 4 ? alu_mul<W>(cpu->interp.arith, a, v) : alu_imul<W>(cpu->interp.arith, a, v);
            r[REG_AX] = m.low;
            if constexpr (W) r[REG_DX] = m.high;
            break;
        }
        default: {
            const uint32_t dividend = W ? (uint32_t(r[REG_DX]) << 16) | r[REG_AX] : r[REG_AX];
            const DivResult d = sub == 6 ? alu_div<W>(dividend, v) : alu_idiv<W>(dividend, v);
            if (!d.ok) {
                cpu_queue_interrupt(cpu, 0);
            } else if constexpr (W) {
                r[REG_AX] = d.quotient;
                r[REG_DX] = d.remainder;
            } else {
                r[REG_AX] = uint16_t((d.remainder << 8) | d.quotient);
            }
            break;
        }
    }
    return RUN_CONTINUE;
}

// FE: INC/DEC r/m8.
KELO_HOT int group4_apply(CpuCore* cpu, uint8_t* p, unsigned sub, uint32_t ip) {
    cpu->ip = uint16_t(ip);
    if (sub > 1) {
        std::fprintf(stderr, "invalid grp4 opcode\n");
        return RUN_CONTINUE;
    }
    *p = uint8_t(sub == 0 ? alu_inc<false>(cpu->interp.arith, *p) : alu_dec<false>(cpu->interp.arith, *p));
    return RUN_CONTINUE;
}

// THREADED: within a bunch (the immediate is fetched through the
// kept CS * 16).
template <uint8_t OPCODE, bool THREADED = false>
KELO_HOT int group_apply(CpuCore* cpu, uint8_t* p, unsigned sub, uint32_t ip) {
    if constexpr (OPCODE >= 0x80 && OPCODE <= 0x83) return group1_apply<OPCODE, THREADED>(cpu, p, sub, ip);
    if constexpr (OPCODE >= 0xD0 && OPCODE <= 0xD3) return group2_apply<OPCODE>(cpu, p, sub, ip);
    if constexpr (OPCODE == 0xF6 || OPCODE == 0xF7)
        return group3_apply<OPCODE & 1, THREADED>(cpu, p, sub, ip);
    if constexpr (OPCODE == 0xFE) return group4_apply(cpu, p, sub, ip);
}

// Group OPCODE with the register operand of ModRM byte MODRM (C0-FF); ip is
// the address after the ModRM byte.
template <uint8_t OPCODE, unsigned MODRM, bool THREADED = false>
[[gnu::noinline]] int group_register_form(CpuCore* cpu, uint32_t ip) {
    const int r = group_apply<OPCODE, THREADED>(cpu, reg_ref<OPCODE & 1>(cpu, MODRM), (MODRM >> 3) & 7, ip);
    if constexpr (THREADED) return threaded_next(cpu, r);
    return r;
}
template <uint8_t OPCODE, bool THREADED, size_t... M>
constexpr std::array<StepFunction, 64> make_register_forms(std::index_sequence<M...>) {
    return {&group_register_form<OPCODE, 0xC0 + M, THREADED>...};
}
template <uint8_t OPCODE, bool THREADED = false>
constexpr std::array<StepFunction, 64> GROUP_REGISTER_FORMS =
    make_register_forms<OPCODE, THREADED>(std::make_index_sequence<64>());

// The groups (but FF's far forms), MOV r/m, imm, LES and LDS on the memory
// operand p in address form FORM, in a bunch: one function per form,
// threaded, with the address code fixed. ip is the address after the
// displacement.
template <uint8_t OPCODE>
KELO_HOT int memory_apply(CpuCore* cpu, uint8_t* p, unsigned sub, uint32_t ip);
template <uint8_t OPCODE, unsigned FORM>
[[gnu::noinline]] int memory_form_instruction(CpuCore* cpu, uint32_t ip, unsigned modrm) {
    const MemoryOperand m = memory_form<FORM, true>(cpu, ip);
    return threaded_next(cpu, memory_apply<OPCODE>(cpu, &cpu->ram[m.phys], (modrm >> 3) & 7, m.ip));
}
using MemoryFormFunction = int (*)(CpuCore* cpu, uint32_t ip, unsigned modrm);
template <uint8_t OPCODE, size_t... F>
constexpr std::array<MemoryFormFunction, 24> make_memory_forms(std::index_sequence<F...>) {
    return {&memory_form_instruction<OPCODE, F>...};
}
// By address form (mod * 8 + r/m).
template <uint8_t OPCODE>
constexpr std::array<MemoryFormFunction, 24> MEMORY_FORMS =
    make_memory_forms<OPCODE>(std::make_index_sequence<24>());

// LEA in address form FORM, threaded.
template <unsigned FORM>
[[gnu::noinline]] int lea_form(CpuCore* cpu, uint32_t ip, unsigned modrm) {
    const FormOffset o = form_offset<FORM, true>(cpu, ip);
    cpu->regs[(modrm >> 3) & 7] = uint16_t(o.offset);
    return threaded_next_at(cpu, o.ip);
}
template <size_t... F>
constexpr std::array<MemoryFormFunction, 24> make_lea_forms(std::index_sequence<F...>) {
    return {&lea_form<F>...};
}
constexpr std::array<MemoryFormFunction, 24> LEA_FORMS = make_lea_forms(std::make_index_sequence<24>());

// FF but its far forms, on operand p; ip (stored already) is the address
// after the instruction.
KELO_HOT int group5_near_apply(CpuCore* cpu, uint8_t* p, unsigned sub, uint32_t ip) {
    switch (sub) {
        case 0:
        case 1:
            store16(p, uint16_t(sub == 0 ? alu_inc<true>(cpu->interp.arith, load16(p))
                                         : alu_dec<true>(cpu->interp.arith, load16(p))));
            break;
        case 2: {
            const uint16_t target = load16(p);
            push16(cpu, uint16_t(ip));
            cpu->ip = target;
            break;
        }
        case 4: cpu->ip = load16(p); break;
        case 6: push16(cpu, load16(p)); break;
        default: std::fprintf(stderr, "invalid grp5 opcode\n"); break;
    }
    return RUN_CONTINUE;
}

template <uint8_t OPCODE>
KELO_HOT int memory_apply(CpuCore* cpu, uint8_t* p, unsigned sub, uint32_t ip) {
    if constexpr (OPCODE == 0xC6 || OPCODE == 0xC7) {
        constexpr bool W = OPCODE & 1;
        cpu->ip = uint16_t(ip + (W ? 2 : 1));
        store<W>(p, W ? bunch_code_word(cpu, ip) : bunch_code_byte(cpu, ip));
        return RUN_CONTINUE;
    } else if constexpr (OPCODE == 0xFF) {
        cpu->ip = uint16_t(ip);
        return group5_near_apply(cpu, p, sub, ip);
    } else if constexpr (OPCODE == 0xC4 || OPCODE == 0xC5) {  // LES, LDS
        cpu->ip = uint16_t(ip);
        const FarPointer f = far_pointer_at(cpu, uint32_t(p - cpu->ram));
        cpu->regs[sub] = f.offset;
        cpu->sregs[OPCODE == 0xC4 ? SEG_ES : SEG_DS] = f.segment;
        return RUN_CONTINUE;
    } else {
        return group_apply<OPCODE, true>(cpu, p, sub, ip);
    }
}

}  // namespace
