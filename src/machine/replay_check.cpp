// The checks before a replay (see replay_check.h).
#include "machine/replay_check.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "audio/speaker.h"
#include "machine/dos_system.h"
#include "machine/file_table.h"
#include "machine/host_files.h"

bool replay_check_world(const RecordingHeader& h, const StateIdentity& id, std::string* error) {
    const size_t slash = h.program.find_last_of('/');
    // Only the part after the last slash goes into the identity: "games/RUN.EXE" gives "RUN.EXE",
    // and without a slash the whole string is used.
    const StateIdentity recorded = state_identity(
        h.program.substr(slash == std::string::npos ? 0 : slash + 1), h.tail, h.program_sha256);
    // The message carries the recorded world even when only the digest differs.
    if (recorded.world == id.world && recorded.program_sha256 == id.program_sha256) return true;
    *error = "the recording is of another world (" + recorded.world + ")";
    return false;
}

bool replay_check_files(Machine* m, const Recording& recording, std::string* error) {
    std::vector<std::string> created;
    std::vector<std::string> checked;
    // Events are walked in recorded order, so created holds just the names made so far: a read of
    // A followed by its creation is still checked, a creation followed by a read is not.
    for (const RecordedEvent& e : recording.events) {
        if (e.type == REC_FILE_CREATE) created.push_back(e.name);
        if (e.type != REC_FILE_READ) continue;
        auto seen = [&](const std::vector<std::string>& v) {
            return std::find(v.begin(), v.end(), e.name) != v.end();
        };
        if (seen(created) || seen(checked)) continue;
        checked.push_back(e.name);
        const int handle = file_open(m, e.name.c_str(), 0);
        Sha256Digest now{};
        uint64_t size = 0;
        const bool read = handle > 0 && file_digest(handle, sha256_of_fd, &now, &size);
        // Closed before either failure can return, so no handle stays open in m.
        if (handle > 0) file_close(m, handle);
        if (!read) {
            *error = "the file " + e.name + " the recording read is missing";
            return false;
        }
        if (now != e.sha256 || size != e.size) {
            *error = "the file " + e.name + " is not the one the recording read (its SHA-256 differs)";
            return false;
        }
    }
    return true;
}

void replay_set_up_machine(Machine* m, const RecordingHeader& h) {
    // Absent options fall back to 0 pages and blinking on; text that is no number also gives 0
    // pages.
    m->ems_total_pages = uint16_t(std::strtoul(recording_option(h, "ems-pages", "0").c_str(), nullptr, 10));
    m->blink_enabled = recording_option(h, "blink", "1") == "1" ? 1 : 0;
    m->blink_frozen = recording_option(h, "blink-frozen", "0") == "1" ? 1 : 0;
    // A global, not a field of m, so it applies beyond this machine.
    step_sound_off = recording_option(h, "step-sound-off", "0") == "1" ? 1 : 0;
    dos_set_host_date(m, int64_t(h.start_unix));
    m->clock_offset_ms = h.clock_offset_ms;
}
