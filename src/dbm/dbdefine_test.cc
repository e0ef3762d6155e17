// Definitions against a scripted server: creating a schema, declaring and
// sending a table, indexes, dropping and renaming, the library's bounds and
// the transaction every definition runs in.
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

using DefineTest = DbmPeerTest;

// The handle the scripted server gives for a table: sent as the status of the Attach reply, then
// expected as the target of that table's Create, Drop and Rename requests.
constexpr int32_t kTableObj = 0x301;

// The body answering BegTransact. A definition outside a user transaction consumes this reply
// first, then its own, then the one for the commit or abort, so replies must be queued in that
// order.
FakeWords stamp() { return {500, 1 << 16 | 7}; }
// The words of one field of a table sent with Attach.
FakeWords sentField(const char *name, int32_t dim, int32_t type, int32_t length, int32_t ndec = 0,
                    int32_t flags = 0, int32_t attrib = 0, const char *descr = nullptr, const char *deflt = nullptr) {
  // The wire order differs from the parameter order: attrib goes between type and length. For
  // example ("ctime", 0, 3, 0, 0, 2 | 8) yields the words 0, 3, 0, 0, 0, 10 after the two texts. A
  // field without a default still sends an empty expression.
  return txt(name) + txt(descr) + FakeWords{dim, type, attrib, length, ndec, flags} +
         (deflt == nullptr ? emptyExpr() : exprWords(deflt)) + txt(nullptr) + txt(nullptr);
}
const Req kBeg{kConn, SvMessage::BegTransact, {0}};
// A commit is EndTransact with the word 1; giving up is a separate request, AbortTransact, with no
// words.
const Req kCommit{kConn, SvMessage::EndTransact, {1}};

TEST_F(DefineTest, CreateSchemaRunsInItsOwnTransactionAndLocksTheSchema) {
  // One reply for each of the four requests below, in order. The status of the second is the
  // schema's object handle, to which the Lock is then addressed.
  reply(0, stamp());
  reply(kSchemaObj, {0});
  reply(0);
  reply(0);
  const int32_t h = CreateSchema("sales", "Sales data");
  // The schema's number sits in the upper half of the handle; table slots are added in bits 8 to
  // 15 and field or index numbers in the low byte.
  ASSERT_EQ(h, 1 << 16);
  EXPECT_EQ(takeRequests(), (std::vector<Req>{kBeg,
                                              {kConn, SvMessage::Attach, FakeWords{16, 0, 1} + txt("sales") + txt("Sales data")},
                                              {kSchemaObj, SvMessage::Lock, {}},
                                              kCommit}));
  const s_schema *sp = _GetSchPtr(h);
  EXPECT_EQ(sp->mode, SCH_CREATED);
  EXPECT_EQ(sp->user_privg, 8);
  EXPECT_EQ(sp->owner, 0);
  EXPECT_EQ(GetTables(h), nullptr);
}

TEST_F(DefineTest, RefusedCreateAndRefusedCommitLeaveNoSchema) {
  reply(0, stamp());
  // The Attach is refused with code 3, so no Lock follows and the third reply answers the end of
  // the transaction.
  reply(-1, FakeWords{0, 0} + FakeWords{0}, 3);
  reply(0);
  EXPECT_EQ(CreateSchema("sales", "d"), -1);
  EXPECT_EQ(_io_errno_, IO_CANT_CREAT);
  EXPECT_EQ(Exception::last().code(), 3);
  EXPECT_EQ(CurrentSchema(), -1);
  // Discards the first attempt's requests, so that sent below holds only those of the second.
  takeRequests();

  // The failed attempt left no connection open, so the next CreateSchema connects again and needs
  // this answer first.
  peer_->reply(connectType(), kClientId, 0, {});
  reply(0, stamp());
  reply(kSchemaObj, {0});
  reply(0);
  reply(-1, {7}, 6);  // the commit is refused (and so ended)
  EXPECT_EQ(CreateSchema("sales", "d"), -1);
  EXPECT_EQ(_io_errno_, IO_TRANS_CORRUPT);
  EXPECT_EQ(Exception::last().code(), 6);
  EXPECT_EQ(CurrentSchema(), -1);
  EXPECT_FALSE(InTransaction());
  const std::vector<Req> sent = takeRequests();
  // The last request is the disconnect of a connection that no longer carries a schema. The schema
  // had already been attached and locked when the commit failed, so the local record has to be
  // undone as well.
  EXPECT_EQ(sent.back().op, SvMessage::Disconnect);
}

