// Where the game comes from: the engine beside a world or in the engine
// folder, and drive C: for a start without a world.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "machine/game_location.h"

namespace {

namespace fs = std::filesystem;

// Tests how a world, or the current folder, is turned into a layout: the folder written to
// (upper), the folders below it (lowers) and the engine to run. SetUp builds a scratch tree with
// an engine folder, a worlds folder and a complete game folder, and points XDG_DATA_HOME into it
// so that save folders land there too. The current folder and that variable belong to the whole
// process, so TearDown puts both back.
class GameLocation : public testing::Test {
  protected:
    fs::path base, back;
    std::string saved_data;
    // Tells a variable that was unset from one that was empty, so that TearDown can restore either
    // state.
    bool had_data = false;
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array.
        char tmpl[] = "/tmp/kelo_location_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base = tmpl;
        back = fs::current_path();
        if (const char* d = std::getenv("XDG_DATA_HOME")) {
            had_data = true;
            saved_data = d;
        }
        setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
        for (const char* d : {"engines", "worlds", "game"}) fs::create_directories(base / d);
        // The case of the names is mixed on purpose of the lookups: expected names keep the
        // spelling on disk. worlds has a zzt.exe without its ZZT.DAT, while engines and game have
        // both.
        for (const char* f : {"engines/zzt.exe", "engines/ZZT.DAT", "engines/SUPERZ.EXE", "game/ZZT.EXE",
                              "game/zzt.dat", "worlds/A.ZZT", "worlds/B.SZT", "worlds/zzt.exe"})
            std::ofstream(base / f) << "x";
    }
    void TearDown() override {
        // Tests make folders inside base current, so the process leaves them before the tree is
        // removed.
        fs::current_path(back);
        if (had_data)
            setenv("XDG_DATA_HOME", saved_data.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        fs::remove_all(base);
    }
};

TEST_F(GameLocation, EngineBesideTheWorldElseInTheEngineFolder) {
    const std::string engines = (base / "engines").string();
    GameLayout l;
    std::string error;
    // zzt.exe beside A.ZZT lacks its ZZT.DAT: the engine folder's is taken.
    ASSERT_TRUE(locate_world_game((base / "worlds" / "A.ZZT").string(), engines, &l, &error)) << error;
    EXPECT_EQ(l.upper, (base / "worlds").string());
    EXPECT_EQ(l.lowers, std::vector<std::string>{engines});
    EXPECT_EQ(l.engine, engines + "/zzt.exe");
    EXPECT_EQ(l.engine_name, "zzt.exe");
    EXPECT_EQ(l.world, "A.ZZT");
    ASSERT_TRUE(locate_world_game((base / "worlds" / "B.SZT").string(), engines, &l, &error)) << error;
    // The world's extension picks the engine: .SZT asks for superz.exe, .ZZT for zzt.exe.
    EXPECT_EQ(l.engine_name, "SUPERZ.EXE");
    std::ofstream(base / "game" / "G.ZZT") << "x";
    ASSERT_TRUE(locate_world_game((base / "game" / "G.ZZT").string(), engines, &l, &error)) << error;
    EXPECT_TRUE(l.lowers.empty()) << "the game beside the world: one folder";
    EXPECT_EQ(l.engine, (base / "game" / "ZZT.EXE").string());
    // The game folder serves as engine folder here and holds only ZZT.EXE, so B.SZT finds no
    // engine in either place. The message then names both folders.
    EXPECT_FALSE(
        locate_world_game((base / "worlds" / "B.SZT").string(), (base / "game").string(), &l, &error));
    EXPECT_EQ(error, "No game engine for B.SZT: put superz.exe beside the world (in " +
                         (base / "worlds").string() + ") or in " + (base / "game").string() +
                         " (another folder: --engine=DIR)");
}

TEST_F(GameLocation, TheEngineFolderIsNeverTheFolderWrittenTo) {
    const std::string engines = (base / "engines").string();
    std::ofstream(base / "engines" / "TOWN.ZZT") << "x";
    GameLayout l;
    std::string error;
    ASSERT_TRUE(locate_world_game(engines + "/TOWN.ZZT", engines, &l, &error)) << error;
    // The world lies in the engine folder itself, so writes go to a save folder under
    // XDG_DATA_HOME and the engine folder becomes a lower layer.
    EXPECT_EQ(l.upper, (base / "data" / "kelo" / "saves" / "engines").string());
    EXPECT_EQ(l.lowers, std::vector<std::string>{engines});
    EXPECT_TRUE(fs::is_directory(l.upper));

    fs::current_path(base / "engines");
    // The same rule holds for a start without a world when the engine folder is the current one.
    l = current_folder_layout(engines);
    EXPECT_EQ(l.upper, (base / "data" / "kelo" / "saves" / "engines").string());
    EXPECT_EQ(l.lowers, std::vector<std::string>{engines});
}

TEST_F(GameLocation, StartWithoutAWorldUsesTheCurrentFolder) {
    const std::string engines = (base / "engines").string();
    fs::current_path(base / "game");
    GameLayout l = current_folder_layout(engines);
    EXPECT_EQ(l.upper, ".");
    EXPECT_TRUE(l.lowers.empty()) << "the game is here";
    fs::current_path(base / "worlds");
    l = current_folder_layout(engines);
    EXPECT_EQ(l.upper, ".");
    // The lone zzt.exe in worlds does not make a game, so the engine folder is still placed below.
    EXPECT_EQ(l.lowers, std::vector<std::string>{engines});
    // An engine folder that does not exist is left out of lowers instead of being passed on.
    l = current_folder_layout((base / "missing").string());
    EXPECT_TRUE(l.lowers.empty());
}

}  // namespace
