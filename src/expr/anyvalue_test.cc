/*
 * Exercises AnyValue, a value that carries a type tag, in three stages: what tag and null state
 * each constructor gives, what each tag converts to, and how two values compare when their tags
 * match or differ. The larger cases are tables of named rows, and one loop applies the same checks
 * to each row, so a failure names the row that caused it. Null values, high values and references
 * come back in each stage because their rules depend on the tag. No test changes state that
 * another one reads, so they can run in any order.
 */
#include "expr/anyvalue.h"

#include <gtest/gtest.h>

#include <vector>

#include "expr/anyvalue_testutil.h"

namespace {

// Days count from 01/01/1984 as day 0. Midnight of this day is 15,688 * 86,400 = 1,355,443,200
// seconds, which still fits an int32_t; the rows that turn the date into a time rely on that.
const Date DEC14 = Date(14, 12, 2026);  // day 15,688

}  // namespace

// A null value still has a tag, so the tag and the nullness are separate expectations: a null date
// is DATE_TAG and null, while a default value is VOID_TAG and null.
TEST(AnyValueConstruct, TagsAndSpecialValues) {
  struct Row {
    const char *name;
    AnyValue v;
    int16_t tag;
    bool null;
  };
  // Declared before the table because the last row keeps its address; it is then destroyed after
  // the rows.
  AnyValue target(5);
  // Nullness follows the tag. An empty text is null, but the high String, whose pointer has the
  // value 1, is not. The pair (3, -1) is null through one half, as is the object id (1, 0), while
  // the pair (0, 0) is an ordinary value. The smallest short, the smallest long and -1e50 all
  // arrive as a null Num.
  const std::vector<Row> rows = {
      {"default", AnyValue(), AnyValue::VOID_TAG, true},
      {"text", AnyValue("x"), AnyValue::STRING_TAG, false},
      {"empty text", AnyValue(""), AnyValue::STRING_TAG, true},
      {"null C text", AnyValue(static_cast<const char *>(nullptr)), AnyValue::STRING_TAG, true},
      {"high String", AnyValue(String(reinterpret_cast<const char *>(1))), AnyValue::STRING_TAG, false},
      {"true", AnyValue(true), AnyValue::BOOL_TAG, false},
      {"false", AnyValue(false), AnyValue::BOOL_TAG, false},
      {"null Boolean", AnyValue(Boolean()), AnyValue::BOOL_TAG, true},
      {"int", AnyValue(40000), AnyValue::NUM_TAG, false},
      {"long null", AnyValue(INT32_MIN), AnyValue::NUM_TAG, true},
      {"short null", AnyValue(int16_t{-32768}), AnyValue::NUM_TAG, true},
      {"double null", AnyValue(-1e50), AnyValue::NUM_TAG, true},
      {"date", AnyValue(DEC14), AnyValue::DATE_TAG, false},
      {"null date", AnyValue(Date()), AnyValue::DATE_TAG, true},
      {"time", AnyValue(toTime(0)), AnyValue::TIME_TAG, false},
      {"null time", AnyValue(Time()), AnyValue::TIME_TAG, true},
      {"pair", AnyValue(0, 0), AnyValue::PAIR_TAG, false},
      {"pair with -1", AnyValue(3, -1), AnyValue::PAIR_TAG, true},
      {"object id", AnyValue(ObjectId(1, 2)), AnyValue::OBJECT_TAG, false},
      {"object id half 0", AnyValue(ObjectId(1, 0)), AnyValue::OBJECT_TAG, true},
      {"reference", AnyValue(&target), AnyValue::REF_TAG, false},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(r.v.getType(), r.tag) << r.name;
    // For the reference row this reads the target, 5, although the tag checked just before is the
    // reference's own.
    EXPECT_EQ(r.v.isNull(), r.null) << r.name;
  }
  EXPECT_TRUE(NULL_ANYVALUE.isVoid());
}

// The extreme values of each integer width are markers, not numbers. As an int16_t, 32767 becomes
// the maximum Num and -32768 the null one, so -32767 is the lowest short that keeps its value. An
// int32_t of 40000 lies beyond the short range and must pass unchanged.
TEST(AnyValueConstruct, IntegersBecomeNums) {
  EXPECT_EQ(num(AnyValue(40000)), toNum(40000));
  EXPECT_TRUE(num(AnyValue(int16_t{32767})).isMax());
  EXPECT_EQ(num(AnyValue(int16_t{-32767})), toNum(-32767));
  EXPECT_TRUE(num(AnyValue(INT32_MAX)).isMax());
  EXPECT_EQ(num(AnyValue(INT32_MAX - 1)), toNum(INT32_MAX - 1));
  // Too large for a Num, so it becomes the maximum; its counterpart -1e50 becomes null in the
  // table above.
  EXPECT_TRUE(num(AnyValue(1e50)).isMax());
  EXPECT_EQ(num(AnyValue(2.5)), Num("2.5"));
}

