// Save states: the whole emulated machine written down as bytes and brought
// back, exactly. A state holds the CPU, all memory, the EMS pages, the video,
// keyboard, timer, speaker, mouse and idle-detector state, the DOS current
// directory and directory search, and the open-file table (each file's DOS
// name, position, size and content digest); the layout is in
// docs/save-states.md.
//
// A state names the engine that wrote it (this Kelo's version and the state
// format) and the world it was taken in (the program and its command line,
// with the program's digest): it loads into nothing else. The reader checks
// every length and count, and either loads the whole state or changes
// nothing. Files open for writing are not settled, so no state is taken while
// one is open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/sha256.h"

constexpr uint32_t STATE_FORMAT_VERSION = 1;
// The first bytes of every state file.
constexpr char STATE_MAGIC[8] = {'K', 'E', 'L', 'O', 'S', 'T', 'A', 'T'};

// What a state is bound to: the world it was taken in.
struct StateIdentity {
    std::string world;  // the program's file name and its command tail
    Sha256Digest program_sha256{};
};
// The identity of a program file (host path) started with tail. False when
// the file cannot be read.
bool state_identity_of(const std::string& program_path, const std::string& tail, StateIdentity* id);
// The same from a program's file name (no folder; its case does not count,
// as for DOS) and digest.
StateIdentity state_identity(const std::string& program_name, const std::string& tail,
                             const Sha256Digest& digest);

// "Kelo <version>, state format <n>".
std::string state_engine();

// The header of a state file, for listings.
struct StateInfo {
    std::string engine;
    std::string world;
    uint64_t taken_unix = 0;  // host calendar time when it was taken, seconds
    uint64_t step_count = 0;  // the CPU's step count then
};

// Writes the state of m (and the driver's own bytes, kept as they are) to
// *out. False, with the reason, when no state can be taken now (a file open
// for writing, an open file that cannot be read).
bool state_save(const Machine* m, const StateIdentity& id, const std::vector<uint8_t>& driver,
                uint64_t taken_unix, std::vector<uint8_t>* out, std::string* error);
// Loads a state into m, which must be the running machine (its open files
// and DOS directory are the process's). On any fault (a damaged, truncated
// or oversized state, another engine or world, open files that no longer
// match) it returns false with the message in *error and leaves m, its files
// and *driver untouched.
bool state_load(Machine* m, const StateIdentity& id, const uint8_t* data, size_t size,
                std::vector<uint8_t>* driver, std::string* error);
// The driver's bytes of a state, without loading it. False, with the reason,
// for a state whose sections do not read.
bool state_driver_bytes(const uint8_t* data, size_t size, std::vector<uint8_t>* driver, std::string* error);
// Reads only the header. False, with the reason, for a file that is no state.
bool state_peek(const uint8_t* data, size_t size, StateInfo* info, std::string* error);
// The same from the first bytes of a state file only (4 KB hold the header):
// nothing after the header section is looked at.
bool state_peek_header(const uint8_t* data, size_t size, StateInfo* info, std::string* error);
// A digest of everything the state holds but the time it was taken: two
// machines with the same digest run on the same.
bool state_digest(const Machine* m, const std::vector<uint8_t>& driver, Sha256Digest* digest,
                  std::string* error);

// The longest emulated time a state may hold (a thousand years, in ms).
constexpr double STATE_MAX_CLOCK_MS = 3.2e13;

// The most a state file may hold: all memory, every EMS page, the files.
constexpr size_t STATE_MAX_BYTES = size_t(300) << 20;
