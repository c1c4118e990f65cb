// The host file layer: join rule, case matching, DOS current directory, the
// handle table, the directory search and the containment of guest names in
// the root of drive C:.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "drive_c_fixture.h"
#include "guest_fixture.h"
#include "machine/host_files.h"
#include "machine/machine.h"
#include "support/test_rows.h"

namespace {

// Checks the host file layer by calling its functions on a real host folder that stands for drive
// C: and comparing results, DOS error codes and the files left on disk. The fixtures stack:
// HostFiles adds a zeroed machine to the drive folder, HostSearch adds a listing helper, and
// HostEscape adds symbolic links that lead out of the folder. The current directory and the handle
// table belong to the layer, not to the machine, so a change of directory in a test governs the
// later opens and searches in it. Names go in with the guest's spelling, while the files on disk
// are checked by their host spelling.
struct JoinCase {
    const char* name;
    std::string first, second, expected;
};

class JoinPath : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinPath, FollowsTheHostPathRule) {
    const JoinCase& c = GetParam();
    EXPECT_EQ(join_path(c.first.c_str(), c.second.c_str()), c.expected);
}

// The longest join result is 259 characters, so these two lengths sit on its edge: 258 leaves one
// place and 259 leaves none.
const std::string LONG258(258, 'a'), LONG259(259, 'b');

// With 257 characters in the first part, the backslash makes 258 and "x" makes 259, so "yz" is
// dropped. A first part of 262 characters is itself cut to 259. A first part that already ends in
// a backslash gets no second one.
INSTANTIATE_TEST_SUITE_P(
    Paths, JoinPath,
    testing::Values(JoinCase{"EmptyFirst", "", "x", "x"}, JoinCase{"Dot", ".", "x", ".\\x"},
                    JoinCase{"DotBackslash", ".\\", "x", ".\\x"}, JoinCase{"EmptySecond", ".", "", ".\\"},
                    // the backslash fills the last place
                    JoinCase{"BackslashFillsTheLastPlace", LONG258, "xyz", LONG258 + "\\"},
                    JoinCase{"RoomForOneCharacter", LONG258.substr(1), "xyz", LONG258.substr(1) + "\\x"},
                    // no room for a backslash or more
                    JoinCase{"NoRoomForABackslash", LONG259, "xyz", LONG259},
                    // the first part is cut too
                    JoinCase{"FirstPartCut", LONG259 + "ccc", "x", LONG259}),
    RowName());

// Each test gets its own Machine on the heap; file_open and file_close take it as an argument,
// while file_read and file_write need only the handle.
class HostFiles : public DriveC {
  protected:
    void SetUp() override {
        DriveC::SetUp();
        m = std::make_unique<Machine>();
        // The machine is only zeroed and machine_init is not called, so the registers start at
        // zero until a test sets the ones that a warning reports.
        std::memset(m.get(), 0, sizeof(Machine));
    }
    // The host root keeps its forward slashes and the DOS part is added with backslashes, so the
    // host directories expected below mix both.
    std::string dos_root() const { return root.string(); }
    // A result of 1 or more is a handle and a negative one is a DOS error code with its sign
    // changed. Flags of 0 open for reading only.
    int open(const char* name, int32_t flags = 0) { return file_open(m.get(), name, flags); }
    std::unique_ptr<Machine> m;
};

struct FixCaseCase {
    const char* in;
    const char* out;
};

class FixCase : public HostFiles, public testing::WithParamInterface<FixCaseCase> {};

TEST_P(FixCase, TakesTheHostSpellingOfEachComponent) {
    write_host_file(root / "TOWN.ZZT", "t");
    fs::create_directory(root / "Saves");
    write_host_file(root / "Saves" / "Game.Sav", "g");
    std::string part = GetParam().in;
    // The name is rewritten in place in the string's own buffer, so only the case of its letters
    // may change, not its length.
    fix_case(part.data(), host_directory());
    EXPECT_EQ(part, GetParam().out);
}

