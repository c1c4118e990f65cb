// The threaded copies of opcodes 80-FF (see threaded.h), or with
// KELO_WORD_DISPATCH their entries in the word table (threaded_word.h).
#include "cpu/threaded_word.h"

#if KELO_WORD_DISPATCH
void fill_threaded_word_high() { fill_word_half<0x80>(std::make_index_sequence<128>()); }
#else
const ThreadedHalf THREADED_HIGH = make_threaded_half<0x80>(std::make_index_sequence<128>());
#endif
