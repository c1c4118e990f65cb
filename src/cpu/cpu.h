// The 8086 processor: register file, 1 MB of memory, the pending-interrupt
// queue and the BIOS trap through which interrupts reach host services.
//
// The CPU knows nothing of the PC around it. Port reads and writes go to the
// port hooks; an arrival at F000:1100-F000:11FF calls the interrupt hook with
// the vector number (IP & 0xFF) instead of executing the IRET bytes there.
// cpu_step() runs one instruction (or one whole REP loop, or one service call)
// and tells the caller through its RunState what to do next.
#pragma once

#include <cstdint>

struct CpuCore;

enum RunState : int {
    RUN_STOP = 0,
    RUN_CONTINUE = 1,
    RUN_YIELD = 2,
    RUN_IDLE = 3,
    RUN_IDLE_ALT = 4,
    RUN_SLEEP_BASE = 5,  // RUN_SLEEP_BASE + n: pause n milliseconds
};

using PortInHook = uint16_t (*)(CpuCore* cpu, uint16_t port);
using PortOutHook = void (*)(CpuCore* cpu, uint16_t port, uint16_t value);
using InterruptHook = int (*)(CpuCore* cpu, uint8_t vector);

constexpr uint32_t RAM_SIZE = 0x100000;
constexpr uint32_t ADDRESS_MASK = 0xFFFFF;

// Register numbers in 8086 encoding order.
enum : int { REG_AX = 0, REG_CX, REG_DX, REG_BX, REG_SP, REG_BP, REG_SI, REG_DI };
enum : int { SEG_ES = 0, SEG_CS, SEG_SS, SEG_DS };

// FLAGS bits.
constexpr uint16_t FLAG_CF = 0x0001;
constexpr uint16_t FLAG_PF = 0x0004;
constexpr uint16_t FLAG_AF = 0x0010;
constexpr uint16_t FLAG_ZF = 0x0040;
constexpr uint16_t FLAG_SF = 0x0080;
constexpr uint16_t FLAG_TF = 0x0100;
constexpr uint16_t FLAG_IF = 0x0200;
constexpr uint16_t FLAG_DF = 0x0400;
constexpr uint16_t FLAG_OF = 0x0800;

// The BIOS trap: arriving at BIOS_TRAP_SEGMENT:BIOS_TRAP_OFFSET + vector calls
// the interrupt hook with that vector. The 256 bytes there hold IRET, never
// executed while the trap answers first.
constexpr uint16_t BIOS_TRAP_SEGMENT = 0xF000;
constexpr uint16_t BIOS_TRAP_OFFSET = 0x1100;
constexpr uint32_t BIOS_TRAP_AREA = (uint32_t(BIOS_TRAP_SEGMENT) << 4) + BIOS_TRAP_OFFSET;

// OF, SF, ZF, AF, PF and CF as the interpreter keeps them while it runs:
// apart from FLAGS, so that an instruction stores what it computed instead of
// packing bits into the word, and a conditional jump tests one field or two.
// OF is kept as the two operands of an addition whose sum is the result
// (bits 0-15): it is set when both had the sign the result lacks. An
// addition or subtraction then only stores its operands, and OF is worked
// out when something reads it.
// CF is bit 16 of carry, where an addition or subtraction leaves the carry
// out of a word (a byte's result is shifted up by 8 for it).
struct ArithFlags {
    int32_t result;  // SF: bit 31; ZF: bits 0-15 all 0; PF: parity of bits 0-7 XOR bits 16-23
    uint32_t carry;  // CF: bit 16
    uint16_t of_a;   // OF: bit 15 of (of_a ^ result) & (of_b ^ result)
    uint16_t of_b;
    uint8_t af;  // bit 4
};