TEST_F(DefineTest, TableIsSentWithItsLastFieldAndIndexesOnDemand) {
  const int32_t h = openSales("", 0);
  // The last argument promises four fields. The table stays local until the fourth is added, and
  // that call sends the whole definition.
  const int32_t t = CreateTable(h, "Parts", "All parts", 0, 0, 4);
  ASSERT_EQ(t, h | 1 << 8);
  EXPECT_EQ(AddTabField(t, "Code", "Part code", 0, 1, 2, 10, 0, FLD_NOT_NULL, nullptr, nullptr), t | 1);
  // Names are compared without regard to case, so this clashes with "Code". The refused field
  // takes no number: the next one still gets 2.
  EXPECT_EQ(AddTabField(t, "code", nullptr, 0, 1, 2, 10, 0, 0, nullptr, nullptr), -1);
  EXPECT_EQ(_io_errno_, IO_EXIST);
  EXPECT_EQ(AddTabField(t, "weight", nullptr, 0, 0, 0, 40, 2, 0, "0", nullptr), t | 2);
  EXPECT_EQ(AddTabField(t, "ctime", nullptr, 0, 3, 0, 0, 0, 0, nullptr, nullptr), t | 3);
  EXPECT_TRUE(takeRequests().empty());  // declared here only
  // A length of 40 was asked for; it is cut to 28, and 28 is also what goes out below.
  EXPECT_EQ(_GetFldPtr(t | 2)->length, 28);
  // The field named ctime, of type 3, was declared with flags 0 and still marks the table as
  // stamped; its own flags go out as 2 | 8.
  EXPECT_EQ(_GetTabPtr(t)->flags, TAB_CSTAMP);

  reply(0, stamp());
  // The status is the table's object handle and the single word its class id, the key by which
  // findDbTable later finds the table.
  reply(kTableObj, {44});
  reply(0);
  EXPECT_EQ(AddTabField(t, "sizes", nullptr, 3, 10, 0, 9, 0, 0, nullptr, nullptr), t | 4);
  // One Attach to the schema carries all four fields. Names go out in lower case, descriptions as
  // written, and the last header word is the field count.
  EXPECT_EQ(takeRequests(),
            (std::vector<Req>{kBeg,
                              {kSchemaObj, SvMessage::Attach,
                               FakeWords{32, 1, 1} + txt("parts") + txt("All parts") + FakeWords{1, 1024, 4} +
                                   sentField("code", 0, 1, 10, 0, 1, 2, "Part code") + sentField("weight", 0, 0, 28, 2, 0, 0, nullptr, "0") +
                                   sentField("ctime", 0, 3, 0, 0, 2 | 8) + sentField("sizes", 3, 10, 9)},
                              kCommit}));
  s_table *tp = _GetTabPtr(t);
  EXPECT_EQ(tp->objid, kTableObj);
  EXPECT_EQ(tp->classId, 44);
  EXPECT_EQ(findDbTable(44), t);
  // Of these terms, 11 is ten characters and a NUL, 16 the number, 2 the time and 12 the three
  // four-byte elements of sizes.
  EXPECT_EQ(tp->d.len, 32 + 11 + 16 + 2 + 12);

  // The first index is unique; the creation stamp in it becomes a key
  // stamp and the table sends its creation stamp.
  const int32_t pk = CreateIndex(t, "Parts_PK", 0);
  // Index slots start at 0 in the low byte, so the first index has the same handle as its table.
  // Only the function called tells which one is meant.
  ASSERT_EQ(pk, t);
  // The last two arguments are offset and length within the field: five characters from offset 2.
  EXPECT_EQ(AddIndField(pk, t | 1, KEY_NOT_NULL, 2, 5), 0);
  // The length differs, but the field and offset are those of the part above, and that is enough
  // to refuse it.
  EXPECT_EQ(AddIndField(pk, t | 1, 0, 2, 3), -1);  // the same place twice
  EXPECT_EQ(_io_errno_, IO_EXIST);
  // A length of 0 takes the whole field, here 2 bytes, which makes the key 5 + 2 = 7 bytes long.
  EXPECT_EQ(AddIndField(pk, t | 3, KEY_DESCENDING, 0, 0), 0);
  EXPECT_EQ(AddIndField(pk, t | 4, 0, 0, 0), -1);  // an array
  EXPECT_EQ(_GetFldPtr(t | 3)->flags, FLD_KEY_STAMP);
  EXPECT_EQ(tp->flags, TAB_CSTAMP | TAB_SEND_CSTAMP);
  EXPECT_EQ(_GetIndPtr(pk)->len, 7);
  reply(0, stamp());
  reply(0);
  reply(0);
  EXPECT_EQ(CompleteIndex(pk), 0);
  // After the name come the flags and the number of parts, then four words a part: field counted
  // from 0, flags, offset, length. So t | 1 goes out as 0 and t | 3 as 2, and the length given as
  // 0 goes out as the real 2.
  EXPECT_EQ(takeRequests(), (std::vector<Req>{kBeg,
                                              {kTableObj, SvMessage::Create,
                                               txt("parts_pk") + FakeWords{0x12, 2, 0, 1 | 4, 2, 5, 2, 2, 0, 2}},
                                              kCommit}));
  EXPECT_EQ(CompleteIndex(pk), -1);  // created already: nothing is sent
  // The parts of an index are fixed once the server has created it.
  EXPECT_EQ(AddIndField(pk, t | 2, 0, 0, 0), -1);

  // A record-number index that is not unique, unnamed.
  const int32_t byRecno = CreateIndex(t, nullptr, IND_UNNAMED);
  ASSERT_EQ(byRecno, t | 1);
  // The table's own handle, with field number 0, stands for the record number; counted from 0 it
  // goes out as field -1.
  EXPECT_EQ(AddIndField(byRecno, t, 0, 0, 0), 0);
  EXPECT_EQ(AddIndField(byRecno, t | 2, 0, 0, 0), -1);  // nothing after the record number
  reply(0, stamp());
  // The status of a Create reply is the number the server gives the index. It is kept in the
  // record because Drop names the index by it, not by its slot here.
  reply(3);
  reply(0);
  EXPECT_EQ(CompleteIndex(byRecno), 0);
  EXPECT_EQ(takeRequests(), (std::vector<Req>{kBeg,
                                              {kTableObj, SvMessage::Create, FakeWords{0, 1, 1, -1, 0, 0, 0}},
                                              kCommit}));
  EXPECT_EQ(_GetIndPtr(byRecno)->number, 3);

  // Dropping an index never created sends nothing; a created one Drop.
  const int32_t loose = CreateIndex(t, "loose", 0);
  EXPECT_EQ(DropIndex(loose), 0);
  EXPECT_TRUE(takeRequests().empty());
  reply(0, stamp());
  reply(0);
  reply(0);
  EXPECT_EQ(DropIndex(byRecno), 0);
  EXPECT_EQ(takeRequests(), (std::vector<Req>{kBeg, {kTableObj, SvMessage::Drop, {3}}, kCommit}));
  EXPECT_EQ(FindDbIndex(t, "loose"), -1);

  // Renaming keeps the record; dropping frees it and its catalog pair.
  reply(0, stamp());
  reply(0);
  reply(0);
  EXPECT_EQ(RenameTable(t, "spares"), 0);
  EXPECT_EQ(takeRequests(), (std::vector<Req>{kBeg, {kTableObj, SvMessage::Rename, txt("spares")}, kCommit}));
  EXPECT_STREQ(GetTables(h), "spares");
  reply(0, stamp());
  reply(0);
  reply(0);
  // Unlike Rename, which goes to the table's object, the Drop goes to the schema and names the
  // table, so it must use the new name.
  EXPECT_EQ(DeleteTable(t), 0);
  EXPECT_EQ(takeRequests(),
            (std::vector<Req>{kBeg, {kSchemaObj, SvMessage::Drop, FakeWords{32, 1} + txt("spares")}, kCommit}));
  EXPECT_EQ(findDbTable(44), -1);
  EXPECT_EQ(GetTables(h), nullptr);
  // The slot is taken again by the next table.
  EXPECT_EQ(CreateTable(h, "again", nullptr, 0, 0, 1), t);
}

