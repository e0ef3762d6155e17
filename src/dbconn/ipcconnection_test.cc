#include "dbconn/ipcconnection.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dbconn/dbconfigfile.h"
#include "dbconn/dbconnection_testutil.h"
#include "dbconn/ipcpeer_testutil.h"
#include "dbconn/procvalues.h"
#include "except/exception.h"
#include "misc/handlers.h"
#include "misc/processconfig.h"
#include "msgtable/message.h"
#include "oparser/oparser_testutil.h"
#include "testenv/startup.h"
#include "testenv/testenv.h"

namespace {

using oparser_test::abnormalExit;
using oparser_test::exactly;
using oparser_test::framedFatal;

constexpr int32_t kClientId = 0x1234;
constexpr long kType = kClientId + 1;  // the message type of every buffer after the connect
constexpr int32_t kObject = 0x321;

long connectType() { return (getpid() | 0x40000000) + 1; }

// The word-stream form of a String as the connect message carries it.
FakeWords textWords(const String &s) { return fakeText(s.isNull() ? nullptr : toCharPtr(s)); }

std::vector<int32_t> iota(int32_t from, int32_t n) {
  std::vector<int32_t> v;
  for (int32_t i = 0; i < n; ++i) v.push_back(from + i);
  return v;
}

// Posts a reply piece of the client's type to queue (a client's own): value,
// code 0, the length word len, then the data words.
bool postPiece(int queue, int32_t value, uint16_t len, const FakeWords &data) {
  std::vector<char> m(sizeof(long) + 8 + data.size() * 4);
  const long type = kType;
  std::memcpy(m.data(), &type, sizeof type);
  s_MsgBuff h{kClientId + 1, value, 0, len};
  std::memcpy(m.data() + sizeof(long), reinterpret_cast<const char *>(&h) + 4, 8);
  if (!data.empty()) std::memcpy(m.data() + sizeof(long) + 8, data.data(), data.size() * 4);
  return msgsnd(queue, m.data(), 8 + data.size() * 4, 0) == 0;
}

// A private server id with its IPC objects, a guard against a client that
// would wait for ever, and the one-second alarm that keeps waits short.
class IpcConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    startTestProcess("dbconn_test");
    if (!TestEnv::available()) GTEST_SKIP() << "needs root and a private mount namespace";
    env_ = std::make_unique<TestEnv>();
    ASSERT_TRUE(env_->ok());
    IpcConnection::setAlarmPeriodForTest(1);
  }
  void TearDown() override { IpcConnection::setAlarmPeriodForTest(IpcConnection::kAlarmPeriod); }

  // Server ids of this test: ids above the first, whose last key is the
  // environment's claim token.
  int32_t serverId(int n = 1) const { return env_->ipcBase() + n; }

  std::unique_ptr<IpcPeer> makePeer(bool alive = true) {
    auto p = std::make_unique<IpcPeer>(serverId(), alive);
    EXPECT_TRUE(p->ok());
    p->guard(15);
    return p;
  }

  // A connection of server "alpha" whose connect the peer answered with
  // kClientId (the connect request is taken off the queue).
  std::unique_ptr<IpcConnection> connected(IpcPeer &peer, DbConnection::ConnMode mode = 0) {
    auto c = std::make_unique<IpcConnection>(serverId(), String("alpha"), mode);
    EXPECT_EQ(c->status(), 0);
    EXPECT_TRUE(peer.reply(connectType(), kClientId, 0, {}));
    c->connect(false);
    EXPECT_EQ(c->getClientId(), kClientId);
    IpcPeerMessage m;
    EXPECT_TRUE(peer.receive(IpcPeer::Requests, m, connectType()));
    return c;
  }

  std::unique_ptr<TestEnv> env_;
};

