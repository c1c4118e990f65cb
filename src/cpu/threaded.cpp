// cpu_run: steps back to back, threaded (see threaded.h). Its opcode table,
// the core's run_table, holds the threaded copy of every opcode of the map in
// opcode_map.h (THREADED_LOW and THREADED_HIGH), and the threaded forms of
// forms.h do the ModRM instructions. With KELO_WORD_DISPATCH the table is
// THREADED_WORD_TABLE instead, by opcode and the byte after it
// (threaded_word.h), one for the process.
#include "cpu/threaded_word.h"

#if KELO_WORD_DISPATCH
StepFunction THREADED_WORD_TABLE[0x10000];
#endif

namespace {

#if KELO_WORD_DISPATCH
void fill_threaded_word_table() {
    static const bool filled = (fill_threaded_word_low(), fill_threaded_word_high(), true);
    (void)filled;
}
#endif

// A step with an interrupt to deliver first, out of line so that the loop
// below keeps no registers across a call.
[[gnu::noinline]] int deliver_then_step(CpuCore* cpu) {
    deliver_pending(cpu);
    return dispatch_through(cpu, STEP_OPCODES);
}

int run_until(CpuCore* cpu, uint64_t limit) {
#if KELO_WORD_DISPATCH
    fill_threaded_word_table();
#else
    if (cpu->interp.run_table[0] != THREADED_LOW[0]) [[unlikely]] {  // the core's first run
        std::copy(THREADED_LOW.begin(), THREADED_LOW.end(), cpu->interp.run_table);
        std::copy(THREADED_HIGH.begin(), THREADED_HIGH.end(), cpu->interp.run_table + 128);
    }
#endif
    for (;;) {
        // (An override in force here was set by the caller, not by a prefix.)
        while (cpu->irq_count > 0 || !bunch_runs_in(cpu->sregs[SEG_CS]) || cpu->seg_override) {
            const uint64_t s = cpu->step_count;
            if (s >= limit) return RUN_CONTINUE;
            cpu->step_count = s + 1;
            const int r = cpu->irq_count > 0 ? deliver_then_step(cpu) : dispatch_through(cpu, STEP_OPCODES);
            if (r != RUN_CONTINUE) return r;
        }
        const uint64_t s = cpu->step_count;
        if (s >= limit) return RUN_CONTINUE;
        const uint32_t n = uint32_t(std::min(limit - s, uint64_t(BUNCH_STEPS)));
        cpu->interp.bunch_left = int32_t(n);
        cpu->interp.bunch_end = s + n;
        cpu->interp.bunch_cs_base = uint32_t(cpu->sregs[SEG_CS]) << 4;
        const int r = threaded_next<false>(cpu);  // CS is below the trap's segment
        cpu->step_count = cpu->interp.bunch_end - uint64_t(cpu->interp.bunch_left);
        cpu->interp.bunch_left = 0;
        if (r != RUN_CONTINUE) [[unlikely]]
            return r;
    }
}

}  // namespace

// The arithmetic flags are taken out of FLAGS for the run and put back after.
int cpu_run(CpuCore* cpu, uint64_t limit) {
    flags_load(cpu);
    const int r = run_until(cpu, limit);
    flags_store(cpu);
    return r;
}
