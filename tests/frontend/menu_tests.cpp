// The options menu on the emulated screen: what it draws where, the byte-exact
// restore on closing, and its key handling through the BIOS key buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/speaker.h"
#include "frontend/menu.h"
#include "machine/keyboard.h"
#include "machine/memory_map.h"

namespace {

// The first header line: the program and the project's version, centred.
constexpr char VERSION_LINE[] = "kelo " KELO_PROJECT_VERSION;
// sizeof also counts the terminating zero byte, hence the less one. It gives the text's length
// only because VERSION_LINE is an array and not a pointer.
constexpr int VERSION_LENGTH = sizeof VERSION_LINE - 1;
// The division rounds the left margin down, so a line of 11 characters would start at column 34 of
// 80 and at column 14 of 40.
constexpr int version_column(int columns) { return (columns - VERSION_LENGTH) / 2; }

// Each test gets its own Machine, but the open menu, the volume and the step sound setting are
// globals that outlive it. SetUp therefore saves the two settings and TearDown puts them back and
// closes a menu left open.
class MenuTest : public testing::Test {
  protected:
    void SetUp() override {
        m_ = std::make_unique<Machine>();
        machine_init(m_.get(), -1);
        m_->video_mode = 3;
        // A busy game screen: every byte differs from its neighbours.
        for (int i = 0; i < 4000; ++i) text()[i] = uint8_t(i * 7 + 3);
        // Taken after the fill and before any menu opens. A test that changes the screen itself
        // has to take this copy again if it wants to compare against it.
        std::memcpy(before_, text(), sizeof before_);
        saved_volume_ = volume_level;
        saved_step_ = step_sound_off;
        // Level 12 of 60 is what the menu shows as 20%, and a step_sound_off of 1 shows as empty
        // brackets.
        volume_level = 12;
        step_sound_off = 1;
        m_->blink_frozen = 0;
    }
    void TearDown() override {
        // A test may end with the menu open. Deleting null is harmless, and the pointer must be
        // reset or the next test would start with one to freed memory.
        delete menu_state;
        menu_state = nullptr;
        volume_level = saved_volume_;
        step_sound_off = saved_step_;
    }
    uint8_t* text() { return m_->cpu.ram + memmap::TEXT_VIDEO; }
    // Bit 1 of the mode picks the width here: mode 3 has it set and gives 80 columns, mode 1 does
    // not and gives 40.
    int columns() const { return (m_->video_mode & 2) ? 80 : 40; }
    // A cell is two bytes, the character and then its attribute. Row 5, column 22 of 80 is cell
    // 422, so its character is at byte 844 and its attribute at 845.
    uint8_t ch(int row, int col) { return text()[(row * columns() + col) * 2]; }
    uint8_t attr(int row, int col) { return text()[(row * columns() + col) * 2 + 1]; }
    // A blank cell of value 0 is added as a zero byte, so it does not compare equal to a space in
    // the expected text.
    std::string row_text(int row, int col, int len) {
        std::string s;
        for (int i = 0; i < len; ++i) s += char(ch(row, col + i));
        return s;
    }
    // ASSERT_NE returns only from this helper, which is why it returns void. The step afterwards
    // lets the menu draw before a test looks at the screen.
    void open() {
        ui_activate(m_.get());
        ASSERT_NE(menu_state, nullptr);
        menu_step(m_.get());
    }
    // One key through the buffer and the step that handles it, then a step
    // that shows the new state.
    void key(uint16_t character, int16_t scan) {
        KeyEntry e{character, scan};
        ASSERT_TRUE(key_buffer_append(m_.get(), e));
        menu_step(m_.get());
        // Escape, or Enter on Exit, ends the menu in the first step and leaves menu_state null, so
        // the second step is only for a menu still open.
        if (menu_state) menu_step(m_.get());
    }
    // Enter carries both a character and a scan code. The arrows below have character 0 and are
    // known by their scan code alone.
    void enter() { key(0x0D, 0x1C); }
    void down() { key(0, 0x50); }
    void up() { key(0, 0x48); }

