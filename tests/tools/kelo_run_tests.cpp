// The kelo-run tool as a user runs it: its exit statuses, --screen output,
// --keys typing, --seconds, --turbo, the usage message, and the console copy,
// --stdin and --exit-code with C programs built by bcc.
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

#include "machine/recording.h"
#include "machine/sha256.h"
#include "support/command_run.h"
#include "support/test_rows.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun : CommandRun {
    std::vector<std::string> lines;  // stdout split at newlines
};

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

    // Runs kelo-run with args (each quoted) in the test's folder, with
    // stdin_text as its standard input (or the test runner's when null), never
    // with the user's own kelo.conf.
    ToolRun run(const std::vector<std::string>& args, const std::string* stdin_text = nullptr) {
        std::string command = "XDG_CONFIG_HOME=/nonexistent/kelo-tests " + shell_quote(binary());
        for (const std::string& a : args) command += " " + shell_quote(a);
        if (stdin_text) {
            const fs::path in_file = dir_ / "stdin.txt";
            std::ofstream(in_file, std::ios::binary) << *stdin_text;
            command += " <" + shell_quote(in_file.string());
        }
        ToolRun r;
        static_cast<CommandRun&>(r) = run_command_in(dir_, command, dir_ / "stderr.txt");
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
    EXPECT_EQ(r.err.find(line, r.err.find(line) + 1), std::string::npos) << "said once";
    EXPECT_NE(r.err.find("… repeated "), std::string::npos) << r.err.substr(0, 1000);
    EXPECT_LT(r.err.size(), 1000u);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string program = guest("dos_open_missing_loop");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir_.c_str()) != 0 || dup2(fds[1], 2) < 0) _exit(126);
        execl(binary().c_str(), "kelo-run", "--seconds=0.2", program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 600 && !ended; i++) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) usleep(100000);
    }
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
    ToolRun r = run({"--screen", "--no-console", guest("headless_hello")});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 25u) << r.out;
    EXPECT_EQ(r.lines[0], "Hello from the headless PC");
    EXPECT_EQ(r.lines[3], "     \u263A\u2588\u2591");
    EXPECT_EQ(r.lines[24], "");
    EXPECT_NE(r.err.find("wrote "), std::string::npos) << "the machine's own messages go to stderr";
}

TEST_F(KeloRun, WithoutScreenOrConsoleNothingIsPrinted) {
    ToolRun r = run({"--no-console", guest("headless_hello")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(KeloRun, ProgramIsFoundInTheCurrentDirectoryWithItsTail) {
    fs::copy_file(guest("headless_hello"), dir_ / "HELLO.COM");
    ToolRun r = run({"--screen", "--no-console", "HELLO.COM", "ignored", "tail"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0], "Hello from the headless PC");
}

// As DOS names files: the letter case of the name given does not matter, in
// any component of the path; an exact match still comes first.
class KeloRunLetterCase : public KeloRun, public testing::WithParamInterface<const char*> {
  protected:
    void SetUp() override {
        KeloRun::SetUp();
        fs::create_directories(dir_ / "Games" / "ZZT");
        fs::copy_file(guest("headless_hello"), dir_ / "Games" / "ZZT" / "HELLO.COM");
    }
};

TEST_P(KeloRunLetterCase, ProgramNameIsFoundWhateverItsLetterCase) {
    ToolRun r = run({"--screen", "--no-console", std::string("games/zzt/") + GetParam()});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0], "Hello from the headless PC");
}

INSTANTIATE_TEST_SUITE_P(Names, KeloRunLetterCase, testing::Values("hello.com", "Hello.Com", "HELLO.COM"),
                         TextRowName());

TEST_F(KeloRun, ProgramNameWithAnotherExtensionIsNotFound) {
    fs::create_directories(dir_ / "Games" / "ZZT");
    fs::copy_file(guest("headless_hello"), dir_ / "Games" / "ZZT" / "HELLO.COM");
    ToolRun r = run({"games/zzt/hello.exe"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot load games/zzt/hello.exe: no such file"), std::string::npos) << r.err;
}

TEST_F(KeloRun, KeysAreTypedIntoTheGuest) {
    ToolRun r = run({"--screen", "--no-console", "--keys=hi{LEFT}{f1}\\r\\e", guest("headless_keys")});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0], "23/68 17/69 4B/00 3B/00 1C/0D 01/1B");
}

// headless_keytimes prints "TTTT:CC:FF " per key: the BIOS tick count when
// the key was read, its character and the shift state right after.
std::vector<std::string> words(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        std::stringstream ss(line);
        for (std::string w; ss >> w;) out.push_back(w);
    }
    return out;
}

