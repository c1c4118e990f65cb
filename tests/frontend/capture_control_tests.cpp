// Capture file names and the hotkeys that create them: the first free name is
// created exclusively, existing files are never touched, and a folder where
// nothing can be created gives the message and no file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "frontend/capture_control.h"
#include "input_fixture.h"

namespace {

class CaptureNameTest : public InputTest {
  protected:
    void SetUp() override {
        InputTest::SetUp();
        char tmpl[] = "/tmp/kelo_capture_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        saved_hotkeys_ = g_hotkeys;
        install_hotkey_actions();
    }
    void TearDown() override {
        g_hotkeys = saved_hotkeys_;
        EXPECT_EQ(chdir(old_cwd_), 0);
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        InputTest::TearDown();
    }
    static void write_file(const char* name, const char* text) { std::ofstream(name) << text; }
    static std::string read_file(const char* name) {
        std::ifstream in(name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static bool exists(const char* name) {
        struct stat st;
        return lstat(name, &st) == 0;
    }

    std::string dir_;
    char old_cwd_[4096] = {};
    HotkeyActions saved_hotkeys_{};
};

TEST_F(CaptureNameTest, F12TakesTheFirstFreeNameAndLeavesOthersAlone) {
    write_file("screen0.png", "zero");
    write_file("screen1.png", "one");
    down(SDLK_F12, SDL_SCANCODE_F12);
    EXPECT_TRUE(exists("screen2.png"));
    EXPECT_EQ(read_file("screen0.png"), "zero");
    EXPECT_EQ(read_file("screen1.png"), "one");
    EXPECT_EQ(queued(), 0);  // the hotkey does not reach the game
    // A gap is filled first.
    ASSERT_EQ(std::remove("screen0.png"), 0);
    down(SDLK_F12, SDL_SCANCODE_F12, KMOD_LSHIFT);
    EXPECT_TRUE(exists("screen0.png"));
    EXPECT_FALSE(exists("screen3.png"));
}

TEST_F(CaptureNameTest, ANameThatExistsInAnyFormIsNotOpened) {
    // A dangling link cannot be opened for reading, yet the name is taken:
    // writing through it would create the file it points at.
    ASSERT_EQ(symlink("elsewhere.txt", "screen0.gif"), 0);
    char name[CAPTURE_NAME_SIZE];
    FILE* f = find_free_name("screen%d.gif", name);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_STREQ(name, "screen1.gif");
    EXPECT_FALSE(exists("elsewhere.txt"));
}

TEST_F(CaptureNameTest, AFolderWhereNothingCanBeCreatedGivesTheMessage) {
    // The current folder is removed while in use: no file can be created in it.
    ASSERT_EQ(rmdir(dir_.c_str()), 0);
    testing::internal::CaptureStderr();
    down(SDLK_F12, SDL_SCANCODE_F12);
    char name[CAPTURE_NAME_SIZE];
    FILE* f = find_free_name("audio%d.wav", name);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Could not open file 'screen0.png' for writing!\n"
              "Could not open file 'audio0.wav' for writing!\n");
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);  // for TearDown
}

TEST_F(CaptureNameTest, AllTenThousandNamesTaken) {
    char name[CAPTURE_NAME_SIZE];
    for (int n = 0; n < CAPTURE_NAME_LIMIT; ++n) {
        std::snprintf(name, sizeof name, "audio%d.wav", n);
        std::fclose(std::fopen(name, "wb"));
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(find_free_name("audio%d.wav", name), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not generate filename to write to!\n");
    EXPECT_FALSE(exists("audio10000.wav"));
}

}  // namespace
