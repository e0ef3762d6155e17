// Records and keys against a scripted server: the stamps and the prefix on
// the wire, every record request byte for byte, the replies read into the
// record buffer, malformed replies refused, the record check before a
// write, key comparison and the record cache.
#include "dbm/dbrecord.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "basic/chandlers.h"
#include "dbm/dbfield.h"
#include "dbm/dbm.h"
#include "dbm/dbm_testutil.h"
#include "ob3cpp/obfield.h"
#include "itypes/num.h"
#include "itypes/test_connection.h"
#include "misc/byteenc.h"

namespace {

using namespace dbm_test;

constexpr int32_t kTableObj = 0x401;
const Req kBeg{kConn, SvMessage::BegTransact, {0}};
const Req kCommit{kConn, SvMessage::EndTransact, {1}};
FakeWords stamp() { return {500, 1 << 16 | 7}; }

FakeWords numWords(const char *text) {
  TestConnection c(8);
  c << Num(text);
  c.flushBuff();
  return FakeWords(c.words().begin(), c.words().end());
}

TEST(TimeStampTest, StampsOnTheWireNullHighAndWrap) {
  static_assert(sizeof(record_prefix) == 32 && sizeof(time_stamp) == 12, "layout");
  struct Case {
    const char *what;
    time_stamp ts;
    bool nullAsZero;
    int32_t first;
  } cases[] = {
      {"null", {0, -32768, 3, 9}, false, INT32_MIN},
      {"high", {43200, 32766, 0, 0}, false, INT32_MAX},
      {"plain", {31, 2, 0, 0}, false, 2 * 86400 + 60},
      {"wraps", {1, 30000, 0, 0}, false, static_cast<int32_t>(30000u * 86400u)},
      {"null date as zero", {3, -32768, 0, 0}, true, 4},
      // LONG_MIN x 86400 wraps to 0.
      {"lone null date wraps", {3, -32768, 0, 0}, false, 4},
      {"null time as zero", {0, 5, 0, 0}, true, 5 * 86400},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    TestConnection c(4);
    SendTimeStamp(c, k.ts, k.nullAsZero);
    c.flushBuff();
    EXPECT_EQ(c.words(), (std::vector<int32_t>{k.first, static_cast<int32_t>(k.ts.seq) << 16 | k.ts.uid}));
  }
  struct Back {
    int32_t word;
    uint32_t time;
    int32_t date;
  } backs[] = {
      {INT32_MIN, 0, -32768}, {INT32_MAX, 43200, 32766}, {3 * 86400 + 10, 6, 3},
      // Before 1984: the day and the time of day by floor division.
      {-1, 43200, -1},        {-86400, 1, -1},
  };
  for (const Back &b : backs) {
    SCOPED_TRACE(b.word);
    TestConnection c(4);
    c.load({b.word, static_cast<int32_t>(0xfffe0003u)});
    time_stamp ts{};
    ReceiveTimeStamp(c, ts);
    EXPECT_EQ(ts.time, b.time);
    EXPECT_EQ(ts.date, b.date);
    EXPECT_EQ(ts.seq, 0xfffe);
    EXPECT_EQ(ts.uid, 3);
  }
}

TEST(RecordFlagsTest, ModeAndFlagsConvert) {
  EXPECT_EQ(ConvertFlags(1, 0), 0x80);
  EXPECT_EQ(ConvertFlags(0x20, 0), 0x1000);
  EXPECT_EQ(ConvertFlags(3, 1), 0x80 | 0x100 | 1 | 8);
  EXPECT_EQ(ConvertFlags(2, 0x4000 | 1), 0x100 | 4 | 1);
  EXPECT_EQ(ConvertFlags(1, 2 | 4 | 0x100 | 0x2000), 0x80 | 2 | 0x20 | 0x40 | 0x2001 | 8);
}

// "items" (class 17, the server sends and receives the record number and
// the creation stamp): code char 10 not null (32..42), n integer (43..46),
// qty number(7,2) as a long (47..50); a unique index on code, a non-unique
// one on n, a unique one on n and code.
class RecordTest : public DbmPeerTest {
 protected:
  void SetUp() override {
    DbmPeerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    handled.clear();
    SetDbHandler(recordHandler);
    // A refused commit is a warning here, whatever mode an earlier test
    // left (BeginTrans(0) begins nothing on the server yet).
    BeginTrans(0);
    EndTrans(false, false);
    const int32_t h = openSales("items:17", 1);
    t_ = h | 1 << 8;
    reply(kTableObj, attachBody(17,
                                {fieldWords("code", 1, 10, 0, 0, 1), fieldWords("n", 10, 0),
                                 fieldWords("qty", 0, 7, 0, 2)},
                                {indexWords(0, "items_pk", 0x12, {{0, 0, 0, 0}}),
                                 indexWords(3, "by_n", 0x11, {{1, 0, 0, 0}}),
                                 indexWords(5, "by_n_code", 0x12, {{1, 0, 0, 0}, {0, 0, 0, 0}})},
                                7));
    ASSERT_EQ(FindDbField(t_, "qty"), t_ | 3);
    takeRequests();
    rec_ = _GetTabBuff(t_);
    ASSERT_NE(rec_, nullptr);
  }
  void TearDown() override {
    SetDbHandler(nullptr);
    DbmPeerTest::TearDown();
  }
  // Fills the buffer: code, n, qty (scaled), record number, record id.
  void fill(const char *code, int32_t n, int32_t qty, int32_t recno = 0, int32_t id = 0) {
    memset(rec_ + 32, 0, 11);
    strncpy(rec_ + 32, code, 10);
    stlong(n, rec_ + 43);
    stlong(qty, rec_ + 47);
    reinterpret_cast<record_prefix *>(rec_)->recno = recno;
    stlong(id, rec_ + 51);
  }
  FakeWords record(const char *code, int32_t n, const char *qty) {
    return txt(code) + FakeWords{n} + numWords(qty);
  }
  int32_t t_ = 0;
  char *rec_ = nullptr;
};

TEST_F(RecordTest, FindSendsModeAndKeyAndReadsTheFoundKey) {
  fill("ab", 9, 100, 0, 44);
  // Unique index: no trailer; the reply's key lands in the buffer.
  reply(5, txt("abc"));
  EXPECT_EQ(FindRecord(t_, 3), 5);
  EXPECT_EQ(takeRequests(),
            (std::vector<Req>{{kTableObj, SvMessage::FindRecord, FakeWords{0, 0x80 | 0x100, 0} + txt("ab")}}));
  EXPECT_STREQ(rec_ + 32, "abc");
  EXPECT_EQ(ldlong(rec_ + 51), 5);
  // The non-unique index ends its key with the order word of the mode.
  struct Case {
    int16_t mode;
    FakeWords key;
  } cases[] = {{1, {9, 0}}, {2, {9, 5}}, {4, {9, 5}}, {5, {9, INT32_MAX}}, {3, {9, 0}}, {8, {}}, {16, {}}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.mode);
    stlong(9, rec_ + 43);
    stlong(5, rec_ + 51);
    reply(-1);
    EXPECT_EQ(FindRecord(t_ | 1, k.mode, 1), -1);
    EXPECT_EQ(takeRequests(), (std::vector<Req>{{kTableObj, SvMessage::FindRecord,
                                                 FakeWords{3, ConvertFlags(k.mode, 0), 1} + k.key}}));
  }
  // A malformed key reply is refused.
  reply(6, {20});  // a text length past the words sent
  EXPECT_EQ(FindRecord(t_, 1), -1);
  EXPECT_EQ(_io_errno_, IO_SCH_CORRUPTED);
}

