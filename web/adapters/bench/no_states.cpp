// The headless driver that the browser's kelo-bench runs can also save states
// and record a run; the benchmark asks for neither, and the browser build has
// no nettle (the states' SHA-256) or zlib (the recordings' CRC). These
// definitions stand in for the two: a program has no state identity beyond
// its name and tail, and a recording cannot be opened.
#include "machine/machine_state.h"
#include "machine/recording.h"

bool state_identity_of(const std::string&, const std::string&, StateIdentity*) { return false; }

RecordingWriter::~RecordingWriter() = default;

bool RecordingWriter::open(const std::string&, const RecordingHeader&, std::string* error) {
    *error = "recordings are not part of the browser build";
    return false;
}
void RecordingWriter::add(const RecordedEvent&) {}
void RecordingWriter::poll() {}
bool RecordingWriter::close(uint64_t, double) { return false; }
