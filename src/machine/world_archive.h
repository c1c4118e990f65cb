// A world in a zip archive. The archive's files are unpacked once, with
// limits, into a hidden folder inside a save folder of the archive's own,
// $XDG_DATA_HOME/kelo/saves/NAME-HASH (NAME from the archive's file name,
// HASH from its content), so that saves survive and never mix between two
// archives. Drive C: is then that save folder over the unpacked files (over
// the engine folder when the archive holds no engine).
//
// A damaged or hostile archive (names that leave it, links, devices, too many
// entries, too long names, more bytes than the limit when unpacked) is
// refused with a message; nothing is ever written outside the save folder,
// and a refused archive leaves nothing inside it either.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ArchiveLimits {
    size_t max_entries = 4096;
    size_t max_name = 255;                // bytes of an entry's name
    uint64_t max_unpacked = 64ull << 20;  // bytes of all files together
};

struct ArchiveGame {
    std::string save_dir;             // drive C:'s root
    std::string files_dir;            // the unpacked files, the layer below it
    std::vector<std::string> worlds;  // the worlds among them (.zzt, .szt), sorted
};

// Whether a name ends in .zip (any case).
bool is_zip_name(const std::string& name);

// Opens the archive at zip_path with its save folder under saves_root
// (made when missing). False with *error (naming the archive) when it cannot
// be read or is refused.
bool open_world_archive(const std::string& zip_path, const std::string& saves_root, ArchiveGame* out,
                        std::string* error, const ArchiveLimits& limits = ArchiveLimits());

// The world of the archive to start: the one named (ignoring case, with or
// without its extension), else the first. Empty with *error when the name
// matches none or the archive holds no world.
std::string archive_world(const ArchiveGame& game, const std::string& wanted, const std::string& archive_name,
                          std::string* error);
