// End-to-end: zelsrv's start modes, its login and the rules of the first
// requests, against the real program over real sockets, inside a TestEnv.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "conn/socketconn.h"
#include "dbconn/remoteconnection.h"
#include "e2e/zelsrv_env.h"
#include "except/exception.h"
#include "lib/shadow.h"

namespace {

constexpr int kExitTimeout = 30;

LoginRequest withPassword(const std::string &password, const std::string &user = TestEnv::kUser) {
  LoginRequest login;
  login.user = user;
  login.password = password;
  return login;
}

// A password as it travels, not converted by the client.
LoginRequest onTheWire(const std::string &converted) {
  LoginRequest login;
  login.wirePassword = converted;
  return login;
}

LoginRequest unknownUserOnTheWire(const std::string &converted) {
  LoginRequest login = onTheWire(converted);
  login.user = "nosuchuser";
  return login;
}

LoginRequest trusting(const std::string &node = "e2e-client") {
  LoginRequest login;
  login.node = node;
  return login;
}

// Replaces the user's trust file by `text` with the given mode and owner.
void writeRhosts(TestEnv &env, const std::string &text, mode_t mode = 0600, uid_t owner = TestEnv::kUid) {
  std::string path = env.home() + "/.rhosts";
  {
    std::ofstream out(path, std::ios::trunc);
    out << text;
  }
  ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// A refused login: value -1, InvalidLogin with the user and the reason.
void expectRefused(const std::optional<Reply> &reply, const std::string &user, const std::string &reason) {
  ASSERT_TRUE(reply.has_value()) << "no answer to the connect";
  Reply r = *reply;
  EXPECT_EQ(r.value, -1);
  EXPECT_EQ(r.code, kInvalidLoginCode);
  EXPECT_EQ(r.text(), user);
  EXPECT_EQ(r.text(), reason);
  EXPECT_TRUE(r.done() && !r.overrun);
}

// An accepted login: a value reply of the server object with no body.
void expectAccepted(const std::optional<Reply> &reply) {
  ASSERT_TRUE(reply.has_value()) << "no answer to the connect";
  EXPECT_EQ(reply->value, kServerObject);
  EXPECT_EQ(reply->code, 0);
  EXPECT_EQ(reply->lastFlags, 0);
  EXPECT_TRUE(reply->body.empty());
  if (reply->code == kInvalidLoginCode) {
    Reply r = *reply;
    std::string user = r.text();
    ADD_FAILURE() << "refused: " << user << ": " << r.text();
  }
}

// After an accepted login: the echo, then the disconnect (never answered).
void echoAndDisconnect(RawClient &client) {
  ASSERT_TRUE(client.send(kServerObject, kShadowDbgOp, echoBody("hello")));
  std::optional<Reply> echo = client.receive();
  ASSERT_TRUE(echo.has_value());
  EXPECT_EQ(echo->value, 0);
  EXPECT_EQ(echo->code, 0);
  Reply r = *echo;
  EXPECT_EQ(r.text(), "hello");
  EXPECT_TRUE(r.done());
  ASSERT_TRUE(client.send(kServerObject, kDisconnectOp));
}

// After a disconnect: no reply, and the process ends with exit code 0.
void expectCleanEnd(RawClient &client, TestEnv &env, pid_t pid) {
  EXPECT_TRUE(client.closesWithoutReply()) << "a disconnect is never answered";
  int status = env.waitChild(pid, kExitTimeout);
  EXPECT_TRUE(exitedWith(status, 0)) << describeStatus(status);
}

void expectEchoAndDisconnect(RawClient &client, TestEnv &env, pid_t pid) {
  echoAndDisconnect(client);
  expectCleanEnd(client, env, pid);
}

void expectRawSession(RawClient &client, TestEnv &env, pid_t pid, const LoginRequest &login) {
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(client.send(kServerObject, kConnectOp, connectBody(login)));
  expectAccepted(client.receive());
  if (testing::Test::HasFailure()) return;
  expectEchoAndDisconnect(client, env, pid);
}

// A whole session through the client library: login, echo, disconnect.
void expectLibrarySession(RemoteConnection *c, TestEnv &env, pid_t pid) {
  ASSERT_NE(c, nullptr);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(c->status(), 0) << "socket status " << c->socketStatus();
  ASSERT_EQ(ZelsrvEnv::login(c), 0) << toCharPtr(Exception::last().message());
  EXPECT_EQ(c->objId(), kServerObject);
  std::string back;
  EXPECT_EQ(ZelsrvEnv::echo(c, "hello", back), 0);
  EXPECT_EQ(back, "hello");
  ZelsrvEnv::disconnect(c);
  int status = env.waitChild(pid, kExitTimeout);
  EXPECT_TRUE(exitedWith(status, 0)) << describeStatus(status);
}

// Every test here runs in its own TestEnv with zelsrv's side of it; without
// root and a private mount namespace it is skipped.
class ZelsrvFixture : public testing::Test {
 protected:
  void SetUp() override {
    if (!TestEnv::available()) GTEST_SKIP() << "needs root and a private mount namespace";
    env_.emplace();
    ASSERT_TRUE(env_->ok());
    zel_.emplace(*env_);
  }
  void TearDown() override {
    zel_.reset();
    env_.reset();
  }
  TestEnv &env() { return *env_; }
  ZelsrvEnv &zel() { return *zel_; }
  // The server ends with a non-zero exit code; with a client, after ending
  // the connection unanswered.
  void expectAbnormalEnd(pid_t pid, RawClient *client = nullptr) {
    if (client != nullptr) {
      EXPECT_TRUE(client->closesWithoutReply()) << "an answer after the refusal";
    }
    int status = env().waitChild(pid, kExitTimeout);
    EXPECT_TRUE(exitedNonZero(status)) << describeStatus(status);
  }

 private:
  std::optional<TestEnv> env_;
  std::optional<ZelsrvEnv> zel_;
};
using ZelsrvStart = ZelsrvFixture;
using ZelsrvLogin = ZelsrvFixture;
using ZelsrvProtocol = ZelsrvFixture;

TEST_F(ZelsrvStart, SuperServerSendsTestNumberAndBufferSizeThenServes) {
  RawClient client;
  pid_t pid = zel().acceptInetd(client);
  ASSERT_GT(pid, 0);
  // 12345678 and 1021, each as 4 bytes in the server's (this machine's) order.
  int32_t expected[2] = {SOCK_TEST_NUMBER, kServerBufferWords};
  std::vector<uint8_t> want(reinterpret_cast<uint8_t *>(expected), reinterpret_cast<uint8_t *>(expected) + 8);
  EXPECT_EQ(client.readBytes(8), want);
  expectRawSession(client, env(), pid, withPassword(TestEnv::kPassword));
}

TEST_F(ZelsrvStart, SuperServerWithTheClientLibrary) {
  PasswordAction action(TestEnv::kUser, TestEnv::kPassword);
  pid_t pid = -1;
  RemoteConnection *c = zel().startInetd(pid, &action);
  expectLibrarySession(c, env(), pid);
  EXPECT_EQ(action.calls(), 1);
}

TEST_F(ZelsrvStart, LauncherModeSignalsItsParentAndListensUnderItsPid) {
  pid_t pid = zel().startLauncher();
  ASSERT_GT(pid, 0) << "zelsrv never signalled SIGUSR1";
  char name[64];
  std::snprintf(name, sizeof name, "/tmp/.sv%05d", pid);
  struct stat st;
  ASSERT_EQ(lstat(name, &st), 0) << name;
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  PasswordAction action(TestEnv::kUser, TestEnv::kPassword);
  expectLibrarySession(zel().connectToPid(pid, &action), env(), pid);
}

TEST_F(ZelsrvStart, ClientLibraryLaunchesTheServerItself) {
  // The library reads the super-server's configuration for the service,
  // starts that command and connects to the socket named after its pid;
  // without an action it logs in as this process's user (root), trusted by
  // root's own trust file.
  env().trustHost("root", localHostName());
  RemoteConnection *c = zel().connectLaunching(nullptr);
  std::vector<pid_t> servers = childrenRunning("zelsrv");
  ASSERT_EQ(servers.size(), 1u);
  expectLibrarySession(c, env(), servers[0]);
}

TEST_F(ZelsrvStart, ForegroundLocalCliListensOnTheServicesUnixSocket) {
  Zelsrv server = zel().startForeground("localCli");
  ASSERT_GT(server.pid, 0);
  EXPECT_EQ(server.unixId, getSId(String(ZelsrvEnv::kDebugService)));
  PasswordAction action(TestEnv::kUser, TestEnv::kPassword);
  expectLibrarySession(zel().connectForeground("localCli", &action), env(), server.pid);
}

// A Unix-domain server (launcher mode: its pid; -d localCli: the debug
// service's id) in each start mode, started afresh for every client.
struct UnixServer {
  pid_t pid = -1;
  int32_t id = -1;
};
UnixServer startUnixServer(ZelsrvEnv &zel, bool launcher) {
  if (launcher) {
    pid_t pid = zel.startLauncher();
    return {pid, pid};
  }
  Zelsrv server = zel.startForeground("localCli");
  return {server.pid, server.unixId};
}

TEST_F(ZelsrvStart, UnixClientBoundToTheServersIdOrItsOwnPidIsServed) {
  for (bool launcher : {true, false}) {
    for (RawClient::UnixBinding binding : {RawClient::UnixBinding::ServersId, RawClient::UnixBinding::OwnPid}) {
      SCOPED_TRACE(std::string(launcher ? "launcher" : "localCli") +
                   (binding == RawClient::UnixBinding::ServersId ? ", the server's id" : ", its own pid"));
      UnixServer server = startUnixServer(zel(), launcher);
      ASSERT_GT(server.pid, 0);
      RawClient client;
      ASSERT_TRUE(client.connectUnix(server.id, binding));
      ASSERT_TRUE(client.handshake(false));
      struct stat st;
      EXPECT_NE(lstat(client.boundName().c_str(), &st), 0) << "the server removes the client's file";
      expectRawSession(client, env(), server.pid, withPassword(TestEnv::kPassword));
    }
  }
}

TEST_F(ZelsrvStart, UnixClientBoundElsewhereOrToABadFileIsRefused) {
  const std::pair<RawClient::UnixBinding, const char *> cases[] = {
      {RawClient::UnixBinding::Neither, "a name of neither kind"},
      {RawClient::UnixBinding::LooseMode, "a file of mode 0755"},
      {RawClient::UnixBinding::Stale, "a file 60 seconds old"},
  };
  for (bool launcher : {true, false}) {
    for (const auto &[binding, label] : cases) {
      SCOPED_TRACE(std::string(launcher ? "launcher, " : "localCli, ") + label);
      UnixServer server = startUnixServer(zel(), launcher);
      ASSERT_GT(server.pid, 0);
      RawClient client;
      ASSERT_TRUE(client.connectUnix(server.id, binding));
      int status = env().waitChild(server.pid, kExitTimeout);
      EXPECT_TRUE(exitedNonZero(status)) << describeStatus(status);
      struct stat st;
      EXPECT_EQ(lstat(client.boundName().c_str(), &st), 0) << "a refused client's file is left";
    }
  }
}

TEST_F(ZelsrvStart, ForegroundRemoteCliListensOnTheServicesTcpPort) {
  Zelsrv server = zel().startForeground("remoteCli");
  ASSERT_GT(server.pid, 0);
  PasswordAction action(TestEnv::kUser, TestEnv::kPassword);
  expectLibrarySession(zel().connectForeground("remoteCli", &action), env(), server.pid);
}

TEST_F(ZelsrvLogin, PasswordLoginAnswers) {
  struct Case {
    const char *name;
    LoginRequest login;
    const char *reason;  // null: accepted
  };
  const Case cases[] = {
      {"right password", withPassword(TestEnv::kPassword), nullptr},
      {"wrong password", withPassword("zel-Secret-2"), "Invalid password"},
      {"empty password", withPassword(""), "Invalid password"},
      {"converted password of 64 characters", onTheWire(std::string(64, 'p')), "Invalid password"},
      {"unknown user", withPassword(TestEnv::kPassword, "nosuchuser"), "Unknown user"},
      {"unknown user, a password too long to convert", unknownUserOnTheWire(std::string(70, 'p')),
       "Unknown user"},
      {"locked account, its right password", withPassword(TestEnv::kPassword, TestEnv::kLockedUser),
       "Invalid password"},
  };
  // Every session ends with a disconnect; the ends (each after a pause)
  // are awaited together.
  std::vector<std::pair<std::unique_ptr<RawClient>, pid_t>> sessions;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto client = std::make_unique<RawClient>();
    pid_t pid = zel().startInetd(*client);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(client->send(kServerObject, kConnectOp, connectBody(c.login)));
    if (c.reason != nullptr) {
      expectRefused(client->receive(), c.login.user, c.reason);
      // A refused login leaves the process waiting for another connect.
      ASSERT_TRUE(client->send(kServerObject, kConnectOp, connectBody(withPassword(TestEnv::kPassword))));
    }
    expectAccepted(client->receive());
    echoAndDisconnect(*client);
    sessions.emplace_back(std::move(client), pid);
  }
  for (auto &[client, pid] : sessions) expectCleanEnd(*client, env(), pid);
}

TEST_F(ZelsrvLogin, ProcessTakesOnTheUsersIdentity) {
  RawClient client;
  pid_t pid = zel().startInetd(client);
  ASSERT_GT(pid, 0);
  std::optional<ProcessIdentity> before = readIdentity(pid);
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->uids, std::vector<uid_t>(4, 0));
  ASSERT_TRUE(client.send(kServerObject, kConnectOp, connectBody(withPassword(TestEnv::kPassword))));
  expectAccepted(client.receive());
  std::optional<ProcessIdentity> after = readIdentity(pid);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->uids, std::vector<uid_t>(4, TestEnv::kUid));
  EXPECT_EQ(after->gids, std::vector<gid_t>(4, TestEnv::kGid));
  EXPECT_EQ(after->groups, (std::vector<gid_t>{TestEnv::kGid, TestEnv::kExtraGid}));
  expectEchoAndDisconnect(client, env(), pid);
}

