// Start-up and shutdown of kelo86 (see startup.h).
//
// Order: command line, SDL, host files, machine, derived settings, world file,
// game or -e programs, clock, testing keys, audio, tick schedule, emulation
// thread (which runs the ticks), speaker tables, window and renderer, main
// loop; then shutdown: clear the running flag and join the emulation thread
// (so nothing touches the machine, the files or the audio state afterwards),
// complete the recordings still running (no tick or speaker event can reach
// them any more), close audio and renderer, report and close the files left
// open, free the expanded memory, SDL_Quit. Every exit after the command line goes
// through that one shutdown (shut_down), which undoes what was started.
//
// The command line is read before SDL starts, so that -h and option errors
// work on a machine without a display. The machine lock, DisplaySync and the
// speaker queue are static objects and exist before anything here runs.
#include "frontend/startup.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/speaker.h"
#include "frontend/assets.h"
#include "frontend/capture_control.h"
#include "frontend/emu_thread.h"
#include "frontend/event_loop.h"
#include "frontend/gl_probe.h"
#include "frontend/joystick.h"
#include "frontend/machine_lock.h"
#include "frontend/menu.h"
#include "frontend/options.h"
#include "frontend/record_control.h"
#include "frontend/sdl_host.h"
#include "frontend/settings.h"
#include "frontend/state_control.h"
#include "frontend/stop_signals.h"
#include "frontend/window.h"
#include "frontend/window_input.h"
#include "frontend/world_drop.h"
#include "frontend/x_errors.h"
#include "machine/display_sync.h"
#include "machine/dos_system.h"
#include "machine/ems.h"
#include "machine/game_location.h"
#include "machine/host.h"
#include "machine/host_files.h"
#include "machine/input_path.h"
#include "machine/input_wait.h"
#include "machine/keyboard.h"
#include "machine/loader.h"
#include "machine/recording.h"
#include "machine/replay_check.h"
#include "machine/stderr_relay.h"
#include "machine/timer_tick.h"
#include "machine/world_archive.h"
#include "render/gl_renderer.h"
#include "render/sdl_renderer.h"

constexpr uint32_t SDL_INIT_FLAGS = 0xF231;  // timer audio video joystick haptic controller events sensor
constexpr uint32_t START_UP_BUNCH = 10000;
// How long start-up waits for the OpenGL probe; it answers in well under a
// second even when it has to load a CPU rasteriser.
constexpr int GL_PROBE_TIMEOUT_MS = 3000;

const char* report_load_failure(char* cwd_buffer, int size) {
    if (!getcwd(cwd_buffer, size)) cwd_buffer[0] = 0;
    cwd_buffer[size - 1] = 0;
    std::fprintf(stderr, "Could not load ZZT from '%s'!\n", cwd_buffer);
    return cwd_buffer;
}

namespace {

std::string cut(std::string s, size_t max) {
    if (s.size() > max) s.resize(max);
    return s;
}

}  // namespace

std::string choose_world_path(const char* world_arg, const char* argv0,
                              const std::function<bool(const char*)>& exists) {
    if (world_arg && exists(world_arg)) return cut(world_arg, WORLD_PATH_MAX);
    if (!argv0) return std::string();
    const char* name = argv0;
    if (const char* slash = std::strrchr(argv0, '/')) {
        name = slash + 1;
    } else if (const char* backslash = std::strrchr(argv0, '\\')) {
        name = backslash + 1;
    }
    std::string stem = cut(name, WORLD_PATH_MAX);
    size_t dot = stem.rfind('.');
    if (dot != std::string::npos) stem.resize(dot);
    if (strcasecmp(stem.c_str(), "kelo86") == 0) return std::string();
    std::string world = cut(stem + ".zzt", WORLD_PATH_MAX);
    if (exists(world.c_str())) return world;
    world = cut(stem + ".szt", WORLD_PATH_MAX);
    if (exists(world.c_str())) return world;
    return std::string();
}

