// cpu_step and the one-byte opcode map of the 8086: a switch in numeric order
// instantiated once per opcode, so that the step is a single jump through a
// 256-entry table into a function holding just that instruction, with the
// small handlers (ALU families, groups, stack and flow instructions) inlined
// into it. The ModRM instructions jump once more, on the ModRM byte, into
// code for their address form (the ALU families and MOV) or for their
// register operand (the groups). Arithmetic results and flags come from
// arithmetic.h, the string instructions from strings.h.
// A segment-override prefix runs the instruction after it at once; more
// prefixes and a load of SS continue with the following bytes in the same
// step, in a loop rather than by recursion.
//
// Everything is instantiated twice: the fast path (cpu_step) and the
// general path through the decode table and operand codes
// (cpu_step_reference), which the differential test holds the fast one to.
// cpu_run runs the fast path threaded: a third table whose entries end each
// instruction with a jump into the next (see run_until at the end).
//
// Deliberate differences from the chip: 0F, 60-6F, C0, C1, C8, C9 and F1 are
// invalid opcodes (vector 6 is queued); LOCK and WAIT do nothing; the
// coprocessor escapes only skip their operand; INT 3 stops the machine; a
// divide error queues vector 0 instead of interrupting at once.
#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "cpu/arithmetic.h"
#include "cpu/cpu_inline.h"
#include "cpu/cpu_internal.h"
#include "cpu/decode.h"
#include "cpu/strings.h"

