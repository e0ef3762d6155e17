// End-to-end: the database server under faults and load, with the checkable
// workload of fault_workload.h. mrqsrv killed with SIGKILL at random points
// (into the load and while it starts), restarted on the same directory and
// the database checked against every acknowledged commit; a data directory
// on a small tmpfs filling up (a clean refusal, then commits again once the
// tmpfs grows, without a restart); a small map filling up the same way (then
// a restart with a larger one); a server restarted on the full disk, where
// a multi-row delete commits; many clients, most of them connecting into
// the running load, none refused or reaped.
//
// Counts are settings (environment variables, which scripts/reliability
// sets for the long forms): ZEL_FAULT_KILLS (kill points, 200),
// ZEL_FAULT_CLIENTS (clients of the kill test, 4), ZEL_FAULT_PAUSE_MS (the
// longest pause into the load, 300), ZEL_FAULT_DIR (a directory to use
// instead of a tmpfs, for a real disk), ZEL_SOAK_CLIENTS (50),
// ZEL_SOAK_COUNT (acknowledged transactions per soak client, 10),
// ZEL_SOAK_SECONDS (instead of a count: run for that long, then stop).
// Each test prints its figures as "fault: ..." lines; nothing is timed.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dbm/dbm.h"
#include "dbm/dbrecord.h"
#include "dbm/dbfield.h"
#include "e2e/dbm_client.h"
#include "e2e/fault_workload.h"
#include "e2e/mrqsrv_env.h"
#include "except/exception.h"
#include "testenv/startup.h"

