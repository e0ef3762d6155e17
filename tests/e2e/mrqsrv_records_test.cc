// End-to-end: records of the real mrqsrv over System V IPC, spoken by raw
// clients (mrqsrv_testutil.h): what an acknowledged commit keeps across a
// kill -9 (records and definitions of one transaction together, the
// winner of a unique key raced through ReadyToEnd), a lock conflict
// notified and then refused with Locked after the server file's short
// waits, a client killed in the middle of its transaction, whose writes
// vanish and whose locks go to the waiter, and the records of a killed
// client's temporary table removed from the disk at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <lmdb.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include "e2e/mrqsrv_env.h"
#include "itypes/num.h"
#include "mrqsrv/catalog_testutil.h"
#include "mrqsrv/storage.h"

namespace {

using namespace mrqsrv_test;

constexpr const char *kName = "recsv";
constexpr int16_t kLocked = 4, kPendLockNotif = 29;
constexpr int32_t kEqualLock = (1 << 7) | 1;  // mode equal, lock flag

std::vector<int32_t> item(const std::string &name, const char *qty) { return join({stringWords(name), numWords(qty)}); }

struct Peer : MrqsrvPeer {
  using MrqsrvPeer::MrqsrvPeer;
  // Opens (or with create, makes) schema "shop" and attaches its table
  // Items (name char 10, qty number 5; index 0 unique on name).
  int32_t items(bool create) {
    if (create) {
      const int32_t s = ask(SV_SERVER_OBJECT, SvMessage::Attach, join({{16, 0, 1}, stringWords("shop"), stringWords("")})).value;
      const int32_t t = ask(s, SvMessage::Attach, tableCreate("Items", {{"name", 1, 10}, {"qty", 0, 5}})).value;
      EXPECT_EQ(ask(t, SvMessage::Create, indexCreate("byname", 0x12, {{0, 1, 0, 0}})).value, 0);
      return t;
    }
    const int32_t s = ask(SV_SERVER_OBJECT, SvMessage::Attach, join({{16, 1, 0}, stringWords("shop")})).value;
    return ask(s, SvMessage::Attach, join({{32, 1, 0}, stringWords("Items"), {0}})).value;
  }
  std::vector<int32_t> get(const std::string &name, int32_t flags, int32_t wait) {
    return join({{0, flags, wait, 0, 0}, stringWords(name)});
  }
};

// The class ids that hold records in the data directory, read beside the
// running server (LMDB readers of other processes see its commits).
std::set<int32_t> classesWithRecords(const std::string &dir) {
  std::set<int32_t> classes;
  MDB_env *env = nullptr;
  if (mdb_env_create(&env) != 0) return classes;
  MDB_txn *txn = nullptr;
  MDB_dbi db = 0;
  MDB_cursor *cur = nullptr;
  if (mdb_env_set_maxdbs(env, 8) == 0 && mdb_env_set_mapsize(env, Storage::kMapSize) == 0 &&
      mdb_env_open(env, dir.c_str(), MDB_RDONLY | MDB_NOTLS, 0600) == 0 &&
      mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) == 0 && mdb_dbi_open(txn, "records", 0, &db) == 0 &&
      mdb_cursor_open(txn, db, &cur) == 0) {
    MDB_val k, v;
    for (int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
      const auto *b = static_cast<const unsigned char *>(k.mv_data);
      if (k.mv_size == 8 && (b[4] | b[5] | b[6] | b[7]) != 0)  // a record, not the table's meta
        classes.insert(static_cast<int32_t>(uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]));
    }
    mdb_cursor_close(cur);
  }
  if (txn != nullptr) mdb_txn_abort(txn);
  mdb_env_close(env);
  return classes;
}

// Short waits, so that a conflict ends within the test.
class MrqsrvRecordsE2E : public MrqsrvServerTest {
 protected:
  MrqsrvRecordsE2E() : MrqsrvServerTest(kName, 2, "lockwait\t3\npendlocknotiftime\t1\n") {}
  std::unique_ptr<Peer> peer() { return MrqsrvServerTest::peer<Peer>(); }
  // Makes Items holding the record "grape" through w; the table object.
  int32_t itemsWithGrape(Peer &w) {
    const int32_t t = w.items(true);
    w.tell(t, SvMessage::AddRecord, join({{1}, item("grape", "1")}));
    return t;
  }
  // A held client (startHeldClient, as root) that runs body on its own
  // connected peer.
  pid_t heldPeer(const std::function<int(Peer &)> &body) {
    const int32_t id = server->serverId();
    return startHeldClient(0, 0, [id, &body] {
      Peer p(id);
      return p.connect() ? body(p) : 1;
    });
  }
};

}  // namespace

