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

#include <string>

#include "machine/headless.h"

// A guest program from tests/guests run headless to its end. The service
// guests store what they saw from physical RESULTS on (offset 0F00h of the
// program segment 0100h).
class ServiceGuest : public ::testing::Test {
  protected:
    static constexpr uint32_t RESULTS = 0x1F00;

    void TearDown() override {
        if (pc) ems_release_all(pc->machine());
    }
    // Creates the machine; before() may adjust it before the program runs.
    bool run_guest(const char* name, double limit_ms = 10000.0) {
        if (!pc) prepare();
        std::string path = std::string(KELO_GUEST_DIR) + "/" + name + ".com";
        if (!pc->load(path)) {
            ADD_FAILURE() << "cannot load " << path;
            return false;
        }
        HeadlessRunOptions options;
        options.limit_ms = limit_ms;
        ::testing::internal::CaptureStderr();
        HeadlessStop stop = pc->run(options);
        err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(stop, HeadlessStop::PROGRAM_ENDED) << name << " did not end; stderr:\n" << err;
        return stop == HeadlessStop::PROGRAM_ENDED;
    }
    void prepare() { pc = std::make_unique<HeadlessMachine>(KELO_GUEST_DIR); }
    Machine* machine() { return pc->machine(); }
    uint8_t result8(uint32_t offset) const { return pc->machine()->cpu.ram[RESULTS + offset]; }
    uint16_t result16(uint32_t offset) const { return uint16_t(result8(offset) | result8(offset + 1) << 8); }

    std::unique_ptr<HeadlessMachine> pc;
    std::string err;
};
