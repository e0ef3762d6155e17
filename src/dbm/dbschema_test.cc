// Opening, closing and navigating schemas against a scripted server over
// real queues: the requests word for word, the replies' effect on the
// records, refusals and malformed replies.
#include <gtest/gtest.h>

#include <string>

#include "dbm/dbm.h"
#include "dbm/dbm_testutil.h"
#include "misc/handlers.h"
#include "oparser/oparser_testutil.h"

namespace {

using namespace dbm_test;
using oparser_test::abnormalExit;
using oparser_test::exactly;
using oparser_test::framedFatal;

using SchemaTest = DbmPeerTest;

TEST_F(SchemaTest, OpenSendsAttachAndGetTablesAndFillsTheRecord) {
  // The test plays the server itself, so both answers are queued before the call: OpenSchema takes
  // the first as the reply to Attach and the second as the reply to GetTables. The result 3 of the
  // second is the table count, and its text holds name:class id pairs whose order gives the slots.
  reply(kSchemaObj, openBody(4242, "Sales data", 1101, privWords({{0xFFFF, 2, 1}, {7, 1, 7}, {4242, 0, 15}})));
  reply(3, txt("items:17\torders:9\tclients:30"));
  const int32_t h = OpenSchema("sales", 0);
  // Schema slot 1 sits in the bits from 16 up; the table byte and the field byte below it are
  // zero.
  ASSERT_EQ(h, 1 << 16);
  EXPECT_EQ(takeRequests(), (std::vector<Req>{
                                {kConn, SvMessage::Attach, FakeWords{16, 1, 0} + txt("sales")},
                                {kSchemaObj, SvMessage::GetTables, {}},
                            }));
  s_schema *sp = _GetSchPtr(h);
  EXPECT_EQ(sp->owner, 4242);
  EXPECT_STREQ(GetSchDescr(h), "Sales data");
  EXPECT_EQ(sp->objid, kSchemaObj);
  // Entry 0 of the slot array is counted too, so three tables make 4.
  EXPECT_EQ(sp->n_tables, 4);
  EXPECT_EQ(sp->t_alloc(), 8);
  // Schema levels: cumulative server masks become the highest level.
  ASSERT_EQ(sp->privg.size(), 3u);
  // The server mask 7 is 1 + 2 + 4, whose highest level is 4; 15 becomes 8 in the same way. Entry
  // 0 is the default that _FindSchPrivg falls back on, so the entries for a given user or group
  // start at 1.
  EXPECT_EQ(sp->privg[1].id, 7);
  EXPECT_EQ(sp->privg[1].bits(), 4);
  EXPECT_EQ(sp->privg[2].bits(), 8);
  EXPECT_STREQ(GetTables(h), "items\torders\tclients");
  // The table orders has class id 9 and stands second in the list, hence slot 2 and the handle
  // 0x10200. These lookups go by class id, while FindDbTable below goes by name and ignores case.
  EXPECT_EQ(findDbTable(9), h | 2 << 8);
  EXPECT_EQ(findDbObject(9), h | 2 << 8);
  EXPECT_EQ(findDbObject(10), -1);
  EXPECT_EQ(FindDbTable(h, "ORDERS"), h | 2 << 8);
  EXPECT_EQ(sp->t[2].table->d.len, 0);  // attached on first use only

  // Open again (any case): current, nothing sent.
  EXPECT_EQ(OpenSchema("SALES", 0), h);
  EXPECT_EQ(FindSchema("Sales"), h);
  EXPECT_EQ(CurrentSchema(), h);
  EXPECT_TRUE(takeRequests().empty());

  // Closing detaches the schema (its tables were never attached) and ends
  // the connection.
  reply(0);
  // One queued reply is enough for the two requests: the Detach is answered, the Disconnect is not
  // waited for.
  CloseSchema(h);
  EXPECT_EQ(takeRequests(), (std::vector<Req>{
                                {kConn, SvMessage::Detach, {kSchemaObj}},
                                {kConn, SvMessage::Disconnect, {}},
                            }));
  EXPECT_EQ(CurrentSchema(), -1);
  // The class ids must leave the catalog with the schema, or a later lookup would give a handle
  // whose slot is no longer open.
  EXPECT_EQ(findDbTable(9), -1);
}

TEST_F(SchemaTest, TheEmptyEntryPointsSendNothingAndSaneTransFailsItsAssertion) {
  SetDescrSchema();
  _ModifySchema();
  _FlushTable();
  EXPECT_TRUE(takeRequests().empty());
  // The call runs in a child process, so the fatal handler installed there does not carry over to
  // the tests that follow.
  EXPECT_EXIT(
      {
        fatalErrorHandler(framedFatal);
        SaneTrans();
      },
      abnormalExit, "SaneTrans");
}

// The expected sizes are the next multiple of four above n_tables, which counts entry 0. Four
// tables give n_tables 5 and 8 entries; seven give exactly 8, and the array still grows to 12, so
// a free slot remains.
TEST_F(SchemaTest, SlotArraySizeFollowsTheTableCount) {
  struct Case {
    const char *list;
    int32_t count, nTables, alloc;
  } cases[] = {
      {"", 0, 1, 4},
      {"a:1\tb:2\tc:3", 3, 4, 8},
      {"a:1\tb:2\tc:3\td:4", 4, 5, 8},
      {"a:1\tb:2\tc:3\td:4\te:5\tf:6\tg:7", 7, 8, 12},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.list);
    const int32_t h = openSales(k.list, k.count);
    ASSERT_EQ(h, 1 << 16);
    EXPECT_EQ(_GetSchPtr(h)->n_tables, k.nTables);
    EXPECT_EQ(_GetSchPtr(h)->t_alloc(), k.alloc);
    reply(0);
    CloseSchema(h);
    // Closing the last schema ended the connection, so the next pass connects afresh and needs its
    // connect answer waiting in the queue.
    peer_->reply(connectType(), kClientId, 0, {});
    takeRequests();
  }
}

