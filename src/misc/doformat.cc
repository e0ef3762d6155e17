#include "misc/doformat.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "itypes/boolean.h"
#include "itypes/num.h"
#include "itypes/string.h"
#include "misc/assertion.h"
#include "misc/chartab.h"
#include "misc/editmask.h"
#include "misc/environ.h"
#include "misc/internat.h"
#include "misc/numtext.h"

static_assert(FORMAT_WORK_SIZE >= FLOAT_TEXT_SIZE, "a float text fits the work area");

namespace {

constexpr int FIRST_LETTER = ' ';
constexpr int TABLE_SIZE = '~' - ' ' + 1;
// Longest digit text laid out by the '#' directive.
constexpr int32_t MAX_HASH_TEXT = 39;
// Most leading zeros an integer's precision asks for.
constexpr int32_t MAX_INT_DIGITS = 254;
// Precision of 'N', 'e', 'f' and 'g' when the directive gives none.
constexpr int32_t DEFAULT_NUM_PRECISION = 7;

constexpr std::array<ConvertFunction, TABLE_SIZE> initialTable() {
  std::array<ConvertFunction, TABLE_SIZE> t{};
  for (char c : {'d', 'u', 'o', 'x', 'X', 'b'}) t[c - FIRST_LETTER] = integerConversion;
  t['s' - FIRST_LETTER] = charPtrConversion;
  t['S' - FIRST_LETTER] = stringConversion;
  for (char c : {'N', 'e', 'f', 'g'}) t[c - FIRST_LETTER] = numConversion;
  t['B' - FIRST_LETTER] = boolConversion;
  t['$' - FIRST_LETTER] = environmentVar;
  return t;
}

// Process-wide and constant-initialized, so formatting works in static
// constructors of any file.
constinit std::array<ConvertFunction, TABLE_SIZE> fpArray = initialTable();

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits at f, saturated at FORMAT_MAX_FIELD.
int32_t readCount(const char *&f) {
  int32_t v = 0;
  for (; isDigit(*f); ++f) v = std::min(v * 10 + (*f - '0'), FORMAT_MAX_FIELD);
  return v;
}

// Hands characters to put until it refuses one.
struct Output {
  PutFunction put;
  void *arg;
  int32_t count = 0;
  bool failed = false;

  void emit(int c) {
    if (failed) return;
    if (put(c, arg) == -1) {
      failed = true;
    } else {
      ++count;
    }
  }
  void repeat(int c, int32_t n) {
    for (int32_t i = 0; i < n && !failed; ++i) emit(c);
  }
};

// One directive as read from the format.
struct Directive {
  bool left = false;
  char pad = ' ';
  int32_t width = 0;
  int32_t precision = FORMAT_UNSET;
  int32_t hashValue = FORMAT_UNSET;
  bool group = false;
  const char *mask = nullptr;
  std::string maskText;
  char caseChange = 0;
  char size = ' ';
};

// Reads the directive's fields after its '%' up to the conversion letter,
// taking '*' values and a '*' mask from args.
void readDirective(const char *&f, va_list *args, Directive &d) {
  if (*f == '-') {
    d.left = true;
    ++f;
  }
  if (*f == '0') {
    d.pad = '0';
    ++f;
  }
  if (*f == '*') {
    ++f;
    const int v = va_arg(*args, int);
    // A negative width asks for left justification, as in C.
    if (v < 0) d.left = true;
    d.width = v < 0 ? (v == INT32_MIN ? FORMAT_MAX_FIELD : std::min(-v, FORMAT_MAX_FIELD))
                    : std::min(v, FORMAT_MAX_FIELD);
  } else {
    d.width = readCount(f);
  }
  if (*f == '.') {
    ++f;
    if (*f == '*') {
      ++f;
      const int v = va_arg(*args, int);
      // A negative precision counts as none, as in C.
      d.precision = v < 0 ? FORMAT_UNSET : std::min(v, FORMAT_MAX_FIELD);
    } else {
      d.precision = readCount(f);
    }
  }
  if (*f == '#') {
    ++f;
    if (*f == ',') {
      d.group = true;
      ++f;
    }
    if (*f == '*') {
      ++f;
      d.hashValue = std::clamp(va_arg(*args, int), 0, FORMAT_MAX_FIELD);
    } else {
      d.hashValue = readCount(f);
    }
  }
  if (*f == '\'') {
    ++f;
    if (*f == '*') {
      ++f;
      d.mask = va_arg(*args, const char *);
      if (*f == '\'') ++f;
    } else {
      const char *start = f;
      while (*f != '\0' && *f != '\'') ++f;
      d.maskText.assign(start, f);
      d.mask = d.maskText.c_str();
      if (*f == '\'') ++f;
    }
  }
  if (*f == '>' || *f == '<') d.caseChange = *f++;
  if (*f == 'l' || *f == 'h') d.size = *f++;
}

int changeCase(int c, char how) {
  if (how == '>') return toUpperCase(c);
  if (how == '<') return toLowerCase(c);
  return c;
}

// Lays out text (len characters) in the directive's field.
void layOut(Output &out, const Directive &d, const char *text, int32_t len) {
  int32_t precision = d.precision;
  char number[FMTNUM_SIZE];
  if (d.hashValue != FORMAT_UNSET && len <= MAX_HASH_TEXT) {
    FmtNum(number, text, std::min(d.width, FMTNUM_MAX_WIDTH), d.hashValue, d.group);
    text = number;
    len = static_cast<int32_t>(strlen(number));
    // The field is the number's whole layout: no precision cuts it.
    precision = FORMAT_UNSET;
  }
  if (precision != FORMAT_UNSET && precision < len) len = precision;
  int32_t padding = d.width > len ? d.width - len : 0;
  if (!d.left) {
    if (d.pad == '0' && len > 0 && (text[0] == '-' || text[0] == '+')) {
      out.emit(static_cast<unsigned char>(text[0]));
      ++text;
      --len;
    }
    out.repeat(d.pad, padding);
    padding = 0;
  }
  for (int32_t i = 0; i < len; ++i) out.emit(changeCase(static_cast<unsigned char>(text[i]), d.caseChange));
  out.repeat(' ', padding);
}

const String &booleanText(bool value) {
  static const String yes(Boolean(1).format(static_cast<const char *>(nullptr)));
  static const String no(Boolean(0).format(static_cast<const char *>(nullptr)));
  return value ? yes : no;
}

}  // namespace

