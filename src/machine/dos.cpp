// DOS services: interrupt 20h (terminate) and the interrupt 21h functions a
// DOS game needs, answered by host code with no DOS kernel in emulated memory:
// console output through the BIOS teletype, the clock (with idle detection),
// vectors, version, files and directories (dos_files, dos_directory) and the
// stop paths. Every other function prints one line and changes nothing.
//
// Deliberately not provided: console input, the date, memory allocation and
// resident programs (they stop the machine), FCBs, program execution.
#include "machine/dos.h"

#include <cstdio>

#include "machine/bios_video.h"
#include "machine/dos_directory.h"
#include "machine/dos_files.h"
#include "machine/idle_detect.h"
#include "machine/service_regs.h"

namespace {

// A "$"-terminated string is read through a 16-bit offset, so it is at most
// one segment long: one without a terminator is cut off there instead of
// running on through memory (a real DOS would print the segment forever).
constexpr uint32_t DOLLAR_STRING_MAX = 0x10000;

// Prints the string and charges the bytes it went through as CPU steps: the
// BIOS teletype takes many instructions per character on a PC, and the
// charge ends the emulation thread's slice (and advances a headless run's
// clock) after a long string instead of letting one step hold the machine
// for as long as thousands of strings would.
void print_dollar_string(Machine* m) {
    CpuCore* cpu = &m->cpu;
    uint32_t address = physical_address(cpu->sregs[SEG_DS], cpu->regs[REG_DX]);
    uint32_t i = 0;
    for (; i < DOLLAR_STRING_MAX; ++i) {
        uint8_t c = phys_read8(cpu, address + i);
        if (c == '$') break;
        teletype_output(m, c);
    }
    cpu->step_count += i;
    set_reg_low(cpu, REG_AX, 0x24);
}

int get_time(Machine* m) {
    CpuCore* cpu = &m->cpu;
    int32_t t = idle_clock_value(m);
    set_reg_high(cpu, REG_CX, uint8_t((t / 3600000) % 24));
    set_reg_low(cpu, REG_CX, uint8_t((t / 60000) % 60));
    set_reg_high(cpu, REG_DX, uint8_t((t / 1000) % 60));
    set_reg_low(cpu, REG_DX, uint8_t((t / 10) % 100));
    return idle_poll(m, t);
}

void set_time(Machine* m) {
    CpuCore* cpu = &m->cpu;
    double t = cpu_ch(cpu) * 3600000.0 + cpu_cl(cpu) * 60000.0 + cpu_dh(cpu) * 1000.0 + cpu_dl(cpu) * 10.0;
    // Truncated toward zero; kept to 32 bits as the clock arithmetic is.
    m->clock_offset_ms = int32_t(uint32_t(int64_t(t - m->elapsed_ms)));
    set_reg_low(cpu, REG_AX, 0);
}

void set_vector(Machine* m) {
    CpuCore* cpu = &m->cpu;
    uint32_t entry = uint32_t(cpu_al(cpu)) * 4;
    phys_write16(cpu, entry, cpu->regs[REG_DX]);
    phys_write16(cpu, entry + 2, cpu->sregs[SEG_DS]);
}

void get_vector(Machine* m) {
    CpuCore* cpu = &m->cpu;
    uint32_t entry = uint32_t(cpu_al(cpu)) * 4;
    cpu->regs[REG_BX] = phys_read16(cpu, entry);
    cpu->sregs[SEG_ES] = phys_read16(cpu, entry + 2);
}

int dos_function(Machine* m) {
    CpuCore* cpu = &m->cpu;
    switch (cpu_ah(cpu)) {
        case 0x00:  // terminate program
            return RUN_STOP;
        case 0x06:  // direct console output (DL = FFh is output too: no input mode)
            teletype_output(m, cpu_dl(cpu));
            set_reg_low(cpu, REG_AX, cpu_dl(cpu));
            return RUN_CONTINUE;
        case 0x09:  // print "$"-terminated string
            print_dollar_string(m);
            return RUN_CONTINUE;
        case 0x0E:  // select disk: there is only C:
            return RUN_CONTINUE;
        case 0x19:  // current drive: C:
            set_reg_low(cpu, REG_AX, 2);
            set_flag(cpu, FLAG_CF, false);
            return RUN_CONTINUE;
        case 0x1A:  // set disk transfer address
            dos_set_dta(m);
            return RUN_CONTINUE;
        case 0x25:  // set interrupt vector
            set_vector(m);
            return RUN_CONTINUE;
        case 0x2C:  // get time
            return get_time(m);
        case 0x2D:  // set time
            set_time(m);
            return RUN_CONTINUE;
        case 0x30:  // DOS version: 3.0
            cpu->regs[REG_AX] = 0x0003;
            set_reg_high(cpu, REG_BX, 0);
            return RUN_CONTINUE;
        case 0x31:  // terminate and stay resident
            std::fprintf(stderr, "int 0x21: TSRs are not currently supported! (tried to call AH=31h)\n");
            return RUN_STOP;
        case 0x33:  // Ctrl-Break state: off
            set_reg_low(cpu, REG_DX, 0);
            return RUN_CONTINUE;
        case 0x35:  // get interrupt vector
            get_vector(m);
            return RUN_CONTINUE;
        case 0x3B:  // change directory
            dos_change_directory(m);
            return RUN_CONTINUE;
        case 0x3C:  // create file
            dos_create_file(m);
            return RUN_CONTINUE;
        case 0x3D:  // open file
            dos_open_file(m);
            return RUN_CONTINUE;
        case 0x3E:  // close file
            dos_close_file(m);
            return RUN_CONTINUE;
        case 0x3F:  // read file
            dos_read_file(m);
            return RUN_CONTINUE;
        case 0x40:  // write file (CX = 0: truncate)
            dos_write_file(m);
            return RUN_CONTINUE;
        case 0x42:  // move file pointer
            dos_seek_file(m);
            return RUN_CONTINUE;
        case 0x44:  // IOCTL
            dos_ioctl(m);
            return RUN_CONTINUE;
        case 0x47:  // get current directory
            dos_current_directory(m);
            return RUN_CONTINUE;
        case 0x48:  // allocate memory
            std::fprintf(stderr, "DOS allocation not implemented!\n");
            return RUN_STOP;
        case 0x49:  // free memory
            set_flag(cpu, FLAG_CF, false);
            return RUN_CONTINUE;
        case 0x4C:  // terminate with return code
            return RUN_STOP;
        case 0x4E:  // find first matching file
            dos_find_first(m);
            return RUN_CONTINUE;
        case 0x4F:  // find next matching file
            dos_find_next(m);
            return RUN_CONTINUE;
        default:  // not provided
            std::fprintf(stderr, "int 0x21: unimplemented call AX=%04X\n", cpu->regs[REG_AX]);
            return RUN_CONTINUE;
    }
}

}  // namespace

int dos_interrupt(Machine* m, uint8_t vector) {
    if (vector == 0x20) return RUN_STOP;  // terminate program
    if (vector == 0x21) return dos_function(m);
    return RUN_CONTINUE;
}
