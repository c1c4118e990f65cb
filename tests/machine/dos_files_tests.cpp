// DOS file handle functions (INT 21h AH=3Ch-44h) called with registers: what
// the guest gets back in AX/CF and DX, the bytes in its memory and the files
// on the host.
#include <gtest/gtest.h>

#include <cstring>

#include "dos_test_machine.h"

namespace {

class DosFiles : public DosMachine {
  protected:
    uint16_t create(const char* name) {
        name_at(name);
        int21(0x3C00);
        EXPECT_FALSE(cf()) << name;
        return ax();
    }
    uint16_t open_mode(const char* name, uint8_t mode) {
        name_at(name);
        int21(uint16_t(0x3D00 | mode));
        EXPECT_FALSE(cf()) << name;
        return ax();
    }
    // Read or write CX bytes at DS:DX = seg:off.
    void transfer(uint8_t ah, uint16_t handle, uint16_t seg, uint16_t off, uint16_t count) {
        cpu->regs[REG_BX] = handle;
        cpu->sregs[SEG_DS] = seg;
        cpu->regs[REG_DX] = off;
        cpu->regs[REG_CX] = count;
        int21(uint16_t(ah << 8));
    }
    void put(uint32_t address, const char* bytes) {
        for (size_t i = 0; bytes[i]; ++i) cpu->ram[(address + i) & ADDRESS_MASK] = uint8_t(bytes[i]);
    }
    // Seek: returns the 32-bit position from DX:AX.
    uint32_t seek(uint16_t handle, uint8_t origin, int32_t offset) {
        cpu->regs[REG_BX] = handle;
        cpu->regs[REG_CX] = uint16_t(uint32_t(offset) >> 16);
        cpu->regs[REG_DX] = uint16_t(offset);
        int21(uint16_t(0x4200 | origin));
        return uint32_t(cpu->regs[REG_DX]) << 16 | ax();
    }
};

TEST_F(DosFiles, CreateWriteSeekReadClose) {
    uint16_t h = create("OUT.TXT");
    EXPECT_EQ(h, 1);
    put(0x30000, "hello world");
    transfer(0x40, h, 0x3000, 0, 11);
    EXPECT_FALSE(cf());
    EXPECT_EQ(ax(), 11);
    EXPECT_EQ(read_host_file(root / "OUT.TXT"), "hello world");  // visible at once
    EXPECT_EQ(seek(h, 0, 6), 6u);
    EXPECT_FALSE(cf());
    transfer(0x3F, h, 0x3000, 0x100, 100);  // reads after a write without a seek in between work too
    EXPECT_EQ(ax(), 5);
    EXPECT_FALSE(cf());
    EXPECT_EQ(std::memcmp(cpu->ram + 0x30100, "world", 5), 0);
    transfer(0x3F, h, 0x3000, 0x100, 100);  // at the end: nothing, no error
    EXPECT_EQ(ax(), 0);
    EXPECT_FALSE(cf());
    put(0x30200, "!!");
    transfer(0x40, h, 0x3000, 0x200, 2);  // a write right after reading to the end
    EXPECT_EQ(ax(), 2);
    cpu->regs[REG_BX] = h;
    int21(0x3E00);
    EXPECT_FALSE(cf());
    EXPECT_EQ(read_host_file(root / "OUT.TXT"), "hello world!!");
    // Opened again under another spelling.
    uint16_t again = open_mode("out.txt", 0);
    EXPECT_EQ(again, 1);
}

TEST_F(DosFiles, WriteWithZeroCountCutsOrExtendsAtThePosition) {
    write_host_file(root / "DATA.BIN", std::string(20, 'd'));
    uint16_t h = open_mode("data.bin", 2);
    seek(h, 0, 10);
    transfer(0x40, h, 0x3000, 0, 0);
    EXPECT_FALSE(cf());
    EXPECT_EQ(ax(), 0);
    EXPECT_EQ(fs::file_size(root / "DATA.BIN"), 10u);
    seek(h, 0, 15);
    transfer(0x40, h, 0x3000, 0, 0);
    EXPECT_EQ(read_host_file(root / "DATA.BIN"), std::string(10, 'd') + std::string(5, '\0'));
}

TEST_F(DosFiles, SeekOrigins) {
    write_host_file(root / "S.BIN", std::string(100, 's'));
    uint16_t h = open_mode("S.BIN", 0);
    struct Case {
        uint8_t origin;
        int32_t offset;
        uint32_t expected;
    } cases[] = {
        {0, 40, 40},           {1, 10, 50}, {1, -20, 30},
        {2, 0, 100},           {2, -2, 98}, {7, 5, 5},  // any other AL counts from the start
        {0, 0x12345, 0x12345},                          // past the end; DX carries the high word
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.origin) + " " + std::to_string(c.offset));
        EXPECT_EQ(seek(h, c.origin, c.offset), c.expected);
        EXPECT_FALSE(cf());
    }
    seek(h, 0, 10);
    cpu->regs[REG_DX] = 0x7777;
    seek(h, 1, -11);  // before the start
    EXPECT_TRUE(cf());
    EXPECT_EQ(ax(), 5);
    EXPECT_EQ(seek(h, 1, 0), 10u);  // the position stayed
}

