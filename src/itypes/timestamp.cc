// TimeStamp: the process's sequence of stamps, order, stored form and text.
#include "itypes/timestamp.h"

#include <string>

#include "itypes/date.h"
#include "itypes/datemisc.h"
#include "itypes/string.h"
#include "misc/byteenc.h"
#include "misc/utils.h"

namespace {

// The stamps' clock counts in units of two seconds, the resolution of the
// time of day that the database library keeps of a stamp (seconds / 2):
// two stamps of one unit differ in their sequence number alone, so the
// library sees them in the order they were handed out, never equal.
constexpr int32_t kStampUnit = 2;

Time stampClock() {
  const Time now("NOW");
  if (now.isNull() || toInt(now) == INT32_MAX) return now;
  return toTime(static_cast<int32_t>(floorDiv(toInt(now), kStampUnit) * kStampUnit));
}

}  // namespace

TimeStamp &lastStamp() {
  static TimeStamp last;
  return last;
}

TimeStamp &TimeStamp::setNow() {
  TimeStamp &last = lastStamp();
  const Time now = stampClock();
  if (last.time.isNull() || now > last.time) {
    last.time = now;
    last.seq = 0;
  } else if (last.seq < INT16_MAX) {
    // The clock is still in the last stamp's unit (or behind it, after a
    // clock change, after a burst of stamps, or behind a floor set from an
    // earlier run): continue that unit's sequence.
    ++last.seq;
  } else {
    // The unit's sequence is used up: go on in the next unit at once. A
    // burst of more stamps than a unit holds (a statement of 100,000
    // records) thus runs ahead of the clock, which catches up once the
    // burst is over, rather than waiting seconds for it; a start's floor
    // follows every stamp stored (Server::recoverTwoPhase).
    last.time = toTime(static_cast<int32_t>(floorDiv(toInt(last.time), kStampUnit) * kStampUnit));
    last.time += kStampUnit;
    last.seq = 0;
  }
  setTime(last);
  return *this;
}

TimeStamp &TimeStamp::operator++() {
  if (seq == -1) return setNow();
  if (seq == INT16_MAX) {
    time += 1;
    seq = 0;
  } else {
    ++seq;
  }
  TimeStamp &last = lastStamp();
  if (*this > last) last.setTime(*this);
  return *this;
}

TimeStamp &TimeStamp::operator--() {
  if (seq != 0) {
    if (seq > INT16_MIN) --seq;
    return *this;
  }
  seq = -1;
  time -= 1;
  return *this;
}

TimeStamp &TimeStamp::operator+=(int32_t secs) {
  time += secs;
  return *this;
}

TimeStamp &TimeStamp::operator-=(int32_t secs) {
  time -= secs;
  return *this;
}

void TimeStamp::store(char *&p) const {
  time.store(p);
  storeU16(static_cast<uint16_t>(seq), p);
  storeU16(static_cast<uint16_t>(uid), p);
}

void TimeStamp::load(const char *&p) {
  time.load(p);
  seq = static_cast<int16_t>(loadU16(p));
  uid = static_cast<int16_t>(loadU16(p));
}

String TimeStamp::descr() const {
  const char *when = time.format("DD/MM/YY HH:MI:SS");
  std::string text = "(Time: ";
  text += when == nullptr ? "" : when == reinterpret_cast<const char *>(1) ? "(high value)" : when;
  text += ", seqn: ";
  text += std::to_string(seq);
  text += ", uid: ";
  text += std::to_string(uid);
  text += ")";
  return String(text.c_str());
}

int cmp(const TimeStamp &a, const TimeStamp &b) {
  if (int c = cmp(a.time, b.time)) return c;
  return (a.seq > b.seq) - (a.seq < b.seq);
}

Time toTime(const TimeStamp &t) { return Time(t); }

Date toDate(const TimeStamp &t) { return toDate(Time(t)); }
