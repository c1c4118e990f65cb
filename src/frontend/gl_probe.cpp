// The OpenGL probe (see gl_probe.h). The child inherits nothing that SDL set
// up: it is forked before SDL_Init, so it makes its own display connection.
#include "frontend/gl_probe.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "frontend/x_errors.h"

namespace {

[[noreturn]] void probe_child(int fd) {
    if (SDL_Init(SDL_INIT_VIDEO) == 0) {
        // An X error ends the probe quietly, as a failure, instead of through
        // Xlib's report and exit.
        x_errors_catch();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
        SDL_Window* w = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        SDL_GLContext c = w ? SDL_GL_CreateContext(w) : nullptr;
        using GetString = const GLubyte*(APIENTRY*)(GLenum);
        auto get_string = c ? reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString")) : nullptr;
        const GLubyte* name = get_string ? get_string(GL_RENDERER) : nullptr;
        if (!x_errors_take().empty()) _exit(1);
        if (name) {
            const char* text = reinterpret_cast<const char*>(name);
            ssize_t ignored = write(fd, text, std::strlen(text));
            (void)ignored;
        }
    }
    // No clean-up: the kernel closes the display connection, and nothing of
    // this process (exit handlers, buffered streams) is the child's to run.
    _exit(0);
}

}  // namespace

GlProbe gl_probe_start() {
    GlProbe probe;
    int fds[2];
    if (pipe(fds) != 0) return probe;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        probe_child(fds[1]);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return probe;
    }
    probe.pid = pid;
    probe.fd = fds[0];
    return probe;
}

std::string gl_probe_finish(GlProbe* probe, int timeout_ms, bool* failed) {
    std::string text;
    if (failed) *failed = false;
    if (probe->fd < 0) return text;
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    bool ended = false;
    while (!ended) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) break;
        pollfd p{probe->fd, POLLIN, 0};
        if (poll(&p, 1, int(left)) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(probe->fd, buffer, sizeof buffer);
        if (n <= 0) {
            ended = true;  // the child closed its end: all is read
        } else {
            text.append(buffer, size_t(n));
        }
    }
    close(probe->fd);
    probe->fd = -1;
    if (!ended) {
        text.clear();  // cut short: not to be trusted
        kill(probe->pid, SIGKILL);
    }
    int status = 0;
    const bool reaped = waitpid(probe->pid, &status, 0) == probe->pid;
    probe->pid = -1;
    // Only a child that ended normally after writing its answer is trusted.
    if (!reaped || !WIFEXITED(status) || WEXITSTATUS(status) != 0) text.clear();
    if (failed) *failed = text.empty();
    return text;
}

bool is_cpu_rasteriser(const std::string& gl_renderer) {
    return gl_renderer.find("llvmpipe") != std::string::npos ||
           gl_renderer.find("softpipe") != std::string::npos ||
           gl_renderer.find("Software Rasterizer") != std::string::npos;
}
