// The program loader: COM and MZ EXE images, relocations, the command tail,
// the PSP fields and the initial registers, and malformed files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "machine/loader.h"
#include "machine/machine.h"
#include "support/test_rows.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string guest(const char* name) { return std::string(KELO_GUEST_DIR) + "/" + name; }

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void put16(Bytes& b, size_t at, uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

class Loader : public testing::Test {
  protected:
    void SetUp() override {
        m = std::make_unique<Machine>();
        machine_init(m.get(), -1);
        char name[] = "/tmp/kelo_loader_XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        temp_path = name;
    }
    void TearDown() override { std::remove(temp_path.c_str()); }

    // Loads bytes written to a temporary file; stderr is captured into log.
    int load_bytes(const Bytes& bytes, const char* tail = nullptr) {
        std::FILE* f = std::fopen(temp_path.c_str(), "wb");
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return load(temp_path, tail);
    }
    int load(const std::string& path, const char* tail = nullptr) {
        testing::internal::CaptureStderr();
        int r = load_program(m.get(), path.c_str(), tail);
        log = testing::internal::GetCapturedStderr();
        return r;
    }
    Bytes guest_bytes(const char* name) {
        Bytes b = read_file(guest(name));
        EXPECT_FALSE(b.empty()) << "guest program " << name << " was not built";
        return b;
    }

    uint8_t mem(uint32_t a) const { return m->cpu.ram[a]; }
    uint16_t mem16(uint32_t a) const { return uint16_t(m->cpu.ram[a] | m->cpu.ram[a + 1] << 8); }
    uint16_t seg(int s) const { return m->cpu.sregs[s]; }

    std::unique_ptr<Machine> m;
    std::string temp_path;
    std::string log;
};

TEST_F(Loader, ComImageRegistersAndMessage) {
    Bytes com = guest_bytes("loader_com.com");
    ASSERT_EQ(com.size(), 200u);
    EXPECT_EQ(load(guest("loader_com.com")), 200);
    EXPECT_EQ(log, "wrote 200 bytes to 4352\n");
    EXPECT_EQ(std::memcmp(m->cpu.ram + 0x1100, com.data(), com.size()), 0);
    EXPECT_EQ(mem(0x11C7), 0xC3);
    EXPECT_EQ(mem(0x11C8), 0x00);
    for (int s : {SEG_ES, SEG_CS, SEG_SS, SEG_DS}) EXPECT_EQ(seg(s), 0x0100);
    EXPECT_EQ(m->cpu.ip, 0x0100);
    EXPECT_EQ(m->cpu.regs[REG_SP], 0xFFFE);
    for (int r : {REG_AX, REG_CX, REG_DX, REG_BX, REG_BP, REG_SI, REG_DI}) EXPECT_EQ(m->cpu.regs[r], 0);
    EXPECT_EQ(m->cpu.flags, 0x0202);
    EXPECT_EQ(m->dta_address, 0x1080u);
    EXPECT_EQ(mem16(0x1002), 0xB800);  // 736 KB as a segment
    EXPECT_EQ(mem16(0x1000), 0x0000);  // no INT 20h at PSP:0000
}

TEST_F(Loader, ComReadsAtMostFF00Bytes) {
    Bytes big(0x12000);
    for (size_t i = 0; i < big.size(); i++) big[i] = uint8_t(i * 13 + 1);
    EXPECT_EQ(load_bytes(big), 0xFF00);
    EXPECT_EQ(log, "wrote 65280 bytes to 4352\n");
    EXPECT_EQ(mem(0x1100 + 0xFEFF), big[0xFEFF]);
    EXPECT_EQ(mem(0x1100 + 0xFF00), 0);
}

// Files that do not start with "MZ" load as COM programs, whatever they hold.
struct NotMzCase {
    const char* name;
    const char* text;
};
class LoaderNotMz : public Loader, public testing::WithParamInterface<NotMzCase> {};

TEST_P(LoaderNotMz, LoadsAsCom) {
    const char* text = GetParam().text;
    Bytes b(text, text + std::strlen(text));
    EXPECT_EQ(load_bytes(b), int(b.size()));
    EXPECT_EQ(log, "wrote " + std::to_string(b.size()) + " bytes to 4352\n");
    EXPECT_EQ(seg(SEG_CS), 0x0100);
    EXPECT_EQ(m->cpu.ip, 0x0100);
}

INSTANTIATE_TEST_SUITE_P(Texts, LoaderNotMz,
                         testing::Values(NotMzCase{"ZmReversed", "ZM\x01\x02"}, NotMzCase{"LoneM", "M"},
                                         NotMzCase{"Empty", ""}, NotMzCase{"LowerCase", "mz-lower"},
                                         NotMzCase{"Garbage", "garbage \xff\xfe"}),
                         [](const testing::TestParamInfo<NotMzCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Loader, MissingFileLoadsEmptyComAndSaysSo) {
    m->cpu.ram[0x1100] = 0x5A;
    EXPECT_EQ(load("/nonexistent/kelo/prog.com", "x"), LOAD_CANNOT_OPEN);
    EXPECT_EQ(log, "wrote -1 bytes to 4352\n");
    EXPECT_EQ(mem(0x1100), 0x5A);
    EXPECT_EQ(seg(SEG_CS), 0x0100);
    EXPECT_EQ(m->cpu.ip, 0x0100);
    EXPECT_EQ(m->cpu.regs[REG_SP], 0xFFFE);
    EXPECT_EQ(mem(0x1080), 2);
    EXPECT_EQ(m->dta_address, 0x1080u);
    // A directory opens on the host but is no program either.
    EXPECT_EQ(load("/tmp"), LOAD_CANNOT_OPEN);
    EXPECT_EQ(log, "wrote -1 bytes to 4352\n");
}

TEST_F(Loader, ExeImageRelocationAndRegisters) {
    Bytes exe = guest_bytes("loader_exe.exe");
    ASSERT_EQ(exe.size(), 1124u);
    EXPECT_EQ(load(guest("loader_exe.exe"), "WORLD.ZZT"), 1092);
    EXPECT_EQ(log, "");  // nothing is printed for an EXE
    // 1092 bytes from file offset 32; the byte after the image is untouched.
    EXPECT_EQ(mem(0x1100), 0xEE);
    EXPECT_EQ(mem(0x1543), 0x77);
    EXPECT_EQ(mem(0x1544), 0x00);
    // Relocation 0001:0004: FFF8h + 0110h = 0108h at physical 01114h.
    EXPECT_EQ(mem16(0x1114), 0x0108);
    EXPECT_EQ(std::memcmp(m->cpu.ram + 0x1100, exe.data() + 32, 0x14), 0);
    EXPECT_EQ(std::memcmp(m->cpu.ram + 0x1116, exe.data() + 32 + 0x16, 1092 - 0x16), 0);
    EXPECT_EQ(seg(SEG_CS), 0x0110);
    EXPECT_EQ(m->cpu.ip, 0x0010);
    EXPECT_EQ(seg(SEG_SS), 0x0130);
    EXPECT_EQ(m->cpu.regs[REG_SP], 0x0100);
    EXPECT_EQ(seg(SEG_DS), 0x0100);
    EXPECT_EQ(seg(SEG_ES), 0x0100);
    EXPECT_EQ(m->cpu.regs[REG_AX], 0);
    EXPECT_EQ(m->cpu.flags, 0x0202);
    EXPECT_EQ(m->dta_address, 0x1080u);
    EXPECT_EQ(mem16(0x1002), 0xB800);
    EXPECT_EQ(mem(0x1080), 10);
    EXPECT_EQ(std::memcmp(m->cpu.ram + 0x1081, " WORLD.ZZT", 10), 0);
    EXPECT_EQ(mem(0x108B), 0x00);  // no CR after the tail
}

TEST_F(Loader, ExeWithZeroLastPageLoadsWholePages) {
    EXPECT_EQ(load(guest("loader_pages.exe")), 992);
    for (uint32_t i = 0; i < 992; i++) ASSERT_EQ(mem(0x1100 + i), uint8_t(i * 7 + 3)) << i;
    EXPECT_EQ(mem(0x1100 + 992), 0);
    EXPECT_EQ(seg(SEG_CS), 0x1344);
    EXPECT_EQ(m->cpu.ip, 0x5678);
    EXPECT_EQ(seg(SEG_SS), 0x0100);  // FFF0h + 0110h wraps
    EXPECT_EQ(m->cpu.regs[REG_SP], 0xFFFE);
}

// The PSP's top of memory (offset 2, in paragraphs) for the memory size given.
class LoaderMemorySize : public Loader, public testing::WithParamInterface<int> {};

TEST_P(LoaderMemorySize, PspTopOfMemoryFollowsIt) {
    const int kb = GetParam();
    machine_init(m.get(), kb);
    load(guest("loader_com.com"));
    EXPECT_EQ(mem16(0x1002), uint16_t(kb * 64));
}

INSTANTIATE_TEST_SUITE_P(Sizes, LoaderMemorySize, testing::Values(640, 64, 1024),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "kb";
                         });

struct TailCase {
    const char* name;
    std::string tail;
    bool null_tail;
    uint8_t length_byte;
};

class LoaderTail : public Loader, public testing::WithParamInterface<TailCase> {};

TEST_P(LoaderTail, StoresLengthBlankAndText) {
    const TailCase& c = GetParam();
    for (const char* program : {"loader_com.com", "loader_exe.exe"}) {
        SCOPED_TRACE(program);
        machine_init(m.get(), -1);
        std::memset(m->cpu.ram + 0x1080, 0xAB, 0x80);
        load(guest(program), c.null_tail ? nullptr : c.tail.c_str());
        EXPECT_EQ(mem(0x1080), c.length_byte);
        if (c.length_byte == 0) {
            EXPECT_EQ(mem(0x1081), 0xAB);  // left as it was
            continue;
        }
        size_t k = c.length_byte - 1u;
        EXPECT_EQ(mem(0x1081), ' ');
        EXPECT_EQ(std::memcmp(m->cpu.ram + 0x1082, c.tail.data(), k), 0);
        if (k < 126) {
            EXPECT_EQ(mem(0x1082 + k), 0xAB);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tails, LoaderTail,
                         testing::Values(TailCase{"Null", "", true, 0}, TailCase{"Empty", "", false, 0},
                                         TailCase{"Short", "TOWN.ZZT", false, 9},
                                         TailCase{"Exactly126", std::string(126, 'q'), false, 127},
                                         TailCase{"Long200", std::string(200, 'x'), false, 127}),
                         [](const testing::TestParamInfo<TailCase>& info) { return info.param.name; });

// Malformed EXE files: each is loaded without writing outside the emulated
// memory and reported as LOAD_BAD_EXE, with the registers still set up from
// whatever the header holds.
struct TruncatedHeaderCase {
    size_t size;
    uint8_t at_1100;  // 5Ah: nothing loaded
    uint16_t ss, sp, ip;
};

class TruncatedHeader : public Loader, public testing::WithParamInterface<TruncatedHeaderCase> {};

TEST_P(TruncatedHeader, ReadsMissingWordsAsZero) {
    const TruncatedHeaderCase& c = GetParam();
    Bytes exe = guest_bytes("loader_exe.exe");
    machine_init(m.get(), -1);
    m->cpu.ram[0x1100] = 0x5A;
    Bytes cut(exe.begin(), exe.begin() + c.size);
    EXPECT_EQ(load_bytes(cut), LOAD_BAD_EXE);
    EXPECT_EQ(log, "");
    EXPECT_EQ(mem(0x1100), c.at_1100);
    EXPECT_EQ(seg(SEG_CS), 0x0110);
    EXPECT_EQ(seg(SEG_SS), c.ss);
    EXPECT_EQ(m->cpu.regs[REG_SP], c.sp);
    EXPECT_EQ(m->cpu.ip, c.ip);
    EXPECT_EQ(m->dta_address, 0x1080u);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, TruncatedHeader,
    testing::ValuesIn(std::vector<TruncatedHeaderCase>{
        {2, 0x5A, 0x0110, 0, 0},  // every word 0: image length 0
        {5, 'M', 0x0110, 0, 0},   // header size 0: the image is the file itself, from offset 0
        {9, 0x5A, 0x0110, 0, 0},  // header size 2 (low byte only): the image lies past the end
        {20, 0x5A, 0x0130, 0x0100, 0},
        {31, 0x5A, 0x0130, 0x0100, 0x0010},
    }),
    [](const testing::TestParamInfo<TruncatedHeaderCase>& info) {
        return std::to_string(info.param.size) + "_bytes";
    });

TEST_F(Loader, TruncatedImageKeepsWhatWasRead) {
    Bytes exe = guest_bytes("loader_exe.exe");
    exe.resize(32 + 0x20);
    std::memset(m->cpu.ram + 0x1100, 0x5A, 0x400);
    EXPECT_EQ(load_bytes(exe), LOAD_BAD_EXE);
    EXPECT_EQ(mem16(0x1114), 0x0108);  // the relocation still applies
    EXPECT_EQ(mem(0x111F), exe[32 + 0x1F]);
    EXPECT_EQ(mem(0x1120), 0x5A);  // the rest of memory as it was
    EXPECT_EQ(seg(SEG_CS), 0x0110);
}

struct InconsistentHeaderCase {
    const char* what;
    uint16_t last_page, pages, header_paragraphs;
};

class InconsistentHeader : public Loader, public testing::WithParamInterface<InconsistentHeaderCase> {};

TEST_P(InconsistentHeader, LoadsNothing) {
    const InconsistentHeaderCase& c = GetParam();
    Bytes exe = guest_bytes("loader_exe.exe");
    machine_init(m.get(), -1);
    std::memset(m->cpu.ram + 0x1100, 0x5A, 0x500);
    Bytes b = exe;
    put16(b, 0x02, c.last_page);
    put16(b, 0x04, c.pages);
    put16(b, 0x06, 0);
    put16(b, 0x08, c.header_paragraphs);
    EXPECT_EQ(load_bytes(b), LOAD_BAD_EXE);
    for (uint32_t a = 0x1100; a < 0x1600; a++) ASSERT_EQ(mem(a), 0x5A) << std::hex << a;
    EXPECT_EQ(seg(SEG_CS), 0x0110);
    EXPECT_EQ(m->cpu.ip, 0x0010);
}

INSTANTIATE_TEST_SUITE_P(Headers, InconsistentHeader,
                         testing::ValuesIn(std::vector<InconsistentHeaderCase>{
                             {"no pages", 0, 0, 2},
                             {"header as long as the image", 0, 1, 32},
                             {"header longer than the image", 100, 3, 0x200},
                         }),
                         [](const testing::TestParamInfo<InconsistentHeaderCase>& info) {
                             return test_name_of(info.param.what);
                         });

TEST_F(Loader, ImagePastOneMegabyteStopsAtLastByte) {
    Bytes b(32 + 0x100100, 0xA7);
    b[0] = 'M';
    b[1] = 'Z';
    put16(b, 0x02, 0);
    put16(b, 0x04, 0xFFFF);  // claims 32 MB
    put16(b, 0x06, 0);
    put16(b, 0x08, 2);
    put16(b, 0x0E, 0x1111);
    put16(b, 0x10, 0x2222);
    put16(b, 0x14, 0x3333);
    put16(b, 0x16, 0x4444);
    m->cpu.ram[RAM_SIZE] = 0x3C;  // the spare byte behind the megabyte
    EXPECT_EQ(load_bytes(b), LOAD_BAD_EXE);
    EXPECT_EQ(mem(0x1100), 0xA7);
    EXPECT_EQ(mem(0xFFFFF), 0xA7);
    EXPECT_EQ(m->cpu.ram[RAM_SIZE], 0x3C);
    EXPECT_EQ(mem(0x1080), 0);         // the PSP below the image is not overwritten
    EXPECT_EQ(mem16(0x0000), 0x1100);  // nor is the vector table
    // The registers behind the memory are the header's, not image bytes.
    EXPECT_EQ(seg(SEG_SS), 0x1221);
    EXPECT_EQ(m->cpu.regs[REG_SP], 0x2222);
    EXPECT_EQ(m->cpu.ip, 0x3333);
    EXPECT_EQ(seg(SEG_CS), 0x4554);
}

TEST_F(Loader, RelocationTargetsWrapAtOneMegabyte) {
    Bytes exe = guest_bytes("loader_exe.exe");
    put16(exe, 0x1C, 0xFFFF);  // FFFF:FFFF + 0110:0000 = 1110EFh, wraps to 110EFh
    put16(exe, 0x1E, 0xFFFF);
    m->cpu.ram[0x110EF] = 0xF0;
    m->cpu.ram[0x110F0] = 0x12;
    EXPECT_EQ(load_bytes(exe), LOAD_BAD_EXE);
    EXPECT_EQ(mem16(0x110EF), 0x12F0 + 0x0110);
    EXPECT_EQ(mem16(0x1114), 0xFFF8);  // the usual target is left alone
    EXPECT_EQ(m->cpu.ram[RAM_SIZE], 0);

    // A target at FFFFFh splits its word over the end and the start of memory.
    machine_init(m.get(), -1);
    exe = guest_bytes("loader_exe.exe");
    put16(exe, 0x1C, 0x000F);
    put16(exe, 0x1E, 0xFEEF);  // 01100h + FEEF0h + 0Fh = FFFFFh
    m->cpu.ram[0xFFFFF] = 0xFF;
    uint16_t before = uint16_t(mem(0) << 8 | 0xFF);
    EXPECT_EQ(load_bytes(exe), 1092);  // inside memory: a good file
    uint16_t after = uint16_t(before + 0x0110);
    EXPECT_EQ(mem(0xFFFFF), uint8_t(after));
    EXPECT_EQ(mem(0), uint8_t(after >> 8));  // the high byte wraps to physical 0
    EXPECT_EQ(m->cpu.ram[RAM_SIZE], 0);
}

TEST_F(Loader, RelocationTableOutsideFileIsSkipped) {
    Bytes exe = guest_bytes("loader_exe.exe");
    put16(exe, 0x06, 0xFFFF);  // 65535 entries...
    put16(exe, 0x18, 0x1000);  // ...in a table starting past the end of the file
    EXPECT_EQ(load_bytes(exe), LOAD_BAD_EXE);
    EXPECT_EQ(mem16(0x1100), 0xEEEE);  // not taken as 65535 fix-ups of 0000:0000
    EXPECT_EQ(mem16(0x1114), 0xFFF8);

    // A table cut off by the end of the file: the entries it holds apply.
    machine_init(m.get(), -1);
    exe = guest_bytes("loader_exe.exe");
    put16(exe, 0x06, 3);
    put16(exe, 0x18, 1124 - 6);  // one whole entry, then 2 bytes
    put16(exe, 1124 - 6, 0x0014);
    put16(exe, 1124 - 4, 0x0000);
    EXPECT_EQ(load_bytes(exe), LOAD_BAD_EXE);
    EXPECT_EQ(mem16(0x1114), 0x0108);
}

TEST_F(Loader, GarbageAfterSignatureNeverEscapesMemory) {
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return uint8_t(seed >> 16);
    };
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        Bytes b(size_t(64 + round * 97));
        for (uint8_t& x : b) x = next();
        b[0] = 'M';
        b[1] = 'Z';
        machine_init(m.get(), -1);
        m->cpu.ram[RAM_SIZE] = 0x3C;
        int r = load_bytes(b);
        EXPECT_TRUE(r == LOAD_BAD_EXE || r >= 0);
        EXPECT_EQ(m->cpu.ram[RAM_SIZE], 0x3C);
        EXPECT_EQ(m->dta_address, 0x1080u);
        uint16_t cs = uint16_t(b[0x16] | b[0x17] << 8);
        EXPECT_EQ(seg(SEG_CS), uint16_t(cs + 0x0110));
    }
}

// The real game: LZEXE-packed, 2 header paragraphs, no relocations.
TEST_F(Loader, ZztExecutableLoadsWhole) {
    std::string path = std::string(KELO_SHARED_DIR) + "/guests/zzt/ZZT.EXE";
    Bytes exe = read_file(path);
    if (exe.empty()) GTEST_SKIP() << "ZZT.EXE not found at " << path;
    ASSERT_EQ(exe.size(), 47764u);
    EXPECT_EQ(load(path, "TOWN.ZZT"), 47732);
    EXPECT_EQ(std::memcmp(m->cpu.ram + 0x1100, exe.data() + 32, 47732), 0);
    EXPECT_EQ(seg(SEG_CS), 0x0C31);
    EXPECT_EQ(m->cpu.ip, 0x000E);
    EXPECT_EQ(seg(SEG_SS), 0x175E);
    EXPECT_EQ(m->cpu.regs[REG_SP], 0x0080);
    EXPECT_EQ(mem(0x1080), 9);
}

}  // namespace

