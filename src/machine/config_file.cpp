// kelo.conf: reading through libinih and the atomic rewrite.
#include "machine/config_file.h"

#include <fcntl.h>
#include <ini.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Longest line taken; libinih's own buffer is as long.
constexpr size_t LINE_MAX_LEN = 200;

// State shared by the two libinih callbacks: read_line counts the lines and on_key uses that count
// in its messages. This works because libinih calls the handler for a line before it asks for the
// next one. config_load fills the members by position, so their order matters; the file and the
// pointers are borrowed.
struct Reader {
    FILE* file;
    int line = 0;
    const std::string* path;
    std::vector<std::string>* messages;
    KeloConfig* config;
};

void report(Reader* r, const std::string& text) {
    r->messages->push_back(*r->path + ":" + std::to_string(r->line) + ": " + text);
}

// Also strips the carriage return of DOS line endings: " on \r\n" becomes "on". A string of blanks
// alone gives an empty string.
std::string trimmed(const char* s) {
    std::string t = s;
    size_t a = t.find_first_not_of(" \t\r\n"), b = t.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
}

// One line for libinih, counted, with the lines it would skip silently (no
// '=' or ':', too long) reported here.
char* read_line(char* str, int num, void* stream) {
    Reader* r = static_cast<Reader*>(stream);
    // getline grows its own buffer, so a long line is taken whole: it counts as one line, and its
    // tail never comes back as a line of its own.
    char* text = nullptr;
    size_t cap = 0;
    ssize_t n = getline(&text, &cap, r->file);
    // The buffer is freed here too, since getline may allocate it even when it fails. The null
    // return ends the parse.
    if (n < 0) {
        std::free(text);
        return nullptr;
    }
    r->line++;
    const std::string t = trimmed(text);
    if (size_t(n) > LINE_MAX_LEN) {
        report(r, "line longer than " + std::to_string(LINE_MAX_LEN) + " characters, ignored");
        // A blank line stands in for the one refused, so that parsing goes on with the next; null
        // would end the file here.
        std::strcpy(str, "\n");
    } else {
        if (!t.empty() && t[0] != ';' && t[0] != '#' && t[0] != '[' &&
            t.find_first_of("=:") == std::string::npos)
            report(r, "not a 'key = value' line: " + t);
        std::snprintf(str, size_t(num), "%s", text);
    }
    std::free(text);
    return str;
}

// Case is ignored. Both returns yield true for a recognised word, whichever value is stored; false
// means that no word matched and *out is untouched.
bool parse_bool(const std::string& v, bool* out) {
    for (const char* yes : {"on", "yes", "true", "1"})
        if (strcasecmp(v.c_str(), yes) == 0) return (*out = true);
    for (const char* no : {"off", "no", "false", "0"})
        if (strcasecmp(v.c_str(), no) == 0) return !(*out = false);
    return false;
}

bool parse_int(const std::string& v, int low, int high, int* out) {
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old error would refuse a good
    // number.
    errno = 0;
    long n = std::strtol(v.c_str(), &end, 10);
    // The whole value must be a number: "50%" stops at the percent sign and is refused. An empty
    // value needs its own test, because strtol gives 0 for it with nothing left over. *out changes
    // only on success.
    if (v.empty() || *end || errno || n < low || n > high) return false;
    *out = int(n);
    return true;
}

bool parse_real(const std::string& v, double low, double high, double* out) {
    char* end = nullptr;
    double d = std::strtod(v.c_str(), &end);
    // The finite test refuses "inf", overflowing numbers and "nan", which would pass both range
    // comparisons.
    if (v.empty() || *end || !std::isfinite(d) || d < low || d > high) return false;
    *out = d;
    return true;
}

