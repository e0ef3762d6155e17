// Date: calendar parts, arithmetic, texts and stored forms over the C-level
// calendar functions.
#include "itypes/date.h"

#include "itypes/datemisc.h"
#include "itypes/num.h"
#include "itypes/string.h"
#include "itypes/time.h"
#include "misc/byteenc.h"
#include "misc/internat.h"

namespace {

// Null and the high value are markers, not days, so calendar arithmetic must pass them on instead
// of computing with them.
bool special(int32_t v) { return v == INT32_MIN || v == INT32_MAX; }

int32_t defaultFmt = 0;

// The last day split into day, month and year, so that asking for several
// parts of one date converts once.
struct SplitDate {
  // The initial key is null and so are its parts, so a null date is answered correctly even before
  // the first conversion.
  int32_t n = INT32_MIN;
  int32_t d = INT32_MIN, m = INT32_MIN, y = INT32_MIN;
};

// The result refers to the one shared cache, and a call for another day overwrites it. Take what
// is needed from it before splitting a second date.
const SplitDate &split(int32_t n) {
  static SplitDate last;
  if (last.n != n) {
    last.n = n;
    _date_to_dmy(n, &last.d, &last.m, &last.y);
  }
  return last;
}

}  // namespace

Date::Date(int32_t d, int32_t m, int32_t y) : n(_dmy_to_date(d, m, y)) {}

Date::Date(const char *text) : n(_str_to_date(text, defaultFmt)) {}

Date::Date(int16_t shortDay)
    : n(shortDay == -32768 ? INT32_MIN : shortDay == 32766 ? INT32_MAX : shortDay) {}

int32_t Date::day() const { return split(n).d; }

int32_t Date::month() const { return split(n).m; }

int32_t Date::year() const { return split(n).y; }

int32_t Date::dayOfWeek() const {
  // floorMod keeps days before 1984 in 0..6: day 0 is a Sunday, and day -1 gives 6, Saturday.
  return special(n) ? n : static_cast<int32_t>(floorMod(n, 7));
}

int32_t Date::dayOfYear() const {
  if (special(n)) return n;
  return n - _dmy_to_date(1, 1, year());
}

int32_t Date::weekOfYear() const {
  if (special(n)) return n;
  int32_t doy = dayOfYear();
  // n - doy is 1 January. In 1985 that is a Tuesday (2), so 5 January gives (2 + 4) / 7 = 0 and
  // Sunday 6 January gives (2 + 5) / 7 = 1: weeks begin on Sunday.
  return (toDate(n - doy).dayOfWeek() + doy) / 7;
}

int32_t Date::quarter() const {
  if (special(n)) return n;
  return (month() - 1) / 3 + 1;
}

// Built from the calendar parts, not by counting days back, because of the
// days that October 1582 lacks.
Date Date::firstOfMonth() const {
  if (special(n)) return *this;
  return Date(1, month(), year());
}

Date Date::lastOfMonth() const {
  if (special(n)) return *this;
  const SplitDate &s = split(n);
  int32_t m = s.m, y = s.y;
  // Counts down from 31 to the first day that exists, so leap years need no rule here: February
  // 1984 stops at 29.
  int32_t last = 31;
  while (_dmy_to_date(last, m, y) == INT32_MIN) --last;
  return Date(last, m, y);
}

int32_t Date::monthsSince(Date other) const {
  if (special(n)) return n;
  if (special(other.n)) return other.n;
  const SplitDate &a = split(n);
  // Must be computed before the second split: a and b refer to the same cache, so afterwards a
  // holds the parts of other.
  int64_t here = int64_t{a.y} * 12 + a.m;
  const SplitDate &b = split(other.n);
  return static_cast<int32_t>(here - (int64_t{b.y} * 12 + b.m));
}

Date Date::addMonths(int32_t k) const {
  // A null or high date wins over k; otherwise a null or high k becomes the result.
  if (special(n) || special(k)) return special(n) ? *this : toDate(k);
  const SplitDate &s = split(n);
  // Counts months from zero in 64 bits, so no k can overflow. November 1984 plus 3 is 1984 * 12 +
  // 10 + 3 = 23821, which splits into year 1985 and remainder 1, February.
  int64_t months = int64_t{s.y} * 12 + (s.m - 1) + k;
  int64_t y = floorDiv(months, 12);
  // Years far out of range end as the high value or null here, before they are narrowed to 32
  // bits.
  if (y > 142000) return toDate(INT32_MAX);
  if (y < -100000) return Date();
  return Date(s.d, static_cast<int32_t>(floorMod(months, 12)) + 1, static_cast<int32_t>(y));
}

