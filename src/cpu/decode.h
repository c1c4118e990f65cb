// Operand decoding: operand codes, the ModRM decode table, effective
// addresses with their segment choice, and reading and writing operands.
//
// Every operand is named by a small number (operand code):
//   0-7   word registers AX..DI          8-15  word memory, r/m form 0-7
//   16-23 byte registers AL..BH          24/25 byte/word at a direct address
//   26-29 ES CS SS DS                    30/31 segment registers 4 and 5 (absent)
//   32-39 byte memory, r/m form 0-7      40/41 byte/word immediate (imm)
// Codes 10, 11, 14, 34, 35, 38 address through BP and default to SS.
// One table lookup per ModRM byte gives both operand codes and the
// displacement kind; nothing re-derives the ModRM meaning afterwards.
#pragma once

#include <array>
#include <cstdint>

#include "cpu/cpu_inline.h"

struct DecodeEntry {
    uint8_t src;
    uint8_t dst;
    uint16_t imm;  // filled in by instructions with an immediate
    // In decode_table the displacement kind (0 none, 1 signed byte, 2 signed
    // word, 3 unsigned word); after decode_modrm the displacement itself.
    int32_t disp;
};
static_assert(sizeof(DecodeEntry) == 8);

constexpr unsigned OP_WORD_REG = 0;
constexpr unsigned OP_WORD_MEM = 8;
constexpr unsigned OP_BYTE_REG = 16;
constexpr unsigned OP_BYTE_DIRECT = 24;
constexpr unsigned OP_WORD_DIRECT = 25;
constexpr unsigned OP_SEG_REG = 26;
constexpr unsigned OP_BYTE_MEM = 32;
constexpr unsigned OP_IMM8 = 40;
constexpr unsigned OP_IMM16 = 41;
constexpr unsigned OP_AL = OP_BYTE_REG + 0;
constexpr unsigned OP_CL = OP_BYTE_REG + 1;  // the count of D2/D3
constexpr unsigned OP_AX = OP_WORD_REG + 0;

enum DecodeForm : unsigned { FORM_GENERAL = 0, FORM_SEGMENT = 1 };

enum : int32_t { DISP_NONE = 0, DISP_BYTE = 1, DISP_WORD = 2, DISP_DIRECT = 3 };

// Index = form * 1024 + (selector & 3) * 256 + ModRM; selector bit 0 = word
// operands, bit 1 = the reg field is the destination. Each entry names the
// reg-field and r/m operands as operand codes plus the kind of displacement
// that follows; the segment-register form (MOV to and from ES/CS/SS/DS) has
// its own 1024 entries.
inline constexpr std::array<DecodeEntry, 2048> decode_table = [] {
    std::array<DecodeEntry, 2048> t{};
    for (unsigned i = 0; i < 2048; ++i) {
        const bool segment_form = i >= 1024;
        const unsigned modrm = i & 0xFF;
        const bool word = segment_form || ((i >> 8) & 1);
        const bool reg_is_dst = (i >> 9) & 1;
        const unsigned mod = modrm >> 6, reg = (modrm >> 3) & 7, rm = modrm & 7;

        // Segment registers 4 and 5 do not exist; 6 and 7 alias ES and CS.
        uint8_t reg_code =
            segment_form ? uint8_t(OP_SEG_REG + reg % 6) : uint8_t(word ? reg : OP_BYTE_REG + reg);
        uint8_t rm_code;
        int32_t disp_kind;
        if (mod == 0 && rm == 6) {
            rm_code = word ? OP_WORD_DIRECT : OP_BYTE_DIRECT;
            disp_kind = DISP_DIRECT;
        } else if (mod == 3) {
            rm_code = uint8_t(word ? rm : OP_BYTE_REG + rm);
            disp_kind = DISP_NONE;
        } else {
            rm_code = uint8_t((word ? OP_WORD_MEM : OP_BYTE_MEM) + rm);
            disp_kind = mod == 1 ? DISP_BYTE : mod == 2 ? DISP_WORD : DISP_NONE;
        }
        DecodeEntry& e = t[i];
        e.src = reg_is_dst ? rm_code : reg_code;
        e.dst = reg_is_dst ? reg_code : rm_code;
        e.imm = 0;
        e.disp = disp_kind;
    }
    return t;
}();
// Accumulator-immediate forms of the ALU families (opcodes ending in 4 and 5).
inline constexpr DecodeEntry ALU_IMM8_ENTRY = {uint8_t(OP_IMM8), uint8_t(OP_AL), 0, 0};
inline constexpr DecodeEntry ALU_IMM16_ENTRY = {uint8_t(OP_IMM16), uint8_t(OP_AX), 0, 0};

