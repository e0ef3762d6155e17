#include "dbconn/remoteconnection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "conn/socketconn.h"
#include "dbconn/procvalues.h"
#include "except/exception.h"
#include "misc/processconfig.h"
#include "misc/userlookup.h"
#include "testenv/startup.h"
#include "testenv/testenv.h"

namespace {

constexpr int32_t kCapacity = 1021;

int32_t swapWord(int32_t v) { return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(v))); }
uint16_t swapHalf(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

// The bytes of frames as a peer of either byte order puts them on the wire.
// Header fields and words are written in the peer's order; text bytes as
// they are. finish() writes the frame's byte count into its first word.
class Wire {
 public:
  explicit Wire(bool inverted) : inverted_(inverted) {}

  Wire &header(int32_t clientId, int32_t objectId, int16_t op, uint16_t len) {
    start_ = bytes_.size();
    raw(inverted_ ? swapWord(clientId) : clientId);
    raw(inverted_ ? swapWord(objectId) : objectId);
    uint16_t o = static_cast<uint16_t>(op);
    append(inverted_ ? swapHalf(o) : o);
    append(inverted_ ? swapHalf(len) : len);
    return *this;
  }
  // A batched header after the first: its clientId is the connection's id.
  Wire &next(int32_t objectId, int16_t op, uint16_t len) {
    size_t keep = start_;
    header(SV_SERVER_OBJECT, objectId, op, len);
    start_ = keep;
    return *this;
  }
  Wire &word(int32_t v) {
    raw(inverted_ ? swapWord(v) : v);
    return *this;
  }
  // The word-stream form of a text: its length word, the bytes padded to
  // whole words with zeros. Null is the word 0 alone.
  Wire &text(const char *s) {
    int32_t n = s == nullptr ? 0 : static_cast<int32_t>(strlen(s));
    word(n);
    for (int32_t i = 0; i < n; ++i) bytes_.push_back(s[i]);
    while (bytes_.size() % 4 != 0) bytes_.push_back('\0');
    return *this;
  }
  Wire &text(const String &s) { return text(s.isNull() ? nullptr : toCharPtr(s)); }
  // Patches the byte count of the frame begun by the last header().
  Wire &finish() {
    int32_t total = static_cast<int32_t>(bytes_.size() - start_);
    int32_t w = inverted_ ? swapWord(total) : total;
    memcpy(&bytes_[start_], &w, 4);
    return *this;
  }
  const std::string &bytes() const { return bytes_; }

 private:
  void raw(int32_t v) { append(v); }
  template <class T>
  void append(T v) {
    char b[sizeof v];
    memcpy(b, &v, sizeof v);
    bytes_.append(b, sizeof v);
  }

  bool inverted_;
  std::string bytes_;
  size_t start_ = 0;
};

// A reply frame: return value, code, flags and body words/texts added by
// the caller through the returned Wire before finish().
std::string reply(bool inverted, int32_t value, int16_t code = 0, uint16_t flags = 0,
                  const std::vector<int32_t> &words = {}) {
  Wire w(inverted);
  w.header(0, value, code, flags);
  for (int32_t v : words) w.word(v);
  return w.finish().bytes();
}

void writeAll(int fd, const std::string &b) {
  ASSERT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
}

// Everything the other end has written so far (the client is synchronous:
// when a call returns, its bytes are in the socket).
std::string drain(int fd) {
  std::string got;
  char chunk[4096];
  for (;;) {
    ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n <= 0) break;
    got.append(chunk, static_cast<size_t>(n));
  }
  return got;
}

// Bytes waiting unread on fd, left where they are.
size_t pending(int fd) {
  char chunk[8192];
  ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT | MSG_PEEK);
  return n < 0 ? 0 : static_cast<size_t>(n);
}

std::string str(const String &s) { return s.isNull() ? std::string() : std::string(toCharPtr(s)); }

