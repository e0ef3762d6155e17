#include "mrqsrv/server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <lmdb.h>
#include <unistd.h>

#include "misc/userlookup.h"
#include "mrqsrv/mrqsrv_testutil.h"

using namespace mrqsrv_test;

namespace {

constexpr int32_t kServer = SV_SERVER_OBJECT;

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mrqsrv-server.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(storage.open(dir + "/db"), 0) << storage.errorText();
    // The owner is some other user: only root is an administrator here.
    server = std::make_unique<Server>(channel, storage, static_cast<uid_t>(54321));
  }
  void TearDown() override {
    server.reset();
    storage.close();
    std::filesystem::remove_all(dir);
  }

  // A client made without a connect (so that any uid can be had).
  Client &client(int32_t uid = 4242) {
    Client *c = server->clients().add(getpid(), uid, uid);
    EXPECT_NE(c, nullptr);
    return *c;
  }
  void send(const Client &c, const std::vector<int32_t> &words) {
    std::vector<int32_t> w = words;
    w[0] = c.replyType();
    server->onRequestBuffer(bufferOf(w), false);
  }
  // One request of c to the server object; the one reply it gets.
  Reply ask(const Client &c, SvMessage op, const std::vector<int32_t> &data) {
    const size_t before = channel.replies.size();
    send(c, message(0, kServer, op, data));
    EXPECT_EQ(channel.replies.size(), before + 1) << "exactly one reply";
    return channel.replies.empty() ? Reply{} : channel.replies.back();
  }
  Reply connect(bool proven, int32_t uid, int32_t gid, std::vector<int32_t> body = {}) {
    const int32_t type = RawClient::connectType(getpid());
    if (body.empty()) body = connectBody(uid, gid);
    channel.replies.clear();
    server->onRequestBuffer(bufferOf(message(type, kServer, SvMessage::Connect, body)), proven);
    EXPECT_EQ(channel.replies.size(), 1u);
    return channel.replies.empty() ? Reply{} : channel.replies.back();
  }

  std::string dir;
  Storage storage;
  MemoryChannel channel;
  std::unique_ptr<Server> server;
};

}  // namespace

TEST_F(ServerTest, ConnectWithTheSendersOwnIdsGetsAFreshClientId) {
  const int32_t uid = static_cast<int32_t>(geteuid()), gid = static_cast<int32_t>(getegid());
  Reply r = connect(true, uid, gid);
  EXPECT_EQ(r.type, RawClient::connectType(getpid()));
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.body.empty());
  ASSERT_GE(r.value, 1);
  ASSERT_LE(r.value, 0x3FFFFFFF);
  Client *c = server->clients().find(r.value);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->pid, getpid());
  EXPECT_EQ(c->uid, uid);
  EXPECT_EQ(c->program, String("raw-client"));
  EXPECT_EQ(c->args, String("a b"));
}

