// The DOS console. See dos_console.h.
#include "machine/dos_console.h"

#include "machine/bios_keyboard.h"
#include "machine/bios_video.h"
#include "machine/idle_detect.h"
#include "machine/input_wait.h"
#include "machine/keyboard.h"
#include "machine/service_regs.h"

namespace {

constexpr uint8_t BEL = 0x07;
constexpr uint8_t BS = 0x08;
constexpr uint8_t LF = 0x0A;
constexpr uint8_t CR = 0x0D;
constexpr uint8_t CTRL_Z = 0x1A;  // what a character read gives at the end of redirected input
constexpr uint8_t ESC = 0x1B;

constexpr int NOTHING_YET = -1;  // no key waiting
constexpr int INPUT_END = -2;    // the input hook has nothing more

// What a console function does while it has no key: stay in the trap and be
// called again, asleep until a key or a tick, as a blocked INT 16h AH=00h does.
int wait_for_key(Machine* m) {
    m->dos.waiting = 1;
    return block_on_input(m);
}

bool from_hook(const Machine* m) { return m->dos.console_input.read != nullptr; }

// The next input byte, NOTHING_YET or INPUT_END. A key without a character
// (arrows, function keys) gives 0 and owes its scan code to the next call
// when extended is set; otherwise it is passed over.
int next_input(Machine* m, bool extended) {
    DosState& d = m->dos;
    if (d.has_pending_scan) {
        d.has_pending_scan = 0;
        return d.pending_scan;
    }
    if (from_hook(m)) {
        int c = d.console_input.read(d.console_input.context);
        return c < 0 ? INPUT_END : c & 0xFF;
    }
    uint16_t ax;
    while (bios_key_read(m, &ax)) {
        uint8_t c = uint8_t(ax);
        if (c != 0) return c;
        if (!extended) continue;
        d.pending_scan = uint8_t(ax >> 8);
        d.has_pending_scan = 1;
        return 0;
    }
    return NOTHING_YET;
}

bool input_ready(Machine* m) {
    const DosState& d = m->dos;
    if (d.has_pending_scan) return true;
    if (from_hook(m)) return d.console_input.peek(d.console_input.context) >= 0;
    return key_buffer_has_key(m);
}

void flush_input(Machine* m) {
    m->dos.has_pending_scan = 0;
    if (from_hook(m)) return;  // redirected input is not type-ahead
    while (key_buffer_has_key(m)) key_buffer_remove_first(m);
}

// The echo of console input: on the screen like any output; to the output
// hook's echo function when it has one.
void echo_put(Machine* m, uint8_t c) {
    teletype_output(m, c);
    const DosConsoleOutput& out = m->dos.console_output;
    if (out.echo)
        out.echo(out.context, c);
    else if (out.write)
        out.write(out.context, c);
}

void echo_text(Machine* m, const char* s) {
    while (*s) echo_put(m, uint8_t(*s++));
}

// 01h, 07h, 08h: one character into AL, echoed for 01h (but for the two
// bytes of a key without a character).
int read_character(Machine* m, bool echo) {
    const bool owed_scan = m->dos.has_pending_scan;
    int c = next_input(m, true);
    if (c == NOTHING_YET) return wait_for_key(m);
    if (c == INPUT_END) c = CTRL_Z;
    m->dos.waiting = 0;
    if (echo && !owed_scan && !m->dos.has_pending_scan) echo_put(m, uint8_t(c));
    set_reg_low(&m->cpu, REG_AX, uint8_t(c));
    return RUN_CONTINUE;
}

// 06h: DL = FFh reads a character if there is one (ZF clear) and reports ZF
// set with AL = 0 if not; any other DL is output.
int direct_console(Machine* m) {
    CpuCore* cpu = &m->cpu;
    uint8_t dl = cpu_dl(cpu);
    if (dl != 0xFF) {
        console_put(m, dl);
        set_reg_low(cpu, REG_AX, dl);
        return RUN_CONTINUE;
    }
    int c = input_ready(m) ? next_input(m, true) : NOTHING_YET;
    if (c < 0) {
        set_reg_low(cpu, REG_AX, 0);
        set_flag(cpu, FLAG_ZF, true);
        return idle_poll(m);
    }
    set_reg_low(cpu, REG_AX, uint8_t(c));
    set_flag(cpu, FLAG_ZF, false);
    return RUN_CONTINUE;
}

// The line editor shared by 0Ah and the handle reads: takes the input there
// is into text (at most capacity - 1 characters, *length so far). True when
// Enter (or the end of the input) ended the line.
template <typename Store>
bool edit_line(Machine* m, uint8_t* length, int capacity, Store store) {
    for (;;) {
        int c = next_input(m, false);
        if (c == NOTHING_YET) return false;
        if (c == INPUT_END || c == CR) {
            // From redirected input the LF of a CR LF line end goes with it,
            // so that the next read starts on the next line.
            const DosConsoleInput& in = m->dos.console_input;
            if (c == CR && from_hook(m) && in.peek(in.context) == LF) in.read(in.context);
            echo_put(m, CR);
            return true;
        }
        if (c == LF && from_hook(m)) continue;  // a line end of LF alone
        if (c == BS) {
            if (*length > 0) {
                --*length;
                echo_text(m, "\b \b");
            }
        } else if (c == ESC) {  // the line is dropped; typing starts again below
            echo_text(m, "\\\r\n");
            *length = 0;
        } else if (*length + 1 < capacity) {
            store(*length, uint8_t(c));
            ++*length;
            echo_put(m, uint8_t(c));
        } else {
            echo_put(m, BEL);  // full: only Enter, Backspace and Esc are taken
        }
    }
}

// 0Ah: the buffer at DS:DX holds its size in byte 0 (Enter included); the
// count typed goes to byte 1 and the characters, then CR, from byte 2.
int buffered_input(Machine* m) {
    CpuCore* cpu = &m->cpu;
    DosState& d = m->dos;
    uint32_t buffer = physical_address(cpu->sregs[SEG_DS], cpu->regs[REG_DX]);
    int capacity = phys_read8(cpu, buffer);
    if (capacity == 0) return RUN_CONTINUE;
    if (!d.waiting) d.line_length = 0;
    bool done = edit_line(m, &d.line_length, capacity,
                          [&](int i, uint8_t c) { phys_write8(cpu, buffer + 2 + uint32_t(i), c); });
    if (!done) return wait_for_key(m);
    d.waiting = 0;
    phys_write8(cpu, buffer + 1, d.line_length);
    phys_write8(cpu, buffer + 2 + d.line_length, CR);
    return RUN_CONTINUE;
}

// 0Bh: AL = FFh when a character is waiting, else 0 (a poll, for the idle detector).
int input_status(Machine* m) {
    bool ready = input_ready(m);
    set_reg_low(&m->cpu, REG_AX, ready ? 0xFF : 0x00);
    return ready ? RUN_CONTINUE : idle_poll(m);
}

// 0Ch: empties the type-ahead, then runs function AL (01h, 06h, 07h, 08h or
// 0Ah). A repeat of a call that waits does not empty it again.
int flush_and_call(Machine* m) {
    uint8_t al = cpu_al(&m->cpu);
    if (!m->dos.waiting) flush_input(m);
    switch (al) {
        case 0x01:
        case 0x06:
        case 0x07:
        case 0x08:
        case 0x0A: return dos_console_function(m, al);
        default: set_reg_low(&m->cpu, REG_AX, 0); return RUN_CONTINUE;
    }
}

}  // namespace

