// Keyboard and mouse events as the game sees them: key buffer entries, shift
// state, held key and pending releases, mouse position and buttons.
#include <string>
#include <vector>

#include "input_fixture.h"
#include "support/test_rows.h"

namespace {

// Sends key, text and mouse events through the fixture and checks what the machine then holds: key
// buffer entries, shift flags, the held key, and the mouse position and buttons. A printable key
// without Ctrl or Alt needs two events, the key-down for the modifiers and the text event for the
// character; other keys are delivered by the key-down and become the held key. The key-up of a
// held key only puts its scan code on the pending list, and the hold ends when
// input_apply_releases runs. Parameterised suites run one body over tables of keys, modifiers and
// buttons.
TEST_F(InputTest, TypedLetterIsDeliveredOnceAndNotHeld) {
    down('a', SDL_SCANCODE_A);
    EXPECT_EQ(queued(), 0);  // the text event delivers printable keys
    send(text("a"));
    ASSERT_EQ(queued(), 1);
    EXPECT_EQ(first().character, 0x61);
    EXPECT_EQ(first().scan, 0x1E);
    EXPECT_EQ(m_->held_key.scan, NO_KEY);
    up('a', SDL_SCANCODE_A);
    EXPECT_EQ(st_.pending_count, 0);
}

TEST_F(InputTest, ShiftedLetterSetsLeftShiftAndDeliversCapital) {
    down('a', SDL_SCANCODE_A, KMOD_LSHIFT);
    EXPECT_EQ(m_->shift_flags & 0x0F, 0x02);
    send(text("A"));
    ASSERT_EQ(queued(), 1);
    EXPECT_EQ(first().character, 0x41);
    EXPECT_EQ(first().scan, 0x1E);
    // No event for the Shift key itself is sent: the flags follow the modifiers carried by each
    // key event, so a key-up with none clears the bit.
    up('a', SDL_SCANCODE_A);
    EXPECT_EQ(m_->shift_flags & 0x0F, 0x00);
}

struct ShiftCase {
    const char* name;
    uint16_t mod;
    uint8_t flags;
};

// InputTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class ShiftFlags : public InputTest, public testing::WithParamInterface<ShiftCase> {};

TEST_P(ShiftFlags, KeepTheUpperBits) {
    // Sets bits above the four modifier bits, so a plain overwrite would show: right Shift must
    // give 0xA0 | 0x01 = 0xA1, not 0x01.
    m_->shift_flags = 0xA0;
    update_shift_flags(m_.get(), GetParam().mod);
    EXPECT_EQ(m_->shift_flags, GetParam().flags);
}

// Each Shift key has its own bit, 0x01 right and 0x02 left, while both Ctrl keys share 0x04 and
// both Alt keys share 0x08. Left Alt with right Shift is 0x08 | 0x01, hence 0xA9.
INSTANTIATE_TEST_SUITE_P(
    Modifiers, ShiftFlags,
    testing::Values(ShiftCase{"right_shift", KMOD_RSHIFT, 0xA1}, ShiftCase{"left_shift", KMOD_LSHIFT, 0xA2},
                    ShiftCase{"right_ctrl", KMOD_RCTRL, 0xA4}, ShiftCase{"left_ctrl", KMOD_LCTRL, 0xA4},
                    ShiftCase{"left_alt_and_right_shift", KMOD_LALT | KMOD_RSHIFT, 0xA9},
                    ShiftCase{"right_alt", KMOD_RALT, 0xA8}, ShiftCase{"none", KMOD_NONE, 0xA0}),
    RowName());

// Ctrl+letter is the control code with the letter's scan code, as on a PC;
// Ctrl with a key the PC's function 00h has no code for gives nothing.
TEST_F(InputTest, CtrlLettersGiveControlCodesWithTheirScanCode) {
    down('c', SDL_SCANCODE_C, KMOD_LCTRL);
    ASSERT_EQ(queued(), 1);
    EXPECT_EQ(first().character, 0x03);
    EXPECT_EQ(first().scan, 0x2E);
    EXPECT_EQ(m_->shift_flags & 0x04, 0x04);
    up('c', SDL_SCANCODE_C, KMOD_LCTRL);
    ASSERT_EQ(st_.pending_count, 1);
    // The list holds PC scan codes, not SDL ones, so C appears as 0x2E just as in its buffer
    // entry.
    EXPECT_EQ(st_.pending[0], 0x2E);
    down('1', SDL_SCANCODE_1, KMOD_RCTRL);
    down(SDLK_UP, SDL_SCANCODE_UP, KMOD_RCTRL);
    EXPECT_EQ(queued(), 1);
    // Takes out Ctrl+C's entry and applies its waiting release, so that Ctrl+Z below is the only
    // entry and sits in slot 0.
    key_buffer_remove_first(m_.get());
    input_apply_releases(m_.get(), &st_);
    down('z', SDL_SCANCODE_Z, KMOD_RCTRL);
    ASSERT_EQ(queued(), 1);
    // Control codes count the letters from 1, so Z, the 26th, gives 26 (0x1A), as C gives 3.
    EXPECT_EQ(first().character, 26);
    EXPECT_EQ(first().scan, 0x2C);
}

// A Ctrl+letter right after another, the first still held: both reach the game.
TEST_F(InputTest, CtrlLetterRightAfterAnotherIsDelivered) {
    down('c', SDL_SCANCODE_C, KMOD_LCTRL);
    down('z', SDL_SCANCODE_Z, KMOD_LCTRL);
    ASSERT_EQ(queued(), 2);
    EXPECT_EQ(m_->key_buffer[0].character, 0x03);
    EXPECT_EQ(m_->key_buffer[1].character, 0x1A);
}

// Every key-up releases what its key-down pressed, whatever the modifiers are
// by then: a key let go while Ctrl is down, or a Ctrl+letter whose Ctrl went
// first, stops repeating.
struct KeyUpReleaseCase {
    const char* what;
    SDL_Keycode sym;
    int sc;
    uint16_t down_mod, up_mod;
    int16_t scan;
};

class KeyUpRelease : public InputTest, public testing::WithParamInterface<KeyUpReleaseCase> {};

TEST_P(KeyUpRelease, ReleasesItsKeyWhateverTheModifiers) {
    const KeyUpReleaseCase& c = GetParam();
    down(c.sym, c.sc, c.down_mod);
    EXPECT_EQ(m_->held_key.scan, c.scan);
    // The modifiers here differ from those of the key-down in every row, so the release has to be
    // matched by the key and not by the code it would give now.
    up(c.sym, c.sc, c.up_mod);
    input_apply_releases(m_.get(), &st_);
    EXPECT_EQ(m_->held_key.scan, NO_KEY) << "still held: it would repeat";
    while (queued()) key_buffer_remove_first(m_.get());
}

// Ctrl+Up has no code of its own, so in the first row a release worked out from the current
// modifiers would find nothing and leave 0x48 held.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyUpRelease,
    testing::ValuesIn(std::vector<KeyUpReleaseCase>{
        {"Up, released with Ctrl down", SDLK_UP, SDL_SCANCODE_UP, KMOD_NONE, KMOD_LCTRL, 0x48},
        {"Ctrl+C, Ctrl let go first", 'c', SDL_SCANCODE_C, KMOD_LCTRL, KMOD_NONE, 0x2E},
        {"Alt+X, Alt let go first", 'x', SDL_SCANCODE_X, KMOD_LALT, KMOD_NONE, 0x2D},
        {"F1, Shift pressed meanwhile", SDLK_F1, SDL_SCANCODE_F1, KMOD_NONE, KMOD_LSHIFT, 0x3B},
    }),
    [](const testing::TestParamInfo<KeyUpReleaseCase>& info) { return test_name_of(info.param.what); });