TEST_F(ZelsrvLogin, TrustRestsOnThePeerAndAProperTrustFile) {
  // A connection from 127.0.0.1 is named "localhost" (its address's name)
  // and, being this machine's, this host's name too; one from 127.0.0.2 is
  // the "remote" host, named only by its confirmed name. The node name the client claims is the trusted
  // name in the refused cases: it must never count.
  const std::string local = localHostName();
  struct Case {
    const char *name;
    std::string rhosts;
    mode_t mode;
    uid_t owner;
    const char *from;
    std::string claimedNode;
    bool accepted;
  };
  const Case cases[] = {
      {"this host, trusted", local + "\n", 0600, TestEnv::kUid, "127.0.0.1", "elsewhere", true},
      {"this host, trusted as localhost", "localhost\n", 0600, TestEnv::kUid, "127.0.0.1", "elsewhere", true},
      {"remote host, only localhost trusted", "localhost\n", 0600, TestEnv::kUid, "127.0.0.2", "localhost",
       false},
      {"remote host, trusted", std::string(TestEnv::kRemoteHost) + "\n", 0600, TestEnv::kUid, "127.0.0.2",
       "elsewhere", true},
      {"remote host, trusted in capitals", "ZELREMOTE.TEST\n", 0600, TestEnv::kUid, "127.0.0.2", "elsewhere",
       true},
      {"remote host, only this host trusted", local + "\n", 0600, TestEnv::kUid, "127.0.0.2", local, false},
      {"this host, only the remote host trusted", std::string(TestEnv::kRemoteHost) + "\n", 0600,
       TestEnv::kUid, "127.0.0.1", TestEnv::kRemoteHost, false},
      {"a comment line names the host", "#" + local + "\n", 0600, TestEnv::kUid, "127.0.0.1", local, false},
      {"trust file writable by others", local + "\n", 0666, TestEnv::kUid, "127.0.0.1", local, false},
      {"trust file writable by the group", local + "\n", 0620, TestEnv::kUid, "127.0.0.1", local, false},
      {"trust file owned by another user", local + "\n", 0600, TestEnv::kLockedUid, "127.0.0.1", local, false},
  };
  std::vector<std::pair<std::unique_ptr<RawClient>, pid_t>> accepted;
  std::vector<pid_t> refused;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writeRhosts(env(), c.rhosts, c.mode, c.owner);
    auto client = std::make_unique<RawClient>();
    pid_t pid = zel().startInetd(*client, {}, c.from);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(client->send(kServerObject, kConnectOp, connectBody(trusting(c.claimedNode))));
    if (c.accepted) {
      expectAccepted(client->receive());
      echoAndDisconnect(*client);
      accepted.emplace_back(std::move(client), pid);
    } else {
      expectRefused(client->receive(), TestEnv::kUser, "Password required");
      refused.push_back(pid);  // ends once its client has gone
    }
  }
  for (auto &[client, pid] : accepted) expectCleanEnd(*client, env(), pid);
  for (pid_t pid : refused) env().waitChild(pid, kExitTimeout);
}

