// ZZT 3.2 played end to end on the headless machine, in a scratch copy of the
// shared game folder: start-up typed as a person types, playing, saving and
// restoring, the world list, the help, every original world, and quitting.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "machine/ports.h"
#include "zzt_game.h"

namespace {

using zzt::Game;

#define SKIP_WITHOUT_GAME()                          \
    do {                                             \
        const std::string why = zzt::missing_game(); \
        if (!why.empty()) GTEST_SKIP() << why;       \
    } while (0)

constexpr double TITLE_WAIT_MS = 20000.0;

bool shows(const Game& g, const std::string& text) { return g.screen().find(text) != std::string::npos; }

// The title screen of a world: the command list and the world's name.
bool on_title(const Game& g, const std::string& world) {
    const std::vector<std::string> rows = g.rows();
    return shows(g, "Pick a command:") && rows.size() > 8 && rows[8].find(world) != std::string::npos;
}

bool playing(const Game& g) { return shows(g, "Health:") && shows(g, "Save game"); }

// Waits for the game to show a board in play, and for the board's dissolve-in
// to finish.
bool wait_playing(Game& g, double max_ms = 10000) {
    if (!g.run_until_true([&] { return playing(g); }, max_ms)) return false;
    g.run_for(1500);
    return playing(g);
}

// Where the player (smiley 02h, white on blue, in the board area) is.
bool player_at(const Game& g, int* row, int* col) {
    const std::vector<uint8_t> cells = g.board_cells();
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 60; ++c) {
            if (cells[(r * 60 + c) * 2] == 0x02 && cells[(r * 60 + c) * 2 + 1] == 0x1F) {
                *row = r;
                *col = c;
                return true;
            }
        }
    }
    return false;
}

// Starts the game and answers the set-up questions as a person types them.
void start(Game& g, const std::string& world_arg = "") {
    ASSERT_TRUE(g.load(world_arg)) << g.err();
    g.type("kc\\r");
}

// Every line the game printed on stderr must be one it is expected to print.
// The patterns say why each is expected.
void expect_only_explained_stderr(const std::string& err) {
    static const std::vector<std::pair<std::regex, const char*>> explained = {
        // The printer unit opens LPT1 at start; the host file layer refuses that name.
        {std::regex("creat: file not found: LPT1"), "printer probe"},
        // Optional configuration, and high-score files before the first score.
        {std::regex("open: file not found: (?:zzt|ZZT)\\.(?:cfg|CFG)"), "no ZZT.CFG"},
        {std::regex("open: file not found: [A-Z0-9_~!-]{1,8}\\.HI"), "no high scores yet"},
    };
    std::istringstream lines(err);
    std::string line;
    while (std::getline(lines, line)) {
        bool ok = false;
        for (const auto& [pattern, why] : explained) ok = ok || std::regex_match(line, pattern);
        EXPECT_TRUE(ok) << "unexplained on stderr: " << line;
    }
}

// --- start-up ---------------------------------------------------------------

// The set-up answers, a run of spaces and P typed without pauses, about 110 ms
// apart with a person's unevenness: the title screen comes, then TOWN's first
// board. Several seeds, so that the keys fall at different points of the tick.
TEST(ZztStart, HumanTypingReachesTheTitleAndTown) {
    SKIP_WITHOUT_GAME();
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        Game g("start", seed);
        ASSERT_TRUE(g.load());
        g.type("kc\\r");
        ASSERT_TRUE(g.run_until_true([&] { return on_title(g, "TOWN"); }, TITLE_WAIT_MS)) << g.screen();
        g.type("               p");
        ASSERT_TRUE(wait_playing(g)) << g.screen();
        EXPECT_TRUE(shows(g, "The Town of ZZT")) << g.screen();
        EXPECT_TRUE(shows(g, "Health:100")) << g.screen();
        expect_only_explained_stderr(g.err());
    }
}

