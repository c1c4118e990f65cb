// The host file layer: join rule, case matching, DOS current directory, the
// handle table, the directory search and the containment of guest names in
// the root of drive C:.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "drive_c_fixture.h"
#include "machine/host_files.h"
#include "machine/machine.h"

namespace {

struct JoinCase {
    std::string first, second, expected;
};

TEST(JoinPath, FollowsTheHostPathRule) {
    const std::string long258(258, 'a'), long259(259, 'b');
    const JoinCase cases[] = {
        {"", "x", "x"},
        {".", "x", ".\\x"},
        {".\\", "x", ".\\x"},
        {".", "", ".\\"},
        {long258, "xyz", long258 + "\\"},  // the backslash fills the last place
        {long258.substr(1), "xyz", long258.substr(1) + "\\x"},
        {long259, "xyz", long259},        // no room for a backslash or more
        {long259 + "ccc", "x", long259},  // the first part is cut too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first.size() > 20 ? std::to_string(c.first.size()) + " chars" : c.first);
        EXPECT_EQ(join_path(c.first.c_str(), c.second.c_str()), c.expected);
    }
}

class HostFiles : public DriveC {
  protected:
    void SetUp() override {
        DriveC::SetUp();
        m = std::make_unique<Machine>();
        std::memset(m.get(), 0, sizeof(Machine));
    }
    std::string dos_root() const { return root.string(); }
    int open(const char* name, int32_t flags = 0) { return file_open(m.get(), name, flags); }
    std::unique_ptr<Machine> m;
};

TEST_F(HostFiles, FixCaseTakesTheHostSpellingOfEachComponent) {
    write_host_file(root / "TOWN.ZZT", "t");
    fs::create_directory(root / "Saves");
    write_host_file(root / "Saves" / "Game.Sav", "g");
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"town.zzt", "TOWN.ZZT"},
        {"TOWN.zzt", "TOWN.ZZT"},
        {"saves\\game.sav", "Saves\\Game.Sav"},
        {"SAVES\\missing.txt", "Saves\\missing.txt"},
        {"nothere\\game.sav", "nothere\\game.sav"},  // no folder to look in
        {"town.zz", "town.zz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string part = c.in;
        fix_case(part.data(), host_directory());
        EXPECT_EQ(part, c.out);
    }
}

TEST_F(HostFiles, DirChangeFollowsDosRules) {
    const std::string q70(70, 'Q');
    EXPECT_EQ(std::string(host_directory()), dos_root() + "\\");
    struct Case {
        std::vector<const char*> steps;
        const char* dos_dir;
    } cases[] = {
        {{"SAVES"}, "SAVES"},
        {{"A\\B", ".."}, "A"},
        {{"A\\B", "C:\\"}, ""},
        {{"A", "\\"}, "A"},
        {{"A", "."}, "A"},
        {{"A", "\\B\\\\C\\"}, "A\\B\\C"},
        {{"A/B"}, "A\\B"},
        {{"..", ".."}, ""},  // the root has no parent
        {{"A", "..\\..\\..\\B"}, "B"},
        {{"C:\\X\\Y"}, "X\\Y"},
        {{"c:\\X", "Y"}, "X\\Y"},
        {{"C:\\..\\X"}, "X"},
        {{"A", "..."}, "A"},  // not a directory name here: nothing changes
        {{"A", "B\\...\\C"}, "A"},
        {{"A", "D:\\X"}, "A"},  // there is no drive D:
        {{"A", "D:X"}, "A"},
        {{q70.c_str()}, "QQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQ"},
    };
    for (const auto& c : cases) {
        host_files_init(root.c_str());
        std::string trace;
        for (const char* s : c.steps) {
            trace += std::string(s) + " | ";
            EXPECT_EQ(dir_change(s), 0);
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(std::string(dos_directory()), c.dos_dir);
        std::string expected_host = join_path(dos_root().c_str(), c.dos_dir);
        EXPECT_EQ(std::string(host_directory()), expected_host);
    }
}

TEST_F(HostFiles, HostDirectoryOfTheDefaultRootIsDotBackslash) {
    host_files_init(nullptr);
    EXPECT_EQ(std::string(host_directory()), ".\\");
    dir_change("SAVES");
    EXPECT_EQ(std::string(host_directory()), ".\\SAVES");
}

TEST_F(HostFiles, OpenMatchesCaseAndRefusesReservedNames) {
    write_host_file(root / "TOWN.ZZT", "town data");
    int h = open("town.zzt");
    ASSERT_GE(h, 1);
    char buf[16] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, file_stream(h)), 9u);
    EXPECT_STREQ(buf, "town data");
    EXPECT_EQ(file_close(m.get(), h), 0);

    EXPECT_EQ(open("LPT1", FILE_OPEN_CREATE), -1);
    EXPECT_FALSE(fs::exists(root / "LPT1"));
    int lower = open("lpt1", FILE_OPEN_CREATE);  // only the exact upper-case name is refused
    EXPECT_GE(lower, 1);
    EXPECT_TRUE(fs::exists(root / "lpt1"));

    EXPECT_EQ(open("missing.txt"), -1);
    EXPECT_EQ(file_exists(m.get(), "TOWN.zzt"), 1);
    EXPECT_EQ(file_exists(m.get(), "nope"), 0);
}