// In a child that runs as uid (with its own group and no others): a trust
// login as the fixture user on the Unix-domain socket of the launcher-mode
// server `server`. The child's answer: "accepted", the refusal's reason, or
// a failure note.
std::string trustLoginAs(uid_t uid, pid_t server) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::string answer = "no answer";
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) {
      answer = "could not change identity";
    } else {
      RawClient client;
      if (client.connectUnix(server) && client.handshake(false) &&
          client.send(kServerObject, kConnectOp, connectBody(trusting()))) {
        std::optional<Reply> reply = client.receive();
        if (reply && reply->code == 0 && reply->value == kServerObject) {
          answer = "accepted";
        } else if (reply && reply->code == kInvalidLoginCode) {
          reply->text();
          answer = reply->text();
        }
      }
    }
    ssize_t written = write(fds[1], answer.data(), answer.size());
    _exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string answer;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) answer.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return answer;
}

TEST_F(ZelsrvLogin, UnixPeerOfAnotherUserIsNotTrusted) {
  env().trustHost(TestEnv::kUser, localHostName());
  // The user's own process is trusted on this host; another user's is not,
  // although the trust file names the host.
  const std::pair<uid_t, const char *> cases[] = {{TestEnv::kUid, "accepted"},
                                                  {TestEnv::kLockedUid, "Password required"}};
  for (auto [uid, answer] : cases) {
    SCOPED_TRACE(uid);
    pid_t pid = zel().startLauncher();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(trustLoginAs(uid, pid), answer);
    env().waitChild(pid, kExitTimeout);
  }
}

