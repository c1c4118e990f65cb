// A machine on a scratch drive C: for calling the DOS services directly with
// registers set by hand, as an INT 21h arriving at the BIOS trap would.
#pragma once

#include <memory>

#include "drive_c_fixture.h"
#include "machine/dos.h"
#include "machine/machine.h"

class DosMachine : public DriveC {
  protected:
    void SetUp() override {
        DriveC::SetUp();
        m = std::make_unique<Machine>();
        machine_init(m.get(), -1);
        cpu = &m->cpu;
    }

    // INT 21h with AX (and whatever registers the test set before).
    int int21(uint16_t ax) {
        cpu->regs[REG_AX] = ax;
        return dos_interrupt(m.get(), 0x21);
    }
    uint16_t ax() const { return cpu->regs[REG_AX]; }
    bool cf() const { return (cpu->flags & FLAG_CF) != 0; }

    // Places a 0-terminated text at DS:DX = 2000:off.
    void name_at(const char* text, uint16_t off = 0x0100) {
        cpu->sregs[SEG_DS] = 0x2000;
        cpu->regs[REG_DX] = off;
        uint32_t a = physical_address(0x2000, off);
        for (size_t i = 0;; ++i) {
            cpu->ram[(a + i) & ADDRESS_MASK] = uint8_t(text[i]);
            if (!text[i]) break;
        }
    }

    std::unique_ptr<Machine> m;
    CpuCore* cpu = nullptr;
};