// Called by libinih for each key. A bad value puts the default back rather than keeping what was
// there: "volume = 30" followed by "volume = 200" ends at the default. Otherwise the last of
// several equal keys wins. The result is 1 even after a complaint, since libinih takes 0 as an
// error.
int on_key(void* user, const char* section, const char* name, const char* value) {
    Reader* r = static_cast<Reader*>(user);
    KeloConfig& c = *r->config;
    const KeloConfig defaults;
    const std::string key = name, v = trimmed(value);
    // Keys ahead of any section header arrive with an empty section name and are accepted.
    if (section && *section && strcasecmp(section, "kelo") != 0) {
        report(r, "unknown section [" + std::string(section) + "], key " + key + " ignored");
        return 1;
    }
    auto bad = [&](const char* expected, const std::string& fallback) {
        report(r, "bad value '" + v + "' for " + key + " (" + expected + "), using " + fallback);
    };
    if (key == "volume") {
        // The assignment inside the argument is what restores the default; the on/off keys below
        // do the same.
        if (!parse_int(v, 0, 100, &c.volume)) bad("0 to 100", std::to_string(c.volume = defaults.volume));
    } else if (key == "step_sound") {
        if (!parse_bool(v, &c.step_sound))
            bad("on or off", (c.step_sound = defaults.step_sound) ? "on" : "off");
    } else if (key == "blinking") {
        if (!parse_bool(v, &c.blinking)) bad("on or off", (c.blinking = defaults.blinking) ? "on" : "off");
    } else if (key == "scale") {
        // Automatic scale is kept as 0, which config_text turns back into "auto". A written "0" is
        // out of range and refused.
        if (strcasecmp(v.c_str(), "auto") == 0) {
            c.scale = 0;
        } else if (!parse_int(v, 1, 16, &c.scale)) {
            c.scale = defaults.scale;
            bad("auto or 1 to 16", "auto");
        }
    } else if (key == "fullscreen") {
        if (!parse_bool(v, &c.fullscreen))
            bad("on or off", (c.fullscreen = defaults.fullscreen) ? "on" : "off");
    } else if (key == "renderer") {
        if (strcasecmp(v.c_str(), "auto") == 0) {
            c.renderer = RendererChoice::AUTO;
        } else if (strcasecmp(v.c_str(), "opengl") == 0) {
            c.renderer = RendererChoice::OPENGL;
        } else if (strcasecmp(v.c_str(), "software") == 0) {
            c.renderer = RendererChoice::SOFTWARE;
        } else {
            c.renderer = defaults.renderer;
            bad("auto, opengl or software", "auto");
        }
    } else if (key == "note_spacing") {
        if (!parse_real(v, 0.0, 1000.0, &c.note_spacing)) {
            c.note_spacing = defaults.note_spacing;
            bad("0 to 1000 ms", "1");
        }
    } else if (key == "engine_folder") {
        c.engine_folder = v;
        // Only the user's own home is expanded: "~/zzt" becomes HOME plus "/zzt", while
        // "~name/zzt" stays as written. The expanded path is what a later save writes.
        if (!v.empty() && v[0] == '~' && (v.size() == 1 || v[1] == '/')) {
            const char* home = std::getenv("HOME");
            c.engine_folder = std::string(home ? home : "") + v.substr(1);
        }
    } else {
        report(r, "unknown key " + key + ", ignored");
    }
    return 1;
}

std::string folder_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    // A slash at position 0 is kept, so "/kelo.conf" gives "/" and not an empty string; a bare
    // file name gives ".".
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1);
}

bool make_folders(const std::string& dir) {
    if (dir.empty() || dir == "/" || dir == ".") return true;
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (!make_folders(folder_of(dir))) return false;
    // Parents have been made by the recursion. EEXIST counts as success, as another process may
    // have made the folder since the stat.
    return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

const char* on_off(bool b) { return b ? "on" : "off"; }

}  // namespace

std::string config_file_path() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored and HOME tried instead. With neither usable the path
    // is empty, which config_load accepts as no settings and config_save reports as an error.
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/kelo/kelo.conf";
    const char* home = std::getenv("HOME");
    if (home && home[0]) return std::string(home) + "/.config/kelo/kelo.conf";
    return std::string();
}