// Character 0 in the rows marks a key without an ASCII code, known by its scan code alone: Up is 0
// with 0x48, while Return is 0x0D with 0x1C.
struct HeldKeyCase {
    const char* name;
    SDL_Keycode sym;
    int sc;
    uint16_t character;
    int16_t scan;
};

// Google Test finds this by argument type, so it has to stay in the namespace of HeldKeyCase.
// Without it a failure would print the row as raw bytes.
void PrintTo(const HeldKeyCase& c, std::ostream* os) { *os << c.name; }

class HeldKeyTest : public InputTest, public testing::WithParamInterface<HeldKeyCase> {};

TEST_P(HeldKeyTest, NonPrintableKeyIsHeldUntilItsReleaseIsApplied) {
    const HeldKeyCase& c = GetParam();
    down(c.sym, c.sc);
    ASSERT_EQ(queued(), 1);
    EXPECT_EQ(first().character, c.character);
    EXPECT_EQ(first().scan, c.scan);
    EXPECT_EQ(m_->held_key.scan, c.scan);
    up(c.sym, c.sc);
    EXPECT_EQ(m_->held_key.scan, c.scan);  // the release waits for the next cycle
    ASSERT_EQ(st_.pending_count, 1);
    // Ends the hold and empties the list. Until this call the key still counts as held, even
    // though its key-up has been handled.
    input_apply_releases(m_.get(), &st_);
    EXPECT_EQ(m_->held_key.scan, NO_KEY);
    EXPECT_EQ(st_.pending_count, 0);
    EXPECT_EQ(queued(), 1);  // released before it repeated: delivered once
}

