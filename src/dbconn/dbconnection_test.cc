// DbConnection over the in-memory transport: the buffers it sends, word for
// word, the replies it reads, and the transactions across servers.
#include "dbconn/dbconnection.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dbconn/dbconnection_testutil.h"
#include "except/exception.h"
#include "misc/handlers.h"
#include "oparser/oparser_testutil.h"
#include "testenv/startup.h"

namespace {

using Log = std::vector<std::pair<std::string, FakeWords>>;

// The fixture holds one reference to each connection that make() hands out and drops it in
// TearDown(). That must happen there, not in a destructor, because disposing may still send
// requests, which are written to the shared log.
class DbConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    startTestProcess("dbconn_test");
    // Fresh prototypes, whatever other tests of the process left.
    Exception::clear();
    Exception::init(true);
    // The flag is one static for the whole process, so a test that stopped in the middle of a user
    // transaction would otherwise make endTrans() do nothing in the next one.
    DbConnection::userBegTrans(false);
  }
  void TearDown() override {
    // A connection left undisposed would stay in the process-wide list, and the transaction
    // functions of the next test would run over it too.
    for (FakeDbConnection *c : conns) DbConnection::dispose(c);
    DbConnection::setNotifHandler(nullptr);
  }

  // A connection that the fixture disposes at the end.
  FakeDbConnection *make(const char *server, int32_t capacity = 253) {
    // A new connection counts one reference, its creator's. The fixture takes that one over, so a
    // test that calls attach() must dispose its own reference itself.
    auto *c = new FakeDbConnection(server, capacity);
    // One log serves the connections of a test, so that it shows the order of requests across
    // servers, which the separate sent lists cannot.
    c->log = &log;
    conns.push_back(c);
    return c;
  }
  // Disposes c now (the fixture does not again).
  void disposeNow(FakeDbConnection *c) {
    // The pointer leaves the list first, since the connection may be deleted by the next line and
    // TearDown() must not dispose it again.
    std::erase(conns, c);
    DbConnection::dispose(c);
  }

  std::vector<FakeDbConnection *> conns;
  Log log;
};

// A TimeStamp's word-stream form: the seconds, then sequence << 16 | user.
FakeWords stampWords(int32_t seconds, int32_t seq, int32_t uid) { return {seconds, seq << 16 | uid}; }

// A void request gives -1 and waits in the buffer. Ten messages of 5 words (3 of header, 2 of
// data) make 50 words, far below the default capacity of 253, so it is the message limit kMaxBatch
// that forces the send, not lack of room.
TEST_F(DbConnectionTest, TenVoidRequestsGoInOneBufferBeforeTheEleventh) {
  FakeDbConnection *c = make("alpha");
  FakeWords expected;
  for (int32_t i = 0; i < 10; ++i) {
    (*c)(SvMessage::PutRecord) << i << int32_t{100 + i};
    EXPECT_EQ(c->execute(), -1);
    // Batched messages lie one behind the other, each with its own header, so the expected buffer
    // is their plain concatenation.
    expected = expected + fakeRequest(SvMessage::PutRecord, {i, 100 + i});
  }
  EXPECT_TRUE(c->sent.empty());
  EXPECT_EQ(c->nMessages(), 10);
  (*c)(SvMessage::GetRecord) << int32_t{7};
  // Beginning the eleventh request sent the batch. Nothing was received for it, which is why the
  // first reply is scripted after this point.
  ASSERT_EQ(c->sent.size(), 1u);
  EXPECT_EQ(c->sent[0], expected);

  c->script(fakeReply(42));
  EXPECT_EQ(c->execute(), 42);
  ASSERT_EQ(c->sent.size(), 2u);
  EXPECT_EQ(c->sent[1], fakeRequest(SvMessage::GetRecord, {7}));
}

TEST_F(DbConnectionTest, VoidRequestsTravelWithTheNextRequest) {
  FakeDbConnection *c = make("alpha");
  (*c)(SvMessage::FreeRecord) << int32_t{5};
  EXPECT_EQ(c->execute(), -1);
  // Asking for the return value completes the pending request just as execute() does; with nothing
  // but a void request there is no reply to wait for, and the value is -1.
  EXPECT_EQ(static_cast<int32_t>(*c), -1);
  EXPECT_TRUE(c->sent.empty());
  EXPECT_EQ(c->fills, 0);

  (*c)(SvMessage::GetInfo) << int32_t{8};
  c->script(fakeReply(1));
  EXPECT_EQ(static_cast<int32_t>(*c), 1);
  ASSERT_EQ(c->sent.size(), 1u);
  // Both messages share one buffer and the single reply belongs to the last one, the one request
  // in it that is not void.
  EXPECT_EQ(c->sent[0], fakeRequest(SvMessage::FreeRecord, {5}) + fakeRequest(SvMessage::GetInfo, {8}));
  EXPECT_EQ(c->unexpectedFills, 0);
}

