// The -l asset loader: each charset and palette format through load_assets into
// a fresh machine, the type guess from the extension, the locks, and the
// messages and untouched machine for files that cannot be used.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "data/fonts.h"
#include "frontend/assets.h"
#include "frontend/run_program.h"
#include "machine/display_sync.h"
#include "machine/machine.h"
#include "machine/video_state.h"
#include "support/test_rows.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Distinct bytes, so a glyph taken from the wrong offset shows.
Bytes pattern(size_t size, uint8_t seed = 1) {
    Bytes b(size);
    // i * 7 alone would repeat every 256 bytes. The i / 251 term breaks that: with seed 1, byte 0
    // is 1 and byte 256 is 2.
    for (size_t i = 0; i < size; i++) b[i] = uint8_t(i * 7 + seed + i / 251);
    return b;
}

// What the user sees of the video state, for "nothing changed" checks.
struct Look {
    int32_t glyph_height;
    uint8_t font_follows_mode;
    uint8_t charset_locked, palette_locked;
    Bytes glyphs;
    Bytes dac;
    std::vector<uint32_t> argb;
    // The defaulted comparison covers all members, so a field added here is compared without
    // further work, but look_of must fill it.
    bool operator==(const Look&) const = default;
};

Look look_of(const Machine* m) {
    // The values follow the order of the members in Look. The three empty braces are the vectors
    // filled below.
    Look l{m->glyph_height, m->font_follows_mode, m->charset_locked, m->palette_locked, {}, {}, {}};
    // Takes the whole glyph array and not just the rows in use, so a stray write behind the
    // current font shows as well.
    l.glyphs.assign(m->glyphs, m->glyphs + sizeof m->glyphs);
    const auto* dac = reinterpret_cast<const uint8_t*>(m->dac);
    l.dac.assign(dac, dac + sizeof m->dac);
    l.argb.assign(m->palette_argb, m->palette_argb + 16);
    return l;
}

class Assets : public testing::Test {
  protected:
    std::unique_ptr<Machine> m;
    fs::path dir;