TEST_F(KeloRun, KeyIntervalAndWaitsSetWhenKeysArrive) {
    ToolRun r = run({"--screen", "--no-console", "--key-interval=550", "--key-jitter=0",
                     "--keys=ab{WAIT=1100}c\\e", guest("headless_keytimes")});
    EXPECT_EQ(r.status, 0) << r.err;
    // 1000, 1550, 3200 and 3750 ms: ticks 18, 28, 58 and 68.
    EXPECT_EQ(words(r.lines),
              (std::vector<std::string>{"0012:61:00", "001C:62:00", "003A:63:00", "0044:1B:00"}));
}

TEST_F(KeloRun, JitterComesFromTheSeed) {
    auto ticks = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"--screen", "--no-console", "--key-interval=550",
                                         "--keys=abcdef\\e"};
        args.insert(args.end(), extra.begin(), extra.end());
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
        const int gap =
            std::stoi(first[i].substr(0, 4), nullptr, 16) - std::stoi(first[i - 1].substr(0, 4), nullptr, 16);
        EXPECT_GE(gap, 7) << "a quarter of 550 ms at most either way: " << first[i];
        EXPECT_LE(gap, 13) << first[i];
    }
}

TEST_F(KeloRun, ShiftIsHeldForTheNextKeyOnly) {
    ToolRun r = run({"--screen", "--no-console", "--key-interval=550", "--key-jitter=0",
                     "--keys={SHIFT}{UP}{UP}\\e", guest("headless_keytimes")});
    EXPECT_EQ(r.status, 0) << r.err;
    // The shifted key is held 250 ms; the next key comes an interval after
    // its release: 1000, 1800 and 2350 ms.
    EXPECT_EQ(words(r.lines), (std::vector<std::string>{"0012:00:02", "0020:00:00", "002A:1B:00"}));
}

TEST_F(KeloRun, TimeLimitStopsAWaitingGuestWithStatusThree) {
    ToolRun r = run({"--screen", "--no-console", "--seconds=2", "--keys=ab", guest("headless_keys")});
    EXPECT_EQ(r.status, 3) << r.err;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0], "1E/61 30/62") << "keys typed before the limit arrived";
}

TEST_F(KeloRun, TimeLimitStopsASpinningGuest) {
    ToolRun r = run({"--seconds=0.5", guest("headless_spin")});
    EXPECT_EQ(r.status, 3) << r.err;
}

TEST_F(KeloRun, TurboFitsFewerGuestPollsIntoEachTick) {
    ToolRun normal = run({"--screen", "--no-console", guest("headless_idle")});
    ToolRun turbo = run({"--screen", "--no-console", "--turbo", guest("headless_idle")});
    ASSERT_EQ(normal.status, 0) << normal.err;
    ASSERT_EQ(turbo.status, 0) << turbo.err;
    ASSERT_FALSE(normal.lines.empty());
    ASSERT_FALSE(turbo.lines.empty());
    const unsigned long normal_polls = std::stoul(normal.lines[0], nullptr, 16);
    const unsigned long turbo_polls = std::stoul(turbo.lines[0], nullptr, 16);
    EXPECT_LT(turbo_polls * 2, normal_polls) << normal.lines[0] << " vs " << turbo.lines[0];
}

