// The PC speaker as a queue of changes. The port hooks append an event each
// time the speaker starts a tone (timer channel 2 divisor) or falls silent,
// stamped with host time; the audio callback on the audio device's thread
// renders the queue as a band-limited square wave and drops what it played.
// Nothing here is simulated sample by sample, and nothing includes SDL: the
// front end opens the device and passes audio_callback to it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

struct SpeakerEvent {
    uint8_t on;        // 1 = tone starts, 0 = silence starts
    int64_t step;      // CpuCore::step_count at the port write
    double frequency;  // Hz; 0 for a silence
    double time;       // host milliseconds at which the change takes effect
};

struct SpeakerQueue {
    std::mutex lock;  // guards every field below
    SpeakerEvent* events = nullptr;
    int count = 0;
    int capacity = 0;  // 0 before first use, then 128, doubled when needed
    bool overrun_reported = false;
    // Something drains the queue: the audio callback, or a headless driver.
    // Cleared when the audio device could not be opened: events are then not
    // queued at all (the WAV recorder still gets them).
    bool consumer = true;
    double audio_pos = -1.0;  // host ms of the next buffer's first sample; -1 before the first callback
    int64_t phase = 0;        // samples rendered since the current tone began
    int rate = 48000;         // output sample rate (the device's obtained rate)
    bool is_signed = true;
    bool is_16bit = true;
    // Growth of the event array; replaceable so that a failing allocation can be tested.
    void* (*grow)(void* old, size_t bytes) = nullptr;  // null: realloc
};

extern SpeakerQueue g_speaker;

// The most events the queue holds. The callback drains it every buffer (about
// 85 ms); a guest that changes the speaker faster than this loses the excess,
// reported as an overrun, instead of growing the queue without bound.
constexpr int SPEAKER_MAX_EVENTS = 65536;

// Settings set by the front end (command line, options menu).
// 0..127, 60 = 100 percent; default 12. The options menu changes it under the
// machine lock while the audio callback reads it, hence atomic; relaxed
// accesses suffice for a value that nothing else depends on.
extern std::atomic<uint8_t> volume_level;
extern double note_delay;  // ms between notes played within one tick; default 1.0
// 1: tones shorter than 32 CPU steps are dropped; default 1. Read and written
// with the machine lock held only (port hooks, options menu, host call).
extern uint8_t step_sound_off;
// Host time in ms right after the most recent timer tick, stored by the timer
// (with the machine lock held); the clock of the speaker events and of the WAV
// recorder.
extern double g_last_tick_ms;

// Second receiver of every speaker change while a WAV recording is active
// (installed by wav_attach and removed by wav_detach, src/capture, both under
// the machine lock): called after the queue lock is released with the event as played by the
// guest (time = last tick time truncated), never adjusted by the spacing rule.
struct SpeakerRecorder {
    void (*add_event)(void* recorder, const SpeakerEvent& event) = nullptr;  // null: not recording
    void* recorder = nullptr;
};
extern SpeakerRecorder g_speaker_recorder;

// step: the CPU's step_count when the change happened; divisor: timer channel 2.
void speaker_tone(uint64_t step, uint16_t divisor);
void speaker_silence(uint64_t step);

// Fills cos_table and harmonic_coef; called once at start-up.
void speaker_tables_init();
// Before the device is unpaused: the obtained format, audio clock not yet
// started; the queue takes events.
void speaker_open(int rate, bool is_signed, bool is_16bit);
// No audio device: nothing will drain the queue, so it is emptied and stops
// taking events (speaker_open starts it again).
void speaker_without_device();
// Audio device callback: fills len bytes of stream. userdata is not used.
void audio_callback(void* userdata, uint8_t* stream, int len);

// The synthesis shared with the WAV recorder.
constexpr int COS_TABLE_SIZE = 16384;
constexpr int HARMONIC_COUNT = 512;
extern int16_t cos_table[COS_TABLE_SIZE];
extern int16_t harmonic_coef[HARMONIC_COUNT];
// One sample of a tone at sample index j since the tone began, as a level in
// low..high (before conversion to the output format).
int speaker_tone_level(double frequency, int64_t j, int rate, int low, int high);
// The same in two halves: the position of sample j within one cycle of the
// wave (0..COS_TABLE_SIZE-1), and the level at such a position. The level
// depends on nothing else, so a long tone can be rendered from a table.
uint32_t speaker_tone_phase(double frequency, int64_t j, int rate);
int speaker_phase_level(double frequency, uint32_t phase, int rate, int low, int high);
