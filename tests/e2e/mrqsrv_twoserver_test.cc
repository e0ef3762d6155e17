// End-to-end: one transaction across two real mrqsrv processes, "alpha"
// (the participant) and "beta" (the leader: its name compares greatest),
// driven step by step in the client library's order by raw clients:
// ReadyToEnd to alpha, then to beta, then EndTransact to alpha, then to
// beta. Each case kills a process at one point and shows that both servers
// settle on one outcome, the one the client was told when it was told one;
// meanwhile a participant's prepared records stay locked against others.
// The random-kill run (transfers across both, either server killed at
// random, and aimed at the windows where a transfer stands prepared or
// decided) has long forms for scripts/reliability: ZEL_TWOSERVER_KILLS (4),
// ZEL_TWOSERVER_CLIENTS (3), ZEL_TWOSERVER_PAUSE_MS (the longest pause
// between kills, 1500), ZEL_FAULT_SEED.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <thread>

#include "e2e/mrqsrv_env.h"
#include "mrqsrv/catalog_testutil.h"
#include "mrqsrv/twophase.h"

namespace {

using namespace mrqsrv_test;

constexpr int16_t kNoPrivilege = 3, kLocked = 4, kCantConvertTable = 16, kInvalidData = 35;
constexpr int32_t kEqual = 1 << 7;
constexpr int32_t kLockNoWait = (1 << 7) | 1 | 2;

std::vector<int32_t> account(const std::string &name, const char *balance) {
  return join({stringWords(name), numWords(balance)});
}

// A client of one server with the table Acct (name char 10, bal number 5,
// index 0 unique on name) in schema "bank".
struct Peer : MrqsrvPeer {
  using MrqsrvPeer::MrqsrvPeer;
  int32_t acct(bool create) {
    if (create) {
      const int32_t s = createSchema("bank");
      const int32_t t = ask(s, SvMessage::Attach, tableCreate("Acct", {{"name", 1, 10}, {"bal", 0, 5}})).value;
      EXPECT_EQ(ask(t, SvMessage::Create, indexCreate("byname", 0x12, {{0, 1, 0, 0}})).value, 0);
      return t;
    }
    return attach(open("bank").value, "Acct").value;
  }
  // The record of name as others see it (the fields), empty when none.
  std::vector<int32_t> read(int32_t t, const std::string &name) {
    Reply r = ask(t, SvMessage::GetRecord, join({{0, kEqual, -1, 0, 0}, stringWords(name)}));
    if (r.value < 0) return {};
    return std::vector<int32_t>(r.body.begin() + 3, r.body.end());
  }
  // A lock of the record without waiting, in a transaction of its own:
  // its answer's code.
  int16_t tryLock(int32_t t, const std::string &name) {
    begin();
    const int16_t code = ask(t, SvMessage::GetRecord, join({{0, kLockNoWait, 0, 0, 0}, stringWords(name)})).code;
    ask(SV_SERVER_OBJECT, SvMessage::AbortTransact, {});
    return code;
  }
  std::vector<int32_t> begin() {
    Reply r = ask(SV_SERVER_OBJECT, SvMessage::BegTransact, {0});
    EXPECT_EQ(r.code, 0);
    return r.body;  // the stamp
  }
  Reply readyToEnd(const std::string &leader, const std::vector<int32_t> &stamp) {
    return ask(SV_SERVER_OBJECT, SvMessage::ReadyToEnd, join({stringWords(leader), {2}, stamp}));
  }
  Reply endTransact(int32_t commit) { return ask(SV_SERVER_OBJECT, SvMessage::EndTransact, {commit}); }
  // A request between servers, as an administrator sends it.
  Reply peerRequest(int32_t kind, const std::vector<int32_t> &stamp, int32_t uid, const std::string &name = {}) {
    std::vector<int32_t> w = join({{kind}, stamp, {uid}});
    if (kind == twophase::kConfirm) w = join({w, stringWords(name)});
    return ask(SV_SERVER_OBJECT, SvMessage::EndTransact, w);
  }
  // In the transaction: bal of "acc" set, and the new record "new".
  void change(int32_t t, const char *balance, const std::string &added) {
    tell(t, SvMessage::UpdateRecord, join({{1}, stringWords("acc"), {1, 0}, numWords(balance), {-1}}));
    tell(t, SvMessage::AddRecord, join({{1}, account(added, "1")}));
  }
};

// Polls until check holds or a minute passes.
bool eventually(const std::function<bool()> &check) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

class MrqsrvTwoServerE2E : public ::testing::Test {
 protected:
  static constexpr const char *kSettings = "lockwait\t3\npendlocknotiftime\t1\ntranstimeout\t8\n";
  void SetUp() override {
    if (!TestEnv::available()) GTEST_SKIP() << "needs root and a private mount namespace";
    env = std::make_unique<TestEnv>();
    ASSERT_TRUE(env->ok());
    alpha = std::make_unique<MrqsrvProcess>(*env, "alpha", env->ipcBase() + 3, kSettings);
    beta = std::make_unique<MrqsrvProcess>(*env, "beta", env->ipcBase() + 4, kSettings);
    ASSERT_TRUE(alpha->start());
    ASSERT_TRUE(beta->start());
    auto a = connect(*alpha), b = connect(*beta);
    ta0 = a->acct(true);
    tb0 = b->acct(true);
    a->tell(ta0, SvMessage::AddRecord, join({{1}, account("acc", "100")}));
    b->tell(tb0, SvMessage::AddRecord, join({{1}, account("acc", "100")}));
    ASSERT_EQ(a->read(ta0, "acc"), account("acc", "100"));
    ASSERT_EQ(b->read(tb0, "acc"), account("acc", "100"));
  }
  void TearDown() override {
    alpha.reset();
    beta.reset();
    env.reset();
  }
  std::unique_ptr<Peer> connect(MrqsrvProcess &p) {
    auto peer = std::make_unique<Peer>(p.serverId());
    EXPECT_TRUE(peer->connect());
    return peer;
  }
  // The client's transaction on both servers up to both ReadyToEnd (each
  // answered 0): 70 on alpha and 130 on beta, and a new record "t1" on each.
  struct Client {
    std::unique_ptr<Peer> a, b;
    int32_t ta = 0, tb = 0;
    std::vector<int32_t> stampB;
  };
  Client prepareBoth() {
    Client c;
    c.a = connect(*alpha);
    c.b = connect(*beta);
    c.ta = c.a->acct(false);
    c.tb = c.b->acct(false);
    c.a->begin();
    c.stampB = c.b->begin();
    c.a->change(c.ta, "70", "t1");
    c.b->change(c.tb, "130", "t1");
    EXPECT_EQ(c.a->readyToEnd("beta", c.stampB).code, 0);
    EXPECT_EQ(c.b->readyToEnd("beta", c.stampB).code, 0);
    return c;
  }
  // Whether both servers hold the transaction's changes (true) or neither
  // (false); fails on a half-applied one.
  void expectBoth(bool committed) {
    auto a = connect(*alpha), b = connect(*beta);
    const int32_t ta = a->acct(false), tb = b->acct(false);
    EXPECT_EQ(a->read(ta, "acc"), account("acc", committed ? "70" : "100"));
    EXPECT_EQ(b->read(tb, "acc"), account("acc", committed ? "130" : "100"));
    EXPECT_EQ(a->read(ta, "t1").empty(), !committed);
    EXPECT_EQ(b->read(tb, "t1").empty(), !committed);
  }
  // Waits until alpha's prepared records are free again (its set ended).
  bool alphaSettles() {
    return eventually([&] {
      auto a = connect(*alpha);
      return a->tryLock(a->acct(false), "acc") == 0;
    });
  }
  // While alpha's set is prepared: others read the old values and can
  // neither lock its records nor add its keys.
  void expectAlphaHeld() {
    auto o = connect(*alpha);
    const int32_t t = o->acct(false);
    EXPECT_EQ(o->read(t, "acc"), account("acc", "100"));
    EXPECT_EQ(o->tryLock(t, "acc"), kLocked);
    EXPECT_EQ(o->ask(t, SvMessage::AddRecordTest, account("t1", "5")).value, -1) << "its key is held";
  }