TEST_F(DbConnectionTest, ARequestSentAheadIsAnsweredByItsOwnReplyAndNeverByAnother) {
  FakeDbConnection *c = make("alpha");
  // Sent, nothing received until the reply is asked for; the reply's words
  // are not readable before it is.
  c->script(fakeReply(17, {5}));
  (*c)(SvMessage::GetRecord) << int32_t{3};
  ASSERT_TRUE(c->sendRequest());
  ASSERT_EQ(c->sent.size(), 1u);
  EXPECT_EQ(c->sent[0], fakeRequest(SvMessage::GetRecord, {3}));
  EXPECT_EQ(c->fills, 0);
  const int32_t *at = nullptr;
  // The buffer still holds words of the request, so a bulk reader must be told that none are
  // readable until the reply has been received.
  EXPECT_EQ(c->unreadWords(at), 0);
  EXPECT_EQ(c->execute(), 17);
  // The reply is already in, so a second execute() repeats its value and receives nothing; the
  // single fill counted below covers both calls and the extraction.
  EXPECT_EQ(c->execute(), 17);
  int32_t v = 0;
  *c >> v;
  EXPECT_EQ(v, 5);
  EXPECT_EQ(c->fills, 1);

  // The first extraction reads the reply as execute() would.
  c->script(fakeReply(4, {40}));
  (*c)(SvMessage::GetRecord) << int32_t{4};
  ASSERT_TRUE(c->sendRequest());
  *c >> v;
  EXPECT_EQ(v, 40);
  EXPECT_EQ(static_cast<int32_t>(*c), 4);

  // A request begun while a reply is awaited reads that one and drops it:
  // the next reply read is the new request's.
  c->script(fakeReply(6, {60}));
  c->script(fakeReply(8, {80}));
  (*c)(SvMessage::GetRecord) << int32_t{6};
  ASSERT_TRUE(c->sendRequest());
  (*c)(SvMessage::Cardinal);
  // Beginning Cardinal consumed the reply with value 6. Were it left in the stream, this call
  // would give 6 and the next extraction 60.
  EXPECT_EQ(c->execute(), 8);
  *c >> v;
  EXPECT_EQ(v, 80);
  // The first two requests took one receive each and this step two, the dropped reply and the new
  // one: 1 + 1 + 2 = 4.
  EXPECT_EQ(c->fills, 4);
  EXPECT_EQ(c->unexpectedFills, 0);
  EXPECT_EQ(c->sent.back(), fakeRequest(SvMessage::Cardinal, {}));

  // Nothing to await: a void request stays batched and travels with the
  // next one; a Disconnect reads nothing.
  (*c)(SvMessage::FreeRecord) << int32_t{5};
  EXPECT_FALSE(c->sendRequest());
  EXPECT_EQ(c->execute(), -1);
  c->script(fakeReply(1));
  (*c)(SvMessage::GetInfo) << int32_t{8};
  ASSERT_TRUE(c->sendRequest());
  EXPECT_EQ(c->sent.back(), fakeRequest(SvMessage::FreeRecord, {5}) + fakeRequest(SvMessage::GetInfo, {8}));
  EXPECT_EQ(c->execute(), 1);
  (*c)(SvMessage::Disconnect);
  EXPECT_FALSE(c->sendRequest());
  EXPECT_EQ(c->execute(), 0);
  // Since the count of 4 one reply was received, that of GetInfo; the void request and the
  // Disconnect received nothing.
  EXPECT_EQ(c->fills, 5);

  // A reply that never comes is the failed receive of execute().
  (*c)(SvMessage::GetRecord) << int32_t{9};
  ASSERT_TRUE(c->sendRequest());
  // No reply is scripted, so the receive fails here and not in sendRequest(), which had succeeded
  // in sending.
  EXPECT_EQ(c->execute(), -1);
  EXPECT_TRUE(c->failed());
  c->serverDied();
  (*c)(SvMessage::GetRecord) << int32_t{9};
  // The result is left unchecked: the dead server has to show in what execute() gives and in the
  // recorded exception.
  c->sendRequest();
  EXPECT_EQ(c->execute(), -1);
  EXPECT_EQ(Exception::last().code(), ServerIsDead("alpha").code());
}

TEST_F(DbConnectionTest, RequestsSentBehindOthersAreAnsweredInTheOrderSentAndDroppedWholeByTheNextRequest) {
  FakeDbConnection *c = make("alpha");
  // Three on their way; each answer reads the oldest one's reply.
  c->script(fakeReply(1, {10}));
  c->script(fakeReply(2, {20}));
  c->script(fakeReply(3, {30}));
  for (int32_t i = 1; i <= 3; ++i) {
    // The permission holds for one begin() and is therefore renewed for each further request.
    // Without it, beginning the second request would read and drop the reply to the first. The
    // first has nothing in front of it and needs none.
    if (i > 1) c->sendBehindNext();
    (*c)(SvMessage::GetRecord) << i;
    ASSERT_TRUE(c->sendRequest());
    EXPECT_EQ(c->repliesInFlight(), i);
  }
  EXPECT_EQ(c->fills, 0);
  int32_t v = 0;
  // Replies are matched to requests by order alone: although request 3 was begun last, this reads
  // the reply to request 1, and the count of those in flight falls from 3 to 2.
  EXPECT_EQ(c->execute(), 1);
  *c >> v;
  EXPECT_EQ(v, 10);
  EXPECT_EQ(c->repliesInFlight(), 2);
  // One more behind the two left, its reply in two buffers; then the
  // replies in the order sent.
  c->script(fakeReply(4, {41, 42}, 0, MSG_CONT));
  c->script(fakeReply(0, {43}));
  c->sendBehindNext();
  (*c)(SvMessage::GetRecord) << int32_t{4};
  ASSERT_TRUE(c->sendRequest());
  EXPECT_EQ(c->execute(), 2);
  *c >> v;
  EXPECT_EQ(v, 20);

  // A request begun without sendBehindNext drops the two still on their
  // way, each to its end: the next reply read is the new request's.
  c->script(fakeReply(9, {90}));
  (*c)(SvMessage::Cardinal);
  // Replies 3 and 4 were still on their way and filled three buffers, since reply 4 has a
  // continuation. Had the drop stopped after the first buffer of reply 4, the one holding 43 would
  // be taken for this answer and give 0 instead of 9.
  EXPECT_EQ(c->execute(), 9);
  *c >> v;
  EXPECT_EQ(v, 90);
  EXPECT_EQ(c->repliesInFlight(), 0);
  EXPECT_TRUE(c->replies.empty());
  EXPECT_EQ(c->unexpectedFills, 0);

  // A failed receive leaves nothing to pair: none is counted on its way.
  for (int32_t i = 1; i <= 2; ++i) {
    if (i > 1) c->sendBehindNext();
    (*c)(SvMessage::GetRecord) << i;
    ASSERT_TRUE(c->sendRequest());
  }
  EXPECT_EQ(c->execute(), -1);
  // Two were in flight and one receive failed, yet the count is 0 and not 1: after a failure the
  // order can no longer pair a reply with its request.
  EXPECT_EQ(c->repliesInFlight(), 0);
}

