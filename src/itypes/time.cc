// Time: clock parts, arithmetic, texts and stored forms over the C-level
// clock functions.
#include "itypes/time.h"

#include "itypes/date.h"
#include "itypes/datemisc.h"
#include "itypes/string.h"
#include "misc/byteenc.h"

namespace {

// INT32_MIN is the null time and INT32_MAX the high one; neither may be divided as a number of
// seconds.
bool special(int32_t v) { return v == INT32_MIN || v == INT32_MAX; }

// The last time split into days, hours, minutes and seconds, so that asking
// for several parts of one time converts once.
struct SplitTime {
  // Starting with null in the key and in the parts makes a null time a hit before any conversion
  // has run.
  int32_t t = INT32_MIN;
  int32_t d = INT32_MIN, h = INT32_MIN, m = INT32_MIN, s = INT32_MIN;
};

// The reference is to one shared entry, which a call with a different time overwrites, so read the
// parts before splitting another time.
const SplitTime &split(int32_t t) {
  static SplitTime last;
  if (last.t != t) {
    last.t = t;
    _time_to_dhms(t, &last.d, &last.h, &last.m, &last.s);
  }
  return last;
}

// A duration in whole units, truncating toward zero; null and high carried.
int32_t truncated(int32_t t, int32_t unit) { return special(t) ? t : t / unit; }

}  // namespace

Time::Time(int32_t h, int32_t m, int32_t s) : t(_dhms_to_time(0, h, m, s)) {}

Time::Time(int32_t d, int32_t h, int32_t m, int32_t s) : t(_dhms_to_time(d, h, m, s)) {}

Time::Time(const char *text) : t(_str_to_time(text)) {}

// Short form: 0 is null, and n from 1 stands for 2n - 2 seconds, so 1 is midnight and 43200 is
// 86398.
Time::Time(uint16_t shortTime) : t(shortTime == 0 ? INT32_MIN : 2 * int32_t{shortTime} - 2) {}

int32_t Time::hour() const { return split(t).h; }

int32_t Time::minute() const { return split(t).m; }

int32_t Time::second() const { return split(t).s; }

// The whole duration in hours, not the clock part that hour() gives: 90000 seconds are 25 hours.
int32_t Time::hours() const { return truncated(t, 3600); }

int32_t Time::minutes() const { return truncated(t, 60); }

int32_t Time::days() const { return truncated(t, 86400); }

time_t Time::osTime() const { return _time_to_ostime(t); }

Time &Time::operator+=(int32_t secs) {
  t = absorbAdd(t, secs);
  return *this;
}

Time &Time::operator-=(int32_t secs) {
  t = absorbSub(t, secs);
  return *this;
}

Time &Time::operator+=(const Time &d) { return *this += d.t; }

Time &Time::operator-=(const Time &d) { return *this -= d.t; }

Time &Time::operator*=(int32_t f) {
  t = absorbMult(t, f);
  return *this;
}

Time &Time::operator/=(int32_t f) {
  t = absorbDiv(t, f);
  return *this;
}

Time &Time::operator++() { return *this += 1; }

Time Time::operator++(int) {
  Time before = *this;
  *this += 1;
  return before;
}

Time &Time::operator--() { return *this -= 1; }

Time Time::operator--(int) {
  Time before = *this;
  *this -= 1;
  return before;
}

void Time::store(char *&p) const { stInt(t, p); }

void Time::load(const char *&p) { t = ldInt(p); }

int Time::store(FILE *f) const { return stInt(f, t); }

void Time::load(FILE *f) { t = ldInt(f); }

// Keeps only the time of day, in steps of two seconds. 90001 becomes 3601, is stored as 1801 and
// loads as 3600. floorMod keeps negative times in range: -1 becomes 86399, stored as 43200. The
// high value shares that last code, so it loads as 86398.
void Time::storeShort(char *&p) const {
  storeU16(t == INT32_MIN   ? 0
           : t == INT32_MAX ? 43200
                            : static_cast<uint16_t>(floorMod(t, 86400) / 2 + 1),
           p);
}

void Time::loadShort(const char *&p) { *this = Time(loadU16(p)); }

// Sets the field directly, because the constructor taking a single number decodes the short form.
Time toTime(int32_t seconds) {
  Time t;
  t.t = seconds;
  return t;
}

Time toTime(const String &text) { return Time(toCharPtr(text)); }

Time toTime(Date d) { return toTime(absorbMult(toInt(d), 86400)); }

Time osTime(time_t unixSeconds) { return toTime(_ostime_to_time(_osTimeZoneAdj(unixSeconds))); }

// Subtracting the two comparisons gives -1, 0 or 1 and cannot overflow as a difference of the
// times could.
int cmp(const Time &a, const Time &b) { return (a > b) - (a < b); }

Time operator+(Time a, const Time &b) { return a += b; }

Time operator-(Time a, const Time &b) { return a -= b; }

// The text lives in one static buffer, so the next call replaces it; use or copy it before then.
const char *toCharPtr(Time t, int32_t flags) {
  static char buf[TIME_STR_SIZE];
  return _time_to_str(toInt(t), buf, flags);
}

String toString(Time t, int32_t flags) { return String(toCharPtr(t, flags)); }