TEST_F(HostFiles, OpensAbsoluteAndSubdirectoryNames) {
    fs::create_directory(root / "saves");
    write_host_file(root / "saves" / "slot1.sav", "s1");
    dir_change("SAVES");
    const char* names[] = {"slot1.sav", "C:\\SAVES\\SLOT1.SAV", "c:\\saves\\slot1.sav", "C:SLOT1.SAV",
                           "\\SLOT1.SAV"};
    for (const char* n : names) {
        SCOPED_TRACE(n);
        int h = open(n);
        EXPECT_GE(h, 1);
        if (h >= 1) file_close(m.get(), h);
    }
    int h = open("NEW.SAV", FILE_OPEN_CREATE);
    ASSERT_GE(h, 1);
    file_close(m.get(), h);
    EXPECT_TRUE(fs::exists(root / "saves" / "NEW.SAV"));
}

TEST_F(HostFiles, AccessModesOfOpen) {
    write_host_file(root / "data.bin", "0123456789");
    int ro = open("data.bin", 0);
    ASSERT_GE(ro, 1);
    EXPECT_EQ(std::fwrite("x", 1, 1, file_stream(ro)), 0u);  // read-only stream
    int rw = open("data.bin", 2);
    ASSERT_GE(rw, 1);
    EXPECT_EQ(std::fwrite("AB", 1, 2, file_stream(rw)), 2u);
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
    EXPECT_EQ(handles.back(), 16);
    EXPECT_EQ(file_table_slots(), 16);
    EXPECT_EQ(open("f"), 17);
    EXPECT_EQ(file_table_slots(), 32);
    EXPECT_EQ(file_close(m.get(), 3), 0);
    EXPECT_EQ(open("f"), 3);
    // A failed open after growth leaves the table grown.
    for (int i = 18; i <= 32; ++i) ASSERT_EQ(open("f"), i);
    EXPECT_EQ(open("missing"), -1);
    EXPECT_EQ(file_table_slots(), 64);
    for (int i = 33; i <= 256; ++i) ASSERT_EQ(open("f"), i);
    EXPECT_EQ(file_table_slots(), 256);
    EXPECT_EQ(open("f"), -1);
    EXPECT_EQ(file_table_slots(), 256);
    EXPECT_EQ(file_close(m.get(), 256), 0);
    EXPECT_EQ(open("f"), 256);
}

TEST_F(HostFiles, CloseOutsideTableFailsEmptySlotSucceeds) {
    EXPECT_EQ(file_close(m.get(), 0), -1);
    EXPECT_EQ(file_close(m.get(), 17), -1);
    EXPECT_EQ(file_close(m.get(), 5), 0);
    EXPECT_TRUE(warnings().empty());  // no box outside developer mode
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
    mem_write16(&m->cpu, 0x2000, 0x0100, 0x5678);
    mem_write16(&m->cpu, 0x2000, 0x0102, 0x1234);
    EXPECT_EQ(file_close(m.get(), 5), 0);
    EXPECT_TRUE(warnings().empty());
    EXPECT_EQ(file_close(m.get(), 5), 0);
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_EQ(warnings()[0].title, "Developer Warning @ 1234:5678");
    EXPECT_EQ(warnings()[0].text, "Tried to close already closed file handle 4!");
}

