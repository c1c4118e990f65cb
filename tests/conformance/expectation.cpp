// Decoding just enough of the instruction under test (prefixes, opcode and
// ModRM length) for the rules that rewrite an expectation.
#include "expectation.h"

// The address is masked before the search so that it can match a stored check; a match is updated
// in place, which avoids a second check for that byte. A new check takes its initial byte from the
// core, so initial must still hold the state before the step.
void Expectation::set_ram(const CpuCore& initial, uint32_t addr, uint8_t value) {
    addr &= ADDRESS_MASK;
    for (RamCheck& rc : ram) {
        if (rc.addr == addr) {
            rc.expected = value;
            return;
        }
    }
    ram.push_back({addr, initial.ram[addr], value});
}

static bool has_modrm(uint8_t op) {
    // Below 40h each row of eight starts with four ModRM forms: 01h has one, 04h (add al, imm8)
    // does not.
    if (op < 0x40) return (op & 7) < 4;
    return (op >= 0x80 && op <= 0x8F) || (op >= 0xC4 && op <= 0xC7) || (op >= 0xD0 && op <= 0xD3) ||
           (op >= 0xD8 && op <= 0xDF) || op == 0xF6 || op == 0xF7 || op == 0xFE || op == 0xFF;
}

InsnShape decode_shape(const CpuCore& cpu) {
    InsnShape s;
    // Offsets wrap at 16 bits, so the byte after CS:FFFF comes from CS:0000.
    auto byte_at = [&](int k) { return cpu.ram[physical_address(cpu.sregs[SEG_CS], uint16_t(cpu.ip + k))]; };
    int k = 0;
    for (; k < 15; ++k) {
        uint8_t b = byte_at(k);
        if (b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E) {
            // Bits 3 and 4 hold the segment number: 2Eh gives 1, stored as 2. A later override
            // replaces an earlier one.
            s.seg_override = uint8_t(((b >> 3) & 3) + 1);
        } else if (b == 0xF2 || b == 0xF3) {
            ++s.rep_count;
        } else {
            break;
        }
    }
    s.opcode_pos = k;
    s.opcode = byte_at(k);
    s.end_of_modrm = k + 1;
    if (has_modrm(s.opcode)) {
        s.has_modrm = true;
        s.modrm = byte_at(k + 1);
        s.mod = s.modrm >> 6;
        s.reg = (s.modrm >> 3) & 7;
        s.rm = s.modrm & 7;
        int disp_len = 0;
        if (s.mod == 0 && s.rm == 6)
            disp_len = 2;
        else if (s.mod == 1)
            disp_len = 1;
        else if (s.mod == 2)
            disp_len = 2;
        // A byte displacement is sign-extended: FEh becomes FFFEh.
        if (disp_len == 1) s.disp = uint16_t(int16_t(int8_t(byte_at(k + 2))));
        if (disp_len == 2) s.disp = uint16_t(byte_at(k + 2) | (byte_at(k + 3) << 8));
        s.end_of_modrm = k + 2 + disp_len;
    }
    return s;
}
