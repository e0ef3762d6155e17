/*
 * Drives a JavaShadowConnection from the client's end of its fixture: one helper captures the
 * words that a write sends, the other feeds in a request made of raw words to be read back with
 * >>. Written values are compared word for word, so the tests pin the wire form itself. The
 * reading tests also pin what a refused text leaves behind: a null value and an error, after which
 * the connection is set up anew for the next case.
 */
#include "lib/javashadowconn.h"

#include <gtest/gtest.h>

#include "itypes/date.h"
#include "itypes/num.h"
#include "itypes/string.h"
#include "itypes/time.h"
#include "lib/shadowconn_testutil.h"

namespace {

using shadowtest::piece;
using shadowtest::request;

class JavaConnTest : public shadowtest::ConnFixture<JavaShadowConnection> {
 protected:
  // The body words of the one reply piece that `write` produces.
  template <class F>
  std::vector<int32_t> replyBody(F write) {
    conn->prepare(0);
    write(*conn);
    EXPECT_EQ(conn->reply(), 0);
    std::vector<char> p = clientReceivesPiece();
    // The first 12 bytes of the piece are not body, so a 24-byte piece gives (24 - 12) / 4 = 3
    // words.
    std::vector<int32_t> w((p.size() - 12) / 4);
    memcpy(w.data(), p.data() + 12, w.size() * 4);
    return w;
  }
  // Serves the words as one request and makes them readable.
  void serve(const std::vector<int32_t> &body) {
    clientSends(request(0x70000000, 44, 0, body));
    // readHdr must come before readMsg, which returns the body's length in bytes: 7 words give 28.
    ASSERT_EQ(conn->readHdr(), 0);
    ASSERT_EQ(conn->readMsg(), static_cast<int32_t>(body.size() * 4));
  }
};

TEST_F(JavaConnTest, TextsAreSixteenBitUnitsTwoPerWord) {
  // The first word counts characters, not words, and the high half of each later word is filled
  // first. For "abc" that gives 3, then 'a' and 'b' as 0x0061 and 0x0062 in one word, then 'c'
  // with a zero low half.
  struct Case {
    const char *text;
    std::vector<int32_t> words;
  } cases[] = {
      {"abc", {3, 0x00610062, 0x00630000}},
      {"ab", {2, 0x00610062}},
      {"\xE9", {1, 0x00E90000}},
      {nullptr, {0}},
      {"", {0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
    EXPECT_EQ(replyBody([&](Connection &k) { k << String(c.text); }), c.words);
    EXPECT_EQ(replyBody([&](Connection &k) { k << c.text; }), c.words);
  }
  std::vector<int32_t> high{0x7fffffff};
  EXPECT_EQ(replyBody([](Connection &k) { k << String(reinterpret_cast<const char *>(1)); }), high);
  EXPECT_EQ(replyBody([](Connection &k) { k << reinterpret_cast<const char *>(1); }), high);
}

TEST_F(JavaConnTest, TextsReadBackWithEightBitCodes) {
  serve({3, 0x00610062, 0x00630000, 2, 0x00E90041, 0, 0x7fffffff});
  String a, b, n, h;
  *conn >> a >> b >> n >> h;
  EXPECT_FALSE(conn->failed());
  EXPECT_EQ(a, "abc");
  // The literal is split because a hex escape takes in every hex digit after it, and A is one.
  EXPECT_EQ(b, "\xE9" "A");
  EXPECT_TRUE(n.isNull());
  EXPECT_EQ(h.length(), String::HIGH_LENGTH);
}

TEST_F(JavaConnTest, CTextsReadBackOwnedByTheCaller) {
  serve({3, 0x00610062, 0x00630000, 0, -5, 0x7fffffff});
  char *t = nullptr, *zero = reinterpret_cast<char *>(2), *neg = zero, *high = nullptr;
  *conn >> t >> zero >> neg >> high;
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "abc");
  delete[] t;
  EXPECT_EQ(zero, nullptr);
  EXPECT_EQ(neg, nullptr);
  EXPECT_EQ(high, reinterpret_cast<char *>(1));
}

TEST_F(JavaConnTest, HighByteInAUnitIsRefused) {
  // Each word has a non-zero high byte in one of its units; in 0x00630100 that unit's low byte is
  // zero, so looking at low bytes would miss it.
  for (int32_t bad : {0x01610062, 0x00610162, 0x00630100}) {
    SCOPED_TRACE(bad);
    TearDown();
    SetUp();
    serve({2, bad});
    String s("old");
    *conn >> s;
    EXPECT_TRUE(s.isNull());
    EXPECT_EQ(conn->readError(), ShadowConnection::NOT_ASCII);
  }
  EXPECT_EXIT(conn->stopOnError(), ::testing::ExitedWithCode(1), "Java client should send just ASCII characters");
}

TEST_F(JavaConnTest, OverlongTextLengthsAreRefusedBeforeAllocating) {
  // One text word follows, too few for 70000 characters; BAD_LENGTH rather than PAST_LAST_PIECE
  // shows that the length is judged first.
  serve({70000, 0x00610062});
  String s;
  *conn >> s;
  EXPECT_TRUE(s.isNull());
  EXPECT_EQ(conn->readError(), ShadowConnection::BAD_LENGTH);
  TearDown();
  SetUp();
  serve({65536, 0x00610062});
  char *t = reinterpret_cast<char *>(2);
  *conn >> t;
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(conn->readError(), ShadowConnection::BAD_LENGTH);
}

TEST_F(JavaConnTest, TextCutShortByTheLastPieceIsRefused) {
  serve({5, 0x00610062});
  String s("old");
  *conn >> s;
  EXPECT_TRUE(s.isNull());
  EXPECT_EQ(conn->readError(), ShadowConnection::PAST_LAST_PIECE);
}

TEST_F(JavaConnTest, NumTravelsAsText) {
  std::vector<int32_t> w = replyBody([](Connection &k) { k << Num("12.5"); });
  EXPECT_EQ(w, (std::vector<int32_t>{4, 0x00310032, 0x002E0035}));
  serve({4, 0x00310032, 0x002E0035, 0});
  Num n, none(7);
  *conn >> n >> none;
  EXPECT_EQ(toString(n, 255, INT32_MAX), String("12.5"));
  EXPECT_TRUE(none == Num());
}

TEST_F(JavaConnTest, DatesAndTimesAreThreeLongs) {
  EXPECT_EQ(replyBody([](Connection &k) { k << Date(31, 12, 1999); }), (std::vector<int32_t>{1999, 12, 31}));
  EXPECT_EQ(replyBody([](Connection &k) { k << Time(13, 5, 9); }), (std::vector<int32_t>{13, 5, 9}));
  // The repeat marker means nothing here: it is read as a plain year.
  serve({2024, 2, 29, 23, 59, 58, 0x7ffffffe, 1, 1});
  Date d, marked;
  Time t;
  *conn >> d >> t >> marked;
  EXPECT_EQ(d.day(), 29);
  EXPECT_EQ(d.month(), 2);
  EXPECT_EQ(d.year(), 2024);
  EXPECT_EQ(t.hour(), 23);
  EXPECT_EQ(t.minute(), 59);
  EXPECT_EQ(t.second(), 58);
  EXPECT_FALSE(conn->failed());
  EXPECT_EQ(conn->counter(), -1);
}

TEST_F(JavaConnTest, LongsAndBlocksStayThoseOfTheWordStream) {
  int32_t ab = 0;
  // A block's bytes travel in memory order, not as 16-bit units, so the expected word is built by
  // memcpy.
  memcpy(&ab, "ab\0\0", 4);
  EXPECT_EQ(replyBody([](Connection &k) {
              k << int32_t{-9};
              k.push("ab", 2);
            }),
            (std::vector<int32_t>{-9, 2, ab}));
}

}  // namespace
