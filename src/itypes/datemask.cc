// The mask forms of Date and Time: mask words replaced by the values of a
// date (and, for a Time, of the time as well), everything else copied.
//
// | word   | value                        | width | | word | value          | width |
// |--------|------------------------------|-------|-|------|----------------|-------|
// | YYYYYY | year                         | 6     | | DY   | weekday, 3 ch. | 3     |
// | YYYY   | year mod 10000               | 4     | | DAY  | weekday name   | name  |
// | YY     | year mod 100                 | 2     | | WNUM | week of year   | 3     |
// | QUART  | quarter                      | 1     | | SSS  | total seconds  | 10    |
// | MM     | month                        | 2     | | MIN  | total minutes  | 8     |
// | MONTH  | month name                   | name  | | HHH  | total hours    | 6     |
// | MON    | month name, 3 characters     | 3     | | SS   | second         | 2     |
// | DDD    | day number (days of the time)| 5     | | MI   | minute         | 2     |
// | DD     | day                          | 2     | | HH   | hour           | 2     |
// | DN     | day                          | 0     | | H12  | 12-hour clock  | 2     |
// | YDAY   | day of the year              | 3     | | AM   | "am" or "pm"   | 2     |
//
// Words are tried in this order (the first match wins), without regard to
// case; a Date knows the words up to WNUM, a Time all of them. The case of
// the word's first two letters sets the case of a name ('MONTH' upper,
// 'Month' capitalised, 'month' lower). The output grows as needed: no mask
// can overrun it.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "itypes/date.h"
#include "itypes/datemisc.h"
#include "itypes/string.h"
#include "itypes/time.h"
#include "misc/chartab.h"

namespace {

enum Value {
  YEAR6, YEAR4, YEAR2, QUARTER, MONTH_NUM, MONTH_NAME, MONTH_SHORT, DAY_NUMBER, DAY2, DAY0,
  YEAR_DAY, WEEKDAY_SHORT, WEEKDAY_NAME, WEEK, TOTAL_SECONDS, TOTAL_MINUTES, TOTAL_HOURS,
  SECOND, MINUTE, HOUR, HOUR12, AM_PM
};

struct MaskWord {
  const char *word;
  Value value;
  int width;
};

constexpr MaskWord WORDS[] = {
    {"YYYYYY", YEAR6, 6},        {"YYYY", YEAR4, 4},          {"YY", YEAR2, 2},
    {"QUART", QUARTER, 1},       {"MM", MONTH_NUM, 2},        {"MONTH", MONTH_NAME, 0},
    {"MON", MONTH_SHORT, 3},     {"DDD", DAY_NUMBER, 5},      {"DD", DAY2, 2},
    {"DN", DAY0, 0},             {"YDAY", YEAR_DAY, 3},       {"DY", WEEKDAY_SHORT, 3},
    {"DAY", WEEKDAY_NAME, 0},    {"WNUM", WEEK, 3},           {"SSS", TOTAL_SECONDS, 10},
    {"MIN", TOTAL_MINUTES, 8},   {"HHH", TOTAL_HOURS, 6},     {"SS", SECOND, 2},
    {"MI", MINUTE, 2},           {"HH", HOUR, 2},             {"H12", HOUR12, 2},
    {"AM", AM_PM, 2},
};
constexpr size_t DATE_WORDS = 14;  // YYYYYY .. WNUM

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool asciiUpperCase(char c) { return c >= 'A' && c <= 'Z'; }

// The mask word that begins at p, or null.
const MaskWord *wordAt(const char *p, size_t known) {
  for (size_t i = 0; i < known; ++i) {
    const char *w = WORDS[i].word;
    size_t k = 0;
    while (w[k] != '\0' && asciiUpper(p[k]) == w[k]) ++k;
    if (w[k] == '\0') return &WORDS[i];
  }
  return nullptr;
}

// Appends a name (or its first `limit` characters) in the case that the
// mask word's first two letters ask for.
void appendName(std::string &out, const char *name, size_t len, size_t limit, const char *word) {
  bool upper = asciiUpperCase(word[0]);
  bool allUpper = upper && asciiUpperCase(word[1]);
  if (limit != 0 && len > limit) len = limit;
  for (size_t i = 0; i < len; ++i) {
    int c = name[i];
    if (allUpper || (upper && i == 0))
      c = toUpperCase(c);
    else
      c = toLowerCase(c);
    out += static_cast<char>(c);
  }
}

void appendString(std::string &out, const String &name, size_t limit, const char *word) {
  if (name.isNull() || name.length() == String::HIGH_LENGTH) return;
  appendName(out, toCharPtr(name), static_cast<size_t>(name.length()), limit, word);
}

void appendNumber(std::string &out, int64_t v, int width) {
  char digits[32];
  snprintf(digits, sizeof digits, "%0*lld", width, static_cast<long long>(v));
  out += digits;
}

}  // namespace

