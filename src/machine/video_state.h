// Charset, palette and blink state of the text screen, and their hand-over to
// the renderer through DisplaySync.
#pragma once

#include <cstdint>

#include "machine/machine.h"

// height > 0: glyphs of that many rows; height -h: glyphs of h rows shown doubled.
// Returns 0 (also when a locked charset refuses it) or -1 for a bad height.
int video_set_charset(Machine* m, int height, const uint8_t* data, uint8_t keep_follow);
void video_apply_palette(Machine* m);