// The loaded programs run: each records its registers and the command tail
// it sees, the EXE through its relocated segment, then spins.
namespace {

bool run_until_marker(Machine* m, uint32_t marker_address) {
    for (int i = 0; i < 1000; i++) {
        if (m->cpu.ram[marker_address] == 0xAA && m->cpu.ram[marker_address + 1] == 0x55) return true;
        if (cpu_step(&m->cpu, 0) == RUN_STOP) return false;
    }
    return false;
}

TEST_F(Loader, LoadedComRunsAndSeesItsTail) {
    ASSERT_EQ(load(guest("loader_com.com"), "WORLD.ZZT"), 200);
    ASSERT_TRUE(run_until_marker(m.get(), 0x170C));
    EXPECT_EQ(mem16(0x1700), 0x0100);  // CS
    EXPECT_EQ(mem16(0x1702), 0x0100);  // DS
    EXPECT_EQ(mem16(0x1704), 0x0100);  // ES
    EXPECT_EQ(mem16(0x1706), 0x0100);  // SS
    EXPECT_EQ(mem16(0x1708), 0xFFFE);  // SP
    EXPECT_EQ(mem(0x170A), 10);
    EXPECT_EQ(mem(0x170B), 'W');
}

TEST_F(Loader, LoadedExeRunsWithRelocatedSegment) {
    ASSERT_EQ(load(guest("loader_exe.exe"), "TOWN"), 1092);
    ASSERT_TRUE(run_until_marker(m.get(), 0x160E));
    EXPECT_EQ(mem16(0x1600), 0x0108);  // the relocated immediate
    EXPECT_EQ(mem16(0x1602), 0x0110);  // CS
    EXPECT_EQ(mem16(0x1604), 0x0130);  // SS
    EXPECT_EQ(mem16(0x1606), 0x0100);  // SP
    EXPECT_EQ(mem16(0x1608), 0x0100);  // DS
    EXPECT_EQ(mem16(0x160A), 0x0100);  // ES
    EXPECT_EQ(mem(0x160C), 5);         // tail length, read at 0108:0000
    EXPECT_EQ(mem(0x160D), 'T');       // first tail character, at 0108:0002
}

}  // namespace
