// A world dropped on the window: which files ask, and the command line of the
// new start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "frontend/menu.h"
#include "frontend/world_drop.h"

namespace {

namespace fs = std::filesystem;

TEST(WorldDrop, OnlyWorldsAndArchivesAsk) {
    const fs::path dir = fs::temp_directory_path() / ("kelo_drop_" + std::to_string(getpid()));
    fs::create_directories(dir / "folder.zzt");
    for (const char* n : {"forest.zzt", "CAVE.SZT", "pack.Zip", "notes.txt"}) std::ofstream(dir / n) << "x";
    auto m = std::make_unique<Machine>();
    machine_init(m.get(), -1);
    struct Case {
        const char* name;
        bool asks;
    };
    for (const Case& c : {Case{"forest.zzt", true}, Case{"CAVE.SZT", true}, Case{"pack.Zip", true},
                          Case{"notes.txt", false}, Case{"folder.zzt", false}, Case{"missing.zzt", false}}) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        world_dropped(m.get(), (dir / c.name).c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(menu_state != nullptr, c.asks);
        if (c.asks) {
            EXPECT_STREQ(menu_state->question_name, c.name);
            EXPECT_TRUE(menu_state->question);
            delete menu_state;
            menu_state = nullptr;
        } else {
            EXPECT_EQ(err, "Dropped file is not a world (.zzt, .szt) or a zip archive: " +
                               (dir / c.name).string() + "\n");
        }
    }
    // While the options are open, a drop changes nothing.
    ui_activate(m.get());
    world_dropped(m.get(), (dir / "forest.zzt").c_str());
    EXPECT_FALSE(menu_state->question);
    delete menu_state;
    menu_state = nullptr;
    EXPECT_EQ(world_drop_accepted(), "") << "nothing was answered";
    fs::remove_all(dir);
}

TEST(WorldDrop, NewStartKeepsTheOptionsAndTakesTheDroppedWorld) {
    struct Case {
        std::vector<std::string> argv;
        int world;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {{"kelo86"}, -1, {"kelo86", "/w/new.zzt"}},
        {{"kelo86", "-t", "old.zzt", "-V", "50"}, 2, {"kelo86", "-t", "-V", "50", "/w/new.zzt"}},
        {{"./kelo86", "-e", "demo.com", "-b", "-edemo2.com"}, -1, {"./kelo86", "-b", "/w/new.zzt"}},
        {{"kelo86", "--world=CITY", "pack.zip", "--engine=/e"}, 2, {"kelo86", "--engine=/e", "/w/new.zzt"}},
        {{"kelo86", "--world", "CITY", "pack.zip"}, 3, {"kelo86", "/w/new.zzt"}},
    };
    for (const Case& c : cases) EXPECT_EQ(restart_arguments(c.argv, c.world, "/w/new.zzt"), c.want);
}

}  // namespace
