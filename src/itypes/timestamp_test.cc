#include "itypes/timestamp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "itypes/date.h"
#include "itypes/datemisc.h"
#include "itypes/string.h"

TEST(TimeStamp, DefaultsCopiesAndAccessors) {
  TimeStamp t;
  EXPECT_TRUE(t.isNull());
  EXPECT_EQ(t.nSec(), 0);
  EXPECT_EQ(t.userId(), 0);
  TimeStamp a(toTime(100));
  a.setNSec(5);
  a.setUserId(42);
  TimeStamp b;
  b.setUserId(7);
  b.setTime(a);
  EXPECT_EQ(toInt(toTime(b)), 100);
  EXPECT_EQ(b.nSec(), 5);
  EXPECT_EQ(b.userId(), 7);
  TimeStamp c = a;
  EXPECT_EQ(c.userId(), 42);
  EXPECT_EQ(toDate(TimeStamp(toTime(-1))), toDate(-1));
}

TEST(TimeStamp, OrderByTimeThenSequenceIgnoringTheUser) {
  TimeStamp a(toTime(100)), b(toTime(100)), c(toTime(101));
  a.setNSec(3);
  b.setNSec(4);
  b.setUserId(9);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_GT(cmp(c, a), 0);
  TimeStamp d = a;
  d.setUserId(99);
  EXPECT_EQ(cmp(a, d), 0);
  EXPECT_TRUE(a == d);
}

TEST(TimeStamp, SetNowTwiceInOneSecondCountsTheSequence) {
  TimeStamp first, second;
  // Retry when the clock ticks between the two calls.
  for (int attempt = 0; attempt < 5; ++attempt) {
    first.setNow();
    second.setNow();
    if (toTime(first) == toTime(second)) break;
  }
  ASSERT_EQ(toTime(first), toTime(second));
  EXPECT_EQ(second.nSec(), first.nSec() + 1);
  EXPECT_GT(second, first);
  EXPECT_EQ(cmp(lastStamp(), second), 0);
}

TEST(TimeStamp, BurstOfStampsNeverRepeatsNorGoesBack) {
  // More stamps than one unit's sequence holds: the sequence runs out and
  // setNow goes on in the next unit, ahead of the clock. The database library keeps a stamp's
  // time in two-second steps (seconds / 2) with its sequence: in that view
  // too the stamps only go up.
  TimeStamp previous;
  previous.setNow();
  const TimeStamp first = previous;
  for (int i = 0; i < 70000; ++i) {
    TimeStamp next;
    next.setNow();
    ASSERT_GT(next, previous) << i;
    const auto libraryView = [](const TimeStamp &t) {
      return std::make_pair(floorDiv(toInt(toTime(t)), 2), t.nSec());
    };
    ASSERT_GT(libraryView(next), libraryView(previous)) << i;
    ASSERT_EQ(floorMod(toInt(toTime(next)), 2), 0) << "a unit begins on an even second";
    previous = next;
  }
  // Three units' sequences at least, whatever the clock did meanwhile.
  EXPECT_GE(toInt(toTime(previous)) - toInt(toTime(first)), 4);
}

TEST(TimeStamp, UsedUpSequenceMovesOnToALaterSecond) {
  TimeStamp now;
  now.setNow();
  TimeStamp &last = lastStamp();
  last.setNSec(INT16_MAX);
  TimeStamp exhausted = last;
  TimeStamp next;
  next.setNow();
  EXPECT_GT(next, exhausted);
  EXPECT_EQ(next.nSec(), 0);
  // A clock set back behind the last stamp continues its sequence.
  TimeStamp ahead(toTime(toInt(toTime(next)) + 1000));
  last.setTime(ahead);
  TimeStamp after;
  after.setNow();
  EXPECT_GT(after, ahead);
  // Behind the clock and out of sequence numbers: the next unit, no wait.
  last.setNSec(INT16_MAX);
  TimeStamp full = last;
  TimeStamp stepped;
  stepped.setNow();
  EXPECT_GT(stepped, full);
  EXPECT_EQ(toInt(toTime(stepped)), toInt(toTime(full)) + 2);
  last = TimeStamp();
}

TEST(TimeStamp, IncrementAndDecrement) {
  TimeStamp t(toTime(500));
  t.setNSec(2);
  ++t;
  EXPECT_EQ(toInt(toTime(t)), 500);
  EXPECT_EQ(t.nSec(), 3);
  --t;
  --t;
  --t;
  EXPECT_EQ(t.nSec(), 0);
  --t;
  EXPECT_EQ(toInt(toTime(t)), 499);
  EXPECT_EQ(t.nSec(), -1);
  // From nSec -1, ++ takes a fresh stamp of the clock.
  ++t;
  EXPECT_GT(toInt(toTime(t)), 1000);
  EXPECT_EQ(cmp(lastStamp(), t), 0);
  // At the end of a second's sequence, ++ goes on in the next second.
  TimeStamp end(toTime(700));
  end.setNSec(INT16_MAX);
  ++end;
  EXPECT_EQ(toInt(toTime(end)), 701);
  EXPECT_EQ(end.nSec(), 0);
  // An old stamp's ++ does not pull the last stamp back.
  TimeStamp before = lastStamp();
  TimeStamp old(toTime(10));
  ++old;
  EXPECT_EQ(cmp(lastStamp(), before), 0);
  TimeStamp s(toTime(10));
  s += 5;
  EXPECT_EQ(toInt(toTime(s)), 15);
  s -= 20;
  EXPECT_EQ(toInt(toTime(s)), -5);
  TimeStamp n;
  n += 5;
  EXPECT_TRUE(n.isNull());
}

TEST(TimeStamp, StoredFormIsEightBytes) {
  TimeStamp t(toTime(45045));
  t.setNSec(0x1234);
  t.setUserId(-2);
  char buf[8];
  char *p = buf;
  t.store(p);
  EXPECT_EQ(p, buf + 8);
  const unsigned char want[8] = {0x80, 0x00, 0xaf, 0xf5, 0x12, 0x34, 0xff, 0xfe};
  EXPECT_EQ(memcmp(buf, want, 8), 0);
  const char *q = buf;
  TimeStamp back;
  back.load(q);
  EXPECT_EQ(q, buf + 8);
  EXPECT_EQ(toInt(toTime(back)), 45045);
  EXPECT_EQ(back.nSec(), 0x1234);
  EXPECT_EQ(back.userId(), -2);
  EXPECT_EQ(TimeStamp::storeLength(), 8);
}

TEST(TimeStamp, Description) {
  TimeStamp t(toTime(toInt(toTime(Date(14, 12, 2026))) + 13 * 3600 + 5 * 60 + 9));
  t.setNSec(3);
  t.setUserId(17);
  EXPECT_EQ(std::string(toCharPtr(t.descr())), "(Time: 14/12/26 13:05:09, seqn: 3, uid: 17)");
  EXPECT_EQ(std::string(toCharPtr(TimeStamp().descr())), "(Time: , seqn: 0, uid: 0)");
}