  std::unique_ptr<TestEnv> env;
  std::unique_ptr<MrqsrvProcess> alpha, beta;
  int32_t ta0 = 0, tb0 = 0;
};

}  // namespace

TEST_F(MrqsrvTwoServerE2E, BothCommitInTheLibrarysOrder) {
  Client c = prepareBoth();
  EXPECT_EQ(c.a->endTransact(1).code, 0);
  EXPECT_EQ(c.b->endTransact(1).code, 0);
  expectBoth(true);
  // The leader forgets its decision once the participant confirmed: a
  // question then reads as rolled back (presumed abort), never refused.
  auto admin = connect(*beta);
  EXPECT_TRUE(eventually([&] { return admin->peerRequest(twophase::kAsk, c.stampB, 0).value == twophase::kRolledBack; }));
}

TEST_F(MrqsrvTwoServerE2E, AParticipantKilledBeforeItsEndTransactEndsRolledBackWithTheLeader) {
  Client c = prepareBoth();
  alpha->kill9();
  ASSERT_TRUE(alpha->start());
  // Restarted, alpha holds its prepared set and asks beta, which has not
  // decided: it stays prepared and locked.
  expectAlphaHeld();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  expectAlphaHeld();
  // The client, told failure, begins anew on beta: beta's set rolls back,
  // and alpha follows it.
  c.b->begin();
  EXPECT_TRUE(alphaSettles());
  expectBoth(false);
}

