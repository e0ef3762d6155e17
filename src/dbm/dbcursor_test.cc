// Cursors and blocks against a scripted server: the Attach and SetRange
// words, full, projected and key-only blocks as the library reads them, the
// block size, moving inside a block in both directions, malformed and
// refused blocks leaving the cursor as it was, counts, deletion and the
// index build through a cursor.
#include "dbm/dbcursor.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "basic/chandlers.h"
#include "dbm/dbfield.h"
#include "dbm/dbm.h"
#include "dbm/dbm_testutil.h"
#include "dbm/dbrecord.h"
#include "expr/anyvalue.h"
#include "itypes/num.h"
#include "itypes/test_connection.h"
#include "misc/byteenc.h"

namespace {

using namespace dbm_test;

constexpr int32_t kTableObj = 0x401;
constexpr int32_t kCurObj = 0x501;
const Req kBeg{kConn, SvMessage::BegTransact, {0}};
const Req kCommit{kConn, SvMessage::EndTransact, {1}};

// The code text of record i.
std::string code(int32_t i) { return "k" + std::to_string(1000 + i); }
// A whole record of "items" as a block sends it: prefix, fields, record id.
FakeWords fullRecord(int32_t i) {
  return FakeWords{i, 86400 + i, 7} + txt(code(i).c_str()) + FakeWords{i % 3, 100 + i};
}
FakeWords block(int32_t from, int32_t count) {
  FakeWords w;
  for (int32_t i = from; i < from + count; ++i) w = w + fullRecord(i);
  return w;
}
const std::string kHigh(63, '\xff');

// A schema "sales" open with one table attached (its handle t_, its record
// buffer rec_), and cursors made over it.
class OneTableTest : public DbmPeerTest {
 protected:
  // Opens the schema with `list`, attaches the table by the given attach
  // body and checks that `lastField` is its field handle `lastHandle`.
  void attach(const char *list, const FakeWords &body, const char *lastField, int32_t lastHandle) {
    BeginTrans(0);
    EndTrans(false, false);
    const int32_t h = openSales(list, 1);
    t_ = h | 1 << 8;
    reply(kTableObj, body);
    ASSERT_EQ(FindDbField(t_, lastField), t_ | lastHandle);
    takeRequests();
    rec_ = _GetTabBuff(t_);
    ASSERT_NE(rec_, nullptr);
  }
  // A cursor made with the Attach reply kCurObj; its requests are taken.
  int32_t cursor(int32_t index, int32_t flags) {
    reply(kCurObj);
    const int32_t c = CreateCursor(index, flags);
    takeRequests();
    return c;
  }