// With a capacity of 10 data words the buffer is 13 words long. A request that no longer fits
// behind batched voids must not be split there: the voids go out first, then the long one moves to
// the front and is sent in pieces.
TEST_F(DbConnectionTest, ALongRequestAfterVoidsGoesAloneInBuffersOfAtMostTheCapacity) {
  constexpr int32_t kCap = 10;
  FakeDbConnection *c = make("alpha", kCap);
  (*c)(SvMessage::DelRecord) << int32_t{1};
  (*c)(SvMessage::SetRange) << int32_t{2} << int32_t{3};
  // The voids take 9 of the 13 words: the long request's header and its
  // first data word fit behind them, its second word does not.
  (*c)(SvMessage::Create);
  FakeWords data;
  // The 25 words need three buffers, of 10, 10 and 5 words; with the one for the voids that makes
  // the four sends checked below.
  for (int32_t i = 0; i < 25; ++i) {
    data.push_back(1000 + i);
    *c << 1000 + i;
  }
  c->script(fakeReply(0));
  EXPECT_EQ(c->execute(), 0);

  ASSERT_EQ(c->sent.size(), 4u);
  // The voids are whole messages and go out without MSG_CONT, and nothing of the long request
  // travels with them.
  EXPECT_EQ(c->sent[0], fakeRequest(SvMessage::DelRecord, {1}) + fakeRequest(SvMessage::SetRange, {2, 3}));
  // The long request restarts at the buffer's beginning with the word it
  // had written behind the voids, and goes on in full buffers.
  EXPECT_EQ(c->sent[1], fakeRequest(SvMessage::Create, FakeWords(data.begin(), data.begin() + 10), MSG_CONT));
  EXPECT_EQ(c->sent[2], fakeRequest(SvMessage::Create, FakeWords(data.begin() + 10, data.begin() + 20), MSG_CONT));
  EXPECT_EQ(c->sent[3], fakeRequest(SvMessage::Create, FakeWords(data.begin() + 20, data.end())));
  // The capacity counts data words; the header comes on top of it, so a full buffer is 3 + 10 = 13
  // words.
  for (const FakeWords &b : c->sent) EXPECT_LE(b.size(), static_cast<size_t>(MSG_HEADER_WORDS + kCap));
}

TEST_F(DbConnectionTest, ALongStringSpansBuffers) {
  constexpr int32_t kCap = 4;
  FakeDbConnection *c = make("alpha", kCap);
  const char *text = "a text of twenty-one";  // 20 characters: 6 words with the length
  (*c)(SvMessage::Rename) << text;
  c->script(fakeReply(0));
  EXPECT_EQ(c->execute(), 0);
  const FakeWords words = fakeText(text);
  ASSERT_EQ(c->sent.size(), 2u);
  // The split falls inside the string: the first buffer takes the length word and three words of
  // text (12 characters), the second the remaining two words (8 characters). The header is
  // repeated with the same request code.
  EXPECT_EQ(c->sent[0], fakeRequest(SvMessage::Rename, FakeWords(words.begin(), words.begin() + 4), MSG_CONT));
  EXPECT_EQ(c->sent[1], fakeRequest(SvMessage::Rename, FakeWords(words.begin() + 4, words.end())));
}

TEST_F(DbConnectionTest, DisconnectReadsNothingAndGivesZero) {
  FakeDbConnection *c = make("alpha");
  // This reply is bait: it must still be queued after the Disconnect, and its 99 must not turn up
  // as the return value.
  c->script(fakeReply(99));
  (*c)(SvMessage::Disconnect);
  EXPECT_EQ(c->execute(), 0);
  EXPECT_EQ(c->fills, 0);
  EXPECT_EQ(c->replies.size(), 1u);
  ASSERT_EQ(c->sent.size(), 1u);
  EXPECT_EQ(c->sent[0], fakeRequest(SvMessage::Disconnect, {}));
  // The size that resetBuffer() sets, which shows that the buffer was reset although no reply
  // came.
  EXPECT_EQ(c->lastFillSize(), 8);
  c->replies.clear();
}

// The handler is a plain function pointer and cannot carry a test's own list, so the texts go to a
// static one. It outlives the test, hence the clear() before use.
std::vector<std::string> &notifications() {
  static std::vector<std::string> n;
  return n;
}

void recordNotification(const String &text) { notifications().emplace_back(toCharPtr(text)); }

