// Developer warnings and the guest address they name.
#include "machine/developer_mode.h"

#include <cstdarg>
#include <cstdio>

#include "cpu/cpu.h"
#include "machine/host.h"

uint8_t g_developer_mode = 0;

void call_site(const Machine* m, uint16_t* cs, uint16_t* ip) {
    const CpuCore* c = &m->cpu;
    uint16_t cur_cs = c->sregs[SEG_CS], cur_ip = c->ip;
    // Only the high byte of IP is compared, so any offset in the trap's 256-byte page counts.
    if (cur_cs == BIOS_TRAP_SEGMENT && (cur_ip >> 8) == (BIOS_TRAP_OFFSET >> 8)) {
        uint16_t ss = c->sregs[SEG_SS], sp = c->regs[REG_SP];
        // An interrupt pushes flags, CS and IP in that order, leaving IP at SS:SP and CS two bytes
        // above. The cast wraps within the stack segment: with SP FFFEh, CS is read from 0000h.
        cur_ip = mem_read16(c, ss, sp);
        cur_cs = mem_read16(c, ss, uint16_t(sp + 2));
    }
    *cs = cur_cs;
    *ip = cur_ip;
}

void developer_warning(const Machine* m, const char* format, ...) {
    if (!g_developer_mode) return;
    uint16_t cs, ip;
    call_site(m, &cs, &ip);
    char title[128];
    std::snprintf(title, sizeof title, "Developer Warning @ %04X:%04X", cs, ip);
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_host.show_warning(title, text);
}
