// DOS file handle functions (INT 21h AH=3Ch-44h) called with registers: what
// the guest gets back in AX/CF and DX, the bytes in its memory and the files
// on the host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>

#include "dos_test_machine.h"
#include "guest_fixture.h"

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
    // Reads up to 200 bytes from handle into 3000:0400; the bytes got.
    std::string read_all(uint16_t handle) {
        transfer(0x3F, handle, 0x3000, 0x0400, 200);
        if (cf()) return "<CF " + std::to_string(ax()) + ">";
        return std::string(reinterpret_cast<const char*>(cpu->ram + 0x30400), ax());
    }
    void close(uint16_t handle) {
        cpu->regs[REG_BX] = handle;
        int21(0x3E00);
    }
    // Names and sizes a search for "*" (files only) delivers.
    std::vector<std::string> listing() {
        std::vector<std::string> out;
        m->dta_address = 0x60000;
        name_at("*");
        cpu->regs[REG_CX] = 0;
        for (int21(0x4E00); !cf(); int21(0x4F00)) {
            const uint8_t* d = cpu->ram + 0x60000;
            out.push_back(std::string(reinterpret_cast<const char*>(d + 0x1E)) + ":" +
                          std::to_string(d[0x1A] | d[0x1B] << 8 | d[0x1C] << 16 | d[0x1D] << 24));
        }
        return out;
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
    EXPECT_EQ(h, 5);  // 0-4 are the standard devices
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
    EXPECT_EQ(again, 5);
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
    // One handle: each move from the current position starts where the one before left it.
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

struct HandleFunction {
    const char* name;
    uint8_t ah;
    uint16_t cx;
};

struct BadHandle {
    uint16_t bx;
    uint16_t error;
};

// Each function with each handle that is not open: 6 inside the table's
// numbers and past it, 5 for the devices' range; the open file is untouched.
class InvalidHandle : public DosFiles,
                      public testing::WithParamInterface<std::tuple<HandleFunction, BadHandle>> {};

TEST_P(InvalidHandle, IsRefused) {
    const auto& [f, hd] = GetParam();
    write_host_file(root / "F", "f");
    ASSERT_EQ(open_mode("F", 2), 5);
    cpu->regs[REG_BX] = hd.bx;
    cpu->regs[REG_CX] = f.cx;
    cpu->regs[REG_DX] = 0;
    cpu->sregs[SEG_DS] = 0x3000;
    cpu->flags &= ~FLAG_CF;
    EXPECT_EQ(int21(uint16_t(f.ah << 8)), RUN_CONTINUE);
    EXPECT_TRUE(cf());
    EXPECT_EQ(ax(), hd.error);
    EXPECT_EQ(read_host_file(root / "F"), "f");
}

INSTANTIATE_TEST_SUITE_P(
    Functions, InvalidHandle,
    testing::Combine(testing::Values(HandleFunction{"read", 0x3F, 4}, HandleFunction{"write", 0x40, 4},
                                     HandleFunction{"truncate", 0x40, 0}, HandleFunction{"seek", 0x42, 0}),
                     testing::Values(BadHandle{6, 6}, BadHandle{260, 6}, BadHandle{261, 6},
                                     BadHandle{0xEFFF, 6}, BadHandle{0xF000, 5}, BadHandle{0xFFFF, 5})),
    [](const testing::TestParamInfo<std::tuple<HandleFunction, BadHandle>>& info) {
        char name[32];
        std::snprintf(name, sizeof name, "%s_BX_%04X", std::get<0>(info.param).name,
                      std::get<1>(info.param).bx);
        return std::string(name);
    });

TEST_F(DosFiles, ClosesOfInvalidHandles) {
    write_host_file(root / "F", "f");
    ASSERT_EQ(open_mode("F", 2), 5);
    // Close: devices succeed, numbers outside the table fail with 6, a free
    // handle inside the table succeeds (twice, too).
    const struct {
        uint16_t bx;
        bool fails;
    } closes[] = {{0xF000, false}, {261, true}, {0xEFFF, true}, {6, false}, {5, false}, {5, false}};
    // In order: handle 5 is closed twice.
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
    // The table is untouched: the first file still gets handle 5.
    EXPECT_EQ(create("A.TXT"), 5);
    cpu->regs[REG_BX] = 5;  // IOCTL on a file is not provided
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

TEST_F(DosFiles, CreateOverAnExistingFileKeepsItUntilTheNewOneIsClosed) {
    write_host_file(root / "GAME.SAV", "old contents");
    uint16_t h = create("game.sav");
    put(0x30000, "new");
    transfer(0x40, h, 0x3000, 0, 3);
    EXPECT_EQ(ax(), 3);
    EXPECT_EQ(read_host_file(root / "GAME.SAV"), "old contents");
    // The guest sees only the new file: its size, its bytes, under its name.
    EXPECT_EQ(seek(h, 2, 0), 3u);
    seek(h, 0, 0);
    EXPECT_EQ(read_all(h), "new");
    uint16_t again = open_mode("GAME.SAV", 0);
    EXPECT_EQ(read_all(again), "new");
    EXPECT_EQ(listing(), (std::vector<std::string>{"GAME.SAV:3"}));
    close(again);
    EXPECT_FALSE(cf());
    EXPECT_EQ(read_host_file(root / "GAME.SAV"), "old contents");
    close(h);
    EXPECT_FALSE(cf());
    EXPECT_EQ(read_host_file(root / "GAME.SAV"), "new");
    EXPECT_EQ(root_names(), (std::set<std::string>{"GAME.SAV"}));
    // A create that writes nothing leaves an empty file, as DOS does.
    close(create("GAME.SAV"));
    EXPECT_EQ(read_host_file(root / "GAME.SAV"), "");
}

// Two creates of one name while the first new file is still open: both
// handles share that file, cut to nothing by the second, as on one DOS file.
TEST_F(DosFiles, SecondCreateOfAFileBeingReplacedSharesIt) {
    write_host_file(root / "GAME.SAV", "old contents");
    uint16_t first = create("GAME.SAV");
    put(0x30000, "12345");
    transfer(0x40, first, 0x3000, 0, 5);
    uint16_t second = create("GAME.SAV");
    EXPECT_NE(second, first);
    EXPECT_EQ(seek(second, 2, 0), 0u);
    put(0x30000, "ab");
    transfer(0x40, second, 0x3000, 0, 2);
    close(second);
    EXPECT_FALSE(cf());
    EXPECT_EQ(read_host_file(root / "GAME.SAV"), "old contents");
    close(first);
    EXPECT_FALSE(cf());
    EXPECT_EQ(read_host_file(root / "GAME.SAV"), "ab");
    EXPECT_EQ(root_names(), (std::set<std::string>{"GAME.SAV"}));
}

TEST_F(DosFiles, LeadingBackslashNamesTheRootFromASubdirectory) {
    fs::create_directory(root / "saves");
    write_host_file(root / "HELLO.TXT", "at the root");
    write_host_file(root / "saves" / "HELLO.TXT", "below");
    name_at("SAVES");
    int21(0x3B00);
    uint16_t h = open_mode("\\HELLO.TXT", 0);
    EXPECT_EQ(read_all(h), "at the root");
    close(create("\\MADE.TXT"));
    EXPECT_TRUE(fs::exists(root / "MADE.TXT"));
    EXPECT_FALSE(fs::exists(root / "saves" / "MADE.TXT"));
}

TEST_F(DosFiles, NamesDosCannotHoldAreRefusedOrMappedAsDosReadsThem) {
    const std::string long255(255, 'L');
    struct Case {
        std::string name;
        uint16_t error;  // 0: created
    } cases[] = {
        {"A\x01B.TXT", 2},
        {"TAB\tX.TXT", 2},
        {"A*B.TXT", 2},
        {"A?.TXT", 2},
        {"A|B.TXT", 2},
        {"A<B.TXT", 2},
        {"A>B.TXT", 2},
        {"A\"B.TXT", 2},
        {"BAD|DIR\\X.TXT", 3},
        {"   ", 2},
        {"TRAIL.TXT.", 0},
        {"SPACE.TXT  ", 0},
        {"DOTS...", 0},
        {long255, 2},  // longer than any DOS path
        {"LONGFILENAME.TEXT", 0},
        {"A.B.C.D", 2},  // a dot in the extension: no DOS name
        {"X.Y.Z", 2},
        {"Q..R", 2},
        {"Q..R.", 2},
        {"D.E.F\\X.TXT", 3},
    };
    // Every name in turn, then what they left on the disk together.
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size() > 20 ? "255 characters" : c.name);
        name_at(c.name.c_str());
        int21(0x3C00);
        EXPECT_EQ(cf(), c.error != 0);
        if (c.error) {
            EXPECT_EQ(ax(), c.error);
        } else {
            close(ax());
        }
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(root_names(), (std::set<std::string>{"TRAIL.TXT", "SPACE.TXT", "DOTS", "LONGFILE.TEX"}));
    EXPECT_EQ(read_all(open_mode("trail.txt...", 0)), "");
    fs::create_directory(root / "A.B");
    name_at("A.B.C");
    int21(0x3B00);
    EXPECT_TRUE(cf()) << "A.B.C is not the folder A.B";
    EXPECT_EQ(ax(), 3);
}

TEST_F(DosFiles, AnExistingLongHostNameOpensByItsWholeName) {
    // A world or program named on the command line may be longer than 8.3;
    // only a new name is cut to what DOS would store.
    write_host_file(root / "my_long_world.zzt", "long world");
    write_host_file(root / "MY_LONG_.ZZT", "short world");
    EXPECT_EQ(read_all(open_mode("MY_LONG_WORLD.ZZT", 0)), "long world");
    EXPECT_EQ(read_all(open_mode("MY_LONG_WORLD_TOO.ZZT", 0)), "short world");
    fs::create_directory(root / "long_folder_name");
    write_host_file(root / "long_folder_name" / "IN.TXT", "inside");
    EXPECT_EQ(read_all(open_mode("long_folder_name\\in.txt", 0)), "inside");
    write_host_file(root / "my.dotted.world.zzt", "dotted");
    EXPECT_EQ(read_all(open_mode("MY.DOTTED.WORLD.ZZT", 0)), "dotted");
}

TEST_F(DosFiles, PositionsStopAtFourGigabytesLessOne) {
    uint16_t h = create("BIG.BIN");
    EXPECT_EQ(seek(h, 0, 0x7FFFFFFF), 0x7FFFFFFFu);
    EXPECT_EQ(seek(h, 1, 0x7FFFFFFF), 0xFFFFFFFEu);
    EXPECT_FALSE(cf());
    seek(h, 1, 0x7FFFFFFF);  // beyond what DX:AX can hold
    EXPECT_TRUE(cf());
    EXPECT_EQ(ax(), 5);
    EXPECT_EQ(seek(h, 1, 0), 0xFFFFFFFEu);  // the position stayed
    put(0x30000, "ABCD");
    transfer(0x40, h, 0x3000, 0, 4);  // room for one byte before the largest size
    EXPECT_FALSE(cf());
    EXPECT_EQ(ax(), 1);
    transfer(0x40, h, 0x3000, 0, 4);
    EXPECT_EQ(ax(), 0);
    EXPECT_EQ(seek(h, 2, 0), 0xFFFFFFFFu);
    seek(h, 2, 1);
    EXPECT_TRUE(cf());
    close(h);
    EXPECT_EQ(fs::file_size(root / "BIG.BIN"), 0xFFFFFFFFull);
}

TEST_F(DosFiles, SeekFromTheStartTakesCxDxUnsigned) {
    // From the start CX:DX is a position up to 4 GiB - 1; from the current
    // position and from the end it is a signed distance.
    write_host_file(root / "S.BIN", std::string(100, 's'));
    uint16_t h = open_mode("S.BIN", 0);
    struct Case {
        uint8_t origin;
        uint32_t cx_dx;
        bool fails;
        uint32_t expected;  // DX:AX, or the position that stayed
    } cases[] = {
        {0, 0x80000000, false, 0x80000000},
        {0, 0x80000001, false, 0x80000001},
        {0, 0xFFFFFFF0, false, 0xFFFFFFF0},
        {0, 0xFFFFFFFF, false, 0xFFFFFFFF},
        {0, 0x00000010, false, 0x00000010},
        {1, 0x80000000, true, 0x00000010},  // 2 GiB back: before the start
        {1, 0xFFFFFFFF, false, 0x0000000F},
        {2, 0xFFFFFFFF, false, 99},
        {0, 0xC0000000, false, 0xC0000000},
        {1, 0x3FFFFFFF, false, 0xFFFFFFFF},
        {1, 0x00000001, true, 0xFFFFFFFF},  // past 4 GiB - 1
    };
    // One handle: each move from the current position starts where the one before left it.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.origin) << " " << std::hex << c.cx_dx);
        const uint32_t got = seek(h, c.origin, int32_t(c.cx_dx));
        EXPECT_EQ(cf(), c.fails);
        if (c.fails) {
            EXPECT_EQ(ax(), 5);
            EXPECT_EQ(seek(h, 1, 0), c.expected) << "the position stayed";
        } else {
            EXPECT_EQ(got, c.expected);
        }
    }
}

