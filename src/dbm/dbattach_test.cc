// Attaching a table against a scripted server: the request, every part of
// the reply and what it makes of the records; refused and malformed replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "dbm/dbm.h"
#include "dbm/dbm_testutil.h"
#include "ob3cpp/obfield.h"

namespace {

using namespace dbm_test;

using AttachTest = DbmPeerTest;

// The object id the scripted server returns as the result of a successful attach. The table keeps
// it as objid, and any later Detach must name it.
constexpr int32_t kTableObj = 0x201;

// items: one field of every type class, stamps, an array; a unique index
// over a sub-string and a key stamp, a record-number index, a descending
// non-unique index.
FakeWords itemsReply() {
  // The arguments of fieldWords after the name are type class, length, dim, decimals and flags, so
  // qty is a 7-digit number with 2 decimals and flag 1, not null. An index part is the field's
  // position from 0 (-1 for the record number), its flags, and the start and length of a
  // sub-string, where 0, 0 takes the whole field.
  return attachBody(17,
                    {
                        fieldWords("code", 1, 10),
                        fieldWords("qty", 0, 7, 0, 2, 1),
                        fieldWords("price", 0, 20),
                        fieldWords("ctime", 3, 0, 0, 0, 8, 1),
                        fieldWords("tags", 1, 3, 4),
                        fieldWords("n", 10, 0),
                        fieldWords("mdate", 2, 0, 0, 0, 4),
                        fieldWords("flag", 5, 1),
                        fieldWords("ref", 8, 0),
                        fieldWords("blob", 9, 0),
                        fieldWords("rate", 4, 0, 1),
                    },
                    {
                        indexWords(0, "items_pk", 2, {{0, 4, 2, 5}, {3, 1, 0, 0}}),
                        indexWords(1, "by_recno", 0x12, {{-1, 1, 0, 0}}),
                        indexWords(4, "by_qty", 0x11, {{1, 2, 0, 0}}),
                    },
                    7, privWords({{0xFFFF, 2, 1}, {4242, 1, 0x41}}));
}

// Opening the schema only lists the table; the first call that needs its definition fetches it.
// One attach is followed through to the field layout, the indexes, the privileges, the record
// buffer and the closing requests, all from the single reply of itemsReply.
TEST_F(AttachTest, FirstUseAttachesTheWholeDefinition) {
  const int32_t h = openSales("items:17", 1);
  // A handle carries the table slot in its second byte and a field or index in its low byte.
  // Fields count from 1 and indexes from 0, so t | 2 is qty as a field but by_qty as an index.
  const int32_t t = h | 1 << 8;
  reply(kTableObj, itemsReply());
  // The lookup ignores case: the reply spells the name in lower case. This call also triggers the
  // attach, so the reply must be scripted before it.
  EXPECT_EQ(FindDbField(t, "QTY"), t | 2);
  EXPECT_EQ(takeRequests(),
            (std::vector<Req>{{kSchemaObj, SvMessage::Attach, FakeWords{32, 1, 0} + txt("items") + FakeWords{0}}}));
  s_table *tp = _GetTabPtr(t);
  EXPECT_EQ(tp->objid, kTableObj);
  EXPECT_EQ(tp->classId, 17);
  EXPECT_EQ(tp->param, 1024);
  EXPECT_EQ(tp->flags, TAB_CSTAMP | TAB_SEND_CSTAMP | TAB_SEND_RECNO | TAB_MSTAMP);
  EXPECT_STREQ(GetTabDescr(t), "Items");
  EXPECT_EQ(TabNFields(t), 11);

  // Offsets start at 32, after the record prefix, and run on without alignment gaps. A character
  // field takes its length plus a terminator: code fills 32 to 42, so qty starts at 43. An array
  // repeats that for each element: tags takes 4 * (3 + 1) = 16 bytes, from 65 up to n at 81.
  struct Expect {
    const char *name;
    int16_t itype, offset, length, dim, flags;
  } fields[] = {
      {"code", 0, 32, 10, 0, 0},   {"qty", 3, 43, 7, 0, FLD_NOT_NULL}, {"price", 8, 47, 20, 0, 0},
      {"ctime", 6, 63, 0, 0, FLD_KEY_STAMP}, {"tags", 0, 65, 3, 4, 0}, {"n", 3, 81, 9, 0, 0},
      {"mdate", 5, 85, 0, 0, FLD_MSTAMP}, {"flag", 1, 87, 1, 0, 0},  {"ref", 10, 88, 0, 0, 0},
      {"blob", 9, 96, 0, 0, 0},     {"rate", 4, 108, 0, 0, 0},
  };
  for (int32_t i = 0; i < 11; ++i) {
    SCOPED_TRACE(fields[i].name);
    const s_field *f = _GetFldPtr(t | (i + 1));
    EXPECT_EQ(f->name, String(fields[i].name));
    // The type class alone does not settle the storage type. Both qty and price are class 0, but 7
    // digits are stored as type 3 in 4 bytes and 20 digits as type 8 in 16.
    EXPECT_EQ(f->d.f_itype, fields[i].itype);
    EXPECT_EQ(f->offset, fields[i].offset);
    // The length is not always the one sent: n arrives with 0 and gets 9.
    EXPECT_EQ(f->length, fields[i].length);
    EXPECT_EQ(f->d.dim, fields[i].dim);
    EXPECT_EQ(f->flags, fields[i].flags);
    ASSERT_NE(f->fld, nullptr);
    // The field object points back at its s_field, so the two must stay paired if the field array
    // is ever moved or rebuilt.
    EXPECT_EQ(f->fld->field, f);
  }
  // The last field, rate, starts at 108 and takes 8 bytes, which gives 116.
  EXPECT_EQ(tp->d.len, 116);
  EXPECT_EQ(_GetFldPtr(t | 2)->ndec, 2);
  EXPECT_NE(dynamic_cast<ObNumField *>(_GetFldPtr(t | 3)->fld.get()), nullptr);
  EXPECT_NE(dynamic_cast<ObDoubleField *>(_GetFldPtr(t | 11)->fld.get()), nullptr);
  // A one-element dim becomes a scalar.
  EXPECT_EQ(_GetFldPtr(t | 11)->d.dim, 0);

  EXPECT_STREQ(GetIndices(t), "items_pk\tby_recno\tby_qty");
  const s_index *pk = _GetIndPtr(t);
  EXPECT_EQ(pk->flags, IND_UNIQUE);
  EXPECT_EQ(pk->number, 0);
  // The key length adds up the parts: 5 bytes of code and 2 of ctime.
  EXPECT_EQ(pk->len, 7);
  ASSERT_EQ(pk->n_fields, 2);
  // The sub-string starts 2 characters into code, so its offset is 32 + 2 = 34.
  EXPECT_EQ(pk->fields[0].offset, 34);
  EXPECT_EQ(pk->fields[0].len, 5);
  EXPECT_EQ(pk->fields[0].flags, KEY_NOT_NULL);
  EXPECT_EQ(pk->fields[0].field, 1 << 8 | 1);  // the table's own slot, never 0
  EXPECT_EQ(pk->fields[1].len, 2);
  EXPECT_STREQ(GetIndFlds(t), "code\tctime");
  // The record-number index is kept as table slot 1 and index position 1, in the same form as a
  // key part's field.
  EXPECT_EQ(tp->recno_index, 1 << 8 | 1);
  // A record-number part has no field of its own and is listed under the name "self".
  EXPECT_STREQ(GetIndFlds(t | 1), "self");
  const s_index *byQty = _GetIndPtr(t | 2);
  EXPECT_EQ(byQty->flags, 0);
  // The server's index number need not match the position in the table: by_qty is at position 2
  // but has number 4. Handles use the position, requests the number.
  EXPECT_EQ(byQty->number, 4);
  EXPECT_EQ(byQty->fields[0].flags, KEY_DESCENDING);
  EXPECT_EQ(FindDbIndex(t, "BY_QTY"), t | 2);
  EXPECT_EQ(FindDbIndex(t, "none"), -1);
  // Root holds every right.
  EXPECT_EQ(TabUserPrivg(t), 1023);
  EXPECT_EQ(tp->privg.size(), 2u);
  EXPECT_EQ(tp->privg[1].bits(), 0x41);

  // The record buffer: the record length and 4 bytes, zeroed, made once.
  char *buffer = _GetTabBuff(t);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(_GetSchPtr(h)->t[1].buffer.size(), 120u);
  EXPECT_EQ(std::count(buffer, buffer + 120, 0), 120);
  // A second call must return the same pointer, since callers hold on to the buffer between calls.
  EXPECT_EQ(_GetTabBuff(t), buffer);

  // Closing detaches the table, then the schema.
  reply(0);
  // Two replies serve three requests: the Disconnect that ends the list has none scripted.
  reply(0);
  CloseSchema(h);
  EXPECT_EQ(takeRequests(), (std::vector<Req>{{kSchemaObj, SvMessage::Detach, {kTableObj}},
                                              {kConn, SvMessage::Detach, {kSchemaObj}},
                                              {kConn, SvMessage::Disconnect, {}}}));
}

// A refusal must not be remembered as a definition. The table stays listed but detached, so each
// later call asks the server again, and the same handle works once the server accepts.
TEST_F(AttachTest, RefusedAttachLeavesTheTableDetachedAndIsTriedAgain) {
  const int32_t h = openSales("items:17", 1);
  const int32_t t = h | 1 << 8;
  // InvalidTable: another user dropped it. Every call below tries the
  // attach again and is refused again.
  for (int i = 0; i < 10; ++i) reply(-1, {12}, 12);
  EXPECT_EQ(FindDbField(t, "qty"), -1);
  EXPECT_EQ(_io_errno_, IO_CANT_OPEN);
  EXPECT_EQ(Exception::last().code(), 12);
  EXPECT_EQ(GetTabFlds(t), nullptr);
  EXPECT_EQ(GetIndices(t), nullptr);
  EXPECT_EQ(FindDbIndex(t, "x"), -1);
  // The same user gets 1023 in the test above; without a definition even that user has no rights
  // to report.
  EXPECT_EQ(TabUserPrivg(t), 0);
  EXPECT_EQ(GetFldName(t | 1), nullptr);
  EXPECT_EQ(RenameTable(t, "other"), -1);
  EXPECT_EQ(AddTabField(t, "x", nullptr, 0, 1, 0, 4, 0, 0, nullptr, nullptr), -1);
  EXPECT_EQ(CreateIndex(t, "x", 0), -1);
  EXPECT_EQ(SetCollateSet(t | 1, "german"), -1);
  // Ten calls give exactly ten requests. A refused attach returns -1 and no object, so no Detach
  // may follow it.
  EXPECT_EQ(takeRequests().size(), 10u);
  reply(kTableObj, itemsReply());
  EXPECT_EQ(FindDbField(t, "qty"), t | 2);
}

// Here the server accepts the attach but its body breaks one rule per case. The call must fail
// with IO_SCH_CORRUPTED, leave the table without a definition and give the server's object back.
TEST_F(AttachTest, MalformedAttachRepliesGiveErrorNine) {
  // A valid 10-character field, used where the fault lies elsewhere. A sub-string at 8 of length
  // 5, for example, would end at 13, past its 10 characters.
  const FakeWords ok = fieldWords("a", 1, 10);
  auto table = [](std::vector<FakeWords> fields, std::vector<FakeWords> indexes) {
    return attachBody(17, fields, indexes);
  };
  // Some limits come from sums: three fields of 30000 characters are each acceptable alone, but
  // together exceed 65,535 bytes. Others come from handles: fields count from 1 in the low byte,
  // so a 256th would not fit.
  struct Case {
    const char *what;
    FakeWords body;
  } cases[] = {
      {"type class 6", table({fieldWords("a", 6, 1)}, {})},
      {"type class 11", table({fieldWords("a", 11, 1)}, {})},
      {"number of 29 digits", table({fieldWords("a", 0, 29)}, {})},
      {"negative length", table({fieldWords("a", 1, -1)}, {})},
      {"length beyond 16 bits", table({fieldWords("a", 1, 40000)}, {})},
      {"negative dim", table({fieldWords("a", 1, 2, -3)}, {})},
      {"record beyond 65,535 bytes", table({fieldWords("a", 1, 30000), fieldWords("b", 1, 30000), fieldWords("c", 1, 30000)}, {})},
      {"256 fields", txt("d") + FakeWords{0, 1024} + emptyExpr() + FakeWords{17, 256} + ok},
      {"class id 0", attachBody(0, {ok}, {})},
      {"part of no field", table({ok}, {indexWords(0, "i", 2, {{1, 1, 0, 0}})})},
      {"part of a binary field", table({fieldWords("b", 9, 0)}, {indexWords(0, "i", 2, {{0, 1, 0, 0}})})},
      {"part of an array", table({fieldWords("b", 1, 3, 4)}, {indexWords(0, "i", 2, {{0, 1, 0, 0}})})},
      {"sub-string past the field", table({ok}, {indexWords(0, "i", 2, {{0, 1, 8, 5}})})},
      {"key of 256 bytes", table({fieldWords("a", 1, 256)}, {indexWords(0, "i", 2, {{0, 1, 0, 0}})})},
      {"index without parts", table({ok}, {indexWords(0, "i", 2, {})})},
      {"negative index number", table({ok}, {indexWords(-1, "i", 2, {{0, 1, 0, 0}})})},
      {"record-number index not unique", table({ok}, {indexWords(0, "i", 1, {{-1, 1, 0, 0}})})},
      {"privileges missing", txt("d") + FakeWords{0, 1024} + emptyExpr() + FakeWords{17, 1} + ok + FakeWords{0}},
      {"cut after the field count", txt("d") + FakeWords{0, 1024} + emptyExpr() + FakeWords{17, 2}},
      {"malformed expression", txt("d") + FakeWords{0, 1024, 0, 0, 999}},
  };
  const int32_t h = openSales("items:17", 1);
  const int32_t t = h | 1 << 8;
  // All cases share one handle, which works only because each failure leaves the table detached. A
  // definition left behind by one case would stop the next from sending its attach.
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    reply(kTableObj, k.body);
    reply(0);  // the Detach
    EXPECT_EQ(FindDbField(t, "a"), -1);
    EXPECT_EQ(_io_errno_, IO_SCH_CORRUPTED);
    // A record length of 0 is what marks a table as detached; the cursor lookup by handle relies
    // on it too. A partly read definition must therefore not leave a length behind.
    EXPECT_EQ(_GetSchPtr(h)->t[1].table->d.len, 0);
    const std::vector<Req> sent = takeRequests();
    // This must stop the test when it fails, because the next line indexes the second request.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], (Req{kSchemaObj, SvMessage::Detach, {kTableObj}}));
  }
}

}  // namespace
