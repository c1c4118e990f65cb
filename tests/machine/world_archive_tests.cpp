// Zip archives of worlds: where they are unpacked, the save folder of each
// archive, and the refusal of damaged and hostile archives, which leave
// nothing behind. The archives are made here with libzip.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "machine/world_archive.h"
#include "support/zip_maker.h"

namespace {

namespace fs = std::filesystem;

// Builds small zip archives in a temporary folder, opens them through the fixture's open() and
// judges the result from the file system as well as from the returned values. tree() lists what
// exists below a folder, and text_of() reads a file's bytes, also to damage a finished archive
// before it is opened. A refusal must return false, set an error that starts with the archive's
// name and leave nothing in the folder of saves. Picking a world is tested apart, on an
// ArchiveGame filled by hand.
std::string text_of(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::set<std::string> tree(const fs::path& dir) {
    std::set<std::string> names;
    // A refused archive may leave no saves folder at all, and the iterator would throw on a
    // missing one.
    if (!fs::exists(dir)) return names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        names.insert(fs::relative(e.path(), dir).string());
    return names;
}

class WorldArchive : public testing::Test {
  protected:
    fs::path base, saves;
    void SetUp() override {
        // An array, because mkdtemp writes the chosen name over the six X's.
        char tmpl[] = "/tmp/kelo_archive_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base = tmpl;
        // Named here but not created. As it lies below base, TearDown removes it too.
        saves = base / "saves";
    }
    void TearDown() override { fs::remove_all(base); }
    bool open(const std::string& zip_name, ArchiveGame* game, std::string* error,
              const ArchiveLimits& limits = ArchiveLimits()) {
        return open_world_archive((base / zip_name).string(), saves.string(), game, error, limits);
    }
};

TEST_F(WorldArchive, UnpacksOnceIntoAHiddenFolderOfItsSaveFolder) {
    make_zip(base / "Forest Trip.zip",
             {{"FOREST.ZZT", "forest"}, {"README.TXT", "read me"}, {"CAVE.SZT", "c"}});
    ArchiveGame game;
    std::string error;
    ASSERT_TRUE(open("Forest Trip.zip", &game, &error)) << error;
    EXPECT_EQ(fs::path(game.save_dir).parent_path(), saves);
    const std::string folder = fs::path(game.save_dir).filename().string();
    // The blank becomes an underscore, and 16 characters follow the dash. Archives of one name but
    // other contents still get different folders, as the end of this test checks.
    EXPECT_EQ(folder.rfind("Forest_Trip-", 0), 0u) << folder;
    EXPECT_EQ(folder.size(), std::string("Forest_Trip-").size() + 16) << folder;
    EXPECT_EQ(game.files_dir, game.save_dir + "/.kelo-archive");
    // Sorted by name, unlike the order in the zip, and without README.TXT, which is unpacked but
    // is not a world.
    EXPECT_EQ(game.worlds, (std::vector<std::string>{"CAVE.SZT", "FOREST.ZZT"}));
    EXPECT_EQ(text_of(fs::path(game.files_dir) / "FOREST.ZZT"), "forest");
    struct stat st;
    ASSERT_EQ(stat((fs::path(game.files_dir) / "FOREST.ZZT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u) << "the archive's files are read only";
    EXPECT_EQ(tree(saves).size(), 5u) << "the save folder, the hidden folder and its three files";

    // Opened again: the files already unpacked are used as they are.
    fs::permissions(game.files_dir, fs::perms::owner_all);
    // MARK is not in the archive, so a second open that cleared and refilled the folder would lose
    // it.
    std::ofstream(fs::path(game.files_dir) / "MARK") << "m";
    ArchiveGame again;
    ASSERT_TRUE(open("Forest Trip.zip", &again, &error)) << error;
    EXPECT_EQ(again.save_dir, game.save_dir);
    EXPECT_TRUE(fs::exists(fs::path(game.files_dir) / "MARK"));

    // Another archive of the same name but other contents: a save folder of its own.
    make_zip(base / "Forest Trip.zip", {{"FOREST.ZZT", "forest, version 2"}});
    ArchiveGame other;
    ASSERT_TRUE(open("Forest Trip.zip", &other, &error)) << error;
    EXPECT_NE(other.save_dir, game.save_dir);
}

TEST_F(WorldArchive, OneTopFolderIsTheRoot) {
    // The one folder that holds the whole archive is dropped from the paths: forest/boards/A.BRD
    // comes out as boards/A.BRD.
    make_zip(
        base / "f.zip",
        {{"forest/", ""}, {"forest/FOREST.ZZT", "w"}, {"forest/boards/", ""}, {"forest/boards/A.BRD", "b"}});
    ArchiveGame game;
    std::string error;
    ASSERT_TRUE(open("f.zip", &game, &error)) << error;
    EXPECT_EQ(tree(game.files_dir), (std::set<std::string>{"FOREST.ZZT", "boards", "boards/A.BRD"}));
    EXPECT_EQ(game.worlds, std::vector<std::string>{"FOREST.ZZT"});
}

struct Refused {
    const char* name;
    std::vector<ZipEntry> entries;
    const char* message;  // after "bad.zip: "
};

class HostileArchive : public WorldArchive, public testing::WithParamInterface<Refused> {};

TEST_P(HostileArchive, IsRefusedAndLeavesNothing) {
    make_zip(base / "bad.zip", GetParam().entries);
    // Small limits, so that cases can pass them by one: nine entries against 8, a 41-byte name
    // against 40.
    ArchiveLimits limits;
    limits.max_entries = 8;
    limits.max_name = 40;
    limits.max_unpacked = 64 << 10;
    ArchiveGame game;
    std::string error;
    EXPECT_FALSE(open("bad.zip", &game, &error, limits));
    EXPECT_EQ(error, std::string("bad.zip: ") + GetParam().message);
    // The streamed name is evaluated only when the check fails, so begin() is not dereferenced on
    // an empty set.
    EXPECT_TRUE(tree(saves).empty()) << *tree(saves).begin();
    std::set<std::string> written = tree(base);
    written.erase("saves");  // at most the (empty) folder of all saves
    EXPECT_EQ(written, (std::set<std::string>{"bad.zip"})) << "nothing written anywhere";
}

const std::string ZEROS(1 << 20, '\0');  // a megabyte that packs into a kilobyte

// a/../../EVIL.ZZT goes down one folder and up two, so it ends outside although it starts inside.
// A backslash counts as a separator. The third field of an entry is its Unix mode: 0120777 is a
// symbolic link, 0020644 a character device. A good W.ZZT ahead of a bad entry must leave nothing
// either.
INSTANTIATE_TEST_SUITE_P(
    Archives, HostileArchive,
    testing::Values(
        Refused{"ParentName",
                {{"W.ZZT", "w"}, {"../EVIL.ZZT", "x"}},
                "entry '../EVIL.ZZT' leads outside the archive"},
        Refused{
            "DeepParent", {{"a/../../EVIL.ZZT", "x"}}, "entry 'a/../../EVIL.ZZT' leads outside the archive"},
        Refused{"Absolute", {{"/tmp/EVIL.ZZT", "x"}}, "entry '/tmp/EVIL.ZZT' leads outside the archive"},
        Refused{"Backslash", {{"..\\EVIL.ZZT", "x"}}, "entry '..\\EVIL.ZZT' leads outside the archive"},
        Refused{"Link", {{"W.ZZT", "w"}, {"LINK.ZZT", "/etc/passwd", 0120777}}, "entry 'LINK.ZZT' is a link"},
        Refused{"Device", {{"DEV", "", 0020644}}, "entry 'DEV' is not a file"},
        Refused{"TooMany",
                {{"1", ""},
                 {"2", ""},
                 {"3", ""},
                 {"4", ""},
                 {"5", ""},
                 {"6", ""},
                 {"7", ""},
                 {"8", ""},
                 {"9", ""}},
                "more than 8 entries"},
        Refused{"LongName", {{std::string(41, 'n'), "x"}}, "an entry name is longer than 40 bytes"},
        Refused{"Bomb", {{"W.ZZT", "w"}, {"ZEROS", ZEROS}}, "unpacks to more than 64 KiB"},
        Refused{"FileAndFolder", {{"a", "x"}, {"a/b", "y"}}, "entry 'a/b' clashes with a file"}),
    [](const testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

TEST_F(WorldArchive, DamagedArchivesAreRefused) {
    std::ofstream(base / "text.zip") << "this is not a zip archive at all";
    ArchiveGame game;
    std::string error;
    EXPECT_FALSE(open("text.zip", &game, &error));
    // rfind with position 0 tests for a prefix; the reason in parentheses is left open.
    EXPECT_EQ(error.rfind("text.zip: damaged archive (", 0), 0u) << error;

    // A stored entry whose bytes were changed after packing: its checksum fails.
    make_zip(base / "crc.zip", {{"W.ZZT", "world data here", 0, true}});
    std::string bytes = text_of(base / "crc.zip");
    const size_t at = bytes.find("world data here");
    // The entry is stored uncompressed, so its text can be found in the zip. Changing one byte in
    // place keeps the length, so the offsets still hold.
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'W';
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // open() reads it.
    std::ofstream(base / "crc.zip", std::ios::binary) << bytes;
    EXPECT_FALSE(open("crc.zip", &game, &error));
    EXPECT_EQ(error.rfind("crc.zip: damaged archive (", 0), 0u) << error;

    // Cut short: the central directory is gone.
    make_zip(base / "cut.zip", {{"W.ZZT", "world"}});
    bytes = text_of(base / "cut.zip");
    std::ofstream(base / "cut.zip", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    EXPECT_FALSE(open("cut.zip", &game, &error));
    EXPECT_EQ(error.rfind("cut.zip: damaged archive (", 0), 0u) << error;
    EXPECT_TRUE(tree(saves).empty());
}

// A bomb that lies about its size: the headers say 1000 bytes, the data
// unpacks to a megabyte. The bytes are counted as they come, not believed.
TEST_F(WorldArchive, ABombThatHidesItsSizeIsStoppedWhileUnpacking) {
    make_zip(base / "liar.zip", {{"W.ZZT", "w"}, {"ZEROS", std::string(1 << 20, '\0')}});
    std::string bytes = text_of(base / "liar.zip");
    // Changes a header only where its size field says 1 MiB, so W.ZZT keeps its true size of 1.
    // memcpy is used because the field may lie at an unaligned offset.
    auto patch = [&](const char* signature, size_t size_at) {
        for (size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
            uint32_t size;
            std::memcpy(&size, &bytes[at + size_at], 4);
            if (size != 1u << 20) continue;
            const uint32_t lie = 1000;
            std::memcpy(&bytes[at + size_at], &lie, 4);
        }
    };
    patch("PK\x03\x04", 22);  // local header: uncompressed size
    patch("PK\x01\x02", 24);  // central directory: uncompressed size
    std::ofstream(base / "liar.zip", std::ios::binary) << bytes;
    ArchiveLimits limits;
    // The limit of 65536 lies between the claimed 1000 and the real 1048576 bytes, so a check of
    // the headers alone would let the archive through.
    limits.max_unpacked = 64 << 10;
    ArchiveGame game;
    std::string error;
    EXPECT_FALSE(open("liar.zip", &game, &error, limits));
    EXPECT_EQ(error, "liar.zip: unpacks to more than 64 KiB");
    EXPECT_TRUE(tree(saves).empty());
}

TEST_F(WorldArchive, WorldIsPickedByNameOrTheFirst) {
    ArchiveGame game;
    game.worlds = {"CAVES.ZZT", "CITY.ZZT"};
    std::string error;
    EXPECT_EQ(archive_world(game, "", "a.zip", &error), "CAVES.ZZT");
    // Case and a missing extension do not matter, and the name comes back as the list spells it.
    EXPECT_EQ(archive_world(game, "city", "a.zip", &error), "CITY.ZZT");
    EXPECT_EQ(archive_world(game, "City.Zzt", "a.zip", &error), "CITY.ZZT");
    // An empty result means failure, with the reason in error.
    EXPECT_EQ(archive_world(game, "TOWN", "a.zip", &error), "");
    EXPECT_EQ(error, "a.zip: no world TOWN in it (it holds CAVES.ZZT, CITY.ZZT)");
    game.worlds.clear();
    EXPECT_EQ(archive_world(game, "", "a.zip", &error), "");
    EXPECT_EQ(error, "a.zip: holds no world (.zzt or .szt)");
}

}  // namespace
