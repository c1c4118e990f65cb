// I/O ports, the BIOS key buffer and the timer tick.
#pragma once

#include <cstdint>

#include "machine/machine.h"

uint16_t machine_port_in(CpuCore* cpu, uint16_t port);
void machine_port_out(CpuCore* cpu, uint16_t port, uint16_t value);
