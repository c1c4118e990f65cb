// The fast interpreter (cpu_step) against the general decode path it was
// built from (cpu_step_reference): random instruction streams run on two
// identical cores, one through each, and after every step the whole state
// must agree: registers, IP, FLAGS, prefix and halt state, the pending queue,
// the hook calls and all of memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cpu/cpu_internal.h"
#include "support/bare_core.h"
#include "support/rng.h"
#include "support/test_rows.h"

namespace {

constexpr int STREAMS = 120;
constexpr int STEPS_PER_STREAM = 250;

// Bytes that make up the streams: a fair share of the ModRM instructions,
// prefixes and their memory forms, and then anything at all.
uint8_t stream_byte(Rng& rng) {
    static constexpr uint8_t COMMON[] = {0x00, 0x01, 0x02, 0x03, 0x08, 0x0B, 0x11, 0x13, 0x19, 0x1B, 0x21,
                                         0x23, 0x29, 0x2B, 0x31, 0x33, 0x39, 0x3B, 0x80, 0x81, 0x83, 0x84,
                                         0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8D, 0x8F, 0xC6, 0xC7,
                                         0xD0, 0xD1, 0xD2, 0xD3, 0xF6, 0xF7, 0xFE, 0xFF, 0x26, 0x2E, 0x36,
                                         0x3E, 0xF2, 0xF3, 0x8C, 0x8E, 0xC4, 0xC5, 0x40, 0x48, 0x50, 0x58};
    const uint32_t pick = rng.below(4);
    if (pick == 0) return COMMON[rng.below(sizeof COMMON)];
    return uint8_t(rng.next());
}

void randomise(BareCore* b, Rng& rng) {
    CpuCore* cpu = &b->cpu;
    for (uint32_t a = 0; a + 8 <= RAM_SIZE; a += 8) {
        const uint64_t v = rng.next();
        std::memcpy(cpu->ram + a, &v, 8);
    }
    cpu_point_vectors_at_trap(cpu);
    for (auto& r : cpu->regs) r = uint16_t(rng.next());
    for (auto& s : cpu->sregs) s = uint16_t(rng.next());
    cpu->sregs[SEG_CS] = uint16_t(0x1000 + rng.below(0x8000));
    cpu->ip = uint16_t(rng.next());
    for (uint32_t i = 0; i < 4096; ++i)
        mem_write8(cpu, cpu->sregs[SEG_CS], uint16_t(cpu->ip + i), stream_byte(rng));
    cpu->flags = uint16_t((rng.next() & 0x0FD5) | 0xF002);
}

// The registers of a core, for the messages.
struct Registers {
    uint16_t regs[8], sregs[4], ip, flags;
    uint8_t seg_override, halted;
    int32_t irq_count;
};
Registers registers(const CpuCore* c) {
    Registers r{};
    std::memcpy(r.regs, c->regs, sizeof r.regs);
    std::memcpy(r.sregs, c->sregs, sizeof r.sregs);
    r.ip = c->ip;
    r.flags = c->flags;
    r.seg_override = c->seg_override;
    r.halted = c->halted;
    r.irq_count = c->irq_count;
    return r;
}

std::string describe(const Registers& r) {
    const Registers* c = &r;
    char s[200];
    std::snprintf(s, sizeof s,
                  "AX=%04X CX=%04X DX=%04X BX=%04X SP=%04X BP=%04X SI=%04X DI=%04X ES=%04X CS=%04X SS=%04X "
                  "DS=%04X IP=%04X FLAGS=%04X override=%u halted=%u queued=%d",
                  c->regs[0], c->regs[1], c->regs[2], c->regs[3], c->regs[4], c->regs[5], c->regs[6],
                  c->regs[7], c->sregs[0], c->sregs[1], c->sregs[2], c->sregs[3], c->ip, c->flags,
                  c->seg_override, c->halted, c->irq_count);
    return s;
}

bool same_state(const BareCore& a, const BareCore& b) {
    const CpuCore &x = a.cpu, &y = b.cpu;
    return std::memcmp(x.regs, y.regs, sizeof x.regs) == 0 &&
           std::memcmp(x.sregs, y.sregs, sizeof x.sregs) == 0 && x.ip == y.ip && x.flags == y.flags &&
           x.seg_override == y.seg_override && x.halted == y.halted && x.irq_count == y.irq_count &&
           std::memcmp(x.irq_queue, y.irq_queue, size_t(x.irq_count)) == 0 &&
           a.vectors_seen == b.vectors_seen && a.ins == b.ins && a.outs == b.outs;
}

TEST(DifferentialTest, RandomStreamsMatchTheReferencePathAfterEveryStep) {
    auto fast = std::make_unique<BareCore>();
    auto reference = std::make_unique<BareCore>();
    Rng rng{20261220};
    uint64_t steps = 0;
    ::testing::internal::CaptureStderr();  // random code meets invalid opcodes all the time
    for (int stream = 0; stream < STREAMS && !HasFailure(); ++stream) {
        bare_core_init(fast.get(), true);
        bare_core_init(reference.get(), true);
        Rng stream_rng{rng.next()};
        randomise(fast.get(), stream_rng);
        std::memcpy(&reference->cpu, &fast->cpu, sizeof(CpuCore));
        for (int i = 0; i < STEPS_PER_STREAM; ++i) {
            const Registers before = registers(&fast->cpu);
            const uint32_t at = physical_address(before.sregs[SEG_CS], before.ip);
            uint8_t code[6];
            for (uint32_t k = 0; k < 6; ++k) code[k] = fast->cpu.ram[(at + k) & ADDRESS_MASK];
            const int rf = cpu_step(&fast->cpu, 0);
            const int rr = cpu_step_reference(&reference->cpu, 0);
            ++steps;
            const bool memory_same = std::memcmp(fast->cpu.ram, reference->cpu.ram, RAM_SIZE + 1) == 0;
            if (rf != rr || !memory_same || !same_state(*fast, *reference)) {
                char bytes[64];
                std::snprintf(bytes, sizeof bytes, "%02X %02X %02X %02X %02X %02X", code[0], code[1], code[2],
                              code[3], code[4], code[5]);
                ADD_FAILURE() << "stream " << stream << " step " << i << ": code " << bytes << "\n before    "
                              << describe(before) << "\n fast      " << describe(registers(&fast->cpu))
                              << " result " << rf << "\n reference " << describe(registers(&reference->cpu))
                              << " result " << rr << (memory_same ? "" : "\n memory differs");
                break;
            }
            if (rf == RUN_STOP) break;
            if (fast->cpu.halted) {  // as the timer would: wake it
                cpu_queue_interrupt(&fast->cpu, 8);
                cpu_queue_interrupt(&reference->cpu, 8);
            }
        }
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_GT(steps, uint64_t(STREAMS) * STEPS_PER_STREAM / 4);  // the streams did run
}

// A service that charges steps for its work, as DOS string output does: some
// vectors add to step_count, so a bunch can end past its limit.
int charging_interrupt(CpuCore* cpu, uint8_t vector) {
    cpu->step_count += vector & 7;
    return bare_interrupt(cpu, vector);
}

// One step at a time, as a caller of cpu_step counts them; the same contract
// as cpu_run.
int run_stepwise(CpuCore* cpu, uint64_t limit) {
    for (;;) {
        if (cpu->step_count >= limit) return RUN_CONTINUE;
        cpu->step_count++;
        const int r = cpu_step(cpu, 0);
        if (r != RUN_CONTINUE) return r;
    }
}

TEST(DifferentialTest, BunchesThroughCpuRunMatchSingleSteps) {
    auto bunched = std::make_unique<BareCore>();
    auto single = std::make_unique<BareCore>();
    Rng rng{20261221};
    uint64_t stops[6] = {};
    ::testing::internal::CaptureStderr();
    for (int stream = 0; stream < STREAMS && !HasFailure(); ++stream) {
        bare_core_init(bunched.get(), true);
        bare_core_init(single.get(), true);
        Rng stream_rng{rng.next()};
        randomise(bunched.get(), stream_rng);
        bunched->cpu.int_hook = charging_interrupt;
        // Services that end the bunch now and then: a pause or a yield.
        static constexpr int RESULTS[] = {RUN_CONTINUE, RUN_CONTINUE, RUN_IDLE, RUN_YIELD,
                                          RUN_SLEEP_BASE + 3};
        bunched->hook_result = RESULTS[stream_rng.below(5)];
        // Every other stream starts just below 2^32, so that its count crosses it.
        const uint64_t start = stream_rng.next();
        bunched->cpu.step_count = stream % 2 ? 0xFFFFF000u + (start & 0xFFF) : uint32_t(start);
        std::memcpy(&single->cpu, &bunched->cpu, sizeof(CpuCore));
        single->hook_result = bunched->hook_result;
        for (int bunch = 0; bunch < 40; ++bunch) {
            const Registers before = registers(&bunched->cpu);
            // Mostly short bunches, now and then one longer than a threaded chain.
            const uint32_t length = stream_rng.below(4) == 0 ? stream_rng.below(3000) : stream_rng.below(24);
            const uint64_t limit = bunched->cpu.step_count + length;
            const int rb = cpu_run(&bunched->cpu, limit);
            const int rs = run_stepwise(&single->cpu, limit);
            stops[rb < 6 ? rb : 5]++;
            const bool memory_same = std::memcmp(bunched->cpu.ram, single->cpu.ram, RAM_SIZE + 1) == 0;
            if (rb != rs || bunched->cpu.step_count != single->cpu.step_count || !memory_same ||
                !same_state(*bunched, *single)) {
                ADD_FAILURE() << "stream " << stream << " bunch " << bunch << "\n before   "
                              << describe(before) << "\n cpu_run  " << describe(registers(&bunched->cpu))
                              << " result " << rb << " steps " << bunched->cpu.step_count << "\n stepwise "
                              << describe(registers(&single->cpu)) << " result " << rs << " steps "
                              << single->cpu.step_count << (memory_same ? "" : "\n memory differs");
                break;
            }
            if (rb == RUN_STOP) break;
            if (bunched->cpu.halted) {
                cpu_queue_interrupt(&bunched->cpu, 8);
                cpu_queue_interrupt(&single->cpu, 8);
            }
        }
    }
    ::testing::internal::GetCapturedStderr();
    // The streams ended bunches at their limits and through every kind of result.
    EXPECT_GT(stops[RUN_CONTINUE], 100u);
    EXPECT_GT(stops[RUN_IDLE] + stops[RUN_YIELD] + stops[5], 20u);
}

// A loop of the instructions whose threaded copies differ most (an ALU and a
// MOV form, a group register form, INC, Jcc, JMP) with a service call on
// every eighth pass.
//   l: add ax, bx / mov [bx+si], ax / shl dx, 1 / inc cx / add bx, 3
//      test cl, 7 / jnz l / int 21h / jmp l
constexpr uint8_t SERVICE_LOOP[] = {0x01, 0xD8, 0x89, 0x00, 0xD1, 0xE2, 0x41, 0x83, 0xC3, 0x03,
                                    0xF6, 0xC1, 0x07, 0x75, 0xF1, 0xCD, 0x21, 0xEB, 0xED};

void load_loop(BareCore* b, const uint8_t* code, size_t size) {
    bare_core_init(b, true);
    b->record_ports = false;
    for (size_t i = 0; i < size; ++i) b->cpu.ram[0x10100 + i] = code[i];
    b->cpu.sregs[SEG_CS] = b->cpu.sregs[SEG_DS] = b->cpu.sregs[SEG_SS] = 0x1000;
    b->cpu.ip = 0x0100;
    b->cpu.regs[REG_SP] = 0xFFF0;
}
void load_service_loop(BareCore* b) { load_loop(b, SERVICE_LOOP, sizeof SERVICE_LOOP); }

// A loop that enters the trap's segment every way a guest can: a far call
// into the trap (after PUSHF, as a handler chains to the one before it) run
// in the same step as a load of SS, a far jump to code elsewhere in segment
// F000, a near call from there into the trap, and a far jump back.
//   1000:0100 l: pushf / mov ax, ss / mov ss, ax / call far F000:1160 / inc cx
//                jmp far F000:0200
//   1000:0110    add bx, 3 / test cl, 3 / jnz l / jmp l
//   F000:0200    inc si / pushf / push cs / call 1161h / jmp far 1000:0110
constexpr uint8_t FAR_LOOP[] = {0x9C, 0x8C, 0xD0, 0x8E, 0xD0, 0x9A, 0x60, 0x11, 0x00, 0xF0, 0x41, 0xEA, 0x00,
                                0x02, 0x00, 0xF0, 0x83, 0xC3, 0x03, 0xF6, 0xC1, 0x03, 0x75, 0xE8, 0xEB, 0xE6};
constexpr uint8_t FAR_LOOP_F000[] = {0x46, 0x9C, 0x0E, 0xE8, 0x5B, 0x0F, 0xEA, 0x10, 0x01, 0x00, 0x10};

void load_far_loop(BareCore* b) {
    load_loop(b, FAR_LOOP, sizeof FAR_LOOP);
    std::memcpy(&b->cpu.ram[0xF0200], FAR_LOOP_F000, sizeof FAR_LOOP_F000);
}

TEST(DifferentialTest, LongBunchesOfALoopMatchSingleSteps) {
    for (auto load : {load_service_loop, load_far_loop}) {
        auto bunched = std::make_unique<BareCore>();
        auto single = std::make_unique<BareCore>();
        load(bunched.get());
        load(single.get());
        for (uint32_t length : {1023u, 1024u, 1025u, 1u, 2047u, 5000u, 70000u, 16u, 17u}) {
            const uint32_t limit = bunched->cpu.step_count + length;
            EXPECT_EQ(cpu_run(&bunched->cpu, limit), RUN_CONTINUE);
            EXPECT_EQ(run_stepwise(&single->cpu, limit), RUN_CONTINUE);
            ASSERT_EQ(bunched->cpu.step_count, limit);
            ASSERT_EQ(single->cpu.step_count, limit);
            ASSERT_TRUE(same_state(*bunched, *single))
                << "after a bunch of " << length << ":\n cpu_run  " << describe(registers(&bunched->cpu))
                << "\n stepwise " << describe(registers(&single->cpu));
            ASSERT_EQ(std::memcmp(bunched->cpu.ram, single->cpu.ram, RAM_SIZE + 1), 0);
        }
        EXPECT_GT(bunched->vectors_seen.size(), 1000u);
    }
}

// The port hooks see the step count of the instruction that calls them (the
// speaker is timed by it), and one that queues an interrupt ends the bunch's
// run of instructions there, with every step counted.
//   l: out 61h, al / inc ax / in al, 40h / add bx, 3 / test bl, 7 / jnz l
//      out dx, ax / jmp l
constexpr uint8_t PORT_LOOP[] = {0xE6, 0x61, 0x40, 0xE4, 0x40, 0x83, 0xC3, 0x03,
                                 0xF6, 0xC3, 0x07, 0x75, 0xF3, 0xEF, 0xEB, 0xF0};

void out_noting_the_step(CpuCore* cpu, uint16_t port, uint16_t) {
    BareCore* b = bare(cpu);
    b->outs.push_back({port, uint16_t(cpu->step_count)});
    if (b->outs.size() % 5 == 0) cpu_queue_interrupt(cpu, 8);
}
uint16_t in_noting_the_step(CpuCore* cpu, uint16_t) {
    bare(cpu)->ins.push_back(uint16_t(cpu->step_count));
    return 0;
}

TEST(DifferentialTest, PortHooksSeeTheStepCountInBunches) {
    auto bunched = std::make_unique<BareCore>();
    auto single = std::make_unique<BareCore>();
    for (BareCore* b : {bunched.get(), single.get()}) {
        load_loop(b, PORT_LOOP, sizeof PORT_LOOP);
        b->cpu.port_out = out_noting_the_step;
        b->cpu.port_in = in_noting_the_step;
    }
    for (uint32_t length : {1u, 7u, 1024u, 3000u, 70000u}) {
        const uint32_t limit = bunched->cpu.step_count + length;
        EXPECT_EQ(cpu_run(&bunched->cpu, limit), RUN_CONTINUE);
        EXPECT_EQ(run_stepwise(&single->cpu, limit), RUN_CONTINUE);
        ASSERT_EQ(bunched->cpu.step_count, single->cpu.step_count);
        ASSERT_TRUE(same_state(*bunched, *single)) << "after a bunch of " << length;
        ASSERT_EQ(bunched->outs, single->outs);
        ASSERT_EQ(bunched->ins, single->ins);
    }
    EXPECT_GT(bunched->outs.size(), 5000u);
    EXPECT_GT(bunched->vectors_seen.size(), 1000u);  // the interrupts the hook queued came
}

// Code in a segment above F000h may run across the end of the megabyte:
// its fetches wrap to the bottom of memory in bunches as in single steps.
//   FFFF:000C inc ax / add bx, 3 / (physical 00000h) jmp 000Ch
TEST(DifferentialTest, CodeRunningPastTheMegabyteWrapsInBunches) {
    auto bunched = std::make_unique<BareCore>();
    auto single = std::make_unique<BareCore>();
    for (BareCore* b : {bunched.get(), single.get()}) {
        load_loop(b, nullptr, 0);
        const uint8_t top[] = {0x40, 0x83, 0xC3, 0x03};
        std::copy(std::begin(top), std::end(top), &b->cpu.ram[0xFFFFC]);
        b->cpu.ram[0x00000] = 0xEB;
        b->cpu.ram[0x00001] = 0xFA;
        b->cpu.sregs[SEG_CS] = 0xFFFF;
        b->cpu.ip = 0x000C;
    }
    EXPECT_EQ(cpu_run(&bunched->cpu, 3000), RUN_CONTINUE);
    EXPECT_EQ(run_stepwise(&single->cpu, 3000), RUN_CONTINUE);
    EXPECT_EQ(bunched->cpu.regs[REG_AX], 1000);
    EXPECT_EQ(bunched->cpu.regs[REG_BX], 3000);
    EXPECT_EQ(bunched->cpu.ip, 0x000C);
    EXPECT_TRUE(same_state(*bunched, *single));
}

// An instruction that starts at the last byte of its code segment takes the
// rest of its bytes (ModRM, displacement, the instruction after a prefix)
// from offset 0 of the same segment, in bunches as in single steps:
//   1000:FFFE inc cx / (FFFF) the instruction, its rest at 1000:0000
//            / jmp FFFEh
struct SegmentEndCase {
    const char* name;
    std::vector<uint8_t> bytes;  // the instruction and the jump back, from FFFF
};
class SegmentEndTest : public ::testing::TestWithParam<SegmentEndCase> {};

TEST_P(SegmentEndTest, InstructionsAcrossTheEndOfTheSegmentWrapInBunches) {
    auto bunched = std::make_unique<BareCore>();
    auto single = std::make_unique<BareCore>();
    for (BareCore* b : {bunched.get(), single.get()}) {
        load_loop(b, nullptr, 0);
        b->cpu.ram[0x1FFFE] = 0x41;
        const std::vector<uint8_t>& code = GetParam().bytes;
        for (size_t i = 0; i < code.size(); ++i) b->cpu.ram[0x10000 + ((0xFFFF + i) & 0xFFFF)] = code[i];
        // What the bytes after the segment's end hold, were they read there.
        std::fill(&b->cpu.ram[0x20000], &b->cpu.ram[0x20010], 0x01);
        b->cpu.ip = 0xFFFE;
        b->cpu.regs[REG_AX] = 0x1234;
        b->cpu.regs[REG_BX] = 0x0200;
        b->cpu.sregs[SEG_ES] = 0x3000;
    }
    EXPECT_EQ(cpu_run(&bunched->cpu, 5000), RUN_CONTINUE);
    EXPECT_EQ(run_stepwise(&single->cpu, 5000), RUN_CONTINUE);
    EXPECT_GT(bunched->cpu.regs[REG_CX], 1000);  // it looped
    EXPECT_TRUE(same_state(*bunched, *single)) << "cpu_run  " << describe(registers(&bunched->cpu))
                                               << "\n stepwise " << describe(registers(&single->cpu));
    EXPECT_EQ(std::memcmp(bunched->cpu.ram, single->cpu.ram, RAM_SIZE + 1), 0);
}

INSTANTIATE_TEST_SUITE_P(
    DifferentialTest, SegmentEndTest,
    ::testing::Values(
        SegmentEndCase{"AluRegisterForm", {0x01, 0xD8, 0xEB, 0xFB}},            // add ax, bx
        SegmentEndCase{"MovWithDisplacement", {0x89, 0x47, 0x10, 0xEB, 0xFA}},  // mov [bx+10h], ax
        SegmentEndCase{"GroupRegisterForm", {0x83, 0xC3, 0x03, 0xEB, 0xFA}},    // add bx, 3
        SegmentEndCase{"AfterSegmentPrefix", {0x26, 0x89, 0x07, 0xEB, 0xFA}},   // mov es:[bx], ax
        SegmentEndCase{"ShortJump", {0xEB, 0xFD}},                              // jmp FFFEh
        SegmentEndCase{"ConditionalJump", {0x75, 0xFD, 0xEB, 0xFB}}),           // jnz FFFEh
    RowName());

// Where the compiler makes tail calls, a threaded chain runs in constant stack:
// the service, called every few instructions, sees the same stack depth all
// through a long bunch.
uintptr_t deepest = UINTPTR_MAX, shallowest = 0;
int depth_probe(CpuCore*, uint8_t) {
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    deepest = std::min(deepest, here);
    shallowest = std::max(shallowest, here);
    return RUN_CONTINUE;
}

TEST(DifferentialTest, ThreadedStepsDoNotGrowTheStack) {
#if !defined(__OPTIMIZE__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP()
        << "an unoptimised or sanitizer build makes no tail calls; its chains are kept short instead";
#endif
    auto b = std::make_unique<BareCore>();
    load_service_loop(b.get());
    b->cpu.int_hook = depth_probe;
    deepest = UINTPTR_MAX;
    shallowest = 0;
    EXPECT_EQ(cpu_run(&b->cpu, 200000), RUN_CONTINUE);
    ASSERT_NE(shallowest, 0u);
    EXPECT_LT(shallowest - deepest, 256u) << "the stack grew within the bunch";
}

}  // namespace
