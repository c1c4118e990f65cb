// Start-up state of the emulated PC after machine_init: the first megabyte,
// the BIOS data area, the hooks, and the initial video, input and EMS state.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "data/fonts.h"
#include "machine/display_sync.h"
#include "machine/interrupt.h"
#include "machine/machine.h"
#include "machine/ports.h"

namespace {

// Reads a little-endian word, as the guest sees it: the byte at a is the low half, so 21h 11h
// reads as 0x1121. There is no bounds check, so a + 1 must still lie inside ram.
uint16_t word_at(const Machine& m, uint32_t a) { return uint16_t(m.cpu.ram[a] | m.cpu.ram[a + 1] << 8); }

// A machine whose record is dirty before machine_init, to show what init
// itself puts into memory.
std::unique_ptr<Machine> dirty_machine(int memory_kb) {
    // make_unique zeroes the record, so only RAM is made dirty here. A byte later read as 0 must
    // then have been cleared by machine_init, while one it skipped still shows EEh.
    auto m = std::make_unique<Machine>();
    std::memset(m->cpu.ram, 0xEE, RAM_SIZE);
    machine_init(m.get(), memory_kb);
    return m;
}

// memory_kb is the argument to machine_init, and stored is the word expected at 0040:0013
// (physical 0x413) afterwards.
struct MemorySizeCase {
    int memory_kb;
    uint16_t stored;
};

class MachineInitMemorySize : public testing::TestWithParam<MemorySizeCase> {};

TEST_P(MachineInitMemorySize, StoresReportedSizeWord) {
    auto m = dirty_machine(GetParam().memory_kb);
    EXPECT_EQ(word_at(*m, 0x413), GetParam().stored);
}

// Any negative size, not just -1, selects the default of 736 KB (0x02E0). Other sizes are stored
// as given, cut to 16 bits without clamping: 0x12345 leaves 0x2345.
INSTANTIATE_TEST_SUITE_P(Sizes, MachineInitMemorySize,
                         testing::Values(MemorySizeCase{-1, 0x02E0}, MemorySizeCase{-500, 0x02E0},
                                         MemorySizeCase{640, 0x0280}, MemorySizeCase{64, 0x0040},
                                         MemorySizeCase{1024, 0x0400}, MemorySizeCase{0x12345, 0x2345}),
                         [](const testing::TestParamInfo<MemorySizeCase>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // minus sign is spelled out: -500 becomes "Negative500", 640 becomes
                             // "Kb640".
                             int kb = info.param.memory_kb;
                             return kb < 0 ? "Negative" + std::to_string(-kb) : "Kb" + std::to_string(kb);
                         });

// Every byte of the megabyte: the vector table, the BIOS data area fields,
// the trap area, the date string and model byte, and zero everywhere else.
TEST(MachineInit, MemoryMapIsExactlyTheListedContent) {
    // The expected image is built separately from zero and then compared with RAM, so a stray
    // write by machine_init fails here just as a missing one does.
    auto m = dirty_machine(-1);
    std::vector<uint8_t> expected(RAM_SIZE, 0);
    auto put16 = [&](uint32_t a, uint16_t v) {
        expected[a] = uint8_t(v);
        expected[a + 1] = uint8_t(v >> 8);
    };
    // Each vector is an offset word followed by a segment word. Vector n points to F000:(1100h +
    // n), physical 0xF1100 + n, so each interrupt number has its own trap byte and the address
    // reached tells which one was called.
    for (uint32_t n = 0; n < 256; n++) {
        put16(4 * n, uint16_t(0x1100 + n));
        put16(4 * n + 2, 0xF000);
    }
    put16(0x410, 0x0061);
    // The same 736 that a negative memory_kb stores; it has to change together with the default in
    // the size cases above.
    put16(0x413, 736);
    expected[0x44A] = 80;
    put16(0x463, 0x03D4);
    // CFh is the IRET opcode, one for each of the 256 vectors. Guest code that jumps through an
    // untouched vector returns at once.
    std::memset(expected.data() + 0xF1100, 0xCF, 256);
    // Ten bytes, 0xFFFF5 to 0xFFFFE: seven letters, two zeros and FBh. The explicit length is
    // needed because the text contains zeros, and it leaves out the literal's own terminator.
    std::memcpy(expected.data() + 0xFFFF5, "KeloEmu\0\0\xFB", 10);
    // The video ROM's fonts at C000:0100 (8x14) and C000:0F00 (8x8).
    std::memcpy(expected.data() + 0xC0100, FONT_8X14, sizeof FONT_8X14);
    // The two fonts lie 0xF00 - 0x100 = 0xE00 bytes apart, which is 256 glyphs of 14 rows. A
    // longer 8x14 table would run into this one.
    std::memcpy(expected.data() + 0xC0F00, FONT_8X8, sizeof FONT_8X8);

    int mismatches = 0;
    // Stops after ten differences, since one shifted block could otherwise report thousands. The
    // int casts make the bytes print as numbers instead of characters.
    for (uint32_t a = 0; a < RAM_SIZE && mismatches < 10; a++) {
        if (m->cpu.ram[a] != expected[a]) {
            ADD_FAILURE() << std::hex << "physical " << a << ": " << int(m->cpu.ram[a]) << ", expected "
                          << int(expected[a]);
            mismatches++;
        }
    }
}

// Follows one vector by hand: F000:1121 is 0xF0000 + 0x1121 = 0xF1121, where the IRET must be. The
// table and the trap area have to move together.
TEST(MachineInit, Int21VectorReachesTrapIret) {
    auto m = dirty_machine(-1);
    EXPECT_EQ(word_at(*m, 0x21 * 4), 0x1121);
    EXPECT_EQ(word_at(*m, 0x21 * 4 + 2), 0xF000);
    EXPECT_EQ(m->cpu.ram[0xF1121], 0xCF);
}

TEST(MachineInit, BiosDateAndModelByte) {
    auto m = dirty_machine(-1);
    EXPECT_EQ(std::memcmp(m->cpu.ram + 0xFFFF5, "KeloEmu", 7), 0);
    EXPECT_EQ(m->cpu.ram[0xFFFFC], 0x00);
    EXPECT_EQ(m->cpu.ram[0xFFFFD], 0x00);
    EXPECT_EQ(m->cpu.ram[0xFFFFE], 0xFB);
}

// The registers, flags and queue count start non-zero so that the checks prove a reset and not
// just an untouched zeroed record. Flags 0x0202 are the interrupt flag (bit 9) and bit 1, which
// always reads as set on x86.
TEST(MachineInit, CpuResetAndHooksInstalled) {
    auto m = std::make_unique<Machine>();
    m->cpu.regs[REG_AX] = 0x1234;
    m->cpu.flags = 0x0ED5;
    m->cpu.irq_count = 3;
    machine_init(m.get(), -1);
    EXPECT_EQ(m->cpu.regs[REG_AX], 0);
    EXPECT_EQ(m->cpu.flags, 0x0202);
    EXPECT_EQ(m->cpu.irq_count, 0);
    EXPECT_EQ(m->cpu.port_in, &machine_port_in);
    EXPECT_EQ(m->cpu.port_out, &machine_port_out);
    EXPECT_EQ(m->cpu.int_hook, &machine_interrupt);
}

TEST(MachineInit, InputMouseJoystickAndEmsState) {
    auto m = std::make_unique<Machine>();
    machine_init(m.get(), -1);
    // The record starts zeroed, so -1 must be written explicitly to the held key and to every
    // buffer entry; a plain clear would leave scan code 0 there.
    EXPECT_EQ(m->held_key.scan, -1);
    for (const KeyEntry& k : m->key_buffer) EXPECT_EQ(k.scan, -1);
    EXPECT_EQ(m->repeat_delay_ms, 500);
    EXPECT_EQ(m->repeat_interval_ms, 100);
    EXPECT_EQ(m->mouse_x, 320);
    EXPECT_EQ(m->mouse_y, 175);
    EXPECT_EQ(m->joy_axis[0], 255);
    EXPECT_EQ(m->joy_axis[1], 255);
    EXPECT_EQ(m->joy_port, 0xF0);
    EXPECT_EQ(m->ems_handles, nullptr);
    EXPECT_EQ(m->ems_total_pages, 0x4000);
    // Segment D000h puts the EMS page frame at physical 0xD0000. All four of its page slots start
    // at handle -1, because 0 would look like a handle number.
    EXPECT_EQ(m->ems_frame_segment, 0xD000);
    for (int i = 0; i < 4; i++) EXPECT_EQ(m->ems_map_handle[i], -1);
    EXPECT_EQ(m->dta_address, 0u);
}

// Indexed by text colour, as alpha, red, green, blue. Colours 8 to 15 add 55h to each component of
// the dark one, with 6 as the exception: it is brown, AA5500 and not AAAA00, while 14 is still
// FFFF55.
constexpr uint32_t EGA_COLOURS[16] = {0xFF000000, 0xFF0000AA, 0xFF00AA00, 0xFF00AAAA, 0xFFAA0000, 0xFFAA00AA,
                                      0xFFAA5500, 0xFFAAAAAA, 0xFF555555, 0xFF5555FF, 0xFF55FF55, 0xFF55FFFF,
                                      0xFFFF5555, 0xFFFF55FF, 0xFFFFFF55, 0xFFFFFFFF};

class MachineInitPalette : public testing::TestWithParam<int> {};

TEST_P(MachineInitPalette, ResolvesTheEgaColour) {
    auto m = std::make_unique<Machine>();
    machine_init(m.get(), -1);
    EXPECT_EQ(m->palette_argb[GetParam()], EGA_COLOURS[GetParam()]);
}

// The end of Range is exclusive, so the cases are 0 to 15, matching the size of EGA_COLOURS.
INSTANTIATE_TEST_SUITE_P(Colours, MachineInitPalette, testing::Range(0, 16),
                         [](const testing::TestParamInfo<int>& info) {
                             return "colour_" + std::to_string(info.param);
                         });

TEST(MachineInit, EgaPaletteResolved) {
    auto m = std::make_unique<Machine>();
    machine_init(m.get(), -1);
    // Colours outside the initial palette follow the same EGA rule.
    EXPECT_EQ(m->dac[0x2A].red, 0x55);  // bits 5, 3, 1: 55h red, AAh green, 55h blue
    EXPECT_EQ(m->dac[0x2A].green, 0xAA);
    EXPECT_EQ(m->dac[0x2A].blue, 0x55);
    // Palette entries are DAC indices, not colours. Entry 6 holds 0x14, bits 4 and 2: bit 2 gives
    // red AAh and bit 4 gives green 55h, which makes the brown AA5500.
    EXPECT_EQ(m->palette[6], 0x14);
    EXPECT_EQ(m->border, 0);
}

TEST(MachineInit, InitialCharsetIsEga8x14AndHandedOver) {
    {
        // The display record is global, so machines made by earlier tests may have set these
        // flags. Clearing them ties the later checks to this machine_init. The block drops the
        // lock before that call, because a std::mutex must not be locked twice by the same thread.
        std::lock_guard<std::mutex> lock(g_display_sync.mutex);
        g_display_sync.glyphs_changed = false;
        g_display_sync.palette_changed = false;
        g_display_sync.cell_height = 0;
    }
    auto m = std::make_unique<Machine>();
    machine_init(m.get(), -1);
    EXPECT_EQ(m->video_mode, 3);
    EXPECT_EQ(m->glyph_width, 8);
    EXPECT_EQ(m->glyph_height, 14);
    EXPECT_EQ(std::memcmp(m->glyphs, FONT_8X14, sizeof FONT_8X14), 0);
    EXPECT_EQ(m->font_follows_mode, 1);
    EXPECT_EQ(m->blink_enabled, 1);
    EXPECT_EQ(m->blink_half_period_ms, 267);
    std::lock_guard<std::mutex> lock(g_display_sync.mutex);
    EXPECT_TRUE(g_display_sync.glyphs_changed);
    EXPECT_TRUE(g_display_sync.palette_changed);
    EXPECT_EQ(g_display_sync.cell_width, 8);
    EXPECT_EQ(g_display_sync.cell_height, 14);
    EXPECT_EQ(g_display_sync.glyphs, m->glyphs);
    EXPECT_EQ(g_display_sync.colors, m->palette_argb);
}

// A reused or never-cleared record comes out of machine_init exactly as the
// zeroed static one does: every field, whatever it held before. (Left over, a
// charset or palette lock would refuse the built-in font and colours.)
class MachineInitOfAFilledRecord : public testing::TestWithParam<int> {};

// Initialises a zeroed record and a filled one, then compares them field by field. With these
// fills ems_handles holds a garbage pointer on entry, so machine_init must overwrite it without
// following or freeing it.
TEST_P(MachineInitOfAFilledRecord, SetsEveryField) {
    const int fill = GetParam();
    auto clean = std::make_unique<Machine>();  // value-initialised: all zero
    machine_init(clean.get(), -1);
    std::unique_ptr<Machine> m(new Machine);
    std::memset(static_cast<void*>(m.get()), fill, sizeof *m);
    machine_init(m.get(), -1);
// Compares raw bytes, so arrays are covered in full and padding inside a field counts too; #f puts
// the field's name in the failure message. The list below is kept by hand: a field added to
// Machine is checked only once it has a line here.
#define EXPECT_SAME_FIELD(f) EXPECT_EQ(std::memcmp(&m->f, &clean->f, sizeof m->f), 0) << #f
    EXPECT_SAME_FIELD(cpu.ram);
    EXPECT_SAME_FIELD(cpu.regs);
    EXPECT_SAME_FIELD(cpu.sregs);
    EXPECT_SAME_FIELD(cpu.ip);
    EXPECT_SAME_FIELD(cpu.flags);
    EXPECT_SAME_FIELD(cpu.seg_override);
    EXPECT_SAME_FIELD(cpu.halted);
    EXPECT_SAME_FIELD(cpu.hold_count);
    EXPECT_SAME_FIELD(cpu.step_count);
    EXPECT_SAME_FIELD(cpu.port_in);
    EXPECT_SAME_FIELD(cpu.port_out);
    EXPECT_SAME_FIELD(cpu.int_hook);
    EXPECT_SAME_FIELD(cpu.irq_queue);
    EXPECT_SAME_FIELD(cpu.irq_count);
    EXPECT_SAME_FIELD(cpu.interp.bunch_left);
    EXPECT_SAME_FIELD(cpu.interp.bunch_end);
    EXPECT_SAME_FIELD(clock_offset_ms);
    EXPECT_SAME_FIELD(elapsed_ms);
    EXPECT_SAME_FIELD(glyph_width);
    EXPECT_SAME_FIELD(glyph_height);
    EXPECT_SAME_FIELD(font_follows_mode);
    EXPECT_SAME_FIELD(glyphs);
    EXPECT_SAME_FIELD(blink_enabled);
    EXPECT_SAME_FIELD(charset_locked);
    EXPECT_SAME_FIELD(palette_locked);
    EXPECT_SAME_FIELD(dac);
    EXPECT_SAME_FIELD(palette);
    EXPECT_SAME_FIELD(border);
    EXPECT_SAME_FIELD(palette_argb);
    EXPECT_SAME_FIELD(repeat_delay_ms);
    EXPECT_SAME_FIELD(repeat_interval_ms);
    EXPECT_SAME_FIELD(press_time_ms);
    EXPECT_SAME_FIELD(held_key);
    EXPECT_SAME_FIELD(repeat_started);
    EXPECT_SAME_FIELD(key_buffer);
    EXPECT_SAME_FIELD(shift_flags);
    EXPECT_SAME_FIELD(joy_axis);
    EXPECT_SAME_FIELD(joy_countdown);
    EXPECT_SAME_FIELD(mouse_buttons);
    EXPECT_SAME_FIELD(mouse_x);
    EXPECT_SAME_FIELD(mouse_y);
    EXPECT_SAME_FIELD(mouse_motion_x);
    EXPECT_SAME_FIELD(mouse_motion_y);
    EXPECT_SAME_FIELD(crt_status);
    EXPECT_SAME_FIELD(color_select);
    EXPECT_SAME_FIELD(crt_index);
    EXPECT_SAME_FIELD(pit2_phase);
    EXPECT_SAME_FIELD(pit2_divisor);
    EXPECT_SAME_FIELD(port61);
    EXPECT_SAME_FIELD(joy_port);
    EXPECT_SAME_FIELD(dta_address);
    // Compares the pointer itself, not what it points to; both records must hold null.
    EXPECT_SAME_FIELD(ems_handles);
    EXPECT_SAME_FIELD(ems_total_pages);
    EXPECT_SAME_FIELD(ems_map_handle);
    EXPECT_SAME_FIELD(ems_map_page);
    EXPECT_SAME_FIELD(ems_handle_slots);
    EXPECT_SAME_FIELD(ems_frame_segment);
    EXPECT_SAME_FIELD(idle_detect_off);
    EXPECT_SAME_FIELD(blink_frozen);
    EXPECT_SAME_FIELD(blink_half_period_ms);
    EXPECT_SAME_FIELD(video_mode);
    EXPECT_SAME_FIELD(idle_last_time);
    EXPECT_SAME_FIELD(idle_poll_count);
#undef EXPECT_SAME_FIELD
    // What the user would see of it: the built-in font and the EGA colours.
    EXPECT_EQ(std::memcmp(m->glyphs, FONT_8X14, sizeof FONT_8X14), 0);
    EXPECT_EQ(m->palette_argb[6], 0xFFAA5500u);
}

// Several fills are needed because one may equal a right value: FFh bytes read as -1 in a signed
// field, so that fill alone would not notice a held_key.scan that was never set.
INSTANTIATE_TEST_SUITE_P(Fills, MachineInitOfAFilledRecord, testing::Values(0x01, 0xA5, 0xFF),
                         [](const testing::TestParamInfo<int>& info) {
                             char name[16];
                             // Hexadecimal keeps the name readable and valid: 0xA5 gives
                             // "filled_A5", ten bytes with the terminator, within the 16 of the
                             // buffer.
                             std::snprintf(name, sizeof name, "filled_%02X", info.param);
                             return std::string(name);
                         });

}  // namespace