TEST(AnyValueConstruct, CopiesShareTheText) {
  AnyValue a(String("shared text"));
  AnyValue b(a);
  AnyValue c;
  c = a;
  // Compares addresses rather than characters, since a separate buffer with the same text would
  // pass a text comparison without being shared.
  EXPECT_EQ(toCharPtr(string(a)), toCharPtr(string(b)));
  EXPECT_EQ(toCharPtr(string(a)), toCharPtr(string(c)));
  c = AnyValue(7);  // overwriting drops c's share; a and b keep theirs
  // Setting a value from itself must not release the text it is about to take; the two checks that
  // follow would show a lost share in b or in a.
  b.set(b);
  EXPECT_EQ(string(b), "shared text");
  EXPECT_EQ(string(a), "shared text");
}

// Once a value is a reference, plain assignment works on the target in both directions. Only set
// copies the reference itself, and getType is the one query used here that reports the reference
// instead of what it points to.
TEST(AnyValueConstruct, ReferencesAssignThroughAndReadThrough) {
  AnyValue target(String("old"));
  AnyValue ref = &target;  // an address makes a reference, never a Boolean
  ref = AnyValue(42);  // assigns to the target
  EXPECT_EQ(ref.getType(), AnyValue::REF_TAG);
  EXPECT_TRUE(sameValue(target, AnyValue(42)));
  // Wrapping the converted Num in an AnyValue lets sameValue compare it, tag included; comparing
  // ref itself would fail on REF_TAG.
  EXPECT_TRUE(sameValue(AnyValue(toNum(ref)), AnyValue(42)));

  AnyValue plain;
  plain = ref;  // reads through: plain holds the Num, not a reference
  EXPECT_EQ(plain.getType(), AnyValue::NUM_TAG);

  AnyValue copy;
  copy.set(ref);  // set keeps the reference
  EXPECT_EQ(copy.getType(), AnyValue::REF_TAG);
  // The target changes after copy was set, so reading "new" through copy proves that it still
  // points there and holds no snapshot of 42.
  target = AnyValue("new");
  EXPECT_EQ(string(copy), "new");
  EXPECT_TRUE(copy.isString());
  EXPECT_FALSE(copy.isVoid());

  copy.clear();  // clears the target
  // Clearing through the reference empties the target but leaves its latest tag, STRING_TAG, and
  // not the Num tag it had before "new" was assigned.
  EXPECT_EQ(target.getType(), AnyValue::STRING_TAG);
  EXPECT_TRUE(target.isNull());
  EXPECT_TRUE(copy.isNull());
}

// Each row gives the x and y expected after clearing. An object id clears to halves of 0, which is
// its null form, and a pair to -1 and -1. The tags without parts give -1 anyway, so for them the
// two checks only confirm that default.
TEST(AnyValueConstruct, ClearKeepsTheTag) {
  struct Row {
    AnyValue v;
    int32_t x, y;
  };
  std::vector<Row> rows = {
      {AnyValue(5), -1, -1},       {AnyValue("a"), -1, -1},        {AnyValue(DEC14), -1, -1},
      {AnyValue(toTime(9)), -1, -1}, {AnyValue(true), -1, -1},     {AnyValue(3, 4), -1, -1},
      {AnyValue(ObjectId(1, 2)), 0, 0}, {AnyValue(), -1, -1},
  };
  for (Row &r : rows) {
    // Read before clear() so that there is an earlier tag to compare with; it also labels the
    // failures, as these rows have no names.
    const int16_t tag = r.v.getType();
    r.v.clear();
    EXPECT_EQ(r.v.getType(), tag);
    EXPECT_TRUE(r.v.isNull()) << tag;
    EXPECT_EQ(r.v.x(), r.x) << tag;
    EXPECT_EQ(r.v.y(), r.y) << tag;
  }
  // Tells the two null Booleans apart: one nulled by clear() converts to -1, one built from a null
  // Boolean to INT32_MIN.
  EXPECT_EQ(toInt(clearedBoolean()), -1);
}

