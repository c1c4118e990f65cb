// The save-state writer and its checking reader (see machine_state.h and
// docs/save-states.md). One list of fields, state_fields(), serves both
// directions, so the writer and the reader cannot drift apart.
#include "machine/machine_state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "audio/speaker.h"
#include "machine/checked_bytes.h"
#include "machine/ems.h"
#include "machine/file_table.h"
#include "machine/host_files.h"

// A field added to the machine must be added to the state as well (and the
// format version raised): this fails to compile until it is, unless the new
// field fits into padding (as joy_connected did), so look at machine_fields()
// after every change of the record. Only on 64-bit hosts, where the record's
// size is this one (8 bytes more since the CPU keeps its interpreter state in
// CpuCore::interp, a move of fields the state writes one by one).
static_assert(sizeof(void*) != 8 || sizeof(Machine) == 1057304,
              "the Machine record changed: add the field to machine_fields() and raise STATE_FORMAT_VERSION");

namespace {

// Each tag is exactly four bytes without a terminating 0, so tags are compared with memcmp, never
// as C strings; the shorter ones are padded with a blank.
constexpr char TAG_HEAD[4] = {'H', 'E', 'A', 'D'};
constexpr char TAG_CPU[4] = {'C', 'P', 'U', ' '};
constexpr char TAG_MEMORY[4] = {'M', 'E', 'M', ' '};
constexpr char TAG_MACHINE[4] = {'M', 'A', 'C', 'H'};
constexpr char TAG_EMS[4] = {'E', 'M', 'S', ' '};
constexpr char TAG_FILES[4] = {'F', 'I', 'L', 'E'};
constexpr char TAG_DIRECTORY[4] = {'D', 'I', 'R', ' '};
constexpr char TAG_DRIVER[4] = {'D', 'R', 'V', 'R'};
constexpr char TAG_END[4] = {'E', 'N', 'D', '!'};

// Upper bounds for lengths and counts read from a state. They are tested before storage is sized
// by the number, so a damaged count cannot ask for a huge allocation.
constexpr size_t MAX_TEXT = 4096;
constexpr size_t MAX_FIND_ENTRIES = 65536;
constexpr uint32_t MAX_EMS_SLOTS = EMS_MAX_HANDLE_SLOTS_BEFORE_GROWTH + EMS_HANDLE_GROWTH;

// Little-endian bytes out.
struct Writer {
    std::vector<uint8_t>* out;
    template <class T>
    void v(const T& x) {
        // Refusing structs and pointers at compile time makes callers write a record member by
        // member, which keeps padding bytes and host addresses out of the state.
        static_assert(std::is_arithmetic_v<T>);
        bytes(&x, sizeof(T));  // the hosts Kelo runs on are little-endian
    }
    void bytes(const void* p, size_t n) {
        const size_t at = out->size();
        out->resize(at + n);
        // For n = 0 the vector may still be empty and its data() null, which memcpy must not be
        // given even for a length of 0.
        if (n) std::memcpy(out->data() + at, p, n);
    }
    void text(const std::string& s) {
        // The length goes first as 32 bits, then the characters without a terminator: "AB" becomes
        // 02 00 00 00 41 42.
        v(uint32_t(s.size()));
        bytes(s.data(), s.size());
    }
};

// Bytes in, every read checked against what is left (see CheckedBytes).
struct Reader : CheckedBytes {
    using CheckedBytes::CheckedBytes;
    // The members carry the same names as those of Writer, so one field list template compiles for
    // both directions; here the argument is filled instead of read.
    template <class T>
    void v(T& x) {
        static_assert(std::is_arithmetic_v<T>);
        take(&x, sizeof(T));
    }
    void bytes(void* to, size_t n) { take(to, n); }
    void text(std::string& s) {
        uint32_t n = 0;
        v(n);
        // n is compared with left before p moves, so the string cannot reach past the section. The
        // two lines after the assign do by hand the advance that a checked read would otherwise
        // do.
        if (n > MAX_TEXT || n > left) {
            ok = false;
            return;
        }
        s.assign(reinterpret_cast<const char*>(p), n);
        p += n;
        left -= n;
    }
};

// In this and the other field lists Io is a Writer or a Reader, and the order and the types of the
// calls are the file layout. Swapping two lines still round-trips within one build but misreads
// states written before, so it needs a new format version.
template <class Io, class T>
void rgb_fields(Io& io, T& c) {
    io.v(c.red);
    io.v(c.green);
    io.v(c.blue);
}

template <class Io, class K>
void key_fields(Io& io, K& k) {
    io.v(k.character);
    io.v(k.scan);
}

// The CPU as a step leaves it: the interpreter's bunch fields and opcode
// table are caches, 0 and rebuilt outside a run; the hooks belong to the
// running program.
template <class Io, class C>
void cpu_fields(Io& io, C& c) {
    for (auto& r : c.regs) io.v(r);
    for (auto& r : c.sregs) io.v(r);
    io.v(c.ip);
    io.v(c.flags);
    io.v(c.interp.arith.result);
    io.v(c.interp.arith.carry);
    io.v(c.interp.arith.of_a);
    io.v(c.interp.arith.of_b);
    io.v(c.interp.arith.af);
    io.v(c.seg_override);
    io.v(c.halted);
    io.v(c.hold_count);
    io.v(c.step_count);
    io.v(c.irq_count);
    // The whole queue is stored whatever irq_count says, so the CPU section has one fixed length
    // and state_load can insist that nothing is left over.
    io.bytes(c.irq_queue, sizeof c.irq_queue);
}

// What DOS keeps for the running program: its handle table, the memory
// arena, the error and return codes and the console's pending input. The
// console hooks belong to the driver.
template <class Io, class D>
void dos_fields(Io& io, D& d) {
    for (auto& h : d.handles) {
        io.v(h.kind);
        io.v(h.file);
    }
    for (auto& r : d.file_refs) io.v(r);
    io.v(d.psp_segment);
    io.v(d.arena_first);
    io.v(d.arena_end);
    io.v(d.last_error);
    io.v(d.return_code);
    io.v(d.exited);
    io.v(d.break_check);
    io.v(d.pending_scan);
    io.v(d.has_pending_scan);
    io.v(d.waiting);
    io.v(d.line_length);
    io.bytes(d.con_line, sizeof d.con_line);
    io.v(d.con_line_length);
    io.v(d.con_line_position);
    io.v(d.con_line_open);
    io.v(d.con_raw);
    io.v(d.day_base);
}

// The DOS handles must lead to the open files the state holds, and each
// file's count of handles must be the number that lead to it.
bool dos_sane(const DosState& d, const std::vector<OpenFileRecord>& files) {
    // File numbers start at 1, hence the extra element; refs[0] stays 0 and the comparison below
    // demands the same of file_refs[0].
    uint16_t refs[DOS_FILE_SLOTS + 1] = {};
    for (const DosHandle& h : d.handles) {
        if (h.kind > DOS_HANDLE_FILE) return false;
        if (h.kind != DOS_HANDLE_FILE) continue;
        if (h.file < 1 || h.file > DOS_FILE_SLOTS) return false;
        bool open = false;
        for (const OpenFileRecord& f : files) open = open || f.handle == h.file;
        if (!open) return false;
        refs[h.file]++;
    }
    // Two handles that both lead to file 3 need file_refs[3] to be 2. With a smaller stored count
    // the file could be closed while a handle still leads to it; with a larger one it could stay
    // open after its last handle is gone.
    if (std::memcmp(refs, d.file_refs, sizeof refs) != 0) return false;
    if (d.exited > 1 || d.has_pending_scan > 1 || d.waiting > 1 || d.con_line_open > 1 || d.con_raw > 1)
        return false;
    // Position at most length, and length at most the buffer: the part of the line still to be
    // read then always lies inside con_line.
    if (d.con_line_length > sizeof d.con_line || d.con_line_position > d.con_line_length) return false;
    return d.line_length <= DOS_LINE_MAX + 1;
}

// Everything of the machine record but the CPU and the EMS page storage.
template <class Io, class M>
void machine_fields(Io& io, M& m) {
    io.v(m.clock_offset_ms);
    io.v(m.elapsed_ms);
    io.v(m.glyph_width);
    io.v(m.glyph_height);
    io.v(m.font_follows_mode);
    io.bytes(m.glyphs, sizeof m.glyphs);
    io.v(m.blink_enabled);
    io.v(m.charset_locked);
    io.v(m.palette_locked);
    for (auto& c : m.dac) rgb_fields(io, c);
    io.bytes(m.palette, sizeof m.palette);
    io.v(m.border);
    for (auto& c : m.palette_argb) io.v(c);
    io.v(m.repeat_delay_ms);
    io.v(m.repeat_interval_ms);
    io.v(m.press_time_ms);
    key_fields(io, m.held_key);
    io.v(m.repeat_started);
    for (auto& k : m.key_buffer) key_fields(io, k);
    io.v(m.shift_flags);
    io.bytes(m.joy_axis, sizeof m.joy_axis);
    io.bytes(m.joy_countdown, sizeof m.joy_countdown);
    io.v(m.mouse_buttons);
    io.v(m.mouse_x);
    io.v(m.mouse_y);
    io.v(m.mouse_motion_x);
    io.v(m.mouse_motion_y);
    io.v(m.crt_status);
    io.v(m.color_select);
    io.v(m.crt_index);
    io.v(m.pit2_phase);
    io.v(m.pit2_divisor);
    io.v(m.port61);
    io.v(m.joy_port);
    io.v(m.joy_connected);
    io.v(m.dta_address);
    // ems_handles and ems_handle_slots are left out on purpose: the EMS section carries the table
    // and state_load sets both when it commits. The page total and the mapping arrays are here, so
    // this section must be read before read_ems, which checks against them.
    io.v(m.ems_total_pages);
    for (auto& h : m.ems_map_handle) io.v(h);
    for (auto& p : m.ems_map_page) io.v(p);
    io.v(m.ems_frame_segment);
    io.v(m.idle_detect_off);
    io.v(m.blink_frozen);
    io.v(m.blink_half_period_ms);
    io.v(m.video_mode);
    io.v(m.idle_last_time);
    io.v(m.idle_poll_count);
    io.v(m.input_wait);
    dos_fields(io, m.dos);
}

// Values a machine can hold; anything else is a damaged or forged state.
bool machine_sane(const Machine& m) {
    // The 4096 bytes of glyphs give 256 characters 16 one-byte rows each, so a greater height has
    // no room there.
    if (m.glyph_width != 8 || m.glyph_height < 1 || m.glyph_height > 16) return false;
    if (m.repeat_delay_ms < 0 || m.repeat_interval_ms < 0 || m.blink_half_period_ms < 0) return false;
    if (m.dta_address >= RAM_SIZE || m.input_wait > 1) return false;
    // A thousand years at most; also refuses NaN.
    if (!(m.elapsed_ms >= 0.0 && m.elapsed_ms < STATE_MAX_CLOCK_MS)) return false;
    // NO_KEY (-1) is the lowest scan code accepted, both for the held key and for an empty buffer
    // slot.
    if (m.held_key.scan < NO_KEY) return false;
    for (const KeyEntry& k : m.key_buffer)
        if (k.scan < NO_KEY) return false;
    return true;
}

void append(std::vector<uint8_t>* out, const void* p, size_t n) {
    const size_t at = out->size();
    out->resize(at + n);
    if (n) std::memcpy(out->data() + at, p, n);
}

// A section is the tag, a 32-bit body length and the body, so a 10-byte body adds 18 bytes to the
// file and the bodiless end section adds 8.
void put_section(std::vector<uint8_t>* out, const char tag[4], const std::vector<uint8_t>& body) {
    append(out, tag, 4);
    const uint32_t length = uint32_t(body.size());
    append(out, &length, sizeof length);
    append(out, body.data(), body.size());
}

// state_save and state_digest fill this by position. taken and steps have the same type, so
// exchanging them here would compile and silently swap the two values.
struct Header {
    std::string engine, world;
    Sha256Digest program{};
    uint64_t taken = 0, steps = 0;
};

template <class Io, class H>
void header_fields(Io& io, H& h) {
    io.text(h.engine);
    io.text(h.world);
    io.bytes(h.program.data(), h.program.size());
    io.v(h.taken);
    io.v(h.steps);
}

// The sections of a state, in file order.
struct Sections {
    // Each Reader is a view into the caller's bytes and not a copy, so the data handed to
    // split_sections must outlive the Sections.
    Reader head{nullptr, 0}, cpu{nullptr, 0}, memory{nullptr, 0}, machine{nullptr, 0}, ems{nullptr, 0},
        files{nullptr, 0}, directory{nullptr, 0}, driver{nullptr, 0};
};

// Checks the magic, the version and the framing of all sections before the content of one is
// looked at. On success each slot of s covers exactly one section body; on failure error is set,
// and slots already filled must not be used.
bool split_sections(const uint8_t* data, size_t size, Sections* s, std::string* error) {
    if (size > STATE_MAX_BYTES) {
        *error = "state file too large";
        return false;
    }
    // The size is tested first, so that memcmp and the version read below stay inside the data.
    if (size < sizeof STATE_MAGIC + 4 || std::memcmp(data, STATE_MAGIC, sizeof STATE_MAGIC) != 0) {
        *error = "not a Kelo state file";
        return false;
    }
    Reader r{data + sizeof STATE_MAGIC, size - sizeof STATE_MAGIC};
    uint32_t version = 0;
    r.v(version);
    if (version != STATE_FORMAT_VERSION) {
        char text[120];
        std::snprintf(text, sizeof text, "state file format %u is not the format %u this Kelo reads", version,
                      STATE_FORMAT_VERSION);
        *error = text;
        return false;
    }
    const char* order[] = {TAG_HEAD,  TAG_CPU,       TAG_MEMORY, TAG_MACHINE, TAG_EMS,
                           TAG_FILES, TAG_DIRECTORY, TAG_DRIVER, TAG_END};
    Reader* slots[] = {&s->head,  &s->cpu,       &s->memory, &s->machine, &s->ems,
                       &s->files, &s->directory, &s->driver, nullptr};
    for (size_t i = 0; i < std::size(order); ++i) {
        char tag[4];
        uint32_t length = 0;
        r.bytes(tag, 4);
        r.v(length);
        // r.ok comes first because tag may not have been filled after a failed read. The right tag
        // with a length beyond the remaining bytes is reported as truncated, for instance 200
        // announced with 100 left; a wrong tag is reported as damaged.
        if (!r.ok || std::memcmp(tag, order[i], 4) != 0 || length > r.left) {
            *error =
                r.ok && std::memcmp(tag, order[i], 4) == 0 ? "truncated state file" : "damaged state file";
            if (!r.ok) *error = "truncated state file";
            return false;
        }
        // The end tag has no slot: it only proves that the file was written to its end.
        if (slots[i]) *slots[i] = Reader{r.p, length};
        r.p += length;
        r.left -= length;
    }
    if (r.left != 0) {
        *error = "damaged state file: bytes after its end";
        return false;
    }
    return true;
}

// The engine text is compared whole, so a state from a different Kelo version is refused even when
// the format number is the same. The world must match by name and tail, and also by the digest of
// the program file.
bool check_header(const Header& h, const StateIdentity& id, std::string* error) {
    if (h.engine != state_engine()) {
        *error = "the state was made by another engine (" + h.engine + ")";
        return false;
    }
    if (h.world != id.world || h.program != id.program_sha256) {
        *error = "the state belongs to another world (" + h.world + ")";
        return false;
    }
    return true;
}

// A machine being loaded, with EMS storage of its own until it is taken over.
struct StagedEms {
    std::vector<EmsHandle> handles;
    // Frees whatever read_ems had built when a load stops halfway. h.pages can be null while
    // pages_allocated is already set, namely when its allocation failed, hence the test before the
    // loop.
    ~StagedEms() {
        for (EmsHandle& h : handles) {
            if (h.pages)
                for (uint32_t p = 0; p < h.pages_allocated; ++p) std::free(h.pages[p]);
            std::free(h.pages);
        }
    }
};

bool read_ems(Reader& r, const Machine& staged, StagedEms* ems) {
    uint32_t slots = 0;
    r.v(slots);
    if (!r.ok || slots > MAX_EMS_SLOTS) return false;
    ems->handles.assign(slots, EmsHandle{nullptr, 0, 0, 0});
    uint32_t allocated_total = 0;
    for (EmsHandle& h : ems->handles) {
        r.v(h.in_use);
        uint16_t allocated = 0;
        r.v(allocated);
        // A free slot must state 0 pages, just as write_ems stores it; otherwise pages would
        // belong to a handle nobody can release.
        if (!r.ok || h.in_use > 1 || (!h.in_use && allocated != 0)) return false;
        allocated_total += allocated;
        // The running total is checked at each handle, before its page table is allocated, so all
        // handles together never exceed the machine's expanded memory.
        if (allocated_total > staged.ems_total_pages) return false;
        h.pages_allocated = allocated;
        if (allocated) {
            // calloc leaves every page pointer null. That is how a page without storage is marked,
            // and it lets the destructor walk the whole table even if reading stops at the first
            // page.
            h.pages = static_cast<uint8_t**>(std::calloc(allocated, sizeof(uint8_t*)));
            if (!h.pages) return false;
        }
        for (uint32_t p = 0; p < allocated; ++p) {
            uint8_t stored = 0;
            r.v(stored);
            if (!r.ok || stored > 1) return false;
            if (!stored) continue;
            // Tested before the allocation, so a flag without its data costs no memory.
            if (r.left < EMS_PAGE_BYTES) return false;
            h.pages[p] = static_cast<uint8_t*>(std::malloc(EMS_PAGE_BYTES));
            if (!h.pages[p]) return false;
            r.bytes(h.pages[p], EMS_PAGE_BYTES);
            h.pages_stored++;
        }
    }
    if (!r.ok || r.left != 0) return false;
    // Every mapped frame page must lead to a handle in use and to one of its pages: a handle with
    // 4 pages allows 0 to 3. A slot of -1 means nothing is mapped, and its page number is then not
    // looked at.
    for (int i = 0; i < EMS_FRAME_PAGES; ++i) {
        const int16_t slot = staged.ems_map_handle[i];
        if (slot == -1) continue;
        if (slot < 0 || uint32_t(slot) >= slots || !ems->handles[size_t(slot)].in_use ||
            staged.ems_map_page[i] >= ems->handles[size_t(slot)].pages_allocated)
            return false;
    }
    return true;
}

// Free slots are written too, as two zero values, because ems_map_handle refers to handles by
// their slot number and skipping one would shift those after it. A handle with 2 pages of which
// one has storage takes 5 bytes plus that page: in-use flag, 16-bit count and two stored flags.
void write_ems(Writer& w, const Machine& m) {
    w.v(uint32_t(m.ems_handle_slots));
    for (int i = 0; i < m.ems_handle_slots; ++i) {
        const EmsHandle& h = m.ems_handles[i];
        w.v(h.in_use);
        w.v(uint16_t(h.in_use ? h.pages_allocated : 0));
        if (!h.in_use) continue;
        for (uint32_t p = 0; p < h.pages_allocated; ++p) {
            const uint8_t* page = h.pages ? h.pages[p] : nullptr;
            w.v(uint8_t(page != nullptr));
            if (page) w.bytes(page, EMS_PAGE_BYTES);
        }
    }
}

// The speaker sounds what the loaded ports say, not what the machine before
// the load was playing: the changes still queued are dropped.
void speaker_follow_ports(const Machine* m) {
    {
        // The inner block releases the lock before speaker_tone or speaker_silence runs, so
        // neither is called with it held.
        std::lock_guard<std::mutex> guard(g_speaker.lock);
        g_speaker.count = 0;
    }
    // Bit 0 of port 61h gates timer channel 2 and bit 1 lets its output through to the speaker; a
    // tone sounds only with both set.
    if ((m->port61 & 3) == 3) {
        speaker_tone(m->cpu.step_count, m->pit2_divisor);
    } else {
        speaker_silence(m->cpu.step_count);
    }
}

// Writes the magic, the version and then the sections in the order split_sections expects; one
// body vector is reused and must be cleared between sections. The file records are collected first
// because that can fail, and out is still untouched then.
bool build_state(const Machine* m, const Header& header, const std::vector<uint8_t>& driver,
                 std::vector<uint8_t>* out, std::string* error) {
    std::vector<OpenFileRecord> files;
    if (!file_table_records(&files, error, sha256_of_fd)) return false;
    const DosDirectorySnapshot dir = dos_directory_snapshot();
    Machine& mm = const_cast<Machine&>(*m);  // the writer only reads through it
    out->clear();
    out->reserve(RAM_SIZE + 64 * 1024);
    append(out, STATE_MAGIC, sizeof STATE_MAGIC);
    Writer top{out};
    top.v(STATE_FORMAT_VERSION);
    std::vector<uint8_t> body;
    Writer w{&body};
    Header h = header;
    header_fields(w, h);
    put_section(out, TAG_HEAD, body);
    body.clear();
    cpu_fields(w, mm.cpu);
    put_section(out, TAG_CPU, body);
    // One byte more than RAM_SIZE is stored, and state_load accepts no other length for this
    // section.
    body.assign(m->cpu.ram, m->cpu.ram + RAM_SIZE + 1);
    put_section(out, TAG_MEMORY, body);
    body.clear();
    machine_fields(w, mm);
    // step_sound_off is a global outside the Machine record, so it is added behind the fields here
    // and read back separately, as one byte, in state_load.
    w.v(step_sound_off);
    put_section(out, TAG_MACHINE, body);
    body.clear();
    write_ems(w, *m);
    put_section(out, TAG_EMS, body);
    body.clear();
    w.v(uint32_t(files.size()));
    for (OpenFileRecord& f : files) {
        // The casts fix the stored width, 16 bits for the handle and 8 for the flag; state_load
        // reads them into variables of exactly these types.
        w.v(uint16_t(f.handle));
        w.text(f.dos_path);
        w.v(uint8_t(f.writable));
        w.v(f.position);
        w.v(f.size);
        w.bytes(f.sha256.data(), f.sha256.size());
    }
    put_section(out, TAG_FILES, body);
    body.clear();
    w.text(dir.dos_dir);
    w.v(uint32_t(dir.find_list.size()));
    for (const FindEntry& e : dir.find_list) {
        // state_load counts 26 bytes for each entry when it checks the list length, so a change to
        // these five values must change that number as well.
        w.v(e.attribute);
        w.v(e.time);
        w.v(e.date);
        w.v(e.size);
        w.bytes(e.name, sizeof e.name);
    }
    w.v(uint32_t(dir.find_cursor));
    put_section(out, TAG_DIRECTORY, body);
    // The driver's bytes are carried as they are; nothing here looks inside them, and state_load
    // hands them back unchanged.
    put_section(out, TAG_DRIVER, driver);
    put_section(out, TAG_END, {});
    return true;
}

}  // namespace

