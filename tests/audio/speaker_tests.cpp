// The speaker queue and the audio callback, driven directly: tones come out as
// band-limited square waves at the right pitch and level, silences as the
// format's midpoint, the spacing rule lays out notes played within one tick,
// and the first buffer throws away what was queued during start-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/speaker.h"
#include "machine/host.h"
#include "support/test_rows.h"

namespace {

// Runs the speaker code on one thread, with no sound device and no real clock. Each test queues
// events through speaker_tone and speaker_silence, which take their time from g_last_tick_ms, then
// calls audio_callback by hand and checks the samples or the queue left behind. The speaker state
// is global, so the fixture saves, resets and restores it around each test. Order matters: the
// first callback after speaker_open only starts the audio clock and drops the queue, so tests that
// listen for a tone call start_clock before queueing it.
uint32_t g_fake_now = 0;
// Stands in for the host's millisecond clock. Time moves only when callback_bytes sets g_fake_now,
// so results do not depend on the speed of the machine.
uint32_t fake_ticks() { return g_fake_now; }

// At 48000 Hz this is 85.33 ms of sound, which is why successive callbacks in the tests are about
// 85 ms apart: 1000, 1085, 1170, 1256.
constexpr int BUFFER_SAMPLES = 4096;

class SpeakerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The whole struct is copied before one member is replaced, so TearDown can put every host
        // service back with a single assignment.
        saved_host_ = g_host;
        g_host.ticks_ms = fake_ticks;
        saved_volume_ = volume_level;
        saved_delay_ = note_delay;
        saved_step_ = step_sound_off;
        saved_tick_ = g_last_tick_ms;
        volume_level = 12;
        note_delay = 1.0;
        step_sound_off = 1;
        // Events queued by a test get this time until the test moves it, so tones and silences
        // start from 1000 ms by default.
        g_last_tick_ms = 1000.0;
        speaker_tables_init();
        {
            // The queue is shared with the callback under this lock. Dropping the block as well as
            // the count makes every test start from capacity 0, which the growth test relies on
            // for its exact messages.
            std::lock_guard<std::mutex> guard(g_speaker.lock);
            std::free(g_speaker.events);
            g_speaker.events = nullptr;
            g_speaker.capacity = 0;
            g_speaker.count = 0;
            g_speaker.phase = 0;
            g_speaker.grow = nullptr;
        }
        g_speaker_recorder = SpeakerRecorder{};
        // Signed 16-bit at 48000 Hz is the format render decodes. A test that wants another format
        // has to open the speaker again.
        speaker_open(48000, true, true, fake_ticks);
    }
    void TearDown() override {
        g_host = saved_host_;
        volume_level = saved_volume_;
        note_delay = saved_delay_;
        step_sound_off = saved_step_;
        g_last_tick_ms = saved_tick_;
        // The growth hook is cleared so that a failing allocator set by one test cannot reach the
        // next. The event block itself stays allocated until the next SetUp frees it.
        g_speaker.grow = nullptr;
        g_speaker_recorder = SpeakerRecorder{};
    }

    // One callback at host time `now`, returning the raw bytes.
    static std::vector<uint8_t> callback_bytes(uint32_t now, int bytes) {
        g_fake_now = now;
        // The buffer is filled with a value that is not silence in any tested format, so bytes the
        // callback failed to write would show up in the checks for silence.
        std::vector<uint8_t> b(size_t(bytes), 0x5A);
        audio_callback(nullptr, b.data(), bytes);
        return b;
    }
    // Signed 16-bit buffers, one per callback, joined.
    static std::vector<int> render(std::initializer_list<uint32_t> times) {
        std::vector<int> out;
        for (uint32_t t : times) {
            std::vector<uint8_t> b = callback_bytes(t, BUFFER_SAMPLES * 2);
            // Samples are put together low byte first. The cast to int16_t restores the sign, so
            // 0x00 0xFA becomes 0xFA00, which is -1536.
            for (int s = 0; s < BUFFER_SAMPLES; ++s) out.push_back(int16_t(b[2 * s] | (b[2 * s + 1] << 8)));
        }
        return out;
    }
    // The first callback starts the audio clock at `now`.
    static void start_clock(uint32_t now) { callback_bytes(now, BUFFER_SAMPLES * 2); }

    // Returns a copy taken under the lock, so the caller can inspect it after the lock is
    // released. It must not be called while the caller holds g_speaker.lock, which is not
    // recursive.
    static std::vector<SpeakerEvent> queued() {
        std::lock_guard<std::mutex> guard(g_speaker.lock);
        return std::vector<SpeakerEvent>(g_speaker.events, g_speaker.events + g_speaker.count);
    }

    HostServices saved_host_{};
    uint8_t saved_volume_ = 0, saved_step_ = 0;
    double saved_delay_ = 0, saved_tick_ = 0;
};

