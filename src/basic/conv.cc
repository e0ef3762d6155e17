/*
 * Converts between C texts and numbers and between the small numeric types, carrying null and high
 * values across. Text functions test for the special pointers before they read a character, then
 * treat a leading letter as a date word or parse digits. Numeric conversions go through one
 * template that maps the two special values and leaves the rest to a per-type step. The comparison
 * functions are process-wide pointers that callers may replace.
 */
#include "basic/conv.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "itypes/datemisc.h"
#include "itypes/string.h"
#include "misc/chartab.h"
#include "misc/internat.h"
#include "misc/processconfig.h"

namespace {

// Never null: the setters put the standard function back when given NULL, so the calls need no
// test.
StrCmpFunction strCmpFn = strcmp;
StrNCmpFunction strNCmpFn = strncmp;

// The cast matters because isalpha is undefined for negative values, which a plain char above 127
// may have.
bool startsWithLetter(const char *t) { return isalpha(static_cast<unsigned char>(*t)) != 0; }

// The narrowing conversions keep the low bits of the C value, as the
// integer conversions of older callers did.
int16_t low16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v) & 0xffff)); }
int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
// For example 300 is 0x12c and keeps 0x2c, which is 44; 200 becomes -56.
int8_t low8(int64_t v) { return static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint64_t>(v) & 0xff)); }

// A double out of the long range has no C conversion; it saturates instead of
// being undefined.
int64_t doubleToInt64(double v) {
  // Only NaN differs from itself; it would fail both range tests below and reach the cast.
  if (v != v) return 0;
  // The limit lies a little under 2^63, about 9.223e18, so every value that reaches the cast fits.
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// The null and high values of each C type. Each null is its type's lowest
// value and each high value its highest (for double, the values beyond
// +-1e50 count as them too), so the tests below can use <= and >=.
template <typename T>
struct Limits;
// The general template has no body, so a conversion for a type without its own limits does not
// compile.
template <>
struct Limits<int8_t> {
  static constexpr int8_t null = C_NULL_BYTE, high = C_HIGH_BYTE;
};
template <>
struct Limits<int16_t> {
  static constexpr int16_t null = C_NULL_SHORT, high = C_HIGH_SHORT;
};
template <>
struct Limits<int32_t> {
  static constexpr int32_t null = C_NULL_LONG, high = C_HIGH_LONG;
};
template <>
struct Limits<double> {
  static constexpr double null = C_NULL_DOUBLE, high = C_HIGH_DOUBLE;
};

// Null and high map onto the target's; every other value goes through convert.
template <typename To, typename From, typename Convert>
To convertValue(From v, Convert convert) {
  // These tests come before convert, since cutting bits would lose the special values: the low 16
  // bits of INT32_MAX are -1, not the short's high value.
  if (v <= Limits<From>::null) return Limits<To>::null;
  if (v >= Limits<From>::high) return Limits<To>::high;
  return convert(v);
}

// The widening conversions, where C conversion keeps every value.
template <typename To, typename From>
To widenValue(From v) {
  // Even here the special values need mapping: byte -128 becomes INT32_MIN, while byte 5 stays 5.
  return convertValue<To>(v, [](From x) { return static_cast<To>(x); });
}

}  // namespace

