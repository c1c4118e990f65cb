// A world opened from anywhere, through kelo-run: the world in one folder, the
// game in Kelo's engine folder (XDG_DATA_HOME pointed at a scratch folder),
// run from a third folder. The game reaches the world's title, saves land
// beside the world and never in the engine folder, and the world list shows
// the worlds of both folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/test_rows.h"
#include "support/zip_maker.h"
#include "zzt_game.h"

namespace {

namespace fs = zzt::fs;

struct RunResult {
    int status = -1;
    std::string out, err;
};

std::string file_text(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// name -> contents of every file in a folder.
std::map<std::string, std::string> folder(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir))
        files[e.path().filename().string()] = file_text(e.path());
    return files;
}

class ZztFromAnywhere : public testing::Test {
  protected:
    fs::path base, worlds, xdg, engines, elsewhere;

    void SetUp() override {
        const std::string why = zzt::missing_game();
        if (!why.empty()) GTEST_SKIP() << why;
        base = fs::temp_directory_path() / ("kelo_layers_" + std::to_string(getpid()));
        fs::remove_all(base);
        worlds = base / "My Worlds";
        xdg = base / "xdg";
        engines = xdg / "kelo" / "engines";
        elsewhere = base / "elsewhere";
        for (const fs::path& d : {worlds, engines, elsewhere}) fs::create_directories(d);
        for (const char* f : {"ZZT.EXE", "ZZT.DAT", "TOWN.ZZT"})
            fs::copy_file(zzt::shared_game_dir() / f, engines / f);
        fs::copy_file(zzt::shared_game_dir() / "CAVES.ZZT", worlds / "CAVES.ZZT");
        // Writable, as a world of the user's is: the game opens it for
        // writing, which a read-only file refuses.
        fs::permissions(worlds / "CAVES.ZZT", fs::perms::owner_write, fs::perm_options::add);
        // An installed engine folder: nothing may be written there.
        for (const auto& e : fs::directory_iterator(engines))
            fs::permissions(e.path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    // A world of the user's, writable (the game opens it for writing, which a
    // read-only file refuses): copied from the shared game with its mode made so.
    void copy_world(const char* name) {
        fs::copy_file(zzt::shared_game_dir() / name, worlds / name);
        fs::permissions(worlds / name, fs::perms::owner_write, fs::perm_options::add);
    }
    void TearDown() override {
        std::error_code ec;
        if (!base.empty()) fs::remove_all(base, ec);
    }

    RunResult kelo_run(const std::string& args, const fs::path& data_home) {
        const fs::path out = base / "out", err = base / "err";
        // Settings of this test only: base/config/kelo/kelo.conf when a test writes one.
        const std::string command = "cd '" + elsewhere.string() + "' && XDG_CONFIG_HOME='" +
                                    (base / "config").string() + "' XDG_DATA_HOME='" + data_home.string() +
                                    "' '" KELO_BINARY_DIR "/kelo-run' " + args + " >'" + out.string() +
                                    "' 2>'" + err.string() + "'";
        const int raw = std::system(command.c_str());
        RunResult r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = file_text(out);
        r.err = file_text(err);
        return r;
    }
    std::string world_arg() const { return "'" + (worlds / "CAVES.ZZT").string() + "'"; }
};

TEST_F(ZztFromAnywhere, ReachesTheTitleOfTheWorldAndSavesBesideIt) {
    const auto engine_before = folder(engines);
    RunResult title = kelo_run("--seconds=4 --keys='kc\\r' --screen " + world_arg(), xdg);
    EXPECT_EQ(title.status, 3) << title.err;
    EXPECT_NE(title.out.find("Pick a command:"), std::string::npos) << title.out;
    EXPECT_NE(title.out.find("CAVES"), std::string::npos) << title.out;

    // Play, then S: the default name SAVED is replaced by KELO.
    RunResult save = kelo_run(
        "--seconds=12 "
        "--keys='kc\\r{WAIT=2000}p{WAIT=2500}{RIGHT}{WAIT=500}s{WAIT=1000}\\b\\b\\b\\b\\bKELO\\r{WAIT=1500}' "
        "--screen " +
            world_arg(),
        xdg);
    EXPECT_EQ(save.status, 3) << save.err;
    ASSERT_TRUE(fs::exists(worlds / "KELO.SAV")) << save.out << save.err;
    EXPECT_GT(fs::file_size(worlds / "KELO.SAV"), 1000u);
    for (const auto& [name, text] : folder(worlds))
        EXPECT_TRUE(name == "CAVES.ZZT" || name == "KELO.SAV" || name == "CAVES.HI")
            << name << " in the world folder";
    EXPECT_EQ(folder(engines), engine_before) << "the engine folder is never written";
}

// TOWN.ZZT opened in the engine folder itself: its saves go to a save folder.
TEST_F(ZztFromAnywhere, AWorldInTheEngineFolderSavesInASaveFolder) {
    const auto engine_before = folder(engines);
    RunResult r = kelo_run(
        "--seconds=12 "
        "--keys='kc\\r{WAIT=2000}p{WAIT=2500}{RIGHT}{WAIT=500}s{WAIT=1000}\\b\\b\\b\\b\\bKELO\\r{WAIT=1500}' "
        "--screen '" +
            (engines / "TOWN.ZZT").string() + "'",
        xdg);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(fs::exists(xdg / "kelo" / "saves" / "engines" / "KELO.SAV")) << r.out << r.err;
    EXPECT_EQ(folder(engines), engine_before) << "the engine folder is never written";
}

TEST_F(ZztFromAnywhere, WorldListShowsTheWorldsOfBothFolders) {
    copy_world("CITY.ZZT");
    RunResult r = kelo_run("--seconds=5 --keys='kc\\r{WAIT=2000}w{WAIT=1000}' --screen " + world_arg(), xdg);
    EXPECT_EQ(r.status, 3) << r.err;
    ASSERT_NE(r.out.find("ZZT Worlds"), std::string::npos) << r.out;
    for (const char* w : {"CAVES ", "CITY ", "TOWN "})
        EXPECT_NE(r.out.find(w), std::string::npos) << w << r.out;
}

TEST_F(ZztFromAnywhere, EngineFolderFromKeloConf) {
    fs::create_directories(base / "config" / "kelo");
    std::ofstream(base / "config" / "kelo" / "kelo.conf") << "engine_folder = " << engines.string() << "\n";
    RunResult r = kelo_run("--seconds=4 --keys='kc\\r' --screen " + world_arg(), base / "empty");
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.out.find("CAVES"), std::string::npos) << r.out;
}

TEST_F(ZztFromAnywhere, EngineFolderFromTheCommandLineOrNoneAtAll) {
    // --engine names another folder; the default one is then not looked at.
    const fs::path empty_home = base / "empty";
    RunResult named = kelo_run(
        "--seconds=4 --keys='kc\\r' --screen --engine='" + engines.string() + "' " + world_arg(), empty_home);
    EXPECT_EQ(named.status, 3) << named.err;
    EXPECT_NE(named.out.find("CAVES"), std::string::npos) << named.out;

    RunResult none = kelo_run("--seconds=4 " + world_arg(), empty_home);
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("put zzt.exe and ZZT.DAT beside the world (in " + worlds.string() + ") or in " +
                            (empty_home / "kelo" / "engines").string()),
              std::string::npos)
        << none.err;
    EXPECT_EQ(none.out, "");
}

