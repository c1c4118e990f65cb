// Charset and palette setters of the text screen and their hand-over to the
// renderer through DisplaySync.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "data/fonts.h"
#include "machine/display_sync.h"
#include "machine/machine.h"
#include "machine/video_state.h"
#include "support/test_rows.h"

namespace {

// Runs the charset and palette setters on a Machine built anew for each test and checks the
// outcome in the machine's own fields, in the flags and pointers of g_display_sync, and in a
// counter fed by the display_changed hook. g_display_sync is a global that outlives the machines,
// so the fixture clears it before a test and unhooks the callback afterwards, both under its
// mutex.
int g_display_changed_calls = 0;
void count_display_change() { g_display_changed_calls++; }

class VideoState : public testing::Test {
  protected:
    void SetUp() override {
        m = std::make_unique<Machine>();
        machine_init(m.get(), -1);
        // Cleared after machine_init, so that a flag found raised later comes from the test's own
        // calls.
        clear_sync();
    }
    void TearDown() override {
        std::lock_guard<std::mutex> lock(g_display_sync.mutex);
        g_display_sync.display_changed = nullptr;
    }
    static void clear_sync() {
        std::lock_guard<std::mutex> lock(g_display_sync.mutex);
        g_display_sync.glyphs_changed = false;
        g_display_sync.palette_changed = false;
        g_display_sync.cell_height = 0;
        g_display_sync.glyphs = nullptr;
        g_display_sync.colors = nullptr;
    }
    static bool glyphs_flag() {
        // The lock ends on return. One thread must not lock a std::mutex twice, so tests that hold
        // it read the fields directly instead of calling this.
        std::lock_guard<std::mutex> lock(g_display_sync.mutex);
        return g_display_sync.glyphs_changed;
    }
    static bool palette_flag() {
        std::lock_guard<std::mutex> lock(g_display_sync.mutex);
        return g_display_sync.palette_changed;
    }
    // A font whose glyph c row r holds c + 16 r, so rows are told apart.
    static std::vector<uint8_t> pattern_font(int rows) {
        // Values wrap at 256: code 41h row 9 holds 41h + 90h = D1h, code FFh row 15 holds EFh. Up
        // to 16 rows the rows of a glyph differ; a row 16 would repeat row 0.
        std::vector<uint8_t> f(256 * rows);
        for (int c = 0; c < 256; c++)
            for (int r = 0; r < rows; r++) f[c * rows + r] = uint8_t(c + 16 * r);
        return f;
    }
    std::unique_ptr<Machine> m;
};

TEST_F(VideoState, DoubledFontRepeatsEachRow) {
    // A negative height stands for that many font rows, each stored twice: 8 rows become 16, and
    // stored rows 6 and 7 both come from font row 3.
    ASSERT_EQ(video_set_charset(m.get(), -8, FONT_8X8, 1), 0);
    EXPECT_EQ(m->glyph_height, 16);
    EXPECT_EQ(m->glyph_width, 8);
    for (int c = 0; c < 256; c++) {
        for (int r = 0; r < 16; r++) {
            ASSERT_EQ(m->glyphs[c * 16 + r], FONT_8X8[c * 8 + r / 2]) << "glyph " << c << " row " << r;
        }
    }
    EXPECT_EQ(m->glyphs[0x41 * 16 + 0], FONT_8X8[0x41 * 8]);
    EXPECT_EQ(m->glyphs[0x41 * 16 + 1], FONT_8X8[0x41 * 8]);
    std::lock_guard<std::mutex> lock(g_display_sync.mutex);
    EXPECT_TRUE(g_display_sync.glyphs_changed);
    EXPECT_EQ(g_display_sync.cell_width, 8);
    EXPECT_EQ(g_display_sync.cell_height, 16);
    // An address comparison: the renderer is given the machine's own glyph array, not the caller's
    // font.
    EXPECT_EQ(g_display_sync.glyphs, m->glyphs);
}

struct HeightCase {
    int height;
    int rows;
};

class AcceptedCharsetHeight : public VideoState, public testing::WithParamInterface<HeightCase> {};

TEST_P(AcceptedCharsetHeight, InstallsTheRows) {
    const HeightCase& c = GetParam();
    std::vector<uint8_t> font = pattern_font(c.height < 0 ? -c.height : c.height);
    clear_sync();
    ASSERT_EQ(video_set_charset(m.get(), c.height, font.data(), 1), 0);
    EXPECT_EQ(m->glyph_height, c.rows);
    // The last installed byte must equal the last source byte, doubled or not. For -8, index 255 *
    // 16 + 15 = 4095 repeats font byte 2047, which is 6Fh.
    EXPECT_EQ(m->glyphs[0xFF * c.rows + c.rows - 1], font.back());
    EXPECT_TRUE(glyphs_flag());
}

INSTANTIATE_TEST_SUITE_P(Heights, AcceptedCharsetHeight,
                         testing::Values(HeightCase{1, 1}, HeightCase{16, 16}, HeightCase{-1, 2},
                                         HeightCase{-8, 16}, HeightCase{8, 8}),
                         [](const testing::TestParamInfo<HeightCase>& info) {
                             const int h = info.param.height;
                             return (h < 0 ? "minus_" + std::to_string(-h) : std::to_string(h)) + "_gives_" +
                                    std::to_string(info.param.rows) + "_rows";
                         });

class BadCharsetHeight : public VideoState, public testing::WithParamInterface<int> {};

TEST_P(BadCharsetHeight, ChangesNothing) {
    const int height = GetParam();
    std::vector<uint8_t> font = pattern_font(16);
    // The last argument 0 would clear font_follows_mode if the call went through, so the 1 found
    // below shows that a refusal leaves the flag alone.
    EXPECT_EQ(video_set_charset(m.get(), height, font.data(), 0), -1);
    EXPECT_EQ(m->glyph_height, 14);
    EXPECT_EQ(m->font_follows_mode, 1);
    EXPECT_EQ(std::memcmp(m->glyphs, FONT_8X14, sizeof FONT_8X14), 0);
    EXPECT_FALSE(glyphs_flag());
}

INSTANTIATE_TEST_SUITE_P(Heights, BadCharsetHeight, testing::Values(0, 17, -9, 100, INT_MAX, INT_MIN),
                         [](const testing::TestParamInfo<int>& info) {
                             // Widened before the minus sign, because -INT_MIN does not fit in an
                             // int. The sign becomes a word, as gtest names take no dash.
                             return (info.param < 0 ? "minus_" + std::to_string(-(long long)info.param)
                                                    : std::to_string(info.param));
                         });

TEST_F(VideoState, LockedCharsetRefusesEveryChange) {
    m->charset_locked = 1;
    std::vector<uint8_t> font = pattern_font(8);
    // A locked charset reports 0, not -1, so the caller cannot tell from the result that nothing
    // was installed.
    EXPECT_EQ(video_set_charset(m.get(), 8, font.data(), 0), 0);
    EXPECT_EQ(video_set_charset(m.get(), 17, font.data(), 0), 0);  // refused before the height is checked
    video_set_mode(m.get(), 0x01);
    EXPECT_EQ(m->video_mode, 1);
    EXPECT_EQ(video_columns(m.get()), 40);
    EXPECT_EQ(m->glyph_height, 14);
    EXPECT_EQ(m->font_follows_mode, 1);
    EXPECT_EQ(std::memcmp(m->glyphs, FONT_8X14, sizeof FONT_8X14), 0);
    EXPECT_FALSE(glyphs_flag());
}

TEST_F(VideoState, KeepFollowZeroStopsModeFontsForGood) {
    std::vector<uint8_t> font = pattern_font(10);
    ASSERT_EQ(video_set_charset(m.get(), 10, font.data(), 0), 0);
    EXPECT_EQ(m->font_follows_mode, 0);
    ASSERT_EQ(video_set_charset(m.get(), 14, FONT_8X14, 1), 0);
    EXPECT_EQ(m->font_follows_mode, 0);  // 1 keeps the flag as it is
    // Height 10 differs from the 14 and 16 rows that the modes bring, so finding it after the mode
    // change shows that no mode font was installed.
    ASSERT_EQ(video_set_charset(m.get(), 10, font.data(), 1), 0);
    video_set_mode(m.get(), 0x00);
    EXPECT_EQ(video_columns(m.get()), 40);
    EXPECT_EQ(m->glyph_height, 10);
    EXPECT_EQ(m->glyphs[0x41 * 10 + 9], font[0x41 * 10 + 9]);
}

TEST_F(VideoState, ModeChangeInstallsFontForMode) {
    video_set_mode(m.get(), 0x01);
    EXPECT_EQ(m->video_mode, 1);
    EXPECT_EQ(m->glyph_height, 16);
    // The 40-column mode uses the 8x8 font with doubled rows: row 5 comes from font row 5 / 2 = 2.
    EXPECT_EQ(m->glyphs[0x41 * 16 + 5], FONT_8X8[0x41 * 8 + 2]);
    video_set_mode(m.get(), 0x83);  // bit 7 (keep the screen) is not part of the mode
    EXPECT_EQ(m->video_mode, 3);
    EXPECT_EQ(video_columns(m.get()), 80);
    EXPECT_EQ(m->glyph_height, 14);
    EXPECT_EQ(std::memcmp(m->glyphs, FONT_8X14, sizeof FONT_8X14), 0);
    EXPECT_EQ(m->font_follows_mode, 1);
}

// One edit: palette register reg is set to value, which selects a dac entry, and dac[dac_entry]
// may be set to color. argb is what reg must then show.
struct PaletteChangeCase {
    const char* what;
    int reg;
    uint8_t value;
    int dac_entry;  // -1: leave the dac alone
    RgbColor color;
    uint32_t argb;
};

class PaletteChange : public VideoState, public testing::WithParamInterface<PaletteChangeCase> {};

TEST_P(PaletteChange, ReachesArgbAndSync) {
    const PaletteChangeCase& c = GetParam();
    machine_init(m.get(), -1);
    clear_sync();
    m->palette[c.reg] = c.value;
    if (c.dac_entry >= 0) m->dac[c.dac_entry] = c.color;
    video_apply_palette(m.get());
    EXPECT_EQ(m->palette_argb[c.reg], c.argb);
    // No case touches registers 0 and 15 or the colours behind them, so they stay black and white.
    EXPECT_EQ(m->palette_argb[0], 0xFF000000u);
    EXPECT_EQ(m->palette_argb[15], 0xFFFFFFFFu);
    std::lock_guard<std::mutex> lock(g_display_sync.mutex);
    EXPECT_TRUE(g_display_sync.palette_changed);
    EXPECT_FALSE(g_display_sync.glyphs_changed);
    EXPECT_EQ(g_display_sync.colors, m->palette_argb);
}

// The low six bits of a register pick the dac entry: 7Fh & 3Fh = 3Fh, white, and C1h & 3Fh = 1,
// blue. The result holds FFh, red, green and blue from the top byte down, so {12h, 34h, 56h} gives
// FF123456h.
INSTANTIATE_TEST_SUITE_P(Changes, PaletteChange,
                         testing::ValuesIn(std::vector<PaletteChangeCase>{
                             {"register 1 to 3Fh", 1, 0x3F, -1, {}, 0xFFFFFFFF},
                             {"dac 14h red", 6, 0x14, 0x14, {255, 0, 0}, 0xFFFF0000},
                             {"register above 3Fh wraps", 2, 0x7F, -1, {}, 0xFFFFFFFF},
                             {"register C1h selects colour 1", 3, 0xC1, -1, {}, 0xFF0000AA},
                             {"mixed channels", 4, 0x20, 0x20, {0x12, 0x34, 0x56}, 0xFF123456},
                         }),
                         [](const testing::TestParamInfo<PaletteChangeCase>& info) {
                             return test_name_of(info.param.what);
                         });

TEST_F(VideoState, DisplayChangedHookSeesEveryChange) {
    {
        // The inner block releases the mutex before the setters run, since they update the same
        // structure.
        std::lock_guard<std::mutex> lock(g_display_sync.mutex);
        g_display_sync.display_changed = count_display_change;
    }
    g_display_changed_calls = 0;
    video_apply_palette(m.get());
    EXPECT_EQ(g_display_changed_calls, 1);
    video_set_charset(m.get(), -8, FONT_8X8, 1);
    EXPECT_EQ(g_display_changed_calls, 2);
    video_set_charset(m.get(), 0, FONT_8X8, 1);  // refused: nothing changed
    EXPECT_EQ(g_display_changed_calls, 2);
    // Writing a glyph byte directly announces nothing; the call to video_charset_changed does, and
    // takes the count from 2 to 3.
    m->glyphs[0] = 0xFF;
    video_charset_changed(m.get());
    EXPECT_EQ(g_display_changed_calls, 3);
    EXPECT_TRUE(glyphs_flag());
}

}  // namespace
