#include "itypes/string.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "misc/assertion.h"
#include "misc/byteenc.h"
#include "misc/chartab.h"
#include "misc/environ.h"
#include "misc/utils.h"

static_assert(sizeof(String::srep) == 8, "the characters follow an 8-byte record head");

String::srep String::highMark_{};
constinit const String NULL_STRING;

namespace {

const char *const HIGH_TEXT = reinterpret_cast<const char *>(1);
char emptyText[1] = {'\0'};

// Room of a record for len characters: len rounded up to a multiple of 16.
int32_t roomFor(int32_t len) { return (len + 15) & ~15; }

// A record with room for `room` characters that holds `len` of them (unset
// but for the terminating NUL).
String::srep *newRecord(int32_t room, int32_t len) {
  OB_ASSERT(room >= len && room <= String::MAX_LENGTH);
  void *mem = std::malloc(sizeof(String::srep) + static_cast<size_t>(roomFor(room)) + 1);
  OB_ASSERT(mem != nullptr);
  String::srep *r = static_cast<String::srep *>(mem);
  r->n = 1;
  r->len = static_cast<uint16_t>(len);
  r->spare = 0;
  r->s()[len] = '\0';
  return r;
}

void dropRecord(String::srep *r) {
  if (r != nullptr && --r->n == 0) std::free(r);
}

int32_t clampLength(int64_t len) {
  return static_cast<int32_t>(std::clamp<int64_t>(len, 0, String::MAX_LENGTH));
}

int sign(int v) { return (v > 0) - (v < 0); }

// What a String or a C text standing for one holds: NULL and "" are null,
// (char*)1 the high value.
enum Kind { NULL_KIND, TEXT_KIND, HIGH_KIND };
Kind kindOf(const char *t) {
  if (t == HIGH_TEXT) return HIGH_KIND;
  return t == nullptr || *t == '\0' ? NULL_KIND : TEXT_KIND;
}
Kind kindOf(const String &s) { return s.isNull() ? NULL_KIND : !s ? HIGH_KIND : TEXT_KIND; }

// The order null < every text < high value; BOTH_TEXTS when the characters
// decide.
constexpr int BOTH_TEXTS = 2;
int orderOfKinds(Kind a, Kind b) {
  if (a == TEXT_KIND && b == TEXT_KIND) return BOTH_TEXTS;
  return sign(static_cast<int>(a) - static_cast<int>(b));
}

template <typename Other, typename TextCompare>
int compareTo(const String &a, const Other &b, TextCompare texts) {
  int order = orderOfKinds(kindOf(a), kindOf(b));
  if (order != BOTH_TEXTS) return order;
  if constexpr (std::is_same_v<Other, String>) {
    return sign(texts(toCharPtr(a), toCharPtr(b)));
  } else {
    return sign(texts(toCharPtr(a), b));
  }
}

}  // namespace

// ---- the record ----

String::srep *String::srep::build(int32_t len) { return len <= 0 ? nullptr : newRecord(len, len); }

void String::release() {
  if (p != highMark()) dropRecord(p);
  p = nullptr;
}

void String::makeHigh() {
  release();
  p = highMark();
}

void String::adopt(srep *r) {
  release();
  p = r;
}

// Copy before change: after it the text has a private record with room for
// len characters and its old characters and length. A private record is kept
// while len fits below its rounded length (or within its length); otherwise
// the characters move to a new record. The old record is returned, not yet
// released, because the caller may still be copying from it; the caller
// hands it to dropRecord when done.
String::srep *String::realloc(int32_t len) {
  OB_ASSERT(p != highMark() && len <= MAX_LENGTH);
  int32_t cur = p == nullptr ? 0 : p->len;
  if (p != nullptr && p->n == 1 && (len < roomFor(cur) || len <= cur)) return nullptr;
  srep *r = newRecord(std::max(len, cur), cur);
  if (cur > 0) std::memcpy(r->s(), p->s(), static_cast<size_t>(cur));
  srep *old = p;
  p = r;
  return old;
}

void String::setLength(int32_t len) {
  p->len = static_cast<uint16_t>(len);
  p->s()[len] = '\0';
}