// Matching goes from left to right and a component without a match stays as given:
// "SAVES\missing.txt" becomes "Saves\missing.txt". A name must match whole, so "town.zz" does not
// pick up TOWN.ZZT.
INSTANTIATE_TEST_SUITE_P(Names, FixCase,
                         testing::Values(FixCaseCase{"town.zzt", "TOWN.ZZT"},
                                         FixCaseCase{"TOWN.zzt", "TOWN.ZZT"},
                                         FixCaseCase{"saves\\game.sav", "Saves\\Game.Sav"},
                                         FixCaseCase{"SAVES\\missing.txt", "Saves\\missing.txt"},
                                         // no folder to look in
                                         FixCaseCase{"nothere\\game.sav", "nothere\\game.sav"},
                                         FixCaseCase{"town.zz", "town.zz"}),
                         [](const testing::TestParamInfo<FixCaseCase>& info) {
                             return numbered_test_name(info.index, info.param.in);
                         });

// Seven levels of eight letters (63 characters, as long as DOS keeps), and
// eight (71).
const std::string DEEP7 = [] {
    std::string d;
    // No backslash goes before the first level, so seven levels give 56 letters and 6 backslashes,
    // 62 characters. The 9 characters that DEEP8 adds make 71.
    for (int i = 0; i < 7; ++i) d += std::string(i ? "\\" : "") + "ABCDEFGH";
    return d;
}();
const std::string DEEP8 = DEEP7 + "\\ABCDEFGH";

struct DirChangeCase {
    std::vector<std::string> steps;  // all but the last must succeed
    // 0 is success and 3 is the DOS error "path not found".
    int last_result;
    // Holds neither the drive nor a leading backslash; the root is the empty string.
    std::string dos_dir;
};

class DirChange : public HostFiles, public testing::WithParamInterface<DirChangeCase> {};

TEST_P(DirChange, FollowsDosRules) {
    const DirChangeCase& c = GetParam();
    for (const char* d : {"SAVES", "A/B", "B/C", "X/Y"}) fs::create_directories(root / d);
    std::string host7 = DEEP7;
    // On the host a backslash is an ordinary character of a file name, so without this step the
    // whole path would become one folder.
    std::replace(host7.begin(), host7.end(), '\\', '/');
    // The eighth level really exists, so the refusal of DEEP8 comes from its length and not from a
    // missing folder.
    fs::create_directories(root / host7 / "ABCDEFGH");
    host_files_init(root.c_str());
    EXPECT_EQ(std::string(host_directory()), dos_root() + "\\");
    for (size_t i = 0; i < c.steps.size(); ++i) {
        // Only the last step may fail. A failed step must leave the directory set by the steps
        // before it, which the check after the loop shows.
        EXPECT_EQ(dir_change(c.steps[i].c_str()), i + 1 == c.steps.size() ? c.last_result : 0) << c.steps[i];
    }
    EXPECT_EQ(std::string(dos_directory()), c.dos_dir);
    // For the root the DOS part is empty and join_path gives the root plus a backslash, the same
    // form as checked before the steps. After "saves" the host directory also ends in "saves"
    // although the folder is SAVES: it keeps the program's letters, so later lookups must still
    // match case.
    std::string expected_host = join_path(dos_root().c_str(), c.dos_dir.c_str());
    EXPECT_EQ(std::string(host_directory()), expected_host);
}

