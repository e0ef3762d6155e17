// What one user may not take from others, through zelsrv and its database
// server with separate accounts: the server file stays readable whatever
// the schemas, replies go to a queue of the client's own, a request under
// another process's client id is refused, a revoke made in one session stays
// revoked whatever an older session of the owner sends later, and one user
// has no more than its share of the server's clients.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dbconn/configfile.h"
#include "dbconn/dbconnection.h"
#include "dbconn/ipcconnection.h"
#include "e2e/dbm_client.h"
#include "e2e/zelsrv_fixture.h"
#include "mrqsrv/catalog_testutil.h"

namespace {

using namespace std::chrono_literals;
using mrqsrv_test::join;
using mrqsrv_test::stringWords;

constexpr int32_t kServer = SV_SERVER_OBJECT;

// A queue of /proc/sysvipc/msg: id, key, mode, owner, last receiver.
struct QueueRow {
  int key = 0;
  int id = -1;
  int mode = 0;
  uid_t uid = 0;
  pid_t lrpid = 0;
};
std::vector<QueueRow> queues() {
  std::vector<QueueRow> rows;
  std::ifstream in("/proc/sysvipc/msg");
  std::string line;
  std::getline(in, line);  // the titles
  while (std::getline(in, line)) {
    std::istringstream f(line);
    QueueRow r;
    long long key, cbytes, qnum, lspid;
    if (f >> key >> r.id >> std::oct >> r.mode >> std::dec >> cbytes >> qnum >> lspid >> r.lrpid >> r.uid) {
      r.key = static_cast<int>(key);
      rows.push_back(r);
    }
  }
  return rows;
}
// The queues of no key that process pid received from last (a client's own
// queue after its connect).
std::vector<QueueRow> ownQueuesOf(pid_t pid) {
  std::vector<QueueRow> mine;
  for (const QueueRow &r : queues())
    if (r.key == 0 && r.lrpid == pid) mine.push_back(r);
  return mine;
}

class ZelsrvSecure : public ZelsrvFixture {
 protected:
  // A database-server client of the test process (root): its own raw
  // client, on the shared reply queue as the IPC connection's peers speak.
  MrqsrvPeer peer() { return MrqsrvPeer(db->serverId()); }
};

// Session A grants SELECT to zelother; session C of the same owner revokes
// it; A, whose cached list still holds the grant, grants SELECT to a third
// user: zelother stays refused, the third user holds his grant.
TEST_F(ZelsrvSecure, ARevokeInOneSessionOutlivesAnOlderSessionsGrant) {
  User a;
  ASSERT_TRUE(open(a));
  ASSERT_EQ(a.run("CREATE SCHEMA shop; USE shop; CREATE TABLE t (a int); INSERT INTO t VALUES (7);"), "ok")
      << a.error();
  ASSERT_EQ(a.run("GRANT SELECT ON t TO zelother;"), "ok") << a.error();
  User b;
  ASSERT_TRUE(open(b, TestEnv::kSecondUser));
  ASSERT_EQ(b.run("USE shop;"), "ok") << b.error();
  ASSERT_EQ(b.run("SELECT a FROM t;"), "ok") << b.error();

  User c;
  ASSERT_TRUE(open(c));
  ASSERT_EQ(c.run("USE shop; REVOKE SELECT ON t FROM zelother;"), "ok") << c.error();
  EXPECT_NE(b.run("SELECT a FROM t;"), "ok");

  ASSERT_EQ(a.run("GRANT SELECT ON t TO zellocked;"), "ok") << a.error();
  EXPECT_NE(b.run("SELECT a FROM t;"), "ok") << "the revoke was undone";
  User fresh;
  ASSERT_TRUE(open(fresh, TestEnv::kSecondUser));
  ASSERT_EQ(fresh.run("USE shop;"), "ok") << fresh.error();
  EXPECT_NE(fresh.run("SELECT a FROM t;"), "ok") << "the revoke was undone";
  EXPECT_EQ(fresh.error().rfind("(ER_", 0), 0u) << fresh.error();
}

// A library client's replies, the answer of its connect included, come on a
// queue of its own that no other user reads; its id never shows on the
// shared reply queue; the queue goes at its disconnect and, when the client
// ends without one, when the server reaps it.
TEST_F(ZelsrvSecure, ALibraryClientsRepliesComeOnAQueueOfItsOwn) {
  const int32_t id = db->serverId();
  dbm_e2e::Turn watching;
  // The other user watches the shared queue (copies, nothing taken) while
  // the client works, and tries the client's queue.
  const pid_t other = startClient(TestEnv::kSecondUid, TestEnv::kSecondGid, [&]() -> int {
    const int shared = msgget(IpcConnection::keyBase(id) + 'r', 0);
    if (shared < 0) return 2;
    watching.post();
    std::set<long> types;
    const auto until = std::chrono::steady_clock::now() + 3s;
    IpcQueueMessage m;
    while (std::chrono::steady_clock::now() < until)
      for (long i = 0; msgrcv(shared, &m, sizeof m.text, i, IPC_NOWAIT | MSG_NOERROR | 040000) >= 0; ++i)
        types.insert(m.mtype);
    for (long t : types)
      if (((t - 1) & 0x40000000) == 0) return 3;  // a client's own type: its id is known
    // Every queue of no key owned by the fixture user refuses this user.
    for (const QueueRow &r : queues()) {
      if (r.key != 0 || r.uid != TestEnv::kUid) continue;
      if (msgrcv(r.id, &m, sizeof m.text, 0, IPC_NOWAIT | MSG_NOERROR | 040000) >= 0 || errno != EACCES) return 4;
      if (msgrcv(r.id, &m, sizeof m.text, 0, IPC_NOWAIT | MSG_NOERROR) >= 0 || errno != EACCES) return 5;
    }
    return 0;
  });
  ASSERT_TRUE(watching.wait(20));
  // Each client tells the id of its queue.
  int told[2];
  ASSERT_EQ(pipe2(told, O_NONBLOCK), 0);  // a client that failed told nothing
  const auto tell = [&](int queue) { return write(told[1], &queue, sizeof queue) == sizeof queue; };
  const auto queueTold = [&] {
    int queue = -1;
    return read(told[0], &queue, sizeof queue) == sizeof queue ? queue : -1;
  };
  const auto exists = [](int queue) {
    msqid_ds ds;
    return msgctl(queue, IPC_STAT, &ds) == 0;
  };
  const int client = runClient(TestEnv::kUid, TestEnv::kGid, [&]() -> int {
    DbConnection *c = DbConnection::findIpc(id, "zelsrv", true, false, DbConnection::abortOnError);
    REQUIRE(c != nullptr && c->status() != -1);
    const std::vector<QueueRow> own = ownQueuesOf(getpid());
    REQUIRE(own.size() == 1);
    REQUIRE((own[0].mode & 0777) == 0600 && own[0].uid == TestEnv::kUid);
    REQUIRE(tell(own[0].id));
    for (int i = 0; i < 3000; ++i) {
      DbConnection &r = (*c)(SvMessage::GetInfo);
      r << int32_t{16};
      REQUIRE(static_cast<int32_t>(r) == 0);
    }
    DbConnection::dispose(c);
    REQUIRE(ownQueuesOf(getpid()).empty());
    return 0;
  });
  EXPECT_EQ(client, 0);
  EXPECT_EQ(awaitClient(other), 0) << "3: a client's id seen on the shared queue; 4, 5: its own queue readable";
  const int first = queueTold();
  ASSERT_GE(first, 0);
  EXPECT_FALSE(exists(first)) << "the queue outlives the disconnect";

  // A client that ends without a disconnect: the server removes its queue
  // when it reaps it.
  const int quit = runClient(TestEnv::kUid, TestEnv::kGid, [&]() -> int {
    DbConnection *c = DbConnection::findIpc(id, "zelsrv", true, false, DbConnection::abortOnError);
    REQUIRE(c != nullptr && c->status() != -1);
    const std::vector<QueueRow> own = ownQueuesOf(getpid());
    REQUIRE(own.size() == 1 && tell(own[0].id));
    _exit(0);
  });
  EXPECT_EQ(quit, 0);
  const int second = queueTold();
  ASSERT_GE(second, 0);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (exists(second) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(exists(second)) << "the queue of a client that ended is left behind";
  close(told[0]);
  close(told[1]);
}

// A process of another user that learnt a client's id (a peer on the shared
// reply queue shows it) and sends a request under it: nothing of it is
// served, and its own client is reaped.
TEST_F(ZelsrvSecure, ARequestUnderAnotherProcesssClientIdIsRefused) {
  MrqsrvPeer victim = peer();
  ASSERT_TRUE(victim.connect());
  const int32_t stolen = victim.raw.type();
  const int attacker = runClient(TestEnv::kSecondUid, TestEnv::kSecondGid, [&]() -> int {
    MrqsrvPeer own(db->serverId());
    REQUIRE(own.connect());
    mrqsrv_test::RawClient &r = own.raw;
    // As the victim (root): a schema created under its id.
    REQUIRE(r.send(r.requestQueue, mrqsrv_test::message(stolen, kServer, SvMessage::Attach,
                                                         join({{16, 0, 1}, stringWords("stolen"), stringWords("")}))) == 0);
    std::this_thread::sleep_for(1500ms);
    // Its own client is gone: its next request is refused as a zombie's.
    mrqsrv_test::Reply z = own.ask(kServer, SvMessage::GetInfo, {16});
    REQUIRE(z.value == -1 && z.code == 27);
    return 0;
  });
  EXPECT_EQ(attacker, 0);
  // The victim saw nothing of it and goes on; the schema does not exist.
  mrqsrv_test::Reply none;
  EXPECT_FALSE(victim.raw.receive(none, 200)) << "an answer to the forged request reached the victim";
  mrqsrv_test::Reply r = victim.ask(kServer, SvMessage::GetInfo, {1});
  ASSERT_EQ(r.code, 0);
  std::string names;
  for (int32_t w : r.body) names.append(reinterpret_cast<const char *>(&w), 4);
  EXPECT_EQ(names.find("stolen"), std::string::npos) << "the forged create was served";
}

// The server file's list of schemas never grows past what a line holds:
// the create that would pass it is refused with a text that says so, every
// user's session reads the file on, and a drop makes room again.
TEST_F(ZelsrvSecure, TheSchemaListStaysWithinWhatEveryReaderReads) {
  // 5,956 names of 10 characters: the list 8 characters short of its bound.
  MrqsrvPeer root = peer();
  ASSERT_TRUE(root.connect());
  ASSERT_EQ(root.ask(kServer, SvMessage::BegTransact, {0}).code, 0);
  const int32_t fill = (ConfigFile::MAX_SCHEMA_LIST - 8 + 1) / 11;
  for (int32_t i = 0; i < fill; ++i) {
    const int32_t s = root.createSchema("f" + std::to_string(100000000 + i));
    ASSERT_GT(s, 0) << i;
    ASSERT_EQ(root.ask(kServer, SvMessage::Detach, {s}).code, 0);
  }
  ASSERT_EQ(root.ask(kServer, SvMessage::EndTransact, {1}).code, 0);

  User owner;
  ASSERT_TRUE(open(owner));
  ASSERT_EQ(owner.run("CREATE SCHEMA shop; USE shop; CREATE TABLE t (a int);"), "ok") << owner.error();
  User other;
  ASSERT_TRUE(open(other, TestEnv::kSecondUser));
  EXPECT_EQ(other.run("CREATE SCHEMA theirstore;"), "startRun -1");
  EXPECT_EQ(other.error(), "(ER_SCH_CREATE): The schema theirstore cannot be created: the server file's list of "
                           "schemas would pass 65523 characters; drop a schema first.");
  ConfigFile file;
  ASSERT_TRUE(file.read("zelsrv", 'i')) << "the server file no longer reads";
  EXPECT_EQ(file.getNSchs(), fill + 1);
  User later;
  ASSERT_TRUE(open(later, TestEnv::kSecondUser));
  EXPECT_EQ(later.run("USE shop;"), "ok") << later.error();
  ASSERT_EQ(later.run("CLOSE shop;"), "ok") << later.error();

  ASSERT_EQ(owner.run("CLOSE shop; DROP SCHEMA shop;"), "ok") << owner.error();
  EXPECT_EQ(other.run("CREATE SCHEMA theirs;"), "ok") << other.error();
  ASSERT_TRUE(file.read("zelsrv", 'i'));
  EXPECT_TRUE(file.findSchema("theirs"));
}

// One user's clients take at most "clientsperuser" of the server's table:
// the one past it is refused with a text that says so, another user still
// comes in.
class ZelsrvShare : public ZelsrvSecure {
 protected:
  std::string serverSettings() const override { return "lockwait\t1\nclientsperuser\t3\n"; }
};

TEST_F(ZelsrvShare, OneUserHasNoMoreThanItsShareOfTheClients) {
  std::vector<std::unique_ptr<User>> sessions;
  std::string refused;
  for (int i = 0; i < 5 && refused.empty(); ++i) {
    sessions.push_back(std::make_unique<User>());
    User &u = *sessions.back();
    ASSERT_TRUE(open(u));
    const std::string r = u.run(i == 0 ? "CREATE SCHEMA shop; USE shop;" : "USE shop;");
    if (r != "ok") refused = u.error();
  }
  EXPECT_EQ(refused, "(ER_SRV_CLIENTS): The schema shop cannot be reached: the database server takes no more "
                     "clients (its bound of 3, for one user or in all, is reached); close a session or try again later.");
  User other;
  ASSERT_TRUE(open(other, TestEnv::kSecondUser));
  EXPECT_EQ(other.run("USE shop;"), "ok") << other.error();
  // A session that ends gives its place back.
  sessions.front()->raw.close();
  EXPECT_GE(env->waitChild(sessions.front()->pid, 8), 0);
  sessions.front().reset();
  const auto until = std::chrono::steady_clock::now() + 15s;
  bool in = false;
  while (!in && std::chrono::steady_clock::now() < until) {
    User again;
    in = open(again) && again.run("USE shop;") == "ok";
    if (!in) std::this_thread::sleep_for(300ms);
  }
  EXPECT_TRUE(in);
}

}  // namespace