// Gives the index of each first sample at or above zero after a negative one. Two neighbours in
// the result are one full cycle apart, and pure silence gives an empty list.
std::vector<int> rising_zero_crossings(const std::vector<int>& s) {
    std::vector<int> at;
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i - 1] < 0 && s[i] >= 0) at.push_back(int(i));
    return at;
}

// The median sits on the plateau of a square wave and ignores the few samples on the edges, which
// a mean or a maximum would not. It works on its own copy, since nth_element reorders, and needs
// at least one sample.
int median_abs(std::vector<int> s) {
    for (int& v : s) v = std::abs(v);
    std::nth_element(s.begin(), s.begin() + s.size() / 2, s.end());
    return s[s.size() / 2];
}

// Divisor 1193 gives 1193182 / 1193 = 1000.15 Hz, or 47.99 samples a cycle. Three buffers hold
// 12288 samples, about 256 cycles, so at least 200 crossings leaves room for the ends.
TEST_F(SpeakerTest, Divisor1193IsA1000HzSquareWaveAcrossBuffers) {
    start_clock(1000);
    speaker_tone(100, 1193);
    std::vector<int> s = render({1085, 1170, 1256});

    std::vector<int> up = rising_zero_crossings(s);
    ASSERT_GE(up.size(), 200u);
    // Averaging over the whole run brings the rounding of single crossings to whole samples down
    // to almost nothing.
    double period = double(up.back() - up.front()) / double(up.size() - 1);
    EXPECT_NEAR(48000.0 / period, 1000.15, 0.5);
    // No glitch where one buffer ends and the next begins: every cycle has the same length.
    for (size_t i = 1; i < up.size(); ++i) {
        int d = up[i] - up[i - 1];
        EXPECT_TRUE(d == 47 || d == 48 || d == 49) << "cycle " << i << " is " << d << " samples";
    }
    // Volume 12 of 60: plateaus at a quarter and three quarters between
    // (128 - 12) << 8 and (128 + 12) << 8, i.e. +-1536 around the midpoint.
    EXPECT_NEAR(median_abs(s), 1536, 40);
    // A band-limited edge overshoots its plateau, so the peaks may reach a quarter beyond it,
    // 1920, but no further.
    EXPECT_LE(*std::max_element(s.begin(), s.end()), 1536 * 5 / 4);
    EXPECT_GE(*std::min_element(s.begin(), s.end()), -1536 * 5 / 4);
}

struct SampleFormatCase {
    const char* name;
    bool is_signed, is_16bit;
    uint8_t volume;
    int silence;  // stored value of the midpoint
    // Half the volume in the units of the format: volume 12 gives 6 in 8 bits and 6 * 256 = 1536
    // in 16 bits.
    int swing;    // distance of the plateaus from it
};

class SampleFormat : public SpeakerTest, public testing::WithParamInterface<SampleFormatCase> {};

