/*
 * Checks the calendar, text, clock and saturating arithmetic functions against values worked out
 * apart from them. The calendar tests call checkYears, which walks whole years, takes each
 * expected day number from the Gregorian or Julian era helpers and compares both conversion
 * directions with it. Other tests use tables of inputs and results, and the last one feeds
 * generated texts to the readers. The century setting and the zone offset are fixed once per
 * process, so their tests run the checks in a child process and report through its exit code.
 */
#include "itypes/datemisc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Independent calendar arithmetic: days from a civil date by era counting,
// Gregorian (400-year eras of 146,097 days) or Julian (4-year eras of 1,461
// days), anchored on the system's day 0 (1 January 1984, Gregorian) and on
// 4 October 1582 (Julian), the day before day -146,540.
int64_t floorDivision(int64_t a, int64_t b) { return a / b - (a % b < 0); }

// Years start in March here, so the leap day is the last day of a year and month lengths follow
// the 153-days-per-5-months formula. 29 February 2000 becomes year 1999, era 4, yoe 399, doy 365
// and doe 146,096, the last day of its era. The result has an arbitrary origin, so only
// differences between two results mean anything.
int64_t gregorianDays(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  int64_t era = floorDivision(y, 400);
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe;
}

int64_t julianDays(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  int64_t era = floorDivision(y, 4);
  int64_t yoe = y - era * 4;
  // No yoe / 4 term is needed: the leap day closes the fourth year of an era, so it only shows up
  // as doy 365. 29 February 1500 gives yoe 3 and 3 * 365 + 365 = 1,460, the last day of the era.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  return era * 1461 + yoe * 365 + doy;
}

int64_t expectedGregorian(int64_t y, int64_t m, int64_t d) {
  return gregorianDays(y, m, d) - gregorianDays(1984, 1, 1);
}

// The Julian count has its own origin, so it is tied to the day numbers at 4 October 1582, which
// must come out as -146,541.
int64_t expectedJulian(int64_t y, int64_t m, int64_t d) {
  return julianDays(y, m, d) - julianDays(1582, 10, 4) + (GREGORIAN_START - 1);
}

bool gregorianLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// Years are counted with a year 0, which is a leap year, as are -4 and -8.
bool julianLeap(int64_t y) { return floorDivision(y, 4) * 4 == y; }

// m must be 1 to 12, since it indexes the table directly.
int32_t monthLength(int32_t m, bool leap) {
  static const int32_t lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap ? 29 : lengths[m - 1];
}

struct Dmy {
  int32_t d, m, y;
};

Dmy split(int32_t n) {
  Dmy r{};
  _date_to_dmy(n, &r.d, &r.m, &r.y);
  return r;
}

// Walks every day of the years [from, to] and checks both directions and
// that the day after each month's end is refused.
void checkYears(int32_t from, int32_t to, bool gregorian) {
  // A failed ASSERT leaves only this function, so a test still goes on to its next range.
  for (int32_t y = from; y <= to; ++y) {
    bool leap = gregorian ? gregorianLeap(y) : julianLeap(y);
    for (int32_t m = 1; m <= 12; ++m) {
      int32_t len = monthLength(m, leap);
      for (int32_t d = 1; d <= len; ++d) {
        int64_t want = gregorian ? expectedGregorian(y, m, d) : expectedJulian(y, m, d);
        ASSERT_EQ(_dmy_to_date(d, m, y), want) << d << "/" << m << "/" << y;
        Dmy back = split(static_cast<int32_t>(want));
        ASSERT_TRUE(back.d == d && back.m == m && back.y == y) << d << "/" << m << "/" << y;
      }
      // Months of 31 days are left out because day 32 gives the high value instead of null.
      if (len < 31) {
        ASSERT_EQ(_dmy_to_date(len + 1, m, y), INT32_MIN) << m << "/" << y;
      }
    }
  }
}

}  // namespace

// 1583 is the first wholly Gregorian year, and the first range spans more than one 400-year cycle.
// The others cover the step to five-digit years and the upper limit of 142,000.
TEST(Calendar, GregorianRangeAgreesWithIndependentArithmetic) {
  checkYears(1583, 2600, true);
  checkYears(9990, 10010, true);
  checkYears(141990, 142000, true);
}

