// End-to-end: table and schema locks, locking cursors and privileges of the
// database access library against the real mrqsrv. Library clients are
// forked children (startClient) under their own uids; those that take turns
// wait for each other over pipes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "dbm/dbcursor.h"
#include "dbm/dbfield.h"
#include "dbm/dbm.h"
#include "dbm/dbrecord.h"
#include "e2e/dbm_client.h"
#include "e2e/mrqsrv_env.h"

namespace {

using dbm_e2e::lastCode;
using dbm_e2e::Turn;

constexpr const char *kName = "locksv";
constexpr uid_t kOwner = TestEnv::kUid;  // 4242
constexpr uid_t kGrantor = TestEnv::kLockedUid;
constexpr uid_t kThird = 4245;
constexpr int32_t kLockedCode = 4, kDeadLockCode = 1;

// A library client under uid (its group the same).
pid_t client(uid_t uid, const std::function<int()> &body) { return startClient(uid, uid, body); }
int run(uid_t uid, const std::function<int()> &body) { return awaitClient(client(uid, body)); }

// Schema `schema` with tables t1 and t2 (n integer, unique index on n), each
// holding rows 1..5; the caller stays its owner.
int makeTables(const char *schema) {
  const int32_t s = CreateSchema(schema, nullptr);
  REQUIRE(s != -1);
  for (const char *name : {"t1", "t2"}) {
    const int32_t t = CreateTable(s, name, nullptr, 0, 0, 1);
    REQUIRE(t != -1);
    REQUIRE(AddTabField(t, "n", nullptr, 0, 10, 0, 9, 0, 0, nullptr, nullptr) == (t | 1));
    const int32_t pk = CreateIndex(t, "pk", 0);
    REQUIRE(AddIndField(pk, t | 1, 0, 0, 0) == 0);
    REQUIRE(CompleteIndex(pk) == 0);
    for (int32_t n = 1; n <= 5; ++n) {
      SetLFld(t | 1, n);
      REQUIRE(AddRecord(t) == 0);
    }
  }
  // Everyone may use the schema.
  REQUIRE(_AddSchemaPriv(s, 1, -1, 2, true));
  REQUIRE(_FlushSchPrivileges(s));
  CloseSchema(s);
  return 0;
}

int32_t table(const char *name) {
  const int32_t s = OpenSchema("locks", 0);
  return s == -1 ? -1 : FindDbTable(s, name);
}

// Short waits, so that a wait runs out within the test.
class DbmLockE2E : public dbm_e2e::LibraryServerTest {
 protected:
  DbmLockE2E() : LibraryServerTest(kName, "lockwait\t3\npendlocknotiftime\t1\n") {}
  void SetUp() override {
    LibraryServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(run(0, [] { return makeTables("locks"); }), 0);
  }
};

}  // namespace

TEST_F(DbmLockE2E, ShareShareExclusiveRefusedOrWaitingAndReleasedAtTheEnd) {
  Turn toA, toB;
  const pid_t a = client(0, [&] {
    const int32_t t = table("t1");
    REQUIRE(t != -1);
    BeginTrans(0);
    REQUIRE(LockTable(t, 0x4001) == 0);  // share, waiting
    toB.post();
    REQUIRE(toA.wait());
    REQUIRE(EndTrans(false, false));  // the share lock ends with the transaction
    // Exclusive: B is refused at once without waiting, and granted after
    // this transaction's end when it waits.
    BeginTrans(0);
    REQUIRE(LockTable(t, 1) == 0);
    toB.post();
    REQUIRE(toA.wait());
    sleep(2);
    REQUIRE(EndTrans(false, false));
    REQUIRE(toA.wait());
    // Held past B's lockwait: B's wait ends in Locked.
    BeginTrans(0);
    REQUIRE(LockTable(t, 1) == 0);
    toB.post();
    REQUIRE(toA.wait());
    REQUIRE(EndTrans(false, false));
    toB.post();  // its lock is gone
    CloseAllSchemas();
    return 0;
  });
  const pid_t b = client(0, [&] {
    const int32_t t = table("t1");
    REQUIRE(t != -1);
    REQUIRE(toB.wait());
    BeginTrans(0);
    REQUIRE(LockTable(t, 0x4003) == 0);  // share beside share, no wait
    REQUIRE(LockTable(t, 3) == -2);      // exclusive beside A's share
    REQUIRE(lastCode() == kLockedCode);
    EndTrans(false, false);
    toA.post();
    REQUIRE(toB.wait());
    BeginTrans(0);
    REQUIRE(LockTable(t, 0x4003) == -2);
    toA.post();
    REQUIRE(LockTable(t, 0x4001) == 0);  // waits for A's end
    REQUIRE(EndTrans(false, false));
    toA.post();
    REQUIRE(toB.wait());
    BeginTrans(0);
    REQUIRE(LockTable(t, 0x4001) == -2);  // Locked after lockwait
    REQUIRE(lastCode() == kLockedCode);
    RollBack();
    EndTrans(false, false);
    toA.post();
    REQUIRE(toB.wait());
    // Outside a transaction a lock lasts until its Free.
    REQUIRE(LockTable(t, 3) == 0);
    FreeTable(t);
    CloseAllSchemas();
    return 0;
  });
  EXPECT_EQ(awaitClient(a, 90), 0);
  EXPECT_EQ(awaitClient(b, 90), 0);
}

