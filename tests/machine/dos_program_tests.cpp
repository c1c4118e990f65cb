// What ordinary DOS programs use beyond a game's needs, as NASM guests see it:
// the standard handles and their duplicates, the console's input functions
// with typed keys, and the memory arena; then the same services called with
// registers set by hand for the cases a guest cannot easily stage.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dos_test_machine.h"
#include "guest_fixture.h"
#include "machine/dos_memory.h"
#include "machine/dos_system.h"
#include "machine/key_sequence.h"
#include "machine/keyboard.h"

namespace {

class DosProgram : public GuestTest {
  protected:
    // Every byte the console shows, in order.
    static void keep(void* text, uint8_t c) { static_cast<std::string*>(text)->push_back(char(c)); }
    void capture_console() { machine()->dos.console_output = DosConsoleOutput{keep, &console, nullptr}; }

    // Types the keys of a --keys sequence from 1 s on, one every 100 ms
    // (plus their {WAIT=N} pauses).
    void type(const std::string& sequence) {
        std::vector<ScriptedKey> keys;
        std::string error;
        ASSERT_TRUE(parse_key_sequence(sequence, keys, error)) << error;
        double t = 1000.0;
        for (const ScriptedKey& k : keys) {
            t += k.wait_ms;
            pc->schedule_key(t, k.key.character, k.key.scan);
            t += 100.0;
        }
    }
    std::vector<uint16_t> results(size_t n) const {
        std::vector<uint16_t> out;
        for (size_t i = 0; i < n; ++i) out.push_back(word_at(uint32_t(0x600 + 2 * i)));
        return out;
    }

