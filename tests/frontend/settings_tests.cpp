// kelo.conf in kelo86: the command line over the file for one run, the file's
// renderer choice under SDL_RENDER_DRIVER, and the menu writing back only the
// setting it changed.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "audio/speaker.h"
#include "frontend/settings.h"
#include "support/test_rows.h"

namespace {

namespace fs = std::filesystem;

// Points XDG_CONFIG_HOME at a private folder, so that load() reads the kelo.conf a test wrote and
// not the user's. The environment and SDL's hints belong to the whole process, which is why
// TearDown puts the one back and resets the other.
class Settings : public testing::Test {
  protected:
    fs::path dir, conf;
    std::string saved_xdg;
    // Keeps a variable that was not set apart from one set to an empty string; only the former is
    // unset again in TearDown.
    bool had_xdg = false;
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir = fs::temp_directory_path() / ("kelo_settings_" + std::to_string(getpid()));
        fs::create_directories(dir / "kelo");
        conf = dir / "kelo" / "kelo.conf";
        // The text is copied at once, because the setenv below may invalidate the pointer getenv
        // returned.
        if (const char* x = std::getenv("XDG_CONFIG_HOME")) {
            had_xdg = true;
            saved_xdg = x;
        }
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        // SDL_GetHint also looks at the environment variable of the hint's name, so a value from
        // the user's shell would show up as a hint.
        unsetenv("SDL_RENDER_DRIVER");
        SDL_ResetHints();
    }
    void TearDown() override {
        if (had_xdg)
            setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        SDL_ResetHints();
        fs::remove_all(dir);
    }
    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // text is on disk before the next load().
    void write(const std::string& text) { std::ofstream(conf) << text; }
    std::string file() const {
        std::ifstream f(conf);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Reads the file into default options and leaves the messages of this call alone in err.
    Options load() {
        Options o;
        testing::internal::CaptureStderr();
        settings_load(&o);
        err = testing::internal::GetCapturedStderr();
        return o;
    }
    std::string err;
};

TEST_F(Settings, TheCommandLineOverridesTheFileForOneRun) {
    write("volume = 70\nnote_spacing = 4\nengine_folder = /opt/zzt\n");
    Options from_file = load();
    EXPECT_EQ(from_file.volume_percent, 70);
    EXPECT_EQ(from_file.note_delay_ms, 4.0);
    EXPECT_STREQ(from_file.engine_dir, "/opt/zzt");
    EXPECT_EQ(err, "");

    // Stands for a parsed command line, loaded over the same file as above. The volume carries a
    // flag that it was given; the other two are set by value alone.
    Options given;
    given.volume_percent = 30;
    given.volume_given = true;
    given.note_delay_ms = 0.5;
    given.engine_dir = "/elsewhere";
    testing::internal::CaptureStderr();
    settings_load(&given);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(given.volume_percent, 30);
    EXPECT_EQ(given.note_delay_ms, 0.5);
    EXPECT_STREQ(given.engine_dir, "/elsewhere");
}

TEST_F(Settings, MalformedLineIsReportedAndTheDefaultKept) {
    write("volume = loud\n");
    Options o = load();
    EXPECT_EQ(o.volume_percent, 20);
    // The message names the file and the line, here 1, then the allowed range and the value used
    // instead.
    EXPECT_EQ(err, conf.string() + ":1: bad value 'loud' for volume (0 to 100), using 20\n");
}

// One row: value is the text after "renderer =", and env is SDL_RENDER_DRIVER, null for unset. The
// hint is looked at only when env is null.
struct RendererCase {
    const char* name;
    const char* value;
    const char* env;
    const char* hint;  // null: none set
};

class RendererSetting : public Settings, public testing::WithParamInterface<RendererCase> {};

TEST_P(RendererSetting, ChoosesUnlessTheUserNamedADriver) {
    const RendererCase& c = GetParam();
    SDL_ResetHints();
    if (c.env)
        setenv("SDL_RENDER_DRIVER", c.env, 1);
    else
        unsetenv("SDL_RENDER_DRIVER");
    write(std::string("renderer = ") + c.value + "\n");
    load();
    settings_apply_renderer();
    // With no hint stored, SDL_GetHint returns the environment variable. In the last row the file
    // says software and the environment opengl, so opengl must come back.
    const char* hint = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    if (c.env) {
        EXPECT_STREQ(hint, c.env) << "the environment's own choice stays";
    } else if (c.hint) {
        EXPECT_STREQ(hint, c.hint);
    } else {
        EXPECT_EQ(hint, nullptr);
    }
    // TearDown does not clear this variable, so it is removed here.
    unsetenv("SDL_RENDER_DRIVER");
}

INSTANTIATE_TEST_SUITE_P(Values, RendererSetting,
                         testing::Values(RendererCase{"software", "software", nullptr, "software"},
                                         RendererCase{"opengl", "opengl", nullptr, "opengl"},
                                         RendererCase{"auto", "auto", nullptr, nullptr},
                                         RendererCase{"software_with_SDL_RENDER_DRIVER", "software", "opengl",
                                                      nullptr}),
                         RowName());

TEST_F(Settings, TheMenuWritesBackOnlyTheSettingItChanged) {
    write("volume = 50\nstep_sound = off\nblinking = on\n");
    auto m = std::make_unique<Machine>();
    machine_init(m.get(), -1);
    // The returned options are not needed: settings_apply_machine takes only the machine and works
    // from what was loaded.
    load();
    settings_apply_machine(m.get());
    // Both flags are the reverse of their settings: step_sound = off gives 1, blinking = on gives
    // 0.
    EXPECT_EQ(step_sound_off, 1);
    EXPECT_EQ(m->blink_frozen, 0);
    const uint8_t saved_volume = volume_level, saved_step = step_sound_off;
    volume_level = 48;   // -V 80 for this run
    step_sound_off = 0;  // the menu turned the step sound on
    settings_menu_changed(m.get(), MENU_ITEM_STEP_SOUND);
    // The live level is 48 by now, yet the file must keep 50, because only the step sound was
    // reported as changed. The leading newline in the search also means that some line must stand
    // before volume in the rewritten file.
    EXPECT_NE(file().find("\nvolume = 50\n"), std::string::npos) << file();
    EXPECT_NE(file().find("\nstep_sound = on\n"), std::string::npos) << file();
    settings_menu_changed(m.get(), MENU_ITEM_VOLUME);
    // Now the volume itself is reported, and level 48 is written as 80 percent.
    EXPECT_NE(file().find("\nvolume = 80\n"), std::string::npos) << file();
    m->blink_frozen = 1;
    settings_menu_changed(m.get(), MENU_ITEM_BLINKING);
    EXPECT_NE(file().find("\nblinking = off\n"), std::string::npos) << file();
    volume_level = saved_volume;
    step_sound_off = saved_step;
}

}  // namespace