std::string missing_world_message(const char* world_arg, const std::string& chosen,
                                  const std::string& game_default) {
    if (!world_arg || chosen == cut(world_arg, WORLD_PATH_MAX)) return std::string();
    std::string instead = !chosen.empty()         ? chosen
                          : !game_default.empty() ? "the game's default world " + game_default
                                                  : "the game's default world";
    return std::string("world file not found: ") + world_arg + "; opening " + instead + " instead\n";
}

CommandParts split_command(const char* command) {
    CommandParts parts;
    const char* space = std::strchr(command, ' ');
    if (!space) {
        parts.file = command;
        return parts;
    }
    parts.file.assign(command, space);
    parts.args = space + 1;
    parts.has_args = true;
    return parts;
}

void run_until_exit(Machine* m) {
    using clock = std::chrono::steady_clock;
    CpuCore* cpu = &m->cpu;
    const auto tick = std::chrono::duration<double, std::milli>(TICK_PERIOD_MS);
    auto next_tick = clock::now() + std::chrono::duration_cast<clock::duration>(tick);
    for (;;) {
        if (stop_signal()) return;  // the caller shuts down
        if (clock::now() >= next_tick) {
            timer_tick(m);
            next_tick += std::chrono::duration_cast<clock::duration>(tick);
        }
        if (cpu->halted && cpu->irq_count == 0) {
            // Only a tick can wake it; nothing else runs on this thread.
            std::this_thread::sleep_until(next_tick);
            continue;
        }
        const int r = run_steps(cpu, START_UP_BUNCH, cpu_step);
        if (r == RUN_STOP) return;
        // Blocked on a key: none can come before the window opens, so only a
        // tick (or a stop signal) changes anything.
        if (r == RUN_YIELD && take_input_wait(m)) {
            std::this_thread::sleep_until(next_tick);
            continue;
        }
        // A pause the guest asked for (a poll with nothing new, a sleep):
        // only a tick can end it early here. Other yields: a new bunch at once.
        if (r >= RUN_IDLE) {
            const auto pause = std::chrono::milliseconds(wait_ms_for(r));
            std::this_thread::sleep_until(std::min(next_tick, clock::now() + pause));
        }
    }
}

void queue_testing_keys(Machine* m) {
    static const KeyEntry keys[] = {{'k', 0x25}, {'c', 0x2E}, {0x0D, 0x1C}};
    for (const KeyEntry& k : keys) {
        RecordedEvent e = input_event(REC_KEY_PRESS);
        e.character = k.character;
        e.scan = k.scan;
        window_input(m, e);
        e.type = REC_KEY_RELEASE;
        window_input(m, e);
    }
}

