// Where the game's files come from when a world is opened from anywhere: the
// engine (zzt.exe with its ZZT.DAT, or superz.exe) beside the world, else in
// Kelo's engine folder; drive C: is then the world's folder over the engine
// folder (see drive_lower_set). Host paths here are plain POSIX paths.
#pragma once

#include <string>
#include <vector>

// $XDG_DATA_HOME/kelo, or ~/.local/share/kelo when XDG_DATA_HOME is unset or
// not absolute. Empty when neither gives a folder (no HOME).
std::string kelo_data_home();
// Kelo's engine folder: kelo_data_home()/engines.
std::string default_engine_dir();

// The engine's host file name in dir for a world (super: an .szt world),
// matched ignoring case: zzt.exe when ZZT.DAT is beside it, or superz.exe.
// Empty when dir holds none.
std::string engine_in(const std::string& dir, bool super_zzt);
// Whether a world file name is a Super ZZT world (.szt, any case).
bool is_super_zzt_world(const std::string& name);
// Whether a name ends in .zzt or .szt (any case).
bool is_world_name(const std::string& name);

struct GameLayout {
    std::string upper;                // drive C:'s root: the world's folder (read and write)
    std::vector<std::string> lowers;  // read-only folders under it, the highest first
    std::string engine;               // the engine's host path
    std::string engine_name;          // its name on drive C:
    std::string world;                // the world's name on drive C:
};

// Lays out the game for the world file at world_path, the engine looked up
// beside it first and then in engine_dir. False with *error saying where to
// put the engine when neither has one.
bool locate_world_game(const std::string& world_path, const std::string& engine_dir, GameLayout* out,
                       std::string* error);

// The same for a zip archive (world_archive.h): its save folder over its
// files, over engine_dir when it holds no engine; wanted picks one of its
// worlds (empty: the first).
bool locate_archive_game(const std::string& zip_path, const std::string& engine_dir,
                         const std::string& wanted, GameLayout* out, std::string* error);

// Drive C: for a start without a world: the current folder ("."), over the
// engine folder when the current folder holds no game. Started in the engine
// folder itself, the engine folder lies under a save folder of its own
// (kelo_data_home()/saves/engines, made here), so that it is never written.
GameLayout current_folder_layout(const std::string& engine_dir);

// Makes drive C: the layout's folders (a fresh host file table).
void drive_from_layout(const GameLayout& layout);
