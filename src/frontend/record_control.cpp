// The window's input recordings (see record_control.h).
#include "frontend/record_control.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "audio/speaker.h"
#include "capture/capture_name.h"
#include "frontend/menu.h"
#include "frontend/state_control.h"
#include "frontend/window_input.h"
#include "machine/file_table.h"
#include "machine/host.h"
#include "machine/recording.h"

namespace {

// Writes the inputs of a session to a recording file, one recording at a time. The two setters
// fill g_program, which must happen before record_start copies it into the header. record_start
// then lends the writer to g_window_input and installs file_opened, so window inputs and guest
// file opens go to the same file in the order they happen. record_stop closes the file and takes
// both connections down again. g_writer being non-null is the one sign that a recording runs.
struct ProgramRun {
    std::string name, tail;
    Sha256Digest digest{};
    uint64_t size = 0;
    uint64_t date_unix = 0;
    int memory_kb = -1;
};
ProgramRun g_program;
// Owns the writer. g_window_input.writer is only a borrowed pointer to it and must not outlive it.
std::unique_ptr<RecordingWriter> g_writer;
std::string g_state_name;  // the start state of the running recording, if any

// A file the guest opened: its name, and for a read its size and digest.
void file_opened(void*, const std::string& dos_path, bool created, int handle) {
    if (!g_writer) return;
    RecordedEvent e;
    e.type = created ? REC_FILE_CREATE : REC_FILE_READ;
    e.name = dos_path;
    e.step = g_window_input.steps_run;
    e.host_ms = double(g_host.ticks_ms());
    // Only a file opened for reading has contents worth identifying; for a created one the digest
    // and size keep their defaults.
    if (!created) file_digest(handle, sha256_of_fd, &e.sha256, &e.size);
    g_writer->add(e);
}

// The state a recording started during the session begins from, beside it:
// "recordN.kst" for "recordN.krec". False with the reason.
bool write_start_state(const Machine* m, const std::string& path, std::string* name, std::string* sha,
                       std::string* error) {
    std::vector<uint8_t> state;
    // The state is built in memory first, so a failure here leaves no file behind.
    if (!state_save(m, state_control_identity(), {}, uint64_t(std::time(nullptr)), &state, error))
        return false;
    // Swaps the ending: "record3.krec" becomes "record3.kst".
    const size_t dot = path.find_last_of('.');
    const std::string file = (dot == std::string::npos ? path : path.substr(0, dot)) + ".kst";
    FILE* f = std::fopen(file.c_str(), "wb");
    const bool written = f && std::fwrite(state.data(), 1, state.size(), f) == state.size();
    // fclose runs even after a short write, so the handle is not leaked, and its result counts
    // because buffered bytes may fail only then.
    if (!f || std::fclose(f) != 0 || !written) {
        std::remove(file.c_str());
        *error = "cannot write " + file;
        return false;
    }
    // The header names the state without its folder, as the two files lie side by side.
    const size_t slash = file.find_last_of('/');
    *name = slash == std::string::npos ? file : file.substr(slash + 1);
    *sha = sha256_hex(sha256_of(state.data(), state.size()));
    return true;
}

}  // namespace

void record_control_set_program(const std::string& name, const std::string& tail, const Sha256Digest& digest,
                                uint64_t size) {
    g_program.name = name;
    g_program.tail = tail;
    g_program.digest = digest;
    g_program.size = size;
}

void record_control_set_start(uint64_t date_unix, int memory_kb) {
    g_program.date_unix = date_unix;
    g_program.memory_kb = memory_kb;
}

bool record_active() { return g_writer != nullptr; }

bool record_start(Machine* m, const std::string& path, bool from_state, std::string* error) {
    if (g_writer) {
        *error = "a recording runs already";
        return false;
    }
    RecordingHeader h;
    h.engine = recording_engine();
    h.program = g_program.name;
    h.tail = g_program.tail;
    h.program_size = g_program.size;
    h.program_sha256 = g_program.digest;
    h.start_unix = g_program.date_unix;
    h.clock_offset_ms = m->clock_offset_ms;
    const uint32_t now = g_host.ticks_ms();
    // Settings that may have changed since the program began are read from the machine now, not
    // from the command line. start-ms and start-step give the point in the session where the
    // recording begins.
    h.options = {{"clock", "window"},
                 {"memory-kb", std::to_string(g_program.memory_kb)},
                 {"ems-pages", std::to_string(m->ems_total_pages)},
                 {"blink", m->blink_enabled ? "1" : "0"},
                 {"blink-frozen", m->blink_frozen ? "1" : "0"},
                 {"step-sound-off", step_sound_off ? "1" : "0"},
                 {"start-ms", std::to_string(now)},
                 {"start-step", std::to_string(g_window_input.steps_run)}};
    std::string state_name, state_sha;
    if (from_state) {
        // Comes before the writer is opened, because the header must already hold the state's name
        // and digest.
        if (!write_start_state(m, path, &state_name, &state_sha, error)) return false;
        h.options.push_back({"state", state_name});
        h.options.push_back({"state-sha256", state_sha});
    }
    // Kept local until open succeeds, so a failed start leaves g_writer null and nothing
    // connected.
    auto w = std::make_unique<RecordingWriter>();
    if (!w->open(path, h, error)) return false;
    g_writer = std::move(w);
    g_state_name = state_name;
    g_window_input.writer = g_writer.get();
    g_file_open_observer = {file_opened, nullptr};
    return true;
}

// Does nothing when no recording runs. The report flag silences only the closing message; an
// incomplete file is always mentioned.
void record_stop(bool report) {
    if (!g_writer) return;
    const bool ok = g_writer->close(g_window_input.steps_run, double(g_host.ticks_ms()));
    // Both connections are cut before reset frees the writer, or they would lead to freed memory.
    g_window_input.writer = nullptr;
    g_file_open_observer = {};
    g_writer.reset();
    if (!ok) std::fprintf(stderr, "Could not write the input recording completely!\n");
    if (report) std::fprintf(stderr, "Input recording stopped.\n");
}

void record_toggle_hotkey(Machine* m) {
    if (g_window_input.replaying) {
        std::fprintf(stderr, "A replay runs: nothing to record!\n");
        return;
    }
    // Tested before the menu, so a running recording can be stopped while the menu is open.
    if (g_writer) {
        record_stop(true);
        return;
    }
    // An open menu has its box in the emulated text memory, which belongs to the machine the start
    // state is taken from.
    if (menu_state) {
        std::fprintf(stderr, "Close the options menu first!\n");
        return;
    }
    char name[CAPTURE_NAME_SIZE];
    // The name is claimed by creating the file; it is closed at once because record_start opens it
    // by name.
    FILE* f = find_free_name("record%d.krec", name);
    if (!f) return;
    std::fclose(f);
    std::string error;
    if (!record_start(m, name, true, &error)) {
        // Removes the file that only claimed the name.
        std::remove(name);
        std::fprintf(stderr, "Could not start the input recording: %s!\n", error.c_str());
        return;
    }
    std::fprintf(stderr, "Input recording started [%s, from %s].\n", name, g_state_name.c_str());
}

void record_interrupted(const char* why) {
    if (!g_writer) return;
    // Passes false so that the message with the reason replaces the usual one.
    record_stop(false);
    std::fprintf(stderr, "Input recording stopped: %s.\n", why);
}
