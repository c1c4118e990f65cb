// The port hooks installed into the CPU: IN and OUT instructions of the guest
// land here (called inside cpu_step, with the machine lock held).
#pragma once

#include <cstdint>

#include "machine/machine.h"

// Reads return 0..255 (a word IN gives AH = 0).
uint16_t machine_port_in(CpuCore* cpu, uint16_t port);
// value is the hook's 16-bit value; byte registers keep its low 8 bits.
void machine_port_out(CpuCore* cpu, uint16_t port, uint16_t value);

// The game card's one-shots run out after their time whether or not the
// program reads the port; here a countdown runs down by reads. So that a
// program that triggers the port and then stops reading cannot hold the CPU
// (and the machine lock) for good, a hold that has kept a run of steps going
// this many steps past its end is ended by game_port_expire. A counting loop
// of 255 reads needs a few thousand steps.
constexpr uint32_t GAME_PORT_HOLD_MAX_STEPS = 65536;

// Ends both game-port countdowns and the hold they keep on the CPU; later
// reads see the axes as timed out (no axis bit).
void game_port_expire(Machine* m);

// The stick on the game port. Without one (the state machine_init leaves) the
// port reads FFh and a write fires nothing, as on a PC with no joystick: a
// program that counts reads until an axis bit drops finds none. Plugging one
// in centres it with no button down; pulling it out ends running countdowns.
void game_port_connect(Machine* m, bool connected);
// The one-shot counts of a stick (reads until an axis bit drops) from full
// left or up to full right or down; the centre lies halfway.
constexpr uint8_t JOY_COUNT_MIN = 4;
constexpr uint8_t JOY_COUNT_MAX = 254;
constexpr uint8_t JOY_COUNT_CENTRE = (JOY_COUNT_MIN + JOY_COUNT_MAX) / 2;
// Axis 0 (X) or 1 (Y) at position -32768 (left, up) to 32767 (right, down).
void game_port_set_axis(Machine* m, int axis, int position);
// Button 0-3 (bits 4-7 of the port, which read 0 while it is down).
void game_port_set_button(Machine* m, int button, bool down);

// Bit 3 of the CGA status register (port 3DAh, crt_status): vertical retrace.
// The front end sets it once per displayed frame; the next read clears it.
constexpr uint8_t CRT_STATUS_RETRACE = 0x08;
