// DOS directory functions called with registers: change directory, current
// directory, disk transfer address and the directory search.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "dos_test_machine.h"
#include "guest_fixture.h"
#include "machine/host_files.h"

namespace {

using DosDirectory = DosMachine;

// The text ends at the first zero byte, and the address is used as it is, without wrapping, so it
// suits only text that doesn't run across the end of memory.
std::string text_at(const CpuCore* cpu, uint32_t a) { return reinterpret_cast<const char*>(cpu->ram + a); }

// 47h into DS:SI = 4000:0000 over a field of AAh bytes; the text it wrote.
class DosDirectoryReport : public DosMachine {
  protected:
    std::string current() {
        std::memset(cpu->ram + 0x40000, 0xAA, 80);
        cpu->sregs[SEG_DS] = 0x4000;
        cpu->regs[REG_SI] = 0;
        // Carry goes in set, so the check after the call proves that success clears it and not
        // merely that it was clear before.
        cpu->flags |= FLAG_CF;
        int21(0x4700);
        EXPECT_FALSE(cf());
        std::string text = text_at(cpu, 0x40000);
        // Everything from the terminator to the end of the field must be zero, not just one byte:
        // for "SAVES" that is offsets 5 to 63.
        for (int i = int(text.size()); i <= DOS_DIRECTORY_MAX; ++i) EXPECT_EQ(cpu->ram[0x40000 + i], 0) << i;
        EXPECT_EQ(cpu->ram[0x40000 + DOS_DIRECTORY_MAX + 1], 0xAA);  // 64 bytes exactly
        return text;
    }
    // 3Bh: the AX and CF it left.
    std::pair<uint16_t, bool> chdir(const char* path) {
        name_at(path);
        cpu->flags |= FLAG_CF;
        int21(0x3B00);
        return {ax(), cf()};
    }
};

TEST_F(DosDirectoryReport, ChangeAndReportCurrentDirectory) {
    for (const char* d : {"SAVES/A/B", "X/Y"}) fs::create_directories(root / d);
    struct Case {
        const char* path;
        bool fails;
        const char* current;
    } cases[] = {
        {"SAVES", false, "SAVES"},
        {"A\\B", false, "SAVES\\A\\B"},
        {"..", false, "SAVES\\A"},
        {"NOSUCH", true, "SAVES\\A"},  // error 3, and the directory stays
        {"\\", false, ""},
        {"SAVES\\A", false, "SAVES\\A"},
        {"C:\\", false, ""},
        {"C:\\X\\Y", false, "X\\Y"},
        {"\\SAVES", false, "SAVES"},  // from the root, not below X\Y
        {"C:\\NOSUCH\\Y", true, "SAVES"},
        {"..\\..\\..", false, ""},
    };
    // In turn: each relative change starts where the one before left.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        cpu->regs[REG_AX] = 0x3B00;
        auto [result, carry] = chdir(c.path);
        EXPECT_EQ(carry, c.fails);
        if (c.fails) {
            EXPECT_EQ(result, 3);
        }
        EXPECT_EQ(current(), c.current);
    }
}

TEST_F(DosDirectoryReport, DirectoryLongerThan63CharactersIsRefused) {
    std::string deep, host;
    // Eight names of 8 characters and 7 separators make 71 characters, over the limit of 63.
    for (int i = 0; i < 8; ++i) {
        deep += std::string(i ? "\\" : "") + "ABCDEFGH";
        host += std::string(i ? "/" : "") + "ABCDEFGH";
    }
    fs::create_directories(root / host);
    // Seven levels take 7 * 8 + 6 = 62 characters, so the cut falls just before the last backslash
    // and the path still fits.
    const std::string seven = deep.substr(0, 62);
    EXPECT_EQ(chdir(seven.c_str()).second, false);
    EXPECT_EQ(current(), seven);
    // On success AX keeps the value it was called with; only a failure puts an error code there.
    EXPECT_EQ(chdir("C:\\"), std::make_pair(uint16_t(0x3B00), false));
    EXPECT_EQ(chdir(deep.c_str()), std::make_pair(uint16_t(3), true));
    EXPECT_EQ(current(), "");
    EXPECT_EQ(chdir(seven.c_str()).second, false);
    EXPECT_EQ(chdir("ABCDEFGH"), std::make_pair(uint16_t(3), true));  // one more level would not fit
    EXPECT_EQ(current(), seven);
}

