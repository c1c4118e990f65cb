// Key sequences as text (see key_sequence.h).
#include "machine/key_sequence.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "data/keymap.h"

namespace {

// Names are stored in upper case because the parser folds the written name to upper case before
// comparing. These keys are queued with character code 0, so the scan code alone identifies them.
struct NamedKey {
    const char* name;
    int16_t scan;
};

constexpr NamedKey NAMED_KEYS[] = {
    {"UP", 0x48},   {"DOWN", 0x50}, {"LEFT", 0x4B}, {"RIGHT", 0x4D}, {"INS", 0x52}, {"DEL", 0x53},
    {"HOME", 0x47}, {"END", 0x4F},  {"PGUP", 0x49}, {"PGDN", 0x51},  {"F1", 0x3B},  {"F2", 0x3C},
    {"F3", 0x3D},   {"F4", 0x3E},   {"F5", 0x3F},   {"F6", 0x40},    {"F7", 0x41},  {"F8", 0x42},
    {"F9", 0x43},   {"F10", 0x44},  {"F11", 0x57},  {"F12", 0x58},
};

// The longest pause one {WAIT=N} may ask for: a day.
constexpr double MAX_WAIT_MS = 86400000.0;

// The parser passes only characters from 32 to 126 here. The cast to uint8_t comes before the
// subtraction so that a signed char cannot give a negative value.
KeyEntry printable(char c) {
    return {uint16_t(uint8_t(c)), int16_t(char_to_pc[uint8_t(c) - CHAR_TO_PC_FIRST])};
}

}  // namespace

// Walks the text once, collecting pauses and modifiers until a key takes them. On failure, keys
// still holds what was parsed before the fault; error is written only on failure.
bool parse_key_sequence(const std::string& text, std::vector<ScriptedKey>& keys, std::string& error) {
    keys.clear();
    double wait_ms = 0.0;
    uint8_t modifiers = 0;
    // Attaches the pending pause and modifiers to one key, then clears both, so they never reach a
    // second key: in {WAIT=50}{WAIT=25}ab, a gets 75 ms and b gets 0.
    auto add = [&](KeyEntry key) {
        if (modifiers & KEY_CONTROL) {
            // Named keys carry character 0 and escapes a control code or punctuation, so
            // {CTRL}{UP} and {CTRL}\r are refused here.
            const int letter = std::toupper(key.character);
            if (letter < 'A' || letter > 'Z') {
                error = "{CTRL} needs a letter after it in key sequence";
                return false;
            }
            // The low five bits of the letter are its control code: C is 43h, giving 03h.
            key = {uint16_t(letter & 0x1F), 0};
        }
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
            KeyEntry key;
            switch (e) {
                case 'r':
                case 'n': key = {0x0D, 0x1C}; break;
                case 'e': key = {0x1B, 0x01}; break;
                case 't': key = {0x09, 0x0F}; break;
                case 'b': key = {0x08, 0x0E}; break;
                case '\\':
                case '{':
                case '}': key = printable(e); break;
                default: error = std::string("unknown escape \\") + e + " in key sequence"; return false;
            }
            if (!add(key)) return false;
            continue;
        }
        if (c == '{') {
            size_t close = text.find('}', i + 1);
            if (close == std::string::npos) {
                error = "unclosed { in key sequence";
                return false;
            }
            const std::string written = text.substr(i + 1, close - i - 1);
            std::string name = written;
            for (char& n : name) n = char(std::toupper(uint8_t(n)));
            // Moves to the closing brace before the name is examined, so every continue below
            // resumes just after it.
            i = close;
            if (name.rfind("WAIT=", 0) == 0) {
                const char* number = written.c_str() + 5;
                char* end = nullptr;
                const double ms = std::strtod(number, &end);
                // An empty number leaves end at number, and trailing text leaves it short of the
                // terminator. NaN would pass both range comparisons, hence isfinite.
                if (end == number || *end != '\0' || !std::isfinite(ms) || ms < 0 || ms > MAX_WAIT_MS) {
                    error = "{" + written + "} needs milliseconds from 0 to 86400000 in key sequence";
                    return false;
                }
                // The one-day limit applies to each {WAIT=N}, not to this sum.
                wait_ms += ms;
                continue;
            }
            if (name == "SHIFT") {
                modifiers |= KEY_LEFT_SHIFT;
                continue;
            }
            if (name == "CTRL") {
                modifiers |= KEY_CONTROL;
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
            if (!add({0, found->scan})) return false;
            continue;
        }
        // An unescaped closing brace with no opening one gets past this check and is typed as
        // itself.
        if (uint8_t(c) < 32 || uint8_t(c) > 126) {
            error = "key sequence holds a character that is not printable ASCII (use an escape)";
            return false;
        }
        if (!add(printable(c))) return false;
    }
    if (modifiers != 0) {
        error = "key sequence ends in a modifier with no key after it";
        return false;
    }
    return true;
}

bool parse_key_sequence(const std::string& text, std::vector<KeyEntry>& keys, std::string& error) {
    keys.clear();
    std::vector<ScriptedKey> scripted;
    if (!parse_key_sequence(text, scripted, error)) return false;
    for (const ScriptedKey& k : scripted) {
        // {CTRL} passes because the character already holds the control code. A pause after the
        // last key passes too, since the first parse drops it.
        if (k.wait_ms != 0 || (k.shift_flags & KEY_LEFT_SHIFT)) {
            error = "key sequence holds a {WAIT=N} or {SHIFT}, which plain keys cannot carry";
            return false;
        }
        keys.push_back(k.key);
    }
    return true;
}
