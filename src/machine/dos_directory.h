// DOS directory functions of interrupt 21h: change and report the current
// directory, the disk transfer address, and the directory search (find first
// and find next) whose entries go to the disk transfer area. The directory
// work itself is the host file layer's; this is the register interface.
//
// Deliberately not provided: making and removing directories, search patterns
// with a drive or directory, attribute filtering beyond directories.
#pragma once

#include "machine/machine.h"

void dos_set_dta(Machine* m);            // AH=1Ah
void dos_change_directory(Machine* m);   // AH=3Bh
void dos_current_directory(Machine* m);  // AH=47h
void dos_find_first(Machine* m);         // AH=4Eh
void dos_find_next(Machine* m);          // AH=4Fh
