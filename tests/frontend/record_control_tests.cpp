// The input recording hotkey: Ctrl+F9 starts recordN.krec from a state
// recordN.kst of that moment and stops it, each with its message; what the
// keys did in between is in the file at the steps it took effect; a loaded
// state ends the recording; a replay has nothing to record; without Ctrl, F9
// is turbo, and Ctrl+F10 stays the game's key.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "frontend/capture_control.h"
#include "frontend/record_control.h"
#include "frontend/state_control.h"
#include "frontend/window_input.h"
#include "input_fixture.h"
#include "machine/host_files.h"
#include "machine/recording.h"

namespace {

// Adds a fixed program identity and a fresh input path to the hotkey folder fixture. The tests
// open record0.krec and its siblings by relative name, so they count on a current folder that
// holds no earlier recordings.
class RecordHotkeyTest : public HotkeyFolderTest {
  protected:
    void SetUp() override {
        HotkeyFolderTest::SetUp();
        // Must come before the first recording starts, because the header read back later has to
        // show this program name and tail.
        record_control_set_program("zzt.exe", "TOWN.ZZT", Sha256Digest{1, 2, 3}, 99);
        g_window_input = WindowInputPath{};
    }
    void TearDown() override {
        // A failed ASSERT leaves the test body early, perhaps with a recording still running; it
        // is ended here before the base fixture is torn down.
        record_stop(false);
        g_window_input = WindowInputPath{};
        HotkeyFolderTest::TearDown();
    }
    // Returns what one Ctrl+F9 press wrote to stderr. GoogleTest allows only one stderr capture at
    // a time, so do not call this while another is open.
    std::string ctrl_f9() {
        testing::internal::CaptureStderr();
        down(SDLK_F9, SDL_SCANCODE_F9, KMOD_LCTRL);
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(RecordHotkeyTest, CtrlF9RecordsTheKeysAtTheirStepsFromAStateOfItsStart) {
    // The step count is set by hand, which gives the start-step option in the header a known
    // value.
    g_window_input.steps_run = 5000;
    EXPECT_EQ(ctrl_f9(), "Input recording started [record0.krec, from record0.kst].\n");
    EXPECT_EQ(queued(), 0) << "the hotkey does not reach the game";
    g_window_input.steps_run = 7000;
    down(SDLK_LEFT, SDL_SCANCODE_LEFT);
    up(SDLK_LEFT, SDL_SCANCODE_LEFT);
    // Has to run before the recording stops and while the count is still 7000, so that the release
    // lands in the file at that step.
    input_apply_releases(m_.get(), &st_);
    EXPECT_EQ(ctrl_f9(), "Input recording stopped.\n");

    Recording r;
    std::string error;
    ASSERT_TRUE(recording_read_file("record0.krec", &r, &error)) << error;
    EXPECT_EQ(recording_option(r.header, "clock"), "window");
    EXPECT_EQ(recording_option(r.header, "start-step"), "5000");
    EXPECT_EQ(r.header.program, "zzt.exe");
    EXPECT_EQ(r.header.tail, "TOWN.ZZT");
    EXPECT_GT(r.start_state.size(), 1u << 20) << "the whole machine of the start";
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(r.end_step, 7000u);
    // Events of other types are passed over, so only the number of key presses and releases is
    // fixed here, not the length of the whole event list.
    int presses = 0, releases = 0;
    for (const RecordedEvent& e : r.events) {
        if (e.type != REC_KEY_PRESS && e.type != REC_KEY_RELEASE) continue;
        EXPECT_EQ(e.step, 7000u);
        EXPECT_EQ(e.scan, 0x4B) << "Left";
        (e.type == REC_KEY_PRESS ? presses : releases)++;
    }
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(releases, 1);

    // The next one gets the next name; a state of another start refuses it.
    EXPECT_EQ(ctrl_f9(), "Input recording started [record1.krec, from record1.kst].\n");
    EXPECT_EQ(ctrl_f9(), "Input recording stopped.\n");
    // The file exists already, and copy_file would throw without the overwrite option. The cut to
    // 100 bytes makes it differ from the recorded start even if both starts were alike.
    std::filesystem::copy_file("record0.kst", "record1.kst",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file("record1.kst", 100);
    EXPECT_FALSE(recording_read_file("record1.krec", &r, &error));
    EXPECT_EQ(error, "the start state record1.kst is not the one the recording was made from");
    std::filesystem::remove("record1.kst");
    EXPECT_FALSE(recording_read_file("record1.krec", &r, &error));
    EXPECT_EQ(error, "the start state record1.kst of the recording is missing");
}

TEST_F(RecordHotkeyTest, ALoadedStateEndsItAReplayHasNothingToRecordF9AloneIsTurbo) {
    testing::internal::CaptureStderr();
    // Writes state0.kst before the recording begins, so that there is a state to load while it
    // runs.
    state_save_hotkey(m_.get());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctrl_f9(), "Input recording started [record0.krec, from record0.kst].\n");
    testing::internal::CaptureStderr();
    state_load_hotkey(m_.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "State loaded [state0.kst].\nInput recording stopped: a state was loaded.\n");
    EXPECT_FALSE(record_active());

    // Set by hand in place of a real replay, and cleared again before the live keys below are
    // tried.
    g_window_input.replaying = true;
    EXPECT_EQ(ctrl_f9(), "A replay runs: nothing to record!\n");
    testing::internal::CaptureStderr();
    state_load_hotkey(m_.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Could not load the state 'state0.kst': a replay runs!\n");
    down(SDLK_a, SDL_SCANCODE_A, KMOD_LCTRL);
    EXPECT_EQ(queued(), 0) << "a replay takes no live keys";
    g_window_input.replaying = false;

    down(SDLK_F9, SDL_SCANCODE_F9);
    EXPECT_EQ(turbo_active.load(), 1);
    EXPECT_FALSE(record_active());
    up(SDLK_F9, SDL_SCANCODE_F9);
    EXPECT_EQ(turbo_active.load(), 0);
    down(SDLK_F10, SDL_SCANCODE_F10, KMOD_LCTRL);
    EXPECT_EQ(queued(), 1);
    // Scan code in the high byte, character in the low one: 0x67 and 0 give 0x6700.
    EXPECT_EQ(first().character | first().scan << 8, 0x6700) << "Ctrl+F10";
}

}  // namespace
