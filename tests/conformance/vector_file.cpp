// Reading the single-step vector files: gzip through zlib, JSON through
// nlohmann-json in its non-throwing mode. Both layouts of the suite are
// accepted ("test_num"/"idx", extra keys such as "cycles", "queue", "hash"
// ignored); a top-level object with a "tests" array is accepted as well.
#include "vector_file.h"

#include <zlib.h>

#include <cstdio>
#include <nlohmann/json.hpp>

using nlohmann::json;

// Indexed by the R_ constants, so the order here must follow that enum.
const char* const REG_DISPLAY_NAMES[R_COUNT] = {"AX", "CX", "DX", "BX", "SP", "BP", "SI",
                                                "DI", "ES", "CS", "SS", "DS", "IP", "FLAGS"};

namespace {

// The same order as the enum again: read_state uses the index of a key both as the slot in regs
// and as the bit number in present.
const char* const JSON_REG_NAMES[R_COUNT] = {"ax", "cx", "dx", "bx", "sp", "bp", "si",
                                             "di", "es", "cs", "ss", "ds", "ip", "flags"};

// Appends the decompressed content to out in chunks of up to 64 KB. After a read error out may
// already hold part of the file, so callers must go by the return value.
bool read_whole_file(const std::string& path, std::string* out, std::string* error) {
    gzFile f = gzopen(path.c_str(), "rb");  // also reads uncompressed files
    if (!f) {
        *error = "cannot open";
        return false;
    }
    // zlib accepts a new buffer size only before the first read, so this has to precede the loop.
    gzbuffer(f, 1 << 17);
    char chunk[1 << 16];
    for (;;) {
        int n = gzread(f, chunk, sizeof chunk);
        if (n < 0) {
            // The message is copied into error before gzclose, because the text belongs to the
            // open file and goes away with it.
            int code = 0;
            *error = std::string("read error: ") + gzerror(f, &code);
            gzclose(f);
            return false;
        }
        if (n == 0) break;
        out->append(chunk, size_t(n));
    }
    gzclose(f);
    return true;
}

// A missing "regs" or "ram" is no error; the state then simply lists nothing. Values read before a
// failure stay in state, and read_vector_file discards them by clearing its tests.
bool read_state(const json& j, VectorState* state, std::string* error) {
    if (!j.is_object()) {
        *error = "state is not an object";
        return false;
    }
    auto regs = j.find("regs");
    if (regs != j.end()) {
        if (!regs->is_object()) {
            *error = "\"regs\" is not an object";
            return false;
        }
        for (int r = 0; r < R_COUNT; ++r) {
            auto v = regs->find(JSON_REG_NAMES[r]);
            // An absent register keeps the value 0 and a clear bit in present, which tells it
            // apart from a register listed as 0.
            if (v == regs->end()) continue;
            if (!v->is_number_integer()) {
                *error = std::string("register ") + JSON_REG_NAMES[r] + " is not an integer";
                return false;
            }
            state->regs[r] = uint16_t(v->get<int64_t>());
            // For IP, slot 12, this sets bit 1000h.
            state->present |= uint16_t(1u << r);
        }
    }
    auto ram = j.find("ram");
    if (ram != j.end()) {
        if (!ram->is_array()) {
            *error = "\"ram\" is not an array";
            return false;
        }
        state->ram.reserve(ram->size());
        for (const json& cell : *ram) {
            // The size is tested before the elements are indexed. Elements after the second are
            // accepted and ignored.
            if (!cell.is_array() || cell.size() < 2 || !cell[0].is_number_integer() ||
                !cell[1].is_number_integer()) {
                *error = "\"ram\" entry is not [address, value]";
                return false;
            }
            int64_t addr = cell[0].get<int64_t>();
            // The range is checked on the 64-bit value, before the narrowing below could turn -1
            // or a huge number into some other address.
            if (addr < 0 || addr > 0xFFFFF) {
                *error = "\"ram\" address outside 1 MB";
                return false;
            }
            state->ram.emplace_back(uint32_t(addr), uint8_t(cell[1].get<int64_t>()));
        }
    }
    return true;
}

bool read_test(const json& j, long position, TestCase* t, std::string* error) {
    if (!j.is_object()) {
        *error = "test is not an object";
        return false;
    }
    auto name = j.find("name");
    if (name != j.end() && name->is_string()) t->name = name->get<std::string>();
    t->index = position;
    // The keys are tried in this order, so "test_num" wins when a test has both, and the position
    // set above remains when it has neither.
    for (const char* key : {"idx", "test_num"}) {
        auto v = j.find(key);
        if (v != j.end() && v->is_number_integer()) t->index = long(v->get<int64_t>());
    }
    auto ini = j.find("initial");
    auto fin = j.find("final");
    if (ini == j.end() || fin == j.end()) {
        *error = "test without \"initial\" or \"final\"";
        return false;
    }
    // The final state is not read once the initial one fails, so error keeps the first problem.
    return read_state(*ini, &t->initial, error) && read_state(*fin, &t->final_state, error);
}

}  // namespace

