/*
 * Checks a server connection against exact protocol bytes, with the test playing the client on the
 * other half of a socketpair. Requests are written to the socket first, then taken in with
 * readHdr(), readMsg() and extractions; replies are built with insertions and compared byte for
 * byte as the client receives them. One thread plays both ends, so a request must fit in the
 * socket's buffer before the server starts reading. Refusal tests also check the recorded reason,
 * which outlasts the request that caused it.
 */
#include "lib/shadowconn.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "except/exception.h"
#include "itypes/string.h"
#include "lib/shadow.h"
#include "lib/shadowconn_testutil.h"
#include "streams/fdfile.h"

namespace {

using shadowtest::piece;
using shadowtest::request;
using ShadowConnTest = shadowtest::ConnFixture<ShadowConnection>;

// Consecutive values make a lost, repeated or swapped word show up in a comparison.
std::vector<int32_t> words(int32_t n, int32_t first) {
  std::vector<int32_t> w(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) w[static_cast<size_t>(i)] = first + i;
  return w;
}

TEST_F(ShadowConnTest, HeaderFieldsComeFromTheRequest) {
  // The last header field splits in two: 0x4000 shifted down by 14 gives flag 1, and the low 14
  // bits give length 5.
  clientSends(request(0x70000000, 8, 0x4000 | 5, {1, 2}));
  ASSERT_EQ(conn->readHdr(), 0);
  EXPECT_EQ(conn->getClientId(), 8);
  EXPECT_EQ(conn->getObjectId(), 0x70000000);
  EXPECT_EQ(conn->getServerOp(), 8);
  EXPECT_EQ(conn->getFlags(), ShadowConnection::FLAG_CONT);
  EXPECT_EQ(conn->getLength(), 5);
  ASSERT_EQ(conn->readMsg(), 8);
  int32_t a = 0, b = 0;
  *conn >> a >> b;
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_FALSE(conn->failed());
}

TEST_F(ShadowConnTest, ValueReplyIsOnePieceWithTheValueInWordOne) {
  conn->prepare(0x60000001);
  *conn << int32_t{7} << String("ab");
  ASSERT_EQ(conn->reply(), 0);
  int32_t ab = 0;
  memcpy(&ab, "ab\0\0", 4);
  // 24 is the 12-byte header plus three words: the 7, the string's length 2, and its two
  // characters zero-padded to a full word.
  EXPECT_EQ(clientReceivesPiece(), piece(24, 0x60000001, 0, 0, {7, 2, ab}));
}

TEST_F(ShadowConnTest, StatusReplyIsTwelveBytes) {
  ASSERT_EQ(conn->replyStatus(-3), 0);
  EXPECT_EQ(clientReceivesPiece(), piece(12, 0, -3, 0, {}));
}

TEST_F(ShadowConnTest, ExceptionReplyCarriesTheCodeAndTheFields) {
  ASSERT_EQ(conn->replyException(ShadowError(String("bad"))), 0);
  int32_t bad = 0;
  // The literal's terminating zero is the fourth byte copied, so it doubles as the padding.
  memcpy(&bad, "bad", 4);
  // The first 20 is the piece length (12 + 2 * 4); the second is the exception's code in the
  // request-code field.
  EXPECT_EQ(clientReceivesPiece(), piece(20, -1, 20, 0, {3, bad}));
}

// A body of exactly 1021 words must go out as one final piece, with no empty piece after it; one
// word more starts a second piece. The return value 5 is repeated in each piece's header.
TEST_F(ShadowConnTest, LongRepliesSplitIntoFullContinuedPieces) {
  struct Case {
    int32_t bodyWords;
    std::vector<int32_t> pieceWords;
  } cases[] = {
      {1021, {1021}},
      {1022, {1021, 1}},
      {2043, {1021, 1021, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bodyWords);
    conn->prepare(5);
    for (int32_t w : words(c.bodyWords, 100)) *conn << w;
    ASSERT_EQ(conn->reply(), 0);
    int32_t next = 100;
    for (size_t i = 0; i < c.pieceWords.size(); ++i) {
      bool last = i + 1 == c.pieceWords.size();
      int32_t n = c.pieceWords[i];
      EXPECT_EQ(clientReceivesPiece(), piece(12 + 4 * n, 5, 0, last ? 0 : 0x4000, words(n, next)));
      next += n;
    }
  }
}

TEST_F(ShadowConnTest, ContinuedRequestIsReadAcrossPieces) {
  std::vector<int32_t> first = words(1021, 1);
  clientSends(request(0x70000000, 34, 0x4000, first));
  clientSends(request(0, 0, 0, {5000, 5001}));
  ASSERT_EQ(conn->readHdr(), 0);
  ASSERT_EQ(conn->readMsg(), 4084);
  std::vector<int32_t> got(1023);
  // Word 1022 is not in the buffer, so extracting it makes the connection fetch the second piece.
  for (int32_t &w : got) *conn >> w;
  EXPECT_FALSE(conn->failed());
  std::vector<int32_t> want = first;
  want.push_back(5000);
  want.push_back(5001);
  EXPECT_EQ(got, want);
  // The length is that of the latest piece (two words), not the sum over the request.
  EXPECT_EQ(conn->getClientId(), 8);
}

TEST_F(ShadowConnTest, ReadingPastTheLastPieceIsRefused) {
  // The piece says it is the last: the third word does not exist, even
  // though the buffer holds older words behind the two sent.
  clientSends(request(0x70000000, 34, 0, {1, 2}));
  ASSERT_EQ(conn->readHdr(), 0);
  ASSERT_EQ(conn->readMsg(), 8);
  int32_t a = 0, b = 0, c = 99;
  *conn >> a >> b >> c;
  EXPECT_TRUE(conn->failed());
  // The 99 is overwritten: a failed extraction leaves zero, not the old value or a stale buffer
  // word.
  EXPECT_EQ(c, 0);
  EXPECT_EQ(conn->readError(), ShadowConnection::PAST_LAST_PIECE);
  // The client end is still open, so this -1 comes from the recorded failure and not from an end
  // of stream.
  EXPECT_EQ(conn->readHdr(), -1);
}

TEST_F(ShadowConnTest, ShortContinuationPieceIsNeverReadPast) {
  clientSends(request(0x70000000, 34, 0x4000, words(1021, 1)));
  clientSends(request(0, 0, 0, {77}));
  ASSERT_EQ(conn->readHdr(), 0);
  ASSERT_EQ(conn->readMsg(), 4084);
  std::vector<int32_t> got(1022);
  for (int32_t &w : got) *conn >> w;
  EXPECT_EQ(got.back(), 77);
  int32_t extra = 99;
  *conn >> extra;
  EXPECT_EQ(extra, 0);
  EXPECT_EQ(conn->readError(), ShadowConnection::PAST_LAST_PIECE);
}

TEST_F(ShadowConnTest, MalformedHeaderLengthsAreRefusedWithoutReadingPast) {
  // 14 is in range but not a multiple of 4; the others lie outside 12..4096. INT32_MIN also
  // catches a check that subtracts the header size first, which would overflow.
  for (int32_t length : {11, 4097, 14, 0, -12, INT32_MIN}) {
    SCOPED_TRACE(length);
    // A refused connection stays refused, so each length needs a new one.
    TearDown();
    SetUp();
    std::vector<char> p = piece(length, 0x70000000, 8, 0, {});
    // 52 more bytes are waiting, so the refusal must come from the length and not from missing
    // data.
    p.resize(64, 'x');
    clientSends(p);
    EXPECT_EQ(conn->readHdr(), -1);
    EXPECT_EQ(conn->readError(), ShadowConnection::BAD_LENGTH);
    EXPECT_EQ(conn->readMsg(), -1);
  }
}

TEST_F(ShadowConnTest, ContinuationWithABadLengthIsRefused) {
  clientSends(request(0x70000000, 34, 0x4000, {1}));
  // piece() writes word 0 as given, so it can claim 5000 bytes, above the 4096 limit, while
  // sending 12.
  clientSends(piece(5000, 0, 0, 0, {}));
  ASSERT_EQ(conn->readHdr(), 0);
  ASSERT_EQ(conn->readMsg(), 4);
  int32_t a = 0, b = 0;
  *conn >> a >> b;
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(conn->readError(), ShadowConnection::BAD_LENGTH);
}

TEST_F(ShadowConnTest, OverlongStringLengthFailsTheStream) {
  clientSends(request(0x70000000, 34, 0, {70000, 0x61616161}));
  ASSERT_EQ(conn->readHdr(), 0);
  ASSERT_EQ(conn->readMsg(), 8);
  String s("old");
  *conn >> s;
  EXPECT_TRUE(s.isNull());
  // The reason is not PAST_LAST_PIECE: the length 70000 is itself refused, before the reader runs
  // off the end of the body.
  EXPECT_EQ(conn->readError(), ShadowConnection::MALFORMED_VALUE);
}

TEST_F(ShadowConnTest, RefusalOfAMalformedRequestGoesOutWhole) {
  clientSends(request(0x70000000, 34, 0, {70000}));
  ASSERT_EQ(conn->readHdr(), 0);
  ASSERT_EQ(conn->readMsg(), 4);
  String s;
  *conn >> s;
  ASSERT_TRUE(conn->failed());
  // Starting the reply clears the failed stream; otherwise the exception's fields could not be
  // inserted.
  ASSERT_EQ(conn->replyException(ShadowError(String("no"))), 0);
  int32_t no = 0;
  memcpy(&no, "no\0\0", 4);
  EXPECT_EQ(clientReceivesPiece(), piece(20, -1, 20, 0, {2, no}));
  // The connection serves no further request.
  EXPECT_EQ(conn->readError(), ShadowConnection::MALFORMED_VALUE);
  EXPECT_EQ(conn->readHdr(), -1);
}

TEST(ShadowConnDeathTest, SocketThatIsNotConnectedStops) {
  shadowtest::startProcessOnce();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // A pipe end is a valid descriptor but no socket. The exit happens in a child process, so this
  // process still has both ends to close.
  EXPECT_EXIT(ShadowConnection(new SocketConnection(fds[0], SAME_ORDER)), ::testing::ExitedWithCode(1),
              "Couldn't connect.  Status: 13, errno: ");
  close(fds[0]);
  close(fds[1]);
}

TEST_F(ShadowConnTest, ClientThatStopsIsReported) {
  struct Case {
    std::vector<char> bytes;
    bool readBody;
    ShadowConnection::ReadError want;
  } cases[] = {
      {{}, false, ShadowConnection::CLIENT_GONE},
      {{1, 2, 3, 4, 5}, false, ShadowConnection::SHORT_READ},
      {request(0x70000000, 34, 0, {1, 2}), true, ShadowConnection::NO_READ_ERROR},
  };
  for (Case &c : cases) {
    TearDown();
    SetUp();
    if (!c.bytes.empty()) clientSends(c.bytes);
    clientCloses();
    int32_t r = conn->readHdr();
    if (c.readBody) {
      ASSERT_EQ(r, 0);
      // A body cut short by the client's end.
      EXPECT_EQ(conn->readMsg(), 8);
      // The request was complete, so the end of the stream falls between requests: zero bytes of a
      // header mean CLIENT_GONE, whereas 5 of 12 mean SHORT_READ.
      EXPECT_EQ(conn->readHdr(), -1);
      EXPECT_EQ(conn->readError(), ShadowConnection::CLIENT_GONE);
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(conn->readError(), c.want);
    }
  }
}

TEST_F(ShadowConnTest, BodyCutShortIsAShortRead) {
  std::vector<char> p = request(0x70000000, 34, 0, {1, 2, 3});
  // The header still announces 24 bytes but 20 arrive, so the body read gets 8 of its 12 bytes.
  p.resize(p.size() - 4);
  clientSends(p);
  clientCloses();
  ASSERT_EQ(conn->readHdr(), 0);
  EXPECT_EQ(conn->readMsg(), -1);
  EXPECT_EQ(conn->readError(), ShadowConnection::SHORT_READ);
}

TEST_F(ShadowConnTest, StopOnErrorIsTheFatalStopWithTheReason) {
  EXPECT_EQ(conn->stopOnError(), 0);
  clientSends(request(0x70000000, 34, 0, {1}));
  ASSERT_EQ(conn->readHdr(), 0);
  ASSERT_EQ(conn->readMsg(), 4);
  int32_t a, b;
  *conn >> a >> b;
  EXPECT_EXIT(conn->stopOnError(), ::testing::ExitedWithCode(1), "Error receiving a message");
}

TEST_F(ShadowConnTest, PassThroughFormsReadAndSendWholePieces) {
  clientSends(request(0x1234, 12, 0x4000 | 3, {9, 8}));
  // 1024 words are the 4096 bytes this form of readMsg() requires, whatever the piece's real size.
  std::vector<int32_t> into(1024, -1);
  ASSERT_EQ(conn->readMsg(reinterpret_cast<s_MsgBuff *>(into.data())), 8);
  EXPECT_EQ(into[1], 0x1234);
  EXPECT_EQ(into[3], 9);
  EXPECT_EQ(into[4], 8);
  EXPECT_EQ(conn->getFlags(), ShadowConnection::FLAG_CONT);
  EXPECT_EQ(conn->getLength(), 3);
  // A wrong word 0 shows that writeMsg() sends its own byte count, 20, and then restores the
  // caller's value.
  into[0] = 4242;
  ASSERT_EQ(conn->writeMsg(reinterpret_cast<s_MsgBuff *>(into.data()), 20), 0);
  EXPECT_EQ(into[0], 4242);
  std::vector<char> back = clientReceivesPiece();
  ASSERT_EQ(back.size(), 20u);
  int32_t w0 = 0;
  memcpy(&w0, back.data(), 4);
  EXPECT_EQ(w0, 20);
  EXPECT_EQ(memcmp(back.data() + 4, reinterpret_cast<char *>(into.data()) + 4, 16), 0);
}

TEST_F(ShadowConnTest, SndSendsTheBufferUpToTheGivenBytes) {
  int32_t cap = 0;
  int32_t *buf = conn->getBuffer(cap);
  EXPECT_EQ(cap, 1021);
  conn->begin(3, 0);
  // The header fills words 0 to 2, so the body starts at index 3. Direct stores do not move the
  // output cursor, which is why snd() is told the 8 bytes.
  buf[3] = 11;
  buf[4] = 12;
  ASSERT_EQ(conn->snd(8, ShadowConnection::FLAG_CONT), 0);
  EXPECT_EQ(clientReceivesPiece(), piece(20, 3, 0, 0x4000, {11, 12}));
}

TEST_F(ShadowConnTest, VerboseTraceGoesToTheMessageStream) {
  char path[] = "/tmp/shadowtrace.XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  OutputStream *saved = stdMsg();
  OutputFdFile trace(fd, 1024);
  stdMsg() = &trace;
  Shadow::verbose_ = true;
  clientSends(request(0x70000000, 34, 0x4000, {1}));
  clientSends(request(0x60000001, 0, 0, {2}));
  ASSERT_EQ(conn->readHdr(), 0);
  ASSERT_EQ(conn->readMsg(), 4);
  int32_t a, b;
  *conn >> a >> b;
  Shadow::verbose_ = false;
  // The message stream is global and must not keep pointing at the local trace object.
  stdMsg() = saved;
  trace.flush();
  std::string text(4096, '\0');
  // Writing left the descriptor's offset at the end of the file, so the text is read from position
  // 0 explicitly.
  ssize_t n = pread(fd, text.data(), text.size(), 0);
  ASSERT_GT(n, 0);
  text.resize(static_cast<size_t>(n));
  close(fd);
  unlink(path);
  // Only the move to the second piece is traced. The first two lines give the flags of the piece
  // just used up, the rest the new header: 16 is 12 + 4 bytes, 1610612737 is 0x60000001.
  EXPECT_EQ(text,
            "flags: 1\nMSG_CONT: 1\nbuffer->h.clientId: 16\nbuffer->h.flags: 0\n"
            "buffer->h.objectId: 1610612737\nbuffer->h.serverOp: 0\n--------\n");
}

}  // namespace