    std::unique_ptr<Machine> m_;
    uint8_t before_[4000];
    uint8_t saved_volume_ = 0, saved_step_ = 0;
};

// The box is 36 columns wide, 22 to 57, and covers rows 5 to 18. The corner and edge values are
// the double-line characters of code page 437.
TEST_F(MenuTest, DrawsFrameTitleHelpAndItemsInEightyColumns) {
    open();
    EXPECT_EQ(ch(5, 22), 0xC9);
    EXPECT_EQ(attr(5, 22), 0x1F);
    EXPECT_EQ(ch(5, 23), 0xCD);
    EXPECT_EQ(ch(5, 56), 0xCD);
    EXPECT_EQ(ch(5, 57), 0xBB);
    EXPECT_EQ(ch(6, 22), 0xBA);
    EXPECT_EQ(ch(17, 57), 0xBA);
    EXPECT_EQ(ch(18, 22), 0xC8);
    EXPECT_EQ(ch(18, 40), 0xCD);
    EXPECT_EQ(ch(18, 57), 0xBC);
    EXPECT_EQ(attr(18, 57), 0x1F);
    // Inside: blank cells of black on blue.
    EXPECT_EQ(ch(7, 30), 0x00);
    EXPECT_EQ(attr(7, 30), 0x10);
    EXPECT_EQ(ch(13, 23), 0x00);
    EXPECT_EQ(row_text(6, version_column(80), VERSION_LENGTH), VERSION_LINE);
    EXPECT_EQ(attr(6, version_column(80)), 0x1E);
    // The cell just left of the version line keeps the plain background, so the centred text
    // starts exactly at the computed column.
    EXPECT_EQ(attr(6, version_column(80) - 1), 0x10);
    EXPECT_EQ(row_text(8, 24, 32), "CTRL-F5/F6 .GIF/.WAV record mode");
    EXPECT_EQ(row_text(9, 24, 32), "F9 turbo (hold)  F12 screenshot ");
    EXPECT_EQ(row_text(11, 24, 32), "ALT-ENTER  fullscreen toggle    ");
    // Column 55 is the last of the 32 help columns. The padding spaces are drawn in the text's
    // attribute as well, unlike the untouched blank cells of value 0.
    EXPECT_EQ(attr(11, 55), 0x1F);
    EXPECT_EQ(ch(12, 24), 0x00) << "no recording line where there is no input recording";
    EXPECT_EQ(ch(13, 24), 0x00) << "no state line where there are no states";
    EXPECT_EQ(row_text(14, 24, 15), "> Volume: 20%  ");
    // The three probes fall on the cursor, the first letter of the label and the first digit of
    // the value: cursor and value are white, the label yellow.
    EXPECT_EQ(attr(14, 24), 0x1F);
    EXPECT_EQ(attr(14, 26), 0x1E);
    EXPECT_EQ(attr(14, 34), 0x1F);
    // Step sound off by default: empty brackets; blinking allowed: x.
    EXPECT_EQ(row_text(15, 24, 24), "  Player step sound: [ ]");
    EXPECT_EQ(row_text(16, 24, 23), "  Blinking allowed: [x]");
    // Column 45 is the x between the brackets, 21 characters into the item's text.
    EXPECT_EQ(attr(16, 45), 0x1F);
    EXPECT_EQ(row_text(17, 24, 6), "  Exit");
}

TEST_F(MenuTest, ShadowDarkensAttributesAndKeepsCharacters) {
    // Right shadow (columns 58, 59 of rows 6-18) and bottom shadow (row 19,
    // columns 24-59): black background, foreground 9-15 less 8, 7 to 8, rest 0.
    const struct {
        // Attribute before and under the shadow. 7Fh loses its background and 15 becomes 7, giving
        // 07h; F3h has foreground 3, below 7, and becomes 00h.
        uint8_t a, s;
    } cases[] = {{0x7F, 0x07}, {0x19, 0x01}, {0x07, 0x08}, {0x08, 0x00}, {0x4E, 0x06}, {0xF3, 0x00}};
    int i = 0;
    for (const auto& c : cases) {
        // A row is 160 bytes, so the cases go down column 58 from row 6, while the next line lays
        // the same cases along row 19 from column 24.
        text()[(6 * 80 + 58) * 2 + 1 + i * 160] = c.a;  // rows 6.. in column 58
        text()[(19 * 80 + 24 + i) * 2 + 1] = c.a;
        ++i;
    }
    std::memcpy(before_, text(), sizeof before_);
    open();
    // The cells of the one shadow drawn, each with its own attribute.
    i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(i);
        EXPECT_EQ(attr(6 + i, 58), c.s);
        EXPECT_EQ(attr(19, 24 + i), c.s);
        EXPECT_EQ(ch(6 + i, 58), before_[((6 + i) * 80 + 58) * 2]);
        ++i;
    }
    // These four probes lie just outside the shadow, above, left of, below and right of it, and
    // must keep their attributes.
    EXPECT_EQ(attr(5, 58), before_[(5 * 80 + 58) * 2 + 1]);    // row 5 has no shadow
    EXPECT_EQ(attr(19, 23), before_[(19 * 80 + 23) * 2 + 1]);  // nor column 23 of row 19
    EXPECT_EQ(attr(20, 40), before_[(20 * 80 + 40) * 2 + 1]);
    EXPECT_EQ(attr(10, 60), before_[(10 * 80 + 60) * 2 + 1]);
}