TEST_F(RecordTest, GetReadsPrefixRecordAndStampsOrRefusesCleanly) {
  fill("k1", 0, 0);
  // Outside a transaction a get begins none.
  const FakeWords body = FakeWords{7, 3 * 86400 + 10, 2 << 16 | 42, 86400 * 2, 1 << 16 | 5} + record("k1", 12, "1.5");
  reply(7, body);
  EXPECT_EQ(GetRecord(t_, 1, 1), 7);
  EXPECT_EQ(takeRequests(),
            (std::vector<Req>{{kTableObj, SvMessage::GetRecord, FakeWords{0, 0x80 | 1 | 8, -1, 0, 0} + txt("k1")}}));
  const record_prefix *p = reinterpret_cast<const record_prefix *>(rec_);
  EXPECT_EQ(p->classId, 17);
  EXPECT_EQ(p->recno, 7);
  EXPECT_EQ(p->modified.date, 3);
  EXPECT_EQ(p->modified.time, 6u);
  EXPECT_EQ(p->modified.seq, 2);
  EXPECT_EQ(p->modified.uid, 42);
  EXPECT_EQ(p->created.date, 2);
  EXPECT_EQ(p->created.time, 1u);
  EXPECT_STREQ(rec_ + 32, "k1");
  EXPECT_EQ(ldlong(rec_ + 43), 12);
  EXPECT_EQ(ldlong(rec_ + 47), 150);
  EXPECT_EQ(ldlong(rec_ + 51), 7);
  EXPECT_EQ(MTimeStamp(t_).uid, 42);

  // Not found: -1 without an exception; flags bit 2 sends no wait; a value
  // goes with mode bit 0x20.
  reply(-1);
  EXPECT_EQ(GetRecord(t_, 1 | 0x20, 2, 99), -1);
  EXPECT_EQ(takeRequests(), (std::vector<Req>{{kTableObj, SvMessage::GetRecord,
                                               FakeWords{0, 0x80 | 0x1000 | 2 | 8, 0, 0, 99} + txt("k1")}}));
  // Locked: -2; no privilege: -1 and the handler.
  reply(-1, txt("someone"), 4);
  EXPECT_EQ(GetRecord(t_, 1, 1), -2);
  reply(-1, {17, 8}, 3);
  EXPECT_EQ(GetRecord(t_, 1, 0), -1);
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0].substr(0, 12), "IO_NO_PERMS|");
  // A record cut short, and a run past the record's field, are refused.
  for (const FakeWords &bad : {FakeWords{7, 0, 0, 0, 0} + txt("k1"),
                               FakeWords{7, 0, 0, 0, 0} + txt("k1") + FakeWords{REPEAT_MARKER, 2, 1}}) {
    reply(7, bad);
    EXPECT_EQ(GetRecord(t_, 1, 0), -1);
    EXPECT_EQ(_io_errno_, IO_SCH_CORRUPTED);
  }
  takeRequests();
}