  int32_t t_ = 0;
  char *rec_ = nullptr;
};

// "items" (class 17): code char(63) (32..95), n integer (96..99): a record
// of 100 bytes. Index 0 unique on code, index 1 (server number 3) on n,
// index 2 (number 5) on n and code.
class CursorTest : public OneTableTest {
 protected:
  void SetUp() override {
    DbmPeerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    attach("items:17",
           attachBody(17, {fieldWords("code", 1, 63), fieldWords("n", 10, 0)},
                      {indexWords(0, "items_pk", 0x12, {{0, 0, 0, 0}}), indexWords(3, "by_n", 0x11, {{1, 0, 0, 0}}),
                       indexWords(5, "by_n_code", 0x11, {{1, 0, 0, 0}, {0, 0, 0, 0}})}),
           "n", 2);
  }
  std::string bufferCode() const { return std::string(rec_ + 32); }
  int32_t bufferId() const { return ldlong(rec_ + 100); }
  // The SetRange of a cursor over index 0 with cleared bounds.
  static Req clearedRange(int32_t flags) {
    const bool rev = (flags & C_REVERSED) != 0;
    return Req{kCurObj, SvMessage::SetRange,
               FakeWords{flags, 0} + (rev ? txt(kHigh.c_str()) + txt("") : txt("") + txt(kHigh.c_str()))};
  }
  static Req next() { return Req{kCurObj, SvMessage::GetNextBlock, {}}; }
  static Req prev() { return Req{kCurObj, SvMessage::GetPrevBlock, {}}; }
};

TEST_F(CursorTest, AttachWordsCarryTheConvertedFlags) {
  struct Case {
    int32_t flags, sent;
  } cases[] = {{0, 0},           {CUR_LOCK, 9},      {CUR_LOCK | CUR_NO_WAIT, 0xb}, {CUR_LOCK_SHARE | 1, 0xd},
               {0x4002, 0xe},    {0x4003, 0xf},      {CUR_KEY_ONLY | CUR_REVERSED | 0x800 | 0x8000, 0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.flags);
    reply(kCurObj);
    const int32_t c = CreateCursor(t_ | 1, k.flags);
    EXPECT_EQ(c, t_ | 0);
    EXPECT_EQ(takeRequests(), (std::vector<Req>{{kSchemaObj, SvMessage::Attach, {64, 0, k.sent, kTableObj, 3, 0}}}));
    reply(0);
    DeleteCursor(c);
    EXPECT_EQ(takeRequests(), (std::vector<Req>{{kSchemaObj, SvMessage::Detach, {kCurObj}}}));
  }
  // The current schema and table are filled into the handle.
  const int32_t c = cursor(1 << 8, 0);
  EXPECT_EQ(c, t_);
  EXPECT_EQ(_GetIndCursor(c), t_);
}

TEST_F(CursorTest, RecordsPerBlockAndALargerBlockEnlargesIt) {
  const int32_t c = cursor(t_, 0);
  EXPECT_EQ(_GetCurPtr(c)->rpb, 10);  // 1024 / (100 + 4) + 1
  reply(25, block(1, 25));
  for (int32_t i = 1; i <= 25; ++i) {
    ASSERT_EQ(FetchCursor(c), 0) << i;
    EXPECT_EQ(bufferCode(), code(i));
    EXPECT_EQ(ldlong(rec_ + 96), i % 3);
    EXPECT_EQ(bufferId(), 100 + i);
    EXPECT_EQ(reinterpret_cast<record_prefix *>(rec_)->recno, i);
    EXPECT_EQ(reinterpret_cast<record_prefix *>(rec_)->classId, 17);
  }
  EXPECT_EQ(_GetCurPtr(c)->rpb, 25);
  // A block longer than a buffer: records and texts span its pieces.
  reply(60, block(26, 60));
  for (int32_t i = 26; i < 86; ++i) {
    ASSERT_EQ(FetchCursor(c), 0) << i;
    ASSERT_EQ(bufferCode(), code(i));
    ASSERT_EQ(bufferId(), 100 + i);
  }
  // The range went first, with cleared bounds, then the block request.
  EXPECT_EQ(takeRequests(), (std::vector<Req>{clearedRange(0x6a), next(), next()}));
  reply(0);
  EXPECT_EQ(FetchCursor(c), -1);
  EXPECT_EQ(takeRequests(), (std::vector<Req>{next()}));
  // Reset to its end: the range goes again, starting after the upper bound.
  reply(0);
  EXPECT_EQ(FetchCursorPrev(c), -1);
  EXPECT_EQ(takeRequests(), (std::vector<Req>{clearedRange(0x6a | C_AT_END), prev()}));
}

TEST_F(CursorTest, RangeWordsOfKeyOnlyReversedAndProjectedCursors) {
  struct Case {
    const char *what;
    int32_t flags;
    Req range;
    SvMessage first;
  } cases[] = {
      {"key-only", CUR_KEY_ONLY, clearedRange(0x6a | C_KEY_FIELDS), SvMessage::GetNextBlock},
      // Reversed: the bounds stay swapped and the first fetch starts at the
      // end in index order.
      {"reversed", CUR_REVERSED, clearedRange(0x6a | C_REVERSED | C_AT_END), SvMessage::GetPrevBlock},
      {"0x800 and key change", 0x800 | 0x8000, clearedRange(0x6a | 0x800 | 0x10), SvMessage::GetNextBlock},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const int32_t c = cursor(t_, k.flags);
    reply(0);
    EXPECT_EQ(FetchCursor(c), -1);
    EXPECT_EQ(takeRequests(), (std::vector<Req>{k.range, {kCurObj, k.first, {}}}));
    reply(0);
    DeleteCursor(c);
    takeRequests();
  }
  // Cleared bounds of the integer and record-number parts: their ends.
  const int32_t c = cursor(t_ | 2, 0);
  ASSERT_EQ(SetCursorFlds(c, t_ | 1, t_ | 0, 0), 0);  // code and "self": code is not a key part here
  reply(3);
  EXPECT_EQ(CountCursor(c), 3);
  EXPECT_EQ(takeRequests(),
            (std::vector<Req>{{kCurObj, SvMessage::SetRange,
                               FakeWords{0x6a, 1, 0, INT32_MIN} + txt("") + FakeWords{0, INT32_MAX} +
                                   txt(kHigh.c_str()) + FakeWords{INT32_MAX}},
                              {kCurObj, SvMessage::Cardinal, {}}}));
}

TEST_F(CursorTest, KeyOnlyProjectedAndFullBlocksAsTheLibraryReadsThem) {
  // Key-only over index 2 (n, code): the key parts, then the record id.
  int32_t c = cursor(t_ | 2, CUR_KEY_ONLY);
  memset(rec_ + 32, 'x', 10);
  reply(2, FakeWords{4} + txt("ka") + FakeWords{71} + FakeWords{5} + txt("kb") + FakeWords{72});
  EXPECT_EQ(FetchCursor(c), 0);
  EXPECT_EQ(bufferCode(), "ka");
  EXPECT_EQ(ldlong(rec_ + 96), 4);
  EXPECT_EQ(bufferId(), 71);
  EXPECT_EQ(FetchCursor(c), 0);
  EXPECT_EQ(bufferCode(), "kb");
  EXPECT_EQ(bufferId(), 72);
  reply(0);
  DeleteCursor(c);
  takeRequests();
  // A projection of key fields only makes a key-only cursor.
  c = cursor(t_ | 1, 0);
  ASSERT_EQ(SetCursorFlds(c, t_ | 2, t_ | 2, 0), 0);
  EXPECT_NE(_GetCurPtr(c)->flags & C_KEY_FIELDS, 0);
  EXPECT_TRUE(_GetCurPtr(c)->fields.empty());
  // A projection of n over index 0: the prefix, n, the record id; stamp
  // fields, "self" and repeats leave the list.
  ASSERT_EQ(SetCursorFlds(c, t_ | 2, t_, t_ | 2, 0), 0);
  EXPECT_EQ(_GetCurPtr(c)->fields, (std::vector<int32_t>{t_ | 2}));
  EXPECT_EQ(_GetCurPtr(c)->flags & C_KEY_FIELDS, 0);
  reply(-2, FakeWords{9, 86400, 7, 33, 81, 10, 86400, 7, 34, 82});
  EXPECT_EQ(FetchCursor(c), 0);
  EXPECT_EQ(ldlong(rec_ + 96), 33);
  EXPECT_EQ(reinterpret_cast<record_prefix *>(rec_)->recno, 9);
  EXPECT_EQ(bufferId(), 81);
  EXPECT_EQ(FetchCursor(c), 0);
  EXPECT_EQ(bufferId(), 82);
  // The block ended the range: the next fetch asks nothing.
  EXPECT_EQ(FetchCursor(c), -1);
  const std::vector<Req> sent = takeRequests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].data[0], 0x6a);
  EXPECT_EQ(sent[0].data[1], 1);
  EXPECT_EQ(sent[0].data[2], 1);  // n is field number 1
  // A field of another table is refused.
  EXPECT_EQ(SetCursorFlds(c, (t_ & ~0xff00) | 2 << 8 | 1, 0), -1);
}

