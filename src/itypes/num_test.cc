/*
 * Pins down the behaviour of Num: reading and writing text, arithmetic, comparison, shifting,
 * rounding, digit queries and conversion to and from the C types. Most tests walk a table whose
 * inputs are text turned into a Num by N(), apply one function and compare the result. The
 * comparison uses either text() or fields(), which shows the groups and the signed exponent, as in
 * [12,3456]52, and so also reveals a result that is not normalised. Because the C functions change
 * their first operand in place, the loops build fresh operands for each row.
 */
#include "itypes/num.h"
#include "itypes/numtestutil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Copies the text out of the static buffer of NumToStr, so a result outlives the next call.
// INT32_MAX asks for just the digits the number has.
std::string text(const Num &n) { return NumToStr(&n, 255, INT32_MAX); }

// 123456 splits from the decimal point into 12 and 3456, and 12 counts 10000s, so the exponent is
// 51 + 1 = 52. 0.05 is 500 / 10000, hence exponent 50. Blank text is null but text without digits
// is zero, and of two signs the first decides. Too large a number becomes the maximum, or null
// when negative; too small a one becomes zero.
TEST(NumText, ReadsGroupsAndExponent) {
  struct Case {
    const char *in;
    const char *want;
  } cases[] = {
      {"7", "[7]51"},
      {"123456", "[12,3456]52"},
      {"0.05", "[500]50"},
      {"-2.5", "[2,5000]-51"},
      {"123.45", "[123,4500]51"},
      {"-0.0001", "[1]-50"},
      {"1e3", "[1000]51"},
      {"1e-3", "[10]50"},
      {"00012", "[12]51"},
      {"x", "[]0"},
      {"-", "[]0"},
      {"-0", "[]0"},
      {"0.0000", "[]0"},
      {"  ", "[]-100"},
      {"", "[]-100"},
      {"  42", "[42]51"},
      {"+-5", "[5]51"},
      {"-+5", "[5]-51"},
      {".5", "[5000]50"},
      {"0.00000005", "[5]49"},
      {"0.00001234", "[1234]49"},
      {"1.5e3", "[1500]51"},
      {"1E+2", "[100]51"},
      {"25e-1", "[2,5000]51"},
      {"10000", "[1]52"},
      // 29 integer digits: the last four read as zeros.
      {"12345678901234567890123456789", "[1,2345,6789,123,4567,8901,2345]58"},
      // Decimals beyond the seventh group are dropped.
      {"1234567890123456789012345678.9", "[1234,5678,9012,3456,7890,1234,5678]57"},
      {"1e400", "[]100"},
      {"-1e400", "[]-100"},
      {"1e-400", "[]0"},
      {"1e99999999999999", "[]100"},
      {"12abc", "[12]51"},
  };
  for (const Case &c : cases) EXPECT_EQ(fields(N(c.in)), c.want) << c.in;
  EXPECT_EQ(fields(N(nullptr)), "[]-100");
  EXPECT_EQ(fields(maxNum()), "[]100");
}

// Halves round away from zero, so -2.5 gives -3 with no decimals. A value that rounds to nothing
// loses its sign: -0.004 with two decimals is 0.00. Rounding 9999.99995 to four decimals carries
// through every digit and adds one in front.
TEST(NumText, WritesPlainTextWithRoundingAndPadding) {
  struct Case {
    const char *in;
    int32_t width, precision;
    const char *want;
  } cases[] = {
      {"123.45", 255, INT32_MAX, "123.45"},
      {"123.45", 255, 1, "123.5"},
      {"123.45", 255, 4, "123.4500"},
      {"123.45", 255, 0, "123"},
      {"-2.5", 255, 0, "-3"},
      {"2.5", 255, 0, "3"},
      {"-2.4", 255, 0, "-2"},
      {"0", 255, 2, "0.00"},
      {"0", 255, 0, "0"},
      {"0", 255, INT32_MAX, "0"},
      {"0.004", 255, 2, "0.00"},
      {"-0.004", 255, 2, "0.00"},
      {"0.005", 255, 2, "0.01"},
      {"12", 255, 3, "12.000"},
      {"100000000", 255, INT32_MAX, "100000000"},
      {"0.05", 255, INT32_MAX, "0.05"},
      {"-0.0001", 255, INT32_MAX, "-0.0001"},
      {"0.00000005", 255, INT32_MAX, "0.00000005"},
      {"9999.99995", 255, 4, "10000.0000"},
      {"1234567890123456789012345678", 255, INT32_MAX, "1234567890123456789012345678"},
  };
  for (const Case &c : cases) {
    Num n = N(c.in);
    EXPECT_STREQ(NumToStr(&n, c.width, c.precision), c.want) << c.in << " " << c.precision;
  }
  // Null has no digits to pad, so it prints as empty text whatever the precision, and empty text
  // reads back as null.
  Num null;
  EXPECT_STREQ(NumToStr(&null, 255, 2), "");
  Num mx = maxNum();
  EXPECT_STREQ(NumToStr(&mx, 255, 2), "(high value)");
}

