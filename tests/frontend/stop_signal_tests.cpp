// SIGTERM and SIGINT end the real kelo86 binary cleanly at each stage: while
// an earlier -e program runs (no window yet) and in the main loop (SDL's dummy
// video and audio drivers), with the guest's open files flushed and closed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"

namespace fs = std::filesystem;

namespace {

struct SignalCase {
    const char* name;
    std::vector<std::string> programs;  // the -e list, guests from tests/guests
    int signal;
    const char* file;  // left open by the guest; must hold `text` afterwards
    const char* text;
};

class StopSignal : public testing::TestWithParam<SignalCase> {
  protected:
    void SetUp() override {
        dir_ =
            fs::temp_directory_path() / ("kelo_signal_" + std::to_string(getpid()) + "_" + GetParam().name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (const std::string& p : GetParam().programs) {
            fs::copy_file(fs::path(KELO_GUEST_DIR) / p, dir_ / p, fs::copy_options::overwrite_existing);
        }
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Starts kelo86 in the folder, sends the signal after `after`, and returns
    // its wait status, or -1 when it was still running 15 s later (then killed).
    int run_and_signal(std::chrono::milliseconds after) {
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir_.c_str()) != 0) _exit(126);
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            unsetenv("DISPLAY");
            freopen("/dev/null", "w", stdout);
            freopen((dir_ / "stderr.txt").c_str(), "w", stderr);
            std::vector<std::string> args = {std::string(KELO_BINARY_DIR) + "/kelo86"};
            for (const std::string& p : GetParam().programs) {
                args.push_back("-e");
                args.push_back(p);
            }
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        std::this_thread::sleep_for(after);
        kill(pid, GetParam().signal);
        int status = 0;
        for (int i = 0; i < 150; i++) {
            if (waitpid(pid, &status, WNOHANG) == pid) return status;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }

    fs::path dir_;
};

TEST_P(StopSignal, EndsCleanlyWithTheOpenFileFlushed) {
    const SignalCase& c = GetParam();
    int status = run_and_signal(std::chrono::milliseconds(1500));
    ASSERT_NE(status, -1) << "kelo86 was still running 15 s after the signal; stderr:\n"
                          << read_whole_file(dir_ / "stderr.txt");
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
    if (c.file) {
        EXPECT_EQ(read_whole_file(dir_ / c.file), c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stages, StopSignal,
    testing::Values(
        SignalCase{"TermDuringEarlierProgram",
                   {"e2e_write_spin.com", "headless_hello.com"},
                   SIGTERM,
                   "WRITTEN.TXT",
                   "written before the signal\r\n"},
        SignalCase{"IntDuringEarlierProgram",
                   {"e2e_write_spin.com", "headless_hello.com"},
                   SIGINT,
                   "WRITTEN.TXT",
                   "written before the signal\r\n"},
        SignalCase{"TermInTheMainLoop", {"e2e_leave_open.com"}, SIGTERM, "LEFTOPEN.TXT", "still open\r\n"},
        SignalCase{"IntInTheMainLoop",
                   {"e2e_write_spin.com"},
                   SIGINT,
                   "WRITTEN.TXT",
                   "written before the signal\r\n"},
        SignalCase{"TermWhileTheGamePortHolds", {"hang_game_port.com"}, SIGTERM, nullptr, nullptr}),
    [](const testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

}  // namespace
