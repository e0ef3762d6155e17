// End-to-end: records of the real mrqsrv over System V IPC, spoken by raw
// clients (mrqsrv_testutil.h): what an acknowledged commit keeps across a
// kill -9, a lock conflict notified and then refused with Locked after the
// server file's short waits, and a client killed in the middle of its
// transaction, whose writes vanish and whose locks go to the waiter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <memory>

#include "e2e/mrqsrv_env.h"
#include "itypes/num.h"
#include "mrqsrv/catalog_testutil.h"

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

// Short waits, so that a conflict ends within the test.
class MrqsrvRecordsE2E : public MrqsrvServerTest {
 protected:
  MrqsrvRecordsE2E() : MrqsrvServerTest(kName, 2, "lockwait\t3\npendlocknotiftime\t1\n") {}
  std::unique_ptr<Peer> peer() { return MrqsrvServerTest::peer<Peer>(); }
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
  const int32_t t = w->items(true);
  w->tell(t, SvMessage::AddRecord, join({{1}, item("grape", "1")}));
  const int32_t id = server->serverId();
  pid_t doomed = startHeldClient(0, 0, [&] {
    Peer p(id);
    if (!p.connect()) return 1;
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