TEST_F(CursorTest, MovingInsideABlockBothWaysAsksOnlyAtItsEnds) {
  const int32_t c = cursor(t_, 0);
  reply(4, block(1, 4));
  EXPECT_EQ(FetchCursor(c), 0);
  EXPECT_EQ(FetchCursor(c), 0);
  EXPECT_EQ(FetchCursor(c), 0);
  EXPECT_EQ(bufferCode(), code(3));
  // Turned inside the block: 2, 1 from the block, then the server is asked
  // for what precedes its lowest key.
  EXPECT_EQ(FetchCursorPrev(c), 0);
  EXPECT_EQ(bufferCode(), code(2));
  EXPECT_EQ(FetchCursorPrev(c), 0);
  EXPECT_EQ(bufferCode(), code(1));
  EXPECT_EQ(FetchCursorThis(c), 0);
  EXPECT_EQ(bufferCode(), code(1));
  EXPECT_EQ(takeRequests(), (std::vector<Req>{clearedRange(0x6a), next()}));
  reply(0);
  EXPECT_EQ(FetchCursorPrev(c), -1);
  EXPECT_EQ(FetchCursorThis(c), -1);
  EXPECT_EQ(takeRequests(), (std::vector<Req>{prev()}));
  // Reset to the start: forward again from the first record.
  reply(-3, block(1, 3));
  EXPECT_EQ(FetchCursor(c), 0);
  EXPECT_EQ(bufferCode(), code(1));
  EXPECT_EQ(FetchCursor(c), 0);
  EXPECT_EQ(FetchCursor(c), 0);
  EXPECT_EQ(bufferCode(), code(3));
  // The block ended the range: -1 without a request, and back from there
  // the records already seen.
  EXPECT_EQ(FetchCursor(c), -1);
  EXPECT_EQ(FetchCursor(c), -1);
  EXPECT_EQ(FetchCursorPrev(c), 0);
  EXPECT_EQ(bufferCode(), code(3));
  EXPECT_EQ(FetchCursorPrev(c), 0);
  EXPECT_EQ(bufferCode(), code(2));
  EXPECT_EQ(takeRequests(), (std::vector<Req>{clearedRange(0x6a), next()}));
  // A previous block fills from its end: nearest first.
  const int32_t l = cursor(t_ | 1, 0);
  MoveCursorLast(l);
  reply(-2, fullRecord(8) + fullRecord(7));
  EXPECT_EQ(FetchCursorPrev(l), 0);
  EXPECT_EQ(bufferCode(), code(8));
  EXPECT_EQ(FetchCursorPrev(l), 0);
  EXPECT_EQ(bufferCode(), code(7));
  EXPECT_EQ(FetchCursorPrev(l), -1);
  EXPECT_EQ(FetchCursor(l), 0);
  EXPECT_EQ(bufferCode(), code(7));
  const std::vector<Req> sent = takeRequests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].data[0], 0x6a | C_AT_END);
  EXPECT_EQ(sent[1], (Req{kCurObj, SvMessage::GetPrevBlock, {}}));
}

