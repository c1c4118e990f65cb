// Window sizing in whole multiples of the 80 x 25 screen, on a window of SDL's
// dummy video driver, and the Ctrl+minus / Ctrl+plus key-ups that drive it.
#include <gtest/gtest.h>

#include "frontend/window.h"
#include "input_fixture.h"
#include "machine/display_sync.h"
#include "sdl_test_env.h"

namespace {

struct FakeDisplay {
    static inline bool desktop_fails = false;
    static inline bool switch_fails = false;
    // The room for a window's contents on the display, 0 x 0: unknown.
    static inline int room_w = 3840, room_h = 2160;
    static inline int origin_x = 0, origin_y = 0;
    static int desktop_size(SDL_Window*, int* w, int* h) {
        if (desktop_fails) return -1;
        *w = 1920;
        *h = 1080;
        return 0;
    }
    static int set_fullscreen(SDL_Window* window, bool on) {
        if (switch_fails) return -1;
        return SDL_SetWindowFullscreen(window, on ? SDL_WINDOW_FULLSCREEN : 0) == 0 ? 0 : -1;
    }
    static int usable_size(SDL_Window*, int* w, int* h) {
        if (room_w == 0) return -1;
        *w = room_w;
        *h = room_h;
        return 0;
    }
    static int display_origin(SDL_Window*, int* x, int* y) {
        *x = origin_x;
        *y = origin_y;
        return 0;
    }
};

class WindowTest : public InputTest {
  protected:
    void SetUp() override {
        InputTest::SetUp();
        saved_host_ = g_window_host;
        g_window_host = {FakeDisplay::desktop_size, FakeDisplay::set_fullscreen, FakeDisplay::usable_size,
                         FakeDisplay::display_origin};
        FakeDisplay::desktop_fails = FakeDisplay::switch_fails = false;
        FakeDisplay::room_w = 3840;
        FakeDisplay::room_h = 2160;
        FakeDisplay::origin_x = FakeDisplay::origin_y = 0;
        ASSERT_TRUE(sdl_test_video()) << SDL_GetError();
        window_ = SDL_CreateWindow("kelo", 0, 0, 640, 350, SDL_WINDOW_RESIZABLE);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        window_attach(window_);
        set_cells(8, 14);
        window_scale = 1;
        windowed = 1;
    }
    void TearDown() override {
        g_window_host = saved_host_;
        window_attach(nullptr);
        if (window_) SDL_DestroyWindow(window_);
        set_cells(8, 14);
        windowed = 1;
        window_scale = 1;
        InputTest::TearDown();
    }
    static void set_cells(int w, int h) {
        std::lock_guard<std::mutex> guard(g_display_sync.mutex);
        g_display_sync.cell_width = w;
        g_display_sync.cell_height = h;
    }
    void resize(int w, int h) { SDL_SetWindowSize(window_, w, h); }
    void expect_size(int w, int h) {
        int aw = 0, ah = 0;
        SDL_GetWindowSize(window_, &aw, &ah);
        EXPECT_EQ(aw, w);
        EXPECT_EQ(ah, h);
    }