// Width 10 leaves nine characters, and 1.234e+11 uses them all by cutting the digits, not rounding
// them. An exponent of zero is not written, so 1.2345678901234 becomes 1.2345. Zeros at the end of
// the cut digits go but the point stays, which gives "1.".
TEST(NumText, WritesExponentFormWhenTooWide) {
  struct Case {
    const char *in;
    int32_t width;
    const char *want;
  } cases[] = {
      {"1.5e30", 10, "1.5e+30"},
      {"1.2345678901234", 10, "1.2345"},
      {"-1.2345678901234", 10, "-1.234"},
      {"1e30", 10, "1e+30"},
      {"1.0000000000001", 10, "1."},
      {"0.00000123", 5, "1.23e-6"},  // width below 10 counts as 10
      {"123456789012", 10, "1.234e+11"},
      {"-1e-100", 10, "-1e-100"},
  };
  for (const Case &c : cases) {
    Num n = N(c.in);
    const char *out = NumToStr(&n, c.width, INT32_MAX);
    EXPECT_STREQ(out, c.want) << c.in;
    // The limit is one less than the width, and the exponent form must keep to it with the sign
    // counted in.
    EXPECT_LE(static_cast<int32_t>(strlen(out)), (c.width < 10 ? 10 : c.width) - 1) << c.in;
  }
}

// 1e195 has 196 integer digits and -1e-199 has 199 decimals, both close to the ends of the range.
// Combined with extreme widths and precisions they give the longest texts, which must stay below
// 512 characters.
TEST(NumText, AnyWidthAndPrecisionStayInTheBuffer) {
  const char *values[] = {"1e195", "-1e-199", "1234567890123456789012345678", "-0.1", "0"};
  const int32_t widths[] = {INT32_MIN, -1, 0, 10, 11, 255, INT32_MAX};
  const int32_t precisions[] = {0, 1, 200, 255, 256, 100000, INT32_MAX - 1, INT32_MAX};
  for (const char *v : values)
    for (int32_t w : widths)
      for (int32_t p : precisions) {
        Num n = N(v);
        const char *out = NumToStr(&n, w, p);
        EXPECT_LT(strlen(out), 512u) << v << " " << w << " " << p;
      }
  // INT32_MAX is "no padding"; other large precisions pad to the cap.
  Num n = N("1.5");
  EXPECT_STREQ(NumToStr(&n, 255, INT32_MAX), "1.5");
  // The length is that of "1." and 255 decimals, so a precision of INT32_MAX - 1 is capped at 255,
  // and the padding may run past the requested width.
  EXPECT_EQ(strlen(NumToStr(&n, 255, INT32_MAX - 1)), 2u + 255u);
}

// EXPECT_DEATH runs the statement in a child process and matches its error output with a regular
// expression, which is why the parentheses are escaped. Rewording a checked condition breaks the
// pattern here.
TEST(NumText, GuardsItsArguments) {
  Num n = N("1");
  EXPECT_DEATH(NumToStr(&n, 10, -1), "precision >= 0");
  EXPECT_DEATH(NumToStr(nullptr, 10, 0), "number != \\(\\(void \\*\\)0\\)");
  EXPECT_DEATH(StrToNum("1", nullptr), "n != \\(\\(void \\*\\)0\\)");
  EXPECT_DEATH(LToNum(1, nullptr), "itypes/numconv");
  EXPECT_DEATH(NumShift(nullptr, 1), "a != \\(0\\) && a->len <= 7");
}

