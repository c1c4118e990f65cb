// Mouse driver (interrupt 33h). See mouse.h.
#include "machine/mouse.h"

#include <cstdio>

#include "machine/service_regs.h"

MouseState mouse_get_state(const Machine* m) {
    // The cell size is never 0 (the charset setters keep it at 8 x 1..16);
    // the guard keeps a damaged value from faulting the host.
    int cell_w = m->glyph_width > 0 ? m->glyph_width : 8;
    int cell_h = m->glyph_height > 0 ? m->glyph_height : 8;
    return MouseState{m->mouse_buttons, uint16_t(m->mouse_x * 8 / cell_w), uint16_t(m->mouse_y * 8 / cell_h)};
}

void mouse_take_motion(Machine* m, int16_t* dx, int16_t* dy) {
    *dx = m->mouse_motion_x;
    *dy = m->mouse_motion_y;
    m->mouse_motion_x = 0;
    m->mouse_motion_y = 0;
}

int mouse_interrupt(Machine* m) {
    CpuCore* cpu = &m->cpu;
    switch (cpu->regs[REG_AX]) {
        case 0x0000:  // reset: driver present, two buttons
            cpu->regs[REG_AX] = 0xFFFF;
            cpu->regs[REG_BX] = 0xFFFF;
            break;
        case 0x0003: {  // position and buttons
            MouseState s = mouse_get_state(m);
            cpu->regs[REG_BX] = s.buttons;
            cpu->regs[REG_CX] = s.x;
            cpu->regs[REG_DX] = s.y;
            break;
        }
        case 0x000B: {  // motion counters
            int16_t dx, dy;
            mouse_take_motion(m, &dx, &dy);
            cpu->regs[REG_CX] = uint16_t(dx);
            cpu->regs[REG_DX] = uint16_t(dy);
            break;
        }
        default: std::fprintf(stderr, "mouse %04X\n", cpu->regs[REG_AX]); break;
    }
    return RUN_CONTINUE;
}
