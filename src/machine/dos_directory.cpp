// DOS directory functions (int 21h AH=1Ah, 3Bh, 47h, 4Eh, 4Fh): the register
// interface around the host file layer's current directory and search, and
// the disk transfer area the search results are written to.
#include "machine/dos_directory.h"

#include <algorithm>
#include <cstring>

#include "machine/dos_files.h"
#include "machine/host_files.h"
#include "machine/service_regs.h"

namespace {

// Longest directory or pattern text taken from the guest.
constexpr size_t TEXT_MAX_LEN = 1024;

// CPU steps a search is charged for each host entry it went through, as DOS
// string output is charged per character: a search of a large folder is
// slow, and the charge ends the emulation thread's slice (and advances a
// headless run's clock) after it instead of letting a guest that searches in
// a loop hold the machine for as long as thousands of steps would.
constexpr uint64_t FIND_STEPS_PER_ENTRY = 64;

std::string text_at(const CpuCore* cpu, uint16_t segment, uint16_t offset) {
    return read_guest_string(cpu, physical_address(segment, offset), TEXT_MAX_LEN);
}

// Fills the found-entry fields of the disk transfer area (offsets 15h-2Ah);
// the search state before them is not written.
void write_entry_to_dta(Machine* m, const FindEntry& e) {
    CpuCore* cpu = &m->cpu;
    const uint32_t dta = m->dta_address;
    phys_write8(cpu, dta + 0x15, uint8_t(e.attribute));
    phys_write16(cpu, dta + 0x16, e.time);
    phys_write16(cpu, dta + 0x18, e.date);
    phys_write32(cpu, dta + 0x1A, e.size);
    size_t n = std::min<size_t>(std::strlen(e.name), 12);
    for (size_t i = 0; i < n; ++i) phys_write8(cpu, uint32_t(dta + 0x1E + i), uint8_t(e.name[i]));
    phys_write8(cpu, uint32_t(dta + 0x1E + n), 0);
}

void search_result(Machine* m, int result, const FindEntry& e) {
    CpuCore* cpu = &m->cpu;
    if (result == 0) {
        write_entry_to_dta(m, e);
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
    int r = dir_change(text_at(cpu, cpu->sregs[SEG_DS], cpu->regs[REG_DX]).c_str());
    if (r != 0) cpu->regs[REG_AX] = uint16_t(r);
    set_flag(cpu, FLAG_CF, r != 0);
}

void dos_current_directory(Machine* m) {
    CpuCore* cpu = &m->cpu;
    uint32_t to = physical_address(cpu->sregs[SEG_DS], cpu->regs[REG_SI]);
    const char* dir = dos_directory();
    size_t n = std::min<size_t>(std::strlen(dir), DOS_DIRECTORY_MAX);
    for (size_t i = 0; i <= size_t(DOS_DIRECTORY_MAX); ++i)
        phys_write8(cpu, uint32_t(to + i), i < n ? uint8_t(dir[i]) : 0);
    set_flag(cpu, FLAG_CF, false);
}

void dos_find_first(Machine* m) {
    CpuCore* cpu = &m->cpu;
    std::string pattern = text_at(cpu, cpu->sregs[SEG_DS], cpu->regs[REG_DX]);
    FindEntry e{};
    uint32_t examined = 0;
    int r = find_first(pattern.c_str(), cpu->regs[REG_CX], &e, &examined);
    cpu->step_count += examined * FIND_STEPS_PER_ENTRY;
    search_result(m, r, e);
}

void dos_find_next(Machine* m) {
    FindEntry e{};
    int r = find_next(&e);
    search_result(m, r, e);
}
