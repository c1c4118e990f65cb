// DOS file handle functions (int 21h AH=3Ch-46h) on the DOS handle table:
// files through the host file table, the console through dos_console, AUX
// and PRN as devices that take every write and read as at their end.
// Transfers go straight between the host file and emulated memory; a buffer
// that runs past physical FFFFFh continues at 0, as the address bus wraps.
// Every failure of the host reaches the program: a full disk as the short
// count DOS gives, other write and close failures with CF set.
#include "machine/dos_files.h"

#include <algorithm>
#include <cstdio>

#include "machine/dos_console.h"
#include "machine/dos_handles.h"
#include "machine/host_files.h"
#include "machine/service_regs.h"

namespace {

// Longest file name taken from the guest; anything longer fails the path limit anyway.
constexpr size_t NAME_MAX_LEN = 1024;

void succeed(CpuCore* cpu) { set_flag(cpu, FLAG_CF, false); }
void fail(CpuCore* cpu, uint16_t error) {
    cpu->regs[REG_AX] = error;
    set_flag(cpu, FLAG_CF, true);
}

std::string name_at_ds_dx(const CpuCore* cpu) {
    return read_guest_string(cpu, physical_address(cpu->sregs[SEG_DS], cpu->regs[REG_DX]), NAME_MAX_LEN);
}

// What BX names for a read, write or seek, or null after reporting the
// error: 5 for a device handle above EFFFh (the EMS driver moves no data), 6
// for a handle that is not open.
const DosHandle* handle_of_request(Machine* m) {
    CpuCore* cpu = &m->cpu;
    uint16_t bx = cpu->regs[REG_BX];
    if (bx >= FIRST_DEVICE_HANDLE) {
        fail(cpu, DOS_ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const DosHandle* e = dos_handle(m, bx);
    if (!e) fail(cpu, DOS_ERROR_INVALID_HANDLE);
    return e;
}

// The DX bits IOCTL 4400h reports for a device: a character device (bit 7)
// that is not at its end (bit 6); CON is also standard input and output
// (bits 0 and 1) with the fast output call (bit 4).
constexpr uint16_t DEVICE_RAW = 0x0020;  // raw (binary) mode of a character device

uint16_t device_information(uint8_t kind) {
    switch (kind) {
        case DOS_HANDLE_CON: return 0x80D3;
        case DOS_HANDLE_PRN: return 0xA8C0;
        default: return 0x80C0;
    }
}

// Moves CX bytes between the file and DS:DX, continuing at physical 0 when the
// buffer runs past FFFFFh. Returns the bytes moved, or the negated DOS error
// when nothing moved.
template <typename Transfer>
long transfer_at_ds_dx(CpuCore* cpu, size_t want, Transfer transfer) {
    uint32_t address = physical_address(cpu->sregs[SEG_DS], cpu->regs[REG_DX]);
    size_t first = std::min<size_t>(want, RAM_SIZE - address);
    long done = transfer(cpu->ram + address, first);
    if (done == long(first) && want > first) {
        long more = transfer(cpu->ram, want - first);
        if (more > 0) done += more;
    }
    return done;
}

// AX and CF after a transfer: the count, or the error.
void report_count(CpuCore* cpu, long result) {
    if (result < 0) {
        fail(cpu, uint16_t(-result));
        return;
    }
    cpu->regs[REG_AX] = uint16_t(result);
    succeed(cpu);
}

const char* error_text(int error) {
    switch (error) {
        case DOS_ERROR_PATH_NOT_FOUND: return "path not found";
        case DOS_ERROR_TOO_MANY_OPEN_FILES: return "too many open files";
        case DOS_ERROR_ACCESS_DENIED: return "access denied";
        default: return "file not found";
    }
}

// Create and open share their end: the handle in AX, or the error and its line.
void open_with(Machine* m, const char* what, const std::string& name, int32_t flags) {
    CpuCore* cpu = &m->cpu;
    int h = file_open(m, name.c_str(), flags);
    if (h >= 1) {
        int handle = dos_handle_for_file(m, h);
        if (handle >= 0) {
            cpu->regs[REG_AX] = uint16_t(handle);
            succeed(cpu);
            return;
        }
        file_close(m, h);
        h = -DOS_ERROR_TOO_MANY_OPEN_FILES;
    }
    int error = h < 0 ? -h : DOS_ERROR_FILE_NOT_FOUND;
    std::fprintf(stderr, "%s: %s: %s\n", what, error_text(error), name.c_str());
    fail(cpu, uint16_t(error));
}

}  // namespace

std::string read_guest_string(const CpuCore* cpu, uint32_t address, size_t max_len) {
    std::string s;
    for (size_t i = 0; i < max_len; ++i) {
        uint8_t c = cpu->ram[(address + i) & ADDRESS_MASK];
        if (c == 0) break;
        s += char(c);
    }
    return s;
}

void dos_create_file(Machine* m) { open_with(m, "creat", name_at_ds_dx(&m->cpu), FILE_OPEN_CREATE); }

void dos_open_file(Machine* m) {
    CpuCore* cpu = &m->cpu;
    std::string name = name_at_ds_dx(cpu);
    if (name == "EMMXXXX0") {
        cpu->regs[REG_AX] = EMS_DEVICE_HANDLE;
        succeed(cpu);
        return;
    }
    open_with(m, "open", name, cpu_al(cpu));
}

void dos_close_file(Machine* m) {
    CpuCore* cpu = &m->cpu;
    uint16_t bx = cpu->regs[REG_BX];
    if (bx >= FIRST_DEVICE_HANDLE) {
        succeed(cpu);
        return;
    }
    int r = dos_handle_close(m, bx);
    if (r == 0)
        succeed(cpu);
    else
        fail(cpu, uint16_t(-r));
}

int dos_read_file(Machine* m) {
    CpuCore* cpu = &m->cpu;
    const DosHandle* e = handle_of_request(m);
    if (!e) return RUN_CONTINUE;
    switch (e->kind) {
        case DOS_HANDLE_CON: {
            long got =
                console_read(m, physical_address(cpu->sregs[SEG_DS], cpu->regs[REG_DX]), cpu->regs[REG_CX]);
            if (got < 0) return RUN_YIELD;  // waiting for the line, marked as blocked on input
            report_count(cpu, got);
            return RUN_CONTINUE;
        }
        case DOS_HANDLE_FILE: {
            int h = e->file;
            report_count(cpu, transfer_at_ds_dx(cpu, cpu->regs[REG_CX],
                                                [h](uint8_t* p, size_t n) { return file_read(h, p, n); }));
            return RUN_CONTINUE;
        }
        default: report_count(cpu, 0); return RUN_CONTINUE;  // AUX and PRN: at their end
    }
}

void dos_write_file(Machine* m) {
    CpuCore* cpu = &m->cpu;
    const DosHandle* e = handle_of_request(m);
    if (!e) return;
    const uint16_t n = cpu->regs[REG_CX];
    if (e->kind == DOS_HANDLE_CON) {
        uint32_t from = physical_address(cpu->sregs[SEG_DS], cpu->regs[REG_DX]);
        for (uint32_t i = 0; i < n; ++i) console_put(m, phys_read8(cpu, from + i));
        cpu->step_count += n;  // the teletype's work, as for AH=09h
        report_count(cpu, n);
        return;
    }
    if (e->kind != DOS_HANDLE_FILE) {  // AUX and PRN take everything
        report_count(cpu, n);
        return;
    }
    int h = e->file;
    if (n == 0) {  // truncate (or extend) the file to the current position
        int r = file_truncate(h);
        if (r < 0) {
            fail(cpu, uint16_t(-r));
            return;
        }
        cpu->regs[REG_AX] = 0;
        succeed(cpu);
        return;
    }
    report_count(cpu,
                 transfer_at_ds_dx(cpu, n, [h](const uint8_t* p, size_t k) { return file_write(h, p, k); }));
}

void dos_seek_file(Machine* m) {
    CpuCore* cpu = &m->cpu;
    const DosHandle* e = handle_of_request(m);
    if (!e) return;
    int64_t pos = 0;  // a device stays at 0
    if (e->kind == DOS_HANDLE_FILE) {
        // CX:DX is a position from the start (AL = 0), a signed distance from
        // the current position or the end otherwise.
        const uint32_t cx_dx = (uint32_t(cpu->regs[REG_CX]) << 16) | cpu->regs[REG_DX];
        int origin = cpu_al(cpu) == 1 ? SEEK_CUR : cpu_al(cpu) == 2 ? SEEK_END : SEEK_SET;
        const int64_t offset = origin == SEEK_SET ? int64_t(cx_dx) : int64_t(int32_t(cx_dx));
        pos = file_seek(e->file, offset, origin);
        if (pos < 0) {
            fail(cpu, uint16_t(-pos));
            return;
        }
    }
    cpu->regs[REG_AX] = uint16_t(pos);
    cpu->regs[REG_DX] = uint16_t(uint32_t(pos) >> 16);
    succeed(cpu);
}

void dos_ioctl(Machine* m) {
    CpuCore* cpu = &m->cpu;
    uint16_t ax = cpu->regs[REG_AX];
    uint16_t bx = cpu->regs[REG_BX];
    if (bx >= FIRST_DEVICE_HANDLE) {
        if (ax == 0x4400) {  // device information: a character device
            cpu->regs[REG_DX] = 0x0080;
            succeed(cpu);
            return;
        }
        if (ax == 0x4407) {  // output status: ready
            set_reg_low(cpu, REG_AX, 0xFF);
            succeed(cpu);
            return;
        }
        fail(cpu, DOS_ERROR_INVALID_FUNCTION);
        return;
    }
    const DosHandle* e = dos_handle(m, bx);
    if (!e) {
        fail(cpu, DOS_ERROR_INVALID_HANDLE);
        return;
    }
    if (e->kind == DOS_HANDLE_FILE) {  // not provided for files
        fail(cpu, DOS_ERROR_INVALID_FUNCTION);
        return;
    }
    switch (ax) {
        case 0x4400:
            cpu->regs[REG_DX] = device_information(e->kind);
            if (e->kind == DOS_HANDLE_CON && m->dos.con_raw) cpu->regs[REG_DX] |= DEVICE_RAW;
            break;
        case 0x4401:  // set device information: CON's raw mode
            if (e->kind == DOS_HANDLE_CON) m->dos.con_raw = (cpu->regs[REG_DX] & DEVICE_RAW) != 0;
            break;
        case 0x4406:  // input status
            set_reg_low(cpu, REG_AX, e->kind == DOS_HANDLE_CON && console_input_ready(m) ? 0xFF : 0x00);
            break;
        case 0x4407: set_reg_low(cpu, REG_AX, 0xFF); break;  // output status: ready
        default: fail(cpu, DOS_ERROR_INVALID_FUNCTION); return;
    }
    succeed(cpu);
}

void dos_duplicate_handle(Machine* m) {
    CpuCore* cpu = &m->cpu;
    int r = dos_handle_duplicate(m, cpu->regs[REG_BX]);
    if (r < 0) {
        fail(cpu, uint16_t(-r));
        return;
    }
    cpu->regs[REG_AX] = uint16_t(r);
    succeed(cpu);
}

void dos_force_duplicate(Machine* m) {
    CpuCore* cpu = &m->cpu;
    int r = dos_handle_force(m, cpu->regs[REG_BX], cpu->regs[REG_CX]);
    if (r < 0)
        fail(cpu, uint16_t(-r));
    else
        succeed(cpu);
}
