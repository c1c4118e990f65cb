// DOS directory functions (int 21h AH=1Ah, 3Bh, 47h, 4Eh, 4Fh): the register
// interface around the host file layer's current directory and search.
#include "machine/dos_directory.h"

#include <algorithm>
#include <cstring>

#include "machine/dos_files.h"
#include "machine/host_files.h"
#include "machine/service_regs.h"

namespace {

// Longest directory or pattern text taken from the guest.
constexpr size_t TEXT_MAX_LEN = 1024;

std::string text_at(const CpuCore* cpu, uint16_t segment, uint16_t offset) {
    return read_guest_string(cpu, physical_address(segment, offset), TEXT_MAX_LEN);
}

void search_result(CpuCore* cpu, int result) {
    if (result == 0) {
        set_flag(cpu, FLAG_CF, false);
    } else {
        cpu->regs[REG_AX] = DOS_ERROR_NO_MORE_FILES;
        set_flag(cpu, FLAG_CF, true);
    }
}

}  // namespace

void dos_set_dta(Machine* m) { m->dta_address = physical_address(m->cpu.sregs[SEG_DS], m->cpu.regs[REG_DX]); }

void dos_change_directory(Machine* m) {
    CpuCore* cpu = &m->cpu;
    dir_change(text_at(cpu, cpu->sregs[SEG_DS], cpu->regs[REG_DX]).c_str());
    set_flag(cpu, FLAG_CF, false);
}

void dos_current_directory(Machine* m) {
    CpuCore* cpu = &m->cpu;
    uint32_t to = physical_address(cpu->sregs[SEG_DS], cpu->regs[REG_SI]);
    const char* dir = dos_directory();
    size_t n = std::min<size_t>(std::strlen(dir), 63);
    for (size_t i = 0; i < 64; ++i) phys_write8(cpu, uint32_t(to + i), i < n ? uint8_t(dir[i]) : 0);
    set_flag(cpu, FLAG_CF, false);
}

void dos_find_first(Machine* m) {
    CpuCore* cpu = &m->cpu;
    std::string pattern = text_at(cpu, cpu->sregs[SEG_DS], cpu->regs[REG_DX]);
    search_result(cpu, find_first(m, pattern.c_str(), cpu->regs[REG_CX]));
}

void dos_find_next(Machine* m) { search_result(&m->cpu, find_next(m)); }
