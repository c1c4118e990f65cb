// WAV recording of the PC speaker (see wav_recorder.h).
#include "capture/wav_recorder.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "capture/capture.h"

namespace {

constexpr unsigned FIRST_CAPACITY = 4096;
// At most this many events (about 100 MB) are kept: a guest toggling the
// speaker as fast as it can must not exhaust the host's memory. Ordinary game
// music stays far below it (a ten-minute tune needs well under a million).
constexpr unsigned MAX_EVENTS = 1u << 22;
// The fixed output amplitude: levels 6400..59136 of 0..65535, as if the volume
// were 103 of 127.
constexpr int LEVEL_LOW = 6400;
constexpr int LEVEL_HIGH = 59136;
constexpr int HEADER_BYTES = 44;

void put_u16(uint8_t* p, unsigned v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put_u32(uint8_t* p, uint32_t v) {
    put_u16(p, v & 0xFFFF);
    put_u16(p + 2, v >> 16);
}

// Sample values of recent tone frequencies by position in the wave's cycle,
// filled on first use: a long tone then costs one look-up per sample instead
// of a sum over all its harmonics.
constexpr int CACHE_SLOTS = 64;
constexpr int16_t NOT_YET = INT16_MIN;  // never a sample value (they lie within +-26368)

struct ToneCache {
    double frequency[CACHE_SLOTS];
    bool used[CACHE_SLOTS];
    int16_t (*samples)[COS_TABLE_SIZE];
    int next_victim;

    int16_t* table_for(double f) {
        for (int s = 0; s < CACHE_SLOTS; ++s)
            if (used[s] && frequency[s] == f) return samples[s];
        const int s = next_victim;
        next_victim = (next_victim + 1) % CACHE_SLOTS;
        used[s] = true;
        frequency[s] = f;
        for (int16_t& v : samples[s]) v = NOT_YET;
        return samples[s];
    }
};

int16_t tone_sample(double frequency, uint32_t phase) {
    return int16_t(speaker_phase_level(frequency, phase, WAV_RATE, LEVEL_LOW, LEVEL_HIGH) - 32768);
}

}  // namespace

struct WavRecorder {
    FILE* file;
    char* stream_buffer;
    double position_ms;
    SpeakerEvent* events;
    unsigned count, capacity;
    bool events_dropped;
    // Taken at the end of the recording (wav_detach).
    bool ended;
    uint8_t step_sound_off;
    double note_delay;
};

namespace {

WavRecorder* g_active = nullptr;

void hook(void* recorder, const SpeakerEvent& event) {
    wav_add_event(static_cast<WavRecorder*>(recorder), event);
}

// Writes n samples of the span that began with event p (a tone from sample
// index phase on, or silence).
void write_span(FILE* f, const SpeakerEvent& p, int64_t phase, int64_t n, ToneCache* cache) {
    int16_t chunk[4096];
    uint8_t bytes[sizeof chunk];
    int16_t* table = nullptr;
    const bool audible = p.on && int64_t(p.frequency * 64.0) < int64_t(WAV_RATE) * 32;
    if (audible && cache && cache->samples) table = cache->table_for(p.frequency);
    const int16_t inaudible = tone_sample(p.frequency, 0);  // the midpoint level
    while (n > 0) {
        const int k = int(n < 4096 ? n : 4096);
        if (!p.on) {
            std::memset(chunk, 0, sizeof(int16_t) * size_t(k));
        } else if (!audible) {
            for (int s = 0; s < k; ++s) chunk[s] = inaudible;
        } else {
            for (int s = 0; s < k; ++s) {
                const uint32_t q = speaker_tone_phase(p.frequency, phase + s, WAV_RATE);
                if (!table) {
                    chunk[s] = tone_sample(p.frequency, q);
                    continue;
                }
                if (table[q] == NOT_YET) table[q] = tone_sample(p.frequency, q);
                chunk[s] = table[q];
            }
        }
        for (int s = 0; s < k; ++s) put_u16(bytes + 2 * s, uint16_t(chunk[s]));
        std::fwrite(bytes, 2, size_t(k), f);
        phase += k;
        n -= k;
    }
}

// The spacing rule of the speaker queue, measured from the write position:
// the earliest time (ms) event i may begin.
double spaced_time(const WavRecorder* r, unsigned i, double t) {
    const SpeakerEvent& n = r->events[i];
    const SpeakerEvent& p = r->events[i - 1];
    const SpeakerEvent* q = i >= 2 ? &r->events[i - 2] : nullptr;
    const int64_t gap = int64_t(n.step) - int64_t(p.step);
    double delay = 0;
    if (gap > 0) delay = gap <= 31 ? 2000.0 / WAV_RATE : r->note_delay;
    const bool applies =
        p.on ? !(r->step_sound_off && !n.on && gap <= 31) : (q && q->on && q->frequency == n.frequency);
    if (!applies) return t;
    return std::max(t, std::trunc(r->position_ms + delay));
}

}  // namespace

WavRecorder* wav_start(FILE* file, double start_ms) {
    char* buffer = nullptr;
    auto* r = static_cast<WavRecorder*>(capture_open_recorder(file, sizeof(WavRecorder), &buffer));
    if (!r) return nullptr;
    r->file = file;
    r->stream_buffer = buffer;
    r->position_ms = std::trunc(start_ms);

    uint8_t h[HEADER_BYTES];
    std::memcpy(h, "RIFF\0\0\0\0WAVEfmt ", 16);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);  // PCM
    put_u16(h + 22, 1);  // mono
    put_u32(h + 24, WAV_RATE);
    put_u32(h + 28, WAV_RATE * 2);
    put_u16(h + 32, 2);
    put_u16(h + 34, 16);
    std::memcpy(h + 36, "data\0\0\0\0", 8);
    std::fwrite(h, 1, sizeof h, file);
    return r;
}

