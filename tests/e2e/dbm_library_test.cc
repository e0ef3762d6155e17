// End-to-end: the database access library against the real mrqsrv. Every
// library client is a forked child of the test (startClient) that makes its
// own IPC connection; children that must take turns wait for each other
// over pipes. A child reports each failed check on standard error and ends
// with status 1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dbm/dbexpr.h"
#include "dbm/dbfield.h"
#include "dbm/dbm.h"
#include "dbm/obincheck.h"
#include "dbconn/dbconnection.h"
#include "dbm/dbrecord.h"
#include "e2e/dbm_client.h"
#include "e2e/mrqsrv_env.h"
#include "except/exception.h"
#include "mrqsrv/catalog_testutil.h"
#include "testenv/startup.h"

namespace {

// Passed to the base fixture's constructor by DbmLibraryE2E, so the tests here share one server
// name.
constexpr const char *kName = "libsv";
// The value lastCode() is compared with wherever a definition is turned down by the server rather
// than by the library, whose own errors are read from _io_errno_.
constexpr int32_t kInvalidData = 35;

using dbm_e2e::lastCode;
using dbm_e2e::Turn;

// Adds two ways to run a client body to completion: user() under the test account and root() under
// uid and gid 0. Both give back the body's status, 0 on success. Tests that need two clients alive
// at once use startClient and awaitClient instead, because these helpers return after the client
// is done.
class DbmLibraryE2E : public dbm_e2e::LibraryServerTest {
 protected:
  DbmLibraryE2E() : LibraryServerTest(kName) {}