// This text is stored in the header and compared by check_header, so rewording it makes existing
// states unloadable.
std::string state_engine() {
    char text[64];
    std::snprintf(text, sizeof text, "Kelo %s, state format %u", KELO_VERSION, STATE_FORMAT_VERSION);
    return text;
}

// Only the letters a to z of the program name are raised, while the tail keeps its case:
// "game.exe" with the tail "town" gives "GAME.EXE town". A different tail therefore counts as a
// different world.
StateIdentity state_identity(const std::string& program_name, const std::string& tail,
                             const Sha256Digest& digest) {
    StateIdentity id;
    id.world = program_name;
    for (char& c : id.world)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (!tail.empty()) id.world += " " + tail;
    id.program_sha256 = digest;
    return id;
}

// Reads the program file to hash it and returns false, with id unchanged, if that fails. Only the
// part of the path after the last slash enters the identity, so moving the program to another
// directory keeps its states usable.
bool state_identity_of(const std::string& program_path, const std::string& tail, StateIdentity* id) {
    Sha256Digest digest;
    if (!sha256_of_file(program_path, &digest, nullptr)) return false;
    const size_t slash = program_path.find_last_of('/');
    *id = state_identity(program_path.substr(slash == std::string::npos ? 0 : slash + 1), tail, digest);
    return true;
}

