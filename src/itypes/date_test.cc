/*
 * Checks Date as a 32-bit day count in which 1 January 1984 is day 0, INT32_MIN is null and
 * INT32_MAX is the high value. The tests go from calendar parts through arithmetic, order and
 * conversions to the text and byte forms, and pin along the way what the two special values do.
 * The default text format is static state shared by the tests, so the one that changes it has to
 * put it back.
 */
#include "itypes/date.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "itypes/num.h"
#include "itypes/string.h"
#include "itypes/time.h"

namespace {

const Date kNull;
const Date kHigh = toDate(INT32_MAX);

// A null String becomes empty text, since std::string cannot be built from a null pointer; nulls
// are therefore tested with isNull() instead.
std::string text(const String &s) { return s.isNull() ? std::string() : std::string(toCharPtr(s)); }

}  // namespace

TEST(Date, DefaultIsNullAndShortDaysMapTheirLimits) {
  EXPECT_TRUE(kNull.isNull());
  EXPECT_EQ(toInt(kNull), INT32_MIN);
  // The 16-bit form has its own limits: -32768 is null and 32766, not 32767, is high; the values
  // next to them stay plain day numbers.
  EXPECT_EQ(toInt(Date(static_cast<int16_t>(-32768))), INT32_MIN);
  EXPECT_EQ(toInt(Date(static_cast<int16_t>(32766))), INT32_MAX);
  EXPECT_EQ(toInt(Date(static_cast<int16_t>(32765))), 32765);
  EXPECT_EQ(toInt(Date(static_cast<int16_t>(-32767))), -32767);
}

TEST(Date, CalendarPartsOfLandmarkDays) {
  struct Case {
    int32_t n, d, m, y, dow;
  };
  // Weekday 0 is Sunday, and weekdays stay within 0..6 before day 0 too: -8 gives 6. Days -146541
  // and -146540 are neighbours, though the calendar jumps from 4 to 15 October 1582 between them.
  const Case cases[] = {
      {0, 1, 1, 1984, 0},        {-1, 31, 12, 1983, 6},     {-7, 25, 12, 1983, 0},
      {-8, 24, 12, 1983, 6},     {-146540, 15, 10, 1582, 5}, {-146541, 4, 10, 1582, 4},
      {15688, 14, 12, 2026, 1},
  };
  for (const Case &c : cases) {
    Date d = toDate(c.n);
    EXPECT_EQ(d.day(), c.d) << c.n;
    EXPECT_EQ(d.month(), c.m) << c.n;
    EXPECT_EQ(d.year(), c.y) << c.n;
    EXPECT_EQ(d.dayOfWeek(), c.dow) << c.n;
  }
  for (Date special : {kNull, kHigh}) {
    int32_t v = toInt(special);
    EXPECT_EQ(special.day(), v);
    EXPECT_EQ(special.month(), v);
    EXPECT_EQ(special.year(), v);
  }
}

TEST(Date, DayOfWeekCountsBackwardsForNegativeDays) {
  // Walking back one day at a time the weekday steps back through 6..0.
  int32_t want = 0;
  for (int32_t n = 0; n > -1000; --n) {
    ASSERT_EQ(toDate(n).dayOfWeek(), want) << n;
    // Adding 6 steps back by one modulo 7 without going negative: 0, 6, 5.
    want = (want + 6) % 7;
  }
}

TEST(Date, YearWeekAndQuarter) {
  Date d(14, 12, 2026);
  EXPECT_EQ(Date(1, 1, 2026).dayOfYear(), 0);
  // Days of the year count from 0, so the 348th day is 347.
  EXPECT_EQ(d.dayOfYear(), 347);
  // 1 January 2026 is a Thursday (4): (4 + 347) / 7.
  EXPECT_EQ(d.weekOfYear(), 50);
  EXPECT_EQ(d.quarter(), 4);
  EXPECT_EQ(Date(31, 3, 2026).quarter(), 1);
  EXPECT_EQ(Date(1, 4, 2026).quarter(), 2);
  // 1582 lost ten days: 31 December is day 354 of it.
  EXPECT_EQ(Date(31, 12, 1582).dayOfYear(), 354);
}

TEST(Date, FirstAndLastOfMonth) {
  struct Case {
    Date in, first, last;
  };
  // 1900 is no leap year in the Gregorian calendar, but 1500 is one in the Julian calendar used
  // before 15 October 1582. October 1582 keeps its first and last day in spite of the gap.
  const Case cases[] = {
      {Date(14, 2, 2024), Date(1, 2, 2024), Date(29, 2, 2024)},
      {Date(14, 2, 1900), Date(1, 2, 1900), Date(28, 2, 1900)},
      {Date(14, 2, 1500), Date(1, 2, 1500), Date(29, 2, 1500)},
      {Date(20, 10, 1582), Date(1, 10, 1582), Date(31, 10, 1582)},
      {Date(1, 4, 2026), Date(1, 4, 2026), Date(30, 4, 2026)},
      {kNull, kNull, kNull},
      {kHigh, kHigh, kHigh},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.in.firstOfMonth(), c.first) << toInt(c.in);
    EXPECT_EQ(c.in.lastOfMonth(), c.last) << toInt(c.in);
  }
}

