#include "conn/socketconn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testenv/testenv.h"

namespace {
std::string str(const String &s) { return toCharPtr(s); }

// A raw Unix-domain client bound to `bindPath` (created 0700 by the mask)
// and connected to `serverPath`; `prepare` may alter the bound file before
// the connect. Returns the socket, -1 on failure.
template <class Prepare>
int rawUnixClient(const std::string &bindPath, const std::string &serverPath, Prepare prepare) {
  const int sd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un me{}, server{};
  me.sun_family = server.sun_family = AF_UNIX;
  std::strcpy(me.sun_path, bindPath.c_str());
  std::strcpy(server.sun_path, serverPath.c_str());
  unlink(bindPath.c_str());
  const mode_t old = umask(077);
  const int rc = bind(sd, reinterpret_cast<sockaddr *>(&me), sizeof me);
  umask(old);
  prepare(bindPath);
  if (rc != 0 || connect(sd, reinterpret_cast<sockaddr *>(&server), sizeof server) != 0) {
    close(sd);
    return -1;
  }
  return sd;
}
int rawUnixClient(const std::string &bindPath, const std::string &serverPath) {
  return rawUnixClient(bindPath, serverPath, [](const std::string &) {});
}

// A Unix-domain listener in a private directory.
struct UnixListener {
  std::string dir;
  std::string path;
  int fd = -1;
  UnixListener() {
    char tmpl[] = "/tmp/zelsock-XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/listen";
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    listen(fd, 5);
  }
  ~UnixListener() {
    close(fd);
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
};

// A TCP listener on every local address with a port of the kernel's choice.
struct TcpListener {
  int fd = -1;
  int port = 0;
  TcpListener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    listen(fd, 5);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~TcpListener() { close(fd); }
  int connectTo() const {
    const int sd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    connect(sd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    return sd;
  }
};

bool pathExists(const std::string &p) {
  struct stat st{};
  return lstat(p.c_str(), &st) == 0;
}

// Bytes already waiting on a socket, without blocking.
ssize_t pendingBytes(int sd, char *buf, size_t n) { return recv(sd, buf, n, MSG_DONTWAIT); }

// The test binary doubles as the local server that a client starts through
// the fixture inetd.conf: with ZEL_SOCKET_TEST_SERVE set it serves one client
// (sending its own pid and the peer's) and exits before any test runs.
const bool kServedAsLocalServer = [] {
  if (std::getenv("ZEL_SOCKET_TEST_SERVE") == nullptr) return false;
  const int null = open("/dev/null", O_RDONLY);
  dup2(null, 0);
  int32_t status;
  {
    SocketConnection server{String(), false};
    status = server.status();
    const int32_t pids[2] = {getpid(), server.peerCredentials().pid};
    if (status == OKEY) server.send(sizeof pids, reinterpret_cast<const char *>(pids));
  }
  _exit(status);
}();

TEST(SocketNames, Forms) {
  EXPECT_STREQ(sockName("cl", 42), "/tmp/.cl00042");
  EXPECT_STREQ(sockName("sv", 123456), "/tmp/.sv123456");
  EXPECT_STREQ(svSockName(55555), "/tmp/.sv55555");
  // The two latest names stay valid together.
  const char *a = sockName("cl", 1);
  const char *b = svSockName(2);
  EXPECT_STREQ(a, "/tmp/.cl00001");
  EXPECT_STREQ(b, "/tmp/.sv00002");
}

TEST(SocketCommandLine, SplitsWordsAndQuotes) {
  const struct {
    const char *line;
    int32_t max;
    std::vector<std::string> words;
  } cases[] = {
      {"  /bin/srv -a  b  ", 50, {"/bin/srv", "-a", "b"}},
      {"srv \"two words\" 'and more' x", 50, {"srv", "two words", "and more", "x"}},
      {"srv 'a \"b\" c'", 50, {"srv", "a \"b\" c"}},
      {"srv \"open ended", 50, {"srv", "open ended"}},
      {"a b c d e", 3, {"a", "b"}},
      {"", 50, {}},
      {"a", 1, {}},
  };
  for (const auto &c : cases) {
    const char *argv[50];
    const int32_t n = cmdLineToArgv(c.line, argv, c.max);
    ASSERT_EQ(n, static_cast<int32_t>(c.words.size())) << c.line;
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(argv[i], c.words[i]) << c.line;
    EXPECT_EQ(argv[n], nullptr) << c.line;
  }
}

// ---- The server's check of a Unix-domain client ----------------------------

TEST(SocketUnixAccept, GenuineClientIsAcceptedWithoutTestNumber) {
  UnixListener l;
  const std::string mine = sockName("cl", getpid());
  const int client = rawUnixClient(mine, l.path);
  ASSERT_GE(client, 0);
  SocketConnection server(l.fd, NULL_TYPE);
  ASSERT_EQ(server.status(), OKEY);
  EXPECT_EQ(server.convType, SAME_ORDER);
  EXPECT_TRUE(server.peerCredentials().known);
  EXPECT_EQ(server.peerCredentials().pid, getpid());
  EXPECT_EQ(server.peerCredentials().uid, getuid());
  EXPECT_EQ(server.peerCredentials().gid, getgid());
  EXPECT_FALSE(pathExists(mine));  // the server removed the client's file
  char buf[4];
  EXPECT_LT(pendingBytes(client, buf, sizeof buf), 0);  // nothing was sent
  // Bytes move both ways.
  ASSERT_EQ(server.send(4, "ping"), 4);
  ASSERT_EQ(read(client, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  close(client);
}

TEST(SocketUnixAccept, RefusesAForgedOrStaleClientFile) {
  const auto permissions = [](const std::string &p) { chmod(p.c_str(), 0755); };
  const auto stale = [](const std::string &p) {
    const timespec old[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
    utimensat(AT_FDCWD, p.c_str(), old, AT_SYMLINK_NOFOLLOW);
  };
  const auto otherOwner = [](const std::string &p) { lchown(p.c_str(), 4242, 4242); };
  const std::vector<std::function<void(const std::string &)>> forgeries = {permissions, stale,
                                                                           otherOwner};
  for (size_t i = 0; i < forgeries.size(); ++i) {
    if (i == 2 && getuid() != 0) continue;  // only root can give a file away
    UnixListener l;
    const std::string mine = sockName("cl", getpid());
    const int client = rawUnixClient(mine, l.path, forgeries[i]);
    ASSERT_GE(client, 0);
    SocketConnection server(l.fd, NULL_TYPE);
    EXPECT_EQ(server.status(), SOCK_ACCEPT_FAILED) << i;
    EXPECT_EQ(server.sockDescr(), -1);
    EXPECT_TRUE(pathExists(mine)) << i;  // a refused file is left alone
    close(client);
    unlink(mine.c_str());
  }
}

TEST(SocketUnixAccept, NeverRemovesAPathOtherThanThePeersOwn) {
  UnixListener l;
  // A good-looking file of the peer's pid exists, but the peer is bound
  // elsewhere: it is refused and neither file is touched.
  const std::string mine = sockName("cl", getpid());
  const std::string decoy = l.dir + "/decoy";
  const int keep = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, mine.c_str());
  unlink(mine.c_str());
  const mode_t old = umask(077);
  ASSERT_EQ(bind(keep, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  umask(old);
  const int client = rawUnixClient(decoy, l.path);
  ASSERT_GE(client, 0);
  SocketConnection server(l.fd, NULL_TYPE);
  EXPECT_EQ(server.status(), SOCK_ACCEPT_FAILED);
  EXPECT_TRUE(pathExists(decoy));
  EXPECT_TRUE(pathExists(mine));
  close(client);
  close(keep);
  unlink(decoy.c_str());
  unlink(mine.c_str());
}

// A listener named as a server's socket is ("/tmp/.sv<id>") accepts a peer
// bound to the client name of that id as well as one bound to the name of
// its own pid; any other name is refused and its file left.
TEST(SocketUnixAccept, ThePeerMayNameItsEndAfterTheServersId) {
  // An id of no live process, whose names are free.
  int32_t id = 90000 + getpid() % 9000;
  while (pathExists(svSockName(id)) || pathExists(sockName("cl", id)) || kill(id, 0) == 0) ++id;
  const std::string listenPath = svSockName(id);
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, listenPath.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 5), 0);
  struct Case {
    std::string bindPath;
    int32_t status;
  };
  const Case cases[] = {{sockName("cl", id), OKEY},
                        {sockName("cl", getpid()), OKEY},
                        {sockName("cl", id + 1), SOCK_ACCEPT_FAILED}};
  for (const Case &c : cases) {
    const int client = rawUnixClient(c.bindPath, listenPath);
    ASSERT_GE(client, 0) << c.bindPath;
    SocketConnection server(listener, NULL_TYPE);
    EXPECT_EQ(server.status(), c.status) << c.bindPath;
    EXPECT_EQ(pathExists(c.bindPath), c.status != OKEY) << c.bindPath;
    close(client);
    unlink(c.bindPath.c_str());
  }
  close(listener);
  unlink(listenPath.c_str());
}

// ---- Connections inherited on descriptor 0 ----------------------------------

// Runs the server constructor of a super-server start in a child whose
// standard input is `sd`; returns the child's exit code (its status).
int serveInherited(int sd) {
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(sd, 0);
    SocketConnection server{String(), false};
    _exit(server.status());
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(SocketInherited, TestNumberOnTcpOnly) {
  TcpListener l;
  const int client = l.connectTo();
  const int accepted = accept(l.fd, nullptr, nullptr);
  ASSERT_EQ(serveInherited(accepted), OKEY);
  int32_t number = 0;
  ASSERT_EQ(read(client, &number, 4), 4);
  EXPECT_EQ(number, SOCK_TEST_NUMBER);
  close(accepted);
  close(client);

  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_EQ(serveInherited(pair[1]), OKEY);
  close(pair[1]);
  char buf[4];
  EXPECT_EQ(read(pair[0], buf, sizeof buf), 0);  // closed without a byte
  close(pair[0]);
}

TEST(SocketInherited, AdoptedDescriptorMustBeConnected) {
  const int fd = open("/dev/null", O_RDONLY);
  SocketConnection notSocket(fd, SAME_ORDER);
  EXPECT_EQ(notSocket.status(), SOCK_NOT_SOCKET);
  close(fd);
}

TEST(SocketTransfer, SendWritesEverythingReceiveReturnsWhatArrived) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const int small = 4096;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  SocketConnection conn(pair[0], SAME_ORDER);
  ASSERT_EQ(conn.status(), OKEY);
  // Far more than the socket buffer holds: the writes come in pieces.
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  std::string got;
  std::thread reader([&] {
    char buf[1000];
    ssize_t n;
    while (got.size() < big.size() && (n = read(pair[1], buf, sizeof buf)) > 0) got.append(buf, n);
  });
  EXPECT_EQ(conn.send(static_cast<int32_t>(big.size()), big.data()), static_cast<int32_t>(big.size()));
  reader.join();
  EXPECT_TRUE(got == big);
  // The peer sends 3 bytes and closes: a receive of 8 gives those 3.
  ASSERT_EQ(write(pair[1], "abc", 3), 3);
  close(pair[1]);
  char buf[8];
  EXPECT_EQ(conn.receive(8, buf), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
}

// With a read-ahead, one read takes what the socket holds and the receives
// that follow are served from it in order; a receive longer than the
// read-ahead goes straight through; the peer's close ends the stream after
// the kept bytes. Without one (the default) nothing beyond what was asked
// is taken: a dup of the descriptor (a clone) reads the rest.
TEST(SocketTransfer, ReadAheadServesTheNextReceivesAndOnlyWhenAskedFor) {
  std::string stream;
  for (int i = 0; i < 300; ++i) stream += static_cast<char>('a' + i % 26);
  for (int32_t ahead : {0, 64}) {
    SCOPED_TRACE(ahead);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    SocketConnection conn(pair[0], SAME_ORDER);
    ASSERT_EQ(conn.status(), OKEY);
    conn.setReadAhead(ahead);
    ASSERT_EQ(write(pair[1], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    char buf[300];
    ASSERT_EQ(conn.receive(12, buf), 12);
    EXPECT_EQ(std::string(buf, 12), stream.substr(0, 12));
    EXPECT_EQ(conn.readAheadKept(), ahead == 0 ? 0 : ahead - 12);
    if (ahead == 0) {
      const int clone = dup(conn.sockDescr());
      ASSERT_EQ(read(clone, buf, sizeof buf), static_cast<ssize_t>(stream.size() - 12));
      EXPECT_EQ(std::string(buf, stream.size() - 12), stream.substr(12));
      close(clone);
      close(pair[1]);
      continue;
    }
    // Kept bytes, then more through the read-ahead, then a long receive
    // straight into the buffer.
    ASSERT_EQ(conn.receive(40, buf), 40);
    EXPECT_EQ(std::string(buf, 40), stream.substr(12, 40));
    EXPECT_EQ(conn.readAheadKept(), 12);
    ASSERT_EQ(conn.receive(20, buf), 20);
    EXPECT_EQ(std::string(buf, 20), stream.substr(52, 20));
    EXPECT_EQ(conn.readAheadKept(), 56);
    ASSERT_EQ(conn.receive(200, buf), 200);
    EXPECT_EQ(std::string(buf, 200), stream.substr(72, 200));
    EXPECT_EQ(conn.readAheadKept(), 0);
    close(pair[1]);
    EXPECT_EQ(conn.receive(100, buf), 28);
    EXPECT_EQ(std::string(buf, 28), stream.substr(272));
    EXPECT_EQ(conn.receive(4, buf), 0);
  }
}

TEST(SocketInheritedDeathTest, FailedConnectionCannotBeUsed) {
  const int fd = open("/dev/null", O_RDONLY);
  SocketConnection failed(fd, SAME_ORDER);
  char buf[4];
  EXPECT_DEATH(failed.send(4, "ping"), "status_ == OKEY");
  EXPECT_DEATH(failed.receive(4, buf), "status_ == OKEY");
  close(fd);
}

// ---- Launcher start ---------------------------------------------------------

TEST(SocketLauncher, ServerWithoutServiceListensUnderItsPidAndSignals) {
  sigset_t usr1, old;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, &old);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    // Ends without the destructor, as a server process ends through stop().
    auto *server = new SocketConnection{String(), false};
    _exit(server->status());
  }
  const timespec timeout{10, 0};
  siginfo_t info{};
  const int sig = sigtimedwait(&usr1, &info, &timeout);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  ASSERT_EQ(sig, SIGUSR1);
  EXPECT_EQ(info.si_pid, pid);
  char name[32];
  std::snprintf(name, sizeof name, "/tmp/.sv%05d", pid);
  struct stat st{};
  ASSERT_EQ(lstat(name, &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0777u);  // every local user may connect
  const int client = rawUnixClient(sockName("cl", getpid()), name);
  ASSERT_GE(client, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), OKEY);
  EXPECT_FALSE(pathExists(name));  // removed once its one client was accepted
  close(client);
}

// ---- Starting a local server ------------------------------------------------

bool noChildLeft() { return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

TEST(SocketExecProcess, ChildThatExitsFailsAtOnceAndIsReaped) {
  const char *argv[] = {"/bin/sh", "-c", "exit 3", nullptr};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(execProcess(argv), -1);
  // Well before the 30 s timeout: the exit itself ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_TRUE(noChildLeft());
  const char *missing[] = {"/nonexistent/zel-server", nullptr};
  EXPECT_EQ(execProcess(missing), -1);
  EXPECT_TRUE(noChildLeft());
}

TEST(SocketExecProcess, ChildThatSignalsIsReady) {
  const char *argv[] = {"/bin/sh", "-c", "kill -USR1 $PPID; exec sleep 30", nullptr};
  const pid_t pid = execProcess(argv);
  ASSERT_GT(pid, 0);
  // The caller's mask is back: SIGUSR1 is not left blocked.
  sigset_t now;
  sigprocmask(SIG_SETMASK, nullptr, &now);
  EXPECT_FALSE(sigismember(&now, SIGUSR1));
  EXPECT_FALSE(sigismember(&now, SIGCHLD));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST(SocketExecProcess, OnlyTheChildsOwnSignalCounts) {
  // A grandchild signals in the child's place, then the child exits.
  const char *argv[] = {"/bin/sh", "-c", "/bin/sh -c \"kill -USR1 $PPID\"; exit 0", nullptr};
  EXPECT_EQ(execProcess(argv), -1);
  EXPECT_TRUE(noChildLeft());
}

TEST(SocketExecProcess, SilentChildIsKilledAfterTheTimeout) {
  const char *argv[] = {"/bin/sleep", "30", nullptr};
  EXPECT_EQ(execProcess(argv, 1), -1);
  EXPECT_TRUE(noChildLeft());
}

// ---- Through the services and hosts of a private test environment -----------

class SocketEnv : public testing::Test {
 protected:
  void SetUp() override {
    if (!TestEnv::available()) GTEST_SKIP() << "no private test environment";
    env_ = std::make_unique<TestEnv>();
  }
  std::unique_ptr<TestEnv> env_;
};

// A raw TCP server that sends `bytes` to its one client.
struct RawTcpServer {
  TcpListener l;
  std::thread t;
  explicit RawTcpServer(std::string bytes) {
    t = std::thread([this, bytes] {
      const int sd = accept(l.fd, nullptr, nullptr);
      if (sd < 0) return;
      if (!bytes.empty()) (void)!write(sd, bytes.data(), bytes.size());
      close(sd);
    });
  }
  ~RawTcpServer() {
    shutdown(l.fd, SHUT_RDWR);
    t.join();
  }
  std::string service() const { return "zel-unknown-svc/" + std::to_string(l.port); }
};

TEST_F(SocketEnv, ClientJudgesTheTestNumber) {
  const char same[4] = {0x4E, 0x61, static_cast<char>(0xBC), 0x00};  // this machine's order
  const char inverted[4] = {0x00, static_cast<char>(0xBC), 0x61, 0x4E};
  const struct {
    std::string bytes;
    int32_t status;
    ConvType type;
  } cases[] = {
      {std::string(same, 4), OKEY, SAME_ORDER},
      {std::string(inverted, 4), OKEY, INVERTED_ORDER},
      {"abcd", SOCK_BAD_TEST, NULL_TYPE},
      {std::string(same, 2), SOCK_BAD_TEST, NULL_TYPE},
  };
  for (const auto &c : cases) {
    RawTcpServer server(c.bytes);
    SocketConnection client(server.service().c_str(), TestEnv::kRemoteHost, false);
    EXPECT_EQ(client.status(), c.status);
    EXPECT_EQ(client.convType, c.type);
  }
}

TEST_F(SocketEnv, ServiceNamesPortsAndHosts) {
  RawTcpServer server(std::string("\x4E\x61\xBC\x00", 4));
  // A dotted address is used as it stands.
  SocketConnection dotted(server.service().c_str(), "127.0.0.2", false);
  EXPECT_EQ(dotted.status(), OKEY);
  SocketConnection nameOnly("zel-unknown-svc", TestEnv::kRemoteHost, false);
  EXPECT_EQ(nameOnly.status(), SOCK_NO_SERVICE);
  SocketConnection zeroPort("zel-unknown-svc/0", TestEnv::kRemoteHost, false);
  EXPECT_EQ(zeroPort.status(), SOCK_NO_SERVICE);
  SocketConnection noHost(server.service().c_str(), "no-such-host.invalid", false);
  EXPECT_EQ(noHost.status(), SOCK_NO_HOST);
}

// Runs a server constructor in a child process that sends the peer's pid (0
// over TCP, where there is none) as its first data; returns the child.
pid_t forkServer(const char *service, bool unixLocal) {
  const pid_t pid = fork();
  if (pid == 0) {
    int32_t status;
    {
      SocketConnection server(service, unixLocal);
      status = server.status();
      const int32_t peer = server.peerCredentials().known ? server.peerCredentials().pid : 0;
      if (status == OKEY) server.send(4, reinterpret_cast<const char *>(&peer));
    }
    _exit(status);
  }
  return pid;
}

// Connects to the service on host, retrying while the listener comes up.
std::unique_ptr<SocketConnection> connectRetrying(const char *service, const std::string &host) {
  auto client = std::make_unique<SocketConnection>(service, host.c_str(), false);
  for (int i = 0; i < 200 && client->status() == SOCK_CONNECT_FAILED; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    client = std::make_unique<SocketConnection>(service, host.c_str(), false);
  }
  return client;
}

std::string localHostName() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return host;
}

TEST_F(SocketEnv, ServiceListenerAndClient) {
  env_->addService("zelsock");
  const struct {
    bool unixLocal;
    std::string host;
    int32_t expectedPeer;
  } cases[] = {
      {false, TestEnv::kRemoteHost, 0},  // TCP: the test number is read first
      {true, localHostName(), getpid()},  // Unix: data at once, peer known
  };
  for (const auto &c : cases) {
    const pid_t server = forkServer("zelsock", c.unixLocal);
    auto client = connectRetrying("zelsock", c.host);
    ASSERT_EQ(client->status(), OKEY) << c.unixLocal;
    EXPECT_EQ(client->convType, SAME_ORDER);
    int32_t peer = -1;
    EXPECT_EQ(client->receive(4, reinterpret_cast<char *>(&peer)), 4);
    EXPECT_EQ(peer, c.expectedPeer);
    EXPECT_EQ(env_->waitChild(server), 0) << c.unixLocal;
  }
}

TEST_F(SocketEnv, CommandOfAnInetdService) {
  env_->addInetdService("zelcmd", "/usr/local/bin/zelsrv", {"zelsrv", "-v", "2"});
  String cmd;
  getCmdByService(cmd, "zelcmd");
  EXPECT_EQ(str(cmd), "/usr/local/bin/zelsrv -v 2");
  getCmdByService(cmd, "zel-not-there");
  EXPECT_TRUE(cmd.isNull());
}
TEST_F(SocketEnv, ClientStartsALocalServer) {
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  env_->addInetdService("zellocal", self, {"dbconn_test", "--gtest_list_tests"});
  setenv("ZEL_SOCKET_TEST_SERVE", "1", 1);
  SocketConnection client("zellocal", localHostName().c_str(), true);
  SocketConnection unknown("zel-no-command", localHostName().c_str(), true);
  unsetenv("ZEL_SOCKET_TEST_SERVE");
  EXPECT_EQ(unknown.status(), SOCK_NO_START);
  ASSERT_EQ(client.status(), OKEY);
  EXPECT_EQ(client.convType, SAME_ORDER);
  int32_t pids[2] = {};
  ASSERT_EQ(client.receive(sizeof pids, reinterpret_cast<char *>(pids)), 8);
  EXPECT_EQ(pids[1], getpid());
  EXPECT_EQ(env_->waitChild(pids[0]), 0);
  EXPECT_FALSE(pathExists(sockName("cl", getpid())));
}
}  // namespace
