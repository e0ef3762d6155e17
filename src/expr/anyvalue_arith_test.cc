/*
 * Checks the compound assignments of AnyValue by comparing the left operand after the operation
 * with a value built independently. The table sends each row through one helper that works on a
 * copy, so rows do not affect each other and their order is free. What a table of plain values
 * cannot show is tested apart from it: a left or right operand that is a reference to another
 * AnyValue, and an operand that is both left and right at once. Expected dates are written as
 * offsets from one fixed day number, so the arithmetic stays visible in the rows.
 */
#include <gtest/gtest.h>

#include <vector>

#include "expr/anyvalue.h"
#include "expr/anyvalue_testutil.h"

namespace {

const Date DEC14 = Date(14, 12, 2026);
// The initializer reads DEC14, so it must stay below it: constants of one file are initialized in
// the order they are written.
const int32_t DN = toInt(DEC14);

enum Op { ADD, SUB, MUL, DIV };

// The left operand comes by value because the operators change it in place; the caller's row keeps
// its own. Each operator returns a reference to that local copy, and the return by value copies
// the result out before the local dies.
AnyValue apply(AnyValue l, Op op, const AnyValue &r) {
  switch (op) {
    case ADD:
      return l += r;
    case SUB:
      return l -= r;
    case MUL:
      return l *= r;
    case DIV:
      return l /= r;
  }
  // Reached only if op holds none of the enumerators; without it such a call would run off the end
  // of a function that must return a value.
  return l;
}

// Takes a raw day number, so rows can reach the limits no calendar date would give: INT32_MAX is
// the high date and INT32_MIN the null one.
AnyValue date(int32_t day) { return AnyValue(toDate(day)); }
AnyValue secs(int32_t s) { return AnyValue(toTime(s)); }

}  // namespace

