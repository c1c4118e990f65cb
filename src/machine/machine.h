// The emulated IBM PC around the CPU: one record holding the CpuCore first and
// then the state of the clock, text-mode video, keyboard, mouse, joystick, the
// few modelled device registers, the DOS disk transfer address and EMS.
//
// The hooks receive a CpuCore pointer; since the CpuCore is the first member of
// a standard-layout Machine, machine_of() turns it back into the Machine.
#pragma once

#include <cstdint>
#include <type_traits>

#include "cpu/cpu.h"
#include "machine/dos_state.h"

// A BIOS key buffer entry; read and written as one 32-bit unit (character in
// the low half, scan code in the high half). Scan code -1 marks an empty slot.
struct KeyEntry {
    uint16_t character;
    int16_t scan;
};
constexpr int16_t NO_KEY = -1;

struct EmsHandle {
    // One pointer per allocated page (null for none); each page's 16384 bytes
    // are obtained when it is first mapped, so only pages in use cost memory.
    uint8_t** pages;
    uint16_t pages_stored;  // pages that have storage
    uint16_t pages_allocated;
    uint8_t in_use;
};

struct RgbColor {
    uint8_t red, green, blue;
};

struct Machine {
    CpuCore cpu;
    int32_t clock_offset_ms;
    double elapsed_ms;
    // Video state (how the text screen looks).
    int32_t glyph_width;
    int32_t glyph_height;
    uint8_t font_follows_mode;
    uint8_t glyphs[4096];
    int32_t blink_enabled;
    uint8_t charset_locked;
    uint8_t palette_locked;
    RgbColor dac[64];
    uint8_t palette[16];
    uint8_t border;
    uint32_t palette_argb[16];
    // Keyboard.
    int32_t repeat_delay_ms;
    int32_t repeat_interval_ms;
    uint32_t press_time_ms;
    KeyEntry held_key;
    uint8_t repeat_started;
    KeyEntry key_buffer[8];
    uint8_t shift_flags;
    // Game port and mouse.
    uint8_t joy_axis[2];
    uint8_t joy_countdown[2];
    uint16_t mouse_buttons;
    uint16_t mouse_x;
    uint16_t mouse_y;
    int16_t mouse_motion_x;
    int16_t mouse_motion_y;
    // Device registers.
    uint8_t crt_status;
    uint8_t color_select;
    uint8_t crt_index;
    uint8_t pit2_phase;
    uint16_t pit2_divisor;
    uint8_t port61;
    uint8_t joy_port;
    uint8_t joy_connected;  // a stick is plugged into the game port (ports.h)
    // DOS and EMS.
    uint32_t dta_address;
    EmsHandle* ems_handles;
    uint16_t ems_total_pages;
    int16_t ems_map_handle[4];
    uint16_t ems_map_page[4];
    uint16_t ems_handle_slots;
    uint16_t ems_frame_segment;
    uint8_t idle_detect_off;
    uint8_t blink_frozen;
    int32_t blink_half_period_ms;
    // State that belongs to the emulated machine but not to the record proper.
    int32_t video_mode;      // current BIOS video mode; bit 1 set = 80 columns
    int32_t idle_last_time;  // idle-poll detector
    int32_t idle_poll_count;
    uint8_t input_wait;  // the last RUN_YIELD came from a service blocked on input (input_wait.h)
    DosState dos;        // the running program's handles, memory arena and console
};

static_assert(std::is_standard_layout_v<Machine>, "the hooks cast CpuCore* back to Machine*");

inline Machine* machine_of(CpuCore* cpu) { return reinterpret_cast<Machine*>(cpu); }
inline const Machine* machine_of(const CpuCore* cpu) { return reinterpret_cast<const Machine*>(cpu); }

// The program's one machine. Tests may create their own and pass it around.
extern Machine g_machine;

// Fills the machine: memory map, vectors, BIOS data area, hooks, video, keys,
// mouse and EMS. Every field is set, whatever the record held before (EMS
// storage it still owns is not freed: ems_release_all first). memory_kb < 0
// reports the default 736 KB.
void machine_init(Machine* m, int memory_kb);
