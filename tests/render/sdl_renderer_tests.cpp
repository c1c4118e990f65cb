// The software renderer's pixels, drawn into an SDL software renderer on a
// surface and into a window's image: glyphs in each blink phase, scaling and
// borders, and which frames it rasterises and presents.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "frontend/sdl_test_env.h"
#include "render/renderer.h"
#include "render/sdl_renderer.h"

namespace {

// The software renderer drawing into a surface of the given size.
class SoftwareRendererTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sdl_test_video()) << SDL_GetError();
        g_render_columns = 80;
        // Glyph 1: left half of every row set; glyph 2: only the top-left pixel.
        glyphs_.assign(256 * 14, 0);
        for (int y = 0; y < 14; ++y) glyphs_[1 * 14 + y] = 0xF0;
        glyphs_[2 * 14] = 0x80;
        for (int i = 0; i < 16; ++i) palette_[i] = 0xFF000000u | uint32_t(i * 0x100 + 0x10 + i);
        std::memset(snapshot_, 0, sizeof snapshot_);
    }
    void TearDown() override {
        sdl_renderer_ops.deinit();  // destroys the adopted renderer
        if (surface_) SDL_FreeSurface(surface_);
        g_render_columns = 80;
    }
    void open(int w, int h) {
        surface_ = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        ASSERT_NE(surface_, nullptr) << SDL_GetError();
        SDL_FillRect(surface_, nullptr, 0xFF123456u);
        SDL_Renderer* r = SDL_CreateSoftwareRenderer(surface_);
        ASSERT_NE(r, nullptr) << SDL_GetError();
        sdl_renderer_adopt(nullptr, r);
    }
    void give_all() {
        sdl_renderer_ops.set_charset(8, 14, glyphs_.data());
        sdl_renderer_ops.set_palette(palette_);
    }
    uint32_t pixel(int x, int y) const {
        return static_cast<const uint32_t*>(surface_->pixels)[y * (surface_->pitch / 4) + x];
    }
    void put_cell(int columns, int row, int col, uint8_t ch, uint8_t attr) {
        snapshot_[(row * columns + col) * 2] = ch;
        snapshot_[(row * columns + col) * 2 + 1] = attr;
    }

    SDL_Surface* surface_ = nullptr;
    std::vector<uint8_t> glyphs_;
    uint32_t palette_[16];
    uint8_t snapshot_[4000];
};

