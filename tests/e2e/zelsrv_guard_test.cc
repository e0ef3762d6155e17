// zelsrv's waits and guards: a SIGTERM stops it whatever it waits on, a
// client that went away ends it even while it waits on the database server,
// a connection has a time limit to log in, LOCK SCHEMA takes the right to
// alter the schema, and the refusals of LOCK TABLE, GRANT and RENAME name
// their cause and the schema. Every process is real: mrqsrv named "zelsrv"
// and zelsrv in launcher mode, over real sockets and IPC.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/zelsrv_fixture.h"

namespace {

using namespace std::chrono_literals;

// Every end below takes well under a second; a process still there after
// this many is one that would have waited for ever.
constexpr int kEndSeconds = 8;

class ZelsrvGuard : public ZelsrvFixture {
 protected:
  // The owner's schema "shop" with the table t, opened in u's session.
  bool ownersShop(User &u) {
    return open(u) && u.run("CREATE SCHEMA shop; USE shop; CREATE TABLE t (a int);") == "ok";
  }

  // A new client that opens "shop" (its USE refused while the schema is
  // locked) within the seconds: the holder of a lock that went away has
  // been reaped by the database server.
  bool opensShopWithin(int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
      User u;
      if (open(u) && u.run("USE shop;") == "ok") return true;
      std::this_thread::sleep_for(200ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

  // Sends the command's startRun of a statement that acts in it (a
  // definition) and does not wait for its answer: with the database server
  // stopped, zelsrv then waits on the IPC reply queue.
  static bool startRunUnanswered(User &u, const std::string &text) {
    if (u.zel.value(u.command, kCmdSet, texts({text})) != 0 || u.zel.value(u.command, kCmdParse) != 0) return false;
    RequestBody b;
    b.word(kCmdStartRun);
    if (!u.raw.send(u.command, kMethodOp, b)) return false;
    // Time for the request to reach the wait.
    std::this_thread::sleep_for(500ms);
    return true;
  }

  // The owner's zelsrv, holding the schema lock, waits for the answer to a
  // definition while the database server is paused; `end` is done to it
  // there. Its wait status (-1: it did not end).
  int endWhileWaiting(const std::function<void(User &)> &end) {
    User owner;
    if (!ownersShop(owner) || owner.run("LOCK SCHEMA shop;") != "ok") return -1;
    Paused paused(db->pid());
    if (!startRunUnanswered(owner, "CREATE TABLE x (a int);")) return -1;
    end(owner);
    return env->waitChild(owner.pid, kEndSeconds);
  }

  // The database server stopped (SIGSTOP) while the test looks at a zelsrv
  // waiting on it, and let go again on every path.
  struct Paused {
    explicit Paused(pid_t p) : pid(p) { kill(pid, SIGSTOP); }
    ~Paused() { kill(pid, SIGCONT); }
    pid_t pid;
  };
};

// An idle zelsrv waits on its client's socket; a SIGTERM must end it
// through the stop of an abnormal end: the exit code 15, a line in the
// failure log, and the database server reaps its client (the schema lock
// it held goes).
TEST_F(ZelsrvGuard, SigtermStopsAnIdleLoggedInServer) {
  const std::string adm = env->root() + "/orbalis/adm";
  ASSERT_EQ(mkdir(adm.c_str(), 0777), 0);
  ASSERT_EQ(chmod(adm.c_str(), 0777), 0);
  ScopedEnv pfa("PFA", "guard");
  User owner;
  ASSERT_TRUE(ownersShop(owner)) << owner.error();
  ASSERT_EQ(owner.run("LOCK SCHEMA shop;"), "ok") << owner.error();
  ASSERT_EQ(kill(owner.pid, SIGTERM), 0);
  const int status = env->waitChild(owner.pid, kEndSeconds);
  EXPECT_TRUE(exitedWith(status, 15)) << describeStatus(status);
  std::ifstream log(adm + "/guard.pfa");
  std::stringstream lines;
  lines << log.rdbuf();
  EXPECT_NE(lines.str().find("\t" + std::to_string(owner.pid) + "\t"), std::string::npos) << lines.str();
  EXPECT_TRUE(owner.raw.closesWithoutReply(2000));
  EXPECT_TRUE(opensShopWithin(15));
}

// The same while zelsrv waits for the database server's reply.
TEST_F(ZelsrvGuard, SigtermStopsAServerWaitingOnTheDatabaseServer) {
  const int status = endWhileWaiting([](User &u) { ASSERT_EQ(kill(u.pid, SIGTERM), 0); });
  EXPECT_TRUE(exitedWith(status, 15)) << describeStatus(status);
  EXPECT_TRUE(opensShopWithin(15));
}

// A client that closes its socket while its request waits on the database
// server: zelsrv ends at once rather than when (if ever) the answer comes,
// and its client slot on the database server is freed.
TEST_F(ZelsrvGuard, AServerWhoseClientClosedEndsWhileWaitingOnTheDatabaseServer) {
  const int status = endWhileWaiting([](User &u) { u.raw.close(); });
  EXPECT_TRUE(exitedNonZero(status)) << describeStatus(status);
  EXPECT_TRUE(opensShopWithin(15));
}

// A connection has "login-time" seconds to log in, whatever it sends
// meanwhile; the process then ends before anything of the client's is
// served. A login in time lifts the limit.
TEST_F(ZelsrvGuard, AConnectionThatDoesNotLogInInTimeIsEnded) {
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;  // sent after the handshake
    bool failedLogin;            // a refused connect first
  };
  const std::vector<Case> cases = {
      {"nothing", {}, false},
      {"half a header", {12, 0, 0, 0, 0, 0}, false},
      {"a refused login, then nothing", {}, true},
  };
  struct Started {
    pid_t pid;
    RawClient raw;
  };
  std::vector<Started> started(cases.size());
  // All at once: each ends only after its limit.
  for (size_t i = 0; i < cases.size(); ++i) {
    started[i].pid = zel->startLauncher({"-l", "2"});
    ASSERT_GT(started[i].pid, 0) << cases[i].what;
    RawClient &raw = started[i].raw;
    ASSERT_TRUE(raw.connectUnix(started[i].pid) && raw.handshake(false)) << cases[i].what;
    if (cases[i].failedLogin) {
      LoginRequest l;
      l.password = "wrong";
      ASSERT_TRUE(raw.send(kServerObject, kConnectOp, connectBody(l)));
      std::optional<Reply> r = raw.receive();
      ASSERT_TRUE(r && r->value == -1) << cases[i].what;
    }
    if (!cases[i].bytes.empty()) {
      ASSERT_TRUE(raw.sendBytes(cases[i].bytes.data(), cases[i].bytes.size()));
    }
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(started[i].raw.closesWithoutReply(kEndSeconds * 1000)) << cases[i].what;
    const int status = env->waitChild(started[i].pid, kEndSeconds);
    EXPECT_TRUE(exitedNonZero(status)) << cases[i].what << ": " << describeStatus(status);
  }

  User in;
  ASSERT_TRUE(login(in.raw, TestEnv::kUser, {"-l", "1"}, &in.pid));
  std::this_thread::sleep_for(2500ms);
  in.session = in.zel.session();
  EXPECT_NE(in.session, -1) << "a logged-in connection outlives the login limit";
}

// Anyone who may use a schema could lock it and keep its owner out for the
// length of his session; the lock takes the right to alter the schema.
TEST_F(ZelsrvGuard, LockSchemaTakesTheRightToAlterTheSchema) {
  User owner;
  ASSERT_TRUE(ownersShop(owner)) << owner.error();
  User other;
  ASSERT_TRUE(open(other, TestEnv::kSecondUser));
  ASSERT_EQ(other.run("USE shop;"), "ok") << other.error();
  EXPECT_EQ(other.run("LOCK SCHEMA shop;"), "startRun -1");
  EXPECT_EQ(other.error(),
            "(ER_LOCK_PERM): The schema shop may be locked by its owner zeltest or a holder of its ALTER right only.");
  // The owner is not shut out: his open session changes the schema, a new
  // one opens it.
  EXPECT_EQ(owner.run("CREATE TABLE u (a int);"), "ok") << owner.error();
  User again;
  ASSERT_TRUE(open(again));
  EXPECT_EQ(again.run("USE shop;"), "ok") << again.error();

  ASSERT_EQ(owner.run("GRANT ALTER ON SCHEMA shop TO zelother;"), "ok") << owner.error();
  User altering;
  ASSERT_TRUE(open(altering, TestEnv::kSecondUser));
  ASSERT_EQ(altering.run("USE shop;"), "ok") << altering.error();
  EXPECT_EQ(altering.run("LOCK SCHEMA shop; UNLOCK SCHEMA shop;"), "ok") << altering.error();
  EXPECT_EQ(owner.run("LOCK SCHEMA shop; UNLOCK SCHEMA shop;"), "ok") << owner.error();
}

// A refusal names its cause and the schema itself, also when the statement
// named the table without its schema.
TEST_F(ZelsrvGuard, RefusalsNameTheCauseAndTheSchema) {
  User owner;
  ASSERT_TRUE(ownersShop(owner)) << owner.error();
  User other;
  ASSERT_TRUE(open(other, TestEnv::kSecondUser));
  ASSERT_EQ(other.run("USE shop;"), "ok") << other.error();
  EXPECT_NE(other.run("GRANT SELECT ON t TO PUBLIC;"), "ok");
  EXPECT_EQ(other.error(),
            "(ER_NO_PERM): GRANT on shop::t is refused: only its owner zeltest or a holder of the right may grant it.");
  EXPECT_EQ(other.run("RENAME TABLE t TO v;"), "startRun -1");
  EXPECT_EQ(other.error(), "(ER_ALTER_PERM): The schema shop may be altered by its owner zeltest only.");
  EXPECT_EQ(other.run("LOCK TABLE t IN EXCLUSIVE MODE;"), "startRun -1");
  const std::string refused = other.error();
  EXPECT_EQ(refused.rfind("(ER_TAB_LOCK_FAIL): The table t cannot be locked: ", 0), 0u) << refused;
}

}  // namespace
