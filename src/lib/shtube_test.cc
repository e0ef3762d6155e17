// The pass-through between a client socket and a scripted database server
// over real System V queues. The tube runs in a forked child (it blocks in
// its IPC waits); the test plays both the client, on the other end of a
// socketpair, and the server, with an IpcPeer, and checks every buffer byte
// for byte.
#include "lib/shtube.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "conn/socketconn.h"
#include "dbconn/dbconnection_testutil.h"
#include "dbconn/ipcconnection.h"
#include "dbconn/ipcpeer_testutil.h"
#include "except/exception.h"
#include "lib/shadow.h"
#include "lib/shadowconn.h"
#include "lib/shadowconn_testutil.h"
#include "misc/handlers.h"
#include "msgtable/message.h"
#include "testenv/testenv.h"

namespace {

using Words = FakeWords;

constexpr int32_t kClientId = 77;  // what the scripted server assigns
constexpr long kType = kClientId + 1;
constexpr const char *kServer = "tubesv";

// One message as the client batches it: header words then data.
struct Msg {
  int16_t op;
  int32_t objectId;
  int32_t words;  // data words, numbered from first
  int32_t first = 0;
};

Words dataOf(const Msg &m) {
  Words d(static_cast<size_t>(m.words));
  for (int32_t i = 0; i < m.words; ++i) d[static_cast<size_t>(i)] = m.first + i;
  return d;
}

// The bytes of a header followed by its words.
void appendMessage(std::vector<char> &out, int32_t clientId, int32_t objectId, int16_t op,
                   uint16_t len, const Words &data) {
  s_MsgBuff h{clientId, objectId, op, len};
  const char *p = reinterpret_cast<const char *>(&h);
  out.insert(out.end(), p, p + sizeof h);
  const char *d = reinterpret_cast<const char *>(data.data());
  out.insert(out.end(), d, d + data.size() * 4);
}

// A client piece holding msgs, batched as the client library batches them
// (further headers carry the connection's object id); flags of the piece.
std::vector<char> clientPiece(const std::vector<Msg> &msgs, uint16_t flags = 0) {
  std::vector<char> p;
  for (size_t i = 0; i < msgs.size(); ++i) {
    const Msg &m = msgs[i];
    appendMessage(p, i == 0 ? 0 : SV_SERVER_OBJECT, m.objectId, m.op,
                  static_cast<uint16_t>(m.words | (i == 0 ? flags : 0)), dataOf(m));
  }
  int32_t total = static_cast<int32_t>(p.size());
  std::memcpy(p.data(), &total, 4);
  return p;
}

// The text of an IPC buffer after its type word, as the server must see it:
// the messages, each with the tube's client id + 1 in its embedded headers.
std::vector<unsigned char> ipcText(const std::vector<Msg> &msgs, uint16_t flags) {
  std::vector<char> b;
  for (size_t i = 0; i < msgs.size(); ++i) {
    const Msg &m = msgs[i];
    appendMessage(b, static_cast<int32_t>(kType), m.objectId, m.op,
                  static_cast<uint16_t>(m.words | (i == 0 ? flags : 0)), dataOf(m));
  }
  return std::vector<unsigned char>(b.begin() + 4, b.end());
}

s_MsgBuff headerOf(const std::vector<char> &piece) {
  s_MsgBuff h{};
  if (piece.size() >= sizeof h) std::memcpy(&h, piece.data(), sizeof h);
  return h;
}

Words bodyOf(const std::vector<char> &piece) {
  Words w((piece.size() - 12) / 4);
  if (!w.empty()) std::memcpy(w.data(), piece.data() + 12, w.size() * 4);
  return w;
}

class ShTubeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestEnv::available()) GTEST_SKIP() << "needs root and a private mount namespace";
    shadowtest::startProcessOnce();
    env = std::make_unique<TestEnv>();
    ASSERT_TRUE(env->ok());
    // This build's message files first (the environment restores DATADIR).
    setenv("DATADIR", (std::string(ZEL_SHARE_DIR) + ":" + env->root() + "/data").c_str(), 1);
    std::filesystem::create_directories(env->marquena() + "/servers");
    serverId = env->ipcBase() + 1;
    writeServerFile(env->marquena() + "/servers/" + kServer + ".sv");
    peer = std::make_unique<IpcPeer>(serverId);
    ASSERT_TRUE(peer->ok());
  }

  void TearDown() override {
    if (client >= 0) close(client);
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    peer.reset();
    env.reset();
  }

  void writeServerFile(const std::string &path) {
    std::ofstream f(path);
    f << "ServerId\t" << serverId << "\n";
  }

  // Forks the tube's process: it makes the client connection on a
  // socketpair and the tube for server, then runs script (by default: serve
  // requests until the client closes).
  void startTube(const std::string &server = kServer,
                 std::function<void(ShTube &)> script = nullptr) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[1]);
      Exception::init(true);
      ShadowObject::scon = new ShadowConnection(new SocketConnection(fds[0], SAME_ORDER));
      ShTube *tube = new ShTube(String(server.c_str()));
      if (script) {
        script(*tube);
      } else {
        while (ShadowObject::scon->readHdr() == 0) tube->defa(nullptr);
      }
      _exit(0);
    }
    close(fds[0]);
    client = fds[1];
    int32_t size = 0;
    ASSERT_EQ(read(client, &size, 4), 4);
    ASSERT_EQ(size, 1021);
  }

  // Answers the tube's connect with kClientId; the connect's message.
  void acceptConnect() {
    IpcPeerMessage m;
    ASSERT_TRUE(peer->receive(IpcPeer::Requests, m));
    EXPECT_EQ(m.objectId(), SV_SERVER_OBJECT);
    EXPECT_EQ(m.serverOp(), static_cast<int16_t>(SvMessage::Connect));
    EXPECT_EQ(m.mtype, (static_cast<long>(child) | 0x40000000) + 1);
    ASSERT_TRUE(peer->reply(m.mtype, kClientId, 0, {}));
  }

  void startConnected(std::function<void(ShTube &)> script = nullptr) {
    startTube(kServer, std::move(script));
    acceptConnect();
  }

  void clientSends(const std::vector<char> &bytes) {
    ASSERT_EQ(write(client, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // One piece from the tube, or an empty vector when none comes in time.
  std::vector<char> clientReceives(int timeoutMs = 5000) {
    std::vector<char> p(12);
    if (!readAll(p.data(), 12, timeoutMs)) return {};
    int32_t total = headerOf(p).clientId;
    if (total < 12 || total > 4096) return p;
    p.resize(static_cast<size_t>(total));
    if (!readAll(p.data() + 12, total - 12, timeoutMs)) return {};
    return p;
  }

  bool clientHearsNothing(int ms = 300) {
    pollfd pfd{client, POLLIN, 0};
    return poll(&pfd, 1, ms) == 0;
  }

  // The exit status of the tube's process (-1 when it did not end in time).
  int tubeExit(int timeoutSeconds = 20) {
    int status = awaitPeer(child, timeoutSeconds);
    child = -1;
    return status;
  }

  // The client is done: the tube's process ends normally.
  void finish() {
    close(client);
    client = -1;
    EXPECT_EQ(tubeExit(), 0);
  }

  // The reply of a stopped tube: ShadowError with text, then its end.
  void expectStopWith(const std::string &text) {
    std::vector<char> p = clientReceives(10000);
    ASSERT_GE(p.size(), 12u);
    EXPECT_EQ(headerOf(p).objectId, -1);
    EXPECT_EQ(headerOf(p).serverOp, 20);  // ShadowError
    Words body = bodyOf(p);
    ASSERT_FALSE(body.empty());
    std::string got(reinterpret_cast<const char *>(body.data() + 1),
                    static_cast<size_t>(body[0]) <= (body.size() - 1) * 4 ? static_cast<size_t>(body[0]) : 0);
    EXPECT_EQ(got, text);
    int status = tubeExit();
    EXPECT_NE(status, 0);
  }

  std::unique_ptr<TestEnv> env;
  std::unique_ptr<IpcPeer> peer;
  int32_t serverId = 0;
  int client = -1;
  pid_t child = -1;

 private:
  bool readAll(char *p, int32_t n, int timeoutMs) {
    while (n > 0) {
      pollfd pfd{client, POLLIN, 0};
      if (poll(&pfd, 1, timeoutMs) != 1) return false;
      ssize_t r = read(client, p, static_cast<size_t>(n));
      if (r <= 0) return false;
      p += r;
      n -= static_cast<int32_t>(r);
    }
    return true;
  }
};

// The texts the tube's process stops with.
std::string shadowText(const char *key) { return std::string(toCharPtr(Shadow::appMsg(key))); }

TEST_F(ShTubeTest, RelaysARequestAndItsReplyByteForByte) {
  startConnected();
  clientSends(clientPiece({{12, 5, 3, 100}}));
  IpcPeerMessage m;
  ASSERT_TRUE(peer->receive(IpcPeer::Requests, m));
  EXPECT_EQ(m.mtype, kType);
  EXPECT_EQ(m.text, ipcText({{12, 5, 3, 100}}, 0));
  ASSERT_TRUE(peer->reply(kType, 9, 0, {7, 8}));

  std::vector<char> expected;
  appendMessage(expected, 20, 9, 0, 2, {7, 8});
  EXPECT_EQ(clientReceives(), expected);
  finish();
}

// How a request of the client becomes IPC buffers: whole messages together
// while they fit one buffer, a message too long for one buffer (or one that
// goes on in the client's next piece) as continuation pieces.
struct CutCase {
  const char *name;
  std::vector<std::vector<Msg>> pieces;  // each client piece; all but the last continue
  struct Buffer {
    IpcPeer::Queue queue;
    std::vector<Msg> msgs;
    bool cont;
  };
  std::vector<Buffer> buffers;
  bool reply;
};

const std::vector<CutCase> &cutCases() {
  using Q = IpcPeer::Queue;
  static const std::vector<CutCase> cases = {
      {"OneMessage", {{{12, 5, 253, 0}}}, {{Q::Requests, {{12, 5, 253, 0}}, false}}, true},
      {"SixHundredWords",
       {{{6, 5, 600, 0}}},
       {{Q::Requests, {{6, 5, 253, 0}}, true},
        {Q::Continuations, {{6, 5, 253, 253}}, true},
        {Q::Continuations, {{6, 5, 94, 506}}, false}},
       true},
      {"ThreeClientPieces",
       {{{12, 5, 1021, 0}}, {{12, 5, 1021, 1021}}, {{12, 5, 100, 2042}}},
       {{Q::Requests, {{12, 5, 253, 0}}, true},
        {Q::Continuations, {{12, 5, 253, 253}}, true},
        {Q::Continuations, {{12, 5, 253, 506}}, true},
        {Q::Continuations, {{12, 5, 253, 759}}, true},
        {Q::Continuations, {{12, 5, 9, 1012}}, true},
        {Q::Continuations, {{12, 5, 253, 1021}}, true},
        {Q::Continuations, {{12, 5, 253, 1274}}, true},
        {Q::Continuations, {{12, 5, 253, 1527}}, true},
        {Q::Continuations, {{12, 5, 253, 1780}}, true},
        {Q::Continuations, {{12, 5, 9, 2033}}, true},
        {Q::Continuations, {{12, 5, 100, 2042}}, false}},
       true},
      {"BatchInOneBuffer",
       {{{13, 5, 10, 0}, {14, 5, 2, 50}, {12, 6, 3, 90}}},
       {{Q::Requests, {{13, 5, 10, 0}, {14, 5, 2, 50}, {12, 6, 3, 90}}, false}},
       true},
      {"BatchCutAtMessageBoundaries",
       {{{13, 5, 100, 0}, {13, 5, 100, 100}, {13, 5, 100, 200}, {15, 5, 100, 300}, {16, 5, 100, 400},
         {12, 6, 10, 500}}},
       {{Q::Requests, {{13, 5, 100, 0}, {13, 5, 100, 100}}, false},
        {Q::Requests, {{13, 5, 100, 200}, {15, 5, 100, 300}}, false},
        {Q::Requests, {{16, 5, 100, 400}, {12, 6, 10, 500}}, false}},
       true},
      {"LongVoidInABatch",
       {{{13, 5, 300, 0}, {12, 6, 2, 900}}},
       {{Q::Requests, {{13, 5, 253, 0}}, true},
        {Q::Continuations, {{13, 5, 47, 253}}, false},
        {Q::Requests, {{12, 6, 2, 900}}, false}},
       true},
      {"ContinuedVoidThenBatch",
       {{{13, 5, 1021, 0}}, {{13, 5, 5, 1021}, {20, 7, 1, 3000}, {12, 8, 1, 4000}}},
       {{Q::Requests, {{13, 5, 253, 0}}, true},
        {Q::Continuations, {{13, 5, 253, 253}}, true},
        {Q::Continuations, {{13, 5, 253, 506}}, true},
        {Q::Continuations, {{13, 5, 253, 759}}, true},
        {Q::Continuations, {{13, 5, 9, 1012}}, true},
        {Q::Continuations, {{13, 5, 5, 1021}}, false},
        {Q::Requests, {{20, 7, 1, 3000}, {12, 8, 1, 4000}}, false}},
       true},
      {"VoidBatch",
       {{{13, 5, 4, 0}, {3, 5, 1, 10}, {19, 5, 2, 20}}},
       {{Q::Requests, {{13, 5, 4, 0}, {3, 5, 1, 10}, {19, 5, 2, 20}}, false}},
       false},
      {"Disconnect", {{{9, 5, 0, 0}}}, {{Q::Requests, {{9, 5, 0, 0}}, false}}, false},
  };
  return cases;
}

TEST_F(ShTubeTest, RequestsAreRecutIntoIpcBuffers) {
  startConnected();
  for (const CutCase &c : cutCases()) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i < c.pieces.size(); ++i)
      clientSends(clientPiece(c.pieces[i], i + 1 < c.pieces.size() ? MSG_CONT : 0));
    bool awaitingGoAhead = false;
    for (const CutCase::Buffer &b : c.buffers) {
      if (awaitingGoAhead) {
        ASSERT_TRUE(peer->goAhead(kType));
      }
      IpcPeerMessage m;
      ASSERT_TRUE(peer->receive(b.queue, m));
      EXPECT_EQ(m.mtype, kType);
      EXPECT_EQ(m.text, ipcText(b.msgs, b.cont ? MSG_CONT : 0));
      awaitingGoAhead = b.queue == IpcPeer::Requests && b.cont;
    }
    EXPECT_TRUE(peer->empty(IpcPeer::Requests));
    EXPECT_TRUE(peer->empty(IpcPeer::Continuations));
    if (c.reply) {
      ASSERT_TRUE(peer->reply(kType, 1, 0, {}));
    }
    // In step: the next request's reply is the next thing the client reads.
    clientSends(clientPiece({{6, 5, 1, 8}}));
    IpcPeerMessage next;
    ASSERT_TRUE(peer->receive(IpcPeer::Requests, next));
    EXPECT_EQ(next.serverOp(), 6);
    ASSERT_TRUE(peer->reply(kType, 2, 0, {}));
    if (c.reply) {
      EXPECT_EQ(headerOf(clientReceives()).objectId, 1);
    }
    EXPECT_EQ(headerOf(clientReceives()).objectId, 2);
    EXPECT_TRUE(clientHearsNothing());
  }
  finish();
}