// Host entries that are not files: opening them must neither block nor reach
// the device, and the search does not show them.
TEST_F(DosFiles, FifosSocketsAndDevicesAreNoFiles) {
    write_host_file(root / "TOWN.ZZT", "world");
    const fs::path fifo = root / "EVIL.ZZT";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    std::vector<std::string> names = {"EVIL.ZZT"};
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sock_path = (root / "SOCK.ZZT").string();
    if (sock >= 0 && sock_path.size() < sizeof addr.sun_path) {
        std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
        if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) names.push_back("SOCK.ZZT");
    }
    // The null device stands in for a disk node unpacked into the folder.
    if (mknod((root / "DISK.ZZT").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) names.push_back("DISK.ZZT");

    // A guard that frees an open stuck on the FIFO, so that a failure shows
    // as a failure and not as a hung test.
    std::atomic<bool> done{false}, blocked{false};
    std::thread guard([&] {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done) return;
        blocked = true;
        int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (fd >= 0) ::close(fd);
    });
    testing::internal::CaptureStderr();
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        for (uint8_t mode : {0, 1, 2}) {
            name_at(n.c_str());
            int21(uint16_t(0x3D00 | mode));
            EXPECT_TRUE(cf());
            EXPECT_EQ(ax(), 2);
            if (!cf()) close(ax());
        }
        name_at(n.c_str());
        int21(0x3C00);
        EXPECT_TRUE(cf());
        EXPECT_EQ(ax(), 5);
        if (!cf()) close(ax());
    }
    std::vector<std::string> found = listing();
    done = true;
    guard.join();
    testing::internal::GetCapturedStderr();
    if (sock >= 0) ::close(sock);
    EXPECT_FALSE(blocked) << "an open waited on the FIFO";
    EXPECT_EQ(found, (std::vector<std::string>{"TOWN.ZZT:5"}));
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
}

