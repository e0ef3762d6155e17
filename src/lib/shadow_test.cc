#include "lib/shadow.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "conn/socketconn.h"
#include "lib/namespace.h"
#include "misc/cipher.h"
#include "misc/handlers.h"
#include "msgtable/message.h"
#include "misc/processconfig.h"
#include "misc/syslog.h"
#include "testenv/startup.h"
#include "lib/shadow_testutil.h"
#include "testenv/testenv.h"

namespace {

constexpr int32_t SERVER = 0x70000000;
constexpr int16_t CONNECT = 8;
constexpr int16_t ATTACH = 0;
constexpr int16_t DETACH = 1;
constexpr int16_t DISCONNECT = 9;
constexpr int16_t SHADOW_DBG = 46;
constexpr int16_t SHADOW_ERROR = 20;
constexpr int16_t INVALID_LOGIN = 33;
constexpr int16_t INVALID_MSG_CODE = 48;

// A request body in the plain connection's stream forms: a long is one
// word; a text is its length word and its bytes packed into words.
class Body {
 public:
  Body &l(int32_t v) {
    words.push_back(v);
    return *this;
  }
  Body &s(const std::string &t) {
    words.push_back(static_cast<int32_t>(t.size()));
    for (size_t i = 0; i < t.size(); i += 4) {
      int32_t w = 0;
      memcpy(&w, t.data() + i, std::min<size_t>(4, t.size() - i));
      words.push_back(w);
    }
    return *this;
  }
  std::vector<int32_t> words;
};

struct Reply {
  int32_t value = 0;
  int16_t op = 0;
  std::vector<int32_t> body;

