// DOS services as real programs see them: NASM guests run by the headless PC
// on a scratch drive C:, checked by their registers, memory, screen and the
// files they leave on the host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "guest_fixture.h"

namespace {

class DosGuest : public GuestTest {};

TEST_F(DosGuest, FileHandlesCreateWriteTruncateReadAndFillTheTable) {
    ASSERT_TRUE(run_guest("dos_files", "", 20000.0));
    EXPECT_EQ(word_at(0x600), 5);  // create: handle 5, after the standard devices
    EXPECT_EQ(word_at(0x602), 0);
    EXPECT_EQ(word_at(0x604), 11);  // bytes written
    EXPECT_EQ(word_at(0x606), 5);   // seek position
    EXPECT_EQ(word_at(0x608), 0);   // truncate
    EXPECT_EQ(word_at(0x60A), 0);
    EXPECT_EQ(word_at(0x60C), 5);  // the end is now at 5
    EXPECT_EQ(word_at(0x60E), 5);  // out.txt opens OUT.TXT
    EXPECT_EQ(word_at(0x610), 5);
    EXPECT_EQ(std::memcmp(ram() + 0x700, "hello", 5), 0);
    EXPECT_EQ(word_at(0x612), 2);
    EXPECT_EQ(std::memcmp(ram() + 0x710, "el", 2), 0);
    EXPECT_EQ(word_at(0x614), 21);  // the 17th file: the host table grew past 16
    EXPECT_EQ(word_at(0x616), 7);   // a freed handle is reused first
    EXPECT_EQ(word_at(0x618), 256 - 17);
    EXPECT_EQ(word_at(0x61A), 4);  // then the open fails: too many open files, CF set
    EXPECT_EQ(word_at(0x61C), 1);
    EXPECT_EQ(word_at(0x61E), 256);
    EXPECT_EQ(read_host_file(root / "OUT.TXT"), "hello");
    EXPECT_TRUE(fs::exists(root / "H.TXT"));
    expect_outside_untouched();
}

TEST_F(DosGuest, DirectoriesAndSearchOrder) {
    write_host_file(root / "b.zzt", "b");
    write_host_file(root / "A.ZZT", "a");
    write_host_file(root / "c.sav", "c");
    fs::create_directory(root / "saves");
    ASSERT_TRUE(run_guest("dos_dirs", "", 20000.0));
    EXPECT_EQ(word_at(0x600), 2);
    EXPECT_EQ(word_at(0x602), 0x12);
    EXPECT_EQ(text_at(0x900), "A.ZZT");
    EXPECT_EQ(text_at(0x910), "b.zzt");
    EXPECT_EQ(text_at(0xA00), "SAVES");
    EXPECT_EQ(text_at(0xA40), "");
    EXPECT_EQ(word_at(0x604), 5);  // the first file handle
    EXPECT_EQ(read_host_file(root / "saves" / "X.SAV"), "x");
}

TEST_F(DosGuest, ClockWrapsAtMidnightAndPollingIdles) {
    ASSERT_TRUE(run_guest("dos_clock", "", 20000.0));
    EXPECT_EQ(word_at(0x600), 0x0000);  // 00:00
    EXPECT_EQ(word_at(0x602) >> 8, 0);  // 0 seconds, a few hundredths
    EXPECT_LT(word_at(0x602) & 0xFF, 6);
    double idle_host_ms = pc->host_ms();
    restart();
    ASSERT_TRUE(load("dos_clock"));
    machine()->idle_detect_off = 1;
    ASSERT_EQ(run_for(20000.0), HeadlessStop::PROGRAM_ENDED) << err;
    double busy_host_ms = pc->host_ms();
    // 1700 polls give the host about a hundred 20 ms pauses; without idle
    // detection they take a few milliseconds of guest work.
    EXPECT_GT(idle_host_ms, 1000.0);
    EXPECT_LT(busy_host_ms, 200.0);
}

TEST_F(DosGuest, VectorsSetGetAndDispatch) {
    ASSERT_TRUE(run_guest("dos_vectors", "", 20000.0));
    EXPECT_EQ(word_at(0x600), 0x5678);
    EXPECT_EQ(word_at(0x602), 0x1234);
    EXPECT_EQ(word_at(0x604), 0x1121);
    EXPECT_EQ(word_at(0x606), 0xF000);
    EXPECT_EQ(word_at(0x608), 0x4B1D);
}

TEST_F(DosGuest, StringAndTransferBufferWrapPastTheEndOfMemory) {
    ASSERT_TRUE(run_guest("dos_wrap", "", 20000.0));
    EXPECT_EQ(pc->screen_text()[0], "Hi ABC");
    EXPECT_EQ(read_host_file(root / "WRAP.BIN"), std::string("wxABC$yz"));
    EXPECT_EQ(std::memcmp(ram() + 0xFFFFA, "wxABC$", 6), 0);
    EXPECT_EQ(word_at(0x600), 'y' | 'z' << 8);
    EXPECT_EQ(word_at(0), 0x1100);  // vector 0 restored
}

TEST_F(DosGuest, UnterminatedStringIsCutAtOneSegmentAndChargedAsSteps) {
    // Eight calls, each on 64 KB of line feeds with no "$" behind them: each
    // goes through one segment, and its work counts as emulated time, so a
    // loop of such calls cannot run as if each were one instruction.
    ASSERT_TRUE(run_guest("dos_long_string"));
    EXPECT_EQ(word_at(0x500), 8);
    const double per_call_ms = 65536.0 / HEADLESS_STEPS_PER_MS;
    EXPECT_GE(pc->host_ms(), 8 * per_call_ms);
    EXPECT_LT(pc->host_ms(), 8 * per_call_ms + 50.0) << "more than one segment per call";
}

TEST_F(DosGuest, NamesNeverReachOutsideDriveC) {
    write_host_file(root / "inside.txt", "in");
    ASSERT_EQ(symlink((base / "marker.txt").c_str(), (root / "link").c_str()), 0);
    ASSERT_EQ(symlink(base.c_str(), (root / "updir").c_str()), 0);
    ASSERT_EQ(symlink((base / "created.txt").c_str(), (root / "dangling").c_str()), 0);
    ASSERT_TRUE(run_guest("dos_escape", "", 20000.0));
    EXPECT_EQ(word_at(0x600), 0) << "names that opened or created something";
    EXPECT_EQ(word_at(0x604), 0) << "opens of marker.txt after a CHDIR";
    // No CHDIR above the root or through the link changes the directory, so
    // the last create lands at the root.
    EXPECT_EQ(word_at(0x606), 1);
    EXPECT_EQ(read_host_file(root / "made.txt"), "");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ram() + 0x700), 16).find("outside"),
              std::string::npos);
    // Five listings at the root (a CHDIR above it or through the link fails),
    // and never an entry that leads out of the root.
    ASSERT_EQ(word_at(0x602), 10);
    for (int i = 0; i < 10; ++i) {
        std::string name = text_at(0x900 + 16 * i);
        EXPECT_TRUE(name == "." || name == "inside.txt") << name;
    }
    EXPECT_EQ(read_host_file(root / "inside.txt"), "in");
    expect_outside_untouched();
}

