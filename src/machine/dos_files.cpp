// DOS file handle functions (int 21h AH=3Ch-44h) on the host file table.
// Transfers go straight between the host stream and emulated memory; a buffer
// that runs past physical FFFFFh continues at 0, as the address bus wraps.
// Reads and writes may follow each other on one handle without a seek in
// between (DOS allows it, C streams need a repositioning call, made here).
#include "machine/dos_files.h"

#include <unistd.h>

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

// The stream of a file handle in BX, or null after reporting the error: 5 for
// a number outside 1..slot count, 6 for a closed slot.
FILE* handle_stream(CpuCore* cpu) {
    uint16_t bx = cpu->regs[REG_BX];
    if (bx == 0 || bx > file_table_slots()) {
        fail(cpu, DOS_ERROR_ACCESS_DENIED);
        return nullptr;
    }
    FILE* f = file_stream(bx);
    if (!f) fail(cpu, DOS_ERROR_INVALID_HANDLE);
    return f;
}

// The stream of the file handle in BX for a read, write or seek, or null
// after reporting the error; the device handles take no transfers here.
FILE* file_stream_of_request(CpuCore* cpu) {
    if (cpu->regs[REG_BX] >= FIRST_DEVICE_HANDLE) {
        fail(cpu, DOS_ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return handle_stream(cpu);
}

// Moves CX bytes between the stream and DS:DX, continuing at physical 0 when
// the buffer runs past FFFFFh. Returns the bytes moved.
template <typename Transfer>
size_t transfer_at_ds_dx(CpuCore* cpu, size_t want, Transfer transfer) {
    uint32_t address = physical_address(cpu->sregs[SEG_DS], cpu->regs[REG_DX]);
    size_t first = std::min<size_t>(want, RAM_SIZE - address);
    size_t done = transfer(cpu->ram + address, first);
    if (done == first && want > first) done += transfer(cpu->ram, want - first);
    return done;
}

// Lets the next transfer go either way on a stream.
void reposition(FILE* f) {
    std::fseek(f, 0, SEEK_CUR);
    std::clearerr(f);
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

void dos_create_file(Machine* m) {
    CpuCore* cpu = &m->cpu;
    std::string name = name_at_ds_dx(cpu);
    int h = file_open(m, name.c_str(), FILE_OPEN_CREATE);
    if (h >= 1) {
        cpu->regs[REG_AX] = uint16_t(h);
        succeed(cpu);
        return;
    }
    std::fprintf(stderr, "creat: file not found: %s\n", name.c_str());
    fail(cpu, DOS_ERROR_FILE_NOT_FOUND);
}

void dos_open_file(Machine* m) {
    CpuCore* cpu = &m->cpu;
    std::string name = name_at_ds_dx(cpu);
    if (name == "EMMXXXX0") {
        cpu->regs[REG_AX] = EMS_DEVICE_HANDLE;
        succeed(cpu);
        return;
    }
    int h = file_open(m, name.c_str(), cpu_al(cpu));
    if (h >= 1) {
        cpu->regs[REG_AX] = uint16_t(h);
        succeed(cpu);
        return;
    }
    std::fprintf(stderr, "open: file not found: %s\n", name.c_str());
    fail(cpu, DOS_ERROR_FILE_NOT_FOUND);
}

void dos_close_file(Machine* m) {
    CpuCore* cpu = &m->cpu;
    uint16_t bx = cpu->regs[REG_BX];
    if (bx >= FIRST_DEVICE_HANDLE) {
        succeed(cpu);
        return;
    }
    if (file_close(m, bx) == 0)
        succeed(cpu);
    else
        fail(cpu, DOS_ERROR_INVALID_HANDLE);
}

void dos_read_file(Machine* m) {
    CpuCore* cpu = &m->cpu;
    FILE* f = file_stream_of_request(cpu);
    if (!f) return;
    reposition(f);
    size_t got = transfer_at_ds_dx(cpu, cpu->regs[REG_CX],
                                   [f](uint8_t* p, size_t n) { return std::fread(p, 1, n, f); });
    cpu->regs[REG_AX] = uint16_t(got);
    succeed(cpu);
}

void dos_write_file(Machine* m) {
    CpuCore* cpu = &m->cpu;
    FILE* f = file_stream_of_request(cpu);
    if (!f) return;
    size_t want = cpu->regs[REG_CX];
    if (want == 0) {
        // Truncate (or extend) the file to the current position.
        std::fflush(f);
        long pos = std::ftell(f);
        if (pos < 0 || ftruncate(fileno(f), pos) != 0) {
            fail(cpu, DOS_ERROR_ACCESS_DENIED);
            return;
        }
        cpu->regs[REG_AX] = 0;
        succeed(cpu);
        return;
    }
    reposition(f);
    size_t put = transfer_at_ds_dx(cpu, want, [f](uint8_t* p, size_t n) { return std::fwrite(p, 1, n, f); });
    // Another handle on the same file must see the data at once, as under DOS.
    std::fflush(f);
    cpu->regs[REG_AX] = uint16_t(put);
    succeed(cpu);
}

void dos_seek_file(Machine* m) {
    CpuCore* cpu = &m->cpu;
    FILE* f = file_stream_of_request(cpu);
    if (!f) return;
    int32_t offset = int32_t((uint32_t(cpu->regs[REG_CX]) << 16) | cpu->regs[REG_DX]);
    int origin = cpu_al(cpu) == 1 ? SEEK_CUR : cpu_al(cpu) == 2 ? SEEK_END : SEEK_SET;
    if (std::fseek(f, long(offset), origin) != 0) {
        fail(cpu, DOS_ERROR_ACCESS_DENIED);
        return;
    }
    long pos = std::ftell(f);
    if (pos < 0) {
        fail(cpu, DOS_ERROR_ACCESS_DENIED);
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
