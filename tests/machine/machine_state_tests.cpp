// Save states: a state taken at any point continues exactly as the run that
// never stopped (memory, EMS, open files, keys, clock), the open-file checks,
// and the reader's refusals of damaged, truncated, oversized and foreign
// states, each with its message and with the running machine untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "guest_fixture.h"
#include "machine/file_table.h"
#include "machine/headless.h"
#include "machine/machine_state.h"

namespace {

class MachineState : public GuestTest {
  protected:
    void SetUp() override {
        GuestTest::SetUp();
        write_host_file(root / "DATA.TXT", "abcdefghijklmnopqrstuvwxyz");
    }

    Sha256Digest digest() {
        Sha256Digest d{};
        std::string error;
        EXPECT_TRUE(pc->state_digest(&d, &error)) << error;
        return d;
    }
    std::vector<uint8_t> save() {
        std::vector<uint8_t> state;
        std::string error;
        EXPECT_TRUE(pc->save_state(&state, &error)) << error;
        return state;
    }
    // Keys from guest time at_ms on, one every 70 ms (off the tick grid).
    void keys_from(double at_ms, const std::string& text) {
        for (char c : text) {
            pc->schedule_key(at_ms, uint8_t(c), 0x1E);
            at_ms += 70.0;
        }
    }
    std::string screen_line() { return pc->screen_text()[0]; }
};

TEST_F(MachineState, LoadedStateContinuesAsTheRunThatNeverStopped) {
    ASSERT_TRUE(load("state_mix"));
    // Several points: long after the keys, and just after a key landed in
    // the BIOS buffer, before the guest has read it.
    for (double at : {300.0, 250.0, 80.02}) {
        const double now = pc->elapsed_ms();
        keys_from(now + 10.0, "QW");
        ASSERT_EQ(run_for(at), HeadlessStop::TIME_LIMIT) << err;
        const std::vector<uint8_t> state = save();
        const Sha256Digest at_save = digest();
        const double then = pc->elapsed_ms();
        keys_from(then + 33.0, "hello");
        ASSERT_EQ(run_for(900.0), HeadlessStop::TIME_LIMIT) << err;
        const Sha256Digest straight = digest();
        const std::string straight_screen = screen_line();

        std::string error;
        ASSERT_TRUE(pc->load_state(state, &error)) << error;
        EXPECT_EQ(digest(), at_save) << "the loaded machine is the saved one";
        EXPECT_EQ(pc->elapsed_ms(), then);
        keys_from(then + 33.0, "hello");
        ASSERT_EQ(run_for(900.0), HeadlessStop::TIME_LIMIT) << err;
        EXPECT_EQ(digest(), straight) << "from " << at;
        EXPECT_EQ(screen_line(), straight_screen);
    }
    // Each key printed the file's next letter and the key: after every load
    // the file read on from where the state had it (a to u, none twice), and
    // the screen is that of the run that went straight on.
    EXPECT_EQ(screen_line(), "aQbWchdeelflgohQiWjhkellmlnooQpWqhresltluo");
}

TEST_F(MachineState, EmsPagesAndTheFramePageComeBack) {
    ASSERT_TRUE(load("state_mix"));
    keys_from(20.0, "XY");
    ASSERT_EQ(run_for(400.0), HeadlessStop::TIME_LIMIT) << err;
    const std::vector<uint8_t> state = save();
    const uint8_t frame[2] = {byte_at(0xD0000), byte_at(0xD0001)};
    EXPECT_EQ(frame[0], 'X');
    // Change what the guest sees: the frame, the EMS storage and a register.
    machine()->cpu.ram[0xD0000] = 0;
    machine()->cpu.regs[REG_AX] ^= 0x5555;
    ems_release_all(machine());
    std::string error;
    ASSERT_TRUE(pc->load_state(state, &error)) << error;
    EXPECT_EQ(byte_at(0xD0000), 'X');
    EXPECT_EQ(byte_at(0xD0001), 'Y');
    ASSERT_EQ(machine()->ems_handle_slots > 0, true);
    EXPECT_EQ(ems_pages_in_use(machine()), 2u);
    keys_from(pc->elapsed_ms() + 20.0, "\x1b");
    EXPECT_EQ(run_for(500.0), HeadlessStop::PROGRAM_ENDED) << err;
}

TEST_F(MachineState, OpenFilesThatChangedOrWentRefuseTheLoad) {
    ASSERT_TRUE(load("state_mix"));
    keys_from(20.0, "A");
    ASSERT_EQ(run_for(300.0), HeadlessStop::TIME_LIMIT) << err;
    const std::vector<uint8_t> state = save();
    keys_from(pc->elapsed_ms() + 20.0, "BC");
    ASSERT_EQ(run_for(300.0), HeadlessStop::TIME_LIMIT) << err;
    const Sha256Digest before = digest();
    struct Case {
        const char* content;  // null: the file is removed
        const char* message;
    };
    const Case cases[] = {
        {"abcdefghijklmnopqrstuvwxyZ", "the open file \\DATA.TXT has changed"},
        {"abc", "the open file \\DATA.TXT has changed"},
        {nullptr, "the open file \\DATA.TXT is missing"},
    };
    for (const Case& c : cases) {
        fs::remove(root / "DATA.TXT");
        if (c.content) write_host_file(root / "DATA.TXT", c.content);
        std::string error;
        EXPECT_FALSE(pc->load_state(state, &error));
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(digest(), before) << "a refused load changes nothing: " << c.message;
    }
    write_host_file(root / "DATA.TXT", "abcdefghijklmnopqrstuvwxyz");
    std::string error;
    ASSERT_TRUE(pc->load_state(state, &error)) << error;
    keys_from(pc->elapsed_ms() + 20.0, "Z");
    ASSERT_EQ(run_for(300.0), HeadlessStop::TIME_LIMIT) << err;
    EXPECT_EQ(screen_line(), "aAbZ") << "the position came back with the file";
}

TEST_F(MachineState, NoStateWhileACreatedFileIsOpenButAnOpenedOneIsKept) {
    ASSERT_TRUE(load("state_mix"));
    ASSERT_EQ(run_for(100.0), HeadlessStop::TIME_LIMIT) << err;
    const int h = file_open(machine(), "NEW.SAV", FILE_OPEN_CREATE);
    ASSERT_GT(h, 0);
    std::vector<uint8_t> state;
    std::string error;
    EXPECT_FALSE(pc->save_state(&state, &error));
    EXPECT_EQ(error, "a file is open for writing (\\NEW.SAV)");
    ASSERT_EQ(file_close(machine(), h), 0);
    // An existing file opened for reading and writing is kept by its content,
    // and comes back writable at its position.
    const int rw = file_open(machine(), "NEW.SAV", 2);
    ASSERT_GT(rw, 0);
    ASSERT_EQ(file_write(rw, reinterpret_cast<const uint8_t*>("12"), 2), 2);
    ASSERT_TRUE(pc->save_state(&state, &error)) << error;
    ASSERT_EQ(file_close(machine(), rw), 0);
    ASSERT_TRUE(pc->load_state(state, &error)) << error;
    ASSERT_TRUE(file_is_open(rw));
    EXPECT_EQ(file_write(rw, reinterpret_cast<const uint8_t*>("3"), 1), 1);
    ASSERT_EQ(file_close(machine(), rw), 0);
    EXPECT_EQ(read_host_file(root / "NEW.SAV"), "123");
}

TEST_F(MachineState, DamagedTruncatedOversizedAndForeignStatesAreRefused) {
    ASSERT_TRUE(load("state_mix"));
    keys_from(20.0, "AB");
    ASSERT_EQ(run_for(300.0), HeadlessStop::TIME_LIMIT) << err;
    const std::vector<uint8_t> good = save();
    const Sha256Digest before = digest();
    auto flipped = [&](size_t at) {
        std::vector<uint8_t> s = good;
        s[at] ^= 0x40;
        return s;
    };
    auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(n)); };
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    std::vector<uint8_t> huge_length = good;
    huge_length[12 + 4] = 0xFF;  // the header section's length, top byte
    huge_length[12 + 7] = 0x7F;
    std::vector<uint8_t> bad_cpu = good;
    // The CPU section follows the header; its last field, the queue count,
    // is set past the queue.
    StateInfo info;
    std::string error;
    ASSERT_TRUE(state_peek(good.data(), good.size(), &info, &error)) << error;
    EXPECT_EQ(info.engine, state_engine());
    EXPECT_EQ(info.world, "STATE_MIX.COM");
    EXPECT_EQ(info.step_count, machine()->cpu.step_count);
    const size_t head_length = size_t(good[16]) | size_t(good[17]) << 8;
    const size_t cpu_body = 12 + 8 + head_length + 8;
    std::vector<uint8_t> bad_queue = good;
    bad_queue[cpu_body + 55] = 0x01;  // irq_count, after 55 bytes of registers, flags and counts: 257
    bad_queue[cpu_body + 56] = 0x01;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    const Case cases[] = {
        {"empty", {}, "not a Kelo state file"},
        {"magic", flipped(0), "not a Kelo state file"},
        {"version", flipped(8), "state file format 65 is not the format 1 this Kelo reads"},
        {"engine", flipped(12 + 8 + 4), nullptr},
        {"cut in the header", cut(30), "truncated state file"},
        {"cut in the memory", cut(good.size() / 2), "truncated state file"},
        {"cut before the end mark", cut(good.size() - 4), "truncated state file"},
        {"a byte too many", longer, "damaged state file: bytes after its end"},
        {"section longer than the file", huge_length, "truncated state file"},
        {"interrupt queue count", bad_queue, "damaged state file (CPU)"},
    };
    for (const Case& c : cases) {
        std::string message;
        EXPECT_FALSE(pc->load_state(c.bytes, &message)) << c.name;
        if (c.message) {
            EXPECT_EQ(message, c.message) << c.name;
        } else {
            EXPECT_EQ(message.rfind("the state was made by another engine (", 0), 0u)
                << c.name << ": " << message;
        }
        EXPECT_EQ(digest(), before) << c.name;
    }

    // A DOS handle that leads to no open file of the state (forged here in
    // the machine the state is taken from) is refused too.
    {
        DosState& dos = machine()->dos;
        const DosState saved = dos;
        dos.handles[9] = DosHandle{DOS_HANDLE_FILE, 77};
        dos.file_refs[77] = 1;
        const std::vector<uint8_t> forged = save();
        dos = saved;
        std::string message;
        EXPECT_FALSE(pc->load_state(forged, &message));
        EXPECT_EQ(message, "damaged state file (DOS handles)");
        EXPECT_EQ(digest(), before);
    }

    // The same state offered to another program is another world's.
    restart();
    write_host_file(root / "DATA.TXT", "abcdefghijklmnopqrstuvwxyz");
    ASSERT_TRUE(load("headless_keys"));
    std::string message;
    EXPECT_FALSE(pc->load_state(good, &message));
    EXPECT_EQ(message, "the state belongs to another world (STATE_MIX.COM)");
    // And to the same program with another command line.
    restart();
    ASSERT_TRUE(load("state_mix", "OTHER.ZZT"));
    EXPECT_FALSE(pc->load_state(good, &message));
    EXPECT_EQ(message, "the state belongs to another world (STATE_MIX.COM)");
}

}  // namespace
