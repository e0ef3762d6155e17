/*
 * Checks number texts character by character against literal strings, mostly through tables of
 * cases. longText gives longToStr the terminated buffer it needs, while the other functions write
 * straight into local buffers. A bad base or kind is checked with a death test, which lets the
 * process under test stop without ending the run.
 */
#include "misc/numtext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// longToStr writes no NUL and returns a pointer into buf, so the end is terminated first and the
// text copied into a string before buf goes.
std::string longText(int32_t v, int32_t base) {
  char buf[40];
  char *end = buf + sizeof buf - 1;
  *end = '\0';
  return longToStr(v, end, base);
}

TEST(NumTextTest, LongToStrWritesBackwardsInAnyBase) {
  const struct {
    int32_t v, base;
    const char *expected;
  } cases[] = {
      {0, 10, "0"},          {255, 16, "ff"},          {-1, 16, "ffffffff"}, {-1, -16, "-1"},
      {5, 2, "101"},         {-42, -10, "-42"},        {INT32_MIN, -10, ""}, {INT32_MIN, -16, "-80000000"},
      {INT32_MIN, 10, "2147483648"}, {INT32_MAX, -10, "2147483647"},
  };
  for (const auto &c : cases) EXPECT_EQ(longText(c.v, c.base), c.expected) << c.v << " base " << c.base;
  char buf[4];
  EXPECT_DEATH(longToStr(1, buf + 3, 1), "radix >= 2");
}

TEST(NumTextTest, PlainTypesKeepTheirNullAndHighValues) {
  char buf[NUMTEXT_SIZE];
  IToStr(-32768, buf);
  EXPECT_STREQ(buf, "");
  IToStr(32767, buf);
  EXPECT_STREQ(buf, "(high value)");
  IToStr(-12, buf);
  EXPECT_STREQ(buf, "-12");
  LToStr(INT32_MIN, buf);
  EXPECT_STREQ(buf, "");
  LToStr(INT32_MAX, buf);
  EXPECT_STREQ(buf, "(high value)");
  LToStr(-32768, buf);
  EXPECT_STREQ(buf, "-32768");
  FToStr(-1e50, buf);
  EXPECT_STREQ(buf, "");
  FToStr(1e50, buf);
  EXPECT_STREQ(buf, "(high value)");
  FToStr(1e16, buf);
  EXPECT_STREQ(buf, "(Overflow)");
  // Doubles just below 1e16 lie 2 apart, so this is the largest magnitude still printed; with its
  // sign it takes 17 characters.
  FToStr(-9999999999999998.0, buf);
  EXPECT_STREQ(buf, "-9999999999999998");
  FToStr(2.6, buf);
  EXPECT_STREQ(buf, "3");
}

TEST(NumTextTest, FmtFloatIsTheGeneralFormInAField) {
  const struct {
    double x;
    int32_t width;
    const char *expected;
  } cases[] = {
      {3.14159265, 6, "3.1416"}, {100.2, 4, " 100"}, {9.96, 3, " 10"}, {-1e50, 6, ""},
      {1e20, 13, "1.0000000e+20"}, {0.5, 7, "    0.5"},
  };
  // 9.96 in three characters rounds up to 10 and is padded with one space; 1e20 in thirteen has
  // room for seven decimals.
  for (const auto &c : cases) {
    char buf[32];
    FmtFloat(buf, sizeof buf, c.x, c.width);
    EXPECT_STREQ(buf, c.expected) << c.x;
  }
  char small[4];
  FmtFloat(small, sizeof small, 3.14159265, 6);
  EXPECT_STREQ(small, "3.1");
}

TEST(NumTextTest, FloatToStrSpecialValues) {
  char buf[FLOAT_TEXT_SIZE];
  for (int32_t kind = 0; kind < 3; ++kind) {
    floatToStr(-1e50, buf, 7, kind);
    EXPECT_STREQ(buf, "");
    floatToStr(1e50, buf, 7, kind);
    EXPECT_STREQ(buf, "(high value)");
    floatToStr(-1.0 / 0.0, buf, 7, kind);
    EXPECT_STREQ(buf, "-inf");
  }
  // 'g' whose exponent form has no room for a point keeps one digit.
  floatToStr(1e20, buf, 4, 2);
  // The decimals are max(4 - 6, 0) = 0, and the five characters still exceed the room of 4.
  EXPECT_STREQ(buf, "1e+20");
  EXPECT_DEATH(floatToStr(1.0, buf, 2, 3), "pbuff != \\(0\\)");
}

TEST(NumTextTest, FmtNumLaysOutImpliedDecimals) {
  const struct {
    const char *digits;
    int32_t width, dec;
    bool group;
    const char *expected;
  } cases[] = {
      {"12345", 0, 2, false, "123.45"},
      {"12345", 7, 0, true, " 12,345"},
      {"1234567", 0, 0, true, "1,234,567"},
      {"-5", 0, 2, false, "-0.05"},
      {"5", 0, 3, false, "0.005"},
      {"  +12", 0, 1, false, "  +1.2"},
      {"12345", 3, 0, false, "345"},
      {"", 3, 0, false, "   "},
      {"123", 0, -4, false, "123"},
  };
  // With width 0, "-5" and two decimals take five characters: 5, a filling 0, the point, a leading
  // 0 and the sign.
  for (const auto &c : cases) {
    char buf[FMTNUM_SIZE];
    FmtNum(buf, c.digits, c.width, c.dec, c.group);
    EXPECT_STREQ(buf, c.expected) << c.digits << " " << c.width << " " << c.dec;
  }
  char wide[FMTNUM_SIZE];
  FmtNum(wide, "1", 100000, 0, false);
  // The width is capped at 255, leaving the last byte for the NUL.
  EXPECT_EQ(std::string(wide).size(), static_cast<size_t>(FMTNUM_MAX_WIDTH));
}

}  // namespace