// The block's word: n records, -n when they end the range (-1 a single
// record that ends it: a lookup by a full unique key is one request); a
// failed receive also gives -1, without an exception, and is told apart by
// the connection's state.
TEST_F(CursorTest, ANegativeWordEndsTheRangeAndAFailedReceiveIsNoBlock) {
  struct Case {
    const char *what;
    int32_t word, records;
    bool asksAgain;  // the fetch after the block's last record asks the server
  } cases[] = {
      {"one record, more may follow", 1, 1, true},
      {"one record that ends the range", -1, 1, false},
      {"three records that end the range", -3, 3, false},
      {"three records, more may follow", 3, 3, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const int32_t c = cursor(t_, 0);
    reply(k.word, block(1, k.records));
    for (int32_t i = 1; i <= k.records; ++i) {
      ASSERT_EQ(FetchCursor(c), 0) << i;
      EXPECT_EQ(bufferCode(), code(i));
      EXPECT_EQ(bufferId(), 100 + i);
    }
    EXPECT_EQ(takeRequests(), (std::vector<Req>{clearedRange(0x6a), next()}));
    if (k.asksAgain) reply(0);
    EXPECT_EQ(FetchCursor(c), -1);
    EXPECT_EQ(Exception::last().code(), 0);
    EXPECT_EQ(takeRequests(), k.asksAgain ? std::vector<Req>{next()} : std::vector<Req>{});
    reply(0);
    DeleteCursor(c);
    takeRequests();
  }
  // A reply too short for its header: the receive fails (-1, no
  // exception), the fetch fails and the cursor stays where it was.
  const int32_t c = cursor(t_, 0);
  reply(2, block(1, 2));
  ASSERT_EQ(FetchCursor(c), 0);
  ASSERT_EQ(FetchCursor(c), 0);
  takeRequests();
  ASSERT_TRUE(peer_->sendRaw(IpcPeer::Replies, kType, "ab", 2));
  _io_errno_ = 0;
  EXPECT_EQ(FetchCursor(c), -3);
  EXPECT_EQ(_io_errno_, IO_CANT_CONNECT);
  EXPECT_EQ(Exception::last().code(), 0);
  EXPECT_EQ(bufferCode(), code(2));
  EXPECT_EQ(takeRequests(), (std::vector<Req>{next()}));
  // The next fetch asks again and takes a last block of one.
  reply(-1, block(3, 1));
  EXPECT_EQ(FetchCursor(c), 0);
  EXPECT_EQ(bufferCode(), code(3));
  EXPECT_EQ(FetchCursor(c), -1);
  EXPECT_EQ(takeRequests(), (std::vector<Req>{next()}));
}

TEST_F(CursorTest, KeyChangeNumbersWithFlag8000) {
  const int32_t c = cursor(t_ | 2, CUR_KEY_CHANGE);
  FakeWords body;
  const std::vector<std::pair<int32_t, const char *>> rows = {{1, "a"}, {1, "a"}, {1, "b"}, {2, "b"}};
  for (size_t i = 0; i < rows.size(); ++i) {
    body = body + FakeWords{static_cast<int32_t>(i + 1), 1, 1} + txt(rows[i].second) +
           FakeWords{rows[i].first, static_cast<int32_t>(i + 1)};
  }
  reply(-4, body);
  EXPECT_EQ(FetchCursor(c), 1);  // no current record before
  EXPECT_EQ(FetchCursor(c), 0);
  EXPECT_EQ(FetchCursor(c), 2);
  EXPECT_EQ(FetchCursor(c), 1);
  takeRequests();
}

TEST_F(CursorTest, MalformedBlocksFailAndLeaveTheCursorAsItWas) {
  const int32_t c = cursor(t_, 0);
  reply(2, block(1, 2));
  ASSERT_EQ(FetchCursor(c), 0);
  ASSERT_EQ(FetchCursor(c), 0);
  takeRequests();
  struct Case {
    const char *what;
    int32_t n;
    FakeWords body;
  } cases[] = {
      {"a count past the record bound", 40000, block(3, 2)},
      {"a count past the byte bound", -11000, block(3, 2)},
      {"a reply cut short", 3, block(3, 2)},
      {"a record cut inside", 1, FakeWords{3, 1, 1} + txt("abcdefghijkl")},
      {"-1 (one record) without its record", -1, {}},
      // A long reply that is dropped is read to its end first.
      {"a long malformed reply", 2, FakeWords(600, 100000)},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    reply(k.n, k.body);
    EXPECT_EQ(FetchCursor(c), -3);
    EXPECT_EQ(bufferCode(), code(2));
    EXPECT_EQ(takeRequests(), (std::vector<Req>{next()}));
  }
  // Nothing stale: the next fetch asks again and goes on after record 2.
  reply(-2, block(3, 2));
  EXPECT_EQ(FetchCursor(c), 0);
  EXPECT_EQ(bufferCode(), code(3));
  EXPECT_EQ(FetchCursor(c), 0);
  EXPECT_EQ(bufferCode(), code(4));
  EXPECT_EQ(FetchCursor(c), -1);
  EXPECT_EQ(takeRequests(), (std::vector<Req>{next()}));
}

TEST_F(CursorTest, RefusalsOutsideATransactionAreReturnedNotFatal) {
  // A refused cursor.
  reply(-1, {0, 0}, 3);
  EXPECT_EQ(CreateCursor(t_, 0), -1);
  EXPECT_EQ(Exception::last().code(), 3);
  EXPECT_TRUE(_GetTabPtr(t_)->c.empty() || _GetTabPtr(t_)->c[0].ind == -1);
  takeRequests();
  // Refused blocks: locked -2, another refusal -3; the cursor is as it was.
  const int32_t c = cursor(t_, 0);
  reply(1, fullRecord(1));
  ASSERT_EQ(FetchCursor(c), 0);
  reply(-1, txt("uid 3"), 4);
  EXPECT_EQ(FetchCursor(c), -2);
  reply(-1, {0, 17}, 3);
  EXPECT_EQ(FetchCursor(c), -3);
  EXPECT_EQ(Exception::last().code(), 3);
  EXPECT_EQ(bufferCode(), code(1));
  reply(1, fullRecord(2));
  EXPECT_EQ(FetchCursor(c), 0);
  EXPECT_EQ(bufferCode(), code(2));
  takeRequests();
  // In a transaction a refusal corrupts it.
  BeginTrans(0);
  reply(0, {500, 7});
  reply(-1, {0, 17}, 3);
  MoveCursorFirst(c);
  EXPECT_EQ(FetchCursor(c), -3);
  EXPECT_FALSE(TransOk());
  takeRequests();
  reply(0);
  RollBack();
  takeRequests();
}

TEST_F(CursorTest, CountDeleteAndCloseDetachTheCursors) {
  const int32_t a = cursor(t_, 0);
  const int32_t b = cursor(t_ | 1, 0);
  EXPECT_EQ(b, t_ | 1);
  reply(0);
  DeleteCursor(a);
  // The free slot is taken again.
  EXPECT_EQ(cursor(t_, 0), t_);
  takeRequests();
  reply(0);
  reply(0);
  reply(0);
  reply(0);
  CloseSchema(t_ & 0xff0000);
  const std::vector<Req> sent = takeRequests();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0], (Req{kSchemaObj, SvMessage::Detach, {kCurObj}}));
  EXPECT_EQ(sent[1], (Req{kSchemaObj, SvMessage::Detach, {kCurObj}}));
  EXPECT_EQ(sent[2], (Req{kSchemaObj, SvMessage::Detach, {kTableObj}}));
}

