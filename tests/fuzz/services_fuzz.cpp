// libFuzzer target for the interrupt services: random registers into the
// BIOS, DOS, mouse, EMS and host-call services, one call after another on the
// same machine, with its scratch folder as drive C:.
//
// The machine has a program's memory arena (one block at 0100h holding all of
// memory, as the loader leaves it), so memory calls have control blocks to
// work on and to break.
//
// Input: two bytes give the length of a data block, which is placed at
// 2000:0000 (names, buffers, "$" strings); an odd length also makes the data
// block the console's input (as kelo-run --stdin does with its standard
// input), read from its start to its end. Then records of 22 bytes: the
// vector (a byte with bit 7 set is taken as it stands, otherwise it picks one
// of the serviced vectors), a byte whose bits 0 and 1 point DS and ES at the
// data block and whose bit 2 types a key first (character the low byte of BP,
// scan code the high byte's low 7 bits), then AX, BX, CX, DX, SI, DI, BP, DS,
// ES and FLAGS.
//
// The scratch folder always holds BIG, a folder of many entries for the
// directory search: files of every spelling and length around 8.3, a
// subfolder SUB of its own, and links that lead back up, to the root of the
// host and round in a loop (the seed corpus changes into it and searches).
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "fuzz_support.h"
#include "machine/dos.h"
#include "machine/ems.h"
#include "machine/headless.h"
#include "machine/interrupt.h"
#include "machine/keyboard.h"
#include "machine/memory_map.h"
#include "machine/timer_tick.h"

namespace {

constexpr uint16_t DATA_SEGMENT = 0x2000;
constexpr size_t RECORD_BYTES = 22;
constexpr int MAX_CALLS = 64;
// clang-format off
constexpr uint8_t VECTORS[] = {0x10, 0x16, 0x21, 0x33, 0x67, 0xA5, 0x20, 0x08, 0x1C,
                               0x11, 0x12, 0x1A, 0x13, 0x14, 0x15, 0x17, 0x2F, 0x05};
// clang-format on

uint16_t word_at(const uint8_t* d) { return uint16_t(d[0] | (d[1] << 8)); }

// BIG, made again whenever the scratch folder was emptied.
void make_big_folder(const std::string& scratch) {
    namespace fs = std::filesystem;
    const fs::path big = fs::path(scratch) / "BIG";
    if (fs::exists(big)) return;
    std::error_code ignored;
    fs::create_directories(big / "SUB", ignored);
    static const char* const FORMS[] = {"F%04d.TXT", "f%04d.zzt", "LONGNAME%04d.TEXT",
                                        "A.B.%04d",  "%04d",      "x%04d."};
    for (int i = 0; i < 3000; i++) {
        char name[32];
        std::snprintf(name, sizeof name, FORMS[i % 6], i);
        std::ofstream(big / name) << i;
        if (i % 4 == 0) std::ofstream(big / "SUB" / name) << i;
    }
    symlink("..", (big / "UP").c_str());
    symlink("/", (big / "HOSTROOT").c_str());
    symlink("LOOP", (big / "LOOP").c_str());
    symlink("../SUB", (big / "SUB" / "SIBLING").c_str());
}

// The data block as console input.
struct BlockInput {
    const uint8_t* data;
    size_t size;
    size_t next;
    static int read(void* self) {
        BlockInput* in = static_cast<BlockInput*>(self);
        return in->next < in->size ? in->data[in->next++] : -1;
    }
    static int peek(void* self) {
        const BlockInput* in = static_cast<const BlockInput*>(self);
        return in->next < in->size ? in->data[in->next] : -1;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = fuzz::scratch_dir();
    fuzz::tidy_scratch(256);
    make_big_folder(dir);
    if (size < 2) return 0;
    size_t block = word_at(data) % 4096;
    data += 2;
    size -= 2;
    if (block > size) block = size;

    HeadlessMachine pc(dir);
    CpuCore* cpu = pc.cpu();
    Machine* m = pc.machine();
    dos_program_start(m, memmap::PSP_SEGMENT, 736 * 64);
    std::memcpy(cpu->ram + DATA_SEGMENT * 16, data, block);
    BlockInput input{data, block, 0};
    if (block & 1) m->dos.console_input = DosConsoleInput{BlockInput::read, BlockInput::peek, &input};
    data += block;
    size -= block;

    for (int call = 0; call < MAX_CALLS && size >= RECORD_BYTES;
         call++, data += RECORD_BYTES, size -= RECORD_BYTES) {
        uint8_t vector = data[0] & 0x80 ? data[0] : VECTORS[data[0] % sizeof VECTORS];
        const uint8_t* r = data + 2;
        cpu->regs[REG_AX] = word_at(r);
        cpu->regs[REG_BX] = word_at(r + 2);
        cpu->regs[REG_CX] = word_at(r + 4);
        cpu->regs[REG_DX] = word_at(r + 6);
        cpu->regs[REG_SI] = word_at(r + 8);
        cpu->regs[REG_DI] = word_at(r + 10);
        cpu->regs[REG_BP] = word_at(r + 12);
        cpu->sregs[SEG_DS] = data[1] & 1 ? DATA_SEGMENT : word_at(r + 14);
        cpu->sregs[SEG_ES] = data[1] & 2 ? DATA_SEGMENT : word_at(r + 16);
        cpu->flags = uint16_t(word_at(r + 18) | 0xF002);
        if (data[1] & 4) key_buffer_append(m, KeyEntry{uint8_t(r[12]), int16_t(r[13] & 0x7F)});
        if (machine_interrupt(cpu, vector) == RUN_STOP) break;
        if (call % 8 == 7) timer_tick(pc.machine());
    }
    ems_release_all(pc.machine());
    return 0;
}