time_t Date::osDate() const { return _date_to_osdate(n); }

const String &Date::dayOfWeekName() const {
  return special(n) ? NULL_STRING : ::dayOfWeekName(dayOfWeek());
}

// month() counts from 1, the name lookup from 0. The :: is needed because the member hides the
// free function of the same name.
const String &Date::monthName() const { return special(n) ? NULL_STRING : ::monthName(month() - 1); }

Date &Date::operator+=(int32_t days) {
  n = absorbAdd(n, days);
  return *this;
}

Date &Date::operator-=(int32_t days) {
  n = absorbSub(n, days);
  return *this;
}

Date &Date::operator+=(const Num &days) { return *this += NumToL(&days); }

Date &Date::operator-=(const Num &days) { return *this -= NumToL(&days); }

Date &Date::operator*=(int32_t f) {
  n = absorbMult(n, f);
  return *this;
}

Date &Date::operator/=(int32_t f) {
  n = absorbDiv(n, f);
  return *this;
}

Date &Date::operator++() { return *this += 1; }

Date Date::operator++(int) {
  Date before = *this;
  *this += 1;
  return before;
}

Date &Date::operator--() { return *this -= 1; }

Date Date::operator--(int) {
  Date before = *this;
  *this -= 1;
  return before;
}

const char *Date::format(const char *mask) const { return form(mask, false, 0); }

const char *Date::format(const String &mask) const {
  // A high-value mask is handled like a missing one.
  return form(mask.length() == String::HIGH_LENGTH ? nullptr : toCharPtr(mask), false, 0);
}

void Date::store(char *&p) const { stInt(n, p); }

void Date::load(const char *&p) { n = ldInt(p); }

int Date::store(FILE *f) const { return stInt(f, n); }

void Date::load(FILE *f) { n = ldInt(f); }

void Date::storeShort(char *&p) const {
  // Days -32767..32765 map to 1..0xfffd, which leaves 0 for null and 0xfffe for the high value.
  storeU16(n < -32767 ? 0 : n > 32765 ? 0xfffe : static_cast<uint16_t>(n + 0x8000), p);
}

void Date::loadShort(const char *&p) {
  uint16_t v = loadU16(p);
  *this = v == 0 ? Date() : Date(static_cast<int16_t>(v - 0x8000));
}

void Date::setFmt(int32_t fmt) { defaultFmt = fmt; }

int32_t Date::getFmt() { return defaultFmt; }

Date toDate(int32_t dayNumber) {
  Date d;
  d.n = dayNumber;
  return d;
}

Date toDate(const String &text) { return Date(toCharPtr(text)); }

Date toDate(Time t) {
  int32_t s = toInt(t);
  // Rounds down, so one second before day 0 falls in day -1; plain division would give day 0.
  return toDate(special(s) ? s : static_cast<int32_t>(floorDiv(s, 86400)));
}

Date osDate(time_t unixSeconds) { return toDate(_osdate_to_date(unixSeconds)); }

// Compares instead of subtracting, since the difference between null and the high value does not
// fit in 32 bits.
int cmp(const Date &a, const Date &b) { return (a > b) - (a < b); }

Date operator+(Date d, int32_t days) { return d += days; }

Date operator-(Date d, int32_t days) { return d -= days; }

Date operator+(Date d, const Num &days) { return d += days; }

Date operator-(Date d, const Num &days) { return d -= days; }

int32_t operator-(Date a, Date b) { return absorbSub(toInt(a), toInt(b)); }

const char *toCharPtr(Date d, int32_t flags) {
  // Room for two full names of the configuration and the year.
  static char buf[4096];
  return _date_to_str(toInt(d), buf, sizeof buf, flags | defaultFmt);
}

String toString(Date d, int32_t flags) { return String(toCharPtr(d, flags)); }
