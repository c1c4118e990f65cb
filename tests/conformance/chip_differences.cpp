// The one table of instruction forms where this CPU differs on purpose from
// the 8086 that recorded the vectors, with small models of the intended
// behaviour so that those tests are still checked rather than waved through.
// Where the vector does not hold what the intended behaviour would read (for
// example memory the chip never touched) the test is skipped, never passed.
#include "chip_differences.h"

#include <algorithm>

namespace {

// ---- reading the initial state -------------------------------------------

uint16_t ip0(const RuleContext& c) { return c.cpu.ip; }
// The rules read their inputs from c.cpu, the state before the step, and write to e, so earlier
// changes to e cannot disturb a later read.
uint16_t reg0(const RuleContext& c, int r) { return c.cpu.regs[r]; }
uint16_t flags0(const RuleContext& c) { return c.cpu.flags; }

// The offset is cut to 16 bits before the segment is added, so with IP = FFFFh and k = 1 the byte
// comes from CS:0000.
uint8_t code_byte(const CpuCore& cpu, int k) {
    return cpu.ram[physical_address(cpu.sregs[SEG_CS], uint16_t(cpu.ip + k))];
}

// The high byte comes from the next physical address, even when the low byte lies at offset FFFFh
// of its segment.
uint16_t read_word_phys(const CpuCore& cpu, uint32_t a) {
    return uint16_t(cpu.ram[a] | (cpu.ram[a + 1] << 8));
}

// Effective address and segment of the ModRM memory operand.
uint16_t effective_address(const RuleContext& c) {
    const InsnShape& s = c.shape;
    // Mod 0 with rm 6 is the direct form: the displacement is the whole address and BP takes no
    // part.
    if (s.mod == 0 && s.rm == 6) return s.disp;
    const uint16_t* r = c.cpu.regs;
    // Indexed by rm: the first four forms add an index register to the base, the last four use one
    // register, marked by -1 in the second table.
    static const int base[8] = {REG_BX, REG_BX, REG_BP, REG_BP, REG_SI, REG_DI, REG_BP, REG_BX};
    static const int index[8] = {REG_SI, REG_DI, REG_SI, REG_DI, -1, -1, -1, -1};
    // Every sum is cut to 16 bits, so the address wraps within its segment: BX = FFF0h plus SI =
    // 0020h gives 0010h.
    uint16_t ea = r[base[s.rm]];
    if (index[s.rm] >= 0) ea = uint16_t(ea + r[index[s.rm]]);
    return uint16_t(ea + s.disp);
}

uint16_t operand_segment(const RuleContext& c) {
    const InsnShape& s = c.shape;
    // An override is stored as the segment register's index plus one, which leaves 0 to mean that
    // there is none.
    if (s.seg_override) return c.cpu.sregs[s.seg_override - 1];
    // Forms based on BP default to SS. The direct address shares rm 6 with them but has no base,
    // so it must be excluded and stays with DS.
    bool bp_based = (s.rm == 2 || s.rm == 3 || s.rm == 6) && !(s.mod == 0 && s.rm == 6);
    return c.cpu.sregs[bp_based ? SEG_SS : SEG_DS];
}

uint32_t operand_address(const RuleContext& c) {
    return physical_address(operand_segment(c), effective_address(c));
}

uint16_t read_rm(const RuleContext& c, bool word) {
    const InsnShape& s = c.shape;
    if (s.mod == 3) {
        if (word) return c.cpu.regs[s.rm];
        // Byte registers 0-3 are the low halves and 4-7 the high halves of the first four word
        // registers, so rm 5 reads the high byte of register 1 (CH).
        uint16_t v = c.cpu.regs[s.rm & 3];
        return s.rm & 4 ? v >> 8 : v & 0xFF;
    }
    uint32_t a = operand_address(c);
    return word ? read_word_phys(c.cpu, a) : c.cpu.ram[a];
}

// The counterpart of read_rm: the address is still worked out from the initial registers, while
// the value goes only into the expectation.
void write_rm(const RuleContext& c, Expectation& e, bool word, uint16_t v) {
    const InsnShape& s = c.shape;
    if (s.mod == 3) {
        if (word) {
            e.regs[s.rm] = v;
        } else if (s.rm & 4) {
            // The other half is merged from e, not from the initial state, so what is already
            // expected there survives: 12h written to AH over 3456h gives 1256h.
            e.regs[s.rm & 3] = uint16_t((e.regs[s.rm & 3] & 0x00FF) | ((v & 0xFF) << 8));
        } else {
            e.regs[s.rm & 3] = uint16_t((e.regs[s.rm & 3] & 0xFF00) | (v & 0xFF));
        }
        return;
    }
    uint32_t a = operand_address(c);
    e.set_ram(c.cpu, a, uint8_t(v));
    if (word) e.set_ram(c.cpu, a + 1, uint8_t(v >> 8));
}

// The whole machine as it was: nothing may change but what the caller sets next.
void reset_to_initial(const RuleContext& c, Expectation& e) {
    // This discards whatever the vector or an earlier rule put into e, so a rule must call it
    // before setting its own results.
    for (int r = 0; r < 8; ++r) e.regs[r] = c.cpu.regs[r];
    for (int r = 0; r < 4; ++r) e.regs[R_ES + r] = c.cpu.sregs[r];
    e.regs[R_IP] = c.cpu.ip;
    e.regs[R_FLAGS] = c.cpu.flags;
    // Every flag is compared from here on, since an untouched FLAGS register has no undefined
    // bits. A caller that still needs the vector's mask has to save it first, as expect_divide
    // does.
    e.flags_mask = 0xFFFF;
    for (RamCheck& rc : e.ram) rc.expected = rc.initial;
    e.queued.clear();
}

// Only ZF, SF and PF are replaced; the other flags pass through. Parity looks at the low byte even
// for words, so 0100h sets PF although it is not zero.
uint16_t szp(uint16_t f, uint32_t v, int width) {
    uint32_t m = width == 16 ? 0xFFFF : 0xFF;
    f &= uint16_t(~(FLAG_ZF | FLAG_SF | FLAG_PF));
    if ((v & m) == 0) f |= FLAG_ZF;
    if (v & (1u << (width - 1))) f |= FLAG_SF;
    if (__builtin_popcount(v & 0xFF) % 2 == 0) f |= FLAG_PF;
    return f;
}

// ---- matchers --------------------------------------------------------------

bool in_trap_window(const RuleContext& c) { return c.cpu.sregs[SEG_CS] == 0xF000 && (c.cpu.ip >> 8) == 0x11; }

// The chip wraps a word at offset FFFFh to offset 0 of the same segment, so it
// touched physical addresses a and a - FFFFh; this CPU takes the second byte
// from a + 1, which the vector does not hold.
bool word_at_ffff(const RuleContext& c) {
    // The test looks for two listed addresses FFFFh apart, such as 10000h and 1FFFFh for a word at
    // 1000:FFFF. Unrelated bytes at that distance match too, which costs a skipped test but never
    // a wrong verdict.
    std::vector<uint32_t> addrs;
    addrs.reserve(c.test.initial.ram.size() + c.test.final_state.ram.size());
    for (const auto& p : c.test.initial.ram) addrs.push_back(p.first);
    for (const auto& p : c.test.final_state.ram) addrs.push_back(p.first);
    // The binary search below needs sorted input. Addresses listed in both the initial and final
    // state appear twice, which does no harm.
    std::sort(addrs.begin(), addrs.end());
    for (uint32_t a : addrs)
        if (std::binary_search(addrs.begin(), addrs.end(), (a + 0xFFFF) & ADDRESS_MASK)) return true;
    return false;
}

// Before any other instruction a REP prefix is ignored and the instruction runs
// once, as on the chip, except that the chip negates the results of the
// multiplies and divides, which is left open here.
bool rep_on_multiply_divide(const RuleContext& c) {
    // Reg fields 0-3 of these opcodes are not multiplies or divides, so they are left to the other
    // rules.
    return c.shape.rep_count > 0 && (c.shape.opcode == 0xF6 || c.shape.opcode == 0xF7) && c.shape.reg >= 4;
}

bool op_is(const RuleContext& c, uint8_t op) { return c.shape.opcode == op; }

bool is_lock(const RuleContext& c) { return op_is(c, 0xF0); }
bool is_invalid(const RuleContext& c) {
    uint8_t op = c.shape.opcode;
    return op == 0x0F || (op >= 0x60 && op <= 0x6F) || op == 0xC0 || op == 0xC1 || op == 0xC8 || op == 0xC9 ||
           op == 0xF1;
}
bool is_int3(const RuleContext& c) { return op_is(c, 0xCC); }
// INTO with OF clear does not enter an interrupt, so it is left to the plain comparison with the
// vector.
bool is_interrupt_entry(const RuleContext& c) {
    return op_is(c, 0xCD) || (op_is(c, 0xCE) && (flags0(c) & FLAG_OF));
}
bool is_iret(const RuleContext& c) { return op_is(c, 0xCF); }
bool is_popf(const RuleContext& c) { return op_is(c, 0x9D); }
bool is_sahf(const RuleContext& c) { return op_is(c, 0x9E); }
bool is_push_sp(const RuleContext& c) {
    return op_is(c, 0x54) || (op_is(c, 0xFF) && c.shape.modrm == 0xF4);  // FF F4 reads SP, then pushes
}
bool is_mov_from_bad_sreg(const RuleContext& c) { return op_is(c, 0x8C) && c.shape.reg >= 4; }
bool is_mov_to_cs(const RuleContext& c) { return op_is(c, 0x8E) && (c.shape.reg == 1 || c.shape.reg == 7); }
bool is_mov_to_bad_sreg(const RuleContext& c) {
    return op_is(c, 0x8E) && c.shape.reg >= 4 && c.shape.reg <= 6;
}
bool is_mov_to_ss(const RuleContext& c) { return op_is(c, 0x8E) && c.shape.reg == 2; }
bool is_group2(const RuleContext& c) { return c.shape.opcode >= 0xD0 && c.shape.opcode <= 0xD3; }
bool is_shift_sub6(const RuleContext& c) { return is_group2(c) && c.shape.reg == 6; }
// Below 32 the AND with 1Fh changes nothing, so only larger counts differ; CL = 33 shifts once.
// Reg field 6 is left out because is_shift_sub6 already covers it, and a match here would apply
// and count the same rule twice.
bool is_wide_shift_count(const RuleContext& c) {
    return (op_is(c, 0xD2) || op_is(c, 0xD3)) && c.shape.reg != 6 && (reg0(c, REG_CX) & 0xFF) >= 32;
}
bool is_grp3_1(const RuleContext& c) { return (op_is(c, 0xF6) || op_is(c, 0xF7)) && c.shape.reg == 1; }
bool is_grp4_invalid(const RuleContext& c) { return op_is(c, 0xFE) && c.shape.reg >= 2; }
bool is_grp5_7(const RuleContext& c) { return op_is(c, 0xFF) && c.shape.reg == 7; }
bool is_divide(const RuleContext& c) { return (op_is(c, 0xF6) || op_is(c, 0xF7)) && c.shape.reg >= 6; }
// The divisor of AAM is the immediate byte right after the opcode, so it is read from the code
// stream.
bool is_aam_zero(const RuleContext& c) {
    return op_is(c, 0xD4) && code_byte(c.cpu, c.shape.opcode_pos + 1) == 0;
}
bool is_decimal_adjust(const RuleContext& c) {
    uint8_t op = c.shape.opcode;
    return op == 0x27 || op == 0x2F || op == 0x37 || op == 0x3F;
}
bool is_lea_register(const RuleContext& c) { return op_is(c, 0x8D) && c.shape.mod == 3; }
bool is_far_pointer_register(const RuleContext& c) {
    return c.shape.mod == 3 &&
           (op_is(c, 0xC4) || op_is(c, 0xC5) || (op_is(c, 0xFF) && (c.shape.reg == 3 || c.shape.reg == 5)));
}

// ---- expectations ------------------------------------------------------------

bool not_computable(const RuleContext&, Expectation&) { return false; }

// opcode_pos counts the bytes before the opcode, so IP ends just after F0: with one byte in front
// of it, IP moves on by 2.
bool expect_lock(const RuleContext& c, Expectation& e) {
    reset_to_initial(c, e);
    e.regs[R_IP] = uint16_t(ip0(c) + c.shape.opcode_pos + 1);
    return true;
}

// IP stops right after the opcode, so a ModRM byte or immediate that would belong to it is not
// consumed.
bool expect_invalid(const RuleContext& c, Expectation& e) {
    reset_to_initial(c, e);
    e.regs[R_IP] = uint16_t(ip0(c) + c.shape.opcode_pos + 1);
    e.queued = {6};
    e.message = "Invalid opcode!\n";
    return true;
}

bool expect_int3(const RuleContext& c, Expectation& e) {
    reset_to_initial(c, e);
    e.regs[R_IP] = uint16_t(ip0(c) + c.shape.opcode_pos + 1);
    e.result = RUN_STOP;
    e.message = "Breakpoint\n";
    return true;
}

// The expectation is not reset here: the vector's stack writes, CS:IP and cleared IF still hold,
// and only TF is put back to its initial value.
bool expect_interrupt_keeps_tf(const RuleContext& c, Expectation& e) {
    e.regs[R_FLAGS] = uint16_t((e.regs[R_FLAGS] & ~FLAG_TF) | (flags0(c) & FLAG_TF));
    return true;
}

// The offset wraps at 16 bits like the stack itself: SP = FFFEh with offset 4 reads SS:0002.
uint16_t stack_word(const RuleContext& c, int offset) {
    return read_word_phys(c.cpu, physical_address(c.cpu.sregs[SEG_SS], uint16_t(reg0(c, REG_SP) + offset)));
}

// The interrupt frame holds IP at SP, CS at SP + 2 and FLAGS at SP + 4. IP, CS and SP already come
// right from the vector, so only FLAGS is replaced.
bool expect_iret(const RuleContext& c, Expectation& e) {
    e.regs[R_FLAGS] = stack_word(c, 4);
    return true;
}

// The OR forces bits 12-15 and bit 1 on, so a popped 0000h becomes F002h; the other bits keep
// their popped values.
bool expect_popf(const RuleContext& c, Expectation& e) {
    e.regs[R_FLAGS] = uint16_t(stack_word(c, 0) | 0xF002);
    return true;
}

bool expect_sahf(const RuleContext& c, Expectation& e) {
    e.regs[R_FLAGS] = uint16_t((flags0(c) & 0xFF00) | (reg0(c, REG_AX) >> 8));
    return true;
}

// The 8086 stores SP after the decrement, so only the two stack bytes are replaced. With SP =
// 0100h the bytes 00h and 01h go to SS:00FE, where the chip writes FEh and 00h.
bool expect_push_sp(const RuleContext& c, Expectation& e) {
    uint16_t sp = reg0(c, REG_SP);
    uint32_t a = physical_address(c.cpu.sregs[SEG_SS], uint16_t(sp - 2));
    e.set_ram(c.cpu, a, uint8_t(sp));
    e.set_ram(c.cpu, a + 1, uint8_t(sp >> 8));
    return true;
}

// The store is a whole word whatever the reg field, and it replaces the chip's value, which came
// from the segment register numbered reg AND 3.
bool expect_mov_from_bad_sreg(const RuleContext& c, Expectation& e) {
    uint16_t v = 0;
    if (c.shape.reg == 6) v = c.cpu.sregs[SEG_ES];
    if (c.shape.reg == 7) v = c.cpu.sregs[SEG_CS];
    write_rm(c, e, true, v);
    return true;
}

bool expect_mov_to_cs(const RuleContext& c, Expectation& e) {
    reset_to_initial(c, e);
    e.regs[R_IP] = uint16_t(ip0(c) + c.shape.end_of_modrm);
    e.result = RUN_STOP;
    e.message = "Tried writing to CS segment!\n";
    return true;
}

// The chip's load is undone first, then this CPU's own effect is added. For reg 6 the chip changed
// SS (6 AND 3 = 2), so SS gets its initial value back and ES receives the operand instead.
bool expect_mov_to_bad_sreg(const RuleContext& c, Expectation& e) {
    int chip_dest = R_ES + (c.shape.reg & 3);
    e.regs[chip_dest] = c.cpu.sregs[c.shape.reg & 3];
    if (c.shape.reg == 6) e.regs[R_ES] = read_rm(c, true);
    return true;
}

// The following instruction runs in the same step; the suite fills the bytes
// after the instruction with NOPs, so that is one more byte of IP.
bool expect_mov_to_ss(const RuleContext& c, Expectation& e) {
    int next = c.shape.end_of_modrm;
    // The effect of the following instruction is known only for a NOP; with another byte there the
    // test is skipped.
    if (code_byte(c.cpu, next) != 0x90) return false;
    bool listed = false;
    uint32_t a = physical_address(c.cpu.sregs[SEG_CS], uint16_t(ip0(c) + next));
    // The byte must also be listed in the vector, because the value of memory that the vector does
    // not describe proves nothing about what follows.
    for (const auto& p : c.test.initial.ram) listed |= p.first == a;
    if (!listed) return false;
    e.regs[R_IP] = uint16_t(e.regs[R_IP] + 1);
    return true;
}

// Group 2 as this CPU defines it: count AND 1Fh, sub-operation 6 is SHL.
void shift_model(int sub, uint32_t v, int n, int w, uint16_t* flags, uint32_t* result) {
    n &= 0x1F;
    uint16_t f = *flags;
    // A count that is 0 after the AND, such as CL = 20h, returns the value and leaves every flag
    // alone.
    if (n == 0) {
        *result = v;
        return;
    }
    uint32_t m = (1u << w) - 1, sb = 1u << (w - 1);
    int cf = f & FLAG_CF;
    // -1 means that this operation does not define OF, and the old bit is then kept at the end.
    int of = -1;
    uint32_t r = v;
    switch (sub) {
        case 0: {
            // A full turn leaves the value unchanged, so a byte rotated by 8 keeps its bits but
            // still loads CF from bit 0. OF is decided by k and not by n, so rotating a byte by 9
            // sets it just as rotating by 1 does.
            int k = n & (w - 1);
            if (k) r = ((v << k) | (v >> (w - k))) & m;
            cf = r & 1;
            if (k == 1) of = ((r & sb) ? 1 : 0) ^ cf;
            break;
        }
        case 1: {
            int k = n & (w - 1);
            if (k) r = ((v >> k) | (v << (w - k))) & m;
            // After a right rotate the bit that last left at the bottom sits at the top, so CF is
            // read from there. Rotating 01h by 1 gives 80h with CF set.
            cf = (r & sb) ? 1 : 0;
            if (k == 1) of = ((r >> (w - 1)) ^ (r >> (w - 2))) & 1;
            break;
        }
        case 2:
            // CF is part of the ring, which makes it w + 1 bits long: a byte returns to its start
            // after 9 steps and a word after 17, hence the remainder.
            for (int i = 0; i < n % (w + 1); ++i) {
                int out = (r & sb) ? 1 : 0;
                r = ((r << 1) | uint32_t(cf)) & m;
                cf = out;
            }
            if (n == 1) of = ((r & sb) ? 1 : 0) ^ cf;
            break;
        case 3:
            for (int i = 0; i < n % (w + 1); ++i) {
                int out = r & 1;
                r = (r >> 1) | (uint32_t(cf) << (w - 1));
                cf = out;
            }
            if (n == 1) of = ((r >> (w - 1)) ^ (r >> (w - 2))) & 1;
            break;
        case 4:
        case 6: {
            // The 64-bit product keeps the bits pushed out at the top, so CF can be read from bit
            // w. A byte 81h shifted by 1 gives 102h: result 02h, CF 1.
            uint64_t full = uint64_t(v) << n;
            r = uint32_t(full & m);
            cf = n <= w ? int((full >> w) & 1) : 0;
            if (n == 1) of = ((r & sb) ? 1 : 0) ^ cf;
            break;
        }
        case 5:
            r = n < w ? v >> n : 0;
            // The last bit out is bit n - 1. At n = w that is the old top bit with a result of 0;
            // beyond that only zeros leave. For 05h and n = 1 the result is 02h with CF set.
            cf = n <= w ? int((v >> (n - 1)) & 1) : 0;
            if (n == 1) of = (v & sb) ? 1 : 0;
            break;
        default: {
            bool neg = v & sb;
            // Setting all bits above the operand sign-extends it, so the shift brings in copies of
            // the sign: byte 80h shifted by 3 gives F0h. From n = w on the result is all sign
            // bits.
            int32_t sv = neg ? int32_t(v | ~m) : int32_t(v);
            r = n < w ? uint32_t(sv >> n) & m : (neg ? m : 0);
            cf = n <= w ? int((v >> (n - 1)) & 1) : (neg ? 1 : 0);
            if (n == 1) of = 0;
            break;
        }
    }
    // CF is bit 0 of FLAGS, so the 0 or 1 in cf can be merged without shifting.
    f = uint16_t((f & ~FLAG_CF) | cf);
    if (of >= 0) f = uint16_t((f & ~FLAG_OF) | (of ? FLAG_OF : 0));
    // Rotates (sub-operations 0-3) leave ZF, SF and PF as they were; only real shifts set them.
    if (sub >= 4) f = szp(f, r, w);
    *flags = f;
    *result = r;
}

bool expect_shift(const RuleContext& c, Expectation& e) {
    bool word = c.shape.opcode & 1;
    int w = word ? 16 : 8;
    // D0 and D1 shift once; D2 and D3 take the count from CL, still unmasked here because
    // shift_model applies the AND itself.
    int n = c.shape.opcode >= 0xD2 ? reg0(c, REG_CX) & 0xFF : 1;
    uint16_t f = flags0(c);
    uint32_t r = 0;
    shift_model(c.shape.reg, read_rm(c, word), n, w, &f, &r);
    // With a masked count of 0 the operand must still be written back, because e may hold the
    // value the chip got by really shifting 32 times or more.
    if ((n & 0x1F) != 0)
        write_rm(c, e, word, uint16_t(r));
    else
        write_rm(c, e, word, read_rm(c, word));
    e.regs[R_FLAGS] = f;
    // Sub-operation 6 is checked against the flags SHL defines.
    int reg_for_mask = c.shape.reg == 6 ? 4 : c.shape.reg;
    e.flags_mask = c.masks.mask_for(c.shape.opcode, reg_for_mask);
    return true;
}

// IP ends after the ModRM byte and its displacement. For GRP3/1 that leaves the immediate unread,
// to be run as the next instruction.
bool expect_grp_message(const RuleContext& c, Expectation& e, const char* message) {
    reset_to_initial(c, e);
    e.regs[R_IP] = uint16_t(ip0(c) + c.shape.end_of_modrm);
    e.message = message;
    return true;
}
bool expect_grp3_1(const RuleContext& c, Expectation& e) {
    return expect_grp_message(c, e, "invalid opcode: GRP3/1\n");
}
bool expect_grp4(const RuleContext& c, Expectation& e) {
    return expect_grp_message(c, e, "invalid grp4 opcode\n");
}
bool expect_grp5_7(const RuleContext& c, Expectation& e) {
    return expect_grp_message(c, e, "invalid grp5 opcode\n");
}

// DIV and IDIV: a divide error queues vector 0 and changes nothing else; the
// quotients -128 and -32768 fit (the chip faults on them).
bool expect_divide(const RuleContext& c, Expectation& e) {
    bool word = c.shape.opcode & 1;
    bool is_signed = c.shape.reg == 7;
    uint32_t divisor = read_rm(c, word);
    uint16_t ax = reg0(c, REG_AX), dx = reg0(c, REG_DX);
    // reset_to_initial sets the mask to compare all flags, so the vector's own mask is saved here
    // and put back after it.
    uint16_t mask = e.flags_mask;
    reset_to_initial(c, e);
    e.flags_mask = mask;  // the chip scrambles the undefined flags; this CPU keeps them all
    e.regs[R_IP] = uint16_t(ip0(c) + c.shape.end_of_modrm);
    bool error = divisor == 0;
    if (!error && !is_signed) {
        // A byte divide takes all of AX as its dividend, a word divide takes DX:AX with DX as the
        // high half.
        uint32_t dividend = word ? (uint32_t(dx) << 16) | ax : ax;
        uint32_t q = dividend / divisor, r = dividend % divisor;
        // The quotient has to fit AL or AX: a byte divide of 0200h by 1 gives 512, more than FFh,
        // and is a divide error.
        error = q > (word ? 0xFFFFu : 0xFFu);
        if (!error && word) {
            e.regs[R_AX] = uint16_t(q);
            e.regs[R_DX] = uint16_t(r);
        } else if (!error) {
            // The quotient goes to AL and the remainder to AH: 7 divided by 2 gives AX = 0103h.
            e.regs[R_AX] = uint16_t((r << 8) | q);
        }
    } else if (!error) {
        // 64-bit arithmetic keeps the division defined for 80000000h by -1, whose quotient does
        // not fit 32 signed bits; the range check below then reports it as an error.
        int64_t dividend = word ? int64_t(int32_t((uint32_t(dx) << 16) | ax)) : int64_t(int16_t(ax));
        int64_t d = word ? int64_t(int16_t(divisor)) : int64_t(int8_t(divisor));
        int64_t q = dividend / d, r = dividend % d;  // C++ truncates towards zero
        error = word ? (q < -32768 || q > 32767) : (q < -128 || q > 127);
        if (!error && word) {
            e.regs[R_AX] = uint16_t(q);
            e.regs[R_DX] = uint16_t(r);
        } else if (!error) {
            // Negative results are cut to bytes before packing, or the quotient's sign bits would
            // overwrite AH. -7 by 2 gives quotient -3 and remainder -1, so AX = FFFDh.
            e.regs[R_AX] = uint16_t(((r & 0xFF) << 8) | (q & 0xFF));
        }
    }
    // The results are stored only when no error was found, so AX and DX still hold their initial
    // values here. Apart from IP, which is already past the instruction, nothing has moved, and
    // all flags can be compared.
    if (error) {
        e.queued = {0};
        e.flags_mask = 0xFFFF;
    }
    return true;
}

bool expect_decimal_adjust(const RuleContext& c, Expectation& e) {
    uint16_t ax = reg0(c, REG_AX), f = flags0(c);
    // a keeps the original AL for every test, while al takes the corrections.
    uint8_t al = uint8_t(ax), a = al;
    bool af = f & FLAG_AF, cf = f & FLAG_CF;
    switch (c.shape.opcode) {
        case 0x27:
            if ((a & 0xF) > 9 || af) {
                al = uint8_t(al + 6);
                f |= FLAG_AF;
            } else {
                f &= uint16_t(~FLAG_AF);
            }
            // This tests the original AL, not the value after the first correction. AL = 9Ah
            // becomes A0h, then 00h with AF and CF set.
            if (a > 0x99 || cf) {
                al = uint8_t(al + 0x60);
                f |= FLAG_CF;
            } else {
                f &= uint16_t(~FLAG_CF);
            }
            f = szp(f, al, 8);
            ax = uint16_t((ax & 0xFF00) | al);
            break;
        case 0x2F:
            if ((a & 0xF) > 9 || af) {
                al = uint8_t(al - 6);
                f |= FLAG_AF;
                // The low correction borrows when AL was below 6: AL = 03h with AF set gives FDh
                // and CF. The second test has no branch that clears CF, so this borrow survives
                // it.
                f = uint16_t((f & ~FLAG_CF) | ((a < 6 || cf) ? FLAG_CF : 0));
            } else {
                f &= uint16_t(~(FLAG_AF | FLAG_CF));
            }
            if (a > 0x99 || cf) {
                al = uint8_t(al - 0x60);
                f |= FLAG_CF;
            }
            f = szp(f, al, 8);
            ax = uint16_t((ax & 0xFF00) | al);
            break;
        case 0x37:
            if ((a & 0xF) > 9 || af) {
                // Adding to all of AX lets a carry out of AL reach AH on top of the usual 1: 00FFh
                // becomes 0205h. The AND after the branch then clears the high half of AL.
                ax = uint16_t(ax + 0x106);
                f |= FLAG_AF | FLAG_CF;
            } else {
                f &= uint16_t(~(FLAG_AF | FLAG_CF));
            }
            ax &= 0xFF0F;
            break;
        default:  // 3F
            if ((a & 0xF) > 9 || af) {
                // The subtraction runs over all of AX, so a borrow from AL also lowers AH. AX =
                // 0005h with AF set goes to FFFFh, then FEFFh, and ends as FE0Fh.
                ax = uint16_t(ax - 6);
                ax = uint16_t(ax - 0x100);
                f |= FLAG_AF | FLAG_CF;
            } else {
                f &= uint16_t(~(FLAG_AF | FLAG_CF));
            }
            ax &= 0xFF0F;
            break;
    }
    e.regs[R_AX] = ax;
    e.regs[R_FLAGS] = f;
    return true;
}

bool expect_lea_register(const RuleContext& c, Expectation& e) {
    // Only the destination register differs; IP and the rest stay as the vector recorded them.
    e.regs[c.shape.reg] = 0;
    return true;
}

}  // namespace

