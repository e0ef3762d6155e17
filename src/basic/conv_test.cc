/*
 * Checks conversions between texts and numbers of several widths, and the text helpers beside
 * them, against fixed results. Null and high are special values that each width writes in its own
 * way, so they must be mapped from one width to another, while ordinary integers that are too wide
 * keep their low bits. The comparison function is shared state, which its test swaps and puts
 * back.
 */
#include "basic/conv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

namespace {

int currentYear() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

TEST(CConv, TextsToNumbersKeepNullAndHigh) {
  EXPECT_EQ(StrToI(nullptr), -32768);
  EXPECT_EQ(StrToI(""), -32768);
  EXPECT_EQ(StrToI(C_HIGH_TEXT), 32767);
  EXPECT_EQ(StrToI("123"), 123);
  // Too wide for 16 bits, so the low bits remain: 70000 - 65536 = 4464.
  EXPECT_EQ(StrToI("70000"), 4464);
  EXPECT_EQ(StrToL(nullptr), INT32_MIN);
  EXPECT_EQ(StrToL(""), INT32_MIN);
  EXPECT_EQ(StrToL(C_HIGH_TEXT), INT32_MAX);
  EXPECT_EQ(StrToL("-42"), -42);
  EXPECT_EQ(StrToF(nullptr), -1e50);
  EXPECT_EQ(StrToF(""), -1e50);
  EXPECT_EQ(StrToF(C_HIGH_TEXT), 1e50);
  EXPECT_EQ(StrToF("2.25"), 2.25);
}

TEST(CConv, SpecialWords) {
  EXPECT_EQ(StrToI("YEAR"), currentYear());
  EXPECT_EQ(StrToL("YEAR"), currentYear());
  EXPECT_EQ(StrToI("ABC"), 0);
  EXPECT_EQ(StrToF("ABC"), 0.0);
  // Month and day change from run to run, so only their ranges are checked.
  int month = StrToI("MONTH");
  EXPECT_GE(month, 1);
  EXPECT_LE(month, 12);
  int day = StrToI("DAY");
  EXPECT_GE(day, 1);
  EXPECT_LE(day, 31);
}

TEST(CConv, CommaIsReadAsDecimalPointAndTextIsKept) {
  // A writable array, so a comma left replaced by a point would show in the second check.
  char text[] = "3,5";
  EXPECT_EQ(StrToF(text), 3.5);
  EXPECT_STREQ(text, "3,5");
}

TEST(CConv, CaseChangesInPlaceLeaveSpecialPointers) {
  char text[] = "aBc1";
  StrToUpper(text);
  EXPECT_STREQ(text, "ABC1");
  StrToLower(text);
  EXPECT_STREQ(text, "abc1");
  // Nothing is compared here; it is enough that both calls return.
  StrToUpper(nullptr);
  StrToLower(const_cast<char *>(C_HIGH_TEXT));
}

TEST(CConv, DecodeEscapes) {
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {"a\\tb", "a\tb"}, {"\\n\\r\\e", "\n\r\x1b"}, {"\\101", "A"}, {"\\x41", "A"},
      {"\\d065", "A"},   {"^A", "\x01"},            {"\\q", "q"},   {"\\0", "\x1f"},
  };
  for (const Case &c : cases) {
    char buf[32];
    EXPECT_STREQ(StrDecode(buf, c.in), c.out) << c.in;
  }
  // Source and target are one array, so decoding must not overwrite characters it has yet to read.
  char same[] = "x\\ty";
  EXPECT_STREQ(StrDecode(same, same), "x\ty");
}

TEST(CConv, FieldsCutAtSeparator) {
  const char *text = "ab::cd::::ef";
  const char *want[] = {"ab", "cd", "", "ef", ""};
  for (int n = 0; n < 5; ++n) {
    char buf[16];
    // The filler exposes a missing terminator, above all in the empty results: field 2 lies
    // between two adjacent separators and field 4 past the last field.
    memset(buf, 'z', sizeof buf);
    EXPECT_STREQ(strfld(buf, text, "::", n), want[n]) << n;
  }
  char buf[16];
  EXPECT_STREQ(strfld(buf, "abc", "", 0), "abc");
  EXPECT_STREQ(strfld(buf, nullptr, ",", 0), "");
}

