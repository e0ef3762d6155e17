// Table and schema locks and deadlocks against the dispatch: share beside
// share, share against exclusive refused or waited for, their meeting with
// record locks and writes, their ends, the schema lock's reach, and cycles
// of waits (records and tables) answered with DeadLock.
#include <gtest/gtest.h>

#include "mrqsrv/catalog_testutil.h"
#include "mrqsrv/dispatch_testutil.h"
#include "mrqsrv/lockmanager.h"

using namespace mrqsrv_test;

namespace {

constexpr int32_t kServer = SV_SERVER_OBJECT;
constexpr int16_t kDeadLock = 1, kNoPrivilege = 3, kLocked = 4, kPendLockNotif = 29, kOptTransCorrupt = 32;
constexpr int32_t kOwner = 1000, kOther = 2000;
// The flags words of a table Lock as LOCK TABLE sends them.
constexpr int32_t kShare = 7, kExclusive = 0xb;
constexpr int32_t kEqual = 1 << 7;

class LockTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    a = &client(kOwner);
    b = &client(0);
    aSchema = ask(*a, kServer, SvMessage::Attach, join({{16, 0, 1}, stringWords("Lk"), stringWords("")})).value;
    for (const char *name : {"T1", "T2"}) {
      Reply r = ask(*a, aSchema, SvMessage::Attach, tableCreate(name, {{"id", 10, 4, 1}}));
      ASSERT_EQ(r.code, 0);
      ASSERT_EQ(ask(*a, r.value, SvMessage::Create, indexCreate("byid", 0x12, {{0, 1, 0, 4}})).value, 0);
      tell(*a, r.value, SvMessage::AddRecord, {1, 1});
      tell(*a, r.value, SvMessage::AddRecord, {1, 2});
      aT.push_back(r.value);
    }
    bSchema = ask(*b, kServer, SvMessage::Attach, join({{16, 1, 0}, stringWords("Lk")})).value;
    for (const char *name : {"T1", "T2"})
      bT.push_back(ask(*b, bSchema, SvMessage::Attach, join({{32, 1, 0}, stringWords(name), {0}})).value);
    ASSERT_GT(bT[1], 0);
  }
  void configure(Server &s) override { s.setLockLimits(3, 1, 100); }

  void begin(const Client &c, int32_t mode = 0) { EXPECT_EQ(ask(c, kServer, SvMessage::BegTransact, {mode}).code, 0); }
  // A table Lock: flags, wait (0 no wait, -1 wait), multi-server.
  Reply lock(const Client &c, int32_t table, int32_t flags, int32_t wait = 0) {
    return ask(c, table, SvMessage::Lock, {flags, wait, 0});
  }
  // A get of record id by index 0 with lock flags.
  Reply get(const Client &c, int32_t table, int32_t id, int32_t flags, int32_t wait = 0) {
    return ask(c, table, SvMessage::GetRecord, {0, kEqual | flags, wait, 0, 0, id});
  }
  // Sends a request and returns the replies it brought (its own and any
  // served waiter's).
  std::vector<Reply> send(const Client &c, int32_t object, SvMessage op, const std::vector<int32_t> &data) {
    const size_t before = channel.replies.size();
    server->onRequestBuffer(bufferOf(message(c.replyType(), object, op, data)), false);
    return std::vector<Reply>(channel.replies.begin() + static_cast<long>(before), channel.replies.end());
  }

  Client *a = nullptr;
  Client *b = nullptr;
  int32_t aSchema = 0, bSchema = 0;
  std::vector<int32_t> aT, bT;
};

}  // namespace

