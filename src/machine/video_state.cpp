// The text screen's look: installing charsets (with the 8x8 font doubled to
// 16 rows for 40-column modes), resolving the 16 palette registers through the
// 64-colour DAC, and handing both to the renderer through DisplaySync.
//
// Only the state and its hand-over live here; the BIOS functions that change
// it are in the int 10h services, and nothing here draws.
#include "machine/video_state.h"

#include <mutex>

#include "data/fonts.h"
#include "machine/display_sync.h"

namespace {

void publish_glyphs(Machine* m) {
    std::lock_guard<std::mutex> lock(g_display_sync.mutex);
    g_display_sync.cell_width = m->glyph_width;
    g_display_sync.cell_height = m->glyph_height;
    g_display_sync.glyphs = m->glyphs;
    g_display_sync.glyphs_changed = true;
    if (g_display_sync.display_changed) g_display_sync.display_changed();
}

}  // namespace

int video_set_charset(Machine* m, int height, const uint8_t* data, uint8_t keep_follow) {
    if (m->charset_locked) return 0;
    bool doubled = height < 0;
    int rows = height;
    if (doubled) {
        if (height < -MAX_GLYPH_HEIGHT / 2) return -1;  // also keeps -height from overflowing
        rows = -height * 2;
    }
    if (rows == 0 || rows > MAX_GLYPH_HEIGHT) return -1;

    m->font_follows_mode &= keep_follow;
    m->glyph_width = 8;
    m->glyph_height = rows;
    for (int i = 0; i < 256 * rows; i++) m->glyphs[i] = data[doubled ? i / 2 : i];
    publish_glyphs(m);
    return 0;
}

void video_apply_palette(Machine* m) {
    for (int i = 0; i < 16; i++) {
        const RgbColor& c = m->dac[m->palette[i] & 0x3F];
        m->palette_argb[i] = 0xFF000000u | uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue;
    }
    std::lock_guard<std::mutex> lock(g_display_sync.mutex);
    g_display_sync.palette_changed = true;
    g_display_sync.colors = m->palette_argb;
    if (g_display_sync.display_changed) g_display_sync.display_changed();
}

void video_charset_changed(Machine* m) { publish_glyphs(m); }

void video_set_mode(Machine* m, uint8_t mode) {
    m->video_mode = mode & 0x7F;
    if (!m->font_follows_mode) return;
    if (mode & 2) {
        video_load_rom_font_8x14(m);
    } else {
        video_load_rom_font_8x8(m);
    }
}

void video_load_rom_font_8x14(Machine* m) { video_set_charset(m, FONT_8X14_HEIGHT, FONT_8X14, 1); }

void video_load_rom_font_8x8(Machine* m) { video_set_charset(m, -FONT_8X8_HEIGHT, FONT_8X8, 1); }
