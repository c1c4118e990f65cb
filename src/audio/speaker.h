// Speaker changes from the port hooks, queued for the audio callback.
#pragma once

#include <cstdint>

// step: the CPU's step_count when the change happened; divisor: timer channel 2.
void speaker_tone(uint32_t step, uint16_t divisor);
void speaker_silence(uint32_t step);
