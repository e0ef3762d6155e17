// End-to-end: the database server's shared reply queue with the real mrqsrv.
// A client that never reads its replies is reaped and stalls no one; a
// client that reads a long reply slowly is served to its end, and one that
// stops taking pieces is reaped after the reply wait. The server files set
// a low queue limit and a short wait; the deadlines are well under the
// client library's 10-second alarm, so a hang fails the test.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/msg.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dbconn/dbconnection.h"
#include "dbconn/ipcconnection.h"
#include "e2e/mrqsrv_env.h"
#include "except/exception.h"
#include "mrqsrv/mrqsrv_testutil.h"

namespace {

constexpr int16_t kZombieClient = 27;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A pipe that carries single bytes between the test and its children.
struct Signal {
  int fd[2] = {-1, -1};
  Signal() {
    if (pipe(fd) != 0) ADD_FAILURE() << "pipe";
  }
  ~Signal() {
    close(fd[0]);
    close(fd[1]);
  }
  bool give(int n = 1) {
    for (int i = 0; i < n; ++i) {
      char c = 1;
      if (write(fd[1], &c, 1) != 1) return false;
    }
    return true;
  }
  // False also when nothing came within the time: a party that failed
  // before its give must fail the test, not hang it (each end holds the
  // pipe's write end, so no end of file ever comes).
  bool take(int seconds = 60) {
    pollfd p = {fd[0], POLLIN, 0};
    if (poll(&p, 1, seconds * 1000) != 1) return false;
    char c = 0;
    return read(fd[0], &c, 1) == 1;
  }
};

class MrqsrvReplyQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestEnv::available()) GTEST_SKIP() << "needs root and a private mount namespace";
    env = std::make_unique<TestEnv>();
    ASSERT_TRUE(env->ok());
  }
  void TearDown() override {
    server.reset();
    env.reset();
  }
  void startServer(const std::string &settings) {
    server = std::make_unique<MrqsrvProcess>(*env, "e2erq", env->ipcBase() + 3, settings);
    ASSERT_TRUE(server->start()) << "mrqsrv did not come up";
  }
  // The reply queue's byte limit as the server set it.
  int64_t replyQueueBytes() const {
    msqid_ds ds;
    const int q = msgget(IpcConnection::keyBase(server->serverId()) + 'r', 0);
    return q >= 0 && msgctl(q, IPC_STAT, &ds) == 0 ? static_cast<int64_t>(ds.msg_qbytes) : -1;
  }
  DbConnection *connect() const {
    return DbConnection::findIpc(server->serverId(), String("e2erq"), true, false, 0);
  }
  // A library client in a transaction: `requests` times GetInfo 8, each
  // answered 1 within the deadline, then a commit answered 0. after: where
  // it waits, once in its transaction, for the test's go.
  pid_t honestClient(Signal &ready, Signal &go, int requests) {
    return startClient(TestEnv::kUid, TestEnv::kGid, [&, requests] {
      DbConnection *c = connect();
      if (c == nullptr || c->status() != 0 || !c->begTrans()) return 1;
      if (!ready.give() || !go.take()) return 2;
      for (int i = 0; i < requests; ++i) {
        const int64_t t0 = nowMs();
        (*c)(SvMessage::GetInfo) << int32_t{8};
        if (c->execute() != 1) return 3;
        if (nowMs() - t0 > 5000) return 4;
      }
      (*c)(SvMessage::EndTransact) << int32_t{1};
      return c->execute() == 0 ? 0 : 5;
    });
  }

  std::unique_ptr<TestEnv> env;
  std::unique_ptr<MrqsrvProcess> server;
};

}  // namespace

