// Ending every recording at once, for shutdown: the hooks are removed under the
// machine lock, then the files are completed outside it.
#pragma once

#include <cstddef>

#include "capture/gif_recorder.h"
#include "capture/wav_recorder.h"

// The allocation behind the recorders and their buffers (zero-filled, like
// calloc); replaceable so that a failing allocation can be tested. Null: calloc.
extern void* (*capture_allocate)(size_t count, size_t size);
void* capture_calloc(size_t count, size_t size);

struct DetachedRecordings {
    GifRecorder* gif = nullptr;
    WavRecorder* wav = nullptr;
};

// Machine lock held: detaches the active GIF and WAV recordings (end_ms as for
// wav_detach). Afterwards no tick or speaker event can reach them.
DetachedRecordings capture_detach_all(double end_ms);

// Without the lock: finishes what capture_detach_all returned. Returns 0, or -1
// when a file could not be completed.
int capture_finish_all(DetachedRecordings recordings);
