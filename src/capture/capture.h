// Ending every recording at once, for shutdown: the hooks are removed under the
// machine lock, then the files are completed outside it.
#pragma once

#include "capture/gif_recorder.h"
#include "capture/wav_recorder.h"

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
