// WAV recordings fed through the speaker's event path, read back with
// Python's wave module and sox.
#include <fcntl.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <sstream>
#include <thread>

#include "capture/wav_recorder.h"
#include "capture_support.h"
#include "machine/host.h"

namespace capture_test {
namespace {

// Python's wave module reads the file; the tool prints the format and a
// summary of the samples from sample `from` on (leading zeros before it are
// counted): channels width rate frames zeros min max rising_zero_crossings.
constexpr char WAVE_SUMMARY[] = R"PY(
import struct, sys, wave
w = wave.open(sys.argv[1], 'rb')
n = w.getnframes()
data = w.readframes(n)
s = struct.unpack('<%dh' % n, data) if n else ()
z = 0
while z < n and s[z] == 0:
    z += 1
rest = s[z:]
up = sum(1 for a, b in zip(rest, rest[1:]) if a < 0 <= b)
print(w.getnchannels(), w.getsampwidth(), w.getframerate(), n, z,
      min(rest) if rest else 0, max(rest) if rest else 0, up)
)PY";

struct Summary {
    int channels = 0, width = 0, rate = 0;
    long frames = 0, zeros = 0;
    int min = 0, max = 0;
    long crossings = 0;
};

class WavTest : public CaptureTest {
  protected:
    void SetUp() override {
        CaptureTest::SetUp();
        saved_volume = volume_level.load();
        saved_step_sound_off = step_sound_off;
        saved_note_delay = note_delay;
        std::ofstream(path("summary.py")) << WAVE_SUMMARY;
    }
    void TearDown() override {
        volume_level = saved_volume;
        step_sound_off = saved_step_sound_off;
        note_delay = saved_note_delay;
        CaptureTest::TearDown();
    }
    void start(double at_ms) {
        g_last_tick_ms = at_ms;
        WavRecorder* r = wav_start(open_out("rec.wav"), at_ms);
        ASSERT_NE(r, nullptr);
        wav_attach(r);
    }
    // The guest changes the speaker at host time ms (the last tick time).
    void tone(double ms, uint32_t step, uint16_t divisor) {
        g_last_tick_ms = ms;
        speaker_tone(step, divisor);
    }
    void silence(double ms, uint32_t step) {
        g_last_tick_ms = ms;
        speaker_silence(step);
    }
    void stop(double ms) {
        WavRecorder* r = wav_detach(ms);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(wav_finish(r), 0);
        bytes = read_bytes(path("rec.wav"));
    }
    Summary summary() {
        Summary s;
        if (!have_tool("python3")) return s;
        int status = 0;
        std::istringstream out(run("python3 " + path("summary.py") + " " + path("rec.wav"), &status));
        EXPECT_EQ(status, 0);
        out >> s.channels >> s.width >> s.rate >> s.frames >> s.zeros >> s.min >> s.max >> s.crossings;
        return s;
    }
    std::vector<int16_t> samples() const {
        std::vector<int16_t> v;
        for (size_t at = 44; at + 1 < bytes.size(); at += 2) v.push_back(int16_t(u16(bytes, at)));
        return v;
    }

