// The -l asset loader: entry syntax, the type guess from a file extension, the
// chr / chr2y charset and pal / pld palette formats, the built-in fonts chosen
// by name, and the charset and palette locks.
//
// Files are read whole with the C runtime (size checked first, so an empty,
// huge, unreadable or non-regular file is refused before any allocation of
// its size). The fonts go through video_set_charset, which also honours
// charset_locked; palette_locked is looked at only here. Nothing here draws or
// touches SDL.
#include "frontend/assets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "machine/video_state.h"

namespace {

constexpr int PAL_BYTES = 16 * 3;
constexpr int PLD_BYTES = 64 * 3;
constexpr long CHR_MAX_BYTES = 256 * MAX_GLYPH_HEIGHT;
constexpr long CHR2Y_MAX_BYTES = 256 * (MAX_GLYPH_HEIGHT / 2);  // doubled on loading

bool ends_with_ignoring_case(std::string_view s, std::string_view tail) {
    if (s.size() < tail.size()) return false;
    s = s.substr(s.size() - tail.size());
    for (size_t i = 0; i < tail.size(); i++) {
        if (std::tolower(static_cast<unsigned char>(s[i])) != tail[i]) return false;
    }
    return true;
}

// "type:format" for a bare file name, or empty when the extension is unknown.
std::string_view guess_type_format(std::string_view name) {
    if (ends_with_ignoring_case(name, ".chr")) return "charset:chr";
    if (ends_with_ignoring_case(name, ".pal")) return "palette:pal";
    if (ends_with_ignoring_case(name, ".pld")) return "palette:pld";
    return {};
}

// Reads the whole file; false (after its message) when it cannot be opened or
// read, is empty or is larger than MAX_ASSET_FILE_SIZE.
bool read_asset_file(const std::string& name, std::vector<uint8_t>* data) {
    // Opened without waiting: a FIFO or device would otherwise block the start
    // until something writes to it. Only a regular file is read.
    const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "Could not open %s!\n", name.c_str());
        return false;
    }
    struct stat st;
    std::FILE* f = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        close(fd);
        std::fprintf(stderr, "Could not read %s!\n", name.c_str());
        return false;
    }
    bool ok = false;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        long size = std::ftell(f);
        if (size > 0 && size <= MAX_ASSET_FILE_SIZE && std::fseek(f, 0, SEEK_SET) == 0) {
            data->resize(size_t(size));
            ok = std::fread(data->data(), 1, data->size(), f) == data->size();
        }
    }
    std::fclose(f);
    if (!ok) std::fprintf(stderr, "Could not read %s!\n", name.c_str());
    return ok;
}

void load_pal(Machine* m, const std::vector<uint8_t>& data) {
    if (m->palette_locked) return;
    // Values up to 3Fh throughout mean 6-bit DAC values; any larger byte means
    // the file holds 8-bit values as they stand.
    bool six_bit = true;
    for (int i = 0; i < PAL_BYTES; i++) six_bit = six_bit && data[i] <= 0x3F;
    for (int i = 0; i < 16; i++) {
        const uint8_t* c = &data[i * 3];
        // Colour i is what palette register i selects; registers keep to the
        // 64 DAC entries, as video_apply_palette reads them.
        RgbColor& d = m->dac[m->palette[i] & 0x3F];
        d.red = six_bit ? dac_6_to_8(c[0]) : c[0];
        d.green = six_bit ? dac_6_to_8(c[1]) : c[1];
        d.blue = six_bit ? dac_6_to_8(c[2]) : c[2];
    }
    video_apply_palette(m);
}

void load_pld(Machine* m, const std::vector<uint8_t>& data) {
    if (m->palette_locked) return;
    for (int i = 0; i < 64; i++) {
        const uint8_t* c = &data[i * 3];
        m->dac[i] = {dac_6_to_8(c[0]), dac_6_to_8(c[1]), dac_6_to_8(c[2])};
    }
    video_apply_palette(m);
}

// Applies a file's data; false when the type, the format or the size does not
// fit (or the charset height is refused).
bool apply_asset(Machine* m, std::string_view type_format, const std::vector<uint8_t>& data) {
    size_t colon = type_format.find(':');
    if (colon == std::string_view::npos) return false;  // "type:file" names no format
    std::string_view type = type_format.substr(0, colon);
    std::string_view format = type_format.substr(colon + 1);
    long size = long(data.size());
    if (type == "charset") {
        if (size % 256 != 0) return false;
        int rows = int(size / 256);
        if (format == "chr") return size <= CHR_MAX_BYTES && video_set_charset(m, rows, data.data(), 0) >= 0;
        if (format == "chr2y") {
            return size <= CHR2Y_MAX_BYTES && video_set_charset(m, -rows, data.data(), 0) >= 0;
        }
        return false;
    }
    if (type == "palette") {
        if (format == "pal" && size >= PAL_BYTES) {
            load_pal(m, data);
            return true;
        }
        if (format == "pld" && size >= PLD_BYTES) {
            load_pld(m, data);
            return true;
        }
    }
    return false;
}

void load_builtin_font(Machine* m, std::string_view name) {
    if (name == "ega") {
        video_load_rom_font_8x14(m);
    } else if (name == "cga") {
        video_load_rom_font_8x8(m);
    } else {
        return;  // unknown names are ignored without a message
    }
    // The chosen font stays across later video-mode changes.
    m->font_follows_mode = 0;
}

void load_asset(Machine* m, std::string_view entry) {
    bool locks = false;
    if (!entry.empty() && entry[0] == '!') {
        entry.remove_prefix(1);
        locks = true;
    }
    std::string_view type_format;
    std::string_view file;
    size_t last_colon = entry.rfind(':');
    if (last_colon == std::string_view::npos) {
        file = entry;
        type_format = guess_type_format(entry);
        if (type_format.empty()) {
            std::fprintf(stderr, "Could not guess type of %.*s!\n", int(entry.size()), entry.data());
            return;
        }
    } else {
        type_format = entry.substr(0, last_colon);
        file = entry.substr(last_colon + 1);
    }

    if (type_format == "charset:default") {
        load_builtin_font(m, file);  // never locks
        return;
    }

    std::string name(file);
    std::vector<uint8_t> data;
    if (!read_asset_file(name, &data)) return;
    if (!apply_asset(m, type_format, data)) std::fprintf(stderr, "Could not load %s!\n", name.c_str());
    // The lock applies even when the data was refused, so a bad font file
    // still keeps the built-in font in place.
    if (locks) {
        if (type_format.starts_with("charset")) m->charset_locked = 1;
        if (type_format.starts_with("palette")) m->palette_locked = 1;
    }
}

}  // namespace

void load_assets(Machine* m, const char* const* entries, int count) {
    for (int i = 0; i < count; i++) {
        if (entries[i]) load_asset(m, entries[i]);
    }
}
