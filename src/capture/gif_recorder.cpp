// GIF recording of the text screen (see gif_recorder.h).
#include "capture/gif_recorder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "capture/capture.h"
#include "capture/lzw_encoder.h"
#include "machine/blink.h"
#include "machine/display_sync.h"
#include "machine/memory_map.h"
#include "machine/timer_tick.h"
#include "machine/video_state.h"

// The ticks of the recording (its blink phase), counted on across a file that
// rolls over to the next: recording state, not the guest's, so not in the
// Machine.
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

namespace {

// The cells that differ from the recorded screen (which takes them over):
// their bounding rectangle in cells (max_c < 0: none) and, when reducing, the
// colours they use. When transparent, changed_cells marks each of them.
struct ScreenDiff {
    int min_c, max_c, min_r, max_r;
    bool used[16];
};
ScreenDiff diff_screen(GifRecorder* r, const Machine* m, BlinkMode mode, bool transparent, bool reduce) {
    const int columns = r->columns;
    if (transparent) std::memset(r->changed_cells, 0, sizeof r->changed_cells);
    ScreenDiff d = {columns, -1, ROWS, -1, {}};
    const uint8_t* video = m->cpu.ram + memmap::TEXT_VIDEO;
    for (int row = 0; row < ROWS; ++row) {
        for (int c = 0; c < columns; ++c) {
            const int i = (row * columns + c) * 2;
            const uint8_t ch = video[i];
            const uint8_t a = apply_blink(video[i + 1], mode);
            if (r->screen[i] == ch && r->screen[i + 1] == a) continue;
            r->screen[i] = ch;
            r->screen[i + 1] = a;
            d.min_c = std::min(d.min_c, c);
            d.max_c = std::max(d.max_c, c);
            d.min_r = std::min(d.min_r, row);
            d.max_r = std::max(d.max_r, row);
            if (transparent) r->changed_cells[row][c >> 3] |= uint8_t(1u << (c & 7));
            if (reduce) {
                d.used[a & 15] = true;
                d.used[a >> 4] = true;
            }
        }
    }
    return d;
}

// A frame's image in pixels of the logical screen.
struct FrameRect {
    int left, top, width, height;
};
// The pixels of the cells d.min_c..max_c, d.min_r..max_r (empty when none).
// The picture has the file's size (a change of size starts a new file); the
// clip only guards the screen's bounds.
FrameRect frame_rect(const GifRecorder* r, const ScreenDiff& d, int cell_px) {
    if (d.max_c < 0) return {0, 0, 0, 0};
    FrameRect f;
    f.left = d.min_c * cell_px;
    f.top = d.min_r * r->cell_height;
    f.width = std::min((d.max_c - d.min_c + 1) * cell_px, r->screen_width - f.left);
    f.height = std::min((d.max_r - d.min_r + 1) * r->cell_height, r->screen_height - f.top);
    return f;
}

// The pixel symbols of a frame: colour index c is symbol_of[c] (and the
// transparent pixel symbol_of[TRANSPARENT]); when reducing, only the colours
// used get a symbol, in a local colour table of used_colours.
struct ColourCoding {
    uint8_t symbol_of[17];
    unsigned code_size;
    unsigned transparent_index;
    int used_count;
    uint8_t used_colours[16];
};
ColourCoding colour_coding(bool reduce, const bool used[16]) {
    ColourCoding k;
    k.code_size = 5;
    k.transparent_index = TRANSPARENT;
    k.used_count = 0;
    for (int s = 0; s < 17; ++s) k.symbol_of[s] = uint8_t(s);
    if (reduce) {
        for (int c = 0; c < 16; ++c)
            if (used[c]) {
                k.symbol_of[c] = uint8_t(k.used_count);
                k.used_colours[k.used_count++] = uint8_t(c);
            }
        k.symbol_of[TRANSPARENT] = uint8_t(k.used_count);
        k.transparent_index = unsigned(k.used_count);
        k.code_size = std::max<unsigned>(3, bit_length(unsigned(k.used_count) + 1));
    }
    return k;
}

// Draws rectangle f of the recorded screen into r->pixels (colour indexes;
// when transparent, only the changed cells, the rest TRANSPARENT).
void rasterise(GifRecorder* r, const Machine* m, const FrameRect& f, bool transparent) {
    const int columns = r->columns, cell_width = r->cell_width, cell_height = r->cell_height;
    const int x_scale = columns <= 40 ? 2 : 1;
    const int cell_px = cell_width * x_scale;
    uint8_t* px = r->pixels;
    if (transparent) std::memset(px, TRANSPARENT, size_t(f.width) * size_t(f.height));
    const int first_row = f.top / cell_height, last_row = (f.top + f.height - 1) / cell_height;
    const int first_col = f.left / cell_px, last_col = (f.left + f.width - 1) / cell_px;
    for (int row = first_row; row <= last_row; ++row) {
        for (int c = first_col; c <= last_col; ++c) {
            if (transparent && !(r->changed_cells[row][c >> 3] & (1u << (c & 7)))) continue;
            const int i = (row * columns + c) * 2;
            const uint8_t* glyph = m->glyphs + size_t(r->screen[i]) * size_t(cell_height);
            const uint8_t a = r->screen[i + 1];
            const uint8_t fg = a & 15, bg = a >> 4;
            const int x0 = c * cell_px - f.left;
            const int w = std::min(cell_px, f.width - x0);  // less only when clipped
            for (int y = 0; y < cell_height; ++y) {
                const int py = row * cell_height + y - f.top;
                if (py >= f.height) break;
                uint8_t* out = px + size_t(py) * size_t(f.width) + size_t(x0);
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
}

// Writes the frame: its control extension, image descriptor, local colour
// table when the palette differs from the global one, and the LZW-coded
// pixels. Unoptimized, the image data goes to the frame stream first and is
// kept for the next tick.
void write_frame(GifRecorder* r, const Machine* m, const FrameRect& f, const ColourCoding& k,
                 bool pal_differs, bool reduce, bool transparent) {
    write_control(r, transparent, k.transparent_index);
    FILE* out = r->file;
    if (!r->optimized) {
        out = r->frame_stream;
        std::rewind(out);
    }
    std::fputc(0x2C, out);
    put_u16(out, unsigned(f.left));
    put_u16(out, unsigned(f.top));
    put_u16(out, unsigned(f.width));
    put_u16(out, unsigned(f.height));
    const unsigned clear_code = 1u << k.code_size;
    if (pal_differs) {
        std::fputc(int(0x80 | (k.code_size - 1)), out);
        if (reduce) {
            for (int c = 0; c < k.used_count; ++c) put_rgb(out, m->palette_argb[k.used_colours[c]]);
            const unsigned zeros = std::min(clear_code, 16u) - unsigned(k.used_count);
            for (unsigned c = 0; c < zeros; ++c) put_rgb(out, 0);
        } else {
            for (uint32_t c : m->palette_argb) put_rgb(out, c);
        }
        if (clear_code == 32) std::fwrite(FILLER, 1, 48, out);
    } else {
        std::fputc(0, out);
    }

    LzwEncoder* e = &r->lzw;
    lzw_begin(e, out, uint16_t(clear_code + 2));
    lzw_put_pixels(e, r->pixels, size_t(f.width) * size_t(f.height), reduce ? k.symbol_of : nullptr, out);
    lzw_end(e, out);
    if (!r->optimized) {
        std::fflush(out);
        r->frame_length = std::ftell(out);
        std::fwrite(r->frame_bytes, 1, size_t(r->frame_length), r->file);
        std::memcpy(r->frame_palette, m->palette_argb, sizeof r->frame_palette);
        r->display_dirty = false;
    }
}

}  // namespace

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
    const bool geometry_changed =
        columns != r->columns || m->glyph_width != r->cell_width || m->glyph_height != r->cell_height;
    if (geometry_changed) {
        r->columns = columns;
        r->cell_width = m->glyph_width;
        r->cell_height = m->glyph_height;
        r->force_full = true;
    }
    if (!r->optimized) r->force_full = true;
    const bool reduce = r->optimized && !r->force_full && pal_differs;
    const bool transparent = r->optimized && !r->force_full;

    ScreenDiff d = diff_screen(r, m, mode, transparent, reduce);
    const bool any_changed = d.max_c >= 0;
    if (r->force_full) {
        d.min_c = 0;
        d.max_c = columns - 1;
        d.min_r = 0;
        d.max_r = ROWS - 1;
    }
    const int cell_px = r->cell_width * (columns <= 40 ? 2 : 1);
    FrameRect f = frame_rect(r, d, cell_px);
    if (f.width <= 0 || f.height <= 0) {
        if (r->delay_acc <= DELAY_LIMIT) return;
        // Nothing visible changed for so long that the delay would overflow:
        // a frame of the top-left cell only (fully transparent when optimized).
        f = {0, 0, std::min(cell_px, r->screen_width), std::min(r->cell_height, r->screen_height)};
    }

    if (!r->optimized && r->frame_length > 0 && !any_changed && !geometry_changed && !r->display_dirty &&
        std::memcmp(m->palette_argb, r->frame_palette, sizeof r->frame_palette) == 0) {
        write_control(r, false, TRANSPARENT);
        std::fwrite(r->frame_bytes, 1, size_t(r->frame_length), r->file);
        r->force_full = false;
        return;
    }

    const size_t size = size_t(f.width) * size_t(f.height);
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

    rasterise(r, m, f, transparent);
    write_frame(r, m, f, colour_coding(reduce, d.used), pal_differs, reduce, transparent);
    r->force_full = false;
}
