// The recording writer and its checking reader (see recording.h and
// docs/recordings.md).
#include "machine/recording.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "machine/checked_bytes.h"
#include "machine/machine_state.h"

namespace {

// Longest text in bytes, kept by both sides: put_text cuts a longer string to this, and In::text
// refuses a larger count. It fits the 16-bit length prefix.
constexpr size_t MAX_TEXT = 4096;
constexpr uint32_t MAX_OPTIONS = 64;
// Upper bound the reader puts on the header length before it trusts it for the checksum and the
// header's own reader.
constexpr uint32_t MAX_HEADER = 64 * 1024;

// Appends n raw bytes. p must not point into *out, since the resize may move its storage. The test
// on n keeps a null data() of an empty source away from memcpy.
void put_bytes(std::vector<uint8_t>* out, const void* p, size_t n) {
    const size_t at = out->size();
    out->resize(at + n);
    if (n) std::memcpy(out->data() + at, p, n);
}
// Writes exactly sizeof(T) bytes, so the type of the argument is the file layout: widening a field
// passed here without a cast changes the format, and the matching get<T>() must change with it.
template <class T>
void put(std::vector<uint8_t>* out, T v) {
    put_bytes(out, &v, sizeof v);  // little-endian hosts
}
void put_text(std::vector<uint8_t>* out, const std::string& s) {
    const size_t n = std::min(s.size(), MAX_TEXT);
    put(out, uint16_t(n));
    put_bytes(out, s.data(), n);
}
// LEB128: seven bits a byte, lowest first, with the top bit set while more follow. 300 (12Ch)
// gives ACh, since the cast keeps only the low byte of v | 80h, then 02h. Zero still takes one
// byte.
void put_varint(std::vector<uint8_t>* out, uint64_t v) {
    while (v >= 0x80) {
        out->push_back(uint8_t(v | 0x80));
        v >>= 7;
    }
    out->push_back(uint8_t(v));
}

// Reader over a bounded span. A failed read shows in ok rather than in the returned value, so
// callers may take several fields in a row and test ok once before relying on them.
struct In : CheckedBytes {
    using CheckedBytes::CheckedBytes;
    template <class T>
    T get() {
        T v{};
        take(&v, sizeof v);
        return v;
    }
    std::string text() {
        const uint16_t n = get<uint16_t>();
        // The count is held against the remaining bytes before the string is built, so a false
        // length neither reads past the span nor allocates. This path moves p and left by hand
        // because it bypasses take().
        if (!ok || n > MAX_TEXT || n > left) {
            ok = false;
            return std::string();
        }
        std::string s(reinterpret_cast<const char*>(p), n);
        p += n;
        left -= n;
        return s;
    }
    uint64_t varint() {
        uint64_t v = 0;
        // Shifts 0, 7 ... 63 allow ten bytes, enough for 64 bits; a tenth byte that still has its
        // top bit set is refused. ACh 02h reads as 2Ch + (2 << 7) = 300.
        for (int shift = 0; shift < 64; shift += 7) {
            const uint8_t b = get<uint8_t>();
            if (!ok) return 0;
            v |= uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return v;
        }
        ok = false;
        return 0;
    }
};

uint32_t crc_of(const uint8_t* p, size_t n) { return uint32_t(crc32(0L, p, uInt(n))); }

// The checksummed body of the header. recording_parse reads these fields in this same order and
// refuses leftover bytes, so an added or moved field has to change in both places.
std::vector<uint8_t> header_bytes(const RecordingHeader& h) {
    std::vector<uint8_t> b;
    put_text(&b, h.engine);
    // The stored count is capped exactly as the loop below is; if the two differed, the reader
    // would take options for the program name or the reverse.
    put(&b, uint32_t(std::min<size_t>(h.options.size(), MAX_OPTIONS)));
    for (size_t i = 0; i < h.options.size() && i < MAX_OPTIONS; ++i) {
        put_text(&b, h.options[i].first);
        put_text(&b, h.options[i].second);
    }
    put_text(&b, h.program);
    put_text(&b, h.tail);
    put(&b, h.program_size);
    put_bytes(&b, h.program_sha256.data(), h.program_sha256.size());
    put(&b, h.start_unix);
    put(&b, h.clock_offset_ms);
    return b;
}

// Relies on the record types running without gaps from 0 to REC_LAST. They must also stay below
// 80h, the bit WHOLE_MS_FLAG uses.
bool valid_type(uint8_t t) { return t <= REC_LAST; }

// Set on the type byte when the host time follows as a LEB128 count of whole
// milliseconds after the previous record's (the window's clock); otherwise an
// f64 follows (the headless driver's simulated clock).
constexpr uint8_t WHOLE_MS_FLAG = 0x80;
// Exclusive limit for a whole-millisecond step. The writer falls back to an f64 from here on, and
// the reader rejects a larger count.
constexpr uint64_t MAX_MS_STEP = uint64_t(1) << 40;

}  // namespace

