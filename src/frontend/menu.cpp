// The options menu overlay. It lives entirely in the emulated text memory: the
// screen under it is saved on opening and written back on closing, and its keys
// come from the BIOS key buffer, one per step, so it needs no input path of its
// own. It does not save its settings anywhere; they last for the run.
#include "frontend/menu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "audio/speaker.h"
#include "machine/input_path.h"
#include "machine/keyboard.h"
#include "machine/memory_map.h"
#include "machine/video_state.h"

// Runs one box drawn over the emulated text screen in three views: the options, the list of save
// states and the question before a new world opens. ui_activate saves the screen and creates
// menu_state, whose being non-null means the menu is open. From then on menu_step draws and
// handles at most one key per call, choosing the view by listing and question. Settings take
// effect at once in volume_level, step_sound_off and blink_frozen, and menu_on_change hears of
// them afterwards. close_menu puts the screen back before it reports the closing; a loaded state
// skips it and only frees menu_state.
void (*menu_on_change)(Machine* m, MenuItem item) = nullptr;
void (*menu_input)(Machine* m, RecordedEvent e) = nullptr;
bool menu_records_inputs = false;
void (*menu_on_open_world)(Machine* m) = nullptr;

MenuState* menu_state = nullptr;
MenuStateFiles g_menu_state_files;

namespace {

constexpr int BOX_TOP = 5;
constexpr int BOX_BOTTOM = 18;
constexpr int BOX_WIDTH = 36;
constexpr int ITEM_ROW = 14;
constexpr int ITEM_COUNT = 4;
constexpr uint8_t ATTR_BOX = 0x10;
constexpr uint8_t ATTR_TEXT = 0x1E;
constexpr uint8_t ATTR_BRIGHT = 0x1F;

constexpr char VERSION_LINE[] = "kelo " KELO_VERSION;
constexpr int HEADER_COUNT = 8;
// The lines are padded with blanks to 32 characters, so that centring each by its own length still
// aligns their left edges: on 80 columns each starts at column 24.
const char* const HEADER_LINES[HEADER_COUNT] = {
    VERSION_LINE,
    "",
    "CTRL-F5/F6 .GIF/.WAV record mode",
    "F9 turbo (hold)  F12 screenshot ",
    "CTRL-+/-   window resize up/down",
    "ALT-ENTER  fullscreen toggle    ",
    "CTRL-F9    record inputs (.KREC)",
    "CTRL-F7/F8 save/load  S: states ",
};
// The lines only some front ends have: input recordings and save states.
constexpr int RECORD_LINE = 6;
constexpr int STATE_LINE = 7;
constexpr uint8_t HEADER_ATTRS[HEADER_COUNT] = {ATTR_TEXT,   0,           ATTR_BRIGHT, ATTR_BRIGHT,
                                                ATTR_BRIGHT, ATTR_BRIGHT, ATTR_BRIGHT, ATTR_BRIGHT};

// The blanks after "Volume:" cover the five cells from left + 12, so going from 100% to 0% leaves
// no old digits behind. draw_items has fixed columns for the number and the two brackets; changing
// a text here means changing them there.
const char* const ITEMS[ITEM_COUNT] = {
    "  Volume:      ",
    "  Player step sound: [ ]",
    "  Blinking allowed: [ ]",
    "  Exit",
};

// A view of text memory as rows of two-byte cells, character first and attribute second. It owns
// nothing and is built anew for each step, so it follows the current column count.
struct Screen {
    uint8_t* text;
    int columns;

