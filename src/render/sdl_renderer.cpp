// The software renderer. The 80 x 25 cell screen is rasterised on the CPU into
// one streaming 32-bit texture (a 40-column screen has every pixel doubled
// horizontally so it fills the same texture), only when the snapshot, charset,
// palette, column count or blink phase changed, and presents only then: a frame that would
// look exactly like the one on screen is not presented again, so an idle
// screen costs no GPU (or llvmpipe) work. When it does present it copies the
// texture at the integer scale, letterboxed in black, with vsync. The
// main loop marks it dirty when the window was exposed, resized or restored,
// so the window never keeps stale content.
// It does not draw a cursor, and it never rasterises larger than one pixel per
// glyph pixel: enlarging is SDL's nearest-pixel scaling.
#include "render/sdl_renderer.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct SoftwareRenderer {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int texture_cell_w = 0;
    int texture_cell_h = 0;
    // The texture takes the window's own format where that is 32-bit XRGB, so
    // that SDL's software renderer copies it rows at a time instead of
    // converting every pixel; the rasterised values (0xFFRRGGBB) suit both.
    uint32_t texture_format = SDL_PIXELFORMAT_ARGB8888;
    // SDL's software renderer draws into the window image, which keeps its
    // pixels between frames: the picture overwrites its own area, so only the
    // borders are painted black instead of clearing the whole image first.
    bool paints_borders = false;
    // In a window, at scale 1, a frame whose window image still holds the
    // previous one copies only the rows of cells that changed. The image is
    // known to hold it by the mark left in its userdata (an image SDL made
    // anew, after a resize, has none), the output size and the place of the
    // picture, both as when it was marked.
    RenderSize marked_size{0, 0};
    SDL_Rect marked_dest{0, 0, 0, 0};
    uint8_t glyphs[256 * 16] = {};
    bool have_glyphs = false;
    uint32_t palette[16] = {};
    bool have_palette = false;
    bool dirty = true;
    BlinkMode last_mode = BLINK_OFF;
    int last_columns = 80;  // column count of the last rasterised frame
    // The rasterised screen, kept between frames so that a frame rasterises
    // only the cells that changed since the previous one, and what it shows.
    std::vector<uint32_t> pixels;
    uint8_t drawn[4000] = {};
    BlinkMode drawn_mode = BLINK_OFF;
    int drawn_columns = 0;  // 0: nothing in pixels is valid
};

SoftwareRenderer sr;
bool software_driver_only = false;

// True when SDL chose an OpenGL renderer that rasterises on the CPU (Mesa's
// llvmpipe or softpipe, as on a machine without a GPU, a virtual machine or a
// virtual X server). Each of its frames costs several milliseconds of CPU time
// spread over a pool of threads, far more than SDL's own software renderer
// pays for the same frame.
bool is_cpu_opengl(SDL_Renderer* renderer) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name || std::strncmp(info.name, "opengl", 6) != 0)
        return false;
    if (!SDL_GL_GetCurrentContext()) return false;
    using GetString = const GLubyte*(APIENTRY*)(GLenum);
    auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const GLubyte* name = get_string ? get_string(GL_RENDERER) : nullptr;
    if (!name) return false;
    const char* text = reinterpret_cast<const char*>(name);
    return std::strstr(text, "llvmpipe") || std::strstr(text, "softpipe") ||
           std::strstr(text, "Software Rasterizer");
}

// Index of SDL's "software" render driver, -1 when it is not built in.
int software_driver_index() {
    for (int i = 0; i < SDL_GetNumRenderDrivers(); ++i) {
        SDL_RendererInfo info;
        if (SDL_GetRenderDriverInfo(i, &info) == 0 && info.name && std::strcmp(info.name, "software") == 0)
            return i;
    }
    return -1;
}

// Replaces a CPU-rasterised OpenGL renderer by SDL's software renderer, which
// draws straight into the window's X11 (shared memory) image, unless the user
// named a render driver. The window surface must not itself be put on an
// OpenGL texture again, hence the framebuffer hint (an environment variable of
// the same name still wins).
void avoid_cpu_opengl() {
    if (SDL_GetHint(SDL_HINT_RENDER_DRIVER) || !is_cpu_opengl(sr.renderer)) return;
    const int software = software_driver_index();
    if (software < 0) return;
    SDL_DestroyRenderer(sr.renderer);
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    sr.renderer = SDL_CreateRenderer(sr.window, software, SDL_RENDERER_PRESENTVSYNC);
    if (!sr.renderer) sr.renderer = SDL_CreateRenderer(sr.window, -1, SDL_RENDERER_PRESENTVSYNC);
}

