// Capture file names and the hotkeys that create them: the first free name is
// created exclusively, existing files are never touched, and a folder where
// nothing can be created gives the message and no file.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "capture/capture.h"
#include "capture/gif_recorder.h"
#include "capture/wav_recorder.h"
#include "frontend/capture_control.h"
#include "frontend/menu.h"
#include "input_fixture.h"
#include "machine/memory_map.h"
#include "machine/timer_tick.h"
#include "machine/video_state.h"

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
        actions_.emplace();
    }
    void TearDown() override {
        actions_.reset();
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
    std::optional<InstalledHotkeyActions> actions_;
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

std::string file_bytes(const char* name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(CaptureNameTest, CtrlF5StartsAndStopsAGifRecording) {
    testing::internal::CaptureStderr();
    down(SDLK_F5, SDL_SCANCODE_F5, KMOD_LCTRL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "GIF writing started [screen0.gif, optimized].\n");
    timer_tick(m_.get());  // the first frame
    testing::internal::CaptureStderr();
    down(SDLK_F5, SDL_SCANCODE_F5, KMOD_RCTRL);
    // Detached at the key; the file is completed once the lock is let go.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    capture_finish_stopped();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "GIF writing stopped.\n");
    const std::string gif = file_bytes("screen0.gif");
    ASSERT_GT(gif.size(), 13u);
    EXPECT_EQ(gif.substr(0, 6), "GIF89a");
    EXPECT_EQ(gif.back(), ';');
    EXPECT_EQ(queued(), 0);

    testing::internal::CaptureStderr();
    down(SDLK_F5, SDL_SCANCODE_F5, KMOD_LCTRL | KMOD_LSHIFT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "GIF writing started [screen1.gif, unoptimized].\n");
    down(SDLK_F5, SDL_SCANCODE_F5, KMOD_LCTRL);
    testing::internal::CaptureStderr();
    capture_finish_stopped();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "GIF writing stopped.\n");
}

// A mode change that changes the picture's size ends the file with the
// stopped message and goes on in the next free name with the started one;
// Ctrl+F5 then stops that one.
TEST_F(CaptureNameTest, PictureSizeChangeGoesOnInTheNextFile) {
    write_file("screen1.gif", "someone else's");
    testing::internal::CaptureStderr();
    down(SDLK_F5, SDL_SCANCODE_F5, KMOD_LCTRL | KMOD_LSHIFT);
    timer_tick(m_.get());
    video_set_mode(m_.get(), 1);  // 40 columns: 640 x 400
    timer_tick(m_.get());
    timer_tick(m_.get());
    video_set_mode(m_.get(), 3);  // back to 640 x 350
    timer_tick(m_.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "GIF writing started [screen0.gif, unoptimized].\n"
              "GIF writing stopped.\n"
              "GIF writing started [screen2.gif, unoptimized].\n"
              "GIF writing stopped.\n"
              "GIF writing started [screen3.gif, unoptimized].\n");
    testing::internal::CaptureStderr();
    down(SDLK_F5, SDL_SCANCODE_F5, KMOD_LCTRL);
    capture_finish_stopped();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "GIF writing stopped.\n");
    EXPECT_EQ(read_file("screen1.gif"), "someone else's");
    const struct {
        const char* name;
        int height;
    } files[] = {{"screen0.gif", 350}, {"screen2.gif", 400}, {"screen3.gif", 350}};
    // The files the one session above wrote.
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string gif = file_bytes(f.name);
        ASSERT_GT(gif.size(), 13u);
        EXPECT_EQ(gif.substr(0, 6), "GIF89a");
        EXPECT_EQ(uint8_t(gif[6]) | uint8_t(gif[7]) << 8, 640);
        EXPECT_EQ(uint8_t(gif[8]) | uint8_t(gif[9]) << 8, f.height);
        EXPECT_EQ(gif.back(), ';');
    }
}

TEST_F(CaptureNameTest, CtrlF6StartsAndStopsAWavRecording) {
    testing::internal::CaptureStderr();
    down(SDLK_F6, SDL_SCANCODE_F6, KMOD_LCTRL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Audio writing started [audio0.wav].\n");
    down(SDLK_F6, SDL_SCANCODE_F6, KMOD_LCTRL);
    testing::internal::CaptureStderr();
    capture_finish_stopped();  // the file is completed on a thread of its own
    capture_wait_for_files();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Audio writing stopped.\n");
    const std::string wav = file_bytes("audio0.wav");
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 4), "WAVE");
    EXPECT_EQ(queued(), 0);
}