  // The text at word `at` of the body (advanced past it).
  std::string text(size_t &at) const {
    if (at >= body.size()) return "<missing>";
    const int32_t n = body[at++];
    if (n <= 0 || static_cast<size_t>(n) > (body.size() - at) * 4) return "";
    std::string t(reinterpret_cast<const char *>(body.data() + at), static_cast<size_t>(n));
    at += (static_cast<size_t>(n) + 3) / 4;
    return t;
  }
  std::string firstText() const {
    size_t at = 0;
    return text(at);
  }
};

void startOnce() { startTestProcess("shadow_test"); }

// An argument vector for a Shadow built in this process: start-up keeps
// the vector as the process's arguments, so it must outlive every later
// test (the storage stays reachable and is never freed).
char **lastingArgv(const std::vector<std::string> &options) {
  static std::vector<std::unique_ptr<std::vector<std::string>>> texts;
  static std::vector<std::unique_ptr<std::vector<char *>>> vectors;
  texts.push_back(std::make_unique<std::vector<std::string>>(1, "shadow_test"));
  texts.back()->insert(texts.back()->end(), options.begin(), options.end());
  vectors.push_back(std::make_unique<std::vector<char *>>());
  for (std::string &t : *texts.back()) vectors.back()->push_back(t.data());
  vectors.back()->push_back(nullptr);
  return vectors.back()->data();
}

// The body of a connect request; the password goes as the client library
// sends it, converted under the login key.
Body connectBody(const std::string &user, const char *password, const std::string &node = "client.node") {
  Body b;
  b.l(1101).s("").s(node).s("prog").s("args").s("tty").l(1).s(user).l(password != nullptr ? 1 : 0);
  if (password != nullptr) {
    const String converted = termConversion(String(password), loginKey());
    b.s(std::string(toCharPtr(converted), static_cast<size_t>(converted.isNull() ? 0 : converted.length())));
  }
  return b;
}

// How the child serves: the request loop on a socket handed to it, or the
// whole execute() with the socket on standard input (the super-server's way).
enum class Start { LOOP, EXECUTE };

// A Shadow serving one client in a forked child over a socketpair; the test
// is the client. `prepare` runs in the child after the Shadow is built and
// before the first request. The child ends with 0 after a disconnect; a
// stop of the Shadow ends it with the stop's status.
class ServedShadow {
 public:
  explicit ServedShadow(std::vector<std::string> options = {}, std::function<void()> prepare = {},
                        Start start = Start::LOOP) {
    startOnce();
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[1]);
      std::vector<std::string> args{"shadow_test"};
      args.insert(args.end(), options.begin(), options.end());
      std::vector<char *> argv;
      for (auto &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      auto *server = new Shadow(static_cast<int>(args.size()), argv.data());
      if (prepare) prepare();
      if (start == Start::EXECUTE) {
        dup2(fds[0], 0);
        close(fds[0]);
        _exit(server->execute() == 0 ? 0 : 2);
      }
      server->useSocket(new SocketConnection(fds[0], SAME_ORDER));
      _exit(server->requestLoop() == 0 ? 0 : 2);
    }
    close(fds[0]);
    client_ = fds[1];
    int32_t size = 0;
    if (readAll(&size, 4) && size == 1021) ready_ = true;
  }
  ~ServedShadow() {
    if (client_ >= 0) close(client_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ServedShadow(const ServedShadow &) = delete;
  ServedShadow &operator=(const ServedShadow &) = delete;

  bool ready() const { return ready_; }

  void send(int32_t object, int16_t op, const Body &body) {
    std::vector<char> p(12 + body.words.size() * 4);
    const int32_t total = static_cast<int32_t>(p.size());
    const uint16_t len = static_cast<uint16_t>(body.words.size());
    memcpy(p.data(), &total, 4);
    memcpy(p.data() + 4, &object, 4);
    memcpy(p.data() + 8, &op, 2);
    memcpy(p.data() + 10, &len, 2);
    if (!body.words.empty()) memcpy(p.data() + 12, body.words.data(), body.words.size() * 4);
    ASSERT_EQ(write(client_, p.data(), p.size()), static_cast<ssize_t>(p.size()));
  }
  // The next reply piece; none when the server closes or sends nothing
  // within the time.
  std::optional<Reply> receive(int timeoutMs = 10000) {
    pollfd pfd{client_, POLLIN, 0};
    if (poll(&pfd, 1, timeoutMs) != 1) return std::nullopt;
    int32_t head[3];
    if (!readAll(head, 12) || head[0] < 12 || head[0] > 4096) return std::nullopt;
    Reply r;
    r.value = head[1];
    memcpy(&r.op, reinterpret_cast<char *>(head) + 8, 2);
    r.body.resize(static_cast<size_t>(head[0] - 12) / 4);
    if (!r.body.empty() && !readAll(r.body.data(), head[0] - 12)) return std::nullopt;
    return r;
  }
  // The child's wait status.
  int exitStatus() {
    int status = -1;
    if (waitpid(pid_, &status, 0) == pid_) reaped_ = true;
    return status;
  }
  pid_t pid() const { return pid_; }

  // Logs in as the fixture user with the right password; true when accepted.
  bool login() {
    send(SERVER, CONNECT, connectBody(TestEnv::kUser, TestEnv::kPassword));
    std::optional<Reply> r = receive();
    return r && r->value == SERVER && r->op == 0 && r->body.empty();
  }

 private:
  bool readAll(void *into, int32_t n) {
    char *p = static_cast<char *>(into);
    while (n > 0) {
      ssize_t got = read(client_, p, static_cast<size_t>(n));
      if (got <= 0) return false;
      p += got;
      n -= static_cast<int32_t>(got);
    }
    return true;
  }

  pid_t pid_ = -1;
  int client_ = -1;
  bool ready_ = false;
  bool reaped_ = false;
};

bool exitedWithFailure(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

void expectShadowError(const std::optional<Reply> &r, const char *key) {
  ASSERT_TRUE(r.has_value()) << key;
  EXPECT_EQ(r->value, -1) << key;
  EXPECT_EQ(r->op, SHADOW_ERROR) << key;
  EXPECT_EQ(r->firstText(), toCharPtr(Shadow::appMsg(key))) << key;
}

void expectInvalidLogin(const std::optional<Reply> &r, const std::string &user, const std::string &reason) {
  ASSERT_TRUE(r.has_value()) << reason;
  EXPECT_EQ(r->value, -1);
  EXPECT_EQ(r->op, INVALID_LOGIN);
  size_t at = 0;
  EXPECT_EQ(r->text(at), user);
  EXPECT_EQ(r->text(at), reason);
}

// The ids of a process as /proc shows them: "Uid:" real, effective, saved, fs.
std::string procStatusLine(pid_t pid, const std::string &key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  return "";
}


struct OptionCase {
  std::vector<std::string> args;
  bool verbose;
  const char *msgFile;
  int32_t usersrv;
  int32_t debug;
  bool javaClient;
};

TEST(Shadow, OptionsSetTheServerSwitches) {
  startOnce();
  const OptionCase cases[] = {
      {{}, false, nullptr, 0, -1, false},
      {{"-v"}, true, nullptr, 0, -1, false},
      {{"-f", "/tmp/trace"}, false, "/tmp/trace", 0, -1, false},
      {{"-u", "-7"}, false, nullptr, -7, -1, false},
      {{"--user-server", "5"}, false, nullptr, 5, -1, false},
      {{"-d", "localCli"}, false, nullptr, 0, 0, false},
      {{"-d", "remoteCli"}, false, nullptr, 0, 1, false},
      {{"--debug", "remote"}, false, nullptr, 0, 1, false},
      {{"-j"}, false, nullptr, 0, -1, true},
      {{"-v", "-j", "-d", "remoteCli", "-f", "t"}, true, "t", 0, 1, true},
  };
  for (const OptionCase &c : cases) {
    std::string label = "case";
    for (auto &a : c.args) label += " " + a;
    Shadow server(static_cast<int>(c.args.size() + 1), lastingArgv(c.args));
    EXPECT_EQ(Shadow::verbose(), c.verbose) << label;
    EXPECT_EQ(std::string(toCharPtr(Shadow::msgFile)), c.msgFile != nullptr ? c.msgFile : "") << label;
    EXPECT_EQ(Shadow::usersrv(), c.usersrv) << label;
    EXPECT_EQ(Shadow::debug(), c.debug) << label;
    EXPECT_EQ(Shadow::javaClient, c.javaClient) << label;
    EXPECT_TRUE(Shadow::svname().isNull()) << label;
  }
  // The switches back at their defaults for the tests that follow.
  Shadow defaults(1, lastingArgv({}));
}

TEST(Shadow, IsTheServerObjectAndStartsWithoutLogin) {
  startOnce();
  Shadow server(1, lastingArgv({}));
  EXPECT_EQ(server.getId(), SERVER);
  EXPECT_EQ(server.objectType(), 2);
  EXPECT_EQ(server.objType(), "Shadow");
  EXPECT_EQ(server.service(), "sha-man-deb");
  EXPECT_FALSE(server.loggedIn());
  EXPECT_TRUE(server.userName().isNull());
  EXPECT_TRUE(server.nodeName().isNull());
  EXPECT_EQ(Shadow::tubeid(), -1);
}

// Each case is a first request that the loop refuses before any login; the
// processes run side by side, so the pause of each stop is waited once.
TEST(Shadow, RefusesEveryFirstRequestButAConnectToTheServerObject) {
  struct Case {
    int32_t object;
    int16_t op;
    const char *key;
  };
  const Case cases[] = {
      {SERVER, DETACH, "INVINITMSG"},
      {static_cast<int32_t>(0xE0000001), SHADOW_DBG, "INVINITMSG"},
      {5, 12, "INVINITMSG"},
      {0x60000001, CONNECT, "FIRSTSVID"},
      {5, CONNECT, "FIRSTSVID"},
      {SERVER, INVALID_MSG_CODE, "NOVALIDMSG"},
      {SERVER, static_cast<int16_t>(0xFFFF), "NOVALIDMSG"},
  };
  std::vector<std::unique_ptr<ServedShadow>> servers;
  for (const Case &c : cases) {
    servers.push_back(std::make_unique<ServedShadow>());
    ASSERT_TRUE(servers.back()->ready());
    servers.back()->send(c.object, c.op, Body().l(0));
  }
  for (size_t i = 0; i < servers.size(); ++i) {
    expectShadowError(servers[i]->receive(), cases[i].key);
    EXPECT_TRUE(exitedWithFailure(servers[i]->exitStatus())) << cases[i].key;
  }
}

TEST(Shadow, DisconnectEndsTheLoopWithoutAReply) {
  SHADOW_REQUIRE_TEST_ENV();
  ServedShadow s;
  ASSERT_TRUE(s.ready());
  ASSERT_TRUE(s.login());
  s.send(SERVER, DISCONNECT, Body());
  EXPECT_FALSE(s.receive().has_value());
  const int status = s.exitStatus();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Shadow, DebugEchoRepliesTheTextAndAnyOtherKindMinusOne) {
  SHADOW_REQUIRE_TEST_ENV();
  ServedShadow s({"-v"});
  ASSERT_TRUE(s.ready());
  ASSERT_TRUE(s.login());
  s.send(SERVER, SHADOW_DBG, Body().s("echo").l(0).s("abc"));
  std::optional<Reply> echo = s.receive();
  ASSERT_TRUE(echo.has_value());
  EXPECT_EQ(echo->value, 0);
  EXPECT_EQ(echo->op, 0);
  int32_t abc = 0;
  memcpy(&abc, "abc", 3);
  EXPECT_EQ(echo->body, (std::vector<int32_t>{3, abc}));
  s.send(SERVER, SHADOW_DBG, Body().s("trace").l(0));
  std::optional<Reply> other = s.receive();
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->value, -1);
  EXPECT_EQ(other->op, 0);
  EXPECT_TRUE(other->body.empty());
}

TEST(Shadow, AfterLoginTheProcessRunsAsTheUser) {
  SHADOW_REQUIRE_TEST_ENV();
  ServedShadow s;
  ASSERT_TRUE(s.ready());
  ASSERT_TRUE(s.login());
  EXPECT_EQ(procStatusLine(s.pid(), "Uid:"), "\t4242\t4242\t4242\t4242");
  EXPECT_EQ(procStatusLine(s.pid(), "Gid:"), "\t4242\t4242\t4242\t4242");
  const std::string groups = procStatusLine(s.pid(), "Groups:");
  EXPECT_NE(groups.find("4244"), std::string::npos) << groups;
  EXPECT_EQ(groups.find(" 0 "), std::string::npos) << groups;
}

TEST(Shadow, RefusesRequestsAfterLoginThatNameNoObjectOrConnectAgain) {
  SHADOW_REQUIRE_TEST_ENV();
  struct Case {
    int32_t object;
    int16_t op;
    const char *key;
  };
  const Case cases[] = {
      {SERVER, CONNECT, "INVINITMSG"},
      {5, 12, "NOVALIDTARG"},
      {static_cast<int32_t>(0xE0000009), 12, "NOVALIDTARG"},
      {SERVER, INVALID_MSG_CODE, "NOVALIDMSG"},
  };
  std::vector<std::unique_ptr<ServedShadow>> servers;
  for (const Case &c : cases) {
    servers.push_back(std::make_unique<ServedShadow>());
    ASSERT_TRUE(servers.back()->ready());
    ASSERT_TRUE(servers.back()->login());
    servers.back()->send(c.object, c.op, c.op == CONNECT ? connectBody(TestEnv::kUser, TestEnv::kPassword)
                                                         : Body().l(0));
  }
  for (size_t i = 0; i < servers.size(); ++i) {
    expectShadowError(servers[i]->receive(), cases[i].key);
    EXPECT_TRUE(exitedWithFailure(servers[i]->exitStatus())) << cases[i].key;
  }
}

// A session-like object that holds a command of its own, and the factory
// that makes it; the command is registered right after the session.
class HeldCommand : public ShadowObject {
 public:
  int32_t objectType() const override { return 4096; }
  String objType() override { return String("HeldCommand"); }
};

class HoldingSession : public ShadowObject {
 public:
  HoldingSession() : command(new HeldCommand) { command->setOwner(this); }
  ~HoldingSession() override { delete command; }
  int32_t objectType() const override { return 1024; }
  String objType() override { return String("HoldingSession"); }

 private:
  HeldCommand *command;
};

class NSHoldingTest : public ShadowObjectNameSpace {
 public:
  ShadowObject *generate() override { return new HoldingSession; }
  const TypeInfo &type() const override {
    static TypeInfo info("NSHolding", nullptr);
    return info;
  }
};

Body attachBody(int32_t kind, const std::string &name) { return Body().l(kind).l(0).l(0).s(name); }

TEST(Shadow, AttachAndDetachOfLocalObjects) {
  SHADOW_REQUIRE_TEST_ENV();
  // Created in the child only, so that this process's factory list stays as
  // the other tests expect it.
  ServedShadow s({}, [] { new NSHoldingTest; });
  ASSERT_TRUE(s.ready());
  ASSERT_TRUE(s.login());

  // Only schema attaches are served: another kind is refused and the
  // process goes on.
  s.send(SERVER, ATTACH, attachBody(7, "Holding"));
  expectShadowError(s.receive(), "INVMSGONOBJ");

  // Registry index 1 is the session, 2 its command.
  s.send(SERVER, ATTACH, attachBody(16, "Holding"));
  std::optional<Reply> attached = s.receive();
  ASSERT_TRUE(attached.has_value());
  EXPECT_EQ(attached->value, static_cast<int32_t>(0xE0000001));
  EXPECT_EQ(attached->op, 0);

  // Neither the server object nor a command that its session still holds
  // may be deleted by a client.
  for (uint32_t id : {0xF0000000u, 0xD0000002u}) {
    s.send(SERVER, DETACH, Body().l(static_cast<int32_t>(id)));
    expectShadowError(s.receive(), "NODETACH");
  }

  s.send(SERVER, DETACH, Body().l(static_cast<int32_t>(0xE0000001)));
  std::optional<Reply> detached = s.receive();
  ASSERT_TRUE(detached.has_value());
  EXPECT_EQ(detached->value, 0);
  EXPECT_EQ(detached->op, 0);

  // The session and its command are gone: their ids name nothing now.
  s.send(SERVER, DETACH, Body().l(static_cast<int32_t>(0xD0000002)));
  expectShadowError(s.receive(), "NOVALIDTARG");
  EXPECT_TRUE(exitedWithFailure(s.exitStatus()));
}

TEST(Shadow, DetachOfADatabaseObjectWithoutPassThroughStops) {
  SHADOW_REQUIRE_TEST_ENV();
  ServedShadow s;
  ASSERT_TRUE(s.ready());
  ASSERT_TRUE(s.login());
  s.send(SERVER, DETACH, Body().l(5));
  std::optional<Reply> r = s.receive();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->op, SHADOW_ERROR);
  EXPECT_EQ(r->firstText(), "Object do not exists; Can't detach.");
  EXPECT_TRUE(exitedWithFailure(s.exitStatus()));
}

TEST(Shadow, FailedLoginLeavesTheProcessWaitingForAnotherConnect) {
  SHADOW_REQUIRE_TEST_ENV();
  ServedShadow s;
  ASSERT_TRUE(s.ready());
  s.send(SERVER, CONNECT, connectBody(TestEnv::kUser, "wrong"));
  expectInvalidLogin(s.receive(), TestEnv::kUser, "Invalid password");
  s.send(SERVER, CONNECT, connectBody("nosuchuser", TestEnv::kPassword));
  expectInvalidLogin(s.receive(), "nosuchuser", "Unknown user");
  ASSERT_TRUE(s.login());
  s.send(SERVER, SHADOW_DBG, Body().s("echo").l(0).s("x"));
  std::optional<Reply> echo = s.receive();
  ASSERT_TRUE(echo.has_value());
  EXPECT_EQ(echo->value, 0);
}

TEST(Shadow, ThirdFailedLoginEndsTheProcess) {
  SHADOW_REQUIRE_TEST_ENV();
  ServedShadow s;
  ASSERT_TRUE(s.ready());
  for (const char *reason : {"Invalid password", "Invalid password", "Password required"}) {
    s.send(SERVER, CONNECT,
           connectBody(TestEnv::kUser, std::string(reason) == "Password required" ? nullptr : "guess"));
    expectInvalidLogin(s.receive(), TestEnv::kUser, reason);
  }
  EXPECT_TRUE(exitedWithFailure(s.exitStatus()));
}

TEST(Shadow, LoginWithoutPasswordTrustsThePeerNotTheNodeItNames) {
  SHADOW_REQUIRE_TEST_ENV();
  env.trustHost(TestEnv::kUser, TestEnv::kRemoteHost);
  {
    // The client claims to be the trusted host; the socket's peer is this one.
    ServedShadow s;
    ASSERT_TRUE(s.ready());
    s.send(SERVER, CONNECT, connectBody(TestEnv::kUser, nullptr, TestEnv::kRemoteHost));
    expectInvalidLogin(s.receive(), TestEnv::kUser, "Password required");
  }
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  env.trustHost(TestEnv::kUser, host);
  ServedShadow s;
  ASSERT_TRUE(s.ready());
  s.send(SERVER, CONNECT, connectBody(TestEnv::kUser, nullptr, "anything"));
  std::optional<Reply> r = s.receive();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->value, SERVER);
  EXPECT_EQ(r->op, 0);
}

