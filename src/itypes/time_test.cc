/*
 * Checks the arithmetic, conversions and stored forms of Time against fixed numbers, trying the
 * null and high values beside ordinary ones. Many expected values are raw second counts read
 * through toInt, so a change of epoch, rounding or saturation shows up as a different integer. The
 * tests share only the constants kNull and kHigh and do not depend on their order; the one that
 * changes the time zone does so in a child process.
 */
#include "itypes/time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "itypes/date.h"
#include "itypes/string.h"

namespace {

const Time kNull;
const Time kHigh = toTime(INT32_MAX);

}  // namespace

TEST(Time, ConstructorsFromPartsTextAndShortForm) {
  EXPECT_TRUE(kNull.isNull());
  EXPECT_EQ(toInt(Time(12, 30, 0)), 45000);
  EXPECT_EQ(toInt(Time(1, 0, 0, 5)), 86405);
  EXPECT_EQ(toInt(Time("12:30")), 45000);
  EXPECT_EQ(toInt(Time("123045")), 45045);
  // Two digits alone give the count -1, an ordinary Time one second before the epoch and not the
  // null value.
  EXPECT_EQ(toInt(Time("12")), -1);
  EXPECT_EQ(toInt(toTime(String("12:30:45"))), 45045);
  // The short form is unsigned: 1..43,200 are two-second steps of the day.
  struct Case {
    uint16_t s;
    int32_t want;
  };
  // Steps count from 1, so 22501 gives 2 x 22501 - 2 = 45000. Values past 43,200 are not cut to
  // the day: 65535 gives 131068.
  const Case cases[] = {
      {0, INT32_MIN}, {1, 0}, {2, 2}, {22501, 45000}, {43200, 86398}, {65535, 131068},
  };
  for (const Case &c : cases) EXPECT_EQ(toInt(Time(c.s)), c.want) << c.s;
  // A short that arrives signed is read as unsigned, never as negative.
  int16_t signedShort = static_cast<int16_t>(43200);
  EXPECT_EQ(toInt(Time(static_cast<uint16_t>(signedShort))), 86398);
}

TEST(Time, PartsFloorWhileTotalsTruncate) {
  Time minusOne = toTime(-1);
  EXPECT_EQ(minusOne.hour(), 23);
  EXPECT_EQ(minusOne.minute(), 59);
  EXPECT_EQ(minusOne.second(), 59);
  EXPECT_EQ(toDate(minusOne), Date(31, 12, 1983));
  // As a duration -1 s is no whole minute, hour or day.
  EXPECT_EQ(minusOne.minutes(), 0);
  EXPECT_EQ(minusOne.hours(), 0);
  EXPECT_EQ(minusOne.days(), 0);
  // The totals truncate, -90061 / 3600 to -25 hours, while the clock parts come from the floored
  // remainder: -90061 + 2 x 86400 = 82739, which is 22:58:59.
  Time t = toTime(-90061);  // -(1 d 1 h 1 min 1 s)
  EXPECT_EQ(t.days(), -1);
  EXPECT_EQ(t.hours(), -25);
  EXPECT_EQ(t.minutes(), -1501);
  EXPECT_EQ(t.seconds(), -90061);
  EXPECT_EQ(t.hour(), 22);
  EXPECT_EQ(t.minute(), 58);
  EXPECT_EQ(t.second(), 59);
  Time p(2, 3, 4, 5);
  EXPECT_EQ(p.days(), 2);
  EXPECT_EQ(p.hour(), 3);
  EXPECT_EQ(p.minute(), 4);
  EXPECT_EQ(p.second(), 5);
  EXPECT_EQ(kNull.hour(), INT32_MIN);
  EXPECT_EQ(kHigh.minute(), INT32_MAX);
  EXPECT_EQ(kNull.hours(), INT32_MIN);
  EXPECT_EQ(kHigh.days(), INT32_MAX);
}

TEST(Time, ArithmeticSaturatesAndSpecialValuesAbsorb) {
  Time t(10, 0, 0);
  EXPECT_EQ(toInt(t + Time(0, 0, 30)), 36030);
  EXPECT_EQ(toInt(t - Time(11, 0, 0)), -3600);
  Time u = t;
  u += 5;
  u -= 10;
  EXPECT_EQ(toInt(u), 35995);
  u *= 2;
  EXPECT_EQ(toInt(u), 71990);
  u /= 10;
  EXPECT_EQ(toInt(u), 7199);
  // Postfix ++ returns the old 7199 and leaves 7200, so the prefix -- comes back to 7199.
  EXPECT_EQ(toInt(u++), 7199);
  EXPECT_EQ(toInt(--u), 7199);
  EXPECT_EQ(kNull + t, kNull);
  EXPECT_EQ(t + kHigh, kHigh);
  // 2147483000 + 1000 would pass INT32_MAX (2147483647), and the mirrored subtraction below would
  // pass INT32_MIN; each ends on the special value at its side instead of wrapping.
  Time big = toTime(2147483000);
  big += 1000;
  EXPECT_EQ(big, kHigh);
  Time small = toTime(-2147483000);
  small -= 1000;
  EXPECT_EQ(small, kNull);
  Time z = t;
  z /= 0;
  EXPECT_EQ(z, kHigh);
}

