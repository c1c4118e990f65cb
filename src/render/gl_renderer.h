// The OpenGL renderer: the text screen as two passes of quads with the 1.1
// fixed-function pipeline, one quad per cell. Backgrounds are flat colours;
// foregrounds sample a glyph atlas (an SDL texture made through an SDL
// renderer forced onto its OpenGL driver) with the alpha test discarding
// unlit texels. Vertices are built once per charset for both column layouts;
// colours and texture coordinates only when the screen, palette, column count
// or blink phase changed, and only then is a frame drawn and presented.
#pragma once

#include "render/renderer.h"

extern const RendererOps gl_renderer_ops;
