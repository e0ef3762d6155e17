// TimeStamp: a Time with a sequence number within that second and a user
// id, the stamp of transactions and records. setNow() and ++ hand out stamps
// that never repeat and never go backwards within the process (the last one
// handed out is lastStamp()); the user id takes no part in the order.
#pragma once

#include <compare>
#include <cstdint>

#include "itypes/time.h"

class String;
class Date;

class TimeStamp {
 public:
  TimeStamp() = default;
  TimeStamp(const Time &t) : time(t) {}

  // Copies time and sequence number only.
  void setTime(const TimeStamp &o) {
    time = o.time;
    seq = o.seq;
  }
  int32_t nSec() const { return seq; }
  void setNSec(int32_t n) { seq = static_cast<int16_t>(n); }
  int32_t userId() const { return uid; }
  void setUserId(int32_t u) { uid = static_cast<int16_t>(u); }
  operator Time() const { return time; }
  bool isNull() const { return time.isNull(); }

  // The current time, down to its unit of two seconds (the resolution the
  // database library keeps of a stamp's time), with the next sequence
  // number of that unit; the next unit, ahead of the clock, when the
  // sequence of this one is used up (never a wait). userId stays.
  TimeStamp &setNow();
  // Next stamp: nSec -1 means setNow(); else nSec + 1 (the next second once
  // the sequence is used up), which becomes the last stamp when it is later.
  TimeStamp &operator++();
  // nSec - 1; from nSec 0 to nSec -1 one second earlier.
  TimeStamp &operator--();
  TimeStamp &operator+=(int32_t secs);
  TimeStamp &operator-=(int32_t secs);

  // 8 bytes: the Time buffer form, nSec and userId as 2 bytes big-endian.
  void store(char *&p) const;
  void load(const char *&p);
  static int32_t storeLength() { return 8; }
  // "(Time: DD/MM/YY HH:MI:SS, seqn: n, uid: u)".
  String descr() const;

  // By time, then by nSec.
  friend int cmp(const TimeStamp &a, const TimeStamp &b);
  friend bool operator==(const TimeStamp &a, const TimeStamp &b) { return cmp(a, b) == 0; }
  friend auto operator<=>(const TimeStamp &a, const TimeStamp &b) { return cmp(a, b) <=> 0; }

 private:
  Time time;
  int16_t seq = 0;
  int16_t uid = 0;
};

Time toTime(const TimeStamp &t);
Date toDate(const TimeStamp &t);

// The last stamp handed out in this process (null time and 0, 0 at first).
TimeStamp &lastStamp();