TEST_F(DbConnectionTest, ANotificationGoesToTheHandlerAndTheRealReplyToTheCaller) {
  FakeDbConnection *c = make("alpha");
  notifications().clear();
  DbConnection::setNotifHandler(recordNotification);
  // Code 29 marks a pending lock notification, whose body is two strings. readReply() hands it to
  // the handler and goes on reading, so one request takes two receives here.
  c->script(fakeReply(-1, fakeText("cust") + fakeText("anna"), 29));
  c->script(fakeReply(17, {5}));
  int32_t v = 0;
  (*c)(SvMessage::GetRecord) << int32_t{3};
  *c >> v;
  EXPECT_EQ(static_cast<int32_t>(*c), 17);
  EXPECT_EQ(v, 5);
  // The notification must not remain as the last exception, or the caller would take a request
  // that succeeded for one that was refused.
  EXPECT_EQ(Exception::last().code(), 0);
  ASSERT_EQ(notifications().size(), 1u);
  EXPECT_EQ(notifications()[0], toCharPtr(PendLockNotif("cust", "anna").message()));
  EXPECT_EQ(c->fills, 2);
  EXPECT_EQ(c->unexpectedFills, 0);
}

TEST_F(DbConnectionTest, AnExceptionReplyIsRecordedForTheCaller) {
  FakeDbConnection *c = make("alpha");
  // The two twelves are different things: the last argument is the exception code in the header,
  // the one in braces is a data word that becomes the value of the InvalidTable.
  c->script(fakeReply(-1, {12}, 12));
  (*c)(SvMessage::Attach) << "cust";
  EXPECT_EQ(c->execute(), -1);
  ASSERT_EQ(Exception::last().code(), 12);
  // The cast to a reference throws when the recorded object has another type, so this also checks
  // that the code produced the right class.
  EXPECT_EQ(dynamic_cast<const InvalidTable &>(Exception::last()).value(), 12);

  // The next request clears it.
  c->script(fakeReply(3));
  (*c)(SvMessage::Cardinal);
  EXPECT_EQ(c->execute(), 3);
  EXPECT_EQ(Exception::last().code(), 0);
}

TEST_F(DbConnectionTest, ReadsPastTheReplyFailAndGiveZeros) {
  FakeDbConnection *c = make("alpha");
  // A long first reply leaves words in the buffer that no later reply owns.
  c->script(fakeReply(0, {11, 12, 13, 14}));
  (*c)(SvMessage::GetRecord);
  int32_t a = 0, b = 0, d = 0, e = 0;
  *c >> a >> b >> d >> e;
  // Reading as far as 14 proves that four words reached the buffer. They stay behind as stale data
  // for the cases below.
  EXPECT_EQ(e, 14);

  struct Case {
    const char *name;
    FakeWords reply;  // empty: the receive fails
    int32_t value;
  } cases[] = {
      {"short reply", fakeReply(5, {21}), 5},
      {"failed receive", {}, -1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    if (!k.reply.empty()) c->script(k.reply);
    const int32_t fillsBefore = c->fills;
    (*c)(SvMessage::GetRecord);
    // The values start at -7 so that a 0 afterwards proves the failed extraction wrote to them and
    // did not just leave them alone.
    int32_t x = -7, y = -7, z = -7;
    String s = "stale";
    *c >> x >> y >> z >> s;
    // The return value comes from the header, so it stays 5 even after the stream has failed on
    // missing data; a failed receive gives -1.
    EXPECT_EQ(static_cast<int32_t>(*c), k.value);
    EXPECT_EQ(x, k.reply.empty() ? 0 : 21);
    // The short reply overwrites one data word, so reading on by position alone would find the 12
    // and 13 of the first reply. The count of words received is what stops it.
    EXPECT_EQ(y, 0);
    EXPECT_EQ(z, 0);
    EXPECT_TRUE(s.isNull());
    EXPECT_TRUE(c->failed());
    // One receive for the reply; reading past it asks for nothing more.
    EXPECT_EQ(c->fills, fillsBefore + 1);
    EXPECT_EQ(c->unexpectedFills, 0);
  }
  // The failure belongs to that request only.
  c->script(fakeReply(8));
  (*c)(SvMessage::Cardinal);
  EXPECT_EQ(c->execute(), 8);
  EXPECT_FALSE(c->failed());
}

TEST_F(DbConnectionTest, AContinuedReplyIsReadAcrossBuffers) {
  FakeDbConnection *c = make("alpha", 4);
  c->script(fakeReply(2, {1, 2, 3, 4}, 0, MSG_CONT));
  c->script(fakeReply(2, {5, 6}));
  (*c)(SvMessage::GetNextBlock);
  int32_t w[7] = {};
  // The first four reads empty the first buffer and the fifth fetches the one that MSG_CONT
  // announced. The seventh finds no further announcement, so it fails and gives 0 without a third
  // receive.
  for (int32_t &x : w) *c >> x;
  EXPECT_EQ((std::vector<int32_t>(w, w + 7)), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 0}));
  EXPECT_TRUE(c->failed());
  EXPECT_EQ(c->fills, 2);
}

TEST_F(DbConnectionTest, ADeadServerAnswersMinusOneWithServerIsDead) {
  FakeDbConnection *c = make("gamma");
  c->serverDied();
  (*c)(SvMessage::GetInfo) << int32_t{1};
  EXPECT_EQ(c->execute(), -1);
  EXPECT_EQ(Exception::last().code(), 24);
  EXPECT_EQ(dynamic_cast<const ServerIsDead &>(Exception::last()).serverName(), "gamma");
  EXPECT_TRUE(c->sent.empty());
}

TEST_F(DbConnectionTest, AMalformedExceptionBodyIsAFailureWithItsCode) {
  FakeDbConnection *c = make("alpha");
  // DeadLock carries a String: a length without its characters.
  c->script(fakeReply(-1, {40}, 1));
  (*c)(SvMessage::Lock);
  EXPECT_EQ(c->execute(), -1);
  // The length word promises 40 characters and none follow. The code must survive the failed
  // decoding, so that the caller still learns which exception it was, while its field stays null.
  EXPECT_EQ(Exception::last().code(), 1);
  EXPECT_EQ(Exception::last().getLocked(), nullptr);
}

