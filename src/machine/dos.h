// DOS services (interrupts 20h and 21h).
#pragma once

#include <cstdint>

#include "machine/machine.h"

// Answers interrupt 20h or 21h; returns a RunState.
int dos_interrupt(Machine* m, uint8_t vector);

// The DOS state of a freshly initialised machine: handles 0-4 on the standard
// devices, the PSP at 0100h, no memory arena yet.
void dos_init(Machine* m);

// Paragraphs of the environment block every program gets, right below its PSP.
constexpr uint16_t DOS_ENVIRONMENT_PARAGRAPHS = 0x7F;

// A program is starting with its PSP at segment psp and memory up to segment
// top: its environment (PATH and COMSPEC, then the program's own name,
// program_name as DOS shows it, "C:\PROGRAM.COM" when null) in a block below
// the PSP, named at PSP:002Ch; a new memory arena with that block and one
// holding the rest of memory for the program; no exit yet and no console
// function waiting. Open files stay open; handles 0-4 the previous program
// closed are on their standard devices again.
void dos_program_start(Machine* m, uint16_t psp, uint32_t top, const char* program_name = nullptr);