void addConvertFunction(int32_t c, ConvertFunction fn) {
  c -= FIRST_LETTER;
  OB_ASSERT_TEXT(c >= 0 && c < TABLE_SIZE, "c >= 0 && c < int(sizeof(fpArray) / sizeof(fpArray[0]))");
  fpArray[static_cast<size_t>(c)] = fn;
}

ConvertFunction functionPointer(int c) {
  c -= FIRST_LETTER;
  if (c < 0 || c >= TABLE_SIZE) return nullptr;
  return fpArray[static_cast<size_t>(c)];
}

int32_t doFormat(PutFunction put, void *arg, const char *fmt, va_list args) {
  Output out{put, arg};
  // No format, or the C-text form of the high value: nothing to produce.
  if (fmt == nullptr || fmt == reinterpret_cast<const char *>(1)) return 0;
  va_list ap;
  va_copy(ap, args);
  const char *f = fmt;
  while (*f != '\0' && !out.failed) {
    if (*f != '%') {
      out.emit(static_cast<unsigned char>(*f++));
      continue;
    }
    ++f;
    if (*f == '%') {
      out.emit('%');
      ++f;
      continue;
    }
    Directive d;
    readDirective(f, &ap, d);
    const char letter = *f;
    if (letter == '\0') break;  // a directive cut short by the end of the format
    ++f;
    if (ConvertFunction fn = functionPointer(static_cast<unsigned char>(letter))) {
      // The work area grows to hold a text laid out through a long mask.
      char fixed[FORMAT_WORK_SIZE];
      std::string grown;
      char *work = fixed;
      if (d.mask != nullptr && strlen(d.mask) >= sizeof fixed) {
        grown.assign(strlen(d.mask) + 1, '\0');
        work = grown.data();
      }
      const char *text = fn(static_cast<unsigned char>(letter), &f, d.size, &d.precision, &ap, work, d.mask,
                            &d.hashValue);
      if (text == nullptr) text = "";
      layOut(out, d, text, static_cast<int32_t>(strlen(text)));
      continue;
    }
    // A letter without a conversion gives one character, repeated
    // precision times: 'c' the next int argument, '%' the next format
    // character, any other letter itself.
    char c = letter;
    if (letter == 'c') {
      c = static_cast<char>(va_arg(ap, int));
    } else if (letter == '%') {
      c = *f;
      if (c == '\0') break;
      ++f;
    }
    const std::string copies(static_cast<size_t>(d.precision == FORMAT_UNSET ? 1 : d.precision), c);
    d.precision = FORMAT_UNSET;
    layOut(out, d, copies.data(), static_cast<int32_t>(copies.size()));
  }
  va_end(ap);
  return out.failed ? -1 : out.count;
}