struct CpuCore {
    // One spare byte after the megabyte keeps a word access at FFFFFh inside
    // our own storage.
    uint8_t ram[RAM_SIZE + 1];
    uint16_t regs[8];   // AX CX DX BX SP BP SI DI
    uint16_t sregs[4];  // ES CS SS DS
    uint16_t ip;
    // FLAGS. Its OF, SF, ZF, AF, PF and CF bits are in interp.arith instead
    // while an instruction runs; they are back in flags whenever cpu_step or
    // cpu_run returns and while a hook runs, and what a hook or the caller
    // leaves there is what the next instruction sees.
    uint16_t flags;
    uint8_t seg_override;  // 0 none, else segment register number + 1
    uint8_t halted;
    int32_t hold_count;
    // 64 bits: a guest that runs for ever without a wait never wraps it.
    uint64_t step_count;
    PortInHook port_in;
    PortOutHook port_out;
    InterruptHook int_hook;
    uint8_t irq_queue[256];
    int32_t irq_count;

    // The interpreter's own state, apart from the processor's: the forms in
    // which it keeps what the fields above say while it runs. Nothing outside
    // src/cpu reads or writes it (cpu_reset sets it up).
    struct Interpreter {
        ArithFlags arith;  // the arithmetic flags while running (see ArithFlags)
        // A bunch of cpu_run (instructions run back to back, threaded)
        // counts its steps down in bunch_left instead of in step_count: the
        // steps run so far are bunch_end - bunch_left. Queueing an interrupt
        // ends the bunch after the instruction, so that the queue is looked
        // at. Outside a bunch bunch_left is 0.
        int32_t bunch_left;
        uint64_t bunch_end;
        // CS * 16 for a bunch's instruction fetch: within a bunch only the
        // instructions that may load CS change CS, and CS * 16 is taken
        // afresh after them.
        uint32_t bunch_cs_base;
        // cpu_run's opcode table, copied into the core at its first run: the
        // jump into the next instruction then takes its target from the core
        // pointer it already holds. (The browser's form dispatches through
        // a table of the process instead, see KELO_WORD_DISPATCH in forms.h.)
        int (*run_table[256])(CpuCore* cpu, uint32_t ip);
    } interp;
};

// Physical address of segment:offset, wrapping at 1 MB as the 8086 does.
inline uint32_t physical_address(uint16_t segment, uint16_t offset) {
    return ((uint32_t(segment) << 4) + offset) & ADDRESS_MASK;
}

inline uint8_t mem_read8(const CpuCore* cpu, uint16_t segment, uint16_t offset) {
    return cpu->ram[physical_address(segment, offset)];
}
// A word's second byte is at the next physical address, even at offset FFFFh.
inline uint16_t mem_read16(const CpuCore* cpu, uint16_t segment, uint16_t offset) {
    uint32_t a = physical_address(segment, offset);
    return uint16_t(cpu->ram[a] | (cpu->ram[a + 1] << 8));
}
inline void mem_write8(CpuCore* cpu, uint16_t segment, uint16_t offset, uint8_t value) {
    cpu->ram[physical_address(segment, offset)] = value;
}
inline void mem_write16(CpuCore* cpu, uint16_t segment, uint16_t offset, uint16_t value) {
    uint32_t a = physical_address(segment, offset);
    cpu->ram[a] = uint8_t(value);
    cpu->ram[a + 1] = uint8_t(value >> 8);
}

// True when CS:IP lies in the BIOS trap (only CS = F000h counts, not another
// segment reaching the same bytes).
inline bool in_bios_trap(const CpuCore* cpu) {
    return cpu->sregs[SEG_CS] == BIOS_TRAP_SEGMENT && (cpu->ip >> 8) == (BIOS_TRAP_OFFSET >> 8);
}

void cpu_reset(CpuCore* cpu);
// Points every interrupt vector at its entry of the BIOS trap and fills the
// trap with IRET bytes.
void cpu_point_vectors_at_trap(CpuCore* cpu);
int cpu_step(CpuCore* cpu, int nested);
// Runs steps as that many cpu_step(cpu, 0) calls would, each counted in
// step_count before it runs, until step_count is at or past limit
// (RUN_CONTINUE, step_count not advanced for the step not run) or a step
// returns anything else, which is returned. Services that charge steps for
// their work add to step_count, so the count may end past limit.
int cpu_run(CpuCore* cpu, uint64_t limit);
void cpu_raise_interrupt(CpuCore* cpu, uint8_t vector);
void cpu_queue_interrupt(CpuCore* cpu, uint8_t vector);
void cpu_push16(CpuCore* cpu, uint16_t value);
uint16_t cpu_pop16(CpuCore* cpu);