// What construction meets, and the fatal text it gives under abortOnInit:
// a stopped or absent server reads as "not running", never as a failed call.
TEST_F(IpcConnectionTest, ConstructionFailuresReportNotRunningOrTheFailedCall) {
  struct Case {
    const char *what;
    int32_t idOffset;  // server id = ipcBase + offset, or the literal id when absent
    bool literalId;
    int objects;  // 0 none; 1 semaphore set only (raised); 2 all, alive semaphore 0
    const char *fatal;
  } cases[] = {
      {"alive semaphore 0", 1, false, 2, "The database server is not running."},
      {"no semaphore set", 1, false, 0, "The database server is not running."},
      {"semaphore set without queues", 1, false, 1, "The database server is not running."},
      {"server id 0 (IPC_PRIVATE)", 0, true, 0, "semget failed with system error 22"},
      {"server id beyond 24 bits", 0x1000000, true, 0, "semget failed with system error 22"},
      {"negative server id", -5, true, 0, "semget failed with system error 22"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const int32_t id = k.literalId ? k.idOffset : serverId(k.idOffset);
    std::unique_ptr<IpcPeer> peer;
    int semOnly = -1;
    if (k.objects == 2) peer = std::make_unique<IpcPeer>(id, false);
    if (k.objects == 1) {
      semOnly = semget(static_cast<key_t>(id) << 8, 2, IPC_CREAT | IPC_EXCL | 0644);
      ASSERT_GE(semOnly, 0);
      semctl(semOnly, 0, SETVAL, 1);
    }
    {
      IpcConnection quiet(id, String("alpha"), 0);
      EXPECT_EQ(quiet.status(), -1);
    }
    EXPECT_EXIT(
        {
          fatalErrorHandler(framedFatal);
          IpcConnection c(id, String("alpha"), DbConnection::abortOnInit);
        },
        abnormalExit, exactly(k.fatal));
    if (semOnly >= 0) semctl(semOnly, 0, IPC_RMID);
  }
}

TEST_F(IpcConnectionTest, AliveServerGivesAUsableConnection) {
  auto peer = makePeer();
  IpcConnection c(serverId(), String("alpha"), DbConnection::abortOnInit | DbConnection::abortOnError);
  EXPECT_EQ(c.status(), 0);
  EXPECT_TRUE(c.isValid());
  EXPECT_EQ(c.getClientId(), -1);
  EXPECT_EQ(c.beginOfBuffer(), c.realBuffer());
}

// The connect body word for word: code, euid, egid, program, args, node,
// tty, secondary; the message type and clientId are the marked pid + 1.
TEST_F(IpcConnectionTest, ConnectSendsTheIpcConnectMessageAndTakesTheClientId) {
  auto peer = makePeer();
  for (bool secondary : {false, true}) {
    SCOPED_TRACE(secondary);
    IpcConnection c(serverId(), String("alpha"), 0);
    ASSERT_TRUE(peer->reply(connectType(), kClientId, 0, {}));
    c.connect(secondary);
    EXPECT_EQ(c.status(), 0);
    EXPECT_EQ(c.getClientId(), kClientId);
    EXPECT_EQ(c.ipcClientId(), kClientId + 1);

    IpcPeerMessage m;
    ASSERT_TRUE(peer->receive(IpcPeer::Requests, m));
    int32_t code;
    String node, program, args, tty;
    getProcessValues(code, node, program, args, tty);
    FakeWords body = FakeWords{1101, static_cast<int32_t>(geteuid()), static_cast<int32_t>(getegid())} +
                     textWords(program) + textWords(args) + textWords(node) + textWords(tty) +
                     FakeWords{secondary ? 1 : 0};
    EXPECT_EQ(m.mtype, connectType());
    EXPECT_EQ(m.objectId(), SV_SERVER_OBJECT);
    EXPECT_EQ(m.serverOp(), static_cast<int16_t>(SvMessage::Connect));
    // Then the ask for a queue of the client's own (the tag and its id),
    // for large reply pieces (the tag and the piece's bytes: 8 + 16383
    // words), for a request secret (the tag and 1) and for replies in a
    // shared segment (the tag and its id). A server that answers with the
    // id on the shared queue has not taken the queue: the client removed
    // it, and detached the segment (marked for removal when it was made),
    // which is then gone.
    ASSERT_EQ(m.count(), body.size() + 8);
    EXPECT_FALSE(m.continues());
    EXPECT_EQ(m.text.size(), 8 + (body.size() + 8) * 4);
    const FakeWords sent = m.data();
    EXPECT_EQ(FakeWords(sent.begin(), sent.begin() + static_cast<ptrdiff_t>(body.size())), body);
    EXPECT_EQ(sent[body.size()], IpcConnection::kOwnReplyQueueTag);
    EXPECT_EQ(sent[body.size() + 2], 0x4C524731);
    EXPECT_EQ(sent[body.size() + 3], 65540);
    EXPECT_EQ(sent[body.size() + 4], 0x53454331);
    EXPECT_EQ(sent[body.size() + 5], 1);
    EXPECT_EQ(sent[body.size() + 6], 0x53484D31);
    shmid_ds sds;
    EXPECT_NE(shmctl(sent[body.size() + 7], IPC_STAT, &sds), 0) << "the unused segment is left behind";
    EXPECT_EQ(c.replyPieceBytes(), 1020) << "the protocol's pieces";
    msqid_ds ds;
    EXPECT_NE(msgctl(sent[body.size() + 1], IPC_STAT, &ds), 0) << "the unused queue is left behind";
    EXPECT_TRUE(peer->empty(IpcPeer::Requests, 0));
  }
}

// A server that takes the client's queue posts the client id there, answers
// the connect with 0 on the shared queue, and sends every later reply to
// that queue: mode 0600, the client's own. The queue goes with the
// connection.
TEST_F(IpcConnectionTest, RepliesComeOnTheQueueTheServerTook) {
  auto peer = makePeer();
  int named[2];
  ASSERT_EQ(pipe(named), 0);
  const auto post = [](int queue, int32_t value, const FakeWords &data) {
    struct {
      long mtype;
      int32_t words[8];
    } m{kClientId + 1L, {}};
    s_MsgBuff h{kClientId + 1, value, 0, static_cast<uint16_t>(data.size())};
    std::memcpy(m.words, reinterpret_cast<const char *>(&h) + 4, 8);
    std::copy(data.begin(), data.end(), m.words + 2);
    return msgsnd(queue, &m, 8 + data.size() * 4, 0) == 0;
  };
  const long connecting = connectType();  // of this process, not the script's
  const pid_t script = runPeer([&]() -> int {
    IpcPeerMessage m;
    if (!peer->receive(IpcPeer::Requests, m) || m.count() < 2) return 1;
    const FakeWords w = m.data();
    if (w.size() < 4) return 2;
    const int own = w[w.size() - 7];
    if (w[w.size() - 8] != IpcConnection::kOwnReplyQueueTag) return 2;
    if (write(named[1], &own, sizeof own) != sizeof own) return 3;
    msqid_ds ds;
    if (msgctl(own, IPC_STAT, &ds) != 0 || (ds.msg_perm.mode & 0777) != 0600 || ds.msg_perm.uid != geteuid()) return 4;
    if (!post(own, kClientId, {}) || !peer->reply(connecting, 0, 0, {})) return 5;
    if (!peer->receive(IpcPeer::Requests, m) || m.mtype != kClientId + 1) return 6;
    if (!post(own, 55, {11})) return 7;
    return peer->empty(IpcPeer::Replies, 0) ? 0 : 8;
  });
  {
    IpcConnection c(serverId(), String("alpha"), 0);
    c.connect(false);
    EXPECT_EQ(c.getClientId(), kClientId);
    DbConnection &r = c(SvMessage::GetInfo);
    r << int32_t{1};
    EXPECT_EQ(static_cast<int32_t>(r), 55);
    int32_t word = 0;
    r >> word;
    EXPECT_EQ(word, 11);
    EXPECT_EQ(awaitPeer(script), 0);
  }
  int own = -1;
  ASSERT_EQ(read(named[0], &own, sizeof own), static_cast<ssize_t>(sizeof own));
  close(named[0]);
  close(named[1]);
  msqid_ds ds;
  EXPECT_NE(msgctl(own, IPC_STAT, &ds), 0) << "the connection's queue outlives it";
}

// A server that grants large pieces names the piece on the client's own
// queue with its id. From then on the connection's request buffers carry
// MSG_LARGE_REPLY, except in a PlainReplies stretch (the pass-through), and
// it reads pieces up to the grant: one that fills it exactly, then one word
// more in the next piece. A grant it could not have asked for (too small,
// too large, not whole words) leaves the protocol's pieces.
TEST_F(IpcConnectionTest, LargePiecesAreReadOnlyAfterAGrantAndAskedOnlyByMarkedRequests) {
  struct Case {
    int32_t grant;
    int32_t pieceBytes;  // what the connection then reads
  } cases[] = {{8192, 8192}, {4096, 4096}, {1020, 1020}, {1016, 1020}, {65544, 1020}, {8190, 1020}, {0, 1020}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.grant);
    auto peer = makePeer();
    int named[2];
    ASSERT_EQ(pipe(named), 0);
    const auto post = [](int queue, int32_t value, uint16_t flags, const FakeWords &data) {
      return postPiece(queue, value, static_cast<uint16_t>(data.size() | flags), data);
    };
    const int32_t words = (k.pieceBytes - 8) / 4;
    const long connecting = connectType();
    const pid_t script = runPeer([&]() -> int {
      IpcPeerMessage m;
      if (!peer->receive(IpcPeer::Requests, m) || m.count() < 4) return 1;
      const FakeWords w = m.data();
      const int own = w[w.size() - 7];
      if (write(named[1], &own, sizeof own) != sizeof own) return 2;
      if (!post(own, kClientId, 0, {k.grant}) || !peer->reply(connecting, 0, 0, {})) return 4;
      // A marked request: a piece that ends exactly at the grant, then one
      // word in a second piece.
      if (!peer->receive(IpcPeer::Requests, m) || m.mtype != kClientId + 1) return 5;
      const bool marked = (m.header().len & MSG_LARGE_REPLY) != 0;
      if (marked != (k.pieceBytes > 1020)) return 6;
      if (!post(own, 7, MSG_CONT, iota(1, words)) || !post(own, 7, 0, {words + 1})) return 7;
      // In a PlainReplies stretch the request is not marked.
      if (!peer->receive(IpcPeer::Requests, m) || (m.header().len & MSG_LARGE_REPLY) != 0) return 8;
      return post(own, 8, 0, {42}) ? 0 : 9;
    });
    {
      IpcConnection c(serverId(), String("alpha"), 0);
      c.connect(false);
      EXPECT_EQ(c.getClientId(), kClientId);
      EXPECT_EQ(c.replyPieceBytes(), k.pieceBytes);
      DbConnection &r = c(SvMessage::GetInfo);
      r << int32_t{1};
      EXPECT_EQ(static_cast<int32_t>(r), 7);
      std::vector<int32_t> got(static_cast<size_t>(words) + 1);
      for (int32_t &v : got) r >> v;
      EXPECT_FALSE(r.failed());
      EXPECT_EQ(got, iota(1, words + 1));
      int32_t past = -1;
      r >> past;
      EXPECT_TRUE(r.failed()) << "nothing beyond the reply";
      {
        IpcConnection::PlainReplies plain(c);
        DbConnection &p = c(SvMessage::GetInfo);
        p << int32_t{1};
        EXPECT_EQ(static_cast<int32_t>(p), 8);
      }
      EXPECT_EQ(awaitPeer(script), 0);
    }
    int own = -1;
    ASSERT_EQ(read(named[0], &own, sizeof own), static_cast<ssize_t>(sizeof own));
    close(named[0]);
    close(named[1]);
  }
}

