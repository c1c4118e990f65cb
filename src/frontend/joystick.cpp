// The game controller behind the game port (see joystick.h).
#include "frontend/joystick.h"

#include <SDL.h>

#include "frontend/window_input.h"
#include "machine/ports.h"

namespace {

// Keeps one controller open at a time and turns its SDL events into input events passed to
// window_input, the path keyboard and mouse input also take. joystick_handle_event drops input
// from other controllers and updates g_controller, from which update_axis works out the position
// to report. Opening and closing both reset that whole state, so a direction held on one
// controller does not carry over to the next.
struct ControllerState {
    SDL_GameController* controller = nullptr;
    SDL_JoystickID id = -1;
    int stick[2] = {0, 0};  // the left stick's position on each axis
    // The D-pad held towards the low or high end of each axis.
    bool pad_low[2] = {false, false};
    bool pad_high[2] = {false, false};
};
ControllerState g_controller;

// The axis position the port reports: the D-pad when it is held, else the stick.
void update_axis(Machine* m, int axis) {
    const ControllerState& c = g_controller;
    int position = c.stick[axis];
    // The D-pad counts only when exactly one side is held. With the stick at 5000, holding left
    // reports -32768, while holding left and right together reports 5000 again.
    if (c.pad_low[axis] != c.pad_high[axis]) position = c.pad_low[axis] ? -32768 : 32767;
    window_input(m, input_event(REC_STICK_AXIS, 0, int16_t(axis), int16_t(position)));
}

bool open_controller(Machine* m, int device_index) {
    SDL_GameController* controller = SDL_GameControllerOpen(device_index);
    if (!controller) {
        SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "cannot open game controller %d: %s", device_index,
                     SDL_GetError());
        return false;
    }
    g_controller = ControllerState{};
    g_controller.controller = controller;
    // Later events name the controller by this instance id, not by the device index it was opened
    // with.
    g_controller.id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
    window_input(m, input_event(REC_STICK_CONNECT, 1));
    return true;
}

// A controller that fails to open is passed over for the next one; if none opens, the stick stays
// unplugged.
void open_first_attached(Machine* m) {
    for (int i = 0; i < SDL_NumJoysticks(); i++) {
        if (SDL_IsGameController(i) && open_controller(m, i)) return;
    }
}

int button_of(uint8_t button) {
    switch (button) {
        case SDL_CONTROLLER_BUTTON_A: return 0;
        case SDL_CONTROLLER_BUTTON_B: return 1;
        case SDL_CONTROLLER_BUTTON_X: return 2;
        case SDL_CONTROLLER_BUTTON_Y: return 3;
        default: return -1;
    }
}

void handle_button(Machine* m, uint8_t button, bool down) {
    ControllerState& c = g_controller;
    switch (button) {
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT: c.pad_low[0] = down; break;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: c.pad_high[0] = down; break;
        case SDL_CONTROLLER_BUTTON_DPAD_UP: c.pad_low[1] = down; break;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN: c.pad_high[1] = down; break;
        default: {
            const int b = button_of(button);
            // A controller button the port has no bit for reaches nothing.
            if (b >= 0 && b <= 3) window_input(m, input_event(REC_STICK_BUTTON, down ? 1 : 0, int16_t(b)));
            return;
        }
    }
    // Only D-pad buttons get here. The axis that did not change just repeats its current position.
    update_axis(m, 0);
    update_axis(m, 1);
}

}  // namespace

bool joystick_handle_event(Machine* m, const SDL_Event& ev) {
    ControllerState& c = g_controller;
    switch (ev.type) {
        case SDL_CONTROLLERDEVICEADDED:
            // For this event, which is a device index. A controller added while another is in use
            // is left unopened.
            if (!c.controller) open_controller(m, ev.cdevice.which);
            return true;
        case SDL_CONTROLLERDEVICEREMOVED:
            if (c.controller && ev.cdevice.which == c.id) {
                // Closing must come first: it clears g_controller and would otherwise close the
                // replacement.
                joystick_close(m);
                open_first_attached(m);
            }
            return true;
        case SDL_CONTROLLERAXISMOTION:
            if (!c.controller || ev.caxis.which != c.id) return true;
            if (ev.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX || ev.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY) {
                const int axis = ev.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX ? 0 : 1;
                // Stored even while the D-pad overrides it, so releasing the D-pad reports the
                // latest stick position.
                c.stick[axis] = ev.caxis.value;
                update_axis(m, axis);
            }
            return true;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            if (c.controller && ev.cbutton.which == c.id)
                handle_button(m, ev.cbutton.button, ev.type == SDL_CONTROLLERBUTTONDOWN);
            return true;
        default: return false;
    }
}

// With no controller open, this still sends the disconnect event.
void joystick_close(Machine* m) {
    if (g_controller.controller) SDL_GameControllerClose(g_controller.controller);
    g_controller = ControllerState{};
    window_input(m, input_event(REC_STICK_CONNECT, 0));
}