// A scripted login action: each call hands over the next user and password
// (or refuses with -1) and records what it was given.
class ScriptedLogin : public StringRefStringRefBaseAction {
 public:
  struct Answer {
    int32_t result;
    const char *user;
    const char *password;
  };
  explicit ScriptedLogin(std::vector<Answer> answers) : answers_(std::move(answers)) {}
  int32_t operator()(String &) override { return -1; }
  int32_t operator()(String &user, String &password) override {
    givenUsers.push_back(user);
    givenPasswords.push_back(password);
    const Answer &a = answers_.at(calls++);
    if (a.result != -1) {
      user = a.user;
      password = a.password;
    }
    return a.result;
  }
  int32_t calls = 0;
  std::vector<String> givenUsers;
  std::vector<String> givenPasswords;

 private:
  std::vector<Answer> answers_;
};

// A client over one end of a socket pair; the test plays the server on the
// other end, writing what the server would say before the client asks.
class RemoteConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startTestProcess("remoteconnection_test"); }

  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    peer_ = fds_[1];
  }
  void TearDown() override {
    delete conn_;
    if (peer_ >= 0) close(peer_);
  }

  // Announces the capacity in the peer's order and makes the client.
  RemoteConnection *open(bool inverted, int32_t capacity = kCapacity,
                         DbConnection::ConnMode mode = 0,
                         StringRefStringRefBaseAction *action = nullptr) {
    std::string size = Wire(inverted).word(capacity).bytes();
    EXPECT_EQ(write(peer_, size.data(), size.size()), 4);
    conn_ = new RemoteConnection(new SocketConnection(fds_[0], inverted ? INVERTED_ORDER : SAME_ORDER),
                                 "srv", mode, action);
    return conn_;
  }
  // Drops the client and the pair, for the next case of a table.
  void reopen() {
    delete conn_;
    conn_ = nullptr;
    close(peer_);
    SetUp();
  }
  int clientFd() const { return fds_[0]; }
  void closePeer() {
    close(peer_);
    peer_ = -1;
  }

  // The connect request as it must appear on the wire.
  std::string connectFrame(const char *user, std::optional<const char *> password,
                           bool secondary = false) {
    int32_t code;
    String node, program, args, tty;
    getProcessValues(code, node, program, args, tty);
    Wire w(false);
    w.header(0, SV_SERVER_OBJECT, static_cast<int16_t>(SvMessage::Connect), 0);
    w.word(1101).text("srv").text(node).text(program).text(args).text(tty).word(secondary ? 1 : 0);
    w.text(user);
    if (password) {
      w.word(1).text(*password);
    } else {
      w.word(0);
    }
    std::string b = w.finish().bytes();
    uint16_t words = static_cast<uint16_t>(b.size() / 4 - MSG_HEADER_WORDS);
    memcpy(&b[10], &words, 2);
    return b;
  }

  std::string invalidLogin() {
    Wire w(false);
    w.header(0, -1, 33, 0).text("zeltest").text("Bad password");
    return w.finish().bytes();
  }

  int fds_[2] = {-1, -1};
  int peer_ = -1;
  RemoteConnection *conn_ = nullptr;
};

TEST_F(RemoteConnectionTest, SetUpTakesTheAnnouncedCapacity) {
  for (bool inverted : {false, true}) {
    SCOPED_TRACE(inverted);
    RemoteConnection *c = open(inverted, 1021);
    EXPECT_EQ(c->status(), 0);
    EXPECT_EQ(c->needConvert(), inverted);
    EXPECT_EQ(c->getCnt(), 1021 * 4);
    EXPECT_EQ(c->beginOfBuffer(), c->realBuffer());
    EXPECT_EQ(c->getType(), 'r');
    reopen();
  }
  // The largest capacity a 14-bit word count can describe is accepted.
  EXPECT_EQ(open(false, 16383)->status(), 0);
}

TEST_F(RemoteConnectionTest, SetUpRefusesACapacityOutOfBounds) {
  for (int32_t bad : {0, -1, 16384, 20000, INT32_MIN}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(open(false, bad)->status(), -1);
    reopen();
  }
  // Fewer than 4 bytes before the server goes away.
  writeAll(peer_, std::string("\x01\x02", 2));
  closePeer();
  conn_ = new RemoteConnection(new SocketConnection(fds_[0], SAME_ORDER), "srv", 0, nullptr);
  EXPECT_EQ(conn_->status(), -1);
  // A failed set-up never logs in, and is disposed of without a send.
  conn_->connect(false);
  EXPECT_EQ(conn_->status(), -1);
  DbConnection::dispose(conn_);
  conn_ = nullptr;
}

