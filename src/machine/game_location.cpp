// The engine lookup for a world opened from anywhere.
#include "machine/game_location.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "machine/host_files.h"
#include "machine/world_archive.h"

namespace fs = std::filesystem;

namespace {

// The host name in dir of the regular file called name (ignoring case), or empty.
std::string regular_file_in(const std::string& dir, const char* name) {
    // Errors go into ec instead of being thrown, so a missing or unreadable folder ends the loop
    // and counts as holding no match. The name is returned as the disk spells it, because callers
    // join it to a path on a host that may tell case apart. If two names differ only in case, the
    // one listed first wins.
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        if (strcasecmp(n.c_str(), name) == 0 && it->is_regular_file(ec)) return n;
    }
    return std::string();
}

bool ends_with_ignoring_case(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    // The length test has to come first: for a name shorter than the suffix the subtraction would
    // wrap. TOWN.ZZT with .zzt compares from offset 8 - 4 = 4.
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

}  // namespace

std::string kelo_data_home() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/kelo";
    const char* home = std::getenv("HOME");
    if (home && home[0]) return std::string(home) + "/.local/share/kelo";
    return std::string();
}

std::string default_engine_dir() {
    const std::string data = kelo_data_home();
    // Empty is passed on as it is; appending to it would name /engines at the root.
    return data.empty() ? std::string() : data + "/engines";
}

bool is_super_zzt_world(const std::string& name) { return ends_with_ignoring_case(name, ".szt"); }

bool is_world_name(const std::string& name) {
    return ends_with_ignoring_case(name, ".zzt") || is_super_zzt_world(name);
}

std::string engine_in(const std::string& dir, bool super_zzt) {
    if (dir.empty()) return std::string();
    if (super_zzt) return regular_file_in(dir, "superz.exe");
    std::string exe = regular_file_in(dir, "zzt.exe");
    // ZZT.DAT only has to be present; the result is the exe's name alone.
    return !exe.empty() && !regular_file_in(dir, "zzt.dat").empty() ? exe : std::string();
}

bool locate_world_game(const std::string& world_path, const std::string& engine_dir, GameLayout* out,
                       std::string* error) {
    // Made absolute first, since a bare TOWN.ZZT has an empty parent path, which engine_in takes
    // as no folder.
    const fs::path world = fs::absolute(fs::path(world_path));
    const bool super = is_super_zzt_world(world.filename().string());
    GameLayout layout;
    layout.upper = world.parent_path().string();
    layout.world = world.filename().string();
    std::string exe = engine_in(layout.upper, super);
    std::string from = layout.upper;
    // From here exe and from change together, so the path joined below names the folder where the
    // exe was found. An empty engine_dir stays empty and finds nothing, so the empty entry it adds
    // to lowers is dropped with the failed layout.
    if (exe.empty()) {
        exe = engine_in(engine_dir, super);
        from = engine_dir.empty() ? engine_dir : fs::absolute(engine_dir).string();
        layout.lowers.push_back(from);
    }
    if (exe.empty()) {
        const char* what = super ? "superz.exe" : "zzt.exe and ZZT.DAT";
        *error = std::string("No game engine for ") + layout.world + ": put " + what +
                 " beside the world (in " + layout.upper + ") or in " +
                 (engine_dir.empty() ? "Kelo's engine folder" : engine_dir) +
                 " (another folder: --engine=DIR)";
        return false;
    }
    layout.engine = (fs::path(from) / exe).string();
    layout.engine_name = exe;
    // A world in the engine folder itself (TOWN.ZZT there): the engine folder
    // stays read only, and the game writes into a save folder of its own.
    std::error_code ec;
    // Compares the folders themselves, not their spelling, so a link or a relative path to the
    // engine folder matches too. An engine folder that does not exist only sets ec and counts as
    // different.
    if (!engine_dir.empty() && fs::equivalent(layout.upper, engine_dir, ec) && !kelo_data_home().empty()) {
        // Must run before upper is replaced. layout.engine was built earlier and still points into
        // the real engine folder.
        layout.lowers = {layout.upper};
        layout.upper = kelo_data_home() + "/saves/engines";
        fs::create_directories(layout.upper, ec);
        if (ec) {
            *error = "cannot make the save folder " + layout.upper + ": " + ec.message();
            return false;
        }
    }
    *out = layout;
    return true;
}

bool locate_archive_game(const std::string& zip_path, const std::string& engine_dir,
                         const std::string& wanted, GameLayout* out, std::string* error) {
    const std::string archive = fs::path(zip_path).filename().string();
    const std::string data = kelo_data_home();
    if (data.empty()) {
        *error = archive + ": no folder for saves (neither XDG_DATA_HOME nor HOME is set)";
        return false;
    }
    // The archive is opened first because the chosen world decides which engine to look for. *out
    // is assigned only at the end, so a failed call leaves it untouched.
    ArchiveGame game;
    if (!open_world_archive(zip_path, data + "/saves", &game, error)) return false;
    GameLayout layout;
    layout.world = archive_world(game, wanted, archive, error);
    if (layout.world.empty()) return false;
    const bool super = is_super_zzt_world(layout.world);
    layout.upper = game.save_dir;
    layout.lowers.push_back(game.files_dir);
    std::string exe = engine_in(game.files_dir, super);
    std::string from = game.files_dir;
    if (exe.empty()) {
        from = engine_dir.empty() ? engine_dir : fs::absolute(engine_dir).string();
        exe = engine_in(from, super);
        // Goes after the archive's files, so those hide engine files of the same name.
        layout.lowers.push_back(from);
    }
    if (exe.empty()) {
        const char* what = super ? "superz.exe" : "zzt.exe and ZZT.DAT";
        *error = std::string("No game engine for ") + layout.world + " in " + archive + ": put " + what +
                 " in " + (engine_dir.empty() ? "Kelo's engine folder" : engine_dir) +
                 " (another folder: --engine=DIR)";
        return false;
    }
    layout.engine = (fs::path(from) / exe).string();
    layout.engine_name = exe;
    *out = layout;
    return true;
}

GameLayout current_folder_layout(const std::string& engine_dir) {
    GameLayout layout;
    layout.upper = ".";
    if (engine_dir.empty()) return layout;
    std::error_code ec;
    if (fs::equivalent(".", engine_dir, ec) && !kelo_data_home().empty()) {
        const std::string saves = kelo_data_home() + "/saves/engines";
        fs::create_directories(saves, ec);
        if (!ec) {
            layout.upper = saves;
            layout.lowers.push_back(fs::absolute(engine_dir).string());
        }
        return layout;
    }
    // No world is given to say which engine is needed, so either kind counts: a lone superz.exe
    // here keeps the engine folder out, even if that one holds zzt.exe.
    const bool game_here = !engine_in(".", false).empty() || !engine_in(".", true).empty();
    const bool game_there = !engine_in(engine_dir, false).empty() || !engine_in(engine_dir, true).empty();
    if (!game_here && game_there) layout.lowers.push_back(fs::absolute(engine_dir).string());
    return layout;
}

void drive_from_layout(const GameLayout& layout) {
    // The table is started afresh before the lower folders are added, in the layout's order,
    // highest first.
    host_files_init(layout.upper.c_str());
    for (const std::string& lower : layout.lowers) drive_lower_add(lower.c_str());
}
