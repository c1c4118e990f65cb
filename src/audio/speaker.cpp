// Speaker events: appending tones and silences from the port hooks, with the
// spacing rule that gives notes a minimum audible length. Host time only moves
// once per timer tick (about 55 ms), while a guest can play a whole run of
// notes within one tick; the rule lays such a burst out note_delay ms apart.
// The queue only grows (doubling, up to SPEAKER_MAX_EVENTS); it is drained by
// audio_callback, and takes nothing when there is no audio device.
#include "audio/speaker.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

SpeakerQueue g_speaker;
std::atomic<uint8_t> volume_level{12};
double note_delay = 1.0;
uint8_t step_sound_off = 1;
double g_last_tick_ms = 0.0;
SpeakerRecorder g_speaker_recorder;

namespace {

constexpr int FIRST_CAPACITY = 128;
constexpr double PIT_HZ = 1193182.0;

// Makes room for `needed` events; the lock is held.
bool speaker_reserve(SpeakerQueue* q, int needed) {
    auto grow = q->grow ? q->grow : std::realloc;
    if (q->capacity == 0) {
        void* p = grow(q->events, sizeof(SpeakerEvent) * FIRST_CAPACITY);
        if (!p) return false;
        q->events = static_cast<SpeakerEvent*>(p);
        q->capacity = FIRST_CAPACITY;
    }
    if (q->capacity >= needed) return true;
    if (needed > SPEAKER_MAX_EVENTS) return false;
    int bigger = q->capacity;
    while (bigger < needed) bigger *= 2;
    std::fprintf(stderr, "speaker buffer overrun! scaling (%d -> %d)\n", q->capacity, bigger);
    void* p = grow(q->events, sizeof(SpeakerEvent) * size_t(bigger));
    if (!p) return false;
    q->events = static_cast<SpeakerEvent*>(p);
    q->capacity = bigger;
    return true;
}

void report_overrun(SpeakerQueue* q) {
    if (q->overrun_reported) return;
    std::fprintf(stderr, "speaker buffer overrun!\n");
    q->overrun_reported = true;
}

// Moves the new event n (not yet counted) after the last queued one when the
// rule applies; base is the time it would get otherwise.
void apply_spacing(const SpeakerQueue* q, SpeakerEvent* n, double base) {
    n->time = base;
    if (q->count == 0) return;
    const SpeakerEvent& p = q->events[q->count - 1];
    const SpeakerEvent* before = q->count >= 2 ? &q->events[q->count - 2] : nullptr;
    // The step count goes back to 0 when a wait ends a slice: then no spacing.
    int64_t gap = int64_t(n->step) - int64_t(p.step);
    double delay = 0;
    if (gap > 0) delay = gap <= 31 ? (q->rate > 0 ? 2000.0 / q->rate : 0.0) : note_delay;

    bool applies;
    if (p.on) {
        // A tone switched off within 32 steps keeps zero length unless step sounds are wanted.
        applies = !(step_sound_off && !n->on && gap <= 31);
    } else {
        // The same note struck again after a pause.
        applies = before && before->on && before->frequency == n->frequency;
    }
    if (applies && p.time + delay >= base) n->time = p.time + delay;
}

void hand_to_recorder(const SpeakerEvent& e) {
    if (g_speaker_recorder.add_event) g_speaker_recorder.add_event(g_speaker_recorder.recorder, e);
}

}  // namespace

void speaker_open(int rate, bool is_signed, bool is_16bit) {
    std::lock_guard<std::mutex> guard(g_speaker.lock);
    g_speaker.overrun_reported = false;
    g_speaker.consumer = true;
    g_speaker.audio_pos = -1.0;
    g_speaker.rate = rate;
    g_speaker.is_signed = is_signed;
    g_speaker.is_16bit = is_16bit;
}

void speaker_without_device() {
    std::lock_guard<std::mutex> guard(g_speaker.lock);
    g_speaker.consumer = false;
    g_speaker.count = 0;
}

void speaker_tone(uint64_t step, uint16_t divisor) {
    // The timer counts 65536 for a divisor of 0, as on the real chip.
    double frequency = PIT_HZ / (divisor ? double(divisor) : 65536.0);
    SpeakerEvent n{1, int64_t(step), frequency, 0.0};
    double tick = std::trunc(g_last_tick_ms);
    {
        std::lock_guard<std::mutex> guard(g_speaker.lock);
        if (!g_speaker.consumer) {
            // no device: nothing would ever take it off the queue
        } else if (!speaker_reserve(&g_speaker, g_speaker.count + 2)) {
            report_overrun(&g_speaker);
        } else {
            apply_spacing(&g_speaker, &n, tick);
            g_speaker.events[g_speaker.count++] = n;
        }
    }
    hand_to_recorder(SpeakerEvent{1, int64_t(step), frequency, tick});
}

void speaker_silence(uint64_t step) {
    SpeakerEvent n{0, int64_t(step), 0.0, 0.0};
    double tick = std::trunc(g_last_tick_ms);
    {
        std::lock_guard<std::mutex> guard(g_speaker.lock);
        if (!g_speaker.consumer) {
            // no device: nothing would ever take it off the queue
        } else if (!speaker_reserve(&g_speaker, g_speaker.count + 1)) {
            report_overrun(&g_speaker);
        } else {
            double base = tick;
            if (g_speaker.audio_pos > base) base = std::trunc(g_speaker.audio_pos);
            apply_spacing(&g_speaker, &n, base);
            g_speaker.events[g_speaker.count++] = n;
        }
    }
    hand_to_recorder(SpeakerEvent{0, int64_t(step), 0.0, tick});
}