TEST_F(RecordTest, WritesSendPrefixRecordAndKeysInTheirOwnTransaction) {
  fill("a1", 4, 250, 7, 7);
  reinterpret_cast<record_prefix *>(rec_)->created = time_stamp{31, 2, 0, 0};
  const FakeWords prefix{7, 2 * 86400 + 60, 0};
  const FakeWords rec = record("a1", 4, "2.5");
  struct Case {
    const char *what;
    int32_t (*call)(int32_t);
    Req req;
  } cases[] = {
      {"add", AddRecord, {kTableObj, SvMessage::AddRecord, FakeWords{1} + prefix + rec}},
      {"put", PutRecord, {kTableObj, SvMessage::PutRecord, prefix + rec}},
      {"delete", DelRecord, {kTableObj, SvMessage::DelRecord, txt("a1")}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    // The unique check of by_n_code for add and put finds nothing.
    if (k.call != DelRecord) {
      reply(0, stamp());
      reply(-1);
    } else {
      reply(0, stamp());
    }
    reply(0);
    EXPECT_EQ(k.call(t_), 0);
    std::vector<Req> sent = takeRequests();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), kBeg);
    EXPECT_EQ(sent.back(), kCommit);
    EXPECT_EQ(sent[sent.size() - 2], k.req);
  }
  // Given stamps: null parts as zero.
  time_stamp created{0, 3, 0, 0}, modified{2, -32768, 1, 2};
  reply(0, stamp());
  reply(-1);
  reply(0);
  EXPECT_EQ(AddRecordTS(t_, created, modified), 0);
  EXPECT_EQ(takeRequests()[2], (Req{kTableObj, SvMessage::AddRecord, FakeWords{0, 3 * 86400, 0, 2, 1 << 16 | 2} + rec}));
  // A refused commit of the library's own transaction fails the call.
  reply(0, stamp());
  reply(-1);
  reply(-1, {17, 0}, 28);
  EXPECT_EQ(AddRecord(t_), -1);
  EXPECT_EQ(_io_errno_, IO_TRANS_CORRUPT);
  EXPECT_EQ(Exception::last().code(), 28);
  takeRequests();
}