// A server that gives a request secret with the id (behind the piece
// granted: its tag and the secret) has every later message of the
// connection sealed with it: the request buffers and a long request's
// continuation pieces go under sealedType(id + 1, secret), the bytes after
// the type as before. An id message that gives none (no words, a wrong
// tag, a secret out of range, a word short) leaves the protocol's types.
TEST_F(IpcConnectionTest, ASecretGivenWithTheIdSealsEveryMessageItSends) {
  constexpr int32_t kTag = 0x53454331, kSecret = 0x2bad5eed;
  const long sealed = (static_cast<long>(kSecret) << 32) | kType;
  EXPECT_EQ(IpcConnection::sealedType(kClientId + 1, kSecret), sealed);
  struct Case {
    const char *what;
    FakeWords told;  // the data words of the id message
    long type;       // of the requests then
  } cases[] = {{"a secret", {1020, kTag, kSecret}, sealed},
               {"a secret behind a grant", {8192, kTag, kSecret}, sealed},
               {"none", {}, kType},
               {"another tag", {1020, kTag + 1, kSecret}, kType},
               {"a secret of 0", {1020, kTag, 0}, kType},
               {"a negative secret", {1020, kTag, -5}, kType},
               {"a word short", {1020, kTag}, kType}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    auto peer = makePeer();
    const auto post = [](int queue, int32_t value, const FakeWords &data) {
      return postPiece(queue, value, static_cast<uint16_t>(data.size()), data);
    };
    const long connecting = connectType();
    const pid_t script = runPeer([&]() -> int {
      IpcPeerMessage m;
      if (!peer->receive(IpcPeer::Requests, m) || m.mtype != connecting || m.count() < 6) return 1;
      const FakeWords w = m.data();
      const int own = w[w.size() - 7];
      if (w[w.size() - 4] != kTag || w[w.size() - 3] != 1) return 2;
      if (!post(own, kClientId, k.told) || !peer->reply(connecting, 0, 0, {})) return 3;
      // A short request, then a long one: its first buffer and its pieces.
      if (!peer->receive(IpcPeer::Requests, m) || m.mtype != k.type) return 4;
      if (m.objectId() != kObject || m.data() != FakeWords{7}) return 5;
      if (!post(own, 1, {})) return 6;
      if (!peer->receive(IpcPeer::Requests, m) || m.mtype != k.type || !m.continues()) return 7;
      // The go-ahead on the own queue: an empty message of the client's type.
      const long goType = kType;
      if (msgsnd(own, &goType, 0, 0) != 0) return 8;
      for (int piece = 0; piece < 2; ++piece)
        if (!peer->receive(IpcPeer::Continuations, m, k.type) || m.mtype != k.type) return 9;
      if (!peer->empty(IpcPeer::Continuations, 0) || !peer->empty(IpcPeer::Requests, 0)) return 10;
      return post(own, 42, {}) ? 0 : 11;
    });
    IpcConnection c(serverId(), String("alpha"), 0);
    c.connect(false);
    ASSERT_EQ(c.getClientId(), kClientId);
    EXPECT_EQ(c.ipcClientId(), kClientId + 1) << "the type word of the buffer stays the protocol's";
    c.begin(kObject, SvMessage::GetInfo);
    c << int32_t{7};
    EXPECT_EQ(c.execute(), 1);
    c.begin(kObject, SvMessage::GetRecord);
    for (int32_t i = 0; i < 600; ++i) c << i;
    EXPECT_EQ(c.execute(), 42);
    EXPECT_EQ(awaitPeer(script), 0);
  }
}