// The same keys typed in one go, before the title is there: the set-up and
// the title screen take them in their stride.
TEST(ZztStart, KeysTypedAheadOfTheTitleStillStartTown) {
    SKIP_WITHOUT_GAME();
    for (uint32_t seed : {5u, 6u}) {
        SCOPED_TRACE(seed);
        Game g("ahead", seed);
        ASSERT_TRUE(g.load());
        g.type("kc\\r               p");
        ASSERT_TRUE(wait_playing(g, 25000)) << g.screen();
        EXPECT_TRUE(shows(g, "The Town of ZZT")) << g.screen();
    }
}

// With nothing on the game port ZZT offers only the keyboard and the mouse, as
// on a PC without a joystick; with a stick plugged in it offers the joystick
// too, and its centring and calibration complete with the stick's moves and
// button.
TEST(ZztStart, JoystickOfferedOnlyWithAStickAndItsCalibrationCompletes) {
    SKIP_WITHOUT_GAME();
    {
        Game g("nostick");
        ASSERT_TRUE(g.load());
        ASSERT_TRUE(g.run_until("Game controller:", 10000)) << g.screen();
        EXPECT_TRUE(shows(g, "Game controller:  K)eyboard,  M)ouse?")) << g.screen();
        EXPECT_FALSE(shows(g, "J)oystick")) << g.screen();
    }
    Game g("stick");
    Machine* m = g.pc().machine();
    game_port_connect(m, true);
    ASSERT_TRUE(g.load());
    ASSERT_TRUE(g.run_until("J)oystick", 10000)) << g.screen();
    g.type("j");
    ASSERT_TRUE(g.run_until("Center joystick and press button:", 5000)) << g.screen();
    // Each step: the stick where the prompt asks, then its button pressed and let go.
    const struct {
        int position;  // both axes
        const char* next_prompt;
    } steps[] = {
        {0, "Move joystick to UPPER LEFT corner and press button:"},
        {-32768, "Move joystick to LOWER RIGHT corner and press button:"},
        {32767, "Video mode:"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.next_prompt);
        game_port_set_axis(m, 0, step.position);
        game_port_set_axis(m, 1, step.position);
        g.run_for(300);
        game_port_set_button(m, 0, true);
        g.run_for(300);
        game_port_set_button(m, 0, false);
        EXPECT_TRUE(g.run_until(step.next_prompt, 3000)) << g.screen();
    }
}

// --- playing ----------------------------------------------------------------

TEST(ZztPlay, ArrowsMoveShiftShootsHelpOpensAndQuitEndsTheProgram) {
    SKIP_WITHOUT_GAME();
    Game g("play");
    start(g);
    ASSERT_TRUE(g.run_until_true([&] { return on_title(g, "TOWN"); }, TITLE_WAIT_MS)) << g.screen();
    g.type("p");
    ASSERT_TRUE(wait_playing(g)) << g.screen();
    // Paused at the start, the player blinks.
    int row0, col0;
    ASSERT_TRUE(g.run_until_true([&] { return player_at(g, &row0, &col0); }, 2000)) << g.screen();

    // Arrows: two steps right, one up.
    g.type("{RIGHT}{RIGHT}{UP}");
    g.run_keys(1000);
    int row, col;
    ASSERT_TRUE(player_at(g, &row, &col)) << g.screen();
    EXPECT_EQ(row, row0 - 1);
    EXPECT_EQ(col, col0 + 2);

    // Shift with an arrow shoots; TOWN starts without ammunition and says so.
    g.type("{SHIFT}{LEFT}");
    ASSERT_TRUE(g.run_until("You don't have any ammo!", 3000)) << g.screen();
    ASSERT_TRUE(player_at(g, &row, &col));
    EXPECT_EQ(col, col0 + 2) << "shooting does not move the player";

    // A held arrow repeats as on a PC (after 500 ms, every 100 ms): the
    // player walks on for more than the one step of a single press.
    g.hold("{LEFT}", 1000);
    g.run_keys(500);
    ASSERT_TRUE(g.run_until_true([&] { return player_at(g, &row, &col); }, 2000));
    EXPECT_LE(col, col0) << g.screen();

    // H opens the help from ZZT.DAT; Escape closes it.
    g.type("h");
    ASSERT_TRUE(g.run_until("Playing ZZT", 5000)) << g.screen();
    g.type("\\e");
    ASSERT_TRUE(g.run_until_true([&] { return !shows(g, "Playing ZZT") && playing(g); }, 5000)) << g.screen();

    // Q asks, Y ends the game and goes back to the title; Q and Y there end ZZT.
    g.type("q");
    ASSERT_TRUE(g.run_until("End this game?", 3000)) << g.screen();
    g.type("y");
    ASSERT_TRUE(g.run_until_true([&] { return on_title(g, "TOWN"); }, 10000)) << g.screen();
    g.type("q");
    ASSERT_TRUE(g.run_until("Quit ZZT?", 3000)) << g.screen();
    g.type("y");
    g.run_for(5000);
    EXPECT_TRUE(g.pc().ended());
    EXPECT_EQ(g.last_stop(), HeadlessStop::PROGRAM_ENDED);
    EXPECT_EQ(g.pc().cpu()->regs[REG_AX] & 0xFF, 0) << "exit code in AL";
    expect_only_explained_stderr(g.err());
}