void String::append(const char *t, int32_t add) {
  int32_t cur = length();
  int32_t total = clampLength(int64_t{cur} + add);
  if (total == cur) return;
  srep *old = realloc(total);
  std::memmove(p->s() + cur, t, static_cast<size_t>(total - cur));
  setLength(total);
  dropRecord(old);
}

void String::setText(const char *t, int32_t len) {
  srep *r = srep::build(len);
  if (r != nullptr) std::memcpy(r->s(), t, static_cast<size_t>(len));
  adopt(r);
}

// ---- construction and assignment ----

String::String(const char *t, int32_t len) : p(nullptr) {
  if (len == 0 || kindOf(t) == NULL_KIND) return;
  if (t == HIGH_TEXT || len == HIGH_LENGTH) {
    p = highMark();
    return;
  }
  if (len < 0) {
    setText(t, clampLength(static_cast<int64_t>(std::strlen(t))));
    return;
  }
  len = clampLength(len);
  int32_t have = static_cast<int32_t>(strnlen(t, static_cast<size_t>(len)));
  p = srep::build(len);
  std::memcpy(p->s(), t, static_cast<size_t>(have));
  std::memset(p->s() + have, ' ', static_cast<size_t>(len - have));
}

String::String(int32_t len, const char *buf) : p(nullptr) {
  if (len <= 0 || buf == nullptr || buf == HIGH_TEXT) return;
  if (len == HIGH_LENGTH) {
    p = highMark();
    return;
  }
  setText(buf, clampLength(len));
}

String::String(int32_t n, char c) : p(nullptr) {
  if (n <= 0) return;
  if (n >= MAX_LENGTH) {
    p = highMark();
    return;
  }
  p = srep::build(n);
  std::memset(p->s(), c, static_cast<size_t>(n));
}

String::String(const String &s) : p(s.p) { connect(); }

String::String(String &&s) noexcept : p(s.p) { s.p = nullptr; }

String::String(const String &s, int32_t len) : p(nullptr) {
  if (len <= 0) return;
  if (s.p == highMark() || len == s.length()) {
    *this = s;
    return;
  }
  len = clampLength(len);
  int32_t have = std::min(len, s.length());
  p = srep::build(len);
  if (have > 0) std::memcpy(p->s(), s.p->s(), static_cast<size_t>(have));
  std::memset(p->s() + have, ' ', static_cast<size_t>(len - have));
}

String::~String() { release(); }

void String::connect() {
  if (p != nullptr && p != highMark()) ++p->n;
}

void String::disconnect() {
  if (p == nullptr || p == highMark()) return;
  if (p->n > 1) {
    --p->n;
    return;
  }
  release();
}

String &String::operator=(const String &s) {
  if (p != s.p) {
    srep *old = p;
    p = s.p;
    connect();
    if (old != highMark()) dropRecord(old);
  }
  return *this;
}

String &String::operator=(String &&s) noexcept {
  if (this != &s) {
    release();
    p = s.p;
    s.p = nullptr;
  }
  return *this;
}

String &String::operator=(const char *t) {
  switch (kindOf(t)) {
    case NULL_KIND:
      release();
      break;
    case HIGH_KIND:
      makeHigh();
      break;
    case TEXT_KIND:
      setText(t, clampLength(static_cast<int64_t>(std::strlen(t))));
      break;
  }
  return *this;
}

String &String::operator=(char c) {
  setText(&c, 1);
  return *this;
}

// ---- queries ----

int32_t String::length() const {
  if (p == nullptr) return 0;
  return p == highMark() ? HIGH_LENGTH : p->len;
}

char String::operator[](int32_t i) const {
  if (!*this || i < 0 || i >= p->len) return '\0';
  return p->s()[i];
}

int32_t String::count(char c, int32_t from) const {
  if (!*this || from < 0 || from >= p->len) return -1;
  return static_cast<int32_t>(std::count(p->s() + from, p->s() + p->len, c));
}

