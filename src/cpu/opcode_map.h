// The instruction handlers and the opcode map, opcode_body: one case per
// opcode in numeric order, each instantiated on its own for the three paths
// that run instructions (see docs/architecture.md, "The interpreter"):
//   FAST = true   cpu_step (execute.cpp) and, threaded, cpu_run (threaded.cpp)
//   FAST = false  cpu_step_reference (execute_reference.cpp), through the
//                 decode table and the operand codes
// IN_PREFIX_CHAIN: the step is in its prefix chain (after a prefix or a load
// of SS), where only the opcodes that continue that chain behave differently.
//
// Private to the interpreter, like forms.h.
#pragma once

#include <cstdio>

#include "cpu/arithmetic.h"
#include "cpu/cpu_inline.h"
#include "cpu/cpu_internal.h"
#include "cpu/decode.h"
#include "cpu/forms.h"
#include "cpu/opcode_facts.h"
#include "cpu/strings.h"

// The step's prefix chain (execute.cpp, and execute_reference.cpp for
// FAST = false): the prefixes and a load of SS run the bytes after them in
// the same step, in a loop rather than by recursion. r is the internal result
// that started it.
template <bool FAST>
int run_prefix_chain(CpuCore* cpu, int r);
extern template int run_prefix_chain<true>(CpuCore* cpu, int r);
extern template int run_prefix_chain<false>(CpuCore* cpu, int r);
// After one segment-override prefix at the top of a step (execute.cpp); ip is
// the address of the next byte. For the threaded run's prefixes.
int run_after_prefix(CpuCore* cpu, uint32_t ip);
// The fast path's dispatch at the top of a step (execute.cpp).
extern const OpcodeTable STEP_OPCODES;

