// The calendar and clock arithmetic under Date and Time. All intermediate
// values are 64-bit, so no day number or second count can overflow them.
#include "itypes/datemisc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "itypes/string.h"
#include "misc/assertion.h"
#include "misc/environ.h"
#include "misc/internat.h"
#include "misc/utils.h"

namespace {

bool special(int32_t v) { return v == INT32_MIN || v == INT32_MAX; }

// A 64-bit result clamped to the 32-bit range: beyond it the high value,
// below it null.
int32_t clamp32(int64_t v) {
  if (v >= INT32_MAX) return INT32_MAX;
  if (v <= INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The decimal value of at most `width` characters of text (fewer when the
// text ends first); an empty field reads as 0.
int32_t fieldValue(const char *text, size_t width) {
  char field[16] = {};
  size_t n = 0;
  while (n < width && n < sizeof field - 1 && text[n] != '\0') {
    field[n] = text[n];
    ++n;
  }
  return toInt(field);
}

// The century and the wrap year that complete two-digit years, read once
// from CENTURY_WRAP ("2046": century 2000, wrap year 46), by default the
// current year + 20.
struct CenturyWrap {
  int32_t century;
  int32_t wrap;
};

const CenturyWrap &centuryWrap() {
  static const CenturyWrap cw = [] {
    std::string text;
    if (const char *env = readEnvVar("CENTURY_WRAP")) {
      text = env;
    } else {
      int32_t d, m, y;
      _date_to_dmy(_osdate_to_date(_osTime()), &d, &m, &y);
      text = std::to_string(y + 20);
    }
    size_t split = text.size() >= 2 ? text.size() - 2 : 0;
    return CenturyWrap{toInt(text.substr(0, split).c_str()) * 100,
                       toInt(text.substr(split).c_str())};
  }();
  return cw;
}

// Appends the whole name, or its first three characters.
void appendName(std::string &out, const String &name, bool whole) {
  const char *s = toCharPtr(name);
  if (name.isNull() || s == reinterpret_cast<const char *>(1)) return;
  size_t len = static_cast<size_t>(name.length());
  out.append(s, whole ? len : std::min<size_t>(len, 3));
}

void appendTwoDigits(std::string &out, int64_t v) {
  char digits[24];
  snprintf(digits, sizeof digits, "%02lld", static_cast<long long>(v));
  out += digits;
}

// A null or high operand is the result, the left one first; otherwise op.
// (op never sees INT32_MIN, so negating its right operand is safe.)
template <class Op>
int32_t absorb(int32_t a, int32_t b, Op op) {
  if (special(a)) return a;
  if (special(b)) return b;
  return op(a, b);
}

}  // namespace

int32_t absorbAdd(int32_t a, int32_t b) {
  return absorb(a, b, [](int32_t x, int32_t y) { return add(x, y); });
}

int32_t absorbSub(int32_t a, int32_t b) {
  return absorb(a, b, [](int32_t x, int32_t y) { return add(x, -y); });
}

int32_t absorbMult(int32_t a, int32_t b) {
  return absorb(a, b, [](int32_t x, int32_t y) { return mult(x, y); });
}

int32_t absorbDiv(int32_t a, int32_t b) {
  return absorb(a, b, [](int32_t x, int32_t y) { return saturating::div(x, y); });
}

void _date_to_dmy(int32_t n, int32_t *day, int32_t *month, int32_t *year) {
  OB_ASSERT_TEXT(day != nullptr && month != nullptr && year != nullptr,
                 "day != (0) && month != (0) && year != (0)");
  if (special(n)) {
    *day = *month = *year = n;
    return;
  }
  // Julian Day arithmetic with truncating division; the Gregorian correction
  // applies from 15 October 1582 on.
  int64_t j = n;
  if (j >= GREGORIAN_START) {
    int64_t c = (4 * j + 2313939) / 146097;
    j = j + c - c / 4 + 1;
  }
  int64_t b = j + 2447225;
  bool shifted = false;
  if (b < 123) {
    // The divisions below only floor correctly for b >= 123 (b - 122.1 must
    // not be negative; that is about 4713 BC): earlier days are moved by
    // 100,000 Julian years (36,525,000 days) onto positive values.
    b = j + 38972225;
    shifted = true;
  }
  int64_t e = (40 * b - 4884) / 14610;
  b = b - (1461 * e) / 4;
  int64_t g = (10000 * b) / 306001;
  int64_t d = b - (306001 * g) / 10000;
  int64_t m = g > 13 ? g - 13 : g - 1;
  int64_t y = e - (shifted ? 104715 : 4715);
  if (m >= 3) --y;
  *day = static_cast<int32_t>(d);
  *month = static_cast<int32_t>(m);
  *year = clamp32(y);
}

int32_t _dmy_to_date(int32_t d, int32_t m, int32_t y) {
  if (d <= 0 || m <= 0 || y < -100000) return INT32_MIN;
  if (d > 31 || m > 12 || y > 142000) return INT32_MAX;
  int64_t yp = m < 3 ? int64_t{y} - 1 : y;
  int64_t mp = m < 3 ? m + 12 : m;
  int64_t g = int64_t{y} * 372 + m * 31 + d < 588829 ? -724706 : yp / 400 - yp / 100 - 724704;
  int64_t j = yp < 1 ? (1461 * yp - 3) / 4 : 1461 * yp / 4;
  int64_t n = d + (306001 * (mp + 1)) / 10000 + g + j;
  int32_t result = clamp32(n);
  // A day that the calendar does not have (31 February, 5-14 October 1582)
  // comes back as another day.
  int32_t bd, bm, by;
  _date_to_dmy(result, &bd, &bm, &by);
  if (bd != d || bm != m || by != y) return INT32_MIN;
  return result;
}

int32_t _str_to_date(const char *text, int32_t fmt) {
  if (text == reinterpret_cast<const char *>(1)) return INT32_MAX;
  if (text == nullptr || *text == '\0') return INT32_MIN;
  if (strcmp(text, "NOW") == 0) return _osdate_to_date(_osTime());
  // Fields 1 and 2 count with at most two characters, field 3 (the year)
  // whole.
  int32_t first, second;
  const char *yearField;
  if (const char *slash = strchr(text, '/')) {
    const char *slash2 = strchr(slash + 1, '/');
    if (slash2 == nullptr) return INT32_MIN;
    first = fieldValue(text, std::min<size_t>(static_cast<size_t>(slash - text), 2));
    second = fieldValue(slash + 1, std::min<size_t>(static_cast<size_t>(slash2 - slash - 1), 2));
    yearField = slash2 + 1;
  } else {
    size_t len = strlen(text);
    first = fieldValue(text, 2);
    second = fieldValue(text + std::min<size_t>(len, 2), 2);
    yearField = text + std::min<size_t>(len, 4);
  }
  int32_t y = toInt(yearField);
  if (strlen(yearField) <= 2) {
    const CenturyWrap &cw = centuryWrap();
    y = y <= cw.wrap ? cw.century + y : cw.century - 100 + y;
  }
  return fmt == 0 ? _dmy_to_date(first, second, y) : _dmy_to_date(second, first, y);
}

char *_date_to_str(int32_t n, char *buf, size_t size, int32_t flags) {
  if (n == INT32_MIN) return nullptr;
  if (n == INT32_MAX) return reinterpret_cast<char *>(1);
  int32_t d, m, y;
  _date_to_dmy(n, &d, &m, &y);
  std::string dayPart;
  if (flags & 0x18)
    appendName(dayPart, dayOfWeekName(static_cast<int32_t>(floorMod(n, 7))), flags & 0x10);
  else
    appendTwoDigits(dayPart, d);
  std::string monthPart;
  if (flags & 0x60)
    appendName(monthPart, monthName(m - 1), flags & 0x40);
  else
    appendTwoDigits(monthPart, m);
  const char *sep = (flags & 0x04) ? "/" : "";
  std::string out = (flags & 0x01) ? monthPart + sep + dayPart : dayPart + sep + monthPart;
  out += sep;
  if (flags & 0x02)
    appendTwoDigits(out, floorMod(y, 100));
  else
    out += std::to_string(y);
  if (size == 0) return buf;
  size_t len = std::min(out.size(), size - 1);
  memcpy(buf, out.data(), len);
  buf[len] = '\0';
  return buf;
}

time_t _date_to_osdate(int32_t n) { return static_cast<time_t>(n) * 86400 + OS_EPOCH_OFFSET; }

int32_t _osdate_to_date(time_t s) { return clamp32(floorDiv(s, 86400) - OS_EPOCH_DAYS); }

void _time_to_dhms(int32_t t, int32_t *d, int32_t *h, int32_t *m, int32_t *s) {
  OB_ASSERT(d != nullptr && h != nullptr && m != nullptr && s != nullptr);
  if (special(t)) {
    *d = *h = *m = *s = t;
    return;
  }
  int64_t rest = floorMod(t, 86400);
  *d = static_cast<int32_t>(floorDiv(t, 86400));
  *h = static_cast<int32_t>(rest / 3600);
  *m = static_cast<int32_t>(rest % 3600 / 60);
  *s = static_cast<int32_t>(rest % 60);
}

int32_t _dhms_to_time(int32_t d, int32_t h, int32_t m, int32_t s) {
  if (s == INT32_MAX) return INT32_MAX;
  if (s == INT32_MIN) return INT32_MIN;
  int64_t sum = 0;
  for (int64_t part : {int64_t{d} * 86400, int64_t{h} * 3600, int64_t{m} * 60}) {
    if (part >= INT32_MAX) return INT32_MAX;
    if (part <= INT32_MIN) return INT32_MIN;
    sum += part;
  }
  return clamp32(sum + s);
}

int32_t _str_to_time(const char *text) {
  if (text == reinterpret_cast<const char *>(1)) return INT32_MAX;
  if (text == nullptr || *text == '\0') return INT32_MIN;
  if (strcmp(text, "NOW") == 0) return _ostime_to_time(_osTime());
  const char *p = text;
  const char *end = text + strlen(text);
  // Steps over at most n characters, never past the end.
  auto skip = [&](size_t n) { p += std::min<size_t>(n, static_cast<size_t>(end - p)); };
  int32_t days = 0;
  // A long text starts with five digits of days ("00002:12:30:45"); one that
  // does not (as "12:30:45 PM") is read from its hours on.
  if (end - text >= 11 && strspn(text, "0123456789") >= 5) {
    days = fieldValue(p, 5);
    skip(5);
    if (*p == ':') skip(1);
  }
  int32_t h = fieldValue(p, 2);
  skip(2);
  bool separated = *p == ':';
  if (separated) skip(1);
  if (p == end) return -1;
  int32_t m = fieldValue(p, 2);
  skip(2);
  if (p == end) return _dhms_to_time(days, h, m, 0);
  if (separated) {
    if (*p != ':') return -1;
    skip(1);
  }
  int32_t s = fieldValue(p, 2);
  skip(2);
  if (p != end) return -1;
  return _dhms_to_time(days, h, m, s);
}

char *_time_to_str(int32_t t, char *buf, int32_t flags) {
  if (t == INT32_MIN) return nullptr;
  if (t == INT32_MAX) return reinterpret_cast<char *>(1);
  int32_t d, h, m, s;
  _time_to_dhms(t, &d, &h, &m, &s);
  const char *sep = (flags & 0x02) ? ":" : "";
  // The parts within a day are 0..23 and 0..59 (floor division), so each
  // takes two digits; the modulus tells the compiler so.
  const unsigned hh = static_cast<unsigned>(h) % 100u, mm = static_cast<unsigned>(m) % 100u,
                 ss = static_cast<unsigned>(s) % 100u;
  if (flags & 0x04)
    snprintf(buf, TIME_STR_SIZE, "%02u%s%02u%s%02u", hh, sep, mm, sep, ss);
  else
    snprintf(buf, TIME_STR_SIZE, "%02u%s%02u", hh, sep, mm);
  return buf;
}

int32_t _ostime_to_time(time_t s) { return clamp32(static_cast<int64_t>(s) - OS_EPOCH_OFFSET); }

time_t _time_to_ostime(int32_t t) { return static_cast<time_t>(t) + OS_EPOCH_OFFSET; }

time_t _osTime() { return _osTimeZoneAdj(time(nullptr)); }

time_t _osTimeZoneAdj(time_t s) {
  // The local offset from UTC at the first call; a later change of daylight
  // saving time is not seen.
  static const time_t offset = [] {
    tzset();
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    return static_cast<time_t>(local.tm_isdst > 0 ? 3600 - timezone : -timezone);
  }();
  return s + offset;
}