TEST_F(RemoteConnectionTest, SetUpFailuresAreFatalWithAbortOnInit) {
  EXPECT_DEATH(open(false, 20000, DbConnection::abortOnInit), "Couldn't receive size\\.");
  // A descriptor that is not a connected socket: the socket layer's status.
  EXPECT_DEATH(RemoteConnection(new SocketConnection(-1, SAME_ORDER), "srv", DbConnection::abortOnInit,
                                nullptr),
               "Status: 13, errno: ");
  RemoteConnection quiet(new SocketConnection(-1, SAME_ORDER), "srv", 0, nullptr);
  EXPECT_EQ(quiet.status(), -1);
  EXPECT_EQ(quiet.socketStatus(), SOCK_NOT_SOCKET);
}

TEST_F(RemoteConnectionTest, RequestFrameAndReplyAreByteExact) {
  RemoteConnection *c = open(false);
  writeAll(peer_, reply(false, 42));
  c->begin(5, SvMessage::GetRecord);
  *c << int32_t{7} << String("ab");
  EXPECT_EQ(c->execute(), 42);
  Wire expect(false);
  expect.header(0, 5, static_cast<int16_t>(SvMessage::GetRecord), 3).word(7).text("ab").finish();
  EXPECT_EQ(drain(peer_), expect.bytes());
  EXPECT_EQ(c->lastFillSize(), 0);
}

TEST_F(RemoteConnectionTest, InvertedPeerConvertsHeadersAndWordsButNotTextBytes) {
  RemoteConnection *c = open(true);
  Wire answer(true);
  answer.header(0, 42, 0, 0).word(0x01020304).text("xyz").word(-2).finish();
  writeAll(peer_, answer.bytes());

  c->begin(5, SvMessage::GetRecord);
  *c << int32_t{0x0A0B0C0D} << String("abcde");
  int32_t first = 0, last = 0;
  String s;
  EXPECT_EQ(c->execute(), 42);
  *c >> first >> s >> last;
  EXPECT_EQ(first, 0x01020304);
  EXPECT_EQ(str(s), "xyz");
  EXPECT_EQ(last, -2);
  EXPECT_FALSE(c->failed());

  Wire expect(true);
  expect.header(0, 5, static_cast<int16_t>(SvMessage::GetRecord), 4).word(0x0A0B0C0D).text("abcde").finish();
  const std::string sent = drain(peer_);
  EXPECT_EQ(sent, expect.bytes());
  // Spelled out once: the byte count 28 big-endian, the text bytes as typed.
  ASSERT_EQ(sent.size(), 28u);
  EXPECT_EQ(sent.substr(0, 4), std::string("\0\0\0\x1c", 4));
  EXPECT_EQ(sent.substr(20, 5), "abcde");
}

TEST_F(RemoteConnectionTest, BatchedHeadersAreConvertedForSendingAndRestored) {
  RemoteConnection *c = open(true);
  writeAll(peer_, reply(true, 9));
  c->begin(5, SvMessage::PutRecord);
  *c << int32_t{1};
  c->begin(6, SvMessage::DelRecord);
  *c << int32_t{2} << int32_t{3};
  c->begin(7, SvMessage::GetRecord);
  *c << int32_t{4};
  EXPECT_EQ(c->execute(), 9);

  Wire expect(true);
  expect.header(0, 5, static_cast<int16_t>(SvMessage::PutRecord), 1).word(1);
  expect.next(6, static_cast<int16_t>(SvMessage::DelRecord), 2).word(2).word(3);
  expect.next(7, static_cast<int16_t>(SvMessage::GetRecord), 1).word(4);
  expect.finish();
  EXPECT_EQ(drain(peer_), expect.bytes());

  // The reply overwrote the first header only; the other two are back in
  // this machine's order, exactly as they were before the send.
  const int32_t *b = c->realBuffer();
  s_MsgBuff second, third;
  memcpy(&second, b + 4, sizeof second);
  memcpy(&third, b + 9, sizeof third);
  EXPECT_EQ(second.objectId, 6);
  EXPECT_EQ(second.serverOp, static_cast<int16_t>(SvMessage::DelRecord));
  EXPECT_EQ(second.len & MSG_LEN_MASK, 2);
  EXPECT_EQ(third.clientId, SV_SERVER_OBJECT);
  EXPECT_EQ(third.objectId, 7);
  EXPECT_EQ(third.len & MSG_LEN_MASK, 1);
  // Data words were written in the peer's order and the header pass leaves
  // them so.
  EXPECT_EQ(b[8], swapWord(3));
}

