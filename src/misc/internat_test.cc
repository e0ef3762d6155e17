#include "misc/internat.h"

#include <gtest/gtest.h>

#include <string>

#include "itypes/string.h"

TEST(Internat, BuiltInDefaults) {
  EXPECT_EQ(decPoint(), '.');
  EXPECT_EQ(thousandSep(), ',');
  const char *days[] = {"SUNDAY", "MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY"};
  for (int32_t d = 0; d < 7; ++d) EXPECT_EQ(std::string(toCharPtr(dayOfWeekName(d))), days[d]);
  EXPECT_EQ(std::string(toCharPtr(monthName(0))), "JANUARY");
  EXPECT_EQ(std::string(toCharPtr(monthName(11))), "DECEMBER");
}

TEST(Internat, NamesOutOfRangeAreNull) {
  for (int32_t d : {-1, 7, INT32_MIN, INT32_MAX}) EXPECT_TRUE(dayOfWeekName(d).isNull()) << d;
  for (int32_t m : {-1, 12, INT32_MIN}) EXPECT_TRUE(monthName(m).isNull()) << m;
}

TEST(Internat, DateFormatFlagIsKept) {
  int32_t before = dateFmt();
  EXPECT_EQ(before, 0);
  dateFmt(1);
  EXPECT_EQ(dateFmt(), 1);
  dateFmt(before);
}