// 10^27 + 1 just fits, as its groups run from 10000^6 down to 10000^0. 10^28 starts at 10000^7, so
// the added 1 would need an eighth group and is lost. 28 nines plus 1 carry through all seven
// groups and leave a single group 1.
TEST(NumArith, AddsWithCarriesAndBorrows) {
  struct Case {
    const char *a, *b, *sum;
  } cases[] = {
      {"9999", "1", "10000"},
      {"1", "-3", "-2"},
      {"-1", "3", "2"},
      {"5", "-5", "0"},
      {"0.5", "0.5", "1"},
      {"99999999", "0.0001", "99999999.0001"},
      {"1000000000000000000000000000", "1", "1000000000000000000000000001"},
      {"10000000000000000000000000000", "1", "10000000000000000000000000000"},
      {"-10000", "1", "-9999"},
      {"123.45", "-123.4", "0.05"},
      {"9999999999999999999999999999", "1", "10000000000000000000000000000"},
      {"-9999999999999999999999999999", "-1", "-10000000000000000000000000000"},
      {"-1", "0.0001", "-0.9999"},
  };
  for (const Case &c : cases) {
    Num a = N(c.a), b = N(c.b);
    NumAdd(&a, &b);
    EXPECT_EQ(text(a), c.sum) << c.a << " + " << c.b;
  }
  // 9999e192 has the highest exponent, 99. Doubling it carries into a new group that would need
  // exponent 100, so the result is the maximum. Both operands are the same object, which NumAdd
  // must allow.
  Num top = N("9999e192");
  NumAddL(&top, 0);
  NumAdd(&top, &top);
  EXPECT_TRUE(top.isMax());
  Num a = N("9999");
  NumAddL(&a, 1);
  // The carry leaves groups 1 and 0, and the trailing zero group must be dropped.
  EXPECT_EQ(fields(a), "[1]52");
}

TEST(NumArith, SubtractsIncludingItself) {
  Num a = N("123.45");
  // With both operands the same object, changing the first also changes the second, so the
  // function must not rely on an untouched subtrahend.
  NumSub(&a, &a);
  EXPECT_TRUE(a.isZero());
  Num b = N("7"), c = N("10");
  NumSub(&b, &c);
  EXPECT_EQ(text(b), "-3");
  EXPECT_EQ(text(c), "10");  // the subtrahend is unchanged
  Num d = N("1.5");
  NumSubF(&d, 0.25);
  EXPECT_EQ(text(d), "1.25");
  NumSubL(&d, 2);
  EXPECT_EQ(text(d), "-0.75");
}

// 0.6666666666666666666666666667 * 3 is 2 followed by 27 zero decimals and a 1. That 1 falls in
// the eighth group, is below half of a group and rounds away, leaving exactly 2.
TEST(NumArith, Multiplies) {
  struct Case {
    const char *a, *b, *product;
  } cases[] = {
      {"2", "3", "6"},
      {"-2", "3", "-6"},
      {"-2", "-3", "6"},
      {"9999", "9999", "99980001"},
      {"0.5", "0.5", "0.25"},
      {"123.45", "0", "0"},
      {"0", "123.45", "0"},
      {"1.1", "1.1", "1.21"},
      {"3333333333333333333333333333", "3", "9999999999999999999999999999"},
      // The eighth group (5000) rounds the seventh up; the 29th digit of
      // the exact product falls off.
      {"3333333333333333333333333333", "2.5", "8333333333333333333333333333"},
      {"0.6666666666666666666666666667", "3", "2"},
  };
  for (const Case &c : cases) {
    Num a = N(c.a), b = N(c.b);
    NumMul(&a, &b);
    EXPECT_EQ(text(a), c.product) << c.a << " * " << c.b;
  }
  // (10^28 - 1)^2 is 10^56 - 2 * 10^28 + 1. The seven leading groups hold 27 nines and an 8, and
  // the final 1 is far below them, so the text ends in 28 zeros.
  const std::string nines(28, '9');
  Num sq = N(nines.c_str()), f = N(nines.c_str());
  NumMul(&sq, &f);
  EXPECT_EQ(text(sq), std::string(27, '9') + "8" + std::string(28, '0'));
  // x * 1 is x at the top of the range.
  Num top = N("9999e192"), one = N("1");
  // Two one-group factors can give a two-group product, but here the upper group is empty. The
  // result must keep exponent 99 and not be taken for an overflow.
  Num t = top;
  NumMul(&t, &one);
  EXPECT_EQ(fields(t), fields(top));
  Num big = N("1e196");
  NumMulL(&big, 10000);
  EXPECT_TRUE(big.isMax());
  Num neg = N("-1e196");
  NumMulL(&neg, 10000);
  EXPECT_TRUE(neg.isNull());
}