// The same with zip archives made here: the archive's worlds over the engine
// folder, saves in the archive's own save folder.
class ZztFromArchive : public ZztFromAnywhere {
  protected:
    fs::path saves() const { return xdg / "kelo" / "saves"; }
    std::string game(const std::string& name) const { return file_text(zzt::shared_game_dir() / name); }
    std::string zip_arg(const char* name) const { return "'" + (worlds / name).string() + "'"; }
    // Every file below the saves folder, by path.
    std::map<std::string, std::string> saved() const {
        std::map<std::string, std::string> files;
        if (!fs::exists(saves())) return files;
        for (const auto& e : fs::recursive_directory_iterator(saves()))
            if (e.is_regular_file()) files[fs::relative(e.path(), saves()).string()] = file_text(e.path());
        return files;
    }
};

TEST_F(ZztFromArchive, OneWorldPlaysAndSavesInTheArchivesOwnFolder) {
    make_zip(worlds / "caves.zip", {{"CAVES.ZZT", game("CAVES.ZZT")}});
    const auto engine_before = folder(engines);
    RunResult r = kelo_run(
        "--seconds=12 "
        "--keys='kc\\r{WAIT=2000}p{WAIT=2500}{RIGHT}{WAIT=500}s{WAIT=1000}\\b\\b\\b\\b\\bKELO\\r{WAIT=1500}' "
        "--screen " +
            zip_arg("caves.zip"),
        xdg);
    EXPECT_EQ(r.status, 3) << r.err;
    const auto files = saved();
    std::string save_folder;
    for (const auto& [path, text] : files)
        if (fs::path(path).filename() == "KELO.SAV") save_folder = fs::path(path).parent_path().string();
    ASSERT_FALSE(save_folder.empty()) << r.out << r.err;
    EXPECT_EQ(save_folder.rfind("caves-", 0), 0u) << save_folder;
    EXPECT_EQ(files.at(save_folder + "/.kelo-archive/CAVES.ZZT"), game("CAVES.ZZT"))
        << "the archive's world as packed";
    EXPECT_EQ(folder(engines), engine_before) << "the engine folder is never written";
    for (const auto& [name, text] : folder(worlds))
        EXPECT_TRUE(name == "caves.zip" || name == "CAVES.ZZT")
            << name << ": nothing is written beside the archive";
}