// Stops at 1581 because 1582 mixes both calendars and has its own test. The ranges cross year 0
// and touch the lower limit of -100,000.
TEST(Calendar, JulianSpanAgreesWithIndependentArithmetic) {
  checkYears(-4800, 1581, false);
  checkYears(-100000, -99990, false);
}

TEST(Calendar, TheGapOfOctober1582) {
  EXPECT_EQ(_dmy_to_date(15, 10, 1582), GREGORIAN_START);
  EXPECT_EQ(_dmy_to_date(4, 10, 1582), GREGORIAN_START - 1);
  for (int32_t d = 5; d <= 14; ++d) EXPECT_EQ(_dmy_to_date(d, 10, 1582), INT32_MIN) << d;
  Dmy first = split(GREGORIAN_START);
  EXPECT_TRUE(first.d == 15 && first.m == 10 && first.y == 1582);
  Dmy last = split(GREGORIAN_START - 1);
  EXPECT_TRUE(last.d == 4 && last.m == 10 && last.y == 1582);
  // The rest of 1582 runs on without a break.
  EXPECT_EQ(_dmy_to_date(31, 12, 1582) + 1, _dmy_to_date(1, 1, 1583));
  EXPECT_EQ(_dmy_to_date(1, 10, 1582) + 3, GREGORIAN_START - 1);
}

TEST(Calendar, LeapYearsAndInvalidDays) {
  struct Case {
    int32_t d, m, y, want;
  };
  // Day 5,903 is 16 * 365 days plus the 4 leap days of 1984 to 1996, plus 59 for 29 February.
  // Values too small or missing from the calendar give null, values too large the high value.
  const Case cases[] = {
      {1, 1, 1984, 0},           {31, 12, 1983, -1},
      {29, 2, 1900, INT32_MIN},  {29, 2, 2000, 5903},
      {29, 2, 2100, INT32_MIN},  {31, 2, 2024, INT32_MIN},
      {32, 1, 1990, INT32_MAX},  {1, 13, 1990, INT32_MAX},
      {0, 1, 1990, INT32_MIN},   {1, 0, 1990, INT32_MIN},
      {-5, 1, 1990, INT32_MIN},  {1, 1, -100001, INT32_MIN},
      {1, 1, 142001, INT32_MAX},
  };
  for (const Case &c : cases)
    EXPECT_EQ(_dmy_to_date(c.d, c.m, c.y), c.want) << c.d << "/" << c.m << "/" << c.y;
  // 1500 is a leap year of the Julian calendar.
  EXPECT_EQ(_dmy_to_date(29, 2, 1500) + 1, _dmy_to_date(1, 3, 1500));
  EXPECT_EQ(_dmy_to_date(29, 2, 2000), expectedGregorian(2000, 2, 29));
}

TEST(Calendar, NullAndHighValueSplitIntoThemselves) {
  for (int32_t v : {INT32_MIN, INT32_MAX}) {
    Dmy r = split(v);
    EXPECT_TRUE(r.d == v && r.m == v && r.y == v);
    int32_t d, h, m, s;
    _time_to_dhms(v, &d, &h, &m, &s);
    EXPECT_TRUE(d == v && h == v && m == v && s == v);
  }
}

// The pattern expects one condition that names the three pointers, followed by the source path, so
// a change to that check must be matched here.
TEST(CalendarDeathTest, NullOutputPointerStopsTheProcess) {
  int32_t d, m;
  EXPECT_DEATH(_date_to_dmy(0, &d, &m, nullptr), "day != \\(0\\) && month != \\(0\\) && year != \\(0\\).*itypes/datemisc");
}