// Every left tag with each operator, including the special values and the
// longs at their limits.
TEST(AnyValueArith, Table) {
  struct Row {
    const char *name;
    AnyValue l;
    Op op;
    AnyValue r;
    AnyValue expected;
  };
  const String high(reinterpret_cast<const char *>(1));
  // Limits are chosen so that plain arithmetic would give a different answer. High date +
  // -INT32_MAX would be day 0, but a high operand is absorbed and stays high. 100000 * 100000 is
  // 10,000,000,000, above INT32_MAX, so it clamps to high. Division drops the fraction for dates
  // (30 / 4 is day 7) but not for Nums (1 / 4 is 0.25), and by zero it follows the sign: 30 gives
  // high, -30 gives null. A date added to a time counts as seconds: day 1 is 86400, so 100 becomes
  // 86500.
  const std::vector<Row> rows = {
      {"Num + Num", AnyValue(2), ADD, AnyValue(3), AnyValue(5)},
      {"Num + date is a date", AnyValue(2), ADD, AnyValue(DEC14), date(DN + 2)},
      {"Num + time is a time", AnyValue(2), ADD, secs(100), secs(102)},
      {"Num + text unchanged", AnyValue(2), ADD, AnyValue("3"), AnyValue(2)},
      {"Num + Boolean unchanged", AnyValue(2), ADD, AnyValue(true), AnyValue(2)},
      {"null Num + date is null", AnyValue(Num()), ADD, AnyValue(DEC14), AnyValue(Date())},
      {"max Num + date is high", AnyValue(INT32_MAX), ADD, AnyValue(DEC14), date(INT32_MAX)},
      {"Num + date clamps", AnyValue(INT32_MAX - 1), ADD, date(5), date(INT32_MAX)},
      {"Num - text", AnyValue(5), SUB, AnyValue("2"), AnyValue(3)},
      {"Num - date's day number", AnyValue(DN + 1), SUB, AnyValue(DEC14), AnyValue(1)},
      {"Num - void is Num - null", AnyValue(5), SUB, AnyValue(), AnyValue(toNum(5) - Num())},
      {"Num * Num", AnyValue(6), MUL, AnyValue(7), AnyValue(42)},
      {"Num / Num", AnyValue(1), DIV, AnyValue(4), AnyValue(Num("0.25"))},
      {"Num * Boolean", AnyValue(6), MUL, AnyValue(true), AnyValue(6)},
      {"text + Num appends", AnyValue("ab"), ADD, AnyValue(5), AnyValue("ab5")},
      {"text + date appends", AnyValue("on "), ADD, AnyValue(DEC14), AnyValue("on 14/12/2026")},
      {"text + void", AnyValue("ab"), ADD, AnyValue(), AnyValue("ab")},
      {"null text + text", AnyValue(String()), ADD, AnyValue("x"), AnyValue("x")},
      {"text - anything is null", AnyValue("abc"), SUB, AnyValue("b"), AnyValue(String())},
      {"text * is null", AnyValue("abc"), MUL, AnyValue(2), AnyValue(String())},
      {"text / is null", AnyValue("abc"), DIV, AnyValue(2), AnyValue(String())},
      {"date + text '3'", AnyValue(DEC14), ADD, AnyValue("3"), date(DN + 3)},
      {"date + Num -1", AnyValue(DEC14), ADD, AnyValue(-1), date(DN - 1)},
      {"date + null Num is null", AnyValue(DEC14), ADD, AnyValue(Num()), AnyValue(Date())},
      {"high date + 1 stays high", date(INT32_MAX), ADD, AnyValue(1), date(INT32_MAX)},
      {"null date + 1 stays null", AnyValue(Date()), ADD, AnyValue(1), AnyValue(Date())},
      {"high date + -5 stays high", date(INT32_MAX), ADD, AnyValue(-5), date(INT32_MAX)},
      {"high date + -INT32_MAX stays high", date(INT32_MAX), ADD, AnyValue(-INT32_MAX), date(INT32_MAX)},
      {"high time - INT32_MAX stays high", secs(INT32_MAX), SUB, AnyValue(INT32_MAX - 1), secs(INT32_MAX)},
      {"date + clamps high", date(INT32_MAX - 2), ADD, AnyValue(5), date(INT32_MAX)},
      {"date - clamps null", date(INT32_MIN + 2), SUB, AnyValue(5), AnyValue(Date())},
      {"date - Num", AnyValue(DEC14), SUB, AnyValue(10), date(DN - 10)},
      {"date - date is days", AnyValue(DEC14), SUB, date(DN - 10), AnyValue(10)},
      {"date - null date", AnyValue(DEC14), SUB, AnyValue(Date()), AnyValue(Num())},
      {"date - text unchanged", AnyValue(DEC14), SUB, AnyValue("3"), AnyValue(DEC14)},
      {"date - time unchanged", AnyValue(DEC14), SUB, secs(5), AnyValue(DEC14)},
      {"date * Num", date(10), MUL, AnyValue(3), date(30)},
      {"date * clamps", date(100000), MUL, AnyValue(100000), date(INT32_MAX)},
      {"date / Num", date(30), DIV, AnyValue(4), date(7)},
      {"date / 0", date(30), DIV, AnyValue(0), date(INT32_MAX)},
      {"negative date / 0", date(-30), DIV, AnyValue(0), AnyValue(Date())},
      {"time + Num", secs(100), ADD, AnyValue(20), secs(120)},
      {"time + date adds its seconds", secs(100), ADD, date(1), secs(86500)},
      {"time + text", secs(100), ADD, AnyValue("00:00:07"), secs(107)},
      {"time + clamps", secs(INT32_MAX - 1), ADD, AnyValue(10), secs(INT32_MAX)},
      {"time - Num", secs(100), SUB, AnyValue(20), secs(80)},
      {"time - time is seconds", secs(100), SUB, secs(40), AnyValue(60)},
      {"time - date unchanged", secs(100), SUB, date(0), secs(100)},
      {"time * Num", secs(100), MUL, AnyValue(2), secs(200)},
      {"time * clamps", secs(100), MUL, AnyValue(100000000), secs(INT32_MAX)},
      {"time / Num", secs(100), DIV, AnyValue(3), secs(33)},
      {"null time * 2", AnyValue(Time()), MUL, AnyValue(2), AnyValue(Time())},
      {"Boolean + is null", AnyValue(true), ADD, AnyValue(1), nullOf(AnyValue(true))},
      {"Boolean * is null", AnyValue(false), MUL, AnyValue(1), nullOf(AnyValue(true))},
      {"pair + is null", AnyValue(3, 4), ADD, AnyValue(1, 1), AnyValue(-1, -1)},
      {"ObjectId - is null", AnyValue(ObjectId(1, 2)), SUB, AnyValue(1), AnyValue(ObjectId())},
      {"void / stays void", AnyValue(), DIV, AnyValue(1), AnyValue()},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the name tells
  // which row failed.
  for (const Row &r : rows) EXPECT_TRUE(sameValue(apply(r.l, r.op, r.r), r.expected)) << r.name;
}

TEST(AnyValueArith, ReferencesChangeTheirTarget) {
  AnyValue target(2);
  AnyValue ref(&target);
  ref += AnyValue(DEC14);  // the target becomes a date
  // The operator works on target() but returns *this, so the reference keeps its own tag while the
  // value behind it changes from a Num to a date.
  EXPECT_EQ(ref.getType(), AnyValue::REF_TAG);
  EXPECT_TRUE(sameValue(target, date(DN + 2)));

  AnyValue three(3);
  AnyValue right(&three);
  AnyValue n(10);
  n *= right;  // the right reference is read through
  EXPECT_TRUE(sameValue(n, AnyValue(30)));
}

// Left and right are the same object here, so the operators must have read the right side before
// they overwrite the left. For Nums a copy of the right one is taken first, giving 21 + 21 = 42.
// For d -= d the distance is computed from both words before setNum turns the date into a Num,
// giving 0.
TEST(AnyValueArith, OperandMayBeItself) {
  AnyValue n(21);
  n += n;
  EXPECT_TRUE(sameValue(n, AnyValue(42)));
  AnyValue s("ab");
  s += s;
  EXPECT_TRUE(sameValue(s, AnyValue("abab")));
  AnyValue d(DEC14);
  d -= d;
  EXPECT_TRUE(sameValue(d, AnyValue(0)));
}