// A server that takes the connection's shared segment says so with the id
// (the tag and the reply bytes it writes there at most, behind the piece
// granted). The segment is the connection's alone: mode 0600, its uid the
// owner and creator, its process the creator, attached by it alone, of
// kSharedReplyBytes, and marked for removal already. A reply announced on
// the own queue (16 bytes: value, code, kSharedReplyFlag | 2, the tag and
// the reply's bytes) is read from the segment, whole, for a marked request
// only; an announcement that is not asked for (a PlainReplies stretch, a
// reply's later piece) or does not fit (past the grant, not whole words,
// shorter than a header, another tag, another length) is a failed receive,
// and the connection goes on with the next request.
TEST_F(IpcConnectionTest, RepliesInTheSharedSegmentAreReadOnlyWhenAnnouncedForAMarkedRequest) {
  constexpr int32_t kShared = 0x53484D31, kGrant = 64 << 10, kFull = (kGrant - 8) / 4;
  EXPECT_EQ(IpcConnection::kSharedRepliesTag, kShared);
  EXPECT_EQ(IpcConnection::kSharedReplyFlag, 0x8000);
  EXPECT_EQ(IpcConnection::kSharedAnnouncementBytes, 16);
  struct Case {
    const char *what;
    bool plain;           // in a PlainReplies stretch (the request is not marked)
    int32_t words;        // the body in the segment
    int32_t bytes;        // the announcement's byte count (0: 8 + 4 x words)
    int32_t tag;          // the announcement's tag
    int32_t extra;        // words beyond the announcement's two
    bool afterPiece;      // announced as a reply's second piece
    int32_t value;        // what the request then answers
  } cases[] = {
      {"a reply in the segment", false, 5000, 0, kShared, 0, false, 7},
      {"the largest the grant allows", false, kFull, 0, kShared, 0, false, 7},
      {"past the grant", false, kFull, kGrant + 4, kShared, 0, false, -1},
      {"not whole words", false, 10, 8 + 40 + 2, kShared, 0, false, -1},
      {"shorter than a header", false, 0, 4, kShared, 0, false, -1},
      {"another tag", false, 10, 0, kShared + 1, 0, false, -1},
      {"a longer announcement", false, 10, 0, kShared, 1, false, -1},
      {"a reply's later piece", false, 10, 0, kShared, 0, true, 7},
      {"not asked for", true, 10, 0, kShared, 0, false, -1},
  };
  auto peer = makePeer();
  const auto post = postPiece;
  const long connecting = connectType();
  const pid_t client = getpid();
  const uid_t me = geteuid();
  const pid_t script = runPeer([&]() -> int {
    IpcPeerMessage m;
    if (!peer->receive(IpcPeer::Requests, m) || m.mtype != connecting || m.count() < 8) return 1;
    const FakeWords w = m.data();
    const int own = w[w.size() - 7];
    if (w[w.size() - 2] != kShared) return 2;
    const int segment = w[w.size() - 1];
    shmid_ds ds;
    if (shmctl(segment, IPC_STAT, &ds) != 0 || (ds.shm_perm.mode & 0777) != 0600 || (ds.shm_perm.mode & SHM_DEST) == 0 ||
        ds.shm_perm.uid != me || ds.shm_perm.cuid != me || ds.shm_cpid != client || ds.shm_nattch != 1 ||
        ds.shm_segsz != static_cast<size_t>(IpcConnection::kSharedReplyBytes))
      return 3;
    auto *at = static_cast<unsigned char *>(shmat(segment, nullptr, 0));
    if (at == reinterpret_cast<void *>(-1)) return 4;
    if (!post(own, kClientId, 3, {8192, kShared, kGrant}) || !peer->reply(connecting, 0, 0, {})) return 5;
    int step = 10;
    for (const Case &k : cases) {
      if (!peer->receive(IpcPeer::Requests, m) || m.mtype != kType) return step + 1;
      if (((m.header().len & MSG_LARGE_REPLY) != 0) == k.plain) return step + 2;
      const int32_t value = 7;
      const uint16_t none = 0;
      std::memcpy(at, &value, 4);
      std::memset(at + 4, 0, 2);
      std::memcpy(at + 6, &none, 2);
      for (int32_t i = 0; i < k.words; ++i) std::memcpy(at + 8 + 4 * i, &i, 4);
      if (k.afterPiece && !post(own, 7, MSG_CONT | 1, {99})) return step + 3;
      FakeWords announced{k.tag, k.bytes != 0 ? k.bytes : 8 + 4 * k.words};
      for (int32_t i = 0; i < k.extra; ++i) announced.push_back(0);
      if (!post(own, 7, static_cast<uint16_t>(0x8000 | 2), announced)) return step + 4;
      step += 10;
    }
    // The connection goes on after every refusal.
    if (!peer->receive(IpcPeer::Requests, m)) return step + 1;
    return post(own, 42, 0, {}) ? 0 : step + 2;
  });
  {
    IpcConnection c(serverId(), String("alpha"), 0);
    c.connect(false);
    ASSERT_EQ(c.getClientId(), kClientId);
    EXPECT_EQ(c.sharedReplyBytes(), kGrant);
    EXPECT_EQ(c.replyPieceBytes(), 8192);
    for (const Case &k : cases) {
      SCOPED_TRACE(k.what);
      std::optional<IpcConnection::PlainReplies> plain;
      if (k.plain) plain.emplace(c);
      DbConnection &r = c(SvMessage::GetInfo);
      r << int32_t{1};
      EXPECT_EQ(static_cast<int32_t>(r), k.value);
      if (k.value < 0) continue;
      if (k.afterPiece) {
        int32_t first = 0, second = 0;
        r >> first >> second;
        EXPECT_EQ(first, 99);
        EXPECT_TRUE(r.failed()) << "no reply's later piece comes from the segment";
        continue;
      }
      std::vector<int32_t> got(static_cast<size_t>(k.words));
      for (int32_t &v : got) r >> v;
      EXPECT_FALSE(r.failed());
      EXPECT_EQ(got, iota(0, k.words));
      int32_t past = -1;
      r >> past;
      EXPECT_TRUE(r.failed()) << "nothing beyond the reply";
    }
    DbConnection &r = c(SvMessage::GetInfo);
    r << int32_t{1};
    EXPECT_EQ(static_cast<int32_t>(r), 42);
    EXPECT_EQ(awaitPeer(script), 0);
  }
}