namespace {

using Clock = std::chrono::steady_clock;
using dbm_e2e::lastCode;
constexpr int32_t kCantConvertTable = 16;

int setting(const char *name, int fallback) {
  const char *v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The acknowledgements of the clients: one pipe they all write to (an Ack
// is far below PIPE_BUF, so writes never interleave), read without blocking.
class AckPipe {
 public:
  AckPipe() {
    if (pipe(fd_) == 0) fcntl(fd_[0], F_SETFL, O_NONBLOCK);
  }
  ~AckPipe() {
    close(fd_[0]);
    close(fd_[1]);
  }
  int writeEnd() const { return fd_[1]; }
  // Takes every Ack written so far into acked (the highest per client) and
  // latencies.
  void drain(std::vector<int32_t> &acked) {
    fault::Ack a[256];
    for (ssize_t n; (n = read(fd_[0], a, sizeof a)) > 0;) {
      for (size_t i = 0; i < static_cast<size_t>(n) / sizeof a[0]; ++i) {
        if (a[i].client < 0 || static_cast<size_t>(a[i].client) >= acked.size()) continue;
        if (a[i].n != acked[a[i].client] + 1) ++outOfOrder;
        acked[a[i].client] = std::max(acked[a[i].client], a[i].n);
        latencies.push_back(a[i].micros);
        ++count;
      }
    }
  }
  // Sleeps for d, draining meanwhile.
  void sleepDraining(Clock::duration d, std::vector<int32_t> &acked) {
    const auto end = Clock::now() + d;
    do {
      drain(acked);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (Clock::now() < end);
    drain(acked);
  }
  int64_t count = 0;
  int64_t outOfOrder = 0;  // an acknowledgement that is not the next one of its client
  std::vector<int32_t> latencies;

 private:
  int fd_[2] = {-1, -1};
};

// Resident memory of a process in KiB (VmRSS; key "RssAnon:" its own
// memory without the pages of mapped files: LMDB's map), 0 when unknown.
long rssKb(pid_t pid, const std::string &key = "VmRSS:") {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  return 0;
}

// The size of a file in KiB, 0 when unknown.
long fileKb(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size / 1024) : 0;
}

void reportViolations(const fault::CheckResult &r, const char *when) {
  for (const std::string &v : r.violations) ADD_FAILURE() << when << ": " << v;
}

// One transaction over the 200 rows tagged `tag` in table rows (the
// ledger's): each added (its third field the part) or deleted by its key
// (tag and part); true when its commit was acknowledged.
bool changeRows(int32_t rows, int32_t tag, bool add) {
  if (BeginTrans(0)) return false;
  for (int32_t p = 0; p < 200; ++p) {
    InitRecord(rows);
    SetLFld(rows | 1, tag);
    SetLFld(rows | 2, p);
    if (add) SetLFld(rows | 3, p);
    if ((add ? AddRecord(rows) : DelRecord(rows)) != 0) return false;
  }
  return EndTrans(false, false);
}
bool insertRows(int32_t rows, int32_t tag) { return changeRows(rows, tag, true); }
bool deleteRows(int32_t rows, int32_t tag) { return changeRows(rows, tag, false); }

// The ledger's table rows in a client child; -1 when it cannot be opened.
int32_t ledgerRows() {
  const int32_t s = OpenSchema("ledger", 0);
  return s > 0 ? FindDbTable(s, "rows") : -1;
}

// In a client child: inserts transactions into the ledger's rows until a
// commit is refused and checks the refusal: CantConvertTable, its text
// naming the cause (and holding `cause`), the transaction rolled back whole,
// reads going on. tag is the first tag to insert (0: tag 1, into the empty
// table, and at least one transaction must commit first); rows is then the
// table, tag the tag of the refused transaction. 0, or 1 after a failed
// check.
int fillUntilRefused(int32_t &rows, int32_t &tag, const char *what, const char *cause) {
  rows = ledgerRows();
  REQUIRE(rows > 0);
  const int32_t first = tag > 0 ? tag : 1;
  const int32_t before = TabNRecords(rows);
  tag = first;
  while (insertRows(rows, tag)) REQUIRE(++tag < first + 100000);
  REQUIRE(tag > 1);
  REQUIRE(lastCode() == kCantConvertTable);
  const std::string text = toCharPtr(Exception::last().message());
  std::fprintf(stderr, "fault: %s after %d transactions: %s\n", what, tag - first, text.c_str());
  REQUIRE(!text.empty() && text.find(cause) != std::string::npos);
  REQUIRE(!InTransaction());
  REQUIRE(TabNRecords(rows) == before + (tag - first) * 200);
  InitRecord(rows);
  SetLFld(rows | 1, 1);
  SetLFld(rows | 2, 7);
  REQUIRE(GetRecord(rows, 1, 0) > 0 && LFld(rows | 3) == 7);
  return 0;
}

// What a commit refused for a full disk names as its cause.
constexpr const char *kFullDiskCause = "No space left on device";

// In a client child: another client reads the ledger's rows and is refused
// the same way, outside a transaction too (space a refused commit left
// behind may still take a few single records). 0, or 1.
int readAndBeRefused() {
  const int32_t rows = ledgerRows();
  REQUIRE(rows > 0 && TabNRecords(rows) > 0);
  InitRecord(rows);
  SetLFld(rows | 1, 999999);
  SetLFld(rows | 2, 0);
  SetLFld(rows | 3, 0);
  int32_t p = 0;
  while (AddRecordTest(rows) > 0) {
    REQUIRE(++p < 100000);
    SetLFld(rows | 2, p);
  }
  REQUIRE(lastCode() == kCantConvertTable);
  return 0;
}

class MrqsrvFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestEnv::available()) GTEST_SKIP() << "needs root and a private mount namespace";
    startTestProcess("mrqsrv_fault");
    env = std::make_unique<TestEnv>();
    ASSERT_TRUE(env->ok());
    setenv("SERVERS", kName, 1);
  }
  void TearDown() override {
    server.reset();
    env.reset();
    unsetenv("SERVERS");
  }
  // The server on a tmpfs of `bytes` (or on ZEL_FAULT_DIR when realDisk),
  // with short lock waits, started, and the ledger made for `clients`.
  void startLedger(size_t bytes, int32_t clients, bool realDisk = false) {
    std::string settings = "lockwait\t2\npendlocknotiftime\t1\n" + extraSettings;
    const char *dir = std::getenv("ZEL_FAULT_DIR");
    const bool onDisk = realDisk && dir != nullptr && *dir != '\0';
    if (onDisk) settings += std::string("dbase\t") + dir + "/db-" + kName + "\n";
    server = std::make_unique<MrqsrvProcess>(*env, kName, env->ipcBase() + 1, settings);
    dataDir = onDisk ? std::string(dir) + "/db-" + kName : server->dataDir();
    if (!onDisk) {
      ASSERT_TRUE(env->mountTmpfs(dataDir, bytes));
    }
    ASSERT_TRUE(server->start()) << "mrqsrv did not come up";
    ASSERT_EQ(runClient(0, 0, [clients] { return fault::makeLedger(clients); }), 0);
  }
  std::vector<pid_t> startWorkload(int32_t clients, int fd, int32_t count, std::mt19937 &rng) {
    std::vector<pid_t> pids;
    for (int32_t c = 0; c < clients; ++c) {
      const uint32_t seed = rng();
      pids.push_back(startClient(0, 0, [c, fd, count, seed] { return fault::runWorkload(c, fd, count, seed); }));
    }
    return pids;
  }
  // The clients connected one after another, then let go all at once;
  // stopFd as runWorkload's.
  std::vector<pid_t> startWorkloadTogether(int32_t clients, int fd, int32_t count, std::mt19937 &rng, int stopFd) {
    int ready[2], go[2];
    std::vector<pid_t> pids;
    if (pipe(ready) != 0) return pids;
    if (pipe(go) != 0) {
      close(ready[0]);
      close(ready[1]);
      return pids;
    }
    for (int32_t c = 0; c < clients; ++c) {
      const uint32_t seed = rng();
      const int r = ready[1], g = go[0];
      pids.push_back(startClient(
          0, 0, [c, fd, count, seed, r, g, stopFd] { return fault::runWorkload(c, fd, count, seed, r, g, stopFd); }));
      if (!awaitByte(ready[0])) ADD_FAILURE() << "client " << c << " did not connect";
    }
    const std::string all(static_cast<size_t>(clients), 'g');
    if (write(go[1], all.data(), all.size()) != static_cast<ssize_t>(all.size())) ADD_FAILURE() << "not let go";
    for (int f : {ready[0], ready[1], go[0], go[1]}) close(f);
    return pids;
  }
  // Whether the child pid still runs (a child that ended is a zombie until
  // reaped, which kill(pid, 0) does not tell).
  static bool running(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
  }
  // A byte read from fd within a minute.
  static bool awaitByte(int fd) {
    pollfd p{fd, POLLIN, 0};
    char b;
    return poll(&p, 1, 60000) == 1 && read(fd, &b, 1) == 1;
  }

