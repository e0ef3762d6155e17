// The C-level calendar and clock functions under Date and Time: day numbers
// (day 0 is Sunday 1 January 1984, Julian before 15 October 1582, Gregorian
// from then on), second counts from 1984-01-01 00:00 local time, their texts
// and the operating system's clock. Null (INT32_MIN) and high (INT32_MAX)
// values are carried through every conversion; invalid input gives null.
// Also the small arithmetic and byte helpers that Date, Time and TimeStamp
// share (saturating absorb arithmetic, floor division, two-byte fields).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "misc/byteenc.h"

// Seconds from 1970-01-01 to 1984-01-01 and days between the same dates.
constexpr time_t OS_EPOCH_OFFSET = 441763200;
constexpr int32_t OS_EPOCH_DAYS = 5113;
// The first Gregorian day (15 October 1582) as a day number.
constexpr int32_t GREGORIAN_START = -146540;

// Day number to calendar; null and high value give INT32_MIN / INT32_MAX in
// all three. The pointers must not be null.
void _date_to_dmy(int32_t n, int32_t *day, int32_t *month, int32_t *year);
// Calendar to day number: null for a date that does not exist (day or month
// below 1, 31 February, 5-14 October 1582, a year below -100,000), the high
// value for a day above 31, a month above 12 or a year above 142,000.
int32_t _dmy_to_date(int32_t d, int32_t m, int32_t y);

// A date text "dd/mm/yy[yy]" or "ddmmyy[yy]" (fmt nonzero: month first);
// "NOW" is today, (char*)1 the high value, NULL or "" null. Two-digit years
// are completed with the century of CENTURY_WRAP.
int32_t _str_to_date(const char *text, int32_t fmt);

// Longest text that _date_to_str writes without names, with its NUL.
constexpr size_t DATE_STR_SIZE = 16;
// The text of day n in buf (at most size bytes with the NUL; a text that
// would not fit is cut). Null gives NULL and the high value (char*)1, and buf
// is left alone. Flags: 0x01 month first, 0x02 two-digit year, 0x04 "/"
// separators, 0x08/0x10 short/full weekday name in place of the day, 0x20/0x40
// short/full month name in place of the month.
char *_date_to_str(int32_t n, char *buf, size_t size, int32_t flags);

// Day numbers and the OS seconds of their local midnight; days outside the
// 32-bit range saturate to null or the high value.
time_t _date_to_osdate(int32_t n);
int32_t _osdate_to_date(time_t s);

// A Time split into days and hours, minutes, seconds within the day, by floor
// division (so the parts of a negative time are 0..23, 0..59, 0..59 and the
// day is the one it falls in). Null and high value give INT32_MIN / INT32_MAX
// in all four. The pointers must not be null.
void _time_to_dhms(int32_t t, int32_t *d, int32_t *h, int32_t *m, int32_t *s);
// d days, h hours, m minutes and s seconds; a sum beyond the 32-bit range
// gives the high value (positive) or null (negative).
int32_t _dhms_to_time(int32_t d, int32_t h, int32_t m, int32_t s);

// A time text "[ddddd[:]]hh[:]mm[[:]ss]"; "NOW" is the current local time,
// (char*)1 the high value, NULL or "" null; one field or trailing text -1.
int32_t _str_to_time(const char *text);

// Room that _time_to_str needs: "hh:mm:ss" and the NUL.
constexpr size_t TIME_STR_SIZE = 9;
// Hour and minute ("hhmm"), with flag 0x04 also the second, with flag 0x02
// ":" between them. Null gives NULL, high value (char*)1.
char *_time_to_str(int32_t t, char *buf, int32_t flags);

// OS seconds (since 1970) and Times (since 1984); a Time beyond the 32-bit
// range (after 19 January 2052) saturates to the high value, before it to null.
int32_t _ostime_to_time(time_t s);
time_t _time_to_ostime(int32_t t);

// The system time adjusted to local time, and the adjustment itself: the
// offset from UTC is computed once per process.
time_t _osTime();
time_t _osTimeZoneAdj(time_t s);

// Saturating arithmetic on day numbers and second counts: a null or high
// operand is the result (the left one first), otherwise the saturating
// add/mult/div of misc/utils.h (overflow clamps to null or high value).
int32_t absorbAdd(int32_t a, int32_t b);
int32_t absorbSub(int32_t a, int32_t b);
int32_t absorbMult(int32_t a, int32_t b);
int32_t absorbDiv(int32_t a, int32_t b);
// Floor division and its remainder (0 <= mod < d) for d > 0.
inline int64_t floorDiv(int64_t a, int64_t d) { return a / d - (a % d < 0); }
inline int64_t floorMod(int64_t a, int64_t d) { return a - floorDiv(a, d) * d; }

// Two bytes big-endian (the short forms and the TimeStamp fields); both
// advance p.
inline void storeU16(uint16_t v, char *&p) {
  stshort(v, p);
  p += 2;
}
inline uint16_t loadU16(const char *&p) {
  const uint16_t v = static_cast<uint16_t>(ldshort(p));
  p += 2;
  return v;
}