TEST_F(RemoteConnectionTest, ReplyInSeveralBuffersIsReadAcrossThem) {
  for (bool inverted : {false, true}) {
    SCOPED_TRACE(inverted);
    RemoteConnection *c = open(inverted);
    writeAll(peer_, reply(inverted, 1, 0, MSG_CONT, {10, 11}) + reply(inverted, 1, 0, 0, {12}));
    c->begin(5, SvMessage::GetNextBlock);
    int32_t a = 0, b = 0, d = 0, past = -1;
    *c >> a >> b >> d;
    EXPECT_EQ(a, 10);
    EXPECT_EQ(b, 11);
    EXPECT_EQ(d, 12);
    EXPECT_FALSE(c->failed());
    // The last buffer had no MSG_CONT: reading past it fails, reads nothing.
    writeAll(peer_, reply(inverted, 77));
    *c >> past;
    EXPECT_EQ(past, 0);
    EXPECT_TRUE(c->failed());
    EXPECT_EQ(pending(clientFd()), 12u);
    reopen();
  }
}

TEST_F(RemoteConnectionTest, NotificationIsPassedOver) {
  RemoteConnection *c = open(true);
  writeAll(peer_, reply(true, 0, 21, 0, {99}) + reply(true, 1234, 0, 0, {5}));
  c->begin(5, SvMessage::GetRecord);
  int32_t v = 0;
  EXPECT_EQ(c->execute(), 1234);
  *c >> v;
  EXPECT_EQ(v, 5);
}

TEST_F(RemoteConnectionTest, ShadowErrorIsRaised) {
  EXPECT_DEATH(
      {
        RemoteConnection *c = open(true);
        Wire w(true);
        w.header(0, -1, 20, 0).text("the shadow broke").finish();
        writeAll(peer_, w.bytes());
        c->begin(5, SvMessage::GetRecord);
        c->execute();
      },
      "the shadow broke");
}

TEST_F(RemoteConnectionTest, MalformedByteCountIsAFailureWithoutALongerRead) {
  // Capacity 16: the buffer holds 19 words, 76 bytes.
  struct Case {
    const char *what;
    int32_t total;
  } cases[] = {{"larger than the buffer", 80}, {"far larger", 1 << 20}, {"below a header", 8},
               {"negative", -12}, {"not whole words", 14}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    RemoteConnection *c = open(false, 16);
    std::string frame = reply(false, 3);
    memcpy(&frame[0], &k.total, 4);
    writeAll(peer_, frame + std::string(64, 'x'));
    c->begin(5, SvMessage::GetRecord);
    EXPECT_EQ(c->execute(), -1);
    EXPECT_EQ(pending(clientFd()), 64u);
    drain(peer_);
    // The stream lost its frames: nothing more is sent or read.
    c->begin(5, SvMessage::GetRecord);
    EXPECT_EQ(c->execute(), -1);
    EXPECT_EQ(drain(peer_), "");
    EXPECT_EQ(pending(clientFd()), 64u);
    reopen();
  }
}

TEST_F(RemoteConnectionTest, ShortReplyFailsTheReaderAndLeavesTheNextFrame) {
  RemoteConnection *c = open(false);
  writeAll(peer_, reply(false, 1, 0, 0, {5}) + reply(false, 2, 0, 0, {6}));
  c->begin(5, SvMessage::GetRecord);
  int32_t a = 0, b = -1;
  *c >> a >> b;
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 0);
  EXPECT_TRUE(c->failed());
  EXPECT_EQ(pending(clientFd()), 16u);
}