// The words after the secondary flag: tagged pairs in any order, the own
// queue and the largest reply piece asked for. Large pieces come only with
// an own queue, never above the system's bound on a queue message (8192
// here), half the own queue, or below the protocol's 1020 bytes; a grant
// is told with the id on the own queue. Unknown tags and an odd word are
// passed over. A request secret (its tag and 1) comes only with an own
// queue: the id message then holds the piece granted (1020 for none), the
// tag and the secret. A shared segment (its tag and id) is offered to the
// channel only with an own queue taken, with the connect's proven pid and
// uid; one taken is told behind the others (its tag and its bytes), one
// refused is not told.
TEST_F(ServerTest, AConnectAsksForItsOwnQueueAndLargePiecesByTaggedWords) {
  const int32_t uid = static_cast<int32_t>(geteuid()), gid = static_cast<int32_t>(getegid());
  constexpr int32_t kOwn = IpcConnection::kOwnReplyQueueTag, kLarge = IpcConnection::kLargeRepliesTag;
  constexpr int32_t kSecret = IpcConnection::kRequestSecretTag, kS = 0x5eC0de42;
  constexpr int32_t kShared = IpcConnection::kSharedRepliesTag, kSeg = 0x4411, kBytes = 1 << 20;
  server->setMaxPieceTextBytes(8192);
  channel.secret = kS;
  struct Case {
    const char *what;
    std::vector<int32_t> words;
    int64_t ownQueueBytes;  // what taking the queue gives (-1: not taken)
    bool ownQueue;          // the id came on the own queue
    std::vector<int32_t> told;
    int32_t pieceWords;
    int64_t sharedBytes = -1;  // what taking the segment gives (-1: refused)
    bool sharedAsked = false;  // the channel was asked for the segment
  } cases[] = {
      {"the protocol's form", {}, 16384, false, {}, 253},
      {"own queue only", {kOwn, 5}, 16384, true, {}, 253},
      {"large pieces", {kOwn, 5, kLarge, 65540}, 16384, true, {8192}, 2046},
      {"in the other order", {kLarge, 65540, kOwn, 5}, 16384, true, {8192}, 2046},
      {"an unknown tag first", {0x12345678, 9, kOwn, 5, kLarge, 65540}, 16384, true, {8192}, 2046},
      {"a queue of 4 KiB: half of it", {kOwn, 5, kLarge, 65540}, 4096, true, {2048}, 510},
      {"a small queue: the protocol's", {kOwn, 5, kLarge, 65540}, 1024, true, {1020}, 253},
      {"not whole words", {kOwn, 5, kLarge, 8190}, 16384, true, {8188}, 2045},
      {"below the protocol's", {kOwn, 5, kLarge, 500}, 16384, true, {1020}, 253},
      {"negative", {kOwn, 5, kLarge, -7}, 16384, true, {1020}, 253},
      {"a tag without its word", {kOwn, 5, kLarge}, 16384, true, {}, 253},
      {"the first of two asks", {kOwn, 5, kLarge, 2000, kLarge, 65540}, 16384, true, {2000}, 498},
      {"no own queue", {kLarge, 65540}, 16384, false, {}, 253},
      {"an own queue not taken", {kOwn, 5, kLarge, 65540}, -1, false, {}, 253},
      {"a secret", {kOwn, 5, kLarge, 65540, kSecret, 1}, 16384, true, {8192, kSecret, kS}, 2046},
      {"a secret first", {kSecret, 1, kOwn, 5}, 16384, true, {1020, kSecret, kS}, 253},
      {"a secret asked with another word", {kOwn, 5, kSecret, 2}, 16384, true, {}, 253},
      {"a secret without an own queue", {kSecret, 1}, 16384, false, {}, 253},
      {"a secret with an own queue not taken", {kOwn, 5, kSecret, 1}, -1, false, {}, 253},
      {"a segment", {kOwn, 5, kLarge, 65540, kSecret, 1, kShared, kSeg}, 16384, true,
       {8192, kSecret, kS, kShared, kBytes}, 2046, kBytes, true},
      {"a segment first", {kShared, kSeg, kOwn, 5}, 16384, true, {1020, kShared, kBytes}, 253, kBytes, true},
      {"a segment refused", {kOwn, 5, kLarge, 65540, kSecret, 1, kShared, kSeg}, 16384, true,
       {8192, kSecret, kS}, 2046, -1, true},
      {"the first of two segments", {kOwn, 5, kShared, kSeg, kShared, kSeg + 1}, 16384, true,
       {1020, kShared, kBytes}, 253, kBytes, true},
      {"a segment's tag without its id", {kOwn, 5, kShared}, 16384, true, {}, 253, kBytes, false},
      {"a segment without an own queue", {kShared, kSeg}, 16384, false, {}, 253, kBytes, false},
      {"a segment with an own queue not taken", {kOwn, 5, kShared, kSeg}, -1, false, {}, 253, kBytes, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    channel.ownQueueBytes = k.ownQueueBytes;
    channel.sharedBytes = k.sharedBytes;
    channel.sharedAsked.clear();
    channel.replies.clear();
    std::vector<int32_t> body = connectBody(uid, gid);
    body.insert(body.end(), k.words.begin(), k.words.end());
    const int32_t type = RawClient::connectType(getpid());
    server->onRequestBuffer(bufferOf(message(type, kServer, SvMessage::Connect, body)), true);
    ASSERT_EQ(channel.replies.size(), k.ownQueue ? 2u : 1u);
    const Reply &id = channel.replies.front();
    ASSERT_EQ(id.code, 0);
    Client *c = server->clients().find(id.value);
    ASSERT_NE(c, nullptr);
    if (k.ownQueue) {
      EXPECT_EQ(id.type, id.value + 1) << "the id on its own type";
      EXPECT_EQ(channel.replies.back().type, type);
      EXPECT_EQ(channel.replies.back().value, 0);
      EXPECT_EQ(c->ownQueueBytes, k.ownQueueBytes);
    } else {
      EXPECT_EQ(id.type, type);
      EXPECT_EQ(c->ownQueueBytes, 0);
    }
    EXPECT_EQ(id.body, k.told);
    EXPECT_EQ(c->pieceWords, k.pieceWords);
    if (k.sharedAsked) {
      ASSERT_EQ(channel.sharedAsked.size(), 1u);
      EXPECT_EQ(channel.sharedAsked[0], (std::vector<int32_t>{c->id + 1, kSeg, uid, static_cast<int32_t>(getpid())}));
    } else {
      EXPECT_TRUE(channel.sharedAsked.empty());
    }
    EXPECT_EQ(c->sharedReplyBytes, k.sharedAsked && k.sharedBytes > 0 ? k.sharedBytes : 0);
    server->clients().remove(c->id);
  }
  // "sharedreplies" 0: no segment is taken.
  server->setSharedReplies(false);
  channel.ownQueueBytes = 16384;
  channel.sharedBytes = kBytes;
  channel.sharedAsked.clear();
  channel.replies.clear();
  std::vector<int32_t> body = connectBody(uid, gid);
  body.insert(body.end(), {kOwn, 5, kShared, kSeg});
  server->onRequestBuffer(bufferOf(message(RawClient::connectType(getpid()), kServer, SvMessage::Connect, body)), true);
  ASSERT_EQ(channel.replies.size(), 2u);
  EXPECT_TRUE(channel.replies.front().body.empty());
  EXPECT_TRUE(channel.sharedAsked.empty());
}

// A granted client's replies come in its large pieces only for the request
// buffers it marked; the pieces of a block's reply and the block's bound
// follow the queue that carries them.
TEST_F(ServerTest, LargePiecesAnswerOnlyMarkedBuffersAndBlocksFitTheClientsQueue) {
  Client &c = client();
  ask(c, SvMessage::GetInfo, {16});
  EXPECT_EQ(channel.pieceWordsOf.back(), kIpcCapacity) << "no grant";
  c.pieceWords = 2046;
  c.ownQueueBytes = 16384;
  ask(c, SvMessage::GetInfo, {16});
  EXPECT_EQ(channel.pieceWordsOf.back(), kIpcCapacity) << "not marked";
  EXPECT_EQ(server->blockReplyBytes(c), 16384 - 17 * 8) << "the protocol's pieces, each with its header";
  const size_t before = channel.replies.size();
  send(c, message(0, kServer, SvMessage::GetInfo, {16}, MSG_LARGE_REPLY));
  ASSERT_EQ(channel.replies.size(), before + 1);
  EXPECT_EQ(channel.pieceWordsOf.back(), 2046);
  EXPECT_EQ(server->blockReplyBytes(c), 16384 - 2 * 8) << "two large pieces";

  struct Bound {
    int64_t own, shared, bytes;
  } bounds[] = {{0, 16384, 4096},       {0, 1 << 20, 64 << 10}, {0, 4096, 4096},
                {1 << 20, 16384, (1 << 20) - 128 * 8}, {2048, 16384, 4096}, {64 << 20, 16384, 1 << 20}};
  for (const Bound &b : bounds) {
    c.ownQueueBytes = b.own;
    server->setSharedQueueBytes(b.shared);
    EXPECT_EQ(server->blockReplyBytes(c), b.bytes) << b.own << " " << b.shared;
  }

  // A shared segment: the replies to marked buffers may use it, and a block
  // takes what it carries (less the reply's header), within 1 MiB; an
  // unmarked buffer keeps the queue's bound.
  c.ownQueueBytes = 16384;
  for (const auto &[segment, bytes] : std::vector<std::pair<int64_t, int64_t>>{
           {(1 << 20) + 4096, 1 << 20}, {64 << 10, (64 << 10) - 8}, {16 << 10, (16 << 10) - 8}}) {
    c.sharedReplyBytes = segment;
    send(c, message(0, kServer, SvMessage::GetInfo, {16}, MSG_LARGE_REPLY));
    EXPECT_TRUE(channel.sharedOf.back());
    EXPECT_EQ(server->blockReplyBytes(c), bytes) << segment;
    ask(c, SvMessage::GetInfo, {16});
    EXPECT_FALSE(channel.sharedOf.back()) << "not marked";
    EXPECT_EQ(server->blockReplyBytes(c), 16384 - 17 * 8);
  }
  c.sharedReplyBytes = 0;
  send(c, message(0, kServer, SvMessage::GetInfo, {16}, MSG_LARGE_REPLY));
  EXPECT_FALSE(channel.sharedOf.back()) << "no segment";
}

TEST_F(ServerTest, ConnectRefusalsCarryTheUserAndTheReason) {
  const int32_t uid = static_cast<int32_t>(geteuid()), gid = static_cast<int32_t>(getegid());
  const std::string me = userName(geteuid());
  struct Case {
    const char *what;
    bool proven;
    int32_t uid, gid;
    std::vector<int32_t> body;
    int16_t code;
    std::vector<int32_t> fields;
  } cases[] = {
      {"sender not proven", false, uid, gid, {}, 33, join({stringWords(me), stringWords("Unverified sender")})},
      {"forged uid", true, 4242, gid, {}, 33, join({stringWords("4242"), stringWords("Identity mismatch")})},
      {"uid beyond 16 bits", true, uid + 65536, gid, {}, 33,
       join({stringWords(std::to_string(uid + 65536)), stringWords("Identity mismatch")})},
      {"another protocol", true, uid, gid, connectBody(uid, gid, 1100), 25, {1100, 1101}},
      {"a body cut short", true, uid, gid, {1101, uid, gid, 40}, 33,
       join({stringWords(me), stringWords("Malformed connect")})},
  };
  for (const Case &c : cases) {
    Reply r = connect(c.proven, c.uid, c.gid, c.body);
    EXPECT_EQ(r.value, -1) << c.what;
    EXPECT_EQ(r.code, c.code) << c.what;
    EXPECT_EQ(r.body, c.fields) << c.what;
  }
  EXPECT_EQ(server->clients().size(), 0);
}

TEST_F(ServerTest, StrayPiecesAndOddTypesAreDropped) {
  server->onContinuation(bufferOf(message(12346, kServer, SvMessage::GetInfo, {16})));
  Client &c = client();
  server->onContinuation(bufferOf(message(c.replyType(), kServer, SvMessage::GetInfo, {16})));
  IpcBuffer odd = bufferOf(message(INT32_MIN, kServer, SvMessage::GetInfo, {16}));
  server->onContinuation(odd);
  server->onRequestBuffer(odd, true);
  // A connect's type with anything but a connect in it.
  server->onRequestBuffer(bufferOf(message(RawClient::connectType(getpid()), kServer, SvMessage::GetInfo, {16})), true);
  EXPECT_TRUE(channel.replies.empty());
  EXPECT_TRUE(channel.goAheads.empty());
}

// A request whose sender a look named as another process, and one that
// came without its client's secret, go unserved and unanswered and are
// counted; the named sender's own clients are reaped, the client whose id
// was used is not (it did not send them).
TEST_F(ServerTest, RequestsFromAnotherProcessOrWithoutTheSecretAreRefused) {
  Client &victim = client();
  const int32_t victimId = victim.id;
  const pid_t other = getpid() + 1;
  const int32_t otherId = server->clients().add(other, 4242, 4242)->id;
  const std::vector<int32_t> request = message(victim.replyType(), kServer, SvMessage::GetInfo, {16});
  struct Case {
    const char *what;
    pid_t sender;
    bool unsealed;
    bool served;
  } cases[] = {{"unsealed, no sender named", 0, true, false},
               {"sealed or by looks, its own process", getpid(), false, true},
               {"no sender named", 0, false, true},
               {"another process", other, false, false}};
  int64_t refused = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_NE(server->clients().find(victimId), nullptr);
    channel.replies.clear();
    server->onRequestBuffer(bufferOf(request), false, k.sender, k.unsealed);
    EXPECT_EQ(channel.replies.size(), k.served ? 1u : 0u);
    if (!k.served) ++refused;
    EXPECT_EQ(server->foreignRequests(), refused);
  }
  EXPECT_NE(server->clients().find(victimId), nullptr) << "the client whose id was used stays";
  EXPECT_EQ(server->clients().find(otherId), nullptr) << "the named sender's clients are reaped";
}

