// A scratch drive C: for the host-file and DOS tests: a fresh host folder
// "c" (the root of drive C:) inside a fresh base folder that also holds
// marker.txt, a file outside the root that no guest name may read, change or
// list.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>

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
        if (mounted) umount2(root.c_str(), MNT_DETACH);
        mounted = false;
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

    // Makes the root a small disk of its own (a tmpfs of the given size, e.g.
    // "256k"), empty, for the full-disk and read-only cases. False when the
    // host does not allow the mount (the caller skips).
    bool mount_small_disk(const char* size) {
        std::string options = std::string("size=") + size;
        if (mount("tmpfs", root.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
        mounted = true;
        host_files_init(root.c_str());
        return true;
    }
    // Turns the mounted small disk read-only.
    bool make_disk_read_only() {
        return mounted && mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    // The names in the root folder, for checking that nothing was left behind.
    std::set<std::string> root_names() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(root)) names.insert(e.path().filename().string());
        return names;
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
    bool mounted = false;
    HostServices saved_host{};
};
