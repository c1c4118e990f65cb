// Drive C: as the union of the world's folder (the root, read and write) over
// the engine folder (the lower layer, read only): what the guest reads, where
// its writes land, what the directory search lists, and that the lower layer
// keeps the same sandbox as the root.
#include <sys/stat.h>
#include <unistd.h>

#include "machine/drive_c_fixture.h"

namespace {

// Runs the DOS file calls against a drive C: of two layers: a scratch root that takes the writes,
// and a lower folder that SetUp fills with three files. Tests place further host files in a layer,
// work through calls such as file_open, find_first and dir_change, and then look at the host
// folders to see where the bytes landed. The helpers reduce a whole open, read and close, or a
// whole search, to one string or list. A test that adds entries to lower must remove them before
// expect_lower_untouched, which compares the complete set of names.
class DriveUnion : public DriveC {
  protected:
    // Lies directly in base, beside marker.txt, so a link to ../marker.txt made in here leads out
    // of the layer to a file that exists.
    fs::path lower;

    // DriveC::SetUp has to run first, since lower is built from base. The lengths of the texts
    // matter: searches expect ZZT.DAT:11 and TOWN.ZZT:10.
    void SetUp() override {
        DriveC::SetUp();
        lower = base / "engine";
        fs::create_directory(lower);
        write_host_file(lower / "ZZT.DAT", "engine data");
        write_host_file(lower / "TOWN.ZZT", "town world");
        // A root file of the same name but another length shows in a listing which layer won: nine
        // bytes here, five for "upper".
        write_host_file(lower / "A.ZZT", "lower a..");
        ASSERT_TRUE(drive_lower_set(lower.c_str()));
    }

    // Reads from the handle's current position, not from the start, so tests seek to 0 first when
    // they want the whole file. An error ends the loop just as end of file does.
    std::string read_all(int h) {
        std::string out;
        uint8_t buf[64];
        long n;
        while ((n = file_read(h, buf, sizeof buf)) > 0) out.append(reinterpret_cast<char*>(buf), size_t(n));
        return out;
    }
    // file_open gives a DOS error as a negative number, so a missing file comes back as the text
    // "<error 2>" and can be compared like contents.
    std::string read_name(const char* name) {
        int h = file_open(nullptr, name, 0);
        if (h < 0) return "<error " + std::to_string(-h) + ">";
        std::string text = read_all(h);
        file_close(nullptr, h);
        return text;
    }
    // Attribute 10h lets directories into the search; they are listed as "NAME/", files as
    // "NAME:size". The order of the results is kept, so the expectations check it too.
    std::vector<std::string> search(const char* pattern) {
        std::vector<std::string> names;
        FindEntry e{};
        for (int r = find_first(pattern, 0x10, &e); r == 0; r = find_next(&e))
            names.push_back(std::string(e.name) + (e.attribute & 0x10 ? "/" : ":" + std::to_string(e.size)));
        return names;
    }
    void expect_lower_untouched() {
        EXPECT_EQ(read_host_file(lower / "ZZT.DAT"), "engine data");
        EXPECT_EQ(read_host_file(lower / "TOWN.ZZT"), "town world");
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(lower)) names.insert(e.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"A.ZZT", "TOWN.ZZT", "ZZT.DAT"}));
    }
};

TEST_F(DriveUnion, NamesResolveInTheRootFirstThenBelow) {
    // The root's file is in lower case and is opened as A.ZZT, so the name must match without
    // regard to case before the layer order can decide.
    write_host_file(root / "a.zzt", "upper a");
    EXPECT_EQ(read_name("zzt.dat"), "engine data");
    EXPECT_EQ(read_name("C:\\TOWN.ZZT"), "town world");
    EXPECT_EQ(read_name("A.ZZT"), "upper a");
    EXPECT_EQ(read_name("NONE.ZZT"), "<error 2>");
    EXPECT_EQ(file_exists(nullptr, "town.zzt"), 1);
}

TEST_F(DriveUnion, OpenedForWritingButOnlyReadStaysInTheLowerLayer) {
    int h = file_open(nullptr, "ZZT.DAT", 2);  // as ZZT opens its data and worlds
    ASSERT_GT(h, 0);
    EXPECT_EQ(read_all(h), "engine data");
    ASSERT_EQ(file_seek(h, 0, SEEK_SET), 0);
    EXPECT_EQ(file_close(nullptr, h), 0);
    // Mode 2 alone must not copy anything: the root stays empty until a write happens.
    EXPECT_TRUE(root_names().empty());
    expect_lower_untouched();
}

