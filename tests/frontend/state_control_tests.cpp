// The save-state hotkeys: Ctrl+F7 writes the next free stateN.kst, Ctrl+F8
// loads the highest-numbered one back into the machine; each with its message,
// and a state of another world or no state at all refused with its message.
// Without Ctrl, F7 and F8 are the game's keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "frontend/capture_control.h"
#include "frontend/menu.h"
#include "frontend/state_control.h"
#include "input_fixture.h"
#include "machine/host_files.h"
#include "machine/keyboard.h"

namespace {

class StateHotkeyTest : public HotkeyFolderTest {
  protected:
    std::string press(SDL_Keycode sym, int sc, uint16_t mod) {
        testing::internal::CaptureStderr();
        down(sym, sc, mod);
        return testing::internal::GetCapturedStderr();
    }
    uint8_t& video0() { return m_->cpu.ram[0xB8000]; }
};

TEST_F(StateHotkeyTest, CtrlF7SavesCtrlF8LoadsTheLatestBack) {
    EXPECT_EQ(press(SDLK_F8, SDL_SCANCODE_F8, KMOD_LCTRL), "No state file to load!\n");
    video0() = 'A';
    EXPECT_EQ(press(SDLK_F7, SDL_SCANCODE_F7, KMOD_LCTRL), "State saved [state0.kst].\n");
    video0() = 'B';
    m_->cpu.regs[REG_BX] = 0x1234;
    EXPECT_EQ(press(SDLK_F7, SDL_SCANCODE_F7, KMOD_RCTRL), "State saved [state1.kst].\n");
    EXPECT_EQ(queued(), 0) << "the hotkeys do not reach the game";
    EXPECT_GT(std::filesystem::file_size("state1.kst"), 1u << 20);

    video0() = 'C';
    m_->cpu.regs[REG_BX] = 0;
    EXPECT_EQ(press(SDLK_F8, SDL_SCANCODE_F8, KMOD_LCTRL), "State loaded [state1.kst].\n");
    EXPECT_EQ(video0(), 'B');
    EXPECT_EQ(m_->cpu.regs[REG_BX], 0x1234);
    // The highest number is the latest, gaps and all.
    std::filesystem::rename("state0.kst", "state7.kst");
    EXPECT_EQ(press(SDLK_F8, SDL_SCANCODE_F8, KMOD_LCTRL), "State loaded [state7.kst].\n");
    EXPECT_EQ(video0(), 'A');

    // Not under the options menu, which puts back the screen under it when it closes.
    ui_activate(m_.get());
    EXPECT_EQ(press(SDLK_F7, SDL_SCANCODE_F7, KMOD_LCTRL), "Close the options menu first!\n");
    EXPECT_EQ(press(SDLK_F8, SDL_SCANCODE_F8, KMOD_LCTRL), "Close the options menu first!\n");
    delete menu_state;
    menu_state = nullptr;
    EXPECT_FALSE(std::filesystem::exists("state8.kst"));

    // Without Ctrl they are keys for the game.
    down(SDLK_F7, SDL_SCANCODE_F7);
    down(SDLK_F8, SDL_SCANCODE_F8);
    EXPECT_EQ(queued(), 2);
}

TEST_F(StateHotkeyTest, AStateOfAnotherWorldOrADamagedOneIsRefused) {
    video0() = 'A';
    EXPECT_EQ(press(SDLK_F7, SDL_SCANCODE_F7, KMOD_LCTRL), "State saved [state0.kst].\n");
    video0() = 'B';
    state_control_set_identity(state_identity("zzt.exe", "CAVES.ZZT", Sha256Digest{1, 2, 3}));
    EXPECT_EQ(
        press(SDLK_F8, SDL_SCANCODE_F8, KMOD_LCTRL),
        "Could not load the state 'state0.kst': the state belongs to another world (ZZT.EXE TOWN.ZZT)!\n");
    EXPECT_EQ(video0(), 'B');
    state_control_set_identity(state_identity("ZZT.EXE", "TOWN.ZZT", Sha256Digest{1, 2, 3}));
    std::filesystem::resize_file("state0.kst", 5000);
    EXPECT_EQ(press(SDLK_F8, SDL_SCANCODE_F8, KMOD_LCTRL),
              "Could not load the state 'state0.kst': truncated state file!\n");
    EXPECT_EQ(video0(), 'B');
}

// S in the options menu lists the states with the time each was taken;
// Enter loads the highlighted one (the newest to begin with) and closes the
// menu, leaving the loaded screen; a refused one says why in the box.
TEST_F(StateHotkeyTest, TheOptionsMenuListsTheStatesAndLoadsThePickedOne) {
    video0() = 'A';
    EXPECT_EQ(press(SDLK_F7, SDL_SCANCODE_F7, KMOD_LCTRL), "State saved [state0.kst].\n");
    video0() = 'B';
    EXPECT_EQ(press(SDLK_F7, SDL_SCANCODE_F7, KMOD_LCTRL), "State saved [state1.kst].\n");
    std::filesystem::copy_file("state1.kst", "state2.kst");
    std::filesystem::resize_file("state2.kst", 100);
    video0() = 'C';
    auto menu_key = [&](uint16_t character, int16_t scan) {
        ASSERT_TRUE(key_buffer_append(m_.get(), KeyEntry{character, scan}));
        menu_step(m_.get());
        if (menu_state) menu_step(m_.get());
    };
    auto row = [&](int r) {
        std::string s;
        for (int c = 22; c < 58; ++c) {
            const uint8_t ch = m_->cpu.ram[0xB8000 + (r * 80 + c) * 2];
            s += ch ? char(ch) : ' ';
        }
        return s;
    };
    menu_records_inputs = true;  // as in the window
    ui_activate(m_.get());
    menu_step(m_.get());
    menu_records_inputs = false;
    EXPECT_EQ(row(12).substr(2, 32), "CTRL-F9    record inputs (.KREC)");
    EXPECT_EQ(row(13).substr(2, 32), "CTRL-F7/F8 save/load  S: states ");
    menu_key('s', 0x1F);
    EXPECT_EQ(row(6).substr(2, 29), "States: Enter loads, Esc back");
    EXPECT_EQ(row(8).substr(2, 20), "  state0.kst      20");
    EXPECT_EQ(row(10).substr(2, 30), "> state2.kst      (no state)  ");
    // The newest is a damaged one: refused, said in the box, the menu stays.
    testing::internal::CaptureStderr();
    menu_key('\r', 0x1C);
    testing::internal::GetCapturedStderr();
    ASSERT_NE(menu_state, nullptr);
    EXPECT_EQ(row(17).substr(2, 30), "refused: truncated state file ");
    menu_key(0, 0x48);  // up: state1
    testing::internal::CaptureStderr();
    menu_key('\r', 0x1C);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "State loaded [state1.kst].\n");
    EXPECT_EQ(menu_state, nullptr);
    EXPECT_EQ(video0(), 'B') << "the loaded screen, not the one under the menu";
}

}  // namespace
