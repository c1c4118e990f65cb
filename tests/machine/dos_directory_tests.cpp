// DOS directory functions called with registers: change directory, current
// directory, disk transfer address and the directory search.
#include <gtest/gtest.h>

#include <cstring>

#include "dos_test_machine.h"

namespace {

using DosDirectory = DosMachine;

std::string text_at(const CpuCore* cpu, uint32_t a) { return reinterpret_cast<const char*>(cpu->ram + a); }

TEST_F(DosDirectory, ChangeAndReportCurrentDirectory) {
    struct Case {
        const char* path;
        const char* current;
    } cases[] = {
        {"SAVES", "SAVES"}, {"A\\B", "SAVES\\A\\B"}, {"..", "SAVES\\A"}, {"\\", "SAVES\\A"},
        {"C:\\", ""},       {"C:\\X\\Y", "X\\Y"},    {"..\\..\\..", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        name_at(c.path);
        cpu->flags |= FLAG_CF;
        int21(0x3B00);
        EXPECT_FALSE(cf());
        std::memset(cpu->ram + 0x40000, 0xAA, 80);
        cpu->sregs[SEG_DS] = 0x4000;
        cpu->regs[REG_SI] = 0;
        cpu->flags |= FLAG_CF;
        int21(0x4700);
        EXPECT_FALSE(cf());
        EXPECT_EQ(text_at(cpu, 0x40000), c.current);
        for (int i = int(std::strlen(c.current)); i < 64; ++i) ASSERT_EQ(cpu->ram[0x40000 + i], 0) << i;
        EXPECT_EQ(cpu->ram[0x40000 + 64], 0xAA);  // 64 bytes exactly
    }
}

TEST_F(DosDirectory, CurrentDirectoryIsCutAt63Characters) {
    std::string deep;
    for (int i = 0; i < 10; ++i) deep += "ABCDEFGH\\";
    name_at(deep.c_str());
    int21(0x3B00);
    cpu->sregs[SEG_DS] = 0x4000;
    cpu->regs[REG_SI] = 0;
    std::memset(cpu->ram + 0x40000, 0xAA, 80);
    int21(0x4700);
    EXPECT_EQ(text_at(cpu, 0x40000), deep.substr(0, 63));
    EXPECT_EQ(cpu->ram[0x40000 + 63], 0);
    EXPECT_EQ(cpu->ram[0x40000 + 64], 0xAA);
}

TEST_F(DosDirectory, FindFirstAndNextFillTheTransferArea) {
    write_host_file(root / "b.zzt", "bbb");
    write_host_file(root / "A.ZZT", "a");
    write_host_file(root / "c.sav", "c");
    cpu->sregs[SEG_DS] = 0x5000;
    cpu->regs[REG_DX] = 0x0080;
    int21(0x1A00);
    EXPECT_EQ(m->dta_address, 0x50080u);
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
    auto names = [&](uint16_t mask) {
        std::vector<std::string> out;
        name_at("*");
        cpu->regs[REG_CX] = mask;
        for (int21(0x4E00); !cf(); int21(0x4F00))
            out.push_back(text_at(cpu, 0x6000 + 0x1E) + ":" + std::to_string(cpu->ram[0x6000 + 0x15]));
        return out;
    };
    EXPECT_TRUE(names(0).empty());
    EXPECT_EQ(names(0x10), (std::vector<std::string>{".:16", "saves:16"}));
    name_at("SAVES");
    int21(0x3B00);
    EXPECT_EQ(names(0x16), (std::vector<std::string>{".:16", "..:16", "one.sav:0"}));
}

}  // namespace
