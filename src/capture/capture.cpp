// Ending every recording at once (see capture.h).
#include "capture/capture.h"

#include <cstdlib>

void* (*capture_allocate)(size_t count, size_t size) = nullptr;

void* capture_calloc(size_t count, size_t size) {
    return capture_allocate ? capture_allocate(count, size) : std::calloc(count, size);
}

DetachedRecordings capture_detach_all(double end_ms) {
    DetachedRecordings r;
    r.gif = gif_detach();
    r.wav = wav_detach(end_ms);
    return r;
}

int capture_finish_all(DetachedRecordings recordings) {
    const int gif = gif_finish(recordings.gif);
    const int wav = wav_finish(recordings.wav);
    return gif < 0 || wav < 0 ? -1 : 0;
}
