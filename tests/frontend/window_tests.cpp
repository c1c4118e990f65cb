// Window sizing in whole multiples of the 80 x 25 screen, on a window of SDL's
// dummy video driver, and the Ctrl+minus / Ctrl+plus key-ups that drive it.
#include <gtest/gtest.h>

#include "frontend/window.h"
#include "input_fixture.h"
#include "machine/display_sync.h"
#include "sdl_test_env.h"

namespace {

class WindowTest : public InputTest {
  protected:
    void SetUp() override {
        InputTest::SetUp();
        ASSERT_TRUE(sdl_test_video()) << SDL_GetError();
        window_ = SDL_CreateWindow("kelo", 0, 0, 640, 350, SDL_WINDOW_RESIZABLE);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        window_attach(window_);
        set_cells(8, 14);
        window_scale = 1;
        windowed = 1;
    }
    void TearDown() override {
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
};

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
    scale_window(1, false, false);
    expect_size(1920, 1050);
    EXPECT_EQ(window_scale, 3);
    scale_window(-1, false, false);
    expect_size(1280, 700);
    EXPECT_EQ(window_scale, 2);
    scale_window(-5, false, false);
    expect_size(640, 350);
    EXPECT_EQ(window_scale, 1);
}

TEST_F(WindowTest, CtrlMinusAtScaleOneSnapsToOneScreen) {
    resize(700, 400);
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

TEST_F(WindowTest, GlyphChangeKeepsTheScaleAndGrowsOnlyWhenNeeded) {
    resize(1280, 700);
    scale_window(0, false, false);
    ASSERT_EQ(window_scale, 2);
    set_cells(8, 16);
    scale_window(window_scale, true, true);
    expect_size(1280, 800);
    EXPECT_EQ(window_scale, 2);
    set_cells(8, 8);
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
    scale_window(0, false, false);
    int w = 0, h = 0;
    SDL_GetWindowMinimumSize(window_, &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 400);
    expect_size(640, 400);
}

struct FakeDisplay {
    static inline bool desktop_fails = false;
    static inline bool switch_fails = false;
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
};

class FullScreenTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        saved_ = g_window_host;
        g_window_host = {FakeDisplay::desktop_size, FakeDisplay::set_fullscreen};
        FakeDisplay::desktop_fails = FakeDisplay::switch_fails = false;
    }
    void TearDown() override {
        if (!windowed) fullscreen_toggle();
        g_window_host = saved_;
        WindowTest::TearDown();
    }
    WindowHost saved_{};
};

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
    expect_size(640, 400);
    resize(1280, 700);
    fullscreen_toggle();
    set_cells(8, 8);
    scale_window(window_scale, true, true);
    fullscreen_toggle();
    expect_size(1280, 700);
}

TEST_F(FullScreenTest, AFailedQueryOrSwitchLeavesEverythingAsItWas) {
    resize(1280, 700);
    testing::internal::CaptureStderr();  // SDL_LogError writes there
    for (bool query : {true, false}) {
        SCOPED_TRACE(query ? "desktop size" : "switch");
        FakeDisplay::desktop_fails = query;
        FakeDisplay::switch_fails = !query;
        EXPECT_FALSE(fullscreen_toggle());
        EXPECT_EQ(windowed, 1);
        EXPECT_FALSE(FakeWindowSide::relative);
        expect_size(1280, 700);
    }
    // Back out of full screen fails: still full screen, mouse still captured.
    FakeDisplay::desktop_fails = FakeDisplay::switch_fails = false;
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
