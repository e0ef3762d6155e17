// End-to-end: the database server mrqsrv over real System V IPC, directly
// and through zelsrv's pass-through, inside a TestEnv. Clients are child
// processes of the test (the library's IpcConnection, or raw queue messages
// for what the library never sends) and zelsrv processes reached over their
// Unix-domain sockets. Timeouts are generous; nothing here measures time.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbconn/dbconnection.h"
#include "dbconn/ipcconnection.h"
#include "e2e/mrqsrv_env.h"
#include "e2e/zelsrv_env.h"
#include "except/exception.h"
#include "misc/handlers.h"
#include "mrqsrv/mrqsrv_testutil.h"
#include "msgtable/message.h"

namespace {

#define SKIP_UNLESS_AVAILABLE() \
  if (!TestEnv::available()) GTEST_SKIP() << "needs root and a private mount namespace"

// zelsrv's pass-through always reaches the database server named "zelsrv".
constexpr const char *kServerName = "zelsrv";
constexpr int32_t kInvalidLogin = 33;
constexpr int32_t kServerIsDead = 24;

constexpr int16_t op(SvMessage m) { return static_cast<int16_t>(m); }

// A test's world: the environment, zelsrv's support and one database server.
class MrqsrvE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNLESS_AVAILABLE();
    env = std::make_unique<TestEnv>();
    ASSERT_TRUE(env->ok());
    zel = std::make_unique<ZelsrvEnv>(*env);
    server = std::make_unique<MrqsrvProcess>(*env, kServerName, env->ipcBase() + 1);
    ASSERT_TRUE(server->start()) << "mrqsrv did not come up";
  }
  void TearDown() override {
    server.reset();
    zel.reset();
    env.reset();
  }

  // A library connection of the calling (child) process to the server.
  DbConnection *connectIpc(DbConnection::ConnMode mode = 0) {
    return DbConnection::findIpc(server->serverId(), String(kServerName), true, false, mode);
  }

  // A zelsrv in launcher mode, logged in as the fixture user for our server;
  // false when any step fails.
  bool startLoggedInZelsrv(RawClient &client) {
    pid_t pid = zel->startLauncher();
    if (pid <= 0 || !client.connectUnix(pid) || !client.handshake(false)) {
      ADD_FAILURE() << "no zelsrv to log in to";
      return false;
    }
    LoginRequest login;
    login.password = TestEnv::kPassword;
    login.serverName = kServerName;
    if (!client.send(kServerObject, kConnectOp, connectBody(login))) return false;
    std::optional<Reply> r = client.receive();
    if (r && r->code == 0 && r->value == kServerObject) return true;
    ADD_FAILURE() << "login refused: " << (r ? r->code : -1) << " " << (r ? r->text() : std::string());
    return false;
  }

  // A request through zelsrv to the database server's own object.
  static std::optional<Reply> ask(RawClient &c, SvMessage m, const std::vector<int32_t> &words) {
    RequestBody b;
    for (int32_t w : words) b.word(w);
    if (!c.send(kServerObject, op(m), b)) return std::nullopt;
    return c.receive();
  }

  std::unique_ptr<TestEnv> env;
  std::unique_ptr<ZelsrvEnv> zel;
  std::unique_ptr<MrqsrvProcess> server;
};

TEST_F(MrqsrvE2E, IpcConnectIsRefusedUnlessTheSenderIsWhoItClaims) {
  // The fixture user's own process, through the client library.
  EXPECT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, [&] {
              DbConnection *c = connectIpc();
              if (c == nullptr || c->status() != 0) return 1;
              (*c)(SvMessage::GetInfo) << int32_t{8};
              return c->execute() == 1 ? 0 : 2;
            }),
            0);

  mrqsrv_test::RawClient raw(server->serverId());
  ASSERT_TRUE(raw.ok());
  // Root claiming to be the fixture user.
  EXPECT_EQ(raw.connect(getpid(), TestEnv::kUid, TestEnv::kGid), -1);
  EXPECT_EQ(raw.lastReply.code, kInvalidLogin);
  // Our own ids, under the pid of another process (mrqsrv's).
  EXPECT_EQ(raw.connect(server->pid(), 0, 0), -1);
  EXPECT_EQ(raw.lastReply.code, kInvalidLogin);
  // The true claim is served.
  EXPECT_GT(raw.connect(), 0);
}