// A host process swaps a link between a file inside the root and one outside
// while the guest keeps opening it: no open may ever reach the outside file.
TEST_F(DosFiles, LinkSwappedDuringOpensNeverLeadsOutside) {
    write_host_file(root / "inside.txt", "inside");
    const std::string outside = (base / "marker.txt").string();
    ASSERT_EQ(symlink("inside.txt", (root / "swap").c_str()), 0);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const fs::path next = root / "swap.new";
        for (unsigned i = 0; !stop; ++i) {
            if (symlink(i % 2 ? "inside.txt" : outside.c_str(), next.c_str()) != 0) continue;
            rename(next.c_str(), (root / "swap").c_str());
        }
    });
    int escapes = 0, inside = 0;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 20000; ++i) {
        name_at("swap");
        int21(0x3D00);
        if (cf()) continue;
        uint16_t h = ax();
        std::string got = read_all(h);
        if (got == MARKER_TEXT) ++escapes;
        if (got == "inside") ++inside;
        close(h);
    }
    stop = true;
    swapper.join();
    testing::internal::GetCapturedStderr();
    fs::remove(root / "swap.new");
    EXPECT_EQ(escapes, 0);
    EXPECT_GT(inside, 0) << "the link to the inside file must still work";
    expect_outside_untouched();
}

