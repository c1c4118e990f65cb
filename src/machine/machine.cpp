// Placeholder until machine initialisation lands.
#include "machine/machine.h"

#include "machine/interrupt.h"
#include "machine/ports.h"

Machine g_machine;

void machine_init(Machine* m, int) {
    cpu_reset(&m->cpu);
    m->cpu.port_in = machine_port_in;
    m->cpu.port_out = machine_port_out;
    m->cpu.int_hook = machine_interrupt;
}