TEST_F(MrqsrvRecordsE2E, AnAcknowledgedCommitSurvivesKillNine) {
  {
    auto p = peer();
    const int32_t t = p->items(true);
    ASSERT_GT(t, 0);
    EXPECT_EQ(p->ask(SV_SERVER_OBJECT, SvMessage::BegTransact, {0}).code, 0);
    for (int i = 0; i < 50; ++i) p->tell(t, SvMessage::AddRecord, join({{1}, item("n" + std::to_string(i), "1")}));
    EXPECT_EQ(p->ask(SV_SERVER_OBJECT, SvMessage::EndTransact, {1}).code, 0);
    // Not committed: must be gone.
    EXPECT_EQ(p->ask(SV_SERVER_OBJECT, SvMessage::BegTransact, {0}).code, 0);
    p->tell(t, SvMessage::AddRecord, join({{1}, item("uncommitted", "1")}));
    EXPECT_EQ(p->ask(t, SvMessage::GetRecord, p->get("uncommitted", 1 << 7, -1)).value, 51);
  }
  server->kill9();
  ASSERT_TRUE(server->start());
  auto q = peer();
  const int32_t t = q->items(false);
  ASSERT_GT(t, 0);
  for (int i : {0, 17, 49}) {
    Reply r = q->ask(t, SvMessage::GetRecord, q->get("n" + std::to_string(i), 1 << 7, -1));
    EXPECT_EQ(r.value, i + 1);
    EXPECT_EQ(std::vector<int32_t>(r.body.begin() + 3, r.body.end()), item("n" + std::to_string(i), "1"));
  }
  EXPECT_EQ(q->ask(t, SvMessage::GetRecord, q->get("uncommitted", 1 << 7, -1)).value, -1);
}

TEST_F(MrqsrvRecordsE2E, ALockConflictIsNotifiedThenLocked) {
  auto a = peer(), b = peer();
  const int32_t ta = a->items(true);
  a->tell(ta, SvMessage::AddRecord, join({{1}, item("apple", "1")}));
  const int32_t tb = b->items(false);
  EXPECT_EQ(a->ask(SV_SERVER_OBJECT, SvMessage::BegTransact, {0}).code, 0);
  EXPECT_EQ(a->ask(ta, SvMessage::GetRecord, a->get("apple", kEqualLock, -1)).value, 1);
  EXPECT_EQ(b->ask(SV_SERVER_OBJECT, SvMessage::BegTransact, {0}).code, 0);
  b->tell(tb, SvMessage::GetRecord, b->get("apple", kEqualLock, -1));
  // The server goes on serving others while b waits.
  EXPECT_EQ(a->ask(SV_SERVER_OBJECT, SvMessage::GetInfo, {8}).value, 1);
  Reply note = b->next(4000);
  EXPECT_EQ(note.code, kPendLockNotif);
  Reply end = b->next(6000);
  EXPECT_EQ(end.code, kLocked);
  EXPECT_EQ(end.value, -1);
}

TEST_F(MrqsrvRecordsE2E, AClientKilledMidTransactionLeavesNothingAndFreesItsLocks) {
  auto w = peer();
  const int32_t t = itemsWithGrape(*w);
  pid_t doomed = heldPeer([](Peer &p) {
    const int32_t mine = p.items(false);
    if (p.ask(SV_SERVER_OBJECT, SvMessage::BegTransact, {0}).code != 0) return 2;
    if (p.ask(mine, SvMessage::GetRecord, p.get("grape", kEqualLock, -1)).value != 1) return 3;
    p.tell(mine, SvMessage::AddRecord, join({{1}, item("cherry", "1")}));
    return 0;
  });
  ASSERT_GT(doomed, 0);
  EXPECT_EQ(w->ask(SV_SERVER_OBJECT, SvMessage::BegTransact, {0}).code, 0);
  w->tell(t, SvMessage::GetRecord, w->get("grape", kEqualLock, -1));
  kill(doomed, SIGKILL);
  awaitClient(doomed, 10);
  // Reaped within the server's next probe: the waiter gets the record.
  Reply r = w->next(2500);
  if (r.code == kPendLockNotif) r = w->next(2500);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.value, 1);
  EXPECT_EQ(w->ask(t, SvMessage::GetRecord, w->get("cherry", 1 << 7, -1)).value, -1) << "nothing of its writes";
}