// A record checked by the caller without the unique step goes alone: the
// check asks nothing of the unique index by_n_code (no FindRecord), still
// refuses a null, and the checked add sends the record without checking it
// again (a null is the server's to refuse then).
TEST_F(RecordTest, ACheckedRecordGoesWithoutAFindPerUniqueIndex) {
  char text[128];
  fill("a1", 4, 250, 7, 7);
  reinterpret_cast<record_prefix *>(rec_)->created = time_stamp{31, 2, 0, 0};
  EXPECT_EQ(_CheckRecord(t_, true, text, false), 0);
  EXPECT_STREQ(text, "");
  EXPECT_TRUE(takeRequests().empty());
  reply(0, stamp());
  reply(0);
  EXPECT_EQ(_AddCheckedRecord(t_), 0);
  EXPECT_EQ(takeRequests(), (std::vector<Req>{kBeg,
                                              {kTableObj, SvMessage::AddRecord,
                                               FakeWords{1, 7, 2 * 86400 + 60, 0} + record("a1", 4, "2.5")},
                                              kCommit}));
  fill("", 1, 0);
  EXPECT_EQ(_CheckRecord(t_, true, text, false), IO_NULL_VALUE);
  EXPECT_STREQ(text, "1");
  EXPECT_TRUE(takeRequests().empty());
}

TEST_F(RecordTest, AddRecordTestReadsIdAndPrefix) {
  fill("z", 1, 0, 0, 0);
  reply(0, stamp());
  reply(-1);
  reply(33, {33, 5 * 86400, 7, 86400, 7});
  reply(0);
  EXPECT_EQ(AddRecordTest(t_), 33);
  const std::vector<Req> sent = takeRequests();
  EXPECT_EQ(sent[2], (Req{kTableObj, SvMessage::AddRecordTest, FakeWords{0, INT32_MIN, 0} + record("z", 1, "0")}));
  EXPECT_EQ(reinterpret_cast<record_prefix *>(rec_)->recno, 33);
  EXPECT_EQ(ldlong(rec_ + 51), 33);
  // A duplicate: -1 without an exception.
  reply(0, stamp());
  reply(-1);
  reply(-1);
  reply(0);
  EXPECT_EQ(AddRecordTest(t_), -1);
  takeRequests();
}

TEST_F(RecordTest, UpdateSendsTypedItems) {
  fill("u1", 0, 0);
  reply(0, stamp());
  reply(0);
  const UpdateItem items[] = {
      {t_ | 3, 1, 0, 0, 0, 250, 0, nullptr, nullptr},  // qty += 2.50
      {t_ | 1, 0, 0, 0, 0, 0, 0, nullptr, "new"},       // code = "new"
      {t_ | 2, 5, t_ | 2, 0, 0, 0, 0, nullptr, nullptr},
      {},
  };
  EXPECT_EQ(UpdateRecord(t_, items), 0);
  EXPECT_EQ(takeRequests()[1],
            (Req{kTableObj, SvMessage::UpdateRecord,
                 FakeWords{1} + txt("u1") + FakeWords{2, 1} + numWords("2.5") + FakeWords{0, 0} + txt("new") +
                     FakeWords{1, 5, 1, -1}}));
}