// The quotient is rounded on its eighth group. For 1/3 that group is 3333 and the seventh stays;
// for 2/3 it is 6666, at least 5000, so the last group becomes 6667.
TEST(NumArith, Divides) {
  Num a = N("6"), b = N("3");
  NumDiv(&a, &b);
  EXPECT_EQ(fields(a), "[2]51");
  Num third = N("1");
  NumDivL(&third, 3);
  EXPECT_EQ(fields(third), "[3333,3333,3333,3333,3333,3333,3333]50");
  Num twoThirds = N("2");
  NumDivL(&twoThirds, 3);
  EXPECT_EQ(fields(twoThirds), "[6666,6666,6666,6666,6666,6666,6667]50");
  struct Case {
    const char *a, *b, *quotient;
  } cases[] = {
      {"1", "8", "0.125"},
      {"-1", "8", "-0.125"},
      {"-1", "-8", "0.125"},
      {"99980001", "9999", "9999"},
      {"1", "10000", "0.0001"},
      {"12345.6789", "0.0001", "123456789"},
      {"1", "7", "0.1428571428571428571428571429"},
      {"1000000000000000000000000000", "7", "142857142857142857142857143"},
  };
  for (const Case &c : cases) {
    Num x = N(c.a), y = N(c.b);
    NumDiv(&x, &y);
    EXPECT_EQ(text(x), c.quotient) << c.a << " / " << c.b;
  }
  // The first group holds only the digit 3, so the six groups left give 24 decimals: 25
  // significant digits, not 28.
  Num ten = N("10");
  NumDivL(&ten, 3);
  EXPECT_EQ(text(ten), "3." + std::string(24, '3'));
  Num one = N("1"), nines = N(std::string(28, '9').c_str());
  NumDiv(&one, &nines);
  EXPECT_EQ(text(one), "0." + std::string(27, '0') + "1");
  // The exact quotient is 10^-380, below the smallest Num, so it becomes zero. The reverse
  // division gives 10^380 and ends at the maximum.
  Num tiny = N("1e-190"), huge = N("1e190");
  NumDiv(&tiny, &huge);
  EXPECT_TRUE(tiny.isZero());
  Num h = N("1e190"), t = N("1e-190");
  NumDiv(&h, &t);
  EXPECT_TRUE(h.isMax());
}