TEST_F(DefineTest, MalformedCreateReplyRollsTheTableBack) {
  const int32_t h = openSales("", 0);
  const int32_t t = CreateTable(h, "odd", nullptr, 0, 0, 1);
  reply(0, stamp());
  reply(kTableObj, {});  // no class id
  reply(0);
  EXPECT_EQ(AddTabField(t, "a", nullptr, 0, 1, 0, 4, 0, 0, nullptr, nullptr), -1);
  EXPECT_EQ(_io_errno_, IO_SCH_CORRUPTED);
  // The server had accepted the table, so the client has to abort for both sides to agree that it
  // does not exist.
  EXPECT_EQ(takeRequests().back(), (Req{kConn, SvMessage::AbortTransact, {}}));
  EXPECT_FALSE(InTransaction());
  // With no object handle the table counts as unsent again.
  EXPECT_EQ(_GetTabPtr(t)->objid, -1);
}

TEST_F(DefineTest, KeyLongerThan255BytesIsRefused) {
  const int32_t h = openSales("", 0);
  const int32_t t = CreateTable(h, "wide", nullptr, 0, 0, 2);
  AddTabField(t, "a", nullptr, 0, 1, 0, 200, 0, 0, nullptr, nullptr);
  reply(0, stamp());
  reply(kTableObj, {45});
  reply(0);
  AddTabField(t, "b", nullptr, 0, 1, 0, 60, 0, 0, nullptr, nullptr);
  const int32_t ix = CreateIndex(t, "i", 0);
  EXPECT_EQ(AddIndField(ix, t | 1, 0, 0, 0), 0);
  // 200 + 60 = 260 bytes. The refused part must leave the length at 200, or the 55 bytes tried
  // next would not fit.
  EXPECT_EQ(AddIndField(ix, t | 2, 0, 0, 0), -1);
  // 200 + 55 = 255, exactly the longest key allowed.
  EXPECT_EQ(AddIndField(ix, t | 2, 0, 0, 55), 0);
  EXPECT_EQ(_GetIndPtr(ix)->len, 255);
}

