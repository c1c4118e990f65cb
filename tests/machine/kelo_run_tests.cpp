// The kelo-run tool as a user runs it: its exit statuses, --screen output,
// --keys typing, --seconds, --turbo and the usage message.
#include <gtest/gtest.h>
#include <signal.h>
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

// What one kelo-run left behind. A status of -1 means the shell could not be started or did not
// exit normally; a real exit status lies in 0 to 255, so the two cannot be confused.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
    // Blank rows are kept as empty strings, and a final newline adds no extra entry: "a\n\nb\n"
    // gives three lines.
    std::vector<std::string> lines;  // stdout split at newlines
};

// Makes one shell word of any text. Nothing is special between single quotes except the quote
// itself, so each one closes the string, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'. The key scripts need this, since their backslashes, braces and blanks must reach
// kelo-run unchanged.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string guest(const char* name) { return std::string(KELO_GUEST_DIR) + "/" + name + ".com"; }

// Gives every test its own folder, named after the process id and the test, so test processes
// running side by side do not share files. kelo-run is started in that folder and its standard
// error lands there too.
class KeloRun : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kelo_run_" + std::to_string(getpid()) + "_" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can come round again, so a folder left by a run that never reached TearDown
        // is emptied first.
        fs::remove_all(dir_);
        // A parameterized test's name contains a slash, which makes the path one level deeper;
        // create_directories builds both levels.
        fs::create_directories(dir_);
        // A fatal failure in SetUp keeps the test body from running, so a missing binary is
        // reported once, with its cause.
        ASSERT_TRUE(fs::exists(binary())) << binary() << " is missing: build the kelo-run target";
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string binary() { return std::string(KELO_BINARY_DIR) + "/kelo-run"; }

    // Runs kelo-run with args (each quoted) in the test's folder.
    ToolRun run(const std::vector<std::string>& args) {
        // The && means kelo-run starts only if the folder change worked. Bare program names in
        // args, such as HELLO.COM, are therefore looked up in the test's folder.
        std::string command = "cd " + quote(dir_.string()) + " && " + quote(binary());
        for (const std::string& a : args) command += " " + quote(a);
        const fs::path err_file = dir_ / "stderr.txt";
        // popen hands back standard output only. Sending standard error to a file keeps the two
        // apart, and with a single pipe to drain the child cannot block on the other one.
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
        // pclose waits for the command to end, so it must come before err_file is read; otherwise
        // the last messages could be missing.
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

// A guest that fails to open a file in a loop: its line once with the count
// of its repeats, and the run reaches its time limit also when standard
// error is a pipe nobody reads.
TEST_F(KeloRun, AFloodOfOneLineIsCountedAndNeverBlocksTheRun) {
    ToolRun r = run({"--seconds=0.2", guest("dos_open_missing_loop")});
    EXPECT_EQ(r.status, 3) << r.err.substr(0, 1000);
    const std::string line = "open: file not found: NOPE.TXT\n";
    ASSERT_NE(r.err.find(line), std::string::npos) << r.err.substr(0, 1000);
    // The search restarts one character after the first hit. The ASSERT above has to come first:
    // with no hit, npos + 1 wraps to 0 and this check would pass without proving anything.
    EXPECT_EQ(r.err.find(line, r.err.find(line) + 1), std::string::npos) << "said once";
    EXPECT_NE(r.err.find("… repeated "), std::string::npos) << r.err.substr(0, 1000);
    // The line is 31 bytes long, so 33 uncounted copies (1023 bytes) would already break this
    // bound.
    EXPECT_LT(r.err.size(), 1000u);

    // run() sends standard error to a file, which never fills up, so this half forks by hand and
    // gives the child a pipe. The parent keeps the read end open without reading: once it were
    // closed, writes would fail instead of blocking and the test would prove nothing.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string program = guest("dos_open_missing_loop");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child leaves through _exit, so it never returns into the test framework or runs
        // TearDown on the folder the parent still uses.
        if (chdir(dir_.c_str()) != 0 || dup2(fds[1], 2) < 0) _exit(126);
        execl(binary().c_str(), "kelo-run", "--seconds=0.2", program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    int status = 0;
    bool ended = false;
    // 600 polls of 100 ms allow 60 s. WNOHANG makes waitpid return 0 while the child runs, so a
    // blocked child cannot hang the test as well.
    for (int i = 0; i < 600 && !ended; i++) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) usleep(100000);
    }
    // The child is killed and reaped before the assertions below, because a failing ASSERT returns
    // at once and would leave it running.
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(fds[0]);
    ASSERT_TRUE(ended) << "still running after 60 s with standard error unread";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST_F(KeloRun, ScreenPrintsTheGuestsOutputAsUtf8AndExitsZero) {
    ToolRun r = run({"--screen", guest("headless_hello")});
    EXPECT_EQ(r.status, 0) << r.err;
    // Every screen row counts, blank ones included, so the empty last row must end in a newline
    // too; without it getline would yield 24 entries.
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
    // The extra words must not be taken for options or programs. Only the unchanged greeting is
    // checked, not the tail the guest receives.
    ToolRun r = run({"--screen", "HELLO.COM", "ignored", "tail"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0], "Hello from the headless PC");
}

TEST_F(KeloRun, KeysAreTypedIntoTheGuest) {
    // The doubled backslashes are for C++; kelo-run receives \r and \e and turns them into keys
    // itself.
    ToolRun r = run({"--screen", "--keys=hi{LEFT}{f1}\\r\\e", guest("headless_keys")});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.lines.empty());
    // Each pair is scan code and character in hexadecimal: h is 23/68, while the arrow and
    // function keys carry character 00. The lower-case {f1} shows that key names ignore case here.
    EXPECT_EQ(r.lines[0], "23/68 17/69 4B/00 3B/00 1C/0D 01/1B");
}