TEST_P(SampleFormat, LevelsFollowVolume) {
    const SampleFormatCase& c = GetParam();
    volume_level = c.volume;
    {
        std::lock_guard<std::mutex> guard(g_speaker.lock);
        g_speaker.count = 0;
        g_speaker.phase = 0;
    }
    // SetUp opened the speaker as signed 16-bit. Opening it again selects the format of this row,
    // and the callback after it starts the clock afresh.
    speaker_open(48000, c.is_signed, c.is_16bit, fake_ticks);
    int bytes = c.is_16bit ? BUFFER_SAMPLES * 2 : BUFFER_SAMPLES;
    start_clock(2000);
    g_last_tick_ms = 2000;
    speaker_tone(100, 1193);
    std::vector<uint8_t> b = callback_bytes(2085, bytes);
    std::vector<int> rel;
    for (int s = 0; s < BUFFER_SAMPLES; ++s) {
        int raw = c.is_16bit ? (b[2 * s] | (b[2 * s + 1] << 8)) : b[s];
        // Unsigned formats keep the raw value. For signed ones the cast turns a stored 0xFA into
        // -6 before the midpoint is subtracted.
        if (c.is_signed) raw = c.is_16bit ? int16_t(raw) : int8_t(raw);
        rel.push_back(raw - c.silence);
    }
    if (c.swing == 0) {
        EXPECT_TRUE(std::all_of(rel.begin(), rel.end(), [](int v) { return v == 0; }));
    } else {
        // The tolerance is five percent plus one step, so the small 8-bit swing of 6 may still be
        // off by 1 from rounding.
        EXPECT_NEAR(median_abs(rel), c.swing, c.swing / 20 + 1);
        // The median of absolute values would also accept a wave on one side only, so this checks
        // that it goes below the midpoint too.
        EXPECT_LT(*std::min_element(rel.begin(), rel.end()), 0);
    }
    // Silence afterwards is the midpoint exactly.
    g_last_tick_ms = 2100;
    speaker_silence(200);
    callback_bytes(2170, bytes);  // plays the rest of the tone and the silence
    b = callback_bytes(2256, bytes);
    for (int s = 0; s < BUFFER_SAMPLES; ++s) {
        int raw = c.is_16bit ? (b[2 * s] | (b[2 * s + 1] << 8)) : b[s];
        // Here raw is left unsigned, so the expected midpoint is masked to the sample width
        // instead of sign-extended.
        ASSERT_EQ(raw, c.is_16bit ? (c.silence & 0xFFFF) : (c.silence & 0xFF)) << "sample " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, SampleFormat,
                         testing::ValuesIn(std::vector<SampleFormatCase>{
                             {"signed 16-bit", true, true, 12, 0, 1536},
                             {"unsigned 16-bit", false, true, 12, 0x8000, 1536},
                             {"signed 8-bit", true, false, 12, 0, 6},
                             {"unsigned 8-bit", false, false, 12, 0x80, 6},
                             {"signed 16-bit, volume 60", true, true, 60, 0, 7680},
                             {"signed 16-bit, volume 0", true, true, 0, 0, 0},
                         }),
                         RowName());

// 30594 Hz is above the 24000 Hz that a rate of 48000 can carry. Played anyway it would fold back
// as a false lower pitch.
TEST_F(SpeakerTest, ToneAboveHalfTheRateStaysAtTheMidpoint) {
    start_clock(1000);
    speaker_tone(100, 39);  // about 30594 Hz
    std::vector<int> s = render({1085});
    EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](int v) { return v == 0; }));
}

TEST_F(SpeakerTest, SilenceEndsTheToneAtItsTime) {
    start_clock(1000);
    speaker_tone(100, 1193);
    g_last_tick_ms = 1020;
    speaker_silence(5000);
    std::vector<int> s = render({1085});
    // 20 ms at 48 samples per millisecond.
    std::vector<int> tone(s.begin(), s.begin() + 960), rest(s.begin() + 960, s.end());
    EXPECT_NEAR(median_abs(tone), 1536, 40);
    EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](int v) { return v == 0; }));
}

