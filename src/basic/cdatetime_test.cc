/*
 * Checks the date and time conversions against fixed day numbers and two-second counts, in both
 * directions. The date tests share a fixture because the day or month order is process-wide state
 * that SetDateFmt changes. Results that depend on the clock are compared with a second reading, a
 * range or a text length. The two text helpers turn the caller-supplied buffer into a std::string
 * so that cases can be compared by value.
 */
#include "basic/cdatetime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "basic/conv.h"

namespace {

std::string dateText(DATE d, int32_t flags) {
  char buf[C_DATE_TEXT_SIZE];
  // The filler is not NUL, so a conversion that forgets its terminator shows up as trailing z's
  // instead of passing by luck.
  memset(buf, 'z', sizeof buf);
  return DToStr(d, buf, flags);
}

std::string timeText(TIME t, int32_t flags) {
  char buf[C_TIME_TEXT_SIZE];
  memset(buf, 'z', sizeof buf);
  return TToStr(t, buf, flags);
}

// Restores the day-first order whatever a test leaves behind.
class CDate : public testing::Test {
 protected:
  // The order outlives a test object, so without this a month-first test would change how later
  // tests read 14/12/2026.
  void TearDown() override { SetDateFmt(0); }
};

TEST_F(CDate, TextsToDatesKeepNullHighAndToday) {
  EXPECT_EQ(StrToD(nullptr), -32768);
  EXPECT_EQ(StrToD(""), -32768);
  EXPECT_EQ(StrToD(C_HIGH_TEXT), 32766);
  EXPECT_EQ(StrToD("(high value)"), 32766);
  EXPECT_EQ(StrToD("TODAY"), Today());
  EXPECT_EQ(StrNXToD("TODAY"), 32767);
  // 42 years from 1984 are 15330 days plus 11 leap days, and 14 December is 347 days into 2026:
  // 15341 + 347 = 15688.
  EXPECT_EQ(StrNXToD("14/12/2026"), 15688);
  EXPECT_EQ(StrToD("14/12/2026"), 15688);
  EXPECT_EQ(StrToD("01/01/1984"), 0);
  EXPECT_EQ(StrToD("31/12/2200"), 32766);   // beyond the short range: the high value
  EXPECT_EQ(StrToD("01/01/1800"), -32768);  // below it: null
  SetDateFmt(1);
  EXPECT_EQ(StrToD("12/14/2026"), 15688);
}

TEST_F(CDate, DatesToTexts) {
  struct Case {
    DATE d;
    int32_t fmt, flags;
    const char *text;
  } cases[] = {
      {15688, 0, 0x01, "14/12/26"},       {15688, 0, 0x03, "14/12/2026"}, {15688, 1, 0x03, "12/14/2026"},
      {15688, 0, 0x00, "141226"},         {32766, 0, 0x00, "(high value)"}, {-32768, 0, 0x00, ""},
      {32767, 0, 0x40, "TODAY"},
  };
  for (const Case &c : cases) {
    // Set for each row, since the order is not part of the flags and the previous row's value
    // would otherwise stay.
    SetDateFmt(c.fmt);
    EXPECT_EQ(dateText(c.d, c.flags), c.text) << c.d << " " << c.flags;
  }
  SetDateFmt(0);
  // Without flag 0x40 the symbol is not spelled out but written as the current date.
  EXPECT_EQ(dateText(32767, 0x03), dateText(Today(), 0x03));
  // The high value survives a round trip, because its text is one that StrToD recognises.
  EXPECT_EQ(StrToD(dateText(32766, 0).c_str()), 32766);
  // The longest names fit the documented room.
  EXPECT_LT(dateText(15688, 0x2b).size(), C_DATE_TEXT_SIZE);
}

TEST_F(CDate, CalendarParts) {
  int16_t d = 0, m = 0, y = 0;
  DToDMY(15688, &d, &m, &y);
  EXPECT_EQ(d, 14);
  EXPECT_EQ(m, 12);
  EXPECT_EQ(y, 2026);
  // A caller may pass null for parts it does not want.
  DToDMY(15688, nullptr, nullptr, nullptr);
  EXPECT_EQ(Day(15688), 14);
  EXPECT_EQ(Month(15688), 12);
  EXPECT_EQ(Year(15688), 2026);
  EXPECT_EQ(DMYToD(14, 12, 2026), 15688);
  EXPECT_EQ(DMYToD(1, 1, 2200), 32766);
  // A day that the month does not have gives null, while a valid date past the range, as above,
  // gives the high value.
  EXPECT_EQ(DMYToD(31, 2, 2000), -32768);
  // The setting is reduced to 0 or 1, so 5 is stored and returned as 1.
  EXPECT_EQ(SetDateFmt(5), 1);
  EXPECT_EQ(GetDateFmt(), 1);
}

TEST_F(CDate, Names) {
  EXPECT_STREQ(DayName(0), DayName(7));
  // The remainder is taken as non-negative: -1 is the day before Sunday, the same as 6.
  EXPECT_STREQ(DayName(-1), DayName(6));
  ASSERT_NE(MonthName(1), nullptr);
  ASSERT_NE(MonthName(12), nullptr);
  // Month m is the m-th name: January first, December last.
  EXPECT_STREQ(MonthName(1), "JANUARY");
  EXPECT_STREQ(MonthName(2), "FEBRUARY");
  EXPECT_STREQ(MonthName(12), "DECEMBER");
  EXPECT_EQ(MonthName(0), nullptr);
  EXPECT_EQ(MonthName(13), nullptr);
}

TEST(CTime, TextsToTimes) {
  struct Case {
    const char *text;
    TIME t;
  } cases[] = {
      {nullptr, 0},        {"", 0},              {"(high value)", 43200}, {"12:30", 22501},
      {"1230", 22501},     {"123045", 22523},    {"12:30:45", 22523},     {"01:00:05 PM", 23403},
      {"01:00 PM", 23401}, {"12:30 PM", 22501},  {"00:00", 1},            {"23:59:59", 43200},
      // out of the clock: refused rather than wrapped or above the high value
      {"24:00", 0},        {"99:99", 0},         {"12:60", 0},            {"12:30:60", 0},
      {"13:00 PM", 0},     {"7", 12601},
  };
  // 12:30:45 is 45045 seconds, halved to 22522 and one added: 22523. The odd second is lost, which
  // is why 22523 is written back as 12:30:44 in the next test.
  for (const Case &c : cases) EXPECT_EQ(StrToT(c.text), c.t) << (c.text ? c.text : "NULL");
  // Kept out of the table because its failure message would print the text and so read through the
  // pointer value 1.
  EXPECT_EQ(StrToT(C_HIGH_TEXT), 43200);
  EXPECT_EQ(StrNXToT("HOUR"), 65535);
  EXPECT_EQ(StrNXToT("12:30"), 22501);
  TIME now = StrToT("HOUR");
  EXPECT_GE(now, 1);
  EXPECT_LE(now, 43200);
}

TEST(CTime, TimesToTexts) {
  struct Case {
    TIME t;
    int32_t flags;
    const char *text;
  } cases[] = {
      {22501, 0x01, "12:30"},     {22501, 0x03, "12:30:00"},     {22501, 0x05, "12:30 AM"},
      {43200, 0x07, "11:59:58 PM"}, {22501, 0x00, "1230"},       {22523, 0x02, "123044"},
      {0, 0x01, ""},              {43201, 0x01, ""},             {65535, 0x40, "HOUR"},
      {1, 0x05, "00:00 AM"},
  };
  for (const Case &c : cases) EXPECT_EQ(timeText(c.t, c.flags), c.text) << c.t << " " << c.flags;
  // Without 0x40 the symbol becomes the current time, whose digits vary, so only the length of
  // hh:mm is checked.
  EXPECT_EQ(timeText(65535, 0x01).size(), 5u);
}

TEST(CTime, TwoCharInt) {
  const char *text = "123";
  const char *p = text;
  EXPECT_EQ(two_char_int(&p), 12);
  // The pointer moves by the digits actually read: two, then one, then none at the end of the
  // text.
  EXPECT_EQ(p, text + 2);
  EXPECT_EQ(two_char_int(&p), 3);
  EXPECT_EQ(two_char_int(&p), 0);
  EXPECT_EQ(p, text + 3);
}

}  // namespace