TEST_F(MenuTest, EscapeRestoresTheScreenByteForByte) {
    open();
    // Without this check the comparison at the end would also pass if the menu had drawn nothing.
    ASSERT_NE(std::memcmp(text(), before_, 4000), 0);
    key(0x1B, 0x01);
    EXPECT_EQ(menu_state, nullptr);
    EXPECT_EQ(std::memcmp(text(), before_, 4000), 0);
}

TEST_F(MenuTest, FortyColumnsCentreTheBox) {
    // The same 36-column box now starts at column 2, so everything lies 20 columns further left
    // than in the wide mode: the items move from column 24 to 4 and the volume from 34 to 14.
    m_->video_mode = 1;
    open();
    EXPECT_EQ(ch(5, 2), 0xC9);
    EXPECT_EQ(ch(5, 37), 0xBB);
    EXPECT_EQ(ch(18, 37), 0xBC);
    EXPECT_EQ(row_text(6, version_column(40), VERSION_LENGTH), VERSION_LINE);
    EXPECT_EQ(row_text(8, 4, 32), "CTRL-F5/F6 .GIF/.WAV record mode");
    EXPECT_EQ(ch(14, 4), '>');
    EXPECT_EQ(row_text(14, 14, 3), "20%");
    // Writes stay within the 40 x 25 screen (its 2000 bytes).
    EXPECT_EQ(std::memcmp(text() + 2000, before_ + 2000, 2000), 0);
    key(0x1B, 0x01);
    EXPECT_EQ(std::memcmp(text(), before_, 4000), 0);
}

struct MenuVolumeStepCase {
    uint8_t from, to;
    const char* shown;
};

class MenuVolumeStep : public MenuTest, public testing::WithParamInterface<MenuVolumeStepCase> {};

