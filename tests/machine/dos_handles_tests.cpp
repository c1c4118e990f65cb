// The DOS handle table as programs see it: the standard handles 0-4 and
// their duplicates, files from the lowest free handle, and the standard
// handles given back to the next program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos_program_fixture.h"

namespace {

TEST_F(DosProgram, StandardHandlesAndDuplicates) {
    capture_console();
    ASSERT_TRUE(run_guest("dos_std_handles"));
    const std::vector<uint16_t> expected = {
        2,      0,      1,      0,                        // 1. handles 1 and 2 write
        5,      0,      5,      0,      0,      0, 0, 0,  // 2. AUX and PRN take writes, read nothing
        0x80D3, 0x80D3, 0x80D3, 0x80C0, 0xA8C0,           // 3. CON, CON, CON, AUX, PRN
        5,      0,                                        // 4. the first file
        6,      0,                                        // 5. the duplicate of 1
        0,      6,      1,      1,      0,             // 6. 1 closed: its write fails, the duplicate's works
        0,      2,      0,      0,      1,      0, 0,  // 7. the file on handle 1, through two handles
        1,      0,                                     // 8. the next open gets 1
        2,      1,      2,      0x0803, 0x02,          // 9. 59h: file not found, class 8, action 3, disk
        6,      1,      6,      1,                     // 10. handles that are not open
        6,                                             // 11. 59h keeps the last failure
    };
    EXPECT_EQ(results(expected.size()), expected);
    EXPECT_EQ(console, "ABCDE");
    EXPECT_EQ(pc->screen_text()[0], "ABCDE");
    EXPECT_EQ(read_host_file(root / "OUT.TXT"), "ABC");
}

TEST_F(DosCalls, TheNextProgramGetsTheStandardHandlesBack) {
    auto write_one = [&](uint16_t handle) {
        name_at("x");
        cpu->regs[REG_BX] = handle;
        cpu->regs[REG_CX] = 1;
        int21(0x4000);
    };
    cpu->regs[REG_BX] = 1;
    int21(0x3E00);
    EXPECT_FALSE(cf());
    write_one(1);
    EXPECT_TRUE(cf());
    EXPECT_EQ(ax(), 6);
    dos_program_start(m.get(), 0x0100, 736 * 64);
    write_one(1);
    EXPECT_FALSE(cf());
    EXPECT_EQ(ax(), 1);
}

}  // namespace
