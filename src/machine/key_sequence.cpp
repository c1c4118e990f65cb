// Key sequences as text (see key_sequence.h).
#include "machine/key_sequence.h"

#include <cctype>

#include "data/keymap.h"

namespace {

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

KeyEntry printable(char c) {
    return {uint16_t(uint8_t(c)), int16_t(char_to_pc[uint8_t(c) - CHAR_TO_PC_FIRST])};
}

}  // namespace

bool parse_key_sequence(const std::string& text, std::vector<KeyEntry>& keys, std::string& error) {
    keys.clear();
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '\\') {
            if (i + 1 >= text.size()) {
                error = "key sequence ends in a lone backslash";
                return false;
            }
            char e = text[++i];
            switch (e) {
                case 'r':
                case 'n': keys.push_back({0x0D, 0x1C}); break;
                case 'e': keys.push_back({0x1B, 0x01}); break;
                case 't': keys.push_back({0x09, 0x0F}); break;
                case 'b': keys.push_back({0x08, 0x0E}); break;
                case '\\':
                case '{':
                case '}': keys.push_back(printable(e)); break;
                default: error = std::string("unknown escape \\") + e + " in key sequence"; return false;
            }
            continue;
        }
        if (c == '{') {
            size_t close = text.find('}', i + 1);
            if (close == std::string::npos) {
                error = "unclosed { in key sequence";
                return false;
            }
            std::string name = text.substr(i + 1, close - i - 1);
            for (char& n : name) n = char(std::toupper(uint8_t(n)));
            const NamedKey* found = nullptr;
            for (const NamedKey& k : NAMED_KEYS) {
                if (name == k.name) found = &k;
            }
            if (!found) {
                error = "unknown key {" + text.substr(i + 1, close - i - 1) + "} in key sequence";
                return false;
            }
            keys.push_back({0, found->scan});
            i = close;
            continue;
        }
        if (uint8_t(c) < 32 || uint8_t(c) > 126) {
            error = "key sequence holds a character that is not printable ASCII (use an escape)";
            return false;
        }
        keys.push_back(printable(c));
    }
    return true;
}