// A grant the connection could not have asked for (beyond its segment,
// below a piece, not whole words), a grant without the segment's tag, and
// no grant at all leave the replies in pieces and the segment detached.
TEST_F(IpcConnectionTest, ASegmentNotGrantedIsDetachedAndTheRepliesStayInPieces) {
  constexpr int32_t kShared = 0x53484D31;
  const struct {
    const char *what;
    FakeWords told;
  } cases[] = {{"none", {}},
               {"beyond the segment", {8192, kShared, IpcConnection::kSharedReplyBytes + 4}},
               {"below a piece", {8192, kShared, 1016}},
               {"not whole words", {8192, kShared, 65538}},
               {"another tag", {8192, kShared + 1, 65536}},
               {"a word short", {8192, kShared}}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    auto peer = makePeer();
    int named[2];
    ASSERT_EQ(pipe(named), 0);
    const long connecting = connectType();
    const pid_t script = runPeer([&]() -> int {
      IpcPeerMessage m;
      if (!peer->receive(IpcPeer::Requests, m) || m.count() < 8) return 1;
      const FakeWords w = m.data();
      const int own = w[w.size() - 7], segment = w[w.size() - 1];
      if (write(named[1], &segment, sizeof segment) != sizeof segment) return 2;
      if (!postPiece(own, kClientId, static_cast<uint16_t>(k.told.size()), k.told) || !peer->reply(connecting, 0, 0, {}))
        return 3;
      return 0;
    });
    IpcConnection c(serverId(), String("alpha"), 0);
    c.connect(false);
    ASSERT_EQ(c.getClientId(), kClientId);
    EXPECT_EQ(awaitPeer(script), 0);
    EXPECT_EQ(c.sharedReplyBytes(), 0);
    int segment = -1;
    ASSERT_EQ(read(named[0], &segment, sizeof segment), static_cast<ssize_t>(sizeof segment));
    close(named[0]);
    close(named[1]);
    shmid_ds ds;
    EXPECT_NE(shmctl(segment, IPC_STAT, &ds), 0) << "the segment outlives the connect";
  }
}

// Refusals (value -1 with InvalidLogin) are tried again, kConnectRetries
// retries after the first attempt; an answer that cannot be a client id is a
// refusal at once.
TEST_F(IpcConnectionTest, RefusedConnectIsRetriedThenFails) {
  struct Answer {
    int32_t value;
    int16_t code;
  };
  const Answer refuse{-1, 33}, accept{77, 0};
  constexpr size_t kAttempts = IpcConnection::kConnectRetries + 1;
  std::vector<Answer> acceptedLast(kAttempts - 1, refuse);
  acceptedLast.push_back(accept);
  struct Case {
    const char *what;
    std::vector<Answer> answers;
    size_t attempts;
    int32_t clientId;  // -1: not connected
    int32_t lastCode;
  } cases[] = {
      {"accepted", {accept}, 1, 77, 0},
      {"refused once, then accepted", {refuse, accept}, 2, 77, 0},
      {"accepted at the last attempt", acceptedLast, kAttempts, 77, 0},
      {"refused at every attempt", std::vector<Answer>(kAttempts, refuse), kAttempts, -1, 33},
      {"client id 0", {{0, 0}}, 1, -1, 0},
      {"client id beyond 30 bits", {{0x40000000, 0}}, 1, -1, 0},
      {"-1 for another reason", {{-1, 4}}, 1, -1, 4},
  };
  auto peer = makePeer();
  const FakeWords reasons = fakeText("zeltest") + fakeText("Unverified sender");
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    for (const Answer &a : k.answers)
      ASSERT_TRUE(peer->reply(connectType(), a.value, a.code, a.code == 33 ? reasons : FakeWords{}));
    IpcConnection c(serverId(), String("alpha"), 0);
    c.connect(false);
    EXPECT_EQ(c.getClientId(), k.clientId);
    EXPECT_EQ(c.status(), k.clientId == -1 ? -1 : 0);
    EXPECT_EQ(c.isValid(), k.clientId != -1);
    EXPECT_EQ(Exception::last().code(), k.lastCode);
    size_t sent = 0;
    IpcPeerMessage m;
    while (peer->receive(IpcPeer::Requests, m, 0, 0)) ++sent;
    EXPECT_EQ(sent, k.attempts);
    EXPECT_TRUE(peer->empty(IpcPeer::Replies, 0));
  }
}

TEST_F(IpcConnectionTest, RefusedConnectUnderAbortOnInitIsFatalWithTheRefusal) {
  auto peer = makePeer();
  const FakeWords reasons = fakeText("zeltest") + fakeText("Unverified sender");
  EXPECT_EXIT(
      {
        fatalErrorHandler(framedFatal);
        for (int i = 0; i <= IpcConnection::kConnectRetries; ++i) peer->reply(connectType(), -1, 33, reasons);
        IpcConnection c(serverId(), String("alpha"), DbConnection::abortOnInit);
        c.connect(false);
      },
      abnormalExit, exactly("Login of zeltest refused: Unverified sender."));
}

// A uid or gid that the 16-bit field cannot hold is never sent cut down.
TEST_F(IpcConnectionTest, WideEffectiveIdsAreNotSent) {
  auto peer = makePeer();
  for (bool wideUid : {true, false}) {
    SCOPED_TRACE(wideUid ? "euid 70000" : "egid 70000");
    IpcConnection c(serverId(), String("alpha"), 0);
    ASSERT_EQ(wideUid ? setegid(0) : setegid(70000), 0);
    ASSERT_EQ(wideUid ? seteuid(70000) : 0, 0);
    c.connect(false);
    ASSERT_EQ(seteuid(0), 0);
    ASSERT_EQ(setegid(0), 0);
    EXPECT_EQ(c.status(), -1);
    EXPECT_EQ(c.getClientId(), -1);
    EXPECT_TRUE(peer->empty(IpcPeer::Requests, 0));
  }
}

// 600 words: 253 on the request queue with MSG_CONT, then (after exactly
// one go-ahead) 253 and 94 on the continuation queue, the last without it.
TEST_F(IpcConnectionTest, LongRequestGoesInThreePiecesAfterOneGoAhead) {
  auto peer = makePeer();
  auto c = connected(*peer);
  const IpcPeer &p = *peer;
  pid_t server = runPeer([&p] {
    IpcPeerMessage m;
    if (!p.receive(IpcPeer::Requests, m, kType)) return 1;
    if (m.objectId() != kObject || m.serverOp() != static_cast<int16_t>(SvMessage::GetRecord)) return 2;
    if (!m.continues() || m.count() != 253 || m.text.size() != 1020 || m.data() != iota(0, 253)) return 3;
    // Nothing more may come before the go-ahead.
    if (!p.empty(IpcPeer::Continuations, 300) || !p.empty(IpcPeer::Requests, 0)) return 4;
    if (!p.goAhead(kType)) return 5;
    if (!p.receive(IpcPeer::Continuations, m, kType)) return 6;
    if (!m.continues() || m.count() != 253 || m.data() != iota(253, 253)) return 7;
    if (!p.receive(IpcPeer::Continuations, m, kType)) return 8;
    if (m.continues() || m.count() != 94 || m.text.size() != 8 + 94 * 4 || m.data() != iota(506, 94))
      return 9;
    if (!p.empty(IpcPeer::Requests, 0)) return 10;
    return p.reply(kType, 42, 0, {}) ? 0 : 11;
  });
  c->begin(kObject, SvMessage::GetRecord);
  for (int32_t i = 0; i < 600; ++i) *c << i;
  EXPECT_EQ(c->execute(), 42);
  EXPECT_EQ(awaitPeer(server), 0);
  // The reply took the only go-ahead's place: nothing is left behind.
  EXPECT_TRUE(peer->empty(IpcPeer::Replies, 0));
}

