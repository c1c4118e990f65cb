// Video BIOS (interrupt 10h) for the emulated text screen. See bios_video.h
// for what is and is not provided.
#include "machine/bios_video.h"

#include <cstdio>
#include <cstring>

#include "data/fonts.h"
#include "machine/memory_map.h"
#include "machine/service_regs.h"
#include "machine/video_state.h"

namespace {

constexpr int TEXT_ROW_BYTES = 160;
constexpr int SCREEN_ROWS = 25;
constexpr int GLYPH_TABLE_BYTES = 256 * MAX_GLYPH_HEIGHT;
constexpr int DAC_ENTRIES = 64;
constexpr uint8_t BORDER_REGISTER = 0x10;

uint8_t scale_8_to_6(uint8_t v) { return uint8_t(v * 63 / 255); }

void clear_cell(Machine* m, int row, int column, uint8_t attribute) {
    uint32_t a = text_cell_address(row, column);
    phys_write8(&m->cpu, a, 0);
    phys_write8(&m->cpu, a + 1, attribute);
}

void copy_cell(Machine* m, int from_row, int to_row, int column) {
    uint32_t from = text_cell_address(from_row, column);
    uint32_t to = text_cell_address(to_row, column);
    phys_write16(&m->cpu, to, phys_read16(&m->cpu, from));
}

void clear_window(Machine* m, uint8_t attribute, int top, int left, int bottom, int right) {
    if (bottom < top || right < left) return;
    for (int r = top; r <= bottom; r++) {
        for (int c = left; c <= right; c++) clear_cell(m, r, c, attribute);
    }
}

// Whole-screen scroll of the teletype: the first n cells of rows 1..24 move up
// one row and row 24 is cleared to attribute 07h.
// Row by row with memmove (the text memory lies well below the 1 MB wrap even
// for 255 columns): the same result as the cell-by-cell copy, upwards, but
// cheap enough for a long string of line feeds.
void teletype_scroll(Machine* m, int columns) {
    if (columns <= 0) return;
    uint8_t* ram = m->cpu.ram;
    for (int r = 1; r < SCREEN_ROWS; r++) {
        std::memmove(ram + text_cell_address(r - 1, 0), ram + text_cell_address(r, 0), size_t(columns) * 2);
    }
    for (int c = 0; c < columns; c++) clear_cell(m, SCREEN_ROWS - 1, c, 0x07);
}

void unsupported(Machine* m) {
    CpuCore* cpu = &m->cpu;
    std::fprintf(stderr, "int 0x10 AX=%04X AH=%02X AL=%02X BL=%02X\n", cpu->regs[REG_AX], cpu_ah(cpu),
                 cpu_al(cpu), cpu_bl(cpu));
    set_flag(cpu, FLAG_CF, true);
}

uint32_t es_address(const CpuCore* cpu, uint16_t offset) {
    return physical_address(cpu->sregs[SEG_ES], offset);
}

void palette_function(Machine* m) {
    CpuCore* cpu = &m->cpu;
    switch (cpu_al(cpu)) {
        case 0x00:  // set palette register
            video_set_palette_register(m, cpu_bl(cpu), cpu_bh(cpu));
            break;
        case 0x01:  // set border
            video_set_palette_register(m, BORDER_REGISTER, cpu_bh(cpu));
            break;
        case 0x02:  // set all registers and border
            video_set_all_palette_registers(m, es_address(cpu, cpu->regs[REG_DX]));
            break;
        case 0x03:  // blink or bright background
            m->blink_enabled = cpu_bl(cpu) & 1;
            break;
        case 0x07: {  // get palette register
            uint8_t value;
            if (video_get_palette_register(m, cpu_bl(cpu), &value)) set_reg_high(cpu, REG_BX, value);
            break;
        }
        case 0x08:  // get border
            set_reg_high(cpu, REG_BX, m->border);
            break;
        case 0x09:  // get all registers and border
            video_get_all_palette_registers(m, es_address(cpu, cpu->regs[REG_DX]));
            break;
        case 0x10:  // set DAC entry
            video_set_dac_entry(m, cpu->regs[REG_BX], cpu_dh(cpu), cpu_ch(cpu), cpu_cl(cpu));
            break;
        case 0x12:  // set DAC block
            video_set_dac_block(m, cpu->regs[REG_BX], cpu->regs[REG_CX], es_address(cpu, cpu->regs[REG_DX]));
            break;
        case 0x15: {  // get DAC entry
            uint8_t r, g, b;
            if (video_get_dac_entry(m, cpu_bl(cpu), &r, &g, &b)) {
                set_reg_high(cpu, REG_DX, r);
                set_reg_high(cpu, REG_CX, g);
                set_reg_low(cpu, REG_CX, b);
                video_apply_palette(m);
            }
            break;
        }
        case 0x17:  // get DAC block
            video_get_dac_block(m, cpu->regs[REG_BX], cpu->regs[REG_CX], es_address(cpu, cpu->regs[REG_DX]));
            break;
        default: unsupported(m); break;
    }
}

// Function 1130h: where a font table lies (ES:BP, chosen by BH), the
// character height of the current font (CX) and the last text row (DL).
// 00h/01h hand back the vectors 1Fh and 43h as they stand; 02h-04h the ROM
// fonts. The 9-pixel alternates and the 8x16 font of a VGA are not there.
void font_information(Machine* m) {
    CpuCore* cpu = &m->cpu;
    uint16_t segment = memmap::VIDEO_ROM_SEGMENT, offset = 0;
    switch (cpu_bh(cpu)) {
        case 0x00:
        case 0x01: {
            const uint32_t vector = memmap::VECTOR_TABLE + 4 * (cpu_bh(cpu) == 0 ? 0x1F : 0x43);
            offset = phys_read16(cpu, vector);
            segment = phys_read16(cpu, vector + 2);
            break;
        }
        case 0x02: offset = memmap::ROM_FONT_8X14_OFFSET; break;
        case 0x03: offset = memmap::ROM_FONT_8X8_OFFSET; break;
        case 0x04: offset = memmap::ROM_FONT_8X8_OFFSET + 128 * FONT_8X8_HEIGHT; break;
        default: unsupported(m); return;
    }
    cpu->sregs[SEG_ES] = segment;
    cpu->regs[REG_BP] = offset;
    cpu->regs[REG_CX] = uint16_t(m->glyph_height);
    set_reg_low(cpu, REG_DX, SCREEN_ROWS - 1);
}

void character_generator(Machine* m) {
    CpuCore* cpu = &m->cpu;
    switch (cpu_al(cpu)) {
        case 0x00:
        case 0x10: {  // load user font
            FontLoadResult r = video_load_user_font(m, es_address(cpu, cpu->regs[REG_BP]), cpu->regs[REG_CX],
                                                    cpu->regs[REG_DX], cpu_bh(cpu));
            if (r == FONT_REFUSED_PARTIAL) {
                std::fprintf(stderr,
                             "int 0x10: character loading failed - partial changing of character sizes "
                             "unsupported!\n");
            } else if (r == FONT_REFUSED_HEIGHT) {
                std::fprintf(stderr,
                             "int 0x10: character loading failed - %d bytes per character unsupported!\n",
                             cpu_bh(cpu));
            }
            break;
        }
        case 0x01:
        case 0x11:  // ROM 8x14 font
            video_load_rom_font_8x14(m);
            break;
        case 0x02:
        case 0x12:  // ROM 8x8 font
            video_load_rom_font_8x8(m);
            break;
        case 0x30: font_information(m); break;
        default: unsupported(m); break;
    }
}

}  // namespace

