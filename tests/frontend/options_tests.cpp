// The command line: parsing, the help text, the error paths and the settings
// derived from the options, in-process and through the real kelo86 binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "frontend/options.h"
#include "frontend/run_program.h"
#include "support/test_rows.h"

namespace {

// argv built from strings; getopt may permute the pointers, so keep them owned.
struct Argv {
    // The pointers in ptrs lead into these strings, so words must not change once the constructor
    // has run, and a copy of an Argv would still point into the original.
    std::vector<std::string> words;
    std::vector<char*> ptrs;
    explicit Argv(std::vector<std::string> w) : words(std::move(w)) {
        for (auto& s : words) ptrs.push_back(s.data());
        // As in a real argv, a null pointer follows the last word. argc() counts words and so
        // leaves it out.
        ptrs.push_back(nullptr);
    }
    int argc() const { return int(words.size()); }
    char** argv() { return ptrs.data(); }
};

struct Parsed {
    // Moving a Parsed moves only this pointer, while the strings stay where they are, so the
    // pointers in options remain valid after parse returns.
    std::unique_ptr<Argv> args;  // world_arg and the list entries point into it
    OptionsResult result;
    Options options;
    std::string err;
};

// Runs parse_options in this process and collects what it writes to standard error, including
// lines the C runtime's getopt may write itself.
Parsed parse(std::vector<std::string> words) {
    Parsed p;
    p.args = std::make_unique<Argv>(std::move(words));
    testing::internal::CaptureStderr();
    p.result = parse_options(p.args->argc(), p.args->argv(), &p.options);
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

// Everything after the usage line, which alone depends on the program name. The in-process tests
// and the one of the real binary both compare against it to the byte, so a change to the help text
// has to be made here too.
const std::string HELP_BODY =
    "\n"
    "Arguments ([] - parameter; * - may specify multiple times):\n"
    "  -b     disable blinking, enable bright backgrounds\n"
    "  -d     developer mode: more debug for engine/fork developers\n"
    "  -D []  set per-note delay, in milliseconds (supports fractions)\n"
    " *-e []  execute command - repeat to run multiple commands\n"
    "         by default, ZZT.EXE or SUPERZ.EXE is executed\n"
    "  -h     show help\n"
    " *-l []  load asset - in \"type:format:filename\" form or\n"
    "         \"filename\" form to attempt a guess\n"
    "         available types/formats: \n"
    "         - charset:\n"
    "             - chr     (MegaZeux-like; 8x[height], 256 chars)\n"
    "             - chr2y   (as above, but doubled in height)\n"
    "             - default (builtin font; ega or cga)\n"
    "         - palette:\n"
    "             - pal (MegaZeux-like; 16 colors ranged 00-3F)\n"
    "             - pld (Toshiba UPAL; 64 EGA colors ranged 00-3F)\n"
    "         if type prefixed with !, lock value\n"
    "  -m []  set memory limit, in KB (64-736)\n"
    "  -M []  set extended memory limit, in KB\n"
    "  -t     enable world testing mode (skip K, C, ENTER)\n"
    "  -V []  set starting volume (0-100)\n"
    "  --engine=[]  folder with the game (zzt.exe and ZZT.DAT, or superz.exe)\n"
    "         for a world that has none beside it\n"
    "  --world=[]  the world of a zip archive to start (default: the first)\n"
    "  --record=[]  record every input with its step to a file, for --replay\n"
    "  --replay=[]  play a recording back in the window instead of live input\n"
    "  --version  show the version\n"
    "\n"
    "See the kelo86(6) manual page for more information.\n";

TEST(HelpText, LinesInOrderWithProgramName) {
    testing::internal::CaptureStderr();
    print_help("./kelo86");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Usage: ./kelo86 [arguments] [world file]\n" + HELP_BODY);
}

TEST(HelpText, FallsBackToKeloWithoutProgramName) {
    // A caller may start a program with a null or an empty argv[0], and both must give the same
    // fallback name.
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
        testing::internal::CaptureStderr();
        print_help(name);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Usage: kelo [arguments] [world file]\n" + HELP_BODY);
    }
}

TEST(HelpText, DashHPrintsHelpAndStopsParsing) {
    // The -x would be a parse error if it were reached. The result and the exact text show that -h
    // ends parsing before it.
    Parsed p = parse({"kelo86", "-h", "-x"});
    EXPECT_EQ(p.result, OPTIONS_HELP);
    EXPECT_EQ(p.err, "Usage: kelo86 [arguments] [world file]\n" + HELP_BODY);
}

TEST(ParseOptions, DefaultsWithoutArguments) {
    Parsed p = parse({"kelo86"});
    ASSERT_EQ(p.result, OPTIONS_OK);
    EXPECT_TRUE(p.options.blink);
    EXPECT_FALSE(p.options.developer);
    EXPECT_FALSE(p.options.testing);
    // A negative value marks a setting that was not given, for the delay and for both memory
    // sizes. The volume has a real default instead, 20 percent.
    EXPECT_EQ(p.options.note_delay_ms, -1.0);
    EXPECT_EQ(p.options.memory_kb, -1);
    EXPECT_EQ(p.options.extended_memory_kb, -1);
    EXPECT_EQ(p.options.volume_percent, 20);
    EXPECT_EQ(p.options.command_count, 0);
    EXPECT_EQ(p.options.asset_count, 0);
    EXPECT_EQ(p.options.world_arg, nullptr);
    EXPECT_EQ(p.err, "");
}

TEST(ParseOptions, GroupedAttachedAndSeparateForms) {
    // Covers three flags sharing one word, values attached to their letter and values in the next
    // word. Of the two words left over, only the first becomes the world.
    Parsed p = parse({"kelo86", "-bdt", "-m640", "-M", "2048", "-V75", "-D", "2.5", "TOWN.ZZT", "extra"});
    ASSERT_EQ(p.result, OPTIONS_OK) << p.err;
    EXPECT_FALSE(p.options.blink);
    EXPECT_TRUE(p.options.developer);
    EXPECT_TRUE(p.options.testing);
    EXPECT_EQ(p.options.memory_kb, 640);
    EXPECT_EQ(p.options.extended_memory_kb, 2048);
    EXPECT_EQ(p.options.volume_percent, 75);
    EXPECT_DOUBLE_EQ(p.options.note_delay_ms, 2.5);
    ASSERT_NE(p.options.world_arg, nullptr);
    EXPECT_STREQ(p.options.world_arg, "TOWN.ZZT");
}

// The C runtime's getopt decides about options after the world name; glibc's
// moves the non-options behind the options, so both are seen.
TEST(ParseOptions, OptionsAfterTheWorldNameFollowTheRuntime) {
    // The first name is the world under either runtime. What differs is whether -b and -V, which
    // stand after it, are read at all.
    Parsed p = parse({"kelo86", "TOWN.ZZT", "-b", "OTHER.ZZT", "-V", "40"});
    ASSERT_EQ(p.result, OPTIONS_OK) << p.err;
    ASSERT_NE(p.options.world_arg, nullptr);
    EXPECT_STREQ(p.options.world_arg, "TOWN.ZZT");
#ifdef __GLIBC__
    EXPECT_FALSE(p.options.blink);
    EXPECT_EQ(p.options.volume_percent, 40);
#else
    EXPECT_TRUE(p.options.blink);  // POSIX: parsing stops at the first non-option
#endif
}

TEST(ParseOptions, LaterValueReplacesEarlierAndListsKeepOrder) {
    // The two lists are mixed on purpose with options that hold a single value: -V and -m keep the
    // last one given, while -e and -l each collect their own entries in the order given.
    Parsed p = parse({"kelo86", "-V", "10", "-V", "50", "-e", "A.COM /x", "-l", "charset:chr:a.chr", "-e",
                      "B.EXE", "-m", "100", "-m", "200"});
    ASSERT_EQ(p.result, OPTIONS_OK) << p.err;
    EXPECT_EQ(p.options.volume_percent, 50);
    EXPECT_EQ(p.options.memory_kb, 200);
    ASSERT_EQ(p.options.command_count, 2);
    EXPECT_STREQ(p.options.commands[0], "A.COM /x");
    EXPECT_STREQ(p.options.commands[1], "B.EXE");
    ASSERT_EQ(p.options.asset_count, 1);
    EXPECT_STREQ(p.options.assets[0], "charset:chr:a.chr");
}

TEST(ParseOptions, NumbersReadLikeAtoiAndAtof) {
    // -5 is taken as the value of -M although it starts with a dash, since the option needs an
    // argument. Neither value is rejected, unlike those of -m and -V: text without a number reads
    // as 0.
    Parsed p = parse({"kelo86", "-D", "abc", "-M", "-5"});
    ASSERT_EQ(p.result, OPTIONS_OK) << p.err;
    EXPECT_EQ(p.options.note_delay_ms, 0.0);
    EXPECT_EQ(p.options.extended_memory_kb, -5);
}

TEST(ParseOptions, ReparsingStartsOverInsideAGroup) {
    // A parse that stopped in the middle of "-bx" must not leave getopt there.
    EXPECT_EQ(parse({"kelo86", "-bx"}).result, OPTIONS_PARSE_ERROR);
    Parsed p = parse({"kelo86", "-t"});
    EXPECT_EQ(p.result, OPTIONS_OK);
    EXPECT_TRUE(p.options.testing);
    // True again, so the -b of the failed parse has not carried over into the new options.
    EXPECT_TRUE(p.options.blink);
}

struct ErrorCase {
    const char* name;
    std::vector<std::string> args;
    OptionsResult result;
    const char* message;  // a line the error output must contain
};

class OptionErrors : public testing::TestWithParam<ErrorCase> {};

// The message is searched for and not compared whole, because getopt may put a line of its own
// before it.
TEST_P(OptionErrors, ReportsAndStops) {
    const ErrorCase& c = GetParam();
    std::vector<std::string> args = {"kelo86"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Parsed p = parse(args);
    EXPECT_EQ(p.result, c.result);
    EXPECT_NE(p.err.find(c.message), std::string::npos) << p.err;
}

// Two kinds of failure: OPTIONS_PARSE_ERROR for an unknown letter or a missing argument,
// OPTIONS_INVALID for a value that was read but is out of range or not wholly a number. So 640k is
// refused, though its digits alone would be accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionErrors,
    testing::Values(
        ErrorCase{"UnknownOption",
                  {"-x"},
                  OPTIONS_PARSE_ERROR,
                  "Could not parse options! Try kelo86 -h for help.\n"},
        ErrorCase{"UnknownInGroup",
                  {"-bq"},
                  OPTIONS_PARSE_ERROR,
                  "Could not parse options! Try kelo86 -h for help.\n"},
        ErrorCase{"MissingArgument", {"-m"}, OPTIONS_PARSE_ERROR, "Could not parse options!"},
        ErrorCase{"MissingVolume", {"-b", "-V"}, OPTIONS_PARSE_ERROR, "Could not parse options!"},
        ErrorCase{"MemoryTooSmall", {"-m", "63"}, OPTIONS_INVALID, "Invalid memory amount specified!\n"},
        ErrorCase{"MemoryTooLarge", {"-m1025"}, OPTIONS_INVALID, "Invalid memory amount specified!\n"},
        ErrorCase{"MemoryNotANumber", {"-m", "lots"}, OPTIONS_INVALID, "Invalid memory amount specified!\n"},
        ErrorCase{"MemoryNegative", {"-m", "-1"}, OPTIONS_INVALID, "Invalid memory amount specified!\n"},
        ErrorCase{"MemoryOverVideo", {"-m", "737"}, OPTIONS_INVALID, "Invalid memory amount specified!\n"},
        ErrorCase{"MemoryOneMegabyte", {"-m", "1024"}, OPTIONS_INVALID, "Invalid memory amount specified!\n"},
        ErrorCase{
            "MemoryTrailingText", {"-m", "640k"}, OPTIONS_INVALID, "Invalid memory amount specified!\n"},
        ErrorCase{"VolumeNegative", {"-V", "-1"}, OPTIONS_INVALID, "Invalid volume specified!\n"},
        ErrorCase{"VolumeNotANumber", {"-V", "abc"}, OPTIONS_INVALID, "Invalid volume specified!\n"},
        ErrorCase{"VolumeTooLoud", {"-V", "101"}, OPTIONS_INVALID, "Invalid volume specified!\n"},
        ErrorCase{"VolumeTrailingText", {"-V12xyz"}, OPTIONS_INVALID, "Invalid volume specified!\n"},
        ErrorCase{"VolumeEmpty", {"-V", ""}, OPTIONS_INVALID, "Invalid volume specified!\n"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// Up to the 736 KB below the text video memory, the size reported by default.
class MemoryRangeEnd : public testing::TestWithParam<const char*> {};

TEST_P(MemoryRangeEnd, IsAccepted) {
    Parsed p = parse({"kelo86", "-m", GetParam()});
    EXPECT_EQ(p.result, OPTIONS_OK);
    EXPECT_EQ(p.options.memory_kb, std::atoi(GetParam()));
}

// 64 and 736 are the two ends of the range; the values just outside, 63 and 737, are in the error
// table above. 641 shows that nothing stops at 640.
INSTANTIATE_TEST_SUITE_P(ParseOptions, MemoryRangeEnd, testing::Values("64", "640", "641", "736"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) + "kb";
                         });

class VolumeRangeEnd : public testing::TestWithParam<const char*> {};

// Both ends count as valid. The neighbours -1 and 101 are in the error table above.
TEST_P(VolumeRangeEnd, IsAccepted) {
    Parsed p = parse({"kelo86", "-V", GetParam()});
    EXPECT_EQ(p.result, OPTIONS_OK);
    EXPECT_EQ(p.options.volume_percent, std::atoi(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(ParseOptions, VolumeRangeEnd, testing::Values("0", "100"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) + "_percent";
                         });

class ListEntries : public testing::TestWithParam<const char*> {};

// Each list holds 16 entries. The same arguments are parsed twice, first with exactly 16 and then
// with one more, so only the extra entry can cause the failure.
TEST_P(ListEntries, SixteenAcceptedSeventeenthRejected) {
    const char* flag = GetParam();
    std::vector<std::string> args = {"kelo86"};
    for (int i = 0; i < 16; i++) {
        args.push_back(flag);
        args.push_back("ITEM" + std::to_string(i));
    }
    Parsed ok = parse(args);
    ASSERT_EQ(ok.result, OPTIONS_OK) << ok.err;
    // Picks the count that belongs to the flag under test: commands for -e, assets for -l.
    EXPECT_EQ(std::string(flag) == "-e" ? ok.options.command_count : ok.options.asset_count, 16);
    args.push_back(flag);
    args.push_back("ONE.MORE");
    Parsed bad = parse(args);
    EXPECT_EQ(bad.result, OPTIONS_INVALID);
    // Compared whole, so the one message is all that is written. It says "commands" for the -l
    // list too.
    EXPECT_EQ(bad.err, std::string("Too many ") + flag + " commands!\n");
}

INSTANTIATE_TEST_SUITE_P(ParseOptions, ListEntries, testing::Values("-e", "-l"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // A test name may not contain a dash, so the letter after it selects
                             // a word instead.
                             return std::string(info.param[1] == 'e' ? "commands" : "assets");
                         });

// -M in KB and the EMS pages of 16 KB it gives: the default (negative) and
// the largest both 16384 pages, parts of a page dropped.
struct EmsPagesCase {
    int kb;
    uint16_t pages;
};
class EmsPageCount : public testing::TestWithParam<EmsPagesCase> {};

// The size is divided by 16 and rounded down, so 47 KB gives 2 pages. 262144 KB gives exactly
// 16384; 262160 would give 16385 and is held at the limit. The largest int would give far more
// pages than 16 bits hold, so the limit has to apply before the result is narrowed.
TEST_P(EmsPageCount, IsTheWholePagesUpToTheLimit) {
    EXPECT_EQ(ems_pages_for(GetParam().kb), GetParam().pages);
}

INSTANTIATE_TEST_SUITE_P(DerivedSettings, EmsPageCount,
                         testing::Values(EmsPagesCase{-1, 16384}, EmsPagesCase{-100, 16384},
                                         EmsPagesCase{0, 0}, EmsPagesCase{15, 0}, EmsPagesCase{16, 1},
                                         EmsPagesCase{32, 2}, EmsPagesCase{47, 2},
                                         EmsPagesCase{262144, 16384}, EmsPagesCase{262160, 16384},
                                         EmsPagesCase{1000000, 16384}, EmsPagesCase{2147483647, 16384}),
                         [](const testing::TestParamInfo<EmsPagesCase>& info) {
                             const int kb = info.param.kb;
                             // A minus sign is not allowed in a test name, so -100 becomes
                             // "minus100kb".
                             return (kb < 0 ? "minus" + std::to_string(-kb) : std::to_string(kb)) + "kb";
                         });

// -V in percent, the level it gives from the level before (a negative
// percent keeps it), 60 being 100 percent and 127 the most.
struct VolumeLevelCase {
    int percent;
    uint8_t initial;
    uint8_t level;
};
class VolumeLevel : public testing::TestWithParam<VolumeLevelCase> {};

// The level is percent times 60 over 100, rounded down: 1 gives 0.6 and so 0, 2 gives 1, 92 gives
// 55.2 and so 55. 211 gives 126, and 212 is the first to reach the top, 127. With the largest int
// the multiplication would overflow 32 bits, so that case also guards the order of limiting and
// scaling.
TEST_P(VolumeLevel, ScalesThePercentToTheLevel) {
    const VolumeLevelCase& c = GetParam();
    EXPECT_EQ(volume_level_for(c.percent, c.initial), c.level);
}

// A negative percent returns the level before, shown with 0 and with 7. A percent of 0 is a real
// setting and silences a level of 33.
INSTANTIATE_TEST_SUITE_P(DerivedSettings, VolumeLevel,
                         testing::Values(VolumeLevelCase{20, 0, 12}, VolumeLevelCase{100, 0, 60},
                                         VolumeLevelCase{0, 33, 0}, VolumeLevelCase{-5, 0, 0},
                                         VolumeLevelCase{-5, 7, 7}, VolumeLevelCase{1, 0, 0},
                                         VolumeLevelCase{2, 0, 1}, VolumeLevelCase{92, 0, 55},
                                         VolumeLevelCase{211, 0, 126}, VolumeLevelCase{212, 0, 127},
                                         VolumeLevelCase{300, 0, 127}, VolumeLevelCase{2147483647, 0, 127}),
                         [](const testing::TestParamInfo<VolumeLevelCase>& info) {
                             const int p = info.param.percent;
                             // The level before is part of the name because -5 percent occurs
                             // twice and test names in a suite must differ.
                             return (p < 0 ? "minus" + std::to_string(-p) : std::to_string(p)) +
                                    "percent_from" + std::to_string(info.param.initial);
                         });

TEST(DerivedSettings, BlinkFromOption) {
    // The option disables blinking, so the result is 1 without -b and 0 with it.
    EXPECT_EQ(blink_enabled_for(parse({"kelo86"}).options), 1);
    EXPECT_EQ(blink_enabled_for(parse({"kelo86", "-b"}).options), 0);
}

// The real binary, run without a display: these paths end before any window.
class Kelo86CommandLine : public testing::Test {
  protected:
    std::filesystem::path exe = std::filesystem::path(KELO_BINARY_DIR) / "kelo86";
    std::filesystem::path dir;
    void SetUp() override {
        // Skipping returns from SetUp with dir still empty. TearDown runs all the same, hence its
        // check before it removes anything.
        if (!std::filesystem::exists(exe)) GTEST_SKIP() << "kelo86 not built at " << exe;
        // The process number keeps test processes that run at the same time out of each other's
        // folder.
        dir = std::filesystem::temp_directory_path() / ("kelo_cmdline_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        // Resolves symbolic links, for instance in the path of the temporary folder, because tests
        // compare this path with the one kelo86 prints. The folder must exist by then, as
        // canonical fails on a missing path.
        dir = std::filesystem::canonical(dir);
    }
    void TearDown() override {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    // The quotes keep a path with spaces in one piece. args stays outside them, so it splits into
    // separate words.
    ProgramResult run(const std::string& args) { return run_program("'" + exe.string() + "' " + args, dir); }
};

TEST_F(Kelo86CommandLine, HelpGoesToStandardErrorWithStatusZero) {
    ProgramResult r = run("-h");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The usage line repeats the name the program was started with, here the full path.
    EXPECT_EQ(r.err, "Usage: " + exe.string() + " [arguments] [world file]\n" + HELP_BODY);
}

TEST_F(Kelo86CommandLine, VersionGoesToStandardOutputWithStatusZero) {
    // The -x after it would be an error. An empty standard error shows that --version ends the run
    // first.
    ProgramResult r = run("--version -x");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("kelo86 ") + KELO_PROJECT_VERSION + "\n");
    EXPECT_EQ(r.err, "");
}

// A world opened from anywhere with no game beside it or in the engine folder:
// the message says where the game goes, status 1, before any window.
TEST_F(Kelo86CommandLine, WorldWithoutAnEngineSaysWhereToPutIt) {
    std::filesystem::create_directories(dir / "worlds");
    { std::ofstream(dir / "worlds" / "forest.szt") << "world"; }
    // XDG_DATA_HOME points into the scratch folder, so engines installed for the user who runs the
    // tests cannot be found and change the outcome.
    ProgramResult r = run_program(
        "XDG_DATA_HOME='" + (dir / "xdg").string() + "' '" + exe.string() + "' worlds/forest.szt", dir);
    EXPECT_EQ(r.status, 1);
    // The world is given as a relative path, yet the message names its folder in full, and the
    // engine folder as kelo/engines below XDG_DATA_HOME.
    EXPECT_NE(
        r.err.find("No game engine for forest.szt: put superz.exe beside the world (in " +
                   (dir / "worlds").string() + ") or in " + (dir / "xdg" / "kelo" / "engines").string()),
        std::string::npos)
        << r.err;
    // With --engine the message must name the given folder as the other place, even though that
    // folder does not exist.
    r = run("--engine=/nonexistent worlds/forest.szt");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("or in /nonexistent"), std::string::npos) << r.err;
}

// A world in a subfolder of a current folder that holds the game starts from
// the current folder as before: no engine message, on to the window (which
// cannot open without a display).
TEST_F(Kelo86CommandLine, SubfolderWorldOfTheGameFolderNeedsNoEngineFolder) {
    std::filesystem::create_directories(dir / "worlds");
    // The data file lies in the current folder and the world one level below, so the game is not
    // beside the world. It has to be found through the current folder.
    for (const char* f : {"ZZT.DAT", "worlds/CAVES.ZZT"}) std::ofstream(dir / f) << "x";
    std::ofstream(dir / "ZZT.EXE") << "\xCD\x20";  // INT 20h: a game that ends at once
    // Without SDL_VIDEODRIVER, which a test in this process may have set.
    ProgramResult r = run_program("env -u SDL_VIDEODRIVER XDG_DATA_HOME='" + (dir / "xdg").string() + "' '" +
                                      exe.string() + "' worlds/CAVES.ZZT",
                                  dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("No game engine"), std::string::npos) << r.err;
    // The missing engine message alone could also mean an earlier failure. This line shows that
    // the start got as far as opening the display.
    EXPECT_NE(r.err.find("No display"), std::string::npos) << r.err;
}

// An option that cannot be parsed is a failure: status 1, and nothing is
// started (no window, no "Could not load ZZT" line after the message).
class UnparsableOptions : public Kelo86CommandLine, public testing::WithParamInterface<const char*> {};

TEST_P(UnparsableOptions, EndWithStatusOne) {
    const char* args = GetParam();
    ProgramResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string message = "Could not parse options! Try " + exe.string() + " -h for help.\n";
    // The sizes are unsigned, so with a shorter output the subtraction below would wrap round and
    // substr would throw. ASSERT stops the test before that.
    ASSERT_GE(r.err.size(), message.size()) << r.err;
    // Only the end is compared, since getopt may first write its own line about the option.
    EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message) << r.err;
    EXPECT_EQ(r.err.find("Could not load ZZT"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Options, UnparsableOptions, testing::Values("-x", "-m", "-b -V"), TextRowName());

// first_line is only the part of the output that differs between the cases; the test adds the line
// they share.
struct RejectedCase {
    const char* name;
    std::string args;
    std::string first_line;
};

class RejectedValue : public Kelo86CommandLine, public testing::WithParamInterface<RejectedCase> {};

TEST_P(RejectedValue, TakesTheOptionErrorExit) {
    const RejectedCase& c = GetParam();
    ProgramResult r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // A refused value prints two lines, its own message and then the load failure with the current
    // folder, where an option that cannot be parsed stops after its message. The comparison is
    // exact, so a further line would fail it. A world on the command line, as in the -m 1025 case,
    // changes nothing here.
    EXPECT_EQ(r.err, c.first_line + "Could not load ZZT from '" + dir.string() + "'!\n");
}

// Seventeen -l options, one more than the list holds.
std::string seventeen_assets() {
    std::string many;
    for (int i = 0; i < 17; i++) many += " -l x" + std::to_string(i);
    return many;
}

INSTANTIATE_TEST_SUITE_P(
    Options, RejectedValue,
    testing::Values(RejectedCase{"memory_63", "-m 63", "Invalid memory amount specified!\n"},
                    RejectedCase{"memory_1025_with_a_world", "-m 1025 world.zzt",
                                 "Invalid memory amount specified!\n"},
                    RejectedCase{"memory_1024", "-m 1024", "Invalid memory amount specified!\n"},
                    RejectedCase{"volume_minus_1", "-V -1", "Invalid volume specified!\n"},
                    RejectedCase{"volume_abc", "-V abc", "Invalid volume specified!\n"},
                    RejectedCase{"volume_101", "-V 101", "Invalid volume specified!\n"},
                    RejectedCase{"seventeen_assets", seventeen_assets(), "Too many -l commands!\n"}),
    RowName());

}  // namespace