  // The timeout can be raised for slow bodies; the test that creates 239 tables passes 120
  // seconds.
  static int user(const std::function<int()> &body, int timeoutSeconds = 60) {
    return runClient(TestEnv::kUid, TestEnv::kGid, body, timeoutSeconds);
  }
  static int root(const std::function<int()> &body) { return runClient(0, 0, body); }
};

// A schema "shop" with one table of every type class, stamps and an array,
// and a unique index over a sub-string and a key stamp, a descending
// non-unique index and a record-number index; closed again.
int makeShop() {
  // Handles nest: the schema number starts at bit 16, the table number at bit 8, and the low byte
  // picks a field or an index. The first schema is 65536, its first table 65536 + 256 = 65792, and
  // that table's second field 65794.
  const int32_t s = CreateSchema("shop", "Shop");
  REQUIRE(s == 1 << 16);
  // The last argument announces how many fields will follow. CreateTable just declares the table;
  // the definition goes to the server with the last announced field, so the count must match the
  // 13 entries below.
  const int32_t t = CreateTable(s, "Orders", "The orders", 0, 0, 13);
  REQUIRE(t == (s | 1 << 8));
  // One row for each AddTabField call. The rows stand in field-number order, so moving one changes
  // the handles and the expected values in the tests that open this schema.
  struct F {
    const char *name;
    int16_t dim, cls, length, ndec, flags;
  } fields[] = {
      {"code", 0, 1, 12, 0, FLD_NOT_NULL}, {"qty", 0, 0, 9, 2, 0}, {"price", 0, 0, 20, 0, 0},
      {"day", 0, 2, 0, 0, 0},  {"at", 0, 3, 0, 0, 0},  {"rate", 0, 4, 0, 0, 0},
      {"ok", 0, 5, 1, 0, 0},   {"ref", 0, 8, 0, 0, 0}, {"blob", 0, 9, 0, 0, 0},
      {"n", 0, 10, 9, 0, 0},   {"ctime", 0, 3, 0, 0, 0}, {"muid", 0, 0, 5, 0, 0},
      {"tags", 3, 1, 4, 0, 0},
  };
  // Pre-incremented in the loop, so field numbers run from 1 to 13. The value 0 in the low byte is
  // left for the table handle itself.
  int32_t n = 0;
  for (const F &f : fields) {
    REQUIRE(AddTabField(t, f.name, nullptr, f.dim, f.cls, 7, f.length, f.ndec, f.flags, nullptr, nullptr) ==
            (t | ++n));
  }
  // Created with flags 0, yet it comes back as IND_UNIQUE when the schema is opened again, while
  // byqty, also created with 0, comes back with 0. As the first index it also has the same handle
  // value as the table.
  const int32_t pk = CreateIndex(t, "pk", 0);
  // The last two arguments select the sub-string: start 2, length 6. A pair of zeros, as in the
  // next call, takes the field whole.
  REQUIRE(AddIndField(pk, t | 1, KEY_NOT_NULL, 2, 6) == 0);
  REQUIRE(AddIndField(pk, t | 11, 0, 0, 0) == 0);
  REQUIRE(CompleteIndex(pk) == 0);
  const int32_t byQty = CreateIndex(t, "byqty", 0);
  REQUIRE(AddIndField(byQty, t | 2, KEY_DESCENDING, 0, 0) == 0);
  REQUIRE(CompleteIndex(byQty) == 0);
  const int32_t byRec = CreateIndex(t, "byrec", IND_UNIQUE);
  // Passing the table handle in place of a field makes the record number the key part. Such an
  // index has to be IND_UNIQUE, or CompleteIndex fails as the limits test shows.
  REQUIRE(AddIndField(byRec, t, 0, 0, 0) == 0);
  REQUIRE(CompleteIndex(byRec) == 0);
  CloseSchema(s);
  return 0;
}

TEST_F(DbmLibraryE2E, SchemaCreatedInOneProcessOpensByItsPlainNameInAnother) {
  ASSERT_EQ(user(makeShop), 0);
  // Runs as root in a fresh process, so nothing can come from the creator's memory, and the owner
  // checked below must be the creating account rather than the one that opens.
  EXPECT_EQ(root([] {
              const int32_t s = OpenSchema("shop", 0);
              REQUIRE(s == 1 << 16);
              REQUIRE(_GetSchPtr(s)->owner == TestEnv::kUid);
              REQUIRE(String(GetSchDescr(s)) == "Shop");
              // The table was created as "Orders" and is listed in lower case; the lookup with
              // "ORDERS" below shows that case does not matter when searching.
              REQUIRE(String(GetTables(s)) == "orders");
              const int32_t t = FindDbTable(s, "ORDERS");
              REQUIRE(FindDbField(t, "qty") == (t | 2));
              const s_table *tp = _GetTabPtr(t);
              REQUIRE(TabNFields(t) == 13);
              REQUIRE(tp->d.len == 123);
              // makeShop passed no flags for the table, so these were derived from its stamp
              // fields ctime and muid. The field flags checked below show the same for the two
              // fields.
              REQUIRE(tp->flags == (TAB_CSTAMP | TAB_SEND_CSTAMP | TAB_MSTAMP));
              // The class id must lead back to the handle it was taken from.
              REQUIRE(findDbTable(tp->classId) == t);
              // Expected storage types in field order. The type depends on the class and also on
              // the length: qty and price are both class 0, but length 9 gives type 3 and length
              // 20 gives type 8.
              const int16_t itypes[] = {0, 3, 8, 5, 6, 4, 1, 10, 9, 3, 6, 3, 0};
              for (int32_t i = 0; i < 13; ++i) REQUIRE(_GetFldPtr(t | (i + 1))->d.f_itype == itypes[i]);
              REQUIRE(_GetFldPtr(t | 1)->flags == FLD_NOT_NULL);
              REQUIRE(_GetFldPtr(t | 2)->ndec == 2);
              REQUIRE(_GetFldPtr(t | 11)->flags == FLD_KEY_STAMP);
              REQUIRE(_GetFldPtr(t | 12)->flags == FLD_MSTAMP);
              REQUIRE(_GetFldPtr(t | 13)->d.dim == 3);
              // The 7 that makeShop passes for each field; it has to survive the trip through the
              // server.
              REQUIRE(_GetFldPtr(t | 5)->attrib == 7);
              REQUIRE(String(GetIndices(t)) == "pk\tbyqty\tbyrec");
              // Index numbers count from 0 while field numbers count from 1. So t alone is pk, t |
              // 1 is byqty and t | 2 is byrec, although t | 1 and t | 2 are also the handles of
              // the fields code and qty.
              const s_index *pk = _GetIndPtr(t);
              // The length 8 is more than the 6 characters of the sub-string because the stamp
              // ctime is part of the key too.
              REQUIRE(pk->flags == IND_UNIQUE && pk->len == 8 && pk->fields[0].offset == 34);
              REQUIRE(pk->fields[0].flags == KEY_NOT_NULL);
              REQUIRE(String(GetIndFlds(t)) == "code\tctime");
              const s_index *byQty = _GetIndPtr(t | 1);
              REQUIRE(byQty->flags == 0 && byQty->fields[0].flags == KEY_DESCENDING);
              REQUIRE(_GetIndPtr(t | 2)->flags == IND_UNIQUE);
              // Holds the table and index numbers without the schema bits: table 1, index 2, which
              // is byrec.
              REQUIRE(tp->recno_index == (1 << 8 | 2));
              // A record-number part has no field name and is listed as "self".
              REQUIRE(String(GetIndFlds(t | 2)) == "self");
              CloseSchema(s);
              return 0;
            }),
            0);
}

TEST_F(DbmLibraryE2E, CollatingSetAndReferencedObjectComeBackAtAttach) {
  ASSERT_EQ(user(makeShop), 0);
  ASSERT_EQ(user([] {
              const int32_t s = OpenSchema("shop", 0);
              const int32_t t = FindDbTable(s, "orders");
              REQUIRE(FindDbField(t, "ref") == (t | 8));
              REQUIRE(SetCollateSet(t | 1, "german") == 0);
              // The reference target is given as an index handle, but what is stored is
              // independent of handles: the table's class id paired with the index number, as the
              // second client verifies.
              REQUIRE(SetObjReference(t | 8, FindDbIndex(t, "byrec")) == 0);
              CloseSchema(s);
              return 0;
            }),
            0);
  // A second process is needed here: the first one would also see its own settings, whereas this
  // one can get them from the server alone.
  EXPECT_EQ(root([] {
              const int32_t s = OpenSchema("shop", 0);
              const int32_t t = FindDbTable(s, "orders");
              REQUIRE(FindDbField(t, "ref") == (t | 8));
              REQUIRE(_GetFldPtr(t | 1)->collate == String("german"));
              const s_index *byRec = _GetIndPtr(FindDbIndex(t, "byrec"));
              // Both halves are taken from this client's own view of the table, so the comparison
              // holds no fixed ids.
              REQUIRE(_GetFldPtr(t | 8)->objRef ==
                      ObjectId(static_cast<uint32_t>(_GetTabPtr(t)->classId), static_cast<uint32_t>(byRec->number)));
              CloseSchema(s);
              return 0;
            }),
            0);
}

TEST_F(DbmLibraryE2E, ASchemaIsLockedWhileItsCreatorHoldsItAndUseNeedsTheRight) {
  // Declared before the first fork so that both clients inherit the same pipes.
  Turn created, refused;
  // Started without waiting, because this client has to keep the schema open while the second one
  // tries it. It goes on to CloseSchema after the second client has reported its failed attempt.
  const pid_t a = startClient(0, 0, [&] {
    const int32_t s = CreateSchema("secret", "Root's");
    REQUIRE(s > 0);
    created.post();
    REQUIRE(refused.wait());
    CloseSchema(s);  // the creator's lock ends with its detach
    return 0;
  });
  EXPECT_EQ(root([&] {
              REQUIRE(created.wait());
              // The second client is root as well, so a missing right cannot be the cause: the
              // open fails because of the lock.
              REQUIRE(OpenSchema("secret", 0) == -1);
              REQUIRE(_io_errno_ == IO_SCH_LOCKED);
              refused.post();
              return 0;
            }),
            0);
  // The creator must have ended before the next open, otherwise its lock could still be in force
  // and the result would depend on timing.
  EXPECT_EQ(awaitClient(a), 0);
  EXPECT_EQ(root([] {
              const int32_t s = OpenSchema("secret", 0);
              REQUIRE(s > 0);
              CloseSchema(s);
              return 0;
            }),
            0);
  // Without USE the open is refused and tells the owner.
  EXPECT_EQ(user([] {
              REQUIRE(OpenSchema("secret", 0) == -1);
              REQUIRE(_io_errno_ == IO_USE_PERM);
              // The detail carries the owner's uid, 0 here because root created the schema.
              REQUIRE(_io_err_detail == 0);
              REQUIRE(lastCode() == 3);
              return 0;
            }),
            0);
}

TEST_F(DbmLibraryE2E, RedefinitionRenameAndDropsKeepTheCatalogRight) {
  ASSERT_EQ(user(makeShop), 0);
  EXPECT_EQ(user([] {
              int32_t s = OpenSchema("shop", 0);
              REQUIRE(s > 0);
              int32_t t = FindDbTable(s, "orders");
              REQUIRE(FindDbField(t, "code") > 0);
              // Kept as a plain number because handles and table pointers are looked up afresh
              // after the changes below, while the class id must stay the same through the rename
              // and the redefinition.
              const int32_t classId = _GetTabPtr(t)->classId;

              // Rename keeps the class id.
              REQUIRE(RenameTable(t, "sales") == 0);
              // Reopening returns the same schema handle, so s stays valid. The table handle is
              // searched for again by name before it is used further.
              REQUIRE(_ReOpenSchema(s) == s);
              REQUIRE(String(GetTables(s)) == "sales");
              REQUIRE(findDbTable(classId) == FindDbTable(s, "sales"));

              // Dropping an index.
              t = FindDbTable(s, "sales");
              // The list is compared at once, without reopening: the library's own copy must drop
              // the entry too. The later reopen then compares with what the server holds.
              REQUIRE(DropIndex(FindDbIndex(t, "byqty")) == 0);
              REQUIRE(String(GetIndices(t)) == "pk\tbyrec");
              // The first index stays: the server refuses its drop.
              REQUIRE(DropIndex(t) == -1);
              REQUIRE(lastCode() == kInvalidData);
              REQUIRE(_ReOpenSchema(s) == s);
              t = FindDbTable(s, "sales");
              REQUIRE(String(GetIndices(t)) == "pk\tbyrec");

              // Defined again: the fields replaced, the indexes gone, the
              // class id kept.
              REQUIRE(_ReCreateTable(s, "sales", "Sales again", 0, 0, 2) == t);
              REQUIRE(AddTabField(t, "id", nullptr, 0, 10, 0, 9, 0, 0, nullptr, nullptr) == (t | 1));
              REQUIRE(AddTabField(t, "note", nullptr, 0, 1, 0, 30, 0, 0, nullptr, nullptr) == (t | 2));
              REQUIRE(_ReOpenSchema(s) == s);
              t = FindDbTable(s, "sales");
              REQUIRE(String(GetTabFlds(t)) == "id\tnote");
              // A table without indexes gives a null pointer rather than an empty string, so it
              // must not be wrapped in String. GetTables does the same for a schema without
              // tables.
              REQUIRE(GetIndices(t) == nullptr);
              REQUIRE(_GetTabPtr(t)->classId == classId);
              REQUIRE(String(GetTabDescr(t)) == "Sales again");

              // Dropping the table, then the schema.
              REQUIRE(DropTable(t) == 0);
              REQUIRE(GetTables(s) == nullptr);
              REQUIRE(_ReOpenSchema(s) == s);
              REQUIRE(GetTables(s) == nullptr);
              REQUIRE(DropSchema(s) == 0);
              // Dropping the schema also closes it in this client, which leaves no current schema
              // and no CloseSchema to call.
              REQUIRE(CurrentSchema() == -1);
              return 0;
            }),
            0);
  EXPECT_EQ(root([] {
              REQUIRE(OpenSchema("shop", 0) == -1);
              // Either code is accepted for a schema that no longer exists.
              REQUIRE(_io_errno_ == IO_CANT_CONNECT || _io_errno_ == IO_SCH_NOT_FOUND);
              return 0;
            }),
            0);
}

TEST_F(DbmLibraryE2E, UserTransactionDefinitionsAreUnseenUntilCommitAndGoneAfterRollBack) {
  ASSERT_EQ(user([] {
              const int32_t s = CreateSchema("tx", "Transactions");
              REQUIRE(s > 0);
              CloseSchema(s);
              return 0;
            }),
            0);
  // The turns fix one interleaving: a defines, b looks, a commits, b looks again, a defines and
  // rolls back, b looks a last time. Two clients are needed since a sees its own uncommitted
  // table.
  Turn created, looked, committed, lookedAgain, rolledBack;
  const pid_t a = startClient(TestEnv::kUid, TestEnv::kGid, [&] {
    const int32_t s = OpenSchema("tx", 0);
    REQUIRE(s > 0);
    // Returns false here, where no transaction was open; EndTrans below returns true when the
    // commit succeeded.
    REQUIRE(!BeginTransaction());
    const int32_t t = CreateTable(s, "pending", nullptr, 0, 0, 1);
    REQUIRE(AddTabField(t, "a", nullptr, 0, 1, 0, 4, 0, 0, nullptr, nullptr) == (t | 1));
    created.post();
    REQUIRE(looked.wait());
    REQUIRE(EndTrans(false, false));
    committed.post();
    REQUIRE(lookedAgain.wait());
    REQUIRE(!BeginTransaction());
    const int32_t u = CreateTable(s, "gone", nullptr, 0, 0, 1);
    REQUIRE(AddTabField(u, "a", nullptr, 0, 1, 0, 4, 0, 0, nullptr, nullptr) == (u | 1));
    RollBack();
    // Rereads the catalog after the rollback, so that the list compared next is free of the table
    // "gone" that this client had declared itself.
    REQUIRE(_ReOpenSchema(s) == s);
    REQUIRE(String(GetTables(s)) == "pending");
    CloseSchema(s);
    rolledBack.post();
    return 0;
  });
  const pid_t b = startClient(0, 0, [&] {
    REQUIRE(created.wait());
    // Opens and closes the schema for each look instead of holding it, so that the list reflects
    // the state at that moment. The null list here means that "pending" is still hidden.
    int32_t s = OpenSchema("tx", 0);
    REQUIRE(s > 0);
    REQUIRE(GetTables(s) == nullptr);
    CloseSchema(s);
    looked.post();
    REQUIRE(committed.wait());
    s = OpenSchema("tx", 0);
    REQUIRE(String(GetTables(s)) == "pending");
    CloseSchema(s);
    lookedAgain.post();
    REQUIRE(rolledBack.wait());
    s = OpenSchema("tx", 0);
    REQUIRE(String(GetTables(s)) == "pending");
    CloseSchema(s);
    return 0;
  });
  EXPECT_EQ(awaitClient(a), 0);
  EXPECT_EQ(awaitClient(b), 0);
}

TEST_F(DbmLibraryE2E, RefusedCommitIsReportedAndLeavesNothing) {
  // 239 named tables; two clients each add one more in a transaction: the
  // first commit reaches the bound of 240, the second is refused.
  ASSERT_EQ(user([] {
              const int32_t s = CreateSchema("full", nullptr);
              REQUIRE(s > 0);
              // One transaction around the whole loop, so the 239 tables t0 to t238 are committed
              // together.
              REQUIRE(!BeginTransaction());
              for (int i = 0; i < 239; ++i) {
                const int32_t t = CreateTable(s, ("t" + std::to_string(i)).c_str(), nullptr, 0, 0, 1);
                REQUIRE(AddTabField(t, "a", nullptr, 0, 10, 0, 9, 0, 0, nullptr, nullptr) == (t | 1));
              }
              REQUIRE(EndTrans(false, false));
              CloseSchema(s);
              return 0;
            }, 120),
            0);
  // Both clients must have added their table before either commits. Each then sees 239 + 1 = 240,
  // which is within the bound, and the clash shows up at the second commit: 240 + 1 = 241.
  Turn aReady, bReady, aDone;
  const pid_t a = startClient(TestEnv::kUid, TestEnv::kGid, [&] {
    const int32_t s = OpenSchema("full", 0);
    REQUIRE(s > 0);
    REQUIRE(!BeginTransaction());
    const int32_t t = CreateTable(s, "mine", nullptr, 0, 0, 1);
    REQUIRE(AddTabField(t, "a", nullptr, 0, 10, 0, 9, 0, 0, nullptr, nullptr) == (t | 1));
    aReady.post();
    // Committing before b has added its table would let b's AddTabField meet the full schema, and
    // the test would no longer exercise a failing commit.
    REQUIRE(bReady.wait());
    REQUIRE(EndTrans(false, false));
    aDone.post();
    CloseSchema(s);
    return 0;
  });
  const pid_t b = startClient(TestEnv::kUid, TestEnv::kGid, [&] {
    const int32_t s = OpenSchema("full", 0);
    REQUIRE(s > 0);
    REQUIRE(aReady.wait());
    // Mode 0: a refused commit is reported as a warning (mode 4 would stop
    // the process).
    REQUIRE(!BeginTrans(0));
    const int32_t t = CreateTable(s, "yours", nullptr, 0, 0, 1);
    REQUIRE(AddTabField(t, "a", nullptr, 0, 10, 0, 9, 0, 0, nullptr, nullptr) == (t | 1));
    bReady.post();
    // Makes a's commit the first one; without this wait either client could win.
    REQUIRE(aDone.wait());
    REQUIRE(!EndTrans(false, false));
    REQUIRE(lastCode() == kInvalidData);
    // The failed commit has ended the transaction, so no RollBack is needed before going on.
    REQUIRE(!InTransaction());
    REQUIRE(_ReOpenSchema(s) == s);
    REQUIRE(FindDbTable(s, "yours") == -1);
    REQUIRE(FindDbTable(s, "mine") != -1);
    // Outside a user transaction the call itself reports the refusal.
    const int32_t u = CreateTable(s, "over", nullptr, 0, 0, 1);
    // The table has one field, so this call is the one that sends the definition and gets the
    // answer.
    REQUIRE(AddTabField(u, "a", nullptr, 0, 10, 0, 9, 0, 0, nullptr, nullptr) == -1);
    REQUIRE(lastCode() == kInvalidData);
    CloseSchema(s);
    return 0;
  });
  EXPECT_EQ(awaitClient(a, 120), 0);
  EXPECT_EQ(awaitClient(b, 120), 0);
}

TEST_F(DbmLibraryE2E, LimitsAreRefusedByTheLibraryOrTheServerAndServingGoesOn) {
  EXPECT_EQ(user([] {
              // Names the server refuses.
              for (const char *bad : {"bad,name", "bad:name", "bad/na", "bad name", "elevenchars", "tab\tname"}) {
                if (CreateSchema(bad, nullptr) != -1) {
                  std::fprintf(stderr, "schema %s accepted\n", bad);
                  return 1;
                }
                // For "bad/na" just the failure is required, whatever code comes with it.
                REQUIRE(lastCode() == kInvalidData || std::string(bad) == "bad/na");
              }
              const int32_t s = CreateSchema("limits", nullptr);
              REQUIRE(s > 0);
              // A table name with a colon or a tab: the server refuses it.
              for (const char *bad : {"a:b", "a\tb"}) {
                const int32_t t = CreateTable(s, bad, nullptr, 0, 0, 1);
                // The declaration succeeds even with a bad name, because nothing has been sent
                // yet. The error arrives with the single field below.
                REQUIRE(t > 0);
                REQUIRE(AddTabField(t, "a", nullptr, 0, 1, 0, 4, 0, 0, nullptr, nullptr) == -1);
                REQUIRE(lastCode() == kInvalidData);
                REQUIRE(DeleteTable(t) == 0);  // only the declaration was left
              }
              // The library's own bounds, before any request.
              REQUIRE(CreateTable(s, "wide", nullptr, 0, 0, 256) == -1 && _io_errno_ == IO_TOO_MANY);
              const int32_t big = CreateTable(s, "big", nullptr, 0, 0, 3);
              REQUIRE(AddTabField(big, "a", nullptr, 0, 1, 0, 32000, 0, 0, nullptr, nullptr) > 0);
              REQUIRE(AddTabField(big, "b", nullptr, 0, 1, 0, 32000, 0, 0, nullptr, nullptr) > 0);
              // The first two fields add up to 64000 bytes and pass; this one would bring the
              // record to 66000.
              REQUIRE(AddTabField(big, "c", nullptr, 0, 1, 0, 2000, 0, 0, nullptr, nullptr) == -1);
              REQUIRE(_io_errno_ == IO_TOO_MANY);
              REQUIRE(DeleteTable(big) == 0);

              // A table of 255 fields is accepted; keys are bounded.
              const int32_t t = CreateTable(s, "most", nullptr, 0, 0, 255);
              for (int32_t i = 0; i < 254; ++i)
                REQUIRE(AddTabField(t, ("f" + std::to_string(i)).c_str(), nullptr, 0, 5, 0, 1, 0, 0, nullptr,
                                    nullptr) > 0);
              // The 254 one-byte fields before it have the numbers 1 to 254, so this one takes the
              // last possible number, 255.
              REQUIRE(AddTabField(t, "k", nullptr, 0, 1, 0, 300, 0, 0, nullptr, nullptr) == (t | 255));
              const int32_t pk = CreateIndex(t, "pk", 0);
              REQUIRE(AddIndField(pk, t | 255, 0, 0, 0) == -1);  // 300 bytes
              // Key length is bounded at 255 bytes. The whole field of 300 is too long, its first
              // 255 bytes just fit, and the one-byte field added next would make 256. A part that
              // was turned down leaves the index usable, so CompleteIndex still succeeds.
              REQUIRE(AddIndField(pk, t | 255, 0, 0, 255) == 0);
              REQUIRE(AddIndField(pk, t | 1, 0, 0, 0) == -1);  // 256 bytes
              REQUIRE(CompleteIndex(pk) == 0);
              // A record-number index must be unique.
              const int32_t rec = CreateIndex(t, "rec", 0);
              REQUIRE(AddIndField(rec, t, 0, 0, 0) == 0);
              REQUIRE(CompleteIndex(rec) == -1);
              REQUIRE(lastCode() == kInvalidData);
              // The same part twice.
              const int32_t twice = CreateIndex(t, "twice", 0);
              // This index is left incomplete on purpose. Neither it nor "rec" may appear in the
              // list after reopening, where just "pk" is expected.
              REQUIRE(AddIndField(twice, t | 1, 0, 0, 0) == 0);
              REQUIRE(AddIndField(twice, t | 1, 0, 0, 0) == -1 && _io_errno_ == IO_EXIST);

              // Serving goes on.
              REQUIRE(_ReOpenSchema(s) == s);
              const int32_t most = FindDbTable(s, "most");
              REQUIRE(TabNFields(most) == 255);
              REQUIRE(String(GetIndices(most)) == "pk");
              CloseSchema(s);
              return 0;
            }),
            0);
}

TEST_F(DbmLibraryE2E, TemporaryObjectsAreTheirCreatorsAloneAndGoWithIt) {
  ASSERT_EQ(user(makeShop), 0);
  // made tells that the temporary objects exist; looked keeps their creator alive until the other
  // client has finished looking.
  Turn made, looked;
  const pid_t a = startClient(TestEnv::kUid, TestEnv::kGid, [&] {
    const int32_t s = OpenSchema("shop", 0);
    REQUIRE(s > 0);
    const int32_t t = CreateTable(s, nullptr, nullptr, TAB_UNNAMED, 0, 2);
    REQUIRE(AddTabField(t, nullptr, nullptr, 0, 1, 0, 8, 0, 0, nullptr, nullptr) == (t | 1));
    REQUIRE(AddTabField(t, nullptr, nullptr, 0, 10, 0, 9, 0, 0, nullptr, nullptr) == (t | 2));
    const String name = _GetTabPtr(t)->name;
    // The table was created without a name, so the library or server supplied one; it keeps within
    // ten characters.
    REQUIRE(name.length() >= 1 && name.length() <= 10);
    const int32_t ix = CreateIndex(t, nullptr, 0);
    REQUIRE(AddIndField(ix, t | 1, 0, 0, 0) == 0);
    REQUIRE(CompleteIndex(ix) == 0);
    // An unnamed index of a named table is in no attach reply.
    const int32_t orders = FindDbTable(s, "orders");
    REQUIRE(FindDbField(orders, "code") > 0);
    const int32_t tmp = CreateIndex(orders, nullptr, IND_UNNAMED);
    REQUIRE(AddIndField(tmp, orders | 2, 0, 0, 0) == 0);
    REQUIRE(CompleteIndex(tmp) == 0);
    made.post();
    REQUIRE(looked.wait());
    // Blocks with the schema still open, so the end comes from SIGKILL and none of this client's
    // own closing code can run. The clean-up seen afterwards is therefore not the client's work.
    pause();  // killed here
    return 0;
  });
  EXPECT_EQ(root([&] {
              REQUIRE(made.wait());
              const int32_t s = OpenSchema("shop", 0);
              REQUIRE(String(GetTables(s)) == "orders");
              const int32_t orders = FindDbTable(s, "orders");
              // The temporary index on orders has to stay out of this list as well, even though
              // its table is a named one that both clients share.
              REQUIRE(String(GetIndices(orders)) == "pk\tbyqty\tbyrec");
              CloseSchema(s);
              looked.post();
              return 0;
            }),
            0);
  kill(a, SIGKILL);
  // The result is ignored, since a killed client cannot report status 0. The wait itself matters:
  // the checks that follow need the client to be gone.
  awaitClient(a, 10);
  // Run twice: once after the creator's death and once after the server was killed and started
  // again, so leftovers in the stored catalog would show as well.
  auto afterwards = [] {
    const int32_t s = OpenSchema("shop", 0);
    REQUIRE(s > 0);
    REQUIRE(String(GetTables(s)) == "orders");
    REQUIRE(String(GetIndices(FindDbTable(s, "orders"))) == "pk\tbyqty\tbyrec");
    CloseSchema(s);
    return 0;
  };
  EXPECT_EQ(user(afterwards), 0);
  server->kill9();
  ASSERT_TRUE(server->start());
  EXPECT_EQ(user(afterwards), 0);
}


// "chk": kinds (code char 1; pk on code, bycode on code) and parts (id
// char 10 not null, parent char 10 in parts, qty number(5) default 7 with
// qty > 0, d date with year(d) > 2000, note char 300, kind char 1 in kinds
// by bycode, grade char 1 not in ("X":"bad"); pk on id; the table check
// qty < 100). The root part and kind "A" are there before the checks.
int makeChecked() {
  const int32_t s = CreateSchema("chk", "Checks");
  REQUIRE(s > 0);
  const int32_t k = CreateTable(s, "kinds", nullptr, 0, 0, 1);
  REQUIRE(AddTabField(k, "code", nullptr, 0, 1, 7, 1, 0, 0, nullptr, nullptr) == (k | 1));
  for (const char *name : {"pk", "bycode"}) {
    // Two indexes over the same field, pk unique and bycode not. The second exists so that a
    // reference can name an index other than the first.
    const int32_t ix = CreateIndex(k, name, name[0] == 'p' ? IND_UNIQUE : 0);
    REQUIRE(AddIndField(ix, k | 1, 0, 0, 0) == 0);
    REQUIRE(CompleteIndex(ix) == 0);
  }
  SetFld(k | 1, "A");
  REQUIRE(AddRecord(k) == 0);
  const int32_t t = CreateTable(s, "parts", nullptr, 0, 0, 7);
  REQUIRE(AddTabField(t, "id", nullptr, 0, 1, 7, 10, 0, FLD_NOT_NULL, nullptr, nullptr) == (t | 1));
  REQUIRE(AddTabField(t, "parent", nullptr, 0, 1, 7, 10, 0, 0, nullptr, nullptr) == (t | 2));
  // The default is given as expression text, "7", and is evaluated when a record is initialised.
  REQUIRE(AddTabField(t, "qty", nullptr, 0, 0, 7, 5, 0, 0, "7", nullptr) == (t | 3));
  REQUIRE(AddTabField(t, "d", nullptr, 0, 2, 7, 0, 0, 0, nullptr, nullptr) == (t | 4));
  REQUIRE(AddTabField(t, "note", nullptr, 0, 1, 7, 300, 0, 0, nullptr, nullptr) == (t | 5));
  REQUIRE(AddTabField(t, "kind", nullptr, 0, 1, 7, 1, 0, 0, nullptr, nullptr) == (t | 6));
  REQUIRE(AddTabField(t, "grade", nullptr, 0, 1, 7, 1, 0, 0, nullptr, nullptr) == (t | 7));
  const int32_t pk = CreateIndex(t, "pk", IND_UNIQUE);
  REQUIRE(AddIndField(pk, t | 1, 0, 0, 0) == 0);
  REQUIRE(CompleteIndex(pk) == 0);
  InitRecord(t);
  SetFld(t | 1, "root");
  // The root part is its own parent, which gives later parts a valid parent value to refer to.
  SetFld(t | 2, "root");
  REQUIRE(AddRecord(t) == 0);
  // A default that does not resolve fails the create and sends nothing.
  const int32_t bad = CreateTable(s, "bad", nullptr, 0, 0, 1);
  REQUIRE(AddTabField(bad, "x", nullptr, 0, 0, 7, 5, 0, 0, "nosuch + 1", nullptr) == -1);
  REQUIRE(SetRelCheck(t | 3, CreateDbExpr("qty > 0", 0, 0)) == 0);
  REQUIRE(SetRelCheck(t | 4, CreateDbExpr("year(d) > 2000", 0, 0)) == 0);
  REQUIRE(SetTabRelCheck(t, CreateDbExpr("qty < 100", 0, 0)) == 0);
  DbExpr *unknown = CreateDbExpr("nosuch > 0", 0, 0);
  // A check that does not resolve is turned down and stays with the caller, which deletes it; the
  // accepted ones above are not deleted here. The earlier check on qty remains in force, as the
  // "field check" case shows later.
  REQUIRE(SetRelCheck(t | 3, unknown) == -1);
  DeleteDbExpr(unknown);
  // The first argument is an index handle: t means index 0 of parts, its pk, so parent must match
  // an existing id. Below, k | 1 is the second index of kinds, bycode.
  InCheck *self = CreateIntegrity(t, 1, 0, false);
  AddInCheckKeyFld(self, t | 2);
  REQUIRE(SetInCheck(t | 2, self) == 0);
  InCheck *kind = CreateIntegrity(k | 1, 1, 0, false);
  AddInCheckKeyFld(kind, t | 6);
  REQUIRE(SetInCheck(t | 6, kind) == 0);
  // The second argument negates the list, so the value "X" is forbidden. It reads back as not in
  // ("X":"bad"), with the display value after the colon.
  InCheck *grade = CreateInList(1, true);
  AddInCheckKeyVal(grade, "X");
  AddInCheckDspVal(grade, "bad");
  REQUIRE(_SetInCheck(t | 7, grade, "grades") == 0);
  CloseSchema(s);
  return 0;
}

// Filled by keyHandler, which has no other way to hand over what it saw. Clients are forked
// processes, so each has its own copy.
std::vector<std::string> handledKeys;
// Installed with SetDbHandler to capture the message key of each reported database error, so the
// test can tell which check stopped a write.
int32_t keyHandler(int32_t, const char *key, const char *) {
  handledKeys.push_back(key);
  return -1;
}

TEST_F(DbmLibraryE2E, DefaultsChecksAndInChecksComeBackFromTheServerAndGuardEveryWrite) {
  ASSERT_EQ(user(makeChecked), 0);
  EXPECT_EQ(user([] {
              const int32_t s = OpenSchema("chk", 0);
              const int32_t t = FindDbTable(s, "parts");
              const int32_t k = FindDbTable(s, "kinds");
              REQUIRE(t > 0 && k > 0);
              SetDbHandler(keyHandler);
              char text[256];
              InCheckToString(_GetFldPtr(t | 7)->inCheck.get(), text, sizeof text, 1);
              REQUIRE(std::string(text) == "not in (\"X\":\"bad\")");
              InCheckToString(_GetFldPtr(t | 6)->inCheck.get(), text, sizeof text, 1);
              REQUIRE(std::string(text) == "in kinds by bycode");
              REQUIRE(_GetFldPtr(t | 7)->inListText == String("grades"));
              InitRecord(t);
              // InitRecord put the default into the buffer; no value was set for qty by hand.
              REQUIRE(toString(DbFieldValue(t | 3, 0)) == String("7"));
              const std::string note(300, 'n');
              // Sets all seven fields anew, so nothing from the previous case remains in the
              // record buffer.
              auto fill = [&](const char *id, const char *parent, int32_t qty, int32_t year, const char *kind,
                              const char *grade) {
                SetFld(t | 1, id);
                SetFld(t | 2, parent);
                SetLFld(t | 3, qty);
                setFld(t | 4, Date(1, 2, year));
                SetFld(t | 5, note.c_str());
                SetFld(t | 6, kind);
                SetFld(t | 7, grade);
              };
              // result is the code CheckRecord must return and text what it must write: the field
              // or table name, followed by the check's expression or by the offending value in
              // parentheses.
              struct Case {
                const char *what, *parent;
                int32_t qty, year;
                const char *kind, *grade;
                int32_t result;
                const char *text;
              } cases[] = {
                  {"good", "root", 7, 2004, "A", "B", 0, ""},
                  {"field check", "root", -1, 2004, "A", "B", IO_CHECK_FLD, "qty qty > 0"},
                  {"year(d)", "root", 7, 1999, "A", "B", IO_CHECK_FLD, "d year(d) > 2000"},
                  {"no such parent", "zzz", 7, 2004, "A", "B", 23, "parent (zzz)"},
                  {"no such kind", "root", 7, 2004, "Q", "B", 23, "kind (Q)"},
                  {"a listed grade", "root", 7, 2004, "A", "X", 22, "grade (X)"},
                  {"table check", "root", 200, 2004, "A", "B", IO_CHECK_TAB, "parts qty < 100"},
              };
              for (const Case &c : cases) {
                fill("p1", c.parent, c.qty, c.year, c.kind, c.grade);
                if (CheckRecord(t, 1, text) != c.result || std::string(text) != c.text) {
                  std::fprintf(stderr, "%s: %d %s\n", c.what, CheckRecord(t, 1, text), text);
                  return 1;
                }
              }
              // The 300-character field reads whole.
              REQUIRE(toString(DbFieldValue(t | 5, 0)).length() == 300);
              // A failed write reports under the library's key; a good one is added.
              fill("p1", "root", 7, 2004, "A", "X");
              REQUIRE(AddRecord(t) == -1);
              REQUIRE(!handledKeys.empty() && handledKeys.back() == "IO_INLIST_FAILED");
              RollBack();
              fill("p1", "zzz", 7, 2004, "A", "B");
              REQUIRE(AddRecord(t) == -1);
              REQUIRE(handledKeys.back() == "IO_REFER_FAILED");
              RollBack();
              fill("p1", "root", 7, 2004, "A", "B");
              REQUIRE(AddRecord(t) == 0);
              // A check run from an alias leaves the table's own buffer as it was.
              const int32_t a = CreateAlias(t);
              REQUIRE(a > 0);
              // A byte copy of the whole record, compared again after one passing and one failing
              // check through the alias. The reference to parts itself is the delicate case, as
              // looking up the parent works on the same table.
              std::vector<char> own(_GetTabBuff(t), _GetTabBuff(t) + _GetTabPtr(t)->d.len);
              SetFld(a | 1, "p2");
              // Valid because "p1" was added above; "nope" below has no such record and gives 23.
              SetFld(a | 2, "p1");
              SetLFld(a | 3, 5);
              setFld(a | 4, Date(1, 2, 2010));
              SetFld(a | 6, "A");
              SetFld(a | 7, "C");
              REQUIRE(CheckRecord(a, 1, text) == 0);
              SetFld(a | 2, "nope");
              REQUIRE(CheckRecord(a, 1, text) == 23);
              REQUIRE(std::vector<char>(_GetTabBuff(t), _GetTabBuff(t) + _GetTabPtr(t)->d.len) == own);
              DeleteAlias(a);
              // The referenced index and table are kept.
              REQUIRE(DropIndex(FindDbIndex(k, "bycode")) == -2);
              REQUIRE(DropTable(k) == -1);
              REQUIRE(_io_errno_ == IO_TAB_REFERENCE);
              SetDbHandler(nullptr);
              CloseSchema(s);
              return 0;
            }),
            0);
}


TEST_F(DbmLibraryE2E, AnInCheckPastTheStoredBoundIsRefusedByTheLibraryAndTheServer) {
  EXPECT_EQ(user([] {
              const int32_t s = CreateSchema("big", "Big");
              const int32_t t = CreateTable(s, "t", nullptr, 0, 0, 1);
              REQUIRE(AddTabField(t, "c", nullptr, 0, 1, 7, 10, 0, 0, nullptr, nullptr) == (t | 1));
              // Nine values of 1000 characters make at least 9000, which the next check confirms
              // is above the stored bound.
              ObInList list(false);
              for (int i = 0; i < 9; ++i) list.addKeyVal(AnyValue(String(1000, 'x')));
              REQUIRE(list.storeLength() > IN_CHECK_MAX_STORED);
              // The list is a local object and is used again below, which works because a check
              // that is turned down is not taken over.
              REQUIRE(_SetInCheck(t | 1, &list, nullptr) == -1);
              // Sent past the library: the server reads it whole and refuses it.
              s_table *tp = _GetTabPtr(t);
              DbConnection &c = *tp->conn;
              // Builds the request by hand on the table's connection, since _SetInCheck would stop
              // an oversized list before sending. The parts have to be streamed in this order for
              // the server to read the message.
              c(tp->objid, SvMessage::SetAttrib) << int32_t{0} << int32_t{1};
              list.send(c);
              c << String();
              REQUIRE(c.execute() == -1);
              REQUIRE(lastCode() == kInvalidData);
              CloseSchema(s);
              // Opened again so that the field comes from the server; a null inCheck shows that
              // neither attempt left anything stored.
              const int32_t again = OpenSchema("big", 0);
              const int32_t t2 = FindDbTable(again, "t");
              REQUIRE(FindDbField(t2, "c") == (t2 | 1));
              REQUIRE(_GetFldPtr(t2 | 1)->inCheck == nullptr);
              CloseSchema(again);
              return 0;
            }),
            0);
}

}  // namespace