// Stored in each header and compared for equality by recording_parse, so a change of version,
// format number or even wording makes earlier recordings unreadable.
std::string recording_engine() {
    char text[64];
    std::snprintf(text, sizeof text, "Kelo %s, recording format %u", KELO_VERSION, RECORDING_FORMAT_VERSION);
    return text;
}

// The first entry with the key wins. A key present with an empty value returns that empty value,
// not the fallback.
std::string recording_option(const RecordingHeader& h, const std::string& key, const std::string& fallback) {
    for (const auto& [k, v] : h.options)
        if (k == key) return v;
    return fallback;
}

// Reached with a file still open only when close() was not called. Pending records are saved but
// no end mark is written, so the reader reports such a recording as cut off.
RecordingWriter::~RecordingWriter() {
    if (file_) {
        flush();
        std::fclose(file_);
    }
}

// Writes magic, format version, body length, body checksum and body, flushed at once so that even
// a run that ends early leaves a readable header. The version stands outside the checksummed body,
// which lets a reader name a foreign format before interpreting the rest.
bool RecordingWriter::open(const std::string& path, const RecordingHeader& header, std::string* error) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> out(RECORDING_MAGIC, RECORDING_MAGIC + sizeof RECORDING_MAGIC);
    const std::vector<uint8_t> body = header_bytes(header);
    put(&out, RECORDING_FORMAT_VERSION);
    put(&out, uint32_t(body.size()));
    put(&out, crc_of(body.data(), body.size()));
    put_bytes(&out, body.data(), body.size());
    if (std::fwrite(out.data(), 1, out.size(), file_) != out.size() || std::fflush(file_) != 0) {
        *error = "cannot write " + path;
        std::fclose(file_);
        file_ = nullptr;
        return false;
    }
    written_ = out.size();
    last_flush_ = std::chrono::steady_clock::now();
    return true;
}

// Encodes one event into pending_; the file is touched only when a flush is due. Steps and times
// are stored relative to the previous record, so events must be added in the order they are to be
// replayed.
void RecordingWriter::add(const RecordedEvent& e) {
    if (!file_) return;
    // A time earlier than the last one is raised to it, because the reader refuses a clock that
    // goes backwards. An earlier step is likewise stored as delta 0.
    const double host = std::max(e.host_ms, last_host_);
    const double ms_step = host - last_host_;
    // The compact form is used only if the reader's sum, last_host + ms, gives back exactly this
    // double. From 100.0 to 116.0 the step is the single byte 10h; to 116.5 the full f64 is
    // stored. The range test comes before the cast, which is undefined for a value too large for
    // uint64_t.
    const bool whole = ms_step == std::floor(ms_step) && ms_step < double(MAX_MS_STEP) &&
                       last_host_ + double(uint64_t(ms_step)) == host;
    pending_.push_back(uint8_t(e.type | (whole ? WHOLE_MS_FLAG : 0)));
    put_varint(&pending_, e.step >= last_step_ ? e.step - last_step_ : 0);
    last_step_ = std::max(last_step_, e.step);
    if (whole) {
        put_varint(&pending_, uint64_t(ms_step));
    } else {
        put(&pending_, host);
    }
    last_host_ = host;
    // Payloads carry no length of their own, so each case must match the reader's case for the
    // same type byte for byte; a mismatch would shift every later record in the chunk.
    switch (e.type) {
        case REC_KEY_PRESS:
            put(&pending_, e.character);
            put(&pending_, e.scan);
            put(&pending_, e.shift_flags);
            break;
        case REC_KEY_RELEASE:
            put(&pending_, e.scan);
            put(&pending_, e.shift_flags);
            break;
        case REC_FILE_READ:
            put_text(&pending_, e.name);
            put(&pending_, e.size);
            put_bytes(&pending_, e.sha256.data(), e.sha256.size());
            break;
        case REC_FILE_CREATE: put_text(&pending_, e.name); break;
        case REC_SHIFT:
        case REC_STICK_CONNECT: put(&pending_, uint8_t(e.value)); break;
        case REC_MOUSE_MOVE:
            put(&pending_, e.x);
            put(&pending_, e.y);
            break;
        case REC_MOUSE_BUTTONS: put(&pending_, e.value); break;
        case REC_STICK_AXIS:
            put(&pending_, uint8_t(e.x));
            put(&pending_, e.y);
            break;
        case REC_STICK_BUTTON:
            put(&pending_, uint8_t(e.x));
            put(&pending_, uint8_t(e.value));
            break;
        case REC_MENU_CLOSE: {
            std::vector<uint8_t> d = e.data;
            // Padded with zeros or cut to the fixed size, since the reader takes exactly
            // MENU_CLOSE_BYTES.
            d.resize(MENU_CLOSE_BYTES);
            put_bytes(&pending_, d.data(), d.size());
            break;
        }
        default: break;
    }
    // A chunk never grows past what the reader takes.
    if (pending_.size() > RECORDING_MAX_CHUNK / 2) flush();
}

