// The DOS console: line input with its editing keys, the character input
// functions, keys without a character, raw and cooked handle reads of CON,
// the type-ahead flush, and console input and output through the hooks
// kelo-run --stdin plugs in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dos_program_fixture.h"

namespace {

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

}  // namespace