  // Every index agrees with the records and the accounts are whole (rows
  // that are not the workload's have no transactions to check).
  static void checkIndexesAndAccounts() {
    const fault::CheckResult r = fault::checkInChild({0, 0});
    for (const std::string &v : r.violations)
      if (v.rfind("transaction ", 0) != 0) ADD_FAILURE() << v;
  }

  static constexpr const char *kName = "faultsv";
  std::string extraSettings;  // more lines of the server file
  std::string dataDir;        // the server's data directory
  std::unique_ptr<TestEnv> env;
  std::unique_ptr<MrqsrvProcess> server;
};

}  // namespace

TEST_F(MrqsrvFaultTest, KilledAtRandomPointsLosesNoAcknowledgedCommitAndLeavesNoPartialOne) {
  const int kills = setting("ZEL_FAULT_KILLS", 200);
  const int32_t clients = setting("ZEL_FAULT_CLIENTS", 4);
  const int maxPause = std::max(1, setting("ZEL_FAULT_PAUSE_MS", 300));
  startLedger(size_t{256} << 20, clients, true);
  if (HasFatalFailure()) return;
  std::mt19937 rng(static_cast<uint32_t>(setting("ZEL_FAULT_SEED", static_cast<int>(getpid()))));
  AckPipe acks;
  std::vector<int32_t> acked(static_cast<size_t>(clients), 0);
  std::vector<double> restarts;
  std::vector<int64_t> sizes;
  int64_t inFlightCommitted = 0, inFlightRolledBack = 0, startKills = 0, violations = 0;
  const long rssBefore = rssKb(server->pid());
  for (int k = 0; k < kills; ++k) {
    std::vector<pid_t> pids = startWorkload(clients, acks.writeEnd(), 0, rng);
    acks.sleepDraining(std::chrono::milliseconds(rng() % static_cast<uint32_t>(maxPause)), acked);
    server->kill9();
    // The clients would notice only at their next alarm: they go now.
    for (pid_t p : pids) kill(p, SIGKILL);
    for (pid_t p : pids) awaitClient(p, 10);
    acks.drain(acked);
    // Every tenth point also kills the server while it starts.
    if (k % 10 == 5) {
      ASSERT_TRUE(server->launch());
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 50));
      server->kill9();
      ++startKills;
    }
    const auto t0 = Clock::now();
    ASSERT_TRUE(server->start()) << "no restart after kill point " << k;
    restarts.push_back(ms(Clock::now() - t0));
    const fault::CheckResult r = fault::checkInChild(acked);
    sizes.push_back(r.rows);
    violations += static_cast<int64_t>(r.violations.size());
    reportViolations(r, ("after kill point " + std::to_string(k)).c_str());
    if (!r.violations.empty()) break;
    // The transactions in flight at the kill: found committed, or rolled back.
    for (size_t c = 0; c < acked.size(); ++c) {
      if (r.seq[c] == acked[c] + 1) ++inFlightCommitted;
      else ++inFlightRolledBack;
      acked[c] = r.seq[c];
    }
  }
  EXPECT_EQ(acks.outOfOrder, 0) << "a client acknowledged a transaction out of its order";
  std::vector<double> sorted = restarts;
  std::sort(sorted.begin(), sorted.end());
  std::printf(
      "fault: kill points %zu (%lld while starting), commits acknowledged %lld, in flight found committed %lld, "
      "rolled back or not begun %lld, violations %lld\n",
      restarts.size(), static_cast<long long>(startKills), static_cast<long long>(acks.count),
      static_cast<long long>(inFlightCommitted), static_cast<long long>(inFlightRolledBack),
      static_cast<long long>(violations));
  if (!sorted.empty())
    std::printf("fault: restart ms median %.1f max %.1f; database records first %lld last %lld; mrqsrv rss kB %ld -> %ld\n",
                sorted[sorted.size() / 2], sorted.back(), static_cast<long long>(sizes.front()),
                static_cast<long long>(sizes.back()), rssBefore, rssKb(server->pid()));
  EXPECT_GT(acks.count, 0) << "the workload never committed";
}