TEST(Date, AddMonthsAndMonthsSince) {
  // 31 February does not exist, and the result is null rather than the last day of the month.
  EXPECT_TRUE(Date(31, 1, 2026).addMonths(1).isNull());
  EXPECT_EQ(Date(15, 12, 2025).addMonths(1), Date(15, 1, 2026));
  EXPECT_EQ(Date(15, 1, 2026).addMonths(-1), Date(15, 12, 2025));
  EXPECT_EQ(Date(15, 1, 2026).addMonths(-25), Date(15, 12, 2023));
  EXPECT_EQ(Date(29, 2, 2024).addMonths(48), Date(29, 2, 2028));
  EXPECT_EQ(kNull.addMonths(3), kNull);
  EXPECT_EQ(kHigh.addMonths(-3), kHigh);
  // Only year and month count: 31 December to 15 January is 1, though just 15 days apart.
  EXPECT_EQ(Date(15, 1, 2026).monthsSince(Date(31, 12, 2025)), 1);
  EXPECT_EQ(Date(1, 1, 2025).monthsSince(Date(31, 3, 2026)), -14);
  EXPECT_EQ(kNull.monthsSince(Date(1, 1, 2025)), INT32_MIN);
}

TEST(Date, ArithmeticSaturatesAndSpecialValuesAbsorb) {
  Date d(28, 2, 2026);
  EXPECT_EQ(d + 1, Date(1, 3, 2026));
  EXPECT_EQ(d - 28, Date(31, 1, 2026));
  EXPECT_EQ(d + Num(2), Date(2, 3, 2026));
  EXPECT_EQ(d - Num(1), Date(27, 2, 2026));
  EXPECT_TRUE((d + Num()).isNull());
  EXPECT_EQ(Date(1, 3, 2026) - d, 1);
  EXPECT_EQ(d - Date(1, 3, 2026), -1);
  EXPECT_EQ(kNull + 5, kNull);
  EXPECT_EQ(kHigh - INT32_MAX, kHigh);
  EXPECT_EQ(kHigh - d, INT32_MAX);
  EXPECT_EQ(d - kNull, INT32_MIN);
  // The sum 2147484000 exceeds INT32_MAX and becomes high; the underflow in the next line becomes
  // null.
  EXPECT_EQ(toDate(2147483000) + 1000, kHigh);
  EXPECT_EQ(toDate(-2147483000) - 1000, kNull);
  Date m = toDate(1000);
  m *= 3;
  EXPECT_EQ(toInt(m), 3000);
  m *= 1000000;
  EXPECT_EQ(m, kHigh);
  Date q = toDate(-7);
  q /= 2;
  // Division truncates towards zero: -7 / 2 is -3, where flooring would give -4.
  EXPECT_EQ(toInt(q), -3);
  q /= 0;
  EXPECT_EQ(q, kNull);
  Date s = kNull;
  s *= -1;
  EXPECT_EQ(s, kNull);
  Date i = Date(31, 12, 2025);
  EXPECT_EQ(i++, Date(31, 12, 2025));
  EXPECT_EQ(i, Date(1, 1, 2026));
  EXPECT_EQ(--i, Date(31, 12, 2025));
}

TEST(Date, OrderPutsNullFirstAndHighLast) {
  EXPECT_LT(kNull, toDate(-146540));
  EXPECT_LT(Date(1, 1, 2026), kHigh);
  EXPECT_EQ(cmp(Date(2, 1, 2026), Date(1, 1, 2026)), 1);
  EXPECT_EQ(cmp(kNull, kNull), 0);
  EXPECT_EQ(cmp(kNull, kHigh), -1);
}

TEST(Date, ConversionsWithTimeAndOsSeconds) {
  // Seconds are floored to days, so -1 belongs to day -1 and -86401 to day -2; truncation would
  // put -1 in day 0.
  EXPECT_EQ(toDate(toTime(-1)), toDate(-1));
  EXPECT_EQ(toDate(toTime(86399)), toDate(0));
  EXPECT_EQ(toDate(toTime(-86400)), toDate(-1));
  EXPECT_EQ(toDate(toTime(-86401)), toDate(-2));
  EXPECT_EQ(toDate(Time()), kNull);
  EXPECT_EQ(toDate(toTime(INT32_MAX)), kHigh);
  EXPECT_EQ(Date(1, 1, 1970).osDate(), 0);
  EXPECT_EQ(osDate(0), Date(1, 1, 1970));
  EXPECT_EQ(osDate(86400 * 365 - 1), Date(31, 12, 1970));
}

