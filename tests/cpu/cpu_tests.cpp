// The run contract of cpu_step: physical addressing, the pending-interrupt
// queue and the NMI, interrupt entry, the BIOS trap and its hook results.
#include <cstdio>
#include <string>
#include <utility>

#include "cpu_fixture.h"

namespace {

// FFFF:0010 adds up to FFFF0h + 10h = 100000h, one past the last byte. Only 20 address bits are
// kept, so the write lands at physical 0.
TEST(MemoryTest, SegmentOffsetWrapsAtOneMegabyte) {
    // The core contains the whole megabyte of memory, too much to place on the stack with
    // confidence, so it is allocated on the heap.
    auto core = std::make_unique<CpuCore>();
    // Clears registers and memory in one go. The memory helpers need nothing more, so no reset or
    // hook is set up here.
    std::memset(core.get(), 0, sizeof(CpuCore));
    mem_write8(core.get(), 0xFFFF, 0x0010, 0x5A);
    EXPECT_EQ(core->ram[0x00000], 0x5A);
    // FFFF0h + FFFFh = 10FFEFh, and dropping the bit above the twentieth leaves 0FFEFh.
    EXPECT_EQ(physical_address(0xFFFF, 0xFFFF), 0x0FFEFu);
}

// The high byte of a word comes from the next physical address, not from the offset wrapped to 0.
// 1000:FFFF is 1FFFFh, so its partner is 20000h.
TEST(MemoryTest, WordAtOffsetFFFFTakesTheNextPhysicalByte) {
    auto core = std::make_unique<CpuCore>();
    std::memset(core.get(), 0, sizeof(CpuCore));
    core->ram[0x1FFFF] = 0x34;
    core->ram[0x20000] = 0x12;
    core->ram[0x10000] = 0xEE;  // offset 0 of the segment is not used
    EXPECT_EQ(mem_read16(core.get(), 0x1000, 0xFFFF), 0x1234);
    mem_write16(core.get(), 0x1000, 0xFFFF, 0xBEEF);
    EXPECT_EQ(core->ram[0x1FFFF], 0xEF);
    EXPECT_EQ(core->ram[0x20000], 0xBE);
    // A write that wrapped the offset would have put BEh here, so the marker shows that writing
    // follows the same rule as reading.
    EXPECT_EQ(core->ram[0x10000], 0xEE);
}

// The second byte would lie beyond the array. The test does not fix where it goes, only that the
// low byte is stored in the last place and that reading finds both bytes again.
TEST(MemoryTest, WordAtTheLastByteStaysInsideTheRecord) {
    auto core = std::make_unique<CpuCore>();
    std::memset(core.get(), 0, sizeof(CpuCore));
    mem_write16(core.get(), 0xF000, 0xFFFF, 0xA55A);  // physical FFFFFh
    EXPECT_EQ(core->ram[0xFFFFF], 0x5A);
    EXPECT_EQ(mem_read16(core.get(), 0xF000, 0xFFFF), 0xA55A);
}

TEST_F(CpuTest, ResetStateAndPopfSetsTheHighBits) {
    EXPECT_EQ(cpu->flags, 0x0202);
    EXPECT_EQ(cpu->irq_count, 0);
    code({0x9C,    // pushf
          0x9D});  // popf
    step();
    step();
    // POPF forces bits 12 to 15 to 1, so the word differs from the 0202h that was pushed. Tests
    // that compare FLAGS after a POPF must allow for this.
    EXPECT_EQ(cpu->flags, 0xF202);
}

// Reset clears registers, the halt state and the queue, but leaves IP and the interrupt hook. Code
// that resets a core to start it elsewhere has to set IP itself.
TEST_F(CpuTest, ResetKeepsIpAndHooks) {
    cpu->ip = 0x1234;
    cpu->regs[REG_AX] = 7;
    cpu->halted = 1;
    // Queued only so that the count is not zero beforehand; otherwise the check for an emptied
    // queue would prove nothing.
    cpu_queue_interrupt(cpu, 8);
    cpu_reset(cpu);
    EXPECT_EQ(cpu->ip, 0x1234);
    EXPECT_EQ(cpu->regs[REG_AX], 0);
    EXPECT_EQ(cpu->sregs[SEG_CS], 0);
    EXPECT_EQ(cpu->halted, 0);
    EXPECT_EQ(cpu->irq_count, 0);
    EXPECT_EQ(cpu->int_hook, &bare_interrupt);
}

// Only the head of the queue is considered. Vector 2 could enter with IF clear, but it stands
// behind vector 8, which cannot, so both stay in order.
TEST_F(CpuTest, QueueHeadBlocksEverythingBehindItWhileIfIsClear) {
    code({0x90, 0x90});  // nop; nop
    cpu->flags &= ~FLAG_IF;
    cpu_queue_interrupt(cpu, 8);
    cpu_queue_interrupt(cpu, 2);
    step();
    EXPECT_EQ(queue(), (std::vector<uint8_t>{8, 2}));
    EXPECT_EQ(cpu->ip, CODE_IP + 1);  // the NOP ran instead
    EXPECT_TRUE(core_->vectors_seen.empty());
}

TEST_F(CpuTest, NmiAtTheHeadIsDeliveredWhileIfIsClear) {
    // Sends the vector to a handler in program code instead of the trap, so the entry frame is
    // still on the stack when the step ends.
    point_vector(2, 0x5000, 0x0040);
    code_at(0x5000, 0x0040, {0x90});  // nop
    cpu->flags &= ~FLAG_IF;
    cpu_queue_interrupt(cpu, 2);
    cpu_queue_interrupt(cpu, 8);
    step();
    // Vector 8 has moved to the head but still waits, because the NMI's exemption from IF does not
    // extend to it.
    EXPECT_EQ(queue(), (std::vector<uint8_t>{8}));
    EXPECT_EQ(cpu->sregs[SEG_CS], 0x5000);
    EXPECT_EQ(cpu->ip, 0x0041);  // entered, then the handler's first instruction ran
    // From SP upwards the frame holds IP, CS and FLAGS, two bytes each. The saved IP is the
    // instruction that had not yet run when the NMI entered.
    EXPECT_EQ(stack_word(0), CODE_IP);
    EXPECT_EQ(stack_word(2), CODE_SEG);
    EXPECT_EQ(stack_word(4), 0x0002);  // FLAGS as they were, IF clear
}

TEST_F(CpuTest, FullQueueDropsTheRequest) {
    // Each slot gets its own index as vector, so the first and last entries read below would show
    // if the extra request, 77h, had replaced either of them.
    for (int i = 0; i < 256; ++i) cpu_queue_interrupt(cpu, uint8_t(i));
    cpu_queue_interrupt(cpu, 0x77);
    EXPECT_EQ(cpu->irq_count, 256);
    EXPECT_EQ(cpu->irq_queue[255], 255);
    EXPECT_EQ(cpu->irq_queue[0], 0);
}

// Both vectors lead into the trap, so a step enters, runs the service and returns. The second
// vector waits for the next step even though IF is set again.
TEST_F(CpuTest, EachStepDeliversOneInterruptAndRunsItsService) {
    code({0x90, 0x90, 0x90});
    cpu_queue_interrupt(cpu, 8);
    cpu_queue_interrupt(cpu, 0x1C);
    EXPECT_EQ(step(), RUN_CONTINUE);
    EXPECT_EQ(core_->vectors_seen, (std::vector<uint8_t>{8}));
    EXPECT_TRUE(flag(FLAG_IF));  // restored from the frame
    // Still at the first NOP: delivering and serving an interrupt used up the step.
    EXPECT_EQ(cpu->ip, CODE_IP);
    EXPECT_EQ(step(), RUN_CONTINUE);
    EXPECT_EQ(core_->vectors_seen, (std::vector<uint8_t>{8, 0x1C}));
    EXPECT_EQ(cpu->irq_count, 0);
    EXPECT_EQ(cpu->regs[REG_SP], STACK_TOP);
    EXPECT_EQ(cpu->sregs[SEG_CS], CODE_SEG);
}

// Entry clears IF, so the second vector waits while the handler runs. The queue is looked at
// before an instruction executes, which is why the step that runs STI does not deliver it yet.
TEST_F(CpuTest, HandlerInProgramCodeHoldsBackTheNextEntryUntilSti) {
    point_vector(8, 0x5000, 0x0000);
    code_at(0x5000, 0x0000,
            {0x90,    // nop
             0xFB,    // sti
             0x90});  // nop
    code({0x90});
    cpu_queue_interrupt(cpu, 8);
    cpu_queue_interrupt(cpu, 0x1C);
    step();  // enters vector 8 and runs the NOP
    EXPECT_FALSE(flag(FLAG_IF));
    EXPECT_EQ(queue(), (std::vector<uint8_t>{0x1C}));
    step();  // STI
    EXPECT_EQ(queue(), (std::vector<uint8_t>{0x1C}));
    step();  // delivers 1Ch into the trap
    EXPECT_EQ(core_->vectors_seen, (std::vector<uint8_t>{0x1C}));
    EXPECT_EQ(cpu->sregs[SEG_CS], 0x5000);
    // IP points at the NOP behind the STI: 1Ch came in ahead of that instruction and returned to
    // it.
    EXPECT_EQ(cpu->ip, 0x0002);
}

// A second argument of 1 marks a nested step, which executes an instruction but leaves the queue
// alone, even with IF set as it is here.
TEST_F(CpuTest, NestedStepDeliversNothing) {
    code({0x90});
    cpu_queue_interrupt(cpu, 8);
    cpu_step(cpu, 1);
    EXPECT_EQ(cpu->irq_count, 1);
    EXPECT_EQ(cpu->ip, CODE_IP + 1);
}

TEST_F(CpuTest, IntInstructionReachesTheServiceAndReturnsWithItsCarry) {
    code({0xCD, 0x21});  // int 21h
    core_->flags_set_by_service = FLAG_CF;
    cpu->flags = 0x0202;
    step();
    EXPECT_EQ(cpu->sregs[SEG_CS], 0xF000);
    // The trap has one address per vector, starting at F000:1100, so vector 21h enters at 1100h +
    // 21h = 1121h.
    EXPECT_EQ(cpu->ip, 0x1121);
    EXPECT_FALSE(flag(FLAG_IF));
    EXPECT_TRUE(core_->vectors_seen.empty());
    EXPECT_EQ(step(), RUN_CONTINUE);  // the trap: the service runs, no instruction
    EXPECT_EQ(core_->vectors_seen, (std::vector<uint8_t>{0x21}));
    EXPECT_EQ(cpu->sregs[SEG_CS], CODE_SEG);
    EXPECT_EQ(cpu->ip, CODE_IP + 2);
    EXPECT_TRUE(flag(FLAG_IF));
    // The carry comes from the service while IF comes from the saved frame; this is how a service
    // can report an error through CF without disturbing the caller's interrupt state.
    EXPECT_TRUE(flag(FLAG_CF));
    EXPECT_EQ(cpu->regs[REG_SP], STACK_TOP);
}

TEST_F(CpuTest, TrapRestoresIfFromTheFrameNotFromTheService) {
    cpu->flags = 0x0002;  // IF clear when INT runs
    code({0xCD, 0x10});   // int 10h
    step();
    int seen_if = -1;
    core_->hook_result = RUN_CONTINUE;
    // The hook is a plain function pointer, so this lambda cannot capture anything. It records IF
    // as 0 or 1 in vectors_seen, where the test can read it.
    cpu->int_hook = [](CpuCore* c, uint8_t) {
        bare(c)->vectors_seen.push_back(uint8_t((c->flags & FLAG_IF) ? 1 : 0));
        return int(RUN_CONTINUE);
    };
    step();
    seen_if = core_->vectors_seen.at(0);
    EXPECT_EQ(seen_if, 1);  // the service runs with IF set
    // The caller had IF clear when INT ran, and that state returns, although the service itself
    // saw IF set.
    EXPECT_FALSE(flag(FLAG_IF));
}

// A service that has to wait returns RUN_YIELD, and CS:IP stays on the trap so that the next step
// calls it again. The frame may be removed only once the service finishes.
TEST_F(CpuTest, YieldingServiceIsCalledAgainWithTheFrameInPlace) {
    code({0xCD, 0x16});  // int 16h
    step();
    core_->hook_result = RUN_YIELD;
    EXPECT_EQ(step(), RUN_YIELD);
    EXPECT_EQ(cpu->sregs[SEG_CS], 0xF000);
    EXPECT_EQ(cpu->ip, 0x1116);
    // The three words of the INT frame, six bytes, are still on the stack.
    EXPECT_EQ(cpu->regs[REG_SP], STACK_TOP - 6);
    EXPECT_TRUE(flag(FLAG_IF));
    cpu_queue_interrupt(cpu, 8);  // delivered between the repeated calls
    core_->hook_result = RUN_CONTINUE;
    step();
    // Vector 8 used this step: it nested on top of the waiting frame and returned to the trap
    // address of 16h, whose service was not called again until the next step.
    EXPECT_EQ(core_->vectors_seen, (std::vector<uint8_t>{0x16, 8}));
    step();
    EXPECT_EQ(core_->vectors_seen, (std::vector<uint8_t>{0x16, 8, 0x16}));
    EXPECT_EQ(cpu->ip, CODE_IP + 2);
}

class HookResultTest : public CpuTest, public ::testing::WithParamInterface<int> {};

TEST_P(HookResultTest, IsReturnedUnchanged) {
    cpu->sregs[SEG_CS] = 0xF000;
    cpu->ip = 0x1133;
    // The frame is built by hand at this SP, as if an INT had just entered vector 33h, so one step
    // covers the service and the return.
    cpu->regs[REG_SP] = STACK_TOP - 6;
    mem_write16(cpu, STACK_SEG, STACK_TOP - 6, 0x0456);  // IP
    mem_write16(cpu, STACK_SEG, STACK_TOP - 4, 0x0789);  // CS
    mem_write16(cpu, STACK_SEG, STACK_TOP - 2, 0x0202);  // FLAGS
    core_->hook_result = GetParam();
    // The hook's value is passed on as it is, while the frame is still taken off the stack, as the
    // checks on CS:IP show.
    EXPECT_EQ(step(), GetParam());
    EXPECT_EQ(core_->vectors_seen, (std::vector<uint8_t>{0x33}));
    EXPECT_EQ(cpu->ip, 0x0456);
    EXPECT_EQ(cpu->sregs[SEG_CS], 0x0789);
}
// RUN_YIELD must not be added to this list: it keeps the frame in place, so the checks on the
// return address would fail.
INSTANTIATE_TEST_SUITE_P(Results, HookResultTest,
                         ::testing::Values(RUN_STOP, RUN_CONTINUE, RUN_IDLE, RUN_IDLE_ALT,
                                           RUN_SLEEP_BASE + 16, RUN_SLEEP_BASE + 1000));

// CS:IP that reach the trap's bytes through another segment (F110:0000), or
// lie just past its window (F000:1200).
class OutsideTheTrapTest : public CpuTest,
                           public ::testing::WithParamInterface<std::pair<uint16_t, uint16_t>> {};

// The trap is recognised by segment and offset, not by physical address. F110:0000 and F000:1100
// are the same byte, F1100h, yet only the second is the trap.
TEST_P(OutsideTheTrapTest, RunsAsCode) {
    const auto [segment, offset] = GetParam();
    cpu->sregs[SEG_CS] = segment;
    cpu->ip = offset;
    code({0x40});  // inc ax
    uint16_t ax = reg(REG_AX);
    step();
    EXPECT_EQ(reg(REG_AX), ax + 1);
    EXPECT_TRUE(core_->vectors_seen.empty());
}

// The trap covers 256 offsets, 1100h to 11FFh, so 1200h is the first one behind it.
INSTANTIATE_TEST_SUITE_P(Addresses, OutsideTheTrapTest,
                         ::testing::Values(std::pair<uint16_t, uint16_t>{0xF110, 0x0000},
                                           std::pair<uint16_t, uint16_t>{0xF000, 0x1200}),
                         [](const ::testing::TestParamInfo<std::pair<uint16_t, uint16_t>>& info) {
                             // The text takes eleven characters and the terminator, which fits in
                             // the sixteen bytes.
                             char name[16];
                             std::snprintf(name, sizeof name, "at%04X_%04X", info.param.first,
                                           info.param.second);
                             return std::string(name);
                         });

TEST_F(CpuTest, HaltYieldsUntilAnInterruptEnters) {
    code({0xF4,    // hlt
          0x90});  // nop
    EXPECT_EQ(step(), RUN_YIELD);
    EXPECT_EQ(cpu->halted, 1);
    // IP is already past the HLT, so a handler that returns continues with the NOP and does not
    // halt again.
    EXPECT_EQ(cpu->ip, CODE_IP + 1);
    // Entering an interrupt directly, without the queue or a step, is enough to clear the halted
    // state.
    cpu_raise_interrupt(cpu, 8);
    EXPECT_EQ(cpu->halted, 0);
}

// IF holds back queued vectors but not the INT instruction, so 60h enters while vector 8 remains
// in the queue.
TEST_F(CpuTest, IntWithIfClearEntersAtOnceWhileQueuedVectorsWait) {
    point_vector(0x60, 0x5000, 0x0010);
    code_at(0x5000, 0x0010, {0x90});
    cpu->flags = 0x0002;
    cpu_queue_interrupt(cpu, 8);
    code({0xCD, 0x60});  // int 60h
    step();
    EXPECT_EQ(cpu->sregs[SEG_CS], 0x5000);
    // The step ends at the handler's entry point. This differs from a queued vector, whose step
    // also runs the first instruction of the handler.
    EXPECT_EQ(cpu->ip, 0x0010);
    EXPECT_EQ(stack_word(0), CODE_IP + 2);
    EXPECT_EQ(cpu->irq_count, 1);
}

}  // namespace
