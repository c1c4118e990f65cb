// Host-call interface (interrupt A5h). See host_call.h.
#include "machine/host_call.h"

#include "audio/speaker.h"
#include "machine/service_regs.h"

// Keep this range in step with the cases of host_call_execute; a query answers from it alone,
// without running the function.
bool host_call_supported(uint8_t function) { return function >= 0x01 && function <= 0x06; }

int host_call_execute(Machine* m, uint8_t function, uint8_t al, uint16_t bx, uint16_t dx) {
    switch (function) {
        case 0x01:  // idle detection
            m->idle_detect_off = al == 0 ? 1 : 0;
            return RUN_CONTINUE;
        case 0x02:  // short pause
            return al == 1 ? RUN_IDLE_ALT : RUN_IDLE;
        case 0x03:  // pause DX ms
            // The length travels inside the return value: DX = 250 gives RUN_SLEEP_BASE + 250, and
            // DX = 0 gives RUN_SLEEP_BASE itself.
            return RUN_SLEEP_BASE + dx;
        case 0x04:  // key repeat
            if (bx != 0xFFFF) m->repeat_delay_ms = bx;
            if (dx != 0xFFFF) m->repeat_interval_ms = dx;
            return RUN_CONTINUE;
        case 0x05:  // player step sound
            step_sound_off = al != 0 ? 1 : 0;
            return RUN_CONTINUE;
        case 0x06:  // blinking and its half-period
            m->blink_enabled = al != 0 ? 1 : 0;
            // Stored even when AL switches blinking off, and FFFFh is an ordinary value here,
            // unlike in function 04h.
            m->blink_half_period_ms = dx;
            return RUN_CONTINUE;
        default: return -1;
    }
}

int host_call_interrupt(Machine* m) {
    CpuCore* cpu = &m->cpu;
    uint16_t cx = cpu->regs[REG_CX];
    // This test comes before the first write to CF, so a foreign CX leaves flags and registers as
    // they were.
    if (cx != HOST_CALL_QUERY && cx != HOST_CALL_EXECUTE) return RUN_CONTINUE;
    set_flag(cpu, FLAG_CF, false);
    uint8_t function = cpu_ah(cpu);
    if (!host_call_supported(function)) {
        set_flag(cpu, FLAG_CF, true);
        return RUN_CONTINUE;
    }
    if (cx == HOST_CALL_QUERY) {
        cpu->regs[REG_CX] = HOST_CALL_EXECUTE;
        return RUN_CONTINUE;
    }
    // The -1 of host_call_execute cannot come back here, because unsupported functions have
    // already returned.
    return host_call_execute(m, function, cpu_al(cpu), cpu->regs[REG_BX], cpu->regs[REG_DX]);
}