    std::string console;
};

TEST_F(DosProgram, StandardHandlesAndDuplicates) {
    capture_console();
    ASSERT_TRUE(run_guest("dos_std_handles"));
    const std::vector<uint16_t> expected = {
        2,      0,      1,      0,                        // 1. handles 1 and 2 write
        5,      0,      5,      0,      0,      0, 0, 0,  // 2. AUX and PRN take writes, read nothing
        0x80D3, 0x80D3, 0x80D3, 0x80C0, 0xA8C0,           // 3. CON, CON, CON, AUX, PRN
        5,      0,                                        // 4. the first file
        6,      0,                                        // 5. the duplicate of 1
        0,      6,      1,      1,      0,             // 6. 1 closed: its write fails, the duplicate's works
        0,      2,      0,      0,      1,      0, 0,  // 7. the file on handle 1, through two handles
        1,      0,                                     // 8. the next open gets 1
        2,      1,      2,      0x0803, 0x02,          // 9. 59h: file not found, class 8, action 3, disk
        6,      1,      6,      1,                     // 10. handles that are not open
        6,                                             // 11. 59h keeps the last failure
    };
    EXPECT_EQ(results(expected.size()), expected);
    EXPECT_EQ(console, "ABCDE");
    EXPECT_EQ(pc->screen_text()[0], "ABCDE");
    EXPECT_EQ(read_host_file(root / "OUT.TXT"), "ABC");
}

TEST_F(DosProgram, ConsoleInputWithEditingKeys) {
    capture_console();
    // 0Ah: Backspace, two keys past the buffer's five characters (beeps),
    // Enter; then a line dropped with Esc; 01h, 07h of F1; nothing typed for
    // 0Bh and 06h; then a handle read of a line, edited.
    type("ab\\bcdefgh\\rxy\\ez\\rq{F1}{WAIT=3000}ok\\bK\\r");
    ASSERT_TRUE(run_guest("dos_line_input", "", 20000.0));
    EXPECT_EQ(results(12), (std::vector<uint16_t>{5, 1, 'q', 0, 0x3B, 0, 0, 0x40, 2, 0, 2, 0}));
    EXPECT_EQ(std::memcmp(ram() + 0x700,
                          "\x06\x05"
                          "acdef\r",
                          8),
              0);
    EXPECT_EQ(std::memcmp(ram() + 0x710, "\x06\x01z\r", 4), 0);
    EXPECT_EQ(std::memcmp(ram() + 0x720, "oK\r\n", 4), 0);
    EXPECT_EQ(console, "ab\b \bcdef\a\a\rxy\\\r\nz\rqok\b \bK\r\n");
    EXPECT_EQ(err.find("unimplemented"), std::string::npos) << err;
}

TEST_F(DosProgram, ArenaAfterFreesInEveryOrderResizesAndBrokenBlocks) {
    ASSERT_TRUE(run_guest("dos_arena"));
    // Behind the program's 1000h paragraphs everything up to B800h is free:
    // A6FFh paragraphs after the control block at 1100h.
    const uint16_t all = 0xA6FF;
    const uint16_t rest = 0xA0FC;      // what follows A, B and C
    const uint16_t c_rest = 0xA3FD;    // C joined with it
    const uint16_t b_c_rest = 0xA5FE;  // B, C and the rest
    const std::vector<uint16_t> expected = {
        0,      all,      8,   1,       // shrink, the largest, a 48h too big
        rest,   rest,     all,          // freed A, B, C
        rest,   c_rest,   all,          // A, C, B
        rest,   rest,     all,          // B, A, C
        rest,   b_c_rest, all,          // B, C, A
        c_rest, c_rest,   all,          // C, A, B
        c_rest, b_c_rest, all,          // C, B, A
        0x1101,                         // A always at the first free paragraph
        0,      8,        1,   all, 0,  // 4Ah: grown into B; past all: made as large as it can
        0,      0xA6EE,                 // cut to 10h
        9,      1,        9,   1,       // no block at that segment
        7,      1,        7,   1,   7,  // a broken signature, and 59h
        0,                              // mended
        7,      1,                      // a size past the top
    };
    EXPECT_EQ(results(expected.size()), expected);
}

TEST_F(DosProgram, EnvironmentBelowThePspNamesTheProgram) {
    ASSERT_TRUE(load("dos_arena"));
    EXPECT_EQ(word_at(0x1000 + 0x2C), 0x0080) << "PSP:002Ch";
    const char expected[] = "PATH=C:\\\0COMSPEC=C:\\COMMAND.COM\0\0\x01\0C:\\DOS_ARENA.COM";
    EXPECT_EQ(std::memcmp(ram() + 0x800, expected, sizeof expected), 0);  // with the name's 0 byte
    // Its block (owned by the program) comes first in the arena, the
    // program's own block after it holds the rest of memory.
    EXPECT_EQ(byte_at(0x7F0), 'M');
    EXPECT_EQ(word_at(0x7F1), 0x0100);
    EXPECT_EQ(word_at(0x7F3), 0x007F);
    EXPECT_EQ(byte_at(0xFF0), 'Z');
    EXPECT_EQ(word_at(0xFF1), 0x0100);
    EXPECT_EQ(word_at(0xFF3), 0xB800 - 0x0100);
}

// The same services with registers set by hand.
class DosCalls : public DosMachine {
  protected:
    void key(uint16_t character, int16_t scan) { key_buffer_append(m.get(), KeyEntry{character, scan}); }
};

// Console input from a hook (kelo-run --stdin) instead of the keyboard.
class DosHookedConsole : public DosCalls {
  protected:
    void SetUp() override {
        DosCalls::SetUp();
        m->dos.console_input = DosConsoleInput{read, peek, this};
        m->dos.console_output = DosConsoleOutput{written_byte, this, echoed_byte};
    }
    static void written_byte(void* self, uint8_t c) {
        static_cast<DosHookedConsole*>(self)->written += char(c);
    }
    static void echoed_byte(void* self, uint8_t c) { static_cast<DosHookedConsole*>(self)->shown += char(c); }
    static int read(void* self) {
        DosHookedConsole* t = static_cast<DosHookedConsole*>(self);
        return t->next < t->input.size() ? uint8_t(t->input[t->next++]) : -1;
    }
    static int peek(void* self) {
        const DosHookedConsole* t = static_cast<const DosHookedConsole*>(self);
        return t->next < t->input.size() ? uint8_t(t->input[t->next]) : -1;
    }
    static void keep(void* text, uint8_t c) { static_cast<std::string*>(text)->push_back(char(c)); }
    // 0Ah into a 20-byte buffer at 2000:0100: the line typed.
    std::string line() {
        name_at("");
        cpu->ram[0x20100] = 20;
        EXPECT_EQ(int21(0x0A00), RUN_CONTINUE);
        return std::string(reinterpret_cast<const char*>(cpu->ram + 0x20102), cpu->ram[0x20101]);
    }
    std::string input;
    size_t next = 0;
    std::string shown;    // the echo
    std::string written;  // what the program wrote
};

TEST_F(DosHookedConsole, LinesCharactersAndTheEnd) {
    input = "ab\r\ncd\r\nxyz\nq";
    EXPECT_EQ(line(), "ab");
    EXPECT_EQ(line(), "cd") << "the LF of the line before is passed over";
    // A handle read: the bytes as they come, up to the line's end, not echoed.
    name_at("");
    cpu->regs[REG_BX] = 0;
    cpu->regs[REG_CX] = 10;
    EXPECT_EQ(int21(0x3F00), RUN_CONTINUE);
    EXPECT_EQ(ax(), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cpu->ram + 0x20100), 4), "xyz\n");
    int21(0x0B00);
    EXPECT_EQ(ax() & 0xFF, 0xFF);
    EXPECT_EQ(int21(0x0100), RUN_CONTINUE);
    EXPECT_EQ(ax() & 0xFF, 'q');
    // At the end: 0Bh says nothing waits, 01h gives Ctrl+Z, 0Ah an empty
    // line, a handle read 0 bytes, 06h DL=FFh nothing; nothing waits.
    int21(0x0B00);
    EXPECT_EQ(ax() & 0xFF, 0x00);
    EXPECT_EQ(int21(0x0800), RUN_CONTINUE);
    EXPECT_EQ(ax() & 0xFF, 0x1A);
    EXPECT_EQ(line(), "");
    cpu->regs[REG_BX] = 0;
    EXPECT_EQ(int21(0x3F00), RUN_CONTINUE);
    EXPECT_EQ(ax(), 0);
    EXPECT_FALSE(cf());
    cpu->regs[REG_DX] = 0xFF;
    int21(0x0600);
    EXPECT_TRUE(cpu->flags & FLAG_ZF);
    // The echo: the two lines (CR only, as DOS echoes Enter), q, the empty
    // line; it reaches the hook's echo, what the program writes its write.
    EXPECT_EQ(shown, "ab\rcd\rq\r");
    cpu->regs[REG_DX] = '!';
    int21(0x0200);
    EXPECT_EQ(written, "!");
    EXPECT_EQ(shown, "ab\rcd\rq\r");
}