// A file the disk does not take whole (here: over the size limit, as on a full
// disk) is not reported as simply stopped.
TEST_F(CaptureNameTest, AWavFileThatCannotBeWrittenWholeIsReported) {
    struct rlimit saved_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
    void (*saved_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    testing::internal::CaptureStderr();
    down(SDLK_F6, SDL_SCANCODE_F6, KMOD_LCTRL);
    const double saved_tick = g_last_tick_ms;
    g_last_tick_ms += 1000.0;  // a second of silence: 96000 bytes of samples
    down(SDLK_F6, SDL_SCANCODE_F6, KMOD_LCTRL);
    g_last_tick_ms = saved_tick;
    struct rlimit small = saved_limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    capture_finish_stopped();
    capture_wait_for_files();
    setrlimit(RLIMIT_FSIZE, &saved_limit);
    std::signal(SIGXFSZ, saved_handler);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Audio writing started [audio0.wav].\n"
              "Could not write 'audio0.wav' completely!\n"
              "Audio writing stopped.\n");
}

TEST_F(CaptureNameTest, RecordingsRunningAtShutdownAreCompletedWithoutMessages) {
    testing::internal::CaptureStderr();
    down(SDLK_F5, SDL_SCANCODE_F5, KMOD_LCTRL);
    down(SDLK_F6, SDL_SCANCODE_F6, KMOD_LCTRL);
    timer_tick(m_.get());
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    capture_shutdown();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(gif_active());
    EXPECT_FALSE(wav_active());
    EXPECT_EQ(file_bytes("screen0.gif").back(), ';');
    EXPECT_EQ(file_bytes("audio0.wav").substr(0, 4), "RIFF");
}

// On a disk with 4 KiB free every capture fails part way (a screen of varied
// cells does not fit, nor a second of sound): each is reported, and none
// leaves its broken file behind, at a stop or at shutdown.
TEST_F(CaptureNameTest, CapturesThatCannotBeCompletedLeaveNoFile) {
    if (mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=4k") != 0)
        GTEST_SKIP() << "a 4 KiB tmpfs cannot be mounted here";
    ASSERT_EQ(chdir(dir_.c_str()), 0);  // onto the small disk
    uint8_t* video = m_->cpu.ram + memmap::TEXT_VIDEO;
    uint32_t seed = 12345;
    for (int i = 0; i < 4000; i++) {
        seed = seed * 1103515245u + 12345u;
        video[i] = uint8_t(seed >> 16);
    }
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2; i++) down(SDLK_F12, SDL_SCANCODE_F12);
    for (int i = 0; i < 2; i++) {
        down(SDLK_F5, SDL_SCANCODE_F5, KMOD_LCTRL);
        timer_tick(m_.get());
        down(SDLK_F5, SDL_SCANCODE_F5, KMOD_LCTRL);
        capture_finish_stopped();
    }
    const double saved_tick = g_last_tick_ms;
    for (int i = 0; i < 2; i++) {
        down(SDLK_F6, SDL_SCANCODE_F6, KMOD_LCTRL);
        g_last_tick_ms += 1000.0;  // a second of silence: 96000 bytes of samples
        down(SDLK_F6, SDL_SCANCODE_F6, KMOD_LCTRL);
        capture_finish_stopped();
        capture_wait_for_files();
    }
    down(SDLK_F5, SDL_SCANCODE_F5, KMOD_LCTRL);
    down(SDLK_F6, SDL_SCANCODE_F6, KMOD_LCTRL);
    timer_tick(m_.get());
    g_last_tick_ms += 1000.0;
    capture_shutdown();
    g_last_tick_ms = saved_tick;
    const std::string err = testing::internal::GetCapturedStderr();
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator("."))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(chdir(old_cwd_), 0);
    umount(dir_.c_str());
    EXPECT_TRUE(left.empty()) << "left behind: " << testing::PrintToString(left) << "\n" << err;
    auto count = [&](const std::string& line) {
        size_t n = 0;
        for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) n++;
        return n;
    };
    // Each broken file went, so the next capture took its name again.
    EXPECT_EQ(count("Could not write screenshot!\n"), 2u) << err;
    EXPECT_EQ(count("Could not write 'screen0.gif' completely!\n"), 2u) << err;
    EXPECT_EQ(count("Could not write 'audio0.wav' completely!\n"), 2u) << err;
}

// A recorder that cannot be set up (no memory) is reported, and no start is.
TEST_F(CaptureNameTest, ARecorderThatCannotStartIsReportedAsAnInternalError) {
    void* (*saved)(size_t, size_t) = capture_allocate;
    capture_allocate = [](size_t, size_t) -> void* { return nullptr; };
    testing::internal::CaptureStderr();
    down(SDLK_F5, SDL_SCANCODE_F5, KMOD_LCTRL);
    down(SDLK_F6, SDL_SCANCODE_F6, KMOD_LCTRL);
    capture_allocate = saved;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Could not start GIF writing - internal error!\n"
              "Could not start audio writing - internal error!\n");
    EXPECT_FALSE(gif_active());
    EXPECT_FALSE(wav_active());
    // No empty file is left behind, so the next press takes the same name.
    EXPECT_FALSE(exists("screen0.gif"));
    EXPECT_FALSE(exists("audio0.wav"));
    testing::internal::CaptureStderr();
    down(SDLK_F5, SDL_SCANCODE_F5, KMOD_LCTRL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "GIF writing started [screen0.gif, optimized].\n");
    capture_shutdown();
}

}  // namespace