TEST(Shadow, LockedAccountIsRefused) {
  SHADOW_REQUIRE_TEST_ENV();
  ServedShadow s;
  ASSERT_TRUE(s.ready());
  s.send(SERVER, CONNECT, connectBody(TestEnv::kLockedUser, TestEnv::kPassword));
  expectInvalidLogin(s.receive(), TestEnv::kLockedUser, "Invalid password");
}

// Without the right to change groups the login cannot take on the user:
// the client is told, and the process ends instead of serving as root.
TEST(Shadow, FailedChangeOfIdentityEndsTheProcess) {
  SHADOW_REQUIRE_TEST_ENV();
  ServedShadow s({}, [] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) _exit(3);
    data[0].effective &= ~(1u << CAP_SETGID);
    if (syscall(SYS_capset, &header, data) != 0) _exit(3);
  });
  ASSERT_TRUE(s.ready());
  s.send(SERVER, CONNECT, connectBody(TestEnv::kUser, TestEnv::kPassword));
  expectInvalidLogin(s.receive(), TestEnv::kUser, "Daemon have not root permission");
  EXPECT_TRUE(exitedWithFailure(s.exitStatus()));
}

// A factory that can make its object only when the environment file set
// the variable; an attach tells whether the file was read.
class NSEnvProbeTest : public ShadowObjectNameSpace {
 public:
  ShadowObject *generate() override {
    const char *v = getenv("ZEL_SHADOW_TEST_RC");
    return v != nullptr && std::string(v) == "loaded" ? new HeldCommand : nullptr;
  }
  const TypeInfo &type() const override {
    static TypeInfo info("NSEnvProbe", nullptr);
    return info;
  }
};

