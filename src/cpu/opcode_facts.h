// What the interpreter needs to know about each one-byte opcode, one row per
// opcode: every predicate the dispatch tables and the threaded run are built
// from is read off this table, so a fact about an opcode is stated once.
//
// Shape (how the fast paths take the instruction apart):
//   PLAIN       no ModRM byte the dispatch looks at
//   REG_RM      the ALU families' forms 0-3 and MOV 88-8B: a function per
//               address form of the ModRM byte (REG_RM_FORMS), and per
//               memory form after a segment-override prefix (SEGMENT_FORMS)
//   GROUP       80-83, D0-D3, F6, F7, FE: a function per register operand
//               (GROUP_REGISTER_FORMS) and, threaded, per memory form
//               (MEMORY_FORMS)
//   MEMORY      C4-C7 and FF: threaded, a function per memory form (FF's far
//               forms excepted)
//   SHORT_JUMP  Jcc, LOOPNZ, LOOPZ, LOOP, JCXZ, JMP rel8
//   LEA         8D: threaded, a function per memory form (LEA_FORMS)
//   PREFIX      the segment-override prefixes 26, 2E, 36, 3E
// Facts:
//   LOADS_CS   may change CS: a far transfer, INT, INTO, IRET, or an opcode
//              that runs a further instruction in its step (CHAINS, REP). A
//              threaded run takes CS * 16 afresh after these only.
//   PORTS      IN and OUT, which call a port hook: a threaded run brings
//              step_count up to date before them, since the speaker stamps
//              its events with it. (An IN or OUT that a prefix, REP or a
//              load of SS runs in a bunch sees the count of the bunch's last
//              such update; nothing the machine runs does that, and bringing
//              it up to date there would cost every prefixed instruction.)
//   STORES_IP  its handler stores IP itself, once it has fetched its last
//              byte; for every other opcode the dispatch stores the IP after
//              the opcode byte before the handler runs.
//   CHAINS     a prefix or MOV to a segment register: within a step's prefix
//              chain it only reports itself, and the chain goes on with the
//              next byte (IN_PREFIX_CHAIN).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace opcode_row {
enum Shape : uint8_t { PLAIN, REG_RM, GROUP, MEMORY, SHORT_JUMP, LEA, PREFIX };
enum Fact : uint8_t { LOADS_CS = 1, PORTS = 2, STORES_IP = 4, CHAINS = 8 };
}  // namespace opcode_row

struct OpcodeFacts {
    opcode_row::Shape shape;
    uint8_t facts;  // opcode_row::Fact bits
};