TEST_F(LockTest, ShareBesideShareExclusiveAgainstEitherAndTheEnds) {
  begin(*a);
  EXPECT_EQ(lock(*a, aT[0], kShare).value, 0);
  EXPECT_EQ(lock(*b, bT[0], kShare).value, 0) << "share beside share";
  tell(*b, bT[0], SvMessage::Free, {});
  Reply r = lock(*b, bT[0], kExclusive);
  EXPECT_EQ(r.value, -1);
  EXPECT_EQ(r.code, kLocked) << "refused at once without a wait";
  EXPECT_EQ(lock(*a, aT[0], kExclusive).value, 0) << "an own lock upgrades";
  EXPECT_EQ(lock(*b, bT[0], kShare).code, kLocked) << "share against exclusive";
  EXPECT_EQ(lock(*b, bT[1], kExclusive).value, 0) << "another table";

  // A waiting lock is parked, notified, and granted when the holder's
  // transaction ends.
  tell(*b, bT[0], SvMessage::Lock, {kShare, -1, 0});
  size_t before = channel.replies.size();
  server->housekeeping(time(nullptr) + 1);
  ASSERT_EQ(channel.replies.size(), before + 1);
  EXPECT_EQ(channel.replies.back().code, kPendLockNotif);
  std::vector<Reply> got = send(*a, kServer, SvMessage::EndTransact, {1});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type, b->replyType());
  EXPECT_EQ(got[0].value, 0) << "granted at the end of the holder's transaction";

  // Outside a transaction a lock lasts until its Free, then a waiter runs
  // out of "lockwait".
  EXPECT_EQ(lock(*a, aT[1], kShare).code, kLocked) << "b holds T2 exclusively (outside a transaction)";
  tell(*a, aT[0], SvMessage::Lock, {kExclusive, -1, 0});
  before = channel.replies.size();
  server->housekeeping(time(nullptr) + 5);
  ASSERT_GE(channel.replies.size(), before + 1);
  EXPECT_EQ(channel.replies.back().code, kLocked) << "past lockwait";
  tell(*b, bT[0], SvMessage::Free, {});
  EXPECT_EQ(lock(*a, aT[0], kExclusive).value, 0);
  // A table object's Detach ends the lock.
  EXPECT_EQ(ask(*a, aSchema, SvMessage::Detach, {aT[0]}).code, 0);
  tell(*b, bT[1], SvMessage::Free, {});
  EXPECT_EQ(lock(*b, bT[0], kExclusive).value, 0);
  tell(*b, bT[0], SvMessage::Free, {});
  tell(*b, bT[0], SvMessage::Free, {});  // a lock not held: no failure
}

TEST_F(LockTest, TableLocksMeetRecordLocksAndWrites) {
  // b's record lock (exclusive, in a transaction) keeps a's table locks out.
  begin(*b);
  EXPECT_EQ(get(*b, bT[0], 1, 1).value, 1);
  EXPECT_EQ(lock(*a, aT[0], kShare).code, kLocked);
  EXPECT_EQ(lock(*a, aT[0], kExclusive).code, kLocked);
  EXPECT_EQ(ask(*b, kServer, SvMessage::EndTransact, {0}).code, 0);
  // A shared record lock lets a share table lock by, not an exclusive one.
  begin(*b);
  EXPECT_EQ(get(*b, bT[0], 1, 4).value, 1);
  EXPECT_EQ(lock(*a, aT[0], kShare).value, 0);
  tell(*a, aT[0], SvMessage::Free, {});
  EXPECT_EQ(lock(*a, aT[0], kExclusive).code, kLocked);
  // b's insert in a pessimistic transaction holds the table too.
  tell(*b, bT[0], SvMessage::AddRecord, {1, 3});
  EXPECT_EQ(lock(*a, aT[1], kShare).value, 0) << "another table";
  tell(*a, aT[1], SvMessage::Free, {});
  EXPECT_EQ(ask(*b, kServer, SvMessage::EndTransact, {1}).code, 0);

  // Under a's share lock: b's unlocked reads go, its locked read for
  // update, its update and its insert wait; a's end serves them.
  begin(*a);
  EXPECT_EQ(lock(*a, aT[0], kShare).value, 0);
  EXPECT_EQ(get(*b, bT[0], 1, 0).value, 1) << "unlocked reads never wait";
  begin(*b);
  EXPECT_EQ(get(*b, bT[0], 1, 4).value, 1) << "a shared record lock goes beside a share table lock";
  EXPECT_EQ(get(*b, bT[0], 2, 1 | 2).code, kLocked) << "an exclusive one does not";
  EXPECT_EQ(ask(*b, kServer, SvMessage::EndTransact, {0}).code, 0);
  tell(*b, bT[0], SvMessage::AddRecord, {1, 4});  // outside a transaction: waits
  EXPECT_EQ(get(*a, aT[0], 4, 0).value, -1) << "not yet in";
  std::vector<Reply> got = send(*a, kServer, SvMessage::EndTransact, {0});
  ASSERT_EQ(got.size(), 1u) << "the insert is void: only the roll back answers";
  EXPECT_GT(get(*a, aT[0], 4, 0).value, 0) << "the insert went in after the lock ended";

  // An optimistic commit writing a table another holds locked is refused.
  EXPECT_EQ(lock(*a, aT[1], kShare).value, 0);
  begin(*b, 1);
  tell(*b, bT[1], SvMessage::AddRecord, {1, 9});
  EXPECT_EQ(ask(*b, kServer, SvMessage::EndTransact, {1}).code, kOptTransCorrupt);
}