TEST_F(SchemaTest, RefusedOpenSetsTheErrorByTheExceptionCode) {
  struct Case {
    int16_t code;
    FakeWords fields;
    int32_t error, detail;
  } cases[] = {
      {3, {16, 4}, IO_USE_PERM, 4242},   // NoPrivilege: the detail is the owner
      {4, txt("uid 7"), IO_SCH_LOCKED, 0},  // Locked
      {17, {5}, IO_SCH_NOT_FOUND, 2},    // any other code
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.code);
    // The result -1 with a non-zero code makes the reply an exception. The exception's own fields
    // come first and an open body follows them, so in the NoPrivilege case the owner 4242 is found
    // behind the fields 16 and 4.
    reply(-1, k.fields + openBody(4242), k.code);
    EXPECT_EQ(OpenSchema("sales", 0), -1);
    EXPECT_EQ(_io_errno_, k.error);
    EXPECT_EQ(_io_err_detail, k.detail);
    EXPECT_EQ(Exception::last().code(), k.code);
    // The exception is kept whole, its text too.
    EXPECT_FALSE(Exception::last().message().isNull());
    // Nothing to detach; the connection goes.
    EXPECT_EQ(takeRequests(), (std::vector<Req>{
                                  {kConn, SvMessage::Attach, FakeWords{16, 1, 0} + txt("sales")},
                                  {kConn, SvMessage::Disconnect, {}},
                              }));
    EXPECT_EQ(CurrentSchema(), -1);
    peer_->reply(connectType(), kClientId, 0, {});
  }
}