namespace {

using StepFunction = int (*)(CpuCore* cpu, uint32_t ip);

// Internal results: the instruction goes on with the bytes at CS:IP within
// the same step.
constexpr int RUN_PREFIXED = -1;  // a segment-override prefix was taken
constexpr int RUN_CHAINED = -2;   // a load of SS: the next instruction follows at once
// Bounds one step through a guest that is nothing but prefixes.
constexpr int MAX_CHAIN = 0x10000;

// Instruction handlers are inlined into the one function per opcode that
// the dispatch table points at, so an instruction costs a single indirect
// jump and its constant operands (register numbers, widths) fold away.
#define KELO_HANDLER KELO_HOT
// Rare paths stay out of line and out of the opcode functions.
#define KELO_COLD [[gnu::noinline, gnu::cold]]

template <bool FAST>
int run_chain(CpuCore* cpu, int r);
int run_after_prefix(CpuCore* cpu, uint32_t ip);
// The next step of cpu_run's threaded chain (see run_until), jumped to at the
// end of each instruction there; AFTER_FAR_TRANSFER after one that may have
// loaded CS.
template <bool AFTER_FAR_TRANSFER = false>
int threaded_next(CpuCore* cpu);
// The same after an instruction that has not stored IP: ip is the address of
// the next, stored only when the chain ends there.
int threaded_next_at(CpuCore* cpu, uint32_t ip);

// At the top of a step a load of SS starts a chain; within the chain it only
// reports itself. The top-level form runs out of line so that the dispatch
// switch itself makes no call that returns to it.
template <bool FAST, typename Handler, typename... Args>
[[gnu::noinline]] int top_of_chain(Handler handler, CpuCore* cpu, Args... args) {
    const int r = handler(cpu, args...);
    return r >= 0 ? r : run_chain<FAST>(cpu, r);
}
template <bool IN_CHAIN, bool FAST, typename Handler, typename... Args>
KELO_HOT int chained(Handler handler, CpuCore* cpu, Args... args) {
    if constexpr (IN_CHAIN) {
        return handler(cpu, args...);
    } else {
        return top_of_chain<FAST>(handler, cpu, args...);
    }
}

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

KELO_COLD int invalid_opcode(CpuCore* cpu) {
    std::fprintf(stderr, "Invalid opcode!\n");
    cpu_queue_interrupt(cpu, 6);
    return RUN_CONTINUE;
}

// The code byte at CS:ip, and the word at CS:ip (its bytes wrap within CS).
KELO_HOT uint8_t code_byte(const CpuCore* cpu, uint32_t ip) {
    return cpu->ram[physical_address(cpu->sregs[SEG_CS], uint16_t(ip))];
}
KELO_HOT uint16_t code_word(const CpuCore* cpu, uint32_t ip) {
    return uint16_t(code_byte(cpu, ip) | code_byte(cpu, ip + 1) << 8);
}
// Whether a threaded chain of cpu_run may run with code segment cs: only
// below the trap's segment F000h. The trap is then never reached inside a
// chain, and CS:IP never passes the end of the megabyte.
constexpr bool chain_runs_in(uint16_t cs) { return cs < BIOS_TRAP_SEGMENT; }
// The code byte at CS:ip within a threaded chain, which keeps CS * 16 at
// hand; no wrapping at 1 MB is needed there (chain_runs_in).
KELO_HOT uint8_t chain_code_byte(const CpuCore* cpu, uint32_t ip) {
    return cpu->ram[cpu->chain_cs_base + uint16_t(ip)];
}
KELO_HOT uint16_t chain_code_word(const CpuCore* cpu, uint32_t ip) {
    return uint16_t(chain_code_byte(cpu, ip) | chain_code_byte(cpu, ip + 1) << 8);
}
// The code byte or word at CS:ip; IN_CHAIN: within a threaded chain.
template <bool IN_CHAIN>
KELO_HOT uint8_t code_byte_of(const CpuCore* cpu, uint32_t ip) {
    return IN_CHAIN ? chain_code_byte(cpu, ip) : code_byte(cpu, ip);
}
template <bool IN_CHAIN>
KELO_HOT uint16_t code_word_of(const CpuCore* cpu, uint32_t ip) {
    return IN_CHAIN ? chain_code_word(cpu, ip) : code_word(cpu, ip);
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
template <unsigned FORM, bool IN_CHAIN = false>
KELO_HOT FormOffset form_offset(const CpuCore* cpu, uint32_t ip) {
    constexpr unsigned MOD = FORM >> 3, RM = FORM & 7;
    constexpr AddressForm f = rm_address_form(RM);
    const uint16_t* r = cpu->regs;
    uint32_t offset;
    if constexpr (MOD == 0 && RM == 6) {  // a direct address
        offset = code_word_of<IN_CHAIN>(cpu, ip);
        ip += 2;
    } else {
        offset = r[f.base];
        if constexpr (RM < 4) offset += r[f.index];
        if constexpr (MOD == 1) {
            offset += uint32_t(int32_t(int8_t(code_byte_of<IN_CHAIN>(cpu, ip))));
            ip += 1;
        } else if constexpr (MOD == 2) {
            offset += code_word_of<IN_CHAIN>(cpu, ip);
            ip += 2;
        }
    }
    return {offset, ip};
}
// The address of ModRM memory form FORM = mod * 8 + r/m (mod 0-2), with the
// displacement at CS:ip: each form is its own code, with its registers, its
// displacement size and its default segment fixed. IN_CHAIN: within a
// threaded chain, where no segment-override prefix is in force and CS * 16 is
// kept.
template <unsigned FORM, bool IN_CHAIN = false>
KELO_HOT MemoryOperand memory_form(const CpuCore* cpu, uint32_t ip) {
    const FormOffset o = form_offset<FORM, IN_CHAIN>(cpu, ip);
    const uint16_t base = !IN_CHAIN && cpu->seg_override ? cpu->sregs[cpu->seg_override - 1]
                                                         : cpu->sregs[form_default_segment<FORM>()];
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
    const uint32_t v = alu_op<OP, W>(cpu->arith, load<W>(pd), s);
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
// threaded chain: the address is taken in segment register seg, and the chain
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

// 00-3D: the eight ALU families in their six forms.
template <uint8_t OPCODE, bool FAST>
KELO_HANDLER int alu_family(CpuCore* cpu, uint32_t ip) {
    constexpr unsigned OP = OPCODE >> 3, FORM = OPCODE & 7;
    constexpr bool W = OPCODE & 1;
    if constexpr (FORM < 4 && FAST) return reg_rm_instruction<OPCODE>(cpu, ip);
    cpu->ip = uint16_t(ip);
    DecodeEntry e = decode_alu(cpu, OPCODE);
    if constexpr (FORM >= 4)
        return alu_store<OP, W>(cpu, reinterpret_cast<uint8_t*>(&cpu->regs[REG_AX]), e.imm);
    if constexpr (FORM & 2)
        return alu_store<OP, W>(cpu, reg_ref<W>(cpu, e.dst), load<W>(rm_ref<W>(cpu, e, e.src)));
    return alu_store<OP, W>(cpu, rm_ref<W>(cpu, e, e.dst), load<W>(reg_ref<W>(cpu, e.src)));
}

// 88-8B.
template <uint8_t OPCODE, bool FAST>
KELO_HANDLER int mov_modrm(CpuCore* cpu, uint32_t ip) {
    constexpr bool W = OPCODE & 1;
    if constexpr (FAST) return reg_rm_instruction<OPCODE>(cpu, ip);
    cpu->ip = uint16_t(ip);
    DecodeEntry e = decode_modrm(cpu, OPCODE, FORM_GENERAL);
    if constexpr (OPCODE & 2) {
        store<W>(reg_ref<W>(cpu, e.dst), load<W>(rm_ref<W>(cpu, e, e.src)));
    } else {
        store<W>(rm_ref<W>(cpu, e, e.dst), load<W>(reg_ref<W>(cpu, e.src)));
    }
    return RUN_CONTINUE;
}

// The operands of a ModRM instruction in the r/m, reg order of opcodes
// 84-87, C6/C7, 8F and the groups: the r/m operand, the reg field, and the
// IP after the ModRM bytes (stored in the core already).
struct RmOperands {
    uint8_t* rm;
    unsigned reg;
    uint32_t ip;
};
template <bool W, bool FAST>
KELO_HOT RmOperands rm_operands(CpuCore* cpu, uint32_t ip) {
    if constexpr (FAST) {
        const uint8_t modrm = code_byte(cpu, ip++);
        uint8_t* rm = rm_operand<W>(cpu, modrm, ip);
        cpu->ip = uint16_t(ip);
        return {rm, (modrm >> 3) & 7u, ip};
    }
    cpu->ip = uint16_t(ip);
    DecodeEntry e = decode_modrm(cpu, W, FORM_GENERAL);
    return {rm_ref<W>(cpu, e, e.dst), e.src & 7u, cpu->ip};
}

// 84, 85.
template <bool W, bool FAST>
KELO_HANDLER int test_modrm(CpuCore* cpu, uint32_t ip) {
    const RmOperands o = rm_operands<W, FAST>(cpu, ip);
    alu_logic<W>(cpu->arith, load<W>(o.rm) & load<W>(reg_ref<W>(cpu, o.reg)));
    return RUN_CONTINUE;
}

// 86, 87.
template <bool W, bool FAST>
KELO_HANDLER int xchg_modrm(CpuCore* cpu, uint32_t ip) {
    const RmOperands o = rm_operands<W, FAST>(cpu, ip);
    uint8_t* ps = reg_ref<W>(cpu, o.reg);
    const uint32_t a = load<W>(o.rm), b = load<W>(ps);
    store<W>(o.rm, b);
    store<W>(ps, a);
    return RUN_CONTINUE;
}

// C6, C7: the immediate follows the displacement.
template <bool W, bool FAST>
KELO_HANDLER int mov_immediate_rm(CpuCore* cpu, uint32_t ip) {
    const RmOperands o = rm_operands<W, FAST>(cpu, ip);
    store<W>(o.rm, W ? fetch16(cpu) : fetch8(cpu));
    return RUN_CONTINUE;
}

// 8C.
KELO_HANDLER int mov_from_segment(CpuCore* cpu) {
    DecodeEntry e = decode_modrm(cpu, 0, FORM_SEGMENT);
    operand_write(cpu, e, e.dst, operand_read(cpu, e, e.src));
    return RUN_CONTINUE;
}

// 8E. A load of SS runs the next instruction in the same step so that no
// interrupt can arrive between it and the load of SP.
KELO_HANDLER int mov_to_segment(CpuCore* cpu) {
    DecodeEntry e = decode_modrm(cpu, 2, FORM_SEGMENT);
    if (e.dst == OP_SEG_REG + SEG_CS) {
        std::fprintf(stderr, "Tried writing to CS segment!\n");
        return RUN_STOP;
    }
    operand_write(cpu, e, e.dst, operand_read(cpu, e, e.src));
    if (e.dst != OP_SEG_REG + SEG_SS) return RUN_CONTINUE;
    // A prefix of the MOV belongs to it, not to the instruction that follows.
    cpu->seg_override = 0;
    return RUN_CHAINED;
}

// 8D.
KELO_HANDLER int lea(CpuCore* cpu) {
    DecodeEntry e = decode_modrm(cpu, 3, FORM_GENERAL);
    cpu->regs[e.dst & 7] = effective_address(cpu, e, e.src);
    return RUN_CONTINUE;
}

// 8F: SP rises before the destination is written (no address form uses SP).
template <bool FAST>
KELO_HANDLER int pop_rm(CpuCore* cpu, uint32_t ip) {
    const RmOperands o = rm_operands<true, FAST>(cpu, ip);
    const uint16_t v = pop16(cpu);
    store16(o.rm, v);
    return RUN_CONTINUE;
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

// C4, C5.
template <int SEG>
KELO_HANDLER int load_far_pointer(CpuCore* cpu) {
    DecodeEntry e = decode_modrm(cpu, 3, FORM_GENERAL);
    const FarPointer p = read_far_pointer(cpu, e, e.src);
    cpu->regs[e.dst & 7] = p.offset;
    cpu->sregs[SEG] = p.segment;
    return RUN_CONTINUE;
}

template <unsigned CC>
KELO_HOT bool condition(const ArithFlags& a) {
    const bool sf_ne_of = sign_flag(a) != overflow_flag(a);
    bool r;
    switch (CC >> 1) {
        case 0: r = overflow_flag(a); break;               // JO
        case 1: r = carry_flag(a); break;                  // JB
        case 2: r = zero_flag(a); break;                   // JZ
        case 3: r = carry_flag(a) || zero_flag(a); break;  // JBE
        case 4: r = sign_flag(a); break;                   // JS
        case 5: r = parity_flag(a); break;                 // JP
        case 6: r = sf_ne_of; break;                       // JL
        default: r = zero_flag(a) || sf_ne_of; break;      // JLE
    }
    return (CC & 1) ? !r : r;
}

// The short jumps: Jcc (70-7F), LOOPNZ, LOOPZ, LOOP, JCXZ (E0-E3), JMP (EB).
constexpr bool is_short_jump(size_t opcode) {
    return (opcode >= 0x70 && opcode <= 0x7F) || (opcode >= 0xE0 && opcode <= 0xE3) || opcode == 0xEB;
}
// Whether short jump OPCODE is taken (the LOOPs count CX down first).
template <size_t OPCODE>
KELO_HOT bool short_jump_taken(CpuCore* cpu) {
    if constexpr (OPCODE <= 0x7F) {
        return condition<OPCODE & 0xF>(cpu->arith);
    } else if constexpr (OPCODE == 0xEB) {
        return true;
    } else if constexpr (OPCODE == 0xE3) {
        return cpu->regs[REG_CX] == 0;
    } else {
        const uint16_t cx = uint16_t(cpu->regs[REG_CX] - 1);
        cpu->regs[REG_CX] = cx;
        if constexpr (OPCODE == 0xE0) return cx != 0 && !zero_flag(cpu->arith);
        if constexpr (OPCODE == 0xE1) return cx != 0 && zero_flag(cpu->arith);
        return cx != 0;
    }
}

template <size_t OPCODE>
KELO_HANDLER int short_jump(CpuCore* cpu) {
    const int8_t d = int8_t(fetch8(cpu));
    if (short_jump_taken<OPCODE>(cpu)) cpu->ip = uint16_t(cpu->ip + d);
    return RUN_CONTINUE;
}

// The groups 80-83, D0-D3, F6/F7 and FE: each operation applied to its r/m
// operand p, the sub-operation sub being the reg field of the ModRM byte and
// ip the address after the ModRM bytes. Register operands (mod 3) reach
// them through a function per ModRM byte, in which sub and the register are
// constants, so that the operation folds to its own few lines.

// 80-83: the immediate follows the displacement.
template <uint8_t OPCODE, bool IN_CHAIN>
KELO_HOT int group1_apply(CpuCore* cpu, uint8_t* pd, unsigned sub, uint32_t ip) {
    constexpr bool W = OPCODE & 1;
    uint32_t imm;
    if constexpr (OPCODE == 0x81) {
        imm = code_word_of<IN_CHAIN>(cpu, ip);
        ip += 2;
    } else {
        imm = code_byte_of<IN_CHAIN>(cpu, ip++);
        if constexpr (OPCODE == 0x83) imm = uint16_t(int16_t(int8_t(imm)));
    }
    cpu->ip = uint16_t(ip);
    const uint32_t v = alu_dispatch<W>(sub, cpu->arith, load<W>(pd), imm);
    if (sub != ALU_CMP) store<W>(pd, v);
    return RUN_CONTINUE;
}

// D0-D3: count 1 or CL.
template <uint8_t OPCODE>
KELO_HOT int group2_apply(CpuCore* cpu, uint8_t* pd, unsigned sub, uint32_t ip) {
    constexpr bool W = OPCODE & 1;
    cpu->ip = uint16_t(ip);
    const uint32_t count = (OPCODE & 2) ? get_byte_reg(cpu, 1) : 1;
    const uint32_t v = alu_shift<W>(sub, cpu->arith, load<W>(pd), count);
    if (count & 0x1F) store<W>(pd, v);
    return RUN_CONTINUE;
}

// F6, F7: TEST imm, NOT, NEG, MUL, IMUL, DIV, IDIV on AL/AX (and AH/DX).
template <bool W, bool IN_CHAIN>
KELO_HOT int group3_apply(CpuCore* cpu, uint8_t* p, unsigned sub, uint32_t ip) {
    const uint32_t v = load<W>(p);
    uint16_t* r = cpu->regs;
    if (sub == 0) {
        uint32_t imm;
        if constexpr (W) {
            imm = code_word_of<IN_CHAIN>(cpu, ip);
            ip += 2;
        } else {
            imm = code_byte_of<IN_CHAIN>(cpu, ip++);
        }
        cpu->ip = uint16_t(ip);
        alu_logic<W>(cpu->arith, v & imm);
        return RUN_CONTINUE;
    }
    cpu->ip = uint16_t(ip);
    switch (sub) {
        case 1: std::fprintf(stderr, "invalid opcode: GRP3/1\n"); break;
        case 2: store<W>(p, ~v); break;
        case 3: store<W>(p, alu_neg<W>(cpu->arith, v)); break;
        case 4:
        case 5: {
            const uint32_t a = W ? r[REG_AX] : r[REG_AX] & 0xFF;
            const MulResult m = sub == 4 ? alu_mul<W>(cpu->arith, a, v) : alu_imul<W>(cpu->arith, a, v);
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
    *p = uint8_t(sub == 0 ? alu_inc<false>(cpu->arith, *p) : alu_dec<false>(cpu->arith, *p));
    return RUN_CONTINUE;
}

// IN_CHAIN: within a threaded chain (the immediate is fetched through the
// kept CS * 16).
template <uint8_t OPCODE, bool IN_CHAIN = false>
KELO_HOT int group_apply(CpuCore* cpu, uint8_t* p, unsigned sub, uint32_t ip) {
    if constexpr (OPCODE >= 0x80 && OPCODE <= 0x83) return group1_apply<OPCODE, IN_CHAIN>(cpu, p, sub, ip);
    if constexpr (OPCODE >= 0xD0 && OPCODE <= 0xD3) return group2_apply<OPCODE>(cpu, p, sub, ip);
    if constexpr (OPCODE == 0xF6 || OPCODE == 0xF7)
        return group3_apply<OPCODE & 1, IN_CHAIN>(cpu, p, sub, ip);
    if constexpr (OPCODE == 0xFE) return group4_apply(cpu, p, sub, ip);
}

// Group OPCODE with the register operand of ModRM byte MODRM (C0-FF); ip is
// the address after the ModRM byte.
template <uint8_t OPCODE, unsigned MODRM, bool THREADED = false>
[[gnu::noinline]] int group_register_form(CpuCore* cpu, uint32_t ip) {
    const int r = group_apply<OPCODE, THREADED>(cpu, reg_ref<OPCODE & 1>(cpu, MODRM), (MODRM >> 3) & 7, ip);
    if constexpr (THREADED) {
        if (r != RUN_CONTINUE) [[unlikely]]
            return r;
        return threaded_next(cpu);
    }
    return r;
}
template <uint8_t OPCODE, bool THREADED, size_t... M>
constexpr std::array<StepFunction, 64> make_register_forms(std::index_sequence<M...>) {
    return {&group_register_form<OPCODE, 0xC0 + M, THREADED>...};
}
template <uint8_t OPCODE, bool THREADED = false>
constexpr std::array<StepFunction, 64> GROUP_REGISTER_FORMS =
    make_register_forms<OPCODE, THREADED>(std::make_index_sequence<64>());

// A group instruction at ip (its ModRM byte).
template <uint8_t OPCODE, bool FAST>
KELO_HANDLER int group(CpuCore* cpu, uint32_t ip) {
    constexpr bool W = OPCODE & 1;
    if constexpr (FAST) {
        const uint8_t modrm = code_byte(cpu, ip);
        if (modrm >= 0xC0) return GROUP_REGISTER_FORMS<OPCODE>[modrm & 0x3F](cpu, ip + 1);
    }
    const RmOperands o = rm_operands<W, FAST>(cpu, ip);
    return group_apply<OPCODE>(cpu, o.rm, o.reg, o.ip);
}

// The groups (but FF's far forms), MOV r/m, imm, LES and LDS on the memory
// operand p in address form FORM, in a chain: one function per form,
// threaded, with the address code fixed. ip is the address after the
// displacement.
template <uint8_t OPCODE>
KELO_HOT int memory_apply(CpuCore* cpu, uint8_t* p, unsigned sub, uint32_t ip);
template <uint8_t OPCODE, unsigned FORM>
[[gnu::noinline]] int memory_form_instruction(CpuCore* cpu, uint32_t ip, unsigned modrm) {
    const MemoryOperand m = memory_form<FORM, true>(cpu, ip);
    const int r = memory_apply<OPCODE>(cpu, &cpu->ram[m.phys], (modrm >> 3) & 7, m.ip);
    if (r != RUN_CONTINUE) [[unlikely]]
        return r;
    return threaded_next(cpu);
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
            store16(p, uint16_t(sub == 0 ? alu_inc<true>(cpu->arith, load16(p))
                                         : alu_dec<true>(cpu->arith, load16(p))));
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

// FF: INC, DEC, CALL, CALL far, JMP, JMP far, PUSH on r/m16. The far forms
// read a pointer and go through the operand codes on either path.
template <bool FAST>
KELO_HANDLER int group5(CpuCore* cpu, uint32_t ip) {
    const unsigned sub = (code_byte(cpu, ip) >> 3) & 7;
    if (sub == 3 || sub == 5) {
        cpu->ip = uint16_t(ip);
        DecodeEntry e = decode_modrm(cpu, 1, FORM_GENERAL);
        // The pointer is read before the return address is pushed, as the
        // chip does; it may lie in the stack area being pushed.
        const FarPointer target = read_far_pointer(cpu, e, e.dst);
        if (sub == 3) {
            push16(cpu, cpu->sregs[SEG_CS]);
            push16(cpu, cpu->ip);
        }
        cpu->sregs[SEG_CS] = target.segment;
        cpu->ip = target.offset;
        return RUN_CONTINUE;
    }
    const RmOperands o = rm_operands<true, FAST>(cpu, ip);
    return group5_near_apply(cpu, o.rm, sub, o.ip);
}

template <uint8_t OPCODE>
KELO_HOT int memory_apply(CpuCore* cpu, uint8_t* p, unsigned sub, uint32_t ip) {
    if constexpr (OPCODE == 0xC6 || OPCODE == 0xC7) {
        constexpr bool W = OPCODE & 1;
        cpu->ip = uint16_t(ip + (W ? 2 : 1));
        store<W>(p, W ? chain_code_word(cpu, ip) : chain_code_byte(cpu, ip));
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

KELO_HANDLER int push_reg(CpuCore* cpu, uint16_t value) {
    push16(cpu, value);  // PUSH SP stores SP as it was before the push
    return RUN_CONTINUE;
}
template <int SEG>
KELO_HANDLER int pop_segment(CpuCore* cpu) {
    cpu->sregs[SEG] = pop16(cpu);
    return RUN_CONTINUE;
}
KELO_HANDLER int pop_reg(CpuCore* cpu, int reg) {
    const uint16_t v = pop16(cpu);
    cpu->regs[reg] = v;  // POP SP leaves SP equal to the popped word
    return RUN_CONTINUE;
}
KELO_HANDLER int inc_reg(CpuCore* cpu, int reg) {
    cpu->regs[reg] = uint16_t(alu_inc<true>(cpu->arith, cpu->regs[reg]));
    return RUN_CONTINUE;
}
KELO_HANDLER int dec_reg(CpuCore* cpu, int reg) {
    cpu->regs[reg] = uint16_t(alu_dec<true>(cpu->arith, cpu->regs[reg]));
    return RUN_CONTINUE;
}
KELO_HANDLER int xchg_ax(CpuCore* cpu, int reg) {
    const uint16_t t = cpu->regs[reg];
    cpu->regs[reg] = cpu->regs[REG_AX];
    cpu->regs[REG_AX] = t;
    return RUN_CONTINUE;
}
KELO_HANDLER int mov_reg8_imm(CpuCore* cpu, int reg) {
    *byte_reg(cpu, unsigned(reg)) = fetch8(cpu);
    return RUN_CONTINUE;
}
KELO_HANDLER int mov_reg16_imm(CpuCore* cpu, int reg) {
    cpu->regs[reg] = fetch16(cpu);
    return RUN_CONTINUE;
}

// The segment-override prefixes 26, 2E, 36, 3E. Within a chain a prefix only
// reports itself. At the top of a step the fast path runs the instruction
// after a single prefix at once; more prefixes, a load of SS or the BIOS trap
// go through the chain.
template <bool IN_CHAIN, bool FAST>
KELO_HOT int segment_prefix(CpuCore* cpu, uint32_t ip, int seg) {
    cpu->seg_override = uint8_t(seg + 1);
    if constexpr (IN_CHAIN) {
        return RUN_PREFIXED;
    } else if constexpr (FAST) {
        return run_after_prefix(cpu, ip);
    } else {
        return run_chain<false>(cpu, RUN_PREFIXED);
    }
}

KELO_HOT uint16_t data_segment(const CpuCore* cpu) {
    return cpu->seg_override ? cpu->sregs[cpu->seg_override - 1] : cpu->sregs[SEG_DS];
}

// A0-A3.
template <uint8_t OPCODE>
KELO_HANDLER int mov_accumulator_direct(CpuCore* cpu) {
    constexpr bool W = OPCODE & 1;
    uint8_t* mem = &cpu->ram[physical_address(data_segment(cpu), fetch16(cpu))];
    uint8_t* acc = reinterpret_cast<uint8_t*>(&cpu->regs[REG_AX]);
    if constexpr (OPCODE & 2) {
        store<W>(mem, load<W>(acc));
    } else {
        store<W>(acc, load<W>(mem));
    }
    return RUN_CONTINUE;
}

template <bool W>
KELO_HANDLER int test_accumulator(CpuCore* cpu) {
    const uint32_t imm = W ? fetch16(cpu) : fetch8(cpu);
    const uint32_t acc = W ? cpu->regs[REG_AX] : cpu->regs[REG_AX] & 0xFF;
    alu_logic<W>(cpu->arith, acc & imm);
    return RUN_CONTINUE;
}

template <uint8_t OPCODE>
KELO_HANDLER int string_instruction(CpuCore* cpu) {
    string_once<OPCODE>(cpu);
    return RUN_CONTINUE;
}

template <int SEG>
KELO_HANDLER int push_segment(CpuCore* cpu) {
    push16(cpu, cpu->sregs[SEG]);
    return RUN_CONTINUE;
}

KELO_HANDLER int ret_near(CpuCore* cpu, uint16_t release) {
    cpu->ip = pop16(cpu);
    cpu->regs[REG_SP] = uint16_t(cpu->regs[REG_SP] + release);
    return RUN_CONTINUE;
}
KELO_HANDLER int ret_far(CpuCore* cpu, uint16_t release) {
    cpu->ip = pop16(cpu);
    cpu->sregs[SEG_CS] = pop16(cpu);
    cpu->regs[REG_SP] = uint16_t(cpu->regs[REG_SP] + release);
    return RUN_CONTINUE;
}

KELO_HANDLER int call_far_immediate(CpuCore* cpu) {
    const uint16_t offset = fetch16(cpu), segment = fetch16(cpu);
    push16(cpu, cpu->sregs[SEG_CS]);
    push16(cpu, cpu->ip);
    cpu->sregs[SEG_CS] = segment;
    cpu->ip = offset;
    return RUN_CONTINUE;
}
KELO_HANDLER int jump_far_immediate(CpuCore* cpu) {
    const uint16_t offset = fetch16(cpu), segment = fetch16(cpu);
    cpu->sregs[SEG_CS] = segment;
    cpu->ip = offset;
    return RUN_CONTINUE;
}
KELO_HANDLER int call_near(CpuCore* cpu) {
    const uint16_t d = fetch16(cpu);
    push16(cpu, cpu->ip);
    cpu->ip = uint16_t(cpu->ip + d);
    return RUN_CONTINUE;
}
KELO_HANDLER int jump_near(CpuCore* cpu) {
    const uint16_t d = fetch16(cpu);
    cpu->ip = uint16_t(cpu->ip + d);
    return RUN_CONTINUE;
}
KELO_COLD int breakpoint() {
    std::fprintf(stderr, "Breakpoint\n");
    return RUN_STOP;
}
// The interrupt instructions push FLAGS whole.
KELO_HOT void raise_interrupt(CpuCore* cpu, uint8_t vector) {
    flags_store(cpu);
    cpu_raise_interrupt(cpu, vector);
}
KELO_HANDLER int interrupt(CpuCore* cpu) {
    raise_interrupt(cpu, fetch8(cpu));
    return RUN_CONTINUE;
}
KELO_HANDLER int interrupt_on_overflow(CpuCore* cpu) {
    if (overflow_flag(cpu->arith)) raise_interrupt(cpu, 4);
    return RUN_CONTINUE;
}
KELO_HANDLER int iret(CpuCore* cpu) {
    cpu->ip = pop16(cpu);
    cpu->sregs[SEG_CS] = pop16(cpu);
    set_flags_word(cpu, pop16(cpu));
    return RUN_CONTINUE;
}

KELO_HOT int decimal_adjust_al(CpuCore* cpu, AluResult r) {
    reg_al(cpu) = uint8_t(r.value);
    set_flags_word(cpu, r.flags);
    return RUN_CONTINUE;
}
KELO_HOT int ascii_adjust_ax(CpuCore* cpu, AluResult r) {
    cpu->regs[REG_AX] = r.value;
    set_flags_word(cpu, r.flags);
    return RUN_CONTINUE;
}
KELO_HANDLER int daa(CpuCore* cpu) { return decimal_adjust_al(cpu, alu_daa(flags_store(cpu), reg_al(cpu))); }
KELO_HANDLER int das(CpuCore* cpu) { return decimal_adjust_al(cpu, alu_das(flags_store(cpu), reg_al(cpu))); }
KELO_HANDLER int aaa(CpuCore* cpu) {
    return ascii_adjust_ax(cpu, alu_aaa(flags_store(cpu), cpu->regs[REG_AX]));
}
KELO_HANDLER int aas(CpuCore* cpu) {
    return ascii_adjust_ax(cpu, alu_aas(flags_store(cpu), cpu->regs[REG_AX]));
}
KELO_HANDLER int aam(CpuCore* cpu) {
    const AamResult r = alu_aam(flags_store(cpu), reg_al(cpu), fetch8(cpu));
    if (!r.ok) {  // base 0 behaves like a divide error
        cpu_queue_interrupt(cpu, 0);
        return RUN_CONTINUE;
    }
    return ascii_adjust_ax(cpu, r.r);
}
KELO_HANDLER int aad(CpuCore* cpu) {
    return ascii_adjust_ax(cpu, alu_aad(flags_store(cpu), cpu->regs[REG_AX], fetch8(cpu)));
}

KELO_HANDLER int cbw(CpuCore* cpu) {
    cpu->regs[REG_AX] = uint16_t(int16_t(int8_t(cpu->regs[REG_AX])));
    return RUN_CONTINUE;
}
KELO_HANDLER int cwd(CpuCore* cpu) {
    cpu->regs[REG_DX] = (cpu->regs[REG_AX] & 0x8000) ? 0xFFFF : 0;
    return RUN_CONTINUE;
}
KELO_HANDLER int pushf(CpuCore* cpu) {
    push16(cpu, flags_store(cpu));
    return RUN_CONTINUE;
}
KELO_HANDLER int popf(CpuCore* cpu) {
    set_flags_word(cpu, uint16_t(pop16(cpu) | 0xF002));
    return RUN_CONTINUE;
}
KELO_HANDLER int sahf(CpuCore* cpu) {
    set_flags_word(cpu, uint16_t((flags_store(cpu) & 0xFF00) | reg_ah(cpu)));
    return RUN_CONTINUE;
}
KELO_HANDLER int lahf(CpuCore* cpu) {
    reg_ah(cpu) = uint8_t(flags_store(cpu));
    return RUN_CONTINUE;
}
KELO_HANDLER int salc(CpuCore* cpu) {
    reg_al(cpu) = carry_flag(cpu->arith) ? 0xFF : 0;
    return RUN_CONTINUE;
}
KELO_HANDLER int xlat(CpuCore* cpu) {
    reg_al(cpu) = mem_read8(cpu, data_segment(cpu), uint16_t(cpu->regs[REG_BX] + reg_al(cpu)));
    return RUN_CONTINUE;
}
KELO_HANDLER int escape(CpuCore* cpu) {
    decode_modrm(cpu, 1, FORM_GENERAL);
    return RUN_CONTINUE;
}

// The port hooks see FLAGS whole, and what they leave there stays.
KELO_HOT uint16_t port_read(CpuCore* cpu, uint16_t port) {
    if (!cpu->port_in) return 0;
    flags_store(cpu);
    const uint16_t v = cpu->port_in(cpu, port);
    flags_load(cpu);
    return v;
}
KELO_HANDLER int in_al(CpuCore* cpu, uint16_t port) {
    reg_al(cpu) = uint8_t(port_read(cpu, port));
    return RUN_CONTINUE;
}
KELO_HANDLER int in_ax(CpuCore* cpu, uint16_t port) {
    cpu->regs[REG_AX] = port_read(cpu, port);
    return RUN_CONTINUE;
}
KELO_HANDLER int out(CpuCore* cpu, uint16_t port, uint16_t value) {
    if (cpu->port_out) {
        flags_store(cpu);
        cpu->port_out(cpu, port, value);
        flags_load(cpu);
    }
    return RUN_CONTINUE;
}

KELO_HANDLER int repeat(CpuCore* cpu, int repeat_while_zero) {
    return rep_execute(cpu, repeat_while_zero) ? RUN_CONTINUE : RUN_STOP;
}
KELO_HANDLER int halt(CpuCore* cpu) {
    cpu->halted = 1;
    return RUN_YIELD;
}
// CLI, STI, CLD, STD: bits the word itself holds.
KELO_HANDLER int set_flags(CpuCore* cpu, uint16_t clear, uint16_t set) {
    cpu->flags = uint16_t((cpu->flags & ~clear) | set);
    return RUN_CONTINUE;
}
// CMC, CLC, STC.
KELO_HANDLER int set_carry(CpuCore* cpu, uint8_t cf) {
    set_carry_flag(cpu->arith, cf);
    return RUN_CONTINUE;
}

// The opcode map: the instruction OPCODE, whose byte has been fetched; ip is
// the address after it (before wrapping to 16 bits, which the store to IP
// does). Each instantiation keeps only its own case. IN_CHAIN matters only to
// the prefixes and MOV to a segment register.
// The opcodes whose fast path jumps on the ModRM byte into a function per
// address form (the ALU families and MOV) or per register operand (the
// groups); threaded, that function itself goes on to the next step.
constexpr bool has_reg_rm_forms(size_t opcode) {
    return (opcode < 0x40 && (opcode & 7) < 4) || (opcode >= 0x88 && opcode <= 0x8B);
}
constexpr bool has_memory_forms(size_t opcode) {
    return (opcode >= 0x80 && opcode <= 0x83) || (opcode >= 0xD0 && opcode <= 0xD3) || opcode == 0xF6 ||
           opcode == 0xF7 || opcode == 0xFE || opcode == 0xFF || (opcode >= 0xC4 && opcode <= 0xC7);
}
constexpr bool has_group_register_forms(size_t opcode) {
    return (opcode >= 0x80 && opcode <= 0x83) || (opcode >= 0xD0 && opcode <= 0xD3) || opcode == 0xF6 ||
           opcode == 0xF7 || opcode == 0xFE;
}

template <bool IN_CHAIN, unsigned OPCODE, bool FAST>
KELO_HOT int opcode_body(CpuCore* cpu, uint32_t ip) {
    // IP arrives in a register: the operand fetches below then start from it
    // rather than from a load waiting on a store made just before. The ModRM
    // handlers store IP themselves, once they have taken all their bytes.
    constexpr bool IP_STORED_BY_HANDLER = has_reg_rm_forms(OPCODE) || has_group_register_forms(OPCODE) ||
                                          (OPCODE >= 0x84 && OPCODE <= 0x87) || OPCODE == 0x8F ||
                                          OPCODE == 0xC6 || OPCODE == 0xC7 || OPCODE == 0xFF;
    if constexpr (!IP_STORED_BY_HANDLER) cpu->ip = uint16_t(ip);
    uint16_t* r = cpu->regs;
    switch (OPCODE) {
        case 0x00: return alu_family<0x00, FAST>(cpu, ip);                  // ADD r/m8, r8
        case 0x01: return alu_family<0x01, FAST>(cpu, ip);                  // ADD r/m16, r16
        case 0x02: return alu_family<0x02, FAST>(cpu, ip);                  // ADD r8, r/m8
        case 0x03: return alu_family<0x03, FAST>(cpu, ip);                  // ADD r16, r/m16
        case 0x04: return alu_family<0x04, FAST>(cpu, ip);                  // ADD AL, imm8
        case 0x05: return alu_family<0x05, FAST>(cpu, ip);                  // ADD AX, imm16
        case 0x06: return push_segment<SEG_ES>(cpu);                        // PUSH ES
        case 0x07: return pop_segment<SEG_ES>(cpu);                         // POP ES
        case 0x08: return alu_family<0x08, FAST>(cpu, ip);                  // OR r/m8, r8
        case 0x09: return alu_family<0x09, FAST>(cpu, ip);                  // OR r/m16, r16
        case 0x0A: return alu_family<0x0A, FAST>(cpu, ip);                  // OR r8, r/m8
        case 0x0B: return alu_family<0x0B, FAST>(cpu, ip);                  // OR r16, r/m16
        case 0x0C: return alu_family<0x0C, FAST>(cpu, ip);                  // OR AL, imm8
        case 0x0D: return alu_family<0x0D, FAST>(cpu, ip);                  // OR AX, imm16
        case 0x0E: return push_segment<SEG_CS>(cpu);                        // PUSH CS
        case 0x0F: return invalid_opcode(cpu);                              // (POP CS on the chip)
        case 0x10: return alu_family<0x10, FAST>(cpu, ip);                  // ADC r/m8, r8
        case 0x11: return alu_family<0x11, FAST>(cpu, ip);                  // ADC r/m16, r16
        case 0x12: return alu_family<0x12, FAST>(cpu, ip);                  // ADC r8, r/m8
        case 0x13: return alu_family<0x13, FAST>(cpu, ip);                  // ADC r16, r/m16
        case 0x14: return alu_family<0x14, FAST>(cpu, ip);                  // ADC AL, imm8
        case 0x15: return alu_family<0x15, FAST>(cpu, ip);                  // ADC AX, imm16
        case 0x16: return push_segment<SEG_SS>(cpu);                        // PUSH SS
        case 0x17: return pop_segment<SEG_SS>(cpu);                         // POP SS
        case 0x18: return alu_family<0x18, FAST>(cpu, ip);                  // SBB r/m8, r8
        case 0x19: return alu_family<0x19, FAST>(cpu, ip);                  // SBB r/m16, r16
        case 0x1A: return alu_family<0x1A, FAST>(cpu, ip);                  // SBB r8, r/m8
        case 0x1B: return alu_family<0x1B, FAST>(cpu, ip);                  // SBB r16, r/m16
        case 0x1C: return alu_family<0x1C, FAST>(cpu, ip);                  // SBB AL, imm8
        case 0x1D: return alu_family<0x1D, FAST>(cpu, ip);                  // SBB AX, imm16
        case 0x1E: return push_segment<SEG_DS>(cpu);                        // PUSH DS
        case 0x1F: return pop_segment<SEG_DS>(cpu);                         // POP DS
        case 0x20: return alu_family<0x20, FAST>(cpu, ip);                  // AND r/m8, r8
        case 0x21: return alu_family<0x21, FAST>(cpu, ip);                  // AND r/m16, r16
        case 0x22: return alu_family<0x22, FAST>(cpu, ip);                  // AND r8, r/m8
        case 0x23: return alu_family<0x23, FAST>(cpu, ip);                  // AND r16, r/m16
        case 0x24: return alu_family<0x24, FAST>(cpu, ip);                  // AND AL, imm8
        case 0x25: return alu_family<0x25, FAST>(cpu, ip);                  // AND AX, imm16
        case 0x26: return segment_prefix<IN_CHAIN, FAST>(cpu, ip, SEG_ES);  // ES:
        case 0x27: return daa(cpu);                                         // DAA
        case 0x28: return alu_family<0x28, FAST>(cpu, ip);                  // SUB r/m8, r8
        case 0x29: return alu_family<0x29, FAST>(cpu, ip);                  // SUB r/m16, r16
        case 0x2A: return alu_family<0x2A, FAST>(cpu, ip);                  // SUB r8, r/m8
        case 0x2B: return alu_family<0x2B, FAST>(cpu, ip);                  // SUB r16, r/m16
        case 0x2C: return alu_family<0x2C, FAST>(cpu, ip);                  // SUB AL, imm8
        case 0x2D: return alu_family<0x2D, FAST>(cpu, ip);                  // SUB AX, imm16
        case 0x2E: return segment_prefix<IN_CHAIN, FAST>(cpu, ip, SEG_CS);  // CS:
        case 0x2F: return das(cpu);                                         // DAS
        case 0x30: return alu_family<0x30, FAST>(cpu, ip);                  // XOR r/m8, r8
        case 0x31: return alu_family<0x31, FAST>(cpu, ip);                  // XOR r/m16, r16
        case 0x32: return alu_family<0x32, FAST>(cpu, ip);                  // XOR r8, r/m8
        case 0x33: return alu_family<0x33, FAST>(cpu, ip);                  // XOR r16, r/m16
        case 0x34: return alu_family<0x34, FAST>(cpu, ip);                  // XOR AL, imm8
        case 0x35: return alu_family<0x35, FAST>(cpu, ip);                  // XOR AX, imm16
        case 0x36: return segment_prefix<IN_CHAIN, FAST>(cpu, ip, SEG_SS);  // SS:
        case 0x37: return aaa(cpu);                                         // AAA
        case 0x38: return alu_family<0x38, FAST>(cpu, ip);                  // CMP r/m8, r8
        case 0x39: return alu_family<0x39, FAST>(cpu, ip);                  // CMP r/m16, r16
        case 0x3A: return alu_family<0x3A, FAST>(cpu, ip);                  // CMP r8, r/m8
        case 0x3B: return alu_family<0x3B, FAST>(cpu, ip);                  // CMP r16, r/m16
        case 0x3C: return alu_family<0x3C, FAST>(cpu, ip);                  // CMP AL, imm8
        case 0x3D: return alu_family<0x3D, FAST>(cpu, ip);                  // CMP AX, imm16
        case 0x3E: return segment_prefix<IN_CHAIN, FAST>(cpu, ip, SEG_DS);  // DS:
        case 0x3F: return aas(cpu);                                         // AAS
        case 0x40: return inc_reg(cpu, REG_AX);                             // INC AX
        case 0x41: return inc_reg(cpu, REG_CX);                             // INC CX
        case 0x42: return inc_reg(cpu, REG_DX);                             // INC DX
        case 0x43: return inc_reg(cpu, REG_BX);                             // INC BX
        case 0x44: return inc_reg(cpu, REG_SP);                             // INC SP
        case 0x45: return inc_reg(cpu, REG_BP);                             // INC BP
        case 0x46: return inc_reg(cpu, REG_SI);                             // INC SI
        case 0x47: return inc_reg(cpu, REG_DI);                             // INC DI
        case 0x48: return dec_reg(cpu, REG_AX);                             // DEC AX
        case 0x49: return dec_reg(cpu, REG_CX);                             // DEC CX
        case 0x4A: return dec_reg(cpu, REG_DX);                             // DEC DX
        case 0x4B: return dec_reg(cpu, REG_BX);                             // DEC BX
        case 0x4C: return dec_reg(cpu, REG_SP);                             // DEC SP
        case 0x4D: return dec_reg(cpu, REG_BP);                             // DEC BP
        case 0x4E: return dec_reg(cpu, REG_SI);                             // DEC SI
        case 0x4F: return dec_reg(cpu, REG_DI);                             // DEC DI
        case 0x50: return push_reg(cpu, r[REG_AX]);                         // PUSH AX
        case 0x51: return push_reg(cpu, r[REG_CX]);                         // PUSH CX
        case 0x52: return push_reg(cpu, r[REG_DX]);                         // PUSH DX
        case 0x53: return push_reg(cpu, r[REG_BX]);                         // PUSH BX
        case 0x54: return push_reg(cpu, r[REG_SP]);                         // PUSH SP
        case 0x55: return push_reg(cpu, r[REG_BP]);                         // PUSH BP
        case 0x56: return push_reg(cpu, r[REG_SI]);                         // PUSH SI
        case 0x57: return push_reg(cpu, r[REG_DI]);                         // PUSH DI
        case 0x58: return pop_reg(cpu, REG_AX);                             // POP AX
        case 0x59: return pop_reg(cpu, REG_CX);                             // POP CX
        case 0x5A: return pop_reg(cpu, REG_DX);                             // POP DX
        case 0x5B: return pop_reg(cpu, REG_BX);                             // POP BX
        case 0x5C: return pop_reg(cpu, REG_SP);                             // POP SP
        case 0x5D: return pop_reg(cpu, REG_BP);                             // POP BP
        case 0x5E: return pop_reg(cpu, REG_SI);                             // POP SI
        case 0x5F: return pop_reg(cpu, REG_DI);                             // POP DI
        case 0x60: return invalid_opcode(cpu);                              // (alias of JO on the chip)
        case 0x61: return invalid_opcode(cpu);                              // (alias of JNO on the chip)
        case 0x62: return invalid_opcode(cpu);                              // (alias of JB on the chip)
        case 0x63: return invalid_opcode(cpu);                              // (alias of JNB on the chip)
        case 0x64: return invalid_opcode(cpu);                              // (alias of JZ on the chip)
        case 0x65: return invalid_opcode(cpu);                              // (alias of JNZ on the chip)
        case 0x66: return invalid_opcode(cpu);                              // (alias of JBE on the chip)
        case 0x67: return invalid_opcode(cpu);                              // (alias of JA on the chip)
        case 0x68: return invalid_opcode(cpu);                              // (alias of JS on the chip)
        case 0x69: return invalid_opcode(cpu);                              // (alias of JNS on the chip)
        case 0x6A: return invalid_opcode(cpu);                              // (alias of JP on the chip)
        case 0x6B: return invalid_opcode(cpu);                              // (alias of JNP on the chip)
        case 0x6C: return invalid_opcode(cpu);                              // (alias of JL on the chip)
        case 0x6D: return invalid_opcode(cpu);                              // (alias of JGE on the chip)
        case 0x6E: return invalid_opcode(cpu);                              // (alias of JLE on the chip)
        case 0x6F: return invalid_opcode(cpu);                              // (alias of JG on the chip)
        case 0x70: return short_jump<0x70>(cpu);                            // JO rel8
        case 0x71: return short_jump<0x71>(cpu);                            // JNO rel8
        case 0x72: return short_jump<0x72>(cpu);                            // JB rel8
        case 0x73: return short_jump<0x73>(cpu);                            // JNB rel8
        case 0x74: return short_jump<0x74>(cpu);                            // JZ rel8
        case 0x75: return short_jump<0x75>(cpu);                            // JNZ rel8
        case 0x76: return short_jump<0x76>(cpu);                            // JBE rel8
        case 0x77: return short_jump<0x77>(cpu);                            // JA rel8
        case 0x78: return short_jump<0x78>(cpu);                            // JS rel8
        case 0x79: return short_jump<0x79>(cpu);                            // JNS rel8
        case 0x7A: return short_jump<0x7A>(cpu);                            // JP rel8
        case 0x7B: return short_jump<0x7B>(cpu);                            // JNP rel8
        case 0x7C: return short_jump<0x7C>(cpu);                            // JL rel8
        case 0x7D: return short_jump<0x7D>(cpu);                            // JGE rel8
        case 0x7E: return short_jump<0x7E>(cpu);                            // JLE rel8
        case 0x7F: return short_jump<0x7F>(cpu);                            // JG rel8
        case 0x80: return group<0x80, FAST>(cpu, ip);                       // grp1 r/m8, imm8
        case 0x81: return group<0x81, FAST>(cpu, ip);                       // grp1 r/m16, imm16
        case 0x82: return group<0x82, FAST>(cpu, ip);                       // grp1 r/m8, imm8
        case 0x83: return group<0x83, FAST>(cpu, ip);                       // grp1 r/m16, simm8
        case 0x84: return test_modrm<false, FAST>(cpu, ip);                 // TEST r/m8, r8
        case 0x85: return test_modrm<true, FAST>(cpu, ip);                  // TEST r/m16, r16
        case 0x86: return xchg_modrm<false, FAST>(cpu, ip);                 // XCHG r/m8, r8
        case 0x87: return xchg_modrm<true, FAST>(cpu, ip);                  // XCHG r/m16, r16
        case 0x88: return mov_modrm<0x88, FAST>(cpu, ip);                   // MOV r/m8, r8
        case 0x89: return mov_modrm<0x89, FAST>(cpu, ip);                   // MOV r/m16, r16
        case 0x8A: return mov_modrm<0x8A, FAST>(cpu, ip);                   // MOV r8, r/m8
        case 0x8B: return mov_modrm<0x8B, FAST>(cpu, ip);                   // MOV r16, r/m16
        case 0x8C: return mov_from_segment(cpu);                            // MOV r/m16, sreg
        case 0x8D: return lea(cpu);                                         // LEA r16, m
        case 0x8E: return chained<IN_CHAIN, FAST>(mov_to_segment, cpu);     // MOV sreg, r/m16
        case 0x8F: return pop_rm<FAST>(cpu, ip);                            // POP r/m16
        case 0x90: return RUN_CONTINUE;                                     // NOP
        case 0x91: return xchg_ax(cpu, REG_CX);                             // XCHG AX, CX
        case 0x92: return xchg_ax(cpu, REG_DX);                             // XCHG AX, DX
        case 0x93: return xchg_ax(cpu, REG_BX);                             // XCHG AX, BX
        case 0x94: return xchg_ax(cpu, REG_SP);                             // XCHG AX, SP
        case 0x95: return xchg_ax(cpu, REG_BP);                             // XCHG AX, BP
        case 0x96: return xchg_ax(cpu, REG_SI);                             // XCHG AX, SI
        case 0x97: return xchg_ax(cpu, REG_DI);                             // XCHG AX, DI
        case 0x98: return cbw(cpu);                                         // CBW
        case 0x99: return cwd(cpu);                                         // CWD
        case 0x9A: return call_far_immediate(cpu);                          // CALL seg:off
        case 0x9B: return RUN_CONTINUE;                                     // WAIT
        case 0x9C: return pushf(cpu);                                       // PUSHF
        case 0x9D: return popf(cpu);                                        // POPF
        case 0x9E: return sahf(cpu);                                        // SAHF
        case 0x9F: return lahf(cpu);                                        // LAHF
        case 0xA0: return mov_accumulator_direct<0xA0>(cpu);                // MOV AL, [addr]
        case 0xA1: return mov_accumulator_direct<0xA1>(cpu);                // MOV AX, [addr]
        case 0xA2: return mov_accumulator_direct<0xA2>(cpu);                // MOV [addr], AL
        case 0xA3: return mov_accumulator_direct<0xA3>(cpu);                // MOV [addr], AX
        case 0xA4: return string_instruction<0xA4>(cpu);                    // MOVSB
        case 0xA5: return string_instruction<0xA5>(cpu);                    // MOVSW
        case 0xA6: return string_instruction<0xA6>(cpu);                    // CMPSB
        case 0xA7: return string_instruction<0xA7>(cpu);                    // CMPSW
        case 0xA8: return test_accumulator<false>(cpu);                     // TEST AL, imm8
        case 0xA9: return test_accumulator<true>(cpu);                      // TEST AX, imm16
        case 0xAA: return string_instruction<0xAA>(cpu);                    // STOSB
        case 0xAB: return string_instruction<0xAB>(cpu);                    // STOSW
        case 0xAC: return string_instruction<0xAC>(cpu);                    // LODSB
        case 0xAD: return string_instruction<0xAD>(cpu);                    // LODSW
        case 0xAE: return string_instruction<0xAE>(cpu);                    // SCASB
        case 0xAF: return string_instruction<0xAF>(cpu);                    // SCASW
        case 0xB0: return mov_reg8_imm(cpu, 0);                             // MOV AL, imm8
        case 0xB1: return mov_reg8_imm(cpu, 1);                             // MOV CL, imm8
        case 0xB2: return mov_reg8_imm(cpu, 2);                             // MOV DL, imm8
        case 0xB3: return mov_reg8_imm(cpu, 3);                             // MOV BL, imm8
        case 0xB4: return mov_reg8_imm(cpu, 4);                             // MOV AH, imm8
        case 0xB5: return mov_reg8_imm(cpu, 5);                             // MOV CH, imm8
        case 0xB6: return mov_reg8_imm(cpu, 6);                             // MOV DH, imm8
        case 0xB7: return mov_reg8_imm(cpu, 7);                             // MOV BH, imm8
        case 0xB8: return mov_reg16_imm(cpu, REG_AX);                       // MOV AX, imm16
        case 0xB9: return mov_reg16_imm(cpu, REG_CX);                       // MOV CX, imm16
        case 0xBA: return mov_reg16_imm(cpu, REG_DX);                       // MOV DX, imm16
        case 0xBB: return mov_reg16_imm(cpu, REG_BX);                       // MOV BX, imm16
        case 0xBC: return mov_reg16_imm(cpu, REG_SP);                       // MOV SP, imm16
        case 0xBD: return mov_reg16_imm(cpu, REG_BP);                       // MOV BP, imm16
        case 0xBE: return mov_reg16_imm(cpu, REG_SI);                       // MOV SI, imm16
        case 0xBF: return mov_reg16_imm(cpu, REG_DI);                       // MOV DI, imm16
        case 0xC0: return invalid_opcode(cpu);                              // (RET imm16 on the chip)
        case 0xC1: return invalid_opcode(cpu);                              // (RET on the chip)
        case 0xC2: return ret_near(cpu, fetch16(cpu));                      // RET imm16
        case 0xC3: return ret_near(cpu, 0);                                 // RET
        case 0xC4: return load_far_pointer<SEG_ES>(cpu);                    // LES r16, m
        case 0xC5: return load_far_pointer<SEG_DS>(cpu);                    // LDS r16, m
        case 0xC6: return mov_immediate_rm<false, FAST>(cpu, ip);           // MOV r/m8, imm8
        case 0xC7: return mov_immediate_rm<true, FAST>(cpu, ip);            // MOV r/m16, imm16
        case 0xC8: return invalid_opcode(cpu);                              // (RETF imm16 on the chip)
        case 0xC9: return invalid_opcode(cpu);                              // (RETF on the chip)
        case 0xCA: return ret_far(cpu, fetch16(cpu));                       // RETF imm16
        case 0xCB: return ret_far(cpu, 0);                                  // RETF
        case 0xCC: return breakpoint();                                     // INT 3
        case 0xCD: return interrupt(cpu);                                   // INT imm8
        case 0xCE: return interrupt_on_overflow(cpu);                       // INTO
        case 0xCF: return iret(cpu);                                        // IRET
        case 0xD0: return group<0xD0, FAST>(cpu, ip);                       // grp2 r/m8, 1
        case 0xD1: return group<0xD1, FAST>(cpu, ip);                       // grp2 r/m16, 1
        case 0xD2: return group<0xD2, FAST>(cpu, ip);                       // grp2 r/m8, CL
        case 0xD3: return group<0xD3, FAST>(cpu, ip);                       // grp2 r/m16, CL
        case 0xD4: return aam(cpu);                                         // AAM imm8
        case 0xD5: return aad(cpu);                                         // AAD imm8
        case 0xD6: return salc(cpu);                                        // SALC
        case 0xD7: return xlat(cpu);                                        // XLAT
        case 0xD8: return escape(cpu);                                      // ESC
        case 0xD9: return escape(cpu);                                      // ESC
        case 0xDA: return escape(cpu);                                      // ESC
        case 0xDB: return escape(cpu);                                      // ESC
        case 0xDC: return escape(cpu);                                      // ESC
        case 0xDD: return escape(cpu);                                      // ESC
        case 0xDE: return escape(cpu);                                      // ESC
        case 0xDF: return escape(cpu);                                      // ESC
        case 0xE0: return short_jump<0xE0>(cpu);                            // LOOPNZ rel8
        case 0xE1: return short_jump<0xE1>(cpu);                            // LOOPZ rel8
        case 0xE2: return short_jump<0xE2>(cpu);                            // LOOP rel8
        case 0xE3: return short_jump<0xE3>(cpu);                            // JCXZ rel8
        case 0xE4: return in_al(cpu, fetch8(cpu));                          // IN AL, imm8
        case 0xE5: return in_ax(cpu, fetch8(cpu));                          // IN AX, imm8
        case 0xE6: return out(cpu, fetch8(cpu), r[REG_AX] & 0xFF);          // OUT imm8, AL
        case 0xE7: return out(cpu, fetch8(cpu), r[REG_AX]);                 // OUT imm8, AX
        case 0xE8: return call_near(cpu);                                   // CALL rel16
        case 0xE9: return jump_near(cpu);                                   // JMP rel16
        case 0xEA: return jump_far_immediate(cpu);                          // JMP seg:off
        case 0xEB: return short_jump<0xEB>(cpu);                            // JMP rel8
        case 0xEC: return in_al(cpu, r[REG_DX]);                            // IN AL, DX
        case 0xED: return in_ax(cpu, r[REG_DX]);                            // IN AX, DX
        case 0xEE: return out(cpu, r[REG_DX], r[REG_AX] & 0xFF);            // OUT DX, AL
        case 0xEF: return out(cpu, r[REG_DX], r[REG_AX]);                   // OUT DX, AX
        case 0xF0: return RUN_CONTINUE;                                     // LOCK
        case 0xF1: return invalid_opcode(cpu);                              // (LOCK alias on the chip)
        case 0xF2: return repeat(cpu, 0);                                   // REPNE
        case 0xF3: return repeat(cpu, 1);                                   // REP, REPE
        case 0xF4: return halt(cpu);                                        // HLT
        case 0xF5: return set_carry(cpu, !carry_flag(cpu->arith));          // CMC
        case 0xF6: return group<0xF6, FAST>(cpu, ip);                       // grp3 r/m8
        case 0xF7: return group<0xF7, FAST>(cpu, ip);                       // grp3 r/m16
        case 0xF8: return set_carry(cpu, 0);                                // CLC
        case 0xF9: return set_carry(cpu, 1);                                // STC
        case 0xFA: return set_flags(cpu, FLAG_IF, 0);                       // CLI
        case 0xFB: return set_flags(cpu, 0, FLAG_IF);                       // STI
        case 0xFC: return set_flags(cpu, FLAG_DF, 0);                       // CLD
        case 0xFD: return set_flags(cpu, 0, FLAG_DF);                       // STD
        case 0xFE: return group<0xFE, FAST>(cpu, ip);                       // grp4 r/m8
        default: return group5<FAST>(cpu, ip);                              // FF: grp5 r/m16
    }
}

template <bool IN_CHAIN, unsigned OPCODE, bool FAST>
[[gnu::noinline]] int execute_opcode(CpuCore* cpu, uint32_t ip) {
    return opcode_body<IN_CHAIN, OPCODE, FAST>(cpu, ip);
}

using OpcodeTable = std::array<StepFunction, 256>;

template <bool FAST, size_t... OPCODES>
constexpr OpcodeTable make_opcode_table(std::index_sequence<OPCODES...>) {
    return {&execute_opcode<false, OPCODES, FAST>...};
}
// The 256-way dispatch at the top of a step, and within a chain of prefixes
// (where only the prefixes and MOV to a segment register behave differently).
template <bool FAST>
constexpr OpcodeTable TOP_OPCODES = make_opcode_table<FAST>(std::make_index_sequence<256>());
template <bool FAST>
constexpr OpcodeTable CHAINED_OPCODES = [] {
    OpcodeTable t = TOP_OPCODES<FAST>;
    t[0x26] = &execute_opcode<true, 0x26, FAST>;
    t[0x2E] = &execute_opcode<true, 0x2E, FAST>;
    t[0x36] = &execute_opcode<true, 0x36, FAST>;
    t[0x3E] = &execute_opcode<true, 0x3E, FAST>;
    t[0x8E] = &execute_opcode<true, 0x8E, FAST>;
    return t;
}();

// The BIOS trap or one instruction (or prefix) at CS:IP, through table.
KELO_HOT int dispatch_through(CpuCore* cpu, const OpcodeTable& table) {
    if (in_bios_trap(cpu)) [[unlikely]]
        return bios_trap(cpu);
    const uint16_t ip = cpu->ip;
    const uint8_t opcode = cpu->ram[physical_address(cpu->sregs[SEG_CS], ip)];
    return table[opcode](cpu, ip + 1u);
}
template <bool IN_CHAIN, bool FAST>
KELO_HOT int dispatch(CpuCore* cpu) {
    return dispatch_through(cpu, IN_CHAIN ? CHAINED_OPCODES<FAST> : TOP_OPCODES<FAST>);
}

// Prefixes and a load of SS continue with the following bytes in this same
// step. Only a chain that took a prefix clears it, so an override set around
// an enclosing REP loop stays in force.
template <bool FAST>
int run_chain(CpuCore* cpu, int r) {
    bool prefixed = r == RUN_PREFIXED;
    for (int chained = 1;; ++chained) {
        if (chained == MAX_CHAIN) {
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

// A prefix or MOV to a segment register: after a prefix, it goes on with the
// prefix's chain of the step rather than running as its only link.
constexpr bool continues_chain(unsigned opcode) { return opcode == 0x8E || (opcode & 0xE7) == 0x26; }

// After one prefix at the top of a step, IP (stored) at the next byte: an
// instruction other than a prefix or MOV to a segment register runs straight
// from here, as it would as the only link of a chain.
int run_after_prefix(CpuCore* cpu, uint32_t ip) {
    if (!in_bios_trap(cpu)) [[likely]] {
        const uint8_t opcode = code_byte(cpu, ip);
        if (!continues_chain(opcode)) [[likely]] {
            const int r = TOP_OPCODES<true>[opcode](cpu, ip + 1);
            cpu->seg_override = 0;
            return r;
        }
    }
    return run_chain<true>(cpu, RUN_PREFIXED);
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

// cpu_run: steps back to back, threaded. Every instruction ends in its own
// copy of threaded_next, which counts the next step and jumps through
// THREADED_OPCODES straight into the next instruction: no call and
// return per step, no loop, and one indirect jump per opcode (and per ModRM
// form), which the host predicts far better than a single shared one. The
// ModRM forms of the ALU families, MOV and the groups' register operands have
// threaded copies of their own that end the same way.
//
// A chain runs at most CHAIN_STEPS steps, counted down in chain_left, and
// cpu_queue_interrupt ends it, so a step that queues an interrupt (a divide
// error, a port write) ends the chain at once, and the pending queue is
// looked at only then: while something is queued the steps run one at a time
// through step(). step_count is brought up to date at the end of the chain
// and before the port hooks, the only code a chain calls out to. The bound
// keeps the stack small where the compiler makes no tail calls (unoptimised
// and sanitizer builds, where it is short too).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KELO_SHORT_CHAINS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KELO_SHORT_CHAINS 1
#endif
#endif
#if defined(__OPTIMIZE__) && !defined(KELO_SHORT_CHAINS)
constexpr uint32_t CHAIN_STEPS = 1024;
#else
constexpr uint32_t CHAIN_STEPS = 16;
#endif

// The instructions that may load CS: the far transfers, INT, INTO, IRET, and
// those that run another instruction within their step (the prefixes, REP,
// and MOV to a segment register, after a load of SS).
constexpr bool may_load_cs(size_t opcode) {
    return opcode == 0x9A || opcode == 0xCA || opcode == 0xCB || opcode == 0xCD || opcode == 0xCE ||
           opcode == 0xCF || opcode == 0xEA || opcode == 0xFF || opcode == 0xF2 || opcode == 0xF3 ||
           continues_chain(unsigned(opcode));
}

// IN and OUT: the port hooks time the speaker by step_count.
constexpr bool uses_ports(size_t opcode) { return (opcode & 0xF4) == 0xE4; }

// After prefix PREFIX (ip at the next byte, next) in a chain, when that
// instruction has no SEGMENT_FORMS entry: it runs at once, as in
// run_after_prefix, but with CS known to be below the trap's (a chain runs
// only then), through the plain table, so the threaded forms never see an
// override. A further prefix or MOV to a segment register goes on through the
// prefix's own step.
template <size_t PREFIX>
[[gnu::noinline]] int threaded_after_prefix(CpuCore* cpu, uint32_t ip, uint8_t next) {
    int r;
    if (!continues_chain(next)) [[likely]] {
        cpu->seg_override = uint8_t(((PREFIX >> 3) & 3) + 1);
        r = TOP_OPCODES<true>[next](cpu, ip + 1);
        cpu->seg_override = 0;
    } else {
        r = opcode_body<false, PREFIX, true>(cpu, ip);
    }
    if (r != RUN_CONTINUE) [[unlikely]]
        return r;
    return threaded_next<true>(cpu);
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

// An instruction of a chain through the opcode map.
template <size_t OPCODE>
KELO_HOT int threaded_body(CpuCore* cpu, uint32_t ip) {
    const int r = opcode_body<false, OPCODE, true>(cpu, ip);
    if (r != RUN_CONTINUE) [[unlikely]]
        return r;
    return threaded_next<may_load_cs(OPCODE)>(cpu);
}
template <size_t OPCODE>
[[gnu::noinline]] int threaded_general_form(CpuCore* cpu, uint32_t ip) {
    return threaded_body<OPCODE>(cpu, ip);
}

template <size_t OPCODE>
int threaded_opcode(CpuCore* cpu, uint32_t ip) {
    if constexpr (uses_ports(OPCODE)) cpu->step_count = cpu->chain_end - uint64_t(cpu->chain_left);
    if constexpr (has_reg_rm_forms(OPCODE)) {
        const uint8_t modrm = chain_code_byte(cpu, ip);
        return REG_RM_FORMS<OPCODE, true>[modrm](cpu, ip + 1, modrm);
    } else if constexpr (is_short_jump(OPCODE)) {
        const int8_t d = int8_t(chain_code_byte(cpu, ip));
        const uint16_t next = uint16_t(ip + 1);
        return threaded_next_at(cpu, short_jump_taken<OPCODE>(cpu) ? uint16_t(next + d) : next);
    } else {
        if constexpr (has_group_register_forms(OPCODE) || has_memory_forms(OPCODE)) {
            const uint8_t modrm = chain_code_byte(cpu, ip);
            if constexpr (has_group_register_forms(OPCODE)) {
                if (modrm >= 0xC0) return GROUP_REGISTER_FORMS<OPCODE, true>[modrm & 0x3F](cpu, ip + 1);
            }
            // (FF's far forms, 18-1F and 28-2F in the reg field, may load CS.)
            const bool far_form = OPCODE == 0xFF && ((modrm & 0x38) == 0x18 || (modrm & 0x38) == 0x28);
            if (modrm < 0xC0 && !far_form)
                return MEMORY_FORMS<OPCODE>[address_form_of(modrm)](cpu, ip + 1, modrm);
        }
        if constexpr (OPCODE == 0x8D) {
            const uint8_t modrm = chain_code_byte(cpu, ip);
            if (modrm < 0xC0) return LEA_FORMS[address_form_of(modrm)](cpu, ip + 1, modrm);
        }
        if constexpr ((OPCODE & 0xE7) == 0x26) {
            // A segment-override prefix: the instruction after it runs at
            // once. A memory form of the ALU families or MOV takes its
            // address in the prefix's segment and goes on with the chain;
            // anything else runs as after a prefix at the top of a step.
            constexpr unsigned SEG = (OPCODE >> 3) & 3;
            const uint8_t next = chain_code_byte(cpu, ip);
            if (const SegmentFormFunction* forms = PREFIXED_FORMS[next]) {
                const uint8_t modrm = chain_code_byte(cpu, ip + 1);
                if (modrm < 0xC0) [[likely]]
                    return forms[modrm](cpu, ip + 2, modrm, SEG);
            }
            return threaded_after_prefix<OPCODE>(cpu, ip, next);
        }
        // Where the forms above took the common cases, the rest runs out of
        // line, so that their jumps keep no registers of its own.
        if constexpr (has_group_register_forms(OPCODE) || has_memory_forms(OPCODE) || OPCODE == 0x8D) {
            return threaded_general_form<OPCODE>(cpu, ip);
        } else {
            return threaded_body<OPCODE>(cpu, ip);
        }
    }
}
template <size_t... OPCODES>
constexpr OpcodeTable make_threaded_table(std::index_sequence<OPCODES...>) {
    return {&threaded_opcode<OPCODES>...};
}
constexpr OpcodeTable THREADED_OPCODES = make_threaded_table(std::make_index_sequence<256>());

// The next step of a chain: RUN_CONTINUE when its steps are used up (the
// chain is over), else the next instruction, counted first. A chain runs only
// while CS is below the trap's segment (chain_runs_in), so that no other
// instruction needs to look for the trap: after a far transfer into that
// segment or above it the chain ends, and run_until steps the code there one
// step at a time.
template <bool AFTER_FAR_TRANSFER>
int threaded_next(CpuCore* cpu) {
    if constexpr (AFTER_FAR_TRANSFER) {
        const uint16_t cs = cpu->sregs[SEG_CS];
        if (!chain_runs_in(cs)) [[unlikely]]
            return RUN_CONTINUE;  // the next step is not run here
        cpu->chain_cs_base = uint32_t(cs) << 4;
    }
    return threaded_next_at(cpu, cpu->ip);
}
int threaded_next_at(CpuCore* cpu, uint32_t ip) {
    if (--cpu->chain_left < 0) [[unlikely]] {
        cpu->chain_left = 0;
        cpu->ip = uint16_t(ip);
        return RUN_CONTINUE;
    }
    const uint16_t next = uint16_t(ip);
    return cpu->run_table[chain_code_byte(cpu, next)](cpu, next + 1u);
}

int run_until(CpuCore* cpu, uint64_t limit) {
    if (cpu->run_table[0] != THREADED_OPCODES[0]) [[unlikely]]  // the core's first run
        std::copy(THREADED_OPCODES.begin(), THREADED_OPCODES.end(), cpu->run_table);
    for (;;) {
        // (An override in force here was set by the caller, not by a prefix.)
        while (cpu->irq_count > 0 || !chain_runs_in(cpu->sregs[SEG_CS]) || cpu->seg_override) {
            const uint64_t s = cpu->step_count;
            if (s >= limit) return RUN_CONTINUE;
            cpu->step_count = s + 1;
            const int r = step<true>(cpu, 0);
            if (r != RUN_CONTINUE) return r;
        }
        const uint64_t s = cpu->step_count;
        if (s >= limit) return RUN_CONTINUE;
        const uint32_t n = uint32_t(std::min(limit - s, uint64_t(CHAIN_STEPS)));
        cpu->chain_left = int32_t(n);
        cpu->chain_end = s + n;
        cpu->chain_cs_base = uint32_t(cpu->sregs[SEG_CS]) << 4;
        const int r = threaded_next<false>(cpu);  // CS is below the trap's segment
        cpu->step_count = cpu->chain_end - uint64_t(cpu->chain_left);
        cpu->chain_left = 0;
        if (r != RUN_CONTINUE) [[unlikely]]
            return r;
    }
}

}  // namespace

// The arithmetic flags are taken out of FLAGS for the run and put back after.
int cpu_step(CpuCore* cpu, int nested) {
    flags_load(cpu);
    const int r = step<true>(cpu, nested);
    flags_store(cpu);
    return r;
}

int cpu_run(CpuCore* cpu, uint64_t limit) {
    flags_load(cpu);
    const int r = run_until(cpu, limit);
    flags_store(cpu);
    return r;
}

int cpu_step_reference(CpuCore* cpu, int nested) {
    flags_load(cpu);
    const int r = step<false>(cpu, nested);
    flags_store(cpu);
    return r;
}
