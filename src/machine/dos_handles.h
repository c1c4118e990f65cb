// The DOS handle table of the running program: what each handle number in BX
// refers to. As DOS gives every program, handles 0, 1 and 2 are the console
// (CON), 3 is AUX and 4 is PRN; an open or create takes the lowest free
// handle, so the first file gets 5. Duplicated handles share one open file
// (and its position), which is closed when its last handle is.
#pragma once

#include <cstdint>

#include "machine/machine.h"

// Handles 0-4 on the standard devices, the rest free.
void dos_handles_init(Machine* m);

// For the next program: those of handles 0-4 that the one before closed are
// on their standard devices again, as every program gets them from the shell.
// Open files stay open.
void dos_handles_restore_standard(Machine* m);

// The entry behind handle bx, or null for a number outside the table or a
// free handle.
const DosHandle* dos_handle(const Machine* m, uint16_t bx);

// Gives host file table handle file the lowest free DOS handle: the handle,
// or -1 when all are taken (the file is left to the caller).
int dos_handle_for_file(Machine* m, int file);

// Closes handle bx: 0, or the negated DOS error (6 for a number outside the
// table; the host's error when the file's last handle could not complete it).
// A free handle inside the table closes successfully, as before: developer
// mode warns about it.
int dos_handle_close(Machine* m, uint16_t bx);

// AH=45h: a new handle for what bx refers to; the handle or the negated error
// (6 invalid handle, 4 no free handle).
int dos_handle_duplicate(Machine* m, uint16_t bx);

// AH=46h: handle cx refers to what bx refers to, closing cx first when it was
// open; 0 or the negated error.
int dos_handle_force(Machine* m, uint16_t bx, uint16_t cx);