TEST_F(DriveUnion, FirstWriteCopiesTheFileUpAtItsPosition) {
    chmod((lower / "TOWN.ZZT").c_str(), 0444);  // an installed, read-only engine folder
    int h = file_open(nullptr, "town.zzt", 2);
    ASSERT_GT(h, 0);
    uint8_t four[4];
    // Moves the position to 4, so XY replaces bytes 4 and 5 (the space and the w): "town world"
    // becomes "townXYorld". A copy that lost the position would give "XYwn world".
    ASSERT_EQ(file_read(h, four, 4), 4);
    EXPECT_TRUE(root_names().empty()) << "nothing is copied before the first write";
    ASSERT_EQ(file_write(h, reinterpret_cast<const uint8_t*>("XY"), 2), 2);
    ASSERT_EQ(file_seek(h, 0, SEEK_SET), 0);
    EXPECT_EQ(read_all(h), "townXYorld") << "the handle goes on in the copy";
    EXPECT_EQ(file_close(nullptr, h), 0);
    EXPECT_EQ(root_names(), (std::set<std::string>{"TOWN.ZZT"})) << "no hidden copy left behind";
    EXPECT_EQ(read_host_file(root / "TOWN.ZZT"), "townXYorld");
    struct stat st;
    ASSERT_EQ(stat((root / "TOWN.ZZT").c_str(), &st), 0);
    // The source has mode 0444, so a copy that took over its permissions could not be written
    // again.
    EXPECT_TRUE(st.st_mode & S_IWUSR) << "the player's copy is writable";
    EXPECT_EQ(read_name("TOWN.ZZT"), "townXYorld");
    expect_lower_untouched();
}

TEST_F(DriveUnion, TruncateAndCreateChangeOnlyTheRoot) {
    int h = file_open(nullptr, "ZZT.DAT", 2);
    ASSERT_GT(h, 0);
    // Truncation cuts at the position: six bytes of "engine data" leave "engine". It counts as a
    // change, so the file is copied to the root first.
    ASSERT_EQ(file_seek(h, 6, SEEK_SET), 6);
    ASSERT_EQ(file_truncate(h), 0);
    file_close(nullptr, h);
    EXPECT_EQ(read_host_file(root / "ZZT.DAT"), "engine");

    // Creating over a name that exists only below starts an empty file in the root; copied
    // contents would leave "newn world".
    h = file_open(nullptr, "TOWN.ZZT", FILE_OPEN_CREATE);
    ASSERT_GT(h, 0);
    ASSERT_EQ(file_write(h, reinterpret_cast<const uint8_t*>("new"), 3), 3);
    file_close(nullptr, h);
    EXPECT_EQ(read_host_file(root / "TOWN.ZZT"), "new");

    h = file_open(nullptr, "ZZT.DAT", 0);  // read-only handles never write
    ASSERT_GT(h, 0);
    // The refused write reports 0 bytes written, not a negative error.
    EXPECT_EQ(file_write(h, reinterpret_cast<const uint8_t*>("x"), 1), 0);
    file_close(nullptr, h);
    expect_lower_untouched();
}

TEST_F(DriveUnion, SearchListsBothLayersTheRootWinningOnEqualNames) {
    write_host_file(root / "a.zzt", "upper");
    write_host_file(root / "SAVE.SAV", "s");
    fs::create_directory(lower / "SUB");
    // The layers are merged in an order that ignores case: a.zzt comes before TOWN.ZZT, though a
    // plain byte order would put lower case last.
    EXPECT_EQ(search("*.ZZT"), (std::vector<std::string>{"a.zzt:5", "TOWN.ZZT:10"}));
    EXPECT_EQ(search("*"),
              (std::vector<std::string>{"./", "a.zzt:5", "SAVE.SAV:1", "SUB/", "TOWN.ZZT:10", "ZZT.DAT:11"}));
    fs::remove(lower / "SUB");
}

TEST_F(DriveUnion, DirectoriesOfTheLowerLayerAreMadeInTheRootWhenWritten) {
    fs::create_directory(lower / "BOARDS");
    write_host_file(lower / "BOARDS" / "ONE.BRD", "board");
    // BOARDS exists only in the lower layer, yet it can become the current directory. Creating
    // TWO.BRD there then has to make BOARDS in the root.
    ASSERT_EQ(dir_change("BOARDS"), 0);
    EXPECT_EQ(read_name("ONE.BRD"), "board");
    int h = file_open(nullptr, "TWO.BRD", FILE_OPEN_CREATE);
    ASSERT_GT(h, 0);
    file_close(nullptr, h);
    EXPECT_TRUE(fs::is_regular_file(root / "BOARDS" / "TWO.BRD"));
    EXPECT_FALSE(fs::exists(lower / "BOARDS" / "TWO.BRD"));
    ASSERT_EQ(dir_change("\\"), 0);
    EXPECT_EQ(dir_change("NOWHERE"), DOS_ERROR_PATH_NOT_FOUND);
    fs::remove_all(lower / "BOARDS");
}