TEST_F(CursorTest, BuildCountsChunksAndARefusedPassFails) {
  const int32_t c = cursor(t_, 0);
  reply(0, {500, 7});  // BegTransact
  reply(5);
  reply(3);
  reply(-2);
  reply(0);  // the commit
  EXPECT_EQ(_CursorBuildIndex(c, t_ | 1, 1), 10);
  const std::vector<Req> sent = takeRequests();
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[0], clearedRange(0x6a));
  EXPECT_EQ(sent[1], kBeg);
  EXPECT_EQ(sent[2], (Req{kCurObj, SvMessage::Build, {3, 1}}));
  EXPECT_EQ(sent[4], (Req{kCurObj, SvMessage::Build, {3, 1}}));
  EXPECT_EQ(sent[5], kCommit);
  // The last pass of one record answers -1 with no exception: one key.
  reply(0, {500, 7});
  reply(-1);
  reply(0);
  EXPECT_EQ(_CursorBuildIndex(c, t_ | 1, 1), 1);
  (void)takeRequests();
  // A refused pass (a unique duplicate) fails; the library's transaction is
  // rolled back, not committed.
  reply(0, {500, 7});
  reply(4);
  reply(-1, {17, 5}, 22);
  reply(0);
  EXPECT_EQ(_CursorBuildIndex(c, t_ | 1, 0), -1);
  EXPECT_EQ(Exception::last().code(), 22);
  for (const Req &r : takeRequests()) EXPECT_NE(r, kCommit);
}

TEST_F(CursorTest, BuildIndexCreatesDrivesAndDetachesItsCursor) {
  // An existing index without rebuild is refused at once.
  EXPECT_EQ(BuildIndex(t_ | 1, 0), -1);
  EXPECT_TRUE(takeRequests().empty());
  reply(kCurObj);        // the cursor over the first index
  reply(0, {500, 7});    // BegTransact
  reply(-6);             // the last chunk
  reply(0);              // the commit
  reply(0);              // the cursor's Detach
  EXPECT_EQ(BuildIndex(t_ | 1, 0x80), 6);
  const std::vector<Req> sent = takeRequests();
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[0], (Req{kSchemaObj, SvMessage::Attach, {64, 0, 0, kTableObj, 0, 0}}));
  EXPECT_EQ(sent[3], (Req{kCurObj, SvMessage::Build, {3, 1}}));
  EXPECT_EQ(sent[5], (Req{kSchemaObj, SvMessage::Detach, {kCurObj}}));
  EXPECT_TRUE(_GetTabPtr(t_)->c[0].ind == -1);
}

TEST_F(CursorTest, BoundSettersWriteTheImagesTheRangeSends) {
  // Over index 2 (n, code), non-unique: each key ends with its trailer.
  const int32_t c = cursor(t_ | 2, 0);
  const AnyValue from[2] = {AnyValue(5), AnyValue()};
  setCursorFrom(c, from, 2);
  const AnyValue to[2] = {AnyValue(7), AnyValue(String("kz"))};
  setCursorTo(c, to, 2);
  const Req both{kCurObj, SvMessage::SetRange,
                 FakeWords{0x6a, 0, 5} + txt("") + FakeWords{0, 7} + txt("kz") + FakeWords{INT32_MAX}};
  reply(2);
  EXPECT_EQ(CountCursor(c), 2);
  EXPECT_EQ(takeRequests(), (std::vector<Req>{both, {kCurObj, SvMessage::Cardinal, {}}}));
  // One part from text; the KeyItem form as SetKey takes it.
  SetCursorFromFld(c, 0, "6");
  const KeyItem items[2] = {{nullptr, 8}, {"kq"}};
  EXPECT_EQ(SetCursorTo(c, items, 2), 0);
  reply(0);
  EXPECT_EQ(CountCursor(c), 0);
  EXPECT_EQ(takeRequests(),
            (std::vector<Req>{{kCurObj, SvMessage::SetRange,
                               FakeWords{0x6a, 0, 6} + txt("") + FakeWords{0, 8} + txt("kq") + FakeWords{INT32_MAX}},
                              {kCurObj, SvMessage::Cardinal, {}}}));
  // A value past the field's digits fails and leaves the part as it was.
  static int conversions = 0;
  const ConvHandler old = SetConvHandler([](const char *, const char *) { ++conversions; });
  const KeyItem wide[1] = {{nullptr, 2000000000}};
  EXPECT_EQ(SetCursorFrom(c, wide, 1), -1);
  SetConvHandler(old);
  EXPECT_EQ(conversions, 1);
  // A reversed cursor: the lower bound is its second image.
  const int32_t r = cursor(t_ | 1, CUR_REVERSED);
  const AnyValue low[2] = {AnyValue(3), AnyValue()};
  setCursorFrom(r, low, 2);
  reply(0);
  EXPECT_EQ(CountCursor(r), 0);
  EXPECT_EQ(takeRequests(), (std::vector<Req>{{kCurObj, SvMessage::SetRange,
                                               {0x6a | C_REVERSED | C_AT_END, 0, INT32_MAX, INT32_MAX, 3, 0}},
                                              {kCurObj, SvMessage::Cardinal, {}}}));
}

}  // namespace

