// Reading a buffer that came from a file: every read is checked against what
// is left, and a read that does not fit fails for good and yields zeros, so
// that a reader can check once at the end instead of after every field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct CheckedBytes {
    const uint8_t* p;
    size_t left;
    bool ok = true;

    CheckedBytes(const uint8_t* data, size_t size) : p(data), left(size) {}

    bool take(void* to, size_t n) {
        if (!ok || n > left) {
            ok = false;
            std::memset(to, 0, n);
            return false;
        }
        std::memcpy(to, p, n);
        p += n;
        left -= n;
        return true;
    }
};
