// An expanded-memory manager (LIM EMS 3.2 subset) on interrupt 67h. Pages of
// 16 KB live in host memory per handle and are copied in and out of the 64 KB
// page frame at ems_frame_segment (D000h): mapping a logical page copies it
// into a frame page; when another mapping replaces it, the frame contents are
// copied back first. Programs find the driver by opening the device
// "EMMXXXX0" (the DOS services answer that).
//
// Deliberately not provided: functions 47h-4Ah (page map save/restore and the
// I/O port calls) and everything of EMS 4.0. Allocations are counted against
// the pages offered (ems_total_pages); host memory for a page is taken only
// when the page is first mapped.
#pragma once

#include <cstdint>

#include "machine/machine.h"

constexpr uint32_t EMS_PAGE_BYTES = 16384;
constexpr int EMS_FRAME_PAGES = 4;
constexpr int EMS_MAX_HANDLE_SLOTS_BEFORE_GROWTH = 4095;  // the table grows only while it is this small
constexpr int EMS_HANDLE_GROWTH = 8;

// Status codes returned in AH.
enum EmsStatus : uint8_t {
    EMS_OK = 0x00,
    EMS_NO_HOST_MEMORY = 0x80,
    EMS_INVALID_HANDLE = 0x83,
    EMS_UNDEFINED_FUNCTION = 0x84,
    EMS_NO_MORE_HANDLES = 0x85,
    EMS_NOT_ENOUGH_PAGES = 0x87,       // more than the pages offered in all
    EMS_NOT_ENOUGH_FREE_PAGES = 0x88,  // more than the pages not yet allocated
    EMS_LOGICAL_PAGE_RANGE = 0x8A,
    EMS_PHYSICAL_PAGE_RANGE = 0x8B,
};

// Function 43h: a handle for pages logical pages (0 is allowed), within the
// pages not yet allocated to other handles. The first free slot is taken; the
// table grows by 8.
EmsStatus ems_allocate(Machine* m, uint16_t pages, uint16_t* handle);
// Function 44h: maps logical page logical (signed; negative only unmaps) of
// handle into frame page physical (0..3), saving the page it replaces.
EmsStatus ems_map_page(Machine* m, uint8_t physical, uint16_t logical, uint16_t handle);
// Function 45h: frees the handle and its storage; frame pages mapped to it
// are marked unmapped with their contents left in the frame.
EmsStatus ems_deallocate(Machine* m, uint16_t handle);
// Function 4Ch: pages allocated to the handle.
EmsStatus ems_handle_pages(const Machine* m, uint16_t handle, uint16_t* pages);

// Pages allocated to the handles in use (function 42h reports the rest free).
uint32_t ems_pages_in_use(const Machine* m);

// Releases every handle's storage and the handle table (end of run, tests).
void ems_release_all(Machine* m);

// Interrupt 67h.
int ems_interrupt(Machine* m);