namespace {

int option_error_exit() {
    char cwd[1024];
    report_load_failure(cwd, sizeof cwd);
    return 1;
}

// The missing-executable exit: message, box, status 1 (kelo_main shuts down).
int missing_executable_exit(const char* title, const char* what) {
    char cwd[1024];
    report_load_failure(cwd, sizeof cwd);
    char text[1280];
    std::snprintf(text, sizeof text, "%s Is your downloaded game package complete?\n\n%s", what, cwd);
    show_error_box(title, text);
    return 1;
}

// Opens a DOS name in drive C: and loads it with tail; false when it does not open.
bool load_dos_program(const char* name, const char* tail) {
    int handle = file_open(&g_machine, name, 0);
    if (handle < 0) return false;
    // Save states are bound to the program that runs (the last one loaded).
    Sha256Digest digest{};
    uint64_t size = 0;
    file_digest(handle, sha256_of_fd, &digest, &size);
    state_control_set_identity(state_identity(name, tail ? tail : "", digest));
    record_control_set_program(name, tail ? tail : "", digest, size);
    load_program_stream(&g_machine, file_stream(handle), tail, name);
    file_close(&g_machine, handle);
    return true;
}

// Loads the game (engine: the one found for the world, else zzt.exe, then
// superz.exe), or the -e commands (all but the last run to completion here).
bool load_programs(const Options& o, const std::string& world, const std::string& engine, int* status) {
    if (o.command_count == 0) {
        if (!engine.empty() && load_dos_program(engine.c_str(), world.c_str())) return true;
        if (load_dos_program("zzt.exe", world.c_str()) || load_dos_program("superz.exe", world.c_str()))
            return true;
        *status = missing_executable_exit("ZZT.EXE not found", "ZZT.EXE not found.");
        return false;
    }
    for (int i = 0; i < o.command_count; i++) {
        bool last = i == o.command_count - 1;
        CommandParts c = split_command(o.commands[i]);
        if (c.has_args) std::fprintf(stderr, "'%s'\n", c.args.c_str());
        const char* tail = c.has_args ? c.args.c_str() : (last ? world.c_str() : nullptr);
        if (!load_dos_program(c.file.c_str(), tail)) {
            std::fprintf(stderr, "Could not load %s!\n", c.file.c_str());
            *status = missing_executable_exit("Missing executable", "Requested executable not found.");
            return false;
        }
        if (!last) run_until_exit(&g_machine);
        if (stop_signal()) {
            *status = stop_signal_status(stop_signal());
            return false;
        }
    }
    return true;
}

// Ended with a newline, unlike the bare text, so that the next message starts
// on a line of its own.
void report_software_fallback() {
    std::fprintf(stderr, "Could not initialize OpenGL (%s), using software renderer...\n", SDL_GetError());
}

// True when glGetString(GL_RENDERER) of the current context names a CPU rasteriser.
bool current_gl_is_cpu() {
    using GetString = const unsigned char*(APIENTRY*)(unsigned);
    auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* name = get_string ? get_string(GL_RENDERER) : nullptr;
    return name && is_cpu_rasteriser(reinterpret_cast<const char*>(name));
}

// The OpenGL renderer's init, with an X error raised meanwhile (which Xlib
// would otherwise have ended the process for) counted as its failure.
int init_gl_renderer(const char* title, int cw, int ch) {
    x_errors_take();
    int r = gl_renderer_ops.init(title, cw, ch);
    const std::string x_error = x_errors_take();
    if (x_error.empty()) return r;
    if (r >= 0) gl_renderer_ops.deinit();
    SDL_SetError("%s", x_error.c_str());
    return -1;
}

// The OpenGL renderer first, the software renderer as the fallback. Without a
// render driver named by the user (SDL_RENDER_DRIVER), an OpenGL that
// rasterises on the CPU is not used: SDL's software renderer costs less there;
// nor is one that the probe could not set up (it failed or died), which is
// reported as a failure. A driver other than opengl named by the user goes to
// the software renderer; SDL's own "software" driver, and the fallback after
// a failed OpenGL, draw without any OpenGL.
const RendererOps* open_renderer(const char* title, GlProbe* probe) {
    int cw = 0, ch = 0;
    {
        // The game already runs and may be changing them.
        std::lock_guard<std::mutex> guard(g_display_sync.mutex);
        cw = g_display_sync.cell_width;
        ch = g_display_sync.cell_height;
    }
    const char* driver = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    const bool user_named = driver && *driver;
    bool probe_failed = false;
    const std::string gl_name = gl_probe_finish(probe, GL_PROBE_TIMEOUT_MS, &probe_failed);
    bool try_gl = !user_named || strcasecmp(driver, "opengl") == 0;
    if (user_named && strcasecmp(driver, "software") == 0) sdl_renderer_use_software_driver(true);
    if (try_gl && !user_named && is_cpu_rasteriser(gl_name)) {
        // A choice, not a failure: nothing to report.
        try_gl = false;
        sdl_renderer_use_software_driver(true);
    }
    if (try_gl && !user_named && probe_failed) {
        SDL_SetError("no OpenGL context could be made on this display");
        report_software_fallback();
        try_gl = false;
        sdl_renderer_use_software_driver(true);
    }
    if (try_gl) {
        if (init_gl_renderer(title, cw, ch) >= 0) {
            // The probe could not tell (it gave no answer): ask the context itself.
            if (user_named || !gl_name.empty() || !current_gl_is_cpu()) return &gl_renderer_ops;
            gl_renderer_ops.deinit();
        } else {
            report_software_fallback();
        }
        sdl_renderer_use_software_driver(true);
    }
    x_errors_take();
    if (sdl_renderer_ops.init(title, cw, ch) >= 0) {
        const std::string x_error = x_errors_take();
        if (x_error.empty()) return &sdl_renderer_ops;
        sdl_renderer_ops.deinit();
        SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Software renderer: %s", x_error.c_str());
    }
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Could not open video device!");
    show_error_box("Error", "Could not open video device!");
    return nullptr;
}

void fit_window(SDL_Window* window) {
    window_attach(window);
    scale_window(0, false, false);
    int display = SDL_GetWindowDisplayIndex(window);
    float ddpi = 0.0f;
    if (display >= 0 && SDL_GetDisplayDPI(display, &ddpi, nullptr, nullptr) == 0 && ddpi > 96.0f) {
        scale_window(int(std::ceil(ddpi / 96.0f)), false, true);
        SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
}

// True when SDL chose its off-screen video driver by itself (no display).
bool no_display_fallback() {
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    return driver && std::strcmp(driver, "offscreen") == 0 && !(asked && *asked);
}

// Opens the audio device; 0 when there is none (the program goes on silent).
SDL_AudioDeviceID open_audio(SDL_AudioSpec* have) {
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = 48000;
    want.format = AUDIO_S16LSB;
    want.channels = 1;
    want.samples = 4096;
    want.callback = audio_callback;
    want.userdata = nullptr;
    SDL_zerop(have);
    SDL_AudioDeviceID dev = 0;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0)
        dev = SDL_OpenAudioDevice(nullptr, 0, &want, have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (dev == 0)
        SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Could not open audio device! %s", SDL_GetError());
    return dev;
}

// Starts playback: speaker state from the obtained format, the -D delay, unpause.
void start_audio(SDL_AudioDeviceID dev, const SDL_AudioSpec& have, double note_delay_ms) {
    if (dev == 0) {
        speaker_without_device();  // nothing plays the queue: do not fill it
        return;
    }
    bool is_signed = have.format == AUDIO_S8 || have.format == AUDIO_S16LSB;
    bool is_16bit = (have.format & 0x7FFF) == 16;
    // The callback reads the clock g_host has then, as the speaker events do.
    speaker_open(have.freq, is_signed, is_16bit, [] { return g_host.ticks_ms(); });
    if (note_delay_ms >= 0.0) {
        // The emulation thread already runs and reads it while appending notes.
        std::lock_guard<std::mutex> guard(g_speaker.lock);
        note_delay = note_delay_ms;
    }
    SDL_PauseAudioDevice(dev, 0);
}

// What kelo_main has started so far: the one shutdown path, shut_down, undoes
// exactly that, in the reverse order.
struct Started {
    GlProbe* probe = nullptr;  // finished here unless the renderer took its answer
    bool drive = false;        // drive C: is set up
    bool sdl = false;          // SDL_Init succeeded
    bool machine = false;      // machine_init ran
    SDL_AudioDeviceID audio = 0;
    SDL_Thread* thread = nullptr;  // the emulation thread
    const RendererOps* ops = nullptr;
};

// Shutdown, whatever got started; returns status. After the emulation thread
// is joined nothing but this thread touches the machine, so only then are
// recordings completed: a tick or a speaker event could otherwise still reach
// a recorder being completed.
int shut_down(const Started& s, int status) {
    if (s.probe) gl_probe_finish(s.probe, 0);
    if (s.thread) {
        emu_running = 0;
        // The broadcast ends a wait of the emulation thread, which then leaves
        // its loop (its ticks stop with it).
        machine_acquire();
        machine_release();
        SDL_WaitThread(s.thread, nullptr);
        capture_shutdown();
        record_stop(false);
    }
    if (s.audio != 0) SDL_CloseAudioDevice(s.audio);
    if (s.ops) {
        s.ops->deinit();
        SDL_StopTextInput();
    }
    if (s.thread) joystick_close(&g_machine);    // a controller is opened only while the game runs
    if (s.drive) host_files_shutdown();          // what the game wrote is flushed and closed
    if (s.machine) ems_release_all(&g_machine);  // the emulation thread is gone: nothing maps pages any more
    if (s.sdl) SDL_Quit();
    return status;
}

// What drive C: is and which world and engine start.
struct GameSetup {
    std::string world;   // the argument for the game, empty: none
    std::string engine;  // the engine's name on drive C:, empty: the usual search
    std::string title;   // what the window title names: the world (and its archive)
};

// A world named on the command line that exists on the host, wherever it
// lies, makes its folder drive C:, over the engine folder when no engine lies
// beside it. Otherwise drive C: is the current folder as it always was, over
// the engine folder when the current folder holds no game. False (status in
// *status) when the world has no engine anywhere.
bool set_up_drive(const Options& o, const char* argv0, GameSetup* setup, int* status) {
    const std::string engine_dir = o.engine_dir ? o.engine_dir : default_engine_dir();
    std::error_code ec;
    if (o.command_count == 0 && o.world_arg && std::filesystem::is_regular_file(o.world_arg, ec)) {
        GameLayout layout;
        std::string error;
        const bool archive = is_zip_name(o.world_arg);
        const bool found = archive ? locate_archive_game(o.world_arg, engine_dir,
                                                         o.world_name ? o.world_name : "", &layout, &error)
                                   : locate_world_game(o.world_arg, engine_dir, &layout, &error);
        if (found) {
            drive_from_layout(layout);
            setup->world = layout.world;
            setup->title =
                archive ? layout.world + " in " + std::filesystem::path(o.world_arg).filename().string()
                        : layout.world;
            setup->engine = layout.engine_name;
            return true;
        }
        // A world named from a current folder that holds the game (a
        // subfolder's world) runs from there, as it always did.
        const bool engine_here = !engine_in(".", false).empty() || !engine_in(".", true).empty();
        if (archive || !engine_here || error.rfind("No game engine", 0) != 0) {
            std::fprintf(stderr, "%s\n", error.c_str());
            show_error_box(
                error.rfind("No game engine", 0) == 0 ? "Game engine not found" : "Cannot open the world",
                error.c_str());
            *status = 1;
            return false;
        }
    }
    if (o.command_count == 0)
        drive_from_layout(current_folder_layout(engine_dir));
    else
        host_files_init(nullptr);
    setup->world = choose_world_path(o.world_arg, argv0,
                                     [](const char* name) { return file_exists(&g_machine, name) != 0; });
    // ZZT opens TOWN.ZZT when it is given no world.
    const std::string missing = missing_world_message(o.world_arg, setup->world,
                                                      file_exists(&g_machine, "zzt.exe") ? "TOWN.ZZT" : "");
    if (!missing.empty()) std::fputs(missing.c_str(), stderr);
    setup->title = o.command_count == 0 ? setup->world : std::string();
    return true;
}

}  // namespace

int start_sdl() {
    // SDL's handler puts itself back in place with signal() each time it runs,
    // so once Kelo's handler had passed it the first signal, the second went
    // to SDL alone and ended nothing.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Audio comes up on its own: a host without a usable audio driver gets a
    // silent game, as when the device does not open, not a failed start.
    return SDL_Init(SDL_INIT_FLAGS & ~SDL_INIT_AUDIO);
}

namespace {

// The exit status of a replay that cannot start or went another way, as kelo-run's.
constexpr int REPLAY_FAILED_STATUS = 5;

// kelo86 --record or --replay: the recording opened, or the replay read,
// checked against the world and its files and fed to the emulation thread.
// False with the exit status: 2 for a recording that cannot be made, 5 for
// one that cannot be replayed, 1 for options that do not go with them.
WindowReplay g_replay;
bool start_input_recording(const Options& o, int* status) {
    if (!o.record_path && !o.replay_path) return true;
    const char* self = "kelo86";
    if (o.record_path && o.replay_path) {
        std::fprintf(stderr, "%s: --record and --replay do not go together\n", self);
        *status = 1;
        return false;
    }
    if (o.command_count > 0 || o.asset_count > 0) {
        std::fprintf(stderr, "%s: --record and --replay run the game alone, without -e or -l\n", self);
        *status = 1;
        return false;
    }
    std::string error;
    if (o.record_path) {
        if (!record_start(&g_machine, o.record_path, false, &error)) {
            std::fprintf(stderr, "%s: %s\n", self, error.c_str());
            *status = 2;
            return false;
        }
        std::fprintf(stderr, "Input recording started [%s].\n", o.record_path);
        return true;
    }
    Recording r;
    auto refuse = [&] {
        std::fprintf(stderr, "%s: cannot replay %s: %s\n", self, o.replay_path, error.c_str());
        *status = REPLAY_FAILED_STATUS;
        return false;
    };
    if (!recording_read_file(o.replay_path, &r, &error)) return refuse();
    if (!r.warning.empty()) std::fprintf(stderr, "%s: %s\n", self, r.warning.c_str());
    if (recording_option(r.header, "clock") != "window") {
        error = "it is a recording of kelo-run (replay it with kelo-run --replay)";
        return refuse();
    }
    if (!replay_check_world(r.header, state_control_identity(), &error)) return refuse();
    const std::string memory = recording_option(r.header, "memory-kb", "-1");
    if (memory != std::to_string(o.memory_kb)) {
        error = memory == "-1" ? "it was made without -m" : "it was made with -m " + memory;
        return refuse();
    }
    replay_set_up_machine(&g_machine, r.header);
    if (!r.start_state.empty()) {
        std::vector<uint8_t> driver;
        if (!state_load(&g_machine, state_control_identity(), r.start_state.data(), r.start_state.size(),
                        &driver, &error))
            return refuse();
    }
    if (!replay_check_files(&g_machine, r, &error)) return refuse();
    g_window_input.steps_run =
        std::strtoull(recording_option(r.header, "start-step", "0").c_str(), nullptr, 10);
    for (RecordedEvent& e : r.events)
        if (input_is_machine_event(e.type)) g_replay.inputs.push_back(std::move(e));
    g_replay.complete = r.complete;
    g_replay.end_step = r.end_step;
    g_window_replay = &g_replay;
    g_window_input.replaying = true;
    return true;
}

// After a replay in the window: 0 when it followed its recording to the end,
// else the message and REPLAY_FAILED_STATUS.
int replay_status(const char* self, const char* path) {
    if (!g_replay.divergence.empty()) {
        std::fprintf(stderr, "%s: %s\n", self, g_replay.divergence.c_str());
        return REPLAY_FAILED_STATUS;
    }
    if (!g_replay.done) std::fprintf(stderr, "%s: the replay of %s was closed before its end\n", self, path);
    return 0;
}

// The machine with its memory, the options and settings it answers by, the
// menu's hooks and the -l assets.
void set_up_machine(const Options& options) {
    machine_init(&g_machine, options.memory_kb);
    g_machine.ems_total_pages = ems_pages_for(options.extended_memory_kb);
    g_machine.blink_enabled = blink_enabled_for(options);
    volume_level.store(volume_level_for(options.volume_percent, 0), std::memory_order_relaxed);
    settings_apply_machine(&g_machine);
    menu_on_change = settings_menu_changed;
    menu_input = window_input;
    menu_records_inputs = true;
    load_assets(&g_machine, options.assets, options.asset_count);
}

// After the window closed and everything shut down: a stop signal's status, a
// replay's, or a new start with a dropped world (given: the command line as
// it came, which that start repeats).
int status_after_window(const Options& options, const std::vector<char*>& given) {
    if (stop_signal()) return stop_signal_status(stop_signal());
    if (g_window_replay) return replay_status(given.empty() ? "kelo86" : given[0], options.replay_path);
    const std::string dropped = world_drop_accepted();
    if (dropped.empty()) return 0;
    std::vector<std::string> args(given.begin(), given.end());
    int world_index = -1;
    for (size_t i = 0; i < given.size(); i++)
        if (given[i] == options.world_arg) world_index = int(i);
    restart_with(restart_arguments(args, world_index, dropped));
    return 1;  // only when the new start failed
}

}  // namespace

int kelo_main(int argc, char** argv) {
    // As given, before getopt reorders it: a dropped world starts it again.
    const std::vector<char*> given(argv, argv + (argc > 0 ? argc : 0));
    Options options;
    switch (parse_options(argc, argv, &options)) {
        case OPTIONS_HELP:
        case OPTIONS_VERSION: std::exit(0);
        case OPTIONS_PARSE_ERROR: return 1;  // the message is written already
        case OPTIONS_INVALID: return option_error_exit();
        case OPTIONS_OK: break;
    }

    settings_load(&options);
    // Drive C: first: a world that cannot start says so before any window.
    g_developer_mode = options.developer ? 1 : 0;
    Started started;
    GameSetup game;
    int status = 1;
    if (!set_up_drive(options, argc > 0 ? argv[0] : nullptr, &game, &status))
        return shut_down(started, status);
    started.drive = true;

    // Forked while this process is still single-threaded, before SDL starts;
    // it answers while the game loads.
    GlProbe probe = gl_probe_start();
    started.probe = &probe;
    // From here on no diagnostic can block the thread that writes it.
    StderrRelay relay;
    if (start_sdl() != 0) {
        SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "SDL_Init failed! %s", SDL_GetError());
        show_error_box("Error", "Could not initialize SDL!");
        return shut_down(started, 1);
    }
    started.sdl = true;
    if (no_display_fallback()) {
        // Without a display SDL falls back to drawing off screen: a game no
        // one could see or close. Only an explicit SDL_VIDEODRIVER gets that.
        SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Could not open video device! No display");
        return shut_down(started, 1);
    }
    x_errors_catch();
    sdl_host_install();
    stop_signals_install();
    SDL_StartTextInput();