    std::vector<uint8_t> bytes;
    uint8_t saved_volume = 0, saved_step_sound_off = 0;
    double saved_note_delay = 0;
};

TEST_F(WavTest, StartAndStopInOneTickGiveTheBareHeader) {
    start(5000);
    stop(5000);
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(u32(bytes, 4), 36u);
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32(bytes, 16), 16u);
    EXPECT_EQ(u16(bytes, 20), 1);
    EXPECT_EQ(u16(bytes, 22), 1);
    EXPECT_EQ(u32(bytes, 24), 48000u);
    EXPECT_EQ(u32(bytes, 28), 96000u);
    EXPECT_EQ(u16(bytes, 32), 2);
    EXPECT_EQ(u16(bytes, 34), 16);
    EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
    EXPECT_EQ(u32(bytes, 40), 0u);
    if (!have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
    Summary s = summary();
    EXPECT_EQ((std::array<long, 4>{s.channels, s.width, s.rate, s.frames}),
              (std::array<long, 4>{1, 2, 48000, 0}));
}

TEST_F(WavTest, ToneASecondInThenStopHalfASecondLater) {
    start(1000.7);  // the start is taken in whole milliseconds
    tone(2000, 100, 1193);
    stop(2500);
    EXPECT_EQ(u32(bytes, 40), 144000u);
    EXPECT_EQ(u32(bytes, 4), 144036u);
    ASSERT_EQ(bytes.size(), 144044u);
    if (!have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
    Summary s = summary();
    EXPECT_EQ(s.rate, 48000);
    EXPECT_EQ(s.frames, 72000);
    EXPECT_EQ(s.zeros, 48000);
    // The fixed amplitude: a band-limited square wave between about -13000 and
    // +13000 with its ringing, never beyond the level limits (+-26368).
    EXPECT_LT(s.min, -12000);
    EXPECT_GT(s.max, 12000);
    EXPECT_GE(s.min, -26368);
    EXPECT_LE(s.max, 26368);
}

TEST_F(WavTest, ToneOfDivisor1193Measures1000Hz) {
    start(0);
    tone(100, 10, 1193);
    stop(2100);
    if (!have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
    Summary s = summary();
    ASSERT_EQ(s.zeros, 4800);
    const double seconds = double(s.frames - s.zeros) / 48000.0;
    const double hz = double(s.crossings) / seconds;
    EXPECT_NEAR(hz, 1000.0, 10.0);
    if (have_tool("sox")) {
        int status = 0;
        // The strongest bin of sox's spectrum (11.7 Hz bins at 48000 Hz).
        std::string out = run("sox " + path("rec.wav") + " -n trim 0.2 stat -freq 2>&1", &status);
        ASSERT_EQ(status, 0) << out;
        std::istringstream lines(out);
        std::string line;
        double peak_hz = 0, peak_power = -1;
        while (std::getline(lines, line)) {
            double hz, power;
            char extra;
            if (std::sscanf(line.c_str(), "%lf %lf %c", &hz, &power, &extra) == 2 && power > peak_power) {
                peak_power = power;
                peak_hz = hz;
            }
        }
        EXPECT_NEAR(peak_hz, 1000.0, 10.0);
    }
}

TEST_F(WavTest, VolumeAndDeviceRateDoNotChangeTheFile) {
    std::vector<std::vector<uint8_t>> files;
    for (int v : {0, 127}) {
        volume_level = uint8_t(v);
        speaker_open(v ? 22050 : 44100, true, true, g_host.ticks_ms);
        start(0);
        tone(10, 5, 1193);
        silence(210, 500);
        stop(300);
        EXPECT_EQ(u32(bytes, 24), 48000u);
        files.push_back(bytes);
    }
    speaker_open(48000, true, true, g_host.ticks_ms);
    EXPECT_EQ(files[0], files[1]);
    // Full fixed amplitude even at volume 0.
    std::vector<int16_t> s = samples();
    int peak = 0;
    for (int16_t v : s) peak = std::max(peak, std::abs(int(v)));
    EXPECT_GT(peak, 12000);
}

TEST_F(WavTest, TonesSilencesAndTheirTimesLandWhereTheGuestPlayedThem) {
    start(0);
    tone(100, 10, 2386);  // 500 Hz from 100 ms
    silence(300, 5000);   // silent from 300 ms
    tone(500, 90000, 1193);
    stop(600);
    std::vector<int16_t> s = samples();
    ASSERT_EQ(s.size(), 28800u);
    auto all_zero = [&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k)
            if (s[k] != 0) return false;
        return true;
    };
    EXPECT_TRUE(all_zero(0, 4800));
    EXPECT_FALSE(all_zero(4800, 14400));
    EXPECT_TRUE(all_zero(14400, 24000));
    EXPECT_FALSE(all_zero(24000, 28800));
}

// Events that the spacing rule has pushed later than the next event's own
// time: the write position must not go back over samples already written.
TEST_F(WavTest, AnEventBeforeTheWritePositionDoesNotMoveItBack) {
    note_delay = 1.0;
    start(0);
    tone(1000, 100, 1193);  // at 1000 ms
    tone(1000, 200, 2386);  // spaced to 1001 ms
    silence(1000, 300);     // spaced to 1002 ms
    tone(1000, 400, 4000);  // a new note after the silence: not spaced, 1000 ms
    stop(1100);
    std::vector<int16_t> s = samples();
    // 1000 ms of silence, 1 ms of each of the first two spans, then the last
    // tone from 1002 ms (not from 1000 ms, over what is written) to the stop.
    ASSERT_EQ(s.size(), 48000u + 48 + 48 + 4704);
    // The last tone starts at its first sample, not in the middle of its wave.
    const int first = speaker_tone_level(1193182.0 / 4000, 0, 48000, 6400, 59136) - 32768;
    EXPECT_EQ(s[48096], first);
    const int second = speaker_tone_level(1193182.0 / 4000, 1, 48000, 6400, 59136) - 32768;
    EXPECT_EQ(s[48097], second);
}

// A guest that toggles the speaker without pause must not take the host's
// memory: the recording keeps a bounded number of events, says so once, and
// still completes its file.
TEST_F(WavTest, EventsBeyondTheBoundAreDroppedWithOneMessage) {
    start(0);
    testing::internal::CaptureStderr();
    const uint32_t bound = 1u << 22;
    for (uint32_t k = 0; k < bound + 1000; ++k) {
        g_speaker_recorder.add_event(g_speaker_recorder.recorder,
                                     SpeakerEvent{uint8_t(k & 1), int32_t(k), k & 1 ? 500.0 : 0.0, 10.0});
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Audio recording is full; later sound is not recorded.\n");
    stop(20);
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(u32(bytes, 40), bytes.size() - 44);
    EXPECT_EQ(bytes.size(), 44u + 2 * 960);  // 20 ms: the events all fell within it
}

TEST_F(WavTest, FailedStartClosesTheFileAndGivesNoRecorder) {
    capture_allocate = [](size_t, size_t) -> void* { return nullptr; };
    FILE* f = open_out("fail.wav");
    const int fd = fileno(f);
    EXPECT_EQ(wav_start(f, 0), nullptr);
    capture_allocate = nullptr;
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the descriptor is closed
    EXPECT_FALSE(wav_active());
    EXPECT_EQ(g_speaker_recorder.add_event, nullptr);
}

TEST_F(WavTest, DetachRemovesTheSpeakerHook) {
    start(0);
    EXPECT_NE(g_speaker_recorder.add_event, nullptr);
    tone(50, 5, 1193);
    WavRecorder* r = wav_detach(100);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(g_speaker_recorder.add_event, nullptr);
    EXPECT_EQ(wav_detach(100), nullptr);
    tone(80, 900, 2000);  // after the end: not recorded
    ASSERT_EQ(wav_finish(r), 0);
    bytes = read_bytes(path("rec.wav"));
    EXPECT_EQ(bytes.size(), 44u + 2 * 4800);
}

// The emulation thread keeps playing under the machine lock while the
// recording is detached under it and synthesised outside it.
TEST_F(WavTest, StoppingWhileTheGuestPlaysIsSafe) {
    std::mutex machine_lock;
    std::atomic<bool> running{true};
    {
        std::lock_guard<std::mutex> lock(machine_lock);
        start(0);
    }
    std::thread guest([&] {
        uint32_t step = 0;
        for (int k = 0; running && k < 200000; ++k) {
            if (k % 64 == 0) std::this_thread::yield();  // let the stopping thread in
            std::lock_guard<std::mutex> lock(machine_lock);
            g_last_tick_ms = k / 10;
            step += 100;
            if (k % 2) {
                speaker_tone(step, uint16_t(1000 + k % 500));
            } else {
                speaker_silence(step);
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    WavRecorder* r;
    {
        std::lock_guard<std::mutex> lock(machine_lock);
        r = wav_detach(g_last_tick_ms);
    }
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(wav_finish(r), 0);
    running = false;
    guest.join();
    bytes = read_bytes(path("rec.wav"));
    EXPECT_EQ(u32(bytes, 40), bytes.size() - 44);
}

TEST_F(WavTest, AFailedWriteIsReported) {
    FILE* full = std::fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "/dev/full is not available";
    WavRecorder* r = wav_start(full, 0);
    ASSERT_NE(r, nullptr);
    wav_attach(r);
    tone(10, 5, 1193);
    EXPECT_EQ(wav_finish(wav_detach(5000)), -1);
}

}  // namespace
}  // namespace capture_test
