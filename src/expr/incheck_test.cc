/*
 * Tests the checks by feeding them hand-built streams of 32-bit words and looking at the lists
 * that result. A TestConnection serves the words; receive() takes the kind, and the constructor
 * for that kind then reads the body, so tests that build a check directly load a body without a
 * kind word. Damaged bodies must leave an undefined check, empty lists and a failed connection.
 * Other tests fill the lists by hand to check ownership, resizing and range checks.
 */
#include "expr/incheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "itypes/test_connection.h"

namespace {

using Words = std::vector<int32_t>;

// Word forms of the values used here: a tag, then the value's words; texts
// are the length and the characters four to a word in memory order (the
// test machine is little-endian).
constexpr int32_t STR = 1;
constexpr int32_t PAIR = 6;
constexpr int32_t OBJ = 8;
// The first character sits in the lowest byte: 'a' is 0x61 and 'b' is 0x62, so AB is 0x6261 and
// memory holds a, b and two zero bytes.
constexpr int32_t AB = 'a' | 'b' << 8;
constexpr int32_t ABCD = 'a' | 'b' << 8 | 'c' << 16 | 'd' << 24;

// The pointer must not be null, since it is dereferenced; the tests compare an empty slot with
// nullptr instead.
std::string text(const AnyValue *v) {
  const String s = toString(*v);
  return debugString(&s);
}

Words cat(std::initializer_list<Words> parts) {
  Words all;
  for (const Words &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// An in-list, not in: keys "ab" and the field {3, 4}; one display text.
const Words IN_LIST = {1, 5, 2, 1, STR, 2, AB, OBJ, 3, 4, STR, 4, ABCD};
// An integrity check: one key (the pair (7, 8)), no display, the index.
const Words INTEGRITY = {0, 0, 1, 0, PAIR, 7, 8, 0x10, 0x20};

TEST(InCheck, ConstructorsGiveTheirKindNegationAndLists) {
  InCheck none;
  EXPECT_TRUE(!none);
  EXPECT_EQ(static_cast<void *>(none), nullptr);
  EXPECT_FALSE(none.negation());
  EXPECT_EQ(none.getType(), IN_CHECK_NONE);
  EXPECT_EQ(none.nKeyValues(), 0);

  InList notIn(true);
  EXPECT_FALSE(!notIn);
  EXPECT_TRUE(notIn.negation());
  EXPECT_EQ(notIn.getType(), IN_CHECK_IN_LIST);
  // Setting negation to false does not undefine the check: negated becomes 0, not null.
  notIn.setNegation(false);
  EXPECT_FALSE(notIn.negation());
  EXPECT_FALSE(!notIn);

  Integrity sized(ObjectId(1, 2), 3, 2, false);
  EXPECT_EQ(sized.getType(), IN_CHECK_INTEGRITY);
  EXPECT_EQ(sized.nKeyValues(), 3);
  EXPECT_EQ(sized.nDspFields(), 2);
  EXPECT_EQ(sized.keyValue(2), nullptr);
  EXPECT_EQ(sized.index(), ObjectId(1, 2));
  EXPECT_TRUE(Integrity().index().isNull());
  EXPECT_STREQ(sized.tabName(), "tabName");
  EXPECT_STREQ(sized.indName(), "indName");
}

TEST(InCheck, ListsHoldOwnedCopiesAndResize) {
  InList list(false);
  AnyValue v(String("x"));
  EXPECT_EQ(list.addKeyVal(v), 0);
  EXPECT_EQ(list.addKeyVal(AnyValue(int32_t{5})), 1);
  EXPECT_EQ(list.addDspFld(AnyValue(String("shown"))), 0);
  // Changing the original after it was added shows that the list holds a copy of its own.
  v = AnyValue(String("changed"));
  EXPECT_EQ(text(list.keyValue(0)), "x");
  EXPECT_EQ(text(list.dspField(0)), "shown");

  // Shrinking deletes the values that fall off (the leak checker watches).
  list.setNValues(1);
  EXPECT_EQ(list.nKeyValues(), 1);
  list.setNValues(4);
  EXPECT_EQ(list.nKeyValues(), 4);
  EXPECT_EQ(text(list.keyValue(0)), "x");
  EXPECT_EQ(list.keyValue(3), nullptr);
}

TEST(InCheck, SlotsOutsideTheListsStopTheProcess) {
  InList list(false);
  list.addKeyVal(AnyValue(String("x")));
  // With one value stored, index 1 is the first outside the list. The display list is empty, so
  // there even index 0 is outside.
  EXPECT_DEATH(list.keyValue(list.nKeyValues()), "isInRange\\(n\\)");
  EXPECT_DEATH(list.dspField(0), "isInRange\\(n\\)");
  EXPECT_DEATH(list.keyValue(-1), "isInRange\\(n\\)");
}

TEST(InCheck, ReadsTheInListForm) {
  TestConnection c(3);
  c.load(IN_LIST);
  ASSERT_EQ(InCheck::receive(c), IN_CHECK_IN_LIST);
  InList list(c);
  ASSERT_FALSE(c.failed());
  EXPECT_TRUE(list.negation());
  ASSERT_EQ(list.nKeyValues(), 2);
  ASSERT_EQ(list.nDspFields(), 1);
  EXPECT_EQ(text(list.keyValue(0)), "ab");
  EXPECT_EQ(toObjectId(*list.keyValue(1)), ObjectId(3, 4));
  EXPECT_EQ(text(list.dspField(0)), "abcd");
  // With no word left over, the reader has taken exactly the 12 body words that follow the kind.
  EXPECT_EQ(c.unserved(), 0u);
}

TEST(InCheck, ReadsTheIntegrityFormWithItsIndex) {
  TestConnection c(3);
  c.load(INTEGRITY);
  ASSERT_EQ(InCheck::receive(c), IN_CHECK_INTEGRITY);
  // The base class reads negation, counts and the pair (7, 8); the last two words are then left
  // for the index.
  Integrity check(c);
  ASSERT_FALSE(c.failed());
  EXPECT_FALSE(!check);
  EXPECT_FALSE(check.negation());
  ASSERT_EQ(check.nKeyValues(), 1);
  EXPECT_EQ(check.nDspFields(), 0);
  EXPECT_EQ(text(check.keyValue(0)), "(7,8)");
  EXPECT_EQ(check.index(), ObjectId(0x10, 0x20));
}

TEST(InCheck, TheEmptyFormIsTheKindAlone) {
  TestConnection c(3);
  InCheck::sendEmpty(c);
  c.flushBuff();
  EXPECT_EQ(c.words(), (Words{2}));
  EXPECT_EQ(InCheck::receive(c), IN_CHECK_NONE);
  EXPECT_EQ(InCheck::receive(c), -1);
}

TEST(InCheck, EmptyListsTakeTheirNegationFromTheWord) {
  for (int32_t neg : {0, 1, -1, 7, INT32_MIN}) {
    SCOPED_TRACE(neg);
    TestConnection c(3);
    // The words are negation, key count and display count. The base class itself is built here, so
    // the check is defined although its kind is IN_CHECK_NONE.
    c.load({neg, 0, 0});
    InCheck check(c);
    ASSERT_FALSE(c.failed());
    EXPECT_FALSE(!check);
    EXPECT_EQ(check.negation(), neg != 0);
    EXPECT_EQ(check.nKeyValues(), 0);
    EXPECT_EQ(check.nDspFields(), 0);
  }
}

// Counts are refused before any list is sized: a hostile peer cannot make
// the reader allocate for values it never sends.
TEST(InCheck, CountsOutOfBoundsAreRefused) {
  // In the case of 8192 keys and 1 display value each count passes alone, but the sum of 8193 is
  // one over the shared bound.
  const struct {
    const char *what;
    int32_t nKeys;
    int32_t nDsp;
  } cases[] = {
      {"negative keys", -1, 0},
      {"negative display", 0, -1},
      {"huge keys", INT32_MAX, 0},
      {"huge display", 0, INT32_MAX},
      {"both huge (the sum would overflow)", INT32_MAX, INT32_MAX},
      {"each allowed, together too many", IN_CHECK_MAX_VALUES, 1},
      {"one over", IN_CHECK_MAX_VALUES + 1, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    TestConnection c(3);
    c.load({1, k.nKeys, k.nDsp, STR, 2, AB});
    InList list(c);
    EXPECT_TRUE(c.failed());
    EXPECT_TRUE(!list);
    EXPECT_EQ(list.nKeyValues(), 0);
    EXPECT_EQ(list.nDspFields(), 0);
    EXPECT_EQ(c.unserved(), 3u);  // nothing after the counts was fetched
  }
}

TEST(InCheck, TruncatedOrMalformedBodiesLeaveNoCheck) {
  // Starting at + 1 drops the kind word. The integrity body has 8 words: cut to 6 or 7 it still
  // has whole lists but no whole index, which reaches the clean-up in Integrity's own constructor.
  const Words bodies[] = {Words(IN_LIST.begin() + 1, IN_LIST.end()), Words(INTEGRITY.begin() + 1, INTEGRITY.end())};
  for (size_t b = 0; b < std::size(bodies); ++b) {
    for (size_t n = 0; n < bodies[b].size(); ++n) {
      SCOPED_TRACE(std::to_string(b) + " cut to " + std::to_string(n));
      TestConnection c(3);
      c.load(Words(bodies[b].begin(), bodies[b].begin() + static_cast<std::ptrdiff_t>(n)));
      Integrity check(c);
      EXPECT_TRUE(c.failed());
      EXPECT_TRUE(!check);
      EXPECT_EQ(check.nKeyValues(), 0);
      EXPECT_EQ(check.nDspFields(), 0);
      EXPECT_TRUE(check.index().isNull());
    }
  }
  // A value of an unknown kind in the middle of a list.
  TestConnection c(3);
  // The first value, "ab", reads well before the tag 4 fails, so the empty list shows that values
  // already read are dropped too.
  c.load({0, 2, 0, STR, 2, AB, 4, 9});
  InList list(c);
  EXPECT_TRUE(c.failed());
  EXPECT_EQ(list.nKeyValues(), 0);
}

TEST(InCheck, SuccessiveChecksInOneStreamKeepTheirOwnCounts) {
  TestConnection c(3);
  // The final 2 is the kind IN_CHECK_NONE, which has no body here. A reader that took a word too
  // many or too few would make the following receive() start at the wrong word.
  c.load(cat({IN_LIST, INTEGRITY, IN_LIST, {2}}));
  ASSERT_EQ(InCheck::receive(c), IN_CHECK_IN_LIST);
  InList first(c);
  ASSERT_EQ(InCheck::receive(c), IN_CHECK_INTEGRITY);
  Integrity middle(c);
  ASSERT_EQ(InCheck::receive(c), IN_CHECK_IN_LIST);
  InList last(c);
  EXPECT_EQ(InCheck::receive(c), IN_CHECK_NONE);
  ASSERT_FALSE(c.failed());
  EXPECT_EQ(first.nKeyValues(), 2);
  EXPECT_EQ(first.nDspFields(), 1);
  EXPECT_EQ(middle.nKeyValues(), 1);
  EXPECT_EQ(middle.nDspFields(), 0);
  EXPECT_EQ(middle.index(), ObjectId(0x10, 0x20));
  EXPECT_EQ(last.nKeyValues(), 2);
  EXPECT_EQ(text(last.dspField(0)), "abcd");

  // Reading again into a filled check replaces its lists.
  c.load({0, 1, 0, STR, 4, ABCD});
  // Before this call first was negated and held two keys and a display value; all of that must
  // give way to the new body.
  ASSERT_EQ(first.readBody(c), 0);
  EXPECT_FALSE(first.negation());
  ASSERT_EQ(first.nKeyValues(), 1);
  EXPECT_EQ(first.nDspFields(), 0);
  EXPECT_EQ(text(first.keyValue(0)), "abcd");
}

TEST(InCheck, MaxDspLenSkipsNullsAndCountsTheHighValueInFull) {
  InList list(false);
  EXPECT_EQ(list.maxDspLen(), 0);
  list.addDspFld(AnyValue(String("abc")));
  list.addDspFld(AnyValue());
  list.addDspFld(AnyValue(String()));
  list.addDspFld(AnyValue(String("a")));
  EXPECT_EQ(list.maxDspLen(), 3);
  // Empty slots differ from a stored null value: elem() gives a null pointer for them, which
  // maxDspLen() must test before using.
  InList sized(0, 2, false);  // two empty slots
  EXPECT_EQ(sized.maxDspLen(), 0);
  list.addDspFld(AnyValue(String(String::HIGH_LENGTH, "x")));
  EXPECT_EQ(list.maxDspLen(), INT32_MAX);
}

}  // namespace
