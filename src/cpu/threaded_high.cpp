// The threaded copies of opcodes 80-FF (see threaded.h).
#include "cpu/threaded.h"

const ThreadedHalf THREADED_HIGH = make_threaded_half<0x80>(std::make_index_sequence<128>());
