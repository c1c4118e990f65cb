// The DOS console: the character functions of interrupt 21h (01h, 02h, 06h,
// 07h, 08h, 0Ah, 0Bh, 0Ch) and the CON device behind handles 0-2.
//
// Output goes through the BIOS teletype to the screen and then to the
// machine's console output hook (a headless driver copies it to its standard
// output). Input comes from the BIOS key buffer, or from the console input
// hook when a driver installed one (its standard input). A function that has
// to wait for a key stays in the trap (RUN_YIELD) and is called again with
// the same registers until the key is there. Ctrl+C and Ctrl+Break are plain
// characters: nothing is aborted through INT 23h.
#pragma once

#include <cstdint>

#include "machine/machine.h"

// One byte to the console: the screen, then the output hook.
void console_put(Machine* m, uint8_t c);

// The console functions by AH; the RunState of the call.
int dos_console_function(Machine* m, uint8_t ah);

// A read of up to n bytes from CON into physical address `to`: from the
// keyboard a cooked line (echoed, Backspace edits, Enter ends it and CR LF is
// stored), handed out across as many reads as it takes; from the input hook
// the bytes as they come, up to the end of a line. In raw mode (IOCTL 4401h)
// the characters waiting, at least one, neither echoed nor edited. Returns
// the count, or -1 while it waits for a key (the caller yields and is called
// again).
long console_read(Machine* m, uint32_t to, uint16_t n);

// AH=44h AL=06h on CON: a character is waiting (or the input hook has more).
bool console_input_ready(Machine* m);

// Clears the state of a console function left waiting (a new program).
void console_reset(Machine* m);
