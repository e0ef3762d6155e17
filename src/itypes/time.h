// Time: a count of seconds since 1 January 1984 00:00 local time (any number
// of days, so it also measures durations), with the null value INT32_MIN (the
// default) and the high value INT32_MAX, carried through every operation. The
// 32-bit count ends on 19 January 2052 03:14:06; OS times beyond it saturate
// to the high value. Texts it returns live in static buffers.
#pragma once

#include <compare>
#include <cstdint>
#include <cstdio>
#include <ctime>

class String;
class Date;

class Time {
 public:
  Time() = default;
  // _dhms_to_time(0, h, m, s) and _dhms_to_time(d, h, m, s).
  Time(int32_t h, int32_t m, int32_t s);
  Time(int32_t d, int32_t h, int32_t m, int32_t s);
  // _str_to_time.
  explicit Time(const char *text);
  // The short-time form, read as unsigned: 0 null, else 2 x s - 2 seconds
  // (two-second steps within the day, 1..43,200).
  explicit Time(uint16_t shortTime);

  bool isNull() const { return t == INT32_MIN; }

  // Parts within the day (0..23, 0..59, 0..59), by floor division.
  int32_t hour() const;
  int32_t minute() const;
  int32_t second() const;
  // Totals, truncating toward zero (durations): t / 3600, t / 60, t, t / 86400.
  int32_t hours() const;
  int32_t minutes() const;
  int32_t seconds() const { return t; }
  int32_t days() const;
  // OS seconds since 1970 (_time_to_ostime).
  time_t osTime() const;

  // Saturating arithmetic in seconds, as for Date.
  Time &operator+=(int32_t secs);
  Time &operator-=(int32_t secs);
  Time &operator+=(const Time &d);
  Time &operator-=(const Time &d);
  Time &operator*=(int32_t f);
  Time &operator/=(int32_t f);
  Time &operator++();
  Time operator++(int);
  Time &operator--();
  Time operator--(int);

  // The mask form with the date of the time and the time words (HH, MI, SS,
  // AM, ...) as well; null gives NULL and the high value (char*)1.
  const char *format(const char *mask) const;
  const char *format(const String &mask) const;

  // Buffer form: 4 bytes big-endian with the sign bit inverted (sorts as the
  // values); FILE form: 4 bytes big-endian (0, or -1 when the FILE refused).
  void store(char *&p) const;
  void load(const char *&p);
  int store(FILE *f) const;
  void load(FILE *f);
  // Short form: 2 bytes big-endian of (t mod 86400) / 2 + 1; null stores 0,
  // the high value 43,200. loadShort gives 2 x v - 2 seconds, null for 0.
  void storeShort(char *&p) const;
  void loadShort(const char *&p);
  static int32_t storeLength() { return 4; }

  friend Time toTime(int32_t seconds);
  friend int32_t toInt(const Time &t) { return t.t; }
  friend bool operator==(const Time &, const Time &) = default;
  friend auto operator<=>(const Time &, const Time &) = default;

 private:
  int32_t t = INT32_MIN;
};

Time toTime(int32_t seconds);
Time toTime(const String &text);
// Midnight of the day (d x 86400, saturating); null and high value carried.
Time toTime(Date d);
// OS seconds (since 1970, UTC) to the local Time.
Time osTime(time_t unixSeconds);

int cmp(const Time &a, const Time &b);

Time operator+(Time a, const Time &b);
Time operator-(Time a, const Time &b);

// _time_to_str in a static buffer; NULL for null, (char*)1 for the high value.
const char *toCharPtr(Time t, int32_t flags);
String toString(Time t, int32_t flags);