// Ten void requests share one buffer, sent when the eleventh is begun; every
// embedded header carries the client id + 1.
TEST_F(IpcConnectionTest, TenVoidRequestsGoInOneBufferBeforeTheEleventh) {
  auto peer = makePeer();
  auto c = connected(*peer);
  for (int32_t i = 0; i < 10; ++i) {
    c->begin(kObject + i, SvMessage::FreeRecord);
    *c << i;
    EXPECT_EQ(c->execute(), -1);
  }
  EXPECT_TRUE(peer->empty(IpcPeer::Requests, 0));
  c->begin(kObject, SvMessage::GetRecord);
  IpcPeerMessage m;
  ASSERT_TRUE(peer->receive(IpcPeer::Requests, m, 0, 0));
  EXPECT_EQ(m.mtype, kType);
  ASSERT_EQ(m.text.size(), 10u * 16 - 4);
  for (size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const s_MsgBuff h = m.header(i * 4);
    EXPECT_EQ(h.clientId, kType);
    EXPECT_EQ(h.objectId, kObject + static_cast<int32_t>(i));
    EXPECT_EQ(h.serverOp, static_cast<int16_t>(SvMessage::FreeRecord));
    EXPECT_EQ(h.len, 1);
    EXPECT_EQ(m.word(i * 4 + 3), static_cast<int32_t>(i));
  }
  *c << int32_t{99};
  ASSERT_TRUE(peer->reply(kType, 5, 0, {}));
  EXPECT_EQ(c->execute(), 5);
  ASSERT_TRUE(peer->receive(IpcPeer::Requests, m, 0, 0));
  EXPECT_EQ(m.serverOp(), static_cast<int16_t>(SvMessage::GetRecord));
  EXPECT_EQ(m.data(), (std::vector<int32_t>{99}));
}

std::vector<std::string> notifications;
void recordNotification(const String &text) { notifications.emplace_back(toCharPtr(text)); }

TEST_F(IpcConnectionTest, NotificationBeforeTheReplyGoesToTheHandler) {
  auto peer = makePeer();
  auto c = connected(*peer);
  notifications.clear();
  DbConnection::NotifHandler old = DbConnection::setNotifHandler(recordNotification);
  ASSERT_TRUE(peer->reply(kType, -1, 29, fakeText("rec") + fakeText("bob")));
  ASSERT_TRUE(peer->reply(kType, 7, 0, {8}));
  c->begin(kObject, SvMessage::GetRecord);
  int32_t v = 0;
  *c >> v;
  DbConnection::setNotifHandler(old);
  EXPECT_EQ(static_cast<int32_t>(*c), 7);
  EXPECT_EQ(v, 8);
  EXPECT_EQ(notifications, std::vector<std::string>{"Pending lock notification: rec bob."});
  EXPECT_TRUE(peer->empty(IpcPeer::Replies, 0));
}

