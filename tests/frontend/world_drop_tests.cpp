// A world dropped on the window: which files ask, and the command line of the
// new start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "frontend/menu.h"
#include "frontend/window_input.h"
#include "frontend/world_drop.h"
#include "support/test_rows.h"

namespace {

namespace fs = std::filesystem;

// A folder with a world, a saved game, an archive, a text file and a folder
// named like a world.
class DropFolder : public testing::Test {
  protected:
    void SetUp() override {
        // Creates the parent folder as well, which the files written next need. Each of them holds
        // just "x", so no test here can depend on a world's real contents.
        fs::create_directories(dir / "folder.zzt");
        for (const char* n : {"forest.zzt", "CAVE.SZT", "pack.Zip", "notes.txt"})
            std::ofstream(dir / n) << "x";
        m = std::make_unique<Machine>();
        machine_init(m.get(), -1);
    }
    void TearDown() override {
        // The menu is a global that outlives the fixture: left set, it would look open to the next
        // test. Deleting null is harmless, so tests that opened none end here too.
        delete menu_state;
        menu_state = nullptr;
        fs::remove_all(dir);
    }
    // The process id keeps test processes running at the same time out of each other's folders.
    const fs::path dir = fs::temp_directory_path() / ("kelo_drop_" + std::to_string(getpid()));
    std::unique_ptr<Machine> m;
};

struct DropCase {
    // Serves as the file to drop, the name expected in the question and the source of the test's
    // name.
    const char* name;
    bool asks;
};

class DroppedFile : public DropFolder, public testing::WithParamInterface<DropCase> {};

TEST_P(DroppedFile, OnlyWorldsAndArchivesAsk) {
    const DropCase& c = GetParam();
    testing::internal::CaptureStderr();
    world_dropped(m.get(), (dir / c.name).c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    // Must stop the test on a mismatch, since the branch below reads through menu_state. The
    // capture has already ended, so an early return leaves stderr as it was.
    ASSERT_EQ(menu_state != nullptr, c.asks);
    if (c.asks) {
        EXPECT_STREQ(menu_state->question_name, c.name);
        EXPECT_TRUE(menu_state->question);
    } else {
        EXPECT_EQ(err, "Dropped file is not a world (.zzt, .szt) or a zip archive: " +
                           (dir / c.name).string() + "\n");
    }
}

// CAVE.SZT and pack.Zip show that the case of the ending does not matter. The last two end like a
// world but are a folder and a file that does not exist, and get the same message as notes.txt.
INSTANTIATE_TEST_SUITE_P(WorldDrop, DroppedFile,
                         testing::Values(DropCase{"forest.zzt", true}, DropCase{"CAVE.SZT", true},
                                         DropCase{"pack.Zip", true}, DropCase{"notes.txt", false},
                                         DropCase{"folder.zzt", false}, DropCase{"missing.zzt", false}),
                         [](const testing::TestParamInfo<DropCase>& info) {
                             // GoogleTest allows no dots in parameter names, so the file name
                             // cannot be used as it stands.
                             return test_name_of(info.param.name);
                         });

// While the options are open, a drop changes nothing.
TEST_F(DropFolder, WhileTheOptionsAreOpenADropChangesNothing) {
    ui_activate(m.get());
    world_dropped(m.get(), (dir / "forest.zzt").c_str());
    ASSERT_NE(menu_state, nullptr);
    EXPECT_FALSE(menu_state->question);
    delete menu_state;
    menu_state = nullptr;
    EXPECT_EQ(world_drop_accepted(), "") << "nothing was answered";
}

// A replay goes on from the recorded screens: a drop asks nothing.
TEST_F(DropFolder, DuringAReplayADropAsksNothing) {
    g_window_input.replaying = true;
    testing::internal::CaptureStderr();
    world_dropped(m.get(), (dir / "forest.zzt").c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    // TearDown does not reset this global, so it is cleared before the checks.
    g_window_input.replaying = false;
    EXPECT_EQ(menu_state, nullptr);
    EXPECT_EQ(err, "A replay runs: drop the world when it has ended.\n");
}

TEST(WorldDrop, NewStartKeepsTheOptionsAndTakesTheDroppedWorld) {
    struct Case {
        std::vector<std::string> argv;
        // Index of the world in argv, counting the program name as 0 and separate option values
        // too, or -1 for none: in the fifth case pack.zip is 3.
        int world;
        std::vector<std::string> want;
    };
    // The old world, -e, --world, --record and --replay go, along with their values, whether
    // joined or in the next word. Others keep their order, as "-V", "50" does, and the new world
    // comes last.
    const Case cases[] = {
        {{"kelo86"}, -1, {"kelo86", "/w/new.zzt"}},
        {{"kelo86", "-t", "old.zzt", "-V", "50"}, 2, {"kelo86", "-t", "-V", "50", "/w/new.zzt"}},
        {{"./kelo86", "-e", "demo.com", "-b", "-edemo2.com"}, -1, {"./kelo86", "-b", "/w/new.zzt"}},
        {{"kelo86", "--world=CITY", "pack.zip", "--engine=/e"}, 2, {"kelo86", "--engine=/e", "/w/new.zzt"}},
        {{"kelo86", "--world", "CITY", "pack.zip"}, 3, {"kelo86", "/w/new.zzt"}},
        {{"kelo86", "--record=s.krec", "-t", "--replay", "r.krec"}, -1, {"kelo86", "-t", "/w/new.zzt"}},
        {{"kelo86", "--record", "s.krec", "old.zzt"}, 3, {"kelo86", "/w/new.zzt"}},
    };
    for (const Case& c : cases) EXPECT_EQ(restart_arguments(c.argv, c.world, "/w/new.zzt"), c.want);
}

}  // namespace
