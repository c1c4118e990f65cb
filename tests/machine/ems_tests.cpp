// Expanded memory (int 67h): allocation and handle growth, mapping pages in
// and out of the D000h frame, deallocation and the query functions.
#include <gtest/gtest.h>

#include <cstring>

#include "guest_fixture.h"
#include "machine/ems.h"
#include "service_test_support.h"
#include "support/test_rows.h"

namespace {

// Checks expanded memory both through int 67h, with registers set as a guest would, and through
// direct calls such as ems_map_page. Mapping brings a 16 KB logical page into guest RAM at the
// frame, and unmapping or mapping over it saves it back, so tests poke the frame, change the
// mapping and peek again. Handles count from 1, while ems_handles and ems_map_handle work with the
// handle less one. The last test runs a guest program and reads the results it stored. FRAME is
// segment D000h as a physical address.
constexpr uint32_t FRAME = 0xD0000;

class Ems : public ServiceTest {
  protected:
    // A failed allocation is reported but does not stop the test; the returned 0 is not a valid
    // handle, as the HandleZero row shows.
    uint16_t allocate(uint16_t pages) {
        uint16_t handle = 0;
        EXPECT_EQ(ems_allocate(m.get(), pages, &handle), EMS_OK);
        return handle;
    }
    // Runs an int 67h function and returns AH.
    uint8_t ems_call(uint16_t a, uint16_t b = 0, uint16_t d = 0) {
        // AH is the function and, for 44h, AL the frame page. BX and DX carry a page count or
        // logical page and the handle; both keep the answer afterwards for the test to read.
        ax() = a;
        bx() = b;
        dx() = d;
        call(0x67);
        return uint8_t(ax() >> 8);
    }
};

TEST_F(Ems, PageRoundTripThroughTheFrame) {
    EXPECT_EQ(ems_call(0x4300, 4), 0);
    EXPECT_EQ(dx(), 1);
    EXPECT_EQ(ems_call(0x4400, 2, 1), 0);
    poke(FRAME, 0x5A);
    // 3FFFh is the last byte of the page, so the test covers both ends of the copy.
    poke(FRAME + 0x3FFF, 0xA5);
    // Mapping page 3 over page 2 without an unmap between them must save page 2 first, or the 5Ah
    // would be lost.
    EXPECT_EQ(ems_call(0x4400, 3, 1), 0);
    EXPECT_EQ(peek(FRAME), 0);  // a page never mapped before reads as zero
    EXPECT_EQ(ems_call(0x4400, 2, 1), 0);
    EXPECT_EQ(peek(FRAME), 0x5A);
    EXPECT_EQ(peek(FRAME + 0x3FFF), 0xA5);
}

TEST_F(Ems, FramePagesAreIndependent) {
    uint16_t h = allocate(8);
    for (uint8_t p = 0; p < 4; p++) {
        ASSERT_EQ(ems_map_page(m.get(), p, p + 4, h), EMS_OK);
        // Frame page p shows logical page p + 4 and is filled with 10h + p, so logical page 6
        // holds 12h.
        std::memset(&cpu->ram[FRAME + p * EMS_PAGE_BYTES], 0x10 + p, EMS_PAGE_BYTES);
    }
    // Show logical page 6 (written through frame page 2) in frame page 0.
    ASSERT_EQ(ems_map_page(m.get(), 2, 0xFFFF, h), EMS_OK);
    // Page 6 was saved when frame page 2 was unmapped, so its 12h bytes can now appear in frame
    // page 0, while frame pages 1 and 3 keep 11h and 13h.
    ASSERT_EQ(ems_map_page(m.get(), 0, 6, h), EMS_OK);
    EXPECT_EQ(peek(FRAME), 0x12);
    EXPECT_EQ(peek(FRAME + EMS_PAGE_BYTES - 1), 0x12);
    EXPECT_EQ(peek(FRAME + EMS_PAGE_BYTES), 0x11);
    EXPECT_EQ(peek(FRAME + 3 * EMS_PAGE_BYTES), 0x13);
}

TEST_F(Ems, UnmapSavesThePageAndLeavesTheFrame) {
    uint16_t h = allocate(2);
    ASSERT_EQ(ems_map_page(m.get(), 1, 0, h), EMS_OK);
    poke(FRAME + EMS_PAGE_BYTES, 0x77);
    // Logical page FFFFh means unmap; AL = 1 picks the frame page.
    EXPECT_EQ(ems_call(0x4401, 0xFFFF, h), 0);
    EXPECT_EQ(m->ems_map_handle[1], -1);
    EXPECT_EQ(peek(FRAME + EMS_PAGE_BYTES), 0x77);
    poke(FRAME + EMS_PAGE_BYTES, 0x00);  // not saved: the page is unmapped
    ASSERT_EQ(ems_map_page(m.get(), 1, 0, h), EMS_OK);
    EXPECT_EQ(peek(FRAME + EMS_PAGE_BYTES), 0x77);
}

// DX as a row gives it, OWN_HANDLE for the handle the test allocated.
constexpr int32_t OWN_HANDLE = -1;

struct MapErrorCase {
    const char* name;
    uint16_t ax, bx;
    // Wider than the register, so that OWN_HANDLE (-1) cannot be confused with a 16-bit handle
    // such as FFFFh.
    int32_t dx;
    uint8_t status;
};

class EmsMapError : public Ems, public testing::WithParamInterface<MapErrorCase> {};

TEST_P(EmsMapError, LeavesEveryPageUnmapped) {
    const MapErrorCase& k = GetParam();
    // This is handle 1 with logical pages 0 to 3. Page 4 is therefore the first one past its end,
    // handle 2 a free slot, and handle 9 beyond the eight slots the table starts with.
    uint16_t h = allocate(4);
    EXPECT_EQ(ems_call(k.ax, k.bx, k.dx == OWN_HANDLE ? h : uint16_t(k.dx)), k.status);
    for (int p = 0; p < 4; p++) EXPECT_EQ(m->ems_map_handle[p], -1);
}

// PhysicalPageFF also passes handle 0 and still expects 8Bh, so a bad frame page is reported ahead
// of a bad handle.
INSTANTIATE_TEST_SUITE_P(MapErrors, EmsMapError,
                         testing::Values(MapErrorCase{"LogicalPagePastSize", 0x4400, 4, OWN_HANDLE, 0x8A},
                                         MapErrorCase{"LogicalPageLargePositive", 0x4400, 0x7FFF, OWN_HANDLE,
                                                      0x8A},
                                         MapErrorCase{"PhysicalPageFour", 0x4404, 0, OWN_HANDLE, 0x8B},
                                         MapErrorCase{"PhysicalPageFF", 0x44FF, 0, 0, 0x8B},
                                         MapErrorCase{"HandleZero", 0x4400, 0, 0, 0x83},
                                         MapErrorCase{"HandlePastTable", 0x4400, 0, 9, 0x83},
                                         MapErrorCase{"HandleFree", 0x4400, 0, 2, 0x83}),
                         RowName());

TEST_F(Ems, FailedMapLeavesEarlierMappingInPlace) {
    uint16_t h = allocate(4);
    ASSERT_EQ(ems_map_page(m.get(), 0, 1, h), EMS_OK);
    poke(FRAME, 0x42);
    EXPECT_EQ(ems_map_page(m.get(), 0, 4, h), EMS_LOGICAL_PAGE_RANGE);
    // The map holds the handle less one: handle 1 is stored as 0, and -1 stands for unmapped.
    EXPECT_EQ(m->ems_map_handle[0], 0);
    EXPECT_EQ(m->ems_map_page[0], 1);
    EXPECT_EQ(peek(FRAME), 0x42);
}

TEST_F(Ems, DeallocateFreesHandleForReuse) {
    uint16_t h1 = allocate(4);
    uint16_t h2 = allocate(1);
    EXPECT_EQ(h1, 1);
    EXPECT_EQ(h2, 2);
    ASSERT_EQ(ems_map_page(m.get(), 3, 0, h1), EMS_OK);
    poke(FRAME + 3 * EMS_PAGE_BYTES, 0x99);
    // Freeing a handle also unmaps its pages from the frame; a mapping left behind would refer to
    // a handle that is gone.
    EXPECT_EQ(ems_call(0x4500, 0, h1), 0);
    EXPECT_EQ(m->ems_map_handle[3], -1);
    EXPECT_EQ(peek(FRAME + 3 * EMS_PAGE_BYTES), 0x99);  // contents stay in the frame
    EXPECT_EQ(ems_call(0x4500, 0, h1), 0x83);
    EXPECT_EQ(ems_call(0x4C00, 0, h1), 0x83);
    EXPECT_EQ(ems_call(0x4300, 2), 0);
    // The lowest free slot is taken again: handle 1, though handle 2 is still in use.
    EXPECT_EQ(dx(), 1);
    // The new handle starts with fresh storage.
    ASSERT_EQ(ems_map_page(m.get(), 0, 0, 1), EMS_OK);
    EXPECT_EQ(peek(FRAME), 0);
}

TEST_F(Ems, HandleTableGrowsByEight) {
    for (int i = 1; i <= 9; i++) EXPECT_EQ(allocate(uint16_t(i)), i);
    EXPECT_EQ(ems_call(0x4B00), 0);
    // Function 4Bh reports the slots of the table, not the handles in use: the ninth allocation
    // grew it from 8 to 16.
    EXPECT_EQ(bx(), 16);
    EXPECT_EQ(ems_call(0x4C00, 0, 9), 0);
    EXPECT_EQ(bx(), 9);
}

TEST_F(Ems, HandleTableStopsGrowingAtFourThousandNinetySix) {
    // Handles without pages use up none of the offer, so the limit on handles is reached before
    // the limit on pages.
    for (int i = 1; i <= 4096; i++) ASSERT_EQ(allocate(0), i);
    uint16_t handle = 0x1234;
    EXPECT_EQ(ems_allocate(m.get(), 0, &handle), EMS_NO_MORE_HANDLES);
    // A failed allocation leaves the caller's variable as it was.
    EXPECT_EQ(handle, 0x1234);
    EXPECT_EQ(m->ems_handle_slots, 4096);
    ASSERT_EQ(ems_deallocate(m.get(), 4000), EMS_OK);
    // With the table full, the single freed slot in its middle must be found.
    EXPECT_EQ(allocate(3), 4000);
}

TEST_F(Ems, ZeroPageHandleCanOnlyUnmap) {
    uint16_t h = allocate(0);
    EXPECT_EQ(ems_map_page(m.get(), 0, 0, h), EMS_LOGICAL_PAGE_RANGE);
    EXPECT_EQ(ems_map_page(m.get(), 0, 0xFFFF, h), EMS_OK);
}

TEST_F(Ems, QueriesAfterStartup) {
    EXPECT_EQ(ems_call(0x4000), 0);
    EXPECT_EQ(ems_call(0x4100), 0);
    EXPECT_EQ(bx(), 0xD000);
    EXPECT_EQ(ems_call(0x4200), 0);
    EXPECT_EQ(bx(), 0x4000);
    EXPECT_EQ(dx(), 0x4000);
    allocate(100);
    EXPECT_EQ(ems_call(0x4200), 0);
    EXPECT_EQ(bx(), 0x4000 - 100);  // free pages
    EXPECT_EQ(dx(), 0x4000);
    // The answer of function 46h is in AL, so the whole of AX is compared instead of the status
    // alone.
    ax() = 0x4600;
    call(0x67);
    EXPECT_EQ(ax(), 0x0032);
    EXPECT_EQ(ems_call(0x4B00), 0);
    EXPECT_EQ(bx(), 8);
}

TEST_F(Ems, AllocationsStayWithinThePagesOffered) {
    // A small total makes the sums easy to follow: 40 of 64 pages leave 24, so 25 is refused;
    // taking those 24 leaves none, and freeing the first handle gives 40 back.
    m->ems_total_pages = 64;
    // Requests past the total get 87h, past what is left 88h, as from a driver.
    EXPECT_EQ(ems_call(0x4300, 65), 0x87);
    uint16_t h1 = allocate(40);
    EXPECT_EQ(ems_call(0x4300, 25), 0x88);
    EXPECT_EQ(ems_call(0x4200), 0);
    EXPECT_EQ(bx(), 24);
    uint16_t h2 = allocate(24);
    EXPECT_EQ(ems_call(0x4300, 1), 0x88);
    uint16_t h3 = allocate(0);  // no pages: always possible
    EXPECT_EQ(ems_call(0x4200), 0);
    EXPECT_EQ(bx(), 0);
    EXPECT_EQ(ems_call(0x4500, 0, h1), 0);
    EXPECT_EQ(ems_call(0x4300, 40), 0) << "deallocated pages are free again";
    EXPECT_EQ(dx(), h1);
    EXPECT_NE(h2, h3);
}

TEST_F(Ems, RepeatedAllocationsCannotExhaustTheHost) {
    // A guest allocating the whole offer again and again gets 88h once it is
    // taken, whatever it maps.
    int granted = 0;
    for (int i = 0; i < 4096; i++) {
        if (ems_call(0x4300, 0x4000) != 0) break;
        granted++;
        // Maps the last page of the grant, so that storage is really used. The next pass finds no
        // pages left and ends the loop with granted at 1.
        ASSERT_EQ(ems_call(0x4400, 0x3FFF, dx()), 0);
    }
    EXPECT_EQ(granted, 1);
}

TEST_F(Ems, StorageIsTakenOnlyForPagesMapped) {
    uint16_t h = allocate(0x4000);  // 256 MB offered
    ASSERT_EQ(ems_map_page(m.get(), 0, 0x3FFF, h), EMS_OK);
    ASSERT_EQ(ems_map_page(m.get(), 1, 7, h), EMS_OK);
    // Pages 3FFFh and 7 are the two with storage; the other pages of the handle cost nothing until
    // they are mapped.
    EXPECT_EQ(m->ems_handles[h - 1].pages_stored, 2) << "only the mapped pages have storage";
    poke(FRAME, 0x5A);
    ASSERT_EQ(ems_map_page(m.get(), 0, 8, h), EMS_OK);
    EXPECT_EQ(peek(FRAME), 0) << "a page never mapped reads as zero";
    ASSERT_EQ(ems_map_page(m.get(), 0, 0x3FFF, h), EMS_OK);
    EXPECT_EQ(peek(FRAME), 0x5A);
}

TEST_F(Ems, UndefinedFunctionsLog) {
    for (uint16_t a :
         {uint16_t(0x3F00), uint16_t(0x4700), uint16_t(0x4A00), uint16_t(0x4D00), uint16_t(0xFF00)}) {
        ax() = a;
        bx() = 0x1111;
        char want[40];
        // The message carries AH as two hex digits, so AX = 3F00h logs "ems: unimplemented call
        // 3F". The values lie below, between and above the functions that are handled.
        std::snprintf(want, sizeof want, "ems: unimplemented call %02X\n", a >> 8);
        EXPECT_EQ(call_capturing(0x67), want);
        EXPECT_EQ(ax() >> 8, 0x84);
        EXPECT_EQ(bx(), 0x1111);
    }
}

TEST_F(Ems, FrameNearTopOfMemoryWraps) {
    m->ems_frame_segment = 0xFFFF;  // pages at FFFF0h: wrap to the bottom of memory
    // A sentinel in the byte just past guest RAM: a page copy that ran over the end instead of
    // wrapping would change it.
    cpu->ram[RAM_SIZE] = 0x5A;
    uint16_t h = allocate(2);
    ASSERT_EQ(ems_map_page(m.get(), 3, 0, h), EMS_OK);
    // FFFF0h + C000h is 10BFF0h, which wraps to BFF0h.
    uint32_t page3 = (0xFFFF0 + 3 * EMS_PAGE_BYTES) & 0xFFFFF;
    poke(page3, 0x31);
    ASSERT_EQ(ems_map_page(m.get(), 3, 1, h), EMS_OK);
    EXPECT_EQ(peek(page3), 0);
    ASSERT_EQ(ems_map_page(m.get(), 3, 0, h), EMS_OK);
    EXPECT_EQ(peek(page3), 0x31);
    EXPECT_EQ(cpu->ram[RAM_SIZE], 0x5A);
}

// Runs on the headless PC of GuestTest instead of the bare service fixture, so the calls come from
// guest code.
class EmsGuest : public GuestTest {};

TEST_F(EmsGuest, DeviceDetectionAndPageRoundTrip) {
    ASSERT_TRUE(run_guest("bios_ems"));
    EXPECT_EQ(result16(0), 0xF000);
    EXPECT_EQ(result16(2) & FLAG_CF, 0);
    EXPECT_EQ(result16(4), 0x0080);
    EXPECT_EQ(result8(6), 0xFF);
    EXPECT_EQ(result8(8), 0x00);
    EXPECT_EQ(result16(10), 0xD000);
    EXPECT_EQ(result16(12), 0x4000);
    EXPECT_EQ(result16(14), 0x4000);
    EXPECT_EQ(result16(16), 0x0032);
    EXPECT_EQ(result16(18), 1);
    EXPECT_EQ(result8(20), 0x00);
    EXPECT_EQ(result8(21), 0x00);
    EXPECT_EQ(result8(22), 0x5A);
    // The same errors as in the MapErrors rows, here as the guest saw them: logical page, frame
    // page, then handle.
    EXPECT_EQ(result8(23), 0x8A);
    EXPECT_EQ(result8(24), 0x8B);
    EXPECT_EQ(result8(25), 0x83);
    EXPECT_EQ(result8(26), 0x00);
    EXPECT_EQ(result8(27), 1);
    EXPECT_EQ(result16(28), 8);
    EXPECT_EQ(result16(30), 1);
    EXPECT_EQ(result8(32), 0x84);
    // The comparison is exact, so any further message on stderr fails the test as well.
    EXPECT_EQ(err, "ems: unimplemented call 47\n");
}

}  // namespace
