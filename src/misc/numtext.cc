#include "misc/numtext.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "misc/assertion.h"
#include "misc/internat.h"
#include "misc/obprintf.h"

namespace {

constexpr double NULL_DOUBLE = -1e50;
constexpr double HIGH_DOUBLE = 1e50;
constexpr const char HIGH_TEXT[] = "(high value)";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The digits of x (x >= 0, finite) rounded to n significant digits (n >= 1)
// into digits, NUL-terminated, and the number of digits before the point:
// 0 for 0.1..0.999, -1 for 0.01..0.0999, and 1 for zero.
int32_t significantDigits(double x, int32_t n, char *digits) {
  char tmp[FLOAT_MAX_PRECISION + 32];
  snprintf(tmp, sizeof tmp, "%.*e", static_cast<int>(n - 1), x);
  const char *p = tmp;
  int32_t k = 0;
  digits[k++] = *p++;
  if (*p == '.') {
    for (++p; isDigit(*p); ++p) digits[k++] = *p;
  }
  digits[k] = '\0';
  return x == 0 ? 1 : static_cast<int32_t>(strtol(p + 1, nullptr, 10)) + 1;
}

// The 'e' form of x >= 0 with precision decimals at out.
void expForm(double x, char *out, int32_t precision) {
  char digits[FLOAT_MAX_PRECISION + 8];
  int32_t d = significantDigits(x, precision + 6, digits);
  const int32_t keep = precision + 1;
  if (digits[keep] >= '5') {
    int32_t i = keep - 1;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i < 0) {
      digits[0] = '1';
      ++d;
    } else {
      ++digits[i];
    }
  }
  char *o = out;
  *o++ = digits[0];
  if (precision > 0) {
    *o++ = '.';
    memcpy(o, digits + 1, static_cast<size_t>(precision));
    o += precision;
  }
  // A double's decimal exponent has at most three digits.
  const int32_t e = d - 1;
  char exponent[16];
  snprintf(exponent, sizeof exponent, "e%c%02d", e >= 0 ? '+' : '-', e >= 0 ? e : -e);
  strcpy(o, exponent);
}

// Rounds the text [begin, end) up at its last digit: 9s after the point go
// (the point too when nothing is left after it), 9s before it become 0, and
// an all-9 integer part becomes 1 followed by zeros. Returns the new end.
char *roundUp(char *begin, char *end) {
  char *point = static_cast<char *>(memchr(begin, '.', static_cast<size_t>(end - begin)));
  if (point != nullptr) {
    while (end > point + 1 && end[-1] == '9') --end;
    if (end == point + 1) {
      end = point;
    } else {
      ++end[-1];
      return end;
    }
  }
  char *i = end - 1;
  while (i >= begin && *i == '9') *i-- = '0';
  if (i >= begin) {
    ++*i;
    return end;
  }
  memmove(begin + 1, begin, static_cast<size_t>(end - begin));
  *begin = '1';
  return end + 1;
}

// The 'g' form: at most room characters, a sign included, for values whose
// point position lies in -4..room; the exponent form otherwise.
void generalForm(double x, char *out, int32_t room) {
  char *o = out;
  const bool negative = x < 0;
  if (negative) {
    *o++ = '-';
    --room;
    x = -x;
  }
  room = std::max(room, 1);
  char digits[FLOAT_MAX_PRECISION + 8];
  const int32_t d = significantDigits(x, room, digits);
  if (d < -4 || d > room) {
    // A room below 6 cannot hold a mantissa with a point: one digit is kept.
    expForm(x, o, std::max(room - 6, 0));
    return;
  }
  char *t = o;
  int32_t k = 0;  // digits written
  if (d > 0) {
    memcpy(t, digits, static_cast<size_t>(d));
    t += d;
    k = d;
  } else {
    *t++ = '0';
  }
  int32_t last = room;
  while (last > k && digits[last - 1] == '0') --last;
  if (last > k) {
    bool point = false;
    if (t - o < room - 1) {
      *t++ = '.';
      point = true;
      for (int32_t z = 0; z < -d; ++z) *t++ = '0';
      while (t - o < room && k < last) *t++ = digits[k++];
    }
    if (k < last && digits[k] >= '5') {
      t = roundUp(o, t);
    } else if (point) {
      while (t[-1] == '0') --t;
      if (t[-1] == '.') --t;
    }
  }
  *t = '\0';
  if (negative && strspn(o, "0.") == static_cast<size_t>(t - o)) memmove(out, o, static_cast<size_t>(t - o) + 1);
}