    SDL_Window* window_ = nullptr;
    WindowHost saved_host_{};
};

// The smaller of the two whole quotients wins, and never less than 1: 3000 x 700 gives 4 across
// and 2 down, so 2; 100 x 100 gives 0 and still yields 1.
TEST(WindowFitScale, LargestWholeMultipleThatFits) {
    EXPECT_EQ(window_fit_scale(640, 350, 640, 350), 1);
    EXPECT_EQ(window_fit_scale(100, 100, 640, 350), 1);
    EXPECT_EQ(window_fit_scale(1279, 1000, 640, 350), 1);
    EXPECT_EQ(window_fit_scale(1500, 800, 640, 350), 2);
    EXPECT_EQ(window_fit_scale(1920, 1080, 640, 350), 3);
    EXPECT_EQ(window_fit_scale(3000, 700, 640, 350), 2);
}

TEST_F(WindowTest, StepsFromTheFittingScale) {
    resize(1500, 800);
    // The step starts from what the window holds, not from window_scale, which is still 1 here:
    // 1500 x 800 fits 2, plus 1 is 3, so 1920 x 1050.
    scale_window(1, false, false);
    expect_size(1920, 1050);
    EXPECT_EQ(window_scale, 3);
    scale_window(-1, false, false);
    expect_size(1280, 700);
    EXPECT_EQ(window_scale, 2);
    // 2 - 5 would be negative; the scale stops at 1.
    scale_window(-5, false, false);
    expect_size(640, 350);
    EXPECT_EQ(window_scale, 1);
}

TEST_F(WindowTest, CtrlMinusAtScaleOneSnapsToOneScreen) {
    resize(700, 400);
    // The scale is already 1 and cannot drop, yet the spare 60 x 50 pixels go.
    up('-', SDL_SCANCODE_MINUS, KMOD_LCTRL);
    expect_size(640, 350);
    EXPECT_EQ(window_scale, 1);
    up('=', SDL_SCANCODE_EQUALS, KMOD_RCTRL);
    expect_size(1280, 700);
    up(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, KMOD_LCTRL);
    expect_size(1920, 1050);
    up(SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, KMOD_LCTRL);
    expect_size(1280, 700);
    EXPECT_EQ(st_.pending_count, 0);
    up('-', SDL_SCANCODE_MINUS);  // without Ctrl: the game's key, its text already sent
    expect_size(1280, 700);
}

TEST_F(WindowTest, StepCountsWhenCtrlWasHeldAtTheKeyDown) {
    resize(640, 350);
    // Ctrl let go a moment before the plus key: the step still happens, once,
    // however often the key repeated, and the key types nothing.
    down('=', SDL_SCANCODE_EQUALS, KMOD_LCTRL);
    send(text("="));
    down('=', SDL_SCANCODE_EQUALS, KMOD_LCTRL);
    send(text("="));
    up('=', SDL_SCANCODE_EQUALS);
    expect_size(1280, 700);
    // Neither of the two "=" texts reached the queue.
    EXPECT_EQ(queued(), 0);
    up('=', SDL_SCANCODE_EQUALS);  // a second key-up without its key-down: the game's key
    expect_size(1280, 700);
    down(SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, KMOD_RCTRL);
    up(SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS);
    expect_size(640, 350);
    // Plain minus, no Ctrl at either end: the game's key.
    down('-', SDL_SCANCODE_MINUS);
    send(text("-"));
    up('-', SDL_SCANCODE_MINUS);
    expect_size(640, 350);
    ASSERT_EQ(queued(), 1);
    EXPECT_EQ(first().character, '-');
}

// Ctrl+plus stops at the largest scale whose window fits the display's usable
// room (1920 x 1080 less panels and frame here: scale 2 of 640 x 350 fits,
// 3 does not in height), and never shrinks a window larger than that.
TEST_F(WindowTest, CtrlPlusStopsAtTheLargestScaleThatFitsTheDisplay) {
    FakeDisplay::room_w = 1920;
    FakeDisplay::room_h = 1040;
    resize(640, 350);
    for (int press = 0; press < 4; press++) up('=', SDL_SCANCODE_EQUALS, KMOD_LCTRL);
    expect_size(1280, 700);
    EXPECT_EQ(window_scale, 2);
    resize(1920, 1050);  // the player made it bigger than that himself
    up('=', SDL_SCANCODE_EQUALS, KMOD_LCTRL);
    expect_size(1920, 1050);
    FakeDisplay::room_w = 0;  // room unknown: no bound
    up('=', SDL_SCANCODE_EQUALS, KMOD_LCTRL);
    expect_size(2560, 1400);
}

// The window follows the glyphs back down when it has the size this code gave
// it (40 columns' 640 x 400, then 80 columns' 640 x 350 again); a window the
// player sized keeps its size unless the new screen no longer fits.
TEST_F(WindowTest, WindowFollowsTheGlyphsBackUnlessThePlayerSizedIt) {
    scale_window(0, false, false);
    expect_size(640, 350);
    set_cells(8, 16);
    window_follow_glyphs();
    expect_size(640, 400);
    set_cells(8, 14);
    window_follow_glyphs();
    expect_size(640, 350);
    EXPECT_EQ(window_scale, 1);
    resize(1500, 820);  // the player's size
    set_cells(8, 16);
    window_follow_glyphs();
    expect_size(1500, 820);
    set_cells(8, 14);
    window_follow_glyphs();
    expect_size(1500, 820);
    set_cells(8, 8);  // a smaller font: a window sized by the player stays as it is
    window_follow_glyphs();
    expect_size(1500, 820);
}

TEST_F(WindowTest, GlyphChangeKeepsTheScaleAndGrowsOnlyWhenNeeded) {
    resize(1280, 700);
    // A step of 0 takes window_scale from the present size: 1280 x 700 fits 2.
    scale_window(0, false, false);
    ASSERT_EQ(window_scale, 2);
    set_cells(8, 16);
    // With the second argument true the first is the scale itself, not a step; with the third true
    // the window may grow but not shrink. 8 x 16 glyphs at scale 2 need 1280 x 800, so the height
    // grows.
    scale_window(window_scale, true, true);
    expect_size(1280, 800);
    EXPECT_EQ(window_scale, 2);
    set_cells(8, 8);
    // 8 x 8 glyphs need just 1280 x 400 at scale 2, so the larger window stays.
    scale_window(window_scale, true, true);
    expect_size(1280, 800);
    EXPECT_EQ(window_scale, 2);
}

TEST_F(WindowTest, FullScreenUpdatesOnlyTheScale) {
    resize(1280, 700);
    windowed = 0;
    scale_window(1, false, false);
    EXPECT_EQ(window_scale, 3);
    expect_size(1280, 700);
}

TEST_F(WindowTest, MinimumSizeIsOneScreen) {
    set_cells(8, 16);
    // One screen is now 640 x 400, so the 350-high window must grow as well as get a new minimum.
    scale_window(0, false, false);
    int w = 0, h = 0;
    SDL_GetWindowMinimumSize(window_, &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 400);
    expect_size(640, 400);
}

class FullScreenTest : public WindowTest {
  protected:
    void TearDown() override {
        FakeDisplay::desktop_fails = FakeDisplay::switch_fails = false;
        if (!windowed) fullscreen_toggle();
        WindowTest::TearDown();
    }
};

// Without a window manager nothing places a full-screen window: it goes to its
// display's origin, and back to where it was afterwards.
TEST_F(FullScreenTest, FullScreenStartsAtTheDisplaysOriginAndLeavesWhereItWas) {
    SDL_SetWindowPosition(window_, 1300, 700);
    ASSERT_TRUE(fullscreen_toggle());
    int x = -1, y = -1;
    SDL_GetWindowPosition(window_, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    ASSERT_TRUE(fullscreen_toggle());
    SDL_GetWindowPosition(window_, &x, &y);
    EXPECT_EQ(x, 1300);
    EXPECT_EQ(y, 700);
}

TEST_F(FullScreenTest, AltEnterTwiceReturnsToTheSavedSize) {
    resize(1500, 800);
    fullscreen_toggle();
    EXPECT_EQ(windowed, 0);
    EXPECT_TRUE(FakeWindowSide::relative);
    expect_size(1920, 1080);
    EXPECT_TRUE(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN);
    fullscreen_toggle();
    EXPECT_EQ(windowed, 1);
    EXPECT_FALSE(FakeWindowSide::relative);
    EXPECT_FALSE(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN);
    // The odd size comes back as it was, not snapped to 1280 x 700, while the scale is the one
    // that fits it.
    expect_size(1500, 800);
    EXPECT_EQ(window_scale, 2);
}

TEST_F(FullScreenTest, TheSavedSizeGrowsOnlyWhenTheNewGlyphsNeedIt) {
    resize(640, 350);
    fullscreen_toggle();
    set_cells(8, 16);
    scale_window(window_scale, true, true);  // the glyph change while in full screen
    expect_size(1920, 1080);
    fullscreen_toggle();
    // The saved 640 x 350 cannot hold one 640 x 400 screen, so its height grows on the way back.
    expect_size(640, 400);
    resize(1280, 700);
    fullscreen_toggle();
    set_cells(8, 8);
    scale_window(window_scale, true, true);
    fullscreen_toggle();
    expect_size(1280, 700);
}

// The desktop size query or the switch itself failing.
class FailedFullScreen : public FullScreenTest, public testing::WithParamInterface<bool> {};

TEST_P(FailedFullScreen, LeavesEverythingAsItWas) {
    const bool query = GetParam();
    resize(1280, 700);
    testing::internal::CaptureStderr();  // SDL_LogError writes there
    FakeDisplay::desktop_fails = query;
    FakeDisplay::switch_fails = !query;
    EXPECT_FALSE(fullscreen_toggle());
    EXPECT_EQ(windowed, 1);
    EXPECT_FALSE(FakeWindowSide::relative);
    expect_size(1280, 700);
    FakeDisplay::desktop_fails = FakeDisplay::switch_fails = false;
    testing::internal::GetCapturedStderr();
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedFullScreen, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "desktop_size" : "switch");
                         });