TEST_F(ZztFromArchive, SeveralWorldsAreAllInTheWorldListAndOneIsPicked) {
    make_zip(worlds / "pack.zip", {{"pack/", ""},
                                   {"pack/CAVES.ZZT", game("CAVES.ZZT")},
                                   {"pack/CITY.ZZT", game("CITY.ZZT")},
                                   {"pack/NOTES.TXT", "notes"}});
    RunResult list =
        kelo_run("--seconds=5 --keys='kc\\r{WAIT=2000}w{WAIT=1000}' --screen " + zip_arg("pack.zip"), xdg);
    EXPECT_EQ(list.status, 3) << list.err;
    ASSERT_NE(list.out.find("ZZT Worlds"), std::string::npos) << list.out;
    for (const char* w : {"CAVES ", "CITY "}) EXPECT_NE(list.out.find(w), std::string::npos) << w << list.out;

    RunResult city = kelo_run("--seconds=4 --keys='kc\\r' --screen --world=city " + zip_arg("pack.zip"), xdg);
    EXPECT_EQ(city.status, 3) << city.err;
    EXPECT_NE(city.out.find("CITY"), std::string::npos) << city.out;
    RunResult none = kelo_run("--seconds=4 --world=TOWN " + zip_arg("pack.zip"), xdg);
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("pack.zip: no world TOWN in it (it holds CAVES.ZZT, CITY.ZZT)"),
              std::string::npos)
        << none.err;
}

// A complete game package: the engine comes from the archive, no engine folder needed.
TEST_F(ZztFromArchive, TheEngineInTheArchiveIsUsed) {
    make_zip(
        worlds / "game.zip",
        {{"ZZT.EXE", game("ZZT.EXE")}, {"ZZT.DAT", game("ZZT.DAT")}, {"DUNGEONS.ZZT", game("DUNGEONS.ZZT")}});
    RunResult r = kelo_run("--seconds=4 --keys='kc\\r' --screen " + zip_arg("game.zip"), base / "no-engines");
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.out.find("Pick a command:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("DUNGEONS"), std::string::npos) << r.out;
}

struct BadArchiveCase {
    const char* zip;
    const char* message;
};

class BadArchive : public ZztFromArchive, public testing::WithParamInterface<BadArchiveCase> {
  protected:
    // Writes the row's archive: cut short, with an entry that climbs out, or
    // 80 MB of one byte again and again, packed into well under a megabyte.
    void make_archive(const std::string& zip) {
        if (zip == "damaged.zip") {
            std::ofstream(worlds / zip) << game("CAVES.ZZT").substr(0, 5000);
        } else if (zip == "escape.zip") {
            make_zip(worlds / zip, {{"CAVES.ZZT", game("CAVES.ZZT")}, {"../../ESCAPE.ZZT", "x"}});
        } else {
            make_zip(worlds / zip,
                     {{"CAVES.ZZT", game("CAVES.ZZT")}, {"FILLER.DAT", std::string(80u << 20, 'z')}});
        }
    }
};

TEST_P(BadArchive, IsRefusedWithoutWriting) {
    const BadArchiveCase& c = GetParam();
    make_archive(c.zip);
    RunResult r = kelo_run("--seconds=4 " + zip_arg(c.zip), xdg);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(saved().empty()) << saved().begin()->first;
    EXPECT_FALSE(fs::exists(base / "ESCAPE.ZZT"));
    EXPECT_FALSE(fs::exists(xdg / "ESCAPE.ZZT"));
}

INSTANTIATE_TEST_SUITE_P(
    Archives, BadArchive,
    testing::Values(BadArchiveCase{"damaged.zip", "damaged.zip: damaged archive ("},
                    BadArchiveCase{"escape.zip",
                                   "escape.zip: entry '../../ESCAPE.ZZT' leads outside the archive"},
                    BadArchiveCase{"bomb.zip", "bomb.zip: unpacks to more than 64 MiB"}),
    [](const testing::TestParamInfo<BadArchiveCase>& info) { return test_name_of(info.param.zip); });

}  // namespace