TEST_F(MrqsrvE2E, ZelsrvRelaysLongRequestsVoidBatchesAndRepliesInStep) {
  RawClient c;
  ASSERT_TRUE(startLoggedInZelsrv(c));

  // 600 words: one socket piece, three IPC buffers on the way in.
  std::vector<int32_t> info(600, 0x5a5a5a5a);
  info[0] = 1;  // the schema list
  std::optional<Reply> r = ask(c, SvMessage::GetInfo, info);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, 0);
  EXPECT_EQ(r->value, 0);  // an empty catalog
  EXPECT_EQ(r->text(), "");

  // Void requests, the first not served by the server, batched in one piece
  // with nothing after them: no reply at all.
  std::vector<char> batch;
  auto add = [&](int32_t word0, int16_t code, std::vector<int32_t> data) {
    s_MsgBuff h{word0, kServerObject, code, static_cast<uint16_t>(data.size())};
    const char *p = reinterpret_cast<const char *>(&h);
    batch.insert(batch.end(), p, p + sizeof h);
    const char *d = reinterpret_cast<const char *>(data.data());
    batch.insert(batch.end(), d, d + data.size() * 4);
  };
  add(0, op(SvMessage::PutRecord), {1, 2, 3});
  add(kServerObject, op(SvMessage::Free), {4});
  add(kServerObject, op(SvMessage::SetRange), std::vector<int32_t>(300, 7));
  int32_t total = static_cast<int32_t>(batch.size());
  std::memcpy(batch.data(), &total, 4);
  ASSERT_TRUE(c.sendBytes(batch.data(), batch.size()));
  EXPECT_FALSE(c.receive(1500)) << "a void batch got a reply";

  // The next requests are answered in step.
  r = ask(c, SvMessage::GetInfo, {8});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, 1);
  r = ask(c, SvMessage::BegTransact, {0});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, 0);
  r = ask(c, SvMessage::EndTransact, {0});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, 0);
  EXPECT_EQ(r->value, 0);
}

TEST_F(MrqsrvE2E, TwoClientsInInterleavedTransactions) {
  mrqsrv_test::RawClient a(server->serverId()), b(server->serverId());
  ASSERT_GT(a.connect(), 0);
  ASSERT_GT(b.connect(), 0);
  ASSERT_NE(a.id, b.id);
  struct Step {
    mrqsrv_test::RawClient *who;
    SvMessage m;
    int32_t word;
    int16_t code;  // the reply's exception code
  };
  const Step steps[] = {
      {&a, SvMessage::BegTransact, 0, 0},   {&b, SvMessage::BegTransact, 1, 0},
      {&a, SvMessage::BegTransact, 0, 13},  // InTrans: a's own is open
      {&b, SvMessage::GetInfo, 8, 0},       {&a, SvMessage::EndTransact, 1, 0},
      {&b, SvMessage::AbortTransact, 0, 0}, {&a, SvMessage::BegTransact, 0, 0},
      {&b, SvMessage::EndTransact, 1, 14},  // NotInTrans: b's was rolled back
      {&a, SvMessage::EndTransact, 0, 0},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(static_cast<int>(s.m));
    ASSERT_EQ(s.who->request(s.m, {s.word}), 0);
    mrqsrv_test::Reply r;
    ASSERT_TRUE(s.who->receive(r));
    EXPECT_EQ(r.code, s.code);
  }
  EXPECT_EQ(a.pending(), 0);
  EXPECT_EQ(b.pending(), 0);
}

TEST_F(MrqsrvE2E, KilledClientIsReapedAndItsTransactionRolledBack) {
  pid_t victim = startHeldClient(TestEnv::kUid, TestEnv::kGid, [&] {
    DbConnection *c = connectIpc();
    if (c == nullptr || c->status() != 0 || !c->begTrans()) return 1;
    return 0;
  });
  ASSERT_GT(victim, 0);

  mrqsrv_test::RawClient watcher(server->serverId());
  ASSERT_GT(watcher.connect(), 0);
  std::vector<int32_t> pids = listedPids(watcher);
  EXPECT_NE(std::find(pids.begin(), pids.end(), victim), pids.end());

  kill(victim, SIGKILL);
  EXPECT_EQ(awaitClient(victim), -1);
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    pids = listedPids(watcher);
    gone = std::find(pids.begin(), pids.end(), victim) == pids.end();
    if (!gone) usleep(100000);
  }
  EXPECT_TRUE(gone) << "the killed client is still listed";
  // Another client of the same user begins and commits.
  EXPECT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, [&] {
              DbConnection *c = connectIpc();
              if (c == nullptr || c->status() != 0 || !c->begTrans()) return 1;
              (*c)(SvMessage::EndTransact) << int32_t{1};
              return c->execute() == 0 ? 0 : 2;
            }),
            0);
}

TEST_F(MrqsrvE2E, StopFromANonAdministratorIsRefused) {
  EXPECT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, [&] {
              DbConnection *c = connectIpc();
              if (c == nullptr || c->status() != 0) return 1;
              (*c)(SvMessage::Stop);
              if (c->execute() != -1 || Exception::last().code() == 0) return 2;
              (*c)(SvMessage::GetInfo) << int32_t{8};
              return c->execute() == 1 ? 0 : 3;
            }),
            0);
  EXPECT_TRUE(server->alive());
}

// The key base is the id's low 24 bits shifted in unsigned 32 bits: an id
// above 0x7FFFFF gives negative keys, and server and client agree on them.
TEST_F(MrqsrvE2E, AServerIdAbove0x7FFFFFServes) {
  MrqsrvProcess high(*env, "e2ehigh", env->highIpcBase() + 1);
  ASSERT_GT(high.serverId(), 0x7FFFFF);
  ASSERT_LT(IpcConnection::keyBase(high.serverId()), 0);
  ASSERT_TRUE(high.start()) << "mrqsrv with server id " << high.serverId() << " did not come up";
  EXPECT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, [&] {
              DbConnection *c = DbConnection::findIpc(high.serverId(), String("e2ehigh"), true, false, 0);
              if (c == nullptr || c->status() != 0) return 1;
              (*c)(SvMessage::GetInfo) << int32_t{8};
              return c->execute() == 1 ? 0 : 2;
            }),
            0);
}

