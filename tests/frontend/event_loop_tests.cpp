// One main-loop cycle against a recording renderer: snapshot comparison, the
// retrace bit, key releases across cycles, the DisplaySync hand-over, the blink
// mode and SDL_QUIT; and the frame pacing rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/event_loop.h"
#include "input_fixture.h"
#include "machine/display_sync.h"
#include "machine/memory_map.h"
#include "machine/ports.h"
#include "sdl_test_env.h"

namespace {

// The renderer lambdas below capture nothing, so they report through the one namespace-scope
// instance of this record. It keeps counts as well as the last arguments, which lets a test tell
// "called again with the same data" from "not called". Pointers start null and snapshots empty
// until the matching callback runs.
struct Recorder {
    int screen_changes = 0;
    std::vector<uint8_t> changed_snapshot;
    int charsets = 0;
    int charset_w = 0, charset_h = 0;
    const uint8_t* charset_glyphs = nullptr;
    int palettes = 0;
    const uint32_t* palette = nullptr;
    int draws = 0;
    BlinkMode draw_mode = BLINK_OFF;
    std::vector<uint8_t> drawn_snapshot;
};
Recorder rec;

// The entries are matched to the members of RendererOps by position, so a change of member order
// there must be repeated here. The first entry reports success with 0, and the fixed 640 x 350
// size spares the tests a real window.
const RendererOps recording_ops = {
    [](const char*, int, int) { return 0; },
    [] {},
    [](int w, int h, const uint8_t* g) {
        ++rec.charsets;
        rec.charset_w = w;
        rec.charset_h = h;
        rec.charset_glyphs = g;
    },
    [](const uint32_t* c) {
        ++rec.palettes;
        rec.palette = c;
    },
    [](const uint8_t* s) {
        ++rec.screen_changes;
        // The bytes are copied instead of keeping the pointer, so the record still holds this
        // frame after a later cycle. 4000 is 80 columns x 25 rows x 2 bytes, character and
        // attribute.
        rec.changed_snapshot.assign(s, s + 4000);
    },
    [](const uint8_t* s, BlinkMode mode) {
        ++rec.draws;
        rec.draw_mode = mode;
        rec.drawn_snapshot.assign(s, s + 4000);
    },
    []() -> SDL_Window* { return nullptr; },
    [] {
        return RenderSize{640, 350};
    },
};

// Each test gets a fresh MainLoop on top of the machine that InputTest provides. The SDL event
// queue, rec and g_display_sync outlive a single test, so SetUp has to reset them by hand.
class MainLoopTest : public InputTest {
  protected:
    void SetUp() override {
        InputTest::SetUp();
        // A fatal failure here ends SetUp before loop_ exists. GoogleTest then skips the test
        // body, so cycle() is not run with a null loop.
        ASSERT_TRUE(sdl_test_video()) << SDL_GetError();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        rec = Recorder{};
        loop_ = std::make_unique<MainLoop>();
        // With both flags cleared, the first cycle of a test hands over no charset or palette left
        // pending by earlier code. The guard is held until SetUp returns.
        std::lock_guard<std::mutex> guard(g_display_sync.mutex);
        g_display_sync.glyphs_changed = false;
        g_display_sync.palette_changed = false;
    }
    void TearDown() override {
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        InputTest::TearDown();
    }
    // Passes on the result of main_loop_cycle, which is false for a cycle that polled SDL_QUIT.
    bool cycle() { return main_loop_cycle(loop_.get(), m_.get(), &recording_ops); }
    // SDL_PushEvent copies the event into its queue, so passing the address of the parameter is
    // enough. It returns 1 when queued, 0 when filtered out and a negative value on error. The
    // ASSERT leaves only this helper on failure; the calling test goes on.
    void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
    uint8_t* text() { return m_->cpu.ram + memmap::TEXT_VIDEO; }