// headless_keytimes prints "TTTT:CC:FF " per key: the BIOS tick count when
// the key was read, its character and the shift state right after.
std::vector<std::string> words(const std::vector<std::string>& lines) {
    // Splitting at blanks also drops the padding after each entry. An entry takes 11 columns, so
    // seven fit on an 80-column row (77); an eighth would be cut by the row's end and come back as
    // two words.
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        std::stringstream ss(line);
        for (std::string w; ss >> w;) out.push_back(w);
    }
    return out;
}

TEST_F(KeloRun, KeyIntervalAndWaitsSetWhenKeysArrive) {
    // A wait is added to the normal interval: c comes at 1550 + 1100 + 550 = 3200 ms. At about
    // 54.92 ms per tick that is 58.3, so the guest reads tick 58, 003A.
    ToolRun r = run({"--screen", "--key-interval=550", "--key-jitter=0", "--keys=ab{WAIT=1100}c\\e",
                     guest("headless_keytimes")});
    EXPECT_EQ(r.status, 0) << r.err;
    // 1000, 1550, 3200 and 3750 ms: ticks 18, 28, 58 and 68.
    EXPECT_EQ(words(r.lines),
              (std::vector<std::string>{"0012:61:00", "001C:62:00", "003A:63:00", "0044:1B:00"}));
}

TEST_F(KeloRun, JitterComesFromTheSeed) {
    auto ticks = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"--screen", "--key-interval=550", "--keys=abcdef\\e"};
        args.insert(args.end(), extra.begin(), extra.end());
        // The program goes last, since words after it would become its command tail instead of
        // options.
        args.push_back(guest("headless_keytimes"));
        ToolRun r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return words(r.lines);
    };
    const std::vector<std::string> exact = ticks({"--key-jitter=0"});
    const std::vector<std::string> first = ticks({});
    ASSERT_EQ(first.size(), 7u);
    EXPECT_EQ(ticks({"--seed=1"}), first) << "seed 1 is the default";
    EXPECT_EQ(ticks({}), first) << "the same seed gives the same run";
    EXPECT_NE(first, exact) << "the default jitter moves keys";
    EXPECT_NE(ticks({"--seed=2"}), first);
    for (size_t i = 1; i < first.size(); i++) {
        // 550 ms give or take 137.5 ms is 7.5 to 12.5 ticks. The guest sees whole ticks only, so
        // the difference between two readings can be anything from 7 to 13.
        const int gap =
            std::stoi(first[i].substr(0, 4), nullptr, 16) - std::stoi(first[i - 1].substr(0, 4), nullptr, 16);
        EXPECT_GE(gap, 7) << "a quarter of 550 ms at most either way: " << first[i];
        EXPECT_LE(gap, 13) << first[i];
    }
}

