// A machine and a fake window side (mouse capture, focus) for the input tests.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "capture/gif_recorder.h"
#include "frontend/capture_control.h"
#include "frontend/input.h"
#include "frontend/machine_lock.h"
#include "frontend/menu.h"
#include "frontend/state_control.h"
#include "frontend/window.h"
#include "machine/host_files.h"
#include "machine/keyboard.h"

// Runs events built by hand through input_handle_event without a real window. InputTest's SetUp
// puts FakeWindowSide's functions into the global g_input_host, so questions about mouse capture
// and focus are answered from two static flags that a test can set and read. Events go through
// send with one Machine and one InputState, and the tests read the outcome from those two.
// HotkeyFolderTest adds a scratch current folder and the installed hotkey actions, and its
// TearDown undoes them in reverse order before the base TearDown runs.
struct FakeWindowSide {
    static inline bool relative = false;
    static inline bool focus = true;
    static bool get_relative() { return relative; }
    static void set_relative(bool on) { relative = on; }
    static bool has_focus() { return focus; }
};

class InputTest : public testing::Test {
  protected:
    void SetUp() override {
        m_ = std::make_unique<Machine>();
        machine_init(m_.get(), -1);
        saved_host_ = g_input_host;
        // These functions take no object, so their flags are static and keep their values from one
        // test to the next; the assignments below give each test the same start.
        g_input_host = {FakeWindowSide::get_relative, FakeWindowSide::set_relative,
                        FakeWindowSide::has_focus};
        FakeWindowSide::relative = false;
        FakeWindowSide::focus = true;
        windowed = 1;
        turbo_active = 0;
    }
    void TearDown() override {
        g_input_host = saved_host_;
        // An F11 key-down can leave an open menu in this global. Deleting null does nothing when
        // no menu was opened, and the null keeps the next test off a freed pointer.
        delete menu_state;
        menu_state = nullptr;
        turbo_active = 0;
    }

    static SDL_Event key(uint32_t type, SDL_Keycode sym, int scancode, uint16_t mod = KMOD_NONE) {
        SDL_Event e;
        std::memset(&e, 0, sizeof e);
        e.type = type;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = SDL_Scancode(scancode);
        e.key.keysym.mod = mod;
        return e;
    }
    static SDL_Event text(const char* s) {
        SDL_Event e;
        std::memset(&e, 0, sizeof e);
        e.type = SDL_TEXTINPUT;
        // Copies at most one byte less than the array holds, so the last zero from memset stays as
        // the terminator.
        std::strncpy(e.text.text, s, sizeof e.text.text - 1);
        return e;
    }
    static SDL_Event motion(int dx, int dy) {
        SDL_Event e;
        std::memset(&e, 0, sizeof e);
        e.type = SDL_MOUSEMOTION;
        e.motion.xrel = dx;
        e.motion.yrel = dy;
        return e;
    }
    static SDL_Event button(uint32_t type, uint8_t b) {
        SDL_Event e;
        std::memset(&e, 0, sizeof e);
        e.type = type;
        e.button.button = b;
        return e;
    }
    void send(const SDL_Event& e) { input_handle_event(m_.get(), &st_, e); }
    void down(SDL_Keycode sym, int sc, uint16_t mod = KMOD_NONE) { send(key(SDL_KEYDOWN, sym, sc, mod)); }
    void up(SDL_Keycode sym, int sc, uint16_t mod = KMOD_NONE) { send(key(SDL_KEYUP, sym, sc, mod)); }

    int queued() const { return key_buffer_count(m_.get()); }
    // Reads slot 0 without looking at the count, so check queued() first.
    KeyEntry first() const { return m_->key_buffer[0]; }

    std::unique_ptr<Machine> m_;
    InputState st_;
    InputHost saved_host_{};
};

// The window's hotkey actions installed for one test; what was installed before
// (the hotkeys, the menu's state list, the GIF rollover hook) comes back after.
class InstalledHotkeyActions {
  public:
    // The members below are initialised before this body runs, so they hold what was installed
    // before the call.
    InstalledHotkeyActions() { install_hotkey_actions(); }
    ~InstalledHotkeyActions() {
        g_hotkeys = hotkeys_;
        g_menu_state_files = state_files_;
        g_gif_rollover = gif_rollover_;
    }
    // A copy would put the saved values back when it is destroyed, while the first object is still
    // in use.
    InstalledHotkeyActions(const InstalledHotkeyActions&) = delete;
    InstalledHotkeyActions& operator=(const InstalledHotkeyActions&) = delete;

  private:
    HotkeyActions hotkeys_ = g_hotkeys;
    MenuStateFiles state_files_ = g_menu_state_files;
    decltype(g_gif_rollover) gif_rollover_ = g_gif_rollover;
};

// InputTest in a scratch folder that is the current folder and drive C:,
// with the window's hotkey actions installed: for the hotkeys that write
// files beside the game (states, input recordings).
class HotkeyFolderTest : public InputTest {
  protected:
    void SetUp() override {
        InputTest::SetUp();
        char tmpl[] = "/tmp/kelo_hotkeys_XXXXXX";
        // mkdtemp writes the real name over the X's, which is why tmpl is a writable array.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        // Comes after the change of folder, because "." means the scratch folder only from then
        // on.
        host_files_init(".");
        actions_.emplace();
        state_control_set_identity(state_identity("zzt.exe", "TOWN.ZZT", Sha256Digest{1, 2, 3}));
    }
    void TearDown() override {
        actions_.reset();
        host_files_shutdown();
        std::filesystem::current_path(old_cwd_);
        std::filesystem::remove_all(dir_);
        InputTest::TearDown();
    }

    std::string dir_;
    std::filesystem::path old_cwd_;
    std::optional<InstalledHotkeyActions> actions_;
};