TEST_F(MrqsrvTwoServerE2E, ALeaderKilledAfterItsReadyToEndEndsRolledBack) {
  Client c = prepareBoth();
  beta->kill9();
  // The leader does not answer: the client is told the outcome is in doubt
  // (after "lockwait"), and alpha stays prepared.
  Reply r = c.a->endTransact(1);
  EXPECT_EQ(r.value, -1);
  EXPECT_EQ(r.code, kCantConvertTable);
  expectAlphaHeld();
  ASSERT_TRUE(beta->start());
  // Back without the set (a leader keeps it in memory only): rolled back.
  EXPECT_TRUE(alphaSettles());
  expectBoth(false);
}

TEST_F(MrqsrvTwoServerE2E, AParticipantRestartedWhileTheLeaderIsDownFollowsItOnceBack) {
  Client c = prepareBoth();
  // beta commits (as at alpha's request) and both go down before alpha
  // learns it.
  auto admin = connect(*beta);
  EXPECT_EQ(admin->peerRequest(twophase::kDecide, c.stampB, 0).value, twophase::kCommitted);
  beta->kill9();
  alpha->kill9();
  ASSERT_TRUE(alpha->start());
  expectAlphaHeld();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  expectAlphaHeld();
  ASSERT_TRUE(beta->start());
  EXPECT_TRUE(alphaSettles());
  expectBoth(true);
}

TEST_F(MrqsrvTwoServerE2E, AClientKilledAfterTheParticipantsEndTransactLeavesBothCommitted) {
  const int32_t a = alpha->serverId(), b = beta->serverId();
  pid_t doomed = startHeldClient(0, 0, [a, b] {
    Peer pa(a), pb(b);
    if (!pa.connect() || !pb.connect()) return 1;
    const int32_t ta = pa.acct(false), tb = pb.acct(false);
    pa.begin();
    const std::vector<int32_t> stamp = pb.begin();
    pa.change(ta, "70", "t1");
    pb.change(tb, "130", "t1");
    if (pa.readyToEnd("beta", stamp).code != 0 || pb.readyToEnd("beta", stamp).code != 0) return 2;
    return pa.endTransact(1).code == 0 ? 0 : 3;
  });
  ASSERT_GT(doomed, 0);
  kill(doomed, SIGKILL);
  awaitClient(doomed, 10);
  expectBoth(true);
}

TEST_F(MrqsrvTwoServerE2E, ALeaderKilledAfterCommittingBeforeItAnswersLeavesTheClientInDoubt) {
  Client c = prepareBoth();
  // beta commits at a participant's request and dies before the answer
  // reaches alpha.
  auto admin = connect(*beta);
  EXPECT_EQ(admin->peerRequest(twophase::kDecide, c.stampB, 0).value, twophase::kCommitted);
  beta->kill9();
  Reply r = c.a->endTransact(1);
  EXPECT_EQ(r.value, -1) << "told failure although beta committed: the in-doubt case";
  EXPECT_EQ(r.code, kCantConvertTable);
  expectAlphaHeld();
  ASSERT_TRUE(beta->start());
  EXPECT_TRUE(alphaSettles());
  expectBoth(true);
}

