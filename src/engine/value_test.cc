/*
 * Checks Value's arithmetic, comparison, conversion to text and copying, with most operator cases
 * kept in tables. Small helpers build one value of a given type, apply() runs an operator on
 * copies of two of them, and each test compares the status first and then the type and content of
 * the result. A refusal or an overflow is expected to leave VT_UNSET behind, so a result is read
 * as a number or a date only after VALUE_OK. The tests share nothing that changes; the operator
 * constants are only read, and the null rule test also tells the operators apart by their
 * addresses.
 */
#include "engine/value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "basic/cdatetime.h"

namespace {

// The width and decimals are only labels beside the number: setNum does not round, so num("2.567")
// keeps all its digits although d is 2.
Value num(const char *text, int32_t w = 10, int32_t d = 2) {
  Value v;
  v.setNum(Num(text), w, d);
  return v;
}
Value flt(const char *text) {
  Value v;
  v.setFloat(Num(text), 10, 0);
  return v;
}
// setInt leaves the width as it was, which is 0 in a new value. The 9 set here is what toStr pads
// to, so 42 comes out with seven blanks in front.
Value integer(int32_t i) {
  Value v;
  v.setInt(i);
  v.setWidth(9);
  return v;
}
Value date(int16_t d) {
  Value v;
  v.setDate(d);
  return v;
}
Value timeOf(uint16_t t) {
  Value v;
  v.setTime(t);
  return v;
}
Value text(const char *s) {
  Value v;
  v = s;
  return v;
}
Value boolean(int16_t b) {
  Value v;
  v.setBool(b);
  return v;
}
// Starts from a copy because minimize() changes only the content: type, width and decimals stay
// those of like. Object and binary values are refused by minimize() and would fail the
// expectation.
Value nullOf(const Value &like) {
  Value v(like);
  EXPECT_EQ(v.minimize(), VALUE_OK);
  return v;
}
// The zero is not a null for numbers, dates and bools, but for a time (0) and a text (empty) the
// two coincide.
Value zeroOf(const Value &like) {
  Value v(like);
  EXPECT_EQ(v.zero(), VALUE_OK);
  return v;
}

// Takes the value by copy since toStr is not const and may fill in unknown decimals. For a char
// value toStr returns the value's own text, so the std::string has to be made before v is
// destroyed.
std::string str(Value v) {
  char buf[128];
  return v.toStr(buf, sizeof buf);
}

using Op = std::function<int32_t(Value &, Value &)>;
// The name serves the failure messages only. Pairs hold a pointer to one of the constants below,
// and a test can ask which operator it has by comparing addresses.
struct NamedOp {
  const char *name;
  Op op;
};
const NamedOp PLUS{"+", [](Value &l, Value &r) { return l += r; }};
const NamedOp MINUS{"-", [](Value &l, Value &r) { return l -= r; }};
const NamedOp TIMES{"*", [](Value &l, Value &r) { return l *= r; }};
const NamedOp DIVIDE{"/", [](Value &l, Value &r) { return l /= r; }};
const NamedOp MOD{"%", [](Value &l, Value &r) { return l %= r; }};
const NamedOp POWER{"^", [](Value &l, Value &r) { return l ^= r; }};

// L op R with copies of both; the status and the result.
int32_t apply(const NamedOp &op, const Value &l, const Value &r, Value *result) {
  // Both sides are copied because the operators may change the right one too: -= flips its sign in
  // place and += may turn a text into a date. Without the copies a table row would give other
  // results on its second use.
  Value a(l);
  Value b(r);
  const int32_t status = op.op(a, b);
  *result = a;
  return status;
}

// Each pair is first run with ordinary operands to learn the type and decimals of its result, then
// again with a null on either side, and for / and % with a zero on the right. The later runs must
// give the null of that same type.
TEST(ValueTest, NullRuleOfEveryOperatorOverTheTypePairs) {
  struct Pair {
    const NamedOp *op;
    Value l;
    Value r;
  };
  std::vector<Pair> pairs;
  for (const NamedOp *op : {&PLUS, &MINUS}) {
    for (auto [l, r] : std::vector<std::pair<Value, Value>>{
             {num("1.5"), num("2")}, {num("1.5"), flt("2")}, {num("1.5"), integer(2)}, {integer(1), num("2")},
             {integer(1), integer(2)}, {flt("1.5"), integer(2)}, {date(100), integer(2)}, {date(100), num("2")},
             {date(100), date(50)}, {timeOf(100), integer(2)}, {timeOf(100), num("2")}, {timeOf(100), timeOf(5)},
             {integer(3), date(100)}}) {
      pairs.push_back({op, l, r});
    }
  }
  // Under plus only. Num 3 is 1 unit of two seconds, so the sum is time 101; with minus it would
  // be -100 + 1 = -99, which timeForm turns into the null, and the run with ordinary operands
  // could not be non-null.
  pairs.push_back({&PLUS, num("3"), timeOf(100)});
  for (const NamedOp *op : {&TIMES, &DIVIDE, &POWER}) {
    for (auto [l, r] : std::vector<std::pair<Value, Value>>{{num("1.5"), num("2")},
                                                             {num("1.5"), flt("2")},
                                                             {num("1.5"), integer(2)},
                                                             {integer(3), num("2")},
                                                             {integer(3), integer(2)},
                                                             {flt("1.5"), flt("2")},
                                                             {integer(3), flt("2")}}) {
      pairs.push_back({op, l, r});
    }
  }
  for (auto [l, r] : std::vector<std::pair<Value, Value>>{
           {num("7", 5, 0), num("3", 5, 0)}, {num("7", 5, 0), integer(3)}, {integer(7), num("3", 5, 0)},
           {integer(7), integer(3)}}) {
    // The result is an int whichever side is a num, because %= turns whole nums into ints before
    // the null rule. A null num therefore has to come out of NumToL as the null int to be noticed.
    pairs.push_back({&MOD, l, r});
  }
  // A date minus a text that reads as a date is a count of days.
  pairs.push_back({&MINUS, date(100), text("05/01/1984")});
  for (const Pair &p : pairs) {
    const std::string what = std::string(TypeName(p.l.type())) + " " + p.op->name + " " + TypeName(p.r.type());
    Value normal;
    EXPECT_EQ(apply(*p.op, p.l, p.r, &normal), VALUE_OK) << what;
    EXPECT_FALSE(normal.isNull()) << what;
    // A null operand gives the null of the type (and scale) the result has
    // otherwise: the row header was typed so.
    const auto sameShape = [&](const Value &v, const char *side) {
      EXPECT_TRUE(v.isNull()) << side << what;
      // One side is made a std::string so that the names are compared by content; two const char
      // pointers would be compared by address.
      EXPECT_EQ(TypeName(v.type()), std::string(TypeName(normal.type()))) << side << what;
      if (v.type() == VT_NUM) {
        EXPECT_EQ(v.decimals(), normal.decimals()) << side << what;
      }
    };
    Value result;
    if (p.l.type() != VT_CHAR) {
      EXPECT_EQ(apply(*p.op, nullOf(p.l), p.r, &result), VALUE_OK) << "null left: " << what;
      sameShape(result, "null left: ");
    }
    // An emptied text no longer tells a date from a time: isDate() accepts the empty text and is
    // asked first, so it would always be read as the null date.
    if (p.r.type() != VT_CHAR) {
      EXPECT_EQ(apply(*p.op, p.l, nullOf(p.r), &result), VALUE_OK) << "null right: " << what;
      sameShape(result, "null right: ");
    }
    // Only these two operators treat a zero on the right as a null. For ^ a zero exponent is an
    // ordinary operand, and 2 ^ 0 is 1.
    if (p.op == &DIVIDE || p.op == &MOD) {
      EXPECT_EQ(apply(*p.op, p.l, zeroOf(p.r), &result), VALUE_OK) << "zero right: " << what;
      sameShape(result, "zero right: ");
    }
  }
}

TEST(ValueTest, MinusAppliesTheNullRuleBeforeNegating) {
  Value l = num("5");
  Value r = nullOf(num("0"));
  ASSERT_EQ(l -= r, VALUE_OK);
  EXPECT_TRUE(l.isNull());
  // isNull() and isMax() are both asked because the two extremes of a num are each other's
  // negation; a null whose sign was flipped before the sum would show up here.
  EXPECT_FALSE(l.num().isMax());
  Value i = integer(5);
  Value ni = nullOf(integer(0));
  ASSERT_EQ(i -= ni, VALUE_OK);
  EXPECT_TRUE(i.isNull());
}

// The limits lie at 2147483647 on both sides, as INT32_MIN is the null. So -65536 * 32768 =
// -2147483648 is an overflow although 32 bits could hold it, while 46341 * -46340 = -2147441940
// still fits.
TEST(ValueTest, IntEdgesNeverWrapNorBecomeTheNull) {
  // The result column counts only in rows with VALUE_OK; overflow rows carry a 0 that is not
  // looked at. The power rows follow the squaring loop: for 3 ^ 19 the base goes 3, 9, 81, 6561,
  // 43046721 and the result 3, 27, 1162261467. The base is not squared after the last bit, which
  // would give a false overflow.
  struct Case {
    const NamedOp *op;
    int32_t l;
    int32_t r;
    int32_t status;
    int32_t result;
  } cases[] = {
      {&PLUS, INT32_MAX, 0, VALUE_OK, INT32_MAX},
      {&PLUS, INT32_MAX, 1, VALUE_OVERFLOW, 0},
      {&PLUS, -INT32_MAX, -1, VALUE_OVERFLOW, 0},
      {&PLUS, -5, 3, VALUE_OK, -2},
      {&MINUS, -INT32_MAX, 1, VALUE_OVERFLOW, 0},
      {&MINUS, INT32_MAX, -1, VALUE_OVERFLOW, 0},
      {&MINUS, 0, INT32_MAX, VALUE_OK, -INT32_MAX},
      {&TIMES, 65536, 32768, VALUE_OVERFLOW, 0},
      {&TIMES, -65536, 32768, VALUE_OVERFLOW, 0},
      {&TIMES, 46341, -46340, VALUE_OK, -2147441940},
      {&DIVIDE, 7, 2, VALUE_OK, 3},
      {&DIVIDE, -7, 2, VALUE_OK, -3},
      {&DIVIDE, -INT32_MAX, -1, VALUE_OK, INT32_MAX},
      {&MOD, 7, 3, VALUE_OK, 1},
      {&MOD, -7, 3, VALUE_OK, -1},
      {&MOD, 7, -3, VALUE_OK, 1},
      {&POWER, 2, 10, VALUE_OK, 1024},
      {&POWER, 2, 0, VALUE_OK, 1},
      {&POWER, 0, 0, VALUE_OK, 1},
      {&POWER, 2, 30, VALUE_OK, 1 << 30},
      {&POWER, 2, 31, VALUE_OVERFLOW, 0},
      {&POWER, -2, 31, VALUE_OVERFLOW, 0},
      {&POWER, -2, 3, VALUE_OK, -8},
      {&POWER, 46340, 2, VALUE_OK, 2147395600},
      {&POWER, 46341, 2, VALUE_OVERFLOW, 0},
      {&POWER, -1, INT32_MAX, VALUE_OK, -1},
      {&POWER, 1, INT32_MAX, VALUE_OK, 1},
      {&POWER, 3, 19, VALUE_OK, 1162261467},
      {&POWER, 3, 20, VALUE_OVERFLOW, 0},
  };
  for (const Case &c : cases) {
    Value result;
    const int32_t status = apply(*c.op, integer(c.l), integer(c.r), &result);
    EXPECT_EQ(status, c.status) << c.l << " " << c.op->name << " " << c.r;
    if (status == VALUE_OK) {
      EXPECT_EQ(result.type(), VT_INT);
      EXPECT_EQ(result.integer(), c.result) << c.l << " " << c.op->name << " " << c.r;
    } else {
      EXPECT_EQ(result.type(), VT_UNSET);
    }
  }
}

// The power is computed in floating point and stored with decimals -1, meaning unknown. toStr then
// counts the number's own digits, finds two decimals and prints 0.25.
TEST(ValueTest, ANegativeIntPowerIsANum) {
  Value result;
  ASSERT_EQ(apply(POWER, integer(2), integer(-2), &result), VALUE_OK);
  EXPECT_EQ(result.type(), VT_NUM);
  EXPECT_EQ(cmp(result.num(), Num("0.25")), 0);
  EXPECT_EQ(str(result), "0.25");
}

TEST(ValueTest, IntAgainstNumAndFloatComparesNumerically) {
  struct Case {
    Value a;
    Value b;
    int32_t order;
  } cases[] = {
      {integer(5), num("5.5"), -1}, {num("5.5"), integer(5), 1},  {integer(5), num("5.0"), 0},
      {num("5.0"), integer(5), 0},  {integer(5), flt("4.9"), 1}, {flt("4.9"), integer(5), -1},
      {integer(-3), integer(2), -1}, {num("2"), flt("2"), 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.a.compare(c.b), c.order) << str(c.a) << " vs " << str(c.b);
  }
  // compare() converts an int into a local Num, so neither operand may have changed its type
  // afterwards.
  const Value five = integer(5);
  const Value fiveNum = num("5.0");
  EXPECT_EQ(five.compare(fiveNum), 0);
  EXPECT_EQ(five.type(), VT_INT);
  EXPECT_EQ(fiveNum.type(), VT_NUM);
}

TEST(ValueTest, CompareOfTheOtherTypes) {
  EXPECT_EQ(text("abc").compare(text("abd")), -1);
  EXPECT_EQ(text("").compare(text("a")), -1);
  EXPECT_EQ(date(10).compare(date(-10)), 1);
  EXPECT_EQ(timeOf(5).compare(timeOf(5)), 0);
  EXPECT_EQ(boolean(0).compare(boolean(1)), -1);
  Value obj;
  obj.setObject(1, 2);
  Value bin;
  bin.setBinary({1, 2, 3, -1, -1});
  // Equal types are not enough: objects, binaries and unset values do not compare even with
  // themselves, and a bool does not count as a number.
  struct Case {
    Value a;
    Value b;
  } refused[] = {{obj, obj}, {bin, bin}, {integer(1), text("1")}, {date(1), timeOf(1)}, {Value(), Value()},
                 {boolean(1), integer(1)}};
  for (const Case &c : refused) {
    EXPECT_FALSE(c.a.comparable(c.b));
    EXPECT_EQ(c.a.compare(c.b), VALUE_INCOMPARABLE);
  }
}

// Two texts are refused even when both read as dates, since at most one side of a sum may be a
// text. "25:00" reads as neither a date nor a time. An int minus a date text is refused, whereas
// the int plus the same text is a date.
TEST(ValueTest, RefusedPairsAreReportedAndNeverStop) {
  Value obj;
  obj.setObject(1, 2);
  struct Case {
    const NamedOp *op;
    Value l;
    Value r;
  } cases[] = {
      {&PLUS, text("1/1/2000"), text("1/1/2000")},
      {&PLUS, boolean(1), integer(1)},
      {&PLUS, integer(1), boolean(1)},
      {&PLUS, text("25:00"), integer(1)},
      {&PLUS, integer(1), text("25:00")},
      {&PLUS, Value(), integer(1)},
      {&PLUS, integer(1), Value()},
      {&PLUS, obj, integer(1)},
      {&PLUS, date(5), timeOf(5)},
      {&PLUS, date(5), flt("1")},
      {&MINUS, integer(1), text("1/1/2000")},
      {&MINUS, boolean(1), integer(1)},
      {&TIMES, date(5), integer(2)},
      {&TIMES, integer(2), text("2")},
      {&DIVIDE, timeOf(5), integer(2)},
      {&MOD, flt("7"), integer(2)},
      {&MOD, integer(7), flt("2")},
      {&POWER, text("2"), integer(2)},
      {&POWER, integer(2), boolean(1)},
  };
  for (const Case &c : cases) {
    Value result;
    EXPECT_EQ(apply(*c.op, c.l, c.r, &result), VALUE_REFUSED)
        << TypeName(c.l.type()) << " " << c.op->name << " " << TypeName(c.r.type());
    EXPECT_EQ(result.type(), VT_UNSET);
  }
  Value t = text("x");
  EXPECT_EQ(t.abs(), VALUE_REFUSED);
  Value d = date(3);
  EXPECT_EQ(d.trunc(1), VALUE_REFUSED);
  Value b = boolean(1);
  EXPECT_EQ(b.round(1), VALUE_REFUSED);
  // Unlike the arithmetic, minimize(), maximize() and zero() leave a refused value as it is, so
  // the same object can be asked several times in a row.
  EXPECT_EQ(obj.minimize(), VALUE_REFUSED);
  EXPECT_EQ(obj.maximize(), VALUE_REFUSED);
  EXPECT_EQ(obj.zero(), VALUE_REFUSED);
  EXPECT_FALSE(obj.isZero());
}

// Dates count days, with 1/1/1984 as day 0, and move by whole days. Times count units of two
// seconds starting at 1, and move by seconds.
TEST(ValueTest, DatesAndTimes) {
  Value result;
  // A char operand is read as a date, else as a time.
  ASSERT_EQ(apply(PLUS, text("1/1/1984"), integer(30), &result), VALUE_OK);
  EXPECT_EQ(result.type(), VT_DATE);
  EXPECT_EQ(result.date(), 30);
  ASSERT_EQ(apply(PLUS, integer(30), text("1/1/1984"), &result), VALUE_OK);
  EXPECT_EQ(result.date(), 30);
  ASSERT_EQ(apply(PLUS, date(100), integer(30), &result), VALUE_OK);
  EXPECT_EQ(result.date(), 130);
  // The fraction is dropped, not rounded: 30.9 days move the date by 30.
  ASSERT_EQ(apply(PLUS, date(100), num("30.9"), &result), VALUE_OK);
  EXPECT_EQ(result.date(), 130);
  ASSERT_EQ(apply(PLUS, date(100), date(20), &result), VALUE_OK);
  EXPECT_EQ(result.type(), VT_INT);
  EXPECT_EQ(result.integer(), 120);
  // The subtraction negates the right date and goes through the same sum: 100 + (-20) = 80 days,
  // as an int.
  ASSERT_EQ(apply(MINUS, date(100), date(20), &result), VALUE_OK);
  EXPECT_EQ(result.integer(), 80);
  ASSERT_EQ(apply(MINUS, date(100), integer(30), &result), VALUE_OK);
  EXPECT_EQ(result.date(), 70);
  // 60 seconds are 30 two-second units.
  ASSERT_EQ(apply(PLUS, timeOf(100), integer(60), &result), VALUE_OK);
  EXPECT_EQ(result.type(), VT_TIME);
  EXPECT_EQ(result.time(), 130);
  // 61 seconds are 30.5 units, cut to 30, so an odd second is lost.
  ASSERT_EQ(apply(PLUS, timeOf(100), num("61"), &result), VALUE_OK);
  EXPECT_EQ(result.time(), 130);
  // Two times give a count of seconds, hence (100 + 20) * 2 = 240.
  ASSERT_EQ(apply(PLUS, timeOf(100), timeOf(20), &result), VALUE_OK);
  EXPECT_EQ(result.type(), VT_INT);
  EXPECT_EQ(result.integer(), 240);
  // Noon is 43200 / 2 + 1 = 21601 units, and two seconds add one, giving 21602.
  ASSERT_EQ(apply(PLUS, text("12:00"), integer(2), &result), VALUE_OK);
  EXPECT_EQ(result.type(), VT_TIME);
  EXPECT_EQ(result.time(), StrToT("12:00:02"));
  // Saturation at the maximum and the null of the 16-bit forms.
  ASSERT_EQ(apply(PLUS, date(32000), integer(1000), &result), VALUE_OK);
  EXPECT_EQ(result.date(), C_HIGH_DATE);
  ASSERT_EQ(apply(PLUS, date(-32000), integer(-1000), &result), VALUE_OK);
  EXPECT_TRUE(result.isNull());
  // The maximum date does not move: add() returns before it uses the -10, so the result is not
  // 32756.
  ASSERT_EQ(apply(PLUS, date(C_HIGH_DATE), integer(-10), &result), VALUE_OK);
  EXPECT_EQ(result.date(), C_HIGH_DATE);
  ASSERT_EQ(apply(PLUS, timeOf(43000), integer(1000), &result), VALUE_OK);
  EXPECT_EQ(result.time(), C_HIGH_TIME);
  // 1000 seconds are 500 units; 10 - 500 = -490 lies below the first time, 1, and becomes the
  // null.
  ASSERT_EQ(apply(MINUS, timeOf(10), integer(1000), &result), VALUE_OK);
  EXPECT_TRUE(result.isNull());
  // The sum is formed in 64 bits and then limited, so a huge count of days cannot wrap round to an
  // early date.
  ASSERT_EQ(apply(PLUS, date(5), integer(INT32_MAX), &result), VALUE_OK);
  EXPECT_EQ(result.date(), C_HIGH_DATE);

  EXPECT_TRUE(text("").isDate());
  EXPECT_TRUE(text("1/2/1999").isDate());
  EXPECT_FALSE(text("abc").isDate());
  EXPECT_TRUE(text("").isTime());
  EXPECT_TRUE(text("10:30").isTime());
  EXPECT_FALSE(text("25:00").isTime());
  EXPECT_FALSE(integer(3).isDate());
  EXPECT_TRUE(timeOf(3).isTime());
}

TEST(ValueTest, NumbersScaleAndChangeType) {
  Value result;
  // A product takes the larger decimals, max(2, 1) = 2, and the width 5 + 4 - 1 = 8. The number
  // itself is not cut to that scale and stays 3.125.
  ASSERT_EQ(apply(TIMES, num("1.25", 5, 2), num("2.5", 4, 1), &result), VALUE_OK);
  EXPECT_EQ(result.type(), VT_NUM);
  EXPECT_EQ(result.decimals(), 2);
  EXPECT_EQ(result.width(), 8);
  EXPECT_EQ(cmp(result.num(), Num("3.125")), 0);
  // For a quotient the width is the new decimals plus the right side's: 2 + 1 = 3.
  ASSERT_EQ(apply(DIVIDE, num("10", 5, 2), num("4", 4, 1), &result), VALUE_OK);
  EXPECT_EQ(result.decimals(), 2);
  EXPECT_EQ(result.width(), 3);
  EXPECT_EQ(cmp(result.num(), Num("2.5")), 0);
  ASSERT_EQ(apply(PLUS, num("1"), flt("2"), &result), VALUE_OK);
  EXPECT_EQ(result.type(), VT_FLOAT);
  ASSERT_EQ(apply(TIMES, num("1.5"), flt("2"), &result), VALUE_OK);
  EXPECT_EQ(result.type(), VT_FLOAT);
  ASSERT_EQ(apply(PLUS, integer(2), num("0.5", 3, 1), &result), VALUE_OK);
  EXPECT_EQ(result.type(), VT_NUM);
  EXPECT_EQ(cmp(result.num(), Num("2.5")), 0);
  ASSERT_EQ(apply(TIMES, integer(2), flt("0.5"), &result), VALUE_OK);
  EXPECT_EQ(result.type(), VT_FLOAT);
  EXPECT_EQ(cmp(result.num(), Num("1")), 0);
  ASSERT_EQ(apply(DIVIDE, num("7"), integer(2), &result), VALUE_OK);
  EXPECT_EQ(cmp(result.num(), Num("3.5")), 0);
  // 7.9 has its fraction cut before the division, so this is 7 % 3 = 1.
  ASSERT_EQ(apply(MOD, num("7.9", 5, 1), integer(3), &result), VALUE_OK);
  EXPECT_EQ(result.type(), VT_INT);
  EXPECT_EQ(result.integer(), 1);
  ASSERT_EQ(apply(POWER, num("1.5"), integer(2), &result), VALUE_OK);
  EXPECT_EQ(cmp(result.num(), Num("2.25")), 0);
  ASSERT_EQ(apply(POWER, integer(4), num("0.5", 3, 1), &result), VALUE_OK);
  EXPECT_EQ(result.type(), VT_NUM);
  EXPECT_EQ(cmp(result.num(), Num("2")), 0);
  // The square root of a negative number has no real value; std::pow gives a NaN, which must
  // arrive as the null float.
  ASSERT_EQ(apply(POWER, flt("-8"), flt("0.5"), &result), VALUE_OK);
  EXPECT_TRUE(result.isNull());
}

TEST(ValueTest, AbsTruncRound) {
  Value v = integer(-5);
  ASSERT_EQ(v.abs(), VALUE_OK);
  EXPECT_EQ(v.integer(), 5);
  v = num("-2.5");
  ASSERT_EQ(v.abs(), VALUE_OK);
  EXPECT_EQ(cmp(v.num(), Num("2.5")), 0);
  // abs() must return before it touches a null, because it works by flipping a negative exponent,
  // where a Num keeps its sign.
  v = nullOf(num("1"));
  ASSERT_EQ(v.abs(), VALUE_OK);
  EXPECT_TRUE(v.isNull());
  v = num("2.567");
  ASSERT_EQ(v.trunc(2), VALUE_OK);
  EXPECT_EQ(cmp(v.num(), Num("2.56")), 0);
  // Rounding looks at one decimal digit, the first one dropped: the 5 of 2.565 is above 4 and
  // rounds up, the 4 of 2.564 does not.
  v = num("2.565");
  ASSERT_EQ(v.round(2), VALUE_OK);
  EXPECT_EQ(cmp(v.num(), Num("2.57")), 0);
  v = num("2.564");
  ASSERT_EQ(v.round(2), VALUE_OK);
  EXPECT_EQ(cmp(v.num(), Num("2.56")), 0);
  v = integer(7);
  ASSERT_EQ(v.round(0), VALUE_OK);
  EXPECT_EQ(v.integer(), 7);
}

TEST(ValueTest, NullZeroAndExtremeValues) {
  Value obj;
  obj.setObject(0, 0);
  EXPECT_TRUE(obj.isNull());
  obj.setObject(0, 7);
  EXPECT_FALSE(obj.isNull());
  Value bin;
  // Only the first three words decide whether a binary is null; the 5 and 6 behind them do not
  // count.
  bin.setBinary({0, 0, 0, 5, 6});
  EXPECT_TRUE(bin.isNull());
  bin.setBinary({0, 0, 1, -1, -1});
  EXPECT_FALSE(bin.isNull());
  EXPECT_TRUE(Value().isNull());

  // Each sample lies strictly between the null and the maximum of its type, so both comparisons
  // must be strict. For bool that leaves only false, which is also its zero and so is exempt from
  // the last check.
  for (Value v : {num("1"), flt("1"), text("a"), date(1), timeOf(1), boolean(0), integer(1)}) {
    const char *name = TypeName(v.type());
    Value low(v);
    ASSERT_EQ(low.minimize(), VALUE_OK);
    EXPECT_TRUE(low.isNull()) << name;
    Value high(v);
    ASSERT_EQ(high.maximize(), VALUE_OK);
    EXPECT_FALSE(high.isNull()) << name;
    EXPECT_EQ(low.compare(v), -1) << name;
    EXPECT_EQ(high.compare(v), 1) << name;
    Value z(v);
    ASSERT_EQ(z.zero(), VALUE_OK);
    EXPECT_TRUE(z.isZero()) << name;
    if (v.type() != VT_BOOL) {
      EXPECT_FALSE(v.isZero()) << name;
    }
  }
  // The value is static because text() points into memory that the value owns, which must outlive
  // the lambda.
  EXPECT_EQ(static_cast<unsigned char>(*[] {
              static Value v = text("a");
              (void)v.maximize();
              return v.text();
            }()),
            0xFF);
  Value d = date(0);
  ASSERT_EQ(d.maximize(), VALUE_OK);
  EXPECT_EQ(d.date(), 32766);
  Value t = timeOf(0);
  ASSERT_EQ(t.maximize(), VALUE_OK);
  EXPECT_EQ(t.time(), 43200);
}

TEST(ValueTest, CopiesAndFlags) {
  Value a = text("hello");
  a.setFlag(1);
  Value b(a);
  EXPECT_NE(b.text(), a.text());
  EXPECT_STREQ(b.text(), "hello");
  EXPECT_EQ(b.flag(), 1);
  Value c = integer(3);
  c.setFlag(2);
  // copy() keeps the target's flag 2, while the copy constructor above brought the source's flag 1
  // along.
  c.copy(a);
  EXPECT_EQ(c.flag(), 2);
  EXPECT_STREQ(c.text(), "hello");
  c = c;
  EXPECT_STREQ(c.text(), "hello");
  // A null pointer makes an empty text, and assigning a text also resets the flag, here from 2 to
  // 0.
  c = static_cast<const char *>(nullptr);
  EXPECT_TRUE(c.isNull());
  EXPECT_EQ(c.width(), 0);
  EXPECT_EQ(c.flag(), 0);
  c = "abc";
  EXPECT_EQ(c.width(), 3);
  EXPECT_EQ(c.decimals(), 0);
}

TEST(ValueTest, TextForms) {
  EXPECT_EQ(str(num("5.5", 3, 1)), "5.5");
  EXPECT_EQ(str(num("-12.345", 6, 2)), "-12.35");
  EXPECT_EQ(str(num("7", 3, 0)), "7");
  // With decimals -1 toStr uses the three that the number has.
  EXPECT_EQ(str(num("1.125", 5, -1)), "1.125");
  // A number wider than its width keeps its leading digits and its sign.
  EXPECT_EQ(str(num("123456.78", 3, 2)), "123456.78");
  // The field is widened to 1 + 1 + 2 = 4, exactly the length of "-0.5"; width 1 plus 2 would be
  // one short and cost the sign.
  EXPECT_EQ(str(num("-0.5", 1, 1)), "-0.5");
  EXPECT_EQ(str(num("-98765", 2, 0)), "-98765");
  EXPECT_EQ(str(integer(42)), "       42");
  EXPECT_EQ(str(text("abc")), "abc");
  EXPECT_EQ(str(date(0)), "01/01/84");
  EXPECT_EQ(str(timeOf(StrToT("10:30"))), "10:30");
  // A null int prints as blanks over its whole width of 9, while a null num loses its leading
  // blanks and comes out empty.
  EXPECT_EQ(str(nullOf(integer(1))), "         ");
  EXPECT_EQ(str(nullOf(num("1"))), "");
  Value f = flt("2.5");
  f.setWidth(6);
  EXPECT_EQ(str(f), "2.5");
}

TEST(ValueTest, TextFormsNeverWritePastTheBuffer) {
  // No char value is in the list, as toStr hands back its own text whatever the size. The size
  // passed is 4 of 8 bytes, so at most three characters and the terminator may be written and the
  // other four bytes must keep their X.
  for (Value v : {num("123456.78", 20, 2), integer(123456), date(5000), timeOf(20000), flt("1234.5"), boolean(1)}) {
    char buf[8];
    memset(buf, 'X', sizeof buf);
    const char *s = v.toStr(buf, 4);
    EXPECT_LT(strlen(s), 4u) << TypeName(v.type());
    for (size_t i = 4; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 'X') << TypeName(v.type());
  }
}

}  // namespace