// Each operator on the distinguished values, with z zero, n null, m maximum.
TEST(NumArith, DistinguishedValuesUnderEachOperator) {
  const Num z = N("0"), n = N(nullptr), m = maxNum(), two = N("2"), mtwo = N("-2");
  // Gives the distinguished values a letter each, so that the table and the failure messages stay
  // readable; null would otherwise print as empty text.
  auto res = [](const Num &r) -> std::string {
    if (r.isZero()) return "z";
    if (r.isNull()) return "n";
    if (r.isMax()) return "m";
    return text(r);
  };
  // Null and the maximum act much like minus and plus infinity, but each combination has a
  // definite result: their sum is zero, either divided by itself is 1, and a nonzero number
  // divided by zero takes the end that matches its sign. Zero times the maximum is zero. A factor
  // of 0.5 leaves the maximum as it is, while 1e-8 brings it to zero.
  struct Case {
    char op;
    Num a, b;
    const char *want;
  } cases[] = {
      {'+', z, two, "2"}, {'+', two, z, "2"}, {'+', m, n, "z"}, {'+', n, m, "z"},
      {'+', m, two, "m"}, {'+', n, two, "n"}, {'+', two, m, "m"}, {'+', two, n, "n"},
      {'+', m, m, "m"},   {'+', n, n, "n"},   {'-', two, n, "m"}, {'-', two, m, "n"},
      {'-', m, m, "z"},   {'*', z, m, "z"},   {'*', m, z, "z"},   {'*', m, two, "m"},
      {'*', m, mtwo, "n"}, {'*', n, n, "m"},  {'*', n, two, "n"}, {'*', m, N("1e-8"), "z"},
      {'*', m, N("0.5"), "m"}, {'/', z, two, "z"}, {'/', two, z, "m"}, {'/', mtwo, z, "n"},
      {'/', m, m, "1"},   {'/', n, n, "1"},   {'/', m, n, "-1"},  {'/', n, m, "-1"},
      {'/', m, mtwo, "n"}, {'/', n, mtwo, "m"}, {'/', m, two, "m"}, {'/', two, m, "z"},
      {'/', two, n, "z"},
  };
  for (const Case &c : cases) {
    Num r = c.a;
    switch (c.op) {
      case '+': r += c.b; break;
      case '-': r -= c.b; break;
      case '*': r *= c.b; break;
      default: r /= c.b; break;
    }
    EXPECT_EQ(res(r), c.want) << res(c.a) << " " << c.op << " " << res(c.b);
  }
  // Negation swaps null and the maximum, which is why subtracting null in the table gives the
  // maximum.
  EXPECT_TRUE((-n).isMax());
  EXPECT_TRUE((-m).isNull());
  EXPECT_TRUE((-z).isZero());
  EXPECT_EQ(text(-two), "-2");
}

// Compares each pair in both orders, and each value with itself. 2 and 2.5 share their first
// group, so the extra group decides; for -2 and -2.5 the order is reversed. The list must stay
// ascending, and the checks on sorted[9] expect 2 at that index.
TEST(NumArith, ComparesInValueOrder) {
  const std::vector<Num> sorted = {N(nullptr), N("-1e100"), N("-10000"), N("-2.5"), N("-2"),
                                   N("-0.0001"), N("0"), N("0.00000005"), N("0.5"), N("2"),
                                   N("2.5"), N("9999"), N("10000"), N("1e100"), maxNum()};
  for (size_t i = 0; i < sorted.size(); ++i)
    for (size_t j = 0; j < sorted.size(); ++j) {
      const int want = i < j ? -1 : i > j ? 1 : 0;
      const int got = NumCmp(&sorted[i], &sorted[j]);
      // Reduces the result to its sign, so the test does not depend on its size.
      EXPECT_EQ((got > 0) - (got < 0), want) << i << " " << j;
    }
  EXPECT_TRUE(N("2") < N("2.5"));
  EXPECT_TRUE(N("-2") > N("-2.5"));
  EXPECT_TRUE(N("3") == Num(3));
  EXPECT_TRUE(N("3") != Num(4));
  EXPECT_TRUE(N("3") <= Num(3) && N("3") >= Num(3));
  EXPECT_EQ(NumCmpL(&sorted[9], 2), 0);
  EXPECT_LT(NumCmpF(&sorted[9], 2.5), 0);
}

// The shift operators work in powers of ten, not two: 2 << 3 is 2000 and 2 >> 2 is 0.02. << and >>
// return a new value and leave a at 2, while <<= and >>= change it, to 20 and then 0.0002.
TEST(NumArith, ClassOperators) {
  Num a(10);
  a = a + Num(5) - Num(3);
  EXPECT_EQ(text(a), "12");
  a = a * Num(2) / Num(8);
  EXPECT_EQ(text(a), "3");
  ++a;
  EXPECT_EQ(text(a), "4");
  --a;
  --a;
  EXPECT_EQ(text(a), "2");
  EXPECT_EQ(text(a << 3), "2000");
  EXPECT_EQ(text(a >> 2), "0.02");
  a <<= 1;
  EXPECT_EQ(text(a), "20");
  a >>= 5;
  EXPECT_EQ(text(a), "0.0002");
  EXPECT_EQ(text(a.shift(4)), "2");
  // operator! is true for all three values without groups, so it cannot serve as a test for null
  // or for zero alone.
  EXPECT_TRUE(!Num(0) && !Num() && !maxNum());
  EXPECT_FALSE(!Num(1));
  EXPECT_TRUE(Num().isNull() && Num().isMin());
  EXPECT_TRUE(Num(0.0).isZero() && Num(0).isZero());
  EXPECT_EQ(cmp(Num(1), Num(2)), -1);
  EXPECT_EQ(Num(1).cmp(Num(1)), 0);
}

