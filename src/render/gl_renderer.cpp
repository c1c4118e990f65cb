// The OpenGL renderer (see gl_renderer.h). The atlas holds 16 x 16 glyphs of
// 8 x cell height texels, white where a glyph bit is set and transparent
// elsewhere; the foreground pass multiplies it by the cell's colour. The
// window gets an OpenGL 2.1 context of its own and an SDL renderer whose
// context does the drawing once it is current; SDL_GL_BindTexture makes it so.
#include "render/gl_renderer.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <cstring>
#include <new>
#include <string>

namespace {

constexpr int CELLS = 2000;
constexpr int CELLS_40 = 1000;

struct GlRenderer {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* atlas = nullptr;
    int cell_w = 8;
    int cell_h = 14;
    bool have_charset = false;
    float* glyph_texcoords = nullptr;    // 256 glyphs x 4 corners x (u, v)
    uint8_t* palette_colours = nullptr;  // 16 colours x 4 corners x RGBA
    float* cell_texcoords = nullptr;     // 2000 cells x 4 corners x (u, v)
    uint8_t* cell_colours = nullptr;     // background half, then foreground half: 2 x 2000 x 4 x RGBA
    int16_t* vertices_80 = nullptr;      // 2000 cells x 4 corners x (x, y)
    int16_t* vertices_40 = nullptr;      // 1000 cells x 4 corners x (x, y)
    bool dirty = true;
    BlinkMode last_mode = BLINK_OFF;
    int last_columns = 80;
};

GlRenderer gl;

void free_arrays() {
    delete[] gl.glyph_texcoords;
    delete[] gl.palette_colours;
    delete[] gl.cell_texcoords;
    delete[] gl.cell_colours;
    delete[] gl.vertices_80;
    delete[] gl.vertices_40;
    gl.glyph_texcoords = gl.cell_texcoords = nullptr;
    gl.palette_colours = gl.cell_colours = nullptr;
    gl.vertices_80 = gl.vertices_40 = nullptr;
}

bool allocate_arrays() {
    gl.glyph_texcoords = new (std::nothrow) float[256 * 8];
    gl.palette_colours = new (std::nothrow) uint8_t[16 * 16]();
    gl.cell_texcoords = new (std::nothrow) float[CELLS * 8];
    gl.cell_colours = new (std::nothrow) uint8_t[2 * CELLS * 16];
    gl.vertices_80 = new (std::nothrow) int16_t[CELLS * 8];
    gl.vertices_40 = new (std::nothrow) int16_t[CELLS_40 * 8];
    return gl.glyph_texcoords && gl.palette_colours && gl.cell_texcoords && gl.cell_colours &&
           gl.vertices_80 && gl.vertices_40;
}

// Undoes a partial init; the SDL error text of the failed step is kept for
// the caller's message.
int fail_init() {
    const std::string error = SDL_GetError();
    if (gl.renderer) SDL_DestroyRenderer(gl.renderer);
    if (gl.context) SDL_GL_DeleteContext(gl.context);
    if (gl.window) SDL_DestroyWindow(gl.window);
    free_arrays();
    gl = GlRenderer{};
    SDL_SetError("%s", error.c_str());
    return -1;
}

// Sets a hint for the one call that needs it and puts the previous value back.
class ScopedHint {
  public:
    ScopedHint(const char* name, const char* value) : name_(name) {
        const char* old = SDL_GetHint(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        SDL_SetHint(name, value);
    }
    ~ScopedHint() { SDL_SetHint(name_, had_ ? old_.c_str() : nullptr); }
    ScopedHint(const ScopedHint&) = delete;
    ScopedHint& operator=(const ScopedHint&) = delete;

  private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

int gl_init(const char* title, int cell_w, int cell_h) {
    gl = GlRenderer{};
    if (!allocate_arrays()) {
        SDL_SetError("out of memory");
        return fail_init();
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    // Shown once everything is set up, so a failure never flashes a window.
    gl.window = SDL_CreateWindow(
        title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 80 * cell_w, 25 * cell_h,
        SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
    if (!gl.window) return fail_init();
    gl.context = SDL_GL_CreateContext(gl.window);
    if (!gl.context) return fail_init();
    SDL_GL_SetSwapInterval(1);
    {
        // Only for this renderer: the user's own choice (or none) must still be
        // seen by a later fallback to the software renderer.
        ScopedHint driver(SDL_HINT_RENDER_DRIVER, "opengl");
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
        gl.renderer = SDL_CreateRenderer(gl.window, -1, SDL_RENDERER_PRESENTVSYNC);
    }
    if (!gl.renderer) return fail_init();
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(gl.renderer, &info) != 0 || !info.name ||
        std::strncmp(info.name, "opengl", 6) != 0) {
        SDL_SetError("no OpenGL render driver");
        return fail_init();
    }
    gl.cell_w = cell_w;
    gl.cell_h = cell_h;
    SDL_ShowWindow(gl.window);
    gl.dirty = true;
    return 0;
}

void gl_deinit() {
    if (gl.atlas) SDL_DestroyTexture(gl.atlas);
    if (gl.renderer) SDL_DestroyRenderer(gl.renderer);
    if (gl.context) SDL_GL_DeleteContext(gl.context);
    if (gl.window) SDL_DestroyWindow(gl.window);
    free_arrays();
    gl = GlRenderer{};
}

void build_geometry() {
    const int cw = gl.cell_w, ch = gl.cell_h;
    for (int g = 0; g < 256; ++g) {
        const float u0 = float(g % 16) / 16.0f, v0 = float(g / 16) / 16.0f;
        const float u1 = u0 + 1.0f / 16.0f, v1 = v0 + 1.0f / 16.0f;
        const float corners[8] = {u0, v0, u1, v0, u1, v1, u0, v1};
        std::memcpy(gl.glyph_texcoords + g * 8, corners, sizeof corners);
    }
    auto fill = [ch](int16_t* out, int columns, int step) {
        for (int k = 0; k < 25 * columns; ++k) {
            const int r = k / columns, c = k % columns;
            const int16_t x0 = int16_t(c * step), x1 = int16_t((c + 1) * step);
            const int16_t y0 = int16_t(r * ch), y1 = int16_t((r + 1) * ch);
            const int16_t corners[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
            std::memcpy(out + k * 8, corners, sizeof corners);
        }
    };
    fill(gl.vertices_80, 80, cw);
    fill(gl.vertices_40, 40, 2 * cw);
}

void gl_set_charset(int cell_w, int cell_h, const uint8_t* glyphs) {
    if (cell_h < 1) cell_h = 1;
    if (cell_h > 16) cell_h = 16;
    if (cell_w < 1 || cell_w > 8) cell_w = 8;
    gl.cell_w = cell_w;
    gl.cell_h = cell_h;
    if (gl.atlas) SDL_DestroyTexture(gl.atlas);
    gl.atlas =
        SDL_CreateTexture(gl.renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, 128, 16 * cell_h);
    if (gl.atlas) {
        uint32_t block[8 * 16];
        for (int g = 0; g < 256; ++g) {
            for (int y = 0; y < cell_h; ++y) {
                unsigned bits = glyphs[g * cell_h + y];
                for (int x = 0; x < 8; ++x, bits <<= 1) block[y * 8 + x] = (bits & 0x80) ? 0xFFFFFFFFu : 0;
            }
            const SDL_Rect rect{(g % 16) * 8, (g / 16) * cell_h, 8, cell_h};
            SDL_UpdateTexture(gl.atlas, &rect, block, 8 * 4);
        }
        SDL_SetTextureBlendMode(gl.atlas, SDL_BLENDMODE_BLEND);
    } else {
        SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "SDL_CreateTexture: %s", SDL_GetError());
    }
    build_geometry();
    gl.have_charset = true;
    gl.dirty = true;
}

void gl_set_palette(const uint32_t* colors) {
    for (int n = 0; n < 16; ++n) {
        const uint8_t rgba[4] = {uint8_t(colors[n] >> 16), uint8_t(colors[n] >> 8), uint8_t(colors[n]), 255};
        for (int corner = 0; corner < 4; ++corner)
            std::memcpy(gl.palette_colours + n * 16 + corner * 4, rgba, 4);
    }
    gl.dirty = true;
}

void gl_screen_changed(const uint8_t*) { gl.dirty = true; }

// Colours and texture coordinates of every cell; the same attribute rule as
// apply_blink.
void rebuild_cells(const uint8_t* snapshot, BlinkMode mode, int columns) {
    uint8_t* background = gl.cell_colours;
    uint8_t* foreground = gl.cell_colours + CELLS * 16;
    for (int k = 0; k < 25 * columns; ++k) {
        const uint8_t attribute = apply_blink(snapshot[2 * k + 1], mode);
        std::memcpy(background + k * 16, gl.palette_colours + (attribute >> 4) * 16, 16);
        std::memcpy(foreground + k * 16, gl.palette_colours + (attribute & 15) * 16, 16);
        std::memcpy(gl.cell_texcoords + k * 8, gl.glyph_texcoords + snapshot[2 * k] * 8, 8 * sizeof(float));
    }
}

RenderSize gl_get_output_size() {
    RenderSize size{0, 0};
    if (gl.window) SDL_GL_GetDrawableSize(gl.window, &size.width, &size.height);
    return size;
}

void gl_draw(const uint8_t* snapshot, BlinkMode mode) {
    const int columns = g_render_columns == 40 ? 40 : 80;
    const bool rebuild = gl.dirty || mode != gl.last_mode || columns != gl.last_columns;
    // Like the software renderer: a frame that would look like the one on
    // screen is not drawn again; before the first charset nothing is drawn.
    if (!rebuild || !gl.have_charset || !gl.renderer) return;
    rebuild_cells(snapshot, mode, columns);

    const RenderSize out = gl_get_output_size();
    const int cw = gl.cell_w, ch = gl.cell_h;
    const ScreenPlacement place = screen_placement(out.width, out.height, cw, ch);
    const int s = place.scale;
    const int hx = ((out.width / s) - 80 * cw) / 2;
    const int hy = ((out.height / s) - 25 * ch) / 2;
    glViewport(0, 0, s * (80 * cw + 2 * hx), s * (25 * ch + 2 * hy));
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-hx, 80 * cw + hx, 25 * ch + hy, -hy, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    const GLsizei vertices = columns == 40 ? CELLS_40 * 4 : CELLS * 4;
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(2, GL_SHORT, 0, columns == 40 ? gl.vertices_40 : gl.vertices_80);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, gl.cell_colours);
    glDrawArrays(GL_QUADS, 0, vertices);

    if (gl.atlas) {
        float tex_w = 1.0f, tex_h = 1.0f;
        if (SDL_GL_BindTexture(gl.atlas, &tex_w, &tex_h) != 0)
            SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Could not bind OpenGL texture! %s", SDL_GetError());
        // The atlas may sit in a larger texture (no non-power-of-two support):
        // the coordinates are scaled to the part that holds it.
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
        glScalef(tex_w, tex_h, 1.0f);
        glDisable(GL_BLEND);
        glAlphaFunc(GL_GREATER, 0.5f);
        glEnable(GL_ALPHA_TEST);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, gl.cell_colours + CELLS * 16);
        glTexCoordPointer(2, GL_FLOAT, 0, gl.cell_texcoords);
        glDrawArrays(GL_QUADS, 0, vertices);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glDisable(GL_ALPHA_TEST);
        glDisable(GL_TEXTURE_2D);
        SDL_GL_UnbindTexture(gl.atlas);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    SDL_GL_SwapWindow(gl.window);
    gl.dirty = false;
    gl.last_mode = mode;
    gl.last_columns = columns;
}

SDL_Window* gl_get_window() { return gl.window; }

}  // namespace

const RendererOps gl_renderer_ops = {
    gl_init,           gl_deinit, gl_set_charset, gl_set_palette,
    gl_screen_changed, gl_draw,   gl_get_window,  gl_get_output_size,
};
