// Keyboard BIOS (interrupt 16h). See bios_keyboard.h.
#include "machine/bios_keyboard.h"

#include <cstdio>

#include "machine/idle_detect.h"
#include "machine/input_wait.h"
#include "machine/keyboard.h"
#include "machine/service_regs.h"

namespace {

uint16_t key_ax(KeyEntry e) { return uint16_t((uint8_t(e.scan) << 8) | uint8_t(e.character)); }

}  // namespace

bool bios_key_peek(const Machine* m, uint16_t* ax) {
    if (!key_buffer_has_key(m)) return false;
    *ax = key_ax(m->key_buffer[0]);
    return true;
}

bool bios_key_read(Machine* m, uint16_t* ax) {
    if (!bios_key_peek(m, ax)) return false;
    key_buffer_remove_first(m);
    return true;
}

int typematic_delay_ms(uint8_t bh) { return ((bh & 3) + 1) * 250; }

int typematic_interval_ms(uint8_t bl) {
    // The keyboard controller's period is (8 + B) x 2^D x 4.17 ms with B the
    // low three bits and D the next two; the BIOS table expresses it as a rate.
    double period_s = double((bl & 7) + 8) * double(1 << ((bl >> 3) & 3)) * 0.00417;
    double rate_hz = 1.0 / period_s;
    return int(1000.0 / rate_hz);
}

bool bios_set_typematic(Machine* m, uint8_t subfunction, uint8_t bh, uint8_t bl) {
    switch (subfunction) {
        case 0x00:
            m->repeat_delay_ms = DEFAULT_REPEAT_DELAY_MS;
            m->repeat_interval_ms = DEFAULT_REPEAT_INTERVAL_MS;
            return true;
        case 0x04: m->repeat_interval_ms = 0; return true;
        case 0x05:
            m->repeat_delay_ms = typematic_delay_ms(bh);
            m->repeat_interval_ms = typematic_interval_ms(bl);
            return true;
        default: return false;
    }
}

int keyboard_bios_interrupt(Machine* m) {
    CpuCore* cpu = &m->cpu;
    uint16_t ax;
    switch (cpu_ah(cpu)) {
        case 0x00:  // read key: wait in the trap, asleep, until one arrives
            if (!bios_key_read(m, &ax)) return block_on_input(m);
            cpu->regs[REG_AX] = ax;
            set_flag(cpu, FLAG_ZF, false);
            break;
        case 0x01:  // key status
            if (bios_key_peek(m, &ax)) {
                cpu->regs[REG_AX] = ax;
                set_flag(cpu, FLAG_ZF, false);
                break;
            }
            set_flag(cpu, FLAG_ZF, true);
            return idle_poll(m);
        case 0x02:  // shift state
            set_reg_low(cpu, REG_AX, m->shift_flags);
            break;
        case 0x03:  // typematic rate and delay
            if (!bios_set_typematic(m, cpu_al(cpu), cpu_bh(cpu), cpu_bl(cpu))) {
                std::fprintf(stderr, "int 0x16:0x03 subfunction=%02X\n", cpu_al(cpu));
            }
            break;
        case 0x09:  // functionality: functions 0300h, 0304h and 0305h exist
            set_reg_low(cpu, REG_AX, 0x07);
            break;
        default: std::fprintf(stderr, "int 0x16 AX=%04X\n", cpu->regs[REG_AX]); break;
    }
    return RUN_CONTINUE;
}