// Fetches the ModRM byte and its displacement from CS:IP. IP is kept in a
// local and stored once: a byte read from ram may alias it as far as the
// compiler knows, which would otherwise keep a store per fetched byte.
KELO_HOT DecodeEntry decode_modrm(CpuCore* cpu, unsigned selector, DecodeForm form) {
    const uint32_t cs_base = uint32_t(cpu->sregs[SEG_CS]) << 4;
    uint16_t ip = cpu->ip;
    const uint8_t* ram = cpu->ram;
    const uint8_t modrm = ram[(cs_base + ip) & ADDRESS_MASK];
    ip = uint16_t(ip + 1);
    DecodeEntry e = decode_table[form * 1024 + (selector & 3) * 256 + modrm];
    if (e.disp != DISP_NONE) {
        const uint8_t lo = ram[(cs_base + ip) & ADDRESS_MASK];
        ip = uint16_t(ip + 1);
        if (e.disp == DISP_BYTE) {
            e.disp = int8_t(lo);
        } else {
            const uint16_t word = uint16_t(lo | ram[(cs_base + ip) & ADDRESS_MASK] << 8);
            ip = uint16_t(ip + 1);
            e.disp = e.disp == DISP_WORD ? int32_t(int16_t(word)) : int32_t(word);
        }
    }
    cpu->ip = ip;
    return e;
}

// Operands of the eight ALU families 00-3D.
KELO_HOT DecodeEntry decode_alu(CpuCore* cpu, uint8_t opcode) {
    switch (opcode & 7) {
        case 4: {
            DecodeEntry e = ALU_IMM8_ENTRY;
            e.imm = fetch8(cpu);
            return e;
        }
        case 5: {
            DecodeEntry e = ALU_IMM16_ENTRY;
            e.imm = fetch16(cpu);
            return e;
        }
        default: return decode_modrm(cpu, opcode, FORM_GENERAL);
    }
}

KELO_HOT bool is_rm_memory_code(unsigned code) { return (code - OP_WORD_MEM < 8) | (code - OP_BYTE_MEM < 8); }

// How a memory operand code forms its address: base plus index register of
// r/m form 0-7 ([BX+SI], [BX+DI], [BP+SI], [BP+DI], [SI], [DI], [BP], [BX]),
// each kept or masked out, and the default segment. Indexed by code & 1Fh:
// byte memory 32-39 lands on 0-7, word memory on 8-15, the direct address 24
// and 25 on itself with both registers masked out. A table rather than
// branches, so that no address depends on a guessed jump.
struct AddressForm {
    uint8_t base;
    uint8_t index;
    uint8_t segment;  // default segment register number
    uint8_t unused;
    uint16_t base_mask;
    uint16_t index_mask;
};
static_assert(sizeof(AddressForm) == 8);
inline constexpr AddressForm rm_address_form(unsigned rm) {
    constexpr uint8_t BASE[8] = {REG_BX, REG_BX, REG_BP, REG_BP, REG_SI, REG_DI, REG_BP, REG_BX};
    const bool indexed = rm < 4, through_bp = (0x4C >> rm) & 1;  // forms 2, 3 and 6 default to SS
    return {BASE[rm], uint8_t(REG_SI + (rm & 1)),    uint8_t(through_bp ? SEG_SS : SEG_DS), 0,
            0xFFFF,   uint16_t(indexed ? 0xFFFF : 0)};
}
inline constexpr auto ADDRESS_FORMS = [] {
    struct {
        AddressForm form[32];
    } t{};
    for (unsigned rm = 0; rm < 8; ++rm) t.form[rm] = t.form[8 + rm] = rm_address_form(rm);
    t.form[24] = t.form[25] = {0, 0, uint8_t(SEG_DS), 0, 0, 0};
    return t;
}();