// The order in which requests reached the servers: server and request code.
std::vector<std::pair<std::string, int32_t>> order(const Log &log) {
  std::vector<std::pair<std::string, int32_t>> o;
  for (const auto &[server, words] : log) {
    s_MsgBuff h;
    // Copying the header out avoids reading the word array through a struct pointer. Just the
    // first message of a buffer is looked at, so voids batched in front of a request would hide
    // it.
    std::memcpy(&h, words.data(), sizeof h);
    o.emplace_back(server, h.serverOp);
  }
  return o;
}

constexpr int32_t kBeg = static_cast<int32_t>(SvMessage::BegTransact);
constexpr int32_t kReady = static_cast<int32_t>(SvMessage::ReadyToEnd);
constexpr int32_t kEnd = static_cast<int32_t>(SvMessage::EndTransact);
constexpr int32_t kAbort = static_cast<int32_t>(SvMessage::AbortTransact);

// Both servers join a transaction; alpha's stamp is 500/1/7, beta's 900/2/7.
void joinBoth(FakeDbConnection *alpha, FakeDbConnection *beta) {
  alpha->script(fakeReply(0, stampWords(500, 1, 7)));
  beta->script(fakeReply(0, stampWords(900, 2, 7)));
  // The reply to BegTransact carries the server's time stamp, which begTrans() keeps. A failed
  // ASSERT here leaves this helper only; the calling test goes on.
  ASSERT_TRUE(alpha->begTrans());
  ASSERT_TRUE(beta->begTrans());
}

TEST_F(DbConnectionTest, CommitAcrossTwoServersIsLedByTheGreatestName) {
  FakeDbConnection *alpha = make("alpha");
  FakeDbConnection *beta = make("beta");
  joinBoth(alpha, beta);
  EXPECT_EQ(alpha->sent[0], fakeRequest(SvMessage::BegTransact, {0}));
  EXPECT_TRUE(DbConnection::inTransac());
  // The mark says that alpha holds a lock. multiServerLock() asks about servers other than its
  // argument, so it is true for beta and false for alpha itself.
  alpha->didLock();
  EXPECT_TRUE(DbConnection::multiServerLock(beta));
  EXPECT_FALSE(DbConnection::multiServerLock(alpha));

  // Each server answers twice, once to ReadyToEnd and once to EndTransact. The replies are queued
  // per connection, so the order between the two servers is free here.
  alpha->script(fakeReply(0));
  beta->script(fakeReply(0));
  alpha->script(fakeReply(0));
  beta->script(fakeReply(0));
  log.clear();
  EXPECT_TRUE(DbConnection::endTransaction(true));

  // Both servers get the same words: the leader's name, the number of participants and beta's
  // stamp, which is 900 and 2 << 16 | 7 = 131079.
  const FakeWords ready = fakeRequest(SvMessage::ReadyToEnd, fakeText("beta") + FakeWords{2} + stampWords(900, 2, 7));
  ASSERT_EQ(log.size(), 4u);
  // The commit has two rounds: no server is told to end before both have agreed. The leader is
  // asked last, although beta, being newer, stands first in the connection list.
  EXPECT_EQ(order(log), (std::vector<std::pair<std::string, int32_t>>{
                            {"alpha", kReady}, {"beta", kReady}, {"alpha", kEnd}, {"beta", kEnd}}));
  EXPECT_EQ(log[0].second, ready);
  EXPECT_EQ(log[1].second, ready);
  EXPECT_EQ(log[2].second, fakeRequest(SvMessage::EndTransact, {1}));
  EXPECT_EQ(log[3].second, fakeRequest(SvMessage::EndTransact, {1}));
  EXPECT_FALSE(DbConnection::inTransac());
  EXPECT_FALSE(alpha->readyToEnd());
  // The end of the transaction also clears alpha's lock mark; otherwise it would count as a lock
  // in the next transaction.
  EXPECT_FALSE(DbConnection::multiServerLock(beta));
}

TEST_F(DbConnectionTest, RollBackOfOneServerSendsEndTransactZero) {
  FakeDbConnection *alpha = make("alpha");
  alpha->script(fakeReply(0, stampWords(500, 1, 7)));
  ASSERT_TRUE(alpha->begTrans());
  EXPECT_EQ(toInt(Time(alpha->transTimeStamp())), 500);
  EXPECT_EQ(alpha->transTimeStamp().nSec(), 1);
  // Joining again sends nothing.
  EXPECT_TRUE(alpha->begTrans());
  EXPECT_EQ(alpha->sent.size(), 1u);

  alpha->script(fakeReply(0));
  log.clear();
  EXPECT_TRUE(DbConnection::endTransaction(false));
  // A rollback needs no agreement, so there is no ReadyToEnd round; EndTransact goes out at once,
  // with 0 in place of the 1 of a commit.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].second, fakeRequest(SvMessage::EndTransact, {0}));
  EXPECT_FALSE(alpha->inTransaction());
}

TEST_F(DbConnectionTest, AUserTransactionEndsOnlyOnRequest) {
  FakeDbConnection *alpha = make("alpha");
  alpha->script(fakeReply(0, stampWords(500, 1, 7)));
  DbConnection::beginTransaction();
  EXPECT_FALSE(DbConnection::didTransaction());
  ASSERT_TRUE(alpha->begTrans());
  log.clear();
  // Inside a user transaction endTrans() sends nothing and gives back its argument here, true and
  // then false; the connection stays in the transaction until endTransaction() is called.
  EXPECT_TRUE(DbConnection::endTrans(true));
  EXPECT_FALSE(DbConnection::endTrans(false));
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(alpha->inTransaction());

  alpha->script(fakeReply(0));
  EXPECT_TRUE(DbConnection::endTransaction(true));
  EXPECT_TRUE(DbConnection::didTransaction());
}