TEST_F(SoftwareRendererTest, PaintsGlyphPixelsInBlinkModes) {
    open(640, 350);
    give_all();
    put_cell(80, 0, 0, 1, 0x9E);
    put_cell(80, 24, 79, 1, 0x1E);
    struct Case {
        BlinkMode mode;
        int fg, bg;
    };
    // Each mode change rasterises again although the snapshot stays the same.
    const Case cases[] = {{BLINK_OFF, 14, 9}, {BLINK_SHOW, 14, 1}, {BLINK_HIDE, 1, 1}, {BLINK_OFF, 14, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        sdl_renderer_ops.draw(snapshot_, c.mode);
        for (int y : {0, 13}) {
            EXPECT_EQ(pixel(0, y), palette_[c.fg]);
            EXPECT_EQ(pixel(3, y), palette_[c.fg]);
            EXPECT_EQ(pixel(4, y), palette_[c.bg]);
            EXPECT_EQ(pixel(7, y), palette_[c.bg]);
        }
        // The cell without bit 7 looks the same in every mode.
        EXPECT_EQ(pixel(79 * 8 + 3, 24 * 14 + 13), palette_[14]);
        EXPECT_EQ(pixel(79 * 8 + 4, 24 * 14), palette_[1]);
        EXPECT_EQ(pixel(8, 0), palette_[0]);  // an empty cell: glyph 0 on colour 0
        EXPECT_EQ(pixel(0, 14), palette_[0]);
    }
}

// Frames after the first redo only the cells that changed; each frame must
// still look like the whole snapshot, across cell, palette and column changes.
TEST_F(SoftwareRendererTest, LaterFramesShowTheWholeSnapshot) {
    open(640, 350);
    give_all();
    put_cell(80, 3, 5, 1, 0x1E);
    put_cell(80, 20, 70, 2, 0x9C);
    sdl_renderer_ops.draw(snapshot_, BLINK_SHOW);
    put_cell(80, 3, 5, 2, 0x2B);   // another glyph and colours in the same place
    put_cell(80, 10, 0, 1, 0x34);  // a cell that was empty
    sdl_renderer_ops.screen_changed(snapshot_);
    sdl_renderer_ops.draw(snapshot_, BLINK_SHOW);
    EXPECT_EQ(pixel(5 * 8, 3 * 14), palette_[11]);     // glyph 2's top-left pixel
    EXPECT_EQ(pixel(5 * 8 + 1, 3 * 14), palette_[2]);  // no more left half of glyph 1
    EXPECT_EQ(pixel(5 * 8 + 3, 3 * 14 + 13), palette_[2]);
    EXPECT_EQ(pixel(3, 10 * 14 + 7), palette_[4]);
    EXPECT_EQ(pixel(4, 10 * 14 + 7), palette_[3]);
    EXPECT_EQ(pixel(70 * 8, 20 * 14), palette_[12]);  // unchanged cells stay
    // A blink flip alone redoes the blinking cell.
    sdl_renderer_ops.draw(snapshot_, BLINK_HIDE);
    EXPECT_EQ(pixel(70 * 8, 20 * 14), palette_[1]);
    EXPECT_EQ(pixel(5 * 8, 3 * 14), palette_[11]);
    // A new palette recolours cells that did not change.
    uint32_t other[16];
    for (int i = 0; i < 16; ++i) other[i] = 0xFF000000u | uint32_t(0x400000 + i);
    sdl_renderer_ops.set_palette(other);
    sdl_renderer_ops.draw(snapshot_, BLINK_HIDE);
    EXPECT_EQ(pixel(3, 10 * 14 + 7), other[4]);
    EXPECT_EQ(pixel(70 * 8, 20 * 14), other[1]);
    EXPECT_EQ(pixel(8, 0), other[0]);
}

TEST_F(SoftwareRendererTest, FortyColumnsDoublesEveryPixelAndReadsHalfTheSnapshot) {
    open(640, 350);
    give_all();
    g_render_columns = 40;
    put_cell(40, 0, 1, 2, 0x4F);    // top-left pixel only: doubled to two pixels
    put_cell(40, 1, 0, 1, 0x23);    // byte 80: row 1 in 40 columns
    put_cell(40, 24, 39, 1, 0x5A);  // last cell at byte 1998
    snapshot_[2000] = 1;            // beyond the 40-column screen: never read
    snapshot_[2001] = 0x77;
    sdl_renderer_ops.draw(snapshot_, BLINK_OFF);
    EXPECT_EQ(pixel(16, 0), palette_[15]);
    EXPECT_EQ(pixel(17, 0), palette_[15]);
    EXPECT_EQ(pixel(18, 0), palette_[4]);
    EXPECT_EQ(pixel(16, 1), palette_[4]);
    EXPECT_EQ(pixel(0, 14), palette_[3]);
    EXPECT_EQ(pixel(7, 27), palette_[3]);
    EXPECT_EQ(pixel(8, 14), palette_[2]);
    EXPECT_EQ(pixel(15, 14), palette_[2]);
    EXPECT_EQ(pixel(624, 349), palette_[10]);
    EXPECT_EQ(pixel(632, 349), palette_[5]);
    EXPECT_EQ(pixel(639, 336), palette_[5]);
    EXPECT_EQ(pixel(320, 168), palette_[0]);  // row 12, column 40 in 80 columns
}

TEST_F(SoftwareRendererTest, ScalesByWholeMultiplesWithBlackBorders) {
    open(1400, 760);  // scale 2: 1280 x 700 at (60, 30)
    give_all();
    put_cell(80, 0, 0, 2, 0x4F);
    sdl_renderer_ops.draw(snapshot_, BLINK_OFF);
    EXPECT_EQ(pixel(59, 30), 0xFF000000u);
    EXPECT_EQ(pixel(60, 29), 0xFF000000u);
    EXPECT_EQ(pixel(1340, 730), 0xFF000000u);
    for (int x : {60, 61}) {
        for (int y : {30, 31}) EXPECT_EQ(pixel(x, y), palette_[15]) << x << "," << y;
    }
    EXPECT_EQ(pixel(62, 30), palette_[4]);
    EXPECT_EQ(pixel(60, 32), palette_[4]);
    EXPECT_EQ(pixel(1339, 729), palette_[0]);
}

TEST_F(SoftwareRendererTest, SmallerOutputCropsEvenly) {
    open(600, 300);  // x = -20, y = -25
    give_all();
    put_cell(80, 2, 3, 2, 0x4F);  // its top-left pixel is (24, 28) on the screen
    sdl_renderer_ops.draw(snapshot_, BLINK_OFF);
    EXPECT_EQ(pixel(4, 3), palette_[15]);
    EXPECT_EQ(pixel(5, 3), palette_[4]);
    EXPECT_EQ(pixel(4, 4), palette_[4]);
}

TEST_F(SoftwareRendererTest, DrawsNothingBeforeCharsetAndPalette) {
    open(640, 350);
    put_cell(80, 0, 0, 1, 0x1E);
    sdl_renderer_ops.set_charset(8, 14, glyphs_.data());
    sdl_renderer_ops.draw(snapshot_, BLINK_OFF);
    EXPECT_EQ(pixel(0, 0), 0xFF123456u);
    // The first complete draw rasterises although nothing changed in between.
    sdl_renderer_ops.set_palette(palette_);
    sdl_renderer_ops.draw(snapshot_, BLINK_OFF);
    EXPECT_EQ(pixel(0, 0), palette_[14]);
}

TEST_F(SoftwareRendererTest, RasterisesOnlyWhenSomethingChanged) {
    open(640, 350);
    give_all();
    put_cell(80, 0, 0, 1, 0x1E);
    sdl_renderer_ops.draw(snapshot_, BLINK_OFF);
    ASSERT_EQ(pixel(0, 0), palette_[14]);
    // Without screen_changed the texture keeps the old picture.
    put_cell(80, 0, 0, 1, 0x1C);
    sdl_renderer_ops.draw(snapshot_, BLINK_OFF);
    EXPECT_EQ(pixel(0, 0), palette_[14]);
    sdl_renderer_ops.screen_changed(snapshot_);
    sdl_renderer_ops.draw(snapshot_, BLINK_OFF);
    EXPECT_EQ(pixel(0, 0), palette_[12]);
    // A new palette marks it dirty too.
    palette_[12] = 0xFFABCDEFu;
    sdl_renderer_ops.set_palette(palette_);
    palette_[12] = 0;  // the renderer keeps its own copy
    sdl_renderer_ops.draw(snapshot_, BLINK_OFF);
    EXPECT_EQ(pixel(0, 0), 0xFFABCDEFu);
}

// An unchanged frame is not presented again: what is on the output stays (here
// a marker painted over it), until a change or a new blink mode needs a frame.
TEST_F(SoftwareRendererTest, PresentsOnlyFramesThatChanged) {
    open(640, 350);
    give_all();
    put_cell(80, 0, 0, 1, 0x9E);
    sdl_renderer_ops.draw(snapshot_, BLINK_SHOW);
    ASSERT_EQ(pixel(0, 0), palette_[14]);
    const uint32_t marker = 0xFF654321u;
    struct Step {
        const char* what;
        void (*change)(uint8_t* snapshot);
        BlinkMode mode;
        bool presents;
        uint32_t at_4_0;  // the background half of cell (0, 0)
    };
    const Step steps[] = {
        {"nothing changed", [](uint8_t*) {}, BLINK_SHOW, false, marker},
        {"still nothing", [](uint8_t*) {}, BLINK_SHOW, false, marker},
        {"blink phase", [](uint8_t*) {}, BLINK_HIDE, true, palette_[1]},
        {"same phase again", [](uint8_t*) {}, BLINK_HIDE, false, marker},
        {"screen_changed", [](uint8_t* s) { sdl_renderer_ops.screen_changed(s); }, BLINK_HIDE, true,
         palette_[1]},
    };
    // In turn: each step presents or not by what the one before drew.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        SDL_FillRect(surface_, nullptr, marker);
        step.change(snapshot_);
        sdl_renderer_ops.draw(snapshot_, step.mode);
        EXPECT_EQ(pixel(4, 0), step.at_4_0);
        EXPECT_EQ(pixel(639, 349), step.presents ? palette_[0] : marker);
    }
}