TEST_F(DefineTest, CountersNeverWrap) {
  const int32_t h = openSales("", 0);
  // No fields at all is the caller's error.
  EXPECT_EXIT(
      {
        fatalErrorHandler(framedFatal);
        CreateTable(h, "none", nullptr, 0, 0, 0);
      },
      abnormalExit, exactly("A table needs at least one field."));
  // A field number has to fit the low byte of a handle, where 0 is the table itself, leaving 1 to
  // 255. The refusal takes neither the slot nor the name, which is used again below.
  EXPECT_EQ(CreateTable(h, "big", nullptr, 0, 0, 256), -1);
  EXPECT_EQ(_io_errno_, IO_TOO_MANY);
  const int32_t t = CreateTable(h, "big", nullptr, 0, 0, 3);
  EXPECT_EQ(AddTabField(t, "a", nullptr, 0, 1, 0, 32000, 0, 0, nullptr, nullptr), t | 1);
  EXPECT_EQ(AddTabField(t, "b", nullptr, 0, 1, 0, 32000, 0, 0, nullptr, nullptr), t | 2);
  // With their NULs the first two fields take 64002 bytes; another 2001 would make 66003, more
  // than 16 bits can count.
  EXPECT_EQ(AddTabField(t, "c", nullptr, 0, 1, 0, 2000, 0, 0, nullptr, nullptr), -1);
  EXPECT_EQ(_io_errno_, IO_TOO_MANY);
  // The table still lacks its third field, so it was never complete and never sent.
  EXPECT_TRUE(takeRequests().empty());

  // 255 index slots a table.
  const int32_t u = CreateTable(h, "many", nullptr, 0, 0, 1);
  reply(0, stamp());
  reply(kTableObj, {46});
  reply(0);
  AddTabField(u, "a", nullptr, 0, 1, 0, 4, 0, 0, nullptr, nullptr);
  takeRequests();
  for (int32_t i = 0; i < 255; ++i) ASSERT_EQ(CreateIndex(u, ("i" + std::to_string(i)).c_str(), 0), u | i);
  EXPECT_EQ(CreateIndex(u, "last", 0), -1);
  EXPECT_EQ(_io_errno_, IO_TOO_MANY);

  // Table slots stop at 252 (slot 0 counted).
  for (int32_t i = 3; i < DB_MAX_TABLE_SLOTS; ++i) {
    // The loop starts at 3 because "big" and "many" hold slots 1 and 2.
    ASSERT_NE(CreateTable(h, ("t" + std::to_string(i)).c_str(), nullptr, 0, 0, 1), -1) << i;
  }
  EXPECT_EQ(CreateTable(h, "over", nullptr, 0, 0, 1), -1);
  EXPECT_EQ(_io_errno_, IO_TOO_MANY);
}