uint32_t text_cell_address(int row, int column) {
    return (memmap::TEXT_VIDEO + uint32_t(row) * TEXT_ROW_BYTES + uint32_t(column) * 2) & ADDRESS_MASK;
}

void teletype_output(Machine* m, uint8_t c) {
    CpuCore* cpu = &m->cpu;
    int columns = phys_read8(cpu, memmap::BDA_COLUMNS);
    int row = phys_read8(cpu, memmap::BDA_CURSOR_ROW);
    int column = phys_read8(cpu, memmap::BDA_CURSOR_COL);
    bool line_feed = false;
    switch (c) {
        case 0x07: break;  // bell: the speaker is not beeped
        case 0x08:         // backspace erases the character it lands on
            if (column > 0) column--;
            phys_write8(cpu, text_cell_address(row, column), 0);
            break;
        case 0x0A: line_feed = true; break;
        case 0x0D: column = 0; break;
        default:
            phys_write8(cpu, text_cell_address(row, column), c);
            if (uint8_t(column + 1) < columns) {
                column++;
            } else {
                column = 0;
                line_feed = true;
            }
            break;
    }
    if (line_feed) {
        if (row <= SCREEN_ROWS - 2) {
            row++;
        } else {
            teletype_scroll(m, columns);
        }
    }
    phys_write8(cpu, memmap::BDA_CURSOR_COL, uint8_t(column));
    phys_write8(cpu, memmap::BDA_CURSOR_ROW, uint8_t(row));
}

