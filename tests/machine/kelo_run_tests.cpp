// The kelo-run tool as a user runs it: its exit statuses, --screen output,
// --keys typing, --seconds, --turbo and the usage message.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
    std::vector<std::string> lines;  // stdout split at newlines
};

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string guest(const char* name) { return std::string(KELO_GUEST_DIR) + "/" + name + ".com"; }

class KeloRun : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kelo_run_" + std::to_string(getpid()) + "_" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_TRUE(fs::exists(binary())) << binary() << " is missing: build the kelo-run target";
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string binary() { return std::string(KELO_BINARY_DIR) + "/kelo-run"; }

    // Runs kelo-run with args (each quoted) in the test's folder.
    ToolRun run(const std::vector<std::string>& args) {
        std::string command = "cd " + quote(dir_.string()) + " && " + quote(binary());
        for (const std::string& a : args) command += " " + quote(a);
        const fs::path err_file = dir_ / "stderr.txt";
        command += " 2>" + quote(err_file.string());
        ToolRun r;
        std::FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) {
            ADD_FAILURE() << "cannot start " << command;
            return r;
        }
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
        int raw = pclose(pipe);
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::ifstream err(err_file);
        std::stringstream ss;
        ss << err.rdbuf();
        r.err = ss.str();
        std::stringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) r.lines.push_back(line);
        return r;
    }

    fs::path dir_;
};

TEST_F(KeloRun, ScreenPrintsTheGuestsOutputAsUtf8AndExitsZero) {
    ToolRun r = run({"--screen", guest("headless_hello")});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 25u) << r.out;
    EXPECT_EQ(r.lines[0], "Hello from the headless PC");
    EXPECT_EQ(r.lines[3], "     \u263A\u2588\u2591");
    EXPECT_EQ(r.lines[24], "");
    EXPECT_NE(r.err.find("wrote "), std::string::npos) << "the machine's own messages go to stderr";
}

TEST_F(KeloRun, WithoutScreenNothingIsPrinted) {
    ToolRun r = run({guest("headless_hello")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(KeloRun, ProgramIsFoundInTheCurrentDirectoryWithItsTail) {
    fs::copy_file(guest("headless_hello"), dir_ / "HELLO.COM");
    ToolRun r = run({"--screen", "HELLO.COM", "ignored", "tail"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0], "Hello from the headless PC");
}

TEST_F(KeloRun, KeysAreTypedIntoTheGuest) {
    ToolRun r = run({"--screen", "--keys=hi{LEFT}{f1}\\r\\e", guest("headless_keys")});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0], "23/68 17/69 4B/00 3B/00 1C/0D 01/1B");
}

TEST_F(KeloRun, TimeLimitStopsAWaitingGuestWithStatusThree) {
    ToolRun r = run({"--screen", "--seconds=2", "--keys=ab", guest("headless_keys")});
    EXPECT_EQ(r.status, 3) << r.err;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0], "1E/61 30/62") << "keys typed before the limit arrived";
}

TEST_F(KeloRun, TimeLimitStopsASpinningGuest) {
    ToolRun r = run({"--seconds=0.5", guest("headless_spin")});
    EXPECT_EQ(r.status, 3) << r.err;
}

TEST_F(KeloRun, TurboFitsFewerGuestPollsIntoEachTick) {
    ToolRun normal = run({"--screen", guest("headless_idle")});
    ToolRun turbo = run({"--screen", "--turbo", guest("headless_idle")});
    ASSERT_EQ(normal.status, 0) << normal.err;
    ASSERT_EQ(turbo.status, 0) << turbo.err;
    ASSERT_FALSE(normal.lines.empty());
    ASSERT_FALSE(turbo.lines.empty());
    const unsigned long normal_polls = std::stoul(normal.lines[0], nullptr, 16);
    const unsigned long turbo_polls = std::stoul(turbo.lines[0], nullptr, 16);
    EXPECT_LT(turbo_polls * 2, normal_polls) << normal.lines[0] << " vs " << turbo.lines[0];
}

TEST_F(KeloRun, MissingProgramExitsOneWithAMessage) {
    ToolRun r = run({"--screen", "NOSUCH.EXE"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot load NOSUCH.EXE: no such file"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "no screen for a program that never ran";
}

struct BadOptionCase {
    const char* name;
    std::vector<std::string> args;
    const char* problem;
};

class KeloRunBadOptions : public KeloRun, public testing::WithParamInterface<BadOptionCase> {};

TEST_P(KeloRunBadOptions, PrintUsageAndExitTwo) {
    std::vector<std::string> args = GetParam().args;
    for (std::string& a : args) {
        if (a == "GUEST") a = guest("headless_hello");
    }
    ToolRun r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(GetParam().problem), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Usage: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("wrote "), std::string::npos) << "nothing ran";
}

INSTANTIATE_TEST_SUITE_P(
    Options, KeloRunBadOptions,
    testing::Values(
        BadOptionCase{"NoProgram", {"--screen"}, "no PROGRAM given"},
        BadOptionCase{"UnknownOption", {"--bogus", "GUEST"}, "unknown or incomplete option '--bogus'"},
        BadOptionCase{"SecondsNotANumber", {"--seconds=abc", "GUEST"}, "--seconds needs a positive number"},
        BadOptionCase{"SecondsNegative", {"--seconds=-1", "GUEST"}, "--seconds needs a positive number"},
        BadOptionCase{"SecondsMissing", {"--seconds"}, "unknown or incomplete option '--seconds'"},
        BadOptionCase{"UnknownKeyName", {"--keys={NOPE}", "GUEST"}, "unknown key {NOPE}"},
        BadOptionCase{"BadEscape", {"--keys=\\q", "GUEST"}, "unknown escape \\q"}),
    [](const testing::TestParamInfo<BadOptionCase>& info) { return std::string(info.param.name); });

TEST_F(KeloRun, HelpGoesToStdoutWithStatusZero) {
    ToolRun r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: ", 0), 0u) << r.out;
}

}  // namespace

namespace {

// The game itself, from the shared guest folder, copied into the test folder
// (it writes its configuration and high scores next to the worlds).
TEST_F(KeloRun, ZztAnswersItsSetUpQuestionsAndShowsTheTitleScreen) {
    const fs::path zzt = fs::path(KELO_SHARED_DIR) / "guests" / "zzt";
    if (!fs::exists(zzt / "ZZT.EXE")) GTEST_SKIP() << "ZZT.EXE not found in " << zzt;
    for (const auto& entry : fs::directory_iterator(zzt))
        fs::copy_file(entry.path(), dir_ / entry.path().filename());
    ToolRun r = run({"--seconds=10", "--keys=kc\\r", "--screen", "ZZT.EXE"});
    EXPECT_EQ(r.status, 3) << "the game is still running: " << r.err;
    const std::string screen = r.out;
    EXPECT_NE(screen.find("Pick a command:"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Town of ZZT"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\u2592"), std::string::npos) << "box and shade characters arrive as UTF-8";
}

}  // namespace
