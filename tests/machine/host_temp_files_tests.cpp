// The temporary files of drive C: that a killed run leaves behind: the start
// removes them and nothing else, and leaves the ones a run is still writing.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "drive_c_fixture.h"
#include "machine/host_temp_files.h"
#include "machine/machine.h"
#include "support/test_rows.h"

namespace {

constexpr const char* LEFTOVER = ".kelo-0123456789abcdef.tmp";

// A file last written a minute ago, as a leftover of an earlier run is.
void write_old_file(const fs::path& p, const std::string& bytes) {
    write_host_file(p, bytes);
    fs::last_write_time(p, fs::last_write_time(p) - std::chrono::minutes(1));
}

struct TempFileNameCase {
    const char* name;
    bool temp;
};

class TempFileName : public testing::TestWithParam<TempFileNameCase> {};

TEST_P(TempFileName, FollowsThePattern) {
    const TempFileNameCase& c = GetParam();
    EXPECT_EQ(is_host_temp_file_name(c.name), c.temp);
}

INSTANTIATE_TEST_SUITE_P(Names, TempFileName,
                         testing::ValuesIn(std::vector<TempFileNameCase>{
                             {LEFTOVER, true},
                             {".kelo-ffffffffffffffff.tmp", true},
                             {".kelo-0123456789ABCDEF.tmp", false},  // the names made are lower case
                             {".kelo-0123456789abcde.tmp", false},
                             {".kelo-0123456789abcdef0.tmp", false},
                             {".kelo-0123456789abcdeg.tmp", false},
                             {".kelo-0123456789abcdef.tmp.bak", false},
                             {"kelo-0123456789abcdef.tmp", false},
                             {".kelo-0123456789abcdef.TMP", false},
                             {"TOWN.ZZT", false},
                         }),
                         [](const testing::TestParamInfo<TempFileNameCase>& info) {
                             return numbered_test_name(info.index, info.param.name);
                         });

class HostTempSweep : public DriveC {};

TEST_F(HostTempSweep, StartRemovesLeftoversAndNothingElse) {
    write_old_file(root / LEFTOVER, "half a save");
    write_old_file(root / ".kelo-00000000000000ff.tmp", "");
    // Look-alikes and other kinds of entry with the name stay.
    write_old_file(root / ".kelo-0123456789ABCDEF.tmp", "not ours");
    write_old_file(root / "TOWN.ZZT", "world");
    fs::create_directory(root / ".kelo-1111111111111111.tmp");
    fs::create_symlink(base / "marker.txt", root / ".kelo-2222222222222222.tmp");
    ASSERT_EQ(mkfifo((root / ".kelo-3333333333333333.tmp").c_str(), 0644), 0);
    fs::create_directory(root / "SUB");
    write_old_file(root / "SUB" / LEFTOVER, "below the root: left alone");
    // Written just now: perhaps a run closing it this moment.
    write_host_file(root / ".kelo-4444444444444444.tmp", "fresh");

    host_files_init(root.c_str());  // the start of a run
    EXPECT_FALSE(fs::exists(root / LEFTOVER));
    EXPECT_FALSE(fs::exists(root / ".kelo-00000000000000ff.tmp"));
    EXPECT_EQ(read_host_file(root / ".kelo-0123456789ABCDEF.tmp"), "not ours");
    EXPECT_EQ(read_host_file(root / "TOWN.ZZT"), "world");
    EXPECT_TRUE(fs::is_directory(root / ".kelo-1111111111111111.tmp"));
    EXPECT_TRUE(fs::is_symlink(root / ".kelo-2222222222222222.tmp"));
    EXPECT_TRUE(fs::is_fifo(root / ".kelo-3333333333333333.tmp"));
    EXPECT_TRUE(fs::exists(root / "SUB" / LEFTOVER));
    EXPECT_TRUE(fs::exists(root / ".kelo-4444444444444444.tmp"));
    expect_outside_untouched();
}

// A file a run is still writing (it replaces TOWN.ZZT on close) is in use: a
// second run starting in the same folder leaves it, and the first completes.
TEST_F(HostTempSweep, FileBeingWrittenByAnotherRunIsLeftAlone) {
    auto m = std::make_unique<Machine>();
    machine_init(m.get(), -1);
    write_host_file(root / "TOWN.ZZT", "old world");
    const int h = file_open(m.get(), "TOWN.ZZT", FILE_OPEN_CREATE);
    ASSERT_GT(h, 0);
    const uint8_t data[] = {'n', 'e', 'w'};
    ASSERT_EQ(file_write(h, data, sizeof data), 3);
    fs::path temp;
    for (const auto& e : fs::directory_iterator(root)) {
        if (is_host_temp_file_name(e.path().filename().c_str())) temp = e.path();
    }
    ASSERT_FALSE(temp.empty()) << "no temporary file beside TOWN.ZZT";
    fs::last_write_time(temp, fs::last_write_time(temp) - std::chrono::minutes(1));
    EXPECT_EQ(sweep_host_temp_files(root.c_str()), 0);  // the other run's start
    EXPECT_TRUE(fs::exists(temp));
    ASSERT_EQ(file_close(m.get(), h), 0);
    EXPECT_EQ(read_host_file(root / "TOWN.ZZT"), "new");
    EXPECT_FALSE(fs::exists(temp));
}

}  // namespace