TEST_F(DbConnectionTest, BegTransactRefusedIsReportedAndInTransIsNoRefusal) {
  FakeDbConnection *alpha = make("alpha");
  alpha->script(fakeReply(-1, {3}, 23));  // TooManyClients
  EXPECT_FALSE(alpha->begTrans());
  EXPECT_FALSE(alpha->inTransaction());
  EXPECT_EQ(Exception::last().code(), 23);

  alpha->script(fakeReply(-1, {}, 13));  // InTrans: already in one
  // InTrans means that the server is already where the caller wants it, so the connection counts
  // as joined, and the commit below has to reach it.
  EXPECT_TRUE(alpha->begTrans());
  EXPECT_TRUE(alpha->inTransaction());
  alpha->script(fakeReply(0));
  EXPECT_TRUE(DbConnection::endTransaction(true));
}

TEST_F(DbConnectionTest, RefusedStepsOfACommitAbortTheRestAndAreReported) {
  // Each case: the replies of alpha and beta after both joined, the code
  // left recorded and the requests that reached the servers.
  struct Step {
    const char *name;
    std::vector<FakeWords> alphaReplies, betaReplies;
    std::vector<std::pair<std::string, int32_t>> requests;
  } steps[] = {
      {"alpha refuses ReadyToEnd",
       {fakeReply(-1, fakeText("cust") + FakeWords{0, 0}, 32), fakeReply(0)},
       {fakeReply(0)},
       {{"alpha", kReady}, {"beta", kAbort}, {"alpha", kAbort}}},
      {"the leader refuses ReadyToEnd",
       {fakeReply(0)},
       {fakeReply(-1, fakeText("cust") + FakeWords{0, 0}, 32)},
       {{"alpha", kReady}, {"beta", kReady}}},
      {"alpha refuses EndTransact",
       {fakeReply(0), fakeReply(-1, fakeText("cust") + FakeWords{0, 0}, 32)},
       {fakeReply(0)},
       {{"alpha", kReady}, {"beta", kReady}, {"alpha", kEnd}}},
  };
  // In the first case beta has not been asked yet when alpha refuses, so it gets AbortTransact
  // without a ReadyToEnd, and being the newest it gets it first. In the other two cases the
  // refusal is the last request sent.
  for (const Step &s : steps) {
    SCOPED_TRACE(s.name);
    FakeDbConnection *alpha = make("alpha");
    FakeDbConnection *beta = make("beta");
    joinBoth(alpha, beta);
    for (const FakeWords &r : s.alphaReplies) alpha->script(r);
    for (const FakeWords &r : s.betaReplies) beta->script(r);
    log.clear();
    EXPECT_FALSE(DbConnection::endTransaction(true));
    EXPECT_EQ(order(log), s.requests);
    // A new request clears the last exception, so the refusal has to be kept aside while
    // AbortTransact goes out and put back afterwards; otherwise the caller would find 0 here.
    EXPECT_EQ(Exception::last().code(), 32);
    // The refusal is kept whole, with its fields: its text names the table.
    EXPECT_NE(std::string(toCharPtr(Exception::last().message())).find("cust"), std::string::npos)
        << toCharPtr(Exception::last().message());
    EXPECT_FALSE(DbConnection::inTransac());
    EXPECT_FALSE(alpha->readyToEnd());
    EXPECT_FALSE(beta->readyToEnd());
    // Both go now, so that the connection list of the next case holds just its own alpha and beta.
    disposeNow(alpha);
    disposeNow(beta);
  }
}

TEST_F(DbConnectionTest, OptimisticTransactionStartsOnEveryConnection) {
  FakeDbConnection *alpha = make("alpha");
  FakeDbConnection *beta = make("beta");
  alpha->script(fakeReply(0, stampWords(500, 1, 7)));
  beta->script(fakeReply(0, stampWords(900, 2, 7)));
  EXPECT_TRUE(DbConnection::optimisticTransaction());
  // The word 1 asks for an optimistic transaction; begTrans() sends 0 in the same place.
  EXPECT_EQ(alpha->sent.back(), fakeRequest(SvMessage::BegTransact, {1}));
  EXPECT_EQ(beta->sent.back(), fakeRequest(SvMessage::BegTransact, {1}));
  EXPECT_TRUE(DbConnection::userBegTrans());
  EXPECT_TRUE(alpha->inTransaction() && beta->inTransaction());
  // Not a second time while one is open.
  EXPECT_FALSE(DbConnection::optimisticTransaction());

  // transOk: GetInfo 8 to each; 0 or a failure forbids the commit.
  struct Case {
    int32_t alphaAnswer, betaAnswer;
    bool ok;
  } cases[] = {{1, 1, true}, {1, 0, false}, {0, -1, false}, {1, -1, false}};
  for (const Case &k : cases) {
    // A refusal may end the round before both servers were asked. An answer left over from that
    // would be read as the reply of the next case.
    alpha->replies.clear();
    beta->replies.clear();
    alpha->script(fakeReply(k.alphaAnswer));
    beta->script(fakeReply(k.betaAnswer));
    EXPECT_EQ(DbConnection::transOk(), k.ok);
  }
  alpha->replies.clear();
  beta->replies.clear();

  // abortTransaction: AbortTransact to each; a refusal is only reported.
  beta->script(fakeReply(0));
  alpha->script(fakeReply(-1, {}, 14));
  // The refusal shows in the recorded code 14, while the connections still leave the transaction.
  // The return value does not tell the two apart: the call with nothing open, at the end of this
  // test, gives -1 as well.
  EXPECT_EQ(DbConnection::abortTransaction(), -1);
  EXPECT_EQ(Exception::last().code(), 14);
  EXPECT_EQ(alpha->sent.back(), fakeRequest(SvMessage::AbortTransact, {}));
  EXPECT_EQ(beta->sent.back(), fakeRequest(SvMessage::AbortTransact, {}));
  EXPECT_FALSE(DbConnection::inTransac());
  EXPECT_FALSE(DbConnection::userBegTrans());
  EXPECT_EQ(DbConnection::abortTransaction(), -1);
}