const char *integerConversion(int32_t c, const char ** /*fmt*/, int32_t size, int32_t *precision, va_list *args,
                              char *work, const char * /*mask*/, int32_t * /*hashValue*/) {
  int32_t v = va_arg(*args, int);
  // A short's null is the whole value -32768; only with 'l' is it a long.
  if (size != 'l' && v == INT16_MIN) v = INT32_MIN;
  int32_t base = 0;
  switch (c) {
    case 'd': base = -10; break;
    case 'u': base = 10; break;
    case 'o': base = 8; break;
    case 'x':
    case 'X': base = 16; break;
    case 'b': base = 2; break;
    default: OB_ASSERT_TEXT(false, "0");
  }
  char *end = work + FORMAT_WORK_SIZE - 1;
  *end = '\0';
  if (c == 'd' && v == INT32_MIN) return end;
  char *s = longToStr(v, end, base);
  const bool negative = *s == '-';
  if (negative) ++s;
  if (c == 'X') {
    for (char *q = s; q < end; ++q) *q = static_cast<char>(toUpperCase(*q));
  }
  if (*precision != FORMAT_UNSET) {
    const int32_t digits = std::min(*precision, MAX_INT_DIGITS);
    while (end - s < digits) *--s = '0';
  }
  if (negative) *--s = '-';
  // The precision was the digit count; it must not cut the text.
  *precision = FORMAT_UNSET;
  return s;
}

const char *charPtrConversion(int32_t /*c*/, const char ** /*fmt*/, int32_t /*size*/, int32_t * /*precision*/,
                              va_list *args, char *work, const char *mask, int32_t * /*hashValue*/) {
  const char *s = va_arg(*args, const char *);
  if (s == nullptr) return "(null)";
  if (s == reinterpret_cast<const char *>(1)) return "(high value)";
  if (mask == nullptr) return s;
  // The work area holds at least strlen(mask) + 1 bytes.
  processMask(work, mask, s);
  return work;
}

const char *stringConversion(int32_t /*c*/, const char ** /*fmt*/, int32_t /*size*/, int32_t * /*precision*/,
                             va_list *args, char * /*work*/, const char * /*mask*/, int32_t * /*hashValue*/) {
  const String *s = va_arg(*args, const String *);
  OB_ASSERT_TEXT(s != nullptr, "s != (0)");
  if (s->length() == String::HIGH_LENGTH) return "(high value)";
  return toCharPtr(*s);
}

const char *numConversion(int32_t c, const char ** /*fmt*/, int32_t /*size*/, int32_t *precision, va_list *args,
                          char *work, const char * /*mask*/, int32_t *hashValue) {
  const int32_t p = *precision == FORMAT_UNSET ? DEFAULT_NUM_PRECISION : *precision;
  switch (c) {
    case 'N': {
      const char *text = NumToStr(va_arg(*args, const Num *), 255, p);
      strncpy(work, text, FORMAT_WORK_SIZE - 1);
      work[FORMAT_WORK_SIZE - 1] = '\0';
      break;
    }
    case 'e': floatToStr(va_arg(*args, double), work, p, 0); break;
    case 'f': floatToStr(va_arg(*args, double), work, p, 1); break;
    case 'g': floatToStr(va_arg(*args, double), work, p, 2); break;
    default: OB_ASSERT_TEXT(false, "0");
  }
  if (char *point = strchr(work, '.')) {
    if (*hashValue == FORMAT_UNSET) {
      *point = decPoint();
    } else {
      // The '#' layout puts the point back (with grouping) where it was.
      int32_t decimals = 0;
      while (isDigit(point[1 + decimals])) ++decimals;
      memmove(point, point + 1, strlen(point + 1) + 1);
      *hashValue = std::min(*hashValue + decimals, FORMAT_MAX_FIELD);
    }
  }
  // The precision chose the decimals; it must not cut the text.
  *precision = FORMAT_UNSET;
  return work;
}

const char *boolConversion(int32_t /*c*/, const char ** /*fmt*/, int32_t /*size*/, int32_t * /*precision*/,
                           va_list *args, char * /*work*/, const char * /*mask*/, int32_t * /*hashValue*/) {
  const int v = va_arg(*args, int);
  if (v != 0 && v != 1) return "";
  return toCharPtr(booleanText(v == 1));
}

const char *environmentVar(int32_t /*c*/, const char **fmt, int32_t /*size*/, int32_t * /*precision*/,
                           va_list *args, char * /*work*/, const char * /*mask*/, int32_t * /*hashValue*/) {
  const char *f = *fmt;
  std::string name;
  if (*f == '*') {
    ++f;
    if (const char *arg = va_arg(*args, const char *)) name = arg;
  } else if (*f == '{') {
    const char *start = ++f;
    while (*f != '\0' && *f != '}') ++f;
    name.assign(start, f);
    if (*f == '}') ++f;
  } else {
    const char *start = f;
    while (isAlnumChar(*f)) ++f;
    name.assign(start, f);
  }
  *fmt = f;
  const char *value = name.empty() ? nullptr : readEnvVar(name.c_str());
  return value != nullptr ? value : "";
}