const char *Date::form(const char *mask, bool withTime, int32_t time) const {
  if (n == INT32_MIN) return nullptr;
  if (n == INT32_MAX) return reinterpret_cast<const char *>(1);
  static std::string out;
  out.clear();
  if (mask == nullptr || mask == reinterpret_cast<const char *>(1)) return out.c_str();
  int32_t d = day(), m = month(), y = year();
  int32_t h = 0, mi = 0, s = 0;
  if (withTime) {
    int32_t days;
    _time_to_dhms(time, &days, &h, &mi, &s);
  }
  size_t known = withTime ? std::size(WORDS) : DATE_WORDS;
  for (const char *p = mask; *p != '\0';) {
    if (*p == '\\') {
      if (*++p != '\0') out += *p++;
      continue;
    }
    const MaskWord *w = wordAt(p, known);
    if (w == nullptr) {
      out += *p++;
      continue;
    }
    switch (w->value) {
      case YEAR6: appendNumber(out, y, w->width); break;
      case YEAR4: appendNumber(out, y % 10000, w->width); break;
      case YEAR2: appendNumber(out, y % 100, w->width); break;
      case QUARTER: appendNumber(out, quarter(), w->width); break;
      case MONTH_NUM: appendNumber(out, m, w->width); break;
      case MONTH_NAME: appendString(out, monthName(), 0, p); break;
      case MONTH_SHORT: appendString(out, monthName(), 3, p); break;
      case DAY_NUMBER: appendNumber(out, n, w->width); break;
      case DAY2:
      case DAY0: appendNumber(out, d, w->width); break;
      case YEAR_DAY: appendNumber(out, dayOfYear(), w->width); break;
      case WEEKDAY_SHORT: appendString(out, dayOfWeekName(), 3, p); break;
      case WEEKDAY_NAME: appendString(out, dayOfWeekName(), 0, p); break;
      case WEEK: appendNumber(out, weekOfYear(), w->width); break;
      case TOTAL_SECONDS: appendNumber(out, time, w->width); break;
      case TOTAL_MINUTES: appendNumber(out, time / 60, w->width); break;
      case TOTAL_HOURS: appendNumber(out, time / 3600, w->width); break;
      case SECOND: appendNumber(out, s, w->width); break;
      case MINUTE: appendNumber(out, mi, w->width); break;
      case HOUR: appendNumber(out, h, w->width); break;
      case HOUR12: appendNumber(out, h > 12 ? h - 12 : h, w->width); break;
      case AM_PM: appendName(out, h < 12 ? "am" : "pm", 2, 0, p); break;
    }
    p += strlen(w->word);
  }
  return out.c_str();
}

const char *Time::format(const char *mask) const { return toDate(*this).form(mask, true, t); }

const char *Time::format(const String &mask) const {
  return format(mask.length() == String::HIGH_LENGTH ? nullptr : toCharPtr(mask));
}
