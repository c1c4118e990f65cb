// kelo.conf: what is read, what a malformed line says and leaves, and the
// atomic rewrite.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "machine/config_file.h"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one scope, then puts it back.
class ScopedEnv {
  public:
    // A null value removes the variable for the scope. Only the pointer to the name is kept, so
    // the name must outlive the object; the string literals used here do.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        // Copied before the variable is changed, because setenv or unsetenv may invalidate the
        // pointer getenv returned.
        if (old) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    // Tells a variable that was unset from one set to an empty string, so the destructor can
    // restore either state.
    bool had_ = false;
    std::string old_;
};

class ConfigFile : public testing::Test {
  protected:
    fs::path dir;
    void SetUp() override {
        // A writable array, since mkdtemp replaces the X characters in place with the unique
        // folder name.
        char tmpl[] = "/tmp/kelo_config_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string write(const std::string& text) {
        const fs::path p = dir / "kelo.conf";
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before the path is returned. Binary mode keeps the bytes as given.
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    // A file that cannot be opened gives an empty string, which makes the searches in the save
    // test fail rather than pass.
    static std::string text_of(const fs::path& p) {
        std::ifstream f(p);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

TEST_F(ConfigFile, EveryKeyIsReadAndWrittenBack) {
    KeloConfig c;
    c.volume = 70;
    c.step_sound = true;
    c.blinking = false;
    c.scale = 3;
    c.fullscreen = true;
    c.renderer = RendererChoice::SOFTWARE;
    c.note_spacing = 2.5;
    c.engine_folder = "/opt/zzt";
    std::string error;
    // Neither new nor folder exists yet, so config_save has to create the missing parents.
    const std::string path = (dir / "new" / "folder" / "kelo.conf").string();
    ASSERT_TRUE(config_save(path, c, &error)) << error;
    KeloConfig back;
    std::vector<std::string> messages;
    ASSERT_TRUE(config_load(path, &back, &messages));
    // The message is only evaluated when the check fails, so messages[0] is not touched on an
    // empty vector.
    EXPECT_TRUE(messages.empty()) << messages[0];
    EXPECT_EQ(back.volume, 70);
    EXPECT_TRUE(back.step_sound);
    EXPECT_FALSE(back.blinking);
    EXPECT_EQ(back.scale, 3);
    EXPECT_TRUE(back.fullscreen);
    EXPECT_EQ(back.renderer, RendererChoice::SOFTWARE);
    // 2.5 is exact in binary, so the value can be compared for equality after its trip through
    // text.
    EXPECT_EQ(back.note_spacing, 2.5);
    EXPECT_EQ(back.engine_folder, "/opt/zzt");
}

// Covers comments on their own line and after a value, both separators, mixed case in values,
// auto, and a leading ~ replaced by HOME, which is why HOME is set before loading.
TEST_F(ConfigFile, HandWrittenFormsAreRead) {
    ScopedEnv home("HOME", "/home/player");
    KeloConfig c;
    std::vector<std::string> messages;
    ASSERT_TRUE(config_load(
        write("; comment\n# comment\n[kelo]\nvolume=0\nstep_sound : YES\nblinking = Off ; inline\n"
              "scale = auto\nrenderer = OpenGL\nengine_folder = ~/zzt\n"),
        &c, &messages));
    EXPECT_TRUE(messages.empty()) << messages[0];
    EXPECT_EQ(c.volume, 0);
    EXPECT_TRUE(c.step_sound);
    EXPECT_FALSE(c.blinking);
    // The word auto is stored as 0, although a written 0 is refused, as the bad line table shows.
    EXPECT_EQ(c.scale, 0);
    EXPECT_EQ(c.renderer, RendererChoice::OPENGL);
    EXPECT_EQ(c.engine_folder, "/home/player/zzt");
}

struct BadLine {
    const char* line;
    const char* message;  // after "PATH:2: "
};

// ConfigFile already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ConfigBadLine : public ConfigFile, public testing::WithParamInterface<BadLine> {};

// Line 1 is good, line 2 bad, line 3 good: the message names line 2, its key
// keeps the default, and the lines around it still count.
TEST_P(ConfigBadLine, NamesTheLineAndKeepsTheDefault) {
    KeloConfig c;
    std::vector<std::string> messages;
    const std::string path =
        write(std::string("note_spacing = 3\n") + GetParam().line + "\nfullscreen = on\n");
    ASSERT_TRUE(config_load(path, &c, &messages));
    // Must stop the test on a mismatch, because messages[0] is read next.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], path + ":2: " + GetParam().message);
    // A fresh object supplies the defaults, so these comparisons need no change when a default
    // does. The messages in the table do, since they spell the defaults out.
    const KeloConfig d;
    EXPECT_EQ(c.volume, d.volume);
    EXPECT_EQ(c.step_sound, d.step_sound);
    EXPECT_EQ(c.scale, d.scale);
    EXPECT_EQ(c.renderer, d.renderer);
    EXPECT_EQ(c.note_spacing, 3.0);
    EXPECT_TRUE(c.fullscreen);
}

// Covers values out of range or of the wrong kind, a line without a separator, an unknown key and
// an overlong line. The last must give one message for the whole line, with no second one for its
// tail, and volume stays at its default, not 50.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConfigBadLine,
    testing::Values(
        BadLine{"volume = 150", "bad value '150' for volume (0 to 100), using 20"},
        BadLine{"volume = loud", "bad value 'loud' for volume (0 to 100), using 20"},
        BadLine{"step_sound = maybe", "bad value 'maybe' for step_sound (on or off), using off"},
        BadLine{"scale = 0", "bad value '0' for scale (auto or 1 to 16), using auto"},
        BadLine{"renderer = vulkan",
                "bad value 'vulkan' for renderer (auto, opengl or software), using auto"},
        BadLine{"volume", "not a 'key = value' line: volume"},
        BadLine{"colour = red", "unknown key colour, ignored"},
        BadLine{"volume = 50 "
                "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
                "line longer than 200 characters, ignored"}));

TEST_F(ConfigFile, KeysOfAnotherSectionAreIgnored) {
    KeloConfig c;
    std::vector<std::string> messages;
    const std::string path = write("[window]\nvolume = 5\n[kelo]\nvolume = 6\n");
    ASSERT_TRUE(config_load(path, &c, &messages));
    EXPECT_EQ(messages, std::vector<std::string>{path + ":2: unknown section [window], key volume ignored"});
    EXPECT_EQ(c.volume, 6);
}

TEST_F(ConfigFile, MissingFileIsNoErrorAFolderIs) {
    KeloConfig c;
    std::vector<std::string> messages;
    EXPECT_TRUE(config_load((dir / "none.conf").string(), &c, &messages));
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(config_load(dir.string(), &c, &messages));
    ASSERT_EQ(messages.size(), 1u);
    // rfind with position 0 can only match at the start, so this checks that the message begins
    // with the folder's path.
    EXPECT_EQ(messages[0].rfind(dir.string() + ": ", 0), 0u) << messages[0];
}

TEST_F(ConfigFile, SaveReplacesTheWholeFileOrLeavesItAlone) {
    const std::string path = write("volume = 90\n");
    KeloConfig c;
    c.volume = 40;
    std::string error;
    ASSERT_TRUE(config_save(path, c, &error)) << error;
    // The newline in front makes the search match a whole line, not the end of some longer key.
    EXPECT_NE(text_of(path).find("\nvolume = 40\n"), std::string::npos) << text_of(path);
    // Nothing else is left in the folder: the temporary file became kelo.conf.
    int entries = 0;
    // kelo.conf counts 1 and any other entry 100, so a leftover temporary file would give 101
    // instead of 1.
    for (const auto& e : fs::directory_iterator(dir)) entries += e.path().filename() == "kelo.conf" ? 1 : 100;
    EXPECT_EQ(entries, 1);
    // A folder that is a file cannot take it: an error, the old file as it was.
    std::ofstream(dir / "blocker") << "x";
    EXPECT_FALSE(config_save((dir / "blocker" / "kelo.conf").string(), c, &error));
    EXPECT_NE(error.find("blocker"), std::string::npos) << error;
    // A read-only folder: the temporary file cannot be made; kelo.conf stays.
    if (geteuid() != 0) {
        // The folder can still be listed and entered but takes no new entries. Root is left out
        // because permission bits do not hold it back.
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        // A value other than the saved 40, so a write that went through would show in the file.
        c.volume = 10;
        EXPECT_FALSE(config_save(path, c, &error));
        // Restored before anything else, since TearDown needs write permission to empty the
        // folder. The check above is an EXPECT, so its failure does not skip this line.
        fs::permissions(dir, fs::perms::owner_all);
        EXPECT_NE(text_of(path).find("\nvolume = 40\n"), std::string::npos);
    }
}

TEST(ConfigFilePath, FollowsXdgConfigHomeThenHome) {
    ScopedEnv home("HOME", "/home/player");
    // Both variables are saved here, so the direct setenv and unsetenv calls below are undone when
    // the test ends.
    ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(config_file_path(), "/cfg/kelo/kelo.conf");
    setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
    EXPECT_EQ(config_file_path(), "/home/player/.config/kelo/kelo.conf");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(config_file_path(), "/home/player/.config/kelo/kelo.conf");
}

}  // namespace