// The second buffer is checked as well, because a dropped tone must not leave the speaker sounding
// after its event is gone.
TEST_F(SpeakerTest, FirstCallbackDiscardsEverythingQueuedBefore) {
    speaker_tone(100, 1193);
    speaker_tone(300, 2000);
    std::vector<int> first = render({1000});
    EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](int v) { return v == 0; }));
    EXPECT_TRUE(queued().empty());
    std::vector<int> second = render({1085});
    EXPECT_TRUE(std::all_of(second.begin(), second.end(), [](int v) { return v == 0; }));
}

// Times given to events appended within one tick (last tick 1000 ms).
struct Append {
    bool tone;
    int32_t step;
    uint16_t divisor;
};

// Two sample periods at 48000 Hz, about 0.0417 ms.
constexpr double TWO_SAMPLES_MS = 2000.0 / 48000.0;

struct NoteSpacingCase {
    const char* name;
    uint8_t step_sound_off;
    double note_delay;
    // Each append gives one queued event, so times holds the expected time of the append at the
    // same index.
    std::vector<Append> appends;
    std::vector<double> times;
};

class NoteSpacing : public SpeakerTest, public testing::WithParamInterface<NoteSpacingCase> {};

// No callback runs here, so nothing is consumed and the queue can be compared event by event.
TEST_P(NoteSpacing, LaysOutNotesWithinOneTick) {
    const NoteSpacingCase& c = GetParam();
    {
        std::lock_guard<std::mutex> guard(g_speaker.lock);
        g_speaker.count = 0;
    }
    step_sound_off = c.step_sound_off;
    note_delay = c.note_delay;
    for (const Append& a : c.appends) {
        if (a.tone)
            speaker_tone(uint32_t(a.step), a.divisor);
        else
            speaker_silence(uint32_t(a.step));
    }
    std::vector<SpeakerEvent> q = queued();
    ASSERT_EQ(q.size(), c.times.size());
    for (size_t i = 0; i < q.size(); ++i) EXPECT_NEAR(q[i].time, c.times[i], 1e-9) << "event " << i;
}

// Notes 100 steps apart land one note_delay apart, at 1000 and 1001. Times need not rise along the
// queue: a different note after a pause goes back to the tick's own time, giving 1000, 1001, 1000.
// A step count that drops from 500 to 10 also gets the plain tick time.
INSTANTIATE_TEST_SUITE_P(
    Appends, NoteSpacing,
    testing::ValuesIn(std::vector<NoteSpacingCase>{
        {"two tones 100 steps apart", 1, 1.0, {{true, 100, 1193}, {true, 200, 2000}}, {1000, 1001}},
        {"note delay from the command line", 1, 2.5, {{true, 100, 1193}, {true, 200, 2000}}, {1000, 1002.5}},
        {"a burst of three tones",
         1,
         1.0,
         {{true, 100, 1193}, {true, 200, 2000}, {true, 300, 1193}},
         {1000, 1001, 1002}},
        {"tone off within 10 steps, step sound on",
         0,
         1.0,
         {{true, 100, 1193}, {false, 110, 0}},
         {1000, 1000 + TWO_SAMPLES_MS}},
        {"tone off within 10 steps, step sound off",
         1,
         1.0,
         {{true, 100, 1193}, {false, 110, 0}},
         {1000, 1000}},
        {"tone off after 40 steps", 1, 1.0, {{true, 100, 1193}, {false, 140, 0}}, {1000, 1001}},
        {"same note struck again after a pause",
         1,
         1.0,
         {{true, 100, 1193}, {false, 200, 0}, {true, 300, 1193}},
         {1000, 1001, 1002}},
        {"another note after a pause",
         1,
         1.0,
         {{true, 100, 1193}, {false, 200, 0}, {true, 300, 2000}},
         {1000, 1001, 1000}},
        {"step count set back to 0", 1, 1.0, {{true, 500, 1193}, {true, 10, 2000}}, {1000, 1000}},
    }),
    RowName());

class StepSound : public SpeakerTest, public testing::WithParamInterface<uint8_t> {};