TEST_F(ZelsrvLogin, FailedChangeOfIdentityEndsTheProcess) {
  // Without the capabilities to change ids the process cannot become the
  // user: it refuses the login and ends rather than serve as root.
  RawClient client;
  pid_t pid = zel().startInetd(client, {}, "", {"setpriv", "--bounding-set", "-setuid,-setgid"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(client.send(kServerObject, kConnectOp, connectBody(withPassword(TestEnv::kPassword))));
  expectRefused(client.receive(), TestEnv::kUser, "Daemon have not root permission");
  client.send(kServerObject, kShadowDbgOp, echoBody("still root?"));
  expectAbnormalEnd(pid, &client);
}

TEST_F(ZelsrvLogin, ThirdFailedLoginIsAnsweredAndEndsTheProcess) {
  RawClient client;
  pid_t pid = zel().startInetd(client);
  ASSERT_GT(pid, 0);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(client.send(kServerObject, kConnectOp, connectBody(withPassword("wrong"))));
    expectRefused(client.receive(), TestEnv::kUser, "Invalid password");
  }
  expectAbnormalEnd(pid, &client);
}

TEST_F(ZelsrvLogin, ClientLibraryTriesThreeTimesThenFails) {
  PasswordAction action(TestEnv::kUser, "wrong");
  pid_t pid = -1;
  RemoteConnection *c = zel().startInetd(pid, &action);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ZelsrvEnv::login(c), -1);
  EXPECT_EQ(action.calls(), 3);
  EXPECT_EQ(Exception::last().code(), kInvalidLoginCode);
  delete c;
  expectAbnormalEnd(pid);
}