TEST_F(MrqsrvTwoServerE2E, TheLeaderKeepsItsDecisionUntilTheParticipantConfirms) {
  Client c = prepareBoth();
  auto admin = connect(*beta);
  EXPECT_EQ(admin->peerRequest(twophase::kDecide, c.stampB, 0).value, twophase::kCommitted);
  // The client's own EndTransact then answers 0: committed already.
  EXPECT_EQ(c.b->endTransact(1).code, 0);
  // alpha is down (as if killed after its commit, before its confirmation
  // reached beta); beta keeps the decision across its own restart.
  alpha->kill9();
  beta->kill9();
  ASSERT_TRUE(beta->start());
  admin = connect(*beta);
  EXPECT_EQ(admin->peerRequest(twophase::kAsk, c.stampB, 0).value, twophase::kCommitted);
  EXPECT_EQ(admin->peerRequest(twophase::kAsk, c.stampB, 0).value, twophase::kCommitted) << "asked again";
  // alpha comes back prepared, learns the outcome, commits and confirms:
  // then beta forgets.
  ASSERT_TRUE(alpha->start());
  EXPECT_TRUE(alphaSettles());
  expectBoth(true);
  EXPECT_TRUE(eventually([&] { return admin->peerRequest(twophase::kAsk, c.stampB, 0).value == twophase::kRolledBack; }));
}

TEST_F(MrqsrvTwoServerE2E, ForgedRequestsBetweenServersAreRefused) {
  Client c = prepareBoth();
  const int32_t b = beta->serverId();
  const std::vector<int32_t> stamp = c.stampB;
  // A user who is not an administrator.
  EXPECT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, [b, stamp] {
              Peer p(b);
              if (!p.connect()) return 1;
              Reply r = p.peerRequest(twophase::kDecide, stamp, 0);
              return r.value == -1 && r.code == kNoPrivilege ? 0 : 2;
            }),
            0);
  // An administrator naming another user's stamp.
  auto admin = connect(*beta);
  Reply r = admin->peerRequest(twophase::kDecide, stamp, static_cast<int32_t>(TestEnv::kUid));
  EXPECT_EQ(r.value, -1);
  EXPECT_EQ(r.code, kNoPrivilege);
  // Malformed: cut short, or an unknown form.
  EXPECT_EQ(admin->ask(SV_SERVER_OBJECT, SvMessage::EndTransact, {twophase::kDecide, stamp[0]}).code, 18);
  EXPECT_EQ(admin->ask(SV_SERVER_OBJECT, SvMessage::EndTransact, join({{9}, stamp, {0}})).code, 18);
  // None of it decided anything: the client still ends both as it wants.
  EXPECT_EQ(c.a->endTransact(0).code, 0);
  EXPECT_EQ(c.b->endTransact(0).code, 0);
  expectBoth(false);
}

// A stamp names a transaction across servers: a restart within the same
// second must not hand out the earlier run's stamps again.
TEST_F(MrqsrvTwoServerE2E, ARestartedServersStampsFollowTheEarlierRunsOnes) {
  const std::vector<int32_t> before = connect(*beta)->begin();
  beta->kill9();
  ASSERT_TRUE(beta->start());
  const std::vector<int32_t> after = connect(*beta)->begin();
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(after.size(), 2u);
  const auto order = [](const std::vector<int32_t> &t) {
    return std::make_pair(t[0], static_cast<uint32_t>(t[1]) >> 16);
  };
  EXPECT_GT(order(after), order(before));
}

TEST_F(MrqsrvTwoServerE2E, AReadyToEndNamingALeaderWithoutAServerFileIsRefused) {
  auto a = connect(*alpha);
  const int32_t t = a->acct(false);
  const std::vector<int32_t> stamp = a->begin();
  a->change(t, "70", "t1");
  Reply r = a->readyToEnd("nosuch", stamp);
  EXPECT_EQ(r.value, -1);
  EXPECT_EQ(r.code, kInvalidData);
  EXPECT_EQ(a->endTransact(0).code, 0);
  EXPECT_EQ(a->tryLock(t, "acc"), 0) << "nothing prepared, nothing held";
}