// A request under an id the server does not serve is refused, so that its
// sender never waits for ever: ZombieClient for an id reaped lately,
// InvalidClientId for any other; void requests and Disconnect get nothing.
TEST_F(ServerTest, RequestsOfUnknownIdsAreRefused) {
  Client &gone = client();
  const int32_t goneId = gone.id;
  send(gone, message(0, kServer, SvMessage::Disconnect, {}));
  ASSERT_EQ(server->clients().find(goneId), nullptr);
  const int32_t unknown = 12345;
  struct Case {
    const char *label;
    int32_t id;
    std::vector<int32_t> words;
    int16_t code;  // 0: no answer
  };
  const Case cases[] = {
      {"a request of an unknown id", unknown, message(0, kServer, SvMessage::GetInfo, {16}), 19},
      {"a request of a reaped id", goneId, message(0, kServer, SvMessage::GetInfo, {16}), 27},
      {"an unknown request code", unknown, message(0, kServer, static_cast<SvMessage>(99), {}), 19},
      {"a batch of voids", unknown, join({message(0, 5, SvMessage::Free, {1}), message(0, 5, SvMessage::PutRecord, {2})}),
       0},
      {"a disconnect", goneId, message(0, kServer, SvMessage::Disconnect, {}), 0},
  };
  for (const Case &c : cases) {
    channel.replies.clear();
    std::vector<int32_t> w = c.words;
    w[0] = c.id + 1;
    server->onRequestBuffer(bufferOf(w), false);
    if (c.code == 0) {
      EXPECT_TRUE(channel.replies.empty()) << c.label;
      continue;
    }
    ASSERT_EQ(channel.replies.size(), 1u) << c.label;
    EXPECT_EQ(channel.replies[0].type, c.id + 1) << c.label;
    EXPECT_EQ(channel.replies[0].value, -1) << c.label;
    EXPECT_EQ(channel.replies[0].code, c.code) << c.label;
    EXPECT_EQ(channel.replies[0].body, std::vector<int32_t>{c.id}) << c.label;
  }
  EXPECT_TRUE(channel.goAheads.empty());
  // Each answer replaced the unread one of the same type.
  EXPECT_EQ(std::count(channel.drained.begin(), channel.drained.end(), unknown + 1), 1);

  // A continued first buffer gets the go-ahead first, then the answer.
  channel.replies.clear();
  server->onRequestBuffer(bufferOf(message(unknown + 1, kServer, SvMessage::Create, {1, 2}, MSG_CONT)), false);
  EXPECT_EQ(channel.goAheads, std::vector<int32_t>{unknown + 1});
  ASSERT_EQ(channel.replies.size(), 1u);
  EXPECT_EQ(channel.replies[0].code, 19);
  // A void one gets the go-ahead alone.
  channel.replies.clear();
  server->onRequestBuffer(bufferOf(message(unknown + 1, kServer, SvMessage::PutRecord, {1, 2}, MSG_CONT)), false);
  EXPECT_EQ(channel.goAheads.size(), 2u);
  EXPECT_TRUE(channel.replies.empty());
}