void writeRcFile(const std::string &path, uid_t owner) {
  {
    std::ofstream out(path);
    out << "ZEL_SHADOW_TEST_RC=loaded\n";
  }
  ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
}

TEST(Shadow, EnvironmentFileIsReadAsTheUser) {
  SHADOW_REQUIRE_TEST_ENV();
  // The process's program name is "shadow_test".
  const std::string rc = env.home() + "/.shadow_testrc";
  for (uid_t owner : {TestEnv::kUid, static_cast<uid_t>(0)}) {
    writeRcFile(rc, owner);
    ServedShadow s({}, [] { new NSEnvProbeTest; });
    ASSERT_TRUE(s.ready());
    ASSERT_TRUE(s.login());
    s.send(SERVER, ATTACH, attachBody(16, "EnvProbe"));
    std::optional<Reply> r = s.receive();
    ASSERT_TRUE(r.has_value());
    if (owner == TestEnv::kUid) {
      EXPECT_EQ(r->value, static_cast<int32_t>(0xE0000001)) << "the user's own file is loaded";
    } else {
      // Root's private file is out of the user's reach: read as root it would
      // have been loaded.
      EXPECT_EQ(r->op, SHADOW_ERROR);
      EXPECT_EQ(r->firstText(), "Couldn't generate name space.");
    }
  }
}