// The accessors string() and num() insist on the exact tag, unlike toString() and toNum(), which
// convert: num() on the text "1" dies although toNum() would give 1. Each death runs in a child
// process, so the test goes on. The patterns match the text of the asserted condition, so
// rewording an assertion breaks them.
TEST(AnyValueConstruct, AssertionsOnMisuse) {
  EXPECT_DEATH(AnyValue(static_cast<AnyValue *>(nullptr)), "a != \\(0\\).*expr/anyvalue");
  EXPECT_DEATH(string(AnyValue(1)), "av.ty == \\(1\\).*expr/anyvalue");
  EXPECT_DEATH(num(AnyValue("1")), "av.ty == \\(0\\).*expr/anyvalue");
}

// Every tag against every conversion, with the special values of each.
TEST(AnyValueConvert, Matrix) {
  struct Row {
    const char *name;
    AnyValue v;
    Num num;
    int32_t i;
    bool b;
    Boolean boolean;
    Date date;
    Time time;
    ObjectId id;
    String text;
  };
  // A String whose pointer is the value 1 is the high text, so its characters must not be read.
  const String high(reinterpret_cast<const char *>(1));
  const Num max = toNum(INT32_MAX);
  const int32_t dn = toInt(DEC14);
  // Static, so the address kept in the reference row stays valid for as long as the table exists.
  static AnyValue target(42);
  // Dates convert to day numbers and times to seconds: 12:30:45 is 12 * 3600 + 30 * 60 + 45 =
  // 45045. Going from time to date rounds down, so -1 second belongs to day -1 and not to day 0.
  // As a plain bool a null counts as true, while its Boolean is null. The halves of a pair print
  // signed and those of an object id unsigned, so 0x80000001 prints as 2147483649.
  const std::vector<Row> rows = {
      {"Num", AnyValue(42), toNum(42), 42, true, true, toDate(42), toTime(42), {}, "42"},
      {"Num zero", AnyValue(0), toNum(0), 0, false, false, toDate(0), toTime(0), {}, "0"},
      {"Num -3", AnyValue(-3), toNum(-3), -3, true, Boolean(), toDate(-3), toTime(-3), {}, "-3"},
      {"Num 2.75", AnyValue(Num("2.75")), Num("2.75"), 2, true, true, toDate(2), toTime(2), {}, "2.75"},
      {"Num null", AnyValue(Num()), Num(), INT32_MIN, true, Boolean(), Date(), Time(), {}, String()},
      {"Num max", AnyValue(max), max, INT32_MAX, true, true, toDate(INT32_MAX), toTime(INT32_MAX), {},
       "(high value)"},
      {"String", AnyValue("17"), toNum(17), 17, true, true, toDate(String("17")), toTime(String("17")), {},
       "17"},
      {"String hex", AnyValue("0x10"), Num("0x10"), 16, true, true, toDate(String("0x10")),
       toTime(String("0x10")), {}, "0x10"},
      {"String word", AnyValue("abc"), Num("abc"), 0, false, false, toDate(String("abc")), toTime(String("abc")),
       {}, "abc"},
      {"String null", AnyValue(String()), Num(), INT32_MIN, true, Boolean(), Date(), Time(), {}, String()},
      {"String high", AnyValue(high), max, INT32_MAX, true, true, toDate(INT32_MAX), toTime(INT32_MAX), {},
       high},
      {"Date", AnyValue(DEC14), toNum(dn), dn, true, Boolean(), DEC14, toTime(dn * 86400), {}, "14/12/2026"},
      {"Date day 0", AnyValue(toDate(0)), toNum(0), 0, true, Boolean(), toDate(0), toTime(0), {},
       "01/01/1984"},
      {"Date null", AnyValue(Date()), Num(), INT32_MIN, true, Boolean(), Date(), Time(), {}, String()},
      {"Date high", AnyValue(toDate(INT32_MAX)), max, INT32_MAX, true, Boolean(), toDate(INT32_MAX),
       toTime(INT32_MAX), {}, high},
      {"Time", AnyValue(toTime(45045)), toNum(45045), 45045, true, Boolean(), toDate(0), toTime(45045), {},
       "12:30:45"},
      {"Time -1 s", AnyValue(toTime(-1)), toNum(-1), -1, true, Boolean(), toDate(-1), toTime(-1), {},
       "23:59:59"},
      {"Time null", AnyValue(Time()), Num(), INT32_MIN, true, Boolean(), Date(), Time(), {}, String()},
      {"Boolean true", AnyValue(true), toNum(1), 1, true, true, Date(), Time(), {}, "1"},
      {"Boolean false", AnyValue(false), toNum(0), 0, false, false, Date(), Time(), {}, "0"},
      {"Boolean null", AnyValue(Boolean()), Num(), INT32_MIN, true, Boolean(), Date(), Time(), {}, String()},
      {"Boolean cleared", clearedBoolean(), Num(), -1, true, Boolean(), Date(), Time(), {}, String()},
      {"pair", AnyValue(3, 4), Num(), INT32_MIN, true, Boolean(), Date(), Time(), {}, "(3,4)"},
      {"pair negative", AnyValue(-1, INT32_MIN), Num(), INT32_MIN, true, Boolean(), Date(), Time(), {},
       "(-1,-2147483648)"},
      {"ObjectId", AnyValue(ObjectId(1, 2)), Num(), INT32_MIN, true, Boolean(), Date(), Time(), ObjectId(1, 2),
       "*(1,2)"},
      {"ObjectId high bit", AnyValue(ObjectId(0x80000001u, 5)), Num(), INT32_MIN, true, Boolean(), Date(),
       Time(), ObjectId(0x80000001u, 5), "*(2147483649,5)"},
      {"void", AnyValue(), Num(), INT32_MIN, true, Boolean(), Date(), Time(), {}, String()},
      {"reference", AnyValue(&target), toNum(42), 42, true, true, toDate(42), toTime(42), {}, "42"},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(toNum(r.v), r.num) << r.name;
    EXPECT_EQ(toInt(r.v), r.i) << r.name;
    EXPECT_EQ(toBool(r.v), r.b) << r.name;
    EXPECT_EQ(toBoolean(r.v), r.boolean) << r.name;
    EXPECT_EQ(toDate(r.v), r.date) << r.name;
    EXPECT_EQ(toTime(r.v), r.time) << r.name;
    EXPECT_EQ(toObjectId(r.v), r.id) << r.name;
    const String text = toString(r.v);
    // Nullness is compared beside the text, so a null String and an empty one cannot pass for each
    // other if == treats them alike.
    EXPECT_TRUE(text == r.text && text.isNull() == r.text.isNull()) << r.name << ": " << describe(r.v);
  }
}