TEST_F(MrqsrvRecordsE2E, ATransactionsRecordsAndDefinitionsSurviveKillNineTogether) {
  {
    auto p = peer();
    const int32_t t = p->items(true);
    const int32_t s = p->open("shop").value;
    EXPECT_EQ(p->ask(SV_SERVER_OBJECT, SvMessage::BegTransact, {0}).code, 0);
    const int32_t later = p->ask(s, SvMessage::Attach, tableCreate("Later", {{"name", 1, 10}})).value;
    ASSERT_GT(later, 0);
    EXPECT_EQ(p->ask(later, SvMessage::Create, indexCreate("byname", 0x12, {{0, 1, 0, 0}})).value, 0);
    p->tell(t, SvMessage::AddRecord, join({{1}, item("fig", "1")}));
    p->tell(later, SvMessage::AddRecord, join({{1}, stringWords("soon")}));
    EXPECT_EQ(p->ask(SV_SERVER_OBJECT, SvMessage::EndTransact, {1}).code, 0);
  }
  server->kill9();
  ASSERT_TRUE(server->start());
  auto q = peer();
  EXPECT_EQ(q->ask(q->items(false), SvMessage::GetRecord, q->get("fig", 1 << 7, -1)).value, 1);
  const int32_t later = q->attach(q->open("shop").value, "Later").value;
  ASSERT_GT(later, 0) << "the table the transaction created";
  EXPECT_EQ(q->ask(later, SvMessage::GetRecord, q->get("soon", 1 << 7, -1)).value, 1) << "and its record";
}

TEST_F(MrqsrvRecordsE2E, TheFirstToPrepareWinsAUniqueKeyAndKeepsItAcrossKillNine) {
  {
    auto a = peer(), b = peer();
    const int32_t ta = a->items(true), tb = b->items(false);
    EXPECT_EQ(a->ask(SV_SERVER_OBJECT, SvMessage::BegTransact, {0}).code, 0);
    EXPECT_EQ(b->ask(SV_SERVER_OBJECT, SvMessage::BegTransact, {0}).code, 0);
    a->tell(ta, SvMessage::AddRecord, join({{1}, item("kiwi", "1")}));
    b->tell(tb, SvMessage::AddRecord, join({{1}, item("kiwi", "2")}));
    EXPECT_EQ(a->ask(SV_SERVER_OBJECT, SvMessage::ReadyToEnd, join({stringWords("recsv"), {1, 0, 0}})).code, 0);
    EXPECT_EQ(b->ask(SV_SERVER_OBJECT, SvMessage::EndTransact, {1}).code, 28) << "DuplicatedKey";
    EXPECT_EQ(a->ask(SV_SERVER_OBJECT, SvMessage::EndTransact, {1}).code, 0);
  }
  server->kill9();
  ASSERT_TRUE(server->start());
  auto q = peer();
  Reply r = q->ask(q->items(false), SvMessage::GetRecord, q->get("kiwi", 1 << 7, -1));
  EXPECT_EQ(std::vector<int32_t>(r.body.begin() + 3, r.body.end()), item("kiwi", "1"));
}

TEST_F(MrqsrvRecordsE2E, TheRecordsOfAKilledClientsTemporaryTableLeaveTheDiskAtOnce) {
  auto w = peer();
  const int32_t t = itemsWithGrape(*w);
  pid_t doomed = heldPeer([](Peer &p) {
    const int32_t s = p.open("shop").value;
    const int32_t temp = p.ask(s, SvMessage::Attach, tableCreate("", {{"", 1, 10}})).value;
    if (temp <= 0 || p.ask(temp, SvMessage::Create, indexCreate("", 2, {{0, 1, 0, 0}})).code != 0) return 2;
    for (const char *v : {"x", "y"}) p.tell(temp, SvMessage::AddRecord, join({{1}, stringWords(v)}));
    return p.ask(SV_SERVER_OBJECT, SvMessage::GetInfo, {8}).value == 1 ? 0 : 3;
  });
  ASSERT_GT(doomed, 0);
  const std::string data = env->root() + "/db-" + kName, temporary = Storage::temporaryDir(data);
  EXPECT_EQ(classesWithRecords(data).size(), 1u) << "Items alone in the main environment";
  EXPECT_EQ(classesWithRecords(temporary).size(), 1u) << "the temporary table in the temporary one";
  kill(doomed, SIGKILL);
  awaitClient(doomed, 10);
  // Reaped within the server's next probe, its table's records go with it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!classesWithRecords(temporary).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(classesWithRecords(temporary).empty()) << "not only at the next start";
  EXPECT_EQ(classesWithRecords(data).size(), 1u);
  EXPECT_EQ(w->ask(t, SvMessage::GetRecord, w->get("grape", 1 << 7, -1)).value, 1);
}