INSTANTIATE_TEST_SUITE_P(
    Keys, HeldKeyTest,
    testing::Values(HeldKeyCase{"Up", SDLK_UP, SDL_SCANCODE_UP, 0, 0x48},
                    HeldKeyCase{"Left", SDLK_LEFT, SDL_SCANCODE_LEFT, 0, 0x4B},
                    HeldKeyCase{"Return", SDLK_RETURN, SDL_SCANCODE_RETURN, 0x0D, 0x1C},
                    HeldKeyCase{"Escape", SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0x1B, 0x01},
                    HeldKeyCase{"Backspace", SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, 0x08, 0x0E},
                    HeldKeyCase{"Tab", SDLK_TAB, SDL_SCANCODE_TAB, 0x09, 0x0F},
                    HeldKeyCase{"Delete", SDLK_DELETE, SDL_SCANCODE_DELETE, 0, 0x53},
                    HeldKeyCase{"PageDown", SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN, 0, 0x51},
                    HeldKeyCase{"F1", SDLK_F1, SDL_SCANCODE_F1, 0, 0x3B},
                    HeldKeyCase{"F5", SDLK_F5, SDL_SCANCODE_F5, 0, 0x3F},
                    HeldKeyCase{"F10", SDLK_F10, SDL_SCANCODE_F10, 0, 0x44}),
    [](const testing::TestParamInfo<HeldKeyCase>& i) { return std::string(i.param.name); });

// The keypad gives its own codes from its key-down; the digit its text event
// brings with Num Lock is not typed a second time.
TEST_F(InputTest, KeypadKeysGiveTheirOwnCodes) {
    // Seven events give three entries: the first keypad 8, Enter and the divide key count, while
    // the two text events, the second keypad 8 and the Shift key add nothing.
    down(SDLK_KP_8, SDL_SCANCODE_KP_8, KMOD_NUM);
    send(text("8"));
    down(SDLK_KP_8, SDL_SCANCODE_KP_8);  // Num Lock off: the cursor key
    down(SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER);
    down(SDLK_KP_DIVIDE, SDL_SCANCODE_KP_DIVIDE, KMOD_NUM);
    send(text("/"));
    down(SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT);
    ASSERT_EQ(queued(), 3);  // the second keypad 8 is the same key, still held
    EXPECT_EQ(m_->key_buffer[0].character, '8');
    // The keypad 8 shares scan code 0x48 with the Up key; only the character, '8' against 0, tells
    // them apart.
    EXPECT_EQ(m_->key_buffer[0].scan, 0x48);
    EXPECT_EQ(m_->key_buffer[1].character, 0x0D);
    EXPECT_EQ(m_->key_buffer[1].scan, 0x1C);
    EXPECT_EQ(m_->key_buffer[2].character, '/');
    EXPECT_EQ(m_->key_buffer[2].scan, 0x35);
    // One key-up answers both key-downs of the keypad 8. Enter and divide are still down, so the
    // list holds a single release.
    up(SDLK_KP_8, SDL_SCANCODE_KP_8);
    EXPECT_EQ(st_.pending_count, 1);
}

TEST_F(InputTest, AltLetterGivesItsScanCodeAndSetsAltFlag) {
    // No text event follows: with Alt the key-down alone delivers the entry.
    down('x', SDL_SCANCODE_X, KMOD_LALT);
    ASSERT_EQ(queued(), 1);
    EXPECT_EQ(first().character, 0);
    EXPECT_EQ(first().scan, 0x2D);
    EXPECT_EQ(m_->shift_flags & 0x08, 0x08);
}

