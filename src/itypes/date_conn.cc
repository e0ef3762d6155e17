// Word-stream forms of Date, Time and TimeStamp.
//
// | value     | words                                                      |
// |-----------|------------------------------------------------------------|
// | Date      | [REPEAT_MARKER, count,] the day number                     |
// | Time      | [REPEAT_MARKER, count,] the seconds                        |
// | TimeStamp | the seconds; then nSec << 16 | userId (userId as unsigned) |
//
// Date and Time readers accept the repeat marker (the count lands in
// counter()); the TimeStamp reader does not.
#include "itypes/connection.h"
#include "itypes/date.h"
#include "itypes/time.h"
#include "itypes/timestamp.h"
#include "itypes/wirewords.h"

Connection &Connection::operator<<(const Date &d) { return *this << toInt(d); }

Connection &Connection::operator<<(const Time &t) { return *this << toInt(t); }

Connection &Connection::operator>>(Date &d) {
  int32_t v = INT32_MIN;
  recFirstInt(v);
  d = failed() ? Date() : toDate(v);
  return *this;
}

Connection &Connection::operator>>(Time &t) {
  int32_t v = INT32_MIN;
  recFirstInt(v);
  t = failed() ? Time() : toTime(v);
  return *this;
}

void TimeStampWireWords(const TimeStamp &t, int32_t *to) {
  const uint32_t second = static_cast<uint32_t>(static_cast<uint16_t>(t.nSec())) << 16 |
                          static_cast<uint16_t>(t.userId());
  to[0] = toInt(toTime(t));
  to[1] = static_cast<int32_t>(second);
}

Connection &operator<<(Connection &c, const TimeStamp &t) {
  int32_t w[2];
  TimeStampWireWords(t, w);
  return c << w[0] << w[1];
}

Connection &operator>>(Connection &c, TimeStamp &t) {
  int32_t seconds = INT32_MIN;
  int32_t second = 0;
  c >> seconds >> second;
  if (c.failed()) {
    t = TimeStamp();
    return c;
  }
  t = TimeStamp(toTime(seconds));
  t.setNSec(static_cast<int16_t>(static_cast<uint32_t>(second) >> 16));
  t.setUserId(static_cast<int16_t>(static_cast<uint32_t>(second) & 0xffff));
  return c;
}
