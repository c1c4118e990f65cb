// The first free capture file name (see capture_name.h).
#include "capture/capture_name.h"

#include <cerrno>
#include <string>

FILE* find_free_name(const char* pattern, char* name, const char* folder) {
    for (int n = 0; n < CAPTURE_NAME_LIMIT; ++n) {
        std::snprintf(name, CAPTURE_NAME_SIZE, pattern, n);
        const std::string path = folder ? std::string(folder) + "/" + name : std::string(name);
        // "x": created here or not at all; an existing file is left untouched.
        FILE* f = std::fopen(path.c_str(), "wbx");
        if (f) return f;
        if (errno == EEXIST) continue;
        std::fprintf(stderr, "Could not open file '%s' for writing!\n", name);
        return nullptr;
    }
    std::fprintf(stderr, "Could not generate filename to write to!\n");
    return nullptr;
}