TEST_F(MrqsrvFaultTest, AFullDiskIsACleanRefusalAndCommitsGoOnOnceSpaceReturns) {
  startLedger(size_t{512} << 10, 2);
  if (HasFatalFailure()) return;
  // Client 0 inserts, a transaction of many rows at a time, until refused;
  // then (told that the tmpfs grew) its next transactions commit.
  dbm_e2e::Turn full, grown, othersDone;
  const pid_t filler = startClient(0, 0, [&] {
    int32_t rows = 0, tag = 0;
    REQUIRE(fillUntilRefused(rows, tag, "full disk", kFullDiskCause) == 0);
    full.post();
    REQUIRE(othersDone.wait());
    REQUIRE(grown.wait());
    // Space returned: the same transaction commits now, and more after it.
    const int32_t before = TabNRecords(rows);
    for (int32_t i = 0; i < 5; ++i) REQUIRE(insertRows(rows, tag + i));
    REQUIRE(TabNRecords(rows) == before + 5 * 200);
    return 0;
  });
  ASSERT_TRUE(full.wait(120));
  EXPECT_EQ(runClient(0, 0, readAndBeRefused), 0);
  othersDone.post();
  EXPECT_TRUE(server->alive());
  const pid_t before = server->pid();
  ASSERT_TRUE(env->resizeTmpfs(server->dataDir(), size_t{64} << 20));
  grown.post();
  EXPECT_EQ(awaitClient(filler, 120), 0);
  EXPECT_EQ(server->pid(), before);
  EXPECT_TRUE(server->alive()) << "the server ended";
  checkIndexesAndAccounts();
}

// A server stopped while its disk is full comes back on the same full disk
// (filled up again after the restart, whatever the restart gave back), and
// a transaction that deletes many rows commits there (the server keeps
// space for it) and gives space back: the refused transaction of rows
// commits after it, the disk never having grown (the reserve file,
// "reservemegabytes", capped at an eighth of this 512 KiB file system).
TEST_F(MrqsrvFaultTest, AFullDiskSurvivesARestartAndAMultiRowDeleteGivesSpaceBack) {
  // Two clients' sequences, as checkIndexesAndAccounts expects.
  startLedger(size_t{512} << 10, 2);
  if (HasFatalFailure()) return;
  ASSERT_EQ(runClient(0, 0,
                      [] {
                        int32_t rows = 0, tag = 0;
                        return fillUntilRefused(rows, tag, "full disk before the restart", kFullDiskCause);
                      }),
            0);
  ASSERT_EQ(server->stop(), 0);
  ASSERT_TRUE(server->start()) << "no restart on the full disk";
  EXPECT_EQ(runClient(0, 0,
                      [] {
                        int32_t rows = 0, tag = 900000;
                        REQUIRE(fillUntilRefused(rows, tag, "full disk after the restart", kFullDiskCause) == 0);
                        const int32_t before = TabNRecords(rows);
                        REQUIRE(deleteRows(rows, 1) && deleteRows(rows, 2));
                        REQUIRE(TabNRecords(rows) == before - 2 * 200);
                        REQUIRE(insertRows(rows, tag));
                        REQUIRE(TabNRecords(rows) == before - 200);
                        std::fprintf(stderr, "fault: full disk restarted with %d records, 400 deleted in two transactions, "
                                    "200 added after\n",
                                    static_cast<int>(before));
                        return 0;
                      }),
            0);
  EXPECT_TRUE(server->alive()) << "the server ended";
  checkIndexesAndAccounts();
}

