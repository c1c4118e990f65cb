// What the DOS keeps for the running program beside the machine's other
// state: the table behind its handle numbers (the standard devices and the
// files it opened), where its memory arena lies, the extended error and the
// return code, the console's pending input, and the hooks through which a
// driver copies the console output elsewhere or feeds the console input.
#pragma once

#include <cstdint>

// What a DOS handle refers to. 0, 1 and 2 start as CON, 3 as AUX, 4 as PRN.
enum DosHandleKind : uint8_t {
    DOS_HANDLE_FREE = 0,
    DOS_HANDLE_CON,
    DOS_HANDLE_AUX,
    DOS_HANDLE_PRN,
    DOS_HANDLE_FILE,
};

constexpr int DOS_STANDARD_HANDLES = 5;
// Slots the host file table can have (FILE_TABLE_MAX_SLOTS, checked there).
constexpr int DOS_FILE_SLOTS = 256;
// Handles 0..DOS_HANDLE_COUNT - 1: the standard five and one for each slot
// of the host file table.
constexpr int DOS_HANDLE_COUNT = DOS_STANDARD_HANDLES + DOS_FILE_SLOTS;

struct DosHandle {
    uint8_t kind;   // DosHandleKind
    uint16_t file;  // host file table handle (1..256) for DOS_HANDLE_FILE
};

// A source of console input other than the keyboard (a driver's standard
// input). read and peek return the next byte, or -1 at the end; peek leaves
// it to be read. Either may wait for the byte.
struct DosConsoleInput {
    int (*read)(void* context);
    int (*peek)(void* context);
    void* context;
};

// Called with every byte the console shows (after the screen has it): write
// for what the program writes, echo (when not null; else write) for the echo
// of the input the console reads.
struct DosConsoleOutput {
    void (*write)(void* context, uint8_t byte);
    void* context;
    void (*echo)(void* context, uint8_t byte);
};

constexpr int DOS_LINE_MAX = 128;  // the console's line buffer for handle reads

struct DosState {
    DosHandle handles[DOS_HANDLE_COUNT];
    // How many handles refer to each host file table handle (index 1..256).
    uint16_t file_refs[DOS_FILE_SLOTS + 1];
    uint16_t psp_segment;  // the running program's PSP (0: none loaded)
    // The memory arena: the segment of its first memory control block and the
    // first segment past it (both 0 until a program is loaded).
    uint16_t arena_first;
    uint16_t arena_end;
    uint16_t last_error;   // error code of the last failed call (59h)
    uint16_t return_code;  // AH how, AL the code of the last program that ended (4Dh)
    uint8_t exited;        // the program ended through a DOS exit
    uint8_t break_check;   // the Ctrl+Break flag of 33h (kept, never acted on)
    // Console input: the scan code a character function owes after it gave 0
    // for an extended key, and whether one is owed.
    uint8_t pending_scan;
    uint8_t has_pending_scan;
    // A console function waiting for input: the trap calls it again with the
    // same registers, and this tells the repeat from a new call.
    uint8_t waiting;
    uint8_t line_length;  // characters typed so far into a waiting 0Ah line
    // The line a handle read of the console took from the keyboard, and how
    // much of it the reads have handed out.
    uint8_t con_line[DOS_LINE_MAX + 2];
    uint8_t con_line_length;
    uint8_t con_line_position;
    uint8_t con_line_open;  // a line is being typed for a handle read
    uint8_t con_raw;        // CON in raw mode (IOCTL 4401h, DX bit 5): reads take keys as they come
    // Days since 1 January 1980 of the day the clock's time of day counts from.
    int32_t day_base;
    DosConsoleInput console_input;  // read is null: the keyboard
    DosConsoleOutput console_output;
};
