// GIF recordings driven through the timer tick, read back by the tests' own
// parser and LZW decoder and by ImageMagick and gifsicle, frame by frame.
#include <dirent.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "capture/gif_recorder.h"
#include "capture_support.h"
#include "gif_file.h"
#include "machine/timer_tick.h"

namespace capture_test {
namespace {

constexpr char FILLER[] = "Support broken thumbnailers - 48 byte filler.";

// Counts the entries of /proc/self/fd, which include "." and ".." and the descriptor opendir
// itself holds. The number is therefore too high by a fixed amount and only serves to compare two
// calls, as the failed-start test does.
int open_fds() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

// Runs one recording per test and keeps, beside the file, the picture that each tick should have
// produced. shown[i] belongs to the i-th call of tick(), counted from 0, and the frame_ticks lists
// in the tests are indexes into it. A test that calls timer_tick directly leaves shown and ticks
// behind, so it cannot use expect_frames_show for those ticks.
class GifTest : public CaptureTest {
  protected:
    void start(bool optimized) {
        // The opened file is handed over to gif_start; no test closes it itself, even when the
        // start fails.
        GifRecorder* r = gif_start(open_out("rec.gif"), optimized, m.get());
        ASSERT_NE(r, nullptr);
        gif_attach(r);
    }
    // One timer tick; remembers the screen a viewer should now see.
    void tick() {
        // The tick runs first and the picture is drawn from the same unchanged video memory
        // afterwards. ticks goes up last because blink_now must still see the count that applied
        // during this tick.
        timer_tick(m.get());
        shown.push_back(expected_rgb(blink_now()));
        ++ticks;
    }
    BlinkMode blink_now() const {
        const int t = ticks;  // the count the recorder used for this tick
        // Disabled blinking is tested before frozen blinking, so it wins when both are set. With
        // blinking on, integer division picks the phase: ticks 0 to 3 give 0 (show), 4 to 7 give 1
        // (hide), and tick 8 gives 2, which is even and shows again.
        if (!m->blink_enabled) return BLINK_OFF;
        if (m->blink_frozen) return BLINK_SHOW;
        return (t / 4) % 2 ? BLINK_HIDE : BLINK_SHOW;  // half-period 267 ms: 4 ticks
    }
    GifFile stop() {
        // Detaching comes before finishing, so that no tick can reach the recorder while its file
        // is being completed. The file is read back only after gif_finish has returned.
        GifRecorder* r = gif_detach();
        EXPECT_NE(r, nullptr);
        EXPECT_EQ(gif_finish(r), 0);
        bytes = read_bytes(path("rec.gif"));
        GifFile g = parse_gif(bytes);
        EXPECT_TRUE(g.ok) << g.error;
        return g;
    }
    // Every frame shows the screen of the tick that wrote it.
    void expect_frames_show(const GifFile& g, const std::vector<int>& frame_ticks) {
        std::string error;
        auto pictures = composite(g, &error);
        ASSERT_TRUE(error.empty()) << error;
        ASSERT_EQ(pictures.size(), frame_ticks.size());
        for (size_t k = 0; k < pictures.size(); ++k) {
            // There is no range check here: each listed tick must have gone through tick().
            const auto& want = shown[size_t(frame_ticks[k])];
            ASSERT_EQ(pictures[k].size(), want.size()) << "frame " << k;
            EXPECT_TRUE(pictures[k] == want)
                << "frame " << k << " differs from the screen of tick " << frame_ticks[k];
        }
    }