TEST_F(RemoteConnectionTest, LostServerIsAFailedReceive) {
  RemoteConnection *c = open(false);
  // Half a header, then the server is gone.
  writeAll(peer_, std::string(6, '\0'));
  closePeer();
  c->begin(5, SvMessage::GetRecord);
  EXPECT_EQ(c->execute(), -1);
}

TEST_F(RemoteConnectionTest, ReceiveFailureIsFatalWithAbortOnErrorExceptForStop) {
  // (The peer is not closed here: the parent keeps its end open.)
  EXPECT_DEATH(
      {
        RemoteConnection *c = open(false, kCapacity, DbConnection::abortOnError);
        std::string frame = reply(false, 3);
        int32_t tooShort = 8;
        memcpy(&frame[0], &tooShort, 4);
        writeAll(peer_, frame);
        c->begin(5, SvMessage::GetRecord);
        c->execute();
      },
      "remote server \\(-9\\)\\.");
  // The server going away is the expected answer to Stop.
  RemoteConnection *c = open(false, kCapacity, DbConnection::abortOnError);
  writeAll(peer_, std::string(6, '\0'));
  ASSERT_EQ(shutdown(peer_, SHUT_WR), 0);
  c->begin(SV_SERVER_OBJECT, SvMessage::Stop);
  EXPECT_EQ(c->execute(), -1);
}

TEST_F(RemoteConnectionTest, SendFailureIsReported) {
  // The server reads nothing more: every send fails.
  EXPECT_DEATH(
      {
        RemoteConnection *c = open(false, kCapacity, DbConnection::abortOnError);
        shutdown(peer_, SHUT_RD);
        c->begin(5, SvMessage::GetRecord);
        c->execute();
      },
      "Error sending a message to the remote server");
  RemoteConnection *c = open(false);
  writeAll(peer_, reply(false, 1));
  ASSERT_EQ(shutdown(peer_, SHUT_RD), 0);
  c->begin(5, SvMessage::GetRecord);
  EXPECT_EQ(c->execute(), -1);
  // The reply that was waiting is not taken for the answer of a request
  // that never went out.
  EXPECT_EQ(pending(clientFd()), 12u);
}

TEST_F(RemoteConnectionTest, ConnectWithoutActionSendsTheProcessUser) {
  RemoteConnection *c = open(false);
  // Even a refusal is not retried without an action.
  writeAll(peer_, invalidLogin());
  c->connect(false);
  EXPECT_EQ(drain(peer_), connectFrame(userName(procUserId()), std::nullopt));
  EXPECT_EQ(c->status(), -1);
  EXPECT_EQ(Exception::last().code(), 33);
}

TEST_F(RemoteConnectionTest, ConnectWithActionSendsItsPasswordAsHandedOver) {
  ScriptedLogin login({{0, "zeltest", "k3y\x01\xfe"}});
  RemoteConnection *c = open(false, kCapacity, 0, &login);
  writeAll(peer_, reply(false, SV_SERVER_OBJECT));
  c->connect(true);
  EXPECT_EQ(drain(peer_), connectFrame("zeltest", "k3y\x01\xfe", true));
  EXPECT_EQ(c->status(), 0);
  EXPECT_EQ(c->objId(), SV_SERVER_OBJECT);
  // The action starts from the high value and the host name (null here).
  ASSERT_EQ(login.calls, 1);
  EXPECT_EQ(login.givenUsers[0].length(), String::HIGH_LENGTH);
  EXPECT_TRUE(login.givenPasswords[0].isNull());
}