TEST_F(ShTubeTest, ReplyPiecesAndNotificationsReachTheClientAsSent) {
  startConnected();
  clientSends(clientPiece({{2, 5, 1, 0}}));
  IpcPeerMessage m;
  ASSERT_TRUE(peer->receive(IpcPeer::Requests, m));
  // A pending-lock notification (29, two texts), then the real answer in
  // three pieces.
  Words note = fakeText("table") + fakeText("owner");
  ASSERT_TRUE(peer->reply(kType, -1, 29, note));
  ASSERT_TRUE(peer->reply(kType, 4, 0, Words(253, 1), MSG_CONT));
  ASSERT_TRUE(peer->reply(kType, 4, 0, Words(253, 2), MSG_CONT));
  ASSERT_TRUE(peer->reply(kType, 4, 0, {3}));

  std::vector<char> expected;
  appendMessage(expected, static_cast<int32_t>(12 + note.size() * 4), -1, 29,
                static_cast<uint16_t>(note.size()), note);
  EXPECT_EQ(clientReceives(), expected);
  for (auto [fill, count, flags] : {std::tuple{1, 253, MSG_CONT}, {2, 253, MSG_CONT}, {3, 1, uint16_t{0}}}) {
    expected.clear();
    appendMessage(expected, 12 + count * 4, 4, 0, static_cast<uint16_t>(count | flags),
                  Words(static_cast<size_t>(count), fill));
    EXPECT_EQ(clientReceives(), expected);
  }
  EXPECT_TRUE(clientHearsNothing());
  finish();
}

