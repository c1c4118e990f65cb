// The DOS program loader for COM and MZ EXE files.
//
// The PSP gets only what programs here read from it: the top of memory at
// offset 2, the environment's segment at 2Ch (dos_program_start) and the
// command tail at 80h (no INT 20h at offset 0, no CR after the tail). Only the EXE header fields that place
// the image are used; minimum and maximum allocation, checksum and overlay number are ignored: the program's
// memory block holds all of memory, as DOS gives it to nearly every program, and the program shrinks it
// itself.
#include "machine/loader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "machine/dos.h"
#include "machine/memory_map.h"
#include "machine/service_regs.h"

namespace {

constexpr uint16_t LOAD_SEGMENT = memmap::IMAGE_ADDRESS >> 4;  // 0110h, right behind the PSP
constexpr uint32_t PSP_MEMORY_TOP = memmap::PSP_ADDRESS + 0x02;
constexpr uint32_t PSP_TAIL = memmap::PSP_ADDRESS + 0x80;
constexpr int MAX_TAIL = 126;
constexpr size_t MAX_COM_BYTES = 0xFF00;  // up to the end of segment 0100h
constexpr uint32_t MEMORY_AFTER_IMAGE_START = RAM_SIZE - memmap::IMAGE_ADDRESS;

// A little-endian header word; bytes past the end of the file read as 0.
uint16_t file_word(FILE* f, long offset) {
    if (std::fseek(f, offset, SEEK_SET) != 0) return 0;
    int lo = std::fgetc(f);
    int hi = lo == EOF ? EOF : std::fgetc(f);
    return uint16_t((lo == EOF ? 0 : lo) | (hi == EOF ? 0 : hi) << 8);
}

// PSP fields shared by both formats: top of memory, command tail, DTA; and
// the program's memory block, which holds all of memory.
// The name as the environment shows it: on drive C: (unless it names its
// drive), in upper case.
std::string environment_name(const char* name) {
    std::string n = name && *name ? name : "PROGRAM.COM";
    if (!(n.size() > 2 && n[1] == ':' && n[2] == '\\')) n = "C:\\" + n;
    for (char& c : n) c = char(std::toupper(uint8_t(c)));
    return n;
}

void build_psp(Machine* m, const char* tail, const char* name) {
    const uint32_t top = uint32_t(phys_read16(&m->cpu, memmap::BDA_MEMORY_KB)) * 64;
    phys_write16(&m->cpu, PSP_MEMORY_TOP, uint16_t(top));
    dos_program_start(m, memmap::PSP_SEGMENT, top, environment_name(name).c_str());
    size_t length = tail ? std::strlen(tail) : 0;
    if (length == 0) {
        m->cpu.ram[PSP_TAIL] = 0;
    } else {
        size_t k = std::min<size_t>(length, MAX_TAIL);
        m->cpu.ram[PSP_TAIL] = uint8_t(k + 1);
        m->cpu.ram[PSP_TAIL + 1] = ' ';
        std::memcpy(m->cpu.ram + PSP_TAIL + 2, tail, k);
    }
    m->dta_address = PSP_TAIL;
}

bool is_exe(FILE* f) {
    if (std::fseek(f, 0, SEEK_SET) != 0) return false;
    return std::fgetc(f) == 'M' && std::fgetc(f) == 'Z';
}

int load_exe(Machine* m, FILE* f, const char* tail, const char* name) {
    uint16_t last_page_bytes = file_word(f, 0x02);
    uint16_t pages = file_word(f, 0x04);
    uint16_t relocation_count = file_word(f, 0x06);
    uint16_t header_paragraphs = file_word(f, 0x08);
    uint16_t ss = file_word(f, 0x0E);
    uint16_t sp = file_word(f, 0x10);
    uint16_t ip = file_word(f, 0x14);
    uint16_t cs = file_word(f, 0x16);
    uint16_t relocation_table = file_word(f, 0x18);

    CpuCore& cpu = m->cpu;
    cpu.sregs[SEG_CS] = uint16_t(cs + LOAD_SEGMENT);
    cpu.sregs[SEG_SS] = uint16_t(ss + LOAD_SEGMENT);
    cpu.sregs[SEG_DS] = memmap::PSP_SEGMENT;
    cpu.sregs[SEG_ES] = memmap::PSP_SEGMENT;
    cpu.ip = ip;
    cpu.regs[REG_SP] = sp;
    build_psp(m, tail, name);

    bool bad = false;
    long image_length = long(pages) * 512 - (last_page_bytes != 0 ? 512 - long(last_page_bytes) : 0) -
                        long(header_paragraphs) * 16;
    size_t loaded = 0;
    if (image_length <= 0) {
        bad = true;  // nothing to load
    } else {
        size_t wanted = size_t(image_length);
        if (wanted > MEMORY_AFTER_IMAGE_START) {
            wanted = MEMORY_AFTER_IMAGE_START;  // never past the last byte of the megabyte
            bad = true;
        }
        if (std::fseek(f, long(header_paragraphs) * 16, SEEK_SET) == 0) {
            loaded = std::fread(cpu.ram + memmap::IMAGE_ADDRESS, 1, wanted, f);
        }
        if (loaded < size_t(image_length)) bad = true;
    }

    // Relocation entries (offset, segment) name words of the image that hold
    // segment values relative to the image start. An entry the file does not
    // hold in full is skipped rather than taken as 0000:0000.
    if (relocation_count > 0) {
        std::vector<uint8_t> table(size_t(relocation_count) * 4);
        size_t got = 0;
        if (std::fseek(f, relocation_table, SEEK_SET) == 0)
            got = std::fread(table.data(), 1, table.size(), f);
        if (got < table.size()) bad = true;
        for (size_t e = 0; e + 4 <= got; e += 4) {
            uint32_t offset = table[e] | table[e + 1] << 8;
            uint32_t segment = table[e + 2] | table[e + 3] << 8;
            uint32_t target = memmap::IMAGE_ADDRESS + segment * 16 + offset;
            if (target > ADDRESS_MASK) bad = true;  // wraps to the start of memory, as the 8086 would
            phys_write16(&m->cpu, target, uint16_t(phys_read16(&m->cpu, target) + LOAD_SEGMENT));
        }
    }
    return bad ? LOAD_BAD_EXE : int(loaded);
}

int load_com(Machine* m, FILE* f, const char* tail, const char* name) {
    build_psp(m, tail, name);
    CpuCore& cpu = m->cpu;
    cpu.regs[REG_SP] = 0xFFFE;
    cpu.sregs[SEG_ES] = cpu.sregs[SEG_CS] = cpu.sregs[SEG_SS] = cpu.sregs[SEG_DS] = memmap::PSP_SEGMENT;
    cpu.ip = 0x0100;
    int n = -1;
    if (f && std::fseek(f, 0, SEEK_SET) == 0) {
        n = int(std::fread(cpu.ram + memmap::IMAGE_ADDRESS, 1, MAX_COM_BYTES, f));
    }
    std::fprintf(stderr, "wrote %d bytes to %d\n", n, int(memmap::IMAGE_ADDRESS));
    return f ? n : LOAD_CANNOT_OPEN;
}

}  // namespace

int load_program_stream(Machine* m, FILE* file, const char* tail, const char* name) {
    if (file && is_exe(file)) return load_exe(m, file, tail, name);
    return load_com(m, file, tail, name);
}

int load_program(Machine* m, const char* path, const char* tail) {
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    struct stat st;
    if (f && (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode))) {
        std::fclose(f);  // a directory opens but holds no program
        f = nullptr;
    }
    int result = load_program_stream(m, f, tail, path ? dos_program_name(path).c_str() : nullptr);
    if (f) std::fclose(f);
    return result;
}

std::string dos_program_name(const std::string& host_path) {
    size_t slash = host_path.find_last_of('/');
    return environment_name(host_path.substr(slash == std::string::npos ? 0 : slash + 1).c_str());
}