TEST(Date, TextFormsInAndOut) {
  EXPECT_STREQ(toCharPtr(Date(14, 12, 2026), 0x04), "14/12/2026");
  EXPECT_STREQ(toCharPtr(Date(14, 12, 2026), 0x06), "14/12/26");
  EXPECT_EQ(toCharPtr(kNull, 0x04), nullptr);
  // The high value has no text; pointer 1 marks it and must not be dereferenced, hence the
  // comparison by address.
  EXPECT_EQ(toCharPtr(kHigh, 0x04), reinterpret_cast<const char *>(1));
  EXPECT_EQ(text(toString(Date(1, 2, 2003), 0x04)), "01/02/2003");
  EXPECT_TRUE(toString(kNull, 0x04).isNull());
  EXPECT_EQ(Date("14/12/2026"), Date(14, 12, 2026));
  EXPECT_EQ(toDate(String("14/12/2026")), Date(14, 12, 2026));
  EXPECT_TRUE(Date("15/12").isNull());
  EXPECT_EQ(Date("NOW"), toDate(toTime(String("NOW"))));
  // The default format turns both directions to month first.
  Date::setFmt(1);
  EXPECT_EQ(Date("12/14/2026"), Date(14, 12, 2026));
  EXPECT_STREQ(toCharPtr(Date(14, 12, 2026), 0x04), "12/14/2026");
  Date::setFmt(0);
  EXPECT_EQ(Date::getFmt(), 0);
}

TEST(Date, NamesOfTheConfiguration) {
  EXPECT_EQ(text(Date(14, 12, 2026).dayOfWeekName()), "MONDAY");
  EXPECT_EQ(text(Date(14, 12, 2026).monthName()), "DECEMBER");
  EXPECT_EQ(text(toDate(-1).dayOfWeekName()), "SATURDAY");
  EXPECT_TRUE(kNull.dayOfWeekName().isNull());
  EXPECT_TRUE(kHigh.monthName().isNull());
}

TEST(Date, BufferFormIsByteExactAndSortsAsValues) {
  struct Case {
    Date d;
    unsigned char bytes[4];
  };
  // The image is big-endian with the sign bit flipped: 15688 is 0x3d48 and becomes 80 00 3d 48,
  // while -1 becomes 7f ff ff ff. Null is thus all zeros and sorts first bytewise.
  const Case cases[] = {
      {kNull, {0x00, 0x00, 0x00, 0x00}}, {toDate(-1), {0x7f, 0xff, 0xff, 0xff}},
      {toDate(0), {0x80, 0x00, 0x00, 0x00}}, {toDate(15688), {0x80, 0x00, 0x3d, 0x48}},
      {kHigh, {0xff, 0xff, 0xff, 0xff}},
  };
  std::vector<std::string> images;
  for (const Case &c : cases) {
    char buf[4];
    char *p = buf;
    c.d.store(p);
    EXPECT_EQ(p, buf + 4);
    EXPECT_EQ(memcmp(buf, c.bytes, 4), 0) << toInt(c.d);
    const char *q = buf;
    Date back;
    back.load(q);
    EXPECT_EQ(back, c.d);
    EXPECT_EQ(q, buf + 4);
    images.emplace_back(buf, 4);
  }
  // The cases are in value order; their images are in byte order.
  EXPECT_TRUE(std::is_sorted(images.begin(), images.end()));
  EXPECT_EQ(Date::storeLength(), 4);
}

TEST(Date, FileFormIsPlainBigEndian) {
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(toDate(-2).store(f), 0);
  EXPECT_EQ(toDate(15688).store(f), 0);
  // A stream that was just written must be repositioned before it is read.
  rewind(f);
  unsigned char bytes[8];
  ASSERT_EQ(fread(bytes, 1, 8, f), 8u);
  // The sign bit is not flipped here: -2 is stored as ff ff ff fe, so these bytes do not sort as
  // values and the two forms cannot be exchanged.
  const unsigned char want[8] = {0xff, 0xff, 0xff, 0xfe, 0x00, 0x00, 0x3d, 0x48};
  EXPECT_EQ(memcmp(bytes, want, 8), 0);
  rewind(f);
  Date a, b;
  a.load(f);
  b.load(f);
  EXPECT_EQ(a, toDate(-2));
  EXPECT_EQ(b, toDate(15688));
  fclose(f);
}

TEST(Date, ShortFormKeepsItsOwnLimits) {
  struct Case {
    Date in;
    unsigned char bytes[2];
    Date back;
  };
  // Two bytes with the sign bit flipped: 32765 is 0x7ffd and becomes ff fd. Days at or below
  // -32768 collapse to null and 32766 to high, so those do not read back as stored.
  const Case cases[] = {
      {kNull, {0x00, 0x00}, kNull},
      {toDate(-32768), {0x00, 0x00}, kNull},
      {toDate(-40000), {0x00, 0x00}, kNull},
      {toDate(-32767), {0x00, 0x01}, toDate(-32767)},
      {toDate(0), {0x80, 0x00}, toDate(0)},
      {toDate(32765), {0xff, 0xfd}, toDate(32765)},
      {toDate(32766), {0xff, 0xfe}, kHigh},
      {kHigh, {0xff, 0xfe}, kHigh},
  };
  for (const Case &c : cases) {
    char buf[2];
    char *p = buf;
    c.in.storeShort(p);
    EXPECT_EQ(p, buf + 2);
    EXPECT_EQ(memcmp(buf, c.bytes, 2), 0) << toInt(c.in);
    const char *q = buf;
    Date back;
    back.loadShort(q);
    EXPECT_EQ(back, c.back) << toInt(c.in);
  }
}