// Checked in this order; the first three decide whether a test can be checked at all.
const ChipDifference CHIP_DIFFERENCES[] = {
    {"CS:IP in F000:1100-F000:11FF", "the BIOS trap calls the interrupt hook instead of executing",
     in_trap_window, not_computable},
    {"word at offset FFFFh", "second byte from the next physical address, not offset 0 (not in the vector)",
     word_at_ffff, not_computable},
    {"F2/F3 before MUL, IMUL, DIV, IDIV (F6, F7 with reg field 4-7)",
     "the multiply or divide runs once; the chip negates its result, which is left open",
     rep_on_multiply_divide, not_computable},
    {"F0 LOCK", "an instruction of its own: the instruction after it runs in the next step", is_lock,
     expect_lock},
    {"0F, 60-6F, C0, C1, C8, C9, F1",
     "invalid: \"Invalid opcode!\", vector 6 queued, IP just after the opcode", is_invalid, expect_invalid},
    {"CC INT 3", "\"Breakpoint\" and RUN_STOP, nothing pushed", is_int3, expect_int3},
    {"CD INT n, CE INTO (OF set)", "interrupt entry clears IF only, TF is kept", is_interrupt_entry,
     expect_interrupt_keeps_tf},
    {"CF IRET", "FLAGS = the popped word unchanged (bits 1, 3, 5, 12-15 not forced)", is_iret, expect_iret},
    {"9D POPF", "FLAGS = popped word OR F002h (bits 3 and 5 kept)", is_popf, expect_popf},
    {"9E SAHF", "low byte of FLAGS = AH, all 8 bits", is_sahf, expect_sahf},
    {"54 PUSH SP, FF F4 (PUSH SP)", "pushes the value SP had before the push", is_push_sp, expect_push_sp},
    {"8C with reg field 4-7", "reg 4, 5 store 0; reg 6 stores ES, reg 7 CS (chip: reg AND 3)",
     is_mov_from_bad_sreg, expect_mov_from_bad_sreg},
    {"8E with reg field 1 or 7 (CS)", "\"Tried writing to CS segment!\", RUN_STOP, CS unchanged",
     is_mov_to_cs, expect_mov_to_cs},
    {"8E with reg field 4-6", "reg 4, 5 discard the value; reg 6 loads ES (chip: reg AND 3)",
     is_mov_to_bad_sreg, expect_mov_to_bad_sreg},
    {"8E with reg field 2 (SS)", "the next instruction (a NOP in the vectors) runs in the same step",
     is_mov_to_ss, expect_mov_to_ss},
    {"D0-D3 with reg field 6", "SHL (chip: SETMO/SETMOC)", is_shift_sub6, expect_shift},
    {"D2, D3 with CL >= 32", "shift and rotate counts are taken AND 1Fh", is_wide_shift_count, expect_shift},
    {"F6, F7 with reg field 1", "\"invalid opcode: GRP3/1\", no immediate fetched, nothing else", is_grp3_1,
     expect_grp3_1},
    {"FE with reg field 2-7", "\"invalid grp4 opcode\", nothing else", is_grp4_invalid, expect_grp4},
    {"FF with reg field 7", "\"invalid grp5 opcode\", nothing else (chip: PUSH)", is_grp5_7, expect_grp5_7},
    {"F6, F7 with reg field 6, 7 (DIV, IDIV)",
     "a divide error queues vector 0 and changes nothing else; quotients -128/-32768 fit", is_divide,
     expect_divide},
    {"D4 00 (AAM 0)", "left open", is_aam_zero, not_computable},
    {"27 DAA, 2F DAS, 37 AAA, 3F AAS",
     "DAA/DAS test the original AL against 99h, DAS sets CF on the low borrow, AAA/AAS carry and borrow "
     "across AH",
     is_decimal_adjust, expect_decimal_adjust},
    {"8D with a register operand", "LEA stores effective address 0", is_lea_register, expect_lea_register},
    {"C4, C5, FF /3, FF /5 with a register operand", "pointer at offset 0 (not in the vector)",
     is_far_pointer_register, not_computable},
};
// The count follows from the table, so a new row needs no other change here; callers must give
// touched at least this many elements.
const int CHIP_DIFFERENCE_COUNT = int(sizeof CHIP_DIFFERENCES / sizeof CHIP_DIFFERENCES[0]);

// Every matching row is applied, in table order and to the same e, so a later rule builds on what
// an earlier one left there. When no row matches, e is unchanged and the result is CHECK.
RuleVerdict apply_chip_differences(const RuleContext& c, Expectation& e, int* skipping_form, long* touched) {
    for (int i = 0; i < CHIP_DIFFERENCE_COUNT; ++i) {
        if (!CHIP_DIFFERENCES[i].matches(c)) continue;
        // The row is counted before its rule runs, so tests that end up skipped are included.
        ++touched[i];
        // A rule that returns false ends the search at once. Only then is skipping_form set, and e
        // may already carry changes from earlier rows, so it must not be compared.
        if (!CHIP_DIFFERENCES[i].expect(c, e)) {
            *skipping_form = i;
            return RuleVerdict::SKIP;
        }
    }
    return RuleVerdict::CHECK;
}