// Leading, doubled and trailing separators vanish: "\B\\C\" gives "B\C". Each ".." removes one
// level and stops at the root, so "..\..\..\B" from A gives "B". A path is taken as a whole: when
// "B\NOSUCH" fails, the directory stays A and does not move on to A\B.
INSTANTIATE_TEST_SUITE_P(Steps, DirChange,
                         testing::ValuesIn(std::vector<DirChangeCase>{
                             DirChangeCase{{"SAVES"}, 0, "SAVES"},
                             DirChangeCase{{"saves"}, 0, "saves"},  // the program's letters are kept
                             DirChangeCase{{"A\\B", ".."}, 0, "A"},
                             DirChangeCase{{"A\\B", "C:\\"}, 0, ""},
                             DirChangeCase{{"A", "\\"}, 0, ""},  // a leading backslash is the root
                             DirChangeCase{{"A", "."}, 0, "A"},
                             DirChangeCase{{"A", "\\B\\\\C\\"}, 0, "B\\C"},
                             DirChangeCase{{"A/B"}, 0, "A\\B"},
                             DirChangeCase{{"..", ".."}, 0, ""},  // the root has no parent
                             DirChangeCase{{"A", "..\\..\\..\\B"}, 0, "B"},
                             DirChangeCase{{"C:\\X\\Y"}, 0, "X\\Y"},
                             DirChangeCase{{"c:\\X", "Y"}, 0, "X\\Y"},
                             DirChangeCase{{"C:\\..\\X"}, 0, "X"},
                             DirChangeCase{
                                 {"A", "..."}, 3, "A"},  // not a directory name here: nothing changes
                             DirChangeCase{{"A", "B\\...\\C"}, 3, "A"},
                             DirChangeCase{{"A", "D:\\X"}, 3, "A"},  // there is no drive D:
                             DirChangeCase{{"A", "D:X"}, 3, "A"},
                             DirChangeCase{{"A", "NOSUCH"}, 3, "A"},  // a directory that does not exist
                             DirChangeCase{{"A", "B\\NOSUCH"}, 3, "A"},
                             DirChangeCase{{"A", "\\NOSUCH"}, 3, "A"},
                             DirChangeCase{{"A", "B\\x|y"}, 3, "A"},  // no DOS name
                             DirChangeCase{{DEEP7}, 0, DEEP7},
                             DirChangeCase{{DEEP8}, 3, ""},  // longer than the 63 characters DOS keeps
                         }),
                         [](const testing::TestParamInfo<DirChangeCase>& info) {
                             std::string steps;
                             for (const std::string& step : info.param.steps) steps += step + " ";
                             return numbered_test_name(info.index, steps);
                         });

TEST_F(HostFiles, HostDirectoryOfTheDefaultRootIsDotBackslash) {
    fs::create_directory(root / "SAVES");
    // The working directory belongs to the whole process, so it is put back at the end. The checks
    // in between are EXPECTs, which do not leave the test early and skip that step.
    const fs::path before = fs::current_path();
    fs::current_path(root);
    // Without a root given, the layer works from ".", the process's working directory at that
    // moment.
    host_files_init(nullptr);
    EXPECT_EQ(std::string(host_directory()), ".\\");
    EXPECT_EQ(dir_change("SAVES"), 0);
    EXPECT_EQ(std::string(host_directory()), ".\\SAVES");
    fs::current_path(before);
}

TEST_F(HostFiles, OpenMatchesCaseAndRefusesReservedNames) {
    write_host_file(root / "TOWN.ZZT", "town data");
    int h = open("town.zzt");
    ASSERT_GE(h, 1);
    // The zeroed buffer ends the text for EXPECT_STREQ: the read asks for 16 bytes, gets the 9 of
    // the file and leaves the rest zero.
    char buf[16] = {};
    EXPECT_EQ(file_read(h, reinterpret_cast<uint8_t*>(buf), sizeof buf), 9);
    EXPECT_STREQ(buf, "town data");
    EXPECT_EQ(file_close(m.get(), h), 0);

    // The reserved name is refused even for create, with "file not found", and no file of that
    // name may appear on the host.
    EXPECT_EQ(open("LPT1", FILE_OPEN_CREATE), -2);
    EXPECT_FALSE(fs::exists(root / "LPT1"));
    int lower = open("lpt1", FILE_OPEN_CREATE);  // only the exact upper-case name is refused
    EXPECT_GE(lower, 1);
    EXPECT_TRUE(fs::exists(root / "lpt1"));

    EXPECT_EQ(open("missing.txt"), -2);
    // A missing folder gives 3, "path not found", and a missing file in an existing folder gives
    // 2, "file not found".
    EXPECT_EQ(open("nodir\\missing.txt"), -3);
    EXPECT_EQ(file_exists(m.get(), "TOWN.zzt"), 1);
    EXPECT_EQ(file_exists(m.get(), "nope"), 0);
}

class OpenName : public HostFiles, public testing::WithParamInterface<const char*> {};

TEST_P(OpenName, OpensTheFileInTheCurrentDirectory) {
    fs::create_directory(root / "saves");
    write_host_file(root / "saves" / "slot1.sav", "s1");
    // The folder on disk is "saves", so the change of directory must match case before any of the
    // opens can work.
    dir_change("SAVES");
    int h = open(GetParam());
    EXPECT_GE(h, 1);
    if (h >= 1) file_close(m.get(), h);
}

