// Start-up state of the emulated PC: the first megabyte (vector table, BIOS
// data area, BIOS trap area, date string, model byte and the video ROM's
// fonts), the CPU hooks, and
// the initial video, keyboard, mouse, joystick and EMS state.
//
// There is no BIOS code in memory: every vector points into the trap area,
// where the CPU hands the vector to machine_interrupt. No memory is marked as
// used or free; the memory size is only reported in the BIOS data area.
#include "machine/machine.h"

#include <cstring>
#include <type_traits>

#include "data/fonts.h"
#include "machine/dos.h"
#include "machine/interrupt.h"
#include "machine/keyboard.h"
#include "machine/memory_map.h"
#include "machine/ports.h"
#include "machine/service_regs.h"
#include "machine/video_state.h"

Machine g_machine;

namespace {

constexpr int DEFAULT_MEMORY_KB = 736;  // everything below the text video memory at B8000h
constexpr uint8_t MODEL_PC_XT = 0xFB;
constexpr char BIOS_DATE_TEXT[] = "KeloEmu";  // 7 characters and the 0 byte
constexpr uint8_t INITIAL_PALETTE[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                         0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

// The EGA's 64 colours: bits 2, 1, 0 give two thirds of red, green, blue and
// bits 5, 4, 3 the remaining third.
RgbColor ega_color(int n) {
    auto channel = [n](int high_bit, int low_bit) {
        return uint8_t(((n >> high_bit) & 1) * 0xAA + ((n >> low_bit) & 1) * 0x55);
    };
    return RgbColor{channel(2, 5), channel(1, 4), channel(0, 3)};
}

}  // namespace

// machine_init clears the whole record at once.
static_assert(std::is_trivially_copyable_v<Machine>);

void machine_init(Machine* m, int memory_kb) {
    // Every field from zero first, memory included: a reused or never-cleared
    // record must start like the static one (a lock flag left set would
    // refuse the built-in font and colours below). EMS storage a reused
    // record still holds is the caller's to free first (ems_release_all).
    std::memset(static_cast<void*>(m), 0, sizeof *m);

    // Input, mouse and joystick.
    m->held_key.scan = NO_KEY;
    for (KeyEntry& k : m->key_buffer) k.scan = NO_KEY;
    m->repeat_delay_ms = DEFAULT_REPEAT_DELAY_MS;
    m->repeat_interval_ms = DEFAULT_REPEAT_INTERVAL_MS;
    m->blink_half_period_ms = 267;
    m->joy_axis[0] = m->joy_axis[1] = 255;  // no stick: joy_connected stays 0
    m->mouse_x = 320;                       // centre of a 640 x 350 screen
    m->mouse_y = 175;
    m->joy_port = 0xF0;
    m->font_follows_mode = 1;

    cpu_reset(&m->cpu);

    // Memory: every vector into the trap area, zero elsewhere but for the
    // fields below.
    cpu_point_vectors_at_trap(&m->cpu);
    phys_write16(&m->cpu, memmap::BDA_MEMORY_KB, uint16_t(memory_kb < 0 ? DEFAULT_MEMORY_KB : memory_kb));
    std::memcpy(m->cpu.ram + memmap::BIOS_DATE, BIOS_DATE_TEXT, sizeof BIOS_DATE_TEXT);
    m->cpu.ram[memmap::MODEL_BYTE] = MODEL_PC_XT;
    std::memcpy(m->cpu.ram + memmap::ROM_FONT_8X14, FONT_8X14, sizeof FONT_8X14);
    std::memcpy(m->cpu.ram + memmap::ROM_FONT_8X8, FONT_8X8, sizeof FONT_8X8);

    // EMS: no handles, nothing mapped into the page frame.
    for (int16_t& handle : m->ems_map_handle) handle = -1;
    m->ems_total_pages = 0x4000;
    m->ems_frame_segment = memmap::EMS_FRAME_SEGMENT;

    // BIOS data area.
    phys_write16(&m->cpu, memmap::BDA_EQUIPMENT, 0x0061);
    m->cpu.ram[memmap::BDA_COLUMNS] = 80;
    phys_write16(&m->cpu, memmap::BDA_CRT_BASE, 0x03D4);

    m->cpu.port_in = machine_port_in;
    m->cpu.port_out = machine_port_out;
    m->cpu.int_hook = machine_interrupt;

    // Video: EGA colours, and mode 3 with the font that suits it.
    for (int n = 0; n < 64; n++) m->dac[n] = ega_color(n);
    std::memcpy(m->palette, INITIAL_PALETTE, sizeof INITIAL_PALETTE);
    video_apply_palette(m);
    video_set_mode(m, 3);
    m->blink_enabled = 1;

    dos_init(m);
}