// How a protocol-error case is set up before its offending request.
enum class Before { Nothing, FailedLogin, Login };

TEST_F(ZelsrvProtocol, RequestsOutOfTurnAreAnsweredWithShadowErrorAndEndTheProcess) {
  struct Case {
    const char *name;
    Before before;
    int32_t objectId;
    int16_t code;
    RequestBody body;
    const char *key;
  };
  const Case cases[] = {
      {"echo before connect", Before::Nothing, kServerObject, kShadowDbgOp, echoBody("x"), "INVINITMSG"},
      {"first connect to another object", Before::Nothing, 0x60000001, kConnectOp,
       connectBody(withPassword(TestEnv::kPassword)), "FIRSTSVID"},
      {"request code 48", Before::Nothing, kServerObject, 48, RequestBody(), "NOVALIDMSG"},
      {"request code 0xFFFF", Before::Nothing, kServerObject, static_cast<int16_t>(0xFFFF), RequestBody(),
       "NOVALIDMSG"},
      {"echo after a failed login", Before::FailedLogin, kServerObject, kShadowDbgOp, echoBody("x"),
       "INVINITMSG"},
      {"second connect after a login", Before::Login, kServerObject, kConnectOp,
       connectBody(withPassword(TestEnv::kPassword)), "INVINITMSG"},
      {"database object without a schema", Before::Login, 5, 12, RequestBody(), "NOVALIDTARG"},
  };
  // All servers run at once: each pauses before it ends.
  std::vector<std::unique_ptr<RawClient>> clients;
  std::vector<pid_t> pids;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    clients.push_back(std::make_unique<RawClient>());
    RawClient &client = *clients.back();
    pid_t pid = zel().startInetd(client);
    pids.push_back(pid);
    ASSERT_GT(pid, 0);
    if (c.before != Before::Nothing) {
      bool good = c.before == Before::Login;
      ASSERT_TRUE(client.send(kServerObject, kConnectOp,
                              connectBody(withPassword(good ? TestEnv::kPassword : "wrong"))));
      std::optional<Reply> reply = client.receive();
      ASSERT_TRUE(reply.has_value());
      ASSERT_EQ(reply->code, good ? 0 : kInvalidLoginCode);
    }
    ASSERT_TRUE(client.send(c.objectId, c.code, c.body));
  }
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].name);
    std::optional<Reply> reply = clients[k]->receive();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->value, -1);
    EXPECT_EQ(reply->code, kShadowErrorCode);
    Reply r = *reply;
    std::string text = r.text();
    EXPECT_EQ(text, toCharPtr(Shadow::appMsg(cases[k].key)));
    EXPECT_FALSE(text.empty());
    EXPECT_TRUE(r.done());
    expectAbnormalEnd(pids[k], clients[k].get());
  }
}

