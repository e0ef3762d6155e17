/*
 * Checks that format() replaces the words of a mask and copies other text, for a plain Date and
 * for a Time, which adds the clock words. The result lives in one static string that the next call
 * overwrites, so each is compared or copied before format() runs again.
 */
#include <gtest/gtest.h>

#include <string>

#include "itypes/date.h"
#include "itypes/string.h"
#include "itypes/time.h"

TEST(DateMask, WordsNamesAndCase) {
  Date d(14, 12, 2026);
  struct Case {
    const char *mask, *want;
  };
  // In the second case the backslash copies the first D as it stands, and the D left over matches
  // no word: hence 14DD.
  const Case cases[] = {
      {"DAY, DD Month YYYY", "MONDAY, 14 December 2026"},
      {"dd\\DD", "14DD"},
      {"day dy Dy DY", "monday mon Mon MON"},
      {"MONTH Mon mon mM", "DECEMBER Dec dec 12"},
      {"YYYYYY/YYYY/YY", "002026/2026/26"},
      {"QUART WNUM YDAY", "4 050 347"},
      {"DN.MM", "14.12"},
      {"DDD", "15688"},
      // Time words mean nothing to a plain date.
      {"HH:MI:SS AM", "HH:MI:SS AM"},
      {"Hello, \\world", "Hello, world"},
      {"trailing \\", "trailing "},
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_STREQ(d.format(c.mask), c.want) << c.mask;
  // DN has width 0 and prints 5 unpadded, while MM pads to 01.
  EXPECT_STREQ(Date(5, 1, 2003).format("DN/MM/YY"), "5/01/03");
  EXPECT_STREQ(d.format(String("DD.MM.YYYY")), "14.12.2026");
  EXPECT_EQ(Date().format("DD"), nullptr);
  EXPECT_EQ(toDate(INT32_MAX).format("DD"), reinterpret_cast<const char *>(1));
}

TEST(DateMask, TimeWordsAndTheDateOfTheTime) {
  Time t = toTime(toInt(toTime(Date(14, 12, 2026))) + 13 * 3600 + 5 * 60 + 9);
  struct Case {
    const char *mask, *want;
  };
  // SSS, MIN and HHH are totals since day 0: 15688 * 86400 + 47109 = 1355490309, and 22591505 is
  // that divided by 60.
  const Case cases[] = {
      {"DD/MM/YY HH:MI:SS", "14/12/26 13:05:09"},
      {"H12:MI am", "01:05 pm"},
      {"h12 AM Am", "01 PM Pm"},
      {"SSS MIN HHH", "1355490309 22591505 376525"},
      {"DDD", "15688"},
  };
  for (const Case &c : cases) EXPECT_STREQ(t.format(c.mask), c.want) << c.mask;
  // H12 subtracts 12 only from hours above 12, so noon stays 12 and midnight is 00.
  EXPECT_STREQ(toTime(11 * 3600).format("H12 AM"), "11 AM");
  EXPECT_STREQ(toTime(12 * 3600).format("H12 AM"), "12 PM");
  EXPECT_STREQ(toTime(0).format("H12 AM"), "00 AM");
  // A second before day 0 is the last second of 31 December 1983.
  EXPECT_STREQ(toTime(-1).format("DD/MM/YYYY HH:MI:SS"), "31/12/1983 23:59:59");
  EXPECT_EQ(Time().format("HH"), nullptr);
  EXPECT_EQ(toTime(INT32_MAX).format("HH"), reinterpret_cast<const char *>(1));
}

TEST(DateMask, LongMasksAreNotCut) {
  std::string mask, want;
  for (int i = 0; i < 400; ++i) {
    mask += "MONTH ";
    want += "DECEMBER ";
  }
  EXPECT_EQ(std::string(Date(14, 12, 2026).format(mask.c_str())), want);
}