TEST_F(KeloRun, MissingProgramExitsOneWithAMessage) {
    ToolRun r = run({"--screen", "--no-console", "NOSUCH.EXE"});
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
        BadOptionCase{"BadEscape", {"--keys=\\q", "GUEST"}, "unknown escape \\q"},
        BadOptionCase{"BadWait", {"--keys={WAIT=x}a", "GUEST"}, "{WAIT=x} needs milliseconds"},
        BadOptionCase{"IntervalZero", {"--key-interval=0", "GUEST"}, "--key-interval needs milliseconds"},
        BadOptionCase{"JitterNegative", {"--key-jitter=-1", "GUEST"}, "--key-jitter needs milliseconds"},
        BadOptionCase{"SeedFraction", {"--seed=1.5", "GUEST"}, "--seed needs a whole number"}),
    [](const testing::TestParamInfo<BadOptionCase>& info) { return std::string(info.param.name); });

TEST_F(KeloRun, ConsoleOutputIsCopiedBeforeTheScreen) {
    ToolRun r = run({"--screen", guest("headless_hello")});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 26u) << r.out;
    // The text it wrote through DOS first, as written (CR LF), then the 25
    // rows of the screen, which also hold what it put into video memory.
    EXPECT_EQ(r.lines[0], "Hello from the headless PC\r");
    EXPECT_EQ(r.lines[1], "Hello from the headless PC");
    EXPECT_EQ(r.lines[4], "     \u263A\u2588\u2591");
}

TEST_F(KeloRun, HelpGoesToStdoutWithStatusZero) {
    ToolRun help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: ", 0), 0u) << help.out;
    ToolRun h = run({"-h"});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out, help.out) << "-h is --help";
}