    // On 80 columns, row 5 column 22 is byte (5 * 80 + 22) * 2 = 844. Nothing is checked here;
    // callers must stay inside the screen.
    uint8_t* cell(int row, int col) const { return text + (row * columns + col) * 2; }
    void put(int row, int col, uint8_t ch, uint8_t attr) const {
        // Clips at the left and right edges only. Without it an overlong text would run on into
        // the next row. Rows are not checked, so callers keep to the fixed rows of the box.
        if (col < 0 || col >= columns) return;
        uint8_t* c = cell(row, col);
        c[0] = ch;
        c[1] = attr;
    }
    void write(int row, int col, const char* s, uint8_t attr) const {
        for (; *s; ++s, ++col) put(row, col, uint8_t(*s), attr);
    }
};

Screen screen_of(Machine* m) { return Screen{m->cpu.ram + memmap::TEXT_VIDEO, video_columns(m)}; }

// Shadow colour: black background, foreground darkened.
uint8_t shadow(uint8_t attribute) {
    // Bright colours 9 to 15 lose their intensity bit, light grey 7 becomes dark grey 8, and the
    // rest turn black. 0x1E, yellow on blue, becomes 0x06.
    const int n = attribute & 0x0F;
    if (n >= 9) return uint8_t(n - 8);
    return n == 7 ? 8 : 0;
}

// Draws the parts that stay put while the menu is open; the changing rows belong to draw_items and
// question_step. With 40 columns left is 2, and the shadow ends in column 39, the last one, so the
// box and its shadow just fit.
void draw_frame(const Screen& s, int left, bool help) {
    for (int r = BOX_TOP; r <= BOX_BOTTOM; ++r)
        for (int c = left; c < left + BOX_WIDTH; ++c) s.put(r, c, 0x00, ATTR_BOX);
    // The shadow lies two columns to the right and one row down. Only attributes change, so the
    // game's characters stay visible in it.
    for (int r = BOX_TOP + 1; r <= BOX_BOTTOM; ++r)
        for (int c = left + BOX_WIDTH; c < left + BOX_WIDTH + 2; ++c)
            s.cell(r, c)[1] = shadow(s.cell(r, c)[1]);
    for (int c = left + 2; c < left + BOX_WIDTH + 2; ++c)
        s.cell(BOX_BOTTOM + 1, c)[1] = shadow(s.cell(BOX_BOTTOM + 1, c)[1]);
    const int right = left + BOX_WIDTH - 1;
    // Codes from here on are the double-line frame characters of the PC's code page 437.
    s.put(BOX_TOP, left, 0xC9, ATTR_BRIGHT);
    s.put(BOX_TOP, right, 0xBB, ATTR_BRIGHT);
    s.put(BOX_BOTTOM, left, 0xC8, ATTR_BRIGHT);
    s.put(BOX_BOTTOM, right, 0xBC, ATTR_BRIGHT);
    for (int c = left + 1; c < right; ++c) {
        s.put(BOX_TOP, c, 0xCD, ATTR_BRIGHT);
        s.put(BOX_BOTTOM, c, 0xCD, ATTR_BRIGHT);
    }
    for (int r = BOX_TOP + 1; r < BOX_BOTTOM; ++r) {
        s.put(r, left, 0xBA, ATTR_BRIGHT);
        s.put(r, right, 0xBA, ATTR_BRIGHT);
    }
    // A question shows only the title; the recording and state lines only
    // where there are such things.
    const int lines = help ? HEADER_COUNT : 1;
    // row advances only for lines that are shown, so a skipped line leaves no gap. All eight fill
    // rows 6 to 13, right above the items at ITEM_ROW; one more would run into them.
    int row = BOX_TOP + 1;
    for (int i = 0; i < lines; ++i) {
        if ((i == RECORD_LINE && !menu_records_inputs) || (i == STATE_LINE && !g_menu_state_files.list))
            continue;
        const int len = int(std::strlen(HEADER_LINES[i]));
        s.write(row++, (s.columns - len) / 2, HEADER_LINES[i], HEADER_ATTRS[i]);
    }
}

// Runs on every step without a redraw flag. Writing the whole item texts first wipes the previous
// marker and crosses, so only the current ones need to be put on top.
void draw_items(const Screen& s, int left, int selected, uint8_t blink_frozen) {
    for (int i = 0; i < ITEM_COUNT; ++i) s.write(ITEM_ROW + i, left + 2, ITEMS[i], ATTR_TEXT);
    char percent[16];
    // Level 60 is 100 percent: level 12 shows as 12 * 10 / 6 = 20%.
    std::snprintf(percent, sizeof percent, "%d%%", volume_level.load(std::memory_order_relaxed) * 10 / 6);
    s.write(ITEM_ROW, left + 12, percent, ATTR_BRIGHT);
    if (step_sound_off == 0) s.put(ITEM_ROW + 1, left + 24, 'x', ATTR_BRIGHT);
    // The flag is the reverse of the text: a cross means blinking is allowed, so blink_frozen is
    // 0.
    if (blink_frozen == 0) s.put(ITEM_ROW + 2, left + 23, 'x', ATTR_BRIGHT);
    s.put(ITEM_ROW + selected, left + 2, '>', ATTR_BRIGHT);
}

// The state list: rows 6 to 17 of the box, a title, then up to
// LIST_ROWS entries scrolled to keep the highlighted one in view.
constexpr int LIST_TITLE_ROW = BOX_TOP + 1;
constexpr int LIST_FIRST_ROW = BOX_TOP + 3;
// 18 - 1 - 8 = 9 entries, in rows 8 to 16; row 17 is the one kept for the refusal.
constexpr int LIST_ROWS = BOX_BOTTOM - 1 - LIST_FIRST_ROW;  // the last row holds a refusal

// Reads the folder afresh on each opening and drops an earlier refusal. list_files and list_lines
// are filled in parallel, so one index serves both.
void open_list(MenuState* st) {
    st->listing = true;
    st->list_files.clear();
    st->list_lines.clear();
    st->list_problem.clear();
    for (auto& [name, line] : g_menu_state_files.list()) {
        st->list_files.push_back(name);
        st->list_lines.push_back(line);
    }
    // The newest state comes last, so the highlight starts there. An empty list uses 0, and
    // menu_step checks the count before it uses the index.
    st->list_selected = st->list_files.empty() ? 0 : int(st->list_files.size()) - 1;
}

void draw_list(const Screen& s, int left, const MenuState* st) {
    for (int r = BOX_TOP + 1; r < BOX_BOTTOM; ++r)
        for (int c = left + 1; c < left + BOX_WIDTH - 1; ++c) s.put(r, c, 0x00, ATTR_BOX);
    s.write(LIST_TITLE_ROW, left + 2, "States: Enter loads, Esc back", ATTR_BRIGHT);
    if (st->list_files.empty()) s.write(LIST_FIRST_ROW, left + 4, "none yet (CTRL-F7 saves)", ATTR_TEXT);
    const int count = int(st->list_files.size());
    // Scrolling starts once the highlight passes the ninth entry. With 12 entries, highlight 5
    // gives top 0, 9 gives 1 and 11 gives 3, which shows entries 3 to 11.
    const int top = std::max(0, std::min(st->list_selected - LIST_ROWS + 1, count - LIST_ROWS));
    for (int i = 0; i < LIST_ROWS && top + i < count; ++i) {
        const bool chosen = top + i == st->list_selected;
        s.write(LIST_FIRST_ROW + i, left + 2, chosen ? ">" : " ", ATTR_BRIGHT);
        s.write(LIST_FIRST_ROW + i, left + 4, st->list_lines[size_t(top + i)].c_str(),
                chosen ? ATTR_BRIGHT : ATTR_TEXT);
    }
    if (!st->list_problem.empty()) {
        // Room for 32 characters and the terminator, which cuts a long reason before it reaches
        // the right border.
        char text[BOX_WIDTH - 3];
        std::snprintf(text, sizeof text, "%s", st->list_problem.c_str());
        s.write(BOX_BOTTOM - 1, left + 2, text, ATTR_BRIGHT);
    }
}

// Opening and closing pass through here, so that they can be recorded like other inputs where
// menu_input is set.
void to_machine(Machine* m, const RecordedEvent& e) {
    if (menu_input) {
        menu_input(m, e);
    } else {
        input_apply(m, e);
    }
}

void close_menu(Machine* m) {
    std::memcpy(m->cpu.ram + memmap::TEXT_VIDEO, menu_state->saved_screen, sizeof menu_state->saved_screen);
    delete menu_state;
    menu_state = nullptr;
    // What the guest finds changed after the menu, for a recording: the keys
    // the menu took and the settings it changed.
    RecordedEvent e;
    e.type = REC_MENU_CLOSE;
    // Taken after the menu's last change, so the event carries the final settings.
    e.data = menu_close_data(m);
    to_machine(m, e);
}

// The question before a dropped world opens, in the same box: what opens,
// what is lost, Yes and No (No chosen at first).
const char* const QUESTION_LINES[5] = {"Open this world?", "", "", "The game running now ends and",
                                       "its unsaved progress is lost."};
const char* const ANSWERS[2] = {"  Yes", "  No"};

// Draws the question once and the answers on every step, then takes at most one key. A key that is
// neither an answer nor an arrow is removed and ignored.
void question_step(Machine* m, const Screen& s, int left) {
    MenuState* st = menu_state;
    if (st->redraw) {
        for (int i = 0; i < 5; ++i) {
            const char* line = i == 1 ? st->question_name : QUESTION_LINES[i];
            const int len = int(std::strlen(line));
            s.write(BOX_TOP + 3 + i, (s.columns - len) / 2, line, i == 1 ? ATTR_TEXT : ATTR_BRIGHT);
        }
        st->redraw = 0;
    }
    for (int i = 0; i < 2; ++i) s.write(ITEM_ROW + i, left + 2, ANSWERS[i], ATTR_TEXT);
    s.put(ITEM_ROW + st->selected, left + 2, '>', ATTR_BRIGHT);

    if (!key_buffer_has_key(m)) return;
    const KeyEntry key = key_buffer_remove_first(m);
    const uint16_t c = key.character;
    // Y and N answer whatever is highlighted; Enter takes the highlighted answer, 0 for Yes and 1
    // for No.
    const bool yes = c == 'y' || c == 'Y' || (c == 0x0D && st->selected == 0);
    const bool no = c == 'n' || c == 'N' || c == 0x1B || (c == 0x0D && st->selected == 1);
    if (yes || no) {
        // Closing comes first, so the callback finds the game's screen restored and menu_state
        // null. st is freed by this call and must not be used after it.
        close_menu(m);
        if (yes && menu_on_open_world) menu_on_open_world(m);
    } else if (key.scan == 0x48 || key.scan == 0x50) {
        st->selected = 1 - st->selected;
    }
}

}  // namespace