TEST_P(StepSound, KeepsAVeryShortToneAudible) {
    const uint8_t off = GetParam();
    step_sound_off = off;
    {
        std::lock_guard<std::mutex> guard(g_speaker.lock);
        g_speaker.count = 0;
        g_speaker.phase = 0;
    }
    speaker_open(48000, true, true, fake_ticks);
    // The clock and the tone both start at 3000, so the tone falls on the very first sample of the
    // next buffer.
    start_clock(3000);
    g_last_tick_ms = 3000;
    speaker_tone(100, 1193);
    speaker_silence(110);
    std::vector<int> s = render({3085});
    long audible = std::count_if(s.begin(), s.end(), [](int v) { return v != 0; });
    if (off) {
        // With step sounds off the silence gets the same time as the tone, so the tone has no
        // length and no sample leaves the midpoint.
        EXPECT_EQ(audible, 0);
    } else {
        // Two samples' worth of time; the sample grid may round it to one.
        EXPECT_GE(audible, 1);
        EXPECT_LE(audible, 2);
        EXPECT_NE(s[0], 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, StepSound, testing::Values(uint8_t(0), uint8_t(1)),
                         [](const testing::TestParamInfo<uint8_t>& info) {
                             // The parameter is the value of step_sound_off, so 1 names the test
                             // "off" and 0 names it "on".
                             return std::string(info.param ? "off" : "on");
                         });

TEST_F(SpeakerTest, BacklogAdvancesTheAudioClockOneBufferAtATime) {
    start_clock(1000);
    // 200 notes within one tick, 1 ms apart: 200 ms of sound, more than two buffers.
    for (int i = 0; i < 200; ++i) speaker_tone(uint32_t(100 + 100 * i), uint16_t(i % 2 ? 1193 : 2386));
    speaker_silence(100000);
    render({1000});  // wall clock has not moved: the buffer still plays the backlog
    {
        std::lock_guard<std::mutex> guard(g_speaker.lock);
        // The clock advanced by the length of the buffer, 4096 / 48 = 85.33 ms, although the host
        // clock stood still. Notes from about 1086 to 1199 are still waiting, hence more than 100
        // events.
        EXPECT_NEAR(g_speaker.audio_pos, 1000 + 4096 / 48.0, 1e-6);
        EXPECT_GT(g_speaker.count, 100);
    }
    // Two more buffers take the audio clock to 1256, past the last note at 1199 and the silence
    // after it.
    render({1001, 1002});
    std::vector<int> tail = render({1500, 1600});
    EXPECT_TRUE(std::all_of(tail.begin() + BUFFER_SAMPLES, tail.end(), [](int v) { return v == 0; }));
    EXPECT_EQ(queued().size(), 1u);  // the silence sounding at the end stays queued
}

// Grants the first block of 128 events and refuses anything larger. The old block is not touched
// on refusal, so the events in it remain valid.
void* fail_beyond_first_block(void* old, size_t bytes) {
    return bytes > sizeof(SpeakerEvent) * 128 ? nullptr : std::realloc(old, bytes);
}

TEST_F(SpeakerTest, QueueGrowthAndFailedGrowthAreReported) {
    start_clock(1000);
    testing::internal::CaptureStderr();
    // 127 events fit the first block without a message. The next one already makes the queue grow,
    // though it would be only the 128th.
    for (int i = 0; i < 127; ++i) speaker_tone(uint32_t(100 * i), 1193);
    speaker_tone(20000, 1193);  // needs room for 129
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "speaker buffer overrun! scaling (128 -> 256)\n");
    EXPECT_EQ(queued().size(), 128u);

    {
        std::lock_guard<std::mutex> guard(g_speaker.lock);
        std::free(g_speaker.events);
        g_speaker.events = nullptr;
        g_speaker.capacity = 0;
        g_speaker.count = 0;
        g_speaker.grow = fail_beyond_first_block;
    }
    for (int i = 0; i < 127; ++i) speaker_tone(uint32_t(100 * i), 1193);
    testing::internal::CaptureStderr();
    speaker_tone(20000, 1193);
    speaker_tone(20100, 2000);
    std::string failed = testing::internal::GetCapturedStderr();
    // Each attempt to grow is announced, but the line for the failure itself appears only once,
    // for the first dropped tone.
    EXPECT_EQ(failed,
              "speaker buffer overrun! scaling (128 -> 256)\n"
              "speaker buffer overrun!\n"
              "speaker buffer overrun! scaling (128 -> 256)\n");
    EXPECT_EQ(queued().size(), 127u);  // both dropped

    render({1085});  // a callback with events re-arms the message
    testing::internal::CaptureStderr();
    // 130 tones exceed the 127 that fit, however many the callback consumed, so growth must fail
    // again.
    for (int i = 0; i < 130; ++i) speaker_tone(uint32_t(30000 + 100 * i), 1193);
    std::string again = testing::internal::GetCapturedStderr();
    EXPECT_NE(again.find("speaker buffer overrun!\n"), std::string::npos);
}

TEST_F(SpeakerTest, QueueStopsGrowingAtItsBound) {
    // A guest toggling the speaker faster than any callback drains it.
    start_clock(1000);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3 * SPEAKER_MAX_EVENTS; ++i) {
        if (i % 2) {
            speaker_silence(uint32_t(i));
        } else {
            speaker_tone(uint32_t(i), 1193);
        }
    }
    std::string messages = testing::internal::GetCapturedStderr();
    // The counters are read directly, since queued would try to take this same lock a second time.
    std::lock_guard<std::mutex> guard(g_speaker.lock);
    EXPECT_LE(g_speaker.count, SPEAKER_MAX_EVENTS);
    EXPECT_LE(g_speaker.capacity, SPEAKER_MAX_EVENTS);
    EXPECT_NE(messages.find("speaker buffer overrun!\n"), std::string::npos) << messages;
}