TEST_F(RecordTest, FreeAndInsKey) {
  fill("f", 8, 0, 0, 21);
  reply(0);  // the flush of the queued free outside a transaction
  FreeRecord(t_ | 1, 1);
  reply(21);
  EXPECT_EQ(AddIndKey(t_ | 2), 21);
  const std::vector<Req> sent = takeRequests();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], (Req{kTableObj, SvMessage::FreeRecord, FakeWords{3, 0x80, 0, 8, 0}}));
  EXPECT_EQ(sent.back(), (Req{kTableObj, SvMessage::InsKey, FakeWords{5, 8} + txt("f") + FakeWords{21}}));
  fill("f", 8, 0, 0, 0);
  EXPECT_EQ(AddIndKey(t_ | 2), -1);  // no record id
}

TEST_F(RecordTest, CheckRefusesNullsAndOtherRecordsUniqueKeysButNotTheRecordItself) {
  char text[128];
  fill("", 1, 0);
  EXPECT_EQ(CheckRecord(t_, 1, text), IO_NULL_VALUE);
  EXPECT_STREQ(text, "1");
  // A write that fails its check sends nothing and reports through the
  // handler; the library's own transaction is rolled back at once.
  reply(0, stamp());
  reply(0);
  EXPECT_EQ(AddRecord(t_), -1);
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0], std::string("IO_NULL_VALUE|1"));
  EXPECT_EQ(_io_errno_, IO_NULL_VALUE);
  EXPECT_EQ(takeRequests(), (std::vector<Req>{kBeg, {kConn, SvMessage::AbortTransact, {}}}));
  EXPECT_FALSE(InTransaction());
  EXPECT_TRUE(TransOk());

  // by_n_code finds record 9: a new record (number 0) and record 8 clash;
  // record 9 itself passes.
  for (int32_t own : {0, 8, 9}) {
    SCOPED_TRACE(own);
    fill("c", 2, 0, own);
    reply(9, FakeWords{2} + txt("c"));
    EXPECT_EQ(CheckRecord(t_, own == 0 ? 1 : 0, text), own == 9 ? 0 : 24);
    EXPECT_STREQ(text, own == 9 ? "" : "by_n_code");
    EXPECT_EQ(takeRequests(),
              (std::vector<Req>{{kTableObj, SvMessage::FindRecord, FakeWords{5, 0x80, 0, 2} + txt("c")}}));
    EXPECT_EQ(reinterpret_cast<record_prefix *>(rec_)->recno, own);  // the buffer is kept
  }
  // A duplicate on a unique index: the same, and the next write of the
  // process goes through in a new transaction of the library's own.
  fill("c", 2, 0, 8);
  reply(0, stamp());
  reply(9, FakeWords{2} + txt("c"));
  reply(0);
  EXPECT_EQ(PutRecord(t_), -1);
  EXPECT_EQ(handled.back(), std::string("IO_EXIST|by_n_code"));
  EXPECT_EQ(_io_errno_, IO_EXIST);
  EXPECT_EQ(takeRequests().back(), (Req{kConn, SvMessage::AbortTransact, {}}));
  EXPECT_FALSE(InTransaction());
  fill("d", 3, 0, 8);
  reply(0, stamp());
  reply(-1);
  reply(0);
  EXPECT_EQ(PutRecord(t_), 0);
  EXPECT_EQ(takeRequests().back(), kCommit);

  // Inside the caller's transaction the refusal leaves it open and
  // corrupt: the caller ends it (rolled back, reported as a warning).
  EXPECT_FALSE(BeginTrans(0));
  fill("", 1, 0);
  reply(0, stamp());
  EXPECT_EQ(AddRecord(t_), -1);
  EXPECT_TRUE(InTransaction());
  EXPECT_FALSE(TransOk());
  EXPECT_EQ(takeRequests(), (std::vector<Req>{kBeg}));
  reply(0);
  EXPECT_FALSE(EndTrans(false, false));
  EXPECT_EQ(takeRequests(), (std::vector<Req>{{kConn, SvMessage::AbortTransact, {}}}));
  EXPECT_FALSE(InTransaction());
}