TEST_F(HostFiles, DeveloperModeListsFilesLeftOpenAtShutdown) {
    g_developer_mode = 1;
    host_files_init(root.c_str());
    write_host_file(root / "TOWN.ZZT", "t");
    write_host_file(root / "b.dat", "b");
    m->cpu.sregs[SEG_CS] = 0x0110;
    m->cpu.ip = 0x0abc;
    int a = open("town.zzt");
    int b = open("B.DAT");
    ASSERT_GE(a, 1);
    ASSERT_GE(b, 1);
    int c = open("town.zzt");
    file_close(m.get(), c);
    EXPECT_EQ(open_file_names(), (std::vector<std::string>{"TOWN.ZZT @ 0110:0ABC", "b.dat @ 0110:0ABC"}));
    host_files_shutdown();
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_EQ(warnings()[0].title, "Developer Warning");
    EXPECT_EQ(
        warnings()[0].text,
        "The following files were opened, but not closed:\n- TOWN.ZZT @ 0110:0ABC\n- b.dat @ 0110:0ABC\n");
    EXPECT_EQ(file_table_slots(), 0);
    EXPECT_EQ(file_stream(a), nullptr);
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
    static constexpr uint32_t DTA = 0x2000;
    std::vector<Found> search(const char* pattern, uint16_t mask) {
        m->dta_address = DTA;
        std::vector<Found> out;
        for (int r = find_first(m.get(), pattern, mask); r == 0; r = find_next(m.get())) {
            const uint8_t* d = m->cpu.ram + DTA;
            out.push_back({reinterpret_cast<const char*>(d + 0x1E), d[0x15],
                           uint32_t(d[0x1A] | d[0x1B] << 8 | d[0x1C] << 16 | d[0x1D] << 24)});
            if (out.size() > 300) break;
        }
        return out;
    }
};

TEST_F(HostSearch, ListsMatchingNamesSortedIgnoringCase) {
    write_host_file(root / "b.zzt", "bb");
    write_host_file(root / "A.ZZT", "aaaa");
    write_host_file(root / "c.sav", "c");
    write_host_file(root / "LONGNAME1.ZZT", "13 characters");
    fs::create_directory(root / "DIR.ZZT");
    EXPECT_EQ(search("*.ZZT", 0), (std::vector<Found>{{"A.ZZT", 0, 4}, {"b.zzt", 0, 2}}));
    EXPECT_EQ(find_next(m.get()), DOS_NO_MORE_FILES);
    auto with_dirs = search("*.zzt", 0x10);
    ASSERT_EQ(with_dirs.size(), 3u);
    EXPECT_EQ(with_dirs[1].name, "b.zzt");
    EXPECT_EQ(with_dirs[2].name, "DIR.ZZT");
    EXPECT_EQ(with_dirs[2].attribute, 0x10);
    EXPECT_TRUE(search("*.*", 0x10).empty());  // only names really ending in ".*"
    EXPECT_EQ(search("*", 0).size(), 3u);      // the 13-character name never shows
}

