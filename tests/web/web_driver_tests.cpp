// The browser's driver and input, built natively: how long a span lets the
// page sleep for guests that wait in different ways, that ticks keep the
// PC's rate of host time, and that keys reach the guest by the key table.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/menu.h"
#include "machine/host.h"
#include "machine/host_files.h"
#include "machine/loader.h"
#include "machine/machine.h"
#include "machine/memory_map.h"
#include "web_driver.h"
#include "web_input.h"

namespace {

uint32_t g_clock_ms = 0;
uint32_t manual_clock() { return g_clock_ms; }

uint16_t bios_ticks(const Machine* m) { return uint16_t(m->cpu.ram[0x46C] | m->cpu.ram[0x46D] << 8); }

class WebDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = g_host.ticks_ms;
        g_host.ticks_ms = manual_clock;
        g_clock_ms = 1000;
        host_files_init(KELO_GUEST_DIR);
        machine_init(&g_machine, -1);
    }
    void TearDown() override {
        host_files_shutdown();
        g_host.ticks_ms = saved_;
    }
    void load(const char* guest) {
        ASSERT_GT(load_program(&g_machine, (std::string(KELO_GUEST_DIR) + "/" + guest).c_str(), nullptr), 0)
            << guest;
        web_driver_start(&g_web);
    }
    // Spans as the page runs them: each asks for a sleep, which the clock then passes.
    double run_for(uint32_t ms, int* spans = nullptr) {
        const uint32_t end = g_clock_ms + ms;
        double wait = 0;
        int n = 0;
        while (g_clock_ms < end) {
            wait = web_driver_run(&g_web, &g_machine, 12.0);
            ++n;
            if (wait < 0) break;
            g_clock_ms += wait > 0 ? uint32_t(wait + 0.999) : 1;
        }
        if (spans) *spans = n;
        return wait;
    }
    uint32_t (*saved_)();
};

// A guest blocked on a key (INT 16h AH=00h) sleeps from tick to tick: about
// two spans per tick, the CPU idle in between; a key wakes it.
TEST_F(WebDriverTest, GuestBlockedOnAKeySleepsUntilTheNextTick) {
    load("web_tone.com");
    int spans = 0;
    run_for(1000, &spans);
    EXPECT_LE(spans, 40) << "spans in one second";
    web_driver_run(&g_web, &g_machine, 12.0);  // the tick that fell due, if any
    const uint64_t steps = g_machine.cpu.step_count;
    const double wait = web_driver_run(&g_web, &g_machine, 12.0);
    EXPECT_GT(wait, 0.0);
    EXPECT_LE(wait, 55.0);
    EXPECT_EQ(g_machine.cpu.step_count, steps) << "the CPU ran while the guest waits for a key";
    EXPECT_GE(bios_ticks(&g_machine), 17);
    EXPECT_LE(bios_ticks(&g_machine), 19);
}

// Ticks follow host time at the PC's rate, also over long sleeps.
TEST_F(WebDriverTest, HaltedGuestGetsItsTicksAtThePcsRate) {
    load("headless_ticks.com");
    EXPECT_LT(run_for(2000), 0.0) << "the guest ends after 18 ticks";
    EXPECT_GE(g_clock_ms, 1000u + 980u);
    EXPECT_LE(g_clock_ms, 1000u + 1100u);
    EXPECT_FALSE(g_web.running);
}

// A guest polling for input pauses: it does not get the whole span.
TEST_F(WebDriverTest, PollingGuestPausesInsteadOfSpinning) {
    load("headless_idle.com");
    int spans = 0;
    run_for(1000, &spans);
    // The detector's 17th poll of one clock value sends it to sleep until the
    // next tick: one span and 17 polls per tick (with a 20 ms pause first, as
    // the window's thread makes, two spans; with 20 ms pauses alone, 55).
    const uint16_t polls = uint16_t(g_machine.cpu.ram[0x500] | g_machine.cpu.ram[0x501] << 8);
    EXPECT_LE(spans, 20);
    EXPECT_LT(polls, 19 * 18) << "polls in one second";
}

