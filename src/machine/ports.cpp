// The I/O ports the game touches: timer channel 2 and the speaker gate (turned
// into speaker events), the game port, the CRT controller index and data
// ports, the CGA colour select and status registers. Every other port prints
// one line per access and reads as 0. Timer channels 0 and 1, the PIT mode
// register (43h), the keyboard controller (60h/64h) and the interrupt
// controller are not modelled.
#include "machine/ports.h"

#include <cstdio>

#include "audio/speaker.h"

namespace {

// Reading 201h: each running countdown falls by one and reports its axis bit;
// the one that reaches 0 ends its hold on the emulation thread's slice.
uint8_t read_game_port(Machine* m) {
    if (!m->joy_connected) return 0xFF;  // nothing plugged in: the one-shots never end
    uint8_t r = m->joy_port & 0xF0;      // button bits: 1 while up
    for (int axis = 0; axis < 2; axis++) {
        if (m->joy_countdown[axis] == 0) continue;
        m->joy_countdown[axis]--;
        r |= uint8_t(1 << axis);
        if (m->joy_countdown[axis] == 0) m->cpu.hold_count--;
    }
    m->joy_port = r;
    return r;
}

// Writing 201h fires the one-shots: an axis that was idle now holds the CPU
// until its countdown runs out, so a counting loop is not split by a slice end.
void trigger_game_port(Machine* m) {
    if (!m->joy_connected) return;
    for (int axis = 0; axis < 2; axis++) {
        if (m->joy_countdown[axis] == 0) m->cpu.hold_count++;
    }
    m->joy_countdown[0] = m->joy_axis[0];
    m->joy_countdown[1] = m->joy_axis[1];
}

}  // namespace

void game_port_expire(Machine* m) {
    for (int axis = 0; axis < 2; axis++) {
        if (m->joy_countdown[axis] == 0) continue;
        m->joy_countdown[axis] = 0;
        m->cpu.hold_count--;
    }
}

void game_port_connect(Machine* m, bool connected) {
    game_port_expire(m);
    m->joy_connected = connected ? 1 : 0;
    m->joy_axis[0] = m->joy_axis[1] = JOY_COUNT_CENTRE;
    m->joy_port = 0xF0;
}

void game_port_set_axis(Machine* m, int axis, int position) {
    if (axis < 0 || axis > 1) return;
    const int p = position < -32768 ? -32768 : position > 32767 ? 32767 : position;
    m->joy_axis[axis] = uint8_t(JOY_COUNT_MIN + (p + 32768) * (JOY_COUNT_MAX - JOY_COUNT_MIN) / 65535);
}

void game_port_set_button(Machine* m, int button, bool down) {
    if (button < 0 || button > 3) return;
    const uint8_t bit = uint8_t(0x10 << button);
    m->joy_port = uint8_t(down ? m->joy_port & ~bit : m->joy_port | bit);
}

namespace {

void write_pit2(Machine* m, uint8_t v) {
    if (m->pit2_phase == 0) {
        m->pit2_divisor = uint16_t((m->pit2_divisor & 0xFF00) | v);
        m->pit2_phase = 1;
        return;
    }
    m->pit2_divisor = uint16_t((m->pit2_divisor & 0x00FF) | (v << 8));
    m->pit2_phase = 0;
    if ((m->port61 & 3) == 3) speaker_tone(m->cpu.step_count, m->pit2_divisor);
}

}  // namespace

uint16_t machine_port_in(CpuCore* cpu, uint16_t port) {
    Machine* m = machine_of(cpu);
    switch (port) {
        case 0x61: return m->port61;
        case 0x201: return read_game_port(m);
        case 0x3D4: return m->crt_index;
        case 0x3D5: std::fprintf(stderr, "CRT port in %02X\n", m->crt_index); return 0;
        case 0x3D9: return m->color_select;
        case 0x3DA: {
            // Bit 3 (retrace) is set once per displayed frame by the front end
            // and seen by one read; bit 0 alternates on every read.
            uint8_t status = m->crt_status;
            m->crt_status = uint8_t((status & ~CRT_STATUS_RETRACE) ^ 0x01);
            return status;
        }
        default: std::fprintf(stderr, "port in %04X\n", port); return 0;
    }
}

void machine_port_out(CpuCore* cpu, uint16_t port, uint16_t value) {
    Machine* m = machine_of(cpu);
    uint8_t byte = uint8_t(value);
    switch (port) {
        case 0x42: write_pit2(m, byte); return;
        case 0x43: return;  // mode setting: the byte flip-flop is deliberately left alone
        case 0x61:
            m->port61 = byte;
            if ((byte & 3) != 3) speaker_silence(m->cpu.step_count);
            return;
        case 0x201: trigger_game_port(m); return;
        case 0x3D4: m->crt_index = byte; return;
        case 0x3D5:
            if (m->crt_index == 0x0E || m->crt_index == 0x0F) return;  // cursor location
            std::fprintf(stderr, "CRT port out %02X = %02X\n", m->crt_index, value);
            return;
        case 0x3D9: m->color_select = byte; return;
        default: std::fprintf(stderr, "port out %04X = %04X\n", port, value); return;
    }
}
