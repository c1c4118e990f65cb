// libFuzzer target for the asset loader (-l entries and the files they name).
//
// Input: the first byte picks the entry form. Below F0h it is one of the
// templates below naming the file, whose contents are the rest of the input;
// from F0h on the rest of the input up to a NUL holds up to eight entries, one
// per line, and what follows the NUL is written to each of the files the
// templates name, so that entries of any shape can find a file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frontend/assets.h"
#include "fuzz_support.h"
#include "machine/machine.h"

namespace {

// clang-format off
const char* const TEMPLATES[] = {
    "charset:chr:a.chr", "charset:chr2y:a.chr", "palette:pal:a.pal", "palette:pld:a.pld",
    "a.chr", "a.pal", "a.pld", "!a.chr", "!charset:chr:a.chr", "!palette:pal:a.pal",
    "charset:default:ega", "charset:default:cga", "a", "charset:chr:a", "palette::a.pal",
};
const char* const FILES[] = {"a.chr", "a.pal", "a.pld", "a"};
// clang-format on

void write_file(const char* name, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(name, "wb");
    if (!f) return;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Machine* m = new Machine();
    if (size < 1) return 0;
    machine_init(m, -1);
    const uint8_t mode = data[0];
    data++;
    size--;

    fuzz::in_scratch_dir([&] {
        std::vector<std::string> entries;
        if (mode < 0xF0) {
            constexpr size_t count = sizeof TEMPLATES / sizeof TEMPLATES[0];
            // Two entries: the chosen one and, picked by the high bits, a second
            // that may lock or override it.
            entries.emplace_back(TEMPLATES[mode % count]);
            entries.emplace_back(TEMPLATES[(mode / count) % count]);
            for (const char* name : FILES) write_file(name, data, size);
        } else {
            const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
            size_t text = end ? size_t(end - data) : size;
            std::string all(reinterpret_cast<const char*>(data), text);
            size_t start = 0;
            while (entries.size() < 8 && start <= all.size()) {
                size_t nl = all.find('\n', start);
                if (nl == std::string::npos) nl = all.size();
                entries.push_back(all.substr(start, nl - start));
                start = nl + 1;
            }
            const uint8_t* body = end ? end + 1 : data + size;
            size_t body_size = size_t(data + size - body);
            for (const char* name : FILES) write_file(name, body, body_size);
        }
        std::vector<const char*> pointers;
        for (const std::string& e : entries) pointers.push_back(e.c_str());
        load_assets(m, pointers.data(), int(pointers.size()));
    });
    return 0;
}