// A busy guest runs the whole span and asks to run again at once; paused, nothing runs.
TEST_F(WebDriverTest, BusyGuestUsesTheSpanAndPausedRunsNothing) {
    load("headless_spin.com");
    EXPECT_EQ(web_driver_run(&g_web, &g_machine, 0.0), 0.0);
    g_web.paused = true;
    const uint64_t steps = g_machine.cpu.step_count;
    EXPECT_GT(web_driver_run(&g_web, &g_machine, 12.0), 0.0);
    EXPECT_EQ(g_machine.cpu.step_count, steps);
    g_web.paused = false;
}

// Keys by the key table: a character key types through the text, with Ctrl it
// is the table's control code; held keys release the code they pressed; the
// hotkeys do not reach the game.
struct WebKeyCase {
    int usage, mods, text;
    uint16_t character;
    int16_t scan;
};

class WebKey : public WebDriverTest, public testing::WithParamInterface<WebKeyCase> {};

TEST_P(WebKey, FollowsTheKeyTable) {
    const WebKeyCase& c = GetParam();
    machine_init(&g_machine, -1);
    WebInput in;
    EXPECT_EQ(web_key_down(&g_machine, &in, c.usage, c.mods), WEB_HOTKEY_NONE);
    if (c.text) web_text(&g_machine, &in, c.text);
    EXPECT_EQ(g_machine.key_buffer[0].character, c.character);
    EXPECT_EQ(g_machine.key_buffer[0].scan, c.scan);
    EXPECT_EQ(g_machine.key_buffer[1].scan, -1) << "one key only";
    web_key_up(&g_machine, &in, c.usage, 0);
    web_apply_releases(&g_machine, &in);
    EXPECT_EQ(g_machine.held_key.scan, NO_KEY) << "the key-up lets the key go";
}

INSTANTIATE_TEST_SUITE_P(Keys, WebKey,
                         testing::ValuesIn(std::vector<WebKeyCase>{
                             {4, 0, 'a', 'a', 0x1E},  // A: its text
                             {4, WEB_MOD_LSHIFT, 'A', 'A', 0x1E},
                             {6, WEB_MOD_CTRL, 'c', 0x03, 0x2E},  // Ctrl+C: the text is dropped
                             {82, 0, 0, 0x00, 0x48},              // Up
                             {40, 0, 0, 0x0D, 0x1C},              // Enter
                         }),
                         [](const testing::TestParamInfo<WebKeyCase>& info) {
                             return "usage_" + std::to_string(info.param.usage) + "_mods_" +
                                    std::to_string(info.param.mods);
                         });

TEST_F(WebDriverTest, HotkeysAreTheWindowsAndNeverReachTheGame) {
    machine_init(&g_machine, -1);
    WebInput in;
    EXPECT_EQ(web_key_down(&g_machine, &in, WEB_SC_F12, 0), WEB_HOTKEY_SCREENSHOT);
    EXPECT_EQ(web_key_down(&g_machine, &in, WEB_SC_F5, WEB_MOD_CTRL), WEB_HOTKEY_GIF);
    EXPECT_EQ(web_key_down(&g_machine, &in, WEB_SC_F5, WEB_MOD_CTRL | WEB_MOD_RSHIFT),
              WEB_HOTKEY_GIF_UNOPTIMIZED);
    EXPECT_EQ(web_key_down(&g_machine, &in, WEB_SC_F6, WEB_MOD_CTRL), WEB_HOTKEY_WAV);
    EXPECT_EQ(web_key_down(&g_machine, &in, 40, WEB_MOD_ALT), WEB_HOTKEY_FULLSCREEN);
    EXPECT_EQ(web_key_down(&g_machine, &in, WEB_SC_F9, 0), WEB_HOTKEY_TAKEN);
    EXPECT_TRUE(in.turbo);
    web_key_up(&g_machine, &in, WEB_SC_F9, 0);
    EXPECT_FALSE(in.turbo);
    EXPECT_EQ(g_machine.key_buffer[0].scan, -1) << "no hotkey reached the game";
    // F11 opens the menu and goes on into the key buffer, where the menu drops it.
    EXPECT_EQ(web_key_down(&g_machine, &in, WEB_SC_F11, 0), WEB_HOTKEY_NONE);
    EXPECT_NE(menu_state, nullptr);
    EXPECT_EQ(g_machine.key_buffer[0].scan, 0x57);
    delete menu_state;
    menu_state = nullptr;
}

}  // namespace
