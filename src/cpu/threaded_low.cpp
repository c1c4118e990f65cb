// The threaded copies of opcodes 00-7F (see threaded.h).
#include "cpu/threaded.h"

const ThreadedHalf THREADED_LOW = make_threaded_half<0x00>(std::make_index_sequence<128>());