TEST_F(ZelsrvProtocol, SetUpErrorsAreAnsweredBeforeTheFirstRequest) {
  // The trace needs a file when the process is detached; the process must
  // run as root. Both are told to the client, naming the program.
  struct Case {
    const char *name;
    std::vector<std::string> options;
    std::vector<std::string> wrapper;
  };
  const Case cases[] = {
      {"trace without a file", {"-v"}, {}},
      {"not run by root", {}, {"setpriv", "--reuid", "4242", "--regid", "4242", "--clear-groups"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client;
    pid_t pid = zel().startInetd(client, c.options, "", c.wrapper);
    ASSERT_GT(pid, 0);
    std::optional<Reply> reply = client.receive();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->code, kShadowErrorCode);
    EXPECT_NE(reply->text().find("zelsrv"), std::string::npos);
    expectAbnormalEnd(pid, &client);
  }
}

TEST_F(ZelsrvProtocol, MalformedPiecesEndTheProcessUnanswered) {
  auto header = [](int32_t total, int32_t objectId, int16_t code) {
    std::vector<char> h(12, 0);
    std::memcpy(&h[0], &total, 4);
    std::memcpy(&h[4], &objectId, 4);
    std::memcpy(&h[8], &code, 2);
    return h;
  };
  // A connect whose user name claims more characters than any text holds.
  RequestBody hugeName;
  hugeName.word(kProcessValuesCode).nullText().text("n").text("p").nullText().nullText().word(0).word(70000);
  std::vector<char> hugeNamePiece = header(12 + static_cast<int32_t>(hugeName.words().size()) * 4,
                                           kServerObject, kConnectOp);
  hugeNamePiece.insert(hugeNamePiece.end(), reinterpret_cast<const char *>(hugeName.words().data()),
                       reinterpret_cast<const char *>(hugeName.words().data() + hugeName.words().size()));
  std::vector<char> truncated = header(100, kServerObject, kConnectOp);
  truncated.resize(40);
  std::vector<char> halfHeader = header(12, kServerObject, kConnectOp);
  halfHeader.resize(6);
  struct Case {
    const char *name;
    std::vector<char> bytes;
  };
  const Case cases[] = {
      {"length below the header", header(8, kServerObject, kConnectOp)},
      {"length above the buffer", header(4100, kServerObject, kConnectOp)},
      {"length not whole words", header(14, kServerObject, kConnectOp)},
      {"body cut short", truncated},
      {"header cut short", halfHeader},
      {"text length beyond any text", hugeNamePiece},
  };
  std::vector<std::unique_ptr<RawClient>> clients;
  std::vector<pid_t> pids;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    clients.push_back(std::make_unique<RawClient>());
    pid_t pid = zel().startInetd(*clients.back());
    pids.push_back(pid);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(clients.back()->sendBytes(c.bytes.data(), c.bytes.size()));
    // A piece cut short ends only when the client gives up.
    shutdown(clients.back()->fd(), SHUT_WR);
  }
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].name);
    std::optional<Reply> reply = clients[k]->receive();
    if (reply) {
      EXPECT_NE(reply->code, 0) << "a malformed request was served";
    }
    expectAbnormalEnd(pids[k]);
  }
}

}  // namespace