TEST_F(ShTubeTest, AttachAndDetachAreSentToTheServerObject) {
  startConnected([](ShTube &t) {
    t.endAttachSchema(3, 1, String("sales"), String("second"));
    t.endAttachSchema(4, 0, String("stock"), String("ignored"));
    t.endDetachSchema(42);
  });
  struct Expect {
    int16_t op;
    Words data;
    int32_t value;
  };
  const Expect steps[] = {
      {0, Words{16, 3, 1} + fakeText("sales") + fakeText("second"), 123},
      {0, Words{16, 4, 0} + fakeText("stock"), -1},
      {1, Words{42}, 0},
  };
  for (const Expect &e : steps) {
    IpcPeerMessage m;
    ASSERT_TRUE(peer->receive(IpcPeer::Requests, m));
    std::vector<char> b;
    appendMessage(b, static_cast<int32_t>(kType), SV_SERVER_OBJECT, e.op,
                  static_cast<uint16_t>(e.data.size()), e.data);
    EXPECT_EQ(m.text, std::vector<unsigned char>(b.begin() + 4, b.end()));
    ASSERT_TRUE(peer->reply(kType, e.value, 0, {}));
    EXPECT_EQ(headerOf(clientReceives()).objectId, e.value);
  }
  EXPECT_EQ(tubeExit(), 0);
}