TEST_P(MenuVolumeStep, EnterCyclesInTenPercentSteps) {
    const MenuVolumeStepCase& c = GetParam();
    open();
    // Set with the menu already open, so Enter has to work from the current level. It adds 6 and
    // goes to 0 when that passes 60: 54 gives 60, but 55 would give 61 and wraps.
    volume_level = c.from;
    enter();
    EXPECT_EQ(volume_level.load(), c.to);
    EXPECT_EQ(row_text(14, 34, int(std::strlen(c.shown))), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Levels, MenuVolumeStep,
                         testing::ValuesIn(std::vector<MenuVolumeStepCase>{
                             {12, 18, "30%"}, {54, 60, "100%"}, {60, 0, "0%"}, {55, 0, "0%"}, {0, 6, "10%"}}),
                         [](const testing::TestParamInfo<MenuVolumeStepCase>& info) {
                             return "from_" + std::to_string(info.param.from);
                         });

TEST_F(MenuTest, UpAndDownWrapAround) {
    open();
    // The four items are numbered 0 to 3 and stand on rows 14 to 17, so Up from the first lands on
    // Exit at row 17, and the old cursor is overwritten with a space.
    up();
    EXPECT_EQ(menu_state->selected, 3);
    EXPECT_EQ(ch(17, 24), '>');
    EXPECT_EQ(ch(14, 24), ' ');
    down();
    EXPECT_EQ(menu_state->selected, 0);
    down();
    down();
    EXPECT_EQ(ch(16, 24), '>');
    EXPECT_EQ(attr(16, 24), 0x1F);
}

TEST_F(MenuTest, EnterTogglesStepSoundAndBlinking) {
    open();
    down();
    enter();
    EXPECT_EQ(step_sound_off, 0);
    EXPECT_EQ(row_text(15, 24, 24), "> Player step sound: [x]");
    down();
    enter();
    // The flag is the reverse of the item: frozen at 1 empties the brackets of "Blinking allowed".
    EXPECT_EQ(m_->blink_frozen, 1);
    EXPECT_EQ(row_text(16, 24, 23), "> Blinking allowed: [ ]");
    enter();
    EXPECT_EQ(m_->blink_frozen, 0);
}

TEST_F(MenuTest, CapitalMTogglesButDoesNotExit) {
    open();
    down();
    key('M', 0x32);
    EXPECT_EQ(step_sound_off, 0);
    // The capital M before it already took the flag from 1 to 0. Had the small m or the Right
    // arrow toggled too, it would read 1 again.
    key('m', 0x32);
    EXPECT_EQ(step_sound_off, 0);
    key(0, 0x4D);  // Right arrow: scan code 4Dh but no character
    EXPECT_EQ(step_sound_off, 0);
    up();
    up();  // Exit
    key('M', 0x32);
    ASSERT_NE(menu_state, nullptr);
    enter();
    EXPECT_EQ(menu_state, nullptr);
    EXPECT_EQ(std::memcmp(text(), before_, 4000), 0);
}

TEST_F(MenuTest, TakesOneKeyPerStepAndDropsOthers) {
    ui_activate(m_.get());
    // The F11 that opened the menu, then two Downs, queued at once.
    ASSERT_TRUE(key_buffer_append(m_.get(), KeyEntry{0, 0x57}));
    ASSERT_TRUE(key_buffer_append(m_.get(), KeyEntry{0, 0x50}));
    ASSERT_TRUE(key_buffer_append(m_.get(), KeyEntry{'x', 0x2D}));
    // Each step takes one entry, whether the menu uses it or not: three are queued, and the first
    // step drops the F11 and leaves two. The second moves the cursor down, the third drops the x.
    menu_step(m_.get());
    EXPECT_EQ(key_buffer_count(m_.get()), 2);
    EXPECT_EQ(menu_state->selected, 0);
    menu_step(m_.get());
    EXPECT_EQ(menu_state->selected, 1);
    menu_step(m_.get());
    EXPECT_EQ(key_buffer_count(m_.get()), 0);
    EXPECT_EQ(menu_state->selected, 1);
    menu_step(m_.get());  // nothing waiting: the menu just redraws its items
    EXPECT_EQ(ch(15, 24), '>');
}

TEST_F(MenuTest, OpeningSilencesTheSpeakerAtTheCurrentStep) {
    m_->cpu.step_count = 4321;
    int before = 0;
    {
        // The inner block gives the lock back before ui_activate adds its event to the same queue,
        // as a std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> guard(g_speaker.lock);
        before = g_speaker.count;
    }
    ui_activate(m_.get());
    std::lock_guard<std::mutex> guard(g_speaker.lock);
    ASSERT_EQ(g_speaker.count, before + 1);
    const SpeakerEvent& e = g_speaker.events[g_speaker.count - 1];
    EXPECT_EQ(e.on, 0);
    EXPECT_EQ(e.step, 4321);
    EXPECT_EQ(e.frequency, 0.0);
}

TEST_F(MenuTest, GameWritesWhileOpenAreUndoneOnClose) {
    open();
    // Cell 0 lies outside the box, so no redraw of the items covers it. Closing puts back the
    // screen saved at opening, not the one the game wrote since.
    text()[0] = 'Z';  // the frame is drawn once; a stray write stays until closing
    menu_step(m_.get());
    EXPECT_EQ(text()[0], 'Z');
    key(0x1B, 0x01);
    EXPECT_EQ(text()[0], before_[0]);
}

}  // namespace