// A client started as by startClient whose standard error is collected:
// its exit code (awaitClient) and what it wrote there.
int runCapturingStderr(const std::function<int()> &body, std::string &said, int timeoutSeconds = 60) {
  int err[2];
  if (pipe(err) != 0) return -1;
  pid_t pid = startClient(0, 0, [&] {
    dup2(err[1], 2);
    return body();
  });
  close(err[1]);
  char buf[512];
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  close(err[0]);
  return awaitClient(pid, timeoutSeconds);
}

// The server killed while clients wait on it: each finds it dead at its
// next alarm (the request fails with ServerIsDead, or, with abortOnError,
// the process ends with "SERVERDEAD"), a new client is told it is not
// running, and a restart on the same directory serves again.
TEST_F(MrqsrvE2E, KilledServerIsFoundDeadAndARestartServes) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  // Connects, says so, and sends its request once the server is paused
  // (told through go: a fixed pause would let a request be answered
  // before the pause on a loaded machine).
  auto waitOnServer = [&](DbConnection::ConnMode mode) {
    DbConnection *c = connectIpc(mode);
    if (c == nullptr || c->status() != 0) return 1;
    char x = 1;
    if (write(ready[1], &x, 1) != 1) return 2;
    if (read(go[0], &x, 1) != 1) return 5;
    (*c)(SvMessage::GetInfo) << int32_t{8};
    if (c->execute() != -1) return 3;
    return Exception::last().code() == kServerIsDead ? 0 : 4;
  };
  pid_t quiet = startClient(0, 0, [&] { return waitOnServer(0); });
  std::string said;
  int loudExit = -2;
  std::thread loud([&] { loudExit = runCapturingStderr([&] { return waitOnServer(DbConnection::abortOnError); }, said); });
  char x = 0;
  ASSERT_EQ(read(ready[0], &x, 1), 1);
  ASSERT_EQ(read(ready[0], &x, 1), 1);
  server->pause();
  const char both[2] = {1, 1};
  ASSERT_EQ(write(go[1], both, 2), 2);
  usleep(800000);  // both requests wait in the queue
  server->kill9();
  EXPECT_EQ(awaitClient(quiet, 40), 0);
  loud.join();
  close(ready[0]);
  close(ready[1]);
  close(go[0]);
  close(go[1]);
  EXPECT_NE(loudExit, 0);
  std::string dead = toCharPtr(String(libMsg("SERVERDEAD")));
  dead.replace(dead.find("%S"), 2, kServerName);
  EXPECT_NE(said.find(dead), std::string::npos) << said;

  // A new connection: "not running", as the fatal error of abortOnInit.
  said.clear();
  EXPECT_NE(runCapturingStderr([&] {
              connectIpc(DbConnection::abortOnInit);
              return 0;
            }, said),
            0);
  EXPECT_NE(said.find(toCharPtr(String(libMsg("SERNOTRUNN")))), std::string::npos) << said;

  ASSERT_TRUE(server->start()) << "no restart on the same directory";
  EXPECT_EQ(runClient(0, 0, [&] {
              DbConnection *c = connectIpc();
              if (c == nullptr || c->status() != 0) return 1;
              (*c)(SvMessage::GetInfo) << int32_t{8};
              return c->execute() == 1 ? 0 : 2;
            }),
            0);
}

// Many query servers at once, each with its own IPC client and an open
// transaction; their connects race (the server retries refusals of the
// identity check), and every one is served. The client list is longer than
// one IPC buffer, so it comes back in pieces.
TEST_F(MrqsrvE2E, FiftyZelsrvProcessesInTransactionsAreAllServed) {
  constexpr int kClients = 50;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(startLoggedInZelsrv(*clients.back())) << "zelsrv " << i;
  }
  // All at once: each zelsrv makes its IPC connection for this request.
  RequestBody pessimistic;
  pessimistic.word(0);
  for (auto &c : clients) ASSERT_TRUE(c->send(kServerObject, op(SvMessage::BegTransact), pessimistic));
  for (int i = 0; i < kClients; ++i) {
    std::optional<Reply> r = clients[static_cast<size_t>(i)]->receive(60000);
    ASSERT_TRUE(r) << "client " << i;
    EXPECT_EQ(r->code, 0) << "client " << i << ": " << r->text();
  }
  std::optional<Reply> list = ask(*clients.front(), SvMessage::GetClientsInfo, {});
  ASSERT_TRUE(list);
  EXPECT_GE(list->value, kClients);
  EXPECT_GT(list->body.size(), static_cast<size_t>(IpcConnection::kCapacity));
  for (auto &c : clients) {
    std::optional<Reply> r = ask(*c, SvMessage::EndTransact, {1});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 0);
  }
}

}  // namespace