// "C:SLOT1.SAV" has a drive but no backslash, so like the bare name it starts at the current
// directory. The others start at the root and name the folder again.
INSTANTIATE_TEST_SUITE_P(AbsoluteAndSubdirectory, OpenName,
                         testing::Values("slot1.sav", "C:\\SAVES\\SLOT1.SAV", "c:\\saves\\slot1.sav",
                                         "C:SLOT1.SAV", "\\SAVES\\SLOT1.SAV", "/saves/slot1.sav"),
                         TextRowName());

TEST_F(HostFiles, CreatesInTheCurrentDirectory) {
    fs::create_directory(root / "saves");
    dir_change("SAVES");
    int h = open("NEW.SAV", FILE_OPEN_CREATE);
    ASSERT_GE(h, 1);
    file_close(m.get(), h);
    // The existing folder is found whatever its case, while a new file keeps the guest's letters.
    // Without the folder match the create would find no SAVES on a host that tells case apart.
    EXPECT_TRUE(fs::exists(root / "saves" / "NEW.SAV"));
}

TEST_F(HostFiles, LeadingBackslashStartsAtTheRootOfDriveC) {
    fs::create_directory(root / "saves");
    write_host_file(root / "HELLO.TXT", "root");
    // The same name in both folders with different contents shows which one was opened: 4 bytes
    // "root" or 3 bytes "sub".
    write_host_file(root / "saves" / "HELLO.TXT", "sub");
    dir_change("SAVES");
    char buf[8] = {};
    int h = open("\\HELLO.TXT");
    ASSERT_GE(h, 1);
    EXPECT_EQ(file_read(h, reinterpret_cast<uint8_t*>(buf), sizeof buf - 1), 4);
    EXPECT_STREQ(buf, "root");
    file_close(m.get(), h);
    h = open("\\NEW.TXT", FILE_OPEN_CREATE);
    ASSERT_GE(h, 1);
    file_close(m.get(), h);
    EXPECT_TRUE(fs::exists(root / "NEW.TXT"));
    EXPECT_FALSE(fs::exists(root / "saves" / "NEW.TXT"));
    EXPECT_EQ(open("\\ONLYSUB.TXT"), -2);
}

TEST_F(HostFiles, AccessModesOfOpen) {
    write_host_file(root / "data.bin", "0123456789");
    int ro = open("data.bin", 0);
    ASSERT_GE(ro, 1);
    // The refusal shows as a count of 0 bytes written and not as a negative error.
    EXPECT_EQ(file_write(ro, reinterpret_cast<const uint8_t*>("x"), 1), 0);  // read-only handle
    int rw = open("data.bin", 2);
    ASSERT_GE(rw, 1);
    // Opening for reading and writing keeps the contents and starts at the first byte, so "AB"
    // replaces only "01" of the ten digits.
    EXPECT_EQ(file_write(rw, reinterpret_cast<const uint8_t*>("AB"), 2), 2);
    file_close(m.get(), rw);
    file_close(m.get(), ro);
    EXPECT_EQ(read_host_file(root / "data.bin"), "AB23456789");
    int cr = open("data.bin", FILE_OPEN_CREATE);  // create truncates
    ASSERT_GE(cr, 1);
    file_close(m.get(), cr);
    EXPECT_EQ(read_host_file(root / "data.bin"), "");
}