// Keys absent from the file leave *out as the caller set it, and so does a missing file, which is
// no error. True can still come with messages about single lines.
bool config_load(const std::string& path, KeloConfig* out, std::vector<std::string>* messages) {
    if (path.empty()) return true;
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) {
        if (errno == ENOENT || errno == ENOTDIR) return true;
        messages->push_back(path + ": " + std::strerror(errno));
        return false;
    }
    struct stat st;
    // On Linux fopen can open a folder for reading, so the type is checked on the open file.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(f);
        messages->push_back(path + ": not a regular file");
        return false;
    }
    Reader r{f, 0, &path, messages, out};
    ini_parse_stream(read_line, &r, on_key, &r);
    std::fclose(f);
    return true;
}

// Key names and value words must stay those on_key accepts, or a saved setting is lost at the next
// load.
std::string config_text(const KeloConfig& c) {
    char spacing[32];
    std::snprintf(spacing, sizeof spacing, "%g", c.note_spacing);
    const char* renderer = c.renderer == RendererChoice::OPENGL     ? "opengl"
                           : c.renderer == RendererChoice::SOFTWARE ? "software"
                                                                    : "auto";
    std::string t;
    t += "# Kelo's settings. The options menu (F11) rewrites this file; command-line\n";
    t += "# options override it for one run.\n";
    t += "[kelo]\n";
    t += "# volume in percent, 0 to 100\nvolume = " + std::to_string(c.volume) + "\n";
    t += "# the player's step sound: on or off\nstep_sound = " + std::string(on_off(c.step_sound)) + "\n";
    t += "# blinking text: on, or off to keep it visible\nblinking = " + std::string(on_off(c.blinking)) +
         "\n";
    t += "# window scale: auto (from the display) or 1 to 16\nscale = " +
         (c.scale ? std::to_string(c.scale) : std::string("auto")) + "\n";
    t += "# start in full screen: on or off\nfullscreen = " + std::string(on_off(c.fullscreen)) + "\n";
    t += "# renderer: auto, opengl or software\nrenderer = " + std::string(renderer) + "\n";
    t += "# milliseconds between speaker notes, 0 to 1000\nnote_spacing = " + std::string(spacing) + "\n";
    t += "# the folder with zzt.exe and ZZT.DAT or superz.exe (empty: the default)\nengine_folder = " +
         c.engine_folder + "\n";
    return t;
}

// The file is replaced as a whole by config_text, so unknown keys and hand-written comments in the
// old one are dropped.
bool config_save(const std::string& path, const KeloConfig& c, std::string* error) {
    if (path.empty()) {
        *error = "no configuration folder (neither XDG_CONFIG_HOME nor HOME is set)";
        return false;
    }
    const std::string dir = folder_of(path);
    if (!make_folders(dir)) {
        *error = "cannot make " + dir + ": " + std::strerror(errno);
        return false;
    }
    // The temporary file lies in the target's own folder because rename replaces a file atomically
    // only within one file system. mkstemp writes the chosen name into temp.
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        *error = "cannot write in " + dir + ": " + std::strerror(errno);
        return false;
    }
    const std::string text = config_text(c);
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        // write may take only part of the text, so done advances by what was taken; an interrupted
        // call is repeated.
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += size_t(n);
    }
    const int saved = errno;
    // mkstemp creates the file readable by its owner alone.
    if (ok && fchmod(fd, 0644) != 0) ok = false;
    // The data is flushed before the rename, so that a crash does not leave the new name on an
    // unwritten file. EINVAL means the file system cannot sync, which is tolerated.
    if (ok && fsync(fd) != 0 && errno != EINVAL) ok = false;
    if (close(fd) != 0) ok = false;
    if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        *error = "cannot write " + path + ": " + std::strerror(errno ? errno : saved);
        // On failure the temporary file goes and the previous settings file remains as it was.
        unlink(temp.c_str());
        return false;
    }
    return true;
}