// A shift by a multiple of 4 only changes the exponent; other shifts move digits between groups.
// 123.45 by 2 is 12345, so groups 123 and 4500 become 1 and 2345. Digits pushed past the seventh
// group are cut, not rounded: in the seven-group case the lost group is 6780, yet the last one
// stays 2345.
TEST(NumShift, MovesDigitsAcrossGroups) {
  struct Case {
    const char *in;
    int k;
    const char *want;
  } cases[] = {
      {"1", 1, "[10]51"},
      {"1", 4, "[1]52"},
      {"1", 5, "[10]52"},
      {"1", -1, "[1000]50"},
      {"1", -5, "[1000]49"},
      {"123.45", 2, "[1,2345]52"},
      {"123.45", -3, "[1234,5000]50"},
      {"9999", 1, "[9,9990]52"},
      {"-9999", 3, "[999,9000]-52"},
      {"1234", -2, "[12,3400]51"},
      // Seven full groups: a carry out drops the seventh, a remainder out of
      // the last has no room.
      {"1234567890123456789012345678", 1, "[1,2345,6789,123,4567,8901,2345]58"},
      {"1234567890123456789012345678", -1, "[123,4567,8901,2345,6789,123,4567]57"},
      {"1", 400, "[]100"},
      {"-1", 400, "[]-100"},
      {"1", -400, "[]0"},
      {"0", 5, "[]0"},
      {"1", 0, "[1]51"},
  };
  for (const Case &c : cases) {
    Num n = N(c.in);
    NumShift(&n, c.k);
    EXPECT_EQ(fields(n), c.want) << c.in << " << " << c.k;
  }
  Num s = maxNum();
  NumShift(&s, -5);
  EXPECT_TRUE(s.isMax());
  Num t = N("5");
  // INT32_MIN has no positive counterpart in an int, so the shift count cannot simply be negated.
  NumShift(&t, INT32_MIN);
  EXPECT_TRUE(t.isZero());
  t = N("5");
  NumShift(&t, INT32_MAX);
  EXPECT_TRUE(t.isMax());
}

// The result is deliberately not normalised: [0,12,3456]53 is still 123456 because the leading
// zero group offsets the higher exponent. A negative count drops leading groups and so changes the
// value, here from 123456 to 3456.
TEST(NumShift, ShiftExpKeepsTheValue) {
  Num src = N("123456"), dst;
  NumShiftExp(&src, &dst, 1);
  EXPECT_EQ(fields(dst), "[0,12,3456]53");
  NumShiftExp(&src, &dst, -1);
  EXPECT_EQ(fields(dst), "[3456]51");
  NumShiftExp(&src, &dst, 7);
  EXPECT_EQ(dst.len, 0);
  Num full = N("1234567890123456789012345678");
  // Source and destination are the same object, so the groups must be moved without overwriting
  // ones not yet copied. The last two, 1234 and 5678, have no room and drop out.
  NumShiftExp(&full, &full, 2);
  EXPECT_EQ(fields(full), "[0,0,1234,5678,9012,3456,7890]59");
}

// With p = -4 the unit is 10000, and 5000 is exactly half of it, so rounding gives 10000 and
// truncation 0. The upward form adds a unit for any nonzero digit dropped, so 0.00004 at four
// decimals gives 0.0001, but 123.45 at five decimals drops nothing and stays.
TEST(NumRound, TruncatesAndRounds) {
  struct Case {
    const char *in;
    int p;
    const char *rounded, *truncated, *truncatedUp;
  } cases[] = {
      {"5000", -4, "10000", "0", "10000"},
      {"0.7", 0, "1", "0", "1"},
      {"0.00004", 4, "0", "0", "0.0001"},
      {"123.45", 1, "123.5", "123.4", "123.5"},
      {"-123.45", 1, "-123.5", "-123.4", "-123.5"},
      {"-123.44", 1, "-123.4", "-123.4", "-123.5"},
      {"123.45", 5, "123.45", "123.45", "123.45"},
      {"9999.99995", 4, "10000", "9999.9999", "10000"},
      {"123456", -2, "123500", "123400", "123500"},
      {"123456", -6, "0", "0", "1000000"},
      {"2.5", 0, "3", "2", "3"},
      {"2", 0, "2", "2", "2"},
  };
  for (const Case &c : cases) {
    Num r = N(c.in), t = N(c.in), u = N(c.in);
    NumRound(&r, c.p);
    NumTrunc(&t, c.p, false);
    NumTrunc(&u, c.p, true);
    EXPECT_EQ(text(r), c.rounded) << c.in << " " << c.p;
    EXPECT_EQ(text(t), c.truncated) << c.in << " " << c.p;
    EXPECT_EQ(text(u), c.truncatedUp) << c.in << " " << c.p;
  }
  Num n;
  NumRound(&n, 2);
  EXPECT_TRUE(n.isNull());
  Num m = maxNum();
  // The distinguished values have no digits to cut, so even the upward form with an extreme p must
  // leave them alone.
  NumTrunc(&m, INT32_MIN, true);
  EXPECT_TRUE(m.isMax());
}