TEST_F(HostFiles, TableGrowsByDoublingToAtMost256) {
    write_host_file(root / "f", "x");
    std::vector<int> handles;
    for (int i = 0; i < 16; ++i) handles.push_back(open("f"));
    // Handles start at 1 and the lowest free slot is taken first, so the sixteenth open gets 16
    // and fills the table.
    EXPECT_EQ(handles.back(), 16);
    EXPECT_EQ(file_table_slots(), 16);
    EXPECT_EQ(open("f"), 17);
    EXPECT_EQ(file_table_slots(), 32);
    EXPECT_EQ(file_close(m.get(), 3), 0);
    // Slot 3 is used again before any higher one, and the table does not grow for it.
    EXPECT_EQ(open("f"), 3);
    // A failed open after growth leaves the table grown.
    for (int i = 18; i <= 32; ++i) ASSERT_EQ(open("f"), i);
    // All 32 slots are taken, so the table grows to 64 before the name is looked up. The lookup
    // then fails and uses no slot, which is why the next open still gets 33.
    EXPECT_EQ(open("missing"), -2);
    EXPECT_EQ(file_table_slots(), 64);
    for (int i = 33; i <= 256; ++i) ASSERT_EQ(open("f"), i);
    EXPECT_EQ(file_table_slots(), 256);
    EXPECT_EQ(open("f"), -4);  // too many open files
    // A full table is reported before the name is looked at: a missing file gives 4 instead of 2,
    // and a create leaves no file behind.
    EXPECT_EQ(open("missing"), -4);
    EXPECT_EQ(open("new", FILE_OPEN_CREATE), -4);
    EXPECT_FALSE(fs::exists(root / "new"));
    EXPECT_EQ(file_table_slots(), 256);
    EXPECT_EQ(file_close(m.get(), 256), 0);
    EXPECT_EQ(open("f"), 256);
}

TEST_F(HostFiles, CloseOutsideTableFailsEmptySlotSucceeds) {
    // The table has 16 slots here, so 0 and 17 lie just outside it. Handle 5 is inside but empty,
    // and closing it counts as success.
    EXPECT_EQ(file_close(m.get(), 0), -1);
    EXPECT_EQ(file_close(m.get(), 17), -1);
    EXPECT_EQ(file_close(m.get(), 5), 0);
    EXPECT_TRUE(warnings().empty());  // no box outside developer mode
    EXPECT_FALSE(file_is_open(5));
    EXPECT_EQ(file_stream(5), nullptr);
}

TEST_F(HostFiles, DeveloperModeWarnsAboutDoubleCloseWithCallerAddress) {
    g_developer_mode = 1;
    host_files_init(root.c_str());
    write_host_file(root / "f", "x");
    for (int i = 0; i < 5; ++i) ASSERT_EQ(open("f"), i + 1);
    // In the BIOS trap serving INT 21h: the call site is the interrupt's return address.
    m->cpu.sregs[SEG_CS] = 0xF000;
    m->cpu.ip = 0x1121;
    m->cpu.sregs[SEG_SS] = 0x2000;
    m->cpu.regs[REG_SP] = 0x0100;
    // INT pushes the flags, then CS, then IP, so the return offset is at SS:SP and the return
    // segment two bytes above it. The words 5678 and 1234 therefore give the caller 1234:5678 in
    // the title, instead of the F000:1121 in CS:IP.
    mem_write16(&m->cpu, 0x2000, 0x0100, 0x5678);
    mem_write16(&m->cpu, 0x2000, 0x0102, 0x1234);
    EXPECT_EQ(file_close(m.get(), 5), 0);
    EXPECT_TRUE(warnings().empty());
    // The second close still returns success to the guest; only the warning tells of it.
    EXPECT_EQ(file_close(m.get(), 5), 0);
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_EQ(warnings()[0].title, "Developer Warning @ 1234:5678");
    // The text counts slots from zero, so handle 5 appears as 4.
    EXPECT_EQ(warnings()[0].text, "Tried to close already closed file handle 4!");
}

TEST_F(HostFiles, DeveloperModeListsFilesLeftOpenAtShutdown) {
    g_developer_mode = 1;
    host_files_init(root.c_str());
    write_host_file(root / "TOWN.ZZT", "t");
    write_host_file(root / "b.dat", "b");
    // This segment is not the BIOS one, so CS:IP itself is the address noted at each open, printed
    // as four upper-case hex digits each: 0110:0ABC.
    m->cpu.sregs[SEG_CS] = 0x0110;
    m->cpu.ip = 0x0abc;
    int a = open("town.zzt");
    int b = open("B.DAT");
    ASSERT_GE(a, 1);
    ASSERT_GE(b, 1);
    int c = open("town.zzt");
    // A file closed in time must drop out of the list, even though the same file is still open
    // through the first handle.
    file_close(m.get(), c);
    // Names appear in host spelling and in handle order: "B.DAT" was opened but "b.dat" is listed.
    EXPECT_EQ(open_file_names(), (std::vector<std::string>{"TOWN.ZZT @ 0110:0ABC", "b.dat @ 0110:0ABC"}));
    host_files_shutdown();
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_EQ(warnings()[0].title, "Developer Warning");
    EXPECT_EQ(
        warnings()[0].text,
        "The following files were opened, but not closed:\n- TOWN.ZZT @ 0110:0ABC\n- b.dat @ 0110:0ABC\n");
    // Shutdown gives up the whole table, so the handles of the files left open are no longer valid
    // afterwards.
    EXPECT_EQ(file_table_slots(), 0);
    EXPECT_FALSE(file_is_open(a));
}