bool state_save(const Machine* m, const StateIdentity& id, const std::vector<uint8_t>& driver,
                uint64_t taken_unix, std::vector<uint8_t>* out, std::string* error) {
    Header h{state_engine(), id.world, id.program_sha256, taken_unix, m->cpu.step_count};
    return build_state(m, h, driver, out, error);
}

bool state_digest(const Machine* m, const std::vector<uint8_t>& driver, Sha256Digest* digest,
                  std::string* error) {
    std::vector<uint8_t> bytes;
    // The time taken is fixed at 0 so that digests of the same machine made at different moments
    // agree. The step count still matters, since the CPU section contains it.
    Header h{state_engine(), "", {}, 0, 0};
    if (!build_state(m, h, driver, &bytes, error)) return false;
    *digest = sha256_of(bytes.data(), bytes.size());
    return true;
}

// The framing of the whole state is checked, but neither its identity nor the other sections'
// contents; good framing here does not mean state_load will accept it.
bool state_driver_bytes(const uint8_t* data, size_t size, std::vector<uint8_t>* driver, std::string* error) {
    Sections s;
    if (!split_sections(data, size, &s, error)) return false;
    driver->assign(s.driver.p, s.driver.p + s.driver.left);
    return true;
}

// check_header is not called, so the header of a state that belongs to another program can still
// be shown.
bool state_peek(const uint8_t* data, size_t size, StateInfo* info, std::string* error) {
    Sections s;
    if (!split_sections(data, size, &s, error)) return false;
    Header h;
    header_fields(s.head, h);
    if (!s.head.ok || s.head.left != 0) {
        *error = "damaged state file (header)";
        return false;
    }
    *info = StateInfo{h.engine, h.world, h.taken, h.steps};
    return true;
}

