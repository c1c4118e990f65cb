// Ending every recording at once, for shutdown: the hooks are removed under the
// machine lock, then the files are completed outside it.
#pragma once

#include <cstddef>
#include <cstdio>

#include "capture/gif_recorder.h"
#include "capture/wav_recorder.h"

// The allocation behind the recorders and their buffers (zero-filled, like
// calloc); replaceable so that a failing allocation can be tested. Null: calloc.
extern void* (*capture_allocate)(size_t count, size_t size);
void* capture_calloc(size_t count, size_t size);

// A recorder's record and its file's write buffer, allocated together: the
// record zero-filled, the buffer (*buffer) installed on `file` as a full
// buffer. When either allocation fails nothing is kept, `file` is closed and
// null is returned.
void* capture_open_recorder(FILE* file, size_t record_size, char** buffer);

// Undoes capture_open_recorder after a later failure of the recorder's own
// setup: closes `file`, then frees its buffer and the record.
void capture_abandon_recorder(FILE* file, char* buffer, void* record);

// Closes a recorder's file and frees its write buffer. Returns false when
// anything written could not be stored.
bool capture_close_file(FILE* file, char* buffer);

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