TEST(Time, OrderAndConversionsWithDates) {
  EXPECT_LT(kNull, toTime(-5));
  EXPECT_LT(toTime(5), kHigh);
  EXPECT_EQ(cmp(toTime(1), toTime(2)), -1);
  EXPECT_EQ(toInt(toTime(Date(2, 1, 1984))), 86400);
  EXPECT_EQ(toTime(Date()), kNull);
  EXPECT_EQ(toTime(toDate(INT32_MAX)), kHigh);
  // 30,000 days are beyond the 32-bit second count.
  EXPECT_EQ(toTime(toDate(30000)), kHigh);
  // -30000 x 86400 = -2,592,000,000 falls below INT32_MIN and so ends on null.
  EXPECT_EQ(toTime(toDate(-30000)), kNull);
}

TEST(Time, OsSecondsAndThe2052Edge) {
  // 5,113 days lie between 1 January 1970 and 1 January 1984, and 5113 x 86400 = 441763200.
  EXPECT_EQ(toTime(0).osTime(), 441763200);
  // 19 January 2052 03:14:06 is the last second; after it the high value.
  Time last = toTime(INT32_MAX - 1);
  EXPECT_EQ(toDate(last), Date(19, 1, 2052));
  EXPECT_EQ(last.hour(), 3);
  EXPECT_EQ(last.minute(), 14);
  EXPECT_EQ(last.second(), 6);
}

TEST(TimeDeathTest, OsTimeAddsTheZoneOffsetAndSaturates) {
  // This style runs the test binary afresh for the child, so the TZ set in run() stays out of the
  // process that runs the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    setenv("TZ", "ZZZ-2", 1);
    // POSIX zone strings count westward, so ZZZ-2 is two hours ahead of UTC and adds 7200 s. The
    // third check therefore lands on INT32_MAX - 7201 + 7200 = INT32_MAX - 1, the last ordinary
    // second.
    bool ok = toInt(osTime(441763200)) == 7200 &&
              osTime(time_t{441763200} + INT32_MAX) == toTime(INT32_MAX) &&
              osTime(time_t{441763200} + INT32_MAX - 7201) == toTime(INT32_MAX - 1);
    exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

TEST(Time, TextForms) {
  Time t(9, 5, 30);
  EXPECT_STREQ(toCharPtr(t, 0x06), "09:05:30");
  EXPECT_STREQ(toCharPtr(t, 0x00), "0905");
  EXPECT_EQ(toCharPtr(kNull, 0x06), nullptr);
  EXPECT_EQ(toCharPtr(kHigh, 0x06), reinterpret_cast<const char *>(1));
  EXPECT_EQ(std::string(toCharPtr(toString(t, 0x02))), "09:05");
  EXPECT_TRUE(toString(kNull, 0).isNull());
}

TEST(Time, BufferAndFileFormsAreByteExact) {
  const Time values[] = {kNull, toTime(-1), toTime(0), toTime(45045), kHigh};
  const unsigned char want[][4] = {{0x00, 0x00, 0x00, 0x00}, {0x7f, 0xff, 0xff, 0xff},
                                   {0x80, 0x00, 0x00, 0x00}, {0x80, 0x00, 0xaf, 0xf5},
                                   {0xff, 0xff, 0xff, 0xff}};
  std::vector<std::string> images;
  for (size_t i = 0; i < std::size(values); ++i) {
    char buf[4];
    char *p = buf;
    values[i].store(p);
    EXPECT_EQ(memcmp(buf, want[i], 4), 0) << i;
    const char *q = buf;
    Time back;
    back.load(q);
    EXPECT_EQ(back, values[i]);
    images.emplace_back(buf, 4);
  }
  // The values are listed in ascending order and std::string compares bytes as unsigned, so sorted
  // images show that the buffer form orders like the times.
  EXPECT_TRUE(std::is_sorted(images.begin(), images.end()));
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(toTime(45045).store(f), 0);
  rewind(f);
  unsigned char bytes[4];
  ASSERT_EQ(fread(bytes, 1, 4, f), 4u);
  // The FILE form keeps the sign bit as it is: 45045 is 0x0000aff5 here but 0x8000aff5 in a
  // buffer.
  const unsigned char plain[4] = {0x00, 0x00, 0xaf, 0xf5};
  EXPECT_EQ(memcmp(bytes, plain, 4), 0);
  rewind(f);
  Time back;
  back.load(f);
  EXPECT_EQ(toInt(back), 45045);
  fclose(f);
  EXPECT_EQ(Time::storeLength(), 4);
}

TEST(Time, ShortFormIsTwoSecondStepsOfTheDay) {
  struct Case {
    Time in;
    unsigned char bytes[2];
    int32_t back;
  };
  // 45001 s falls in step 45001 / 2 + 1 = 22501 (0x57e5) and loses its odd second. -2 wraps to
  // second 86398 of the day, step 43200 (0xa8c0). The high value shares those bytes and so comes
  // back as 86398, while null has 0 to itself and survives.
  const Case cases[] = {
      {kNull, {0x00, 0x00}, INT32_MIN},
      {toTime(0), {0x00, 0x01}, 0},
      {toTime(45001), {0x57, 0xe5}, 45000},
      {toTime(86399), {0xa8, 0xc0}, 86398},
      {toTime(86400 + 4), {0x00, 0x03}, 4},
      {toTime(-2), {0xa8, 0xc0}, 86398},
      {kHigh, {0xa8, 0xc0}, 86398},
  };
  for (const Case &c : cases) {
    char buf[2];
    char *p = buf;
    c.in.storeShort(p);
    EXPECT_EQ(p, buf + 2);
    EXPECT_EQ(memcmp(buf, c.bytes, 2), 0) << toInt(c.in);
    const char *q = buf;
    Time back;
    back.loadShort(q);
    EXPECT_EQ(toInt(back), c.back) << toInt(c.in);
  }
}