TEST_F(DefineTest, RefusalsFailTheCallAndNeverStopTheProcess) {
  struct Case {
    int16_t code;
    FakeWords fields;
    int32_t result, error;
  } cases[] = {
      {3, {32, 1}, -1, IO_ALTER_PERM},  // NoPrivilege
      {6, {1}, -2, 0},                  // BeingUsed
      {12, {46}, -1, 0},                // InvalidTable: another user dropped it
  };
  const int32_t h = openSales("items:17", 1);
  const int32_t t = h | 1 << 8;
  reply(0x201, attachBody(17, {fieldWords("a", 1, 4)}, {indexWords(0, "pk", 2, {{0, 1, 0, 0}})}));
  // The listed table is known only by name and class id until something needs its fields; this
  // lookup fetches them with the reply queued above.
  ASSERT_EQ(FindDbField(t, "a"), t | 1);
  takeRequests();
  for (const Case &k : cases) {
    SCOPED_TRACE(k.code);
    // Two of the cases expect 0, so a value left by an earlier round would spoil them.
    _io_errno_ = 0;
    reply(0, stamp());
    reply(-1, k.fields, k.code);
    reply(0);
    // A table in use gives -2, so that callers can tell it from the other refusals, which give -1.
    EXPECT_EQ(DeleteTable(t), k.result);
    EXPECT_EQ(_io_errno_, k.error);
    EXPECT_EQ(Exception::last().code(), k.code);
    EXPECT_FALSE(InTransaction());
    // The begin, the refused request and the end of the transaction; the library does not try
    // again.
    EXPECT_EQ(takeRequests().size(), 3u);
    reply(0, stamp());
    reply(-1, k.fields, k.code);
    reply(0);
    EXPECT_EQ(RenameTable(t, "other"), k.result);
    // The new name must not show in the local catalog after a refusal.
    EXPECT_STREQ(GetTables(h), "items");
    takeRequests();
  }
  // A refused commit fails the call and undoes the rename here.
  reply(0, stamp());
  reply(0);
  reply(-1, txt("too many"), 35);  // the commit ends the transaction either way
  EXPECT_EQ(RenameTable(t, "other"), -1);
  EXPECT_EQ(_io_errno_, IO_TRANS_CORRUPT);
  EXPECT_EQ(Exception::last().code(), 35);
  EXPECT_STREQ(GetTables(h), "items");
  EXPECT_FALSE(InTransaction());
  // The commit is the last request: since it ended the transaction even though refused, no abort
  // may follow.
  EXPECT_EQ(takeRequests().back(), kCommit);
  // The first index: the server refuses its drop.
  reply(0, stamp());
  reply(-1, {0}, 31);
  reply(0);
  // t here is the index in slot 0. It must still be found afterwards, because the record is freed
  // only once the server agrees.
  EXPECT_EQ(DropIndex(t), -1);
  EXPECT_EQ(FindDbIndex(t, "pk"), t);
}

