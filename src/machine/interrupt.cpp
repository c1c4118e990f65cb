// The interrupt hook: the CPU calls it when it arrives in the BIOS trap
// (F000:1100 + vector) instead of executing the IRET there, and the vector
// decides which host service answers. Vectors without a service are logged
// and return at once, as an IRET would.
#include "machine/interrupt.h"

#include <cstdio>

#include "machine/bios_keyboard.h"
#include "machine/bios_system.h"
#include "machine/bios_video.h"
#include "machine/dos.h"
#include "machine/ems.h"
#include "machine/host_call.h"
#include "machine/mouse.h"

int machine_interrupt(CpuCore* cpu, uint8_t vector) {
    Machine* m = machine_of(cpu);
    switch (vector) {
        case 0x08: bios_timer_interrupt(m); return RUN_CONTINUE;
        case 0x10: return video_bios_interrupt(m);
        case 0x11: cpu->regs[REG_AX] = bios_equipment_word(m); return RUN_CONTINUE;
        case 0x12: cpu->regs[REG_AX] = bios_memory_size_kb(m); return RUN_CONTINUE;
        case 0x13: bios_disk_interrupt(m); return RUN_CONTINUE;
        case 0x15: bios_system_interrupt(m); return RUN_CONTINUE;
        case 0x16: return keyboard_bios_interrupt(m);
        case 0x1C: return RUN_CONTINUE;  // user timer hook nobody replaced
        case 0x20:
        case 0x21: return dos_interrupt(m, vector);
        case 0x33: return mouse_interrupt(m);
        case 0x67: return ems_interrupt(m);
        case 0xA5: return host_call_interrupt(m);
        default:
            std::fprintf(stderr, "unknown interrupt %02X %04X\n", vector, cpu->regs[REG_AX]);
            return RUN_CONTINUE;
    }
}