TEST_F(KeloRun, ShiftIsHeldForTheNextKeyOnly) {
    // The first arrow is released at 1250 ms, so the second comes at 1250 + 550 = 1800 ms, tick 32
    // (0020). The last field falls from 02 to 00 between them, which shows the shift was let go.
    ToolRun r = run({"--screen", "--key-interval=550", "--key-jitter=0", "--keys={SHIFT}{UP}{UP}\\e",
                     guest("headless_keytimes")});
    EXPECT_EQ(r.status, 0) << r.err;
    // The shifted key is held 250 ms; the next key comes an interval after
    // its release: 1000, 1800 and 2350 ms.
    EXPECT_EQ(words(r.lines), (std::vector<std::string>{"0012:00:02", "0020:00:00", "002A:1B:00"}));
}

TEST_F(KeloRun, TimeLimitStopsAWaitingGuestWithStatusThree) {
    // With no \e among the keys the guest goes on waiting, so only the limit ends it. The screen
    // is still printed with status 3.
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
    // The guest prints its count in hexadecimal. Turbo must stay below half, not merely below, so
    // a small difference does not pass: against 1000, 07FF passes and 0800 fails.
    EXPECT_LT(turbo_polls * 2, normal_polls) << normal.lines[0] << " vs " << turbo.lines[0];
}

