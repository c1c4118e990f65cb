// Expanded-memory manager (interrupt 67h). See ems.h.
#include "machine/ems.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/service_regs.h"

namespace {

// Slot index for a handle number (slot + 1), or -1 when it names no slot in use.
int slot_of(const Machine* m, uint16_t handle) {
    if (handle == 0 || handle - 1 >= m->ems_handle_slots) return -1;
    if (!m->ems_handles[handle - 1].in_use) return -1;
    return handle - 1;
}

uint32_t frame_address(const Machine* m, int physical) {
    return uint32_t(m->ems_frame_segment) * 16 + uint32_t(physical) * EMS_PAGE_BYTES;
}

// Copies between a frame page and host storage byte by byte through the
// 1 MB-wrapping address so that a frame segment near the top of memory
// cannot reach outside the emulated memory.
void frame_to_storage(const Machine* m, int physical, uint8_t* storage) {
    uint32_t base = frame_address(m, physical);
    if (base + EMS_PAGE_BYTES <= RAM_SIZE) {
        std::memcpy(storage, &m->cpu.ram[base], EMS_PAGE_BYTES);
        return;
    }
    for (uint32_t i = 0; i < EMS_PAGE_BYTES; i++) storage[i] = phys_read8(&m->cpu, base + i);
}

void storage_to_frame(Machine* m, int physical, const uint8_t* storage) {
    uint32_t base = frame_address(m, physical);
    if (base + EMS_PAGE_BYTES <= RAM_SIZE) {
        std::memcpy(&m->cpu.ram[base], storage, EMS_PAGE_BYTES);
        return;
    }
    for (uint32_t i = 0; i < EMS_PAGE_BYTES; i++) phys_write8(&m->cpu, base + i, storage[i]);
}

// Saves frame page physical into the handle it shows (when that handle still
// holds the page) and marks the frame page unmapped.
void unmap_frame_page(Machine* m, int physical) {
    int slot = m->ems_map_handle[physical];
    uint16_t page = m->ems_map_page[physical];
    if (slot >= 0 && slot < m->ems_handle_slots) {
        EmsHandle& h = m->ems_handles[slot];
        if (h.in_use && page < h.pages_allocated && h.pages && h.pages[page]) {
            frame_to_storage(m, physical, h.pages[page]);
        }
    }
    m->ems_map_handle[physical] = -1;
}

// The storage of one logical page, obtained (reading as zero) on first use;
// null when the host has no memory for it.
uint8_t* page_storage(EmsHandle& h, uint16_t page) {
    if (!h.pages[page]) {
        h.pages[page] = static_cast<uint8_t*>(std::calloc(1, EMS_PAGE_BYTES));
        if (!h.pages[page]) return nullptr;
        h.pages_stored++;
    }
    return h.pages[page];
}

void free_storage(EmsHandle& h) {
    if (h.pages) {
        for (uint32_t p = 0; p < h.pages_allocated; p++) std::free(h.pages[p]);
    }
    std::free(h.pages);
    h.pages = nullptr;
    h.pages_stored = 0;
}

}  // namespace

uint32_t ems_pages_in_use(const Machine* m) {
    uint32_t used = 0;
    for (int i = 0; i < m->ems_handle_slots; i++) {
        if (m->ems_handles[i].in_use) used += m->ems_handles[i].pages_allocated;
    }
    return used;
}

EmsStatus ems_allocate(Machine* m, uint16_t pages, uint16_t* handle) {
    if (pages > m->ems_total_pages) return EMS_NOT_ENOUGH_PAGES;
    if (pages > m->ems_total_pages - std::min<uint32_t>(ems_pages_in_use(m), m->ems_total_pages)) {
        return EMS_NOT_ENOUGH_FREE_PAGES;
    }
    uint8_t** table = nullptr;
    if (pages > 0) {
        table = static_cast<uint8_t**>(std::calloc(pages, sizeof(uint8_t*)));
        if (!table) return EMS_NO_MORE_HANDLES;
    }
    int slot = -1;
    for (int i = 0; i < m->ems_handle_slots; i++) {
        if (!m->ems_handles[i].in_use) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        if (m->ems_handle_slots > EMS_MAX_HANDLE_SLOTS_BEFORE_GROWTH) {
            std::free(table);
            return EMS_NO_MORE_HANDLES;
        }
        int slots = m->ems_handle_slots + EMS_HANDLE_GROWTH;
        void* grown = std::realloc(m->ems_handles, size_t(slots) * sizeof(EmsHandle));
        if (!grown) {
            std::free(table);
            return EMS_NO_MORE_HANDLES;
        }
        m->ems_handles = static_cast<EmsHandle*>(grown);
        for (int i = m->ems_handle_slots; i < slots; i++) m->ems_handles[i] = EmsHandle{nullptr, 0, 0, 0};
        slot = m->ems_handle_slots;
        m->ems_handle_slots = uint16_t(slots);
    }
    EmsHandle& h = m->ems_handles[slot];
    free_storage(h);  // a freed slot has none; kept for safety
    h = EmsHandle{table, 0, pages, 1};
    *handle = uint16_t(slot + 1);
    return EMS_OK;
}