// The tube's connection is the process's own too (zelsrv detaches a
// re-run's cursors without awaiting the answer): an answer left unread is
// read when the client's request begins its first buffer, as any request's
// is, and never reaches the client.
TEST_F(ShTubeTest, AnAnswerTheProcessLeftUnreadIsReadFirstAndNotRelayed) {
  startConnected([](ShTube &t) {
    DbConnection &own = *t.ipCon();
    own(SvMessage::GetInfo) << int32_t{8};
    if (!own.sendRequest()) _exit(3);
    while (ShadowObject::scon->readHdr() == 0) t.defa(nullptr);
  });
  IpcPeerMessage m;
  ASSERT_TRUE(peer->receive(IpcPeer::Requests, m));
  std::vector<char> own;
  appendMessage(own, static_cast<int32_t>(kType), SV_SERVER_OBJECT, static_cast<int16_t>(SvMessage::GetInfo), 1,
                {8});
  EXPECT_EQ(m.text, std::vector<unsigned char>(own.begin() + 4, own.end()));
  // The client's request waits behind the unread answer.
  clientSends(clientPiece({{12, 5, 3, 100}}));
  EXPECT_FALSE(peer->receive(IpcPeer::Requests, m, 0, 300));
  ASSERT_TRUE(peer->reply(kType, 77, 0, {1, 2}));
  ASSERT_TRUE(peer->receive(IpcPeer::Requests, m));
  EXPECT_EQ(m.text, ipcText({{12, 5, 3, 100}}, 0));
  ASSERT_TRUE(peer->reply(kType, 9, 0, {7, 8}));
  std::vector<char> expected;
  appendMessage(expected, 20, 9, 0, 2, {7, 8});
  EXPECT_EQ(clientReceives(), expected);
  EXPECT_TRUE(clientHearsNothing());
  finish();
}