extern "C" {

int32_t _Special(const char *word) {
  int32_t d, m, y;
  _date_to_dmy(_osdate_to_date(_osTime()), &d, &m, &y);
  // The words are matched exactly, so lower-case \"day\" gives 0.
  if (strcmp(word, "DAY") == 0) return d;
  if (strcmp(word, "MONTH") == 0) return m;
  if (strcmp(word, "YEAR") == 0) return y;
  return 0;
}

int16_t StrToI(const char *text) {
  // The null and high tests must come first, because the letter test reads the first character.
  if (isNullText(text)) return C_NULL_SHORT;
  if (isHighText(text)) return C_HIGH_SHORT;
  if (startsWithLetter(text)) return low16(_Special(text));
  return low16(atoi(text));
}

int32_t StrToL(const char *text) {
  if (isNullText(text)) return C_NULL_LONG;
  if (isHighText(text)) return C_HIGH_LONG;
  if (startsWithLetter(text)) return _Special(text);
  // atol is 64 bits wide here; the system's long keeps the low 32 bits.
  return low32(atol(text));
}

double StrToF(const char *text) {
  if (isNullText(text)) return C_NULL_DOUBLE;
  if (isHighText(text)) return C_HIGH_DOUBLE;
  if (startsWithLetter(text)) return _Special(text);
  // The caller's text is const, so the commas are replaced in a copy: \"3,14\" is parsed as 3.14.
  std::string copy(text);
  for (char &c : copy) {
    if (c == ',') c = '.';
  }
  return atof(copy.c_str());
}

void StrToLower(char *s) {
  if (isNullText(s) || isHighText(s)) return;
  for (; *s; ++s) *s = static_cast<char>(tolower(static_cast<unsigned char>(*s)));
}

void StrToUpper(char *s) {
  if (isNullText(s) || isHighText(s)) return;
  for (; *s; ++s) *s = static_cast<char>(toupper(static_cast<unsigned char>(*s)));
}

char *StrDecode(char *dst, const char *src) {
  if (isNullText(src) || isHighText(src)) {
    *dst = 0;
    return dst;
  }
  // The decoding works on a String built from src, so dst is written only afterwards and may be
  // the same buffer.
  String s(src);
  s.decode();
  const char *t = toCharPtr(s);
  // The extra byte copies the terminating NUL.
  memmove(dst, t, strlen(t) + 1);
  return dst;
}

char *strfld(char *dst, const char *text, const char *sep, int32_t n) {
  *dst = 0;
  // dst must not be the start of text: it has just been cleared, so text would be seen as empty
  // here.
  if (isNullText(text) || isHighText(text) || n < 0) return dst;
  // Without a separator the whole text is field 0 and every other field is empty.
  const size_t sepLen = isNullText(sep) || isHighText(sep) ? 0 : strlen(sep);
  const char *start = text;
  // Each pass steps over one separator. For field 1 of \"a,b,c\" start moves to \"b,c\", the next
  // comma ends the field and len is 1; two separators in a row give an empty field.
  for (int32_t i = 0; i < n; ++i) {
    const char *next = sepLen == 0 ? nullptr : strstr(start, sep);
    if (next == nullptr) return dst;
    start = next + sepLen;
  }
  const char *end = sepLen == 0 ? nullptr : strstr(start, sep);
  const size_t len = end == nullptr ? strlen(start) : static_cast<size_t>(end - start);
  memmove(dst, start, len);
  dst[len] = 0;
  return dst;
}

int StrCmp(const char *a, const char *b) { return strCmpFn(a, b); }
// A negative count would turn into a huge size_t, so it compares nothing instead.
int StrNCmp(const char *a, const char *b, int32_t n) { return strNCmpFn(a, b, n < 0 ? 0 : static_cast<size_t>(n)); }

StrCmpFunction SetStrCmp(StrCmpFunction f) {
  StrCmpFunction old = strCmpFn;
  strCmpFn = f != nullptr ? f : strcmp;
  return old;
}

StrNCmpFunction SetStrNCmp(StrNCmpFunction f) {
  StrNCmpFunction old = strNCmpFn;
  strNCmpFn = f != nullptr ? f : strncmp;
  return old;
}

int32_t StrDspLen(const char *text) {
  if (isNullText(text) || isHighText(text)) return 0;
  constexpr unsigned char shown = CT_UPPER | CT_LOWER | CT_DIGIT | CT_PUNCT | CT_BLANK;
  int32_t n = 0;
  for (const char *s = text; *s; ++s) {
    // Stops on the letter that ends the sequence, and the loop's own step then passes it. For 27
    // followed by \"[1mab\" only a and b count, giving 2. In an unfinished sequence s stays on the
    // last character, so that step lands on the NUL and not beyond it.
    if (*s == 27) {
      while (s[1] != 0 && !isalpha(static_cast<unsigned char>(s[1]))) ++s;
      if (s[1] != 0) ++s;
    } else if (charClass(*s) & shown) {
      ++n;
    }
  }
  return n;
}

const char *BaseName(const char *path) { return baseName(path); }
char COMMA() { return thousandSep(); }
char DECPOINT() { return decPoint(); }

int32_t ItoL(int16_t v) { return widenValue<int32_t>(v); }
double ItoF(int16_t v) { return widenValue<double>(v); }
double LtoF(int32_t v) { return widenValue<double>(v); }
int16_t LtoI(int32_t v) { return convertValue<int16_t>(v, [](int32_t x) { return low16(x); }); }
int32_t FtoL(double v) {
  // The fraction is cut toward zero before the low 32 bits are taken, so -2.7 gives -2.
  return convertValue<int32_t>(v, [](double x) { return low32(doubleToInt64(x)); });
}
// Going through long keeps the special values, as each step maps them: -1e50 becomes INT32_MIN,
// then -32768. An ordinary 70000.0 becomes 70000, then 4464.
int16_t FtoI(double v) { return LtoI(FtoL(v)); }
double BtoF(int8_t v) { return widenValue<double>(v); }
int32_t BtoL(int8_t v) { return widenValue<int32_t>(v); }
int16_t BtoI(int8_t v) { return widenValue<int16_t>(v); }
int8_t ItoB(int16_t v) { return convertValue<int8_t>(v, [](int16_t x) { return low8(x); }); }
int8_t LtoB(int32_t v) { return convertValue<int8_t>(v, [](int32_t x) { return low8(x); }); }
int8_t FtoB(double v) { return LtoB(FtoL(v)); }

}  // extern "C"