// Alarms interrupt the wait; the server is alive each time and the reply is
// received. Outside the wait SIGALRM is ignored.
TEST_F(IpcConnectionTest, ReplyLaterThanAnAlarmPeriodIsReceived) {
  auto peer = makePeer();
  auto c = connected(*peer, DbConnection::abortOnError);
  const IpcPeer &p = *peer;
  pid_t server = runPeer([&p] {
    IpcPeerMessage m;
    if (!p.receive(IpcPeer::Requests, m, kType)) return 1;
    usleep(2500 * 1000);
    return p.reply(kType, 9, 0, {}) ? 0 : 2;
  });
  c->begin(kObject, SvMessage::GetInfo);
  EXPECT_EQ(c->execute(), 9);
  EXPECT_TRUE(c->isValid());
  EXPECT_EQ(awaitPeer(server), 0);
  struct sigaction now;
  sigaction(SIGALRM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  EXPECT_EQ(alarm(0), 0u);
}

// The guard timer is armed by the first wait and stays armed while waits
// follow each other (no system call of a wait's own); a tick that finds no
// wait disarms it, and the tick never stops the process. SIGALRM and the
// process's alarm are never touched.
TEST_F(IpcConnectionTest, GuardTimerStaysArmedAcrossWaitsAndDisarmsWhenIdle) {
  auto peer = makePeer();
  auto c = connected(*peer);
  for (int32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(peer->reply(kType, 40 + i, 0, {}));
    c->begin(kObject, SvMessage::GetInfo);
    EXPECT_EQ(c->execute(), 40 + i);
    EXPECT_TRUE(IpcConnection::waitGuardArmedForTest());
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (IpcConnection::waitGuardArmedForTest() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(IpcConnection::waitGuardArmedForTest());
  struct sigaction now;
  sigaction(SIGALRM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  EXPECT_EQ(alarm(0), 0u);
  // Armed again by the next wait.
  ASSERT_TRUE(peer->reply(kType, 50, 0, {}));
  c->begin(kObject, SvMessage::GetInfo);
  EXPECT_EQ(c->execute(), 50);
  EXPECT_TRUE(IpcConnection::waitGuardArmedForTest());
}

// A tick of the guard that lands in the wait for the server's halt does not
// end that wait.
TEST_F(IpcConnectionTest, WaitForServerHaltOutlastsATickOfTheGuard) {
  auto peer = makePeer();
  auto c = connected(*peer);
  ASSERT_TRUE(peer->reply(kType, 1, 0, {}));
  c->begin(kObject, SvMessage::GetInfo);
  EXPECT_EQ(c->execute(), 1);
  ASSERT_TRUE(IpcConnection::waitGuardArmedForTest());
  IpcPeer *p = peer.get();
  pid_t server = runPeer([p] {
    usleep(2500 * 1000);
    p->setSemaphore(0, 0);
    return 0;
  });
  EXPECT_TRUE(c->waitForServerHalt());
  EXPECT_EQ(p->semaphore(0), 0);
  EXPECT_EQ(awaitPeer(server), 0);
}

// The server's semaphore set disappears while the client waits: at the
// next alarm the server is dead, and every later request answers -1 with
// ServerIsDead without sending anything.
TEST_F(IpcConnectionTest, ServerGoneWhileWaitingIsDead) {
  auto peer = makePeer();
  auto c = connected(*peer);
  IpcPeer *p = peer.get();
  pid_t server = runPeer([p] {
    IpcPeerMessage m;
    if (!p->receive(IpcPeer::Requests, m, kType)) return 1;
    usleep(200 * 1000);
    p->removeSemaphores();
    return 0;
  });
  c->begin(kObject, SvMessage::GetInfo);
  EXPECT_EQ(c->execute(), -1);
  EXPECT_EQ(awaitPeer(server), 0);
  EXPECT_FALSE(c->isValid());
  EXPECT_EQ(Exception::last().code(), ServerIsDead().code());

  c->begin(kObject, SvMessage::GetInfo);
  *c << int32_t{1};
  EXPECT_EQ(c->execute(), -1);
  EXPECT_EQ(Exception::last().code(), ServerIsDead().code());
  EXPECT_TRUE(peer->empty(IpcPeer::Requests, 0));
}

TEST_F(IpcConnectionTest, ServerGoneUnderAbortOnErrorIsFatal) {
  auto peer = makePeer();
  auto c = connected(*peer, DbConnection::abortOnError);
  EXPECT_EXIT(
      {
        fatalErrorHandler(framedFatal);
        peer->removeSemaphores();
        c->begin(kObject, SvMessage::GetInfo);
        c->execute();
      },
      abnormalExit, exactly("The database server alpha does not answer."));
}

// A receive or send that fails while the server lives is a failure (-1),
// never an empty success; the connection stays valid.
TEST_F(IpcConnectionTest, FailedReceiveOrSendWhileTheServerLivesIsAFailure) {
  for (IpcPeer::Queue gone : {IpcPeer::Replies, IpcPeer::Requests}) {
    SCOPED_TRACE(static_cast<char>(gone));
    auto peer = makePeer();
    auto c = connected(*peer);
    peer->removeQueue(gone);
    c->begin(kObject, SvMessage::GetInfo);
    EXPECT_EQ(c->execute(), -1);
    EXPECT_TRUE(c->isValid());
    EXPECT_TRUE(c->failed());
  }
}

TEST_F(IpcConnectionTest, FailedReceiveUnderAbortOnErrorIsFatalWithTheErrorNumber) {
  auto peer = makePeer();
  auto c = connected(*peer, DbConnection::abortOnError);
  peer->removeQueue(IpcPeer::Replies);
  const std::string text = std::string(toCharPtr(String(libMsg("ERRRMSG")))) + " 22";
  EXPECT_EXIT(
      {
        fatalErrorHandler(framedFatal);
        c->begin(kObject, SvMessage::GetInfo);
        c->execute();
      },
      abnormalExit, exactly(text));
}

// Only what the server sent is readable: reading past the reply fails the
// stream with zeros, never words left from an earlier buffer.
TEST_F(IpcConnectionTest, ReadingPastTheReplyFailsTheStream) {
  struct Case {
    const char *what;
    std::vector<int32_t> data;
    int count;  // the header's word count, -1: the words sent
    std::vector<int32_t> expected;  // what three reads give
    bool failed;
  } cases[] = {
      {"three words read from three", {5, 6, 7}, -1, {5, 6, 7}, false},
      {"one word sent", {5}, -1, {5, 0, 0}, true},
      {"header counts more than arrived", {5}, 3, {5, 0, 0}, true},
      {"header counts fewer than arrived", {5, 6, 7}, 1, {5, 0, 0}, true},
      {"no words", {}, -1, {0, 0, 0}, true},
  };
  auto peer = makePeer();
  auto c = connected(*peer);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    // An earlier reply fills the buffer with words that must not reappear.
    ASSERT_TRUE(peer->reply(kType, 1, 0, iota(100, 20)));
    c->begin(kObject, SvMessage::GetRecord);
    EXPECT_EQ(c->execute(), 1);
    ASSERT_TRUE(peer->reply(kType, 2, 0, k.data, 0, k.count));
    c->begin(kObject, SvMessage::GetRecord);
    std::vector<int32_t> got(3);
    for (int32_t &w : got) *c >> w;
    EXPECT_EQ(static_cast<int32_t>(*c), 2);
    EXPECT_EQ(got, k.expected);
    EXPECT_EQ(c->failed(), k.failed);
    EXPECT_EQ(c->getActBuffSize(), static_cast<int32_t>(12 + k.data.size() * 4));
  }
}

// A reply continued over two buffers reads on into the second; reading past
// the second fails.
TEST_F(IpcConnectionTest, ContinuedReplyIsReadAcrossBuffers) {
  auto peer = makePeer();
  auto c = connected(*peer);
  ASSERT_TRUE(peer->reply(kType, 3, 0, iota(0, 253), MSG_CONT));
  ASSERT_TRUE(peer->reply(kType, 3, 0, iota(253, 4)));
  c->begin(kObject, SvMessage::GetNextBlock);
  std::vector<int32_t> got(258);
  for (int32_t &w : got) *c >> w;
  EXPECT_EQ(std::vector<int32_t>(got.begin(), got.end() - 1), iota(0, 257));
  EXPECT_EQ(got.back(), 0);
  EXPECT_TRUE(c->failed());
}

// Messages too short to hold a header (a stray go-ahead among them) are no
// reply: the request fails.
TEST_F(IpcConnectionTest, ReplyShorterThanAHeaderIsAFailedReceive) {
  auto peer = makePeer();
  auto c = connected(*peer);
  for (size_t size : {0, 4, 7}) {
    SCOPED_TRACE(size);
    const int32_t junk[2] = {5, 0};
    ASSERT_TRUE(peer->sendRaw(IpcPeer::Replies, kType, junk, size));
    c->begin(kObject, SvMessage::GetInfo);
    EXPECT_EQ(c->execute(), -1);
    EXPECT_TRUE(c->isValid());
  }
}

// A Stop answered by the server's going away: -1, silently, even under
// abortOnError. Any other request meeting the same is the fatal error.
TEST_F(IpcConnectionTest, ReceiveErrorWhileStopIsAnsweredIsQuiet) {
  struct Case {
    SvMessage op;
    bool quiet;
  } cases[] = {{SvMessage::Stop, true}, {SvMessage::GetInfo, false}};
  for (const Case &k : cases) {
    SCOPED_TRACE(static_cast<int>(k.op));
    auto peer = makePeer();
    auto c = connected(*peer, DbConnection::abortOnError);
    IpcPeer *p = peer.get();
    const std::string printed = k.quiet ? "^$" : exactly("The database server alpha does not answer.");
    auto ended = [&k](int status) {
      return k.quiet ? WIFEXITED(status) && WEXITSTATUS(status) == 0 : abnormalExit(status);
    };
    EXPECT_EXIT(
        {
          fatalErrorHandler(framedFatal);
          pid_t server = runPeer([p] {
            IpcPeerMessage m;
            if (!p->receive(IpcPeer::Requests, m, kType)) return 1;
            usleep(100 * 1000);
            p->remove();
            return 0;
          });
          c->begin(SV_SERVER_OBJECT, k.op);
          int32_t r = c->execute();
          int peerResult = awaitPeer(server);
          _exit(r == -1 && peerResult == 0 && !c->isValid() ? 0 : 1);
        },
        ended, printed);
  }
}

TEST_F(IpcConnectionTest, StopSvRaisesTheStopSemaphore) {
  auto peer = makePeer();
  IpcConnection c(serverId(), String("alpha"), 0);
  EXPECT_EQ(peer->semaphore(1), 0);
  EXPECT_TRUE(c.stopSv());
  EXPECT_EQ(peer->semaphore(1), 1);
  peer->removeSemaphores();
  EXPECT_FALSE(c.stopSv());
}

TEST_F(IpcConnectionTest, WaitForServerHaltReturnsWhenTheServerStops) {
  for (bool removeSet : {false, true}) {
    SCOPED_TRACE(removeSet ? "semaphore set removed" : "alive semaphore lowered");
    auto peer = makePeer();
    IpcConnection c(serverId(), String("alpha"), 0);
    IpcPeer *p = peer.get();
    pid_t server = runPeer([p, removeSet] {
      usleep(200 * 1000);
      if (removeSet) {
        p->removeSemaphores();
      } else {
        p->setSemaphore(0, 0);
      }
      return 0;
    });
    EXPECT_TRUE(c.waitForServerHalt());
    EXPECT_EQ(awaitPeer(server), 0);
  }
}

// The raw buffer operations of a pass-through: a buffer built by hand goes
// out as it stands, and a received one is readable in full.
TEST_F(IpcConnectionTest, BufferOperationsRelayRawBuffers) {
  auto peer = makePeer();
  auto c = connected(*peer);
  c->begin(kObject, SvMessage::GetRecord);
  s_MsgBuff *h = c->getBuffer();
  EXPECT_EQ(h->clientId, c->ipcClientId());
  int32_t *body = reinterpret_cast<int32_t *>(h + 1);
  body[0] = 11;
  body[1] = 12;
  c->setPtrBuff(8);
  c->setBuffFlags(0);
  c->setDefCurrMsgLength();
  EXPECT_EQ(c->getBuffFlags(), 0);
  EXPECT_EQ(h->len, 2);
  c->setBuffFlags(1);
  EXPECT_EQ(h->len, MSG_CONT | 2);
  c->setCurrMsgLength(2);
  c->setBuffFlags(0);
  ASSERT_EQ(c->_flush(), 0);
  IpcPeerMessage m;
  ASSERT_TRUE(peer->receive(IpcPeer::Requests, m, kType, 0));
  EXPECT_EQ(m.data(), (std::vector<int32_t>{11, 12}));
  EXPECT_EQ(m.count(), 2);

  ASSERT_TRUE(peer->reply(kType, 4, 0, {21, 22, 23}));
  c->resetNMsgs();
  c->setBuffFlags(1);
  EXPECT_EQ(c->_fill(), 24);  // header and three words
  EXPECT_EQ(c->getBuffer()->objectId, 4);
  EXPECT_EQ(c->getBuffer()->clientId, kType);
  EXPECT_EQ(body[2], 23);
  EXPECT_EQ(c->nMessages(), 0);
}

std::string fileText(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A user server that keeps a configuration naming an object repository
// keeps the schema list of the server's remote file; any other process
// leaves every file alone, and both always answer true.
TEST_F(IpcConnectionTest, SchemaListOfTheRemoteFileIsKeptByAUserServer) {
  auto peer = makePeer();
  const std::string servers = env_->marquena() + "/servers";
  std::filesystem::create_directories(servers);
  const char *saved = std::getenv("SERVERS");
  const std::string savedServers = saved != nullptr ? saved : "";
  setenv("SERVERS", "alpha", 1);
  for (bool userServer : {false, true}) {
    SCOPED_TRACE(userServer ? "user server" : "other process");
    std::ofstream(servers + "/alpha.sv")
        << "ServerId\t\t" << serverId() << "\nSchemas\t\ta\nObjectRepository\t\t/srv/objects\n";
    std::ofstream(servers + "/alpha.rsv") << "Host\t\tdbhost\nSchemas\t\ta\n";
    const std::string remoteBefore = fileText(servers + "/alpha.rsv");
    const std::string localBefore = fileText(servers + "/alpha.sv");
    DbConfigFile cfg;
    ASSERT_TRUE(cfg.findServer(String("alpha"), true, 'i'));
    IpcConnection c(cfg, 0);
    ASSERT_EQ(c.status(), 0);
    setUserServer(userServer);
    EXPECT_TRUE(c.addSchema(String("b")));
    DbConfigFile remote;
    ASSERT_TRUE(remote.findServer(String("alpha"), true, 'r'));
    EXPECT_EQ(std::string(toCharPtr(remote.getSchemas())), userServer ? "a,b" : "a");
    EXPECT_TRUE(c.delSchema(String("a")));
    ASSERT_TRUE(remote.findServer(String("alpha"), true, 'r'));
    EXPECT_EQ(std::string(toCharPtr(remote.getSchemas())), userServer ? "b" : "a");
    setUserServer(false);
    if (!userServer) {
      EXPECT_EQ(fileText(servers + "/alpha.rsv"), remoteBefore);
    }
    EXPECT_EQ(fileText(servers + "/alpha.sv"), localBefore);
  }
  if (saved != nullptr) {
    setenv("SERVERS", savedServers.c_str(), 1);
  } else {
    unsetenv("SERVERS");
  }
}

}  // namespace
