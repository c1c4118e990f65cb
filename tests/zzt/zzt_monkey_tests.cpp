// The monkey: each original world played in turbo with seeded random keys for
// a stretch of emulated time (KELO_MONKEY_SECONDS, default 60; 600 is ten
// minutes). The machine must never stop, nothing unexplained may appear on
// stderr, and the host process's memory must stay flat.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "zzt_game.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KELO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KELO_SANITIZED 1
#endif
#endif

namespace {

using zzt::Game;

double monkey_seconds() {
    const char* s = std::getenv("KELO_MONKEY_SECONDS");
    const double v = s ? std::atof(s) : 0.0;
    return v > 0 ? v : 60.0;
}

// Resident set size of this process in KB (0 when /proc is not there).
long resident_kb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * 4;
}

bool shows(const Game& g, const char* text) { return g.screen().find(text) != std::string::npos; }

// The lines ZZT prints on stderr in play, each for a reason given here; any
// other line fails the run.
bool explained(const std::string& line) {
    static const std::vector<std::regex> patterns = {
        std::regex("creat: file not found: LPT1"),  // printer probe at start; the host refuses LPT1
        std::regex("open: file not found: (?:zzt|ZZT)\\.(?:cfg|CFG)"),  // optional configuration
        std::regex("open: file not found: [A-Z0-9_~!-]{1,8}\\.HI"),     // no high scores yet
    };
    for (const std::regex& p : patterns) {
        if (std::regex_match(line, p)) return true;
    }
    return false;
}

int saved_games(const Game& g) {
    int n = 0;
    for (const auto& e : zzt::fs::directory_iterator(g.dir())) n += e.path().extension() == ".SAV";
    return n;
}

class ZztMonkey : public testing::TestWithParam<std::string> {};

TEST_P(ZztMonkey, PlaysForMinutesWithoutStoppingOrLeaking) {
    const std::string why = zzt::missing_game();
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string& world = GetParam();
    const double total_ms = monkey_seconds() * 1000.0;
    uint32_t seed = 0;
    for (char c : world) seed = seed * 31 + uint8_t(c);
    Game g("monkey_" + world, seed);
    ASSERT_TRUE(g.load(world + ".ZZT")) << g.err();
    g.type("kc\\r");

    // Keys in play: moving (most of the time), shooting, torch, pause, sound on and off,
    // help and scrolls (opened by H or by stepping on one, closed by Enter),
    // saving (S, then the name prompt gets what follows). Never Q or Escape,
    // which would leave the game: the driver below does that where it is due.
    // clang-format off
    const std::vector<std::string> play_keys = {
        "{UP}", "{DOWN}", "{LEFT}", "{RIGHT}", "{UP}", "{DOWN}", "{LEFT}", "{RIGHT}", "{UP}", "{DOWN}", "{LEFT}",
        "{RIGHT}", "{SHIFT}{UP}", "{SHIFT}{DOWN}", "{SHIFT}{LEFT}", "{SHIFT}{RIGHT}", " ", "t", "p", "h", "\\r",
        "\\r", "s", "m", "n", "{PGDN}", "b", "b"};
    // clang-format on
    std::uniform_int_distribution<size_t> pick(0, play_keys.size() - 1);
    std::uniform_int_distribution<int> burst(1, 8);

    const double chunk_ms = 500.0;
    long rss_start = 0, rss_peak = 0;
    int titles = 0, game_overs = 0, editors = 0;
    double played = 0;
    while (played < total_ms) {
        if (shows(g, "Quit ZZT?")) {
            g.type("n");  // never leave the game
        } else if (shows(g, "Pick a command:")) {
            ++titles;
            g.type("p");  // on the title screen (at start and after a game over): play
        } else if (shows(g, "Press ESCAPE")) {
            ++game_overs;
            g.type("\\e");  // game over: back to the title (a high score asks for a name first)
        } else if (shows(g, "ZZT Editor")) {
            ++editors;
            g.type("\\e\\eqn");  // wandered into the board editor: out without saving
        } else if (shows(g, "Congratulations")) {
            g.type("ZZZ\\r");  // letters that are no title-screen command
        } else {
            std::string keys;
            for (int n = burst(g.rng()); n > 0; --n) keys += play_keys[pick(g.rng())];
            g.type(keys, 50.0, 20.0);
        }
        const HeadlessStop stop = g.run_for(chunk_ms, true);
        ASSERT_NE(stop, HeadlessStop::PROGRAM_ENDED) << "stopped after " << played << " ms:\n"
                                                     << g.screen() << g.err();
        ASSERT_FALSE(g.pc().ended());
        played += chunk_ms;
        // Memory after a tenth of the run (the game's files and screens set
        // up) and the highest seen afterwards.
        if (rss_start == 0 && played >= total_ms / 10) rss_start = resident_kb();
        if (rss_start) rss_peak = std::max(rss_peak, resident_kb());
    }

    if (std::getenv("KELO_MONKEY_SHOW")) std::printf("%s\n", g.screen().c_str());
    std::istringstream lines(g.err());
    std::string line;
    while (std::getline(lines, line)) EXPECT_TRUE(explained(line)) << "unexplained on stderr: " << line;
    RecordProperty("emulated_seconds", int(played / 1000));
    RecordProperty("title_screens", titles);
    RecordProperty("game_overs", game_overs);
    RecordProperty("rss_growth_kb", int(rss_peak - rss_start));
    std::printf(
        "%s: %.0f s emulated, %d title screens, %d game overs, %d visits to the editor, %d saved games, "
        "resident %ld KB -> peak %ld KB\n",
        world.c_str(), played / 1000, titles, game_overs, editors, saved_games(g), rss_start, rss_peak);
#ifndef KELO_SANITIZED
    // Flat: the machine allocates nothing per step; a few MB of slack for the
    // C++ runtime's arenas and the strings these checks build.
    EXPECT_LT(rss_peak - rss_start, 8 * 1024) << "resident memory grew";
#endif
}

INSTANTIATE_TEST_SUITE_P(Originals, ZztMonkey, testing::ValuesIn(zzt::original_worlds()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