    std::unique_ptr<MainLoop> loop_;
};

TEST_F(MainLoopTest, ScreenChangedOnlyWhenTextMemoryDiffers) {
    // Both sides of the comparison start out equal, so the first cycle has no difference to report
    // and only draws.
    std::memset(text(), 0, 4000);
    std::memset(loop_->snapshot, 0, 4000);
    cycle();
    EXPECT_EQ(rec.screen_changes, 0);
    EXPECT_EQ(rec.draws, 1);
    text()[3999] = 0x4F;  // last attribute byte of the 80 x 25 screen
    text()[0] = 'K';
    cycle();
    ASSERT_EQ(rec.screen_changes, 1);
    EXPECT_EQ(rec.changed_snapshot[0], 'K');
    EXPECT_EQ(rec.changed_snapshot[3999], 0x4F);
    EXPECT_EQ(rec.drawn_snapshot, rec.changed_snapshot);
    // Offsets 0 to 3999 make up the screen, so 4000 is the first byte outside the comparison. The
    // third cycle therefore raises the draw count to 3 and leaves the change count at 1.
    text()[4000] = 0x55;  // beyond the screen
    cycle();
    EXPECT_EQ(rec.screen_changes, 1);
    EXPECT_EQ(rec.draws, 3);
}

// After these window events the unchanged screen must be drawn again (the
// renderer presents only changed frames); other window events change nothing.
struct WindowEventRedrawCase {
    SDL_WindowEventID event;
    int screen_changes;
};

class WindowEventRedraw : public MainLoopTest, public testing::WithParamInterface<WindowEventRedrawCase> {};

TEST_P(WindowEventRedraw, AsksForANewFrameWhenTheFrameIsLost) {
    const WindowEventRedrawCase& c = GetParam();
    // Once snapshot and text memory agree, the comparison alone finds no change, and a reported
    // one must stem from the window event.
    std::memcpy(loop_->snapshot, text(), 4000);
    rec = Recorder{};
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_WINDOWEVENT;
    e.window.event = uint8_t(c.event);
    push(e);
    cycle();
    EXPECT_EQ(rec.screen_changes, c.screen_changes);
    cycle();  // asked for once only
    EXPECT_EQ(rec.screen_changes, c.screen_changes);
    EXPECT_EQ(rec.draws, 2);
}

INSTANTIATE_TEST_SUITE_P(Events, WindowEventRedraw,
                         testing::ValuesIn(std::vector<WindowEventRedrawCase>{
                             {SDL_WINDOWEVENT_EXPOSED, 1},
                             {SDL_WINDOWEVENT_SIZE_CHANGED, 1},
                             {SDL_WINDOWEVENT_RESTORED, 1},
                             {SDL_WINDOWEVENT_SHOWN, 1},
                             {SDL_WINDOWEVENT_MAXIMIZED, 1},
                             {SDL_WINDOWEVENT_MOVED, 0},
                             {SDL_WINDOWEVENT_FOCUS_LOST, 0},
                             {SDL_WINDOWEVENT_ENTER, 0},
                         }),
                         [](const testing::TestParamInfo<WindowEventRedrawCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them unique, which the numeric event id satisfies.
                             return "window_event_" + std::to_string(int(info.param.event));
                         });

TEST_F(MainLoopTest, EveryCycleSetsTheRetraceBit) {
    // Bit 0 is set beforehand to show that the cycle ORs its bit in: 0x01 becomes 0x09, where a
    // plain assignment would lose the 0x01.
    m_->crt_status = 0x01;
    cycle();
    EXPECT_EQ(m_->crt_status, 0x09);
}

// The release is put off to the start of the following cycle, so a tap shorter than one poll is
// still seen as held for a frame. When the release then takes effect, the queued keystroke stays,
// because no repeat had begun.
TEST_F(MainLoopTest, KeyPressedAndReleasedInOnePollReachesTheGameOnce) {
    push(InputTest::key(SDL_KEYDOWN, SDLK_UP, SDL_SCANCODE_UP));
    push(InputTest::key(SDL_KEYUP, SDLK_UP, SDL_SCANCODE_UP));
    cycle();
    EXPECT_EQ(m_->held_key.scan, 0x48);  // held until the next cycle starts
    ASSERT_EQ(queued(), 1);
    cycle();
    EXPECT_EQ(m_->held_key.scan, NO_KEY);
    ASSERT_EQ(queued(), 1);
    EXPECT_EQ(first().scan, 0x48);
}

// The idle loop waits with SDL_WaitEventTimeout, which leaves SDL's poll
// sentinel in the queue; an event that another thread pushes meanwhile (the
// emulation thread's wake-up, here a key) lands behind it, and the cycle that
// the wait hands over to must still see it.
TEST_F(MainLoopTest, EventPushedDuringTheIdleWaitIsTakenByTheNextCycle) {
    // A result of 0 means the wait timed out without an event, which relies on the queue flushed
    // in SetUp.
    EXPECT_EQ(SDL_WaitEventTimeout(nullptr, 1), 0);
    push(InputTest::key(SDL_KEYDOWN, SDLK_UP, SDL_SCANCODE_UP));
    cycle();
    EXPECT_EQ(m_->held_key.scan, 0x48);
    ASSERT_EQ(queued(), 1);
    EXPECT_EQ(first().scan, 0x48);
    // With a null buffer, peeking counts the matching events and removes none.
    EXPECT_EQ(SDL_PeepEvents(nullptr, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 0)
        << "nothing left over";
}

TEST_F(MainLoopTest, ReleaseOfARepeatingKeyTakesItsRepeatsAlong) {
    push(InputTest::key(SDL_KEYDOWN, SDLK_DOWN, SDL_SCANCODE_DOWN));
    cycle();
    // This flag is what separates the case from a single tap. The cycle that polls the release
    // leaves the queue at 1, and the next one applies the release and empties it.
    m_->repeat_started = 1;  // the timer tick has begun repeating it
    push(InputTest::key(SDL_KEYUP, SDLK_DOWN, SDL_SCANCODE_DOWN));
    cycle();
    EXPECT_EQ(queued(), 1);
    cycle();
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(m_->held_key.scan, NO_KEY);
}

TEST_F(MainLoopTest, HandsOverCharsetAndPaletteOnceEach) {
    // g_display_sync keeps these pointers after the test has ended, so the arrays are static to
    // stay valid. Only their addresses are compared; the contents play no part.
    static uint8_t glyphs[256 * 16];
    static uint32_t colors[16];
    {
        // The inner block drops the lock before cycle() runs on this same thread. std::mutex is
        // not recursive, so holding it across a call that locks it again would deadlock.
        std::lock_guard<std::mutex> guard(g_display_sync.mutex);
        g_display_sync.cell_width = 8;
        g_display_sync.cell_height = 16;
        g_display_sync.glyphs = glyphs;
        g_display_sync.glyphs_changed = true;
        g_display_sync.colors = colors;
        g_display_sync.palette_changed = true;
    }
    cycle();
    EXPECT_EQ(rec.charsets, 1);
    EXPECT_EQ(rec.charset_w, 8);
    EXPECT_EQ(rec.charset_h, 16);
    EXPECT_EQ(rec.charset_glyphs, glyphs);
    EXPECT_EQ(rec.palettes, 1);
    EXPECT_EQ(rec.palette, colors);
    EXPECT_FALSE(g_display_sync.glyphs_changed);
    EXPECT_FALSE(g_display_sync.palette_changed);
    cycle();
    EXPECT_EQ(rec.charsets, 1);
    EXPECT_EQ(rec.palettes, 1);
    {
        std::lock_guard<std::mutex> guard(g_display_sync.mutex);
        g_display_sync.palette_changed = true;
        // A new cell height without glyphs_changed must not trigger a hand-over: the flags decide,
        // not the values. The palette goes out a second time although its pointer is the same.
        g_display_sync.cell_height = 14;
    }
    cycle();
    EXPECT_EQ(rec.charsets, 1);
    EXPECT_EQ(rec.palettes, 2);
}

TEST_F(MainLoopTest, DrawsWithTheMachinesBlinkSetting) {
    m_->blink_enabled = 0;
    cycle();
    EXPECT_EQ(rec.draw_mode, BLINK_OFF);
    m_->blink_enabled = 1;
    m_->blink_frozen = 1;
    cycle();
    EXPECT_EQ(rec.draw_mode, BLINK_SHOW);
    m_->blink_frozen = 0;
    // A half period of 0 means the cells never flip, so they stay visible just as in the frozen
    // case.
    m_->blink_half_period_ms = 0;
    cycle();
    EXPECT_EQ(rec.draw_mode, BLINK_SHOW);
    m_->blink_half_period_ms = 267;
    // The blink mode is worked out from the loop's own copy of the settings, so a cycle has to
    // carry the 267 over first. Then 300 / 267 = 1, an odd half period, hides the cells, and 534 /
    // 267 = 2, an even one, shows them.
    cycle();
    EXPECT_EQ(main_loop_blink_mode(loop_.get(), 300), BLINK_HIDE);
    EXPECT_EQ(main_loop_blink_mode(loop_.get(), 534), BLINK_SHOW);
}

TEST_F(MainLoopTest, ColumnCountFollowsTheVideoMode) {
    m_->video_mode = 1;
    cycle();
    EXPECT_EQ(g_render_columns, 40);
    m_->video_mode = 3;
    cycle();
    EXPECT_EQ(g_render_columns, 80);
}

TEST_F(MainLoopTest, QuitStillCompletesTheCycle) {
    SDL_Event quit;
    std::memset(&quit, 0, sizeof quit);
    quit.type = SDL_QUIT;
    // The quit goes in first, so the key is reached only if polling carries on after it. The
    // keystroke, the screen change and the draw must all still happen in the cycle that returns
    // false.
    push(quit);
    push(InputTest::key(SDL_KEYDOWN, SDLK_RIGHT, SDL_SCANCODE_RIGHT));  // polled after the quit
    text()[0] ^= 0xFF;
    EXPECT_FALSE(cycle());
    EXPECT_EQ(rec.draws, 1);
    EXPECT_EQ(rec.screen_changes, 1);
    EXPECT_EQ(queued(), 1);
    EXPECT_TRUE(cycle());  // the flag is set again at every cycle's polling
}

// Times are in microseconds. A refresh of 0 or -1 stands for an unknown rate and is paced like 60
// Hz.
struct FramePacingCase {
    int64_t cycle_us;
    int refresh;
    int64_t wait_us;
};

class FramePacing : public testing::TestWithParam<FramePacingCase> {};

TEST_P(FramePacing, TopsUpOnlyCyclesThatDidNotWaitForVsync) {
    const FramePacingCase& c = GetParam();
    EXPECT_EQ(frame_wait_us(c.cycle_us, c.refresh), c.wait_us);
}

// The wait is the frame period less the cycle time: 1000000 / 60 = 16666, so a cycle of 1000
// leaves 15666; at 144 Hz the period is 6944 and leaves 5944. A cycle that already took most of
// the period gets no top-up: at 60 Hz, 12000 still waits 4666 but 12500 waits 0. Overlong cycles
// give 0, not a negative wait.
INSTANTIATE_TEST_SUITE_P(Cycles, FramePacing,
                         testing::ValuesIn(std::vector<FramePacingCase>{
                             {0, 60, 16666},
                             {1000, 60, 15666},
                             {12000, 60, 4666},
                             {12500, 60, 0},
                             {16400, 60, 0},
                             {16900, 60, 0},
                             {40000, 60, 0},
                             {1000, 0, 15666},
                             {1000, 144, 5944},
                             {6500, 144, 0},
                             {2000, -1, 14666},
                         }),
                         [](const testing::TestParamInfo<FramePacingCase>& info) {
                             // A minus sign is not allowed in a test name, so negative rates are
                             // spelled as a word.
                             return std::to_string(info.param.cycle_us) + "_us_at_" +
                                    (info.param.refresh < 0 ? "unknown"
                                                            : std::to_string(info.param.refresh)) +
                                    "_Hz";
                         });

}  // namespace

namespace {

// The wait is the rest of the current half period, capped at IDLE_WAIT_MAX_MS: at 200 with 267 it
// is 267 - 200 = 67. Exactly on a flip, as at 534 = 2 x 267, the remainder is 0 and the full 267
// results, so the wait does not drop to zero. A half period of 0 falls back to the cap.
TEST(IdleWait, BoundedByTheNextBlinkFlipWhenCellsBlink) {
    struct Case {
        bool blinking_cells;
        int32_t enabled;
        uint8_t frozen;
        int32_t half_period;
        uint32_t now, wait;
    };
    // clang-format off
    const Case cases[] = {
        {true,  1, 0, 267, 0,    267},   // a whole half period away
        {true,  1, 0, 267, 200,  67},
        {true,  1, 0, 267, 266,  1},
        {true,  1, 0, 267, 534,  267},
        {true,  1, 0, 5000, 0,   IDLE_WAIT_MAX_MS},  // a flip further away than the longest wait
        {true,  1, 0, 50,  10,   40},
        {false, 1, 0, 50,  10,   IDLE_WAIT_MAX_MS},   // nothing on screen blinks
        {true,  0, 0, 50,  10,   IDLE_WAIT_MAX_MS},   // blinking off: bit 7 is a bright background
        {true,  1, 1, 50,  10,   IDLE_WAIT_MAX_MS},   // frozen phase
        {true,  1, 0, 0,   10,   IDLE_WAIT_MAX_MS},
    };
    // clang-format on
    for (const Case& c : cases) {
        // idle_wait_ms looks only at the loop's fields and the time passed in, so neither a
        // machine nor SDL is needed here.
        MainLoop loop;
        loop.blinking_cells = c.blinking_cells;
        loop.blink_enabled = c.enabled;
        loop.blink_frozen = c.frozen;
        loop.blink_half_period_ms = c.half_period;
        EXPECT_EQ(idle_wait_ms(&loop, c.now), c.wait) << c.half_period << " at " << c.now;
    }
}

}  // namespace

TEST_F(MainLoopTest, IdleOnlyWithoutInputOrReleases) {
    // The first cycle may still pick up differences between the fresh loop and the machine; the
    // second shows the settled state.
    cycle();
    cycle();
    EXPECT_FALSE(loop_->active);  // nothing happened: the loop may wait
    text()[0] = 'A';
    // Offset 1 is the attribute of the first cell, and bit 7 of 0x8F marks it as blinking, which
    // sets blinking_cells.
    text()[1] = 0x8F;
    cycle();
    EXPECT_FALSE(loop_->active);  // a screen change is drawn; the next one wakes the loop
    EXPECT_TRUE(loop_->blinking_cells);
    // The guest read port 3DAh: the cycle sets the retrace bit again, and a
    // further read wakes the loop through the emulation thread's watch.
    m_->crt_status &= uint8_t(~CRT_STATUS_RETRACE);
    cycle();
    EXPECT_TRUE(m_->crt_status & CRT_STATUS_RETRACE);
    EXPECT_FALSE(loop_->active);
    SDL_Event up;
    SDL_zero(up);
    up.type = SDL_KEYUP;
    up.key.keysym.scancode = SDL_SCANCODE_UP;
    up.key.keysym.sym = SDLK_UP;
    push(up);
    cycle();
    EXPECT_TRUE(loop_->active);  // input, and a release due next frame
    cycle();
    EXPECT_FALSE(loop_->active);
}

// Each call compares the machine with what the previous call saw and remembers the new state, so a
// change to the screen or mode is reported once. A pending palette or a cleared retrace bit is a
// condition, not a difference.
TEST_F(MainLoopTest, DisplayWatchSeesWhatTheScreenShows) {
    DisplayWatch w;
    m_->crt_status |= CRT_STATUS_RETRACE;
    // This call only primes the fresh watch; its result depends on what the machine already holds
    // and is ignored. The retrace bit is set beforehand, as a clear bit would itself count as a
    // change.
    display_watch_changed(&w, m_.get());
    EXPECT_FALSE(display_watch_changed(&w, m_.get()));
    text()[3999] = 0x42;
    EXPECT_TRUE(display_watch_changed(&w, m_.get()));
    EXPECT_FALSE(display_watch_changed(&w, m_.get()));
    m_->blink_frozen = uint8_t(!m_->blink_frozen);
    EXPECT_TRUE(display_watch_changed(&w, m_.get()));
    // Flipping bit 1 switches between modes 1 and 3, so the column count changes whichever of the
    // two was set.
    m_->video_mode ^= 2;  // 40 against 80 columns
    EXPECT_TRUE(display_watch_changed(&w, m_.get()));
    EXPECT_FALSE(display_watch_changed(&w, m_.get()));
    {
        std::lock_guard<std::mutex> guard(g_display_sync.mutex);
        g_display_sync.palette_changed = true;
    }
    EXPECT_TRUE(display_watch_changed(&w, m_.get()));  // until the main loop takes it
    {
        std::lock_guard<std::mutex> guard(g_display_sync.mutex);
        // The watch leaves the flag alone, so the test clears it in place of the main loop.
        // Otherwise the last check would pass because of the palette and prove nothing about the
        // retrace bit.
        g_display_sync.palette_changed = false;
    }
    m_->crt_status &= uint8_t(~CRT_STATUS_RETRACE);
    EXPECT_TRUE(display_watch_changed(&w, m_.get()));  // the guest polls the retrace bit
}