TEST_F(RecordTest, KeysCompareByValueAndTheCacheFindsTheRightRecord) {
  const s_index *byN = _GetIndPtr(t_ | 1);
  std::vector<char> a(rec_, rec_ + 55), b(a);
  stlong(-5, &a[43]);
  stlong(3, &b[43]);
  EXPECT_LT(_KeyCmp(byN, a.data(), b.data()), 0);
  stlong(3, &a[43]);
  stlong(1, &a[51]);
  stlong(2, &b[51]);
  EXPECT_EQ(_KeyCmp(byN, a.data(), b.data()), 0);  // built with a trailing 0
  char k1[16], k2[16];
  _BuildKey(k1, byN, a.data(), 1);
  _BuildKey(k2, byN, a.data(), 2);
  _SetKeyCmpIp(byN);
  EXPECT_LT(XKeyCmp(k1, k2), 0);  // equal keys ordered by the trailing number

  // A cache of 3: the fourth record overwrites the first.
  EXPECT_EQ(TableCacheSize(t_), -1);
  EXPECT_EQ(SetTableCache(t_, 3), 0);
  EXPECT_EQ(TableCacheSize(t_), 3);
  for (int32_t i = 1; i <= 4; ++i) {
    fill(("c" + std::to_string(i)).c_str(), i, 0, i, i);
    _AddInTableCache(t_);
  }
  fill("c1", 0, 0);
  EXPECT_EQ(_GetFromTableCache(t_), -1);
  fill("c3", 0, 0);
  EXPECT_EQ(_GetFromTableCache(t_), 3);
  EXPECT_EQ(ldlong(rec_ + 43), 3);
  // A cached get: no request.
  fill("c4", 0, 0);
  EXPECT_EQ(GetRecord(t_, 1, 0), 4);
  EXPECT_TRUE(takeRequests().empty());
  fill("c4", 0, 0);
  EXPECT_EQ(_DelFromTableCache(t_), 0);
  EXPECT_EQ(_GetFromTableCache(t_), -1);
  EXPECT_EQ(SetTableCache(t_, -1), -1);
  EXPECT_EQ(SetTableCache(t_, 0), 0);
}

std::vector<std::string> conversions;
void convHandler(const char *text, const char *) { conversions.emplace_back(text); }

TEST_F(RecordTest, InitRecordNullsEveryFieldAndIntegersAreBoundByDigits) {
  fill("x", 1, 1, 5);
  InitRecord(t_);
  EXPECT_EQ(reinterpret_cast<record_prefix *>(rec_)->recno, 0);
  for (int32_t f = 1; f <= 3; ++f) EXPECT_TRUE(IsNull(t_ | f)) << f;
  EXPECT_EQ(FldRows(t_ | 1), 0);
  conversions.clear();
  const ConvHandler old = SetConvHandler(convHandler);
  SetLFld(t_ | 3, 12345);  // qty: 7 digits, 2 decimals, stored scaled
  EXPECT_EQ(ldlong(rec_ + 47), 12345);
  EXPECT_EQ(LFld(t_ | 3), 12345);
  EXPECT_FALSE(IsNull(t_ | 3));
  SetLFld(t_ | 3, 12345678);  // 8 digits: refused, unchanged
  EXPECT_EQ(LFld(t_ | 3), 12345);
  SetLFld(t_ | 1, 5);  // a character field takes no integer
  EXPECT_EQ(LFld(t_ | 1), INT32_MIN);
  SetConvHandler(old);
  EXPECT_EQ(conversions, (std::vector<std::string>{"SetLFld(ITEMS_QTY)\n", "SetLFld(ITEMS_CODE)\n",
                                                   "LFld(ITEMS_CODE)\n"}));
}

}  // namespace
