// The private host-call interface on interrupt A5h, through which a program
// that knows about it can switch idle detection off, pause the emulation, and
// change the key repeat, the player step sound and blinking.
//
// A call is recognised only with one of two values in CX: HOST_CALL_QUERY asks
// whether function AH exists (CX comes back holding HOST_CALL_EXECUTE, CF
// clear, nothing else happens), HOST_CALL_EXECUTE runs it. With any other CX
// the interrupt does nothing at all, so a program that probes it on a machine
// without the interface sees no change. Unsupported functions set CF.
//
// Functions (AH), run with CX = HOST_CALL_EXECUTE:
//   01h  AL = 0: idle detection off; other AL: on
//   02h  pause about 20 ms (AL = 1: the alternative idle wait)
//   03h  pause DX milliseconds
//   04h  BX: key repeat delay in ms, DX: key repeat interval in ms; FFFFh
//        in either leaves that setting unchanged
//   05h  AL != 0: player step sound off; AL = 0: on
//   06h  AL != 0: blinking on, else off; DX: blink half-period in ms
#pragma once

#include <cstdint>

#include "machine/machine.h"

// "K?" and "K!": the two CX values of the interface. Programs using it must
// be assembled with the same values.
constexpr uint16_t HOST_CALL_QUERY = 0x4B3F;
constexpr uint16_t HOST_CALL_EXECUTE = 0x4B21;

// Runs host call function with the caller's AL, BX and DX. Returns the
// RunState for the emulation thread, or -1 when the function does not exist.
int host_call_execute(Machine* m, uint8_t function, uint8_t al, uint16_t bx, uint16_t dx);
// True when function exists.
bool host_call_supported(uint8_t function);

// Interrupt A5h.
int host_call_interrupt(Machine* m);
