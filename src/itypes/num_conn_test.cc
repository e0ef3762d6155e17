/*
 * Exercises the two serial forms of a Num, the word stream through a TestConnection and the
 * 16-byte form through a temporary file. The well-formed cases write values, compare the raw words
 * or bytes with literals worked out by hand, then read them back and compare groups and exponent.
 * The malformed cases build raw input directly, since the writers would not produce it. The two
 * readers report bad input differently: the stream reader marks the connection failed and gives
 * null, while the file reader has only null to return.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "itypes/num.h"
#include "itypes/numtestutil.h"
#include "itypes/test_connection.h"

namespace {

// A negative exponent sets the top bit of word 0, as in 0xcd << 24 for -51. Such a constant does
// not fit an int32_t, so without this cast the braced word lists would be narrowing errors.
int32_t word(uint32_t w) { return static_cast<int32_t>(w); }

TEST(NumWord, WritesTheWordsByteExactly) {
  struct Case {
    const char *value;
    std::vector<int32_t> words;
  } cases[] = {
      // groups 12, 3456, 7890: 12 in word 0, then 3456 << 16 | 7890.
      {"123456.789", {word(52u << 24 | 3u << 16 | 12u), word(3456u << 16 | 7890u)}},
      {"0", {0}},
      {"", {word(0x9cu << 24)}},                  // null: exponent -100
      {"\x01", {}},                               // replaced below by the maximum
      {"-7", {word(0xcdu << 24 | 1u << 16 | 7u)}},  // exponent -51
      {"1.5", {word(51u << 24 | 2u << 16 | 1u), word(5000u << 16)}},
      {"1234567890123456789012345678",
       {word(57u << 24 | 7u << 16 | 1234u), word(5678u << 16 | 9012u), word(3456u << 16 | 7890u),
        word(1234u << 16 | 5678u)}},
  };
  for (const Case &c : cases) {
    // The maximum has no numeral to put in the table, so the text "\x01" marks its row. The Num
    // then comes from the pointer value 1, and the expected word is exponent 100 alone.
    const bool isMax = c.value[0] == '\x01';
    Num n = isMax ? N(reinterpret_cast<const char *>(1)) : N(c.value);
    const std::vector<int32_t> want = isMax ? std::vector<int32_t>{word(100u << 24)} : c.words;
    TestConnection conn(3);
    conn << n;
    conn.flushBuff();
    EXPECT_EQ(conn.words(), want) << c.value;
    // Starting from 5, which no row holds, shows that the reader overwrites its operand.
    Num back(5);
    conn >> back;
    EXPECT_EQ(fields(back), fields(n)) << c.value;
    EXPECT_EQ(conn.counter(), -1);
    EXPECT_FALSE(conn.failed());
  }
}

// The writer must cap the count, or it would index past grp[6]. Seven groups take one word for the
// head and first group, then three words of two groups each, so four in all.
TEST(NumWord, WriterSendsAtMostSevenGroups) {
  Num n = N("1234567890123456789012345678");
  n.len = 200;  // a count no Num has
  TestConnection conn(3);
  conn << n;
  conn.flushBuff();
  ASSERT_EQ(conn.words().size(), 4u);
  EXPECT_EQ(conn.words()[0], word(57u << 24 | 7u << 16 | 1234u));
}

// The seven values take 4, 1, 1, 1, 2, 4 and 2 words, 15 in total. Values of such mixed lengths
// must come back whole wherever the stream is flushed or refilled.
TEST(NumWord, ValuesStraddleFlushAndFill) {
  const char *values[] = {"1234567890123456789012345678", "0", "-0.0001", "", "123456.789",
                          "-9999999999999999999999999999", "1.5"};
  TestConnection conn(3);
  for (const char *v : values) conn << N(v);
  conn.flushBuff();
  EXPECT_GT(conn.flushes(), 2);
  for (const char *v : values) {
    Num back;
    conn >> back;
    EXPECT_EQ(fields(back), fields(N(v))) << v;
  }
  EXPECT_FALSE(conn.failed());
  EXPECT_EQ(conn.unserved(), 0u);
}

// The marker and its count go ahead of the first word of a Num. The reader takes that word with
// recFirstInt, so counter() becomes 3 for the first value and returns to -1 for the second, which
// has no marker.
TEST(NumWord, RepeatMarkerBeforeANum) {
  TestConnection conn(3);
  conn.sendCounter(3);
  conn << N("2.5");
  conn << N("7");
  conn.flushBuff();
  EXPECT_EQ(conn.words(), (std::vector<int32_t>{REPEAT_MARKER, 3, word(51u << 24 | 2u << 16 | 2u),
                                                word(5000u << 16), word(51u << 24 | 1u << 16 | 7u)}));
  Num a, b;
  conn >> a;
  EXPECT_EQ(conn.counter(), 3);
  EXPECT_EQ(fields(a), "[2,5000]51");
  conn >> b;
  EXPECT_EQ(conn.counter(), -1);
  EXPECT_EQ(fields(b), "[7]51");
}

// Each malformed form fails the stream and reads as null; a valid Num that
// follows it is not read.
TEST(NumWord, MalformedFormsFailTheStream) {
  // This would read as 9, so a reader that carried on past a malformed form would show itself.
  const int32_t valid = word(51u << 24 | 1u << 16 | 9u);
  struct Case {
    const char *what;
    std::vector<int32_t> words;
  } cases[] = {
      {"eight groups", {word(51u << 24 | 8u << 16 | 1u), 0, 0, 0, 0, valid}},
      {"255 groups", {word(51u << 24 | 255u << 16 | 1u), 0, 0, 0, 0, valid}},
      {"first group 10000", {word(51u << 24 | 1u << 16 | 10000u), valid}},
      {"later group 65535", {word(51u << 24 | 3u << 16 | 1u), word(2u << 16 | 0xffffu), valid}},
      {"exponent 101", {word(101u << 24 | 1u << 16 | 1u), valid}},
      {"exponent 127", {word(127u << 24), valid}},
      {"exponent -101", {word(0x9bu << 24 | 1u << 16 | 1u), valid}},
      {"exponent -128", {word(0x80u << 24 | 1u << 16 | 1u), valid}},
      {"cut after the first word", {word(51u << 24 | 3u << 16 | 1u)}},
      {"nothing", {}},
  };
  for (const Case &c : cases) {
    TestConnection conn(3);
    conn.load(c.words);
    Num n(5);
    conn >> n;
    EXPECT_TRUE(conn.failed()) << c.what;
    EXPECT_TRUE(n.isNull()) << c.what;
    // On a failed stream the reader sets null and returns before taking a word, so the old 5 must
    // be gone.
    Num next(5);
    conn >> next;
    EXPECT_TRUE(next.isNull()) << c.what;
  }
}

// Values that can be normalised are accepted. Exponent 52 with groups 0 and 7 means 0 * 10000 + 7,
// which becomes the single group 7 with exponent 51.
TEST(NumWord, NonNormalFormsAreNormalised) {
  TestConnection conn(3);
  // A count of 0 with an ordinary exponent, and a leading zero group.
  conn.load({word(51u << 24), word(52u << 24 | 2u << 16 | 0u), word(7u << 16)});
  Num a, b;
  conn >> a >> b;
  EXPECT_FALSE(conn.failed());
  EXPECT_TRUE(a.isZero());
  EXPECT_EQ(fields(b), "[7]51");
}

TEST(NumFile, SixteenBytesRoundTrip) {
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  const char *values[] = {"123456.789", "0", "", "-2.5", "1234567890123456789012345678", "0.00000005"};
  for (const char *v : values) EXPECT_EQ(stNum(f, N(v)), 0);
  EXPECT_EQ(stNum(f, N(reinterpret_cast<const char *>(1))), 0);
  // Six texts and the maximum make seven forms of 16 bytes.
  EXPECT_EQ(ftell(f), 16 * 7);
  // C requires a repositioning call between writing and reading the same stream. The later rewind
  // goes back so that the first form is read again as a Num.
  rewind(f);
  unsigned char bytes[16];
  ASSERT_EQ(fread(bytes, 1, 16, f), 16u);
  // Groups 12, 3456 and 7890 are 0x000c, 0x0d80 and 0x1ed2, high byte first. Four unused groups of
  // zeros follow, then exponent 52 and count 3.
  const unsigned char want[16] = {0x00, 0x0c, 0x0d, 0x80, 0x1e, 0xd2, 0, 0, 0, 0, 0, 0, 0, 0, 52, 3};
  EXPECT_EQ(memcmp(bytes, want, 16), 0);
  rewind(f);
  for (const char *v : values) EXPECT_EQ(fields(ldNum(f)), fields(N(v))) << v;
  EXPECT_TRUE(ldNum(f).isMax());
  EXPECT_TRUE(ldNum(f).isNull());  // end of file
  fclose(f);
}

// The forms are laid out by hand: first group in bytes 0 and 1, exponent in byte 14, count in byte
// 15. 0x9b is -101 as a signed byte, one below the lowest exponent accepted.
TEST(NumFile, MalformedFormsReadAsNull) {
  struct Case {
    const char *what;
    unsigned char exp, count;
    uint16_t g0;
  } cases[] = {
      {"eight groups", 51, 8, 1},
      {"exponent 101", 101, 1, 1},
      {"exponent -101", 0x9b, 1, 1},
      {"group 10000", 51, 1, 10000},
      {"group 65535", 51, 1, 0xffff},
  };
  for (const Case &c : cases) {
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    unsigned char b[16] = {};
    b[0] = static_cast<unsigned char>(c.g0 >> 8);
    b[1] = static_cast<unsigned char>(c.g0);
    b[14] = c.exp;
    b[15] = c.count;
    fwrite(b, 1, 16, f);
    rewind(f);
    EXPECT_TRUE(ldNum(f).isNull()) << c.what;
    fclose(f);
  }
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  fwrite("\x00\x07\x00", 1, 3, f);  // cut short
  rewind(f);
  EXPECT_TRUE(ldNum(f).isNull());
  fclose(f);
}

}  // namespace
