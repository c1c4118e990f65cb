// Dropped worlds (see world_drop.h).
#include "frontend/world_drop.h"

#include <SDL.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "frontend/menu.h"
#include "frontend/window_input.h"
#include "machine/game_location.h"
#include "machine/stderr_relay.h"
#include "machine/world_archive.h"

namespace {

std::mutex g_drop_lock;  // the emulation thread answers, the main thread asks
std::string g_pending;   // asked about
std::string g_accepted;  // answered Yes

void open_world_answered(Machine*) {
    {
        std::lock_guard<std::mutex> guard(g_drop_lock);
        g_accepted = g_pending;
    }
    // The main loop ends as on a window close; kelo_main then starts again.
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
}

}  // namespace

void world_dropped(Machine* m, const char* path) {
    namespace fs = std::filesystem;
    const std::string name = fs::path(path).filename().string();
    std::error_code ec;
    if (!(is_world_name(name) || is_zip_name(name)) || !fs::is_regular_file(path, ec)) {
        std::fprintf(stderr, "Dropped file is not a world (.zzt, .szt) or a zip archive: %s\n", path);
        return;
    }
    if (menu_state) return;  // a question or the options are open already
    if (g_window_input.replaying) {
        // The question would change the screen the recording goes on from.
        std::fprintf(stderr, "A replay runs: drop the world when it has ended.\n");
        return;
    }
    {
        std::lock_guard<std::mutex> guard(g_drop_lock);
        g_pending = fs::absolute(path, ec).string();
    }
    menu_on_open_world = open_world_answered;
    ui_ask_open_world(m, name.c_str());
}

std::string world_drop_accepted() {
    std::lock_guard<std::mutex> guard(g_drop_lock);
    return g_accepted;
}

std::vector<std::string> restart_arguments(const std::vector<std::string>& argv, int world_index,
                                           const std::string& path) {
    std::vector<std::string> out;
    for (size_t i = 0; i < argv.size(); i++) {
        const std::string& a = argv[i];
        if (int(i) == world_index) continue;
        // The engine and world give way to the dropped one. A recording or
        // replay belongs to the session that ends here: starting it again
        // would write over the recording, or replay it into the wrong world.
        if (i > 0 && (a == "-e" || a == "--world" || a == "--record" || a == "--replay")) {
            i++;  // and its argument
            continue;
        }
        if (i > 0 && ((a.rfind("-e", 0) == 0 && a.size() > 2) || a.rfind("--world=", 0) == 0 ||
                      a.rfind("--record=", 0) == 0 || a.rfind("--replay=", 0) == 0))
            continue;
        out.push_back(a);
    }
    if (out.empty()) out.push_back("kelo86");
    out.push_back(path);
    return out;
}

void restart_with(const std::vector<std::string>& args) {
    std::vector<char*> pointers;
    for (const std::string& a : args) pointers.push_back(const_cast<char*>(a.c_str()));
    pointers.push_back(nullptr);
    // The new program gets the real standard error, with all that was
    // written so far (the relay's thread does not live through the exec).
    stderr_relay_stop(StderrRelay::STOP_WAIT_MS);
    std::fprintf(stderr, "Opening %s\n", args.back().c_str());
    std::fflush(stderr);
    execv("/proc/self/exe", pointers.data());
    std::fprintf(stderr, "Could not start again with %s: %s\n", args.back().c_str(), std::strerror(errno));
    stderr_relay_start();
}