// A switch between 80 and 40 columns changes the picture even when neither the
// snapshot bytes nor the charset changed (a locked font, a mode set that keeps
// the screen): the renderer itself sees the new column count.
TEST_F(SoftwareRendererTest, AColumnChangeAloneIsDrawn) {
    open(640, 350);
    give_all();
    put_cell(80, 0, 1, 1, 0x1E);  // byte 2: column 1 in both layouts
    sdl_renderer_ops.draw(snapshot_, BLINK_OFF);
    ASSERT_EQ(pixel(8, 0), palette_[14]);
    ASSERT_EQ(pixel(16, 0), palette_[0]);
    g_render_columns = 40;
    sdl_renderer_ops.draw(snapshot_, BLINK_OFF);
    EXPECT_EQ(pixel(8, 0), palette_[0]);  // column 1 now covers x 16-31
    EXPECT_EQ(pixel(16, 0), palette_[14]);
    g_render_columns = 80;
    sdl_renderer_ops.draw(snapshot_, BLINK_OFF);
    EXPECT_EQ(pixel(8, 0), palette_[14]);
    EXPECT_EQ(pixel(16, 0), palette_[0]);
}

TEST_F(SoftwareRendererTest, CharsetOfOtherHeightReplacesTheTexture) {
    open(640, 400);
    give_all();
    put_cell(80, 1, 0, 1, 0x1E);
    sdl_renderer_ops.draw(snapshot_, BLINK_OFF);
    EXPECT_EQ(pixel(0, 14 + 25), palette_[14]);  // y offset (400 - 350) / 2
    // 8 x 16 cells: the screen is 640 x 400 and row 1 starts at y 16.
    std::vector<uint8_t> tall(256 * 16, 0);
    for (int y = 0; y < 16; ++y) tall[1 * 16 + y] = 0x0F;
    sdl_renderer_ops.set_charset(8, 16, tall.data());
    sdl_renderer_ops.draw(snapshot_, BLINK_OFF);
    EXPECT_EQ(pixel(0, 16), palette_[1]);
    EXPECT_EQ(pixel(4, 16), palette_[14]);
    EXPECT_EQ(pixel(4, 31), palette_[14]);
    EXPECT_EQ(pixel(4, 15), palette_[0]);
    EXPECT_EQ(sdl_renderer_ops.get_output_size().width, 640);
    EXPECT_EQ(sdl_renderer_ops.get_output_size().height, 400);
}

