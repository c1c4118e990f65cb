// DOS file handle functions (int 21h AH=3Ch-44h) on the host file table.
// Transfers go straight between the host file and emulated memory; a buffer
// that runs past physical FFFFFh continues at 0, as the address bus wraps.
// Every failure of the host reaches the program: a full disk as the short
// count DOS gives, other write and close failures with CF set.
#include "machine/dos_files.h"

#include <algorithm>
#include <cstdio>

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

// The file handle in BX for a read, write or seek, or 0 after reporting the
// error: 5 for a device or a number outside 1..slot count, 6 for a closed slot.
int handle_of_request(CpuCore* cpu) {
    uint16_t bx = cpu->regs[REG_BX];
    if (bx >= FIRST_DEVICE_HANDLE || bx == 0 || bx > file_table_slots()) {
        fail(cpu, DOS_ERROR_ACCESS_DENIED);
        return 0;
    }
    if (!file_is_open(bx)) {
        fail(cpu, DOS_ERROR_INVALID_HANDLE);
        return 0;
    }
    return bx;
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
        cpu->regs[REG_AX] = uint16_t(h);
        succeed(cpu);
        return;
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
    int r = file_close(m, bx);
    if (r == 0)
        succeed(cpu);
    else
        fail(cpu, r == -1 ? DOS_ERROR_INVALID_HANDLE : uint16_t(-r));
}

void dos_read_file(Machine* m) {
    CpuCore* cpu = &m->cpu;
    int h = handle_of_request(cpu);
    if (!h) return;
    report_count(cpu, transfer_at_ds_dx(cpu, cpu->regs[REG_CX],
                                        [h](uint8_t* p, size_t n) { return file_read(h, p, n); }));
}

void dos_write_file(Machine* m) {
    CpuCore* cpu = &m->cpu;
    int h = handle_of_request(cpu);
    if (!h) return;
    if (cpu->regs[REG_CX] == 0) {  // truncate (or extend) the file to the current position
        int r = file_truncate(h);
        if (r < 0) {
            fail(cpu, uint16_t(-r));
            return;
        }
        cpu->regs[REG_AX] = 0;
        succeed(cpu);
        return;
    }
    report_count(cpu, transfer_at_ds_dx(cpu, cpu->regs[REG_CX],
                                        [h](const uint8_t* p, size_t n) { return file_write(h, p, n); }));
}

void dos_seek_file(Machine* m) {
    CpuCore* cpu = &m->cpu;
    int h = handle_of_request(cpu);
    if (!h) return;
    // CX:DX is a position from the start (AL = 0), a signed distance from the
    // current position or the end otherwise.
    const uint32_t cx_dx = (uint32_t(cpu->regs[REG_CX]) << 16) | cpu->regs[REG_DX];
    int origin = cpu_al(cpu) == 1 ? SEEK_CUR : cpu_al(cpu) == 2 ? SEEK_END : SEEK_SET;
    const int64_t offset = origin == SEEK_SET ? int64_t(cx_dx) : int64_t(int32_t(cx_dx));
    int64_t pos = file_seek(h, offset, origin);
    if (pos < 0) {
        fail(cpu, uint16_t(-pos));
        return;
    }
    cpu->regs[REG_AX] = uint16_t(pos);
    cpu->regs[REG_DX] = uint16_t(uint32_t(pos) >> 16);
    succeed(cpu);
}

void dos_ioctl(Machine* m) {
    CpuCore* cpu = &m->cpu;
    uint16_t ax = cpu->regs[REG_AX];
    if (cpu->regs[REG_BX] >= FIRST_DEVICE_HANDLE) {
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
    }
    fail(cpu, DOS_ERROR_INVALID_FUNCTION);
}