TEST_F(RemoteConnectionTest, LoginIsRetriedWhileRefusedUpToThreeAttempts) {
  {
    ScriptedLogin login({{0, "u1", "p1"}, {0, "u2", "p2"}, {0, "u3", "p3"}});
    RemoteConnection *c = open(false, kCapacity, 0, &login);
    writeAll(peer_, invalidLogin() + invalidLogin() + reply(false, SV_SERVER_OBJECT));
    c->connect(false);
    EXPECT_EQ(drain(peer_), connectFrame("u1", "p1") + connectFrame("u2", "p2") + connectFrame("u3", "p3"));
    EXPECT_EQ(c->status(), 0);
    EXPECT_EQ(Exception::last().code(), 0);
    // Each attempt starts from what the action chose the time before.
    EXPECT_EQ(str(login.givenUsers[1]), "u1");
    EXPECT_EQ(str(login.givenPasswords[2]), "p2");
    reopen();
  }
  ScriptedLogin login({{0, "u", "p"}, {0, "u", "p"}, {0, "u", "p"}, {0, "u", "p"}});
  RemoteConnection *c = open(false, kCapacity, 0, &login);
  writeAll(peer_, invalidLogin() + invalidLogin() + invalidLogin() + invalidLogin());
  c->connect(false);
  EXPECT_EQ(login.calls, 3);
  EXPECT_EQ(drain(peer_), connectFrame("u", "p") + connectFrame("u", "p") + connectFrame("u", "p"));
  EXPECT_EQ(c->status(), -1);
  EXPECT_EQ(Exception::last().code(), 33);
  EXPECT_LT(c->objId(), 0);
}

TEST_F(RemoteConnectionTest, ActionRefusingSendsNothing) {
  ScriptedLogin login({{-1, nullptr, nullptr}});
  RemoteConnection *c = open(false, kCapacity, 0, &login);
  c->connect(false);
  EXPECT_EQ(c->status(), -1);
  EXPECT_EQ(drain(peer_), "");
}

TEST(RemoteConnectionService, ChosenByArgumentAndShdbg) {
  struct Case {
    const char *shdbg;  // null: unset
    const char *given;
    const char *service;
    bool startLocal;
  } cases[] = {
      {nullptr, nullptr, "sha-man", true}, {nullptr, "names", "names", true},
      {"1", nullptr, "sha-man-deb", false}, {"1", "names", "names-deb", false},
      {"mysvc/4000", nullptr, "mysvc/4000", true}, {"", "names", "names", true},
  };
  std::optional<std::string> saved;
  if (const char *v = getenv("SHDBG")) saved = v;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.shdbg == nullptr ? "(unset)" : k.shdbg);
    if (k.shdbg == nullptr) {
      unsetenv("SHDBG");
    } else {
      setenv("SHDBG", k.shdbg, 1);
    }
    bool startLocal = !k.startLocal;
    EXPECT_EQ(str(RemoteConnection::serviceFor(String(k.given), startLocal)), k.service);
    EXPECT_EQ(startLocal, k.startLocal);
  }
  if (saved) {
    setenv("SHDBG", saved->c_str(), 1);
  } else {
    unsetenv("SHDBG");
  }
}

// SHDBG=1 reaches a server already listening under "sha-man-deb" on this
// host's Unix-domain socket and starts nothing.
TEST(RemoteConnectionDebugService, ConnectsToTheListeningDebugServer) {
  if (!TestEnv::available()) GTEST_SKIP() << "needs the private test environment";
  startTestProcess("remoteconnection_test");
  TestEnv env;
  ASSERT_TRUE(env.ok());
  env.addService("sha-man-deb");
  const std::string path = svSockName(getSId(String("sha-man-deb")));
  unlink(path.c_str());
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);

  std::string received;
  std::thread server([&] {
    SocketConnection sc(listener, NULL_TYPE);
    if (sc.status() != OKEY) return;
    int32_t size = kCapacity;
    sc.send(4, reinterpret_cast<const char *>(&size));
    std::string answer = reply(false, 31);
    sc.send(static_cast<int32_t>(answer.size()), answer.data());
    char hdr[12];
    if (sc.receive(12, hdr) == 12) received.assign(hdr, 12);
  });
  setenv("SHDBG", "1", 1);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  {
    RemoteConnection c(String(host), String("srv"), 0, String(), nullptr);
    EXPECT_EQ(c.status(), 0);
    EXPECT_EQ(str(c.hostName()), host);
    c.begin(5, SvMessage::GetRecord);
    EXPECT_EQ(c.execute(), 31);
  }
  unsetenv("SHDBG");
  server.join();
  close(listener);
  unlink(path.c_str());
  ASSERT_EQ(received.size(), 12u);
  int32_t bytes;
  memcpy(&bytes, received.data(), 4);
  EXPECT_EQ(bytes, 12);
}

}  // namespace