// A piece whose walk would leave the bytes received, or a batch the client
// library never makes, is refused before anything reaches the server.
TEST_F(ShTubeTest, MalformedBatchesAreRefusedAndNothingIsSent) {
  struct Case {
    const char *name;
    std::vector<char> piece;
  };
  auto withTrailing = [](std::vector<char> p, size_t extra) {
    p.resize(p.size() + extra, 0);
    int32_t total = static_cast<int32_t>(p.size());
    std::memcpy(p.data(), &total, 4);
    return p;
  };
  auto overCount = [](std::vector<char> p, size_t headerAt, uint16_t count) {
    std::memcpy(p.data() + headerAt + 10, &count, 2);
    return p;
  };
  const Case cases[] = {
      {"FirstCountPastTheBody", overCount(clientPiece({{12, 5, 3}}), 0, 4)},
      {"EmbeddedCountPastTheBody", overCount(clientPiece({{13, 5, 2}, {12, 5, 3}}), 20, 200)},
      {"TrailingBytesShorterThanAHeader", withTrailing(clientPiece({{13, 5, 2}}), 8)},
      {"EmbeddedCodeOutOfRange", clientPiece({{13, 5, 1}, {48, 5, 1}})},
      {"ReplyWantedBeforeTheLast", clientPiece({{12, 5, 1}, {12, 5, 1}})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    startConnected();
    clientSends(c.piece);
    expectStopWith(shadowText("NOVALIDMSG"));
    EXPECT_TRUE(peer->empty(IpcPeer::Requests));
    close(client);
    client = -1;
  }
}

// Replies the client library could not decode are not passed on.
TEST_F(ShTubeTest, UndecodableRepliesAreProtocolErrorsOfTheServer) {
  struct Case {
    const char *name;
    std::function<bool(IpcPeer &)> send;
    std::string text;
  };
  const std::string unknown = std::string(toCharPtr(String(libMsg("UNKNOWNEXCEPTION")))) + "99";
  const std::string bounds = toCharPtr(String(libMsg("MSGOUTOFBOUNDS")));
  const Case cases[] = {
      {"UnknownCode", [](IpcPeer &p) { return p.reply(kType, -1, 99, {}); }, unknown},
      {"UnknownFatalCode", [](IpcPeer &p) { return p.reply(kType, -1, -99, {}); }, unknown},
      {"ShorterThanAHeader", [](IpcPeer &p) { return p.sendRaw(IpcPeer::Replies, kType, "abcd", 4); }, bounds},
      {"NotWholeWords", [](IpcPeer &p) { return p.sendRaw(IpcPeer::Replies, kType, "abcdefghij", 10); }, bounds},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    startConnected();
    clientSends(clientPiece({{12, 5, 1}}));
    IpcPeerMessage m;
    ASSERT_TRUE(peer->receive(IpcPeer::Requests, m));
    ASSERT_TRUE(c.send(*peer));
    expectStopWith(c.text);
    close(client);
    client = -1;
  }
}

// The name the client sent selects the configuration file: a name that
// could reach another directory is refused before a path is built.
TEST_F(ShTubeTest, ServerNamesThatAreNoSingleNameAreRefused) {
  writeServerFile(env->marquena() + "/escaped.sv");
  for (const char *name : {"nosuch", "../escaped", "", "servers/../tubesv"}) {
    SCOPED_TRACE(name);
    startTube(name);
    expectStopWith(shadowText("CANTFINDSV"));
    close(client);
    client = -1;
  }
  EXPECT_TRUE(peer->empty(IpcPeer::Requests, 0));
}

TEST_F(ShTubeTest, ServerNotRunningIsCantConnect) {
  peer->setSemaphore(0, 0);
  startTube();
  expectStopWith("Shadow " + std::string(toCharPtr(String(libMsg("CANTCONNECT")))));
}

}  // namespace
