// Save states inside a ZZT session: taken at the title, in play after walking
// and shooting, and around the writing of a saved game, each loads back and
// continues exactly as the session that never stopped (the same machine
// digest, the same screen, the same .SAV bytes). While the game has its save
// file open for writing no state is taken.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/file_table.h"
#include "machine/key_sequence.h"
#include "zzt_game.h"

namespace {

using zzt::Game;

#define SKIP_WITHOUT_GAME()                          \
    do {                                             \
        const std::string why = zzt::missing_game(); \
        if (!why.empty()) GTEST_SKIP() << why;       \
    } while (0)

// Keys at fixed guest times from now + 40 ms, 130 ms apart, so that a run
// after a load gets exactly the keys the straight run got.
void keys_now(Game& g, const std::string& text) {
    std::vector<ScriptedKey> parsed;
    std::string error;
    ASSERT_TRUE(parse_key_sequence(text, parsed, error)) << error;
    double at = g.pc().elapsed_ms() + 40.0;
    for (const ScriptedKey& k : parsed) {
        at += k.wait_ms;
        const double hold = k.shift_flags ? zzt::MODIFIED_HOLD_MS : 0.0;
        g.pc().schedule_key(at, k.key.character, k.key.scan, hold, k.shift_flags);
        at += hold + 130.0;
    }
}

Sha256Digest digest(Game& g) {
    Sha256Digest d{};
    std::string error;
    EXPECT_TRUE(g.pc().state_digest(&d, &error)) << error;
    return d;
}

std::vector<uint8_t> save(Game& g) {
    std::vector<uint8_t> state;
    std::string error;
    EXPECT_TRUE(g.pc().save_state(&state, &error)) << error;
    return state;
}

std::string read_file(const zzt::fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writing_a_file() {
    std::vector<OpenFileRecord> records;
    std::string error;
    return !file_table_records(&records, &error, sha256_of_fd);
}

// From a state: keys, a run of ms, and the digest and screen after it; then
// the same from the state loaded back.
void expect_same_continuation(Game& g, const std::string& keys, double ms, const char* where) {
    const std::vector<uint8_t> state = save(g);
    keys_now(g, keys);
    g.run_for(ms);
    const Sha256Digest straight = digest(g);
    const std::string screen = g.screen();
    std::string error;
    ASSERT_TRUE(g.pc().load_state(state, &error)) << where << ": " << error;
    keys_now(g, keys);
    g.run_for(ms);
    EXPECT_EQ(digest(g), straight) << where;
    EXPECT_EQ(g.screen(), screen) << where;
}

TEST(ZztState, StatesAtTheTitleAndInPlayContinueAsTheSessionThatNeverStopped) {
    SKIP_WITHOUT_GAME();
    Game g("state");
    ASSERT_TRUE(g.load()) << g.err();
    g.type("kc\\r");
    ASSERT_TRUE(g.run_until("Pick a command:", 20000)) << g.screen();
    expect_same_continuation(g, "p", 3000, "the title, starting to play");
    ASSERT_NE(g.screen().find("Health:"), std::string::npos) << g.screen();
    expect_same_continuation(g, "{RIGHT}{RIGHT}{DOWN}{SHIFT}{UP}{LEFT}", 2500, "walking and shooting");
    // With the game's own clock in the picture: a few seconds with no key.
    expect_same_continuation(g, "", 4000, "standing still");
}

TEST(ZztState, NoStateDuringTheSaveFileWriteAndAStateBeforeItWritesTheSameFile) {
    SKIP_WITHOUT_GAME();
    Game g("state_save");
    ASSERT_TRUE(g.load()) << g.err();
    g.type("kc\\r");
    ASSERT_TRUE(g.run_until("Pick a command:", 20000)) << g.screen();
    g.type("p");
    g.run_keys(3000);
    g.type("{RIGHT}{RIGHT}s");
    ASSERT_TRUE(g.run_until("Save game:", 3000)) << g.screen();
    g.type("\\b\\b\\b\\b\\bKELOSTAT");
    g.run_keys(500);

    const std::vector<uint8_t> before_enter = save(g);
    keys_now(g, "\\r");
    // A slow machine, so that the write spans several timer ticks and the
    // run can stop in the middle of it.
    HeadlessRunOptions slow;
    slow.limit_ms = 20000;
    slow.steps_per_ms = 5;
    slow.stop_when = writing_a_file;
    ASSERT_EQ(g.pc().run(slow), HeadlessStop::CONDITION) << "the save file was never open for writing";
    std::vector<uint8_t> during;
    std::string error;
    EXPECT_FALSE(g.pc().save_state(&during, &error));
    EXPECT_EQ(error, "a file is open for writing (\\KELOSTAT.SAV)");
    g.run_for(3000);
    const auto sav = g.dir() / "KELOSTAT.SAV";
    ASSERT_TRUE(zzt::fs::exists(sav)) << g.screen();
    const std::string straight_file = read_file(sav);
    const Sha256Digest straight = digest(g);
    ASSERT_GT(straight_file.size(), 1000u);

    // Loaded back from before the Enter, the same key writes the same file.
    zzt::fs::remove(sav);
    ASSERT_TRUE(g.pc().load_state(before_enter, &error)) << error;
    keys_now(g, "\\r");
    ASSERT_EQ(g.pc().run(slow), HeadlessStop::CONDITION);
    g.run_for(3000);
    ASSERT_TRUE(zzt::fs::exists(sav)) << g.screen();
    EXPECT_EQ(read_file(sav), straight_file);
    EXPECT_EQ(digest(g), straight);
}

}  // namespace