namespace {

int setting(const char *name, int fallback) {
  const char *v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

// One request of a transfer client and its answer; code -1 when the server
// did not answer in time (killed).
Reply call(Peer &p, int32_t object, SvMessage op, const std::vector<int32_t> &data) {
  Reply r;
  r.value = INT32_MIN;
  r.code = -1;
  if (p.raw.send(p.raw.requestQueue, message(p.raw.type(), object, op, data)) < 0) return r;
  if (!p.raw.receive(r, 10000)) r.code = -1;
  return r;
}

// Where a transfer client stands, posted in memory shared with the test so
// that kills can be aimed: prepared (both ReadyToEnd answered, no
// EndTransact sent), decided (alpha's EndTransact answered: the leader has
// committed, beta's EndTransact not yet answered), or elsewhere.
enum Phase : int32_t { kElsewhere = 0, kPrepared = 1, kDecided = 2 };
constexpr int kMaxTransferClients = 64;
struct PhaseBoard {
  std::atomic<int32_t> phase[kMaxTransferClients];
};
// A client stays in each window this long, so that an aimed kill can meet it.
constexpr useconds_t kWindowHoldMicros = 5000;

// Transfers of client `me` for ever, each a new connection to both servers
// in the library's order: "x<me>-<i>" added on both in one transaction.
// Each attempt is written to log before it starts, and each that both
// EndTransacts acknowledged after; the client's phase goes to `phase`.
int transfers(int32_t alphaId, int32_t betaId, int me, const std::string &log, std::atomic<int32_t> *phase) {
  std::ofstream out(log, std::ios::app);
  for (int i = 0;; ++i) {
    out << "attempt " << i << std::endl;
    Peer a(alphaId), b(betaId);
    if (!a.raw.ok() || !b.raw.ok() || a.raw.connect() <= 0 || b.raw.connect() <= 0) {
      usleep(50000);
      continue;
    }
    const auto done = [&] {
      a.raw.request(SvMessage::Disconnect, {});
      b.raw.request(SvMessage::Disconnect, {});
    };
    const int32_t sa = call(a, SV_SERVER_OBJECT, SvMessage::Attach, join({{16, 1, 0}, stringWords("bank")})).value;
    const int32_t sb = call(b, SV_SERVER_OBJECT, SvMessage::Attach, join({{16, 1, 0}, stringWords("bank")})).value;
    const int32_t ta = sa > 0 ? call(a, sa, SvMessage::Attach, join({{32, 1, 0}, stringWords("Acct"), {0}})).value : -1;
    const int32_t tb = sb > 0 ? call(b, sb, SvMessage::Attach, join({{32, 1, 0}, stringWords("Acct"), {0}})).value : -1;
    Reply begA = call(a, SV_SERVER_OBJECT, SvMessage::BegTransact, {0});
    Reply begB = call(b, SV_SERVER_OBJECT, SvMessage::BegTransact, {0});
    if (ta <= 0 || tb <= 0 || begA.code != 0 || begB.code != 0) {
      done();
      continue;
    }
    const std::string key = "x" + std::to_string(me) + "-" + std::to_string(i);
    a.raw.send(a.raw.requestQueue, message(a.raw.type(), ta, SvMessage::AddRecord, join({{1}, account(key, "1")})));
    b.raw.send(b.raw.requestQueue, message(b.raw.type(), tb, SvMessage::AddRecord, join({{1}, account(key, "1")})));
    const std::vector<int32_t> ready = join({stringWords("beta"), {2}, begB.body});
    bool ok = call(a, SV_SERVER_OBJECT, SvMessage::ReadyToEnd, ready).code == 0 &&
              call(b, SV_SERVER_OBJECT, SvMessage::ReadyToEnd, ready).code == 0;
    if (ok) {
      phase->store(kPrepared);
      usleep(kWindowHoldMicros);
      ok = call(a, SV_SERVER_OBJECT, SvMessage::EndTransact, {1}).code == 0;
    }
    if (ok) {
      phase->store(kDecided);
      usleep(kWindowHoldMicros);
      ok = call(b, SV_SERVER_OBJECT, SvMessage::EndTransact, {1}).code == 0;
    }
    phase->store(kElsewhere);
    if (ok) out << "ack " << i << std::endl;
    done();
  }
}

}  // namespace

TEST_F(MrqsrvTwoServerE2E, TransfersAcrossBothSurviveRandomKillsOfEither) {
  const int kills = setting("ZEL_TWOSERVER_KILLS", 4);
  const int clients = setting("ZEL_TWOSERVER_CLIENTS", 3);
  const int maxPause = std::max(100, setting("ZEL_TWOSERVER_PAUSE_MS", 1500));
  std::mt19937 rng(static_cast<uint32_t>(setting("ZEL_FAULT_SEED", static_cast<int>(getpid()))));
  ASSERT_LE(clients, kMaxTransferClients);
  const int32_t a = alpha->serverId(), b = beta->serverId();
  void *shared = mmap(nullptr, sizeof(PhaseBoard), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  PhaseBoard *board = new (shared) PhaseBoard{};
  std::vector<pid_t> pids;
  std::vector<std::string> logs;
  for (int me = 0; me < clients; ++me) {
    logs.push_back(env->root() + "/transfers-" + std::to_string(me));
    const std::string log = logs.back();
    std::atomic<int32_t> *phase = &board->phase[me];
    pids.push_back(startClient(0, 0, [a, b, me, log, phase] { return transfers(a, b, me, log, phase); }));
  }
  // Whether some client stands in phase p now.
  const auto anyIn = [&](int32_t p) {
    for (int me = 0; me < clients; ++me)
      if (board->phase[me].load() == p) return true;
    return false;
  };
  // Kill k is aimed by k % 3: anywhere (after a random pause), at the
  // prepared window, at the decided window (the first moment, after a
  // random pause, that some client stands in it; at most a minute).
  int killedAlpha = 0, killedBeta = 0;
  int aimed[3] = {}, hitPrepared = 0, hitDecided = 0, aimedHits[3] = {};
  for (int k = 0; k < kills; ++k) {
    const int aim = k % 3;
    ++aimed[aim];
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + static_cast<int>(rng() % maxPause)));
    const int32_t window = aim == 1 ? kPrepared : kDecided;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (aim != 0 && !anyIn(window) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    MrqsrvProcess &victim = rng() % 2 == 0 ? *alpha : *beta;
    const bool prepared = anyIn(kPrepared), decided = anyIn(kDecided);
    victim.kill9();
    hitPrepared += prepared ? 1 : 0;
    hitDecided += decided ? 1 : 0;
    if (aim != 0 && (aim == 1 ? prepared : decided)) ++aimedHits[aim];
    (&victim == alpha.get() ? killedAlpha : killedBeta)++;
    ASSERT_TRUE(victim.start()) << "restart " << k;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200 + static_cast<int>(rng() % maxPause)));
  for (pid_t p : pids) kill(p, SIGKILL);
  for (pid_t p : pids) awaitClient(p, 10);
  // Both settle: alpha holds no prepared set any more (a holder is listed
  // with pid 0).
  const auto settleStart = std::chrono::steady_clock::now();
  EXPECT_TRUE(eventually([&] {
    auto q = connect(*alpha);
    const std::vector<int32_t> listed = listedPids(q->raw);
    return !listed.empty() && std::count(listed.begin(), listed.end(), 0) == 0;
  }));
  const double settleSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - settleStart).count();
  auto qa = connect(*alpha), qb = connect(*beta);
  const int32_t ta = qa->acct(false), tb = qb->acct(false);
  int attempts = 0, committed = 0, rolledBack = 0, half = 0, lost = 0, acked = 0;
  for (int me = 0; me < clients; ++me) {
    std::ifstream in(logs[me]);
    std::string what;
    int i = 0, top = -1;
    std::set<int> acks;
    while (in >> what >> i) {
      if (what == "attempt") top = std::max(top, i);
      if (what == "ack") acks.insert(i);
    }
    for (int j = 0; j <= top; ++j) {
      const std::string key = "x" + std::to_string(me) + "-" + std::to_string(j);
      const bool inA = !qa->read(ta, key).empty(), inB = !qb->read(tb, key).empty();
      ++attempts;
      if (inA != inB) {
        ++half;
        ADD_FAILURE() << "violation: " << key << " on " << (inA ? "alpha" : "beta") << " only";
      }
      if (inA && inB) ++committed;
      if (!inA && !inB) ++rolledBack;
      if (acks.count(j)) {
        ++acked;
        if (!(inA && inB)) {
          ++lost;
          ADD_FAILURE() << "violation: acknowledged " << key << " not committed on both";
        }
      }
    }
  }
  std::printf("fault: two servers, %d kills (alpha %d, beta %d), %d clients: %d transfers tried, %d acknowledged, "
              "%d committed on both, %d rolled back on both, %d half-applied, %d acknowledged but lost; "
              "settled %.1f s after the last kill's clients ended\n",
              kills, killedAlpha, killedBeta, clients, attempts, acked, committed, rolledBack, half, lost,
              settleSeconds);
  std::printf("fault: two servers, kills aimed anywhere %d, at the prepared window %d (%d hit it), at the decided "
              "window %d (%d hit it); kills that met a transfer prepared %d, decided %d\n",
              aimed[0], aimed[1], aimedHits[1], aimed[2], aimedHits[2], hitPrepared, hitDecided);
  EXPECT_GT(acked, 0) << "some transfers went through";
  if (aimed[1] > 0) {
    EXPECT_GT(aimedHits[1], 0) << "no kill met the prepared window";
  }
  if (aimed[2] > 0) {
    EXPECT_GT(aimedHits[2], 0) << "no kill met the decided window";
  }
  munmap(shared, sizeof(PhaseBoard));
}