// --- saving and restoring ---------------------------------------------------

TEST(ZztFiles, SaveThenRestoreShowsTheSavedBoard) {
    SKIP_WITHOUT_GAME();
    Game g("save");
    start(g);
    ASSERT_TRUE(g.run_until_true([&] { return on_title(g, "TOWN"); }, TITLE_WAIT_MS)) << g.screen();
    g.type("p");
    ASSERT_TRUE(wait_playing(g)) << g.screen();
    g.type("{RIGHT}{RIGHT}{RIGHT}{DOWN}");
    g.run_keys(1000);
    int row, col;
    ASSERT_TRUE(player_at(g, &row, &col)) << g.screen();

    // S asks for a name (the default is SAVED); a new one is typed over it.
    g.type("s");
    ASSERT_TRUE(g.run_until("Save game:", 3000)) << g.screen();
    const std::string saved_board = g.board_text();
    g.type("\\b\\b\\b\\b\\bKELOTEST\\r");
    g.run_keys(1000);
    const auto sav = g.dir() / "KELOTEST.SAV";
    ASSERT_TRUE(zzt::fs::exists(sav)) << g.screen();
    EXPECT_GT(zzt::fs::file_size(sav), 1000u);

    // Walk away, end the game, and restore it from the title screen.
    g.type("{UP}{UP}");
    g.run_keys(500);
    g.type("q");
    ASSERT_TRUE(g.run_until("End this game?", 3000)) << g.screen();
    g.type("y");
    ASSERT_TRUE(g.run_until_true([&] { return on_title(g, "TOWN"); }, 10000)) << g.screen();
    g.type("r");
    ASSERT_TRUE(g.run_until("Saved Games", 3000)) << g.screen();
    EXPECT_TRUE(shows(g, "KELOTEST")) << g.screen();
    g.type("\\r");
    ASSERT_TRUE(wait_playing(g)) << g.screen();
    // The paused player blinks; the board as saved shows up within a blink.
    EXPECT_TRUE(g.run_until_true([&] { return g.board_text() == saved_board; }, 2000))
        << "saved:\n"
        << saved_board << "restored:\n"
        << g.board_text();
    int row2, col2;
    ASSERT_TRUE(g.run_until_true([&] { return player_at(g, &row2, &col2); }, 2000));
    EXPECT_EQ(row2, row);
    EXPECT_EQ(col2, col);
    expect_only_explained_stderr(g.err());
}

