// Developer mode: warning boxes about doubtful guest behaviour, each titled
// with the guest address that caused it.
#pragma once

#include <cstdint>

#include "machine/machine.h"

// Set by the developer-mode command-line option; enables developer_warning and
// (when set before host_files_init) the file names of open slots.
extern uint8_t g_developer_mode;

// Developer mode only: a warning box titled "Developer Warning @ %04X:%04X"
// with the CS:IP of the call in m, showing the formatted text (at most 4095
// characters).
void developer_warning(const Machine* m, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The CS:IP a call is reported at: the return address of the interrupt being
// served when the CPU sits in the BIOS trap, else the current CS:IP.
void call_site(const Machine* m, uint16_t* cs, uint16_t* ip);