// Limits how long records wait in memory when few arrive: pending ones go out once a second has
// passed since the last flush. The steady clock keeps changes of the calendar time out of this.
void RecordingWriter::poll() {
    if (!file_ || pending_.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_flush_ >= std::chrono::milliseconds(1000)) flush();
}

// Writes pending_ as one chunk: length, checksum, records. An empty buffer writes nothing, as the
// reader treats a chunk of length 0 as damage. failed_ is never cleared here, so one failed write
// makes every later flush, and close(), return false.
bool RecordingWriter::flush() {
    last_flush_ = std::chrono::steady_clock::now();
    if (!file_ || pending_.empty()) return !failed_;
    std::vector<uint8_t> head;
    put(&head, uint32_t(pending_.size()));
    put(&head, crc_of(pending_.data(), pending_.size()));
    if (std::fwrite(head.data(), 1, head.size(), file_) != head.size() ||
        std::fwrite(pending_.data(), 1, pending_.size(), file_) != pending_.size() || std::fflush(file_) != 0)
        failed_ = true;
    written_ += head.size() + pending_.size();
    pending_.clear();
    return !failed_;
}

// Adds the end mark that makes a recording complete, then closes the file. Clearing file_ keeps
// the destructor from closing it twice and turns later add() calls into no-ops; a second close()
// returns false.
bool RecordingWriter::close(uint64_t end_step, double end_host_ms) {
    if (!file_) return false;
    RecordedEvent end;
    end.type = REC_END;
    end.step = end_step;
    end.host_ms = end_host_ms;
    add(end);
    flush();
    // fclose comes first in the test so that the file is closed even after an earlier write
    // failed.
    const bool ok = std::fclose(file_) == 0 && !failed_;
    file_ = nullptr;
    return ok;
}

