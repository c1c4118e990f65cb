// Guest programs from tests/guests run by the headless PC, with drive C: at
// the scratch root of DriveC so that nothing a guest writes lands beside the
// built guests.
//
// SetUp makes one HeadlessMachine; a test may adjust it (machine(), keys,
// record_speaker) before it loads and runs a guest, and restart() gives a
// fresh one for a second run. Only one headless PC runs at a time (the host
// clock, file table and speaker queue are process-wide), so restart() ends
// the old one first.
//
// The service guests (service_guest.inc) store what they saw from physical
// RESULTS on; result8/result16 read it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "drive_c_fixture.h"
#include "machine/ems.h"
#include "machine/headless.h"

// tests/guests/NAME, ".com" added when NAME has no extension.
inline std::string guest_path(const std::string& name) {
    const std::string file = name.find('.') == std::string::npos ? name + ".com" : name;
    return std::string(KELO_GUEST_DIR) + "/" + file;
}

class GuestTest : public DriveC {
  protected:
    static constexpr uint32_t RESULTS = 0x1F00;  // offset 0F00h of the program segment 0100h

    void SetUp() override {
        DriveC::SetUp();
        restart();
    }
    void TearDown() override {
        stop();
        DriveC::TearDown();
    }

    void restart(int memory_kb = -1) {
        stop();
        pc = std::make_unique<HeadlessMachine>(root.string(), memory_kb);
    }

    // tests/guests/NAME, ".com" added when NAME has no extension; a test
    // failure and false when it cannot be loaded.
    bool load(const std::string& name, const std::string& tail = "") {
        const std::string path = guest_path(name);
        std::string error;
        if (!pc->load(path, tail, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        return true;
    }

    // Runs (or continues) the loaded guest; what it printed on stderr goes to err.
    HeadlessStop run(const HeadlessRunOptions& options = {}) {
        ::testing::internal::CaptureStderr();
        HeadlessStop stop = pc->run(options);
        err = ::testing::internal::GetCapturedStderr();
        return stop;
    }
    HeadlessStop run_for(double limit_ms, bool turbo = false) {
        HeadlessRunOptions options;
        options.limit_ms = limit_ms;
        options.turbo = turbo;
        return run(options);
    }

    // Loads and runs a guest that must end by itself (a test failure
    // otherwise, with its stderr).
    bool run_guest(const std::string& name, const HeadlessRunOptions& options, const std::string& tail = "") {
        if (!load(name, tail)) return false;
        HeadlessStop stop = run(options);
        EXPECT_EQ(stop, HeadlessStop::PROGRAM_ENDED) << name << " did not end; stderr:\n" << err;
        return stop == HeadlessStop::PROGRAM_ENDED;
    }
    bool run_guest(const std::string& name, const std::string& tail = "", double limit_ms = 10000.0) {
        HeadlessRunOptions options;
        options.limit_ms = limit_ms;
        return run_guest(name, options, tail);
    }

    Machine* machine() { return pc->machine(); }
    const uint8_t* ram() const { return pc->machine()->cpu.ram; }
    uint8_t byte_at(uint32_t a) const { return ram()[a]; }
    uint16_t word_at(uint32_t a) const { return uint16_t(byte_at(a) | byte_at(a + 1) << 8); }
    // The 0-terminated text at physical a.
    std::string text_at(uint32_t a) const { return reinterpret_cast<const char*>(ram() + a); }
    uint8_t result8(uint32_t offset) const { return byte_at(RESULTS + offset); }
    uint16_t result16(uint32_t offset) const { return word_at(RESULTS + offset); }

    std::unique_ptr<HeadlessMachine> pc;
    std::string err;

  private:
    void stop() {
        if (pc) ems_release_all(pc->machine());
        pc.reset();
    }
};

// The DOS services as NASM guests see them; one fixture shared by the test
// files of each DOS unit.
class DosGuest : public GuestTest {};