TEST_F(ServerTest, NoIdWithARefusalPendingIsHandedOut) {
  // The first draw is the id whose refusal is still unread.
  std::vector<uint32_t> draws{12345, 777};
  size_t next = 0;
  Server s(channel, storage, 54321, [&] { return draws[std::min(next++, draws.size() - 1)]; });
  s.onRequestBuffer(bufferOf(message(12346, kServer, SvMessage::GetInfo, {16})), false);
  ASSERT_EQ(channel.replies.size(), 1u);
  const int32_t uid = static_cast<int32_t>(geteuid()), gid = static_cast<int32_t>(getegid());
  s.onRequestBuffer(bufferOf(message(RawClient::connectType(getpid()), kServer, SvMessage::Connect, connectBody(uid, gid))),
                    true);
  ASSERT_EQ(channel.replies.size(), 2u);
  EXPECT_EQ(channel.replies[1].value, 777);
}

TEST_F(ServerTest, VoidRequestsAndDisconnectAreNeverAnswered) {
  Client &c = client();
  // Supported or not, every void request goes without a reply; the batch's
  // last request gets the one reply.
  std::vector<int32_t> batch;
  for (SvMessage op : {SvMessage::Free, SvMessage::PutRecord, SvMessage::DelRecord, SvMessage::AddRecord,
                       SvMessage::UpdateRecord, SvMessage::SetRange, SvMessage::FreeRecord}) {
    auto m = message(c.replyType(), 5, op, {1, 2});
    batch.insert(batch.end(), m.begin(), m.end());
  }
  auto last = message(c.replyType(), kServer, SvMessage::GetInfo, {16});
  batch.insert(batch.end(), last.begin(), last.end());
  send(c, batch);
  ASSERT_EQ(channel.replies.size(), 1u);
  EXPECT_EQ(channel.replies[0].value, 0);
  EXPECT_EQ(channel.replies[0].code, 0);
  const int32_t id = c.id;
  send(c, message(0, kServer, SvMessage::Disconnect, {}));
  EXPECT_EQ(channel.replies.size(), 1u);
  EXPECT_EQ(server->clients().find(id), nullptr);
  EXPECT_EQ(channel.drained, std::vector<int32_t>{id + 1});
}