TEST(DateText, ReadsFieldsInBothOrders) {
  struct Case {
    const char *text;
    int32_t fmt;
    int32_t d, m, y;  // y 0: null expected
  };
  // Surplus digits of a day or month field are dropped, so "123/115/1999" reads as 12/11/1999. A
  // three-digit year is taken literally: "026" is year 26 and gets no century.
  const Case cases[] = {
      {"14/12/2026", 0, 14, 12, 2026}, {"12/14/2026", 1, 14, 12, 2026},
      {"14122026", 0, 14, 12, 2026},   {"1/2/1999", 0, 1, 2, 1999},
      {"123/115/1999", 0, 12, 11, 1999},   {"15/12/026", 0, 15, 12, 26},
      {"15/12", 0, 0, 0, 0},           {"31/02/2024", 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    int32_t want = c.y == 0 ? INT32_MIN : _dmy_to_date(c.d, c.m, c.y);
    EXPECT_EQ(_str_to_date(c.text, c.fmt), want) << c.text;
  }
  EXPECT_EQ(_str_to_date(nullptr, 0), INT32_MIN);
  EXPECT_EQ(_str_to_date("", 0), INT32_MIN);
  EXPECT_EQ(_str_to_date("1/13/2000", 0), INT32_MAX);
  EXPECT_EQ(_str_to_date(reinterpret_cast<const char *>(1), 0), INT32_MAX);
  EXPECT_EQ(_str_to_date("NOW", 0), _osdate_to_date(_osTime()));
}

// Two-digit years: CENTURY_WRAP is read once per process, so each setting is
// checked in a fresh process.
TEST(DateTextDeathTest, TwoDigitYearsWrapAtTheConfiguredYear) {
  // The threadsafe style starts the test program anew for each death test, so the setting is read
  // afresh and the setenv calls never touch the parent's environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [](const char *wrap) {
    if (wrap) setenv("CENTURY_WRAP", wrap, 1); else unsetenv("CENTURY_WRAP");
    // With wrap year 2046 the two-digit years cover 1947 to 2046: 46 gives 2046, but 47 falls back
    // to 1947. Without separators a missing year reads as 00, so "1512" is 15 December 2000, while
    // "15/12" is null.
    bool ok = _str_to_date("29/02/24", 0) == _dmy_to_date(29, 2, 2024) &&
              _str_to_date("290224", 0) == _dmy_to_date(29, 2, 2024) &&
              _str_to_date("1512", 0) == _dmy_to_date(15, 12, 2000) &&
              _str_to_date("1/1/45", 0) == _dmy_to_date(1, 1, 2045) &&
              _str_to_date("1/1/46", 0) == _dmy_to_date(1, 1, 2046) &&
              _str_to_date("1/1/47", 0) == _dmy_to_date(1, 1, 1947);
    exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(run("2046"), testing::ExitedWithCode(0), "");
  // Unset, the wrap year is the current year + 20.
  int32_t d, m, y;
  _date_to_dmy(_osdate_to_date(_osTime()), &d, &m, &y);
  // The expectations in run assume wrap year 2046, which the default yields only while the current
  // year is 2026.
  if (y == 2026) {
    EXPECT_EXIT(run(nullptr), testing::ExitedWithCode(0), "");
  }
  // A wrap year of 1830 covers 1731 to 1830, which shows that the century comes from the setting
  // and is not tied to 1900 or 2000.
  auto other = [] {
    setenv("CENTURY_WRAP", "1830", 1);
    exit(_str_to_date("1/1/30", 0) == _dmy_to_date(1, 1, 1830) &&
                 _str_to_date("1/1/31", 0) == _dmy_to_date(1, 1, 1731)
             ? 0
             : 1);
  };
  EXPECT_EXIT(other(), testing::ExitedWithCode(0), "");
}

TEST(DateText, WritesThePartsTheFlagsAskFor) {
  int32_t day = _dmy_to_date(14, 12, 2026);
  struct Case {
    int32_t flags;
    const char *want;
  };
  const Case cases[] = {
      {0x04, "14/12/2026"},        {0x06, "14/12/26"},
      {0x00, "14122026"},          {0x05, "12/14/2026"},
      {0x0c, "MON/12/2026"},       {0x14, "MONDAY/12/2026"},
      {0x24, "14/DEC/2026"},       {0x44, "14/DECEMBER/2026"},
      {0x55, "DECEMBER/MONDAY/2026"},
  };
  // Larger than DATE_STR_SIZE because names need more room: "DECEMBER/MONDAY/2026" alone has 20
  // characters.
  char buf[64];
  for (const Case &c : cases) EXPECT_STREQ(_date_to_str(day, buf, sizeof buf, c.flags), c.want) << c.flags;
  EXPECT_EQ(_date_to_str(INT32_MIN, buf, sizeof buf, 0), nullptr);
  EXPECT_EQ(_date_to_str(INT32_MAX, buf, sizeof buf, 0), reinterpret_cast<char *>(1));
  EXPECT_STREQ(_date_to_str(_dmy_to_date(5, 3, 2003), buf, sizeof buf, 0x06), "05/03/03");
}

TEST(DateText, OutputIsCutToTheBuffer) {
  char buf[8];
  memset(buf, 'x', sizeof buf);
  // A size of 6 leaves five characters and the NUL in buf[5]; the 'x' in buf[6] proves that
  // nothing is written past the given size.
  EXPECT_STREQ(_date_to_str(_dmy_to_date(14, 12, 2026), buf, 6, 0x44), "14/DE");
  EXPECT_EQ(buf[6], 'x');
}

TEST(TimeParts, FloorDivisionForNegativeTimes) {
  struct Case {
    int32_t t, d, h, m, s;
  };
  // -86,401 is -2 * 86,400 + 86,399, hence day -2 at 23:59:59; truncating division would give day
  // -1 and negative parts.
  const Case cases[] = {
      {0, 0, 0, 0, 0},        {45045, 0, 12, 30, 45}, {86399, 0, 23, 59, 59},
      {86400, 1, 0, 0, 0},    {-1, -1, 23, 59, 59},   {-86400, -1, 0, 0, 0},
      {-86401, -2, 23, 59, 59},
  };
  for (const Case &c : cases) {
    int32_t d, h, m, s;
    _time_to_dhms(c.t, &d, &h, &m, &s);
    EXPECT_TRUE(d == c.d && h == c.h && m == c.m && s == c.s) << c.t;
  }
}

TEST(TimeParts, BuildingSaturates) {
  EXPECT_EQ(_dhms_to_time(1, 2, 3, 4), 86400 + 7200 + 180 + 4);
  EXPECT_EQ(_dhms_to_time(0, 0, 0, INT32_MAX), INT32_MAX);
  EXPECT_EQ(_dhms_to_time(0, 0, 0, INT32_MIN), INT32_MIN);
  // 30,000 days are 2,592,000,000 seconds, above the 32-bit limit of 2,147,483,647, so a single
  // part can already saturate.
  EXPECT_EQ(_dhms_to_time(30000, 0, 0, 0), INT32_MAX);
  EXPECT_EQ(_dhms_to_time(-30000, 0, 0, 0), INT32_MIN);
  EXPECT_EQ(_dhms_to_time(0, 1000000, 0, 0), INT32_MAX);
  EXPECT_EQ(_dhms_to_time(0, 0, -40000000, 0), INT32_MIN);
  // Each part fits, the sum does not.
  EXPECT_EQ(_dhms_to_time(24000, 596000, 0, 0), INT32_MAX);
  EXPECT_EQ(_dhms_to_time(-24000, -596000, 0, 0), INT32_MIN);
}

TEST(TimeText, ReadsFieldsAndRefusesOthers) {
  struct Case {
    const char *text;
    int32_t want;
  };
  // Without a colon after the days, the first five digits are the day field: "0000201:00:00" is
  // day 00002 and 01:00:00.
  const Case cases[] = {
      {"12:30", 45000},        {"1230", 45000},           {"123045", 45045},
      {"12:30:45", 45045},     {"12", -1},                {"12:30:45 PM", -1},
      {"12:30 PM", -1},        {"00002:01:00:00", 2 * 86400 + 3600},
      {"0000201:00:00", 2 * 86400 + 3600},                {"", INT32_MIN},
  };
  for (const Case &c : cases) EXPECT_EQ(_str_to_time(c.text), c.want) << c.text;
  EXPECT_EQ(_str_to_time(nullptr), INT32_MIN);
  EXPECT_EQ(_str_to_time(reinterpret_cast<const char *>(1)), INT32_MAX);
  // The clock may tick between the two readings, so "NOW" is allowed to be up to two seconds
  // later.
  int32_t before = _ostime_to_time(_osTime());
  int32_t now = _str_to_time("NOW");
  EXPECT_GE(now, before);
  EXPECT_LE(now, before + 2);
}

TEST(TimeText, WritesHourMinuteAndSecond) {
  char buf[TIME_STR_SIZE];
  EXPECT_STREQ(_time_to_str(9 * 3600 + 5 * 60 + 30, buf, 0x06), "09:05:30");
  EXPECT_STREQ(_time_to_str(9 * 3600 + 5 * 60 + 30, buf, 0x00), "0905");
  EXPECT_STREQ(_time_to_str(9 * 3600 + 5 * 60 + 30, buf, 0x02), "09:05");
  // The day is left out of the text, so -1 prints as the last second of a day.
  EXPECT_STREQ(_time_to_str(-1, buf, 0x06), "23:59:59");
  EXPECT_EQ(_time_to_str(INT32_MIN, buf, 0), nullptr);
  EXPECT_EQ(_time_to_str(INT32_MAX, buf, 0), reinterpret_cast<char *>(1));
}

TEST(OsClock, EpochsAndThe2052Limit) {
  EXPECT_EQ(_date_to_osdate(0), 441763200);
  EXPECT_EQ(_osdate_to_date(441763200), 0);
  EXPECT_EQ(_osdate_to_date(0), -5113);
  // A second before 1970 is still 31 December 1969.
  EXPECT_EQ(_osdate_to_date(-1), -5114);
  EXPECT_EQ(_ostime_to_time(441763200), 0);
  EXPECT_EQ(_time_to_ostime(0), 441763200);
  // The last second that a Time holds, then saturation instead of wrapping.
  time_t last = time_t{441763200} + INT32_MAX - 1;
  EXPECT_EQ(_ostime_to_time(last), INT32_MAX - 1);
  // INT32_MAX is itself the high value, so the largest ordinary Time is one below it.
  EXPECT_EQ(_ostime_to_time(last + 1), INT32_MAX);
  EXPECT_EQ(_ostime_to_time(last + 1000000), INT32_MAX);
  EXPECT_EQ(_ostime_to_time(time_t{441763200} + INT32_MIN - 5), INT32_MIN);
  EXPECT_EQ(_osdate_to_date(time_t{1} << 50), INT32_MAX);
}

TEST(OsClockDeathTest, ZoneOffsetIsAddedToOsSeconds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    // In a POSIX TZ text the sign counts west of UTC, so "ZZZ-3" is three hours east and 1,000
    // becomes 11,800.
    setenv("TZ", "ZZZ-3", 1);
    exit(_osTimeZoneAdj(1000) == 1000 + 3 * 3600 ? 0 : 1);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

TEST(AbsorbArithmetic, SpecialValuesWinAndOverflowClamps) {
  EXPECT_EQ(absorbAdd(INT32_MAX, -INT32_MAX), INT32_MAX);
  EXPECT_EQ(absorbAdd(INT32_MIN, 5), INT32_MIN);
  EXPECT_EQ(absorbAdd(5, INT32_MAX), INT32_MAX);
  EXPECT_EQ(absorbAdd(2147483000, 1000), INT32_MAX);
  // A null right operand is returned as it is, not negated into the high value.
  EXPECT_EQ(absorbSub(5, INT32_MIN), INT32_MIN);
  EXPECT_EQ(absorbSub(-2147483000, 1000), INT32_MIN);
  EXPECT_EQ(absorbSub(7, 10), -3);
  EXPECT_EQ(absorbMult(INT32_MIN, -1), INT32_MIN);
  EXPECT_EQ(absorbMult(INT32_MAX, 0), INT32_MAX);
  EXPECT_EQ(absorbMult(100000, 100000), INT32_MAX);
  EXPECT_EQ(absorbDiv(INT32_MIN, -1), INT32_MIN);
  EXPECT_EQ(absorbDiv(7, 0), INT32_MAX);
  // absorbDiv truncates toward zero, unlike floorDiv, which would give -4.
  EXPECT_EQ(absorbDiv(-7, 2), -3);
}

TEST(CalendarText, ArbitraryTextsGiveValidDaysOrSpecialValues) {
  // Texts from clients: whatever they hold, the readers stay inside them and
  // give null, the high value, -1 or a value that converts back cleanly.
  const char alphabet[] = "0123456789/: -+NOWPMx";
  // The fixed seed makes each run produce the same texts, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  char buf[DATE_STR_SIZE];
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    size_t len = next() % 16;
    for (size_t k = 0; k < len; ++k) text += alphabet[(next() >> 16) % (sizeof alphabet - 1)];
    int32_t n = _str_to_date(text.c_str(), static_cast<int32_t>(next() & 1));
    if (n != INT32_MIN && n != INT32_MAX) {
      Dmy r = split(n);
      ASSERT_EQ(_dmy_to_date(r.d, r.m, r.y), n) << text;
      ASSERT_NE(_date_to_str(n, buf, sizeof buf, 0x04), nullptr);
    }
    int32_t t = _str_to_time(text.c_str());
    // -1 is not filtered out: it is also a valid Time and must print.
    if (t != INT32_MIN && t != INT32_MAX) {
      char tbuf[TIME_STR_SIZE];
      ASSERT_NE(_time_to_str(t, tbuf, 0x06), nullptr);
    }
  }
}