    int ticks = 0;
    std::vector<std::vector<uint8_t>> shown;
    std::vector<uint8_t> bytes;
};

TEST_F(GifTest, HeaderAndFirstFullOpaqueFrame) {
    fill_varied(5);
    start(true);
    tick();
    GifFile g = stop();
    EXPECT_EQ(g.width, 640);
    EXPECT_EQ(g.height, 350);
    // 0xF4 is binary 1111 0100: a global table is present, colour resolution is 8 bits, the table
    // is unsorted, and the size field 4 means 2^(4+1) = 32 entries.
    EXPECT_EQ(g.packed, 0xF4);
    ASSERT_EQ(g.global_table.size(), 32u);
    for (int n = 0; n < 16; ++n) {
        const uint32_t c = m->palette_argb[n];
        EXPECT_EQ(g.global_table[size_t(n)], (Rgb{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)})) << n;
    }
    EXPECT_EQ(g.global_table[16], (Rgb{0, 0, 0}));
    // The 16 colours and the transparent entry take 17 x 3 = 51 bytes. The remaining 96 - 51 = 45
    // bytes, entries 17 to 31, hold the filler text, which is exactly 45 characters long, so
    // changing its length breaks this comparison.
    EXPECT_EQ(std::string(g.global_table_bytes.begin() + 51, g.global_table_bytes.end()), FILLER);
    EXPECT_EQ(g.loop_count, 65535);
    ASSERT_EQ(g.frames.size(), 1u);
    const GifFrame& f = g.frames[0];
    // 0x04 is disposal method 1, leave the picture in place, with the transparency flag clear.
    // Later partial frames have 0x05, the same disposal with the flag set, since they are drawn
    // over what is already there.
    EXPECT_EQ(f.gce_packed, 0x04);
    EXPECT_EQ(f.transparent_index, 16);
    EXPECT_EQ((std::array<int, 4>{f.left, f.top, f.width, f.height}), (std::array<int, 4>{0, 0, 640, 350}));
    EXPECT_EQ(f.image_packed, 0);
    // 32 table entries need 5 bits per pixel.
    EXPECT_EQ(f.min_code_size, 5);
    // Stopped right after the first frame: 11 half-centiseconds, halved.
    EXPECT_EQ(f.delay, 5);
    expect_frames_show(g, {0});
}

TEST_F(GifTest, OneChangedCellGivesOneTransparentCellFrame) {
    fill_varied(1);
    start(true);
    tick();
    put(3, 10, 'X', 0x1F);
    tick();
    tick();  // nothing changed: no frame
    GifFile g = stop();
    ASSERT_EQ(g.frames.size(), 2u);
    const GifFrame& f = g.frames[1];
    // Column 10 x 8 pixels = 80 and row 3 x 14 lines = 42; the frame is exactly one 8 x 14 cell.
    EXPECT_EQ((std::array<int, 4>{f.left, f.top, f.width, f.height}), (std::array<int, 4>{80, 42, 8, 14}));
    EXPECT_EQ(f.gce_packed, 0x05);
    EXPECT_EQ(f.transparent_index, 16);
    EXPECT_TRUE(f.local_table.empty());
    // The first frame includes the tick it was captured on: 22 halves.
    EXPECT_EQ(g.frames[0].delay, 11);
    EXPECT_EQ(g.frames[1].delay, 5);  // one tick since, 11 halves
    expect_frames_show(g, {0, 1});
}

TEST_F(GifTest, UnoptimizedWritesAFullFrameEveryTickWithAlternatingDelays) {
    fill_varied(2);
    start(false);
    for (int k = 0; k < 7; ++k) {
        // The bottom right cell, the last one in video memory, so a scan that stops one cell early
        // would be noticed.
        if (k == 3) put(24, 79, 'Z', 0x4E);
        tick();
    }
    GifFile g = stop();
    ASSERT_EQ(g.frames.size(), 7u);
    // Each tick is worth 11 half-centiseconds and the odd half is carried on. The first frame has
    // two ticks, 22 halves, giving 11. The next has 11 halves, giving 5 with one left over; then
    // 11 + 1 = 12 gives 6 with none left, and so on. The final frame has only the leftover half,
    // which rounds down to 0.
    std::vector<int> delays;
    for (const GifFrame& f : g.frames) {
        EXPECT_EQ(f.gce_packed, 0x04);
        EXPECT_EQ((std::array<int, 4>{f.left, f.top, f.width, f.height}),
                  (std::array<int, 4>{0, 0, 640, 350}));
        delays.push_back(f.delay);
    }
    // The last frame was written on the last tick: only the odd half remains.
    EXPECT_EQ(delays, (std::vector<int>{11, 5, 6, 5, 6, 5, 0}));
    expect_frames_show(g, {0, 1, 2, 3, 4, 5, 6});
}

// Unoptimized frames of an unchanged screen repeat the same image data; a
// new font or palette with the same cells must still show.
TEST_F(GifTest, UnoptimizedFramesFollowGlyphAndPaletteChangesOfAnUnchangedScreen) {
    fill_varied(14);
    start(false);
    tick();
    tick();
    std::vector<uint8_t> font(256 * 14);
    for (size_t i = 0; i < font.size(); ++i) font[i] = uint8_t(i * 53 + 1);
    // The new font keeps the height of 14 lines, so the picture stays 640 x 350 and the recording
    // goes on in the same file.
    ASSERT_EQ(video_set_charset(m.get(), 14, font.data(), 1), 0);
    tick();
    tick();
    m->palette[2] = 0x3E;
    video_apply_palette(m.get());
    tick();
    tick();
    GifFile g = stop();
    ASSERT_EQ(g.frames.size(), 6u);
    // Equal cells, font and palette give equal pixels; the new font must change them from frame 2
    // on. Frame 3 still needs no local table because the colours are those of the global one,
    // whereas frame 4 has to bring its own after the palette change.
    EXPECT_EQ(g.frames[0].pixels, g.frames[1].pixels);
    EXPECT_NE(g.frames[1].pixels, g.frames[2].pixels);
    EXPECT_TRUE(g.frames[3].local_table.empty());
    EXPECT_EQ(g.frames[4].local_table.size(), 32u);
    expect_frames_show(g, {0, 1, 2, 3, 4, 5});
}

TEST_F(GifTest, PaletteChangeGivesAFullFrameThenReducedLocalTables) {
    // Solid blocks in attribute 0x07 refer to colours 7 and 0 only. No cell refers to colour 1,
    // yet changing its register below must still produce a full frame.
    fill(0xDB, 0x07);
    start(true);
    tick();
    m->palette[1] = 0x3F;  // palette register 1 to white
    video_apply_palette(m.get());
    tick();
    put(0, 0, 0xDC, 0x14);  // colours 4 and 1
    put(0, 1, 0xDC, 0x12);  // colours 2 and 1
    tick();
    GifFile g = stop();
    ASSERT_EQ(g.frames.size(), 3u);
    const GifFrame& full = g.frames[1];
    EXPECT_EQ(full.gce_packed, 0x04);
    EXPECT_EQ((std::array<int, 2>{full.width, full.height}), (std::array<int, 2>{640, 350}));
    // 0x84 is the local table flag plus size field 4, so 2^5 = 32 entries.
    EXPECT_EQ(full.image_packed, 0x84);
    ASSERT_EQ(full.local_table.size(), 32u);
    EXPECT_EQ(full.local_table[1], (Rgb{0xFF, 0xFF, 0xFF}));
    const GifFrame& reduced = g.frames[2];
    EXPECT_EQ(reduced.gce_packed, 0x05);
    EXPECT_EQ((std::array<int, 4>{reduced.left, reduced.top, reduced.width, reduced.height}),
              (std::array<int, 4>{0, 0, 16, 14}));
    // 0x82 has size field 2, so 2^3 = 8 entries and a minimum code size of 3. The two cells use
    // colours 1, 2 and 4, which are renumbered in ascending order to 0, 1 and 2; index 3 becomes
    // the transparent one and the rest of the table is black.
    EXPECT_EQ(reduced.image_packed, 0x82);
    EXPECT_EQ(reduced.min_code_size, 3);
    EXPECT_EQ(reduced.transparent_index, 3);
    ASSERT_EQ(reduced.local_table.size(), 8u);
    auto rgb = [&](int n) {
        const uint32_t c = m->palette_argb[n];
        return Rgb{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
    };
    EXPECT_EQ(reduced.local_table[0], rgb(1));
    EXPECT_EQ(reduced.local_table[1], rgb(2));
    EXPECT_EQ(reduced.local_table[2], rgb(4));
    for (size_t k = 3; k < 8; ++k) EXPECT_EQ(reduced.local_table[k], (Rgb{0, 0, 0}));
    expect_frames_show(g, {0, 1, 2});
}

TEST_F(GifTest, LongStillnessWritesATransparentCellBeforeTheDelayOverflows) {
    fill_varied(3);
    start(true);
    // timer_tick is called directly because tick() would store a 672000-byte picture each time,
    // almost 4 GB over this loop. The count matters: 5819 x 11 = 64009 halves, halved to 32004,
    // means that the second frame is written on the very last tick.
    for (int k = 0; k < 5819; ++k) timer_tick(m.get());
    GifFile g = stop();
    ASSERT_EQ(g.frames.size(), 2u);
    EXPECT_EQ(g.frames[0].delay, 32004);  // 5819 ticks x 11 halves, halved
    const GifFrame& f = g.frames[1];
    EXPECT_EQ((std::array<int, 4>{f.left, f.top, f.width, f.height}), (std::array<int, 4>{0, 0, 8, 14}));
    EXPECT_EQ(f.gce_packed, 0x05);
    // Every pixel is transparent, so the extra frame only starts a new delay and leaves the
    // picture as it was.
    for (uint8_t p : f.pixels) EXPECT_EQ(p, f.transparent_index);
}

TEST_F(GifTest, BlinkingCellsChangeEveryFourTicks) {
    fill_varied(4);
    // fill_varied masks attributes with 0x7F, so these two cells are the only ones with the blink
    // bit, bit 7. They touch diagonally, and the frame is the rectangle around both: 2 x 8 = 16
    // pixels wide and 2 x 14 = 28 high.
    put(10, 40, 'B', 0x9E);
    put(11, 41, 'C', 0xC1);
    start(true);
    for (int k = 0; k < 13; ++k) tick();
    GifFile g = stop();
    ASSERT_EQ(g.frames.size(), 4u);  // ticks 0, 4, 8, 12
    EXPECT_EQ(g.frames[1].width, 16);
    EXPECT_EQ(g.frames[1].height, 28);
    expect_frames_show(g, {0, 4, 8, 12});
}

// The next files of a recording whose picture changed its size, as the front
// end's capture control makes them: rec1.gif, rec2.gif, ...
std::string g_rollover_dir;
int g_rollovers = 0;
// Finishes the file whose picture size no longer fits and returns a recorder for the next number,
// with the same encoding. The encoding is asked for before gif_finish, while the ending recorder
// is still open. The tests never attach the returned recorder, yet later ticks must reach it.
GifRecorder* numbered_rollover(GifRecorder* ending, const Machine* m) {
    const bool optimized = gif_optimized(ending);
    EXPECT_EQ(gif_finish(ending), 0);
    const std::string name = g_rollover_dir + "/rec" + std::to_string(++g_rollovers) + ".gif";
    return gif_start(std::fopen(name.c_str(), "wb"), optimized, m);
}

class GifRolloverTest : public GifTest {
  protected:
    void SetUp() override {
        // The base SetUp has to run first because it creates the directory that is copied on the
        // next line.
        GifTest::SetUp();
        g_rollover_dir = dir;
        g_rollovers = 0;
        g_gif_rollover = numbered_rollover;
    }
    void TearDown() override {
        // The hook is removed before the base class detaches recorders and deletes the directory,
        // so no new file can be started there during the clean-up.
        g_gif_rollover = nullptr;
        GifTest::TearDown();
    }
    // The frames of a completed file show the screens of these ticks, each
    // in its file's size.
    void expect_file_shows(const std::string& name, int width, int height,
                           const std::vector<int>& frame_ticks) {
        SCOPED_TRACE(name);
        GifFile g = parse_gif(read_bytes(path(name)));
        ASSERT_TRUE(g.ok) << g.error;
        EXPECT_EQ(g.width, width);
        EXPECT_EQ(g.height, height);
        expect_frames_show(g, frame_ticks);
    }
};

// A font of another height changes the picture's size: the file ends and the
// next one starts with a full frame of that tick, in the new size.
TEST_F(GifRolloverTest, TallerFontEndsTheFileAndTheNextShowsItWhole) {
    fill_varied(6);
    start(true);
    tick();
    std::vector<uint8_t> font(256 * 16);
    for (size_t i = 0; i < font.size(); ++i) font[i] = uint8_t(i * 29 + 3);
    ASSERT_EQ(video_set_charset(m.get(), 16, font.data(), 1), 0);
    tick();
    put(24, 0, 'Q', 0x2A);  // on the row below the old picture's bottom
    tick();
    GifRecorder* r = gif_detach();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(gif_finish(r), 0);
    EXPECT_EQ(g_rollovers, 1);
    expect_file_shows("rec.gif", 640, 350, {0});
    // Tick 1, the one that found the new size, belongs to the new file as its first frame; none of
    // it appears in the old file.
    expect_file_shows("rec1.gif", 640, 400, {1, 2});
}

// 80 columns (640 x 350), 40 columns (640 x 400), 80 again: three files, and
// every frame of each equals the screen of its tick in size and pixels.
class GifRolloverEncoding : public GifRolloverTest, public testing::WithParamInterface<bool> {};

// Runs once for each encoding. The screen is refilled after every mode change because put()
// computes addresses from the current column count, so cells written before the change would land
// elsewhere.
TEST_P(GifRolloverEncoding, ModeChangesThreeOneThreeGiveThreeFilesOfTheirSizes) {
    const bool optimized = GetParam();
    shown.clear();
    ticks = 0;
    g_rollovers = 0;
    video_set_mode(m.get(), 3);
    fill_varied(8);
    GifRecorder* first = gif_start(open_out("rec.gif"), optimized, m.get());
    ASSERT_NE(first, nullptr);
    gif_attach(first);
    tick();
    put(2, 3, 0xDD, 0x4E);
    tick();
    video_set_mode(m.get(), 1);
    fill_varied(9);
    tick();
    put(5, 30, 'x', 0x1F);
    tick();
    video_set_mode(m.get(), 3);
    fill_varied(10);
    tick();
    // This is the third recorder, not the first: both rollovers replaced the attached one, and the
    // earlier files were already finished by the hook.
    GifRecorder* last = gif_detach();
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(gif_finish(last), 0);
    EXPECT_EQ(g_rollovers, 2);
    expect_file_shows("rec.gif", 640, 350, {0, 1});
    expect_file_shows("rec1.gif", 640, 400, {2, 3});
    expect_file_shows("rec2.gif", 640, 350, {4});
}

INSTANTIATE_TEST_SUITE_P(Encodings, GifRolloverEncoding, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "optimized" : "unoptimized");
                         });