// How frames are put together for the renderer in use (see texture_format and
// paints_borders). Before the texture is made.
void choose_frame_method() {
    SDL_RendererInfo info;
    const bool software = sr.renderer && SDL_GetRendererInfo(sr.renderer, &info) == 0 && info.name &&
                          std::strcmp(info.name, "software") == 0;
    sr.paints_borders = software;
    const bool xrgb = software && sr.window && SDL_GetWindowPixelFormat(sr.window) == SDL_PIXELFORMAT_RGB888;
    sr.texture_format = xrgb ? SDL_PIXELFORMAT_RGB888 : SDL_PIXELFORMAT_ARGB8888;
}

// Paints black what the picture at dest leaves of an output of out: the bars
// above and below across the whole width, and those left and right beside it.
void paint_borders(const SDL_Rect& dest, const RenderSize& out) {
    SDL_Rect bars[4];
    int n = 0;
    const int top = dest.y > 0 ? dest.y : 0;
    const int bottom = dest.y + dest.h < out.height ? dest.y + dest.h : out.height;
    if (top > 0) bars[n++] = SDL_Rect{0, 0, out.width, top};
    if (bottom < out.height) bars[n++] = SDL_Rect{0, bottom, out.width, out.height - bottom};
    if (bottom > top) {
        if (dest.x > 0) bars[n++] = SDL_Rect{0, top, dest.x, bottom - top};
        const int right = dest.x + dest.w;
        if (right < out.width) bars[n++] = SDL_Rect{right, top, out.width - right, bottom - top};
    }
    if (n > 0) SDL_RenderFillRects(sr.renderer, bars, n);
}

int sr_init(const char* title, int cell_w, int cell_h) {
    // Created hidden and shown once the renderer is settled: choosing a renderer
    // may make SDL recreate the window (for OpenGL, and back again when that
    // OpenGL rasterises on the CPU), which the user would see as a flash.
    sr.window =
        SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 80 * cell_w, 25 * cell_h,
                         SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
    if (!sr.window) return -1;
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "1");
    const int software = software_driver_only ? software_driver_index() : -1;
    if (software >= 0) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    sr.renderer = SDL_CreateRenderer(sr.window, software, SDL_RENDERER_PRESENTVSYNC);
    if (!sr.renderer) {
        // Keep the error text of the failed call for the caller's message.
        std::string error = SDL_GetError();
        SDL_DestroyWindow(sr.window);
        sr.window = nullptr;
        SDL_SetError("%s", error.c_str());
        return -1;
    }
    avoid_cpu_opengl();
    if (!sr.renderer) {
        SDL_DestroyWindow(sr.window);
        sr.window = nullptr;
        return -1;
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    choose_frame_method();
    SDL_ShowWindow(sr.window);
    sr.dirty = true;
    return 0;
}

void sr_deinit() {
    if (sr.texture) SDL_DestroyTexture(sr.texture);
    if (sr.renderer) SDL_DestroyRenderer(sr.renderer);
    if (sr.window) SDL_DestroyWindow(sr.window);
    sr = SoftwareRenderer{};
}

void sr_set_charset(int cell_w, int cell_h, const uint8_t* glyphs) {
    if (cell_h < 1) cell_h = 1;
    if (cell_h > 16) cell_h = 16;
    if (cell_w < 1 || cell_w > 8) cell_w = 8;
    std::memcpy(sr.glyphs, glyphs, size_t(256 * cell_h));
    sr.have_glyphs = true;
    sr.dirty = true;
    sr.drawn_columns = 0;
    if (sr.texture && cell_w == sr.texture_cell_w && cell_h == sr.texture_cell_h) return;
    sr.texture_cell_w = cell_w;
    sr.texture_cell_h = cell_h;
    sr.pixels.assign(size_t(80 * cell_w) * size_t(25 * cell_h), 0);
    if (sr.texture) SDL_DestroyTexture(sr.texture);
    sr.texture = nullptr;
    if (!sr.renderer) return;
    sr.texture = SDL_CreateTexture(sr.renderer, sr.texture_format, SDL_TEXTUREACCESS_STREAMING, 80 * cell_w,
                                   25 * cell_h);
    if (!sr.texture) {
        SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "SDL_CreateTexture: %s", SDL_GetError());
        return;
    }
    // Every pixel is opaque; copy it as it is.
    SDL_SetTextureBlendMode(sr.texture, SDL_BLENDMODE_NONE);
}

