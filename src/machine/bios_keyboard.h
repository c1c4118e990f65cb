// The keyboard BIOS, interrupt 16h: read a key, key status, shift state, the
// typematic rate and the functionality query, on top of the key buffer that
// the host front end fills.
//
// Deliberately not provided: the extended (10h-12h) functions, writing keys
// into the buffer (05h) and the hardware keyboard interface behind it.
#pragma once

#include <cstdint>

#include "machine/machine.h"

// The oldest waiting key as function 00h/01h report it: AL character code
// (low byte), AH scan code (low byte). False when no key is waiting.
bool bios_key_peek(const Machine* m, uint16_t* ax);
// Same, and the key leaves the buffer.
bool bios_key_read(Machine* m, uint16_t* ax);

// Function 03h, AL 05h: the delay for BH (250 ms steps) and the interval for
// BL (the PC keyboard's rate table, 30 to 2 characters a second).
int typematic_delay_ms(uint8_t bh);
int typematic_interval_ms(uint8_t bl);
// Function 03h: AL 00h restores 500/100 ms, 04h stops repeats after the first,
// 05h sets delay and interval from BH/BL. False for any other subfunction.
bool bios_set_typematic(Machine* m, uint8_t subfunction, uint8_t bh, uint8_t bl);

// Interrupt 16h: block_on_input (input_wait.h) while function 00h waits for a
// key, RUN_IDLE when a status poll without a key trips the idle detector, else
// RUN_CONTINUE.
int keyboard_bios_interrupt(Machine* m);
