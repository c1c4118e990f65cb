// The DOS calls about the running program and the system rather than its
// files: the date (2Ah, 2Bh), the extended error of the last failed call
// (59h), the return code of the program that ended last (4Dh, kept by the
// exits), and the Ctrl+Break flag (33h).
#pragma once

#include <cstdint>

#include "machine/machine.h"

// How a program ended, as 4Dh reports it in AH.
constexpr uint8_t DOS_EXIT_NORMAL = 0x00;
constexpr uint8_t DOS_EXIT_RESIDENT = 0x03;

// Days from 1 January 1980 to the calendar date; the date of such a day.
int32_t dos_days_from_date(int year, int month, int day);
void dos_date_from_days(int32_t days, int* year, int* month, int* day);

// Sets the day the clock counts from to the host's UTC date at unix_seconds
// (the time of day comes from clock_offset_ms).
void dos_set_host_date(Machine* m, int64_t unix_seconds);

void dos_get_date(Machine* m);  // AH=2Ah
void dos_set_date(Machine* m);  // AH=2Bh
// Before the time of day is set (2Dh): the days the clock has run past
// midnight move into the date, so setting the time keeps the day.
void dos_keep_day(Machine* m);

void dos_extended_error(Machine* m);  // AH=59h
// Remembers AX as the error of the last failed call.
void dos_note_error(Machine* m, uint16_t error);

// A program ends: how (DOS_EXIT_*) and its code, for 4Dh and the drivers.
void dos_note_exit(Machine* m, uint8_t how, uint8_t code);
void dos_get_return_code(Machine* m);  // AH=4Dh

void dos_break_state(Machine* m);  // AH=33h