// ---- the record decoder against the stream readers ----

namespace {

constexpr int32_t M = REPEAT_MARKER;

FakeWords numW(const char *text) {
  TestConnection c(5);
  c << Num(text);
  c.flushBuff();
  return c.words();
}
const FakeWords kNullNum{static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(NUM_EXP_NULL)) << 24)};
const FakeWords kMaxNum{NUM_EXP_MAX << 24};
// A text of any bytes (NULs too) as the word stream sends it.
FakeWords bytesText(const std::string &t) {
  FakeWords w{static_cast<int32_t>(t.size())};
  for (size_t i = 0; i < t.size(); i += 4) {
    int32_t v = 0;
    memcpy(&v, t.data() + i, std::min<size_t>(4, t.size() - i));
    w.push_back(v);
  }
  return w;
}

// "wide" (class 23): a field of every class, arrays with runs, texts of
// every length up to 40, the stamp fields (a creation date, a change time
// and its user) and the creation stamp in the prefix. Index 0 unique on
// code; index 1 (number 3) on n and the record number; index 2 (number 5)
// on characters 2..6 of note and day.
class WideCursorTest : public OneTableTest {
 protected:
  void SetUp() override {
    DbmPeerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    attach("wide:23",
           attachBody(23,
                      {fieldWords("code", 1, 10), fieldWords("note", 1, 40), fieldWords("n", 10, 0),
                       fieldWords("amount", 0, 7, 0, 2), fieldWords("big", 0, 20, 0, 4), fieldWords("ratio", 4, 0),
                       fieldWords("small", 0, 2, 0, 1), fieldWords("day", 2, 0), fieldWords("at", 3, 0),
                       fieldWords("flags", 5, 1, 3), fieldWords("ref", 8, 0), fieldWords("bin", 9, 0),
                       fieldWords("vals", 10, 0, 4), fieldWords("cday", 2, 0, 0, 0, 8),
                       fieldWords("mtime", 3, 0, 0, 0, 4), fieldWords("muid", 10, 0, 0, 0, 4)},
                      {indexWords(0, "wide_pk", 0x12, {{0, 0, 0, 0}}),
                       indexWords(3, "by_n", 0x11, {{2, 0, 0, 0}, {-1, 0, 0, 0}}),
                       indexWords(5, "by_note", 0x11, {{1, 0, 2, 5}, {7, 0, 0, 0}})},
                      1),
           "muid", 16);
    if (HasFatalFailure()) return;
    tp_ = _GetTabPtr(t_);
    ASSERT_NE(tp_, nullptr);
    ASSERT_EQ(tp_->flags & TAB_CSTAMP, TAB_CSTAMP);
  }
  size_t recordBytes() const { return static_cast<size_t>(tp_->d.len) + 4; }

  // The prefix of record i: its number, change and creation stamps (nulls,
  // highs and times before 1984 among them).
  static FakeWords prefix(int32_t i) {
    const int32_t t[] = {INT32_MIN, INT32_MAX, 86400 * i + 2 * i + 1, -86400 * i - 3, 7};
    return FakeWords{i, t[i % 5], i << 16 | (i & 0xff), t[(i + 2) % 5], (2 * i) << 16 | 7};
  }
  // Every field of record i but the stamps, varied by i.
  static FakeWords fields(int32_t i) {
    const FakeWords code[] = {txt(nullptr), txt(("k" + std::to_string(i)).c_str()), txt("abcdefghij"),
                              txt("abcdefghijklmno"), FakeWords{INT32_MAX}, bytesText(std::string("ab\0cd", 5)),
                              FakeWords{-3}};
    const FakeWords amount[] = {numW("123.45"), numW("-0.01"), kNullNum, numW(std::to_string(i).c_str())};
    const FakeWords big[] = {numW("12345678.1234"), kNullNum, kMaxNum, numW("-0.0001")};
    const FakeWords at[] = {{INT32_MAX}, {INT32_MIN}, {-1}, {2 * i}};
    const FakeWords vals[] = {{M, 4, i}, {1, 2, 3, 4}, {7, M, 2, 8, 9}};
    return code[i % 7] + bytesText(std::string(static_cast<size_t>(i % 41), static_cast<char>('a' + i % 26))) +
           (i % 7 == 0 ? FakeWords{M, 1, M} : i % 7 == 1 ? FakeWords{INT32_MIN} : FakeWords{13 * i - 50}) +
           amount[i % 4] + big[i % 4] + (i % 2 == 0 ? numW("0.125") : numW("-2500")) +
           (i % 2 == 0 ? numW("-3.2") : kNullNum) + FakeWords{i % 3 == 0 ? INT32_MIN : i % 3 == 1 ? 40000 : i} +
           at[i % 4] + (i % 2 == 0 ? FakeWords{1, M, 2, -1} : FakeWords{M, 3, 0}) +
           (i % 2 == 0 ? FakeWords{10 + i, 20 + i} : FakeWords{M, 1, M, 5}) + FakeWords{1, 2, 3 + i} + vals[i % 3];
  }
  static FakeWords record(int32_t i) { return prefix(i) + fields(i); }
  static int32_t id(int32_t i) { return 5000 + i; }

