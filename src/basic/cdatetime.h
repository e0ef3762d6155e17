// The C-level short date and time: DATE is a 16-bit day number (day 0 is
// 1 January 1984; null -32768, high value 32766, and 32767 the symbol
// "TODAY"), TIME an unsigned 16-bit count of two-second steps plus one
// (null 0, high value 43200, and 65535 the symbol "HOUR"). Conversions clamp
// into these ranges and never fail: missing or bad input gives null.
#pragma once

#include <cstddef>
#include <cstdint>

using DATE = int16_t;
using TIME = uint16_t;

constexpr DATE C_NULL_DATE = INT16_MIN;
constexpr DATE C_HIGH_DATE = 32766;
constexpr DATE C_TODAY_DATE = 32767;
constexpr TIME C_NULL_TIME = 0;
constexpr TIME C_HIGH_TIME = 43200;
constexpr TIME C_HOUR_TIME = 65535;

// Room that DToStr and TToStr need, with the NUL: the longest case is the
// full weekday and month names with a full year.
constexpr size_t C_DATE_TEXT_SIZE = 40;
constexpr size_t C_TIME_TEXT_SIZE = 16;

extern "C" {

extern const char *const TODAY_STR;
extern const char *const HOUR_STR;
extern const char *const DAY_STR;
extern const char *const MONTH_STR;
extern const char *const YEAR_STR;

// The date order of texts: 0 day first, 1 month first. SetDateFmt returns
// the new value.
int32_t SetDateFmt(int32_t f);
int32_t GetDateFmt();

// "TODAY" is today's date (StrNXToD keeps it as the symbol 32767); (char*)1
// and "(high value)" the high value.
DATE StrToD(const char *text);
DATE StrNXToD(const char *text);
// Writes the text of d into buf, which holds C_DATE_TEXT_SIZE bytes. Flags:
// 0x01 "/" separators, 0x02 full year, 0x04/0x08 short/full month name,
// 0x10/0x20 short/full weekday name, 0x40 the symbol written as "TODAY".
char *DToStr(DATE d, char *buf, int32_t flags);

DATE DMYToD(int16_t d, int16_t m, int16_t y);
void DToDMY(DATE date, int16_t *d, int16_t *m, int16_t *y);
int16_t Day(DATE d);
int16_t Month(DATE d);
int16_t Year(DATE d);
DATE Today();
// The weekday name of n mod 7 (0 Sunday); the name of month 1..12, else NULL.
const char *DayName(int32_t n);
const char *MonthName(int32_t m);

// "HOUR" is the current time (StrNXToT keeps it as the symbol 65535);
// (char*)1 and "(high value)" the high value; "hh[:]mm[[:]ss][ PM]"
// otherwise. Hours above 23, minutes or seconds above 59 give null.
TIME StrToT(const char *text);
TIME StrNXToT(const char *text);
// Writes the text of t into buf, which holds C_TIME_TEXT_SIZE bytes. Flags:
// 0x01 ":" separators, 0x02 seconds, 0x04 12-hour clock with " AM"/" PM",
// 0x40 the symbol written as "HOUR".
char *TToStr(TIME t, char *buf, int32_t flags);
TIME Hour();

// Up to two decimal digits at *p, advancing *p; 0 when there are none.
int32_t two_char_int(const char **p);

}  // extern "C"