TEST_F(DosDirectory, FindFirstAndNextFillTheTransferArea) {
    write_host_file(root / "b.zzt", "bbb");
    write_host_file(root / "A.ZZT", "a");
    write_host_file(root / "c.sav", "c");
    cpu->sregs[SEG_DS] = 0x5000;
    cpu->regs[REG_DX] = 0x0080;
    int21(0x1A00);
    EXPECT_EQ(m->dta_address, 0x50080u);
    // The fill makes bytes the search leaves alone differ from bytes it sets to zero.
    std::memset(cpu->ram + 0x50080, 0xCC, 0x2C);
    name_at("*.ZZT");
    cpu->regs[REG_CX] = 0;
    int21(0x4E00);
    ASSERT_FALSE(cf());
    const uint8_t* dta = cpu->ram + 0x50080;
    EXPECT_EQ(dta[0x00], 0xCC);  // the search state is left alone
    EXPECT_EQ(dta[0x14], 0xCC);
    EXPECT_EQ(dta[0x15], 0x00);
    EXPECT_EQ(dta[0x16] | dta[0x17] | dta[0x18] | dta[0x19], 0);
    EXPECT_EQ(dta[0x1A], 1);
    EXPECT_EQ(text_at(cpu, 0x50080 + 0x1E), "A.ZZT");
    // Find next gets no pattern; it carries on the search begun by 4Eh, although that call left
    // the state bytes in the transfer area unwritten.
    int21(0x4F00);
    ASSERT_FALSE(cf());
    EXPECT_EQ(text_at(cpu, 0x50080 + 0x1E), "b.zzt");
    EXPECT_EQ(dta[0x1A], 3);
    cpu->regs[REG_AX] = 0;
    int21(0x4F00);
    EXPECT_TRUE(cf());
    EXPECT_EQ(ax(), 0x12);
    name_at("*.DOC");
    int21(0x4E00);
    EXPECT_TRUE(cf());
    EXPECT_EQ(ax(), 0x12);
    name_at("C:\\*.ZZT");  // a drive or directory in the pattern is not searched
    int21(0x4E00);
    EXPECT_TRUE(cf());
    EXPECT_EQ(ax(), 0x12);
}

TEST_F(DosDirectory, DirectoriesOnlyWithTheDirectoryAttribute) {
    fs::create_directory(root / "saves");
    write_host_file(root / "saves" / "one.sav", "1");
    m->dta_address = 0x6000;
    // Runs one whole search and returns each entry as name:attribute in decimal, so a directory
    // (10h) ends in ":16". Carry from either call ends the loop.
    auto names = [&](uint16_t mask) {
        std::vector<std::string> out;
        name_at("*");
        cpu->regs[REG_CX] = mask;
        for (int21(0x4E00); !cf(); int21(0x4F00))
            out.push_back(text_at(cpu, 0x6000 + 0x1E) + ":" + std::to_string(cpu->ram[0x6000 + 0x15]));
        return out;
    };
    EXPECT_TRUE(names(0).empty());
    // The root lists "." but no ".."; the subdirectory below lists both.
    EXPECT_EQ(names(0x10), (std::vector<std::string>{".:16", "saves:16"}));
    name_at("SAVES");
    int21(0x3B00);
    // The mask adds kinds of entries and doesn't filter by them: the plain file with attribute 0
    // still appears.
    EXPECT_EQ(names(0x16), (std::vector<std::string>{".:16", "..:16", "one.sav:0"}));
}

TEST_F(DosDirectory, TransferAreaFieldsWrapAtTheEndOfMemory) {
    // The size 10203h gives its four bytes the different values 03, 02, 01 and 00, so a wrong byte
    // order or a misplaced byte shows.
    write_host_file(root / "abc.zzt", std::string(0x10203, 'z'));
    m->dta_address = 0xFFFE8;  // attribute at FFFFDh, time and date across the end, size from 00002h
    std::memset(cpu->ram + 0xFFFE8, 0xEE, 0x18);
    std::memset(cpu->ram, 0xEE, 0x10);
    name_at("*.ZZT");
    cpu->regs[REG_CX] = 0;
    int21(0x4E00);
    ASSERT_FALSE(cf());
    const uint8_t* r = cpu->ram;
    EXPECT_EQ(r[0xFFFE8], 0xEE);  // the search state bytes are not written
    EXPECT_EQ(r[0xFFFFC], 0xEE);
    EXPECT_EQ(r[0xFFFFD], 0x00);                                      // attribute
    EXPECT_EQ(r[0xFFFFE] | r[0xFFFFF] | r[0x00000] | r[0x00001], 0);  // time, date
    EXPECT_EQ(r[0x00002], 0x03);
    EXPECT_EQ(r[0x00003], 0x02);
    EXPECT_EQ(r[0x00004], 0x01);
    EXPECT_EQ(r[0x00005], 0x00);
    EXPECT_STREQ(reinterpret_cast<const char*>(r + 0x00006), "abc.zzt");
    // The name and its terminator fill 00006h to 0000Dh, so this is the first byte that must keep
    // the fill.
    EXPECT_EQ(r[0x0000E], 0xEE);
    EXPECT_EQ(r[RAM_SIZE], 0);  // the spare byte beyond the megabyte stays unused
}

// The directory functions as a NASM guest sees them, run by the headless PC.
TEST_F(DosGuest, DirectoriesAndSearchOrder) {
    write_host_file(root / "b.zzt", "b");
    write_host_file(root / "A.ZZT", "a");
    write_host_file(root / "c.sav", "c");
    fs::create_directory(root / "saves");
    ASSERT_TRUE(run_guest("dos_dirs", "", 20000.0));
    EXPECT_EQ(word_at(0x600), 2);
    EXPECT_EQ(word_at(0x602), 0x12);
    EXPECT_EQ(text_at(0x900), "A.ZZT");
    EXPECT_EQ(text_at(0x910), "b.zzt");
    EXPECT_EQ(text_at(0xA00), "SAVES");
    EXPECT_EQ(text_at(0xA40), "");
    EXPECT_EQ(word_at(0x604), 5);  // the first file handle
    EXPECT_EQ(read_host_file(root / "saves" / "X.SAV"), "x");
}

}  // namespace
