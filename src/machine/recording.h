// Recordings of a session: a versioned header (Kelo's version, the options the
// run was made with, the program with its command tail and digest, the start
// time the guest saw) and then every input as it reached the machine, stamped
// with the guest step count and the host time at which it took effect, and
// every file the guest opened (name, size and digest when it was read; a mark
// when it created one). The layout is in docs/recordings.md.
//
// The writer keeps what came since the last flush in memory and writes it as
// one chunk, with its length and CRC-32, at least once a second of host time
// and when it is closed: a crash loses at most the last second. The reader
// checks every length, count and CRC; a chunk cut off at the end of the file
// (what a crash leaves) ends the recording there, with a warning.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "machine/sha256.h"

constexpr uint32_t RECORDING_FORMAT_VERSION = 2;
constexpr char RECORDING_MAGIC[8] = {'K', 'E', 'L', 'O', 'R', 'E', 'C', 'D'};
// Limits the reader holds a recording to.
constexpr size_t RECORDING_MAX_BYTES = size_t(64) << 20;
constexpr uint32_t RECORDING_MAX_CHUNK = 1u << 20;

enum RecordType : uint8_t {
    REC_END = 0,          // the run's end: step and host time it stopped at
    REC_KEY_PRESS = 1,    // character, scan code, shift bits held
    REC_KEY_RELEASE = 2,  // scan code, shift bits let go
    REC_FILE_READ = 3,    // a file opened for reading: DOS name, size, digest
    REC_FILE_CREATE = 4,  // a file the guest created: DOS name
    // What the window hands the machine besides keys. A recording of the
    // window has these too; the headless driver makes its own ticks,
    // frames and pauses and records none of them.
    REC_SHIFT = 5,          // value: the shift bits 0-3 (shifts, Ctrl, Alt) held now
    REC_MOUSE_MOVE = 6,     // x, y: relative motion in pixels
    REC_MOUSE_BUTTONS = 7,  // value: the buttons held (bit 0 left, 1 right, 2 middle)
    REC_STICK_CONNECT = 8,  // value: a stick is plugged in (1) or not (0)
    REC_STICK_AXIS = 9,     // x: the axis (0, 1), y: its position (-32768 to 32767)
    REC_STICK_BUTTON = 10,  // x: the button (0-3), value: down (1) or up (0)
    REC_TICK = 11,          // a timer tick (host_ms: the host time it ran at)
    REC_TURBO_TICK = 12,    // a tick in place of a pause, while turbo is held
    REC_RETRACE = 13,       // a displayed frame set the CGA retrace bit
    REC_IDLE_REARM = 14,    // a pause ran its full time: the idle detector re-armed
    REC_MENU_OPEN = 15,     // the options menu opened (the speaker falls silent)
    REC_MENU_CLOSE = 16,    // the menu closed: data, the key state and settings after it
    REC_SCREENSHOT = 17,    // a screenshot was taken (F12): a mark, nothing for the machine
    REC_LAST = REC_SCREENSHOT,
};

// The size of REC_MENU_CLOSE's data (input_path.h).
constexpr size_t MENU_CLOSE_BYTES = 44;

struct RecordedEvent {
    uint8_t type = REC_END;
    uint64_t step = 0;     // the CPU's step count when it took effect
    double host_ms = 0.0;  // the driver's host clock then
    uint16_t character = 0;
    int16_t scan = 0;
    uint8_t shift_flags = 0;
    int16_t x = 0, y = 0;
    uint16_t value = 0;
    std::vector<uint8_t> data;  // REC_MENU_CLOSE
    std::string name;           // files: the DOS name from the root
    uint64_t size = 0;
    Sha256Digest sha256{};
};

struct RecordingHeader {
    std::string engine;  // recording_engine()
    std::vector<std::pair<std::string, std::string>> options;
    std::string program;  // as given to the run
    std::string tail;
    uint64_t program_size = 0;
    Sha256Digest program_sha256{};
    uint64_t start_unix = 0;      // host calendar time at the start, seconds
    int32_t clock_offset_ms = 0;  // where the guest's time of day started
};

// "Kelo <version>, recording format <n>".
std::string recording_engine();
// The value of a header option, or fallback.
std::string recording_option(const RecordingHeader& h, const std::string& key,
                             const std::string& fallback = "");

class RecordingWriter {
  public:
    RecordingWriter() = default;
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Creates the file and writes the header. False with the reason.
    bool open(const std::string& path, const RecordingHeader& header, std::string* error);
    bool is_open() const { return file_ != nullptr; }
    void add(const RecordedEvent& e);
    // Writes the pending chunk when a second of host time passed since the
    // last one (cheap to call often).
    void poll();
    // Writes the end record and closes. False when a write failed.
    bool close(uint64_t end_step, double end_host_ms);
    // Bytes written so far.
    uint64_t bytes_written() const { return written_; }

  private:
    bool flush();
    FILE* file_ = nullptr;
    std::vector<uint8_t> pending_;
    uint64_t last_step_ = 0;
    double last_host_ = 0.0;
    std::chrono::steady_clock::time_point last_flush_{};
    uint64_t written_ = 0;
    bool failed_ = false;
};

struct Recording {
    RecordingHeader header;
    std::vector<RecordedEvent> events;  // without the end record
    bool complete = false;              // the end record was there
    uint64_t end_step = 0;
    double end_host_ms = 0.0;
    std::string warning;  // set when the recording was cut off
    // A recording started during a session begins from a save state, a file
    // beside it named by the header's "state" option with its digest in
    // "state-sha256"; recording_read_file reads it here (empty: none).
    std::vector<uint8_t> start_state;
};

// Parses a whole recording. False, with the message, for one that is not a
// recording, of another version, damaged (a CRC or a field that does not
// read), or larger than the limits.
bool recording_parse(const uint8_t* data, size_t size, Recording* out, std::string* error);
// Reads and parses the file, and the start state beside it when it names
// one: "the start state NAME of the recording is missing" or "... is not the
// one it was made from" when that does not read or has another digest.
bool recording_read_file(const std::string& path, Recording* out, std::string* error);
