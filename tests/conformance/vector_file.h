// Single-step test vectors of the 8086 (one JSON array of tests per gzip file)
// and the suite's metadata.json with the masks of the flags the chip leaves
// undefined. Only what a register/memory comparison needs is kept: bus cycles,
// queue contents and hashes other than for naming are dropped while reading.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Register slots of a test state, in CpuCore order: regs[0..7], sregs[0..3], ip, flags.
enum : int {
    R_AX = 0,
    R_CX,
    R_DX,
    R_BX,
    R_SP,
    R_BP,
    R_SI,
    R_DI,
    R_ES,
    R_CS,
    R_SS,
    R_DS,
    R_IP,
    R_FLAGS,
    R_COUNT
};
extern const char* const REG_DISPLAY_NAMES[R_COUNT];

struct VectorState {
    uint16_t regs[R_COUNT] = {};
    uint16_t present = 0;  // bit r set when register r was listed
    std::vector<std::pair<uint32_t, uint8_t>> ram;
};

struct TestCase {
    std::string name;
    long index = 0;  // "idx" or "test_num", else the position in the file
    VectorState initial;
    VectorState final_state;
};

struct VectorFile {
    std::string path;
    std::string display_name;  // file name without folders
    std::vector<TestCase> tests;
    std::string error;  // non-empty when the file could not be read or parsed
};

// Reads and parses one .json.gz (or plain .json) file. Never throws; problems
// land in VectorFile::error.
VectorFile read_vector_file(const std::string& path);

// Flag masks per opcode and, for group opcodes, per reg field; 0xFFFF where the
// metadata names no undefined flags.
struct FlagMasks {
    uint16_t plain[256];
    uint16_t by_reg[256][8];
    bool grouped[256];
    FlagMasks();
    uint16_t mask_for(uint8_t opcode, int reg_field) const {
        return grouped[opcode] ? by_reg[opcode][reg_field & 7] : plain[opcode];
    }
};

// Fills masks from metadata.json; returns false with a message when the file is unusable.
bool read_flag_masks(const std::string& path, FlagMasks* masks, std::string* error);
