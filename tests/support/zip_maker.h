// Zip archives made by tests with libzip: entries with their bytes, an
// optional Unix mode (links, devices) and no compression on request.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

struct ZipEntry {
    std::string name;
    std::string data;
    uint32_t unix_mode = 0;  // 0: as libzip writes it
    bool store = false;      // no compression
};

inline void make_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const ZipEntry& e : entries) {
        zip_int64_t i;
        if (!e.name.empty() && e.name.back() == '/') {
            i = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            // libzip reads the buffer at zip_close: the source owns a copy.
            // (An empty one gets no buffer: libzip would not free it.)
            void* copy = nullptr;
            if (!e.data.empty()) {
                copy = std::malloc(e.data.size());
                std::memcpy(copy, e.data.data(), e.data.size());
            }
            zip_source_t* src = zip_source_buffer(z, copy, e.data.size(), copy ? 1 : 0);
            ASSERT_NE(src, nullptr);
            i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
        }
        ASSERT_GE(i, 0) << e.name << ": " << zip_strerror(z);
        if (e.unix_mode)
            zip_file_set_external_attributes(z, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX, e.unix_mode << 16);
        if (e.store) zip_set_file_compression(z, zip_uint64_t(i), ZIP_CM_STORE, 0);
    }
    ASSERT_EQ(zip_close(z), 0);
}
