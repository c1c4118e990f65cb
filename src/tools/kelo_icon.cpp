// kelo-icon OUTDIR: writes the application icon in every hicolor size,
// OUTDIR/NxN/apps/kelo.png, in the colours the emulated EGA gives ZZT's
// player (bright white on blue). Run by the build; not installed.
#include <cstdio>
#include <filesystem>
#include <string>

#include "capture/icon.h"
#include "machine/machine.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s OUTDIR\n", argc > 0 ? argv[0] : "kelo-icon");
        return 2;
    }
    static Machine machine;
    machine_init(&machine, -1);
    const uint32_t blue = machine.palette_argb[1], white = machine.palette_argb[15];
    for (int size : ICON_SIZES) {
        const std::string n = std::to_string(size);
        const std::filesystem::path dir = std::filesystem::path(argv[1]) / (n + "x" + n) / "apps";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        const std::string file = (dir / "kelo.png").string();
        if (ec || !write_face_icon(file.c_str(), size, white, blue)) {
            std::fprintf(stderr, "%s: could not write %s\n", argv[0], file.c_str());
            return 1;
        }
    }
    return 0;
}