TEST_F(MrqsrvReplyQueue, AClientThatNeverReadsIsReapedAndStallsNoOne) {
  startServer("replyqueuebytes\t8192\n");
  EXPECT_EQ(replyQueueBytes(), 8192) << "the setting is the queue's limit";
  Signal ready, go, flooded, hogGo, reaped;
  const pid_t honest[2] = {honestClient(ready, go, 20), honestClient(ready, go, 20)};
  // The hog: a client of the shared reply queue (the library's connection
  // has a queue of its own, where its unread answers hold up no one else)
  // that sends requests without ever reading a reply; once reaped, its
  // request is answered with ZombieClient at once.
  const pid_t hog = startClient(TestEnv::kUid, TestEnv::kGid, [&] {
    mrqsrv_test::RawClient raw(server->serverId());
    if (!raw.ok()) return 1;
    // A connect that another message followed before the server looked is
    // refused as unproven (the honest clients connect at the same time):
    // tried again, as the client library does.
    int32_t id = 0;
    for (int tries = 0; tries < 16 && (id = raw.connect()) <= 0; ++tries) usleep(20000);
    if (id <= 0) return 1;
    if (!ready.give() || !hogGo.take()) return 2;
    // Exactly as many requests as their answers (8 bytes each) fill the
    // reply queue, and the hog waits until they all lie there: the queue
    // stays full, and the next answer to anyone finds no room.
    msqid_ds ds;
    if (msgctl(raw.replyQueue, IPC_STAT, &ds) != 0) return 3;
    const msglen_t answers = ds.msg_qbytes / 8;
    for (msglen_t sent = 0; sent < answers;) {
      if (raw.request(SvMessage::GetInfo, {16}) == 0)
        ++sent;
      else
        usleep(200);
    }
    for (int64_t deadline = nowMs() + 20000; msgctl(raw.replyQueue, IPC_STAT, &ds) == 0 && ds.msg_qnum < answers;) {
      if (nowMs() > deadline) return 4;
      usleep(1000);
    }
    if (!flooded.give() || !reaped.take()) return 5;
    const int64_t t0 = nowMs();
    mrqsrv_test::Reply r;
    if (raw.request(SvMessage::GetInfo, {16}) != 0 || !raw.receive(r) || r.value != -1 || r.code != kZombieClient)
      return 6;
    return nowMs() - t0 < 5000 ? 0 : 7;
  });
  for (int i = 0; i < 3; ++i)
    if (!ready.take()) {
      // A client that failed before it got ready: its code says where (1:
      // its connect; -1: still waiting, then killed).
      const int first = awaitClient(honest[0], 5), second = awaitClient(honest[1], 5), own = awaitClient(hog, 5);
      FAIL() << "not every client got ready: honest " << first << ", " << second << ", hog " << own;
    }

  // The hog fills the reply queue with answers it never reads; then the
  // honest clients ask, and a new client connects.
  ASSERT_TRUE(hogGo.give());
  ASSERT_TRUE(flooded.take());
  ASSERT_TRUE(go.give(2));
  const pid_t newcomer = startClient(TestEnv::kUid, TestEnv::kGid, [&] {
    DbConnection *c = connect();
    if (c == nullptr || c->status() != 0 || !c->begTrans()) return 1;
    (*c)(SvMessage::EndTransact) << int32_t{1};
    return c->execute() == 0 ? 0 : 2;
  });

  EXPECT_EQ(awaitClient(honest[0], 60), 0);
  EXPECT_EQ(awaitClient(honest[1], 60), 0);
  EXPECT_EQ(awaitClient(newcomer, 60), 0);
  mrqsrv_test::RawClient watcher(server->serverId());
  ASSERT_GT(watcher.connect(), 0);
  bool gone = false;
  for (int64_t deadline = nowMs() + 20000; !gone && nowMs() < deadline;) {
    std::vector<int32_t> pids = listedPids(watcher);
    gone = !pids.empty() && std::find(pids.begin(), pids.end(), hog) == pids.end();
    if (!gone) usleep(50 * 1000);
  }
  EXPECT_TRUE(gone) << "the hog is reaped";
  ASSERT_TRUE(reaped.give());
  EXPECT_EQ(awaitClient(hog, 30), 0);
}

