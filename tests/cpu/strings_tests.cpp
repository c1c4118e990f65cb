// A REP string instruction must end exactly as the same instruction stepped
// one repetition at a time would: registers, flags and all of memory, for
// overlapping copies, index registers near the end of their segment, equal
// and differing data and both directions.
#include <random>

#include "cpu_fixture.h"

namespace {

// One random case. make_core turns it into two machines that differ in their code bytes alone: one
// with the prefix, one with the bare instruction.
struct StringSetup {
    uint8_t prefix;  // F2 or F3
    uint8_t op;
    uint16_t cx, si, di, ds, es, ax;
    bool down;
};

// Memory of bytes 0-2, so that compares and scans find matches.
const std::vector<uint8_t>& memory_image() {
    // Built once with a fixed seed, so both machines of a case start from the same bytes.
    static const std::vector<uint8_t> image = [] {
        std::vector<uint8_t> m(RAM_SIZE);
        std::mt19937 fill(777);
        for (uint8_t& b : m) b = uint8_t(fill() % 3);
        return m;
    }();
    return image;
}

std::unique_ptr<CpuCore> make_core(const StringSetup& s, bool with_prefix) {
    auto core = std::make_unique<CpuCore>();
    std::memset(core.get(), 0, sizeof(CpuCore));
    // Reset has to come before the settings below, since it clears registers and segments. It
    // leaves IP alone, so that is set by hand as well.
    cpu_reset(core.get());
    std::memcpy(core->ram, memory_image().data(), RAM_SIZE);
    core->sregs[SEG_CS] = 0x0800;
    core->sregs[SEG_DS] = s.ds;
    core->sregs[SEG_ES] = s.es;
    core->sregs[SEG_SS] = 0x0900;
    core->regs[REG_SP] = 0x0100;
    core->regs[REG_CX] = s.cx;
    core->regs[REG_SI] = s.si;
    core->regs[REG_DI] = s.di;
    core->regs[REG_AX] = s.ax;
    core->flags = uint16_t(0x0202 | (s.down ? FLAG_DF : 0));
    core->ip = 0x0100;
    if (with_prefix) {
        mem_write8(core.get(), 0x0800, 0x0100, s.prefix);
        mem_write8(core.get(), 0x0800, 0x0101, s.op);
    } else {
        mem_write8(core.get(), 0x0800, 0x0100, s.op);
    }
    return core;
}

// CMPS and SCAS are the ones that set ZF and can end a repetition early. For the other
// instructions F2 and F3 both just count CX down.
bool is_compare(uint8_t op) { return op == 0xA6 || op == 0xA7 || op == 0xAE || op == 0xAF; }

TEST(RepeatedStringTest, MatchesRepetitionsDoneOneAtATime) {
    const uint8_t ops[] = {0xA4, 0xA5, 0xA6, 0xA7, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
    // A fixed seed makes a failing case number come up again on the next run.
    std::mt19937 rng(12345);
    for (int n = 0; n < 400; ++n) {
        StringSetup s;
        s.prefix = rng() % 2 ? 0xF3 : 0xF2;
        s.op = ops[rng() % 10];
        // One case in four has a count of 0 to 4, so that CX = 0, where nothing may happen, turns
        // up often.
        s.cx = uint16_t(rng() % 4 == 0 ? rng() % 5 : rng() % 700);
        // Starts that make SI or DI wrap within a few elements, or put a word across offset FFFFh.
        const uint16_t near_end[] = {0xFFFF, 0xFFFE, 0xFF00, 0x0000, 0x0001};
        s.si = uint16_t(rng() % 3 == 0 ? near_end[rng() % 5] : rng());
        s.di = uint16_t(rng() % 3 == 0 ? near_end[rng() % 5] : rng());
        // With segment FFF0h, offsets from 0100h on pass 1 MB and wrap to low memory.
        s.ds = uint16_t(rng() % 4 == 0 ? 0xFFF0 : 0x2000 + rng() % 0x100);
        s.es = uint16_t(rng() % 3 == 0 ? s.ds : (rng() % 4 == 0 ? 0xFFFF : 0x2000 + rng() % 0x100));
        if (rng() % 3 == 0) {  // overlapping ranges, either way round
            s.es = s.ds;
            // DI lands within 4 bytes of SI. The cast to uint16_t wraps it: SI = 0 with a draw of
            // 0 gives FFFCh.
            s.di = uint16_t(s.si + int(rng() % 9) - 4);
        }
        // AL and AH are each 0 to 2, like the memory bytes, so scans can match.
        s.ax = uint16_t(rng() % 3 | (rng() % 3) << 8);
        s.down = rng() % 4 == 0;
        SCOPED_TRACE(testing::Message() << "case " << n << " op " << std::hex << int(s.op) << " prefix "
                                        << int(s.prefix) << " cx " << s.cx << " si " << s.si << " di " << s.di
                                        << " ds " << s.ds << " es " << s.es << " down " << s.down);

        auto repeated = make_core(s, true);
        // A single step must do the whole repetition and leave IP after both bytes.
        EXPECT_EQ(cpu_step(repeated.get(), 0), RUN_CONTINUE);
        EXPECT_EQ(repeated->ip, 0x0102);

        auto single = make_core(s, false);
        while (single->regs[REG_CX] != 0) {
            // Each bare instruction moves IP on, so it is put back for the next round.
            single->ip = 0x0100;
            cpu_step(single.get(), 0);
            // CX is counted here, outside the CPU, so the flags stay as the instruction left them.
            if (--single->regs[REG_CX] == 0) break;
            // F3 goes on while ZF is set and F2 while it is clear. The test follows the decrement,
            // so the element that ends the run is counted too.
            if (is_compare(s.op) && ((single->flags & FLAG_ZF) != 0) != (s.prefix == 0xF3)) break;
        }
        EXPECT_EQ(std::memcmp(repeated->regs, single->regs, sizeof single->regs), 0);
        EXPECT_EQ(repeated->flags, single->flags);
        mem_write8(single.get(), 0x0800, 0x0100, s.prefix);  // the only byte laid out differently
        mem_write8(single.get(), 0x0800, 0x0101, s.op);
        EXPECT_EQ(std::memcmp(repeated->ram, single->ram, RAM_SIZE), 0);
        if (HasFailure()) break;
    }
}

}  // namespace
