// Start-up decisions that need no window: the world file, the -e command
// split, the testing keys, the stop signals once SDL runs.
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frontend/run_program.h"
#include "frontend/startup.h"
#include "frontend/stop_signals.h"
#include "machine/keyboard.h"
#include "machine/loader.h"
#include "support/test_rows.h"

namespace {

// One row of the choice: files holds the names that exist, and an empty expected means that no
// world was chosen.
struct WorldCase {
    const char* name;
    const char* world_arg;  // null: none given
    const char* argv0;
    std::set<std::string> files;
    const char* expected;
};

class WorldChoice : public testing::TestWithParam<WorldCase> {};

TEST_P(WorldChoice, PicksTheExpectedWorld) {
    const WorldCase& c = GetParam();
    std::vector<std::string> asked;
    // This callback replaces the file system. It compares names exactly, so a row passes only if
    // the letter case of the name is kept and the extension is added in lower case.
    std::string world = choose_world_path(c.world_arg, c.argv0, [&](const char* name) {
        asked.push_back(name);
        return c.files.count(name) != 0;
    });
    EXPECT_EQ(world, c.expected);
}

// For C:\GAMES\TOWN.EXE the folder goes at the last backslash and the extension at the last dot,
// which leaves TOWN and then TOWN.zzt. When both town.zzt and town.szt exist, the .zzt file wins.
// The emulator's own name never picks a world, even with kelo86.zzt present.
INSTANTIATE_TEST_SUITE_P(
    Table, WorldChoice,
    testing::Values(
        WorldCase{"ArgumentThatExists", "TOWN.ZZT", "/usr/bin/kelo86", {"TOWN.ZZT"}, "TOWN.ZZT"},
        WorldCase{"OwnNameRunsWithoutWorld", nullptr, "/usr/bin/kelo86", {"kelo86.zzt"}, ""},
        WorldCase{"OwnNameAnyCaseAndExtension", nullptr, "C:\\GAMES\\KELO86.EXE", {"KELO86.zzt"}, ""},
        WorldCase{"ExecutableNamesTheWorld", nullptr, "./town", {"town.zzt", "town.szt"}, "town.zzt"},
        WorldCase{"SuperZztWorldWhenNoZzt", nullptr, "/x/town.exe", {"town.szt"}, "town.szt"},
        WorldCase{"BackslashPath", nullptr, "C:\\GAMES\\TOWN.EXE", {"TOWN.zzt"}, "TOWN.zzt"},
        WorldCase{"OnlyTheLastDotIsCut", nullptr, "./my.town.exe", {"my.town.zzt"}, "my.town.zzt"},
        WorldCase{"MisspeltArgumentFallsBack", "TWON.ZZT", "./town", {"town.zzt"}, "town.zzt"},
        WorldCase{"MisspeltArgumentNothingFound", "TWON.ZZT", "./kelo", {}, ""},
        WorldCase{"NoWorldAnywhere", nullptr, "./caves", {}, ""},
        WorldCase{"NoArgumentVector", nullptr, nullptr, {}, ""}),
    [](const testing::TestParamInfo<WorldCase>& info) { return std::string(info.param.name); });

// Every name exists for this callback, so the 400-character argument itself is chosen, and its
// length shows the cut.
TEST(WorldChoice, LongNamesAreCutToTheBuffer) {
    std::string longname(400, 'a');
    std::string w = choose_world_path(longname.c_str(), "kelo86", [](const char*) { return true; });
    EXPECT_EQ(w.size(), size_t(WORLD_PATH_MAX));
}

// chosen is the result of the world choice, empty when nothing was found; an empty message means
// there is nothing to report.
struct MissingWorldMessageCase {
    const char* world_arg;
    const char* chosen;
    const char* game_default;
    const char* message;
};

class MissingWorldMessage : public testing::TestWithParam<MissingWorldMessageCase> {};

TEST_P(MissingWorldMessage, NamesTheAskedAndTheOpenedWorld) {
    const MissingWorldMessageCase& c = GetParam();
    EXPECT_EQ(missing_world_message(c.world_arg, c.chosen, c.game_default), c.message);
}

// A message is due only when a world was asked for and another one, or none, was chosen. With none
// chosen it names the game's default, or leaves the name out when that is empty too.
INSTANTIATE_TEST_SUITE_P(
    Worlds, MissingWorldMessage,
    testing::ValuesIn(std::vector<MissingWorldMessageCase>{
        {"NOSUCH.ZZT", "", "TOWN.ZZT",
         "world file not found: NOSUCH.ZZT; opening the game's default world TOWN.ZZT instead\n"},
        {"NOSUCH.ZZT", "", "",
         "world file not found: NOSUCH.ZZT; opening the game's default world instead\n"},
        {"TWON.ZZT", "town.zzt", "TOWN.ZZT", "world file not found: TWON.ZZT; opening town.zzt instead\n"},
        {"TOWN.ZZT", "TOWN.ZZT", "TOWN.ZZT", ""},
        {nullptr, "town.zzt", "TOWN.ZZT", ""},
        {nullptr, "", "TOWN.ZZT", ""},
    }),
    [](const testing::TestParamInfo<MissingWorldMessageCase>& info) {
        const auto& c = info.param;
        // A null argument must be replaced first, since a std::string cannot be made from it. The
        // index keeps the two NOSUCH.ZZT rows apart, which are otherwise equal in both parts.
        return numbered_test_name(info.index,
                                  std::string(c.world_arg ? c.world_arg : "no_world") + " " + c.chosen);
    });

TEST(MissingWorldMessage, LongNameThatExistsCountsAsFound) {
    // A long name that exists is cut to the buffer and still counts as found.
    const std::string longname(400, 'a');
    EXPECT_EQ(missing_world_message(longname.c_str(), longname.substr(0, WORLD_PATH_MAX), ""), "");
}

// has_args tells a command that ends in a space from one without any space; args is empty for
// both.
struct SplitCommandCase {
    const char* command;
    const char* file;
    const char* args;
    bool has_args;
};

class SplitCommand : public testing::TestWithParam<SplitCommandCase> {};

TEST_P(SplitCommand, FileAndArguments) {
    const SplitCommandCase& c = GetParam();
    CommandParts p = split_command(c.command);
    EXPECT_EQ(p.file, c.file);
    EXPECT_EQ(p.args, c.args);
    EXPECT_EQ(p.has_args, c.has_args);
}

// The cut is at the first space and the rest is kept as it is: "TOOL.COM a b  c" gives "a b  c"
// with its double space. A leading space therefore leaves the file name empty.
INSTANTIATE_TEST_SUITE_P(Commands, SplitCommand,
                         testing::ValuesIn(std::vector<SplitCommandCase>{
                             {"GAME.EXE", "GAME.EXE", "", false},
                             {"TOOL.COM /x", "TOOL.COM", "/x", true},
                             {"TOOL.COM a b  c", "TOOL.COM", "a b  c", true},
                             {"TOOL.COM ", "TOOL.COM", "", true},
                             {" LEAD", "", "LEAD", true},
                             {"", "", "", false}}),
                         [](const testing::TestParamInfo<SplitCommandCase>& info) {
                             // Test names must be unique and free of spaces, and one of the
                             // commands is empty, so the text alone would not do.
                             return numbered_test_name(info.index, info.param.command);
                         });

TEST(TestingKeys, QueuesKCAndEnterInOrder) {
    auto m = std::make_unique<Machine>();
    machine_init(m.get(), -1);
    queue_testing_keys(m.get());
    // An ASSERT, because the lines below read the first three entries. They start at index 0, as
    // the machine is fresh.
    ASSERT_EQ(key_buffer_count(m.get()), 3);
    EXPECT_EQ(m->key_buffer[0].character, 'k');
    EXPECT_EQ(m->key_buffer[0].scan, 0x25);
    EXPECT_EQ(m->key_buffer[1].character, 'c');
    EXPECT_EQ(m->key_buffer[1].scan, 0x2E);
    EXPECT_EQ(m->key_buffer[2].character, 0x0D);
    EXPECT_EQ(m->key_buffer[2].scan, 0x1C);
    EXPECT_EQ(m->held_key.scan, NO_KEY) << "each key is released right after its press";
}

// An earlier -e program runs to its end on the start-up thread, also when it
// waits for the timer (HLT, then polling the BIOS tick count), which has not
// been started at that point.
TEST(StartUpRun, ProgramWaitingForTicksRunsToItsEnd) {
    std::string guest = std::string(KELO_GUEST_DIR) + "/startup_wait_ticks.com";
    auto m = std::make_unique<Machine>();
    machine_init(m.get(), -1);
    ASSERT_GE(load_program(m.get(), guest.c_str(), nullptr), 0) << guest;
    // Measures real time, apart from the machine's own elapsed_ms; the two are checked against
    // different limits below.
    auto t0 = std::chrono::steady_clock::now();
    run_until_exit(m.get());
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // The word the guest program is expected to leave at 0000:0500 as the sign that it got to its
    // end.
    EXPECT_EQ(mem_read16(&m->cpu, 0, 0x500), 0xBEEF);
    // A BIOS tick lasts about 54.9 ms, so at least two ticks, 109.8 ms of machine time, must have
    // passed.
    EXPECT_GE(m->elapsed_ms, 2 * 54.9);
    EXPECT_LT(ms, 5000.0);
}

// SDL started as kelo86 starts it, with Kelo's handlers installed after it and
// audio opened later: the first signal is recorded, the second of the same
// kind ends the process at once. Each case runs in a child of its own.
class SecondStopSignal : public testing::TestWithParam<int> {};

TEST_P(SecondStopSignal, EndsTheProcess) {
    const int sig = GetParam();
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    // The child leaves through _exit on each path, so it runs none of the exit handlers inherited
    // from the parent and never returns into the test runner. Its exit code is the only report, so
    // GoogleTest assertions have no place here.
    if (pid == 0) {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        if (start_sdl() != 0) _exit(2);
        stop_signals_install();
        SDL_InitSubSystem(SDL_INIT_AUDIO);
        raise(sig);
        // raise returns only after the handler has run, so the recorded signal can be read at
        // once.
        if (stop_signal() != sig) _exit(3);
        raise(sig);
        _exit(4);  // still here after the second signal
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The second signal has to end the child through an exit with a status. A death by the
    // signal's default action fails here and is named.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), stop_signal_status(sig))
        << "2: no SDL, 3: first not recorded, 4: second ignored";
}

INSTANTIATE_TEST_SUITE_P(Signals, SecondStopSignal, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

// The start-up failures of the real binary, without a display: SDL's
// offscreen video driver stands in for one, and the error boxes, which cannot
// be shown, are written to stderr after the messages.
class Kelo86StartUpFailure : public testing::Test {
  protected:
    std::filesystem::path exe = std::filesystem::path(KELO_BINARY_DIR) / "kelo86";
    std::filesystem::path dir;
    void SetUp() override {
        // The skip returns from SetUp while dir is still empty. TearDown runs all the same, which
        // is why it checks for that before removing anything.
        if (!std::filesystem::exists(exe)) GTEST_SKIP() << "kelo86 not built at " << exe;
        dir = std::filesystem::temp_directory_path() / ("kelo_startup_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        // The expected messages contain this path. If the temporary folder is reached through a
        // symbolic link, the unresolved name could differ from the one the program prints.
        dir = std::filesystem::canonical(dir);
    }
    void TearDown() override {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    // Both strings go into the shell command unquoted: env may hold several NAME=value pairs, and
    // an argument with a space needs its own quotes, as in -e 'NOPE.COM /x'.
    ProgramResult run(const std::string& env, const std::string& args) {
        return run_program("env SDL_AUDIODRIVER=dummy " + env + " '" + exe.string() + "' " + args, dir);
    }
};

// first_lines is what must stand directly before the common "Could not load ZZT" line, and box is
// text that must follow later.
struct MissingGameOrProgramCase {
    const char* args;
    std::string first_lines;
    std::string box;
};

class MissingGameOrProgram : public Kelo86StartUpFailure,
                             public testing::WithParamInterface<MissingGameOrProgramCase> {};

TEST_P(MissingGameOrProgram, EndsWithItsMessages) {
    const MissingGameOrProgramCase& c = GetParam();
    ProgramResult r = run("SDL_VIDEODRIVER=offscreen", c.args);
    EXPECT_EQ(r.status, 1);
    std::string expected = c.first_lines + "Could not load ZZT from '" + dir.string() + "'!\n";
    // Finds where the messages begin, so that other output before them does no harm. Searching for
    // just the first five characters, such as "Could", lets a wrong continuation fail in the
    // comparison below, which shows both texts.
    size_t at = r.err.find(c.first_lines.empty() ? "Could not load ZZT" : c.first_lines.substr(0, 5));
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(at, expected.size()), expected) << r.err;
    // The search starts behind the compared lines, so the box text has to come after them and not
    // merely somewhere in the output.
    EXPECT_NE(r.err.find(c.box, at + expected.size()), std::string::npos) << r.err;
}

// In the last row the arguments are printed first, as '/x' on a line of its own, then the failed
// program, then the game. The "Could not load ZZT" line is expected even when an -e program was
// the one missing.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, MissingGameOrProgram,
    testing::ValuesIn(std::vector<MissingGameOrProgramCase>{
        {"", "", "ZZT.EXE not found: ZZT.EXE not found. Is your downloaded game package complete?\n\n"},
        {"TOWN.ZZT", "", "ZZT.EXE not found: "},
        {"-e NOPE.COM", "Could not load NOPE.COM!\n",
         "Missing executable: Requested executable not found. Is your downloaded game package complete?\n\n"},
        {"-e 'NOPE.COM /x'", "'/x'\nCould not load NOPE.COM!\n", "Missing executable: "},
    }),
    [](const testing::TestParamInfo<MissingGameOrProgramCase>& info) {
        return numbered_test_name(info.index, info.param.args);
    });

TEST_F(Kelo86StartUpFailure, EarlierProgramMissingStopsBeforeTheLast) {
    // The first command is missing: nothing runs, the second is never looked at.
    ProgramResult r = run("SDL_VIDEODRIVER=offscreen", "-e NOPE.COM -e ALSO.COM");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Could not load NOPE.COM!\n"), std::string::npos) << r.err;
    // The second name must not appear anywhere in stderr, neither in an error nor in a box.
    EXPECT_EQ(r.err.find("ALSO.COM"), std::string::npos) << r.err;
}

// SDL_Init fails for a driver name it does not know. The run must end there with status 1, so no
// message about loading the game may follow.
TEST_F(Kelo86StartUpFailure, SdlThatCannotStart) {
    ProgramResult r = run("SDL_VIDEODRIVER=no-such-driver", "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("SDL_Init failed! "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Error: Could not initialize SDL!\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Could not load ZZT"), std::string::npos) << r.err;
}

}  // namespace
