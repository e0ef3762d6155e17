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

// "items" (class 17): code char(63) (32..95), n integer (96..99): a record
// of 100 bytes. Index 0 unique on code, index 1 (server number 3) on n,
// index 2 (number 5) on n and code.
class CursorTest : public DbmPeerTest {
 protected:
  void SetUp() override {
    DbmPeerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    BeginTrans(0);
    EndTrans(false, false);
    const int32_t h = openSales("items:17", 1);
    t_ = h | 1 << 8;
    reply(kTableObj, attachBody(17, {fieldWords("code", 1, 63), fieldWords("n", 10, 0)},
                                {indexWords(0, "items_pk", 0x12, {{0, 0, 0, 0}}),
                                 indexWords(3, "by_n", 0x11, {{1, 0, 0, 0}}),
                                 indexWords(5, "by_n_code", 0x11, {{1, 0, 0, 0}, {0, 0, 0, 0}})}));
    ASSERT_EQ(FindDbField(t_, "n"), t_ | 2);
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

  int32_t t_ = 0;
  char *rec_ = nullptr;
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
