// kelo.conf: the settings that stay from one run to the next, an INI file in
// $XDG_CONFIG_HOME/kelo/ (default ~/.config/kelo/). Read with libinih; every
// key is optional. A line that cannot be read (no key = value, an unknown key,
// a value out of range) gets a message naming the file and the line, and the
// key keeps its default. The file is written whole: a temporary file beside
// it, renamed over the old one, so a crash never leaves half a file.
#pragma once

#include <string>
#include <vector>

enum class RendererChoice { AUTO, OPENGL, SOFTWARE };

struct KeloConfig {
    int volume = 20;          // percent, 0-100
    bool step_sound = false;  // the player's step sound
    bool blinking = true;     // blinking text (off: it stays visible)
    int scale = 0;            // window scale 1-16; 0: the display's own
    bool fullscreen = false;  // start in full screen
    RendererChoice renderer = RendererChoice::AUTO;
    double note_spacing = 1.0;  // ms between speaker notes, 0-1000
    std::string engine_folder;  // empty: $XDG_DATA_HOME/kelo/engines
};

// $XDG_CONFIG_HOME/kelo/kelo.conf, or ~/.config/kelo/kelo.conf; empty
// without either variable.
std::string config_file_path();

// Reads path into *out (which keeps its defaults for what is missing or
// wrong). A missing file is no error. The messages ("PATH:LINE: ...") go to
// *messages; false when the file exists but cannot be read at all.
bool config_load(const std::string& path, KeloConfig* out, std::vector<std::string>* messages);

// The file's text for a configuration, every key with a comment.
std::string config_text(const KeloConfig& c);

// Writes the configuration to path (making its folder): a temporary file in
// the same folder, flushed to disk, then renamed over path. False with
// *error when it could not; path is then as it was.
bool config_save(const std::string& path, const KeloConfig& c, std::string* error);
