// cpu_step_reference: the opcode map of opcode_map.h on the general decode
// path, where every operand goes through the decode table and its operand
// codes and every prefix through the step's prefix chain. The differential
// test holds cpu_step and cpu_run to it.
#include "cpu/step.h"

template int run_prefix_chain<false>(CpuCore* cpu, int r);

int cpu_step_reference(CpuCore* cpu, int nested) {
    flags_load(cpu);
    const int r = step<false>(cpu, nested);
    flags_store(cpu);
    return r;
}