void video_scroll_up(Machine* m, int lines, uint8_t attribute, int top, int left, int bottom, int right) {
    if (lines == 0 || lines >= bottom - top + 1) {
        clear_window(m, attribute, top, left, bottom, right);
        return;
    }
    if (right < left) return;
    for (int r = top + lines; r <= bottom; r++) {
        for (int c = left; c <= right; c++) copy_cell(m, r, r - lines, c);
    }
    for (int r = bottom - lines + 1; r <= bottom; r++) {
        for (int c = left; c <= right; c++) clear_cell(m, r, c, attribute);
    }
}

uint16_t video_read_cell_at_cursor(const Machine* m) {
    const CpuCore* cpu = &m->cpu;
    uint32_t a =
        text_cell_address(phys_read8(cpu, memmap::BDA_CURSOR_ROW), phys_read8(cpu, memmap::BDA_CURSOR_COL));
    return phys_read16(cpu, a);
}

bool video_set_palette_register(Machine* m, uint8_t index, uint8_t value) {
    if (index > BORDER_REGISTER) return false;
    if (index == BORDER_REGISTER) {
        m->border = value;
    } else {
        m->palette[index] = value;
    }
    video_apply_palette(m);
    return true;
}

bool video_get_palette_register(const Machine* m, uint8_t index, uint8_t* value) {
    if (index > BORDER_REGISTER) return false;
    *value = index == BORDER_REGISTER ? m->border : m->palette[index];
    return true;
}

void video_set_all_palette_registers(Machine* m, uint32_t address) {
    for (int i = 0; i < 16; i++) m->palette[i] = phys_read8(&m->cpu, address + i);
    m->border = phys_read8(&m->cpu, address + 16);
    video_apply_palette(m);
}

void video_get_all_palette_registers(const Machine* m, uint32_t address) {
    // The buffer is guest memory; writing it does not change the video state.
    CpuCore* cpu = const_cast<CpuCore*>(&m->cpu);
    for (int i = 0; i < 16; i++) phys_write8(cpu, address + i, m->palette[i]);
    phys_write8(cpu, address + 16, m->border);
}

bool video_set_dac_entry(Machine* m, int index, uint8_t red, uint8_t green, uint8_t blue) {
    if (index < 0 || index >= DAC_ENTRIES) return false;
    m->dac[index] = {dac_6_to_8(red), dac_6_to_8(green), dac_6_to_8(blue)};
    video_apply_palette(m);
    return true;
}

bool video_get_dac_entry(const Machine* m, int index, uint8_t* red, uint8_t* green, uint8_t* blue) {
    if (index < 0 || index >= DAC_ENTRIES) return false;
    *red = scale_8_to_6(m->dac[index].red);
    *green = scale_8_to_6(m->dac[index].green);
    *blue = scale_8_to_6(m->dac[index].blue);
    return true;
}

void video_set_dac_block(Machine* m, int first, int count, uint32_t address) {
    for (int i = 0; i < count && first + i < DAC_ENTRIES; i++) {
        if (first + i < 0) continue;
        uint32_t a = address + 3 * uint32_t(i);
        m->dac[first + i] = {dac_6_to_8(phys_read8(&m->cpu, a)), dac_6_to_8(phys_read8(&m->cpu, a + 1)),
                             dac_6_to_8(phys_read8(&m->cpu, a + 2))};
    }
    video_apply_palette(m);
}

void video_get_dac_block(const Machine* m, int first, int count, uint32_t address) {
    CpuCore* cpu = const_cast<CpuCore*>(&m->cpu);
    for (int i = 0; i < count && first + i < DAC_ENTRIES; i++) {
        if (first + i < 0) continue;
        uint32_t a = address + 3 * uint32_t(i);
        phys_write8(cpu, a, scale_8_to_6(m->dac[first + i].red));
        phys_write8(cpu, a + 1, scale_8_to_6(m->dac[first + i].green));
        phys_write8(cpu, a + 2, scale_8_to_6(m->dac[first + i].blue));
    }
}