TEST_F(SchemaTest, MalformedRepliesGiveErrorNineAndReleaseTheSchema) {
  // One bad pair of answers: open is the body of the Attach reply, count the result of GetTables
  // and list its text. The cases either break the body or make count and list disagree with each
  // other or with the name:class id form.
  struct Case {
    const char *what;
    FakeWords open;
    int32_t count;
    FakeWords list;
  } cases[] = {
      {"too few entries", openBody(), 3, txt("a:1\tb:2")},
      {"too many entries", openBody(), 1, txt("a:1\tb:2")},
      {"no colon", openBody(), 1, txt("a1")},
      {"no class id", openBody(), 1, txt("a:")},
      {"no name", openBody(), 1, txt(":5")},
      {"class id not a number", openBody(), 1, txt("a:1x")},
      {"class id zero", openBody(), 1, txt("a:0")},
      {"class id too large", openBody(), 1, txt("a:99999999999")},
      {"a tab after the last", openBody(), 1, txt("a:1\t")},
      {"empty entry", openBody(), 2, txt("a:1\t\tb:2")},
      {"negative count", openBody(), -2, txt("")},
      {"count beyond the slots", openBody(), 252, txt("a:1")},
      {"count of INT32_MAX", openBody(), INT32_MAX, txt("a:1")},
      {"no list", openBody(), 1, {}},
      {"owner out of range", openBody(70000), 0, txt("")},
      {"enumeration cut short", FakeWords{1101, 1} + txt("d") + FakeWords{0, 1} + txt("e") + FakeWords{3}, 0,
       txt("")},
      {"privileges cut short", FakeWords{1101, 1} + txt("d") + FakeWords{5, 1}, 0, txt("")},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    // The Attach itself succeeds here, unlike in the refused opens, so the server holds a schema
    // object that the client has to detach once it finds the reply malformed.
    reply(kSchemaObj, k.open);
    reply(k.count, k.list);
    reply(0);  // the Detach
    EXPECT_EQ(OpenSchema("sales", 0), -1);
    EXPECT_EQ(_io_errno_, IO_SCH_CORRUPTED);
    const std::vector<Req> sent = takeRequests();
    // Attach, Detach and Disconnect are the least that can be sent; GetTables may be missing when
    // the open body is already bad. The check also keeps the index size() - 2 below within the
    // vector.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[sent.size() - 2], (Req{kConn, SvMessage::Detach, {kSchemaObj}}));
    EXPECT_EQ(sent.back().op, SvMessage::Disconnect);
    EXPECT_EQ(CurrentSchema(), -1);
    EXPECT_EQ(findDbTable(1), -1);
    // The Detach's answer may be left for the next case: drain it.
    IpcPeerMessage m;
    // When the open fails before GetTables, the Detach consumes the table list reply and its own
    // answer stays queued. Left there, it would be taken as the answer to the next case's Attach.
    while (peer_->receive(IpcPeer::Replies, m, kType, 10)) {
    }
    peer_->reply(connectType(), kClientId, 0, {});
  }
}

TEST_F(SchemaTest, ProtocolVersionAtOrBelow1100IsFatal) {
  EXPECT_EXIT(
      {
        fatalErrorHandler(framedFatal);
        peer_->reply(connectType(), kClientId, 0, {});  // this child's connect
        reply(kSchemaObj, openBody(4242, "d", 1100));
        OpenSchema("sales", 0);
      },
      abnormalExit, exactly("Incompatible Marquena Protocol Version (Cl: 1101, Sv: 1100)"));
  // The top bit is not part of the version.
  const int32_t h = openSales("", 0, openBody(4242, "d", static_cast<int32_t>(0x80000000u | 1101)));
  // 0x80000000 | 1101 is negative as an int32_t, yet it has to pass as version 1101; compared with
  // its top bit it would not.
  EXPECT_EQ(h, 1 << 16);
}

TEST_F(SchemaTest, TwoSchemasAtMostAndNavigation) {
  const int32_t sales = openSales("", 0);
  ASSERT_EQ(sales, 1 << 16);
  // The second schema gets its own object id on the same connection, so no further connect answer
  // is queued.
  reply(kSchemaObj + 1, openBody());
  reply(0, txt(""));
  const int32_t stock = OpenSchema("stock", 0);
  ASSERT_EQ(stock, 2 << 16);
  takeRequests();
  // Both schema slots are taken, so the refusal comes from the client alone and no request goes
  // out.
  EXPECT_EQ(OpenSchema("other", 0), -1);
  EXPECT_EQ(_io_errno_, IO_TOO_MANY);
  EXPECT_TRUE(takeRequests().empty());

  EXPECT_EQ(CurrentSchema(), stock);
  // The result is the schema that was current before the switch, not the new one.
  EXPECT_EQ(SwitchToSchema(sales), stock);
  EXPECT_EQ(CurrentSchema(), sales);
  EXPECT_EQ(FindNextSchema(0), sales);
  EXPECT_EQ(FindNextSchema(sales), stock);
  EXPECT_EQ(FindNextSchema(stock), -1);
  reply(0);
  CloseSchema(sales);
  // Slot 1 is now empty and the walk from 0 has to skip it. The current schema was the one closed,
  // and stock does not take its place by itself.
  EXPECT_EQ(FindNextSchema(0), stock);
  EXPECT_EQ(CurrentSchema(), -1);
  EXPECT_EQ(SwitchToSchema(0), -1);
  // The connection stays for the other schema: only the Detach went.
  EXPECT_EQ(takeRequests(), (std::vector<Req>{{kConn, SvMessage::Detach, {kSchemaObj}}}));
}

