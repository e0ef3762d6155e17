/*
 * Pins the word stream of AnyValue to exact words and checks that the reader takes back what the
 * writer sent. Values are either written to a test connection and flushed, or raw words are loaded
 * into it to play a peer that sends something the writer would not. The reader must leave the
 * stream in step after a good value, and must give void on a failed stream. Target values often
 * start out holding something, so that a leftover would show.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "expr/anyvalue.h"
#include "expr/anyvalue_testutil.h"
#include "itypes/test_connection.h"

namespace {

using Words = std::vector<int32_t>;

// Four characters as the word that carries them (memory order).
int32_t charWord(const char *four) {
  // memcpy keeps the bytes in memory order whatever the host's byte order. It reads exactly four
  // bytes, which is why the caller pads a short tail, as in "e\0\0\0".
  int32_t w;
  memcpy(&w, four, 4);
  return w;
}

}  // namespace

TEST(AnyValueWordForm, ExactWordsAndRoundTrip) {
  struct Row {
    const char *name;
    AnyValue v;
    Words words;
  };
  // A String made from the pointer value 1 is the high String; its word form is the length
  // 0x7fffffff with no characters after it.
  const String high(reinterpret_cast<const char *>(1));
  // The first word is the tag. Text goes four characters to a word with the last word filled up
  // with zeros, so the 5 characters of "abcde" take two words after the length.
  const std::vector<Row> rows = {
      {"Num 1", AnyValue(1), {0, 0x33010001}},
      {"null Num", AnyValue(Num()), {0, static_cast<int32_t>(0x9C000000u)}},
      {"String abcde", AnyValue("abcde"), {1, 5, charWord("abcd"), charWord("e\0\0\0")}},
      {"null String", AnyValue(String()), {1, 0}},
      {"high String", AnyValue(high), {1, 0x7fffffff}},
      {"date", AnyValue(Date(14, 12, 2026)), {2, 15688}},
      {"date that looks like the repeat marker", AnyValue(toDate(REPEAT_MARKER)), {2, REPEAT_MARKER}},
      {"null date", AnyValue(Date()), {2, INT32_MIN}},
      {"time", AnyValue(toTime(45045)), {3, 45045}},
      {"true", AnyValue(true), {5, 1}},
      {"false", AnyValue(false), {5, 0}},
      {"cleared Boolean", clearedBoolean(), {5, -1}},
      {"pair", AnyValue(3, -4), {6, 3, -4}},
      {"ObjectId", AnyValue(ObjectId(0x70000000u, 0x80000001u)), {8, 0x70000000, static_cast<int32_t>(0x80000001u)}},
      {"void", AnyValue(), {-1}},
  };
  for (const Row &r : rows) {
    TestConnection c(3);
    c << r.v;
    // Flush before looking at the words or reading them back, so that the whole value has left the
    // write buffer.
    c.flushBuff();
    EXPECT_EQ(c.words(), r.words) << r.name;
    AnyValue back(String("held"));
    c >> back;
    EXPECT_FALSE(c.failed()) << r.name;
    EXPECT_TRUE(sameValue(back, r.v)) << r.name;
    // A word left over here would be taken as the tag of the next value.
    EXPECT_EQ(c.unserved(), 0u) << r.name;
  }
}

// The reader folds a Boolean word to three values: below zero gives -1 (null), zero gives 0, and
// the rest give 1, so a sent 7 is held as 1.
TEST(AnyValueWordForm, BooleanWordsReadAsThreeValues) {
  const std::vector<std::pair<int32_t, int32_t>> rows = {
      {0, 0}, {1, 1}, {7, 1}, {INT32_MAX, 1}, {-1, -1}, {-5, -1}, {INT32_MIN, -1}};
  for (const auto &[sent, held] : rows) {
    TestConnection c(3);
    c.load({5, sent});
    AnyValue v;
    c >> v;
    EXPECT_FALSE(c.failed());
    EXPECT_EQ(v.getType(), AnyValue::BOOL_TAG);
    EXPECT_EQ(toInt(v), held) << sent;
  }
}

TEST(AnyValueWordForm, SequenceAcrossFills) {
  TestConnection c(2);
  // The text has 29 characters, so it takes 8 words besides its tag and length and cannot fit a
  // small buffer in one piece.
  c << AnyValue("a longer text than one buffer") << AnyValue(Num("-123456789.25")) << AnyValue(4, 5);
  c.flushBuff();
  AnyValue a, b, p;
  c >> a >> b >> p;
  EXPECT_FALSE(c.failed());
  EXPECT_TRUE(sameValue(a, AnyValue("a longer text than one buffer")));
  EXPECT_TRUE(sameValue(b, AnyValue(Num("-123456789.25"))));
  EXPECT_TRUE(sameValue(p, AnyValue(4, 5)));
}

// Whatever a peer sends, the reader gives void and fails the stream rather
// than stopping the process or reading out of step.
TEST(AnyValueWordForm, MalformedFailsTheStream) {
  // The tag 0x10001 would become 1, a String, if it were cut to 16 bits before the switch; the
  // reader compares all 32 bits.
  const std::vector<std::pair<const char *, Words>> rows = {
      {"reference tag", {11, 0x1234, 0x5678}},
      {"unused tag 4", {4, 0}},
      {"unused tag 7", {7}},
      {"unused tag 9", {9}},
      {"unused tag 10", {10}},
      {"tag beyond 16 bits", {0x10001}},
      {"tag -2", {-2}},
      {"no words at all", {}},
      {"String length 65536", {1, 65536, 0, 0}},
      {"String text cut short", {1, 9, charWord("abcd")}},
      {"Num exponent out of range", {0, static_cast<int32_t>(0x70010001u)}},
      {"Num without its word", {0}},
      {"date without its word", {2}},
      {"pair without its y", {6, 1}},
      {"ObjectId without its words", {8}},
  };
  for (const auto &[name, words] : rows) {
    TestConnection c(3);
    c.load(words);
    AnyValue v(String("held"));
    c >> v;
    EXPECT_TRUE(c.failed()) << name;
    EXPECT_TRUE(v.isVoid()) << name;
  }
}

// The loaded words are a valid Num, so only the failure flag can cause the void. The reader clears
// its target before it looks at the stream.
TEST(AnyValueWordForm, FailedStreamReadsVoid) {
  TestConnection c(3);
  c.load({0, 0x33010001});
  c.setFailed();
  AnyValue v(1);
  c >> v;
  EXPECT_TRUE(v.isVoid());
}

// The pattern matches the assertion's text and its source file, so a crash elsewhere does not
// pass.
TEST(AnyValueWordForm, ReferenceCannotBeSent) {
  AnyValue target(1);
  const AnyValue ref(&target);
  TestConnection c(3);
  EXPECT_DEATH(c << ref, "\\(0\\).*expr/anyvalue_conn");
}
