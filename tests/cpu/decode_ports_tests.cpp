// Decoding and execution: IN and OUT, which hand the port hooks a value
// without a width.
#include <cstdio>
#include <string>
#include <vector>

#include "cpu_fixture.h"

namespace {

TEST_F(CpuTest, PortsPassValuesWithoutAWidth) {
    code({0xE4, 0x61,  // in al, 61h
          0xED,        // in ax, dx
          0xE6, 0x42,  // out 42h, al
          0xEF});      // out dx, ax
    core_->in_value = 0x1234;
    reg(REG_AX) = 0x5500;
    reg(REG_DX) = 0x0201;
    step();
    EXPECT_EQ(reg(REG_AX), 0x5534);  // AH kept
    step();
    EXPECT_EQ(reg(REG_AX), 0x1234);
    step();
    step();
    EXPECT_EQ(core_->ins, (std::vector<uint16_t>{0x61, 0x201}));
    EXPECT_EQ(core_->outs, (std::vector<std::pair<uint16_t, uint16_t>>{{0x42, 0x34}, {0x201, 0x1234}}));
}

}  // namespace
