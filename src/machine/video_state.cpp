// Placeholder until the video state lands.
#include "machine/video_state.h"

int video_set_charset(Machine*, int, const uint8_t*, uint8_t) { return -1; }
void video_apply_palette(Machine*) {}
