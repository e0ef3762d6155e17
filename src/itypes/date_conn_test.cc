/*
 * Checks the words that dates, times and stamps send over a connection and what is read back from
 * them. Values are written to a TestConnection, flushed and compared as raw words, then read from
 * the same connection in the order of writing. The truncation cases load a word list directly
 * instead, so that the input can stop at a chosen word.
 */
#include <gtest/gtest.h>

#include <vector>

#include "itypes/date.h"
#include "itypes/test_connection.h"
#include "itypes/time.h"
#include "itypes/timestamp.h"

using Words = std::vector<int32_t>;

TEST(DateWordForm, OneWordEachAndReadBack) {
  TestConnection c(3);
  c << Date(14, 12, 2026) << Date() << toDate(INT32_MAX) << toTime(-1) << Time() << toTime(45045);
  c.flushBuff();
  EXPECT_EQ(c.words(), (Words{15688, INT32_MIN, INT32_MAX, -1, INT32_MIN, 45045}));
  Date a, b, h;
  Time t, n, u;
  c >> a >> b >> h >> t >> n >> u;
  EXPECT_EQ(a, Date(14, 12, 2026));
  EXPECT_TRUE(b.isNull());
  EXPECT_EQ(h, toDate(INT32_MAX));
  EXPECT_EQ(toInt(t), -1);
  EXPECT_TRUE(n.isNull());
  EXPECT_EQ(toInt(u), 45045);
  EXPECT_EQ(c.counter(), -1);
  EXPECT_FALSE(c.failed());
}

TEST(DateWordForm, RepeatMarkerSetsTheCounter) {
  TestConnection c(2);
  c.sendCounter(3);
  c << Date(1, 1, 1984);
  c.sendCounter(1);
  c << toTime(7);
  c.sendCounter(5);
  c << toTime(9);
  c.flushBuff();
  // A count of 1 sends no marker, so 7 directly follows the 0 of day 0; reading it puts counter()
  // back to -1 instead of leaving the 3.
  EXPECT_EQ(c.words(), (Words{REPEAT_MARKER, 3, 0, 7, REPEAT_MARKER, 5, 9}));
  Date d;
  Time t, u;
  c >> d;
  EXPECT_EQ(d, Date(1, 1, 1984));
  EXPECT_EQ(c.counter(), 3);
  c >> t;
  EXPECT_EQ(toInt(t), 7);
  EXPECT_EQ(c.counter(), -1);
  c >> u;
  EXPECT_EQ(toInt(u), 9);
  EXPECT_EQ(c.counter(), 5);
}

TEST(DateWordForm, TruncatedInputGivesNullAndFails) {
  struct Case {
    Words words;
  };
  const Case cases[] = {{{}}, {{REPEAT_MARKER}}, {{REPEAT_MARKER, 4}}};
  for (const Case &k : cases) {
    TestConnection c(3);
    c.load(k.words);
    // Starts as a real date, so that the null below has to come from the reader.
    Date d(1, 1, 2000);
    c >> d;
    EXPECT_TRUE(d.isNull());
    EXPECT_TRUE(c.failed());
    TestConnection c2(3);
    c2.load(k.words);
    Time t = toTime(5);
    c2 >> t;
    EXPECT_TRUE(t.isNull());
    EXPECT_TRUE(c2.failed());
  }
}

TEST(TimeStampWordForm, TwoWordsWithTheUserIdUnsigned) {
  TestConnection c(3);
  TimeStamp t(toTime(45045));
  t.setNSec(3);
  t.setUserId(-2);
  TimeStamp n;
  c << t << n;
  c.flushBuff();
  // nSec 3 gives 0x00030000, and userId -2 is cut to 0xfffe before the OR; sign-extended, it would
  // overwrite the upper half.
  EXPECT_EQ(c.words(), (Words{45045, 0x0003fffe, INT32_MIN, 0}));
  TimeStamp back, nullBack;
  back.setUserId(5);
  c >> back >> nullBack;
  EXPECT_EQ(toInt(toTime(back)), 45045);
  EXPECT_EQ(back.nSec(), 3);
  EXPECT_EQ(back.userId(), -2);
  EXPECT_TRUE(nullBack.isNull());
  EXPECT_EQ(nullBack.nSec(), 0);
}

TEST(TimeStampWordForm, NoRepeatMarkerAndTruncatedInput) {
  // The stamp reader takes its two words as they stand.
  TestConnection c(3);
  c.load({REPEAT_MARKER, static_cast<int32_t>(0x80010002)});
  TimeStamp t;
  c >> t;
  EXPECT_EQ(toInt(toTime(t)), REPEAT_MARKER);
  EXPECT_EQ(t.nSec(), -32767);
  EXPECT_EQ(t.userId(), 2);
  TestConnection d(3);
  // The first word arrives, but without the second the whole stamp becomes null.
  d.load({100});
  TimeStamp u(toTime(9));
  d >> u;
  EXPECT_TRUE(u.isNull());
  EXPECT_TRUE(d.failed());
}
