// kelo.conf in kelo86 (see settings.h).
#include "frontend/settings.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/speaker.h"
#include "frontend/window.h"

namespace {

// The one copy of the settings: settings_load fills it, the apply functions read it, and
// settings_menu_changed alters one field before saving it whole. Command-line values go only into
// Options, so they never reach it.
KeloConfig g_config;

}  // namespace

void settings_load(Options* o) {
    std::vector<std::string> messages;
    g_config = KeloConfig();
    config_load(config_file_path(), &g_config, &messages);
    for (const std::string& m : messages) std::fprintf(stderr, "%s\n", m.c_str());
    if (!o->volume_given) o->volume_percent = g_config.volume;
    // A negative delay means the command line gave none.
    if (o->note_delay_ms < 0.0) o->note_delay_ms = g_config.note_spacing;
    // Borrows the string's buffer, so engine_folder must stay unchanged while the options are in
    // use.
    if (!o->engine_dir && !g_config.engine_folder.empty()) o->engine_dir = g_config.engine_folder.c_str();
}

const KeloConfig& settings() { return g_config; }

void settings_apply_machine(Machine* m) {
    step_sound_off = g_config.step_sound ? 0 : 1;
    m->blink_frozen = g_config.blinking ? 0 : 1;
}

void settings_apply_renderer() {
    const char* env = std::getenv("SDL_RENDER_DRIVER");
    if (env && *env) return;  // the user's own choice for this run
    // open_renderer reads this hint as a driver the user named, so "opengl" skips its CPU
    // rasteriser check. With neither choice the hint stays untouched.
    if (g_config.renderer == RendererChoice::OPENGL) SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    if (g_config.renderer == RendererChoice::SOFTWARE) SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
}

void settings_apply_window() {
    if (g_config.scale > 0 && window_current()) {
        scale_window(g_config.scale, false, true);
        // Grown from its first size at the same corner: centred again, as
        // the display's own scale is, so that it stays on the screen.
        SDL_SetWindowPosition(window_current(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    // This toggles, so a second call would undo it.
    if (g_config.fullscreen) fullscreen_toggle();
}

void settings_menu_changed(Machine* m, MenuItem item) {
    switch (item) {
        // Turns the level back into a percentage, rounding down: 45 gives 75, 50 gives 83.
        case MENU_ITEM_VOLUME: g_config.volume = volume_level.load(std::memory_order_relaxed) * 10 / 6; break;
        case MENU_ITEM_STEP_SOUND: g_config.step_sound = step_sound_off == 0; break;
        case MENU_ITEM_BLINKING: g_config.blinking = m->blink_frozen == 0; break;
        // Changes no setting, so it skips the save.
        case MENU_ITEM_EXIT: return;
    }
    std::string error;
    if (!config_save(config_file_path(), g_config, &error))
        std::fprintf(stderr, "Could not save the settings: %s\n", error.c_str());
}