FontLoadResult video_load_user_font(Machine* m, uint32_t table, int count, int first, int height) {
    m->glyph_width = 8;
    // The glyph table holds at most 16 rows per glyph and a height of 0 cannot
    // be drawn: such a font is refused before anything is written.
    if (height <= 0 || height > MAX_GLYPH_HEIGHT) return FONT_REFUSED_HEIGHT;
    // A part of the set must match the glyphs already there. An 8-row font is
    // stored doubled, so it is compared as the 16 rows it becomes: it fits a
    // doubled 8x8 set and would garble a set of true 8-row glyphs.
    int stored_height = height == 8 ? 16 : height;
    if (first != 0 && count <= 255 && stored_height != m->glyph_height) return FONT_REFUSED_PARTIAL;
    int new_height;
    if (height == 8) {
        // 8-row fonts are shown doubled, as the built-in 8x8 font is.
        long base = long(first) * 2 * 8;
        for (long k = 0; k < long(count) * 8; k++) {
            long row = base + 2 * k;
            if (row + 1 >= GLYPH_TABLE_BYTES) break;
            uint8_t byte = phys_read8(&m->cpu, table + uint32_t(k));
            m->glyphs[row] = byte;
            m->glyphs[row + 1] = byte;
        }
        new_height = 16;
    } else {
        long base = long(first) * height;
        long limit = 256L * height;
        for (long i = 0; i < long(count) * height && base + i < limit; i++) {
            m->glyphs[base + i] = phys_read8(&m->cpu, table + uint32_t(i));
        }
        new_height = height;
    }
    m->glyph_height = new_height;
    m->font_follows_mode = 0;
    video_charset_changed(m);
    return FONT_LOADED;
}

int video_bios_interrupt(Machine* m) {
    CpuCore* cpu = &m->cpu;
    switch (cpu_ah(cpu)) {
        case 0x00:  // set mode
            video_set_mode(m, cpu_al(cpu));
            break;
        case 0x01: break;  // cursor shape: the cursor is not drawn
        case 0x02:         // set cursor position (page 0 only)
            phys_write16(cpu, memmap::BDA_CURSOR_COL, cpu->regs[REG_DX]);
            break;
        case 0x03:  // get cursor position
            cpu->regs[REG_DX] = phys_read16(cpu, memmap::BDA_CURSOR_COL);
            break;
        case 0x04:  // light pen: never triggered
            set_reg_high(cpu, REG_AX, 0);
            break;
        case 0x05: break;  // select display page: only page 0 exists
        case 0x06: {       // scroll window up
            video_scroll_up(m, cpu_al(cpu), cpu_bh(cpu), cpu_ch(cpu), cpu_cl(cpu), cpu_dh(cpu), cpu_dl(cpu));
            break;
        }
        case 0x08:  // read character and attribute at the cursor
            cpu->regs[REG_AX] = video_read_cell_at_cursor(m);
            break;
        case 0x09:
        case 0x0A: break;  // write character: programs here write video memory
        case 0x0E:         // teletype output
            teletype_output(m, cpu_al(cpu));
            break;
        case 0x0F:  // get video mode
            set_reg_low(cpu, REG_AX, uint8_t(m->video_mode));
            set_reg_high(cpu, REG_AX, phys_read8(cpu, memmap::BDA_COLUMNS));
            set_reg_high(cpu, REG_BX, 0);
            break;
        case 0x10: palette_function(m); break;
        case 0x11: character_generator(m); break;
        case 0x12:  // alternate select: EGA information and scan lines
            if (cpu_bl(cpu) == 0x10) {
                cpu->regs[REG_BX] = 0;
                cpu->regs[REG_CX] = 0;
            } else if (cpu_bl(cpu) == 0x30) {
                set_reg_low(cpu, REG_AX, 0x12);
            } else {
                unsupported(m);
            }
            break;
        case 0x1A:  // display combination: one VGA colour display
            if (cpu_al(cpu) == 0x00) {
                set_reg_low(cpu, REG_AX, 0x1A);
                cpu->regs[REG_BX] = 0x0008;
            }
            break;
        default: unsupported(m); break;
    }
    return RUN_CONTINUE;
}
