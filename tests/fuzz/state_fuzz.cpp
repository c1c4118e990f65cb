// libFuzzer target for the save-state reader.
//
// A real state is 1 MB of memory and more, too big for the fuzzer to make
// up, so most inputs are edits of one: a headless machine with a program
// loaded, EMS pages mapped, a file open and a directory search under way is
// written down once, and the input says how to change that state. Input byte
// 0 picks the form:
//   below F0h: bytes 1-3 cut the state to (value mod its size + 16) bytes
//     when byte 0 is odd, then each 4 bytes (3 of offset, 1 of value) set a
//     byte; the offsets count the state without its memory section's body,
//     where nothing is checked, so that every edit lands on a field;
//   F0h and up: the rest of the input is the whole state file.
// A state that loads is run for a few milliseconds, then the original is
// loaded back (which must succeed: a refused load changes nothing).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "machine/ems.h"
#include "machine/file_table.h"
#include "machine/headless.h"
#include "machine/host_files.h"

namespace {

// A COM program that reads keys for ever (INT 16h AH=00h; JMP back).
const uint8_t PROGRAM[] = {0x30, 0xE4, 0xCD, 0x16, 0xEB, 0xFA};

struct Base {
    std::unique_ptr<HeadlessMachine> pc;
    std::vector<uint8_t> state;
    size_t memory_body = 0;  // offset of the memory section's body
};

Base& base() {
    static Base b = [] {
        Base made;
        const std::string dir = fuzz::scratch_dir() + "/state";
        std::filesystem::create_directories(dir);
        {
            std::ofstream(dir + "/KEYS.COM", std::ios::binary)
                .write(reinterpret_cast<const char*>(PROGRAM), sizeof PROGRAM);
            std::ofstream(dir + "/DATA.TXT") << "fuzzing the state reader";
        }
        made.pc = std::make_unique<HeadlessMachine>(dir);
        if (!made.pc->load(dir + "/KEYS.COM")) std::abort();
        Machine* m = made.pc->machine();
        uint16_t handle = 0;
        ems_allocate(m, 3, &handle);
        ems_map_page(m, 0, 2, handle);
        ems_map_page(m, 1, 0, handle);
        const int h = file_open(m, "DATA.TXT", 0);
        uint8_t some[4];
        file_read(h, some, sizeof some);
        FindEntry e;
        find_first("*.*", 0, &e);
        made.pc->run_for_ms(100);
        std::string error;
        if (!made.pc->save_state(&made.state, &error)) std::abort();
        // magic, version, then sections of tag, length and body: the memory's is the third.
        size_t at = 12;
        for (int section = 0; section < 2; ++section) {
            uint32_t length;
            std::memcpy(&length, &made.state[at + 4], 4);
            at += 8 + length;
        }
        made.memory_body = at + 8;
        return made;
    }();
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Base& b = base();
    std::vector<uint8_t> state;
    if (data[0] >= 0xF0) {
        state.assign(data + 1, data + size);
    } else {
        state = b.state;
        size_t i = 1;
        if (data[0] & 1 && size >= 4) {
            const size_t cut =
                (size_t(data[1]) | size_t(data[2]) << 8 | size_t(data[3]) << 16) % (state.size() + 16);
            if (cut < state.size()) state.resize(cut);
            i = 4;
        }
        const size_t memory_end = b.memory_body + RAM_SIZE + 1;
        const size_t editable = b.state.size() - (RAM_SIZE + 1);
        for (; i + 4 <= size; i += 4) {
            size_t at = (size_t(data[i]) | size_t(data[i + 1]) << 8 | size_t(data[i + 2]) << 16) % editable;
            if (at >= b.memory_body) at += memory_end - b.memory_body;
            if (at < state.size()) state[at] = data[i + 3];
        }
    }
    std::string error;
    if (b.pc->load_state(state, &error)) b.pc->run_for_ms(5);
    if (!b.pc->load_state(b.state, &error)) std::abort();
    return 0;
}