TEST_F(LockTest, RightsOfTableLocks) {
  storePrivileges("Lk", {PrivEntry{0xFFFF, 2, 0}, PrivEntry{kOther, 1, 1}}, "T1",
                  {PrivEntry{0xFFFF, 2, 0}, PrivEntry{kOther, 1, 8}});
  Client &reader = client(kOther);
  const int32_t sch = ask(reader, kServer, SvMessage::Attach, join({{16, 1, 0}, stringWords("Lk")})).value;
  const int32_t t1 = ask(reader, sch, SvMessage::Attach, join({{32, 1, 0}, stringWords("T1"), {0}})).value;
  EXPECT_EQ(lock(reader, t1, kExclusive).code, kNoPrivilege) << "exclusive: INSERT, DELETE or UPDATE";
  EXPECT_EQ(lock(reader, t1, kShare).value, 0) << "share: SELECT";
}

TEST_F(LockTest, TheSchemaLockKeepsOthersOpensAndDefinitionsOut) {
  EXPECT_EQ(ask(*a, aSchema, SvMessage::Lock, {}).value, 0);
  EXPECT_EQ(ask(*a, aSchema, SvMessage::Lock, {}).value, 0) << "counted";
  EXPECT_EQ(ask(*b, bSchema, SvMessage::Lock, {}).code, kLocked) << "never waits";
  EXPECT_EQ(ask(*b, kServer, SvMessage::Attach, join({{16, 1, 0}, stringWords("Lk")})).code, kLocked);
  const CatalogRequest changes[] = {
      {"a table create", bSchema, SvMessage::Attach, tableCreate("T3", {{"x", 1, 5}})},
      {"an index create", bT[0], SvMessage::Create, indexCreate("x", 0x11, {{0, 1, 0, 4}})},
      {"a rename", bT[0], SvMessage::Rename, stringWords("T9")},
      {"a table drop", bSchema, SvMessage::Drop, join({{32, 1}, stringWords("T2")})},
  };
  for (const auto &c : changes) EXPECT_EQ(ask(*b, c.object, c.op, c.data).code, kLocked) << c.what;
  EXPECT_EQ(get(*b, bT[0], 1, 0).value, 1) << "data requests go on";
  EXPECT_EQ(lock(*b, bT[0], kExclusive).value, 0) << "so do table locks";
  tell(*b, bT[0], SvMessage::Free, {});
  EXPECT_EQ(ask(*b, bT[0], SvMessage::Create, indexCreate("tmp", 0x01, {{0, 1, 0, 4}})).code, 0)
      << "a temporary index is no definition of the schema";
  tell(*a, aSchema, SvMessage::Free, {});
  EXPECT_EQ(ask(*b, bSchema, SvMessage::Lock, {}).code, kLocked) << "one Free undoes one Lock";
  tell(*a, aSchema, SvMessage::Free, {});
  EXPECT_EQ(ask(*b, bSchema, SvMessage::Lock, {}).value, 0);
  begin(*b);
  EXPECT_EQ(ask(*b, kServer, SvMessage::EndTransact, {1}).code, 0);
  EXPECT_EQ(ask(*a, aSchema, SvMessage::Lock, {}).code, kLocked) << "no transaction ends it";
  EXPECT_EQ(ask(*b, kServer, SvMessage::Detach, {bSchema}).code, 0);
  EXPECT_EQ(ask(*a, aSchema, SvMessage::Lock, {}).value, 0) << "its Detach does";
}

