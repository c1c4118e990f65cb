// kelo-run --record and --replay on a guest (no shared files needed): the
// replay prints the recorded run's screen, a recording cut off by a crash
// replays with a warning, a replay that ends elsewhere than the recording
// says so with status 5, and the options that would change a replay are
// refused. --frames writes a PNG per tick that changed the screen.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "machine/recording.h"
#include "machine/sha256.h"
#include "support/command_run.h"

namespace fs = std::filesystem;

namespace {

using ToolRun = CommandRun;

class KeloRunReplay : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kelo_replay_" + std::to_string(getpid()) + "_" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::copy_file(std::string(KELO_GUEST_DIR) + "/state_mix.com", dir_ / "MIX.COM");
        std::ofstream(dir_ / "DATA.TXT") << "abcdefghijklmnopqrstuvwxyz";
    }
    void TearDown() override { fs::remove_all(dir_); }

    ToolRun run(const std::string& args) {
        return run_command_in(dir_, "'" + std::string(KELO_BINARY_DIR) + "/kelo-run' " + args,
                              dir_ / "stderr.txt");
    }

    fs::path dir_;
};

TEST_F(KeloRunReplay, AReplayPrintsTheRecordedScreenAndACutOffOneReplaysWithAWarning) {
    const ToolRun rec =
        run("--record=mix.krec --keys='hello {SHIFT}w' --key-jitter=30 --seconds=4 --screen MIX.COM");
    ASSERT_EQ(rec.status, 3) << rec.err;
    ASSERT_EQ(rec.out.substr(0, 14), "ahbecldleof gw") << rec.out;
    const ToolRun again = run("--replay=mix.krec --screen --frames=frames");
    EXPECT_EQ(again.status, 3) << again.err;
    EXPECT_EQ(again.out, rec.out);
    // A frame for the first screen and one per key printed (two characters
    // each, at most one tick apart): at least the keys' count.
    size_t frames = 0;
    for (const auto& e : fs::directory_iterator(dir_ / "frames")) frames += e.path().extension() == ".png";
    EXPECT_GE(frames, 7u);
    EXPECT_LE(frames, 20u);

    // What a crash leaves: the last chunk half written.
    fs::resize_file(dir_ / "mix.krec", fs::file_size(dir_ / "mix.krec") - 5);
    const ToolRun cut = run("--replay=mix.krec --screen");
    EXPECT_EQ(cut.status, 3) << cut.err;
    EXPECT_NE(cut.err.find("kelo-run: the recording is cut off after chunk 0"), std::string::npos) << cut.err;
}

TEST_F(KeloRunReplay, AReplayEndingElsewhereAndOptionsThatWouldChangeItAreRefused) {
    // Recordings made up here: one that never read the file the program
    // reads, and one that did but ends at a step the program never reaches.
    RecordingHeader h;
    h.engine = recording_engine();
    h.options = {{"seconds", "1"}, {"turbo", "0"}};
    h.program = "MIX.COM";
    ASSERT_TRUE(sha256_of_file((dir_ / "MIX.COM").string(), &h.program_sha256, &h.program_size));
    RecordedEvent read;
    read.type = REC_FILE_READ;
    read.name = "\\DATA.TXT";
    ASSERT_TRUE(sha256_of_file((dir_ / "DATA.TXT").string(), &read.sha256, &read.size));
    std::string error;
    for (const char* name : {"unread.krec", "far.krec"}) {
        RecordingWriter w;
        ASSERT_TRUE(w.open((dir_ / name).string(), h, &error)) << error;
        if (std::string(name) == "far.krec") w.add(read);
        ASSERT_TRUE(w.close(999999999, 1000.0));
    }
    ToolRun r = run("--replay=unread.krec");
    EXPECT_EQ(r.status, 5);
    EXPECT_NE(
        r.err.find("kelo-run: the replay went another way: the guest opened \\DATA.TXT, which the recording "
                   "never read"),
        std::string::npos)
        << r.err;
    r = run("--replay=far.krec");
    EXPECT_EQ(r.status, 5);
    EXPECT_NE(r.err.find("kelo-run: the replay went another way: the run ended at step "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(", the recording at step 999999999"), std::string::npos) << r.err;

    for (const char* extra : {"--keys=x", "--seconds=3", "--turbo"}) {
        r = run(std::string("--replay=far.krec ") + extra);
        EXPECT_EQ(r.status, 2) << extra;
        EXPECT_NE(r.err.find("--replay takes its keys, --seconds and --turbo from the recording"),
                  std::string::npos);
    }
    r = run("--replay=far.krec MIX.COM TAIL");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--replay runs the recorded command tail; give no TAIL"), std::string::npos);
    r = run("--replay=missing.krec");
    EXPECT_EQ(r.status, 5);
    EXPECT_NE(r.err.find("cannot replay missing.krec: cannot open missing.krec: No such file or directory"),
              std::string::npos)
        << r.err;
}

}  // namespace