TEST_F(DosCalls, KeysWithoutACharacterGiveZeroThenTheScanCodeUnechoed) {
    std::string shown;
    m->dos.console_output = DosConsoleOutput{
        [](void* t, uint8_t c) { static_cast<std::string*>(t)->push_back(char(c)); }, &shown, nullptr};
    key(0, 0x3B);  // F1
    key('a', 0x1E);
    EXPECT_EQ(int21(0x0100), RUN_CONTINUE);
    EXPECT_EQ(ax() & 0xFF, 0);
    EXPECT_EQ(int21(0x0100), RUN_CONTINUE);
    EXPECT_EQ(ax() & 0xFF, 0x3B);
    EXPECT_EQ(int21(0x0100), RUN_CONTINUE);
    EXPECT_EQ(ax() & 0xFF, 'a');
    EXPECT_EQ(shown, "a");
    // 0Ah passes them over.
    key(0, 0x48);  // Up
    key('b', 0x30);
    key('\r', 0x1C);
    name_at("");
    cpu->ram[0x20100] = 10;
    EXPECT_EQ(int21(0x0A00), RUN_CONTINUE);
    EXPECT_EQ(cpu->ram[0x20101], 1);
    EXPECT_EQ(cpu->ram[0x20102], 'b');
}

TEST_F(DosCalls, RawModeReadsTakeKeysAsTheyCome) {
    std::string shown;
    m->dos.console_output = DosConsoleOutput{
        [](void* t, uint8_t c) { static_cast<std::string*>(t)->push_back(char(c)); }, &shown, nullptr};
    auto read0 = [&](uint16_t n) {
        name_at("");
        cpu->regs[REG_BX] = 0;
        cpu->regs[REG_CX] = n;
        return int21(0x3F00);
    };
    cpu->regs[REG_BX] = 0;
    cpu->regs[REG_DX] = 0x00A0;
    int21(0x4401);
    EXPECT_FALSE(cf());
    int21(0x4400);
    EXPECT_EQ(cpu->regs[REG_DX], 0x80F3);
    EXPECT_EQ(read0(10), RUN_YIELD) << "nothing typed: it waits";
    key('x', 0x2D);
    key('\b', 0x0E);
    EXPECT_EQ(read0(10), RUN_CONTINUE);
    EXPECT_EQ(ax(), 2);
    EXPECT_EQ(std::memcmp(cpu->ram + 0x20100, "x\b", 2), 0) << "Backspace is a character like any other";
    EXPECT_EQ(shown, "") << "not echoed";
    // Back to cooked: a line again.
    cpu->regs[REG_BX] = 0;
    cpu->regs[REG_DX] = 0x0080;
    int21(0x4401);
    key('y', 0x15);
    key('\r', 0x1C);
    EXPECT_EQ(read0(10), RUN_CONTINUE);
    EXPECT_EQ(ax(), 3);
    EXPECT_EQ(shown, "y\r\n");
}