void sr_set_palette(const uint32_t* colors) {
    std::memcpy(sr.palette, colors, sizeof sr.palette);
    sr.have_palette = true;
    sr.dirty = true;
    sr.drawn_columns = 0;
}

void sr_screen_changed(const uint8_t*) { sr.dirty = true; }

// Rasterises the cells that differ from the previous frame into the kept
// pixels and copies the rows that hold them into the texture; false when the
// texture cannot be updated. A blink phase change alters only cells with the
// blink bit; a column switch, charset or palette redoes every cell.
bool rasterise(const uint8_t* snapshot, BlinkMode mode, int* band_first, int* band_last) {
    if (!sr.texture || sr.pixels.empty()) return false;
    const int tw = sr.texture_cell_w;
    const int th = sr.texture_cell_h;
    const int stride = 80 * tw;
    const int columns = g_render_columns == 40 ? 40 : 80;
    const bool all = sr.drawn_columns != columns;
    const bool mode_changed = mode != sr.drawn_mode;
    uint32_t* out = sr.pixels.data();
    int first_row = 25, last_row = -1;
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < columns; ++c) {
            const int at = (r * columns + c) * 2;
            const uint8_t* cell = snapshot + at;
            if (!all && cell[0] == sr.drawn[at] && cell[1] == sr.drawn[at + 1] &&
                !(mode_changed && (cell[1] & 0x80)))
                continue;
            if (r < first_row) first_row = r;
            last_row = r;
            const uint8_t attribute = apply_blink(cell[1], mode);
            const uint32_t fg = sr.palette[attribute & 15];
            const uint32_t bg = sr.palette[attribute >> 4];
            const uint8_t* glyph = sr.glyphs + cell[0] * th;
            // Without a branch per pixel: a set bit selects the foreground
            // (bit 7 is the leftmost pixel).
            const uint32_t diff = fg ^ bg;
            for (int y = 0; y < th; ++y) {
                uint32_t* row = out + (r * th + y) * stride;
                const unsigned bits = glyph[y];
                if (columns == 80 && tw == 8) {
                    // The usual cell, written out: eight stores of fixed bits.
                    uint32_t* px = row + c * 8;
                    px[0] = bg ^ (diff & (0u - ((bits >> 7) & 1u)));
                    px[1] = bg ^ (diff & (0u - ((bits >> 6) & 1u)));
                    px[2] = bg ^ (diff & (0u - ((bits >> 5) & 1u)));
                    px[3] = bg ^ (diff & (0u - ((bits >> 4) & 1u)));
                    px[4] = bg ^ (diff & (0u - ((bits >> 3) & 1u)));
                    px[5] = bg ^ (diff & (0u - ((bits >> 2) & 1u)));
                    px[6] = bg ^ (diff & (0u - ((bits >> 1) & 1u)));
                    px[7] = bg ^ (diff & (0u - (bits & 1u)));
                } else if (columns == 80) {
                    uint32_t* px = row + c * tw;
                    for (int x = 0; x < tw; ++x) px[x] = bg ^ (diff & (0u - ((bits >> (7 - x)) & 1u)));
                } else {
                    uint32_t* px = row + 2 * c * tw;
                    for (int x = 0; x < tw; ++x) {
                        const uint32_t pixel = bg ^ (diff & (0u - ((bits >> (7 - x)) & 1u)));
                        px[2 * x] = pixel;
                        px[2 * x + 1] = pixel;
                    }
                }
            }
        }
    }
    if (last_row >= 0) {
        const SDL_Rect rows{0, first_row * th, stride, (last_row - first_row + 1) * th};
        if (SDL_UpdateTexture(sr.texture, &rows, out + first_row * th * stride, stride * 4) != 0) {
            sr.drawn_columns = 0;  // the texture may hold anything now: redo it all
            return false;
        }
    }
    std::memcpy(sr.drawn, snapshot, sizeof sr.drawn);
    sr.drawn_mode = mode;
    sr.drawn_columns = columns;
    *band_first = first_row;
    *band_last = last_row;
    return true;
}