// Two kinds of bad input are told apart. A file that merely stops early returns true with a
// warning and the events of its whole chunks; a wrong checksum, an impossible length or a
// senseless record returns false. On false *out may already hold the header and some events, so
// callers must not use it.
bool recording_parse(const uint8_t* data, size_t size, Recording* out, std::string* error) {
    *out = Recording();
    if (size > RECORDING_MAX_BYTES) {
        *error = "recording too large";
        return false;
    }
    if (size < sizeof RECORDING_MAGIC + 4 ||
        std::memcmp(data, RECORDING_MAGIC, sizeof RECORDING_MAGIC) != 0) {
        *error = "not a Kelo recording";
        return false;
    }
    In in{data + sizeof RECORDING_MAGIC, size - sizeof RECORDING_MAGIC};
    const uint32_t version = in.get<uint32_t>();
    // Tested before the length and checksum are read, because another format may lay those out
    // differently.
    if (version != RECORDING_FORMAT_VERSION) {
        char text[120];
        std::snprintf(text, sizeof text, "recording format %u is not the format %u this Kelo replays",
                      version, RECORDING_FORMAT_VERSION);
        *error = text;
        return false;
    }
    const uint32_t header_length = in.get<uint32_t>();
    const uint32_t header_crc = in.get<uint32_t>();
    if (!in.ok || header_length > MAX_HEADER || header_length > in.left) {
        *error = "truncated recording (header)";
        return false;
    }
    if (crc_of(in.p, header_length) != header_crc) {
        *error = "damaged recording (header)";
        return false;
    }
    // A separate reader confined to the header's bytes: a wrong count inside it cannot run on into
    // the chunks.
    In h{in.p, header_length};
    in.p += header_length;
    in.left -= header_length;
    RecordingHeader& hd = out->header;
    hd.engine = h.text();
    const uint32_t options = h.get<uint32_t>();
    if (!h.ok || options > MAX_OPTIONS) {
        *error = "damaged recording (header)";
        return false;
    }
    for (uint32_t i = 0; i < options && h.ok; ++i) {
        std::string k = h.text();
        std::string v = h.text();
        hd.options.emplace_back(std::move(k), std::move(v));
    }
    hd.program = h.text();
    hd.tail = h.text();
    hd.program_size = h.get<uint64_t>();
    h.take(hd.program_sha256.data(), hd.program_sha256.size());
    hd.start_unix = h.get<uint64_t>();
    hd.clock_offset_ms = h.get<int32_t>();
    // Bytes left over mean the fields were not read as they were written, even though the checksum
    // matched.
    if (!h.ok || h.left != 0) {
        *error = "damaged recording (header)";
        return false;
    }
    if (hd.engine != recording_engine()) {
        *error = "the recording was made by another engine (" + hd.engine + ")";
        return false;
    }

    // The running step and time the deltas build on. They carry over from chunk to chunk, as the
    // writer's last_step_ and last_host_ do, so a chunk cannot be decoded alone.
    uint64_t step = 0;
    double last_host = 0.0;
    int chunk_number = 0;
    while (in.left > 0) {
        ++chunk_number;
        // Offset of the chunk's length field, taken before the reads below move on, for the error
        // messages.
        const size_t chunk_at = size - in.left;
        if (in.left < 8) {
            out->warning = "the recording is cut off after chunk " + std::to_string(chunk_number - 1);
            return true;
        }
        const uint32_t length = in.get<uint32_t>();
        const uint32_t crc = in.get<uint32_t>();
        // Tested before the cut-off check, so an absurd length counts as damage and not as a
        // recording that stops early.
        if (length == 0 || length > RECORDING_MAX_CHUNK) {
            *error = "damaged recording (chunk " + std::to_string(chunk_number) + " at byte " +
                     std::to_string(chunk_at) + ")";
            return false;
        }
        if (length > in.left) {
            out->warning = "the recording is cut off after chunk " + std::to_string(chunk_number - 1);
            return true;
        }
        // The checksum is computed only once the length is known to fit. A further whole chunk
        // after the end mark is damage too.
        if (crc_of(in.p, length) != crc || out->complete) {
            *error = "damaged recording (chunk " + std::to_string(chunk_number) + " at byte " +
                     std::to_string(chunk_at) + ")";
            return false;
        }
        In c{in.p, length};
        in.p += length;
        in.left -= length;
        while (c.left > 0) {
            RecordedEvent e;
            const uint8_t type = c.get<uint8_t>();
            e.type = uint8_t(type & ~WHOLE_MS_FLAG);
            const uint64_t delta = c.varint();
            // The unsigned sum may wrap on a huge delta; the result is then below step, which the
            // sane test catches.
            e.step = step + delta;
            if (type & WHOLE_MS_FLAG) {
                const uint64_t ms = c.varint();
                // -1.0 marks an oversized count: last_host starts at 0 and never falls, so the
                // value fails the test below.
                e.host_ms = ms < MAX_MS_STEP ? last_host + double(ms) : -1.0;
            } else {
                e.host_ms = c.get<double>();
            }
            // A NaN time fails too, since every comparison with it is false. complete is tested
            // here for records that follow the end mark within the same chunk.
            bool sane = c.ok && valid_type(e.type) && e.step >= step && e.host_ms >= last_host &&
                        e.host_ms < 1e13 && !out->complete;
            switch (e.type) {
                case REC_KEY_PRESS:
                    e.character = c.get<uint16_t>();
                    e.scan = c.get<int16_t>();
                    e.shift_flags = c.get<uint8_t>();
                    sane = sane && e.scan >= 0 && e.scan <= 0xFF;
                    break;
                case REC_KEY_RELEASE:
                    e.scan = c.get<int16_t>();
                    e.shift_flags = c.get<uint8_t>();
                    sane = sane && e.scan >= 0 && e.scan <= 0xFF;
                    break;
                case REC_FILE_READ:
                    e.name = c.text();
                    e.size = c.get<uint64_t>();
                    c.take(e.sha256.data(), e.sha256.size());
                    sane = sane && !e.name.empty() && e.name[0] == '\\';
                    break;
                case REC_FILE_CREATE:
                    e.name = c.text();
                    sane = sane && !e.name.empty() && e.name[0] == '\\';
                    break;
                case REC_SHIFT:
                    e.value = c.get<uint8_t>();
                    sane = sane && e.value <= 0x0F;
                    break;
                case REC_STICK_CONNECT:
                    e.value = c.get<uint8_t>();
                    sane = sane && e.value <= 1;
                    break;
                case REC_MOUSE_MOVE:
                    e.x = c.get<int16_t>();
                    e.y = c.get<int16_t>();
                    break;
                case REC_MOUSE_BUTTONS:
                    e.value = c.get<uint16_t>();
                    sane = sane && e.value <= 7;
                    break;
                case REC_STICK_AXIS:
                    e.x = c.get<uint8_t>();
                    e.y = c.get<int16_t>();
                    sane = sane && e.x <= 1;
                    break;
                case REC_STICK_BUTTON:
                    e.x = c.get<uint8_t>();
                    e.value = c.get<uint8_t>();
                    sane = sane && e.x <= 3 && e.value <= 1;
                    break;
                case REC_MENU_CLOSE:
                    e.data.resize(MENU_CLOSE_BYTES);
                    c.take(e.data.data(), e.data.size());
                    break;
                default: break;
            }
            // c.ok is tested again because the payload may have run out after sane was worked out.
            if (!c.ok || !sane) {
                *error = "damaged recording (chunk " + std::to_string(chunk_number) + " at byte " +
                         std::to_string(chunk_at) + ")";
                return false;
            }
            step = e.step;
            last_host = e.host_ms;
            // The end mark is kept out of events; its step and time go into their own fields.
            // These are read before the other branch moves e away.
            if (e.type == REC_END) {
                out->complete = true;
                out->end_step = e.step;
                out->end_host_ms = e.host_ms;
            } else {
                out->events.push_back(std::move(e));
            }
        }
    }
    if (!out->complete)
        out->warning =
            "the recording is cut off after chunk " + std::to_string(chunk_number) + " (no end mark)";
    return true;
}