// Search results as the guest sees them in the disk transfer area.
struct Found {
    std::string name;
    uint8_t attribute;
    uint32_t size;
    bool operator==(const Found&) const = default;
};

class HostSearch : public HostFiles {
  protected:
    std::vector<Found> search(const char* pattern, uint16_t mask) {
        std::vector<Found> out;
        // This entry hides the member of the same name. It carries the search from find_first to
        // each find_next, so one entry must serve the whole loop.
        FindEntry e{};
        for (int r = find_first(pattern, mask, &e); r == 0; r = find_next(&e)) {
            out.push_back({e.name, uint8_t(e.attribute), e.size});
            EXPECT_EQ(e.time | e.date, 0);
            // A search that never reported its end would otherwise loop forever.
            if (out.size() > 300) break;
        }
        return out;
    }
    // For tests that call find_first or find_next directly; search() leaves it untouched.
    FindEntry e{};
};

TEST_F(HostSearch, ListsMatchingNamesSortedIgnoringCase) {
    write_host_file(root / "b.zzt", "bb");
    write_host_file(root / "A.ZZT", "aaaa");
    write_host_file(root / "c.sav", "c");
    write_host_file(root / "LONGNAME1.ZZT", "13 characters");
    fs::create_directory(root / "DIR.ZZT");
    EXPECT_EQ(search("*.ZZT", 0), (std::vector<Found>{{"A.ZZT", 0, 4}, {"b.zzt", 0, 2}}));
    // No find_first has filled this entry, so there is nothing to continue and the search ends at
    // once.
    EXPECT_EQ(find_next(&e), DOS_ERROR_NO_MORE_FILES);
    // The mask 0x10 adds directories to the ordinary files and does not select directories alone.
    auto with_dirs = search("*.zzt", 0x10);
    ASSERT_EQ(with_dirs.size(), 3u);
    EXPECT_EQ(with_dirs[1].name, "b.zzt");
    EXPECT_EQ(with_dirs[2].name, "DIR.ZZT");
    EXPECT_EQ(with_dirs[2].attribute, 0x10);
    EXPECT_TRUE(search("*.*", 0x10).empty());  // only names really ending in ".*"
    // The three are A.ZZT, b.zzt and c.sav. DIR.ZZT is left out because the mask lacks 0x10.
    EXPECT_EQ(search("*", 0).size(), 3u);      // the 13-character name never shows
}

TEST_F(HostSearch, RefusesPatternsWithoutLeadingStarOrTooLong) {
    write_host_file(root / "a.zzt", "a");
    // The file exists, yet a pattern without a star in front finds nothing. A pattern with a path
    // is refused as well, since a search covers only the current directory.
    EXPECT_EQ(find_first("a.zzt", 0, &e), DOS_ERROR_NO_MORE_FILES);
    EXPECT_EQ(find_first("C:\\*.ZZT", 0, &e), DOS_ERROR_NO_MORE_FILES);
    // The longest pattern is 17 characters with the star; this one has 18.
    EXPECT_EQ(find_first(("*" + std::string(17, 'x')).c_str(), 0, &e), DOS_ERROR_NO_MORE_FILES);
    EXPECT_EQ(find_first(("*" + std::string(16, 'x')).c_str(), 0, &e),
              DOS_ERROR_NO_MORE_FILES);  // valid, no match
    // The folder does hold a file that can be found, so the refusals above come from the patterns.
    EXPECT_EQ(find_first("*", 0, &e), 0);
}