TEST_F(InputTest, TextOutsidePrintableAsciiIsDropped) {
    // The accepted range is 0x20 to 0x7E. Both bytes of this character lie above it, 0x7F and 0x1F
    // fall just outside either end, and "~" (0x7E) is the last one inside.
    send(text("\xC3\xA9"));  // U+00E9 in UTF-8
    send(text("\x7F"));
    send(text("\x1F"));
    EXPECT_EQ(queued(), 0);
    send(text("~"));
    ASSERT_EQ(queued(), 1);
    // No key-down came before this text, so the scan code is found from the character itself.
    EXPECT_EQ(first().scan, 0x29);
}

TEST_F(InputTest, TurboFollowsF9AndNeverReachesTheGame) {
    // Shift is down for the press and gone by the release, and turbo has to end all the same.
    down(SDLK_F9, SDL_SCANCODE_F9, KMOD_LSHIFT);
    EXPECT_EQ(turbo_active.load(), 1);
    // The key-down sets the flag and does not toggle it, so a repeat leaves turbo on.
    down(SDLK_F9, SDL_SCANCODE_F9);  // host key repeat
    EXPECT_EQ(turbo_active.load(), 1);
    up(SDLK_F9, SDL_SCANCODE_F9);
    EXPECT_EQ(turbo_active.load(), 0);
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(st_.pending_count, 0);
}

TEST_F(InputTest, F11OpensTheMenuAndStillReachesTheKeyBuffer) {
    down(SDLK_F11, SDL_SCANCODE_F11);
    ASSERT_NE(menu_state, nullptr);
    ASSERT_EQ(queued(), 1);
    EXPECT_EQ(first().character, 0);
    EXPECT_EQ(first().scan, 0x57);
    // Kept for comparison: a second F11 must neither close this menu nor replace it with a new
    // one. The first press is released and applied before that, so the second is a fresh key-down
    // and not a repeat.
    MenuState* open = menu_state;
    up(SDLK_F11, SDL_SCANCODE_F11);
    input_apply_releases(m_.get(), &st_);
    down(SDLK_F11, SDL_SCANCODE_F11);  // already open: an ordinary key
    EXPECT_EQ(menu_state, open);
}

TEST_F(InputTest, CaptureHotkeysAreTakenWhenNotAvailable) {
    // The fixture does not install the window's hotkey actions, yet F12, Ctrl+F5, Ctrl+F6 and
    // Alt+Return must still be kept from the game.
    down(SDLK_F12, SDL_SCANCODE_F12);
    down(SDLK_F5, SDL_SCANCODE_F5, KMOD_LCTRL);
    down(SDLK_F6, SDL_SCANCODE_F6, KMOD_RCTRL);
    down(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT);
    EXPECT_EQ(queued(), 0);
    down(SDLK_F6, SDL_SCANCODE_F6);  // without Ctrl it is the game's key
    ASSERT_EQ(queued(), 1);
    EXPECT_EQ(first().scan, 0x40);
}

TEST_F(InputTest, EscapeOrQReleasesTheCapturedMouseInAWindow) {
    // Sets the capture directly, which spares the click that would otherwise be needed.
    FakeWindowSide::relative = true;
    down(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(FakeWindowSide::relative);
    EXPECT_EQ(queued(), 0);
    down(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);  // mouse free: an ordinary key
    EXPECT_EQ(queued(), 1);
    FakeWindowSide::relative = true;
    down('q', SDL_SCANCODE_Q);
    EXPECT_FALSE(FakeWindowSide::relative);
    // In full screen the keys stay the game's.
    windowed = 0;
    FakeWindowSide::relative = true;
    down(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    EXPECT_TRUE(FakeWindowSide::relative);
    // TearDown does not reset this global, so it is put back here for tests that do not run this
    // SetUp.
    windowed = 1;
}

TEST_F(InputTest, MouseIsCapturedByAClickThatIsNotDelivered) {
    const uint16_t x = m_->mouse_x, y = m_->mouse_y;
    const int16_t mx = m_->mouse_motion_x;
    // The mouse is not captured after SetUp, so this motion must leave the position and the
    // counter as machine_init set them.
    send(motion(50, 50));
    EXPECT_EQ(m_->mouse_x, x);
    EXPECT_EQ(m_->mouse_y, y);
    EXPECT_EQ(m_->mouse_motion_x, mx);
    // The same click is sent twice to show that focus decides: without it the click captures
    // nothing, with it the mouse is captured.
    FakeWindowSide::focus = false;
    send(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT));
    EXPECT_FALSE(FakeWindowSide::relative);
    FakeWindowSide::focus = true;
    send(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT));
    EXPECT_TRUE(FakeWindowSide::relative);
    EXPECT_EQ(m_->mouse_buttons, 0);
}

