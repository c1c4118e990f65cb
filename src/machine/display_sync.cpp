/*
 * Defines the single hand-over object shared by the emulation and main threads.
 */
#include "machine/display_sync.h"

DisplaySync g_display_sync;
