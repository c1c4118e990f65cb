// Placeholder until the DOS services land.
#include "machine/dos.h"

int dos_interrupt(Machine*, uint8_t) { return RUN_CONTINUE; }