void wav_attach(WavRecorder* r) {
    g_active = r;
    g_speaker_recorder.recorder = r;
    g_speaker_recorder.add_event = hook;
}

bool wav_active() { return g_active != nullptr; }

void wav_add_event(WavRecorder* r, const SpeakerEvent& event) {
    if (r->ended) return;
    if (r->count == r->capacity) {
        const unsigned bigger = r->capacity ? r->capacity * 2 : FIRST_CAPACITY;
        void* p = r->capacity < MAX_EVENTS ? std::realloc(r->events, sizeof(SpeakerEvent) * bigger) : nullptr;
        if (!p) {
            if (!r->events_dropped)
                std::fprintf(stderr, "Audio recording is full; later sound is not recorded.\n");
            r->events_dropped = true;
            return;
        }
        r->events = static_cast<SpeakerEvent*>(p);
        r->capacity = bigger;
    }
    r->events[r->count++] = event;
}

WavRecorder* wav_detach(double end_ms) {
    WavRecorder* r = g_active;
    if (!r) return nullptr;
    g_speaker_recorder.add_event = nullptr;
    g_speaker_recorder.recorder = nullptr;
    g_active = nullptr;
    // The closing silence is stored even when the list is full: it needs its own room.
    if (r->count == r->capacity) {
        void* p = std::realloc(r->events, sizeof(SpeakerEvent) * (r->capacity + 1));
        if (p) {
            r->events = static_cast<SpeakerEvent*>(p);
            r->capacity += 1;
        }
    }
    if (r->count < r->capacity) r->events[r->count++] = SpeakerEvent{0, 0, 0.0, std::trunc(end_ms)};
    r->step_sound_off = step_sound_off;
    r->note_delay = note_delay;
    r->ended = true;
    return r;
}

int wav_finish(WavRecorder* r) {
    if (!r) return 0;
    FILE* f = r->file;
    ToneCache cache{};
    cache.samples = static_cast<int16_t(*)[COS_TABLE_SIZE]>(
        std::malloc(sizeof(int16_t) * COS_TABLE_SIZE * CACHE_SLOTS));  // without it: slower, same samples

    int64_t phase = 0;
    SpeakerEvent prev{0, 0, 0.0, 0.0};
    for (unsigned i = 0; i < r->count; ++i) {
        const SpeakerEvent& n = r->events[i];
        double t = std::trunc(n.time);
        if (i >= 1) t = spaced_time(r, i, t);
        int64_t samples = int64_t(std::trunc((t - r->position_ms) * WAV_RATE / 1000.0 + 0.5));
        // An event that would begin before samples already written begins at
        // the write position: written samples stay, the write position never
        // moves back.
        if (samples < 0) samples = 0;
        if (samples > 0) write_span(f, prev, phase, samples, &cache);
        prev = n;
        r->position_ms += double(samples) * 1000.0 / WAV_RATE;
        phase = n.on ? phase + samples : 0;
    }
    std::free(cache.samples);

    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    uint8_t field[4];
    if (size >= HEADER_BYTES) {
        put_u32(field, uint32_t(size - 8));
        std::fseek(f, 4, SEEK_SET);
        std::fwrite(field, 1, 4, f);
        put_u32(field, uint32_t(size - HEADER_BYTES));
        std::fseek(f, 40, SEEK_SET);
        std::fwrite(field, 1, 4, f);
    }
    const bool complete = size >= HEADER_BYTES;
    const bool stored = capture_close_file(f, r->stream_buffer);
    std::free(r->events);
    std::free(r);
    return complete && stored ? 0 : -1;
}
