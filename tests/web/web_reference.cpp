// The desktop's picture of a screen, for the browser test to hold the page's
// canvas to: runs a DOS program headless with typed keys, then writes the
// screenshot through the desktop's PNG writer and the 4000 bytes of text
// memory beside it (the test leaves out the cells whose bytes differ, the
// animated ones).
//
//   web-reference FOLDER PROGRAM KEYS SECONDS OUT.png OUT.cells
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/screenshot.h"
#include "machine/headless.h"
#include "machine/key_sequence.h"
#include "machine/memory_map.h"

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s FOLDER PROGRAM KEYS SECONDS OUT.png OUT.cells\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1], program = argv[2];
    std::vector<ScriptedKey> keys;
    std::string error;
    if (!parse_key_sequence(argv[3], keys, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    HeadlessMachine pc(folder);
    if (!pc.load(folder + "/" + program, "", &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    double at = 1000.0;
    for (const ScriptedKey& k : keys) {
        at += k.wait_ms + 150.0;
        pc.schedule_key(at, k.key.character, k.key.scan, k.shift_flags ? 250.0 : 0.0, k.shift_flags);
    }
    pc.run_for_ms(std::atof(argv[4]) * 1000.0);
    FILE* png = std::fopen(argv[5], "wb");
    if (!png || write_screenshot(png, pc.machine(), BLINK_SHOW) != 0) return 1;
    FILE* cells = std::fopen(argv[6], "wb");
    if (!cells) return 1;
    const bool ok = std::fwrite(pc.machine()->cpu.ram + memmap::TEXT_VIDEO, 1, 4000, cells) == 4000;
    return std::fclose(cells) == 0 && ok ? 0 : 1;
}
