// GIF recording of the text screen (see gif_recorder.h).
#include "capture/gif_recorder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "capture/capture.h"
#include "capture/lzw_encoder.h"
#include "machine/display_sync.h"
#include "machine/memory_map.h"
#include "machine/timer_tick.h"
#include "machine/video_state.h"
#include "render/blink.h"

int gif_tick_count = 0;
GifRollover g_gif_rollover = nullptr;

namespace {

constexpr int ROWS = 25;
constexpr int MAX_CELLS = 80 * ROWS;
constexpr int TRANSPARENT = 16;            // pixel symbol of an unchanged pixel
constexpr uint16_t HALF_CS_PER_TICK = 11;  // 5.5 centiseconds
// A frame is forced before the accumulated delay outgrows its 16-bit field.
constexpr uint16_t DELAY_LIMIT = 63999;

// Colour-table entries 16 to 31 whenever a table has 32 entries; begins with
// black so that entry 16 is black.
constexpr char FILLER[49] = "\0\0\0Support broken thumbnailers - 48 byte filler.";
static_assert(sizeof FILLER - 1 == 48);

}  // namespace

struct GifRecorder {
    FILE* file;
    char* stream_buffer;
    int64_t pending_delay_pos;  // offset of the last frame's delay field; 0 = none
    bool optimized;
    int columns, rows, cell_width, cell_height;
    int screen_width, screen_height;  // logical screen of the file
    uint8_t screen[MAX_CELLS * 2];    // as last recorded, attributes after apply_blink
    uint32_t start_palette[16];
    bool force_full;  // guarded by the DisplaySync mutex once attached
    uint8_t* pixels;
    size_t pixels_capacity;
    uint16_t delay_acc;  // half-centiseconds since the last patched delay
    uint8_t changed_cells[ROWS][10];
    // Unoptimized mode: frames are encoded here first and kept, so that a tick
    // that finds the screen as it was writes the same image data again
    // without encoding it.
    FILE* frame_stream;
    char* frame_bytes;
    size_t frame_bytes_size;
    long frame_length;           // of the kept image data; 0 = nothing kept
    uint32_t frame_palette[16];  // the palette it was drawn with
    bool display_dirty;          // glyphs or palette changed since (DisplaySync mutex)
    LzwEncoder lzw;
};

namespace {

GifRecorder* g_active = nullptr;

// Byte masks of glyph rows: bit 7 (the leftmost pixel) becomes the first byte
// in memory; `two` doubles every pixel for 40-column cells.
struct GlyphMasks {
    uint64_t one[256];
    uint64_t two[256][2];
    GlyphMasks() : one(), two() {
        for (unsigned bits = 0; bits < 256; ++bits)
            for (int x = 0; x < 8; ++x) {
                if (!((bits << x) & 0x80)) continue;
                one[bits] |= 0xFFull << (8 * x);
                two[bits][x / 4] |= 0xFFFFull << (16 * (x % 4));
            }
    }
};
const GlyphMasks g_expand;

void put_u16(FILE* f, unsigned v) {
    std::fputc(int(v & 0xFF), f);
    std::fputc(int((v >> 8) & 0xFF), f);
}

void put_rgb(FILE* f, uint32_t argb) {
    std::fputc(int((argb >> 16) & 0xFF), f);
    std::fputc(int((argb >> 8) & 0xFF), f);
    std::fputc(int(argb & 0xFF), f);
}

uint8_t bit_length(unsigned v) {
    uint8_t n = 0;
    for (; v; v >>= 1) ++n;
    return n;
}

void patch_delay(GifRecorder* r) {
    if (!r->pending_delay_pos) return;
    const long here = std::ftell(r->file);
    std::fseek(r->file, long(r->pending_delay_pos), SEEK_SET);
    put_u16(r->file, unsigned(r->delay_acc >> 1));
    std::fseek(r->file, here, SEEK_SET);
    r->delay_acc &= 1;
    r->pending_delay_pos = 0;
}

// Patches the previous frame's delay and writes the graphic control extension
// of a new frame with a provisional delay of one tick.
void write_control(GifRecorder* r, bool transparent, unsigned transparent_index) {
    FILE* f = r->file;
    patch_delay(r);
    std::fwrite("\x21\xF9\x04", 1, 3, f);
    std::fputc(transparent ? 0x05 : 0x04, f);
    r->pending_delay_pos = std::ftell(f);
    put_u16(f, HALF_CS_PER_TICK);  // provisional; patched by the next frame or the end
    std::fputc(int(transparent_index), f);
    std::fputc(0, f);
}

BlinkMode recorded_blink(const Machine* m, int t) {
    if (!m->blink_enabled) return BLINK_OFF;
    const int p = m->blink_half_period_ms;
    if (m->blink_frozen || p <= 54) return BLINK_SHOW;
    return (t / (p / 55)) & 1 ? BLINK_HIDE : BLINK_SHOW;
}

void on_display_changed() {
    if (!g_active) return;
    g_active->force_full = true;
    g_active->display_dirty = true;
}

void tick_hook(Machine* m) { gif_capture_frame(m); }

}  // namespace