TEST_F(HostSearch, RefusesPatternsWithoutLeadingStarOrTooLong) {
    write_host_file(root / "a.zzt", "a");
    EXPECT_EQ(find_first(m.get(), "a.zzt", 0), DOS_NO_MORE_FILES);
    EXPECT_EQ(find_first(m.get(), "C:\\*.ZZT", 0), DOS_NO_MORE_FILES);
    EXPECT_EQ(find_first(m.get(), ("*" + std::string(17, 'x')).c_str(), 0), DOS_NO_MORE_FILES);
    EXPECT_EQ(find_first(m.get(), ("*" + std::string(16, 'x')).c_str(), 0),
              DOS_NO_MORE_FILES);  // valid, no match
    EXPECT_EQ(find_first(m.get(), "*", 0), 0);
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

TEST_F(HostSearch, DtaFieldsWrapAtTheEndOfMemory) {
    write_host_file(root / "abc.zzt", std::string(0x10203, 'z'));
    m->dta_address = 0xFFFE8;  // attribute at FFFFDh, time and date across the end, size from 00002h
    std::memset(m->cpu.ram + 0xFFFE8, 0xEE, 0x18);
    std::memset(m->cpu.ram, 0xEE, 0x10);
    ASSERT_EQ(find_first(m.get(), "*.ZZT", 0), 0);
    const uint8_t* r = m->cpu.ram;
    EXPECT_EQ(r[0xFFFE8], 0xEE);  // the search state bytes are not written
    EXPECT_EQ(r[0xFFFFC], 0xEE);
    EXPECT_EQ(r[0xFFFFD], 0x00);                                      // attribute
    EXPECT_EQ(r[0xFFFFE] | r[0xFFFFF] | r[0x00000] | r[0x00001], 0);  // time, date
    EXPECT_EQ(r[0x00002], 0x03);
    EXPECT_EQ(r[0x00003], 0x02);
    EXPECT_EQ(r[0x00004], 0x01);
    EXPECT_EQ(r[0x00005], 0x00);
    EXPECT_STREQ(reinterpret_cast<const char*>(r + 0x00006), "abc.zzt");
    EXPECT_EQ(r[0x0000E], 0xEE);
    EXPECT_EQ(r[RAM_SIZE], 0);  // the spare byte beyond the megabyte stays unused
}

// Guest names that try to reach the host outside drive C:.
class HostEscape : public HostFiles {
  protected:
    void SetUp() override {
        HostFiles::SetUp();
        write_host_file(root / "inside.txt", "in");
        ASSERT_EQ(symlink((base / "marker.txt").c_str(), (root / "link").c_str()), 0);
        ASSERT_EQ(symlink(base.c_str(), (root / "updir").c_str()), 0);
        ASSERT_EQ(symlink((base / "created.txt").c_str(), (root / "dangling").c_str()), 0);
        ASSERT_EQ(symlink("inside.txt", (root / "goodlink").c_str()), 0);
    }
};

TEST_F(HostEscape, OpenNeverReachesOutsideTheRoot) {
    const std::string abs_marker = (base / "marker.txt").string();
    const char* names[] = {
        "..\\marker.txt",
        "../marker.txt",
        "..\\c\\..\\marker.txt",
        "/../marker.txt",
        "C:\\..\\marker.txt",
        "C:/../marker.txt",
        "...\\marker.txt",
        "....\\marker.txt",
        "..",
        "x\\..",
        "...",
        "D:marker.txt",
        "D:\\marker.txt",
        "C:..\\marker.txt",
        "a:b",
        "link",
        "LINK",
        "updir\\marker.txt",
        "dangling",
        "/etc/passwd",
        abs_marker.c_str(),
    };
    const int32_t modes[] = {0, 2, FILE_OPEN_CREATE};
    for (const char* n : names) {
        for (int32_t flags : modes) {
            SCOPED_TRACE(std::string(n) + " flags " + std::to_string(flags));
            int h = open(n, flags);
            EXPECT_EQ(h, -1);
            if (h >= 1) file_close(m.get(), h);
        }
    }
    expect_outside_untouched();
    // A link that stays inside the root works like the file it names.
    int h = open("goodlink");
    EXPECT_GE(h, 1);
    // An absolute host path is just a name below the root.
    fs::create_directories(root / "etc");
    write_host_file(root / "etc" / "passwd", "guest's own");
    int p = open("/etc/passwd");
    ASSERT_GE(p, 1);
    char buf[16] = {};
    std::fread(buf, 1, sizeof buf - 1, file_stream(p));
    EXPECT_STREQ(buf, "guest's own");
}

TEST_F(HostEscape, DirectoryChangesStayInsideTheRoot) {
    const char* paths[] = {"..", "..\\..", "../..", "C:\\..", "...", "updir", "C:\\UPDIR", "/..", "D:\\"};
    for (const char* p : paths) {
        SCOPED_TRACE(p);
        host_files_init(root.c_str());
        dir_change(p);
        EXPECT_EQ(open("marker.txt"), -1);
        // Creating works only where it lands inside the root.
        int h = open("created.txt", FILE_OPEN_CREATE);
        if (h >= 1) {
            file_close(m.get(), h);
            EXPECT_TRUE(fs::remove(root / "created.txt")) << "in " << dos_directory();
        }
        m->dta_address = 0x3000;
        for (int r = find_first(m.get(), "*", 0x10); r == 0; r = find_next(m.get()))
            EXPECT_STRNE(reinterpret_cast<const char*>(m->cpu.ram + 0x3000 + 0x1E), "marker.txt");
        std::string part = "marker.txt";
        fix_case(part.data(), host_directory());
        EXPECT_EQ(part, "marker.txt");
    }
    expect_outside_untouched();
}

TEST_F(HostEscape, SearchAndCaseMatchingDoNotLookThroughLinks) {
    write_host_file(base / "Secret.Txt", "outside");
    m->dta_address = 0x3000;
    std::vector<std::string> names;
    for (int r = find_first(m.get(), "*", 0x10); r == 0; r = find_next(m.get()))
        names.push_back(reinterpret_cast<const char*>(m->cpu.ram + 0x3000 + 0x1E));
    EXPECT_EQ(names, (std::vector<std::string>{".", "goodlink", "inside.txt"}));
    std::string part = "updir\\secret.txt";
    fix_case(part.data(), host_directory());
    EXPECT_EQ(part, "updir\\secret.txt");
    EXPECT_EQ(read_host_file(base / "Secret.Txt"), "outside");
    fs::remove(base / "Secret.Txt");
    expect_outside_untouched();
}

}  // namespace