TEST_F(SchemaTest, ServerPrefixAndSuffix) {
  setenv("SCHEMA_SUFFIX", "_t", 1);
  // The temporary stream is closed at the end of the statement, so the file is complete on disk
  // before OpenSchema looks up the server. It lists sales_t, the name with the suffix, since that
  // is the name sent in Attach.
  std::ofstream(env_->marquena() + "/servers/alpha.sv", std::ios::trunc)
      << "serverid\t" << serverId() << "\nschemas\tsales_t\n";
  reply(kSchemaObj, openBody());
  reply(0, txt(""));
  const int32_t h = OpenSchema("alpha/sales", 0);
  ASSERT_EQ(h, 1 << 16);
  EXPECT_EQ(takeRequests(), (std::vector<Req>{{kConn, SvMessage::Attach, FakeWords{16, 1, 0} + txt("sales_t")},
                                              {kSchemaObj, SvMessage::GetTables, {}}}));
  EXPECT_EQ(_GetSchPtr(h)->server, String("alpha"));
  // Another server name does not match the slot.
  EXPECT_EQ(_FindSchSlot(String("beta"), String("sales_t"), -1), -1);
  // A null server matches whatever server the slot holds, and the name is compared without regard
  // to case.
  EXPECT_EQ(_FindSchSlot(String(), String("SALES_T"), -1), 1);
  // The environment belongs to the whole process, so the suffix would otherwise be added to the
  // schema names of later tests.
  unsetenv("SCHEMA_SUFFIX");
}

TEST_F(SchemaTest, SchemaNamesMatchOnTheirFirstTenCharacters) {
  std::ofstream(env_->marquena() + "/servers/alpha.sv", std::ios::trunc)
      << "serverid\t" << serverId() << "\nschemas\tlongschemaname1,longschemaname2\n";
  reply(kSchemaObj, openBody());
  reply(0, txt(""));
  const int32_t h = OpenSchema("longschemaname1", 0);
  ASSERT_EQ(h, 1 << 16);
  takeRequests();
  EXPECT_EQ(_GetSchPtr(h)->name, String("longschema"));
  // The two names differ in their fifteenth character, beyond the ten that are kept, so the second
  // open finds the slot of the first and sends nothing.
  EXPECT_EQ(OpenSchema("longschemaname2", 0), h);
  EXPECT_TRUE(takeRequests().empty());
}

TEST_F(SchemaTest, LockOnOpenAndItsRefusal) {
  reply(kSchemaObj, openBody());
  reply(0, txt(""));
  // The third answer is for the Lock, which follows Attach and GetTables when SCH_LOCK is given.
  reply(0);
  const int32_t h = OpenSchema("sales", SCH_LOCK);
  ASSERT_EQ(h, 1 << 16);
  EXPECT_EQ(takeRequests().back(), (Req{kSchemaObj, SvMessage::Lock, {}}));
  reply(0);
  CloseSchema(h);
  takeRequests();

  peer_->reply(connectType(), kClientId, 0, {});
  reply(kSchemaObj, openBody());
  reply(0, txt(""));
  // Code 4 refuses the lock after the schema was opened in full, so the open has to be undone: the
  // Detach and the Disconnect follow, and the caller gets -1 rather than an unlocked handle.
  reply(-1, txt("uid 9"), 4);
  reply(0);  // the Detach
  EXPECT_EQ(OpenSchema("sales", SCH_LOCK_800), -1);
  EXPECT_EQ(_io_errno_, IO_SCH_LOCKED);
  EXPECT_EQ(takeRequests(), (std::vector<Req>{{kConn, SvMessage::Attach, FakeWords{16, 1, 0} + txt("sales")},
                                              {kSchemaObj, SvMessage::GetTables, {}},
                                              {kSchemaObj, SvMessage::Lock, {}},
                                              {kConn, SvMessage::Detach, {kSchemaObj}},
                                              {kConn, SvMessage::Disconnect, {}}}));
}