GifRecorder* gif_start(FILE* file, bool optimized, const Machine* m) {
    char* buffer = nullptr;
    auto* r = static_cast<GifRecorder*>(capture_open_recorder(file, sizeof(GifRecorder), &buffer));
    if (!r) return nullptr;
    if (!optimized) {
        r->frame_stream = open_memstream(&r->frame_bytes, &r->frame_bytes_size);
        if (!r->frame_stream) {
            capture_abandon_recorder(file, buffer, r);
            return nullptr;
        }
    }
    r->file = file;
    r->stream_buffer = buffer;
    r->optimized = optimized;
    r->columns = video_columns(m);
    r->rows = ROWS;
    r->cell_width = m->glyph_width;
    r->cell_height = m->glyph_height;
    r->screen_width = gif_picture_width(m);
    r->screen_height = gif_picture_height(m);
    r->force_full = true;
    std::memcpy(r->start_palette, m->palette_argb, sizeof r->start_palette);

    std::fwrite("GIF89a", 1, 6, file);
    put_u16(file, unsigned(r->screen_width));
    put_u16(file, unsigned(r->screen_height));
    std::fputc(0xF4, file);  // global table of 32 entries, 8-bit colour resolution
    std::fputc(0, file);     // background colour
    std::fputc(0, file);     // square pixels
    for (uint32_t c : r->start_palette) put_rgb(file, c);
    std::fwrite(FILLER, 1, 48, file);
    std::fwrite("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 1, 16, file);
    put_u16(file, 0xFFFF);  // loop count
    std::fputc(0, file);
    return r;
}

void gif_attach(GifRecorder* r) {
    g_active = r;
    gif_tick_count = 0;
    g_tick_frame_capture = tick_hook;
    std::lock_guard<std::mutex> lock(g_display_sync.mutex);
    g_display_sync.display_changed = on_display_changed;
}

GifRecorder* gif_detach() {
    GifRecorder* r = g_active;
    if (!r) return nullptr;
    g_tick_frame_capture = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_display_sync.mutex);
        g_display_sync.display_changed = nullptr;
        g_active = nullptr;
    }
    return r;
}

bool gif_active() { return g_active != nullptr; }

bool gif_optimized(const GifRecorder* r) { return r->optimized; }

int gif_picture_width(const Machine* m) { return 80 * m->glyph_width; }
int gif_picture_height(const Machine* m) { return ROWS * m->glyph_height; }

namespace {

// The picture no longer fits the file: the file ends, and the next one (if
// any) takes the recording over. False when the recording has ended.
bool roll_over(Machine* m) {
    GifRecorder* ending = g_active;
    GifRecorder* next = g_gif_rollover ? g_gif_rollover(ending, m) : (gif_finish(ending), nullptr);
    if (next) {
        std::lock_guard<std::mutex> lock(g_display_sync.mutex);
        g_active = next;
        return true;
    }
    g_tick_frame_capture = nullptr;
    std::lock_guard<std::mutex> lock(g_display_sync.mutex);
    g_display_sync.display_changed = nullptr;
    g_active = nullptr;
    return false;
}

}  // namespace

int gif_finish(GifRecorder* r) {
    if (!r) return 0;
    patch_delay(r);
    std::fputc(0x3B, r->file);
    const bool stored = capture_close_file(r->file, r->stream_buffer);
    if (r->frame_stream) std::fclose(r->frame_stream);
    std::free(r->frame_bytes);
    std::free(r->pixels);
    std::free(r);
    return stored ? 0 : -1;
}