int32_t String::index(char c, int32_t from) const {
  if (!*this || from < 0 || from >= p->len) return -1;
  const void *hit = std::memchr(p->s() + from, c, static_cast<size_t>(p->len - from));
  return hit == nullptr ? -1 : static_cast<int32_t>(static_cast<const char *>(hit) - p->s());
}

int32_t String::backIndex(char c, int32_t from) const {
  if (!*this || from < 0) return -1;
  for (int32_t i = std::min<int32_t>(from, p->len - 1); i >= 0; --i) {
    if (p->s()[i] == c) return i;
  }
  return -1;
}

bool String::startsWith(const String &prefix) const {
  if (prefix.isNull()) return p != highMark();
  if (prefix.p == highMark() || !*this) return prefix.p == p;
  return prefix.p->len <= p->len &&
         std::memcmp(p->s(), prefix.p->s(), static_cast<size_t>(prefix.p->len)) == 0;
}

int32_t String::storeLength() const { return *this ? storeLength(p->len) : 4; }

const char *toCharPtr(const String &s) {
  if (s.p == nullptr) return emptyText;
  return s.p == String::highMark() ? HIGH_TEXT : s.p->s();
}

const char *debugString(const String *s) {
  if (s == nullptr) return emptyText;
  return s->length() == String::HIGH_LENGTH ? "(high value)" : toCharPtr(*s);
}

int cmp(const String &a, const String &b) { return compareTo(a, b, std::strcmp); }
int cmp(const String &a, const char *b) { return compareTo(a, b, std::strcmp); }
int icmp(const String &a, const String &b) { return compareTo(a, b, strcasecmp); }
int icmp(const String &a, const char *b) { return compareTo(a, b, strcasecmp); }

// ---- changes ----

String &String::operator+=(const String &s) {
  if (p == nullptr || s.p == highMark()) return *this = s;
  if (s.p == nullptr || p == highMark()) return *this;
  // Appending a String stops at its first NUL, as for any C-text operation.
  // Keeping a reference makes a self-append copy from a live record.
  String keep(s);
  append(keep.p->s(), static_cast<int32_t>(strnlen(keep.p->s(), keep.p->len)));
  return *this;
}

String &String::operator+=(const char *t) {
  if (p == nullptr || t == HIGH_TEXT) return *this = t;
  if (t == nullptr || p == highMark()) return *this;
  append(t, clampLength(static_cast<int64_t>(std::strlen(t))));
  return *this;
}

String &String::operator+=(char c) {
  if (p == nullptr) return *this = c;
  if (p != highMark()) append(&c, 1);
  return *this;
}

String operator+(const String &a, const String &b) {
  String r(a);
  r += b;
  return r;
}

String operator+(const String &a, const char *b) {
  String r(a);
  r += b;
  return r;
}

String &String::operator-=(const String &s) {
  // A null or high-value find would turn the whole text into null.
  if (s) *this = replace(s, NULL_STRING);
  return *this;
}

bool String::setChar(char c, int32_t pos) {
  if (p == highMark() || pos < 0 || pos > MAX_LENGTH - 1) return false;
  int32_t cur = length();
  int32_t total = std::max(cur, pos + 1);
  dropRecord(realloc(total));
  if (pos >= cur) std::memset(p->s() + cur, ' ', static_cast<size_t>(pos - cur));
  p->s()[pos] = c;
  setLength(total);
  return true;
}

bool String::insChar(char c, int32_t pos) {
  if (p == highMark()) return false;
  if (pos < 0 || pos >= length()) return setChar(c, pos);
  // At the longest length the last character falls off.
  int32_t total = clampLength(int64_t{p->len} + 1);
  dropRecord(realloc(total));
  std::memmove(p->s() + pos + 1, p->s() + pos, static_cast<size_t>(total - pos - 1));
  p->s()[pos] = c;
  setLength(total);
  return true;
}

