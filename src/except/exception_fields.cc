// The wire forms of the exceptions' fields: a long is one word, a String and
// a Time their word-stream forms, in field order. A reader takes the fields
// only when the whole body arrived well formed; the connection's readers
// bound every String (at most 65,535 characters) and fail it on a short or
// failed stream, so a truncated or hostile body is refused, never read past.
#include "except/exception.h"
#include "itypes/connection.h"

namespace {

int32_t status(const Connection &c) { return c.failed() ? -1 : 0; }

// Two Strings, stored only when both arrived.
int32_t fillStrings(Connection *c, String &first, String &second) {
  String a;
  String b;
  *c >> a >> b;
  if (status(*c) < 0) return -1;
  first = a;
  second = b;
  return 0;
}

}  // namespace

int32_t LongException::fill(Connection *c) {
  int32_t v = 0;
  *c >> v;
  if (status(*c) < 0) return -1;
  l1 = v;
  return 0;
}

void LongException::send(Connection *c) const { *c << l1; }

int32_t LongLongException::fill(Connection *c) {
  int32_t a = 0;
  int32_t b = 0;
  *c >> a >> b;
  if (status(*c) < 0) return -1;
  l1 = a;
  l2 = b;
  return 0;
}

void LongLongException::send(Connection *c) const { *c << l1 << l2; }

int32_t StringException::fill(Connection *c) {
  String s;
  *c >> s;
  if (status(*c) < 0) return -1;
  s1 = s;
  return 0;
}

void StringException::send(Connection *c) const { *c << s1; }

int32_t StringStringException::fill(Connection *c) { return fillStrings(c, s1, s2); }

void StringStringException::send(Connection *c) const { *c << s1 << s2; }

int32_t PendLockNotif::fill(Connection *c) { return fillStrings(c, s1, s2); }

void PendLockNotif::send(Connection *c) const { *c << s1 << s2; }

int32_t InvalidTimeStamp::fill(Connection *c) {
  String s;
  Time a;
  Time b;
  Time d;
  *c >> s >> a >> b >> d;
  if (status(*c) < 0) return -1;
  s1 = s;
  t1 = a;
  t2 = b;
  t3 = d;
  return 0;
}

void InvalidTimeStamp::send(Connection *c) const { *c << s1 << t1 << t2 << t3; }

int32_t OptTransCorrupt::fill(Connection *c) {
  String s;
  Time a;
  Time b;
  *c >> s >> a >> b;
  if (status(*c) < 0) return -1;
  s1 = s;
  t1 = a;
  t2 = b;
  return 0;
}

void OptTransCorrupt::send(Connection *c) const { *c << s1 << t1 << t2; }
