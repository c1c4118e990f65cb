// Placeholder until the port hooks land.
#include "machine/ports.h"

uint16_t machine_port_in(CpuCore*, uint16_t) { return 0xFF; }
void machine_port_out(CpuCore*, uint16_t, uint16_t) {}
