// The OpenGL probe in a child process: which renderer names are CPU
// rasterisers, no answer and a reaped child without OpenGL, and the renderer
// string from an X server that has it.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "frontend/gl_probe.h"
#include "support/test_rows.h"

namespace {

struct RendererNameCase {
    const char* name;
    bool cpu;
};

class RendererName : public testing::TestWithParam<RendererNameCase> {};

TEST_P(RendererName, CpuRasterisersAreKnownByName) {
    EXPECT_EQ(is_cpu_rasteriser(GetParam().name), GetParam().cpu);
}

INSTANTIATE_TEST_SUITE_P(GlProbe, RendererName,
                         testing::Values(RendererNameCase{"llvmpipe (LLVM 15.0.6, 256 bits)", true},
                                         RendererNameCase{"softpipe", true},
                                         RendererNameCase{"Software Rasterizer", true},
                                         RendererNameCase{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
                                         RendererNameCase{"NVIDIA GeForce GTX 1060/PCIe/SSE2", false},
                                         RendererNameCase{"", false}),
                         [](const testing::TestParamInfo<RendererNameCase>& info) {
                             return numbered_test_name(info.index, info.param.name);
                         });

TEST(GlProbe, NoOpenGLGivesNoAnswerAndTheChildIsReaped) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    GlProbe probe = gl_probe_start();
    ASSERT_GT(probe.pid, 0);
    const int pid = probe.pid;
    bool failed = false;
    EXPECT_EQ(gl_probe_finish(&probe, 5000, &failed), "");
    EXPECT_TRUE(failed) << "a child that could not make a context is a failed probe";
    EXPECT_EQ(probe.pid, -1);
    EXPECT_EQ(probe.fd, -1);
    errno = 0;
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // A probe that never started answers nothing at once.
    GlProbe none;
    EXPECT_EQ(gl_probe_finish(&none, 1000, &failed), "");
    EXPECT_FALSE(failed) << "no probe ran: nothing is known";
}

// With an X server at hand (Xvfb, with Mesa's OpenGL), the child reports the
// renderer string.
TEST(GlProbe, AnXServerWithOpenGLAnswersItsRendererString) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "Xvfb is not installed";
    if (SDL_WasInit(SDL_INIT_VIDEO)) GTEST_SKIP() << "SDL video already set up in this process";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t xvfb = fork();
    ASSERT_GE(xvfb, 0);
    if (xvfb == 0) {
        close(fds[0]);
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) dup2(quiet, 2);  // its notes about display numbers in use
        const std::string fd = std::to_string(fds[1]);
        // -noreset: no reset (and refused connections) between the tests' windows.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    setenv("DISPLAY", (":" + number).c_str(), 1);
    unsetenv("SDL_VIDEODRIVER");
    GlProbe probe = gl_probe_start();
    const std::string name = gl_probe_finish(&probe, 20000);
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    EXPECT_FALSE(name.empty()) << "no renderer string from the probe";
    std::printf("OpenGL renderer on Xvfb: %s\n", name.c_str());
}

}  // namespace
