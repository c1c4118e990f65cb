// Rendering the speaker queue: a band-limited square wave built from a cosine
// table and the square wave's Fourier coefficients, with harmonics only below
// half the sample rate, in integer arithmetic per sample. The audio clock
// (audio_pos) follows the wall clock while at most one event is pending and
// advances one buffer at a time while a backlog exists. The first callback
// throws away everything queued before the device started.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/speaker.h"

int16_t cos_table[COS_TABLE_SIZE];
int16_t harmonic_coef[HARMONIC_COUNT];

namespace {
// The harmonics whose coefficient is not zero (the odd ones), in increasing
// order: the sum skips the rest, which add nothing.
int16_t audible_harmonics[HARMONIC_COUNT];
int audible_harmonic_count = 0;
}  // namespace

void speaker_tables_init() {
    const float pi = 3.14159265358979323846f;
    cos_table[0] = 16384;
    for (int k = 1; k < COS_TABLE_SIZE; ++k)
        cos_table[k] = int16_t(std::cos(float(k) * (1.0f / 16384.0f) * 2.0f * pi) * 16384.0f);
    harmonic_coef[0] = 0;
    harmonic_coef[1] = 10430;  // 32768 / pi
    for (int k = 2; k < HARMONIC_COUNT; ++k)
        harmonic_coef[k] = int16_t(std::sin(float(k) * 0.5f * pi) * 32768.0f / (float(k) * pi));
    audible_harmonic_count = 0;
    for (int k = 1; k < HARMONIC_COUNT; ++k)
        if (harmonic_coef[k]) audible_harmonics[audible_harmonic_count++] = int16_t(k);
}

uint32_t speaker_tone_phase(double frequency, int64_t j, int rate) {
    const int64_t m = int64_t(frequency * 64.0);  // frequency in 1/64 Hz
    if (rate <= 0 || m <= 0) return 0;
    // One cycle = 16384 units; 64-bit so that long tones keep their phase.
    return uint32_t((uint64_t(j) * 256u * uint64_t(m)) / uint64_t(rate) % COS_TABLE_SIZE);
}

int speaker_phase_level(double frequency, uint32_t phase, int rate, int low, int high) {
    const int64_t m = int64_t(frequency * 64.0);
    const int64_t o = int64_t(rate) * 32;  // half the sample rate, same unit
    int p = 16384;                         // midpoint: tones at or above rate / 2 are not heard
    if (m < o && rate > 0) {
        int32_t r = 0;
        for (int i = 0; i < audible_harmonic_count; ++i) {
            const int h = audible_harmonics[i];
            if (int64_t(h) * m >= o) break;
            r += int32_t(cos_table[(uint64_t(h) * phase) % COS_TABLE_SIZE]) * harmonic_coef[h];
        }
        p = (r >> 14) + 16384;
    }
    int value = low + int((int64_t(high - low) * p) >> 15);
    return std::clamp(value, low, high);
}

int speaker_tone_level(double frequency, int64_t j, int rate, int low, int high) {
    return speaker_phase_level(frequency, speaker_tone_phase(frequency, j, rate), rate, low, high);
}

namespace {

struct OutputFormat {
    bool is_signed, is_16bit;
    int low, high;
    int silence;  // the format's midpoint, as stored
    // A level between low and high; signed formats store it less the midpoint.
    void store(uint8_t* stream, int s, int level) const {
        store_raw(stream, s, is_signed ? level - (is_16bit ? 0x8000 : 0x80) : level);
    }
    // A sample as it is stored (two's complement when signed).
    void store_raw(uint8_t* stream, int s, int raw) const {
        if (is_16bit) {
            stream[2 * s] = uint8_t(raw);  // little-endian
            stream[2 * s + 1] = uint8_t(raw >> 8);
        } else {
            stream[s] = uint8_t(raw);
        }
    }
    void fill_silence(uint8_t* stream, int from, int to) const {
        for (int s = from; s < to; ++s) store_raw(stream, s, silence);
    }
};

// A time offset in samples, truncated toward zero and kept inside int range
// (an event far in the future or past must not overflow the conversion).
int to_samples(double ms, double spm) {
    double v = std::trunc(ms * spm);
    if (!(v > -1.0e9)) return -1000000000;
    if (v > 1.0e9) return 1000000000;
    return int(v);
}

}  // namespace

void audio_callback(void*, uint8_t* stream, int len) {
    SpeakerQueue& q = g_speaker;
    std::lock_guard<std::mutex> guard(q.lock);
    if (len <= 0) return;
    std::memset(stream, 0, size_t(len));
    if (!q.ticks_ms) return;  // (never before speaker_open)
    const double now = double(q.ticks_ms());
    const int n = q.is_16bit ? len / 2 : len;

    OutputFormat f;
    f.is_signed = q.is_signed;
    f.is_16bit = q.is_16bit;
    const int v = std::min<int>(volume_level.load(std::memory_order_relaxed), 127);
    f.low = 128 - v;
    f.high = 128 + v;
    if (f.is_16bit) {
        f.low <<= 8;
        f.high <<= 8;
    }
    f.silence = f.is_signed ? 0 : (f.is_16bit ? 0x8000 : 0x80);
    f.fill_silence(stream, 0, n);

    if (q.audio_pos < 0) {  // first buffer: start the audio clock, drop the start-up backlog
        q.audio_pos = now;
        q.count = 0;
        return;
    }
    if (n == 0 || q.rate <= 0) return;
    const double dur = double(n) / q.rate * 1000.0;
    const double spm = n / dur;
    const double v_end = std::max(now, q.audio_pos + dur);
    if (q.count == 0) {
        q.audio_pos = now;
        return;
    }

    int prev_end = -1073741824;
    int kept = q.count - 1;
    for (int i = 0; i < q.count; ++i) {
        const SpeakerEvent& e = q.events[i];
        int start = to_samples(e.time - q.audio_pos, spm);
        double next = i == q.count - 1 ? dur : q.events[i + 1].time - q.audio_pos;
        int end = to_samples(next, spm);
        start = std::max(start, prev_end);
        end = std::max(end, start);
        // Samples before the first event were filled with silence above.
        if (start < 0) {
            if (end < 0) continue;
            start = 0;
        }
        if (start >= n) {
            kept = i == 0 ? 0 : i - 1;
            break;
        }
        const int stop = std::min(end, n);
        if (stop > start) {
            if (e.on) {
                for (int s = start; s < stop; ++s)
                    f.store(stream, s,
                            speaker_tone_level(e.frequency, q.phase + (s - start), q.rate, f.low, f.high));
                q.phase += stop - start;
            } else {
                q.phase = 0;  // silence samples are already in place
            }
        }
        prev_end = stop;
        if (stop >= n) {
            kept = i;
            break;
        }
    }

    if (kept > 0) {
        std::memmove(q.events, q.events + kept, sizeof(SpeakerEvent) * size_t(q.count - kept));
        q.count -= kept;
    }
    if (q.count >= 2) {
        q.events[0].time = v_end;
        q.audio_pos = v_end;
    } else if (q.count == 1) {
        q.events[0].time = now;
        q.audio_pos = now;
    } else {
        q.audio_pos = now;
    }
    q.overrun_reported = false;
}
