// The whole kelo86 process, as main.cpp starts and ends it, under faults from
// outside: SIGTERM and SIGINT end it cleanly at each stage (while an earlier
// -e program runs, with no window yet, and in the main loop, on SDL's dummy
// video and audio drivers) with the guest's open files flushed and closed; no
// audio device, no display and no OpenGL each get their message instead of a
// crash. These run the built binary, since only the real process shows them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"

namespace fs = std::filesystem;

namespace {

// Starts kelo86 in dir with the -e programs and the environment settings
// (name, value; a null value removes the variable), stdout to /dev/null and
// stderr to dir/stderr.txt, or to stderr_fd when that is given. DISPLAY is
// always removed.
pid_t spawn_kelo(const fs::path& dir, const std::vector<std::string>& programs,
                 const std::vector<std::pair<const char*, const char*>>& env, int stderr_fd = -1) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(dir.c_str()) != 0) _exit(126);
    unsetenv("DISPLAY");
    for (const auto& [name, value] : env) {
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    if (!freopen("/dev/null", "w", stdout)) _exit(126);
    if (stderr_fd >= 0 ? dup2(stderr_fd, 2) < 0 : !freopen((dir / "stderr.txt").c_str(), "w", stderr))
        _exit(126);
    std::vector<std::string> args = {std::string(KELO_BINARY_DIR) + "/kelo86"};
    for (const std::string& p : programs) {
        args.push_back("-e");
        args.push_back(p);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// The wait status once pid ends, or -1 when it still runs after 15 s (then it is killed).
int wait_for_end(pid_t pid) {
    int status = 0;
    for (int i = 0; i < 150; i++) {
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

long resident_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// A scratch folder with copies of the guests.
class KeloProcess : public testing::Test {
  protected:
    void make_dir(const std::string& name, const std::vector<std::string>& programs) {
        dir_ = fs::temp_directory_path() / ("kelo_process_" + std::to_string(getpid()) + "_" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (const std::string& p : programs) {
            fs::copy_file(fs::path(KELO_GUEST_DIR) / p, dir_ / p, fs::copy_options::overwrite_existing);
        }
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string err() const { return read_whole_file(dir_ / "stderr.txt"); }

    fs::path dir_;
};

const std::vector<std::pair<const char*, const char*>> DUMMY_DRIVERS = {{"SDL_VIDEODRIVER", "dummy"},
                                                                        {"SDL_AUDIODRIVER", "dummy"}};

struct SignalCase {
    const char* name;
    std::vector<std::string> programs;  // the -e list, guests from tests/guests
    int signal;
    const char* file;  // left open by the guest; must hold `text` afterwards
    const char* text;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class StopSignal : public KeloProcess, public testing::WithParamInterface<SignalCase> {
  protected:
    void SetUp() override { make_dir(GetParam().name, GetParam().programs); }

    // Starts kelo86, sends the signal after `after`, and returns its wait
    // status (-1: still running 15 s later).
    int run_and_signal(std::chrono::milliseconds after) {
        pid_t pid = spawn_kelo(dir_, GetParam().programs, DUMMY_DRIVERS);
        std::this_thread::sleep_for(after);
        kill(pid, GetParam().signal);
        return wait_for_end(pid);
    }
};

TEST_P(StopSignal, EndsCleanlyWithTheOpenFileFlushed) {
    const SignalCase& c = GetParam();
    int status = run_and_signal(std::chrono::milliseconds(1500));
    ASSERT_NE(status, -1) << "kelo86 was still running 15 s after the signal; stderr:\n" << err();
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

struct DeviceCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    const char* message;  // expected on stderr (null: none fixed)
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

class MissingDevice : public KeloProcess, public testing::WithParamInterface<DeviceCase> {};

// No audio device, or no OpenGL: the game runs on (silent, or drawn by SDL's
// renderer), with the message; a guest toggling the speaker all the while
// does not make the process grow.
TEST_P(MissingDevice, RunsOnWithItsMessage) {
    const DeviceCase& c = GetParam();
    make_dir(c.name, {"speaker_toggle.com"});
    pid_t pid = spawn_kelo(dir_, {"speaker_toggle.com"}, c.env);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const long kb = resident_kb(pid);
    kill(pid, SIGTERM);
    int status = wait_for_end(pid);
    ASSERT_NE(status, -1) << err();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0)
                                   << "\n"
                                   << err();
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << "it did not run until the signal\n" << err();
    if (c.message) {
        EXPECT_NE(err().find(c.message), std::string::npos) << err();
    }
    EXPECT_GT(kb, 0);
    EXPECT_LT(kb, 200 * 1024) << "resident memory after 2.5 s of speaker changes";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MissingDevice,
    testing::Values(DeviceCase{"AudioDriverMissing",
                               {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "no-such-driver"}},
                               "Could not open audio device!"},
                    DeviceCase{"AudioDeviceDoesNotOpen",
                               {{"SDL_VIDEODRIVER", "dummy"},
                                {"SDL_AUDIODRIVER", "disk"},
                                {"SDL_DISKAUDIOFILE", "/nonexistent-folder/out.raw"}},
                               "Could not open audio device!"},
                    // SDL's dummy video driver has no OpenGL at all.
                    DeviceCase{"NoOpenGL", DUMMY_DRIVERS, "Could not initialize OpenGL ("}),
    [](const testing::TestParamInfo<DeviceCase>& info) { return std::string(info.param.name); });

// A guest searching a large folder in a loop, each search one step that
// lists 10,000 entries (in SUB, below a root of 10,000 more): the signal is
// still honoured at once.
TEST_F(KeloProcess, TermWhileSearchingALargeFolderEndsAtOnce) {
    make_dir("TermWhileSearching", {"dos_find_loop.com"});
    fs::create_directory(dir_ / "SUB");
    for (int i = 0; i < 10000; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "F%05d.TXT", i);
        std::ofstream(dir_ / name).put('r');
        std::ofstream(dir_ / "SUB" / name).put('s');
    }
    // Without an audio device: closing SDL's dummy one waits for its thread's
    // next buffer, about 0.2 s of every shutdown that is not the search's.
    pid_t pid = spawn_kelo(dir_, {"dos_find_loop.com"},
                           {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "no-such-driver"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto t0 = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid &&
           std::chrono::steady_clock::now() - t0 < std::chrono::seconds(15))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (ms >= 15000) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "still running 15 s after the signal\n" << err();
    }
    ASSERT_TRUE(WIFEXITED(status)) << err();
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << err();
    EXPECT_LT(ms, 500.0) << "from the signal to the end of the process";
    std::printf("from SIGTERM to the end: %.0f ms\n", ms);
}

// A guest that fails to open a file in a loop makes a line per try. Said
// again and again, the line is shown once with its count, and the guest runs
// on at full speed however slowly standard error is read, or if never.
TEST_F(KeloProcess, RepeatedLinesAreCountedAndSummarised) {
    make_dir("RepeatedLines", {"dos_open_missing_loop.com"});
    pid_t pid = spawn_kelo(dir_, {"dos_open_missing_loop.com"}, DUMMY_DRIVERS);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    kill(pid, SIGTERM);
    const int status = wait_for_end(pid);
    ASSERT_NE(status, -1) << err();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    const std::string e = err();
    const std::string line = "open: file not found: NOPE.TXT\n";
    size_t said = 0;
    for (size_t at = e.find(line); at != std::string::npos; at = e.find(line, at + 1)) said++;
    ASSERT_GE(said, 1u) << e;
    // Again only after another line came between (the renderer's, which the
    // start-up writes while the guest already runs).
    EXPECT_LE(said, 3u) << e;
    EXPECT_NE(e.find("wrote "), std::string::npos) << "the other lines still pass:\n" << e;
    // (A pause of the guest, a busy host, shows the count so far.)
    long long repeats = 0;
    const std::string note = "… repeated ";
    for (size_t at = e.find(note); at != std::string::npos; at = e.find(note, at + 1))
        repeats += std::atoll(e.c_str() + at + note.size());
    EXPECT_GT(repeats, 10000) << e;
    EXPECT_LT(e.size(), 4096u) << "in 2.5 s of a flood";
}

TEST_F(KeloProcess, TermWithAStandardErrorNobodyReads) {
    make_dir("StderrNobodyReads", {"dos_open_missing_loop.com"});
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = spawn_kelo(dir_, {"dos_open_missing_loop.com"}, DUMMY_DRIVERS, fds[1]);
    close(fds[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const auto t0 = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    const int status = wait_for_end(pid);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    close(fds[0]);
    ASSERT_NE(status, -1) << "still running 15 s after the signal";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_LT(ms, 2000.0) << "from the signal to the end of the process";
}

TEST_F(KeloProcess, NoDisplayEndsWithAMessage) {
    make_dir("NoDisplay", {"headless_hello.com"});
    pid_t pid = spawn_kelo(
        dir_, {"headless_hello.com"},
        {{"SDL_VIDEODRIVER", nullptr}, {"WAYLAND_DISPLAY", nullptr}, {"SDL_AUDIODRIVER", "dummy"}});
    int status = wait_for_end(pid);
    ASSERT_NE(status, -1) << err();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string e = err();
    EXPECT_TRUE(e.find("SDL_Init failed!") != std::string::npos ||
                e.find("Could not open video device!") != std::string::npos)
        << e;
    EXPECT_EQ(e.find("wrote "), std::string::npos) << "the program was loaded and run without a display";
}

}  // namespace
