// ZZT driven by the kelo-run tool as a script would drive it: keys typed at a
// person's pace (with jitter, no pauses), {WAIT=N} to let a screen come, and
// {SHIFT} for shooting, checked through --screen and the exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/command_run.h"
#include "zzt_game.h"

namespace {

using RunResult = CommandRun;

// Runs kelo-run in the scratch game folder (its drive C:) with args.
RunResult kelo_run(const zzt::fs::path& dir, const std::string& args) {
    return run_command_in(dir,
                          "XDG_CONFIG_HOME=/nonexistent/kelo-tests '" KELO_BINARY_DIR "/kelo-run' " + args,
                          dir / "kelo_run.stderr");
}

#define SKIP_WITHOUT_GAME()                          \
    do {                                             \
        const std::string why = zzt::missing_game(); \
        if (!why.empty()) GTEST_SKIP() << why;       \
    } while (0)

bool has(const RunResult& r, const char* text) { return r.out.find(text) != std::string::npos; }

// The set-up answers, fifteen spaces and P typed without a pause, about 110 ms
// apart with jitter (the run that used to stay on the title screen): TOWN's
// first board comes, for several seeds.
TEST(ZztKeloRun, TypingWithoutPausesReachesTown) {
    SKIP_WITHOUT_GAME();
    zzt::Game g("kelorun_type");
    for (int seed : {1, 2, 3, 4}) {
        SCOPED_TRACE(seed);
        const RunResult r = kelo_run(g.dir(), "--turbo --seed=" + std::to_string(seed) +
                                                  " --key-interval=110 --keys='kc\\r               p' "
                                                  "--seconds=25 --screen ZZT.EXE");
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_TRUE(has(r, "The Town of ZZT")) << r.out;
        EXPECT_TRUE(has(r, "Health:100")) << r.out;
    }
}

// The title screen after the set-up answers; then P after a wait starts TOWN,
// a step unpauses it and Shift with an arrow shoots (no ammunition yet).
TEST(ZztKeloRun, TitleThenTownThenShooting) {
    SKIP_WITHOUT_GAME();
    zzt::Game g("kelorun_title");
    const RunResult title = kelo_run(g.dir(), "--keys='kc\\r' --seconds=3 --screen ZZT.EXE");
    EXPECT_EQ(title.status, 3) << title.err;
    EXPECT_TRUE(has(title, "Pick a command:")) << title.out;
    EXPECT_TRUE(has(title, "Game World #1:  Town of ZZT")) << title.out;
    const RunResult shot = kelo_run(
        g.dir(),
        "--keys='kc\\r{WAIT=2000}p{WAIT=2000}{RIGHT}{SHIFT}{LEFT}{WAIT=300}' --seconds=7 --screen ZZT.EXE");
    EXPECT_EQ(shot.status, 3) << shot.err;
    EXPECT_TRUE(has(shot, "The Town of ZZT")) << shot.out;
    EXPECT_TRUE(has(shot, "You don't have any ammo!")) << shot.out;
}

// Q and Y on the title screen end ZZT: kelo-run reports the program's end (0).
TEST(ZztKeloRun, QuitEndsTheProgramWithStatusZero) {
    SKIP_WITHOUT_GAME();
    zzt::Game g("kelorun_quit");
    const RunResult r = kelo_run(g.dir(), "--keys='kc\\r{WAIT=2000}qy' --seconds=30 ZZT.EXE");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "creat: file not found: LPT1\nopen: file not found: zzt.cfg\nopen: file not found: TOWN.HI\n");
}

}  // namespace
