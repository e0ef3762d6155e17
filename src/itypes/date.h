// Date: a day number counted from Sunday 1 January 1984 (the Julian Day
// Number minus 2,445,701), with the null value INT32_MIN (the default) and the
// high value INT32_MAX, which every operation carries through. A plain value:
// copies are independent; the texts it returns live in static buffers that
// the next call of the same kind overwrites.
#pragma once

#include <compare>
#include <cstdint>
#include <cstdio>
#include <ctime>

class String;
class Num;
class Time;

class Date {
 public:
  Date() = default;
  // _dmy_to_date(d, m, y): null for a day that does not exist.
  Date(int32_t d, int32_t m, int32_t y);
  // _str_to_date with the default format (see setFmt).
  explicit Date(const char *text);
  // The C-level short date: -32768 null, 32766 the high value, else the day.
  explicit Date(int16_t shortDay);

  bool isNull() const { return n == INT32_MIN; }

  // Calendar parts; null and high value give INT32_MIN and INT32_MAX.
  int32_t day() const;
  int32_t month() const;
  int32_t year() const;
  int32_t dayOfWeek() const;   // 0 Sunday .. 6 Saturday
  int32_t dayOfYear() const;   // 0 for 1 January
  int32_t weekOfYear() const;  // (dayOfWeek of 1 January + dayOfYear) / 7
  int32_t quarter() const;     // 1..4
  Date firstOfMonth() const;
  Date lastOfMonth() const;    // null and high value stay as they are
  // Whole months from other to this (by year and month only).
  int32_t monthsSince(Date other) const;
  // The same day n months later (n may be negative); null when that month
  // has no such day.
  Date addMonths(int32_t n) const;
  // OS seconds (since 1970) of the day's local midnight.
  time_t osDate() const;
  // The names of the international configuration; null String for null and
  // high value.
  const String &dayOfWeekName() const;
  const String &monthName() const;

  // Saturating arithmetic in days: a null or high date stays as it is, a null
  // or high operand makes the result null or high, overflow clamps.
  Date &operator+=(int32_t days);
  Date &operator-=(int32_t days);
  Date &operator+=(const Num &days);
  Date &operator-=(const Num &days);
  Date &operator*=(int32_t f);
  Date &operator/=(int32_t f);
  Date &operator++();
  Date operator++(int);
  Date &operator--();
  Date operator--(int);

  // The mask form: mask words (YYYY, MM, DD, MONTH, DAY, ...) replaced by the
  // date's values, other characters copied, a backslash quoting the next
  // one. Null gives NULL and the high value (char*)1. The text lives in a
  // static buffer that grows with the mask.
  const char *format(const char *mask) const;
  const char *format(const String &mask) const;

  // Buffer form: 4 bytes big-endian with the sign bit inverted, so that the
  // bytes sort as the values (null 00000000, high value FFFFFFFF).
  void store(char *&p) const;
  void load(const char *&p);
  // FILE form: 4 bytes big-endian two's complement. 0, or -1 when the FILE
  // refused a byte.
  int store(FILE *f) const;
  void load(FILE *f);
  // Short form: 2 bytes big-endian of day + 0x8000; null and days below
  // -32,767 store 0000 (read back null), the high value and days above
  // 32,765 store FFFE (read back as the high value).
  void storeShort(char *&p) const;
  void loadShort(const char *&p);
  static int32_t storeLength() { return 4; }

  // The process's default date format: the flags that Date(const char *)
  // reads with (nonzero: month first) and that toCharPtr ORs in. Initially 0.
  static void setFmt(int32_t fmt);
  static int32_t getFmt();

  friend Date toDate(int32_t dayNumber);
  friend int32_t toInt(const Date &d) { return d.n; }
  friend bool operator==(const Date &, const Date &) = default;
  friend auto operator<=>(const Date &, const Date &) = default;

 private:
  friend class Time;
  // The mask renderer for a date alone or for the date of a Time.
  const char *form(const char *mask, bool withTime, int32_t time) const;

  int32_t n = INT32_MIN;
};

Date toDate(int32_t dayNumber);
Date toDate(const String &text);
// The day the time falls in (floor of t / 86400); null and high value carried.
Date toDate(Time t);
// _osdate_to_date: the day of OS seconds (since 1970), without zone adjustment.
Date osDate(time_t unixSeconds);

// -1, 0 or 1 by day number (null lowest, high value highest).
int cmp(const Date &a, const Date &b);

Date operator+(Date d, int32_t days);
Date operator-(Date d, int32_t days);
Date operator+(Date d, const Num &days);
Date operator-(Date d, const Num &days);
// Days from b to a, saturating; a null or high operand makes it null or high.
int32_t operator-(Date a, Date b);

// _date_to_str with the flags ORed with the default format, in a static
// buffer; NULL for null, (char*)1 for the high value.
const char *toCharPtr(Date d, int32_t flags);
String toString(Date d, int32_t flags);