// Reads the whole file and parses it, then loads the start state if the header names one. A
// recording that is only cut off passes the parse and still needs its state.
bool recording_read_file(const std::string& path, Recording* out, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        // Checked before each append, so an oversized file is given up without being held in
        // memory whole.
        if (bytes.size() + got > RECORDING_MAX_BYTES) {
            std::fclose(f);
            *error = "recording too large";
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    std::fclose(f);
    if (!recording_parse(bytes.data(), bytes.size(), out, error)) return false;
    const std::string state = recording_option(out->header, "state");
    if (state.empty()) return true;
    const size_t slash = path.find_last_of('/');
    // The state lies in the recording's own folder: "runs/a.rec" with the option "a.state" gives
    // "runs/a.state", and a path without a slash gives the bare name.
    const std::string beside = slash == std::string::npos ? state : path.substr(0, slash + 1) + state;
    std::vector<uint8_t> bytes_of_state;
    // The name comes out of the recording, so it must be a plain file name: a slash, "." or ".."
    // is refused before anything is opened. A refused name, a file that does not open and one over
    // STATE_MAX_BYTES all end in the same message.
    bool read = state.find('/') == std::string::npos && state != "." && state != "..";
    if (read) {
        FILE* s = std::fopen(beside.c_str(), "rb");
        read = s != nullptr;
        while (s && (got = std::fread(buffer, 1, sizeof buffer, s)) > 0 && read) {
            if (bytes_of_state.size() + got > STATE_MAX_BYTES) read = false;
            bytes_of_state.insert(bytes_of_state.end(), buffer, buffer + got);
        }
        if (s) std::fclose(s);
    }
    if (!read) {
        *error = "the start state " + state + " of the recording is missing";
        return false;
    }
    // Replay needs the very state the recording began from, so the digest is compared as hex text
    // with the header's option. start_state is filled only after it matches.
    if (sha256_hex(sha256_of(bytes_of_state.data(), bytes_of_state.size())) !=
        recording_option(out->header, "state-sha256")) {
        *error = "the start state " + state + " is not the one the recording was made from";
        return false;
    }
    out->start_state = std::move(bytes_of_state);
    return true;
}