EmsStatus ems_map_page(Machine* m, uint8_t physical, uint16_t logical, uint16_t handle) {
    if (physical >= EMS_FRAME_PAGES) return EMS_PHYSICAL_PAGE_RANGE;
    int slot = slot_of(m, handle);
    if (slot < 0) return EMS_INVALID_HANDLE;
    int16_t page = int16_t(logical);
    if (page >= m->ems_handles[slot].pages_allocated) return EMS_LOGICAL_PAGE_RANGE;
    if (m->ems_map_handle[physical] != -1) unmap_frame_page(m, physical);  // leaves it unmapped
    if (page < 0) return EMS_OK;
    uint8_t* storage = page_storage(m->ems_handles[slot], uint16_t(page));
    if (!storage) return EMS_NO_HOST_MEMORY;
    storage_to_frame(m, physical, storage);
    m->ems_map_handle[physical] = int16_t(slot);
    m->ems_map_page[physical] = uint16_t(page);
    return EMS_OK;
}

EmsStatus ems_deallocate(Machine* m, uint16_t handle) {
    int slot = slot_of(m, handle);
    if (slot < 0) return EMS_INVALID_HANDLE;
    for (int p = 0; p < EMS_FRAME_PAGES; p++) {
        if (m->ems_map_handle[p] == slot) m->ems_map_handle[p] = -1;
    }
    EmsHandle& h = m->ems_handles[slot];
    free_storage(h);
    h.in_use = 0;
    return EMS_OK;
}

EmsStatus ems_handle_pages(const Machine* m, uint16_t handle, uint16_t* pages) {
    int slot = slot_of(m, handle);
    if (slot < 0) return EMS_INVALID_HANDLE;
    *pages = m->ems_handles[slot].pages_allocated;
    return EMS_OK;
}

void ems_release_all(Machine* m) {
    for (int i = 0; i < m->ems_handle_slots; i++) free_storage(m->ems_handles[i]);
    std::free(m->ems_handles);
    m->ems_handles = nullptr;
    m->ems_handle_slots = 0;
    for (int p = 0; p < EMS_FRAME_PAGES; p++) m->ems_map_handle[p] = -1;
}

int ems_interrupt(Machine* m) {
    CpuCore* cpu = &m->cpu;
    uint8_t ah = cpu_ah(cpu);
    EmsStatus status = EMS_OK;
    switch (ah) {
        case 0x40: break;  // status
        case 0x41:         // page frame segment
            cpu->regs[REG_BX] = m->ems_frame_segment;
            break;
        case 0x42:  // unallocated and total pages
            cpu->regs[REG_BX] =
                uint16_t(m->ems_total_pages - std::min<uint32_t>(ems_pages_in_use(m), m->ems_total_pages));
            cpu->regs[REG_DX] = m->ems_total_pages;
            break;
        case 0x43: {  // allocate pages
            uint16_t handle;
            status = ems_allocate(m, cpu->regs[REG_BX], &handle);
            if (status == EMS_OK) cpu->regs[REG_DX] = handle;
            break;
        }
        case 0x44:  // map logical page into the frame
            status = ems_map_page(m, cpu_al(cpu), cpu->regs[REG_BX], cpu->regs[REG_DX]);
            break;
        case 0x45:  // deallocate pages
            status = ems_deallocate(m, cpu->regs[REG_DX]);
            break;
        case 0x46:  // version 3.2
            cpu->regs[REG_AX] = 0x0032;
            return RUN_CONTINUE;
        case 0x4B:  // handle count: every slot, free or not
            cpu->regs[REG_BX] = m->ems_handle_slots;
            break;
        case 0x4C: {  // pages of one handle
            uint16_t pages;
            status = ems_handle_pages(m, cpu->regs[REG_DX], &pages);
            if (status == EMS_OK) cpu->regs[REG_BX] = pages;
            break;
        }
        default:
            std::fprintf(stderr, "ems: unimplemented call %02X\n", ah);
            status = EMS_UNDEFINED_FUNCTION;
            break;
    }
    set_reg_high(cpu, REG_AX, status);
    return RUN_CONTINUE;
}