TEST_F(SpeakerTest, WithoutADeviceNothingIsQueuedButTheRecorderHearsIt) {
    static int recorded = 0;
    // A static is initialised once per process, so it is set back here for the case that the test
    // runs repeatedly.
    recorded = 0;
    g_speaker_recorder.add_event = [](void*, const SpeakerEvent&) { recorded++; };
    speaker_tone(1, 1193);
    speaker_without_device();
    EXPECT_TRUE(queued().empty()) << "what was queued is dropped";
    testing::internal::CaptureStderr();
    for (int i = 0; i < 1000; ++i) {
        speaker_tone(uint32_t(100 * i), 1193);
        speaker_silence(uint32_t(100 * i + 50));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(queued().empty());
    // One tone before the device went away plus 1000 pairs of tone and silence.
    EXPECT_EQ(recorded, 2001);
    speaker_open(48000, true, true, fake_ticks);  // a device again: events are queued
    speaker_tone(200000, 1193);
    EXPECT_EQ(queued().size(), 1u);
}

TEST_F(SpeakerTest, RecorderGetsTheEventsAsPlayed) {
    static std::vector<SpeakerEvent> seen;
    seen.clear();
    g_speaker_recorder.add_event = [](void*, const SpeakerEvent& e) { seen.push_back(e); };
    g_last_tick_ms = 1234.75;
    speaker_tone(100, 1193);
    speaker_tone(200, 2000);
    speaker_silence(300);
    ASSERT_EQ(seen.size(), 3u);
    // The recorder gets the tick time with its fraction dropped, 1234.75 as 1234, for all three
    // events, while the queue would set them a note_delay apart.
    for (const SpeakerEvent& e : seen) EXPECT_EQ(e.time, 1234.0);  // not spaced out
    EXPECT_EQ(seen[0].on, 1);
    EXPECT_NEAR(seen[0].frequency, 1193182.0 / 1193, 1e-9);
    EXPECT_EQ(seen[2].on, 0);
    EXPECT_EQ(seen[2].frequency, 0.0);
    EXPECT_EQ(seen[1].step, 200);
}

}  // namespace
