// The fixtures of the DOS service tests that need more than DosMachine:
// DosProgram runs a NASM guest with its console output kept and keys typed
// on a schedule, DosCalls calls the services by hand with keys in the BIOS
// buffer.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos_test_machine.h"
#include "guest_fixture.h"
#include "machine/key_sequence.h"
#include "machine/keyboard.h"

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

// The same services with registers set by hand.
class DosCalls : public DosMachine {
  protected:
    void key(uint16_t character, int16_t scan) { key_buffer_append(m.get(), KeyEntry{character, scan}); }
};
