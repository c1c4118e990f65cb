// xorshift64*: the random source of the random-code tests (the differential
// test and the CPU soak), fast and reproducible from the seed.
#pragma once

#include <cstdint>

struct Rng {
    uint64_t s;
    uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ull;
    }
    uint32_t below(uint32_t n) { return uint32_t((next() >> 32) % n); }
};
