// Kelo's application icon: the face glyph of the 8x8 ROM font (code 2, the
// player of ZZT), drawn in the game's own colours, scaled to the icon sizes of
// the desktop's icon theme.
#pragma once

#include <cstdint>
#include <vector>

// Character code of the solid face.
constexpr int ICON_GLYPH = 2;
// The sizes of the hicolor theme's application icons.
constexpr int ICON_SIZES[] = {16, 22, 24, 32, 48, 64, 128, 256};

// size x size pixels (0xFFRRGGBB, row by row): the glyph's 8 x 8 cells spread
// over the square by nearest neighbour, face where a glyph bit is set.
std::vector<uint32_t> face_icon_pixels(int size, uint32_t face, uint32_t background);
// Writes that icon as an RGBA PNG; false when the file cannot be written.
bool write_face_icon(const char* path, int size, uint32_t face, uint32_t background);