// Offset of the memory operand code (8-15, 24, 25, 32-39) before wrapping.
KELO_HOT uint32_t memory_offset(const CpuCore* cpu, const DecodeEntry& e, unsigned code) {
    const AddressForm& f = ADDRESS_FORMS.form[code & 0x1F];
    const uint16_t* r = cpu->regs;
    return uint32_t(e.disp) + (r[f.base] & f.base_mask) + (r[f.index] & f.index_mask);
}

// Offset of a memory operand; 0 for every other code.
KELO_HOT uint16_t effective_address(const CpuCore* cpu, const DecodeEntry& e, unsigned code) {
    return (is_rm_memory_code(code) | (code - OP_BYTE_DIRECT < 2)) ? uint16_t(memory_offset(cpu, e, code))
                                                                   : 0;
}

// Segment register value for an operand: the override prefix in force, else
// SS for the BP-based memory forms, else DS (also for the register operands of
// LES, LDS and the far pointers). A branch rather than a select: the default
// is looked up only when no override is in force.
KELO_HOT uint16_t operand_segment(const CpuCore* cpu, unsigned code) {
    if (cpu->seg_override || !is_rm_memory_code(code)) return data_segment(cpu, SEG_DS);
    return cpu->sregs[ADDRESS_FORMS.form[code & 0x1F].segment];
}

// Physical address of a memory operand code (8-15, 24, 25, 32-39), in its
// default segment or the override's.
KELO_HOT uint32_t memory_physical(const CpuCore* cpu, const DecodeEntry& e, unsigned code) {
    return physical_address(data_segment(cpu, ADDRESS_FORMS.form[code & 0x1F].segment),
                            uint16_t(memory_offset(cpu, e, code)));
}

// Any operand code; byte operands read zero-extended, absent ones read 0.
KELO_HOT uint16_t operand_read(CpuCore* cpu, const DecodeEntry& e, unsigned code) {
    if (code < 8) return cpu->regs[code];
    if (code - OP_BYTE_REG < 8) return get_byte_reg(cpu, code - OP_BYTE_REG);
    if (code - OP_SEG_REG < 4) return cpu->sregs[code - OP_SEG_REG];
    if (code == OP_IMM8) return e.imm & 0xFF;
    if (code == OP_IMM16) return e.imm;
    if ((code - OP_WORD_MEM < 8) | (code == OP_WORD_DIRECT))
        return load16(&cpu->ram[memory_physical(cpu, e, code)]);
    if ((code - OP_BYTE_MEM < 8) | (code == OP_BYTE_DIRECT)) return cpu->ram[memory_physical(cpu, e, code)];
    return 0;
}

// Any operand code; byte operands take the low 8 bits, writes to immediates
// and absent registers vanish.
KELO_HOT void operand_write(CpuCore* cpu, const DecodeEntry& e, unsigned code, uint16_t value) {
    if (code < 8) {
        cpu->regs[code] = value;
    } else if (code - OP_BYTE_REG < 8) {
        *byte_reg(cpu, code - OP_BYTE_REG) = uint8_t(value);
    } else if (code - OP_SEG_REG < 4) {
        cpu->sregs[code - OP_SEG_REG] = value;
    } else if ((code - OP_WORD_MEM < 8) | (code == OP_WORD_DIRECT)) {
        store16(&cpu->ram[memory_physical(cpu, e, code)], value);
    } else if ((code - OP_BYTE_MEM < 8) | (code == OP_BYTE_DIRECT)) {
        cpu->ram[memory_physical(cpu, e, code)] = uint8_t(value);
    }
}
