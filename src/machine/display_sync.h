// The hand-over of charset and palette changes from the machine (emulation
// thread, under the machine lock) to the renderer (main thread, once a frame,
// which also fits the window to a new cell size there). An active GIF recording
// (src/capture) holds the mutex while it captures a frame and is told of every
// change through display_changed. Lock order: machine lock first, then this
// mutex; never the other way round.
#pragma once

#include <cstdint>
#include <mutex>

struct DisplaySync {
    std::mutex mutex;
    int cell_width = 8;
    int cell_height = 14;
    const uint8_t* glyphs = nullptr;
    bool glyphs_changed = false;
    const uint32_t* colors = nullptr;
    bool palette_changed = false;
    // Called under the mutex whenever glyphs or colours change, so that an active
    // GIF recording can draw its next frame in full. Null when nothing records.
    void (*display_changed)() = nullptr;
};

extern DisplaySync g_display_sync;
