// Key sequences as text (see key_sequence.h).
#include "machine/key_sequence.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "data/keymap.h"

namespace {

// The keys without a character, by name and USB HID usage (the key table's index).
struct NamedKey {
    const char* name;
    int usage;
};

// Names must be upper case here, because the parser raises what was written to upper case before
// comparing.
constexpr NamedKey NAMED_KEYS[] = {
    {"UP", 82},   {"DOWN", 81}, {"LEFT", 80}, {"RIGHT", 79}, {"INS", 73}, {"DEL", 76},
    {"HOME", 74}, {"END", 77},  {"PGUP", 75}, {"PGDN", 78},  {"F1", 58},  {"F2", 59},
    {"F3", 60},   {"F4", 61},   {"F5", 62},   {"F6", 63},    {"F7", 64},  {"F8", 65},
    {"F9", 66},   {"F10", 67},  {"F11", 68},  {"F12", 69},
};

// The usages of the escapes' keys.
constexpr int USAGE_ENTER = 40, USAGE_ESCAPE = 41, USAGE_BACKSPACE = 42, USAGE_TAB = 43;

// The longest pause one {WAIT=N} may ask for: a day.
constexpr double MAX_WAIT_MS = 86400000.0;

// The table is indexed without a bounds check, so callers must pass only printable ASCII, 32 to
// 126.
KeyEntry printable(char c) {
    return {uint16_t(uint8_t(c)), int16_t(char_to_pc[uint8_t(c) - CHAR_TO_PC_FIRST])};
}

// The usage of the US-layout key that types printable character c.
int usage_of_char(char c) {
    // Goes from character to scan code and then searches the key table for the first usage with
    // that scan code. A result of 0 makes add keep the character as written, even with Ctrl or
    // Alt.
    const uint8_t scan = char_to_pc[uint8_t(c) - CHAR_TO_PC_FIRST];
    for (int usage = 4; usage < SCANCODE_TO_PC_COUNT; usage++) {
        if (scancode_to_pc[usage] == scan) return usage;
    }
    return 0;
}

// The key table's modifiers for the shift-state bits a scripted key holds.
uint8_t table_mods(uint8_t shift_flags) {
    // Only these three bits are translated; any other shift-state bit is dropped.
    uint8_t mods = 0;
    if (shift_flags & KEY_LEFT_SHIFT) mods |= KEYMOD_SHIFT;
    if (shift_flags & KEY_CONTROL) mods |= KEYMOD_CTRL;
    if (shift_flags & KEY_ALT) mods |= KEYMOD_ALT;
    return mods;
}

}  // namespace