// Without a next file to go on in, the recording ends complete at the change.
TEST_F(GifTest, SizeChangeWithoutANextFileEndsTheRecording) {
    fill_varied(3);
    start(true);
    tick();
    // The plain fixture installs no rollover hook, so the size change met by the next tick has
    // nowhere to continue.
    video_set_mode(m.get(), 1);
    tick();
    EXPECT_FALSE(gif_active());
    // With nothing left to detach, the test never calls gif_finish, so the file parsed below must
    // have been completed during the tick.
    EXPECT_EQ(gif_detach(), nullptr);
    GifFile g = parse_gif(read_bytes(path("rec.gif")));
    ASSERT_TRUE(g.ok) << g.error;
    EXPECT_EQ(g.height, 350);
    expect_frames_show(g, {0});
}

// The files also decode frame by frame in tools that are not ours.
TEST_F(GifTest, ImageMagickAndGifsicleShowTheSameFrames) {
    const bool magick = have_tool(convert_tool());
    const bool gifsicle = have_tool("gifsicle");
    if (!magick && !gifsicle) GTEST_SKIP() << "neither ImageMagick nor gifsicle is installed";
    fill_varied(10);
    // The blinking cell adds frames at ticks 4 and 8 to those caused by the changes at ticks 2, 6
    // and 7, so partial frames, a full frame and local tables all reach the outside tools.
    put(5, 5, 'K', 0x9C);
    start(true);
    std::vector<int> frame_ticks;
    for (int k = 0; k < 12; ++k) {
        if (k == 2) put(20, 70, 'W', 0x3B);
        if (k == 6) {
            m->palette[3] = 0x24;
            video_apply_palette(m.get());
        }
        if (k == 7) put(1, 1, 'R', 0x35);
        tick();
    }
    GifFile g = stop();
    std::string error;
    auto pictures = composite(g, &error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_GE(pictures.size(), 5u);
    if (magick) {
        int status = 0;
        // -coalesce turns each partial frame into the full picture seen at that moment, and the
        // rgb: format writes them one after another as bare 3-byte pixels, which is the layout
        // composite's pictures are compared in.
        run(convert_tool() + " " + path("rec.gif") + " -coalesce -depth 8 rgb:" + path("frames.rgb"),
            &status);
        ASSERT_EQ(status, 0);
        auto raw = read_bytes(path("frames.rgb"));
        const size_t frame_bytes = 640 * 350 * 3;
        // Checks the number of frames and also keeps the comparisons below within the data that
        // was read.
        ASSERT_EQ(raw.size(), frame_bytes * pictures.size());
        for (size_t k = 0; k < pictures.size(); ++k)
            EXPECT_TRUE(
                std::equal(pictures[k].begin(), pictures[k].end(), raw.begin() + long(k * frame_bytes)))
                << "ImageMagick frame " << k;
    }
    if (gifsicle) {
        int status = 0;
        // Error output is merged in so that the searches for warnings and errors see it.
        std::string info = run("gifsicle --info " + path("rec.gif") + " 2>&1", &status);
        ASSERT_EQ(status, 0) << info;
        EXPECT_NE(info.find(std::to_string(pictures.size()) + " images"), std::string::npos) << info;
        EXPECT_EQ(info.find("warning"), std::string::npos) << info;
        EXPECT_EQ(info.find("error"), std::string::npos) << info;
    }
}

TEST_F(GifTest, FailedStartClosesTheFileAndGivesNoRecorder) {
    // Counted before open_out opens the file, so the numbers only match again if gif_start closes
    // it on failure.
    const int before = open_fds();
    capture_allocate = [](size_t, size_t) -> void* { return nullptr; };
    EXPECT_EQ(gif_start(open_out("fail.gif"), true, m.get()), nullptr);
    capture_allocate = nullptr;
    EXPECT_EQ(open_fds(), before);
    EXPECT_FALSE(gif_active());
}

TEST_F(GifTest, DetachedRecordingIsNoLongerFedByTicksOrPaletteChanges) {
    fill_varied(11);
    start(true);
    tick();
    GifRecorder* r = gif_detach();
    ASSERT_NE(r, nullptr);
    // A recording is fed through two hooks, one for ticks and one for display changes, and
    // detaching must clear both. The new screen, palette call and tick that follow would add a
    // frame if either were still connected.
    EXPECT_EQ(g_tick_frame_capture, nullptr);
    EXPECT_EQ(g_display_sync.display_changed, nullptr);
    fill_varied(12);
    video_apply_palette(m.get());
    timer_tick(m.get());
    EXPECT_EQ(gif_finish(r), 0);
    GifFile g = parse_gif(read_bytes(path("rec.gif")));
    ASSERT_TRUE(g.ok) << g.error;
    EXPECT_EQ(g.frames.size(), 1u);
}

// Shutdown order: the hooks are removed under the machine lock while the tick
// thread runs, then the file is completed outside the lock.
TEST_F(GifTest, StoppingWhileTheTickThreadRunsIsSafe) {
    std::mutex machine_lock;
    std::atomic<bool> running{true};
    fill_varied(13);
    {
        std::lock_guard<std::mutex> lock(machine_lock);
        start(false);
    }
    std::thread ticker([&] {
        // The flag is atomic because the loop reads it without holding the lock.
        while (running) {
            {
                std::lock_guard<std::mutex> lock(machine_lock);
                timer_tick(m.get());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the timer's pause, shortened
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    DetachedRecordings d;
    {
        std::lock_guard<std::mutex> lock(machine_lock);
        d = capture_detach_all(0);
    }
    // The file is completed while the ticker is still running, which is the point of the test:
    // after the detach under the lock, no tick may touch this recorder. Stopping the thread first
    // would no longer check that.
    EXPECT_EQ(capture_finish_all(d), 0);
    running = false;
    ticker.join();
    GifFile g = parse_gif(read_bytes(path("rec.gif")));
    ASSERT_TRUE(g.ok) << g.error;
    EXPECT_GE(g.frames.size(), 1u);
}

TEST_F(GifTest, AFailedWriteIsReportedAtTheEnd) {
    // Opening /dev/full succeeds but writing to it fails for lack of space. As stdio buffers
    // output, the failure can surface as late as the final flush, so starting must still work and
    // the error is expected from gif_finish.
    FILE* full = std::fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "/dev/full is not available";
    GifRecorder* r = gif_start(full, true, m.get());
    ASSERT_NE(r, nullptr);
    gif_attach(r);
    for (int k = 0; k < 3; ++k) timer_tick(m.get());
    EXPECT_EQ(gif_finish(gif_detach()), -1);
}

}  // namespace
}  // namespace capture_test