TEST_F(FullScreenTest, AFailedSwitchBackLeavesFullScreenAndTheMouseCaptured) {
    resize(1280, 700);
    testing::internal::CaptureStderr();  // SDL_LogError writes there
    // Back out of full screen fails: still full screen, mouse still captured.
    ASSERT_TRUE(fullscreen_toggle());
    FakeDisplay::switch_fails = true;
    EXPECT_FALSE(fullscreen_toggle());
    EXPECT_EQ(windowed, 0);
    EXPECT_TRUE(FakeWindowSide::relative);
    FakeDisplay::switch_fails = false;
    testing::internal::GetCapturedStderr();
}

TEST_F(FullScreenTest, AltEnterIsAHotkey) {
    HotkeyActions saved = g_hotkeys;
    // Routes the hotkey to the real toggle, so windowed turning 0 shows that the key press arrived
    // there.
    g_hotkeys.fullscreen_toggle = [](Machine*) { fullscreen_toggle(); };
    down(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_RALT);
    EXPECT_EQ(windowed, 0);
    EXPECT_EQ(queued(), 0);
    g_hotkeys = saved;
}

TEST(WindowDetached, DoesNothingWithoutAWindow) {
    window_attach(nullptr);
    window_scale = 4;
    scale_window(2, false, true);
    EXPECT_EQ(window_scale, 4);
    // No fixture here, so the global is put back by hand.
    window_scale = 1;
}

}  // namespace

namespace {

TEST(WindowTitle, NamesTheWorldAndTheRecordings) {
    const std::string kelo = std::string("Kelo ") + KELO_PROJECT_VERSION;
    EXPECT_EQ(window_title_text("", false, false), kelo);
    EXPECT_EQ(window_title_text("CAVES.ZZT", false, false), kelo + " - CAVES.ZZT");
    EXPECT_EQ(window_title_text("CAVES.ZZT in forest.zip", true, false),
              kelo + " - CAVES.ZZT in forest.zip [recording GIF]");
    EXPECT_EQ(window_title_text("", false, true), kelo + " [recording WAV]");
    EXPECT_EQ(window_title_text("TOWN.ZZT", true, true), kelo + " - TOWN.ZZT [recording GIF, WAV]");
}

}  // namespace