  // Record i as the stream readers give it from the same words, read in
  // pieces of three words (its record id behind it).
  std::vector<char> streamed(int32_t i) {
    std::vector<char> r(recordBytes(), 0);
    TestConnection c(3);
    c.load(record(i));
    EXPECT_EQ(_ReceiveRecordPrefix(tp_, c, r.data()), 0);
    EXPECT_EQ(_ReceiveRecord(tp_, c, r.data()), 0);
    _ResolveVirtualFields(tp_, r.data());
    stlong(id(i), r.data() + tp_->d.len);
    return r;
  }
  std::vector<char> buffer() const { return std::vector<char>(rec_, rec_ + recordBytes()); }
  // Whole records up to the first piece's end (253 words), then one that
  // runs across it whose last field, in the second piece, is a run longer
  // than its array; acrossCount_ counts them.
  FakeWords acrossPieces() {
    FakeWords b;
    int32_t i = 0;
    for (; b.size() + record(i).size() + 1 <= 253; ++i) b = b + record(i) + FakeWords{id(i)};
    const FakeWords f = fields(i);
    const FakeWords bad =
        prefix(i) + FakeWords(f.begin(), f.end() - (i % 3 == 0 ? 3 : i % 3 == 1 ? 4 : 5)) + FakeWords{M, 5, 1};
    EXPECT_LT(b.size() + 5, 253u);                // the record begins in the first piece
    EXPECT_GE(b.size() + bad.size() - 3, 253u);  // and its bad run lies in the second
    acrossCount_ = i + 1;
    return b + bad + FakeWords{id(i)};
  }

  int32_t acrossCount_ = 0;
  s_table *tp_ = nullptr;
};

// decode over the words of `w` into a fresh record: its bytes, or empty
// when it refused them; `used` the words it read.
std::vector<char> decodedBy(const RecordDecoder &d, const FakeWords &w, size_t bytes, size_t &used) {
  std::vector<char> r(bytes, 0);
  WordSpan span{w.data(), w.data() + w.size()};
  const bool ok = d.decode(span, r.data());
  used = static_cast<size_t>(span.at - w.data());
  if (ok == span.bad) ADD_FAILURE() << "decode's result and its span disagree";
  return ok ? r : std::vector<char>();
}

}  // namespace

TEST_F(WideCursorTest, TheDecoderGivesTheStreamReadersBytesAndRefusesEveryCut) {
  const RecordDecoder whole(tp_, nullptr, 0);
  const int32_t list[] = {t_ | 2, t_ | 3, t_ | 5, t_ | 9};  // note, n, big, at
  const RecordDecoder projected(tp_, list, 4);
  s_index *byN = _GetIndPtr(t_ | 1);
  s_index *byNote = _GetIndPtr(t_ | 2);
  ASSERT_NE(byN, nullptr);
  ASSERT_NE(byNote, nullptr);
  const RecordDecoder keysN(byN), keysNote(byNote);
  const size_t bytes = static_cast<size_t>(tp_->d.len);
  for (int32_t i = 0; i < 84; ++i) {
    SCOPED_TRACE(testing::Message() << "record " << i);
    // Whole records.
    const FakeWords w = record(i);
    std::vector<char> ref = streamed(i);
    ref.resize(bytes);
    size_t used = 0;
    EXPECT_EQ(decodedBy(whole, w, bytes, used), ref);
    EXPECT_EQ(used, w.size());
    for (size_t cut = 0; cut < w.size(); ++cut) {
      EXPECT_TRUE(decodedBy(whole, FakeWords(w.begin(), w.begin() + static_cast<ptrdiff_t>(cut)), bytes, used).empty())
          << "cut at " << cut;
    }
    // The projection: the prefix, note, n, big and at.
    const FakeWords all = fields(i);
    FakeWords pw = prefix(i);
    {
      // The listed fields' words, found by reading the whole record's fields
      // through the stream one field at a time.
      TestConnection c(1);
      c.load(all);
      for (int32_t f = 0; f < 13; ++f) {
        const size_t before = all.size() - c.unserved();
        ASSERT_EQ(tp_->field(f)->fld->receive(c, nullptr), 0);
        if (f == 1 || f == 2 || f == 4 || f == 8)
          pw.insert(pw.end(), all.begin() + static_cast<ptrdiff_t>(before),
                    all.begin() + static_cast<ptrdiff_t>(all.size() - c.unserved()));
      }
    }
    std::vector<char> pref(bytes, 0);
    TestConnection pc(2);
    pc.load(pw);
    ASSERT_EQ(_ReceiveRecordPrefix(tp_, pc, pref.data()), 0);
    ASSERT_EQ(_ReceiveFields(tp_, pc, list, 4, pref.data()), 0);
    _ResolveVirtualFields(tp_, pref.data());
    EXPECT_EQ(decodedBy(projected, pw, bytes, used), pref);
    EXPECT_EQ(used, pw.size());
    // Key-only: n and the record number; the note's characters and day.
    const FakeWords kn = (i % 7 == 0 ? FakeWords{M, 1, M} : FakeWords{13 * i - 50}) + FakeWords{i};
    const FakeWords knote = txt(std::string(static_cast<size_t>(i % 6), 'z').c_str()) + FakeWords{i - 40};
    for (const auto &[ix, keys, kw] : {std::tuple{byN, &keysN, kn}, std::tuple{byNote, &keysNote, knote}}) {
      std::vector<char> kref(bytes, 0);
      TestConnection kc(1);
      kc.load(kw);
      ASSERT_EQ(_ReceiveKey(ix, kc, kref.data()), 0);
      EXPECT_EQ(decodedBy(*keys, kw, bytes, used), kref);
      EXPECT_EQ(used, kw.size());
      EXPECT_TRUE(decodedBy(*keys, FakeWords(kw.begin(), kw.end() - 1), bytes, used).empty());
    }
  }
}

