/*
 * Converts between text and the C-level DATE, a day number, and TIME, a count of two-second steps
 * since midnight plus 1. Reading handles the null, high and symbolic texts before it parses, and
 * calendar results are clamped into the DATE range. Writing resolves the symbols for today and the
 * current time unless the caller asks for their names. One process-wide format flag steers both
 * the reading and the writing of dates.
 */
#include "basic/cdatetime.h"

#include <cstdio>
#include <cstring>

#include "basic/conv.h"
#include "itypes/datemisc.h"
#include "itypes/string.h"
#include "misc/internat.h"

namespace {

// Holds only 0 or 1, as SetDateFmt reduces any nonzero argument to 1; the readers compare it with
// 1.
int32_t dateFmtFlag = 0;

constexpr const char *HIGH_VALUE_TEXT = "(high value)";

// The range is checked on the 32-bit number, before the cast to DATE: too low becomes the null
// date, too high the high date.
DATE clampDate(int32_t n) {
  if (n == INT32_MIN || n < C_NULL_DATE) return C_NULL_DATE;
  if (n > C_HIGH_DATE) return C_HIGH_DATE;
  return static_cast<DATE>(n);
}

// A DATE as a day number for the calendar functions: the symbol is today.
int32_t dayNumber(DATE d) { return d == C_TODAY_DATE ? Today() : d; }

// Cuts the text to fit size, terminator included.
void putText(char *buf, size_t size, const char *text) { snprintf(buf, size, "%s", text); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

extern "C" {

const char *const TODAY_STR = "TODAY";
const char *const HOUR_STR = "HOUR";
const char *const DAY_STR = "DAY";
const char *const MONTH_STR = "MONTH";
const char *const YEAR_STR = "YEAR";

int32_t SetDateFmt(int32_t f) { return dateFmtFlag = (f != 0); }
int32_t GetDateFmt() { return dateFmtFlag; }

// Accepts the high value text that DToStr writes, so that value reads back. "TODAY" becomes the
// current day number here; StrNXToD tests for it first in order to keep the symbol.
DATE StrToD(const char *text) {
  if (isNullText(text)) return C_NULL_DATE;
  if (isHighText(text) || strcmp(text, HIGH_VALUE_TEXT) == 0) return C_HIGH_DATE;
  if (strcmp(text, TODAY_STR) == 0) return Today();
  return clampDate(_str_to_date(text, dateFmtFlag == 1));
}

DATE StrNXToD(const char *text) {
  if (!isNullText(text) && !isHighText(text) && strcmp(text, TODAY_STR) == 0) return C_TODAY_DATE;
  return StrToD(text);
}

// buf must hold C_DATE_TEXT_SIZE bytes. Without flag 0x40 the today symbol falls through and is
// written as the current date.
char *DToStr(DATE d, char *buf, int32_t flags) {
  if (d == C_NULL_DATE) {
    *buf = 0;
    return buf;
  }
  if (d == C_TODAY_DATE && (flags & 0x40)) {
    putText(buf, C_DATE_TEXT_SIZE, TODAY_STR);
    return buf;
  }
  if (d == C_HIGH_DATE) {
    putText(buf, C_DATE_TEXT_SIZE, HIGH_VALUE_TEXT);
    return buf;
  }
  // The caller's flags are mapped bit by bit to those of _date_to_str. Bit 0x02 is inverted: flags
  // 0x00 give 0x02, while 0x03 gives 0x04, each plus 0x01 when the format flag is set.
  int32_t f = 0;
  if (dateFmtFlag == 1) f |= 0x01;
  if (flags & 0x01) f |= 0x04;
  if (!(flags & 0x02)) f |= 0x02;
  if (flags & 0x04) f |= 0x20;
  if (flags & 0x08) f |= 0x40;
  if (flags & 0x10) f |= 0x08;
  if (flags & 0x20) f |= 0x10;
  if (_date_to_str(dayNumber(d), buf, C_DATE_TEXT_SIZE, f) == nullptr) *buf = 0;
  return buf;
}

DATE DMYToD(int16_t d, int16_t m, int16_t y) { return clampDate(_dmy_to_date(d, m, y)); }

// A NULL output is skipped, which lets Day, Month and Year each ask for one part.
void DToDMY(DATE date, int16_t *d, int16_t *m, int16_t *y) {
  int32_t dd, mm, yy;
  _date_to_dmy(dayNumber(date), &dd, &mm, &yy);
  if (d != nullptr) *d = static_cast<int16_t>(dd);
  if (m != nullptr) *m = static_cast<int16_t>(mm);
  if (y != nullptr) *y = static_cast<int16_t>(yy);
}

int16_t Day(DATE d) {
  int16_t v;
  DToDMY(d, &v, nullptr, nullptr);
  return v;
}

int16_t Month(DATE d) {
  int16_t v;
  DToDMY(d, nullptr, &v, nullptr);
  return v;
}

int16_t Year(DATE d) {
  int16_t v;
  DToDMY(d, nullptr, nullptr, &v);
  return v;
}

DATE Today() { return clampDate(_osdate_to_date(_osTime())); }

const char *DayName(int32_t n) {
  // The remainder of a negative n is negative in C++, so -1 is moved up to 6.
  int32_t d = n % 7;
  if (d < 0) d += 7;
  return toCharPtr(dayOfWeekName(d));
}

const char *MonthName(int32_t m) {
  if (m < 1 || m > 12) return nullptr;
  // The configuration's table counts from 0 (January).
  return toCharPtr(monthName(m - 1));
}

// Takes at most two digits and leaves *p on the first character not used. Without a digit it gives
// 0 and does not move.
int32_t two_char_int(const char **p) {
  int32_t v = 0;
  for (int i = 0; i < 2 && isDigit(**p); ++i, ++*p) v = v * 10 + (**p - '0');
  return v;
}

TIME StrToT(const char *text) {
  if (isNullText(text)) return C_NULL_TIME;
  if (isHighText(text) || strcmp(text, HIGH_VALUE_TEXT) == 0) return C_HIGH_TIME;
  if (strcmp(text, HOUR_STR) == 0) return Hour();
  const char *p = text;
  const int32_t hours = two_char_int(&p);
  // One separator of any kind is optional, so "12:30" and "1230" read alike.
  if (*p != 0 && !isDigit(*p)) ++p;
  const int32_t minutes = two_char_int(&p);
  int32_t seconds = 0;
  bool pm = false;
  // The test for the end of the text also makes reading p[1] valid. A separator counts as one
  // before seconds only if a digit follows; in "01:30 PM" the blank is left for the PM test.
  if (*p != 0) {
    if (isDigit(*p)) {
      seconds = two_char_int(&p);
    } else if (isDigit(p[1])) {
      ++p;
      seconds = two_char_int(&p);
    }
    pm = *p != 0 && p[1] == 'P';
  }
  // A value out of the clock would pass the high value or wrap into the next
  // day; it is refused as the null time. "12:xx PM" is already afternoon.
  if (hours > 23 || minutes > 59 || seconds > 59 || (pm && hours > 12)) return C_NULL_TIME;
  // An hour has 1800 two-second steps and a minute 30, so an odd second is lost: 12:30:45 gives
  // 22522 + 1 and reads back as 12:30:44.
  int32_t value = hours * 1800 + minutes * 30 + seconds / 2;
  // 21600 steps are twelve hours: "01:30 PM" gives 2700 + 21600, stored as 24301.
  if (pm && hours < 12) value += 21600;
  return static_cast<TIME>(value + 1);
}

TIME StrNXToT(const char *text) {
  if (!isNullText(text) && !isHighText(text) && strcmp(text, HOUR_STR) == 0) return C_HOUR_TIME;
  return StrToT(text);
}

char *TToStr(TIME t, char *buf, int32_t flags) {
  // The symbol is handled first, so that the range test below sees the resolved time.
  if (t == C_HOUR_TIME) {
    if (flags & 0x40) {
      putText(buf, C_TIME_TEXT_SIZE, HOUR_STR);
      return buf;
    }
    t = Hour();
  }
  if (t == C_NULL_TIME || t > C_HIGH_TIME) {
    *buf = 0;
    return buf;
  }
  // Undoes the offset of 1 and the two-second step: 22501 becomes 45000 seconds, 12:30:00.
  const int32_t secs = (t - 1) * 2;
  int32_t h = secs / 3600;
  const int32_t m = secs / 60 % 60;
  const int32_t s = secs % 60;
  const char *sep = (flags & 0x01) ? ":" : "";
  const int32_t dayHour = h;
  if ((flags & 0x04) && h > 12) h -= 12;
  int n = snprintf(buf, C_TIME_TEXT_SIZE, "%02d%s%02d", h, sep, m);
  // n is the length written so far, so the seconds are appended and the remaining size shrinks
  // with it. The separator is reused: flags 0x03 give 12:30:00, 0x02 gives 123000.
  if (flags & 0x02) n += snprintf(buf + n, C_TIME_TEXT_SIZE - n, "%s%02d", sep, s);
  if (flags & 0x04) snprintf(buf + n, C_TIME_TEXT_SIZE - n, "%s", dayHour <= 12 ? " AM" : " PM");
  return buf;
}

// Gives the full time of day, not just the hour: seconds 0..86399 become 1..43200.
TIME Hour() {
  return static_cast<TIME>(floorMod(_osTime(), 86400) / 2 + 1);
}

}  // extern "C"
