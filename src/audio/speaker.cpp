// Placeholder until the speaker queue lands.
#include "audio/speaker.h"

void speaker_tone(uint32_t, uint16_t) {}
void speaker_silence(uint32_t) {}