int reversed(const char *a, const char *b) { return strcmp(b, a); }

TEST(CConv, ComparisonFunctionsAreReplaceable) {
  EXPECT_LT(StrCmp("a", "b"), 0);
  // The old function must go back in below, or later tests in this process would compare in
  // reverse.
  StrCmpFunction old = SetStrCmp(reversed);
  EXPECT_GT(StrCmp("a", "b"), 0);
  EXPECT_EQ(SetStrCmp(old), reversed);
  EXPECT_LT(StrCmp("a", "b"), 0);
  EXPECT_EQ(StrNCmp("abcx", "abcy", 3), 0);
}

// Tabs, newlines and escape sequences add nothing to the length, not even a sequence cut off by
// the end of the text.
TEST(CConv, DisplayLength) {
  struct Case {
    const char *text;
    int32_t len;
  } cases[] = {
      {"abc 1.", 6}, {"a\tb\n", 2}, {"\x1b[1mbold\x1b[0m", 4}, {"x\x1b[12", 1}, {"", 0}, {nullptr, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(StrDspLen(c.text), c.len) << (c.text ? c.text : "NULL");
}

TEST(CConv, SeparatorsAndBaseName) {
  EXPECT_EQ(DECPOINT(), '.');
  EXPECT_EQ(COMMA(), ',');
  EXPECT_STREQ(BaseName("/usr/bin/prog"), "prog");
}

TEST(CConv, IntegerConversionsMapNullAndHigh) {
  EXPECT_EQ(ItoL(-32768), INT32_MIN);
  EXPECT_EQ(ItoL(32767), INT32_MAX);
  EXPECT_EQ(ItoL(-5), -5);
  EXPECT_EQ(ItoF(-32768), -1e50);
  EXPECT_EQ(ItoF(32767), 1e50);
  EXPECT_EQ(LtoF(INT32_MIN), -1e50);
  EXPECT_EQ(LtoF(INT32_MAX), 1e50);
  EXPECT_EQ(LtoF(7), 7.0);
  // Keeping the low 16 bits would turn these two into 0 and -1, so they need the mapping.
  EXPECT_EQ(LtoI(INT32_MIN), -32768);
  EXPECT_EQ(LtoI(INT32_MAX), 32767);
  EXPECT_EQ(LtoI(70000), 4464);
  EXPECT_EQ(FtoL(-1e50), INT32_MIN);
  EXPECT_EQ(FtoL(1e50), INT32_MAX);
  EXPECT_EQ(FtoL(-3.9), -3);
  EXPECT_EQ(FtoL(1e30), -1);  // saturated through 64 bits, low 32 bits kept
  EXPECT_EQ(FtoI(-1e50), -32768);
  EXPECT_EQ(FtoI(1e50), 32767);
  EXPECT_EQ(FtoI(70000.0), 4464);
  EXPECT_EQ(BtoF(-128), -1e50);
  EXPECT_EQ(BtoF(127), 1e50);
  EXPECT_EQ(BtoL(-128), INT32_MIN);
  EXPECT_EQ(BtoL(127), INT32_MAX);
  EXPECT_EQ(BtoL(-3), -3);
  EXPECT_EQ(BtoI(-128), -32768);
  EXPECT_EQ(BtoI(127), 32767);
  EXPECT_EQ(ItoB(-32768), -128);
  EXPECT_EQ(ItoB(32767), 127);
  EXPECT_EQ(ItoB(300), 44);
  EXPECT_EQ(LtoB(INT32_MIN), -128);
  EXPECT_EQ(LtoB(INT32_MAX), 127);
  EXPECT_EQ(FtoB(1e50), 127);
  EXPECT_EQ(FtoB(-1e50), -128);
  EXPECT_EQ(FtoB(5.5), 5);
}

}  // namespace
