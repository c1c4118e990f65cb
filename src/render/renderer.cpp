// The scale and letterbox rule shared by the renderers.
#include "render/renderer.h"

int g_render_columns = 80;

ScreenPlacement screen_placement(int drawable_w, int drawable_h, int cell_w, int cell_h) {
    const int screen_w = 80 * cell_w;
    const int screen_h = 25 * cell_h;
    int t = 1;
    // Without this guard, a 0 x 0 cell would pass the loop test at every scale.
    if (screen_w > 0 && screen_h > 0) {
        while ((t + 1) * screen_w <= drawable_w && (t + 1) * screen_h <= drawable_h) ++t;
    }
    ScreenPlacement p;
    p.scale = t;
    // With 8-pixel cells, a drawable 1366 wide at scale 2 gives (683 - 640) * 2 / 2 = 43.
    p.x = ((drawable_w / t) - screen_w) * t / 2;
    p.y = ((drawable_h / t) - screen_h) * t / 2;
    p.width = screen_w * t;
    p.height = screen_h * t;
    return p;
}