TEST_F(DefineTest, UserTransactionCarriesTheDefinitionsUntilEndTrans) {
  const int32_t h = openSales("", 0);
  // Nothing goes out yet. BegTransact is sent with the first definition, which is why its reply is
  // queued only after CreateTable.
  EXPECT_FALSE(BeginTransaction());
  const int32_t t = CreateTable(h, "tx", nullptr, 0, 0, 1);
  reply(0, stamp());
  reply(kTableObj, {47});
  EXPECT_EQ(AddTabField(t, "a", nullptr, 0, 1, 0, 4, 0, 0, nullptr, nullptr), t | 1);
  EXPECT_TRUE(InTransaction());
  // BegTransact and Attach. Inside a user transaction the definition leaves the commit to
  // EndTrans.
  EXPECT_EQ(takeRequests().size(), 2u);  // no commit yet
  reply(0);
  EXPECT_TRUE(EndTrans(false, false));
  EXPECT_EQ(takeRequests(), (std::vector<Req>{kCommit}));

  EXPECT_FALSE(BeginTransaction());
  reply(0, stamp());
  reply(0);
  EXPECT_EQ(RenameTable(t, "tx2"), 0);
  reply(0);
  RollBack();
  EXPECT_EQ(takeRequests().back(), (Req{kConn, SvMessage::AbortTransact, {}}));
  EXPECT_FALSE(InTransaction());
}

TEST_F(DefineTest, UnnamedTableRedefinitionAndFieldAttributes) {
  const int32_t h = openSales("items:17", 1);
  // An unnamed table: no name goes out, the server's comes back; its
  // indexes are unnamed and the first is unique.
  const int32_t t = CreateTable(h, nullptr, nullptr, TAB_UNNAMED, 0, 1);
  // Slot 1 belongs to the listed table "items".
  ASSERT_EQ(t, h | 2 << 8);
  reply(0, stamp());
  reply(kTableObj, FakeWords{48} + txt("_t00000030"));
  reply(0);
  EXPECT_EQ(AddTabField(t, nullptr, nullptr, 0, 10, 0, 9, 0, 0, nullptr, nullptr), t | 1);
  // Element 1 is the definition itself, between the begin and the commit.
  EXPECT_EQ(takeRequests()[1], (Req{kSchemaObj, SvMessage::Attach,
                                    FakeWords{32, 1, 1} + txt(nullptr) + txt(nullptr) + FakeWords{0, 1024, 1} +
                                        sentField(nullptr, 0, 10, 9)}));
  EXPECT_STREQ(GetTables(h), "items\t_t00000030");
  const int32_t ix = CreateIndex(t, "ignored", 0);
  // The given name is dropped because the table is unnamed.
  EXPECT_EQ(_GetIndPtr(ix)->flags, IND_UNIQUE | IND_UNNAMED);
  EXPECT_EQ(AddIndField(ix, t | 1, 0, 0, 0), 0);
  reply(0, stamp());
  reply(0x01000000);
  reply(0);
  EXPECT_EQ(CompleteIndex(ix), 0);
  EXPECT_EQ(takeRequests()[1], (Req{kTableObj, SvMessage::Create, FakeWords{0, 2, 1, 0, 1, 0, 4}}));

  // The listed table, attached, then defined again: kind 3, indexes gone.
  const int32_t items = h | 1 << 8;
  reply(0x201, attachBody(17, {fieldWords("a", 1, 4)}, {indexWords(0, "pk", 2, {{0, 1, 0, 0}})}));
  ASSERT_EQ(FindDbField(items, "a"), items | 1);
  takeRequests();
  // The name is matched without regard to case and the existing slot is kept, so handles to the
  // table stay valid while its fields and indexes start afresh.
  EXPECT_EQ(_ReCreateTable(h, "ITEMS", "Again", 0, 0, 1), items);
  EXPECT_EQ(GetIndices(items), nullptr);
  reply(0, stamp());
  // The object handle changes but the class id remains 17, so findDbTable still leads to the same
  // table.
  reply(0x202, {17});
  reply(0);
  EXPECT_EQ(AddTabField(items, "b", nullptr, 0, 5, 0, 1, 0, 0, nullptr, nullptr), items | 1);
  EXPECT_EQ(takeRequests()[1], (Req{kSchemaObj, SvMessage::Attach,
                                    FakeWords{32, 1, 3} + txt("items") + txt("Again") + FakeWords{0, 1024, 1} +
                                        sentField("b", 0, 5, 1)}));
  EXPECT_EQ(findDbTable(17), items);

  // Field attributes: the collating set and the referenced object.
  reply(0, stamp());
  reply(0);
  reply(0);
  EXPECT_EQ(SetCollateSet(items | 1, "german"), 0);
  EXPECT_EQ(takeRequests()[1], (Req{0x202, SvMessage::SetAttrib, FakeWords{0, 8} + txt("german")}));
  reply(0, stamp());
  reply(0);
  reply(0);
  EXPECT_EQ(SetObjReference(items | 1, ix), 0);
  // The field counted from 0, the attribute, then the index as an object id: class id 48 of its
  // table and the number the server gave it.
  EXPECT_EQ(takeRequests()[1], (Req{0x202, SvMessage::SetAttrib, {0, 32, 48, 0x01000000}}));
  EXPECT_EQ(_GetFldPtr(items | 1)->objRef, ObjectId(48, 0x01000000));
}