namespace {

// The same as the prefix's own code: defined by each file that runs the fast
// path, inline where the step's table lives (execute.cpp), a call elsewhere.
template <bool = true>
int step_after_prefix(CpuCore* cpu, uint32_t ip);

// Internal results: the instruction goes on with the bytes at CS:IP within
// the same step.
constexpr int RUN_PREFIXED = -1;   // a segment-override prefix was taken
constexpr int RUN_SS_LOADED = -2;  // a load of SS: the next instruction follows at once
// Bounds one step through a guest that is nothing but prefixes.
constexpr int MAX_PREFIX_CHAIN = 0x10000;

// Instruction handlers are inlined into the one function per opcode that
// the dispatch table points at, so an instruction costs a single indirect
// jump and its constant operands (register numbers, widths) fold away.
#define KELO_HANDLER KELO_HOT
// Rare paths stay out of line and out of the opcode functions.
#define KELO_COLD [[gnu::noinline, gnu::cold]] inline

// At the top of a step a load of SS starts the prefix chain; within it, it only
// reports itself. The top-level form runs out of line so that the dispatch
// switch itself makes no call that returns to it.
template <bool FAST, typename Handler, typename... Args>
[[gnu::noinline]] int top_of_prefix_chain(Handler handler, CpuCore* cpu, Args... args) {
    const int r = handler(cpu, args...);
    return r >= 0 ? r : run_prefix_chain<FAST>(cpu, r);
}
template <bool IN_PREFIX_CHAIN, bool FAST, typename Handler, typename... Args>
KELO_HOT int prefix_chained(Handler handler, CpuCore* cpu, Args... args) {
    if constexpr (IN_PREFIX_CHAIN) {
        return handler(cpu, args...);
    } else {
        return top_of_prefix_chain<FAST>(handler, cpu, args...);
    }
}

KELO_COLD int invalid_opcode(CpuCore* cpu) {
    std::fprintf(stderr, "Invalid opcode!\n");
    cpu_queue_interrupt(cpu, 6);
    return RUN_CONTINUE;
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
    alu_logic<W>(cpu->interp.arith, load<W>(o.rm) & load<W>(reg_ref<W>(cpu, o.reg)));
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
    return RUN_SS_LOADED;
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

// Whether short jump OPCODE is taken (the LOOPs count CX down first).
template <size_t OPCODE>
KELO_HOT bool short_jump_taken(CpuCore* cpu) {
    if constexpr (OPCODE <= 0x7F) {
        return condition<OPCODE & 0xF>(cpu->interp.arith);
    } else if constexpr (OPCODE == 0xEB) {
        return true;
    } else if constexpr (OPCODE == 0xE3) {
        return cpu->regs[REG_CX] == 0;
    } else {
        const uint16_t cx = uint16_t(cpu->regs[REG_CX] - 1);
        cpu->regs[REG_CX] = cx;
        if constexpr (OPCODE == 0xE0) return cx != 0 && !zero_flag(cpu->interp.arith);
        if constexpr (OPCODE == 0xE1) return cx != 0 && zero_flag(cpu->interp.arith);
        return cx != 0;
    }
}

template <size_t OPCODE>
KELO_HANDLER int short_jump(CpuCore* cpu) {
    const int8_t d = int8_t(fetch8(cpu));
    if (short_jump_taken<OPCODE>(cpu)) cpu->ip = uint16_t(cpu->ip + d);
    return RUN_CONTINUE;
}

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
    cpu->regs[reg] = uint16_t(alu_inc<true>(cpu->interp.arith, cpu->regs[reg]));
    return RUN_CONTINUE;
}
KELO_HANDLER int dec_reg(CpuCore* cpu, int reg) {
    cpu->regs[reg] = uint16_t(alu_dec<true>(cpu->interp.arith, cpu->regs[reg]));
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

// The segment-override prefixes 26, 2E, 36, 3E. Within the prefix chain a prefix only
// reports itself. At the top of a step the fast path runs the instruction
// after a single prefix at once; more prefixes, a load of SS or the BIOS trap
// go through the prefix chain.
template <bool IN_PREFIX_CHAIN, bool FAST>
KELO_HOT int segment_prefix(CpuCore* cpu, uint32_t ip, int seg) {
    cpu->seg_override = uint8_t(seg + 1);
    if constexpr (IN_PREFIX_CHAIN) {
        return RUN_PREFIXED;
    } else if constexpr (FAST) {
        return step_after_prefix(cpu, ip);
    } else {
        return run_prefix_chain<false>(cpu, RUN_PREFIXED);
    }
}

// A0-A3.
template <uint8_t OPCODE>
KELO_HANDLER int mov_accumulator_direct(CpuCore* cpu) {
    constexpr bool W = OPCODE & 1;
    uint8_t* mem = &cpu->ram[physical_address(data_segment(cpu, SEG_DS), fetch16(cpu))];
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
    alu_logic<W>(cpu->interp.arith, acc & imm);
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
    if (overflow_flag(cpu->interp.arith)) raise_interrupt(cpu, 4);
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
    reg_al(cpu) = carry_flag(cpu->interp.arith) ? 0xFF : 0;
    return RUN_CONTINUE;
}
KELO_HANDLER int xlat(CpuCore* cpu) {
    reg_al(cpu) = mem_read8(cpu, data_segment(cpu, SEG_DS), uint16_t(cpu->regs[REG_BX] + reg_al(cpu)));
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
    set_carry_flag(cpu->interp.arith, cf);
    return RUN_CONTINUE;
}

// The opcode map: the instruction OPCODE, whose byte has been fetched; ip is
// the address after it (before wrapping to 16 bits, which the store to IP
// does). Each instantiation keeps only its own case. IN_PREFIX_CHAIN matters only to
// the prefixes and MOV to a segment register (continues_prefix_chain).
template <bool IN_PREFIX_CHAIN, unsigned OPCODE, bool FAST>
KELO_HOT int opcode_body(CpuCore* cpu, uint32_t ip) {
    // IP arrives in a register: the operand fetches below then start from it
    // rather than from a load waiting on a store made just before. The ModRM
    // handlers store IP themselves, once they have taken all their bytes.
    if constexpr (!handler_stores_ip(OPCODE)) cpu->ip = uint16_t(ip);
    uint16_t* r = cpu->regs;
    switch (OPCODE) {
        case 0x00: return alu_family<0x00, FAST>(cpu, ip);                         // ADD r/m8, r8
        case 0x01: return alu_family<0x01, FAST>(cpu, ip);                         // ADD r/m16, r16
        case 0x02: return alu_family<0x02, FAST>(cpu, ip);                         // ADD r8, r/m8
        case 0x03: return alu_family<0x03, FAST>(cpu, ip);                         // ADD r16, r/m16
        case 0x04: return alu_family<0x04, FAST>(cpu, ip);                         // ADD AL, imm8
        case 0x05: return alu_family<0x05, FAST>(cpu, ip);                         // ADD AX, imm16
        case 0x06: return push_segment<SEG_ES>(cpu);                               // PUSH ES
        case 0x07: return pop_segment<SEG_ES>(cpu);                                // POP ES
        case 0x08: return alu_family<0x08, FAST>(cpu, ip);                         // OR r/m8, r8
        case 0x09: return alu_family<0x09, FAST>(cpu, ip);                         // OR r/m16, r16
        case 0x0A: return alu_family<0x0A, FAST>(cpu, ip);                         // OR r8, r/m8
        case 0x0B: return alu_family<0x0B, FAST>(cpu, ip);                         // OR r16, r/m16
        case 0x0C: return alu_family<0x0C, FAST>(cpu, ip);                         // OR AL, imm8
        case 0x0D: return alu_family<0x0D, FAST>(cpu, ip);                         // OR AX, imm16
        case 0x0E: return push_segment<SEG_CS>(cpu);                               // PUSH CS
        case 0x0F: return invalid_opcode(cpu);                                     // (POP CS on the chip)
        case 0x10: return alu_family<0x10, FAST>(cpu, ip);                         // ADC r/m8, r8
        case 0x11: return alu_family<0x11, FAST>(cpu, ip);                         // ADC r/m16, r16
        case 0x12: return alu_family<0x12, FAST>(cpu, ip);                         // ADC r8, r/m8
        case 0x13: return alu_family<0x13, FAST>(cpu, ip);                         // ADC r16, r/m16
        case 0x14: return alu_family<0x14, FAST>(cpu, ip);                         // ADC AL, imm8
        case 0x15: return alu_family<0x15, FAST>(cpu, ip);                         // ADC AX, imm16
        case 0x16: return push_segment<SEG_SS>(cpu);                               // PUSH SS
        case 0x17: return pop_segment<SEG_SS>(cpu);                                // POP SS
        case 0x18: return alu_family<0x18, FAST>(cpu, ip);                         // SBB r/m8, r8
        case 0x19: return alu_family<0x19, FAST>(cpu, ip);                         // SBB r/m16, r16
        case 0x1A: return alu_family<0x1A, FAST>(cpu, ip);                         // SBB r8, r/m8
        case 0x1B: return alu_family<0x1B, FAST>(cpu, ip);                         // SBB r16, r/m16
        case 0x1C: return alu_family<0x1C, FAST>(cpu, ip);                         // SBB AL, imm8
        case 0x1D: return alu_family<0x1D, FAST>(cpu, ip);                         // SBB AX, imm16
        case 0x1E: return push_segment<SEG_DS>(cpu);                               // PUSH DS
        case 0x1F: return pop_segment<SEG_DS>(cpu);                                // POP DS
        case 0x20: return alu_family<0x20, FAST>(cpu, ip);                         // AND r/m8, r8
        case 0x21: return alu_family<0x21, FAST>(cpu, ip);                         // AND r/m16, r16
        case 0x22: return alu_family<0x22, FAST>(cpu, ip);                         // AND r8, r/m8
        case 0x23: return alu_family<0x23, FAST>(cpu, ip);                         // AND r16, r/m16
        case 0x24: return alu_family<0x24, FAST>(cpu, ip);                         // AND AL, imm8
        case 0x25: return alu_family<0x25, FAST>(cpu, ip);                         // AND AX, imm16
        case 0x26: return segment_prefix<IN_PREFIX_CHAIN, FAST>(cpu, ip, SEG_ES);  // ES:
        case 0x27: return daa(cpu);                                                // DAA
        case 0x28: return alu_family<0x28, FAST>(cpu, ip);                         // SUB r/m8, r8
        case 0x29: return alu_family<0x29, FAST>(cpu, ip);                         // SUB r/m16, r16
        case 0x2A: return alu_family<0x2A, FAST>(cpu, ip);                         // SUB r8, r/m8
        case 0x2B: return alu_family<0x2B, FAST>(cpu, ip);                         // SUB r16, r/m16
        case 0x2C: return alu_family<0x2C, FAST>(cpu, ip);                         // SUB AL, imm8
        case 0x2D: return alu_family<0x2D, FAST>(cpu, ip);                         // SUB AX, imm16
        case 0x2E: return segment_prefix<IN_PREFIX_CHAIN, FAST>(cpu, ip, SEG_CS);  // CS:
        case 0x2F: return das(cpu);                                                // DAS
        case 0x30: return alu_family<0x30, FAST>(cpu, ip);                         // XOR r/m8, r8
        case 0x31: return alu_family<0x31, FAST>(cpu, ip);                         // XOR r/m16, r16
        case 0x32: return alu_family<0x32, FAST>(cpu, ip);                         // XOR r8, r/m8
        case 0x33: return alu_family<0x33, FAST>(cpu, ip);                         // XOR r16, r/m16
        case 0x34: return alu_family<0x34, FAST>(cpu, ip);                         // XOR AL, imm8
        case 0x35: return alu_family<0x35, FAST>(cpu, ip);                         // XOR AX, imm16
        case 0x36: return segment_prefix<IN_PREFIX_CHAIN, FAST>(cpu, ip, SEG_SS);  // SS:
        case 0x37: return aaa(cpu);                                                // AAA
        case 0x38: return alu_family<0x38, FAST>(cpu, ip);                         // CMP r/m8, r8
        case 0x39: return alu_family<0x39, FAST>(cpu, ip);                         // CMP r/m16, r16
        case 0x3A: return alu_family<0x3A, FAST>(cpu, ip);                         // CMP r8, r/m8
        case 0x3B: return alu_family<0x3B, FAST>(cpu, ip);                         // CMP r16, r/m16
        case 0x3C: return alu_family<0x3C, FAST>(cpu, ip);                         // CMP AL, imm8
        case 0x3D: return alu_family<0x3D, FAST>(cpu, ip);                         // CMP AX, imm16
        case 0x3E: return segment_prefix<IN_PREFIX_CHAIN, FAST>(cpu, ip, SEG_DS);  // DS:
        case 0x3F: return aas(cpu);                                                // AAS
        case 0x40: return inc_reg(cpu, REG_AX);                                    // INC AX
        case 0x41: return inc_reg(cpu, REG_CX);                                    // INC CX
        case 0x42: return inc_reg(cpu, REG_DX);                                    // INC DX
        case 0x43: return inc_reg(cpu, REG_BX);                                    // INC BX
        case 0x44: return inc_reg(cpu, REG_SP);                                    // INC SP
        case 0x45: return inc_reg(cpu, REG_BP);                                    // INC BP
        case 0x46: return inc_reg(cpu, REG_SI);                                    // INC SI
        case 0x47: return inc_reg(cpu, REG_DI);                                    // INC DI
        case 0x48: return dec_reg(cpu, REG_AX);                                    // DEC AX
        case 0x49: return dec_reg(cpu, REG_CX);                                    // DEC CX
        case 0x4A: return dec_reg(cpu, REG_DX);                                    // DEC DX
        case 0x4B: return dec_reg(cpu, REG_BX);                                    // DEC BX
        case 0x4C: return dec_reg(cpu, REG_SP);                                    // DEC SP
        case 0x4D: return dec_reg(cpu, REG_BP);                                    // DEC BP
        case 0x4E: return dec_reg(cpu, REG_SI);                                    // DEC SI
        case 0x4F: return dec_reg(cpu, REG_DI);                                    // DEC DI
        case 0x50: return push_reg(cpu, r[REG_AX]);                                // PUSH AX
        case 0x51: return push_reg(cpu, r[REG_CX]);                                // PUSH CX
        case 0x52: return push_reg(cpu, r[REG_DX]);                                // PUSH DX
        case 0x53: return push_reg(cpu, r[REG_BX]);                                // PUSH BX
        case 0x54: return push_reg(cpu, r[REG_SP]);                                // PUSH SP
        case 0x55: return push_reg(cpu, r[REG_BP]);                                // PUSH BP
        case 0x56: return push_reg(cpu, r[REG_SI]);                                // PUSH SI
        case 0x57: return push_reg(cpu, r[REG_DI]);                                // PUSH DI
        case 0x58: return pop_reg(cpu, REG_AX);                                    // POP AX
        case 0x59: return pop_reg(cpu, REG_CX);                                    // POP CX
        case 0x5A: return pop_reg(cpu, REG_DX);                                    // POP DX
        case 0x5B: return pop_reg(cpu, REG_BX);                                    // POP BX
        case 0x5C: return pop_reg(cpu, REG_SP);                                    // POP SP
        case 0x5D: return pop_reg(cpu, REG_BP);                                    // POP BP
        case 0x5E: return pop_reg(cpu, REG_SI);                                    // POP SI
        case 0x5F: return pop_reg(cpu, REG_DI);                                    // POP DI
        case 0x60: return invalid_opcode(cpu);               // (alias of JO on the chip)
        case 0x61: return invalid_opcode(cpu);               // (alias of JNO on the chip)
        case 0x62: return invalid_opcode(cpu);               // (alias of JB on the chip)
        case 0x63: return invalid_opcode(cpu);               // (alias of JNB on the chip)
        case 0x64: return invalid_opcode(cpu);               // (alias of JZ on the chip)
        case 0x65: return invalid_opcode(cpu);               // (alias of JNZ on the chip)
        case 0x66: return invalid_opcode(cpu);               // (alias of JBE on the chip)
        case 0x67: return invalid_opcode(cpu);               // (alias of JA on the chip)
        case 0x68: return invalid_opcode(cpu);               // (alias of JS on the chip)
        case 0x69: return invalid_opcode(cpu);               // (alias of JNS on the chip)
        case 0x6A: return invalid_opcode(cpu);               // (alias of JP on the chip)
        case 0x6B: return invalid_opcode(cpu);               // (alias of JNP on the chip)
        case 0x6C: return invalid_opcode(cpu);               // (alias of JL on the chip)
        case 0x6D: return invalid_opcode(cpu);               // (alias of JGE on the chip)
        case 0x6E: return invalid_opcode(cpu);               // (alias of JLE on the chip)
        case 0x6F: return invalid_opcode(cpu);               // (alias of JG on the chip)
        case 0x70: return short_jump<0x70>(cpu);             // JO rel8
        case 0x71: return short_jump<0x71>(cpu);             // JNO rel8
        case 0x72: return short_jump<0x72>(cpu);             // JB rel8
        case 0x73: return short_jump<0x73>(cpu);             // JNB rel8
        case 0x74: return short_jump<0x74>(cpu);             // JZ rel8
        case 0x75: return short_jump<0x75>(cpu);             // JNZ rel8
        case 0x76: return short_jump<0x76>(cpu);             // JBE rel8
        case 0x77: return short_jump<0x77>(cpu);             // JA rel8
        case 0x78: return short_jump<0x78>(cpu);             // JS rel8
        case 0x79: return short_jump<0x79>(cpu);             // JNS rel8
        case 0x7A: return short_jump<0x7A>(cpu);             // JP rel8
        case 0x7B: return short_jump<0x7B>(cpu);             // JNP rel8
        case 0x7C: return short_jump<0x7C>(cpu);             // JL rel8
        case 0x7D: return short_jump<0x7D>(cpu);             // JGE rel8
        case 0x7E: return short_jump<0x7E>(cpu);             // JLE rel8
        case 0x7F: return short_jump<0x7F>(cpu);             // JG rel8
        case 0x80: return group<0x80, FAST>(cpu, ip);        // grp1 r/m8, imm8
        case 0x81: return group<0x81, FAST>(cpu, ip);        // grp1 r/m16, imm16
        case 0x82: return group<0x82, FAST>(cpu, ip);        // grp1 r/m8, imm8
        case 0x83: return group<0x83, FAST>(cpu, ip);        // grp1 r/m16, simm8
        case 0x84: return test_modrm<false, FAST>(cpu, ip);  // TEST r/m8, r8
        case 0x85: return test_modrm<true, FAST>(cpu, ip);   // TEST r/m16, r16
        case 0x86: return xchg_modrm<false, FAST>(cpu, ip);  // XCHG r/m8, r8
        case 0x87: return xchg_modrm<true, FAST>(cpu, ip);   // XCHG r/m16, r16
        case 0x88: return mov_modrm<0x88, FAST>(cpu, ip);    // MOV r/m8, r8
        case 0x89: return mov_modrm<0x89, FAST>(cpu, ip);    // MOV r/m16, r16
        case 0x8A: return mov_modrm<0x8A, FAST>(cpu, ip);    // MOV r8, r/m8
        case 0x8B: return mov_modrm<0x8B, FAST>(cpu, ip);    // MOV r16, r/m16
        case 0x8C: return mov_from_segment(cpu);             // MOV r/m16, sreg
        case 0x8D: return lea(cpu);                          // LEA r16, m
        case 0x8E: return prefix_chained<IN_PREFIX_CHAIN, FAST>(mov_to_segment, cpu);  // MOV sreg, r/m16
        case 0x8F: return pop_rm<FAST>(cpu, ip);                                       // POP r/m16
        case 0x90: return RUN_CONTINUE;                                                // NOP
        case 0x91: return xchg_ax(cpu, REG_CX);                                        // XCHG AX, CX
        case 0x92: return xchg_ax(cpu, REG_DX);                                        // XCHG AX, DX
        case 0x93: return xchg_ax(cpu, REG_BX);                                        // XCHG AX, BX
        case 0x94: return xchg_ax(cpu, REG_SP);                                        // XCHG AX, SP
        case 0x95: return xchg_ax(cpu, REG_BP);                                        // XCHG AX, BP
        case 0x96: return xchg_ax(cpu, REG_SI);                                        // XCHG AX, SI
        case 0x97: return xchg_ax(cpu, REG_DI);                                        // XCHG AX, DI
        case 0x98: return cbw(cpu);                                                    // CBW
        case 0x99: return cwd(cpu);                                                    // CWD
        case 0x9A: return call_far_immediate(cpu);                                     // CALL seg:off
        case 0x9B: return RUN_CONTINUE;                                                // WAIT
        case 0x9C: return pushf(cpu);                                                  // PUSHF
        case 0x9D: return popf(cpu);                                                   // POPF
        case 0x9E: return sahf(cpu);                                                   // SAHF
        case 0x9F: return lahf(cpu);                                                   // LAHF
        case 0xA0: return mov_accumulator_direct<0xA0>(cpu);                           // MOV AL, [addr]
        case 0xA1: return mov_accumulator_direct<0xA1>(cpu);                           // MOV AX, [addr]
        case 0xA2: return mov_accumulator_direct<0xA2>(cpu);                           // MOV [addr], AL
        case 0xA3: return mov_accumulator_direct<0xA3>(cpu);                           // MOV [addr], AX
        case 0xA4: return string_instruction<0xA4>(cpu);                               // MOVSB
        case 0xA5: return string_instruction<0xA5>(cpu);                               // MOVSW
        case 0xA6: return string_instruction<0xA6>(cpu);                               // CMPSB
        case 0xA7: return string_instruction<0xA7>(cpu);                               // CMPSW
        case 0xA8: return test_accumulator<false>(cpu);                                // TEST AL, imm8
        case 0xA9: return test_accumulator<true>(cpu);                                 // TEST AX, imm16
        case 0xAA: return string_instruction<0xAA>(cpu);                               // STOSB
        case 0xAB: return string_instruction<0xAB>(cpu);                               // STOSW
        case 0xAC: return string_instruction<0xAC>(cpu);                               // LODSB
        case 0xAD: return string_instruction<0xAD>(cpu);                               // LODSW
        case 0xAE: return string_instruction<0xAE>(cpu);                               // SCASB
        case 0xAF: return string_instruction<0xAF>(cpu);                               // SCASW
        case 0xB0: return mov_reg8_imm(cpu, 0);                                        // MOV AL, imm8
        case 0xB1: return mov_reg8_imm(cpu, 1);                                        // MOV CL, imm8
        case 0xB2: return mov_reg8_imm(cpu, 2);                                        // MOV DL, imm8
        case 0xB3: return mov_reg8_imm(cpu, 3);                                        // MOV BL, imm8
        case 0xB4: return mov_reg8_imm(cpu, 4);                                        // MOV AH, imm8
        case 0xB5: return mov_reg8_imm(cpu, 5);                                        // MOV CH, imm8
        case 0xB6: return mov_reg8_imm(cpu, 6);                                        // MOV DH, imm8
        case 0xB7: return mov_reg8_imm(cpu, 7);                                        // MOV BH, imm8
        case 0xB8: return mov_reg16_imm(cpu, REG_AX);                                  // MOV AX, imm16
        case 0xB9: return mov_reg16_imm(cpu, REG_CX);                                  // MOV CX, imm16
        case 0xBA: return mov_reg16_imm(cpu, REG_DX);                                  // MOV DX, imm16
        case 0xBB: return mov_reg16_imm(cpu, REG_BX);                                  // MOV BX, imm16
        case 0xBC: return mov_reg16_imm(cpu, REG_SP);                                  // MOV SP, imm16
        case 0xBD: return mov_reg16_imm(cpu, REG_BP);                                  // MOV BP, imm16
        case 0xBE: return mov_reg16_imm(cpu, REG_SI);                                  // MOV SI, imm16
        case 0xBF: return mov_reg16_imm(cpu, REG_DI);                                  // MOV DI, imm16
        case 0xC0: return invalid_opcode(cpu);                             // (RET imm16 on the chip)
        case 0xC1: return invalid_opcode(cpu);                             // (RET on the chip)
        case 0xC2: return ret_near(cpu, fetch16(cpu));                     // RET imm16
        case 0xC3: return ret_near(cpu, 0);                                // RET
        case 0xC4: return load_far_pointer<SEG_ES>(cpu);                   // LES r16, m
        case 0xC5: return load_far_pointer<SEG_DS>(cpu);                   // LDS r16, m
        case 0xC6: return mov_immediate_rm<false, FAST>(cpu, ip);          // MOV r/m8, imm8
        case 0xC7: return mov_immediate_rm<true, FAST>(cpu, ip);           // MOV r/m16, imm16
        case 0xC8: return invalid_opcode(cpu);                             // (RETF imm16 on the chip)
        case 0xC9: return invalid_opcode(cpu);                             // (RETF on the chip)
        case 0xCA: return ret_far(cpu, fetch16(cpu));                      // RETF imm16
        case 0xCB: return ret_far(cpu, 0);                                 // RETF
        case 0xCC: return breakpoint();                                    // INT 3
        case 0xCD: return interrupt(cpu);                                  // INT imm8
        case 0xCE: return interrupt_on_overflow(cpu);                      // INTO
        case 0xCF: return iret(cpu);                                       // IRET
        case 0xD0: return group<0xD0, FAST>(cpu, ip);                      // grp2 r/m8, 1
        case 0xD1: return group<0xD1, FAST>(cpu, ip);                      // grp2 r/m16, 1
        case 0xD2: return group<0xD2, FAST>(cpu, ip);                      // grp2 r/m8, CL
        case 0xD3: return group<0xD3, FAST>(cpu, ip);                      // grp2 r/m16, CL
        case 0xD4: return aam(cpu);                                        // AAM imm8
        case 0xD5: return aad(cpu);                                        // AAD imm8
        case 0xD6: return salc(cpu);                                       // SALC
        case 0xD7: return xlat(cpu);                                       // XLAT
        case 0xD8: return escape(cpu);                                     // ESC
        case 0xD9: return escape(cpu);                                     // ESC
        case 0xDA: return escape(cpu);                                     // ESC
        case 0xDB: return escape(cpu);                                     // ESC
        case 0xDC: return escape(cpu);                                     // ESC
        case 0xDD: return escape(cpu);                                     // ESC
        case 0xDE: return escape(cpu);                                     // ESC
        case 0xDF: return escape(cpu);                                     // ESC
        case 0xE0: return short_jump<0xE0>(cpu);                           // LOOPNZ rel8
        case 0xE1: return short_jump<0xE1>(cpu);                           // LOOPZ rel8
        case 0xE2: return short_jump<0xE2>(cpu);                           // LOOP rel8
        case 0xE3: return short_jump<0xE3>(cpu);                           // JCXZ rel8
        case 0xE4: return in_al(cpu, fetch8(cpu));                         // IN AL, imm8
        case 0xE5: return in_ax(cpu, fetch8(cpu));                         // IN AX, imm8
        case 0xE6: return out(cpu, fetch8(cpu), r[REG_AX] & 0xFF);         // OUT imm8, AL
        case 0xE7: return out(cpu, fetch8(cpu), r[REG_AX]);                // OUT imm8, AX
        case 0xE8: return call_near(cpu);                                  // CALL rel16
        case 0xE9: return jump_near(cpu);                                  // JMP rel16
        case 0xEA: return jump_far_immediate(cpu);                         // JMP seg:off
        case 0xEB: return short_jump<0xEB>(cpu);                           // JMP rel8
        case 0xEC: return in_al(cpu, r[REG_DX]);                           // IN AL, DX
        case 0xED: return in_ax(cpu, r[REG_DX]);                           // IN AX, DX
        case 0xEE: return out(cpu, r[REG_DX], r[REG_AX] & 0xFF);           // OUT DX, AL
        case 0xEF: return out(cpu, r[REG_DX], r[REG_AX]);                  // OUT DX, AX
        case 0xF0: return RUN_CONTINUE;                                    // LOCK
        case 0xF1: return invalid_opcode(cpu);                             // (LOCK alias on the chip)
        case 0xF2: return repeat(cpu, 0);                                  // REPNE
        case 0xF3: return repeat(cpu, 1);                                  // REP, REPE
        case 0xF4: return halt(cpu);                                       // HLT
        case 0xF5: return set_carry(cpu, !carry_flag(cpu->interp.arith));  // CMC
        case 0xF6: return group<0xF6, FAST>(cpu, ip);                      // grp3 r/m8
        case 0xF7: return group<0xF7, FAST>(cpu, ip);                      // grp3 r/m16
        case 0xF8: return set_carry(cpu, 0);                               // CLC
        case 0xF9: return set_carry(cpu, 1);                               // STC
        case 0xFA: return set_flags(cpu, FLAG_IF, 0);                      // CLI
        case 0xFB: return set_flags(cpu, 0, FLAG_IF);                      // STI
        case 0xFC: return set_flags(cpu, FLAG_DF, 0);                      // CLD
        case 0xFD: return set_flags(cpu, 0, FLAG_DF);                      // STD
        case 0xFE: return group<0xFE, FAST>(cpu, ip);                      // grp4 r/m8
        default: return group5<FAST>(cpu, ip);                             // FF: grp5 r/m16
    }
}

// The BIOS trap or one instruction (or prefix) at CS:IP, through table.
KELO_HOT int dispatch_through(CpuCore* cpu, const OpcodeTable& table) {
    if (in_bios_trap(cpu)) [[unlikely]]
        return bios_trap(cpu);
    const uint16_t ip = cpu->ip;
    const uint8_t opcode = cpu->ram[physical_address(cpu->sregs[SEG_CS], ip)];
    return table[opcode](cpu, ip + 1u);
}

}  // namespace
