// Shared fixture for the host-service tests: a freshly initialised machine on
// the heap, and a way to run one interrupt the way the BIOS trap does (the
// registers set first, the hook called with the vector).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "machine/display_sync.h"
#include "machine/ems.h"
#include "machine/interrupt.h"
#include "machine/machine.h"

class ServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m = std::make_unique<Machine>();
        machine_init(m.get(), -1);
        cpu = &m->cpu;
        clear_display_flags();
    }
    void TearDown() override { ems_release_all(m.get()); }

    void clear_display_flags() {
        std::lock_guard<std::mutex> lock(g_display_sync.mutex);
        g_display_sync.glyphs_changed = false;
        g_display_sync.palette_changed = false;
    }
    bool glyphs_changed() {
        std::lock_guard<std::mutex> lock(g_display_sync.mutex);
        return g_display_sync.glyphs_changed;
    }
    bool palette_changed() {
        std::lock_guard<std::mutex> lock(g_display_sync.mutex);
        return g_display_sync.palette_changed;
    }

    uint16_t& ax() { return cpu->regs[REG_AX]; }
    uint16_t& bx() { return cpu->regs[REG_BX]; }
    uint16_t& cx() { return cpu->regs[REG_CX]; }
    uint16_t& dx() { return cpu->regs[REG_DX]; }
    bool cf() const { return cpu->flags & FLAG_CF; }
    bool zf() const { return cpu->flags & FLAG_ZF; }

    int call(uint8_t vector) { return machine_interrupt(cpu, vector); }
    // Runs the interrupt and returns what it printed on stderr.
    std::string call_capturing(uint8_t vector, int* result = nullptr) {
        ::testing::internal::CaptureStderr();
        int r = call(vector);
        if (result) *result = r;
        return ::testing::internal::GetCapturedStderr();
    }

    uint8_t peek(uint32_t address) const { return cpu->ram[address]; }
    uint16_t peek16(uint32_t address) const {
        return uint16_t(cpu->ram[address] | cpu->ram[address + 1] << 8);
    }
    void poke(uint32_t address, uint8_t v) { cpu->ram[address] = v; }
    void poke16(uint32_t address, uint16_t v) {
        cpu->ram[address] = uint8_t(v);
        cpu->ram[address + 1] = uint8_t(v >> 8);
    }

    std::unique_ptr<Machine> m;
    CpuCore* cpu = nullptr;
};
