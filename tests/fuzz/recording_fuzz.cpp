// libFuzzer target for the recording reader: the input is a whole recording
// file. Whatever it holds, the reader returns (a recording or a message) and
// what it returns keeps its promises: steps and host times in order, file
// names from the root.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "machine/recording.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Recording r;
    std::string error;
    if (!recording_parse(data, size, &r, &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    uint64_t step = 0;
    double host = 0.0;
    for (const RecordedEvent& e : r.events) {
        if (e.step < step || e.host_ms < host) std::abort();
        if ((e.type == REC_FILE_READ || e.type == REC_FILE_CREATE) && (e.name.empty() || e.name[0] != '\\'))
            std::abort();
        step = e.step;
        host = e.host_ms;
    }
    if (r.complete && (r.end_step < step || r.end_host_ms < host)) std::abort();
    return 0;
}