TEST_F(DosFiles, LinksThatStayInsideWork) {
    fs::create_directory(root / "saves");
    write_host_file(root / "saves" / "slot.sav", "slot");
    write_host_file(root / "inside.txt", "inside");
    ASSERT_EQ(symlink("saves", (root / "lnkdir").c_str()), 0);
    ASSERT_EQ(symlink((root / "inside.txt").c_str(), (root / "abslink").c_str()), 0);
    ASSERT_EQ(symlink("lnkdir/slot.sav", (root / "chain").c_str()), 0);
    EXPECT_EQ(read_all(open_mode("LNKDIR\\SLOT.SAV", 0)), "slot");
    EXPECT_EQ(read_all(open_mode("abslink", 0)), "inside");
    EXPECT_EQ(read_all(open_mode("chain", 0)), "slot");
    close(create("lnkdir\\new.sav"));
    EXPECT_TRUE(fs::exists(root / "saves" / "new.sav"));
}

TEST_F(DosFiles, AWorldDeletedAfterTheListingIsNotFound) {
    write_host_file(root / "TOWN.ZZT", "world");
    EXPECT_EQ(listing(), (std::vector<std::string>{"TOWN.ZZT:5"}));
    fs::remove(root / "TOWN.ZZT");
    testing::internal::CaptureStderr();
    name_at("TOWN.ZZT");
    int21(0x3D00);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "open: file not found: TOWN.ZZT\n");
    EXPECT_TRUE(cf());
    EXPECT_EQ(ax(), 2);
}

