// DOS services (interrupts 20h and 21h).
#pragma once

#include <cstdint>

#include "machine/machine.h"

// Answers interrupt 20h or 21h; returns a RunState.
int dos_interrupt(Machine* m, uint8_t vector);