TEST(NumDigits, NthDigitAndDigitCounts) {
  Num n = N("12345.678");
  const int32_t want[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0};  // pos 6 .. -4
  for (int32_t pos = 6, i = 0; pos >= -4; --pos, ++i) EXPECT_EQ(NumNthDig(&n, pos), want[i]) << pos;
  EXPECT_EQ(n.nthDig(INT32_MIN), 0);
  EXPECT_EQ(n.nthDig(INT32_MAX), 0);
  // 100000000 is stored as the single group 1 with exponent 53, yet all nine digits count. In
  // 10000.0001 the zeros inside count as well, which gives 5 and 4.
  struct Case {
    const char *in;
    int32_t nint, ndec;
  } cases[] = {
      {"12345.678", 5, 3}, {"7", 1, 0},      {"100000000", 9, 0}, {"0.5", 0, 1},
      {"0.00004", 1, 5},   {"-2.5", 1, 1},   {"0", 0, 0},         {"10000.0001", 5, 4},
  };
  for (const Case &c : cases) {
    Num v = N(c.in);
    // Starting at -1, a value no count can take, exposes an output that is not written.
    int32_t ni = -1, nd = -1;
    EXPECT_EQ(v.totDigits(ni, nd), c.nint + c.ndec) << c.in;
    EXPECT_EQ(ni, c.nint) << c.in;
    EXPECT_EQ(nd, c.ndec) << c.in;
  }
}

// The end values of each type stand for null and the maximum, so they turn into these and not into
// numbers, while the values next to them convert normally: -32767 becomes groups 3 and 2767.
TEST(NumConv, IntegerTypesKeepNullAndMaximum) {
  struct Case {
    int32_t v;
    const char *want;
  } longs[] = {{0, "[]0"}, {INT32_MIN, "[]-100"}, {INT32_MAX, "[]100"}, {7, "[7]51"},
               {-123456, "[12,3456]-52"}, {2147483646, "[21,4748,3646]53"}, {-2147483647, "[21,4748,3647]-53"}};
  for (const Case &c : longs) EXPECT_EQ(fields(toNum(c.v)), c.want) << c.v;
  EXPECT_EQ(fields(toNum(int16_t{-32768})), "[]-100");
  EXPECT_EQ(fields(toNum(int16_t{32767})), "[]100");
  EXPECT_EQ(fields(toNum(int16_t{-32767})), "[3,2767]-52");
  EXPECT_EQ(fields(toNum(int8_t{-128})), "[]-100");
  EXPECT_EQ(fields(toNum(int8_t{127})), "[]100");
  EXPECT_EQ(fields(toNum(int8_t{126})), "[126]51");
  EXPECT_EQ(fields(toNum(static_cast<char>(127))), "[]100");
  EXPECT_EQ(fields(toNum('A')), "[65]51");

  // Fractions are cut toward zero, and a number outside the target type stops at its end value.
  // 128 as a byte therefore gives 127, which would convert back to the maximum, and -129 gives
  // -128, which would convert back to null.
  struct Back {
    const char *in;
    int32_t l;
    int16_t s;
    int8_t b;
  } backs[] = {
      {"2147483647.9", 2147483647, 32767, 127},
      {"2147483648", INT32_MAX, 32767, 127},
      {"-2147483648", INT32_MIN, -32768, -128},
      {"-2147483647.5", -2147483647, -32768, -128},
      {"-0.5", 0, 0, 0},
      {"0.9999", 0, 0, 0},
      {"1e20", INT32_MAX, 32767, 127},
      {"-1e20", INT32_MIN, -32768, -128},
      {"128", 128, 128, 127},
      {"-129", -129, -129, -128},
      {"40000", 40000, 32767, 127},
      {"123.9", 123, 123, 123},
      {"0", 0, 0, 0},
  };
  for (const Back &c : backs) {
    Num n = N(c.in);
    EXPECT_EQ(toInt(n), c.l) << c.in;
    EXPECT_EQ(toShort(n), c.s) << c.in;
    EXPECT_EQ(toByte(n), c.b) << c.in;
  }
  EXPECT_EQ(toInt(Num()), INT32_MIN);
  EXPECT_EQ(toInt(maxNum()), INT32_MAX);
  EXPECT_EQ(toShort(Num()), -32768);
  EXPECT_EQ(toByte(maxNum()), 127);
}