// A file without write permission is read-only for DOS, whoever runs Kelo:
// as the user the tests run as (root in many containers and CI, whom the
// kernel lets write anything) and as an ordinary user (a child process, when
// that is root). The checks report bits: 1 an open for writing, 2 the create,
// 4 the read-only open, 8 the file changed, 16 no ordinary user.
TEST_F(DosFiles, ReadOnlyFileOpenedForWritingIsAccessDenied) {
    write_host_file(root / "RO.TXT", "keep");
    fs::permissions(root / "RO.TXT", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(base, fs::perms::all);
    fs::permissions(root, fs::perms::all);
    auto checks = [&] {
        int bad = 0;
        for (uint8_t mode : {1, 2}) {
            name_at("RO.TXT");
            int21(uint16_t(0x3D00 | mode));
            if (!cf() || ax() != 5) {
                bad |= 1;
                put(0x30000, "KELO");
                transfer(0x40, ax(), 0x3000, 0, 4);
            }
        }
        name_at("RO.TXT");
        int21(0x3C00);
        if (!cf() || ax() != 5) bad |= 2;
        name_at("RO.TXT");
        int21(0x3D00);
        if (cf()) bad |= 4;
        close(ax());
        if (read_host_file(root / "RO.TXT") != "keep") bad |= 8;
        return bad;
    };
    const bool as_root = geteuid() == 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(checks(), 0) << (as_root ? "as root" : "as an ordinary user");
    pid_t pid = as_root ? fork() : 1;
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(16);
        _exit(checks());
    } else if (as_root) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("open: access denied: RO.TXT\n"), std::string::npos) << err;
    EXPECT_EQ(read_host_file(root / "RO.TXT"), "keep");
}

// Drive C: on a disk of its own, small enough to fill.
class DosFilesSmallDisk : public DosFiles {
  protected:
    void SetUp() override {
        DosFiles::SetUp();
        if (!mount_small_disk("256k")) GTEST_SKIP() << "a 256 KB tmpfs cannot be mounted as drive C: here";
    }
};

TEST_F(DosFilesSmallDisk, FullDiskFailsTheSaveAndKeepsThePreviousOne) {
    const std::string old_save(1000, 'o');
    write_host_file(root / "SAVED.SAV", old_save);
    write_host_file(root / "FILLER", std::string(200 * 1024, 'f'));
    uint16_t h = create("SAVED.SAV");
    std::memset(cpu->ram + 0x30000, 'n', 100);
    bool stopped = false;
    for (int i = 0; i < 40000 && !stopped; ++i) {
        transfer(0x40, h, 0x3000, 0, 100);
        stopped = cf() || ax() < 100;
    }
    EXPECT_TRUE(stopped) << "every write was reported as done";
    close(h);
    EXPECT_TRUE(cf()) << "the close of an incomplete file was reported as done";
    EXPECT_EQ(ax(), 0x1D);
    EXPECT_EQ(read_host_file(root / "SAVED.SAV"), old_save);
    EXPECT_EQ(root_names(), (std::set<std::string>{"FILLER", "SAVED.SAV"}));
}

