// The interrupt hook: every vector that arrives at the BIOS trap is answered
// here by the BIOS, DOS, mouse, EMS or host-call services.
#pragma once

#include <cstdint>

#include "machine/machine.h"

int machine_interrupt(CpuCore* cpu, uint8_t vector);