VectorFile read_vector_file(const std::string& path) {
    VectorFile vf;
    vf.path = path;
    size_t slash = path.find_last_of('/');
    vf.display_name = slash == std::string::npos ? path : path.substr(slash + 1);

    std::string text;
    if (!read_whole_file(path, &text, &vf.error)) return vf;
    // With exceptions off, a syntax error yields a discarded value, which the check below turns
    // into an error text.
    json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
    text.clear();
    if (doc.is_discarded()) {
        vf.error = "not valid JSON";
        return vf;
    }
    // Points into doc instead of copying the array, so doc must live until the loop is done.
    const json* tests = &doc;
    if (doc.is_object()) {
        auto t = doc.find("tests");
        if (t == doc.end()) {
            vf.error = "no test array";
            return vf;
        }
        tests = &*t;
    }
    if (!tests->is_array()) {
        vf.error = "no test array";
        return vf;
    }
    vf.tests.resize(tests->size());
    long position = 0;
    for (const json& j : *tests) {
        std::string err;
        if (!read_test(j, position, &vf.tests[size_t(position)], &err)) {
            vf.error = "test " + std::to_string(position) + ": " + err;
            // One malformed test rejects the whole file: a caller sees either all its tests or an
            // error with none.
            vf.tests.clear();
            return vf;
        }
        ++position;
    }
    return vf;
}

// Starts with all bits set, so an opcode the metadata does not list has every flag compared.
FlagMasks::FlagMasks() {
    for (int op = 0; op < 256; ++op) {
        plain[op] = 0xFFFF;
        grouped[op] = false;
        for (int r = 0; r < 8; ++r) by_reg[op][r] = 0xFFFF;
    }
}

// An entry that is no object, or has no integer "flags-mask", masks nothing out.
static uint16_t entry_mask(const json& entry) {
    if (!entry.is_object()) return 0xFFFF;
    auto m = entry.find("flags-mask");
    if (m == entry.end() || !m->is_number_integer()) return 0xFFFF;
    return uint16_t(m->get<int64_t>());
}

// The masks are touched only after the document has passed its checks, so a failure leaves them as
// they were. Opcodes without an entry keep their earlier values.
bool read_flag_masks(const std::string& path, FlagMasks* masks, std::string* error) {
    std::string text;
    if (!read_whole_file(path, &text, error)) return false;
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        *error = "not valid JSON";
        return false;
    }
    auto ops = doc.find("opcodes");
    if (ops == doc.end() || !ops->is_object()) {
        *error = "no \"opcodes\" object";
        return false;
    }
    for (auto it = ops->begin(); it != ops->end(); ++it) {
        unsigned op = 0;
        // At most two hex digits are read, which keeps op inside the 256-entry tables; a key that
        // does not start with a hex number is skipped.
        if (std::sscanf(it.key().c_str(), "%2x", &op) != 1 || op > 0xFF) continue;
        const json& entry = it.value();
        masks->plain[op] = entry_mask(entry);
        auto reg = entry.is_object() ? entry.find("reg") : entry.end();
        if (entry.is_object() && reg != entry.end() && reg->is_object()) {
            masks->grouped[op] = true;
            for (int r = 0; r < 8; ++r) {
                auto e = reg->find(std::to_string(r));
                // A reg value missing from the table takes the opcode's own mask, whereas one that
                // is listed without a "flags-mask" gets FFFFh from entry_mask.
                masks->by_reg[op][r] = e == reg->end() ? masks->plain[op] : entry_mask(*e);
            }
        }
    }
    return true;
}