// Must be called with menu_state null: the pointer is overwritten, and an open box would be saved
// as part of the game's screen.
void ui_activate(Machine* m) {
    MenuState* st = new (std::nothrow) MenuState;
    if (!st) {
        std::fprintf(stderr, "ui_activate(): out of memory\n");
        return;
    }
    st->redraw = 1;
    st->selected = 0;
    std::memcpy(st->saved_screen, m->cpu.ram + memmap::TEXT_VIDEO, sizeof st->saved_screen);
    // No tone may keep sounding while the game is paused.
    RecordedEvent e;
    e.type = REC_MENU_OPEN;
    to_machine(m, e);
    menu_state = st;
}

void ui_ask_open_world(Machine* m, const char* name) {
    ui_activate(m);
    // Without memory no question is put and the running game goes on.
    if (!menu_state) return;
    menu_state->question = true;
    menu_state->selected = 1;
    std::snprintf(menu_state->question_name, sizeof menu_state->question_name, "%s", name);
}

void menu_step(Machine* m) {
    MenuState* st = menu_state;
    if (!st) return;
    const Screen s = screen_of(m);
    const int left = (s.columns - BOX_WIDTH) / 2;
    if (st->listing) {
        draw_list(s, left, st);
        if (!key_buffer_has_key(m)) return;
        const KeyEntry key = key_buffer_remove_first(m);
        const int count = int(st->list_files.size());
        if (key.character == 0x1B) {
            st->listing = false;
            // The list has painted over the title and help lines, so the frame must be drawn
            // again.
            st->redraw = 1;
        } else if (key.scan == 0x48 && count > 0) {
            // The highlight wraps around at both ends.
            st->list_selected = st->list_selected <= 0 ? count - 1 : st->list_selected - 1;
        } else if (key.scan == 0x50 && count > 0) {
            st->list_selected = st->list_selected >= count - 1 ? 0 : st->list_selected + 1;
        } else if (key.character == 0x0D && count > 0) {
            // The loaded machine brings its own screen: the one under the
            // menu is not put back.
            const std::string name = st->list_files[size_t(st->list_selected)];
            std::string problem;
            if (g_menu_state_files.load(m, name, &problem)) {
                // Since close_menu is bypassed, no REC_MENU_CLOSE event is sent either.
                delete menu_state;
                menu_state = nullptr;
                return;
            }
            // Stays on show while the highlight moves, until another load is refused or the list
            // is opened again.
            st->list_problem = "refused: " + problem;
        }
        return;
    }
    if (st->redraw) {
        draw_frame(s, left, !st->question);
        // For a question the flag stays set here, because question_step still has to draw its
        // lines over the new frame and clears it afterwards.
        if (!st->question) st->redraw = 0;
    }
    if (st->question) {
        question_step(m, s, left);
        return;
    }
    draw_items(s, left, st->selected, m->blink_frozen);

    if (!key_buffer_has_key(m)) return;
    const KeyEntry key = key_buffer_remove_first(m);
    const int item = st->selected;  // closing frees st
    if ((key.character == 's' || key.character == 'S') && g_menu_state_files.list &&
        g_menu_state_files.load) {
        open_list(st);
    } else if (key.character == 0x1B) {
        // Changes made so far are kept; Escape does not undo them.
        close_menu(m);
    } else if (key.character == 0x0D || key.character == 'M') {
        switch (item) {
            case 0: {
                const uint8_t level = volume_level.load(std::memory_order_relaxed);
                // Steps of 6 are 10 percent each: 54 goes to 60, which is 100%, and anything above
                // 54 goes back to 0.
                volume_level.store(uint8_t(level <= 54 ? level + 6 : 0), std::memory_order_relaxed);
                break;
            }
            case 1: step_sound_off = uint8_t(1 - step_sound_off); break;
            case 2: m->blink_frozen = uint8_t(1 - m->blink_frozen); break;
            default:
                // M works like Enter on the settings but does not leave the menu from Exit.
                if (key.character == 0x0D) close_menu(m);
                break;
        }
        // Uses the copy in item, since st may have been freed above. Exit changes no setting and
        // is not reported.
        if (item < MENU_ITEM_EXIT && menu_on_change) menu_on_change(m, MenuItem(item));
    } else if (key.scan == 0x48) {
        st->selected = st->selected <= 0 ? ITEM_COUNT - 1 : st->selected - 1;
    } else if (key.scan == 0x50) {
        st->selected = st->selected >= ITEM_COUNT - 1 ? 0 : st->selected + 1;
    }
}