struct ButtonCase {
    const char* name;
    uint8_t button;
    uint16_t bit;
};

// With the mouse captured, each button shows in its bit while down, X1 in
// none, and the release counts in either mode.
class CapturedMouseButton : public InputTest, public testing::WithParamInterface<ButtonCase> {};

TEST_P(CapturedMouseButton, ShowsWhileDown) {
    const ButtonCase& b = GetParam();
    FakeWindowSide::focus = true;
    // This first click is spent on capturing the mouse, so no bit may be set before the click
    // under test.
    send(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT));
    ASSERT_TRUE(FakeWindowSide::relative);
    ASSERT_EQ(m_->mouse_buttons, 0);
    send(button(SDL_MOUSEBUTTONDOWN, b.button));
    EXPECT_EQ(m_->mouse_buttons, b.bit);
    send(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X1));
    EXPECT_EQ(m_->mouse_buttons, b.bit);
    // A button pressed while captured may be let go after the capture has ended. If that release
    // were ignored, the game would see the button down from then on.
    FakeWindowSide::relative = false;  // released in either mode
    send(button(SDL_MOUSEBUTTONUP, b.button));
    EXPECT_EQ(m_->mouse_buttons, 0);
    FakeWindowSide::relative = true;
}

// SDL's order is not the machine's: SDL numbers left, middle, right as 1, 2, 3, while the bits are
// 1 for left, 2 for right and 4 for middle.
INSTANTIATE_TEST_SUITE_P(Buttons, CapturedMouseButton,
                         testing::Values(ButtonCase{"left", SDL_BUTTON_LEFT, 1},
                                         ButtonCase{"right", SDL_BUTTON_RIGHT, 2},
                                         ButtonCase{"middle", SDL_BUTTON_MIDDLE, 4}),
                         RowName());

TEST_F(InputTest, MousePositionStaysOnTheTextScreen) {
    FakeWindowSide::relative = true;
    // The limits checked below rest on this cell size: 80 columns of 8 and 25 rows of 14 make 640
    // by 350, so the last position is 639, 349.
    ASSERT_EQ(m_->glyph_width, 8);
    ASSERT_EQ(m_->glyph_height, 14);
    m_->mouse_x = 100;
    m_->mouse_y = 100;
    m_->mouse_motion_x = 0;
    m_->mouse_motion_y = 0;
    send(motion(30, -20));
    EXPECT_EQ(m_->mouse_x, 130);
    EXPECT_EQ(m_->mouse_y, 80);
    EXPECT_EQ(m_->mouse_motion_x, 30);
    EXPECT_EQ(m_->mouse_motion_y, -20);
    // The position stops at the edge, but the motion counters take the whole movement, as the sum
    // checked further down shows.
    send(motion(10000, 10000));
    EXPECT_EQ(m_->mouse_x, 639);
    EXPECT_EQ(m_->mouse_y, 349);
    send(motion(-30000, -30000));
    EXPECT_EQ(m_->mouse_x, 0);
    EXPECT_EQ(m_->mouse_y, 0);
    // The motion counters wrap at 16 bits: 30 + 10000 - 30000 = -19970.
    EXPECT_EQ(m_->mouse_motion_x, -19970);
    send(motion(-30000, 0));
    // -19970 - 30000 = -49970 does not fit in 16 bits; adding 65536 gives the expected 15566.
    EXPECT_EQ(m_->mouse_motion_x, int16_t(uint16_t(-19970 - 30000)));
}

// X11 sends the text of a printable key also while Ctrl or Alt is held; a PC
// keyboard types no character then (the key-down gives the key's Ctrl or Alt code).
struct TextWithModifierCase {
    SDL_Keycode sym;
    int sc;
    uint16_t mod;
    const char* text;
    int delivered;  // the BIOS code (scan code, character), or -1 for nothing
};

