/*
 * Writes the machine to numbered files in the current folder and lists and loads them again. A
 * save is built complete in memory before a file name is taken, so a state that cannot be built
 * leaves no file behind. Loading and listing both start from state_files, whose order by number
 * makes the last entry the one the load hotkey takes. Saves and loads pass the same g_identity to
 * the machine code, so start-up has to set it before either is used.
 */
#include "frontend/state_control.h"

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include "frontend/capture_control.h"
#include "frontend/menu.h"
#include "frontend/record_control.h"
#include "frontend/window_input.h"
#include "machine/video_state.h"

namespace {

StateIdentity g_identity;

// The number N of a name "stateN.kst" (any case, N without leading zeros but
// 0 itself, below the capture limit), or -1.
int state_number(const char* name) {
    if (strncasecmp(name, "state", 5) != 0) return -1;
    const char* p = name + 5;
    // A leading 0 is accepted only when the dot follows at once: "state0.kst" gives 0,
    // "state07.kst" gives -1.
    if (*p < '0' || *p > '9' || (p[0] == '0' && p[1] != '.')) return -1;
    int n = 0;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + (*p++ - '0');
        // Tested after every digit, so a long run of digits is given up before n can grow far past
        // the limit.
        if (n >= CAPTURE_NAME_LIMIT) return -1;
    }
    // The rest must be the extension and nothing more: "state3.kst.bak" gives -1.
    return strcasecmp(p, ".kst") == 0 ? n : -1;
}

bool read_whole(const std::string& name, std::vector<uint8_t>* out, std::string* error) {
    FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) {
        *error = std::strerror(errno);
        return false;
    }
    out->clear();
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        // Checked before the bytes are appended, so *out never exceeds STATE_MAX_BYTES; a file of
        // exactly that size still passes.
        if (out->size() + got > STATE_MAX_BYTES) {
            std::fclose(f);
            *error = "state file too large";
            return false;
        }
        out->insert(out->end(), buffer, buffer + got);
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart, and it has to
    // be asked before fclose.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) *error = "read error";
    return !failed;
}

// The options menu is drawn into the emulated screen and puts back what was
// under it when it closes: no state is taken or loaded under it.
bool menu_in_the_way() {
    if (!menu_state) return false;
    std::fprintf(stderr, "Close the options menu first!\n");
    return true;
}

}  // namespace

void state_control_set_identity(const StateIdentity& id) { g_identity = id; }
const StateIdentity& state_control_identity() { return g_identity; }

void state_save_hotkey(Machine* m) {
    if (menu_in_the_way()) return;
    std::vector<uint8_t> state;
    std::string error;
    if (!state_save(m, g_identity, {}, uint64_t(std::time(nullptr)), &state, &error)) {
        std::fprintf(stderr, "Could not save the state: %s!\n", error.c_str());
        return;
    }
    char name[CAPTURE_NAME_SIZE];
    FILE* f = find_free_name("state%d.kst", name);
    if (!f) return;
    const bool written = std::fwrite(state.data(), 1, state.size(), f) == state.size();
    // Buffered bytes may fail only when fclose flushes them, so its result counts too. It stands
    // first in the condition so that the file is closed even after a short write.
    if (std::fclose(f) != 0 || !written) {
        std::remove(name);  // a part of a state is no state
        std::fprintf(stderr, "Could not write '%s' completely!\n", name);
        return;
    }
    std::fprintf(stderr, "State saved [%s].\n", name);
}

std::vector<StateFileEntry> state_files() {
    std::vector<StateFileEntry> out;
    DIR* d = opendir(".");
    if (!d) return out;
    while (const dirent* e = readdir(d)) {
        const int n = state_number(e->d_name);
        // The name is copied into the entry, because the next readdir may overwrite e.
        if (n >= 0) out.push_back({n, e->d_name});
    }
    closedir(d);
    // "STATE3.KST" and "state3.kst" can lie side by side with the same number; comparing the names
    // then keeps the order fixed, whatever order the folder is read in.
    std::sort(out.begin(), out.end(), [](const StateFileEntry& a, const StateFileEntry& b) {
        return a.number < b.number || (a.number == b.number && a.name < b.name);
    });
    return out;
}

bool state_load_file(Machine* m, const std::string& name, std::string* problem) {
    std::vector<uint8_t> bytes, driver;
    // The initial text is the reason reported for a replay: the condition below stops at its first
    // part, before the other calls can replace it.
    std::string error = "a replay runs";
    // A replay's inputs follow the recorded machine, not a loaded one.
    if (g_window_input.replaying || !read_whole(name, &bytes, &error) ||
        !state_load(m, g_identity, bytes.data(), bytes.size(), &driver, &error)) {
        std::fprintf(stderr, "Could not load the state '%s': %s!\n", name.c_str(), error.c_str());
        if (problem) *problem = error;
        return false;
    }
    // The renderer takes the loaded font and colours.
    video_charset_changed(m);
    video_apply_palette(m);
    std::fprintf(stderr, "State loaded [%s].\n", name.c_str());
    record_interrupted("a state was loaded");
    return true;
}

std::vector<std::pair<std::string, std::string>> state_listing() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const StateFileEntry& f : state_files()) {
        // The header says when it was taken; only its first bytes are read.
        std::vector<uint8_t> head(4096);
        std::ifstream in(f.name, std::ios::binary);
        in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
        // Cut to the bytes really read, so the zero filling is not taken for header data; a file
        // that does not open leaves head empty.
        head.resize(size_t(in.gcount()));
        char line[40];
        StateInfo info;
        std::string error;
        if (state_peek_header(head.data(), head.size(), &info, &error)) {
            const std::time_t t = std::time_t(info.taken_unix);
            std::tm tm{};
            localtime_r(&t, &tm);
            char when[24];
            std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &tm);
            // The name is padded or cut to 15 characters; with the space and 16 for the time that
            // makes 32, which fits line. The full name travels beside it in the pair, so a cut
            // label still loads the right file.
            std::snprintf(line, sizeof line, "%-15.15s %s", f.name.c_str(), when);
        } else {
            std::snprintf(line, sizeof line, "%-15.15s (no state)", f.name.c_str());
        }
        out.emplace_back(f.name, line);
    }
    return out;
}

void state_load_hotkey(Machine* m) {
    if (menu_in_the_way()) return;
    const std::vector<StateFileEntry> files = state_files();
    if (files.empty()) {
        std::fprintf(stderr, "No state file to load!\n");
        return;
    }
    state_load_file(m, files.back().name);
}