TEST_F(ServerTest, TransactionsBeginEndAndRefuseOutOfTurn) {
  Client &c = client();
  Reply r = ask(c, SvMessage::BegTransact, {0});
  EXPECT_EQ(r.value, 0);
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(r.body.size(), 2u) << "the stamp: seconds, then sequence and user";
  EXPECT_EQ(r.body[1] & 0xFFFF, 4242);
  EXPECT_EQ(c.trans.mode(), Transaction::Mode::Pessimistic);
  Reply again = ask(c, SvMessage::BegTransact, {1});
  EXPECT_EQ(again.value, -1);
  EXPECT_EQ(again.code, 13);
  EXPECT_EQ(again.body, r.body) << "InTrans carries the open transaction's stamp";
  EXPECT_EQ(ask(c, SvMessage::GetInfo, {8}).value, 1);
  r = ask(c, SvMessage::EndTransact, {1});
  EXPECT_EQ(r.value, 0);
  EXPECT_TRUE(r.body.empty());
  r = ask(c, SvMessage::EndTransact, {1});
  EXPECT_EQ(r.value, -1);
  EXPECT_EQ(r.code, 14);
  EXPECT_EQ(ask(c, SvMessage::AbortTransact, {}).value, 0) << "an abort of nothing is no failure";
  r = ask(c, SvMessage::BegTransact, {1});
  EXPECT_EQ(r.value, 0);
  EXPECT_EQ(c.trans.mode(), Transaction::Mode::Optimistic);
  EXPECT_EQ(ask(c, SvMessage::AbortTransact, {}).value, 0);
  EXPECT_FALSE(c.trans.isOpen());
  r = ask(c, SvMessage::BegTransact, {2});
  EXPECT_EQ(r.code, 18) << "only 0 and 1 are modes";
  EXPECT_EQ(r.body.size(), 3u) << "the code's field, then the (null) stamp the client reads";
}