TEST_F(DosFilesSmallDisk, ReadOnlyFolderRefusesWritesAndLosesNothing) {
    write_host_file(root / "RO.TXT", "keep");
    write_host_file(root / "SAVED.SAV", "old");
    if (!make_disk_read_only()) GTEST_SKIP() << "the small disk cannot be made read-only here";
    testing::internal::CaptureStderr();
    for (uint8_t mode : {1, 2}) {
        name_at("RO.TXT");
        int21(uint16_t(0x3D00 | mode));
        EXPECT_TRUE(cf());
        EXPECT_EQ(ax(), 5);
    }
    for (const char* n : {"SAVED.SAV", "NEW.SAV"}) {
        name_at(n);
        int21(0x3C00);
        EXPECT_TRUE(cf());
        EXPECT_EQ(ax(), 5);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "open: access denied: RO.TXT\nopen: access denied: RO.TXT\ncreat: access denied: SAVED.SAV\n"
              "creat: access denied: NEW.SAV\n");
    EXPECT_EQ(read_all(open_mode("RO.TXT", 0)), "keep");
    EXPECT_EQ(read_host_file(root / "SAVED.SAV"), "old");
    EXPECT_EQ(root_names(), (std::set<std::string>{"RO.TXT", "SAVED.SAV"}));
}

// The handle functions as a NASM guest sees them, run by the headless PC.
TEST_F(DosGuest, FileHandlesCreateWriteTruncateReadAndFillTheTable) {
    ASSERT_TRUE(run_guest("dos_files", "", 20000.0));
    EXPECT_EQ(word_at(0x600), 5);  // create: handle 5, after the standard devices
    EXPECT_EQ(word_at(0x602), 0);
    EXPECT_EQ(word_at(0x604), 11);  // bytes written
    EXPECT_EQ(word_at(0x606), 5);   // seek position
    EXPECT_EQ(word_at(0x608), 0);   // truncate
    EXPECT_EQ(word_at(0x60A), 0);
    EXPECT_EQ(word_at(0x60C), 5);  // the end is now at 5
    EXPECT_EQ(word_at(0x60E), 5);  // out.txt opens OUT.TXT
    EXPECT_EQ(word_at(0x610), 5);
    EXPECT_EQ(std::memcmp(ram() + 0x700, "hello", 5), 0);
    EXPECT_EQ(word_at(0x612), 2);
    EXPECT_EQ(std::memcmp(ram() + 0x710, "el", 2), 0);
    EXPECT_EQ(word_at(0x614), 21);  // the 17th file: the host table grew past 16
    EXPECT_EQ(word_at(0x616), 7);   // a freed handle is reused first
    EXPECT_EQ(word_at(0x618), 256 - 17);
    EXPECT_EQ(word_at(0x61A), 4);  // then the open fails: too many open files, CF set
    EXPECT_EQ(word_at(0x61C), 1);
    EXPECT_EQ(word_at(0x61E), 256);
    EXPECT_EQ(read_host_file(root / "OUT.TXT"), "hello");
    EXPECT_TRUE(fs::exists(root / "H.TXT"));
    expect_outside_untouched();
}

// Drive C: on a small disk of its own.
class DosGuestSmallDisk : public DosGuest {
  protected:
    void SetUp() override {
        DosGuest::SetUp();
        if (!mount_small_disk("256k")) GTEST_SKIP() << "a 256 KB tmpfs cannot be mounted as drive C: here";
        restart();  // the headless PC on the new disk
    }
};

TEST_F(DosGuestSmallDisk, WritesOnAFullDiskReportWhatReachedIt) {
    ASSERT_TRUE(run_guest("dos_full_disk", "", 20000.0));
    EXPECT_EQ(word_at(0x60A), 0) << "the create failed";
    const uint32_t full = word_at(0x600);
    EXPECT_GT(full, 1000u);
    EXPECT_LT(full, 40000u) << "every write was reported as done";
    // The short (or failed) last write tells how much the disk took: nothing
    // more, nothing less is in the file.
    const uint32_t last = word_at(0x604) ? 0 : word_at(0x602);
    EXPECT_LT(last, 100u);
    EXPECT_EQ(fs::file_size(root / "FULL.DAT"), full * 100 + last);
    EXPECT_EQ(word_at(0x608), 1) << "the close of the incomplete file was reported as done";
    EXPECT_EQ(word_at(0x606), 0x1D);
    EXPECT_EQ(root_names(), (std::set<std::string>{"FULL.DAT"}));
}

}  // namespace
