// The small BIOS services: the timer interrupt 08h (BIOS tick count and the
// user timer hook 1Ch), the equipment word (11h), the memory size (12h) and
// the disk (13h) and system (15h) stubs.
//
// Deliberately not provided: disk access (13h only logs the call), the
// system services of 15h (all refused with CF set and AH 86h) and the BIOS
// time-of-day interrupt 1Ah (programs here take the time from DOS).
#pragma once

#include <cstdint>

#include "machine/machine.h"

// Interrupt 08h: the u32 tick count at 0046Ch grows by one (wrapping) and
// interrupt 1Ch is queued (dropped when the queue is full).
void bios_timer_interrupt(Machine* m);

// Interrupt 11h: the equipment word at 00410h.
uint16_t bios_equipment_word(const Machine* m);
// Interrupt 12h: the memory size in KB at 00413h.
uint16_t bios_memory_size_kb(const Machine* m);

// Interrupt 13h: logs AX and changes nothing.
void bios_disk_interrupt(Machine* m);
// Interrupt 15h: logs AX, sets CF and AH 86h (function not supported).
void bios_system_interrupt(Machine* m);
