// DOS services: interrupt 20h (terminate) and the interrupt 21h functions
// ordinary DOS programs need, answered by host code with no DOS kernel in
// emulated memory: the console (dos_console), the clock (with idle detection)
// and the date, vectors, version, files and directories (dos_files,
// dos_directory), memory (dos_memory), the extended error and return codes
// (dos_system) and the exits. Every other function prints one line and
// changes nothing.
//
// Deliberately not provided: resident programs (they stop the machine),
// FCBs, program execution.
#include "machine/dos.h"

#include <cstdio>

#include "machine/dos_console.h"
#include "machine/dos_directory.h"
#include "machine/dos_files.h"
#include "machine/dos_handles.h"
#include "machine/dos_memory.h"
#include "machine/dos_system.h"
#include "machine/idle_detect.h"
#include "machine/memory_map.h"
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
        console_put(m, c);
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
    dos_keep_day(m);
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

// The functions that always report in CF, and AX on failure: what 59h
// tells about is the last of these that failed.
bool reports_errors(uint8_t ah) {
    switch (ah) {
        case 0x3B:
        case 0x3C:
        case 0x3D:
        case 0x3E:
        case 0x3F:
        case 0x40:
        case 0x42:
        case 0x44:
        case 0x45:
        case 0x46:
        case 0x47:
        case 0x48:
        case 0x49:
        case 0x4A:
        case 0x4E:
        case 0x4F: return true;
        default: return false;
    }
}

int dos_call(Machine* m, uint8_t ah) {
    CpuCore* cpu = &m->cpu;
    switch (ah) {
        case 0x00:  // terminate program
            dos_note_exit(m, DOS_EXIT_NORMAL, 0);
            return RUN_STOP;
        case 0x01:  // character input with echo
        case 0x02:  // character output
        case 0x06:  // direct console input and output
        case 0x07:  // direct character input
        case 0x08:  // character input
        case 0x0A:  // buffered line input
        case 0x0B:  // input status
        case 0x0C:  // flush the type-ahead, then input
            return dos_console_function(m, ah);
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
        case 0x2A:  // get date
            dos_get_date(m);
            return RUN_CONTINUE;
        case 0x2B:  // set date
            dos_set_date(m);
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
            dos_note_exit(m, DOS_EXIT_RESIDENT, cpu_al(cpu));
            return RUN_STOP;
        case 0x33:  // Ctrl-Break state: kept, never acted on
            dos_break_state(m);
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
        case 0x3F:  // read file (the console may wait for a line)
            return dos_read_file(m);
        case 0x40:  // write file (CX = 0: truncate)
            dos_write_file(m);
            return RUN_CONTINUE;
        case 0x42:  // move file pointer
            dos_seek_file(m);
            return RUN_CONTINUE;
        case 0x44:  // IOCTL
            dos_ioctl(m);
            return RUN_CONTINUE;
        case 0x45:  // duplicate handle
            dos_duplicate_handle(m);
            return RUN_CONTINUE;
        case 0x46:  // force duplicate handle
            dos_force_duplicate(m);
            return RUN_CONTINUE;
        case 0x47:  // get current directory
            dos_current_directory(m);
            return RUN_CONTINUE;
        case 0x48:  // allocate memory
            dos_allocate_memory(m);
            return RUN_CONTINUE;
        case 0x49:  // free memory
            dos_free_memory(m);
            return RUN_CONTINUE;
        case 0x4A:  // resize memory block
            dos_resize_memory(m);
            return RUN_CONTINUE;
        case 0x4C:  // terminate with return code
            dos_note_exit(m, DOS_EXIT_NORMAL, cpu_al(cpu));
            return RUN_STOP;
        case 0x4D:  // return code of the program that ended last
            dos_get_return_code(m);
            return RUN_CONTINUE;
        case 0x4E:  // find first matching file
            dos_find_first(m);
            return RUN_CONTINUE;
        case 0x4F:  // find next matching file
            dos_find_next(m);
            return RUN_CONTINUE;
        case 0x51:  // current PSP (the older, undocumented call)
        case 0x62:  // current PSP
            cpu->regs[REG_BX] = m->dos.psp_segment;
            return RUN_CONTINUE;
        case 0x59:  // extended error
            dos_extended_error(m);
            return RUN_CONTINUE;
        default:  // not provided
            std::fprintf(stderr, "int 0x21: unimplemented call AX=%04X\n", cpu->regs[REG_AX]);
            return RUN_CONTINUE;
    }
}

// The strings of the environment, each ended by a 0 byte, then a 0 byte, the
// word 1 and the program's name, as DOS 3 builds it.
constexpr const char* ENVIRONMENT_STRINGS[] = {"PATH=C:\\", "COMSPEC=C:\\COMMAND.COM"};
constexpr uint16_t PSP_ENVIRONMENT = 0x2C;

void write_environment(Machine* m, uint16_t segment, const char* program_name) {
    CpuCore* cpu = &m->cpu;
    const uint32_t start = uint32_t(segment) << 4;
    const uint32_t end = start + uint32_t(DOS_ENVIRONMENT_PARAGRAPHS) * 16 - 1;  // room for the last 0
    uint32_t a = start;
    auto put = [&](uint8_t c) {
        if (a < end) phys_write8(cpu, a++, c);
    };
    for (const char* s : ENVIRONMENT_STRINGS) {
        for (; *s; ++s) put(uint8_t(*s));
        put(0);
    }
    put(0);
    put(1);
    put(0);
    for (const char* s = program_name; *s; ++s) put(uint8_t(*s));
    phys_write8(cpu, a, 0);
    while (++a <= end) phys_write8(cpu, a, 0);
}

int dos_function(Machine* m) {
    CpuCore* cpu = &m->cpu;
    const uint8_t ah = cpu_ah(cpu);
    int r = dos_call(m, ah);
    if (r != RUN_YIELD && reports_errors(ah) && (cpu->flags & FLAG_CF)) dos_note_error(m, cpu->regs[REG_AX]);
    return r;
}

}  // namespace

int dos_interrupt(Machine* m, uint8_t vector) {
    if (vector == 0x20) {  // terminate program
        dos_note_exit(m, DOS_EXIT_NORMAL, 0);
        return RUN_STOP;
    }
    if (vector == 0x21) return dos_function(m);
    return RUN_CONTINUE;
}

void dos_init(Machine* m) {
    dos_handles_init(m);
    m->dos.psp_segment = memmap::PSP_SEGMENT;
}

void dos_program_start(Machine* m, uint16_t psp, uint32_t top, const char* program_name) {
    m->dos.psp_segment = psp;
    m->dos.exited = 0;
    dos_handles_restore_standard(m);
    dos_memory_init(m, psp, top, DOS_ENVIRONMENT_PARAGRAPHS);
    if (m->dos.arena_first != 0 && m->dos.arena_first + 1 + DOS_ENVIRONMENT_PARAGRAPHS < psp) {
        const uint16_t environment = uint16_t(m->dos.arena_first + 1);
        write_environment(m, environment, program_name ? program_name : "C:\\PROGRAM.COM");
        phys_write16(&m->cpu, physical_address(psp, PSP_ENVIRONMENT), environment);
    }
    console_reset(m);
}