// Fifteen significant digits hide the binary error of 0.1 and cut 1/3 after 15 threes. NaN of
// either sign becomes null, infinities go to the matching end, and doubles too small for a Num,
// such as 1e-300, become zero.
TEST(NumConv, DoublesToFifteenDigitsForAnyDouble) {
  struct Case {
    double v;
    const char *want;
  } cases[] = {
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {123456.789, "123456.789"},
      {1.0 / 3.0, "0.333333333333333"},
      {1e20, "100000000000000000000"},
      {1e-10, "0.0000000001"},
      {-0.0, "0"},
  };
  for (const Case &c : cases) EXPECT_EQ(text(toNum(c.v)), c.want) << c.v;
  EXPECT_TRUE(toNum(-1e50).isNull());
  EXPECT_TRUE(toNum(1e50).isMax());
  EXPECT_TRUE(toNum(std::numeric_limits<double>::quiet_NaN()).isNull());
  EXPECT_TRUE(toNum(-std::numeric_limits<double>::quiet_NaN()).isNull());
  EXPECT_TRUE(toNum(std::numeric_limits<double>::infinity()).isMax());
  EXPECT_TRUE(toNum(-std::numeric_limits<double>::infinity()).isNull());
  EXPECT_TRUE(toNum(std::numeric_limits<double>::max()).isMax());
  EXPECT_TRUE(toNum(-std::numeric_limits<double>::max()).isNull());
  EXPECT_TRUE(toNum(std::numeric_limits<double>::denorm_min()).isZero());
  EXPECT_TRUE(toNum(1e-300).isZero());
  // 2.5 and -0.125 are exact in binary, so equality is required. The powers of ten further down
  // are not, and EXPECT_DOUBLE_EQ allows them a few units in the last place.
  EXPECT_EQ(toDouble(N("2.5")), 2.5);
  EXPECT_EQ(toDouble(N("-0.125")), -0.125);
  EXPECT_EQ(toDouble(N("0")), 0.0);
  EXPECT_EQ(toDouble(Num()), -1e50);
  EXPECT_EQ(toDouble(maxNum()), 1e50);
  EXPECT_DOUBLE_EQ(toDouble(N("1e150")), 1e150);
  EXPECT_DOUBLE_EQ(toDouble(N("1e-150")), 1e-150);
  // The conversion keeps a caller's text of the last NumToStr.
  Num keep = N("42");
  const char *t = NumToStr(&keep, 255, INT32_MAX);
  (void)toDouble(N("7"));
  EXPECT_STREQ(t, "42");
}

// Comparing fields() demands the same groups and exponent, which is stricter than equal value. The
// temporary string from text() lives until the end of the full expression, so its pointer is valid
// while N() reads it.
TEST(NumConv, TextRoundTrip) {
  const char *values[] = {"0", "1", "-1", "123.45", "0.0001", "-0.00000005", "9999999999999999999999999999",
                          "1234567.1234567", "1e100", "-1e-100"};
  for (const char *v : values) {
    Num n = N(v);
    Num back = N(text(n).c_str());
    EXPECT_EQ(fields(back), fields(n)) << v;
  }
}

}  // namespace