TEST_F(DbmLockE2E, TwoClientsDeadlockedOneGetsDeadLockTheOtherIsGranted) {
  Turn toA, toB;
  const pid_t a = client(0, [&] {
    const int32_t t1 = table("t1"), t2 = FindDbTable(0, "t2");
    REQUIRE(t1 != -1 && t2 != -1);
    BeginTrans(0);
    REQUIRE(LockTable(t1, 1) == 0);
    toB.post();
    REQUIRE(toA.wait());
    // Waits for B's t2; B then closes the cycle and is refused.
    REQUIRE(LockTable(t2, 1) == 0);
    REQUIRE(EndTrans(false, false));
    CloseAllSchemas();
    return 0;
  });
  const pid_t b = client(0, [&] {
    const int32_t t1 = table("t1"), t2 = FindDbTable(0, "t2");
    REQUIRE(t1 != -1 && t2 != -1);
    REQUIRE(toB.wait());
    BeginTrans(0);
    REQUIRE(LockTable(t2, 1) == 0);
    toA.post();
    sleep(1);  // A's request waits by now
    REQUIRE(LockTable(t1, 1) == -3);
    REQUIRE(lastCode() == kDeadLockCode);
    REQUIRE(!TransOk());
    RollBack();
    EndTrans(false, false);
    CloseAllSchemas();
    return 0;
  });
  EXPECT_EQ(awaitClient(b, 60), 0);
  EXPECT_EQ(awaitClient(a, 60), 0);
}

TEST_F(DbmLockE2E, ALockingCursorsRecordIsLockedAndTheSchemaLockHoldsOthersOut) {
  Turn toA, toB;
  const pid_t a = client(0, [&] {
    const int32_t t = table("t1");
    REQUIRE(t != -1);
    BeginTrans(0);
    const int32_t c = CreateCursor(t, CUR_LOCK);
    REQUIRE(c != -1);
    REQUIRE(FetchCursor(c) == 0 && LFld(t | 1) == 1);
    toB.post();
    REQUIRE(toA.wait());
    REQUIRE(EndTrans(false, false));
    // The schema lock: others' opens are refused while it is held.
    REQUIRE(LockSchema(t & 0xff0000, 1) == 0);
    toB.post();
    REQUIRE(toA.wait());
    FreeSchema(t & 0xff0000);
    DbFlushReq(t & 0xff0000);
    toB.post();
    CloseAllSchemas();
    return 0;
  });
  const pid_t b = client(0, [&] {
    REQUIRE(toB.wait());
    const int32_t t = table("t1");
    REQUIRE(t != -1);
    BeginTrans(0);
    SetLFld(t | 1, 1);
    REQUIRE(GetRecord(t, 1, 1 | 2) == -2);  // locked by A's cursor
    SetLFld(t | 1, 2);
    REQUIRE(GetRecord(t, 1, 1 | 2) > 0);  // the next one is not
    RollBack();
    EndTrans(false, false);
    CloseAllSchemas();
    toA.post();
    REQUIRE(toB.wait());
    REQUIRE(OpenSchema("locks", 0) == -1);
    REQUIRE(_io_errno_ == IO_SCH_LOCKED);
    toA.post();
    REQUIRE(toB.wait());
    REQUIRE(OpenSchema("locks", 0) != -1);
    CloseAllSchemas();
    return 0;
  });
  EXPECT_EQ(awaitClient(b, 60), 0);
  EXPECT_EQ(awaitClient(a, 60), 0);
}

