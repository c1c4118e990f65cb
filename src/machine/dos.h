// DOS services (interrupts 20h and 21h).
#pragma once

#include <cstdint>

#include "machine/machine.h"

// Answers interrupt 20h or 21h; returns a RunState.
int dos_interrupt(Machine* m, uint8_t vector);

// The DOS state of a freshly initialised machine: handles 0-4 on the standard
// devices, the PSP at 0100h, no memory arena yet.
void dos_init(Machine* m);

// A program is starting with its PSP at segment psp and memory up to segment
// top: a new memory arena with one block for it, no exit yet and no console
// function waiting. Open files stay open; handles 0-4 the previous program
// closed are on their standard devices again.
void dos_program_start(Machine* m, uint16_t psp, uint32_t top);