TEST_F(KeloRun, VersionNamesTheProjectVersion) {
    ToolRun r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("kelo-run ") + KELO_PROJECT_VERSION + "\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace

namespace {

// The game itself, from the shared guest folder, copied into the test folder
// (it writes its configuration and high scores next to the worlds).
TEST_F(KeloRun, ZztAnswersItsSetUpQuestionsAndShowsTheTitleScreen) {
    const fs::path zzt = fs::path(KELO_SHARED_DIR) / "guests" / "zzt";
    if (!fs::exists(zzt / "ZZT.EXE")) GTEST_SKIP() << "ZZT.EXE not found in " << zzt;
    for (const auto& entry : fs::directory_iterator(zzt)) {
        fs::copy_file(entry.path(), dir_ / entry.path().filename());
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

class KeloRunZztTyping : public KeloRun, public testing::WithParamInterface<ZztTypingCase> {};

TEST_P(KeloRunZztTyping, SpacesThenPStartTown) {
    const fs::path zzt = fs::path(KELO_SHARED_DIR) / "guests" / "zzt";
    if (!fs::exists(zzt / "ZZT.EXE")) GTEST_SKIP() << "ZZT.EXE not found in " << zzt;
    for (const auto& entry : fs::directory_iterator(zzt)) {
        fs::copy_file(entry.path(), dir_ / entry.path().filename());
        fs::permissions(dir_ / entry.path().filename(), fs::perms::owner_write, fs::perm_options::add);
    }
    auto play = [&](const std::string& keys, const char* seconds) {
        std::vector<std::string> args = GetParam().options;
        args.insert(args.end(),
                    {std::string("--seconds=") + seconds, "--keys=" + keys, "--screen", "ZZT.EXE"});
        return run(args);
    };
    const ToolRun title = play("kc\\r               ", "4");
    EXPECT_EQ(title.status, 3) << title.err;
    EXPECT_NE(title.out.find("Pick a command:"), std::string::npos) << title.out;
    const ToolRun town = play("kc\\r               p", "25");
    EXPECT_EQ(town.status, 3) << town.err;
    EXPECT_NE(town.out.find("Health:100"), std::string::npos) << town.out;
    EXPECT_EQ(town.out.find("Pick a command:"), std::string::npos) << town.out;
}

INSTANTIATE_TEST_SUITE_P(Typing, KeloRunZztTyping,
                         testing::Values(ZztTypingCase{"Defaults", {}}, ZztTypingCase{"Turbo", {"--turbo"}},
                                         ZztTypingCase{"Seed2", {"--seed=2"}},
                                         ZztTypingCase{"TurboSeed3", {"--turbo", "--seed=3"}}),
                         [](const testing::TestParamInfo<ZztTypingCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

namespace {

// C programs compiled by bcc -Md (tests/guests/c): the C library's own
// start-up (AH=4Ah), its stdout and stdin on handles 0 and 1, its files, its
// heap and DOS blocks, its exit codes. The expected outputs are what DOSBox
// (machine=ega) gives for the same programs with their output redirected
// to a file, but for the count of 64 KB DOS blocks, which depends on the
// memory DOS leaves free.
class KeloRunC : public KeloRun {
  protected:
    void SetUp() override {
        KeloRun::SetUp();
        if (!fs::exists(guest("c_hello"))) GTEST_SKIP() << "the C guests were not built: bcc is missing";
    }
    // A C guest with --exit-code; every run must end cleanly, with no call
    // Kelo does not provide.
    ToolRun run_c(const char* name, std::vector<std::string> extra = {},
                  const std::string* stdin_text = nullptr) {
        std::vector<std::string> args = {"--exit-code"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(guest(name));
        ToolRun r = run(args, stdin_text);
        EXPECT_EQ(r.err.find("unimplemented"), std::string::npos) << r.err;
        return r;
    }
};

TEST_F(KeloRunC, HelloAndPrintfOfNumbers) {
    ToolRun hello = run_c("c_hello");
    EXPECT_EQ(hello.status, 0) << hello.err;
    EXPECT_EQ(hello.out, "Hello, world!\r\n");
    ToolRun numbers = run_c("c_printf");
    EXPECT_EQ(numbers.status, 0) << numbers.err;
    // %X is not in this C library's printf: it prints 0 and leaves its
    // argument to the %o after it, in DOSBox too.
    EXPECT_EQ(numbers.out,
              "0 42 -32768\r\n"
              "65535 beef 0 145376\r\n"
              "[   42] [42   ] [00042]\r\n"
              "123456789 -123456789 7fffffff\r\n"
              "DOS done\r\n"
              "1:1 10:100 100:0 1000:960 \r\n");
}

TEST_F(KeloRunC, LinesFromStandardInput) {
    const std::string expected =
        "Type lines:\r\n1 (3): abc\r\n2 (11): hello world\r\n3 (0): \r\n4 (4): last\r\n4 lines\r\n";
    // Unix lines arrive as DOS lines; DOS lines stay as they are; the last
    // line needs no line end.
    const std::string unix_lines = "abc\nhello world\n\nlast";
    const std::string dos_lines = "abc\r\nhello world\r\n\r\nlast";
    for (const std::string* in : {&unix_lines, &dos_lines}) {
        ToolRun r = run_c("c_lines", {"--stdin"}, in);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
    }
    // Without --stdin the keyboard is the input: nothing typed, the program
    // waits until the time limit.
    ToolRun waiting = run_c("c_lines", {"--seconds=3"}, &unix_lines);
    EXPECT_EQ(waiting.status, 3);
    EXPECT_EQ(waiting.out, "Type lines:\r\n");
}

TEST_F(KeloRunC, LinesTypedAreEchoedAndEdited) {
    // Backspace takes back a character, Esc the whole line so far; Ctrl+Z
    // and Enter end the input for this program.
    ToolRun r = run_c("c_lines", {"--seconds=20",
                                  "--keys=hi\\r{WAIT=300}thre\\b\\bREE\\r"
                                  "oops\\enew\\r{CTRL}z\\r"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Type lines:\r\n"
              "hi\r\n1 (2): hi\r\n"
              "thre\b \b\b \bREE\r\n2 (5): thREE\r\n"
              "oops\\\r\nnew\r\n3 (3): new\r\n"
              "\u2192\r\n3 lines\r\n");
}

TEST_F(KeloRunC, FilesWrittenReadSeekedAndCopied) {
    ToolRun r = run_c("c_files");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "5 lines\r\n"
              "at 8: [line 22] now at 15\r\n"
              "last 8: 8 [line 55\r\n]\r\n"
              "copied 40 bytes\r\n"
              "missing: not found\r\n");
    // The C library spells the names in lower case.
    std::ifstream numbers(dir_ / "numbers.txt", std::ios::binary), copy(dir_ / "copy.txt", std::ios::binary);
    std::stringstream a, b;
    a << numbers.rdbuf();
    b << copy.rdbuf();
    EXPECT_EQ(a.str(), "line 11\nline 22\nline 33\nline 44\nline 55\n");
    EXPECT_EQ(b.str(), "line 11.line 22.line 33.line 44.line 55.");
}

TEST_F(KeloRunC, MemoryRunsOutAndComesBack) {
    ToolRun r = run_c("c_memory");
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 2u) << r.out;
    EXPECT_EQ(r.lines[0], "heap: 62 then 62 chunks of 1000 bytes\r");
    // The program keeps its 64 KB data segment (and code) below; the 736 KB
    // up to B800h hold 10 more blocks of 64 KB and their control blocks,
    // however the ones before were freed. (DOSBox, with DOS itself in its
    // 640 KB, gives 8.)
    EXPECT_EQ(r.lines[1], "dos: 10, 10, 10 blocks of 64 KB\r");
}

struct ExitCase {
    const char* argument;
    int status;
};

class KeloRunExitCode : public KeloRunC, public testing::WithParamInterface<ExitCase> {};

TEST_P(KeloRunExitCode, ReachesTheShell) {
    const ExitCase& c = GetParam();
    ToolRun r = run({"--exit-code", guest("c_exit"), c.argument});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out,
              std::string("exit ") + (c.status == 0 && c.argument[0] == '2' ? "256" : c.argument) + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Codes, KeloRunExitCode,
                         testing::Values(ExitCase{"0", 0}, ExitCase{"1", 1}, ExitCase{"42", 42},
                                         ExitCase{"255", 255}, ExitCase{"256", 0}),
                         [](const testing::TestParamInfo<ExitCase>& info) {
                             return std::string("exit_") + info.param.argument;
                         });

// Without --exit-code an ended program is status 0.
TEST_F(KeloRunC, WithoutExitCodeAnEndedProgramIsStatusZero) {
    EXPECT_EQ(run({guest("c_exit"), "42"}).status, 0);
}

TEST_F(KeloRun, ExitCodeOfAMachineStoppedWithoutADosExitIsFour) {
    ToolRun stopped = run({"--exit-code", guest("dos_breakpoint")});
    EXPECT_EQ(stopped.status, 4) << stopped.err;
    EXPECT_EQ(stopped.out, "stopping\r\n");
    EXPECT_EQ(run({guest("dos_breakpoint")}).status, 0) << "without --exit-code: it ended";
}

// --record and --replay on a guest (no shared files needed): the replay
// prints the recorded run's screen, a recording cut off by a crash replays
// with a warning, a replay that ends elsewhere than the recording says so with
// status 5, and the options that would change a replay are refused. --frames
// writes a PNG per tick that changed the screen.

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

    CommandRun run(const std::string& args) {
        return run_command_in(dir_, "'" + std::string(KELO_BINARY_DIR) + "/kelo-run' " + args,
                              dir_ / "stderr.txt");
    }

    fs::path dir_;
};

TEST_F(KeloRunReplay, AReplayPrintsTheRecordedScreenAndACutOffOneReplaysWithAWarning) {
    const CommandRun rec =
        run("--record=mix.krec --keys='hello {SHIFT}w' --key-jitter=30 --seconds=4 --screen MIX.COM");
    ASSERT_EQ(rec.status, 3) << rec.err;
    ASSERT_EQ(rec.out.substr(0, 14), "ahbecldleof gw") << rec.out;
    const CommandRun again = run("--replay=mix.krec --screen --frames=frames");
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
    const CommandRun cut = run("--replay=mix.krec --screen");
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
    CommandRun r = run("--replay=unread.krec");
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