bool String::delChar(int32_t pos) {
  if (!*this || pos < 0 || pos >= p->len) return false;
  int32_t total = p->len - 1;
  if (p->n > 1 || total % 16 == 0) {
    // A new record of the new length keeps the room at its rounded length.
    srep *r = srep::build(total);
    if (r != nullptr) {
      std::memcpy(r->s(), p->s(), static_cast<size_t>(pos));
      std::memcpy(r->s() + pos, p->s() + pos + 1, static_cast<size_t>(total - pos));
    }
    adopt(r);
    return true;
  }
  std::memmove(p->s() + pos, p->s() + pos + 1, static_cast<size_t>(total - pos));
  setLength(total);
  return true;
}

void String::keepSlice(int32_t from, int32_t len) {
  if (len == 0) {
    release();
    return;
  }
  if (from == 0 && len == p->len) return;
  dropRecord(realloc(p->len));
  std::memmove(p->s(), p->s() + from, static_cast<size_t>(len));
  setLength(len);
}

String &String::rTrim() {
  if (!*this) return *this;
  int32_t end = p->len;
  while (end > 0 && isBlankChar(p->s()[end - 1])) --end;
  keepSlice(0, end);
  return *this;
}

String &String::lTrim() {
  if (!*this) return *this;
  int32_t from = 0;
  while (from < p->len && isBlankChar(p->s()[from])) ++from;
  keepSlice(from, p->len - from);
  return *this;
}

String &String::fullTrim() { return rTrim().lTrim(); }

String &String::prune() {
  fullTrim();
  if (!*this) return *this;
  dropRecord(realloc(p->len));
  char *s = p->s();
  int32_t out = 0;
  for (int32_t i = 0; i < p->len; ++i) {
    if (!isBlankChar(s[i])) {
      s[out++] = s[i];
    } else if (!isBlankChar(s[out - 1])) {
      s[out++] = ' ';
    }
  }
  setLength(out);
  return *this;
}

String &String::reverse() {
  if (!*this) return *this;
  dropRecord(realloc(p->len));
  std::reverse(p->s(), p->s() + p->len);
  return *this;
}

char *String::getBuffer(int32_t len) {
  if (len == HIGH_LENGTH) {
    makeHigh();
    return const_cast<char *>(HIGH_TEXT);
  }
  // The caller writes len characters: a length no record holds is refused
  // here rather than overrun.
  OB_ASSERT(len >= 0 && len <= MAX_LENGTH);
  if (len == 0) {
    release();
    return nullptr;
  }
  if (!(*this && p->n == 1 && roomFor(p->len) == roomFor(len))) adopt(srep::build(len));
  setLength(len);
  return p->s();
}

namespace {

// Control characters escaped as a backslash and a letter; decode() also reads
// the letters case-blind, and the bell, which encode() writes as itself.
struct Escape {
  char code;
  char letter;
  bool written;
};
constexpr Escape LETTER_ESCAPES[] = {{'\a', 'a', false}, {'\b', 'b', true}, {'\t', 't', true},
                                     {'\n', 'n', true},  {'\v', 'v', true}, {'\f', 'f', true},
                                     {'\r', 'r', true},  {'\x1b', 'e', true}};
// Written as a backslash and the character itself, which decode() reads back
// as "any other character". The caret is among them, as a bare caret starts
// a control character.
constexpr char SELF_ESCAPED[] = "\"'\\^";
// Character 31 stands for NUL inside texts. It is written as three octal
// digits, so that digits after it cannot join the escape.
constexpr char UNIT_SEPARATOR = 31;
constexpr char UNIT_SEPARATOR_ESCAPE[] = "\\037";

constexpr int NOT_A_DIGIT = 36;

// '0'-'9' and the letters from 'A' (either case) as 10 to 35.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return NOT_A_DIGIT;
}

// Reads up to `most` digits at s, advancing s. `digits` is the range of
// digit values accepted (the octal form accepts '8' and '9' too).
int readNumber(const char *&s, int base, int digits, int most) {
  int v = 0;
  for (int i = 0; i < most && digitValue(*s) < digits; ++i, ++s) v = v * base + digitValue(*s);
  return v;
}

