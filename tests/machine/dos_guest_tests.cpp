// DOS services as real programs see them: NASM guests run by the headless PC
// on a scratch drive C:, checked by their registers, memory, screen and the
// files they leave on the host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "guest_fixture.h"

namespace {

class DosGuest : public GuestTest {};

TEST_F(DosGuest, FileHandlesCreateWriteTruncateReadAndFillTheTable) {
    ASSERT_TRUE(run_guest("dos_files", "", 20000.0));
    EXPECT_EQ(word_at(0x600), 1);  // create: handle 1
    EXPECT_EQ(word_at(0x602), 0);
    EXPECT_EQ(word_at(0x604), 11);  // bytes written
    EXPECT_EQ(word_at(0x606), 5);   // seek position
    EXPECT_EQ(word_at(0x608), 0);   // truncate
    EXPECT_EQ(word_at(0x60A), 0);
    EXPECT_EQ(word_at(0x60C), 5);  // the end is now at 5
    EXPECT_EQ(word_at(0x60E), 1);  // out.txt opens OUT.TXT
    EXPECT_EQ(word_at(0x610), 5);
    EXPECT_EQ(std::memcmp(ram() + 0x700, "hello", 5), 0);
    EXPECT_EQ(word_at(0x612), 2);
    EXPECT_EQ(std::memcmp(ram() + 0x710, "el", 2), 0);
    EXPECT_EQ(word_at(0x614), 17);  // the table grew past 16
    EXPECT_EQ(word_at(0x616), 3);   // a freed handle is reused first
    EXPECT_EQ(word_at(0x618), 256 - 17);
    EXPECT_EQ(word_at(0x61A), 2);  // then the open fails: not found, CF set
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
    EXPECT_EQ(word_at(0x604), 1);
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
    ASSERT_TRUE(run_guest("dos_long_string", "", 20000.0));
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
    EXPECT_EQ(word_at(0x606), 0) << "create through the linked folder";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ram() + 0x700), 16).find("outside"),
              std::string::npos);
    // Four listings at the root (a CHDIR above it stays there), none in the
    // linked folder, and never an entry that leads out of the root.
    ASSERT_EQ(word_at(0x602), 8);
    for (int i = 0; i < 8; ++i) {
        std::string name = text_at(0x900 + 16 * i);
        EXPECT_TRUE(name == "." || name == "inside.txt") << name;
    }
    EXPECT_EQ(read_host_file(root / "inside.txt"), "in");
    expect_outside_untouched();
}

struct StopCase {
    const char* call;
    const char* tail;
    const char* message;
};

class DosGuestStop : public DosGuest, public testing::WithParamInterface<StopCase> {};

TEST_P(DosGuestStop, CallEndsTheProgram) {
    EXPECT_TRUE(run_guest("dos_stop", GetParam().tail, 2000.0));
    EXPECT_EQ(word_at(0x600), 0x1111);  // nothing after the call ran
    EXPECT_NE(err.find(GetParam().message), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, DosGuestStop,
    testing::Values(StopCase{"Int20", "A", ""}, StopCase{"Terminate", "B", ""},
                    StopCase{"Resident", "C",
                             "int 0x21: TSRs are not currently supported! (tried to call AH=31h)\n"},
                    StopCase{"Allocate", "D", "DOS allocation not implemented!\n"},
                    StopCase{"ExitCode", "E", ""}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.call); });

}  // namespace