// E opens the board editor on a new world; a tile plotted there and the world
// saved under a typed name give a .ZZT file that the title screen opens and
// P plays, with the tile beside the player.
TEST(ZztFiles, BoardEditorEditsAndSavesAWorld) {
    SKIP_WITHOUT_GAME();
    Game g("editor");
    start(g);
    ASSERT_TRUE(g.run_until_true([&] { return on_title(g, "TOWN"); }, TITLE_WAIT_MS)) << g.screen();
    g.type("e");
    ASSERT_TRUE(g.run_until("Room's Title:", 3000)) << g.screen();
    g.type("Kelo room\\r");
    ASSERT_TRUE(g.run_until_true([&] { return shows(g, "ZZT Editor") && !shows(g, "Room's Title:"); }, 3000))
        << g.screen();
    int row, col;
    ASSERT_TRUE(g.run_until_true([&] { return player_at(g, &row, &col); }, 2000)) << g.screen();
    // The cursor starts on the player; two steps right, and Space plots the
    // pattern shown first in the sidebar (a solid wall).
    g.type("{RIGHT}{RIGHT} ");
    g.run_keys(500);
    g.type("s");
    ASSERT_TRUE(g.run_until("Save world:", 3000)) << g.screen();
    g.type("KTEST\\r");
    g.run_keys(1000);
    ASSERT_TRUE(zzt::fs::exists(g.dir() / "KTEST.ZZT")) << g.screen();
    g.type("q");
    ASSERT_TRUE(g.run_until_true([&] { return on_title(g, "KTEST"); }, 5000)) << g.screen();
    g.type("p");
    ASSERT_TRUE(wait_playing(g)) << g.screen();
    const std::vector<uint8_t> cells = g.board_cells();
    EXPECT_EQ(cells[(row * 60 + col + 2) * 2], 0xDB) << g.screen();  // the plotted wall
    expect_only_explained_stderr(g.err());
}

// --- worlds -----------------------------------------------------------------

class ZztWorld : public testing::TestWithParam<std::string> {};

// The world named on the command line opens on its title screen, and P plays it.
TEST_P(ZztWorld, LoadsAsTheCommandLineArgument) {
    SKIP_WITHOUT_GAME();
    const std::string& world = GetParam();
    Game g("arg_" + world);
    start(g, world + ".ZZT");
    ASSERT_TRUE(g.run_until_true([&] { return on_title(g, world); }, TITLE_WAIT_MS)) << g.screen();
    g.type("p");
    ASSERT_TRUE(wait_playing(g)) << g.screen();
    expect_only_explained_stderr(g.err());
}

// W lists the worlds of the folder; choosing one opens it on the title screen.
TEST_P(ZztWorld, LoadsThroughTheWorldList) {
    SKIP_WITHOUT_GAME();
    const std::string& world = GetParam();
    Game g("list_" + world);
    start(g);
    ASSERT_TRUE(g.run_until_true([&] { return on_title(g, "TOWN"); }, TITLE_WAIT_MS)) << g.screen();
    g.type("w");
    ASSERT_TRUE(g.run_until("ZZT Worlds", 3000)) << g.screen();
    // The chosen line is the one between the » « marks; step down to the world.
    auto chosen_line = [&] {
        for (const std::string& r : g.rows()) {
            if (r.find("»") != std::string::npos) return r;
        }
        return std::string();
    };
    for (int i = 0; i < 12 && chosen_line().find(world + " ") == std::string::npos; ++i) {
        g.type("{DOWN}");
        g.run_keys(200);
    }
    ASSERT_NE(chosen_line().find(world + " "), std::string::npos) << g.screen();
    g.type("\\r");
    ASSERT_TRUE(g.run_until_true([&] { return on_title(g, world); }, 10000)) << g.screen();
    g.type("p");
    ASSERT_TRUE(wait_playing(g)) << g.screen();
    expect_only_explained_stderr(g.err());
}

INSTANTIATE_TEST_SUITE_P(Originals, ZztWorld, testing::ValuesIn(zzt::original_worlds()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