inline constexpr std::array<OpcodeFacts, 256> OPCODE_FACTS = [] {
    using namespace opcode_row;
    // clang-format off
    return std::array<OpcodeFacts, 256>{{
    {REG_RM, STORES_IP},                         // 00 ADD r/m8, r8
    {REG_RM, STORES_IP},                         // 01 ADD r/m16, r16
    {REG_RM, STORES_IP},                         // 02 ADD r8, r/m8
    {REG_RM, STORES_IP},                         // 03 ADD r16, r/m16
    {PLAIN, 0},                                  // 04 ADD AL, imm8
    {PLAIN, 0},                                  // 05 ADD AX, imm16
    {PLAIN, 0},                                  // 06 PUSH ES
    {PLAIN, 0},                                  // 07 POP ES
    {REG_RM, STORES_IP},                         // 08 OR r/m8, r8
    {REG_RM, STORES_IP},                         // 09 OR r/m16, r16
    {REG_RM, STORES_IP},                         // 0A OR r8, r/m8
    {REG_RM, STORES_IP},                         // 0B OR r16, r/m16
    {PLAIN, 0},                                  // 0C OR AL, imm8
    {PLAIN, 0},                                  // 0D OR AX, imm16
    {PLAIN, 0},                                  // 0E PUSH CS
    {PLAIN, 0},                                  // 0F (POP CS on the chip)
    {REG_RM, STORES_IP},                         // 10 ADC r/m8, r8
    {REG_RM, STORES_IP},                         // 11 ADC r/m16, r16
    {REG_RM, STORES_IP},                         // 12 ADC r8, r/m8
    {REG_RM, STORES_IP},                         // 13 ADC r16, r/m16
    {PLAIN, 0},                                  // 14 ADC AL, imm8
    {PLAIN, 0},                                  // 15 ADC AX, imm16
    {PLAIN, 0},                                  // 16 PUSH SS
    {PLAIN, 0},                                  // 17 POP SS
    {REG_RM, STORES_IP},                         // 18 SBB r/m8, r8
    {REG_RM, STORES_IP},                         // 19 SBB r/m16, r16
    {REG_RM, STORES_IP},                         // 1A SBB r8, r/m8
    {REG_RM, STORES_IP},                         // 1B SBB r16, r/m16
    {PLAIN, 0},                                  // 1C SBB AL, imm8
    {PLAIN, 0},                                  // 1D SBB AX, imm16
    {PLAIN, 0},                                  // 1E PUSH DS
    {PLAIN, 0},                                  // 1F POP DS
    {REG_RM, STORES_IP},                         // 20 AND r/m8, r8
    {REG_RM, STORES_IP},                         // 21 AND r/m16, r16
    {REG_RM, STORES_IP},                         // 22 AND r8, r/m8
    {REG_RM, STORES_IP},                         // 23 AND r16, r/m16
    {PLAIN, 0},                                  // 24 AND AL, imm8
    {PLAIN, 0},                                  // 25 AND AX, imm16
    {PREFIX, LOADS_CS | CHAINS},         // 26 ES:
    {PLAIN, 0},                                  // 27 DAA
    {REG_RM, STORES_IP},                         // 28 SUB r/m8, r8
    {REG_RM, STORES_IP},                         // 29 SUB r/m16, r16
    {REG_RM, STORES_IP},                         // 2A SUB r8, r/m8
    {REG_RM, STORES_IP},                         // 2B SUB r16, r/m16
    {PLAIN, 0},                                  // 2C SUB AL, imm8
    {PLAIN, 0},                                  // 2D SUB AX, imm16
    {PREFIX, LOADS_CS | CHAINS},         // 2E CS:
    {PLAIN, 0},                                  // 2F DAS
    {REG_RM, STORES_IP},                         // 30 XOR r/m8, r8
    {REG_RM, STORES_IP},                         // 31 XOR r/m16, r16
    {REG_RM, STORES_IP},                         // 32 XOR r8, r/m8
    {REG_RM, STORES_IP},                         // 33 XOR r16, r/m16
    {PLAIN, 0},                                  // 34 XOR AL, imm8
    {PLAIN, 0},                                  // 35 XOR AX, imm16
    {PREFIX, LOADS_CS | CHAINS},         // 36 SS:
    {PLAIN, 0},                                  // 37 AAA
    {REG_RM, STORES_IP},                         // 38 CMP r/m8, r8
    {REG_RM, STORES_IP},                         // 39 CMP r/m16, r16
    {REG_RM, STORES_IP},                         // 3A CMP r8, r/m8
    {REG_RM, STORES_IP},                         // 3B CMP r16, r/m16
    {PLAIN, 0},                                  // 3C CMP AL, imm8
    {PLAIN, 0},                                  // 3D CMP AX, imm16
    {PREFIX, LOADS_CS | CHAINS},         // 3E DS:
    {PLAIN, 0},                                  // 3F AAS
    {PLAIN, 0},                                  // 40 INC AX
    {PLAIN, 0},                                  // 41 INC CX
    {PLAIN, 0},                                  // 42 INC DX
    {PLAIN, 0},                                  // 43 INC BX
    {PLAIN, 0},                                  // 44 INC SP
    {PLAIN, 0},                                  // 45 INC BP
    {PLAIN, 0},                                  // 46 INC SI
    {PLAIN, 0},                                  // 47 INC DI
    {PLAIN, 0},                                  // 48 DEC AX
    {PLAIN, 0},                                  // 49 DEC CX
    {PLAIN, 0},                                  // 4A DEC DX
    {PLAIN, 0},                                  // 4B DEC BX
    {PLAIN, 0},                                  // 4C DEC SP
    {PLAIN, 0},                                  // 4D DEC BP
    {PLAIN, 0},                                  // 4E DEC SI
    {PLAIN, 0},                                  // 4F DEC DI
    {PLAIN, 0},                                  // 50 PUSH AX
    {PLAIN, 0},                                  // 51 PUSH CX
    {PLAIN, 0},                                  // 52 PUSH DX
    {PLAIN, 0},                                  // 53 PUSH BX
    {PLAIN, 0},                                  // 54 PUSH SP
    {PLAIN, 0},                                  // 55 PUSH BP
    {PLAIN, 0},                                  // 56 PUSH SI
    {PLAIN, 0},                                  // 57 PUSH DI
    {PLAIN, 0},                                  // 58 POP AX
    {PLAIN, 0},                                  // 59 POP CX
    {PLAIN, 0},                                  // 5A POP DX
    {PLAIN, 0},                                  // 5B POP BX
    {PLAIN, 0},                                  // 5C POP SP
    {PLAIN, 0},                                  // 5D POP BP
    {PLAIN, 0},                                  // 5E POP SI
    {PLAIN, 0},                                  // 5F POP DI
    {PLAIN, 0},                                  // 60 (alias of JO on the chip)
    {PLAIN, 0},                                  // 61 (alias of JNO on the chip)
    {PLAIN, 0},                                  // 62 (alias of JB on the chip)
    {PLAIN, 0},                                  // 63 (alias of JNB on the chip)
    {PLAIN, 0},                                  // 64 (alias of JZ on the chip)
    {PLAIN, 0},                                  // 65 (alias of JNZ on the chip)
    {PLAIN, 0},                                  // 66 (alias of JBE on the chip)
    {PLAIN, 0},                                  // 67 (alias of JA on the chip)
    {PLAIN, 0},                                  // 68 (alias of JS on the chip)
    {PLAIN, 0},                                  // 69 (alias of JNS on the chip)
    {PLAIN, 0},                                  // 6A (alias of JP on the chip)
    {PLAIN, 0},                                  // 6B (alias of JNP on the chip)
    {PLAIN, 0},                                  // 6C (alias of JL on the chip)
    {PLAIN, 0},                                  // 6D (alias of JGE on the chip)
    {PLAIN, 0},                                  // 6E (alias of JLE on the chip)
    {PLAIN, 0},                                  // 6F (alias of JG on the chip)
    {SHORT_JUMP, 0},                             // 70 JO rel8
    {SHORT_JUMP, 0},                             // 71 JNO rel8
    {SHORT_JUMP, 0},                             // 72 JB rel8
    {SHORT_JUMP, 0},                             // 73 JNB rel8
    {SHORT_JUMP, 0},                             // 74 JZ rel8
    {SHORT_JUMP, 0},                             // 75 JNZ rel8
    {SHORT_JUMP, 0},                             // 76 JBE rel8
    {SHORT_JUMP, 0},                             // 77 JA rel8
    {SHORT_JUMP, 0},                             // 78 JS rel8
    {SHORT_JUMP, 0},                             // 79 JNS rel8
    {SHORT_JUMP, 0},                             // 7A JP rel8
    {SHORT_JUMP, 0},                             // 7B JNP rel8
    {SHORT_JUMP, 0},                             // 7C JL rel8
    {SHORT_JUMP, 0},                             // 7D JGE rel8
    {SHORT_JUMP, 0},                             // 7E JLE rel8
    {SHORT_JUMP, 0},                             // 7F JG rel8
    {GROUP, STORES_IP},                          // 80 grp1 r/m8, imm8
    {GROUP, STORES_IP},                          // 81 grp1 r/m16, imm16
    {GROUP, STORES_IP},                          // 82 grp1 r/m8, imm8
    {GROUP, STORES_IP},                          // 83 grp1 r/m16, simm8
    {PLAIN, STORES_IP},                          // 84 TEST r/m8, r8
    {PLAIN, STORES_IP},                          // 85 TEST r/m16, r16
    {PLAIN, STORES_IP},                          // 86 XCHG r/m8, r8
    {PLAIN, STORES_IP},                          // 87 XCHG r/m16, r16
    {REG_RM, STORES_IP},                         // 88 MOV r/m8, r8
    {REG_RM, STORES_IP},                         // 89 MOV r/m16, r16
    {REG_RM, STORES_IP},                         // 8A MOV r8, r/m8
    {REG_RM, STORES_IP},                         // 8B MOV r16, r/m16
    {PLAIN, 0},                                  // 8C MOV r/m16, sreg
    {LEA, 0},                                    // 8D LEA r16, m
    {PLAIN, LOADS_CS | CHAINS},          // 8E MOV sreg, r/m16
    {PLAIN, STORES_IP},                          // 8F POP r/m16
    {PLAIN, 0},                                  // 90 NOP
    {PLAIN, 0},                                  // 91 XCHG AX, CX
    {PLAIN, 0},                                  // 92 XCHG AX, DX
    {PLAIN, 0},                                  // 93 XCHG AX, BX
    {PLAIN, 0},                                  // 94 XCHG AX, SP
    {PLAIN, 0},                                  // 95 XCHG AX, BP
    {PLAIN, 0},                                  // 96 XCHG AX, SI
    {PLAIN, 0},                                  // 97 XCHG AX, DI
    {PLAIN, 0},                                  // 98 CBW
    {PLAIN, 0},                                  // 99 CWD
    {PLAIN, LOADS_CS},                           // 9A CALL seg:off
    {PLAIN, 0},                                  // 9B WAIT
    {PLAIN, 0},                                  // 9C PUSHF
    {PLAIN, 0},                                  // 9D POPF
    {PLAIN, 0},                                  // 9E SAHF
    {PLAIN, 0},                                  // 9F LAHF
    {PLAIN, 0},                                  // A0 MOV AL, [addr]
    {PLAIN, 0},                                  // A1 MOV AX, [addr]
    {PLAIN, 0},                                  // A2 MOV [addr], AL
    {PLAIN, 0},                                  // A3 MOV [addr], AX
    {PLAIN, 0},                                  // A4 MOVSB
    {PLAIN, 0},                                  // A5 MOVSW
    {PLAIN, 0},                                  // A6 CMPSB
    {PLAIN, 0},                                  // A7 CMPSW
    {PLAIN, 0},                                  // A8 TEST AL, imm8
    {PLAIN, 0},                                  // A9 TEST AX, imm16
    {PLAIN, 0},                                  // AA STOSB
    {PLAIN, 0},                                  // AB STOSW
    {PLAIN, 0},                                  // AC LODSB
    {PLAIN, 0},                                  // AD LODSW
    {PLAIN, 0},                                  // AE SCASB
    {PLAIN, 0},                                  // AF SCASW
    {PLAIN, 0},                                  // B0 MOV AL, imm8
    {PLAIN, 0},                                  // B1 MOV CL, imm8
    {PLAIN, 0},                                  // B2 MOV DL, imm8
    {PLAIN, 0},                                  // B3 MOV BL, imm8
    {PLAIN, 0},                                  // B4 MOV AH, imm8
    {PLAIN, 0},                                  // B5 MOV CH, imm8
    {PLAIN, 0},                                  // B6 MOV DH, imm8
    {PLAIN, 0},                                  // B7 MOV BH, imm8
    {PLAIN, 0},                                  // B8 MOV AX, imm16
    {PLAIN, 0},                                  // B9 MOV CX, imm16
    {PLAIN, 0},                                  // BA MOV DX, imm16
    {PLAIN, 0},                                  // BB MOV BX, imm16
    {PLAIN, 0},                                  // BC MOV SP, imm16
    {PLAIN, 0},                                  // BD MOV BP, imm16
    {PLAIN, 0},                                  // BE MOV SI, imm16
    {PLAIN, 0},                                  // BF MOV DI, imm16
    {PLAIN, 0},                                  // C0 (RET imm16 on the chip)
    {PLAIN, 0},                                  // C1 (RET on the chip)
    {PLAIN, 0},                                  // C2 RET imm16
    {PLAIN, 0},                                  // C3 RET
    {MEMORY, 0},                                 // C4 LES r16, m
    {MEMORY, 0},                                 // C5 LDS r16, m
    {MEMORY, STORES_IP},                         // C6 MOV r/m8, imm8
    {MEMORY, STORES_IP},                         // C7 MOV r/m16, imm16
    {PLAIN, 0},                                  // C8 (RETF imm16 on the chip)
    {PLAIN, 0},                                  // C9 (RETF on the chip)
    {PLAIN, LOADS_CS},                           // CA RETF imm16
    {PLAIN, LOADS_CS},                           // CB RETF
    {PLAIN, 0},                                  // CC INT 3
    {PLAIN, LOADS_CS},                           // CD INT imm8
    {PLAIN, LOADS_CS},                           // CE INTO
    {PLAIN, LOADS_CS},                           // CF IRET
    {GROUP, STORES_IP},                          // D0 grp2 r/m8, 1
    {GROUP, STORES_IP},                          // D1 grp2 r/m16, 1
    {GROUP, STORES_IP},                          // D2 grp2 r/m8, CL
    {GROUP, STORES_IP},                          // D3 grp2 r/m16, CL
    {PLAIN, 0},                                  // D4 AAM imm8
    {PLAIN, 0},                                  // D5 AAD imm8
    {PLAIN, 0},                                  // D6 SALC
    {PLAIN, 0},                                  // D7 XLAT
    {PLAIN, 0},                                  // D8 ESC
    {PLAIN, 0},                                  // D9 ESC
    {PLAIN, 0},                                  // DA ESC
    {PLAIN, 0},                                  // DB ESC
    {PLAIN, 0},                                  // DC ESC
    {PLAIN, 0},                                  // DD ESC
    {PLAIN, 0},                                  // DE ESC
    {PLAIN, 0},                                  // DF ESC
    {SHORT_JUMP, 0},                             // E0 LOOPNZ rel8
    {SHORT_JUMP, 0},                             // E1 LOOPZ rel8
    {SHORT_JUMP, 0},                             // E2 LOOP rel8
    {SHORT_JUMP, 0},                             // E3 JCXZ rel8
    {PLAIN, PORTS},                              // E4 IN AL, imm8
    {PLAIN, PORTS},                              // E5 IN AX, imm8
    {PLAIN, PORTS},                              // E6 OUT imm8, AL
    {PLAIN, PORTS},                              // E7 OUT imm8, AX
    {PLAIN, 0},                                  // E8 CALL rel16
    {PLAIN, 0},                                  // E9 JMP rel16
    {PLAIN, LOADS_CS},                           // EA JMP seg:off
    {SHORT_JUMP, 0},                             // EB JMP rel8
    {PLAIN, PORTS},                              // EC IN AL, DX
    {PLAIN, PORTS},                              // ED IN AX, DX
    {PLAIN, PORTS},                              // EE OUT DX, AL
    {PLAIN, PORTS},                              // EF OUT DX, AX
    {PLAIN, 0},                                  // F0 LOCK
    {PLAIN, 0},                                  // F1 (LOCK alias on the chip)
    {PLAIN, LOADS_CS},                   // F2 REPNE
    {PLAIN, LOADS_CS},                   // F3 REP, REPE
    {PLAIN, 0},                                  // F4 HLT
    {PLAIN, 0},                                  // F5 CMC
    {GROUP, STORES_IP},                          // F6 grp3 r/m8
    {GROUP, STORES_IP},                          // F7 grp3 r/m16
    {PLAIN, 0},                                  // F8 CLC
    {PLAIN, 0},                                  // F9 STC
    {PLAIN, 0},                                  // FA CLI
    {PLAIN, 0},                                  // FB STI
    {PLAIN, 0},                                  // FC CLD
    {PLAIN, 0},                                  // FD STD
    {GROUP, STORES_IP},                          // FE grp4 r/m8
    {MEMORY, LOADS_CS | STORES_IP},              // FF grp5 r/m16
    }};
    // clang-format on
}();

