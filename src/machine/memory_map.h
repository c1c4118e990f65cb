// Physical addresses of the emulated PC's memory map and BIOS data area.
#pragma once

#include <cstdint>

namespace memmap {
constexpr uint32_t VECTOR_TABLE = 0x00000;
constexpr uint32_t BIOS_DATA = 0x00400;
constexpr uint32_t BDA_EQUIPMENT = 0x00410;    // u16, int 11h
constexpr uint32_t BDA_MEMORY_KB = 0x00413;    // u16, int 12h
constexpr uint32_t BDA_COLUMNS = 0x0044A;      // u8
constexpr uint32_t BDA_CURSOR_COL = 0x00450;   // u8, page 0
constexpr uint32_t BDA_CURSOR_ROW = 0x00451;   // u8, page 0
constexpr uint32_t BDA_CRT_BASE = 0x00463;     // u16
constexpr uint32_t BDA_TIMER_TICKS = 0x0046C;  // u32
constexpr uint16_t PSP_SEGMENT = 0x0100;
constexpr uint32_t PSP_ADDRESS = 0x01000;
constexpr uint32_t IMAGE_ADDRESS = 0x01100;
constexpr uint32_t TEXT_VIDEO = 0xB8000;
constexpr uint16_t TEXT_VIDEO_SEGMENT = 0xB800;
constexpr uint32_t TEXT_VIDEO_BYTES = 4000;
// The video BIOS's ROM fonts, as an EGA keeps them in its option ROM: the
// 8x14 font, then the 8x8 font (its upper half 1024 bytes further on).
constexpr uint16_t VIDEO_ROM_SEGMENT = 0xC000;
constexpr uint16_t ROM_FONT_8X14_OFFSET = 0x0100;
constexpr uint16_t ROM_FONT_8X8_OFFSET = 0x0F00;
constexpr uint32_t ROM_FONT_8X14 = 0xC0100;
constexpr uint32_t ROM_FONT_8X8 = 0xC0F00;
constexpr uint16_t EMS_FRAME_SEGMENT = 0xD000;
constexpr uint32_t BIOS_DATE = 0xFFFF5;  // "KeloEmu\0"
constexpr uint32_t MODEL_BYTE = 0xFFFFE;
}  // namespace memmap
