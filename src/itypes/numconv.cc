// Conversions of Num: from and to the integer types and double (keeping
// their null and maximum values), and from and to text.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "itypes/num.h"
#include "itypes/numwork.h"
#include "itypes/string.h"
#include "misc/assertion.h"
#include "misc/chartab.h"

namespace {

constexpr int32_t BASE = 10000;

// Sets n to v exactly, or zero, null, maximum for 0 and the given values.
void integerToNum(int64_t v, int64_t nullValue, int64_t maxValue, Num *n) {
  if (v == 0) return numSetZero(n);
  if (v == nullValue) return numSetNull(n);
  if (v == maxValue) return numSetMax(n);
  const int sign = v < 0 ? -1 : 1;
  uint64_t m = static_cast<uint64_t>(v < 0 ? -v : v);
  int32_t g[4] = {};
  int count = 0;
  int32_t rev[4];
  while (m != 0) {
    rev[count++] = static_cast<int32_t>(m % BASE);
    m /= BASE;
  }
  for (int i = 0; i < count; ++i) g[i] = rev[count - 1 - i];
  numSet(n, sign, NUM_EXP_BIAS + count - 1, g, count);
}

int64_t clampTo(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Longest padding that a precision asks for: a Num has at most 224 decimal
// places, so larger precisions add zeros without meaning; they are capped
// so that the text always fits its buffer.
constexpr int32_t MAX_PRECISION = 255;
// Sign, up to 196 integer digits, point, the decimals of the longest plain
// form (224) or padding to MAX_PRECISION, NUL.
constexpr int TEXT_BUFFER = 512;

int digitsOf(int32_t v) {
  int d = 1;
  while (v >= 10) {
    v /= 10;
    ++d;
  }
  return d;
}

// The four digits of a group (0..9999 by the Num invariant; taken modulo
// 10000 so that no value can write more).
void fourDigits(int32_t g, char out[4]) {
  uint32_t v = static_cast<uint16_t>(g) % BASE;
  for (int i = 3; i >= 0; --i) {
    out[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

// Appends the four digits of g, or its digits without leading zeros.
char *putGroup(char *p, int32_t g, bool leadingZeros) {
  char d[4];
  fourDigits(g, d);
  int from = 0;
  if (!leadingZeros)
    while (from < 3 && d[from] == '0') ++from;
  for (int i = from; i < 4; ++i) *p++ = d[i];
  return p;
}

// The plain form of a normalised, ordinary number (no padding).
char *plainForm(const Num *n, char *p) {
  if (numSign(n) < 0) *p++ = '-';
  const int e = numMag(n) - 50;  // integer groups
  const int len = n->len;
  int next = 0;
  if (e <= 0) {
    *p++ = '0';
  } else {
    for (int i = 0; i < e; ++i) p = putGroup(p, i < len ? n->grp[i] : 0, i > 0);
    next = e;
  }
  if (next >= len) return p;
  *p++ = '.';
  for (int i = e; i < 0; ++i) p = putGroup(p, 0, true);
  for (int i = next; i < len; ++i) p = putGroup(p, n->grp[i], true);
  while (p[-1] == '0') --p;  // the last group's trailing zeros
  return p;
}

// Writes the text of n into buf (TEXT_BUFFER bytes); the work of NumToStr.
void numToText(const Num *n, int32_t width, int32_t precision, char *buf) {
  char *p = buf;
  *p = '\0';
  if (n->isNull()) return;
  if (n->isMax()) {
    strcpy(buf, "(high value)");
    return;
  }
  const bool pad = precision != INT32_MAX;
  if (precision > MAX_PRECISION) precision = MAX_PRECISION;
  Num v = *n;
  int32_t nint = 0, ndec = 0;
  NumTotDigits(&v, &nint, &ndec);
  if (v.len != 0 && precision < ndec) {
    NumRound(&v, precision);
    NumTotDigits(&v, &nint, &ndec);
  }
  if (v.len == 0) {
    // Zero, also a number that rounded to zero.
    *p++ = '0';
    ndec = 0;
  } else {
    if (width < 10) width = 10;
    const bool negative = numSign(&v) < 0;
    const int64_t need = static_cast<int64_t>(nint) + ndec + (negative ? 1 : 0) + (ndec > 0 ? 1 : 0) +
                         (numMag(&v) < 50 ? 1 : 0);
    if (width - 1 < need) {
      if (negative) *p++ = '-';
      NumExpFmt(&v, p, width);
      return;
    }
    p = plainForm(&v, p);
  }
  if (pad && precision > 0 && ndec < precision) {
    if (ndec == 0) *p++ = '.';
    for (int32_t i = ndec; i < precision; ++i) *p++ = '0';
  }
  *p = '\0';
}

}  // namespace

void ByteToNum(int8_t v, Num *n) {
  OB_ASSERT_TEXT(n != nullptr, "a != ((void *)0)");
  integerToNum(v, INT8_MIN, INT8_MAX, n);
}

void IToNum(int16_t v, Num *n) {
  OB_ASSERT_TEXT(n != nullptr, "a != ((void *)0)");
  integerToNum(v, INT16_MIN, INT16_MAX, n);
}

void LToNum(int32_t v, Num *n) {
  OB_ASSERT_TEXT(n != nullptr, "a != ((void *)0)");
  integerToNum(v, INT32_MIN, INT32_MAX, n);
}

int32_t NumToL(const Num *n) {
  OB_ASSERT_TEXT(n != nullptr, "a != ((void *)0)");
  if (n->isNull()) return INT32_MIN;
  if (n->isMax()) return INT32_MAX;
  const int power = numMag(n) - NUM_EXP_BIAS;  // of grp[0]
  if (n->len == 0 || power < 0) return 0;
  const bool negative = numSign(n) < 0;
  // 10000^3 exceeds every 32-bit magnitude.
  if (power > 2) return negative ? INT32_MIN : INT32_MAX;
  int64_t v = 0;
  for (int i = 0; i <= power; ++i) v = v * BASE + (i < n->len ? n->grp[i] : 0);
  if (v >= 2147483648LL) return negative ? INT32_MIN : INT32_MAX;
  return static_cast<int32_t>(negative ? -v : v);
}

void FToNum(double v, Num *n) {
  if (v == -1e50 || std::isnan(v) || v == -INFINITY) return numSetNull(n);
  if (v == 1e50 || v == INFINITY) return numSetMax(n);
  if (v == 0.0) return numSetZero(n);
  // 15 significant digits, d.dddddddddddddde[+-]x: read as a 15-digit
  // integer and shifted by (decimal point position - 15).
  char text[32];
  snprintf(text, sizeof text, "%.14e", v < 0 ? -v : v);
  char digits[16];
  digits[0] = text[0];
  memcpy(digits + 1, text + 2, 14);
  digits[15] = '\0';
  const int decpt = atoi(text + 17) + 1;
  StrToNum(digits, n);
  NumShift(n, decpt - 15);
  if (v < 0) *n = -*n;
}

double NumToF(const Num *n) {
  if (n->isMax()) return 1e50;
  if (n->isNull()) return -1e50;
  char buf[TEXT_BUFFER];
  numToText(n, 255, INT32_MAX, buf);
  return strtod(buf, nullptr);
}

void StrToNum(const char *s, Num *n) {
  OB_ASSERT_TEXT(n != nullptr, "n != ((void *)0)");
  if (s == nullptr) return numSetNull(n);
  if (s == reinterpret_cast<const char *>(1)) return numSetMax(n);
  while (isBlankChar(*s)) ++s;
  if (*s == '\0') return numSetNull(n);
  const int sign = *s == '-' ? -1 : 1;
  while (*s == '+' || *s == '-' || *s == '0') ++s;

  int32_t g[NUM_GROUPS] = {};
  int used = 0;
  int64_t mag = 50;
  const char *digits = s;
  while (isDigitChar(*s)) ++s;
  const int64_t nIntDigits = s - digits;
  if (nIntDigits > 0) {
    // Integer digits grouped from the right; beyond seven groups they only
    // raise the exponent (reading as zeros).
    int take = static_cast<int>((nIntDigits - 1) % 4 + 1);
    const char *d = digits;
    while (d < s) {
      if (used < NUM_GROUPS) {
        int32_t v = 0;
        for (int i = 0; i < take; ++i) v = v * 10 + (d[i] - '0');
        g[used++] = v;
      }
      d += take;
      ++mag;
      take = 4;
    }
  }
  bool anyDigits = nIntDigits > 0;
  if (*s == '.') {
    ++s;
    const char *dec = s;
    while (isDigitChar(*s)) ++s;
    anyDigits = anyDigits || s > dec;
    if (nIntDigits == 0) {
      // Whole groups of leading zeros only lower the exponent.
      while (s - dec >= 4 && memcmp(dec, "0000", 4) == 0) {
        dec += 4;
        --mag;
      }
    }
    for (const char *d = dec; d < s && used < NUM_GROUPS; d += 4) {
      int32_t v = 0;
      for (int i = 0; i < 4; ++i) v = v * 10 + (d + i < s ? d[i] - '0' : 0);
      g[used++] = v;
    }
  }
  numSet(n, sign, mag, g, used);
  if (anyDigits && (*s == 'E' || *s == 'e')) {
    ++s;
    const bool negative = *s == '-';
    if (*s == '-' || *s == '+') ++s;
    // Exponents beyond any Num's range saturate rather than overflow.
    int32_t k = 0;
    for (; isDigitChar(*s); ++s)
      if (k < 100000) k = k * 10 + (*s - '0');
    NumShift(n, negative ? -k : k);
  }
}

const char *NumToStr(const Num *n, int32_t width, int32_t precision) {
  OB_ASSERT_TEXT(n != nullptr, "number != ((void *)0)");
  OB_ASSERT_TEXT(precision >= 0, "precision >= 0");
  static char text[TEXT_BUFFER];
  numToText(n, width, precision, text);
  return text;
}

void NumExpFmt(const Num *n, char *out, int32_t width) {
  char *p = out;
  *p = '\0';
  if (n->len == 0) return;
  // E: the decimal exponent of the first significant digit; x its digits.
  const int first = n->grp[0];
  const int fd = digitsOf(first);
  const int e10 = 4 * (numMag(n) - NUM_EXP_BIAS) + fd - 1;
  const int absE = e10 < 0 ? -e10 : e10;
  const int x = digitsOf(absE);
  int64_t allowed = static_cast<int64_t>(width) - 5 - x - (numSign(n) < 0 ? 1 : 0);
  if (allowed < 0) allowed = 0;
  // The number's digits after the first significant one.
  // The digits after the first significant one, cut to the room.
  char digits[4 * NUM_GROUPS];
  int nd = 0;
  char lead[4];
  fourDigits(first, lead);
  for (int i = 4 - fd + 1; i < 4; ++i) digits[nd++] = lead[i];
  for (int i = 1; i < n->len; ++i) {
    fourDigits(n->grp[i], digits + nd);
    nd += 4;
  }
  if (nd > allowed) nd = static_cast<int>(allowed);
  while (nd > 0 && digits[nd - 1] == '0') --nd;
  *p++ = lead[4 - fd];
  if (nd > 0 || e10 == 0) *p++ = '.';
  memcpy(p, digits, static_cast<size_t>(nd));
  p += nd;
  if (e10 != 0) {
    *p++ = 'e';
    *p++ = e10 < 0 ? '-' : '+';
    char ed[4];
    fourDigits(absE, ed);
    for (int i = 4 - x; i < 4; ++i) *p++ = ed[i];
  }
  *p = '\0';
}

// Free conversion functions and the String forms.

Num::Num(const String &s) { StrToNum(toCharPtr(s), this); }

namespace {
template <typename T>
Num converted(void (*convert)(T, Num *), T v) {
  Num n;
  convert(v, &n);
  return n;
}
}  // namespace

Num toNum(char v) { return converted(ByteToNum, static_cast<int8_t>(v)); }
Num toNum(int8_t v) { return converted(ByteToNum, v); }
Num toNum(int16_t v) { return converted(IToNum, v); }
Num toNum(int32_t v) { return converted(LToNum, v); }
Num toNum(double v) { return converted(FToNum, v); }
Num toNum(const char *s) { return converted(StrToNum, s); }
Num toNum(const String &s) { return Num(s); }

int32_t toInt(const Num &n) { return NumToL(&n); }
int16_t toShort(const Num &n) { return static_cast<int16_t>(clampTo(NumToL(&n), INT16_MIN, INT16_MAX)); }
int8_t toByte(const Num &n) { return static_cast<int8_t>(clampTo(NumToL(&n), INT8_MIN, INT8_MAX)); }
double toDouble(const Num &n) { return NumToF(&n); }

const char *toCharPtr(const Num &n, int32_t width, int32_t precision) {
  return NumToStr(&n, width, precision);
}

String toString(const Num &n, int32_t width, int32_t precision) {
  return String(NumToStr(&n, width, precision));
}