TEST_F(ServerTest, ReadyToEndPreparesAnOpenTransaction) {
  Client &c = client();
  std::vector<int32_t> args = join({stringWords("beta"), {2, 0, 0}});
  Reply r = ask(c, SvMessage::ReadyToEnd, args);
  EXPECT_EQ(r.code, 14);
  ask(c, SvMessage::BegTransact, {0});
  r = ask(c, SvMessage::ReadyToEnd, {4, 0x61});
  EXPECT_EQ(r.code, 18) << "arguments cut short";
  r = ask(c, SvMessage::ReadyToEnd, args);
  EXPECT_EQ(r.value, 0);
  EXPECT_EQ(c.trans.state(), Transaction::State::Prepared);
  EXPECT_EQ(ask(c, SvMessage::EndTransact, {1}).value, 0);
  EXPECT_FALSE(c.trans.isOpen());
}

TEST_F(ServerTest, AFailedVoidRequestMakesTheTransactionUncommittable) {
  Client &c = client();
  ask(c, SvMessage::BegTransact, {0});
  auto batch = message(c.replyType(), 77, SvMessage::PutRecord, {1});
  auto info = message(c.replyType(), kServer, SvMessage::GetInfo, {8});
  batch.insert(batch.end(), info.begin(), info.end());
  send(c, batch);
  ASSERT_EQ(channel.replies.size(), 2u);
  EXPECT_EQ(channel.replies.back().value, 0) << "may not commit";
  // The answer tells why: the remembered exception, its code and fields.
  EXPECT_EQ(channel.replies.back().code, 17);
  EXPECT_EQ(channel.replies.back().body, (std::vector<int32_t>{77}));
  Reply r = ask(c, SvMessage::EndTransact, {1});
  EXPECT_EQ(r.value, -1);
  EXPECT_EQ(r.code, 17);
  EXPECT_EQ(r.body, (std::vector<int32_t>{77})) << "the remembered exception: no object 77";
  EXPECT_FALSE(c.trans.isOpen()) << "rolled back";
  r = ask(c, SvMessage::GetInfo, {8});
  EXPECT_EQ(r.value, 1);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.body.empty());
  // A roll back of an uncommittable transaction succeeds; so does the next one.
  ask(c, SvMessage::BegTransact, {0});
  send(c, message(0, 77, SvMessage::DelRecord, {1}));
  EXPECT_EQ(ask(c, SvMessage::EndTransact, {0}).value, 0);
  // A batch cut short inside a transaction loses requests: no commit.
  ask(c, SvMessage::BegTransact, {0});
  send(c, {0, kServer, opLen(13, 40), 1, 2});
  EXPECT_EQ(ask(c, SvMessage::GetInfo, {8}).value, 0);
  EXPECT_EQ(ask(c, SvMessage::EndTransact, {1}).code, 18);
}

TEST_F(ServerTest, StopIsForAdministratorsOnly) {
  Client &user = client(4242);
  Reply r = ask(user, SvMessage::Stop, {});
  EXPECT_EQ(r.value, -1);
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.body, (std::vector<int32_t>{kServer, 26}));
  EXPECT_FALSE(server->stopAdmitted());
  for (SvMessage op : {SvMessage::Shut, SvMessage::Monitor}) EXPECT_EQ(ask(user, op, {}).code, 3);
  Client &root = client(0);
  EXPECT_EQ(ask(root, SvMessage::Shut, {}).code, 22) << "checked, then not served yet";
  // The stop ends the buffer: what follows it is not served.
  auto batch = message(root.replyType(), kServer, SvMessage::Stop, {});
  auto after = message(root.replyType(), kServer, SvMessage::GetInfo, {16});
  batch.insert(batch.end(), after.begin(), after.end());
  const size_t before = channel.replies.size();
  send(root, batch);
  ASSERT_EQ(channel.replies.size(), before + 1);
  EXPECT_EQ(channel.replies.back().value, 0);
  EXPECT_TRUE(server->stopAdmitted());
}

TEST_F(ServerTest, RequestsNotServedAreAnsweredWithInvalidMsgOnObject) {
  Client &c = client();
  struct Case {
    int32_t object;
    int16_t op;
  } cases[] = {{kServer, 7}, {kServer, 47}, {kServer, 48}, {kServer, -1}, {kServer, 44}};
  for (const Case &k : cases) {
    send(c, {0, k.object, opLen(k.op, 0)});
    ASSERT_FALSE(channel.replies.empty());
    const Reply &r = channel.replies.back();
    EXPECT_EQ(r.value, -1) << k.op;
    EXPECT_EQ(r.code, 22) << k.op;
    EXPECT_EQ(r.body, (std::vector<int32_t>{k.object, k.op})) << k.op;
  }
  EXPECT_EQ(channel.replies.size(), std::size(cases));
  Reply r = ask(c, SvMessage::GetInfo, {3});
  EXPECT_EQ(r.code, 22);
}