void console_put(Machine* m, uint8_t c) {
    teletype_output(m, c);
    const DosConsoleOutput& out = m->dos.console_output;
    if (out.write) out.write(out.context, c);
}

int dos_console_function(Machine* m, uint8_t ah) {
    CpuCore* cpu = &m->cpu;
    switch (ah) {
        case 0x01: return read_character(m, true);
        case 0x02:
            console_put(m, cpu_dl(cpu));
            set_reg_low(cpu, REG_AX, cpu_dl(cpu));
            return RUN_CONTINUE;
        case 0x06: return direct_console(m);
        case 0x07:
        case 0x08: return read_character(m, false);
        case 0x0A: return buffered_input(m);
        case 0x0B: return input_status(m);
        case 0x0C: return flush_and_call(m);
        default: return RUN_CONTINUE;
    }
}

long console_read(Machine* m, uint32_t to, uint16_t n) {
    CpuCore* cpu = &m->cpu;
    DosState& d = m->dos;
    if (n == 0) return 0;
    if (d.con_raw && d.con_line_position >= d.con_line_length) {
        // Raw mode: the characters typed so far, not echoed, at least one.
        long got = 0;
        while (got < n) {
            int c = got == 0 || input_ready(m) ? next_input(m, true) : NOTHING_YET;
            if (c == NOTHING_YET) break;
            if (c == INPUT_END) return got;
            phys_write8(cpu, to + uint32_t(got++), uint8_t(c));
        }
        if (got == 0) {
            wait_for_key(m);
            return -1;
        }
        d.waiting = 0;
        return got;
    }
    if (from_hook(m) && d.con_line_position >= d.con_line_length) {
        // Redirected input: the bytes as they are, a line at most.
        long got = 0;
        while (got < n) {
            int c = d.console_input.read(d.console_input.context);
            if (c < 0) break;
            phys_write8(cpu, to + uint32_t(got++), uint8_t(c));
            if (c == LF) break;
        }
        return got;
    }
    if (d.con_line_open || d.con_line_position >= d.con_line_length) {
        if (!d.con_line_open) {
            d.con_line_open = 1;
            d.con_line_length = 0;
        }
        // Room for the line's CR LF after at most DOS_LINE_MAX - 1 characters.
        bool done =
            edit_line(m, &d.con_line_length, DOS_LINE_MAX, [&](int i, uint8_t c) { d.con_line[i] = c; });
        if (!done) {
            wait_for_key(m);  // the caller yields with the mark set
            return -1;
        }
        d.waiting = 0;
        d.con_line_open = 0;
        echo_put(m, LF);
        d.con_line[d.con_line_length++] = CR;
        d.con_line[d.con_line_length++] = LF;
        d.con_line_position = 0;
    }
    long got = 0;
    while (got < n && d.con_line_position < d.con_line_length)
        phys_write8(cpu, to + uint32_t(got++), d.con_line[d.con_line_position++]);
    return got;
}

bool console_input_ready(Machine* m) {
    const DosState& d = m->dos;
    return d.con_line_position < d.con_line_length || input_ready(m);
}

void console_reset(Machine* m) {
    DosState& d = m->dos;
    d.waiting = 0;
    d.line_length = 0;
    d.has_pending_scan = 0;
    d.con_line_length = d.con_line_position = 0;
    d.con_line_open = 0;
    d.con_raw = 0;
}