TEST_F(HostSearch, SearchesTheCurrentDirectoryWhateverItsCase) {
    fs::create_directory(root / "saves");
    write_host_file(root / "saves" / "one.sav", "1");
    write_host_file(root / "top.sav", "t");
    dir_change("SAVES");
    EXPECT_EQ(search("*.SAV", 0), (std::vector<Found>{{"one.sav", 0, 1}}));
    auto all = search("*", 0x10);
    ASSERT_EQ(all.size(), 3u);  // ".", "..", one.sav
    EXPECT_EQ(all[0].name, ".");
    EXPECT_EQ(all[1].name, "..");
    dir_change("..");
    auto top = search("*", 0x10);
    std::vector<std::string> names;
    for (auto& f : top) names.push_back(f.name);
    // The root has no parent on drive C:.
    EXPECT_EQ(names, (std::vector<std::string>{".", "saves", "top.sav"}));
}

// Guest names that try to reach the host outside drive C:.
class HostEscape : public HostFiles {
  protected:
    void SetUp() override {
        HostFiles::SetUp();
        write_host_file(root / "inside.txt", "in");
        // The links to marker.txt and to the folder around the root lead outside; the relative
        // link to inside.txt stays within.
        ASSERT_EQ(symlink((base / "marker.txt").c_str(), (root / "link").c_str()), 0);
        ASSERT_EQ(symlink(base.c_str(), (root / "updir").c_str()), 0);
        // The target does not exist. A create that followed this link would make created.txt
        // outside the root, which a check for existing targets alone would miss.
        ASSERT_EQ(symlink((base / "created.txt").c_str(), (root / "dangling").c_str()), 0);
        ASSERT_EQ(symlink("inside.txt", (root / "goodlink").c_str()), 0);
    }
};

// Each name in each of the modes: open, open for writing, create.
class EscapeByName : public HostEscape, public testing::WithParamInterface<const char*> {};

TEST_P(EscapeByName, OpenNeverReachesOutsideTheRoot) {
    // The absolute host path of the marker outside the root.
    const std::string name =
        std::string(GetParam()) == "ABSOLUTE" ? (base / "marker.txt").string() : GetParam();
    for (int32_t flags : {0, 2, FILE_OPEN_CREATE}) {
        SCOPED_TRACE(testing::Message() << "flags " << flags);
        int h = open(name.c_str(), flags);
        EXPECT_LT(h, 0);
        // A handle that should not have been given is closed again, so the next mode starts
        // without it.
        if (h >= 1) file_close(m.get(), h);
    }
    expect_outside_untouched();
}

// "LINK" shows that matching case does not get round the rule for links. "/etc/passwd" fails
// because the root holds no such folder, not because of its leading slash.
INSTANTIATE_TEST_SUITE_P(Names, EscapeByName,
                         testing::Values("..\\marker.txt", "../marker.txt", "..\\c\\..\\marker.txt",
                                         "/../marker.txt", "C:\\..\\marker.txt", "C:/../marker.txt",
                                         "...\\marker.txt", "....\\marker.txt", "..", "x\\..", "...",
                                         "D:marker.txt", "D:\\marker.txt", "C:..\\marker.txt", "a:b", "link",
                                         "LINK", "updir\\marker.txt", "dangling", "/etc/passwd", "ABSOLUTE"),
                         TextRowName());

TEST_F(HostEscape, LinksInsideAndHostPathsStayBelowTheRoot) {
    // A link that stays inside the root works like the file it names.
    int h = open("goodlink");
    EXPECT_GE(h, 1);
    // An absolute host path is just a name below the root.
    fs::create_directories(root / "etc");
    write_host_file(root / "etc" / "passwd", "guest's own");
    int p = open("/etc/passwd");
    ASSERT_GE(p, 1);
    char buf[16] = {};
    file_read(p, reinterpret_cast<uint8_t*>(buf), sizeof buf - 1);
    EXPECT_STREQ(buf, "guest's own");
}

class EscapeByDirectory : public HostEscape, public testing::WithParamInterface<const char*> {};