// The C text is narrower than toString(): pairs and object ids give a null pointer here although
// toString() has a text for them. Null values differ too, since a null String gives "" but a null
// Date or Boolean gives a null pointer.
TEST(AnyValueConvert, CharPtrTexts) {
  EXPECT_STREQ(toCharPtr(AnyValue(Num("-12.5"))), "-12.5");
  EXPECT_STREQ(toCharPtr(AnyValue("abc")), "abc");
  EXPECT_STREQ(toCharPtr(AnyValue(String())), "");
  // Compares pointers because the high text is the address 1 itself; a text comparison would read
  // from that address.
  EXPECT_EQ(toCharPtr(AnyValue(String(reinterpret_cast<const char *>(1)))), reinterpret_cast<const char *>(1));
  EXPECT_STREQ(toCharPtr(AnyValue(DEC14)), "14/12/2026");
  EXPECT_EQ(toCharPtr(AnyValue(Date())), nullptr);
  EXPECT_STREQ(toCharPtr(AnyValue(toTime(45045))), "12:30:45");
  EXPECT_STREQ(toCharPtr(AnyValue(true)), "1");
  EXPECT_EQ(toCharPtr(AnyValue(Boolean())), nullptr);
  EXPECT_EQ(toCharPtr(AnyValue(3, 4)), nullptr);
  EXPECT_EQ(toCharPtr(AnyValue(ObjectId(1, 2))), nullptr);
  EXPECT_EQ(toCharPtr(AnyValue()), nullptr);
}

// The halves of an object id come back signed, so 0xFFFFFFFF reads as -1. That is also the answer
// for values without parts, so -1 from y() does not by itself mean that there is no second half.
TEST(AnyValueConvert, PartsOfPairsAndObjectIds) {
  EXPECT_EQ(AnyValue(3, 4).x(), 3);
  EXPECT_EQ(AnyValue(3, 4).y(), 4);
  EXPECT_EQ(AnyValue(ObjectId(7, 0xFFFFFFFFu)).x(), 7);
  EXPECT_EQ(AnyValue(ObjectId(7, 0xFFFFFFFFu)).y(), -1);
  EXPECT_EQ(AnyValue(5).x(), -1);
  EXPECT_EQ(AnyValue("a").y(), -1);
}

