// Shared pieces of the capture tests: a fresh machine on the heap, a scratch
// directory, text-screen helpers, a reference picture of the screen as the
// user sees it, and running the outside decoders (ImageMagick, gifsicle, sox,
// Python) that check the files.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "audio/speaker.h"
#include "capture/capture.h"
#include "machine/blink.h"
#include "machine/display_sync.h"
#include "machine/machine.h"
#include "machine/memory_map.h"
#include "machine/video_state.h"

namespace capture_test {

inline std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command; returns its standard output, or sets *status.
inline std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

inline bool have_tool(const std::string& name) {
    int status = 0;
    run("command -v " + name + " >/dev/null 2>&1", &status);
    return status == 0;
}

// ImageMagick's own convert (not a wrapper that might be earlier on PATH).
inline std::string convert_tool() {
    if (access("/usr/bin/convert", X_OK) == 0) return "/usr/bin/convert";
    return "convert";
}

inline uint16_t u16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
inline uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    return u16(b, at) | (uint32_t(u16(b, at + 2)) << 16);
}

class CaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        speaker_tables_init();
        m = std::make_unique<Machine>();
        machine_init(m.get(), -1);
        char tmpl[] = "/tmp/kelo-capture-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        // A failing test must not leave a recorder attached for the next one.
        capture_finish_all(capture_detach_all(0));
        capture_allocate = nullptr;
        std::filesystem::remove_all(dir);
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }
    FILE* open_out(const std::string& name) {
        FILE* f = std::fopen(path(name).c_str(), "wb");
        EXPECT_NE(f, nullptr);
        return f;
    }

    int columns() const { return video_columns(m.get()); }
    void put(int row, int col, uint8_t ch, uint8_t attr) {
        uint8_t* v = m->cpu.ram + memmap::TEXT_VIDEO + (row * columns() + col) * 2;
        v[0] = ch;
        v[1] = attr;
    }
    void fill(uint8_t ch, uint8_t attr) {
        for (int r = 0; r < 25; ++r)
            for (int c = 0; c < columns(); ++c) put(r, c, ch, attr);
    }
    // A screen with every glyph and colour pair in use.
    void fill_varied(unsigned seed) {
        for (int r = 0; r < 25; ++r)
            for (int c = 0; c < columns(); ++c)
                put(r, c, uint8_t(r * 31 + c * 7 + seed), uint8_t((r * 13 + c * 5 + seed * 3) & 0x7F));
    }

    // The screen as the user sees it: 80 x cell width by 25 x cell height RGB
    // pixels (40-column cells doubled), drawn straight from video memory.
    std::vector<uint8_t> expected_rgb(BlinkMode mode) const {
        const int cw = m->glyph_width, ch = m->glyph_height, cols = video_columns(m.get());
        const int width = 80 * cw, xs = cols == 80 ? 1 : 2;
        std::vector<uint8_t> rgb(size_t(width) * 25 * ch * 3);
        const uint8_t* v = m->cpu.ram + memmap::TEXT_VIDEO;
        for (int py = 0; py < 25 * ch; ++py)
            for (int px = 0; px < width; ++px) {
                const int r = py / ch, c = px / (cw * xs), gx = (px / xs) % cw, gy = py % ch;
                const uint8_t code = v[(r * cols + c) * 2];
                const uint8_t attr = apply_blink(v[(r * cols + c) * 2 + 1], mode);
                const bool on = (m->glyphs[code * ch + gy] << gx) & 0x80;
                const uint32_t argb = m->palette_argb[on ? (attr & 15) : (attr >> 4)];
                uint8_t* out = &rgb[(size_t(py) * width + px) * 3];
                out[0] = uint8_t(argb >> 16);
                out[1] = uint8_t(argb >> 8);
                out[2] = uint8_t(argb);
            }
        return rgb;
    }

    std::unique_ptr<Machine> m;
    std::string dir;
};

}  // namespace capture_test