TEST_F(DriveUnion, TheLowerLayerKeepsTheSandbox) {
    // A link out of the engine folder, one inside it, a FIFO, and ".." names.
    fs::create_symlink("../marker.txt", lower / "OUT.ZZT");
    // The link that stays inside the layer is followed, so IN.ZZT reads as TOWN.ZZT's text.
    fs::create_symlink("TOWN.ZZT", lower / "IN.ZZT");
    // Opening a FIFO for reading normally waits for a writer, so an open that did not refuse it
    // could hang the test.
    ASSERT_EQ(mkfifo((lower / "PIPE.ZZT").c_str(), 0644), 0);
    EXPECT_LT(file_open(nullptr, "OUT.ZZT", 0), 0);
    EXPECT_LT(file_open(nullptr, "OUT.ZZT", 2), 0);
    EXPECT_LT(file_open(nullptr, "PIPE.ZZT", 0), 0);
    EXPECT_LT(file_open(nullptr, "..\\marker.txt", 0), 0);
    EXPECT_LT(file_open(nullptr, "..\\engine\\ZZT.DAT", 0), 0);
    EXPECT_EQ(read_name("IN.ZZT"), "town world");
    const std::vector<std::string> listed = search("*");
    // rfind with position 0 returns 0 only when the entry starts with that name, so both results
    // must be nonzero.
    for (const std::string& n : listed) EXPECT_TRUE(n.rfind("OUT.ZZT", 0) && n.rfind("PIPE.ZZT", 0)) << n;
    fs::remove(lower / "OUT.ZZT");
    fs::remove(lower / "IN.ZZT");
    fs::remove(lower / "PIPE.ZZT");
    expect_lower_untouched();
    EXPECT_EQ(read_host_file(base / "marker.txt"), MARKER_TEXT);
}

// An archive's files over the engine folder: each layer in turn, the higher winning.
TEST_F(DriveUnion, SeveralLowerLayersResolveInOrder) {
    const fs::path lowest = base / "lowest";
    fs::create_directory(lowest);
    write_host_file(lowest / "ZZT.DAT", "lowest data");
    write_host_file(lowest / "ZZT.EXE", "engine");
    // An added layer goes below those already set: ZZT.DAT still reads as "engine data". The count
    // of 3 includes the root.
    ASSERT_TRUE(drive_lower_add(lowest.c_str()));
    EXPECT_EQ(drive_layer_count(), 3);
    EXPECT_EQ(read_name("ZZT.DAT"), "engine data");
    EXPECT_EQ(read_name("ZZT.EXE"), "engine");
    EXPECT_EQ(search("*.EXE"), (std::vector<std::string>{"ZZT.EXE:6"}));
    // Both ZZT.DAT files are 11 bytes long, so this shows that the name is listed once, not which
    // layer it came from.
    EXPECT_EQ(search("*.DAT"), (std::vector<std::string>{"ZZT.DAT:11"}));
    int h = file_open(nullptr, "ZZT.EXE", 2);
    ASSERT_GT(h, 0);
    // The copy goes from the lowest layer straight to the root; the engine folder between them
    // gets nothing.
    ASSERT_EQ(file_write(h, reinterpret_cast<const uint8_t*>("E"), 1), 1);
    file_close(nullptr, h);
    EXPECT_EQ(read_host_file(root / "ZZT.EXE"), "Engine");
    EXPECT_EQ(read_host_file(lowest / "ZZT.EXE"), "engine");
    // A folder that does not exist is refused and leaves the layer count as it was.
    EXPECT_FALSE(drive_lower_add((base / "missing").c_str()));
    EXPECT_EQ(drive_layer_count(), 3);
    expect_lower_untouched();
    fs::remove_all(lowest);
}

TEST_F(DriveUnion, ANewDriveHasNoLowerLayer) {
    // Starting the drive again on the same root drops the layer that SetUp registered, so ZZT.DAT
    // is no longer found.
    host_files_init(root.c_str());
    EXPECT_FALSE(drive_has_lower());
    EXPECT_EQ(read_name("ZZT.DAT"), "<error 2>");
}

}  // namespace