TEST_F(DosCalls, FlushThenReadWaitsForAKeyTypedAfterTheCall) {
    key('a', 0x1E);
    EXPECT_EQ(int21(0x0C08), RUN_YIELD) << "the key typed before was dropped";
    EXPECT_EQ(int21(0x0C08), RUN_YIELD) << "called again while it waits: nothing is dropped";
    key('b', 0x30);
    EXPECT_EQ(int21(0x0C08), RUN_CONTINUE);
    EXPECT_EQ(ax() & 0xFF, 'b');
    key('c', 0x2E);
    EXPECT_EQ(int21(0x0C00), RUN_CONTINUE);  // flush only
    EXPECT_FALSE(key_buffer_has_key(m.get()));
}

TEST_F(DosCalls, DateFollowsTheClockPastMidnightAndIsSet) {
    dos_set_host_date(m.get(), 1709164800);  // 29 February 2024, 00:00 UTC, a Thursday
    int21(0x2A00);
    EXPECT_EQ(cpu->regs[REG_CX], 2024);
    EXPECT_EQ(cpu->regs[REG_DX], 0x021D);
    EXPECT_EQ(ax() & 0xFF, 4);
    m->elapsed_ms = 86400000.0 + 5000.0;  // a day and five seconds later
    int21(0x2A00);
    EXPECT_EQ(cpu->regs[REG_DX], 0x0301);
    EXPECT_EQ(ax() & 0xFF, 5);
    // Setting the time keeps the day; setting the date keeps the time.
    cpu->regs[REG_CX] = 0x0C00;
    cpu->regs[REG_DX] = 0;
    int21(0x2D00);
    int21(0x2A00);
    EXPECT_EQ(cpu->regs[REG_DX], 0x0301);
    const struct {
        uint16_t year;
        uint16_t month_day;
        uint8_t al;
    } sets[] = {{1999, 0x0C1F, 0},    {2100, 0x0101, 0xFF}, {1979, 0x0C1F, 0xFF},
                {2023, 0x021D, 0xFF}, {2023, 0x0D01, 0xFF}, {2023, 0x0100, 0xFF}};
    for (const auto& s : sets) {
        SCOPED_TRACE(s.year);
        cpu->regs[REG_CX] = s.year;
        cpu->regs[REG_DX] = s.month_day;
        int21(0x2B00);
        EXPECT_EQ(ax() & 0xFF, s.al);
    }
    int21(0x2A00);
    EXPECT_EQ(cpu->regs[REG_CX], 1999);
    EXPECT_EQ(cpu->regs[REG_DX], 0x0C1F);
    EXPECT_EQ(ax() & 0xFF, 5);  // 31 December 1999 was a Friday
    int21(0x2C00);
    EXPECT_EQ(cpu->regs[REG_CX], 0x0C00);
}

TEST_F(DosCalls, TheNextProgramGetsTheStandardHandlesBack) {
    auto write_one = [&](uint16_t handle) {
        name_at("x");
        cpu->regs[REG_BX] = handle;
        cpu->regs[REG_CX] = 1;
        int21(0x4000);
    };
    cpu->regs[REG_BX] = 1;
    int21(0x3E00);
    EXPECT_FALSE(cf());
    write_one(1);
    EXPECT_TRUE(cf());
    EXPECT_EQ(ax(), 6);
    dos_program_start(m.get(), 0x0100, 736 * 64);
    write_one(1);
    EXPECT_FALSE(cf());
    EXPECT_EQ(ax(), 1);
}

TEST_F(DosCalls, ReturnCodeIsGivenOnce) {
    int21(0x4C2A);
    EXPECT_EQ(int21(0x4D00), RUN_CONTINUE);
    EXPECT_EQ(ax(), 0x002A);
    int21(0x4D00);
    EXPECT_EQ(ax(), 0x0000);
}

TEST_F(DosCalls, ArenaOnTopOfMemoryAndTheLoadersBlock) {
    // The loader's block for a program at 0100h with 640 KB: everything to A000h.
    dos_memory_init(m.get(), 0x0100, 640 * 64);
    EXPECT_EQ(cpu->ram[0x0FF0], 'Z');
    EXPECT_EQ(mem_read16(cpu, 0x00FF, 1), 0x0100);
    EXPECT_EQ(mem_read16(cpu, 0x00FF, 3), 0xA000 - 0x0100);
    cpu->regs[REG_BX] = 1;
    int21(0x4800);
    EXPECT_TRUE(cf());
    EXPECT_EQ(ax(), 8);
    EXPECT_EQ(cpu->regs[REG_BX], 0) << "the program holds it all";
    // More than 736 KB ends at the text video memory all the same.
    dos_memory_init(m.get(), 0x0100, 1024 * 64);
    EXPECT_EQ(mem_read16(cpu, 0x00FF, 3), DOS_ARENA_LIMIT - 0x0100);
}

}  // namespace