constexpr bool has_fact(size_t opcode, opcode_row::Fact f) { return OPCODE_FACTS[opcode & 0xFF].facts & f; }
constexpr bool has_shape(size_t opcode, opcode_row::Shape s) {
    return OPCODE_FACTS[opcode & 0xFF].shape == s;
}

constexpr bool has_reg_rm_forms(size_t opcode) { return has_shape(opcode, opcode_row::REG_RM); }
constexpr bool has_group_register_forms(size_t opcode) { return has_shape(opcode, opcode_row::GROUP); }
constexpr bool has_memory_forms(size_t opcode) {
    return has_shape(opcode, opcode_row::GROUP) || has_shape(opcode, opcode_row::MEMORY);
}
constexpr bool is_short_jump(size_t opcode) { return has_shape(opcode, opcode_row::SHORT_JUMP); }
constexpr bool is_segment_prefix(size_t opcode) { return has_shape(opcode, opcode_row::PREFIX); }
constexpr bool may_load_cs(size_t opcode) { return has_fact(opcode, opcode_row::LOADS_CS); }
constexpr bool uses_ports(size_t opcode) { return has_fact(opcode, opcode_row::PORTS); }
constexpr bool handler_stores_ip(size_t opcode) { return has_fact(opcode, opcode_row::STORES_IP); }
constexpr bool continues_prefix_chain(size_t opcode) { return has_fact(opcode, opcode_row::CHAINS); }

// What the rows must agree on. An opcode that runs a further instruction may
// load CS as that one does; the ModRM shapes store IP in their handlers.
inline constexpr bool OPCODE_FACTS_CONSISTENT = [] {
    for (size_t op = 0; op < 256; ++op) {
        if (continues_prefix_chain(op) && !may_load_cs(op)) return false;
        if (is_segment_prefix(op) != (continues_prefix_chain(op) && op != 0x8E)) return false;
        if ((has_reg_rm_forms(op) || has_group_register_forms(op)) && !handler_stores_ip(op)) return false;
    }
    return true;
}();
static_assert(OPCODE_FACTS_CONSISTENT);