namespace {

// The callbacks in the tests below capture nothing, so they leave their results in these globals,
// which each user must reset first.
int g_open_world_answers = 0;
MenuItem g_changed_item = MENU_ITEM_EXIT;
int g_changes = 0;

class MenuQuestionTest : public MenuTest {
  protected:
    void SetUp() override {
        // Overriding SetUp replaces the base version, so it is called by hand, and first, as it
        // makes the Machine. The callback is a global too and is cleared in TearDown.
        MenuTest::SetUp();
        g_open_world_answers = 0;
        menu_on_open_world = [](Machine*) { ++g_open_world_answers; };
    }
    void TearDown() override {
        menu_on_open_world = nullptr;
        MenuTest::TearDown();
    }
    void ask() {
        ui_ask_open_world(m_.get(), "FOREST.ZZT");
        ASSERT_NE(menu_state, nullptr);
        menu_step(m_.get());
    }
    bool restored() { return std::memcmp(before_, text(), sizeof before_) == 0; }
};

TEST_F(MenuQuestionTest, AsksInTheMenusBoxWithNoChosen) {
    ask();
    EXPECT_EQ(ch(5, 22), 0xC9);
    EXPECT_EQ(row_text(6, version_column(80), VERSION_LENGTH), VERSION_LINE);
    // Each line is centred by its own length: 16 characters start at column 32, the 10 of the file
    // name at 35 and 29 at 25.
    EXPECT_EQ(row_text(8, 32, 16), "Open this world?");
    EXPECT_EQ(row_text(9, 35, 10), "FOREST.ZZT");
    EXPECT_EQ(attr(9, 35), 0x1E);
    EXPECT_EQ(row_text(11, 25, 29), "The game running now ends and");
    EXPECT_EQ(row_text(12, 25, 29), "its unsaved progress is lost.");
    EXPECT_EQ(row_text(14, 24, 5), "  Yes");
    EXPECT_EQ(row_text(15, 24, 4), "> No");
    EXPECT_EQ(ch(16, 26), 0x00) << "none of the options' items";
}

TEST_F(MenuQuestionTest, AnswersCloseAndRestoreTheScreen) {
    struct Answer {
        std::vector<KeyEntry> keys;
        int yes;
    };
    // With No chosen at first, one Up reaches Yes, so Enter then answers yes. Two Downs wrap
    // through Yes back to No, so that Enter closes without an answer.
    const Answer answers[] = {
        {{{'y', 0x15}}, 1},
        {{{'Y', 0x15}}, 1},
        {{{'n', 0x31}}, 0},
        {{{0x1B, 0x01}}, 0},
        {{{0x0D, 0x1C}}, 0},  // Enter on No, chosen at first
        {{{0, 0x48}, {0x0D, 0x1C}}, 1},
        {{{0, 0x50}, {0, 0x50}, {0x0D, 0x1C}}, 0},
    };
    for (const Answer& a : answers) {
        g_open_world_answers = 0;
        ask();
        for (const KeyEntry& k : a.keys) key(k.character, k.scan);
        EXPECT_EQ(menu_state, nullptr);
        EXPECT_EQ(g_open_world_answers, a.yes);
        EXPECT_TRUE(restored());
    }
}

TEST_F(MenuTest, ChangesAreReportedByItemAndExitIsNot) {
    menu_on_change = [](Machine*, MenuItem item) {
        g_changed_item = item;
        ++g_changes;
    };
    g_changes = 0;
    open();
    enter();
    EXPECT_EQ(g_changes, 1);
    EXPECT_EQ(g_changed_item, MENU_ITEM_VOLUME);
    down();
    down();
    // M changes the item as Enter does and is reported the same way, which makes this the second
    // and last change counted.
    key('M', 0x32);
    EXPECT_EQ(g_changed_item, MENU_ITEM_BLINKING);
    down();
    enter();  // Exit closes the menu and reports nothing
    EXPECT_EQ(g_changes, 2);
    EXPECT_EQ(menu_state, nullptr);
    // MenuTest's TearDown leaves this callback alone, so the test clears it itself.
    menu_on_change = nullptr;
}

}  // namespace
