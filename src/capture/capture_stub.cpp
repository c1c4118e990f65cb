// Placeholder bodies for the capture interface until the writers land: every
// start fails honestly (the file is closed, no recorder is returned).
#include "capture/capture.h"
#include "capture/lzw_encoder.h"
#include "capture/screenshot.h"

// Satisfies the capture interface without recording anything. A start closes the file it was given
// and returns null, so no recorder ever exists; detaching therefore yields nulls, and finishing
// those reports success. These definitions share names with the real recorders, so a program can
// link only one set.
int gif_tick_count = 0;

int write_screenshot(FILE* file, const Machine*, BlinkMode) {
    std::fprintf(stderr, "Could not write screenshot!\n");
    // The file is closed here even on failure, so the caller must not close it again.
    std::fclose(file);
    return -1;
}

void lzw_begin(LzwEncoder*, FILE*, uint16_t) {}
void lzw_put(LzwEncoder*, uint8_t, FILE*) {}
void lzw_end(LzwEncoder*, FILE*) {}

GifRecorder* gif_start(FILE* file, bool, const Machine*) {
    std::fclose(file);
    return nullptr;
}
void gif_attach(GifRecorder*) {}
GifRecorder* gif_detach() { return nullptr; }
bool gif_active() { return false; }
int gif_finish(GifRecorder*) { return 0; }
void gif_capture_frame(Machine*) {}

WavRecorder* wav_start(FILE* file, double) {
    std::fclose(file);
    return nullptr;
}
void wav_attach(WavRecorder*) {}
WavRecorder* wav_detach(double) { return nullptr; }
bool wav_active() { return false; }
void wav_add_event(WavRecorder*, const SpeakerEvent&) {}
int wav_finish(WavRecorder*) { return 0; }

// Braced initialisers are evaluated left to right, so the GIF is detached before the WAV.
DetachedRecordings capture_detach_all(double end_ms) { return {gif_detach(), wav_detach(end_ms)}; }
int capture_finish_all(DetachedRecordings r) {
    // Separate calls, because || would skip the second after a failure.
    int a = gif_finish(r.gif);
    int b = wav_finish(r.wav);
    return a < 0 || b < 0 ? -1 : 0;
}