// Pauses and modifiers gather in wait_ms and modifiers until a key takes them. On failure, keys
// still holds what was parsed before the bad part.
bool parse_key_sequence(const std::string& text, std::vector<ScriptedKey>& keys, std::string& error) {
    keys.clear();
    double wait_ms = 0.0;
    uint8_t modifiers = 0;
    // A key by its usage: the code the window gives for it with the
    // modifiers, except that {SHIFT} alone leaves a character as written.
    auto add = [&](int usage, KeyEntry written, const std::string& shown) {
        KeyEntry key = written;
        // The table is asked when Ctrl or Alt is held or when the key has no printable character,
        // such as the {0, 0} entry passed for named keys. {SHIFT}a therefore stays a, while
        // {SHIFT}{F1} is looked up.
        if (usage != 0 &&
            ((modifiers & (KEY_CONTROL | KEY_ALT)) || written.character < 32 || written.character > 126)) {
            const uint16_t code = pc_key_code(usage, table_mods(modifiers));
            if (code == 0) {
                std::string held;
                if (modifiers & KEY_LEFT_SHIFT) held += "{SHIFT}";
                if (modifiers & KEY_CONTROL) held += "{CTRL}";
                if (modifiers & KEY_ALT) held += "{ALT}";
                error = "the keyboard BIOS gives no code for " + held + shown + " in key sequence";
                return false;
            }
            // The low byte is the character and the high byte the scan code: 2E03h for {CTRL}c
            // gives character 03h, scan 2Eh.
            key = {uint16_t(code & 0xFF), int16_t(code >> 8)};
        }
        // A key uses up what was pending, so in {CTRL}ab only a is typed with Ctrl.
        keys.push_back({key, wait_ms, modifiers});
        wait_ms = 0.0;
        modifiers = 0;
        return true;
    };
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '\\') {
            if (i + 1 >= text.size()) {
                error = "key sequence ends in a lone backslash";
                return false;
            }
            char e = text[++i];
            // Usage 0 marks an escape that stands for a literal character; the others name a
            // control key whose code add looks up.
            int usage;
            switch (e) {
                case 'r':
                case 'n': usage = USAGE_ENTER; break;
                case 'e': usage = USAGE_ESCAPE; break;
                case 't': usage = USAGE_TAB; break;
                case 'b': usage = USAGE_BACKSPACE; break;
                case '\\':
                case '{':
                case '}': usage = 0; break;
                default: error = std::string("unknown escape \\") + e + " in key sequence"; return false;
            }
            const std::string shown = std::string("\\") + e;
            if (usage == 0 ? !add(usage_of_char(e), printable(e), shown) : !add(usage, KeyEntry{0, 0}, shown))
                return false;
            continue;
        }
        if (c == '{') {
            size_t close = text.find('}', i + 1);
            if (close == std::string::npos) {
                error = "unclosed { in key sequence";
                return false;
            }
            const std::string written = text.substr(i + 1, close - i - 1);
            // The upper-case copy is for matching; written keeps the user's spelling for the error
            // messages.
            std::string name = written;
            for (char& n : name) n = char(std::toupper(uint8_t(n)));
            // The loop's own increment then steps past the closing brace.
            i = close;
            if (name.rfind("WAIT=", 0) == 0) {
                // The number starts after the five characters of WAIT=. Requiring the conversion
                // to stop at the end of the text refuses {WAIT=10ms}, and the finite check refuses
                // inf and nan.
                const char* number = written.c_str() + 5;
                char* end = nullptr;
                const double ms = std::strtod(number, &end);
                if (end == number || *end != '\0' || !std::isfinite(ms) || ms < 0 || ms > MAX_WAIT_MS) {
                    error = "{" + written + "} needs milliseconds from 0 to 86400000 in key sequence";
                    return false;
                }
                // Pauses add up: {WAIT=100}{WAIT=50}a gives a a wait of 150 ms. The limit applies
                // to each pause, not to the sum.
                wait_ms += ms;
                continue;
            }
            if (name == "SHIFT") {
                // Modifiers combine in any order, and repeating one changes nothing.
                modifiers |= KEY_LEFT_SHIFT;
                continue;
            }
            if (name == "CTRL") {
                modifiers |= KEY_CONTROL;
                continue;
            }
            if (name == "ALT") {
                modifiers |= KEY_ALT;
                continue;
            }
            const NamedKey* found = nullptr;
            for (const NamedKey& k : NAMED_KEYS) {
                if (name == k.name) found = &k;
            }
            if (!found) {
                error = "unknown key {" + written + "} in key sequence";
                return false;
            }
            if (!add(found->usage, KeyEntry{0, 0}, "{" + written + "}")) return false;
            continue;
        }
        // The casts matter where char is signed: bytes from 128 up would compare as negative. This
        // check also keeps the table index in printable and usage_of_char within printable ASCII.
        if (uint8_t(c) < 32 || uint8_t(c) > 126) {
            error = "key sequence holds a character that is not printable ASCII (use an escape)";
            return false;
        }
        if (!add(usage_of_char(c), printable(c), std::string(1, c))) return false;
    }
    // A pending modifier is an error, whereas a pending pause is simply dropped.
    if (modifiers != 0) {
        error = "key sequence ends in a modifier with no key after it";
        return false;
    }
    return true;
}

// Parses the full form first and then keeps the bare keys. Ctrl and Alt are accepted because the
// code found for the key already reflects them; a pause or Shift would be lost, so it is refused.
// Keys ahead of the refused one remain in the output.
bool parse_key_sequence(const std::string& text, std::vector<KeyEntry>& keys, std::string& error) {
    keys.clear();
    std::vector<ScriptedKey> scripted;
    if (!parse_key_sequence(text, scripted, error)) return false;
    for (const ScriptedKey& k : scripted) {
        if (k.wait_ms != 0 || (k.shift_flags & KEY_LEFT_SHIFT)) {
            error = "key sequence holds a {WAIT=N} or {SHIFT}, which plain keys cannot carry";
            return false;
        }
        keys.push_back(k.key);
    }
    return true;
}