TEST_F(DbConnectionTest, ARefusedOptimisticStartLeavesNoConnectionInside) {
  FakeDbConnection *alpha = make("alpha");
  FakeDbConnection *beta = make("beta");
  // beta, the newest, is asked first and begins; alpha refuses.
  beta->script(fakeReply(0, stampWords(900, 2, 7)));
  alpha->script(fakeReply(-1, {4}, 23));
  // This second reply answers the AbortTransact that takes beta out again. The code checked at the
  // end is still 23, alpha's refusal, although that request was sent after it.
  beta->script(fakeReply(0));
  log.clear();
  EXPECT_FALSE(DbConnection::optimisticTransaction());
  EXPECT_EQ(order(log), (std::vector<std::pair<std::string, int32_t>>{
                            {"beta", kBeg}, {"alpha", kBeg}, {"beta", kAbort}}));
  EXPECT_EQ(Exception::last().code(), 23);
  EXPECT_FALSE(DbConnection::inTransac());
  EXPECT_FALSE(DbConnection::userBegTrans());
}

TEST_F(DbConnectionTest, DisposingTheLastReferenceAbortsAndDisconnects) {
  // The recorder has to exist before the connection is disposed, because the warning is issued
  // during that call.
  oparser_test::WarningRecorder warnings;
  FakeDbConnection *alpha = make("alpha");
  DbConnection::attach(alpha);
  EXPECT_EQ(alpha->nRef(), 2);
  alpha->script(fakeReply(0, stampWords(500, 1, 7)));
  ASSERT_TRUE(alpha->begTrans());
  // One reply is enough for the two requests that follow: AbortTransact is answered, Disconnect is
  // not waited for.
  alpha->script(fakeReply(0));
  log.clear();

  DbConnection::dispose(alpha);  // one reference left: nothing happens
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(DbConnection::head(), alpha);
  disposeNow(alpha);

  EXPECT_EQ(order(log), (std::vector<std::pair<std::string, int32_t>>{
                            {"alpha", kAbort}, {"alpha", static_cast<int32_t>(SvMessage::Disconnect)}}));
  EXPECT_EQ(log[1].second, fakeRequest(SvMessage::Disconnect, {}));
  ASSERT_EQ(warnings.texts().size(), 1u);
  EXPECT_NE(warnings.texts()[0].find("server alpha closes inside a transaction"), std::string::npos);
  EXPECT_EQ(DbConnection::head(), nullptr);
  EXPECT_FALSE(DbConnection::inTransac());
}

TEST_F(DbConnectionTest, TheListFindsConnectionsAndInvalidatesThemAll) {
  FakeDbConnection *alpha = make("alpha");
  FakeDbConnection *beta = make("beta");
  // New connections go to the front of the list, so a walk from head() meets the newest first. The
  // order of requests in the tests above depends on this.
  EXPECT_EQ(DbConnection::head(), beta);
  EXPECT_EQ(beta->next(), alpha);
  // A connection is its own client object: its requests go over itself and address the server
  // object.
  EXPECT_EQ(alpha->getConnection(), alpha);
  EXPECT_EQ(alpha->objId(), SV_SERVER_OBJECT);
  EXPECT_TRUE(alpha->connExists('i', String(), 1, "alpha"));
  // This and the next check change one argument each, the server id and then the type, so either
  // difference alone is enough for no match.
  EXPECT_FALSE(alpha->connExists('i', String(), 2, "alpha"));
  EXPECT_FALSE(alpha->connExists('r', String(), 1, "alpha"));
  DbConnection::invalidate();
  EXPECT_FALSE(alpha->isValid());
  EXPECT_FALSE(beta->isValid());
}

// SERVERS names only "known"; the lookups must not stop the process for a
// name that a query or a client supplied.
TEST_F(DbConnectionTest, AnUnlistedServerIsAFailureNotAStop) {
  const char *old = std::getenv("SERVERS");
  // The value is copied because the pointer from getenv() may no longer be valid once setenv() has
  // run.
  const std::string saved = old != nullptr ? old : "";
  setenv("SERVERS", "known", 1);
  struct Case {
    const char *name;
    // The lambdas capture nothing and so convert to plain function pointers. The mode 3 in the
    // first two is abortOnInit | abortOnError: even with both bits set, findSchema() must give
    // null and not end the process.
    DbConnection *(*lookup)();
  } cases[] = {
      {"findSchema with a server part", [] { return DbConnection::findSchema("nosuch/x", true, 3); }},
      {"findSchema with an empty server part", [] { return DbConnection::findSchema("/x", true, 3); }},
      {"findServer without abortOnInit", [] { return DbConnection::findServer("nosuch", true, 0); }},
      {"createSecConn", [] { return DbConnection::createSecConn("nosuch"); }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.lookup(), nullptr);
  }
  EXPECT_TRUE(DbConnection::accessiblesSchemas("nosuch").isNull());
  // A variable that was not set is removed again, since an empty SERVERS is not the same as none.
  if (old != nullptr) {
    setenv("SERVERS", saved.c_str(), 1);
  } else {
    unsetenv("SERVERS");
  }
}