// The character a backslash escape stands for; s is just past the backslash
// and is advanced over the rest of the escape.
char unescape(const char *&s) {
  char c = *s;
  if (c >= '0' && c <= '7') return static_cast<char>(readNumber(s, 8, 10, 3));
  ++s;
  int lower = toLowerCase(c);
  if (lower == 'd') return static_cast<char>(readNumber(s, 10, 10, 3));
  if (lower == 'x') return static_cast<char>(readNumber(s, 16, 16, 2));
  for (const Escape &e : LETTER_ESCAPES) {
    if (lower == e.letter) return e.code;
  }
  return c;
}

}  // namespace

String &String::encode() {
  if (!*this) return *this;
  std::string out;
  for (const char *s = p->s(); *s != '\0'; ++s) {
    if (*s == UNIT_SEPARATOR) {
      out += UNIT_SEPARATOR_ESCAPE;
      continue;
    }
    const Escape *e = std::find_if(std::begin(LETTER_ESCAPES), std::end(LETTER_ESCAPES),
                                   [c = *s](const Escape &x) { return x.written && x.code == c; });
    if (e != std::end(LETTER_ESCAPES)) {
      out += '\\';
      out += e->letter;
    } else if (std::strchr(SELF_ESCAPED, *s) != nullptr) {
      out += '\\';
      out += *s;
    } else {
      out += *s;
    }
  }
  return *this = out.c_str();
}

String &String::decode() {
  if (!*this) return *this;
  std::string out;
  for (const char *s = p->s(); *s != '\0';) {
    char c = *s++;
    if (c == '\\' && *s != '\0') {
      c = unescape(s);
    } else if (c == '^' && *s != '\0') {
      c = static_cast<char>(toUpperCase(*s++) & 0x1f);
    }
    out += c == '\0' ? UNIT_SEPARATOR : c;
  }
  return *this = out.c_str();
}

namespace {

// Where a disected slice ends: from + len, clamped to the text.
int32_t sliceEnd(int32_t from, int32_t len, int32_t textLen) {
  return static_cast<int32_t>(std::min<int64_t>(int64_t{from} + std::max(len, 0), textLen));
}

}  // namespace

char *String::disect(int32_t from, int32_t len) {
  if (p == highMark()) return const_cast<char *>(HIGH_TEXT);
  if (p == nullptr || from < 0 || from > p->len) return emptyText;
  // The record is changed until restore(): it must not be shared.
  dropRecord(realloc(p->len));
  int32_t end = sliceEnd(from, len, p->len);
  p->s()[p->len] = p->s()[end];
  p->s()[end] = '\0';
  return p->s() + from;
}

void String::restore(int32_t from, int32_t len) {
  if (!*this || from < 0 || from > p->len) return;
  len = sliceEnd(from, len, p->len) - from;
  OB_ASSERT_TEXT(p->s()[from + len] == '\0', "p->s()[from + len] == '\\0'");
  p->s()[from + len] = p->s()[p->len];
  p->s()[p->len] = '\0';
}

// ---- copies with changes ----

String String::mapped(int (*map)(int)) const {
  if (!*this) return *this;
  String r(*this);
  dropRecord(r.realloc(r.p->len));
  for (char *s = r.p->s(), *e = s + r.p->len; s < e; ++s) *s = static_cast<char>(map(*s));
  return r;
}

String String::toUpper() const { return mapped(toUpperCase); }
String String::toLower() const { return mapped(toLowerCase); }
String String::toAscii() const { return mapped(orba_toascii); }
String String::fromAscii() const { return mapped(fromascii); }

String String::replace(const String &find, const String &with) const {
  if (!find || p == nullptr) return NULL_STRING;
  if (p == highMark()) return *this;
  // The text cut at every occurrence of find (left to right, the search
  // going on after each), the pieces joined by with.
  const char *s = p->s();
  const char *f = toCharPtr(find);
  size_t flen = std::strlen(f);
  const char *w = with ? toCharPtr(with) : "";
  std::string out;
  bool found = false;
  for (const char *hit; flen > 0 && (hit = std::strstr(s, f)) != nullptr; s = hit + flen) {
    out.append(s, static_cast<size_t>(hit - s)).append(w);
    found = true;
  }
  // Appending the high value makes the whole result the high value.
  if (found && with.length() == HIGH_LENGTH) return with;
  out.append(s, static_cast<size_t>(p->s() + p->len - s));
  return String(static_cast<int32_t>(out.size()), out.data());
}