// Works on just the beginning of a state, as long as the head section is there in full. Unlike
// state_peek it does not walk the later sections, so a file cut off further on goes unnoticed.
bool state_peek_header(const uint8_t* data, size_t size, StateInfo* info, std::string* error) {
    // The 12 bytes are the version, the tag and the length of the first section, 4 bytes each.
    if (size < sizeof STATE_MAGIC + 12 || std::memcmp(data, STATE_MAGIC, sizeof STATE_MAGIC) != 0) {
        *error = "not a Kelo state file";
        return false;
    }
    Reader r{data + sizeof STATE_MAGIC, size - sizeof STATE_MAGIC};
    uint32_t version = 0, length = 0;
    char tag[4];
    r.v(version);
    r.bytes(tag, 4);
    r.v(length);
    if (!r.ok || version != STATE_FORMAT_VERSION || std::memcmp(tag, TAG_HEAD, 4) != 0 || length > r.left) {
        *error = "damaged state file (header)";
        return false;
    }
    Reader head{r.p, length};
    Header h;
    header_fields(head, h);
    if (!head.ok || head.left != 0) {
        *error = "damaged state file (header)";
        return false;
    }
    *info = StateInfo{h.engine, h.world, h.taken, h.steps};
    return true;
}

// Works in three stages: everything is read and checked in a staged copy, then the host's
// directory and files are switched over, and last the machine is replaced. Steps that can fail
// belong before the last stage, because until then m and driver are unchanged and a refused state
// leaves the running program as it was.
bool state_load(Machine* m, const StateIdentity& id, const uint8_t* data, size_t size,
                std::vector<uint8_t>* driver, std::string* error) {
    Sections s;
    if (!split_sections(data, size, &s, error)) return false;
    Header h;
    header_fields(s.head, h);
    if (!s.head.ok || s.head.left != 0) {
        *error = "damaged state file (header)";
        return false;
    }
    if (!check_header(h, id, error)) return false;

    auto damaged = [&](const char* what) {
        *error = std::string("damaged state file (") + what + ")";
        return false;
    };
    // The running machine's hooks and caches, with the state's fields over them.
    std::unique_ptr<Machine> staged(new Machine(*m));
    cpu_fields(s.cpu, staged->cpu);
    const CpuCore& c = staged->cpu;
    // ok turns false when the section is too short and left stays above 0 when it is too long, so
    // together they demand the exact length. The same pair closes the other sections read field by
    // field.
    if (!s.cpu.ok || s.cpu.left != 0 || c.seg_override > 4 || c.halted > 1 || c.hold_count < 0 ||
        c.irq_count < 0 || c.irq_count > 256)
        return damaged("CPU");
    if (s.memory.left != RAM_SIZE + 1) return damaged("memory");
    s.memory.bytes(staged->cpu.ram, RAM_SIZE + 1);
    const uint16_t total_pages = m->ems_total_pages;
    machine_fields(s.machine, *staged);
    uint8_t step_sound = 0;
    s.machine.v(step_sound);
    if (!s.machine.ok || s.machine.left != 0 || step_sound > 1 || !machine_sane(*staged))
        return damaged("machine");
    // The staged total came from the file and m's from the running configuration. Only after this
    // comparison is the limit that read_ems applies the real one.
    if (staged->ems_total_pages != total_pages) {
        *error = "the state was taken with another expanded-memory size";
        return false;
    }
    StagedEms ems;
    if (!read_ems(s.ems, *staged, &ems)) return damaged("expanded memory");

    std::vector<OpenFileRecord> files;
    uint32_t count = 0;
    s.files.v(count);
    if (count > uint32_t(FILE_TABLE_MAX_SLOTS)) return damaged("open files");
    // A failed read leaves ok false and ends the loop, so a short section is not read count times
    // over.
    for (uint32_t i = 0; i < count && s.files.ok; ++i) {
        OpenFileRecord f;
        uint16_t handle = 0;
        s.files.v(handle);
        f.handle = handle;
        s.files.text(f.dos_path);
        uint8_t writable = 0;
        s.files.v(writable);
        f.writable = writable == 1;
        s.files.v(f.position);
        s.files.v(f.size);
        s.files.bytes(f.sha256.data(), f.sha256.size());
        // The path must start at the root of the drive, so which file it names does not depend on
        // the current directory being restored.
        if (f.handle < 1 || f.handle > FILE_TABLE_MAX_SLOTS || f.dos_path.empty() || f.dos_path[0] != '\\' ||
            writable > 1)
            return damaged("open files");
        files.push_back(std::move(f));
    }
    if (!s.files.ok || s.files.left != 0) return damaged("open files");
    // This needs both the handles from the machine section and the finished file list, so it
    // cannot move up to the other machine checks.
    if (!dos_sane(staged->dos, files)) return damaged("DOS handles");

    DosDirectorySnapshot dir;
    s.directory.text(dir.dos_dir);
    uint32_t entries = 0;
    s.directory.v(entries);
    // Checked before the resize: 1000 entries need 26000 bytes still in the section, so the list
    // never grows beyond what the data can fill.
    if (!s.directory.ok || entries > MAX_FIND_ENTRIES || size_t(entries) * 26 > s.directory.left)
        return damaged("directory");
    dir.find_list.resize(entries);
    for (FindEntry& e : dir.find_list) {
        s.directory.v(e.attribute);
        s.directory.v(e.time);
        s.directory.v(e.date);
        s.directory.v(e.size);
        s.directory.bytes(e.name, sizeof e.name);
        // The terminator is forced, because a name filling the whole array would otherwise run on
        // past it when used as a C string.
        e.name[sizeof e.name - 1] = 0;
    }
    uint32_t cursor = 0;
    s.directory.v(cursor);
    // A cursor equal to entries is valid and stands behind the last entry; only a greater one is
    // refused.
    if (!s.directory.ok || s.directory.left != 0 || cursor > entries ||
        dir.dos_dir.size() > DOS_DIRECTORY_MAX)
        return damaged("directory");
    dir.find_cursor = cursor;

    // The handle table is allocated before the host side is touched, so running out of memory
    // cannot leave the directory or the files switched. With no handles it stays null.
    EmsHandle* table = nullptr;
    if (!ems.handles.empty()) {
        table = static_cast<EmsHandle*>(std::malloc(ems.handles.size() * sizeof(EmsHandle)));
        if (!table) {
            *error = "out of memory loading the state";
            return false;
        }
    }

    // Host side: the directory, then the files; either failing puts back what was.
    const DosDirectorySnapshot before = dos_directory_snapshot();
    if (!dos_directory_restore(dir)) {
        // Only the bare table is freed here and below: the pages still belong to ems, whose
        // destructor releases them on return.
        std::free(table);
        *error = "the state's current directory \\" + dir.dos_dir + " no longer exists";
        return false;
    }
    if (!file_table_restore(files, error, sha256_of_fd)) {
        std::free(table);
        // The directory was already switched, so it has to be put back before the failure is
        // reported.
        dos_directory_restore(before);
        return false;
    }

    // Commit: the machine takes the staged EMS storage over.
    ems_release_all(m);
    // This copies the page pointers and not the pages. The staged machine still holds the old
    // ems_handles pointer copied from m, whose storage was just released, so it must be replaced
    // before the record is copied back.
    if (table) std::copy(ems.handles.begin(), ems.handles.end(), table);
    staged->ems_handles = table;
    staged->ems_handle_slots = uint16_t(ems.handles.size());
    // From here the machine owns the pages. Without the clear, the destructor of ems would free
    // them on return while the machine still uses them.
    ems.handles.clear();
    // These two came from the running machine's copy and not from the state, so they would
    // describe the interpreter's progress before the load.
    staged->cpu.interp.bunch_left = 0;
    staged->cpu.interp.bunch_end = 0;
    *m = *staged;
    // The values outside the record follow once nothing can fail any more. The speaker comes last
    // because it reads port61, the divisor and the step count from the new m.
    step_sound_off = step_sound;
    driver->assign(s.driver.p, s.driver.p + s.driver.left);
    speaker_follow_ports(m);
    return true;
}
