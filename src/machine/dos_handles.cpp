// The DOS handle table. See dos_handles.h.
#include "machine/dos_handles.h"

#include "machine/developer_mode.h"
#include "machine/dos_errors.h"
#include "machine/file_table.h"

// Maps the handle numbers a program passes in BX to the console, AUX, PRN or an open host file.
// Entries live in m->dos.handles, and m->dos.file_refs counts the handles on each host file, so
// the two must change together. Opening, duplicating and forcing raise a count; release lowers it
// and calls file_close when it reaches zero. dos_handles_init has to run before the other calls.
static_assert(DOS_FILE_SLOTS == FILE_TABLE_MAX_SLOTS, "a DOS handle for every file table slot");

namespace {

int lowest_free(const Machine* m) {
    for (int h = 0; h < DOS_HANDLE_COUNT; ++h)
        if (m->dos.handles[h].kind == DOS_HANDLE_FREE) return h;
    return -1;
}

// One more handle refers to entry e.
void add_ref(Machine* m, const DosHandle& e) {
    if (e.kind == DOS_HANDLE_FILE) m->dos.file_refs[e.file]++;
}

// Frees handle h; closes its file when no other handle refers to it.
int release(Machine* m, int h) {
    DosHandle e = m->dos.handles[h];
    // The entry is freed before the file is closed, so the handle is gone even when file_close
    // reports an error.
    m->dos.handles[h] = DosHandle{DOS_HANDLE_FREE, 0};
    if (e.kind != DOS_HANDLE_FILE) return 0;
    // The counts are unsigned 16-bit; the test keeps a zero from wrapping to 65535.
    if (m->dos.file_refs[e.file] > 0) m->dos.file_refs[e.file]--;
    if (m->dos.file_refs[e.file] > 0) return 0;
    int r = file_close(m, e.file);
    // Negated as it stands, -1 would reach the program as error 1, invalid function.
    return r == -1 ? -DOS_ERROR_INVALID_HANDLE : r;
}

}  // namespace

void dos_handles_init(Machine* m) {
    for (DosHandle& e : m->dos.handles) e = DosHandle{DOS_HANDLE_FREE, 0};
    for (uint16_t& r : m->dos.file_refs) r = 0;
    dos_handles_restore_standard(m);
}

void dos_handles_restore_standard(Machine* m) {
    static const uint8_t STANDARD[DOS_STANDARD_HANDLES] = {DOS_HANDLE_CON, DOS_HANDLE_CON, DOS_HANDLE_CON,
                                                           DOS_HANDLE_AUX, DOS_HANDLE_PRN};
    // Only free entries are refilled: a handle forced onto a file keeps that file for the next
    // program.
    for (int h = 0; h < DOS_STANDARD_HANDLES; ++h)
        if (m->dos.handles[h].kind == DOS_HANDLE_FREE) m->dos.handles[h] = DosHandle{STANDARD[h], 0};
}

const DosHandle* dos_handle(const Machine* m, uint16_t bx) {
    if (bx >= DOS_HANDLE_COUNT) return nullptr;
    const DosHandle* e = &m->dos.handles[bx];
    return e->kind == DOS_HANDLE_FREE ? nullptr : e;
}

int dos_handle_for_file(Machine* m, int file) {
    int h = lowest_free(m);
    // File numbers start at 1. On -1 no count has changed.
    if (h < 0 || file < 1 || file > DOS_FILE_SLOTS) return -1;
    m->dos.handles[h] = DosHandle{DOS_HANDLE_FILE, uint16_t(file)};
    m->dos.file_refs[file]++;
    return h;
}

int dos_handle_close(Machine* m, uint16_t bx) {
    if (bx >= DOS_HANDLE_COUNT) return -DOS_ERROR_INVALID_HANDLE;
    if (m->dos.handles[bx].kind == DOS_HANDLE_FREE) {
        developer_warning(m, "Tried to close already closed file handle %d!", int(bx));
        return 0;
    }
    return release(m, bx);
}

int dos_handle_duplicate(Machine* m, uint16_t bx) {
    const DosHandle* e = dos_handle(m, bx);
    if (!e) return -DOS_ERROR_INVALID_HANDLE;
    int h = lowest_free(m);
    if (h < 0) return -DOS_ERROR_TOO_MANY_OPEN_FILES;
    m->dos.handles[h] = *e;
    add_ref(m, *e);
    return h;
}

// With BX=5 on file 1 and CX=1 on CON, handle 1 becomes file 1 and its count goes from 1 to 2;
// closing 5 then leaves the file open.
int dos_handle_force(Machine* m, uint16_t bx, uint16_t cx) {
    const DosHandle* e = dos_handle(m, bx);
    if (!e || cx >= DOS_HANDLE_COUNT) return -DOS_ERROR_INVALID_HANDLE;
    if (bx == cx) return 0;
    DosHandle copy = *e;
    add_ref(m, copy);  // before cx is closed: it may be the same file
    if (m->dos.handles[cx].kind != DOS_HANDLE_FREE) release(m, cx);
    m->dos.handles[cx] = copy;
    return 0;
}