// The 'f' form; a value that rounds to zero is written without a sign.
void fixedForm(double x, char *buf, int32_t precision) {
  snprintf(buf, FLOAT_TEXT_SIZE, "%.*f", static_cast<int>(precision), x);
  if (buf[0] == '-' && strspn(buf + 1, "0.") == strlen(buf + 1)) memmove(buf, buf + 1, strlen(buf));
}

}  // namespace

char *longToStr(int32_t v, char *end, int32_t base) {
  const int32_t radix = base < 0 ? -base : base;
  OB_ASSERT(radix >= 2 && radix <= 16);
  if (base == -10 && v == INT32_MIN) return end;
  const bool negative = base < 0 && v < 0;
  uint32_t u = negative ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  char *p = end;
  do {
    *--p = "0123456789abcdef"[u % static_cast<uint32_t>(radix)];
    u /= static_cast<uint32_t>(radix);
  } while (u != 0);
  if (negative) *--p = '-';
  return p;
}

void floatToStr(double x, char *buf, int32_t precision, int32_t kind) {
  OB_ASSERT_TEXT(kind >= 0 && kind <= 2, "pbuff != (0)");
  buf[0] = '\0';
  if (x == NULL_DOUBLE) return;
  if (x == HIGH_DOUBLE) {
    strcpy(buf, HIGH_TEXT);
    return;
  }
  if (!std::isfinite(x)) {
    strcpy(buf, std::isnan(x) ? "nan" : x < 0 ? "-inf" : "inf");
    return;
  }
  precision = std::clamp(precision, 0, FLOAT_MAX_PRECISION);
  switch (kind) {
    case 0:
      if (x < 0) *buf++ = '-';
      expForm(std::fabs(x), buf, precision);
      break;
    case 1:
      fixedForm(x, buf, precision);
      break;
    default:
      generalForm(x, buf, precision);
      break;
  }
}

void FmtNum(char *buf, const char *text, int32_t width, int32_t dec, bool group) {
  const char *digits = text;
  while (*digits != '\0' && !isDigit(*digits)) ++digits;
  const int32_t n = static_cast<int32_t>(strnlen(digits, FMTNUM_SIZE));
  dec = std::clamp(dec, 0, FMTNUM_MAX_WIDTH);
  if (width <= 0) {
    int32_t w = n;
    if (dec > 0) w = dec < n ? n + 1 : dec + 2;
    w += static_cast<int32_t>(digits - text);
    const int32_t intDigits = n - dec;
    if (group && intDigits > 1) w += (intDigits - 1) / 3;
    width = w;
  }
  width = std::min(width, FMTNUM_MAX_WIDTH);
  // Filled from the right; a character that finds no room is dropped.
  char *p = buf + width;
  *p = '\0';
  auto put = [&](char c) {
    if (p > buf) *--p = c;
  };
  const char *e = digits + n;
  if (dec > 0) {
    for (int32_t i = 0; i < dec; ++i) put(e > digits ? *--e : '0');
    put(decPoint());
    if (e == digits) put('0');
  }
  for (int32_t count = 0; e > digits; ++count) {
    if (group && count > 0 && count % 3 == 0) put(thousandSep());
    put(*--e);
  }
  for (const char *q = digits; q > text;) put(*--q);
  while (p > buf) *--p = ' ';
}

void IToStr(int16_t v, char *buf) {
  if (v == INT16_MIN) {
    buf[0] = '\0';
  } else if (v == INT16_MAX) {
    strcpy(buf, HIGH_TEXT);
  } else {
    LToStr(v, buf);
  }
}

void LToStr(int32_t v, char *buf) {
  if (v == INT32_MAX) {
    strcpy(buf, HIGH_TEXT);
    return;
  }
  char tmp[NUMTEXT_SIZE];
  char *end = tmp + sizeof tmp - 1;
  *end = '\0';
  strcpy(buf, longToStr(v, end, -10));
}

void FToStr(double x, char *buf) {
  if (x != NULL_DOUBLE && x != HIGH_DOUBLE && std::fabs(x) >= 1e16) {
    strcpy(buf, "(Overflow)");
    return;
  }
  // Below 1e16 the fixed form without decimals takes at most 17 characters.
  floatToStr(x, buf, 0, 1);
}

void FmtFloat(char *buf, size_t size, double x, int32_t width) {
  if (size == 0) return;
  if (x == NULL_DOUBLE) {
    buf[0] = '\0';
    return;
  }
  ob::sprintf(buf, size, "%*.*g", width, width, x);
}