TEST_F(SchemaTest, VersionsAskTheServer) {
  // INT16_MIN is answered with 0 on the client side, without a connection or a request.
  EXPECT_EQ(VersionNumber("sales", INT16_MIN), 0);
  EXPECT_TRUE(takeRequests().empty());
  reply(41);
  // The result is one more than the server's answer, 41 + 1 = 42, and the argument 32766 goes out
  // as 0x7fffffff.
  EXPECT_EQ(VersionNumber("sales", 32766), 42);
  EXPECT_EQ(takeRequests(), (std::vector<Req>{{kConn, SvMessage::GetVersInfo, {1, 0x7fffffff}},
                                              {kConn, SvMessage::Disconnect, {}}}));
}

TEST_F(SchemaTest, VersionNumbersOutsideTheHandlesRangeRefuseTheOpen) {
  // One answer below and one above what a handle can carry. Both stop the open before an Attach is
  // sent, so there is nothing to detach.
  for (int32_t answer : {-2, INT32_MAX}) {
    reply(answer);
    EXPECT_EQ(OpenSchemaVersion("sales", 0, 5), -1);
    EXPECT_EQ(_io_errno_, IO_SCH_NOT_FOUND);
    EXPECT_EQ(takeRequests(), (std::vector<Req>{{kConn, SvMessage::GetVersInfo, {0, 5}},
                                                {kConn, SvMessage::Disconnect, {}}}));
    peer_->reply(connectType(), kClientId, 0, {});
  }
  // The last pass of the loop has already queued the connect answer for this call. Adding one to
  // INT32_MAX would overflow, so the result stays at INT32_MAX.
  reply(INT32_MAX);
  EXPECT_EQ(VersionNumber("sales", 3), INT32_MAX);
}

TEST_F(SchemaTest, InvalidHandlesAreFatal) {
  // The messages print the handle in hexadecimal: 3 << 16 is 0x30000, a slot number out of range,
  // while 1 << 16 names a valid slot in which no schema is open.
  struct Case {
    int32_t handle;
    const char *text;
  } cases[] = {
      {0, "No current schema (handle 0)."},
      {3 << 16, "Invalid schema handle 30000."},
      {1 << 16, "Invalid schema handle 10000."},
  };
  for (const Case &k : cases) {
    EXPECT_EXIT(
        {
          fatalErrorHandler(framedFatal);
          _GetSchPtr(k.handle);
        },
        abnormalExit, exactly(k.text));
  }
  const int32_t h = openSales("items:5", 1);
  // The schema has a single table, in slot 1, so slot 7 gives the invalid handle 0x10700.
  EXPECT_EXIT(
      {
        fatalErrorHandler(framedFatal);
        _GetTabPtr(h | 7 << 8);
      },
      abnormalExit, exactly("Invalid table handle 10700."));
}

TEST_F(SchemaTest, CatalogKeepsPairsSortedByClassId) {
  // The ids go in out of order, so the lookups below work only if insertion keeps the pairs
  // sorted.
  addDbTable(30, 0x10100);
  addDbTable(10, 0x10200);
  addDbTable(20, 0x10300);
  // Adding an id a second time replaces its handle and makes no second pair, which is why the
  // first delDbTable(20) below succeeds and the second finds nothing.
  addDbTable(20, 0x10400);
  EXPECT_EQ(findDbTable(10), 0x10200);
  EXPECT_EQ(findDbTable(20), 0x10400);
  EXPECT_EQ(findDbTable(30), 0x10100);
  EXPECT_EQ(findDbTable(25), -1);
  EXPECT_TRUE(delDbTable(20));
  EXPECT_FALSE(delDbTable(20));
  EXPECT_TRUE(delDbTable(10));
  EXPECT_TRUE(delDbTable(30));
}

}  // namespace
