/*
 * Converts texts, numbers, dates and times between their C++ types and the word stream of a Java
 * client. Texts pass through send() and receive(), which pack two characters into a word, and
 * textLength() checks a received length before any character is read. Num builds on the String
 * operators. A bad length or character marks the stream as failed, and the readers then deliver
 * empty or default values.
 */
#include "lib/javashadowconn.h"

#include <cstring>

#include "itypes/date.h"
#include "itypes/num.h"
#include "itypes/string.h"
#include "itypes/textread.h"
#include "itypes/time.h"

namespace {

// Bits 8-15 and 24-31: the high byte of each 16-bit unit.
constexpr uint32_t UNIT_HIGH_BYTES = 0xFF00FF00u;

}  // namespace

JavaShadowConnection::~JavaShadowConnection() = default;

// "abc" becomes 0x00610062 and 0x00630000. The cast to unsigned char keeps a character above 0x7F
// from spreading its sign into the high bytes.
void JavaShadowConnection::send(int32_t n, const char *text) {
  for (int32_t i = 0; i < n; i += 2) {
    uint32_t w = static_cast<uint32_t>(static_cast<unsigned char>(text[i])) << 16;
    if (i + 1 < n) w |= static_cast<unsigned char>(text[i + 1]);
    pushWord(static_cast<int32_t>(w));
  }
}

void JavaShadowConnection::receive(int32_t n, char *into) {
  int32_t i = 0;
  for (; i < n; i += 2) {
    int32_t word = 0;
    popWord(word);
    if (failed()) break;
    uint32_t w = static_cast<uint32_t>(word);
    if ((w & UNIT_HIGH_BYTES) != 0) {
      fail(NOT_ASCII);
      break;
    }
    into[i] = static_cast<char>(w >> 16);
    if (i + 1 < n) into[i + 1] = static_cast<char>(w & 0xFF);
  }
  // After a failure the rest is zeroed, so the caller never sees uninitialized bytes.
  if (i < n) memset(into + i, 0, static_cast<size_t>(n - i));
  into[n] = '\0';
}

int32_t JavaShadowConnection::textLength(int32_t bound) {
  int32_t n = 0;
  popWord(n);
  if (failed()) return 0;
  // Tested before the ranges, which could otherwise turn the high value into an empty or refused
  // text.
  if (n == String::HIGH_LENGTH) return n;
  if (n <= 0) return 0;
  if (n > bound) {
    fail(BAD_LENGTH);
    return 0;
  }
  return n;
}

Connection &JavaShadowConnection::operator<<(const String &s) {
  int32_t n = s.length();
  pushWord(n);
  if (s) send(n, toCharPtr(s));
  return *this;
}

Connection &JavaShadowConnection::operator<<(const char *t) {
  // The pointer value 1 stands for the high value and must be tested before *t is read. Null and
  // "" both go out as length 0.
  if (t == reinterpret_cast<const char *>(1)) {
    pushWord(String::HIGH_LENGTH);
  } else if (t == nullptr || *t == '\0') {
    pushWord(0);
  } else {
    int32_t n = static_cast<int32_t>(strlen(t));
    pushWord(n);
    send(n, t);
  }
  return *this;
}

Connection &JavaShadowConnection::operator<<(const Num &n) { return *this << toString(n, 255, INT32_MAX); }

Connection &JavaShadowConnection::operator<<(const Date &d) {
  pushWord(d.year());
  pushWord(d.month());
  pushWord(d.day());
  return *this;
}

Connection &JavaShadowConnection::operator<<(const Time &t) {
  pushWord(t.hour());
  pushWord(t.minute());
  pushWord(t.second());
  return *this;
}

Connection &JavaShadowConnection::operator>>(String &s) {
  readString(*this, textLength(String::MAX_LENGTH), s, [this](int32_t n, char *p) { receive(n, p); });
  return *this;
}

Connection &JavaShadowConnection::operator>>(char *&t) {
  t = readCText(*this, textLength(MAX_TEXT_LENGTH), [this](int32_t n, char *p) { receive(n, p); });
  return *this;
}

Connection &JavaShadowConnection::operator>>(Num &n) {
  String text;
  *this >> text;
  // Reset first, so an empty text does not leave the caller's old value in n.
  n = Num();
  if (text) StrToNum(toCharPtr(text), &n);
  return *this;
}

Connection &JavaShadowConnection::operator>>(Date &d) {
  int32_t year = 0, month = 0, day = 0;
  popWord(year);
  popWord(month);
  popWord(day);
  // The stream carries year, month, day, but the constructor takes day, month, year.
  d = failed() ? Date() : Date(day, month, year);
  return *this;
}

Connection &JavaShadowConnection::operator>>(Time &t) {
  int32_t hour = 0, minute = 0, second = 0;
  popWord(hour);
  popWord(minute);
  popWord(second);
  t = failed() ? Time() : Time(hour, minute, second);
  return *this;
}
