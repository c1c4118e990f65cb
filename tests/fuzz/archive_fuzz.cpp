// libFuzzer target for world archives and kelo.conf, the two files Kelo reads
// from wherever a player got them.
//
// Input: the first byte picks the reader. Even: the rest is a zip archive,
// opened with small limits into a save folder in the scratch folder; whatever
// it is, nothing may be written outside that folder's saves. Odd: the rest is
// a kelo.conf.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "machine/config_file.h"
#include "machine/world_archive.h"

namespace {

void write_file(const std::string& name, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) return;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool archive = (data[0] & 1) == 0;
    namespace fs = std::filesystem;
    const fs::path dir = fuzz::scratch_dir();
    if (archive) {
        write_file((dir / "in.zip").string(), data + 1, size - 1);
        ArchiveLimits limits;
        limits.max_entries = 64;
        limits.max_unpacked = 1 << 20;
        ArchiveGame game;
        std::string error;
        open_world_archive((dir / "in.zip").string(), (dir / "saves").string(), &game, &error, limits);
        // Only the inputs and the saves folder may be there.
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string n = e.path().filename().string();
            if (n != "in.zip" && n != "kelo.conf" && n != "saves") std::abort();
        }
        std::error_code ec;
        fs::remove_all(dir / "saves", ec);
    } else {
        write_file((dir / "kelo.conf").string(), data + 1, size - 1);
        KeloConfig c;
        std::vector<std::string> messages;
        config_load((dir / "kelo.conf").string(), &c, &messages);
        if (c.volume < 0 || c.volume > 100 || c.scale < 0 || c.scale > 16) std::abort();
    }
    return 0;
}