    // Some tests call this again to get a fresh machine halfway through. The directory and the
    // files already written to it stay, and those tests rely on that.
    void SetUp() override {
        m = std::make_unique<Machine>();
        machine_init(m.get(), -1);
        // The process id keeps test processes that run at the same time out of each other's files.
        dir = fs::temp_directory_path() / ("kelo_assets_" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    std::string write(const std::string& name, const Bytes& data) const {
        // The stream is a temporary that closes at the end of this statement, so the data is on
        // file before the path is returned.
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        return path(name);
    }
    // Runs load_assets on the entries and returns what it wrote to stderr.
    std::string load(const std::vector<std::string>& entries) {
        std::vector<const char*> ptrs;
        // The pointers borrow from entries, which outlives the call to load_assets.
        for (auto& e : entries) ptrs.push_back(e.c_str());
        testing::internal::CaptureStderr();
        load_assets(m.get(), ptrs.data(), int(ptrs.size()));
        return testing::internal::GetCapturedStderr();
    }
    // Glyphs are packed with glyph_height bytes each, without padding to 16, so 256 * glyph_height
    // bytes are the whole font in the layout of a charset file.
    Bytes glyphs() const { return Bytes(m->glyphs, m->glyphs + 256 * m->glyph_height); }
    uint32_t dac_argb(int i) const {
        const RgbColor& c = m->dac[i];
        // Same FFRRGGBB layout as palette_argb, so the two can be compared directly.
        return 0xFF000000u | uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue;
    }
};

// What a font looks like when each pixel row is drawn twice: 8 rows per glyph become 16.
Bytes doubled_rows(const Bytes& src) {
    Bytes out;
    for (uint8_t b : src) out.insert(out.end(), {b, b});
    return out;
}

struct CharsetFormatCase {
    const char* entry_prefix;  // "" for the guessed form
    const char* file;
    size_t size;
    int height;
    bool doubled;
};

class CharsetFormat : public Assets, public testing::WithParamInterface<CharsetFormatCase> {};

TEST_P(CharsetFormat, SetsHeightAndGlyphs) {
    const CharsetFormatCase& c = GetParam();
    Bytes data = pattern(c.size);
    std::string file = write(c.file, data);
    {
        std::lock_guard<std::mutex> lock(g_display_sync.mutex);
        g_display_sync.glyphs_changed = false;
    }
    EXPECT_EQ(load({c.entry_prefix + file}), "");
    EXPECT_EQ(m->glyph_height, c.height);
    EXPECT_EQ(glyphs(), c.doubled ? doubled_rows(data) : data);
    EXPECT_EQ(m->font_follows_mode, 0);  // a mode change keeps this font
    EXPECT_EQ(m->charset_locked, 0);
    std::lock_guard<std::mutex> lock(g_display_sync.mutex);
    EXPECT_TRUE(g_display_sync.glyphs_changed);
    EXPECT_EQ(g_display_sync.cell_height, c.height);  // the renderer opens with this cell
}

INSTANTIATE_TEST_SUITE_P(Files, CharsetFormat,
                         testing::ValuesIn(std::vector<CharsetFormatCase>{
                             {"", "font.CHR", 3584, 14, false},
                             {"charset:chr:", "tiny.bin", 256, 1, false},
                             {"charset:chr:", "eight.chr", 2048, 8, false},
                             {"charset:chr:", "tall.chr", 4096, 16, false},
                             {"charset:chr2y:", "thin.chr", 2048, 16, true},
                             {"charset:chr2y:", "one.chr", 256, 2, true},
                         }),
                         [](const testing::TestParamInfo<CharsetFormatCase>& info) {
                             return test_name_of(info.param.file);
                         });

// Mode 1 has 40 columns and mode 3 has 80. Neither may bring a built-in font back over the loaded
// one, whose 2048 bytes make 8 rows.
TEST_F(Assets, LoadedFontSurvivesVideoModeChanges) {
    Bytes data = pattern(2048);
    load({"charset:chr:" + write("f.chr", data)});
    video_set_mode(m.get(), 1);
    video_set_mode(m.get(), 3);
    EXPECT_EQ(m->glyph_height, 8);
    EXPECT_EQ(glyphs(), data);
}

TEST_F(Assets, BuiltInFontsByName) {
    EXPECT_EQ(load({"charset:default:cga"}), "");
    EXPECT_EQ(m->glyph_height, 16);
    EXPECT_EQ(glyphs(), doubled_rows(Bytes(FONT_8X8, FONT_8X8 + sizeof FONT_8X8)));
    video_set_mode(m.get(), 3);  // an 80-column mode would bring the 8x14 font back
    EXPECT_EQ(m->glyph_height, 16);
    EXPECT_EQ(m->video_mode, 3);

    EXPECT_EQ(load({"!charset:default:ega"}), "");
    EXPECT_EQ(m->glyph_height, 14);
    EXPECT_EQ(glyphs(), Bytes(FONT_8X14, FONT_8X14 + sizeof FONT_8X14));
    EXPECT_EQ(m->charset_locked, 0);  // the lock mark does nothing on this form
    EXPECT_EQ(m->font_follows_mode, 0);
}

// Names that choose no font of their own: the look stays as the last load left it.
class BuiltInFontNoop : public Assets, public testing::WithParamInterface<const char*> {};

TEST_P(BuiltInFontNoop, ChangesNothing) {
    ASSERT_EQ(load({"!charset:default:ega"}), "");
    Look before = look_of(m.get());
    EXPECT_EQ(load({GetParam()}), "");
    EXPECT_TRUE(look_of(m.get()) == before);
}

INSTANTIATE_TEST_SUITE_P(Names, BuiltInFontNoop,
                         testing::Values("charset:default:vga", "charset:default:EGA", "charset:default:"),
                         TextRowName());

TEST_F(Assets, PalSixBitAndEightBitColours) {
    // 6-bit file: colour i = (i, 21, 63 - i); values widen as v * 255 / 63.
    Bytes six(48);
    // Red rises and blue falls with i, so swapped channels or shifted entries show.
    for (int i = 0; i < 16; i++) {
        six[i * 3] = uint8_t(i);
        six[i * 3 + 1] = 21;
        six[i * 3 + 2] = uint8_t(63 - i);
    }
    six.push_back(0xFF);  // bytes after the 48 are ignored, also for the 6-bit test
    EXPECT_EQ(load({write("six.PAL", six)}), "");
    for (int i = 0; i < 16; i++) {
        SCOPED_TRACE(i);
        // The division drops the fraction: 62 * 255 / 63 is 250.95 and gives 250, or FAh.
        uint32_t expect =
            0xFF000000u | uint32_t(i * 255 / 63) << 16 | 85u << 8 | uint32_t((63 - i) * 255 / 63);
        EXPECT_EQ(m->palette_argb[i], expect);
    }
    EXPECT_EQ(m->palette_argb[1], 0xFF0455FAu);  // 1 -> 04h, 21 -> 55h, 62 -> FAh
    // Colour i went to the DAC entry that palette register i names.
    EXPECT_EQ(dac_argb(20), m->palette_argb[6]);
    // Palette registers 8 to 15 name DAC entries 56 to 63, hence 48 + i.
    for (int i = 8; i < 16; i++) EXPECT_EQ(dac_argb(48 + i), m->palette_argb[i]);
    EXPECT_EQ(dac_argb(6), 0xFFAAAA00u);  // entry 6 is no text colour here: untouched

    // 3Fh is the largest 6-bit value, so a file full of it is still widened: 63 * 255 / 63 = 255.
    Bytes white(48, 0x3F);
    load({"palette:pal:" + write("white.pal", white)});
    for (int i = 0; i < 16; i++) EXPECT_EQ(m->palette_argb[i], 0xFFFFFFFFu);

    Bytes eight(48, 0x3F);
    eight[47] = 0x40;  // one byte above 3Fh: all 48 are 8-bit values as they stand
    load({"palette:pal:" + write("eight.pal", eight)});
    EXPECT_EQ(m->palette_argb[0], 0xFF3F3F3Fu);
    EXPECT_EQ(m->palette_argb[15], 0xFF3F3F40u);
}

// A .pld file holds 64 colours of 3 bytes for the DAC itself, where a .pal file holds 16 text
// colours. High bits are masked off here and do not switch the file to 8-bit values: EAh becomes
// 42, which widens to AAh.
TEST_F(Assets, PldFillsTheWholeDacAndKeepsRegisters) {
    Bytes pld(192);
    for (int i = 0; i < 64; i++) {
        pld[i * 3] = uint8_t(i);
        pld[i * 3 + 1] = uint8_t(0xC0 | 42);  // bits 6 and 7 dropped
        pld[i * 3 + 2] = uint8_t(0x40 | (63 - i));
    }
    uint8_t registers[16];
    std::memcpy(registers, m->palette, 16);
    EXPECT_EQ(load({write("upal.pld", pld)}), "");
    for (int i = 0; i < 64; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dac_argb(i),
                  0xFF000000u | uint32_t(i * 255 / 63) << 16 | 0xAAu << 8 | uint32_t((63 - i) * 255 / 63));
    }
    EXPECT_EQ(std::memcmp(registers, m->palette, 16), 0);
    // The registers keep their values but the entries they name have new colours, so the 16 ARGB
    // values must be worked out again.
    for (int i = 0; i < 16; i++) EXPECT_EQ(m->palette_argb[i], dac_argb(m->palette[i]));
}

// Entries without a type whose extension names none of the formats.
class AssetsUnknownType : public Assets, public testing::WithParamInterface<const char*> {};

TEST_P(AssetsUnknownType, GuessNeedsAKnownExtension) {
    const char* e = GetParam();
    Look before = look_of(m.get());
    std::string shown = e[0] == '!' ? e + 1 : e;
    EXPECT_EQ(load({e}), "Could not guess type of " + shown + "!\n");
    EXPECT_TRUE(look_of(m.get()) == before);
}

INSTANTIATE_TEST_SUITE_P(Entries, AssetsUnknownType,
                         testing::Values("a.c", "", "!font.txt", "chr", "font.chrx"), TextRowName());

// An entry whose file is missing, unreadable or of the wrong size or form.
struct UnusableCase {
    const char* name;
    const char* prefix;  // the entry's type, before the file's path
    const char* file;
    int bytes;  // written with this many pattern bytes; -1: as the fixture left it
    const char* verb;
};

class UnusableAsset : public Assets, public testing::WithParamInterface<UnusableCase> {
  protected:
    void SetUp() override {
        Assets::SetUp();
        write("empty.chr", {});
        fs::create_directories(dir / "folder.chr");
        ASSERT_EQ(mkfifo(path("pipe.pal").c_str(), 0600),
                  0);  // with no writer: an open that waits blocks for good
        std::string big = write("big.pal", {});
        fs::resize_file(big, MAX_ASSET_FILE_SIZE + 1);
    }
};

TEST_P(UnusableAsset, LeavesTheMachineAlone) {
    const UnusableCase& c = GetParam();
    const std::string file = c.bytes >= 0 ? write(c.file, pattern(size_t(c.bytes))) : path(c.file);
    Look before = look_of(m.get());
    EXPECT_EQ(load({c.prefix + file}), std::string(c.verb) + " " + path(c.file) + "!\n");
    EXPECT_TRUE(look_of(m.get()) == before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnusableAsset,
    testing::Values(UnusableCase{"missing_charset", "", "missing.chr", -1, "Could not open"},
                    UnusableCase{"missing_palette", "palette:pal:", "missing.pal", -1, "Could not open"},
                    UnusableCase{"empty", "", "empty.chr", -1, "Could not read"},
                    UnusableCase{"folder", "", "folder.chr", -1, "Could not read"},
                    UnusableCase{"pipe", "", "pipe.pal", -1, "Could not read"},
                    UnusableCase{"too_big", "", "big.pal", -1, "Could not read"},
                    UnusableCase{"odd_charset_size", "", "odd.CHR", 3585, "Could not load"},
                    UnusableCase{"short_charset", "", "short.chr", 100, "Could not load"},
                    UnusableCase{"huge_charset", "", "huge.chr", 4352, "Could not load"},
                    UnusableCase{"doubled_too_tall", "charset:chr2y:", "wide.chr", 4096, "Could not load"},
                    UnusableCase{"short_pal", "", "short.pal", 47, "Could not load"},
                    UnusableCase{"short_pld", "", "short.pld", 191, "Could not load"},
                    UnusableCase{"unknown_charset_format", "charset:bmp:", "f.bin", 2048, "Could not load"},
                    UnusableCase{"unknown_kind", "font:chr:", "f.bin", 2048, "Could not load"},
                    UnusableCase{"kind_in_capitals", "Charset:chr:", "f.bin", 2048, "Could not load"},
                    UnusableCase{"palette_as_charset", "palette:chr:", "f.bin", 2048, "Could not load"},
                    UnusableCase{"no_format", "charset:", "f.bin", 2048, "Could not load"}),
    RowName());

// The limit itself is still accepted; one byte more is refused in the test above.
TEST_F(Assets, LargestFileIsRead) {
    std::string file = write("max.pal", Bytes(48, 0x3F));
    fs::resize_file(file, MAX_ASSET_FILE_SIZE);  // zeros after the colours are ignored
    EXPECT_EQ(load({file}), "");
    EXPECT_EQ(m->palette_argb[7], 0xFFFFFFFFu);
}

// The marked file is applied first and locks afterwards. Later palette files of either format are
// then skipped without a message.
TEST_F(Assets, LockedPaletteSkipsLaterPaletteFiles) {
    std::string a = write("a.pal", Bytes(48, 0x3F));
    std::string b = write("b.pal", Bytes(48, 0));
    std::string c = write("c.pld", Bytes(192, 0));
    EXPECT_EQ(load({"!palette:pal:" + a, "palette:pal:" + b, c}), "");
    EXPECT_EQ(m->palette_locked, 1);
    for (int i = 0; i < 16; i++) EXPECT_EQ(m->palette_argb[i], 0xFFFFFFFFu);

    // A refused palette file still locks.
    SetUp();
    std::string bad = write("bad.pal", Bytes(10, 0));
    // The 10-byte file is too short and is reported, yet its mark still takes effect, for the
    // palette and not for the charset.
    EXPECT_EQ(load({"!" + bad, b}), "Could not load " + bad + "!\n");
    EXPECT_EQ(m->palette_locked, 1);
    EXPECT_EQ(m->charset_locked, 0);
    EXPECT_EQ(m->palette_argb[15], 0xFFFFFFFFu);  // b.pal's black did not apply
}

TEST_F(Assets, LockedCharsetRefusesLaterChanges) {
    // Also 14 rows high, like the built-in 8x14 font, so the glyph bytes and not just the height
    // must be compared at the end.
    Bytes font = pattern(3584, 9);
    std::string good = write("good.chr", font);
    std::string other = write("other.chr", pattern(2048, 3));
    EXPECT_EQ(load({"!" + good, other, "charset:default:cga"}), "");
    EXPECT_EQ(m->charset_locked, 1);
    EXPECT_EQ(m->palette_locked, 0);
    // The game's requests for the built-in fonts and its mode changes are refused too.
    EXPECT_EQ(video_set_charset(m.get(), -FONT_8X8_HEIGHT, FONT_8X8, 1), 0);
    // The lock holds the font but not the mode, which still changes to 1.
    video_set_mode(m.get(), 1);
    EXPECT_EQ(m->video_mode, 1);
    EXPECT_EQ(m->glyph_height, 14);
    EXPECT_EQ(glyphs(), font);
}

TEST_F(Assets, LockMarkOnRefusedAndMissingCharsets) {
    // Missing: no lock, a later font loads.
    std::string later = write("later.chr", pattern(2048));
    EXPECT_EQ(load({"!charset:chr:" + path("missing.chr"), later}),
              "Could not open " + path("missing.chr") + "!\n");
    EXPECT_EQ(m->charset_locked, 0);
    EXPECT_EQ(m->glyph_height, 8);

    // Refused (100 bytes): locks, so the built-in font stays across mode changes.
    SetUp();
    Bytes ega(FONT_8X14, FONT_8X14 + sizeof FONT_8X14);
    std::string bad = write("bad.chr", pattern(100));
    // The refused file sets the lock, so later.chr is skipped silently and the 8x14 font of the
    // fresh machine stays in place, even in mode 0.
    EXPECT_EQ(load({"!charset:chr:" + bad, later}), "Could not load " + bad + "!\n");
    EXPECT_EQ(m->charset_locked, 1);
    video_set_mode(m.get(), 0);
    EXPECT_EQ(m->glyph_height, 14);
    EXPECT_EQ(glyphs(), ega);
}

// Entries are worked through one by one: a bad one in the middle is reported and does not stop the
// rest, and the last font wins, with 3072 / 256 = 12 rows.
TEST_F(Assets, EntriesApplyInOrder) {
    std::string f1 = write("one.chr", pattern(2048, 1));
    Bytes last = pattern(256 * 12, 2);
    std::string f2 = write("two.chr", last);
    std::string err = load({f1, "x.y", f2});
    EXPECT_EQ(err, "Could not guess type of x.y!\n");
    EXPECT_EQ(m->glyph_height, 12);
    EXPECT_EQ(glyphs(), last);
}

// The real binary loads the assets during start-up, before it looks for the game.
TEST(Kelo86Assets, MessagesComeBeforeTheGameLoad) {
    fs::path exe = fs::path(KELO_BINARY_DIR) / "kelo86";
    if (!fs::exists(exe)) GTEST_SKIP() << "kelo86 not built at " << exe;
    fs::path dir = fs::temp_directory_path() / ("kelo_assets_run_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The expected message contains this path, so symbolic links in the temporary directory are
    // resolved to match what the program prints.
    dir = fs::canonical(dir);
    std::ofstream(dir / "empty.pal").close();
    // The dummy and offscreen drivers let the program start without sound or a display. It runs in
    // dir, which is how the bare name empty.pal finds its file.
    ProgramResult r = run_program("env SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=offscreen '" + exe.string() +
                                      "' -l missing.chr -l notes.txt -l empty.pal -l charset:default:cga",
                                  dir);
    // Removed before the checks, so that a failed ASSERT leaves nothing behind.
    fs::remove_all(dir);
    EXPECT_EQ(r.status, 1);  // no game here
    std::string expected =
        "Could not open missing.chr!\nCould not guess type of notes.txt!\n"
        "Could not read empty.pal!\nCould not load ZZT from '" +
        dir.string() + "'!\n";
    // Other output may come first on stderr, so the comparison starts at the first asset message.
    // From there the text must be unbroken: the built-in font loads without a word, and the game
    // error follows directly.
    size_t at = r.err.find("Could not open");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(at, expected.size()), expected) << r.err;
}

}  // namespace