String String::replaceArgs(const String *args, int32_t count) const {
  if (!*this) return NULL_STRING;
  String r;
  const char *s = p->s();
  const char *end = s + p->len;
  while (s < end) {
    if (*s != '#') {
      r += *s++;
      continue;
    }
    ++s;
    if (s < end && *s == '#') {
      r += *s++;
    } else if (s < end && *s >= '0' && *s <= '9') {
      int d = *s++ - '0';
      if (args != nullptr && d < count) r += args[d];
    }
  }
  return r;
}

String String::center(int32_t width) const {
  int32_t len = length();
  int64_t d = int64_t{width} - len;
  if (d <= 0) return *this;
  int32_t total = clampLength(int64_t{width});
  String r;
  char *out = r.getBuffer(total);
  int32_t left = static_cast<int32_t>(std::min<int64_t>(d / 2, total));
  int32_t body = std::min(len, total - left);
  std::memset(out, ' ', static_cast<size_t>(total));
  if (body > 0) std::memcpy(out + left, p->s(), static_cast<size_t>(body));
  return r;
}

// ---- file names ----

String String::baseFullName() const { return field(-1, "/"); }

String String::baseName() const { return baseFullName().field(0, "."); }

String String::extName() const {
  if (baseFullName().index('.') < 0) return NULL_STRING;
  return field(-1, ".");
}

String String::pathName() const {
  if (!*this) return NULL_STRING;
  int32_t slash = backIndex('/');
  return slash < 1 ? NULL_STRING : String(*this, slash);
}

// ---- environment ----

String String::getEnv() const {
  if (!*this) return *this;
  return String(readEnvVar(toCharPtr(*this)));
}

void String::putEnv() const {
  if (*this) putEnvVar(toCharPtr(*this));
}

// ---- conversions ----

int32_t toInt(const String &s, int32_t base) {
  if (s.isNull()) return INT32_MIN;
  if (!s) return INT32_MAX;
  const char *t = toCharPtr(s);
  while (isBlankChar(*t)) ++t;
  bool negative = *t == '-';
  if (negative) ++t;
  if (base == 0) {
    if (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
      base = 16;
      t += 2;
    } else {
      base = t[0] == '0' ? 8 : 10;
    }
  }
  // Every letter is a digit of a base above 36.
  base = std::min(base, NOT_A_DIGIT);
  uint32_t v = 0;
  for (; digitValue(*t) < base; ++t) v = v * static_cast<uint32_t>(base) + static_cast<uint32_t>(digitValue(*t));
  return static_cast<int32_t>(negative ? 0u - v : v);
}

String toString(int32_t value, int32_t width, int32_t base) { return String(toCharPtr(value, width, base)); }

// ---- hash and buffer form ----

int32_t hashVal(const String &s, int32_t m) {
  if (m <= 0) return 0;
  if (!s) return s.isNull() ? 0 : static_cast<int32_t>(1u % static_cast<uint32_t>(m));
  uint32_t h = 0;
  const char *c = toCharPtr(s);
  for (int32_t i = 0, n = s.length(); i < n; ++i) {
    h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c[i])));
  }
  return static_cast<int32_t>(h % static_cast<uint32_t>(m));
}

// | offset | bytes | field                                                  |
// |--------|-------|--------------------------------------------------------|
// | 0      | 4     | length, big-endian: 0 null, 0x7fffffff high value      |
// | 4      | len   | the characters of a text (none for null and high value)|
void String::store(char *&out) const {
  stlong(length(), out);
  out += 4;
  if (*this) {
    std::memcpy(out, p->s(), p->len);
    out += p->len;
  }
}

int32_t String::load(const char *&in) {
  int32_t len = ldlong(in);
  if (len != HIGH_LENGTH && (len < 0 || len > MAX_LENGTH)) {
    release();
    return -1;
  }
  *this = String(len, in + 4);
  in += 4 + (len == HIGH_LENGTH ? 0 : len);
  return 0;
}
