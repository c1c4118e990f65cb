// The port hooks installed into the CPU: IN and OUT instructions of the guest
// land here (called inside cpu_step, with the machine lock held).
#pragma once

#include <cstdint>

#include "machine/machine.h"

// Reads return 0..255 (a word IN gives AH = 0).
uint16_t machine_port_in(CpuCore* cpu, uint16_t port);
// value is the hook's 16-bit value; byte registers keep its low 8 bits.
void machine_port_out(CpuCore* cpu, uint16_t port, uint16_t value);

// Bit 3 of the CGA status register (port 3DAh, crt_status): vertical retrace.
// The front end sets it once per displayed frame; the next read clears it.
constexpr uint8_t CRT_STATUS_RETRACE = 0x08;