// Drive C: on a small disk of its own.
class DosGuestSmallDisk : public DosGuest {
  protected:
    void SetUp() override {
        DosGuest::SetUp();
        if (!mount_small_disk("256k")) GTEST_SKIP() << "a 256 KB tmpfs cannot be mounted as drive C: here";
        restart();  // the headless PC on the new disk
    }
};

TEST_F(DosGuestSmallDisk, WritesOnAFullDiskReportWhatReachedIt) {
    ASSERT_TRUE(run_guest("dos_full_disk", "", 20000.0));
    EXPECT_EQ(word_at(0x60A), 0) << "the create failed";
    const uint32_t full = word_at(0x600);
    EXPECT_GT(full, 1000u);
    EXPECT_LT(full, 40000u) << "every write was reported as done";
    // The short (or failed) last write tells how much the disk took: nothing
    // more, nothing less is in the file.
    const uint32_t last = word_at(0x604) ? 0 : word_at(0x602);
    EXPECT_LT(last, 100u);
    EXPECT_EQ(fs::file_size(root / "FULL.DAT"), full * 100 + last);
    EXPECT_EQ(word_at(0x608), 1) << "the close of the incomplete file was reported as done";
    EXPECT_EQ(word_at(0x606), 0x1D);
    EXPECT_EQ(root_names(), (std::set<std::string>{"FULL.DAT"}));
}