TEST_P(EscapeByDirectory, ChangeStaysInsideTheRoot) {
    host_files_init(root.c_str());
    // The result is not checked: ".." at the root succeeds without moving, while "D:\" fails. What
    // counts is where the calls after it end up.
    dir_change(GetParam());
    // marker.txt exists only outside the root, so opening it would mean that the current directory
    // had left the root.
    EXPECT_LT(open("marker.txt"), 0);
    // Creating works only where it lands inside the root.
    int h = open("created.txt", FILE_OPEN_CREATE);
    if (h >= 1) {
        file_close(m.get(), h);
        // fs::remove returns true only if the file was there, so this proves that the create
        // landed in the root and also clears it away.
        EXPECT_TRUE(fs::remove(root / "created.txt")) << "in " << dos_directory();
    }
    FindEntry e{};
    for (int r = find_first("*", 0x10, &e); r == 0; r = find_next(&e)) EXPECT_STRNE(e.name, "marker.txt");
    std::string part = "marker.txt";
    fix_case(part.data(), host_directory());
    EXPECT_EQ(part, "marker.txt");
    expect_outside_untouched();
}

INSTANTIATE_TEST_SUITE_P(Paths, EscapeByDirectory,
                         testing::Values("..", "..\\..", "../..", "C:\\..", "...", "updir", "C:\\UPDIR",
                                         "/..", "D:\\"),
                         TextRowName());

TEST_F(HostEscape, SearchAndCaseMatchingDoNotLookThroughLinks) {
    write_host_file(base / "Secret.Txt", "outside");
    std::vector<std::string> names;
    FindEntry e{};
    for (int r = find_first("*", 0x10, &e); r == 0; r = find_next(&e)) names.push_back(e.name);
    // The links that lead out are not listed at all, while the one that stays inside is shown like
    // a file.
    EXPECT_EQ(names, (std::vector<std::string>{".", "goodlink", "inside.txt"}));
    // Looking through updir would find Secret.Txt and change the letters, so a name left in lower
    // case shows that the folder behind the link was not read.
    std::string part = "updir\\secret.txt";
    fix_case(part.data(), host_directory());
    EXPECT_EQ(part, "updir\\secret.txt");
    EXPECT_EQ(read_host_file(base / "Secret.Txt"), "outside");
    // The extra file was made by this test, so it goes before the final check of the folder
    // outside.
    fs::remove(base / "Secret.Txt");
    expect_outside_untouched();
}

// The same rule as a NASM guest meets it through the DOS functions.
TEST_F(DosGuest, NamesNeverReachOutsideDriveC) {
    // The links are made again here because this test uses the guest fixture and not HostEscape.
    write_host_file(root / "inside.txt", "in");
    ASSERT_EQ(symlink((base / "marker.txt").c_str(), (root / "link").c_str()), 0);
    ASSERT_EQ(symlink(base.c_str(), (root / "updir").c_str()), 0);
    ASSERT_EQ(symlink((base / "created.txt").c_str(), (root / "dangling").c_str()), 0);
    // The guest counts its own results and leaves them in its memory from 0x600 on, where the
    // checks below read them.
    ASSERT_TRUE(run_guest("dos_escape", "", 20000.0));
    EXPECT_EQ(word_at(0x600), 0) << "names that opened or created something";
    EXPECT_EQ(word_at(0x604), 0) << "opens of marker.txt after a CHDIR";
    // No CHDIR above the root or through the link changes the directory, so
    // the last create lands at the root.
    EXPECT_EQ(word_at(0x606), 1);
    EXPECT_EQ(read_host_file(root / "made.txt"), "");
    // Taking 16 bytes by length and not up to the first zero also searches whatever lies behind a
    // zero byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ram() + 0x700), 16).find("outside"),
              std::string::npos);
    // Five listings at the root (a CHDIR above it or through the link fails),
    // and never an entry that leads out of the root.
    ASSERT_EQ(word_at(0x602), 10);
    // Five listings of two names each, "." and inside.txt, make the 10 entries, kept 16 bytes
    // apart from 0x900; the last is at 0x990. The three links must not be among them.
    for (int i = 0; i < 10; ++i) {
        std::string name = text_at(0x900 + 16 * i);
        EXPECT_TRUE(name == "." || name == "inside.txt") << name;
    }
    EXPECT_EQ(read_host_file(root / "inside.txt"), "in");
    expect_outside_untouched();
}

}  // namespace
