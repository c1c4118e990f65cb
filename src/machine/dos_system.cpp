// The DOS date, extended error, return code and Ctrl+Break flag. See dos_system.h.
#include "machine/dos_system.h"

#include "machine/dos_errors.h"
#include "machine/idle_detect.h"
#include "machine/service_regs.h"

namespace {

constexpr int32_t MS_PER_DAY = 86400000;
constexpr int32_t DAYS_1970_TO_1980 = 3652;
constexpr int TUESDAY = 2;  // 1 January 1980

int32_t floor_div(int64_t a, int64_t b) { return int32_t(a / b - (a % b < 0 ? 1 : 0)); }

// Days since 1 January 1970 of a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int days_in_month(int year, int month) {
    static const int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : DAYS[month - 1];
}

// The day the clock shows: the base day plus the days the time of day has
// run past midnight.
int32_t current_day(const Machine* m) { return m->dos.day_base + floor_div(idle_clock_value(m), MS_PER_DAY); }

struct ErrorInfo {
    uint8_t error_class, action, locus;
};

// Class, suggested action and locus of an error, as DOS reports them.
ErrorInfo error_info(uint16_t error) {
    switch (error) {
        case DOS_ERROR_FILE_NOT_FOUND:
        case DOS_ERROR_PATH_NOT_FOUND:
        case DOS_ERROR_NO_MORE_FILES: return {0x08, 0x03, 0x02};        // not found, ask the user, disk
        case DOS_ERROR_TOO_MANY_OPEN_FILES: return {0x01, 0x04, 0x01};  // out of resource, abort
        case DOS_ERROR_ACCESS_DENIED: return {0x03, 0x03, 0x02};        // authorization
        case DOS_ERROR_ARENA_TRASHED: return {0x07, 0x05, 0x05};        // application, abort now, memory
        case DOS_ERROR_NOT_ENOUGH_MEMORY: return {0x01, 0x04, 0x05};
        case DOS_ERROR_INVALID_BLOCK: return {0x07, 0x04, 0x05};
        case DOS_ERROR_WRITE_FAULT:
        case DOS_ERROR_READ_FAULT: return {0x0B, 0x04, 0x02};  // media
        case 0: return {0, 0, 0};
        default: return {0x07, 0x04, 0x01};  // application error (bad function, bad handle)
    }
}

}  // namespace

int32_t dos_days_from_date(int year, int month, int day) {
    return int32_t(days_from_civil(year, month, day) - DAYS_1970_TO_1980);
}

void dos_date_from_days(int32_t days, int* year, int* month, int* day) {
    int64_t z = int64_t(days) + DAYS_1970_TO_1980 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *day = int(doy - (153 * mp + 2) / 5 + 1);
    *month = int(mp < 10 ? mp + 3 : mp - 9);
    *year = int(yoe + era * 400 + (*month <= 2));
}

void dos_set_host_date(Machine* m, int64_t unix_seconds) {
    m->dos.day_base = floor_div(unix_seconds, 86400) - DAYS_1970_TO_1980;
}

void dos_get_date(Machine* m) {
    CpuCore* cpu = &m->cpu;
    int32_t days = current_day(m);
    int year, month, day;
    dos_date_from_days(days, &year, &month, &day);
    cpu->regs[REG_CX] = uint16_t(year);
    set_reg_high(cpu, REG_DX, uint8_t(month));
    set_reg_low(cpu, REG_DX, uint8_t(day));
    set_reg_low(cpu, REG_AX, uint8_t(((TUESDAY + days) % 7 + 7) % 7));
}

void dos_set_date(Machine* m) {
    CpuCore* cpu = &m->cpu;
    int year = cpu->regs[REG_CX], month = cpu_dh(cpu), day = cpu_dl(cpu);
    if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1 ||
        day > days_in_month(year, month)) {
        set_reg_low(cpu, REG_AX, 0xFF);
        return;
    }
    m->dos.day_base += dos_days_from_date(year, month, day) - current_day(m);
    set_reg_low(cpu, REG_AX, 0);
}

void dos_keep_day(Machine* m) { m->dos.day_base = current_day(m); }

void dos_extended_error(Machine* m) {
    CpuCore* cpu = &m->cpu;
    ErrorInfo info = error_info(m->dos.last_error);
    cpu->regs[REG_AX] = m->dos.last_error;
    set_reg_high(cpu, REG_BX, info.error_class);
    set_reg_low(cpu, REG_BX, info.action);
    set_reg_high(cpu, REG_CX, info.locus);
}

void dos_note_error(Machine* m, uint16_t error) { m->dos.last_error = error; }

void dos_note_exit(Machine* m, uint8_t how, uint8_t code) {
    m->dos.return_code = uint16_t(how << 8 | code);
    m->dos.exited = 1;
}

void dos_get_return_code(Machine* m) {
    // DOS hands the code out once; asking again gives 0.
    m->cpu.regs[REG_AX] = m->dos.return_code;
    m->dos.return_code = 0;
}

void dos_break_state(Machine* m) {
    CpuCore* cpu = &m->cpu;
    switch (cpu_al(cpu)) {
        case 0x00: set_reg_low(cpu, REG_DX, m->dos.break_check); break;
        case 0x01: m->dos.break_check = cpu_dl(cpu) & 1; break;
        case 0x02: {  // set and return the old state
            uint8_t old = m->dos.break_check;
            m->dos.break_check = cpu_dl(cpu) & 1;
            set_reg_low(cpu, REG_DX, old);
            break;
        }
        case 0x05: set_reg_low(cpu, REG_DX, 3); break;  // booted from C:
        default: set_reg_low(cpu, REG_AX, 0xFF); break;
    }
}