TEST_F(ServerTest, GetInfoListsTheCatalogsSchemas) {
  Client &c = client();
  Reply r = ask(c, SvMessage::GetInfo, {1});
  EXPECT_EQ(r.value, 0);
  EXPECT_EQ(r.body, (std::vector<int32_t>{0})) << "an empty catalog: the null String";
  // Two schemas created, then a restart on the same environment.
  for (const char *name : {"stock", "sales"})
    EXPECT_GT(ask(c, SvMessage::Attach, join({{16, 0, 1}, stringWords(name), {0}})).value, 0);
  server.reset();
  storage.close();
  ASSERT_EQ(storage.open(dir + "/db"), 0);
  server = std::make_unique<Server>(channel, storage, static_cast<uid_t>(54321));
  Client &again = client();
  r = ask(again, SvMessage::GetInfo, {1});
  EXPECT_EQ(r.value, 2);
  EXPECT_EQ(r.body, stringWords("sales\tstock"));
  EXPECT_EQ(ask(again, SvMessage::CheckPoint, {}).value, 0);
}

TEST_F(ServerTest, GetClientsInfoGivesARecordPerClient) {
  Client &a = client();
  a.program = "prog";
  a.node = "n1";
  ask(a, SvMessage::BegTransact, {1});
  Reply r = ask(a, SvMessage::GetClientsInfo, {1});
  EXPECT_EQ(r.value, 1);
  EXPECT_EQ(r.body, join({{static_cast<int32_t>(getpid())}, stringWords(userName(4242)), stringWords("n1"),
                          stringWords("prog"), {0}, {0}, stringWords("optimistic"), {2}}))
      << "pid, user, node, program, args, tty, state, requests (this one counted)";
}

TEST_F(ServerTest, ALongRequestGetsOneGoAheadAndIsServedWhole) {
  Client &c = client();
  std::vector<int32_t> args(600, 0);
  args[0] = 16;  // GetInfo 16 with 599 words it does not read
  send(c, message(0, kServer, SvMessage::GetInfo, {args.begin(), args.begin() + 253}, MSG_CONT));
  EXPECT_EQ(channel.goAheads, std::vector<int32_t>{c.replyType()});
  EXPECT_TRUE(channel.replies.empty());
  server->onContinuation(bufferOf(message(c.replyType(), kServer, SvMessage::GetInfo, {args.begin() + 253, args.begin() + 506}, MSG_CONT)));
  EXPECT_TRUE(channel.replies.empty());
  server->onContinuation(bufferOf(message(c.replyType(), kServer, SvMessage::GetInfo, {args.begin() + 506, args.end()})));
  ASSERT_EQ(channel.replies.size(), 1u);
  EXPECT_EQ(channel.replies[0].value, 0);
  EXPECT_EQ(channel.goAheads.size(), 1u);
  EXPECT_EQ(c.partial, nullptr);
}

// The client fills the buffer that ends a long request with its next
// requests: the last piece holds the request's end and then, here, a
// GetInfo 8 and the commit. Each is served, in order; a refused long one
// (beyond the bound) still lets those behind it be served.
TEST_F(ServerTest, TheRequestsBehindTheEndOfALongOneInItsLastPieceAreServedInOrder) {
  Client &c = client();
  ask(c, SvMessage::BegTransact, {0});
  std::vector<int32_t> args(400, 0);
  args[0] = 16;
  send(c, message(0, kServer, SvMessage::GetInfo, {args.begin(), args.begin() + 253}, MSG_CONT));
  const std::vector<int32_t> last =
      join({message(c.replyType(), kServer, SvMessage::GetInfo, {args.begin() + 253, args.end()}),
            message(c.replyType(), kServer, SvMessage::GetInfo, {8}),
            message(c.replyType(), kServer, SvMessage::EndTransact, {1})});
  server->onContinuation(bufferOf(last));
  ASSERT_EQ(channel.replies.size(), 4u) << "BegTransact, the long GetInfo, GetInfo 8, EndTransact";
  EXPECT_EQ(channel.replies[1].value, 0);
  EXPECT_EQ(channel.replies[2].value, 1) << "the transaction may commit";
  EXPECT_EQ(channel.replies[3].value, 0);
  EXPECT_EQ(channel.replies[3].code, 0);
  EXPECT_EQ(c.trans.state(), Transaction::State::None);
  EXPECT_EQ(c.partial, nullptr);

  // A second long request begun behind the end of the first (its first
  // buffer is the last of that piece) gets its own go-ahead.
  send(c, message(0, kServer, SvMessage::GetInfo, {args.begin(), args.begin() + 253}, MSG_CONT));
  server->onContinuation(bufferOf(join({message(c.replyType(), kServer, SvMessage::GetInfo, {args.begin() + 253, args.begin() + 300}),
                                        message(c.replyType(), kServer, SvMessage::GetInfo, {16, 0, 0}, MSG_CONT)})));
  EXPECT_EQ(channel.goAheads.size(), 2u + 1u);
  ASSERT_EQ(channel.replies.size(), 5u);
  server->onContinuation(bufferOf(message(c.replyType(), kServer, SvMessage::GetInfo, {0, 0})));
  ASSERT_EQ(channel.replies.size(), 6u);
  EXPECT_EQ(channel.replies[5].value, 0);

  // A malformed message behind the end: what precedes it is served, the
  // transaction may no longer commit.
  ask(c, SvMessage::BegTransact, {0});
  send(c, message(0, kServer, SvMessage::GetInfo, {args.begin(), args.begin() + 253}, MSG_CONT));
  std::vector<int32_t> cut = join({message(c.replyType(), kServer, SvMessage::GetInfo, {args.begin() + 253, args.end()}),
                                   message(c.replyType(), kServer, SvMessage::GetInfo, {8})});
  cut.push_back(c.replyType());
  cut.push_back(kServer);
  cut.push_back(opLen(static_cast<int16_t>(SvMessage::GetInfo), 200));  // runs past the words received
  server->onContinuation(bufferOf(cut));
  ASSERT_EQ(channel.replies.size(), 9u);
  EXPECT_EQ(channel.replies[8].value, 1) << "GetInfo 8 came before the fault";
  EXPECT_EQ(ask(c, SvMessage::GetInfo, {8}).value, 0);
}