TEST_F(DosFiles, InvalidHandlesAreRefused) {
    write_host_file(root / "F", "f");
    uint16_t h = open_mode("F", 2);
    ASSERT_EQ(h, 1);
    struct Case {
        const char* name;
        uint8_t ah;
        uint16_t cx;
    } functions[] = {{"read", 0x3F, 4}, {"write", 0x40, 4}, {"truncate", 0x40, 0}, {"seek", 0x42, 0}};
    struct Handle {
        uint16_t bx;
        uint16_t error;
    } handles[] = {{0, 5}, {17, 5}, {0xEFFF, 5}, {0xF000, 5}, {0xFFFF, 5}, {2, 6}, {16, 6}};
    for (const auto& f : functions) {
        for (const auto& hd : handles) {
            SCOPED_TRACE(std::string(f.name) + " BX=" + std::to_string(hd.bx));
            cpu->regs[REG_BX] = hd.bx;
            cpu->regs[REG_CX] = f.cx;
            cpu->regs[REG_DX] = 0;
            cpu->sregs[SEG_DS] = 0x3000;
            cpu->flags &= ~FLAG_CF;
            EXPECT_EQ(int21(uint16_t(f.ah << 8)), RUN_CONTINUE);
            EXPECT_TRUE(cf());
            EXPECT_EQ(ax(), hd.error);
        }
    }
    EXPECT_EQ(read_host_file(root / "F"), "f");
    // Close: devices succeed, numbers outside the table or 0 fail with 6, an
    // empty slot inside the table succeeds.
    const struct {
        uint16_t bx;
        bool fails;
    } closes[] = {{0xF000, false}, {0, true}, {17, true}, {0xEFFF, true}, {5, false}, {1, false}, {1, false}};
    for (const auto& c : closes) {
        SCOPED_TRACE(c.bx);
        cpu->regs[REG_BX] = c.bx;
        cpu->flags &= ~FLAG_CF;
        int21(0x3E00);
        EXPECT_EQ(cf(), c.fails);
        if (c.fails) {
            EXPECT_EQ(ax(), 6);
        }
    }
}

TEST_F(DosFiles, MissingFilesReportNotFound) {
    testing::internal::CaptureStderr();
    name_at("NOPE.TXT");
    int21(0x3D00);
    EXPECT_TRUE(cf());
    EXPECT_EQ(ax(), 2);
    name_at("NODIR\\NEW.TXT");
    int21(0x3C00);
    EXPECT_TRUE(cf());
    EXPECT_EQ(ax(), 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "open: file not found: NOPE.TXT\ncreat: path not found: NODIR\\NEW.TXT\n");
}

TEST_F(DosFiles, EmsDeviceOpensWithoutTheFileTable) {
    name_at("EMMXXXX0");
    int21(0x3D00);
    EXPECT_FALSE(cf());
    EXPECT_EQ(ax(), 0xF000);
    cpu->regs[REG_BX] = 0xF000;
    int21(0x4400);
    EXPECT_FALSE(cf());
    EXPECT_EQ(cpu->regs[REG_DX], 0x0080);
    int21(0x4407);
    EXPECT_FALSE(cf());
    EXPECT_EQ(ax(), 0x44FF);
    int21(0x4401);
    EXPECT_TRUE(cf());
    EXPECT_EQ(ax(), 1);
    int21(0x3E00);
    EXPECT_FALSE(cf());
    // The table is untouched: the first file still gets handle 1.
    EXPECT_EQ(create("A.TXT"), 1);
    cpu->regs[REG_BX] = 1;  // IOCTL on a file is not provided
    cpu->regs[REG_DX] = 0x1234;
    int21(0x4400);
    EXPECT_TRUE(cf());
    EXPECT_EQ(ax(), 1);
    EXPECT_EQ(cpu->regs[REG_DX], 0x1234);
    // Only the exact name is the device.
    testing::internal::CaptureStderr();
    name_at("emmxxxx0");
    int21(0x3D00);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(cf());
}

TEST_F(DosFiles, TransferBuffersWrapAtTheEndOfMemory) {
    // DS:DX = FFFF:000C is physical FFFFCh; 8 bytes run on to 00003h.
    put(0xFFFFC, "ABCD");
    put(0x00000, "EFGH");
    cpu->ram[RAM_SIZE] = 'X';
    uint16_t h = create("WRAP.BIN");
    transfer(0x40, h, 0xFFFF, 0x000C, 8);
    EXPECT_EQ(ax(), 8);
    EXPECT_EQ(read_host_file(root / "WRAP.BIN"), "ABCDEFGH");
    std::memset(cpu->ram + 0xFFFF0, 0, 16);
    std::memset(cpu->ram, 0, 16);
    seek(h, 0, 0);
    transfer(0x3F, h, 0xFFFF, 0x000E, 8);  // FFFFEh .. 00005h
    EXPECT_EQ(ax(), 8);
    EXPECT_EQ(cpu->ram[0xFFFFE], 'A');
    EXPECT_EQ(cpu->ram[0xFFFFF], 'B');
    EXPECT_EQ(std::memcmp(cpu->ram, "CDEFGH", 6), 0);
    EXPECT_EQ(cpu->ram[6], 0);
    EXPECT_EQ(cpu->ram[RAM_SIZE], 'X');  // nothing written behind the megabyte
}

TEST_F(DosFiles, ReadOnlyHandleWritesNothing) {
    write_host_file(root / "RO.TXT", "keep");
    uint16_t h = open_mode("RO.TXT", 0);
    put(0x30000, "XXXX");
    transfer(0x40, h, 0x3000, 0, 4);
    EXPECT_FALSE(cf());
    EXPECT_EQ(ax(), 0);
    EXPECT_EQ(read_host_file(root / "RO.TXT"), "keep");
}

}  // namespace
