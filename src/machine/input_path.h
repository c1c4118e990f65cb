// The one way what comes from outside reaches the machine: keys and their
// releases, the shift state, the mouse, the game port's stick, the timer
// ticks, the displayed frames, the idle detector's re-arm and the options
// menu, each as a RecordedEvent (recording.h). The window and the headless
// driver apply their inputs here, stamped with the steps run, so that a
// recording of either replays by applying the same events at the same steps.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/machine.h"
#include "machine/recording.h"

// True for the event types a replay applies at their steps: all but the end
// and file marks (a screenshot mark changes nothing, but the replay takes the
// same picture there).
bool input_is_machine_event(uint8_t type);

// Applies e to m. A key press stamps the held key with e.host_ms, and a tick
// runs its auto-repeat at that time and makes it the speaker's tick clock.
void input_apply(Machine* m, const RecordedEvent& e);

// The relative mouse motion of REC_MOUSE_MOVE: the motion counters and the
// position, kept on the 80 by 25 cells of the current glyph size.
void mouse_move(Machine* m, int dx, int dy);

// REC_MENU_CLOSE's data: what the options menu may have changed that the
// guest sees (the key buffer and held key, the shift bits, blink freezing and
// the step sound), MENU_CLOSE_BYTES long.
std::vector<uint8_t> menu_close_data(const Machine* m);