// The window image, when this renderer draws into one.
SDL_Surface* window_image() {
    return sr.paints_borders && sr.window ? SDL_GetWindowSurface(sr.window) : nullptr;
}

// True when the window image holds the frame drawn last, at output size out
// with the picture at dest.
bool image_holds_last_frame(const RenderSize& out, const SDL_Rect& dest) {
    if (out.width != sr.marked_size.width || out.height != sr.marked_size.height) return false;
    const SDL_Rect& d = sr.marked_dest;
    if (d.x != dest.x || d.y != dest.y || d.w != dest.w || d.h != dest.h) return false;
    const SDL_Surface* image = window_image();
    return image && image->userdata == &sr;
}

// After a whole frame: marks the image as holding it when later frames may
// build on it, else forgets the mark.
void mark_image(bool whole_frame, const RenderSize& out, const SDL_Rect& dest) {
    sr.marked_size = RenderSize{0, 0};
    SDL_Surface* image = whole_frame ? window_image() : nullptr;
    if (!image) return;
    image->userdata = &sr;
    sr.marked_size = out;
    sr.marked_dest = dest;
}

RenderSize sr_get_output_size() {
    RenderSize size{0, 0};
    if (sr.renderer) SDL_GetRendererOutputSize(sr.renderer, &size.width, &size.height);
    return size;
}

void sr_draw(const uint8_t* snapshot, BlinkMode mode) {
    // A column switch changes the picture even when the bytes stay the same.
    const int columns = g_render_columns == 40 ? 40 : 80;
    const bool redraw = sr.dirty || mode != sr.last_mode || columns != sr.last_columns;
    if (!sr.have_palette || !sr.have_glyphs || !sr.renderer) return;
    if (!redraw) return;  // the frame on screen is still right
    const RenderSize out = sr_get_output_size();
    const ScreenPlacement place =
        screen_placement(out.width, out.height, sr.texture_cell_w, sr.texture_cell_h);
    // A texture that cannot be made or locked leaves the screen black, and dirty
    // stays set so that the next frame tries again.
    int band_first = 0, band_last = -1;
    const bool drawn = rasterise(snapshot, mode, &band_first, &band_last);
    SDL_SetRenderDrawColor(sr.renderer, 0, 0, 0, 255);
    const SDL_Rect dest{place.x, place.y, place.width, place.height};
    const bool inside = place.scale == 1 && place.x >= 0 && place.y >= 0 &&
                        place.x + place.width <= out.width && place.y + place.height <= out.height;
    if (drawn && inside && image_holds_last_frame(out, dest)) {
        if (band_last >= band_first) {
            const int th = sr.texture_cell_h;
            const SDL_Rect src{0, band_first * th, place.width, (band_last - band_first + 1) * th};
            const SDL_Rect band{place.x, place.y + src.y, src.w, src.h};
            SDL_RenderCopy(sr.renderer, sr.texture, &src, &band);
        }
    } else {
        if (drawn && sr.paints_borders) {
            paint_borders(dest, out);
        } else {
            SDL_RenderClear(sr.renderer);
        }
        if (drawn) SDL_RenderCopy(sr.renderer, sr.texture, nullptr, &dest);
        mark_image(drawn && inside, out, dest);
    }
    SDL_RenderPresent(sr.renderer);
    sr.last_mode = mode;
    if (drawn) {
        sr.dirty = false;
        sr.last_columns = columns;
    }
}

SDL_Window* sr_get_window() { return sr.window; }

}  // namespace

const RendererOps sdl_renderer_ops = {
    sr_init,           sr_deinit, sr_set_charset, sr_set_palette,
    sr_screen_changed, sr_draw,   sr_get_window,  sr_get_output_size,
};

void sdl_renderer_use_software_driver(bool on) { software_driver_only = on; }

void sdl_renderer_adopt(SDL_Window* window, SDL_Renderer* renderer) {
    sr_deinit();
    sr.window = window;
    sr.renderer = renderer;
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    choose_frame_method();
    sr.dirty = true;
}