void gif_capture_frame(Machine* m) {
    if (!g_active) return;
    if (gif_picture_width(m) != g_active->screen_width || gif_picture_height(m) != g_active->screen_height) {
        if (!roll_over(m)) return;
    }
    GifRecorder* r = g_active;
    std::lock_guard<std::mutex> lock(g_display_sync.mutex);
    const int t = gif_tick_count++;
    r->delay_acc = uint16_t(r->delay_acc + HALF_CS_PER_TICK);
    const BlinkMode mode = recorded_blink(m, t);
    const bool pal_differs = std::memcmp(m->palette_argb, r->start_palette, sizeof r->start_palette) != 0;

    const int columns = video_columns(m);
    const int cell_width = m->glyph_width;
    const int cell_height = m->glyph_height;
    const bool geometry_changed =
        columns != r->columns || cell_width != r->cell_width || cell_height != r->cell_height;
    if (geometry_changed) {
        r->columns = columns;
        r->cell_width = cell_width;
        r->cell_height = cell_height;
        r->force_full = true;
    }
    if (!r->optimized) r->force_full = true;
    const bool reduce = r->optimized && !r->force_full && pal_differs;
    const bool transparent = r->optimized && !r->force_full;

    // Compare the screen; collect the dirty rectangle and, when reducing, the colours used.
    if (transparent) std::memset(r->changed_cells, 0, sizeof r->changed_cells);
    int min_c = columns, max_c = -1, min_r = ROWS, max_r = -1;
    bool used[16] = {};
    const uint8_t* video = m->cpu.ram + memmap::TEXT_VIDEO;
    for (int row = 0; row < ROWS; ++row) {
        for (int c = 0; c < columns; ++c) {
            const int i = (row * columns + c) * 2;
            const uint8_t ch = video[i];
            const uint8_t a = apply_blink(video[i + 1], mode);
            if (r->screen[i] == ch && r->screen[i + 1] == a) continue;
            r->screen[i] = ch;
            r->screen[i + 1] = a;
            min_c = std::min(min_c, c);
            max_c = std::max(max_c, c);
            min_r = std::min(min_r, row);
            max_r = std::max(max_r, row);
            if (transparent) r->changed_cells[row][c >> 3] |= uint8_t(1u << (c & 7));
            if (reduce) {
                used[a & 15] = true;
                used[a >> 4] = true;
            }
        }
    }
    const bool any_changed = max_c >= 0;
    if (r->force_full) {
        min_c = 0;
        max_c = columns - 1;
        min_r = 0;
        max_r = ROWS - 1;
    }
    const int x_scale = columns <= 40 ? 2 : 1;
    const int cell_px = cell_width * x_scale;
    int left = 0, top = 0, width = 0, height = 0;
    if (max_c >= 0) {
        left = min_c * cell_px;
        top = min_r * cell_height;
        width = (max_c - min_c + 1) * cell_px;
        height = (max_r - min_r + 1) * cell_height;
        // The picture has the file's size (a change of size starts a new
        // file); the clip only guards the screen's bounds.
        width = std::min(width, r->screen_width - left);
        height = std::min(height, r->screen_height - top);
    }
    if (width <= 0 || height <= 0) {
        if (r->delay_acc <= DELAY_LIMIT) return;
        // Nothing visible changed for so long that the delay would overflow:
        // a frame of the top-left cell only (fully transparent when optimized).
        left = top = 0;
        width = std::min(cell_px, r->screen_width);
        height = std::min(cell_height, r->screen_height);
    }

    FILE* f = r->file;
    if (!r->optimized && r->frame_length > 0 && !any_changed && !geometry_changed && !r->display_dirty &&
        std::memcmp(m->palette_argb, r->frame_palette, sizeof r->frame_palette) == 0) {
        write_control(r, false, TRANSPARENT);
        std::fwrite(r->frame_bytes, 1, size_t(r->frame_length), f);
        r->force_full = false;
        return;
    }

    const size_t size = size_t(width) * size_t(height);
    if (size > r->pixels_capacity) {
        auto* p = static_cast<uint8_t*>(std::realloc(r->pixels, size));
        if (!p) {
            // Skip the frame; the next one redraws everything that may be missing.
            r->force_full = true;
            return;
        }
        r->pixels = p;
        r->pixels_capacity = size;
    }

    // Colour coding: the symbol of each colour index (and of the transparent one).
    uint8_t symbol_of[17];
    unsigned code_size = 5;
    unsigned transparent_index = TRANSPARENT;
    int used_count = 0;
    uint8_t used_colours[16];
    for (int s = 0; s < 17; ++s) symbol_of[s] = uint8_t(s);
    if (reduce) {
        for (int c = 0; c < 16; ++c)
            if (used[c]) {
                symbol_of[c] = uint8_t(used_count);
                used_colours[used_count++] = uint8_t(c);
            }
        symbol_of[TRANSPARENT] = uint8_t(used_count);
        transparent_index = unsigned(used_count);
        code_size = std::max<unsigned>(3, bit_length(unsigned(used_count) + 1));
    }
    const unsigned clear_code = 1u << code_size;

    // Rasterise from the recorded screen.
    uint8_t* px = r->pixels;
    if (transparent) std::memset(px, TRANSPARENT, size);
    const int first_row = top / cell_height, last_row = (top + height - 1) / cell_height;
    const int first_col = left / cell_px, last_col = (left + width - 1) / cell_px;
    for (int row = first_row; row <= last_row; ++row) {
        for (int c = first_col; c <= last_col; ++c) {
            if (transparent && !(r->changed_cells[row][c >> 3] & (1u << (c & 7)))) continue;
            const int i = (row * columns + c) * 2;
            const uint8_t* glyph = m->glyphs + size_t(r->screen[i]) * size_t(cell_height);
            const uint8_t a = r->screen[i + 1];
            const uint8_t fg = a & 15, bg = a >> 4;
            const int x0 = c * cell_px - left;
            const int w = std::min(cell_px, width - x0);  // less only when clipped
            for (int y = 0; y < cell_height; ++y) {
                const int py = row * cell_height + y - top;
                if (py >= height) break;
                uint8_t* out = px + size_t(py) * size_t(width) + size_t(x0);
                const unsigned bits = glyph[y];
                if (w == 8 * x_scale && cell_width == 8) {
                    // Eight (or sixteen) pixels at once: bg, with fg where the glyph is set.
                    const uint64_t fill_bg = bg * 0x0101010101010101ull,
                                   diff = (fg ^ bg) * 0x0101010101010101ull;
                    if (x_scale == 1) {
                        const uint64_t v = fill_bg ^ (diff & g_expand.one[bits]);
                        std::memcpy(out, &v, 8);
                    } else {
                        const uint64_t lo = fill_bg ^ (diff & g_expand.two[bits][0]);
                        const uint64_t hi = fill_bg ^ (diff & g_expand.two[bits][1]);
                        std::memcpy(out, &lo, 8);
                        std::memcpy(out + 8, &hi, 8);
                    }
                } else if (x_scale == 1) {
                    for (int x = 0; x < w; ++x) out[x] = ((bits << x) & 0x80) ? fg : bg;
                } else {
                    for (int x = 0; x < w; ++x) out[x] = ((bits << (x >> 1)) & 0x80) ? fg : bg;
                }
            }
        }
    }

    write_control(r, transparent, transparent_index);
    if (!r->optimized) {
        f = r->frame_stream;
        std::rewind(f);
    }
    std::fputc(0x2C, f);
    put_u16(f, unsigned(left));
    put_u16(f, unsigned(top));
    put_u16(f, unsigned(width));
    put_u16(f, unsigned(height));
    if (pal_differs) {
        std::fputc(int(0x80 | (code_size - 1)), f);
        if (reduce) {
            for (int k = 0; k < used_count; ++k) put_rgb(f, m->palette_argb[used_colours[k]]);
            const unsigned zeros = std::min(clear_code, 16u) - unsigned(used_count);
            for (unsigned k = 0; k < zeros; ++k) put_rgb(f, 0);
        } else {
            for (uint32_t c : m->palette_argb) put_rgb(f, c);
        }
        if (clear_code == 32) std::fwrite(FILLER, 1, 48, f);
    } else {
        std::fputc(0, f);
    }

    LzwEncoder* e = &r->lzw;
    lzw_begin(e, f, uint16_t(clear_code + 2));
    lzw_put_pixels(e, px, size, reduce ? symbol_of : nullptr, f);
    lzw_end(e, f);
    if (!r->optimized) {
        std::fflush(f);
        r->frame_length = std::ftell(f);
        std::fwrite(r->frame_bytes, 1, size_t(r->frame_length), r->file);
        std::memcpy(r->frame_palette, m->palette_argb, sizeof r->frame_palette);
        r->display_dirty = false;
    }
    r->force_full = false;
}