namespace {

// A connect with declared texts as long as one buffer takes, so that each
// client's record in GetClientsInfo is about 1 KiB.
std::vector<int32_t> longConnectBody() {
  std::vector<int32_t> w{1101, static_cast<int32_t>(geteuid()), static_cast<int32_t>(getegid())};
  for (char c : {'p', 'a', 'n', 't'}) mrqsrv_test::appendString(w, std::string(230, c));
  w.push_back(0);
  return w;
}

// Sends GetClientsInfo and takes `pieces` pieces of the reply (all when
// negative), one every 20 ms; the pieces taken.
int takeSlowly(mrqsrv_test::RawClient &c, int pieces) {
  if (c.request(SvMessage::GetClientsInfo, {}) != 0) return 0;
  int taken = 0;
  const int64_t deadline = nowMs() + 30000;
  while ((pieces < 0 || taken < pieces) && nowMs() < deadline) {
    IpcQueueMessage m;
    const ssize_t n = msgrcv(c.replyQueue, &m, kIpcTextBytes, c.type(), IPC_NOWAIT);
    if (n < 0) {
      usleep(500);
      continue;
    }
    ++taken;
    uint16_t len;
    memcpy(&len, m.text + 6, sizeof len);
    if ((len & MSG_CONT) == 0) break;
    usleep(20 * 1000);
  }
  return taken;
}

}  // namespace

TEST_F(MrqsrvReplyQueue, ASlowReaderIsServedToTheEndAndOneThatStopsIsReapedAfterTheWait) {
  startServer("replyqueuebytes\t4096\nreplywait\t1\n");
  EXPECT_EQ(replyQueueBytes(), 4096);
  // Sixty clients with long declared texts: the client list is some 58 KiB,
  // fourteen times the queue's limit, and taking it at 20 ms a piece lasts
  // longer than the reply wait.
  std::vector<std::unique_ptr<mrqsrv_test::RawClient>> clients;
  for (int i = 0; i < 60; ++i) {
    auto c = std::make_unique<mrqsrv_test::RawClient>(server->serverId());
    const int32_t type = mrqsrv_test::RawClient::connectType(getpid());
    ASSERT_EQ(c->send(c->requestQueue, mrqsrv_test::message(type, SV_SERVER_OBJECT, SvMessage::Connect, longConnectBody())), 0);
    ASSERT_TRUE(c->receive(type, c->lastReply));
    ASSERT_GT(c->lastReply.value, 0) << "client " << i;
    c->id = c->lastReply.value;
    clients.push_back(std::move(c));
  }
  // Others are served all the while: a library client asks again and again.
  Signal done;
  const pid_t other = startClient(TestEnv::kUid, TestEnv::kGid, [&] {
    DbConnection *c = connect();
    if (c == nullptr || c->status() != 0) return 1;
    int asked = 0;
    for (;;) {
      pollfd p{done.fd[0], POLLIN, 0};
      if (poll(&p, 1, 0) == 1) break;
      const int64_t t0 = nowMs();
      (*c)(SvMessage::GetInfo) << int32_t{16};
      if (c->execute() != 0) return 2;
      if (nowMs() - t0 > 5000) return 3;
      ++asked;
      usleep(5 * 1000);
    }
    return asked > 0 ? 0 : 4;
  });

  mrqsrv_test::RawClient &slow = *clients[0];
  const int64_t t0 = nowMs();
  const int pieces = takeSlowly(slow, -1);
  EXPECT_GT(pieces, 4 * 4096 / 1020) << "several times the queue's limit";
  EXPECT_GT(nowMs() - t0, 1000) << "longer than the reply wait";
  mrqsrv_test::Reply r;
  ASSERT_EQ(slow.request(SvMessage::GetInfo, {16}), 0);
  ASSERT_TRUE(slow.receive(r));
  EXPECT_EQ(r.code, 0) << "the slow reader was never reaped";

  mrqsrv_test::RawClient &stopper = *clients[1];
  EXPECT_EQ(takeSlowly(stopper, 3), 3);
  usleep(3000 * 1000);  // past the wait: it is reaped, its pieces drained
  ASSERT_EQ(stopper.request(SvMessage::GetInfo, {16}), 0);
  ASSERT_TRUE(stopper.receive(r));
  EXPECT_EQ(r.code, kZombieClient);
  EXPECT_EQ(r.body, std::vector<int32_t>{stopper.id});

  ASSERT_TRUE(done.give());
  EXPECT_EQ(awaitClient(other, 30), 0);
}