// The real game saves Town onto a disk with too little room left: afterwards
// either the save is complete, or the game was told and the previous save of
// that name is as it was.
class ZztSave : public DosGuest {
  protected:
    // Copies the game beside a previous save, plays Town and saves it as
    // SAVED.SAV; the screen afterwards.
    std::string play_and_save(const fs::path& zzt) {
        for (const char* f : {"ZZT.EXE", "ZZT.DAT", "TOWN.ZZT"}) {
            fs::copy_file(zzt / f, root / f);
            fs::permissions(root / f, fs::perms::owner_read | fs::perms::owner_write);
        }
        write_host_file(root / "SAVED.SAV", PREVIOUS);
        restart();
        EXPECT_TRUE(pc->load((root / "ZZT.EXE").string(), "TOWN.ZZT"));
        pc->schedule_key(1000, 'k', 0x25);
        pc->schedule_key(1100, 'c', 0x2E);
        pc->schedule_key(1200, 0x0D, 0x1C);
        pc->schedule_key(3000, 'p', 0x19);
        pc->schedule_key(4000, 0, 0x4B);  // a step left ends the pause play starts in
        pc->schedule_key(5000, 's', 0x1F);
        pc->schedule_key(6000, 0x0D, 0x1C);
        run_for(9000);
        return pc->screen_string();
    }
    void end_run() {
        ems_release_all(machine());
        pc.reset();
    }
    static constexpr const char* PREVIOUS = "the previous save";
};

TEST_F(ZztSave, FullDiskKeepsThePreviousSaveOrCompletesIt) {
    const fs::path zzt = fs::path(KELO_SHARED_DIR) / "guests" / "zzt";
    if (!fs::exists(zzt / "ZZT.EXE")) GTEST_SKIP() << "ZZT.EXE not found in " << zzt;
    // The save on a roomy disk, for comparison.
    std::string roomy_screen = play_and_save(zzt);
    const std::string complete = read_host_file(root / "SAVED.SAV");
    ASSERT_NE(complete, PREVIOUS) << "the game did not save\n" << roomy_screen;
    end_run();
    for (const auto& e : fs::directory_iterator(root)) fs::remove_all(e.path());

    // Room for the game and 48 KB more.
    if (!mount_small_disk("212k")) GTEST_SKIP() << "a small tmpfs cannot be mounted as drive C: here";
    std::string screen = play_and_save(zzt);
    const std::string saved = read_host_file(root / "SAVED.SAV");
    if (saved != complete) {
        EXPECT_TRUE(saved == PREVIOUS)
            << "a cut-short save of " << saved.size() << " bytes (a complete one has " << complete.size()
            << ") took the place of the previous one";
        EXPECT_NE(screen.find("DOS Error"), std::string::npos) << "the game was not told\n" << screen;
    }
    const std::set<std::string> game = {"SAVED.SAV", "TOWN.ZZT", "ZZT.DAT", "ZZT.EXE"};
    EXPECT_EQ(root_names(), game)
        << "the game leaves its save open after the error; nothing else may be there";
    end_run();  // the end of the run closes what the game left open
    EXPECT_EQ(read_host_file(root / "SAVED.SAV"), saved);
    EXPECT_EQ(root_names(), game);
}
struct StopCase {
    const char* call;
    const char* tail;
    const char* message;
    uint16_t return_code;  // what 4Dh would give the next program: how (AH) and the code (AL)
};

class DosGuestStop : public DosGuest, public testing::WithParamInterface<StopCase> {};

TEST_P(DosGuestStop, CallEndsTheProgram) {
    EXPECT_TRUE(run_guest("dos_stop", GetParam().tail, 2000.0));
    EXPECT_EQ(word_at(0x600), 0x1111);  // nothing after the call ran
    EXPECT_NE(err.find(GetParam().message), std::string::npos) << err;
    EXPECT_EQ(pc->machine()->dos.return_code, GetParam().return_code);
    EXPECT_TRUE(pc->machine()->dos.exited);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, DosGuestStop,
    testing::Values(StopCase{"Int20", "A", "", 0x0000}, StopCase{"Terminate", "B", "", 0x0000},
                    StopCase{"Resident", "C",
                             "int 0x21: TSRs are not currently supported! (tried to call AH=31h)\n", 0x0343},
                    StopCase{"ExitCode", "E", "", 0x0045}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.call); });

}  // namespace