    set_up_machine(options);
    started.machine = true;

    // (Stopped while an -e program ran: its files are flushed and closed.)
    if (!load_programs(options, game.world, game.engine, &status)) return shut_down(started, status);

    const std::time_t now = std::time(nullptr);
    g_machine.clock_offset_ms = int32_t((now % 86400) * 1000);
    dos_set_host_date(&g_machine, int64_t(now));  // the day the time of day counts from
    record_control_set_start(uint64_t(now), options.memory_kb);
    if (!start_input_recording(options, &status)) return shut_down(started, status);
    if (options.testing) queue_testing_keys(&g_machine);

    SDL_AudioSpec have;
    started.audio = open_audio(&have);

    // The game starts before its window: the OpenGL probe and the window take
    // tens of milliseconds, in which the game unpacks itself and waits for its
    // first timer ticks. It runs in real time from here on, and the main loop
    // shows whatever it has drawn by the time the window is up.
    emu_running = 1;
    // The emulation thread keeps the tick schedule from here on.
    timer_start(&g_timer, SDL_GetTicks());
    started.thread = SDL_CreateThread(emulation_thread, "ZZT Executor", nullptr);
    if (!started.thread) {
        SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Could not create ZZT thread! %s", SDL_GetError());
        show_error_box("Error", "Could not spawn ZZT thread!");
        return shut_down(started, 1);
    }

    speaker_tables_init();
    start_audio(started.audio, have, options.note_delay_ms);

    window_title_set_world(game.title);
    char title[TITLE_MAX + 1];
    std::snprintf(title, sizeof title, "%s", window_title_text(game.title, false, false).c_str());
    settings_apply_renderer();
    started.ops = open_renderer(title, &probe);  // takes the probe's answer
    if (!started.ops) return shut_down(started, 1);
    // The window is fitted to the cell size of this moment; a change the game
    // made meanwhile reaches the renderer in the main loop's first cycle.
    machine_acquire();
    fit_window(started.ops->get_window());
    settings_apply_window();
    machine_release_quiet();

    install_hotkey_actions();
    main_loop_run(started.ops);

    shut_down(started, 0);
    return status_after_window(options, given);
}