class TextWithModifier : public InputTest, public testing::WithParamInterface<TextWithModifierCase> {};

TEST_P(TextWithModifier, IsDroppedWithCtrlOrAlt) {
    const TextWithModifierCase& c = GetParam();
    while (queued()) key_buffer_remove_first(m_.get());
    down(c.sym, c.sc, c.mod);
    send(text(c.text));
    up(c.sym, c.sc, c.mod);
    input_apply_releases(m_.get(), &st_);
    // Tested before the value is split, because -1 is no code: its low byte would read as
    // character 0xFF.
    if (c.delivered < 0) {
        EXPECT_EQ(queued(), 0);
    } else {
        // With Ctrl+C or Alt+X the key-down has already made this entry, so a text event that
        // counted as well would make two.
        ASSERT_EQ(queued(), 1);
        // The low byte is the character and the rest the scan code: 0x2E03 is scan code 0x2E with
        // character 0x03, and 0x2D00 is 0x2D with no character.
        EXPECT_EQ(first().character, c.delivered & 0xFF);
        EXPECT_EQ(first().scan, c.delivered >> 8);
    }
}

// KMOD_MODE is AltGr, which does type characters, so its text is kept. There the Q key brings "@"
// and the entry is 0x0340: scan code 0x03 belongs to the 2 key, where a US keyboard has "@", and
// not to Q (0x10).
INSTANTIATE_TEST_SUITE_P(Keys, TextWithModifier,
                         testing::ValuesIn(std::vector<TextWithModifierCase>{
                             {'1', SDL_SCANCODE_1, KMOD_LCTRL, "1", -1},
                             {'x', SDL_SCANCODE_X, KMOD_LALT, "x", 0x2D00},
                             {'p', SDL_SCANCODE_P, KMOD_RALT, "p", 0x1900},
                             {'=', SDL_SCANCODE_EQUALS, KMOD_RCTRL, "=", -1},
                             {'c', SDL_SCANCODE_C, KMOD_LCTRL, "c", 0x2E03},
                             {'q', SDL_SCANCODE_Q, KMOD_MODE, "@", 0x0340},
                             {'a', SDL_SCANCODE_A, KMOD_LSHIFT, "A", 0x1E41},
                             {'a', SDL_SCANCODE_A, KMOD_NONE, "a", 0x1E61},
                         }),
                         [](const testing::TestParamInfo<TextWithModifierCase>& info) {
                             // Texts such as "=" and "@" hold nothing that a Google Test name may
                             // contain, so the row index and the modifier value go in too.
                             return numbered_test_name(info.index, std::string(info.param.text) + "_mod_" +
                                                                       std::to_string(info.param.mod));
                         });

TEST_F(InputTest, TextOfAHotkeyIsDroppedTheNextKeysTextIsNot) {
    FakeWindowSide::relative = true;
    down('q', SDL_SCANCODE_Q);  // releases the mouse
    // The key-down was used up by freeing the mouse, so the text event that belongs to it must not
    // type a q.
    send(text("q"));
    EXPECT_FALSE(FakeWindowSide::relative);
    EXPECT_EQ(queued(), 0);
    // A hotkey without text (F12) does not swallow the next key's text.
    down(SDLK_F12, SDL_SCANCODE_F12);
    // The mouse is free by now, which makes Q an ordinary letter again, delivered by its text
    // event.
    down('q', SDL_SCANCODE_Q);
    send(text("q"));
    ASSERT_EQ(queued(), 1);
    EXPECT_EQ(first().character, 'q');
    EXPECT_EQ(first().scan, 0x10);
}

TEST_F(InputTest, QuitClearsKeepRunning) {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_QUIT;
    send(e);
    EXPECT_FALSE(st_.keep_running);
}

TEST_F(InputTest, ExtraReleasesBeyondTheListAreDropped) {
    // Sends five releases more than the list takes, with no input_apply_releases to empty it. The
    // same scan code is added each time and duplicates are not merged, so the list does fill up,
    // and the count has to stop at its size.
    for (int i = 0; i < SCANCODE_TO_PC_COUNT + 5; ++i) {
        down(SDLK_UP, SDL_SCANCODE_UP);
        up(SDLK_UP, SDL_SCANCODE_UP);
    }
    EXPECT_EQ(st_.pending_count, SCANCODE_TO_PC_COUNT);
}

}  // namespace