void quietSysLog(int, const char *, ...) {}

// The child of a normal start: the system log is a no-op here, and the
// child runs as `uid` when it is not root.
std::function<void()> normalStartAs(uid_t uid) {
  return [uid] {
    setSysLogSink(quietSysLog);
    if (uid != 0 && (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)) _exit(3);
  };
}

TEST(Shadow, NormalStartRefusesBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> options;
    uid_t uid;
    const char *key;
  };
  const Case cases[] = {
      // Detached, the trace has nowhere to go without a file.
      {{"-v"}, 0, "INCOMPATIBLEOPT"},
      // Started by a user, the program cannot take on anyone's identity.
      {{}, 65534, "MUSTBEROOT"},
  };
  std::vector<std::unique_ptr<ServedShadow>> servers;
  for (const Case &c : cases) {
    servers.push_back(std::make_unique<ServedShadow>(c.options, normalStartAs(c.uid), Start::EXECUTE));
    ASSERT_TRUE(servers.back()->ready());
  }
  for (size_t i = 0; i < servers.size(); ++i) {
    std::optional<Reply> r = servers[i]->receive();
    ASSERT_TRUE(r.has_value()) << cases[i].key;
    EXPECT_EQ(r->op, SHADOW_ERROR);
    const std::string expected = toCharPtr(doFormat(String(libMsg(cases[i].key)), "shadow_test"));
    EXPECT_EQ(r->firstText(), expected);
    EXPECT_TRUE(exitedWithFailure(servers[i]->exitStatus())) << cases[i].key;
  }
}

