// A scratch drive C: for the host-file and DOS tests: a fresh host folder
// "c" (the root of drive C:) inside a fresh base folder that also holds
// marker.txt, a file outside the root that no guest name may read, change or
// list.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "machine/host.h"
#include "machine/host_files.h"

namespace fs = std::filesystem;

inline std::string read_host_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_host_file(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

class DriveC : public ::testing::Test {
  protected:
    static constexpr const char* MARKER_TEXT = "outside the root";

    void SetUp() override {
        char tmpl[] = "/tmp/kelo_drive_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base = tmpl;
        root = base / "c";
        fs::create_directory(root);
        write_host_file(base / "marker.txt", MARKER_TEXT);
        saved_host = g_host;
        g_host.show_warning = capture_warning;
        warnings().clear();
        g_developer_mode = 0;
        host_files_init(root.c_str());
    }

    void TearDown() override {
        host_files_shutdown();
        g_developer_mode = 0;
        g_host = saved_host;
        std::error_code ec;
        fs::remove_all(base, ec);
    }

    // The base folder must still hold exactly the root and the untouched marker.
    void expect_outside_untouched() {
        EXPECT_EQ(read_host_file(base / "marker.txt"), MARKER_TEXT);
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(base)) names.insert(e.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"c", "marker.txt"}));
    }

    struct Warning {
        std::string title, text;
    };
    static std::vector<Warning>& warnings() {
        static std::vector<Warning> list;
        return list;
    }
    static void capture_warning(const char* title, const char* text) { warnings().push_back({title, text}); }

    fs::path base, root;
    HostServices saved_host{};
};