TEST_F(WideCursorTest, ABlockAcrossPiecesReadsEveryRecordAsTheStreamDoes) {
  // 70 records of about 40 words: the reply comes in pieces of 253 words, so
  // most records lie whole in a piece and some run across into the next.
  FakeWords body;
  for (int32_t i = 0; i < 70; ++i) body = body + record(i) + FakeWords{id(i)};
  ASSERT_GT(body.size(), 253u * 8);
  const int32_t c = cursor(t_, 0);
  reply(-70, body);
  for (int32_t i = 0; i < 70; ++i) {
    ASSERT_EQ(FetchCursor(c), 0) << "record " << i;
    EXPECT_EQ(buffer(), streamed(i)) << "record " << i;
  }
  EXPECT_EQ(FetchCursor(c), -1);
  // Back through the same block, no request: the same bytes.
  for (int32_t i = 69; i >= 0; --i) {
    ASSERT_EQ(FetchCursorPrev(c), 0);
    EXPECT_EQ(buffer(), streamed(i)) << "record " << i;
  }
  EXPECT_EQ(takeRequests().size(), 2u);  // the range and the one block
  // A previous block fills its slots from the far end: the nearest record
  // comes first on the wire.
  const int32_t l = cursor(t_ | 1, 0);
  MoveCursorLast(l);
  body.clear();
  for (int32_t i = 69; i >= 0; --i) body = body + record(i) + FakeWords{id(i)};
  reply(-70, body);
  for (int32_t i = 69; i >= 0; --i) {
    ASSERT_EQ(FetchCursorPrev(l), 0) << "record " << i;
    EXPECT_EQ(buffer(), streamed(i)) << "record " << i;
  }
  EXPECT_EQ(FetchCursorPrev(l), -1);
}

TEST_F(WideCursorTest, MalformedRecordsInsideAndAcrossPiecesFailTheBlock) {
  const int32_t c = cursor(t_, 0);
  FakeWords good;
  for (int32_t i = 0; i < 6; ++i) good = good + record(i) + FakeWords{id(i)};
  ASSERT_LT(good.size(), 253u);
  // The first words of record 8 up to its n field, whatever their length.
  const FakeWords head = prefix(8) + txt("k8") + bytesText(std::string(8, 'i'));
  const FakeWords r8 = record(8);
  struct Case {
    const char *what;
    int32_t n;
    FakeWords body;
  } cases[] = {
      {"a text length past the bound", 7, good + prefix(8) + FakeWords{70000, 1, 2}},
      {"a run on a scalar", 7, good + head + FakeWords{M, 2, 5} + FakeWords(40, 0)},
      {"a run longer than an array", 7, good + FakeWords(r8.begin(), r8.end() - 5) + FakeWords{M, 5, 1}},
      {"a bad number", 7, good + head + FakeWords{7} + FakeWords{1 << 24 | 1 << 16 | 10000} + FakeWords(40, 0)},
      {"a count past the records", 7, good},
      {"a record cut at the reply's end", 7, good + FakeWords(r8.begin(), r8.end() - 1)},
      {"a record without its id", 7, good + r8},
      // Records that run across the first piece's end and are malformed in
      // the second.
      {"a bad run past the piece's end", 0, acrossPieces()},
      {"a count past a long reply", 80, [] {
         FakeWords b;
         for (int32_t i = 0; i < 70; ++i) b = b + record(i) + FakeWords{id(i)};
         return b;
       }()},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    // n 0: the records of the body and one more.
    reply(k.n != 0 ? k.n : acrossCount_, k.body);
    EXPECT_EQ(FetchCursor(c), -3);
    EXPECT_EQ(_io_errno_, IO_SCH_CORRUPTED);
    takeRequests();
  }
  // Nothing stale: the next block reads.
  reply(-2, record(0) + FakeWords{id(0)} + record(1) + FakeWords{id(1)});
  ASSERT_EQ(FetchCursor(c), 0);
  EXPECT_EQ(buffer(), streamed(0));
  ASSERT_EQ(FetchCursor(c), 0);
  EXPECT_EQ(buffer(), streamed(1));
}