TEST(SoftwareRendererWindow, InitOpensOneScreenSizedWindow) {
    ASSERT_TRUE(sdl_test_video()) << SDL_GetError();
    ASSERT_EQ(sdl_renderer_ops.init("kelo test", 8, 14), 0) << SDL_GetError();
    SDL_Window* w = sdl_renderer_ops.get_window();
    ASSERT_NE(w, nullptr);
    int width = 0, height = 0;
    SDL_GetWindowSize(w, &width, &height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 350);
    EXPECT_TRUE(SDL_GetWindowFlags(w) & SDL_WINDOW_RESIZABLE);
    EXPECT_STREQ(SDL_GetWindowTitle(w), "kelo test");
    sdl_renderer_ops.deinit();
    EXPECT_EQ(sdl_renderer_ops.get_window(), nullptr);
}

// In a window the picture goes straight into the window's image (32-bit XRGB
// with the dummy video driver, as on X11): glyph pixels in the palette's
// colours, and after the window grew, black borders over what was there.
TEST(SoftwareRendererWindow, DrawsIntoTheWindowImageWithBlackBorders) {
    ASSERT_TRUE(sdl_test_video()) << SDL_GetError();
    g_render_columns = 80;
    ASSERT_EQ(sdl_renderer_ops.init("kelo test", 8, 14), 0) << SDL_GetError();
    SDL_Window* w = sdl_renderer_ops.get_window();
    std::vector<uint8_t> glyphs(256 * 14, 0);
    glyphs[2 * 14] = 0x80;  // glyph 2: only the top-left pixel
    uint32_t palette[16];
    for (int i = 0; i < 16; ++i) palette[i] = 0xFF000000u | uint32_t(i * 0x10203);
    uint8_t snapshot[4000] = {};
    snapshot[0] = 2;
    snapshot[1] = 0x4F;
    sdl_renderer_ops.set_charset(8, 14, glyphs.data());
    sdl_renderer_ops.set_palette(palette);
    struct Case {
        int width, height, x0, y0;  // window size, where the picture starts
    };
    // In turn: the second size is the window grown over the first picture.
    for (const Case& c : {Case{640, 350, 0, 0}, Case{700, 400, 30, 25}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        SDL_SetWindowSize(w, c.width, c.height);
        SDL_PumpEvents();
        SDL_Surface* image = SDL_GetWindowSurface(w);
        ASSERT_NE(image, nullptr) << SDL_GetError();
        ASSERT_EQ(image->format->BytesPerPixel, 4);
        SDL_FillRect(image, nullptr, 0x123456u);
        sdl_renderer_ops.screen_changed(snapshot);
        sdl_renderer_ops.draw(snapshot, BLINK_OFF);
        image = SDL_GetWindowSurface(w);
        ASSERT_EQ(image->w, c.width);
        auto rgb = [&](int x, int y) {
            const uint32_t v = static_cast<const uint32_t*>(image->pixels)[y * (image->pitch / 4) + x];
            uint8_t r, g, b;
            SDL_GetRGB(v, image->format, &r, &g, &b);
            return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
        };
        EXPECT_EQ(rgb(c.x0, c.y0), palette[15] & 0xFFFFFFu);
        EXPECT_EQ(rgb(c.x0 + 1, c.y0), palette[4] & 0xFFFFFFu);
        EXPECT_EQ(rgb(c.x0 + 639, c.y0 + 349), palette[0] & 0xFFFFFFu);
        if (c.x0 > 0) {
            for (const SDL_Point& p :
                 {SDL_Point{0, 0}, SDL_Point{c.x0 - 1, c.y0}, SDL_Point{c.x0 + 640, c.y0 + 10},
                  SDL_Point{c.width - 1, c.height - 1}, SDL_Point{c.x0, c.y0 + 350}})
                EXPECT_EQ(rgb(p.x, p.y), 0u) << p.x << "," << p.y;
        }
    }
    sdl_renderer_ops.deinit();
}

// Later frames in a window build on the image already there (only changed
// rows are copied); each must still look like the whole snapshot, and a
// picture that moves within the same window gets its borders again.
TEST(SoftwareRendererWindow, LaterFramesShowTheWholeSnapshot) {
    ASSERT_TRUE(sdl_test_video()) << SDL_GetError();
    g_render_columns = 80;
    ASSERT_EQ(sdl_renderer_ops.init("kelo test", 8, 16), 0) << SDL_GetError();
    SDL_Window* w = sdl_renderer_ops.get_window();
    SDL_SetWindowSize(w, 640, 400);
    SDL_PumpEvents();
    std::vector<uint8_t> glyphs(256 * 16, 0);
    for (int y = 0; y < 16; ++y) glyphs[1 * 16 + y] = 0xF0;  // glyph 1: left half
    glyphs[2 * 16] = 0x80;                                   // glyph 2: top-left pixel
    uint32_t palette[16];
    for (int i = 0; i < 16; ++i) palette[i] = 0xFF000000u | uint32_t(0x100 * i + 0x10 + i);
    uint8_t snapshot[4000] = {};
    auto put = [&](int row, int col, uint8_t ch, uint8_t attr) {
        snapshot[(row * 80 + col) * 2] = ch;
        snapshot[(row * 80 + col) * 2 + 1] = attr;
    };
    auto rgb = [&](int x, int y) {
        SDL_Surface* image = SDL_GetWindowSurface(w);
        const uint32_t v = static_cast<const uint32_t*>(image->pixels)[y * (image->pitch / 4) + x];
        uint8_t r, g, b;
        SDL_GetRGB(v, image->format, &r, &g, &b);
        return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    };
    auto frame = [&] {
        sdl_renderer_ops.screen_changed(snapshot);
        sdl_renderer_ops.draw(snapshot, BLINK_SHOW);
    };
    sdl_renderer_ops.set_charset(8, 16, glyphs.data());
    sdl_renderer_ops.set_palette(palette);
    put(0, 0, 2, 0x4F);
    put(10, 0, 1, 0x34);
    frame();
    ASSERT_EQ(rgb(0, 0), palette[15] & 0xFFFFFFu);
    put(0, 0, 1, 0x2B);    // the top row changes
    put(20, 70, 1, 0x9E);  // and one far below
    frame();
    EXPECT_EQ(rgb(3, 15), palette[11] & 0xFFFFFFu);
    EXPECT_EQ(rgb(4, 0), palette[2] & 0xFFFFFFu);
    EXPECT_EQ(rgb(70 * 8 + 3, 20 * 16 + 15), palette[14] & 0xFFFFFFu);
    EXPECT_EQ(rgb(70 * 8 + 4, 20 * 16), palette[1] & 0xFFFFFFu);  // blinking shown: background 9 as 1
    EXPECT_EQ(rgb(3, 10 * 16 + 7), palette[4] & 0xFFFFFFu);       // unchanged rows stay
    EXPECT_EQ(rgb(4, 10 * 16 + 7), palette[3] & 0xFFFFFFu);
    sdl_renderer_ops.draw(snapshot, BLINK_HIDE);  // a blink flip alone
    EXPECT_EQ(rgb(70 * 8 + 3, 20 * 16 + 15), palette[1] & 0xFFFFFFu);
    EXPECT_EQ(rgb(3, 15), palette[11] & 0xFFFFFFu);
    // A lower charset in the same window: the picture moves down 25 pixels.
    std::vector<uint8_t> low(256 * 14, 0);
    low[2 * 14] = 0x80;
    sdl_renderer_ops.set_charset(8, 14, low.data());
    put(0, 0, 2, 0x4F);
    frame();
    for (const SDL_Point& p : {SDL_Point{0, 0}, SDL_Point{3, 24}, SDL_Point{639, 375}, SDL_Point{0, 399}})
        EXPECT_EQ(rgb(p.x, p.y), 0u) << p.x << "," << p.y;
    EXPECT_EQ(rgb(0, 25), palette[15] & 0xFFFFFFu);
    sdl_renderer_ops.deinit();
}

}  // namespace