// The map's own size (the server file's "mapmegabytes", 1 MiB here) is
// reached like a full disk: a clean refusal naming it, the transaction
// rolled back whole, reads and other clients going on. The server serves on
// at that size; restarted with a larger map it commits again.
TEST_F(MrqsrvFaultTest, TheMapsSizeReachedIsACleanRefusalAndALargerMapCommitsAgain) {
  extraSettings = "mapmegabytes\t1\n";
  startLedger(size_t{64} << 20, 2);
  if (HasFatalFailure()) return;
  dbm_e2e::Turn full, othersDone;
  const pid_t filler = startClient(0, 0, [&] {
    int32_t rows = 0, tag = 0;
    REQUIRE(fillUntilRefused(rows, tag, "map full", "MDB_MAP_FULL") == 0);
    full.post();
    REQUIRE(othersDone.wait());
    // Still refused at this size, still rolled back whole.
    REQUIRE(!insertRows(rows, tag) && lastCode() == kCantConvertTable && !InTransaction());
    return 0;
  });
  ASSERT_TRUE(full.wait(120));
  EXPECT_EQ(runClient(0, 0, readAndBeRefused), 0);
  othersDone.post();
  EXPECT_EQ(awaitClient(filler, 120), 0);
  EXPECT_TRUE(server->alive()) << "the server ended";
  // A restart with a larger map: the same transaction, and more, commit.
  ASSERT_EQ(server->stop(), 0);
  std::ofstream(env->marquena() + "/servers/" + kName + ".sv", std::ios::app) << "mapmegabytes\t64\n";
  ASSERT_TRUE(server->start());
  EXPECT_EQ(runClient(0, 0,
                      [] {
                        const int32_t rows = ledgerRows();
                        REQUIRE(rows > 0);
                        const int32_t before = TabNRecords(rows);
                        for (int32_t i = 0; i < 10; ++i) REQUIRE(insertRows(rows, 500000 + i));
                        REQUIRE(TabNRecords(rows) == before + 10 * 200);
                        return 0;
                      }),
            0);
  checkIndexesAndAccounts();
}