TEST_F(LockTest, ACycleOfRecordWaitsIsADeadLockForTheRequestThatClosesIt) {
  begin(*a);
  begin(*b);
  EXPECT_EQ(get(*a, aT[0], 1, 1).value, 1);
  EXPECT_EQ(get(*b, bT[0], 2, 1).value, 2);
  tell(*b, bT[1], SvMessage::AddRecord, {1, 7});  // b's write, dropped by the deadlock
  tell(*a, aT[0], SvMessage::GetRecord, {0, kEqual | 1, -1, 0, 0, 2});  // a waits for b
  std::vector<Reply> got = send(*b, bT[0], SvMessage::GetRecord, {0, kEqual | 1, -1, 0, 0, 1});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type, b->replyType());
  EXPECT_EQ(got[0].code, kDeadLock) << "the request closing the cycle";
  EXPECT_EQ(got[1].type, a->replyType());
  EXPECT_EQ(got[1].value, 2) << "the other is granted";
  // b's transaction stays open, uncommittable, without its write set.
  EXPECT_EQ(ask(*b, kServer, SvMessage::GetInfo, {8}).value, 0);
  EXPECT_EQ(get(*b, bT[1], 7, 0).value, -1);
  EXPECT_EQ(ask(*b, kServer, SvMessage::BegTransact, {0}).code, 13) << "still open: InTrans";
  EXPECT_EQ(ask(*b, kServer, SvMessage::EndTransact, {1}).code, kDeadLock);
  EXPECT_EQ(ask(*a, kServer, SvMessage::EndTransact, {1}).code, 0);
}

TEST_F(LockTest, ACycleThroughTableAndRecordWaitsIsFoundToo) {
  begin(*a);
  begin(*b);
  EXPECT_EQ(lock(*a, aT[0], kExclusive).value, 0);
  EXPECT_EQ(get(*b, bT[1], 1, 1).value, 1);
  tell(*a, aT[1], SvMessage::Lock, {kShare, -1, 0});  // a waits for b's record lock
  std::vector<Reply> got = send(*b, bT[0], SvMessage::GetRecord, {0, kEqual | 4, -1, 0, 0, 1});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].code, kDeadLock);
  EXPECT_EQ(got[1].type, a->replyType());
  EXPECT_EQ(got[1].value, 0) << "the table lock granted";
  // A three-client cycle.
  Client &c = client(0);
  const int32_t cs = ask(c, kServer, SvMessage::Attach, join({{16, 1, 0}, stringWords("Lk")})).value;
  const int32_t c1 = ask(c, cs, SvMessage::Attach, join({{32, 1, 0}, stringWords("T1"), {0}})).value;
  const int32_t c2 = ask(c, cs, SvMessage::Attach, join({{32, 1, 0}, stringWords("T2"), {0}})).value;
  EXPECT_EQ(ask(*a, kServer, SvMessage::EndTransact, {1}).code, 0);
  EXPECT_EQ(ask(*b, kServer, SvMessage::EndTransact, {0}).code, 0);
  begin(*a);
  begin(*b);
  begin(c);
  EXPECT_EQ(get(*a, aT[0], 1, 1).value, 1);
  EXPECT_EQ(get(*b, bT[0], 2, 1).value, 2);
  EXPECT_EQ(lock(c, c2, kExclusive).value, 0);
  tell(*a, aT[0], SvMessage::GetRecord, {0, kEqual | 1, -1, 0, 0, 2});  // a → b
  tell(*b, bT[1], SvMessage::GetRecord, {0, kEqual | 4, -1, 0, 0, 1});  // b → c (T2 locked)
  got = send(c, c1, SvMessage::GetRecord, {0, kEqual | 1, -1, 0, 0, 1});  // c → a
  ASSERT_GE(got.size(), 1u);
  EXPECT_EQ(got[0].code, kDeadLock);
}

TEST(LockManager, CyclesAndTheEndsOfLocks) {
  LockManager m;
  m.setWaits(1, {2});
  m.setWaits(2, {3, 4});
  EXPECT_TRUE(m.closesCycle(4, {1}));
  EXPECT_FALSE(m.closesCycle(5, {1}));
  m.clearWaits(2);
  EXPECT_FALSE(m.closesCycle(4, {1}));
  m.lockTable(1, 10, false, true);
  m.lockTable(1, 11, true, false);
  m.lockTable(2, 10, false, true);
  EXPECT_TRUE(m.tableHolders(3, 10, false).empty());
  EXPECT_EQ(m.tableHolders(3, 10, true), (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(m.endTransaction(1));
  EXPECT_FALSE(m.holdsTable(1, 10));
  EXPECT_TRUE(m.holdsTable(1, 11)) << "taken outside a transaction";
  m.releaseClient(1);
  EXPECT_FALSE(m.holdsTable(1, 11));
}
