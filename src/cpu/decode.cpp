// Construction of the ModRM decode table. Each entry names the reg-field and
// r/m operands of one (selector, ModRM) pair as operand codes plus the kind
// of displacement that follows; the segment-register form (MOV to and from
// ES/CS/SS/DS) has its own 1024 entries.
#include "cpu/decode.h"

DecodeEntry decode_table[2048];

void build_decode_table() {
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
        DecodeEntry& e = decode_table[i];
        e.src = reg_is_dst ? rm_code : reg_code;
        e.dst = reg_is_dst ? reg_code : rm_code;
        e.imm = 0;
        e.disp = disp_kind;
    }
}
