// A game controller as the game port's stick, through SDL's virtual joystick:
// no stick until one is attached, its left stick and D-pad as the axes, A and
// B as the buttons, unplugged and plugged in again during the run.
#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>

#include "frontend/input.h"
#include "frontend/joystick.h"
#include "machine/ports.h"

namespace {

class Joystick : public testing::Test {
  protected:
    void SetUp() override {
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
            GTEST_SKIP() << "no SDL game controllers: " << SDL_GetError();
        m_ = std::make_unique<Machine>();
        machine_init(m_.get(), -1);
    }
    void TearDown() override {
        if (!m_) return;
        joystick_close(m_.get());
        for (int i = SDL_NumJoysticks() - 1; i >= 0; i--) {
            if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
        }
        pump();
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
    // Attaches a virtual controller and opens it to move its controls; -1 on failure.
    int attach() {
        const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                    SDL_CONTROLLER_BUTTON_MAX, 0);
        if (index >= 0) stick_ = SDL_JoystickOpen(index);
        return index;
    }
    void detach(int index) {
        if (stick_) SDL_JoystickClose(stick_);
        stick_ = nullptr;
        SDL_JoystickDetachVirtual(index);
    }
    // Hands every queued SDL event to the input handling, as the main loop does.
    void pump() {
        SDL_GameControllerUpdate();
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) input_handle_event(m_.get(), &input_, ev);
    }
    // Fires the one-shots and counts the reads with each axis bit set.
    void counts(int* x, int* y) {
        machine_port_out(&m_->cpu, 0x201, 0);
        *x = *y = 0;
        for (int i = 0; i < 300; i++) {
            const uint16_t r = machine_port_in(&m_->cpu, 0x201);
            *x += r & 1;
            *y += (r >> 1) & 1;
        }
    }
    uint8_t buttons() { return uint8_t(machine_port_in(&m_->cpu, 0x201) & 0xF0); }

    std::unique_ptr<Machine> m_;
    InputState input_;
    SDL_Joystick* stick_ = nullptr;
};

TEST_F(Joystick, ControllerIsTheGamePortStick) {
    pump();
    EXPECT_EQ(machine_port_in(&m_->cpu, 0x201), 0xFF) << "no controller: no joystick";
    const int index = attach();
    ASSERT_GE(index, 0) << SDL_GetError();
    ASSERT_TRUE(SDL_IsGameController(index));
    pump();
    ASSERT_EQ(m_->joy_connected, 1);
    int x, y;
    counts(&x, &y);
    EXPECT_EQ(x, JOY_COUNT_CENTRE);
    EXPECT_EQ(y, JOY_COUNT_CENTRE);
    EXPECT_EQ(buttons(), 0xF0);

    const struct {
        const char* what;
        int axis_x, axis_y;  // left stick
        int pad;             // D-pad button held, or -1
        int x, y;
    } moves[] = {
        {"stick up and left", -32768, -32768, -1, JOY_COUNT_MIN, JOY_COUNT_MIN},
        {"stick down and right", 32767, 32767, -1, JOY_COUNT_MAX, JOY_COUNT_MAX},
        {"stick centred", 0, 0, -1, JOY_COUNT_CENTRE, JOY_COUNT_CENTRE},
        {"D-pad left", 0, 0, SDL_CONTROLLER_BUTTON_DPAD_LEFT, JOY_COUNT_MIN, JOY_COUNT_CENTRE},
        {"D-pad down over the stick up", 0, -32768, SDL_CONTROLLER_BUTTON_DPAD_DOWN, JOY_COUNT_CENTRE,
         JOY_COUNT_MAX},
    };
    // In turn on the one stick: each move starts where the one before left it.
    for (const auto& mv : moves) {
        SCOPED_TRACE(mv.what);
        SDL_JoystickSetVirtualAxis(stick_, SDL_CONTROLLER_AXIS_LEFTX, int16_t(mv.axis_x));
        SDL_JoystickSetVirtualAxis(stick_, SDL_CONTROLLER_AXIS_LEFTY, int16_t(mv.axis_y));
        if (mv.pad >= 0) SDL_JoystickSetVirtualButton(stick_, mv.pad, 1);
        pump();
        counts(&x, &y);
        EXPECT_EQ(x, mv.x);
        EXPECT_EQ(y, mv.y);
        if (mv.pad >= 0) SDL_JoystickSetVirtualButton(stick_, mv.pad, 0);
        pump();
    }

    SDL_JoystickSetVirtualButton(stick_, SDL_CONTROLLER_BUTTON_A, 1);
    pump();
    EXPECT_EQ(buttons(), 0xE0) << "A is button 1";
    SDL_JoystickSetVirtualButton(stick_, SDL_CONTROLLER_BUTTON_B, 1);
    pump();
    EXPECT_EQ(buttons(), 0xC0) << "B is button 2";
    SDL_JoystickSetVirtualButton(stick_, SDL_CONTROLLER_BUTTON_A, 0);
    SDL_JoystickSetVirtualButton(stick_, SDL_CONTROLLER_BUTTON_B, 0);
    pump();
    EXPECT_EQ(buttons(), 0xF0);

    // Unplugged during play: no joystick; plugged in again: a stick once more.
    detach(index);
    pump();
    EXPECT_EQ(m_->joy_connected, 0);
    EXPECT_EQ(machine_port_in(&m_->cpu, 0x201), 0xFF);
    ASSERT_GE(attach(), 0) << SDL_GetError();
    pump();
    EXPECT_EQ(m_->joy_connected, 1);
    counts(&x, &y);
    EXPECT_EQ(x, JOY_COUNT_CENTRE);
}

}  // namespace
