// Ending every recording at once (see capture.h).
#include "capture/capture.h"

#include <cstdlib>

// Gives a recorder its zero-filled record and stdio write buffer together and releases them on
// close or abandon. Shutdown has two steps: detaching collects the active recorders, and finishing
// then completes their files, so the slow file work needs no lock.
void* (*capture_allocate)(size_t count, size_t size) = nullptr;

void* capture_calloc(size_t count, size_t size) {
    return capture_allocate ? capture_allocate(count, size) : std::calloc(count, size);
}

namespace {
// Large enough that a recording reaches the disk in few writes.
constexpr size_t STREAM_BUFFER = 65536;
}  // namespace

void* capture_open_recorder(FILE* file, size_t record_size, char** buffer) {
    void* record = capture_calloc(1, record_size);
    *buffer = static_cast<char*>(capture_calloc(1, STREAM_BUFFER));
    // Both allocations have been tried by now; free accepts null, so one path covers either
    // failing.
    if (!record || !*buffer) {
        std::free(record);
        std::free(*buffer);
        *buffer = nullptr;
        std::fclose(file);
        return nullptr;
    }
    // setvbuf must precede any other operation on the stream, so recorders write their headers
    // only after this returns.
    std::setvbuf(file, *buffer, _IOFBF, STREAM_BUFFER);
    return record;
}

void capture_abandon_recorder(FILE* file, char* buffer, void* record) {
    std::fclose(file);  // before the buffer it still uses is freed
    std::free(buffer);
    std::free(record);
}

bool capture_close_file(FILE* file, char* buffer) {
    // Read before fclose, which ends the stream; fclose can itself fail while flushing the last
    // bytes.
    const bool failed = std::ferror(file) != 0;
    const bool close_failed = std::fclose(file) != 0;
    std::free(buffer);
    return !failed && !close_failed;
}

DetachedRecordings capture_detach_all(double end_ms) {
    DetachedRecordings r;
    r.gif = gif_detach();
    r.wav = wav_detach(end_ms);
    return r;
}

int capture_finish_all(DetachedRecordings recordings) {
    // Both run before the test, so a failed GIF still lets the WAV be completed.
    const int gif = gif_finish(recordings.gif);
    const int wav = wav_finish(recordings.wav);
    return gif < 0 || wav < 0 ? -1 : 0;
}