// The left value's tag decides how the two are compared, so swapping the sides can change the
// method. Num 5 against the text " 5" compares numbers and is equal, while the text "10" against
// Num 9 compares texts and is less, because '1' sorts before '9'.
TEST(AnyValueCompare, AcrossTags) {
  struct Row {
    const char *name;
    AnyValue l, r;
    int expected;  // the sign
  };
  static AnyValue five(5);
  const int32_t dn = toInt(DEC14);
  // The pair rows near the limits catch sums kept in 32 bits. INT32_MAX + 1 would wrap to
  // INT32_MIN, making the last pair row equal instead of less. A date against a time compares
  // days, so 5 seconds past midnight still matches. Object ids compare unsigned, or 0x80000000
  // would sort below 1.
  const std::vector<Row> rows = {
      {"Num with Num", AnyValue(5), AnyValue(7), -1},
      {"Num with text ' 5'", AnyValue(5), AnyValue(" 5"), 0},
      {"text with Num compares texts", AnyValue("abc"), AnyValue(5), 1},
      {"text '10' with Num 9 compares texts", AnyValue("10"), AnyValue(9), -1},
      {"text with date text", AnyValue("14/12/2026"), AnyValue(DEC14), 0},
      {"null Num with void", AnyValue(Num()), AnyValue(), 0},
      {"null text with void", AnyValue(String()), AnyValue(), 0},
      {"void with void", AnyValue(), AnyValue(), 0},
      {"void with null Num", AnyValue(), AnyValue(Num()), 0},
      {"void with a Num", AnyValue(), AnyValue(1), -1},
      {"void with a text", AnyValue(), AnyValue("a"), -1},
      {"date with later date", AnyValue(DEC14), AnyValue(toDate(dn + 1)), -1},
      {"date with its text", AnyValue(DEC14), AnyValue("14/12/2026"), 0},
      {"date with time of that day", AnyValue(DEC14), AnyValue(toTime(dn * 86400 + 5)), 0},
      {"date with null date", AnyValue(DEC14), AnyValue(Date()), 1},
      {"high date with date", AnyValue(toDate(INT32_MAX)), AnyValue(DEC14), 1},
      {"time with Num seconds", AnyValue(toTime(100)), AnyValue(100), 0},
      {"time with date", AnyValue(toTime(86400)), AnyValue(toDate(1)), 0},
      {"time with earlier time", AnyValue(toTime(100)), AnyValue(toTime(-100)), 1},
      {"true with false", AnyValue(true), AnyValue(false), 1},
      {"false with Num 0", AnyValue(false), AnyValue(0), 0},
      {"null Boolean counts as true", AnyValue(Boolean()), AnyValue(true), 0},
      {"pairs with equal sums", AnyValue(1, 5), AnyValue(3, 3), 0},
      {"pair sums beyond 32 bits", AnyValue(INT32_MAX, INT32_MAX), AnyValue(INT32_MIN, INT32_MIN), 1},
      {"pair sums, negative side", AnyValue(INT32_MIN, 0), AnyValue(INT32_MAX, 1), -1},
      {"ObjectIds by class", AnyValue(ObjectId(1, 9)), AnyValue(ObjectId(2, 0)), -1},
      {"ObjectIds by instance", AnyValue(ObjectId(1, 2)), AnyValue(ObjectId(1, 3)), -1},
      {"ObjectIds unsigned", AnyValue(ObjectId(0x80000000u, 0)), AnyValue(ObjectId(1, 0)), 1},
      {"ObjectIds unsigned instance", AnyValue(ObjectId(1, 0xFFFFFFFFu)), AnyValue(ObjectId(1, 1)), 1},
      {"ObjectId with a Num", AnyValue(ObjectId(1, 2)), AnyValue(3), 1},
      {"reference on the left", AnyValue(&five), AnyValue(5), 0},
      {"reference on the right", AnyValue(4), AnyValue(&five), -1},
  };
  // Reduced to -1, 0 or 1, so cmp stays free to return any magnitude.
  for (const Row &r : rows) EXPECT_EQ(sign(cmp(r.l, r.r)), r.expected) << r.name;
}