// Status 1 is kept for a program that cannot be loaded, apart from 2 for bad options and 3 for the
// time limit.
TEST_F(KeloRun, MissingProgramExitsOneWithAMessage) {
    ToolRun r = run({"--screen", "NOSUCH.EXE"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot load NOSUCH.EXE: no such file"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "no screen for a program that never ran";
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores. The problem is a piece of text that standard error must contain.
struct BadOptionCase {
    const char* name;
    std::vector<std::string> args;
    const char* problem;
};

class KeloRunBadOptions : public KeloRun, public testing::WithParamInterface<BadOptionCase> {};

TEST_P(KeloRunBadOptions, PrintUsageAndExitTwo) {
    std::vector<std::string> args = GetParam().args;
    for (std::string& a : args) {
        // Only an argument that is exactly GUEST is replaced. A real program is given so that the
        // option is the one thing wrong with the command line.
        if (a == "GUEST") a = guest("headless_hello");
    }
    ToolRun r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(GetParam().problem), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Usage: "), std::string::npos) << r.err;
    // Loading this guest prints "wrote ", as the --screen test above checks, so its absence shows
    // the options were refused before the load.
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
        BadOptionCase{"BadEscape", {"--keys=\\q", "GUEST"}, "unknown escape \\q"},
        BadOptionCase{"BadWait", {"--keys={WAIT=x}a", "GUEST"}, "{WAIT=x} needs milliseconds"},
        BadOptionCase{"IntervalZero", {"--key-interval=0", "GUEST"}, "--key-interval needs milliseconds"},
        BadOptionCase{"JitterNegative", {"--key-jitter=-1", "GUEST"}, "--key-jitter needs milliseconds"},
        BadOptionCase{"SeedFraction", {"--seed=1.5", "GUEST"}, "--seed needs a whole number"}),
    [](const testing::TestParamInfo<BadOptionCase>& info) { return std::string(info.param.name); });

TEST_F(KeloRun, HelpGoesToStdoutWithStatusZero) {
    ToolRun r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(r.out.rfind("Usage: ", 0), 0u) << r.out;
}

}  // namespace

namespace {

// The game itself, from the shared guest folder, copied into the test folder
// (it writes its configuration and high scores next to the worlds).
TEST_F(KeloRun, ZztAnswersItsSetUpQuestionsAndShowsTheTitleScreen) {
    const fs::path zzt = fs::path(KELO_SHARED_DIR) / "guests" / "zzt";
    if (!fs::exists(zzt / "ZZT.EXE")) GTEST_SKIP() << "ZZT.EXE not found in " << zzt;
    for (const auto& entry : fs::directory_iterator(zzt)) {
        // copy_file throws for anything but a regular file, so the shared folder must not contain
        // subfolders.
        fs::copy_file(entry.path(), dir_ / entry.path().filename());
        // A copy can inherit read-only permissions from the shared folder, and the game has to
        // write here. The add option leaves the other permission bits alone.
        fs::permissions(dir_ / entry.path().filename(), fs::perms::owner_write, fs::perm_options::add);
    }
    ToolRun r = run({"--seconds=10", "--keys=kc\\r", "--screen", "ZZT.EXE"});
    EXPECT_EQ(r.status, 3) << "the game is still running: " << r.err;
    const std::string screen = r.out;
    EXPECT_NE(screen.find("Pick a command:"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Town of ZZT"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\u2592"), std::string::npos) << "box and shade characters arrive as UTF-8";
}

// Typed at a person's pace with no pauses, right after the set-up answers:
// the title screen, then P starts Town (as in the window). Both with and
// without turbo, and with other seeds of the typing jitter.
struct ZztTypingCase {
    const char* name;
    std::vector<std::string> options;
};

// Takes run() and the test folder from KeloRun, and GetParam() from the parameter interface.
class KeloRunZztTyping : public KeloRun, public testing::WithParamInterface<ZztTypingCase> {};

TEST_P(KeloRunZztTyping, SpacesThenPStartTown) {
    const fs::path zzt = fs::path(KELO_SHARED_DIR) / "guests" / "zzt";
    if (!fs::exists(zzt / "ZZT.EXE")) GTEST_SKIP() << "ZZT.EXE not found in " << zzt;
    for (const auto& entry : fs::directory_iterator(zzt)) {
        fs::copy_file(entry.path(), dir_ / entry.path().filename());
        fs::permissions(dir_ / entry.path().filename(), fs::perms::owner_write, fs::perm_options::add);
    }
    // Each call is a new process that starts the game from the beginning, so the keys must include
    // the set-up answers every time.
    auto play = [&](const std::string& keys, const char* seconds) {
        std::vector<std::string> args = GetParam().options;
        args.insert(args.end(),
                    {std::string("--seconds=") + seconds, "--keys=" + keys, "--screen", "ZZT.EXE"});
        return run(args);
    };
    // The screen is printed only when a run ends, so one run cannot show both the title and the
    // town. The second run types the same keys plus p and gets longer to finish.
    const ToolRun title = play("kc\\r               ", "4");
    EXPECT_EQ(title.status, 3) << title.err;
    EXPECT_NE(title.out.find("Pick a command:"), std::string::npos) << title.out;
    const ToolRun town = play("kc\\r               p", "25");
    EXPECT_EQ(town.status, 3) << town.err;
    EXPECT_NE(town.out.find("Health:100"), std::string::npos) << town.out;
    // The title's prompt must be gone as well, which shows the game moved on from the title
    // screen.
    EXPECT_EQ(town.out.find("Pick a command:"), std::string::npos) << town.out;
}

INSTANTIATE_TEST_SUITE_P(Typing, KeloRunZztTyping,
                         testing::Values(ZztTypingCase{"Defaults", {}}, ZztTypingCase{"Turbo", {"--turbo"}},
                                         ZztTypingCase{"Seed2", {"--seed=2"}},
                                         ZztTypingCase{"TurboSeed3", {"--turbo", "--seed=3"}}),
                         [](const testing::TestParamInfo<ZztTypingCase>& info) {
                             // Yields names such as
                             // Typing/KeloRunZztTyping.SpacesThenPStartTown/Seed2, so a failing
                             // set of options can be run alone with a filter.
                             return std::string(info.param.name);
                         });

}  // namespace