TEST_F(DbConnectionTest, ClientObjectAddressesItsObjectOverItsConnection) {
  FakeDbConnection *c = make("alpha");
  ClientObject table("cust", c);
  EXPECT_EQ(table.objId(), 0);
  EXPECT_TRUE(table.ok());
  ClientObject::attach(&table);
  ClientObject::attach(nullptr);
  // A plain client object starts with no reference, unlike a connection, so one attach() gives 1.
  // The detach() below just counts down to 0; the object is on the stack and remains usable.
  EXPECT_EQ(table.nRef(), 1);
  EXPECT_EQ(ClientObject::detach(&table), 0);
  EXPECT_EQ(ClientObject::detach(nullptr), 0);

  c->script(fakeReply(6));
  table(SvMessage::Cardinal) << int32_t{1};
  EXPECT_EQ(table.flush(), 6);
  c->script(fakeReply(7));
  table(0x123, SvMessage::Cardinal);
  EXPECT_EQ(table.flush(), 7);
  EXPECT_EQ(c->sent[0], fakeRequest(SvMessage::Cardinal, {1}, 0, 0));
  // The object id given in the call takes the place of the proxy's own id, which was 0 in the
  // request before.
  EXPECT_EQ(c->sent[1], fakeRequest(SvMessage::Cardinal, {}, 0, 0x123));
  EXPECT_EQ(ClientObject("x", nullptr).flush(), -1);
}

using DbConnectionDeathTest = DbConnectionTest;

// A probe into the buffer state that only a broken caller or transport
// could produce.
class ProbeConnection : public FakeDbConnection {
 public:
  using FakeDbConnection::FakeDbConnection;
  void claimMessages(int32_t n) { nMessages_ = n; }
  // Moves the header pointer alone, so that the message no longer begins where the buffer does.
  void moveHeader(int32_t words) { current_ += words; }
};

TEST_F(DbConnectionDeathTest, ProtocolMisuseIsAnAssertion) {
  // In this style the child process runs the test binary afresh up to the death statement, so it
  // does not depend on threads or state of the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    // The text is a regular expression matched against what the dying process prints, hence the
    // escaped parentheses and bars.
    const char *text;
    void (*misuse)();
  } cases[] = {
      {"objid != \\(-1\\)", [] { (*new FakeDbConnection("a"))(-1, SvMessage::GetInfo); }},
      {"isVoid\\(SvMessage\\(buffer->h.serverOp\\)\\)",
       [] {
         auto *c = new FakeDbConnection("a");
         (*c)(SvMessage::GetInfo);
         (*c)(SvMessage::GetInfo);
       }},
      {"isVoid\\(SvMessage\\(buffer->h.serverOp\\)\\)",
       [] {
         auto *c = new ProbeConnection("a");
         (*c)(SvMessage::GetInfo);
         // The claimed count reaches kMaxBatch, so the next begin() has a full batch to send, but
         // the message in it is a GetInfo, and a batch may hold void requests only.
         c->claimMessages(10);
         (*c)(SvMessage::GetInfo);
       }},
      {"beginOfBuffer\\(\\) == buffer",
       [] {
         auto *c = new ProbeConnection("a", 4);
         (*c)(SvMessage::Create);
         c->moveHeader(1);
         // The fifth word exceeds the capacity of 4. A single message has to start at the
         // beginning of the buffer to be sent in pieces, and the moved header breaks that.
         for (int32_t i = 0; i < 5; ++i) *c << i;
       }},
      {"snd_cnt > 0",
       [] {
         auto *c = new ProbeConnection("a", 4);
         (*c)(SvMessage::Create) << 1 << 2 << 3 << 4;
         // With two messages claimed, the overflow looks for an earlier one to send ahead of the
         // current one. There is just the one, so nothing lies in front of it and the count to
         // send is 0.
         c->claimMessages(2);
         *c << 5;
       }},
      {"!notified",
       [] {
         auto *c = new FakeDbConnection("a");
         // The same notification that the handler test reads, but with no handler installed there
         // is nobody to give it to.
         c->script(fakeReply(-1, fakeText("t") + fakeText("u"), 29));
         (*c)(SvMessage::GetInfo);
         c->execute();
       }},
      {"Unknown exception code in a reply of the database server: 37",
       [] {
         auto *c = new FakeDbConnection("a");
         c->script(fakeReply(-1, {}, 37));
         (*c)(SvMessage::GetInfo);
         c->execute();
       }},
      {"c == \\(0\\) \\|\\| !secConnection",
       [] { DbConnection::findIpc(0x7ffff0, "nosuch", false, true, 0); }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    // The misuse runs in the child process, so the connections it creates vanish with it and need
    // neither the fixture nor a dispose.
    EXPECT_DEATH(k.misuse(), k.text);
  }
}

TEST_F(DbConnectionDeathTest, ANegativeReplyCodeIsFatal) {
  // The text belongs to code 23, TooManyClients: the sign makes the reply fatal and the magnitude
  // still selects the exception whose message is printed.
  EXPECT_DEATH(
      {
        auto *c = new FakeDbConnection("a");
        c->script(fakeReply(-1, {4}, -23));
        (*c)(SvMessage::GetInfo);
        c->execute();
      },
      "Too many clients");
}

}  // namespace