TEST_F(MrqsrvFaultTest, ManyClientsAtOnceAreAllServedAndNoneIsReaped) {
  const int32_t clients = setting("ZEL_SOAK_CLIENTS", 50);
  const int seconds = setting("ZEL_SOAK_SECONDS", 0);
  const int32_t count = seconds > 0 ? 0 : setting("ZEL_SOAK_COUNT", 10);
  // A fifth of the clients make the load: connected one by one, let go
  // together, running until stopped. The others are started one after
  // another while it runs, so that their connects (overlapping one another
  // too) meet a busy request queue; none may be refused after the
  // library's retries.
  const int32_t load = std::max(1, clients / 5);
  startLedger(size_t{512} << 20, clients, true);
  if (HasFatalFailure()) return;
  std::mt19937 rng(static_cast<uint32_t>(getpid()));
  AckPipe acks;
  std::vector<int32_t> acked(static_cast<size_t>(clients), 0);
  int stop[2], ready[2];
  ASSERT_EQ(pipe(stop), 0);
  ASSERT_EQ(pipe(ready), 0);
  const long rssBefore = rssKb(server->pid()), anonBefore = rssKb(server->pid(), "RssAnon:");
  const long fileBefore = fileKb(dataDir + "/data.mdb");
  const auto t0 = Clock::now();
  std::vector<pid_t> pids = startWorkloadTogether(load, acks.writeEnd(), 0, rng, stop[0]);
  // The load runs once its first commit is acknowledged.
  for (const auto end = Clock::now() + std::chrono::minutes(1); acks.count == 0 && Clock::now() < end;)
    acks.sleepDraining(std::chrono::milliseconds(10), acked);
  ASSERT_GT(acks.count, 0) << "the load never committed";
  // Drained meanwhile, so that no client blocks on a full pipe (no thread
  // runs while the test forks).
  for (int32_t c = load; c < clients; ++c) {
    const uint32_t seed = rng();
    const int fd = acks.writeEnd(), r = ready[1];
    pids.push_back(startClient(0, 0, [c, fd, count, seed, r] { return fault::runWorkload(c, fd, count, seed, r); }));
    acks.drain(acked);
  }
  int32_t connected = 0;
  for (const auto end = Clock::now() + std::chrono::minutes(1); connected < clients - load && Clock::now() < end;) {
    pollfd p{ready[0], POLLIN, 0};
    char b;
    if (poll(&p, 1, 10) == 1 && read(ready[0], &b, 1) == 1) ++connected;
    acks.drain(acked);
  }
  EXPECT_EQ(connected, clients - load) << "clients did not connect into the running load";
  std::atomic<bool> ended{false};
  std::thread reader([&] {
    while (!ended) acks.sleepDraining(std::chrono::milliseconds(50), acked);
  });
  // The load ran throughout the connects.
  for (int32_t c = 0; c < load; ++c) EXPECT_TRUE(running(pids[c])) << "load client " << c << " ended early";
  if (seconds > 0) {
    // The server's own memory every 10 s: growth without bound shows here.
    std::string samples;
    for (int at = 0; at < seconds; at += 10) {
      std::this_thread::sleep_for(std::chrono::seconds(std::min(10, seconds - at)));
      samples += " " + std::to_string(rssKb(server->pid(), "RssAnon:"));
    }
    std::printf("fault: soak mrqsrv anonymous kB every 10 s:%s\n", samples.c_str());
    // Every client must still be running (none failed or was reaped).
    for (pid_t p : pids) EXPECT_TRUE(running(p)) << "client " << p << " ended early";
    for (pid_t p : pids) kill(p, SIGKILL);
    for (pid_t p : pids) awaitClient(p, 60);
  } else {
    for (size_t c = static_cast<size_t>(load); c < pids.size(); ++c)
      EXPECT_EQ(awaitClient(pids[c], 600), 0) << "soak client " << c << " failed";
    EXPECT_EQ(write(stop[1], "s", 1), 1);
    for (int32_t c = 0; c < load; ++c) EXPECT_EQ(awaitClient(pids[c], 600), 0) << "load client " << c << " failed";
  }
  ended = true;
  reader.join();
  for (int f : {stop[0], stop[1], ready[0], ready[1]}) close(f);
  const double elapsed = ms(Clock::now() - t0) / 1000;
  acks.drain(acked);
  if (count > 0) {
    for (int32_t c = load; c < clients; ++c) EXPECT_EQ(acked[c], count) << "client " << c;
  }
  EXPECT_TRUE(server->alive());
  const long rssAfter = rssKb(server->pid()), anonAfter = rssKb(server->pid(), "RssAnon:");
  const long fileAfter = fileKb(dataDir + "/data.mdb");
  std::vector<int32_t> lat = acks.latencies;
  std::sort(lat.begin(), lat.end());
  const auto pct = [&lat](double p) { return lat.empty() ? 0.0 : lat[static_cast<size_t>(p * (lat.size() - 1))] / 1000.0; };
  std::printf("fault: soak %d clients (%d connected into the load), %lld commits in %.1f s (%.0f per second), latency ms p50 %.1f p90 %.1f p99 %.1f max %.1f; mrqsrv rss kB %ld -> %ld (anonymous %ld -> %ld); data file kB %ld -> %ld\n",
              clients, clients - load, static_cast<long long>(acks.count), elapsed, acks.count / std::max(elapsed, 1e-3), pct(0.5),
              pct(0.9), pct(0.99), pct(1.0), rssBefore, rssAfter, anonBefore, anonAfter, fileBefore, fileAfter);
  // Nothing in flight is left: the database holds what was acknowledged.
  const fault::CheckResult r = fault::checkInChild(acked);
  reportViolations(r, "after the soak");
  for (size_t c = 0; c < acked.size() && c < r.seq.size() && seconds == 0; ++c) {
    EXPECT_EQ(r.seq[c], acked[c]);
  }
}