TEST_F(DefineTest, FreeIsQueuedUntilAFlushAndCheckPointReportsItsBits) {
  const int32_t h = openSales("", 0);
  EXPECT_FALSE(DbFlushReq(h));  // nothing queued
  // Returns -1 although the request has been queued; it is the flush below that sends it.
  EXPECT_EQ(FreeSchema(h), -1);
  EXPECT_TRUE(takeRequests().empty());
  // One reply serves two requests: Free is not answered, and the GetInfo behind it is what the
  // flush waits for.
  reply(0);
  EXPECT_TRUE(DbFlushReq(h));
  EXPECT_EQ(takeRequests(), (std::vector<Req>{{kSchemaObj, SvMessage::Free, {}}, {kConn, SvMessage::GetInfo, {16}}}));
  reply(0);
  EXPECT_TRUE(DbCheckPoint(h));
  reply(0x10);
  EXPECT_FALSE(DbCheckPoint(h));
  EXPECT_EQ(takeRequests(), (std::vector<Req>{{kConn, SvMessage::CheckPoint, {0}}, {kConn, SvMessage::CheckPoint, {0}}}));
}

TEST_F(DefineTest, GetSchemasAsksEveryListedServer) {
  reply(2, txt("sales\tstock"));
  EXPECT_STREQ(GetSchemas(), "sales\tstock");
  // No schema is open to keep the connection, so it is closed after the question and the next call
  // connects again.
  EXPECT_EQ(takeRequests(), (std::vector<Req>{{kConn, SvMessage::GetInfo, {1}}, {kConn, SvMessage::Disconnect, {}}}));
  peer_->reply(connectType(), kClientId, 0, {});
  reply(0, txt(nullptr));
  EXPECT_EQ(GetSchemas(), nullptr);
}

TEST_F(DefineTest, DropSchemaLocksDropsAndClosesWithoutDetach) {
  const int32_t h = openSales("items:17", 1);
  reply(0);
  reply(0);
  EXPECT_EQ(DropSchema(h), 0);
  // No begin or commit surrounds this one. The Drop goes to the connection and names the schema,
  // since its object is about to vanish.
  EXPECT_EQ(takeRequests(), (std::vector<Req>{{kSchemaObj, SvMessage::Lock, {}},
                                              {kConn, SvMessage::Drop, txt("sales")},
                                              {kConn, SvMessage::Disconnect, {}}}));
  EXPECT_EQ(CurrentSchema(), -1);
  EXPECT_EQ(findDbTable(17), -1);

  peer_->reply(connectType(), kClientId, 0, {});
  const int32_t again = openSales("", 0);
  // The Lock itself is refused, so no Drop is sent and one reply is enough. The schema stays open,
  // and the same handle serves the next two attempts.
  reply(-1, txt("uid 3"), 4);
  EXPECT_EQ(DropSchema(again), -2);
  reply(0);
  reply(-1, {1}, 6);
  EXPECT_EQ(DropSchema(again), -2);
  reply(0);
  reply(-1, {0, 0}, 3);
  // Here the Lock succeeds and the Drop is refused for lack of privilege: -1 with an error code,
  // against -2 for a schema in use.
  EXPECT_EQ(DropSchema(again), -1);
  EXPECT_EQ(_io_errno_, IO_ALTER_PERM);
}

}  // namespace