TEST_F(DbmLockE2E, GrantsByOwnerAndGrantorAndARevokeSurvivesTheOwnersLaterGrant) {
  ASSERT_EQ(run(kOwner, [] { return makeTables("grants"); }), 0);
  const auto open = [](const char *name) {
    const int32_t s = OpenSchema("grants", 0);
    return s == -1 ? -1 : FindDbTable(s, name);
  };
  // The owner: SELECT and INSERT on t1 for the grantor, with the right to
  // grant INSERT only (0x041 | SELECT).
  ASSERT_EQ(run(kOwner,
                      [&] {
                        const int32_t t1 = open("t1");
                        REQUIRE(t1 != -1);
                        REQUIRE(_AddGrantPrivilege(t1, 8 | 1 | 0x40, static_cast<int32_t>(kGrantor), 1));
                        REQUIRE(_FlushTabPrivileges(t1 & 0xff0000));
                        CloseAllSchemas();
                        return 0;
                      }),
            0);
  // The grantor may grant right 1, not right 2.
  ASSERT_EQ(run(kGrantor,
                      [&] {
                        const int32_t t1 = open("t1");
                        REQUIRE(t1 != -1);
                        REQUIRE(TabUserPrivg(t1) == (8 | 1 | 0x40));
                        REQUIRE(!_AddGrantPrivilege(t1, 2, static_cast<int32_t>(kThird), 1));
                        REQUIRE(!_AddGrantPrivilege(t1, 0x80, static_cast<int32_t>(kThird), 1));
                        REQUIRE(_AddGrantPrivilege(t1, 1, static_cast<int32_t>(kThird), 1));
                        REQUIRE(_FlushTabPrivileges(t1 & 0xff0000));
                        CloseAllSchemas();
                        return 0;
                      }),
            0);
  // The third holds INSERT only: a cursor needs SELECT and is refused,
  // outside a transaction, without ending the process.
  ASSERT_EQ(run(kThird,
                      [&] {
                        const int32_t t1 = open("t1");
                        REQUIRE(t1 != -1);
                        REQUIRE(TabUserPrivg(t1) == 1);
                        REQUIRE(CreateCursor(t1, 0) == -1);
                        REQUIRE(lastCode() != 0);
                        REQUIRE(LockTable(t1, 0x4003) == -1);  // share needs SELECT too
                        SetLFld(t1 | 1, 9);
                        REQUIRE(AddRecord(t1) == 0);  // INSERT it holds
                        CloseAllSchemas();
                        return 0;
                      }),
            0);
  // The owner reads the lists, the grantor revokes the third's right, then
  // the owner grants on t2 and sends every list: the revoke stays.
  Turn toOwner, toGrantor;
  const pid_t owner = client(kOwner, [&] {
    const int32_t t1 = open("t1"), t2 = FindDbTable(0, "t2");
    REQUIRE(t1 != -1 && t2 != -1);
    REQUIRE(TabUserPrivg(t1) == 1023);
    toGrantor.post();
    REQUIRE(toOwner.wait());
    REQUIRE(_AddGrantPrivilege(t2, 8, static_cast<int32_t>(kThird), 1));
    REQUIRE(_FlushTabPrivileges(t1 & 0xff0000));
    // A new owner.
    REQUIRE(ChownSchema(t1 & 0xff0000, static_cast<int32_t>(kGrantor)));
    CloseAllSchemas();
    return 0;
  });
  const pid_t grantor = client(kGrantor, [&] {
    REQUIRE(toGrantor.wait());
    const int32_t t1 = open("t1");
    REQUIRE(t1 != -1);
    REQUIRE(_RevokePrivilege(t1, 1, static_cast<int32_t>(kThird), 1));
    REQUIRE(_FlushTabPrivileges(t1 & 0xff0000));
    CloseAllSchemas();
    toOwner.post();
    return 0;
  });
  EXPECT_EQ(awaitClient(grantor, 60), 0);
  EXPECT_EQ(awaitClient(owner, 60), 0);
  EXPECT_EQ(run(kThird,
                      [&] {
                        const int32_t t1 = open("t1"), t2 = FindDbTable(0, "t2");
                        REQUIRE(t1 != -1 && t2 != -1);
                        REQUIRE((TabUserPrivg(t1) & 1) == 0);
                        REQUIRE(TabUserPrivg(t2) == 8);
                        const int32_t c = CreateCursor(t2, 0);
                        REQUIRE(c != -1 && FetchCursor(c) == 0);
                        CloseAllSchemas();
                        return 0;
                      }),
            0);
  // The new owner changes the schema list; the old one may not.
  EXPECT_EQ(run(kOwner,
                      [&] {
                        const int32_t s = OpenSchema("grants", 0);
                        REQUIRE(s != -1);
                        REQUIRE(!_AddSchemaPriv(s, 4, -1, 2, true));
                        CloseAllSchemas();
                        return 0;
                      }),
            0);
  EXPECT_EQ(run(kGrantor,
                      [&] {
                        const int32_t s = OpenSchema("grants", 0);
                        REQUIRE(s != -1);
                        REQUIRE(_AddSchemaPriv(s, 4, -1, 2, true));
                        REQUIRE(_FlushSchPrivileges(s));
                        CloseAllSchemas();
                        return 0;
                      }),
            0);
}