using TraceFile = shadowtest::ScratchDir;

TEST_F(TraceFile, IsCreatedPrivateAndTakesTheTraceAndStandardError) {
  const std::string trace = root + "/trace";
  {
    std::ofstream old(trace);
    old << "earlier run\n";
  }
  ASSERT_EQ(chmod(trace.c_str(), 0600), 0);
  const std::string fresh = root + "/fresh";
  for (const std::string &file : {trace, fresh}) {
    ServedShadow s({"-v", "-f", file}, normalStartAs(0), Start::EXECUTE);
    ASSERT_TRUE(s.ready());
    s.send(SERVER, DISCONNECT, Body());
    expectShadowError(s.receive(), "INVINITMSG");
    EXPECT_TRUE(exitedWithFailure(s.exitStatus()));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(file);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The trace of the refusal's reply.
    EXPECT_NE(content.find("buffer->h.serverOp: 20"), std::string::npos) << content;
    if (file == trace) {
      EXPECT_EQ(content.rfind("earlier run\n", 0), 0u) << "appended, not truncated";
    }
  }
}

TEST_F(TraceFile, ALinkInItsPlaceIsNotFollowed) {
  const std::string target = root + "/target";
  const std::string link = root + "/trace";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ServedShadow s({"-v", "-f", link}, normalStartAs(0), Start::EXECUTE);
  ASSERT_TRUE(s.ready());
  // The trace file cannot take over standard error: a fatal error, without
  // a reply and before any request is read.
  s.send(SERVER, DISCONNECT, Body());
  EXPECT_FALSE(s.receive().has_value());
  EXPECT_TRUE(exitedWithFailure(s.exitStatus()));
  struct stat st {};
  EXPECT_NE(lstat(target.c_str(), &st), 0);
}

}  // namespace