TEST_F(ServerTest, ALongRequestBeyondTheBoundIsRefusedAfterItsLastPiece) {
  Client &c = client();
  std::vector<int32_t> piece(253, 1);
  send(c, message(0, kServer, SvMessage::Create, piece, MSG_CONT));
  const IpcBuffer more = bufferOf(message(c.replyType(), kServer, SvMessage::Create, piece, MSG_CONT));
  for (int32_t i = 0; i <= PieceAssembler::kMaxRequestWords / 253; ++i) server->onContinuation(more);
  EXPECT_TRUE(channel.replies.empty());
  server->onContinuation(bufferOf(message(c.replyType(), kServer, SvMessage::Create, {1})));
  ASSERT_EQ(channel.replies.size(), 1u);
  EXPECT_EQ(channel.replies[0].code, 18);
}

TEST_F(ServerTest, AClientWhoseReplyCannotBeDeliveredIsReaped) {
  Client &c = client();
  ask(c, SvMessage::BegTransact, {0});
  const int32_t id = c.id;
  channel.failSends = true;
  send(c, message(0, kServer, SvMessage::GetInfo, {16}));
  EXPECT_EQ(server->clients().find(id), nullptr);
  EXPECT_EQ(channel.drained, std::vector<int32_t>{id + 1});
}

TEST_F(ServerTest, HousekeepingReapsGoneClientsAndStalledLongRequests) {
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  Client *gone = server->clients().add(child, 4242, 4242);
  Client &slow = client();
  ask(slow, SvMessage::BegTransact, {0});
  send(slow, message(0, kServer, SvMessage::Create, {1, 2}, MSG_CONT));
  ASSERT_NE(slow.partial, nullptr);
  const int32_t goneId = gone->id;
  server->housekeeping(time(nullptr) + Server::kPieceTimeout + 1);
  EXPECT_EQ(server->clients().find(goneId), nullptr);
  EXPECT_EQ(slow.partial, nullptr);
  EXPECT_EQ(ask(slow, SvMessage::GetInfo, {8}).value, 0) << "the dropped request was part of the transaction";
}

TEST_F(ServerTest, ANotificationGoesAheadOfTheReply) {
  Client &c = client();
  ASSERT_TRUE(server->notify(c.id, PendLockNotif(String("stock"), String("alice"))));
  ASSERT_EQ(channel.replies.size(), 1u);
  const Reply &r = channel.replies[0];
  EXPECT_EQ(r.type, c.replyType());
  EXPECT_EQ(r.code, 29);
  EXPECT_EQ(r.body, join({stringWords("stock"), stringWords("alice")}));
  EXPECT_FALSE(server->notify(c.id + 1, PendLockNotif()));
}

TEST_F(ServerTest, AConnectBeyondTheTablesSizeIsRefused) {
  for (int i = 0; i < ClientTable::kMaxClients; ++i) ASSERT_NE(server->clients().add(getpid(), 0, 0), nullptr);
  Reply r = connect(true, static_cast<int32_t>(geteuid()), static_cast<int32_t>(getegid()));
  EXPECT_EQ(r.value, -1);
  EXPECT_EQ(r.code, 23);
  EXPECT_EQ(r.body, std::vector<int32_t>{ClientTable::kMaxClients});
}
