// The cursor requests against the dispatch with an in-memory reply
// channel: Attach 64 and SetRange as the library sends them, blocks
// (full, projected, key-only) byte for byte, the walk forward and backward
// with its signs and bounds, the merged view between blocks, counts, the
// locking cursor, and malformed or refused requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <deque>

#include "mrqsrv/catalog_testutil.h"
#include "mrqsrv/dispatch_testutil.h"

using namespace mrqsrv_test;

namespace {

constexpr int32_t kServer = SV_SERVER_OBJECT;
constexpr int16_t kNoPrivilege = 3, kLocked = 4, kInvalidIndexNum = 11, kInvalidObjectId = 17, kMsgOutOfBounds = 18,
                  kInvalidData = 35, kTooManyAttachs = 34;
constexpr int32_t kOwner = 1000;
// SetRange flags.
constexpr int32_t kAtEnd = 0x80, kKeyOnly = 0x200, kReversed = 0x400;

// Rows: id integer, name char 10, note char 52 (68 bytes: a record of 100
// with the prefix); index 0 unique on id, index 1 on name.
std::vector<int32_t> row(int32_t id, const std::string &name, const std::string &note) {
  return join({{id}, stringWords(name), stringWords(note)});
}

class CursorTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    owner = &client(kOwner);
    schema = ask(*owner, kServer, SvMessage::Attach, join({{16, 0, 1}, stringWords("Lab"), stringWords("")})).value;
    ASSERT_GT(schema, 0);
    Reply r = ask(*owner, schema, SvMessage::Attach,
                  tableCreate("Rows", {{"id", 10, 4, 1}, {"name", 1, 10}, {"note", 1, 52}}));
    ASSERT_EQ(r.code, 0);
    rows = r.value;
    ASSERT_EQ(ask(*owner, rows, SvMessage::Create, indexCreate("byid", 0x12, {{0, 1, 0, 4}})).value, 0);
    ASSERT_EQ(ask(*owner, rows, SvMessage::Create, indexCreate("byname", 0x11, {{1, 1, 0, 10}})).value, 1);
  }
  void configure(Server &s) override {
    s.setLockLimits(3, 1, 100);
    s.records().setReadAhead(true);
  }

  int32_t attachRows(const Client &c) {
    const int32_t s = ask(c, kServer, SvMessage::Attach, join({{16, 1, 0}, stringWords("Lab")})).value;
    return ask(c, s, SvMessage::Attach, join({{32, 1, 0}, stringWords("Rows"), {0}})).value;
  }
  void begin(const Client &c, int32_t mode = 0) { EXPECT_EQ(ask(c, kServer, SvMessage::BegTransact, {mode}).code, 0); }
  void add(const Client &c, int32_t table, int32_t id, const std::string &name, const std::string &note = "") {
    tell(c, table, SvMessage::AddRecord, join({{1}, row(id, name, note)}));
  }
  // Attach 64: class, 0, flags, table object, index number, 0.
  Reply attachCursor(const Client &c, int32_t sch, int32_t table, int32_t index, int32_t flags = 0) {
    return ask(c, sch, SvMessage::Attach, {64, 0, flags, table, index, 0});
  }
  // SetRange over index 0 (unique on id: the key is one long).
  void rangeById(const Client &c, int32_t cursor, int32_t flags, int32_t lo, int32_t hi,
                 const std::vector<int32_t> &fields = {}) {
    std::vector<int32_t> w{flags, static_cast<int32_t>(fields.size())};
    w.insert(w.end(), fields.begin(), fields.end());
    tell(c, cursor, SvMessage::SetRange, join({w, {lo, hi}}));
  }
  // The ids of a full block as the library reads them (prefix of 3 words,
  // id, name, note, record id).
  static std::vector<int32_t> idsOf(const Reply &r) {
    std::vector<int32_t> ids;
    size_t at = 0;
    const int32_t n = std::abs(r.value);
    for (int32_t i = 0; i < n && at < r.body.size(); ++i) {
      at += 3;
      ids.push_back(r.body[at++]);
      for (int s = 0; s < 2; ++s) at += 1 + (static_cast<size_t>(r.body[at]) + 3) / 4;
      ++at;  // record id
    }
    EXPECT_EQ(at, r.body.size()) << "the block holds its records and nothing else";
    return ids;
  }
  // Every id the cursor gives from its position in one direction, with the
  // replies' values.
  std::vector<int32_t> drain(const Client &c, int32_t cursor, bool forward, std::vector<int32_t> *values = nullptr) {
    std::vector<int32_t> ids;
    for (int guard = 0; guard < 10000; ++guard) {
      Reply r = ask(c, cursor, forward ? SvMessage::GetNextBlock : SvMessage::GetPrevBlock, {});
      EXPECT_EQ(r.code, 0);
      if (values) values->push_back(r.value);
      if (r.value == 0) break;
      for (int32_t id : idsOf(r)) ids.push_back(id);
      if (r.value < 0) break;
    }
    return ids;
  }

  // Every next block from the position to the one that ends the range
  // (or a 0 when nothing is left).
  std::vector<Reply> blocksForward(const Client &c, int32_t cursor) {
    std::vector<Reply> blocks;
    for (int guard = 0; guard < 10000; ++guard) {
      blocks.push_back(ask(c, cursor, SvMessage::GetNextBlock, {}));
      EXPECT_EQ(blocks.back().code, 0);
      if (blocks.back().value <= 0) break;
    }
    return blocks;
  }

  Client *owner = nullptr;
  int32_t schema = 0;
  int32_t otherSchema = 0;
  int32_t rows = 0;
};

}  // namespace

TEST_F(CursorTest, BlocksAreByteExactFullProjectedAndKeyOnly) {
  add(*owner, rows, 7, "pear", "ripe");
  add(*owner, rows, 3, "fig", "");
  const int32_t cur = attachCursor(*owner, schema, rows, 0).value;
  ASSERT_GT(cur, 0);
  EXPECT_NE(cur, rows) << "an object of its own";

  rangeById(*owner, cur, 0, INT32_MIN, INT32_MAX);
  Reply r = ask(*owner, cur, SvMessage::GetNextBlock, {});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.value, -2) << "two records, and they end the range";
  // Record 2 (id 3) first: the prefix (record number, modification stamp),
  // the fields, the record id.
  ASSERT_GE(r.body.size(), 3u);
  std::vector<int32_t> expect = join({{2, r.body[1], r.body[2]}, row(3, "fig", ""), {2}});
  const size_t second = expect.size();
  ASSERT_GE(r.body.size(), second + 3);
  expect = join({expect, {1, r.body[second + 1], r.body[second + 2]}, row(7, "pear", "ripe"), {1}});
  EXPECT_EQ(r.body, expect);
  EXPECT_EQ(r.body[2] & 0xffff, kOwner) << "the stamp's user";

  // Projected: the prefix, then the listed fields in the list's order.
  rangeById(*owner, cur, 0, INT32_MIN, INT32_MAX, {2, 0});
  r = ask(*owner, cur, SvMessage::GetNextBlock, {});
  ASSERT_EQ(r.value, -2);
  expect = join({{2, r.body[1], r.body[2]}, stringWords(""), {3}, {2}});
  const size_t next = expect.size();
  ASSERT_GE(r.body.size(), next + 3);
  expect = join({expect, {1, r.body[next + 1], r.body[next + 2]}, stringWords("ripe"), {7}, {1}});
  EXPECT_EQ(r.body, expect);

  // Key-only: the key parts, then the record id; no prefix.
  rangeById(*owner, cur, kKeyOnly, INT32_MIN, INT32_MAX);
  r = ask(*owner, cur, SvMessage::GetNextBlock, {});
  EXPECT_EQ(r.value, -2);
  EXPECT_EQ(r.body, (std::vector<int32_t>{3, 2, 7, 1}));
  // Over the non-unique index: the text part; its bounds carry trailers.
  const int32_t byName = attachCursor(*owner, schema, rows, 1).value;
  tell(*owner, byName, SvMessage::SetRange,
       join({{kKeyOnly, 0}, stringWords(""), {0}, stringWords(std::string(10, '\xff')), {0x7fffffff}}));
  r = ask(*owner, byName, SvMessage::GetPrevBlock, {});
  EXPECT_EQ(r.value, 0) << "nothing before the start";
  r = ask(*owner, byName, SvMessage::GetNextBlock, {});
  EXPECT_EQ(r.value, -2);
  EXPECT_EQ(r.body, join({stringWords("fig"), {2}, stringWords("pear"), {1}}));
  r = ask(*owner, byName, SvMessage::GetNextBlock, {});
  EXPECT_EQ(r.value, 0) << "nothing left after the end";
  EXPECT_TRUE(r.body.empty());
}

// A block of one record that ends the range goes as -1 (its record
// follows, as in any block), so that a lookup by a full unique key is one
// round trip; a block of one record with more to come goes as 1 (the
// locking cursor's, below).
TEST_F(CursorTest, ALastBlockOfOneRecordGoesAsMinusOne) {
  add(*owner, rows, 1, "a", "x");
  add(*owner, rows, 5, "b");
  add(*owner, rows, 6, "b");
  const int32_t cur = attachCursor(*owner, schema, rows, 0).value;
  // A full unique key: the record, byte for byte, under -1.
  rangeById(*owner, cur, 0, 1, 1);
  Reply r = ask(*owner, cur, SvMessage::GetNextBlock, {});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.value, -1);
  ASSERT_GE(r.body.size(), 3u);
  EXPECT_EQ(r.body, join({{1, r.body[1], r.body[2]}, row(1, "a", "x"), {1}}));
  EXPECT_EQ(ask(*owner, cur, SvMessage::GetNextBlock, {}).value, 0) << "asked all the same: nothing more";
  EXPECT_EQ(ask(*owner, cur, SvMessage::GetPrevBlock, {}).value, 0) << "nothing precedes the only record";
  // Backward too, and a key-only block.
  rangeById(*owner, cur, kAtEnd | kKeyOnly, 5, 5);
  r = ask(*owner, cur, SvMessage::GetPrevBlock, {});
  EXPECT_EQ(r.value, -1);
  EXPECT_EQ(r.body, (std::vector<int32_t>{5, 2}));
  // A range whose walk meets its end after one record.
  rangeById(*owner, cur, 0, 2, 5);
  EXPECT_EQ(ask(*owner, cur, SvMessage::GetNextBlock, {}).value, -1);
  // One key of the non-unique index, held by two records: one block of two.
  const int32_t byName = attachCursor(*owner, schema, rows, 1).value;
  tell(*owner, byName, SvMessage::SetRange, join({{kKeyOnly, 0}, stringWords("b"), {0}, stringWords("b"), {0x7fffffff}}));
  r = ask(*owner, byName, SvMessage::GetNextBlock, {});
  EXPECT_EQ(r.value, -2);
  EXPECT_EQ(r.body, join({stringWords("b"), {2}, stringWords("b"), {3}}));
  // A key absent: 0, no body.
  rangeById(*owner, cur, 0, 3, 3);
  r = ask(*owner, cur, SvMessage::GetNextBlock, {});
  EXPECT_EQ(r.value, 0);
  EXPECT_TRUE(r.body.empty());
}

TEST_F(CursorTest, WalksForwardAndBackwardWithGrowingBlocksNoRecordTwice) {
  for (int32_t id = 1; id <= 400; ++id) add(*owner, rows, id * 2, "n" + std::to_string(id % 7));
  const int32_t cur = attachCursor(*owner, schema, rows, 0).value;
  rangeById(*owner, cur, 0, INT32_MIN, INT32_MAX);
  std::vector<int32_t> values;
  std::vector<int32_t> ids = drain(*owner, cur, true, &values);
  ASSERT_EQ(ids.size(), 400u);
  for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], static_cast<int32_t>(i + 1) * 2);
  // 100-byte records: the first block is the library's own (10), then each
  // one doubles; the last is negative.
  ASSERT_GE(values.size(), 3u);
  EXPECT_EQ(values[0], 10);
  EXPECT_EQ(values[1], 20);
  EXPECT_EQ(values[2], 40);
  EXPECT_LT(values.back(), 0);

  // Backward from the end.
  rangeById(*owner, cur, kAtEnd, INT32_MIN, INT32_MAX);
  EXPECT_EQ(ask(*owner, cur, SvMessage::GetNextBlock, {}).value, 0) << "nothing after the end";
  std::vector<int32_t> back = drain(*owner, cur, false);
  ASSERT_EQ(back.size(), 400u);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), ids.rbegin()));

  // Turned inside the walk: what precedes the lowest key of the last block.
  rangeById(*owner, cur, 0, INT32_MIN, INT32_MAX);
  Reply r = ask(*owner, cur, SvMessage::GetNextBlock, {});
  ASSERT_EQ(r.value, 10);
  r = ask(*owner, cur, SvMessage::GetNextBlock, {});
  ASSERT_EQ(r.value, 20);
  EXPECT_EQ(idsOf(r).front(), 22);
  r = ask(*owner, cur, SvMessage::GetPrevBlock, {});
  ASSERT_EQ(r.value, -10) << "a first block backward, ending the range";
  std::vector<int32_t> before = idsOf(r);
  EXPECT_EQ(before.front(), 20) << "nearest first";
  EXPECT_EQ(before.back(), 2);
}

// A block ends where the next record might pass the block's reply bound,
// counted on the words written: short records fill blocks far beyond the
// bound divided by the most words a record could take, and none passes it.
// Committed deletions leave gaps in the record numbers (a walk by the
// unique index) and the second index walks them out of number order.
TEST_F(CursorTest, ABlockEndsWhereTheNextRecordMightPassTheReplyBound) {
  server->setSharedQueueBytes(16384);  // a block bound of 4 KiB
  constexpr size_t kBoundWords = 1024;
  for (int32_t id = 1; id <= 400; ++id) add(*owner, rows, id, "n" + std::to_string(id % 7));
  for (int32_t id = 3; id <= 400; id += 3) tell(*owner, rows, SvMessage::DelRecord, {id});
  std::vector<int32_t> live;
  for (int32_t id = 1; id <= 400; ++id)
    if (id % 3 != 0) live.push_back(id);
  // The most words one record could take: prefix, id, the two texts at
  // their lengths, the record id.
  constexpr int32_t kMostWords = 1 + 5 + 5 + (1 + 3) + (1 + 13);
  const int32_t cur = attachCursor(*owner, schema, rows, 0).value;
  rangeById(*owner, cur, 0, INT32_MIN, INT32_MAX);
  std::vector<int32_t> ids, values;
  for (const Reply &r : blocksForward(*owner, cur)) {
    values.push_back(r.value);
    EXPECT_LE(r.body.size(), kBoundWords) << "block " << values.size();
    for (int32_t id : idsOf(r)) ids.push_back(id);
  }
  EXPECT_EQ(ids, live) << "every record once, in order";
  ASSERT_FALSE(values.empty());
  EXPECT_GT(*std::max_element(values.begin(), values.end()), static_cast<int32_t>(kBoundWords) / kMostWords);
  EXPECT_LE(values.back(), 1) << "the last block ends the range (or the next answers 0)";

  // By name: equal names by record id, the names in their order.
  const int32_t byName = attachCursor(*owner, schema, rows, 1).value;
  tell(*owner, byName, SvMessage::SetRange, join({{0, 0}, stringWords(""), {0}, stringWords("zz"), {INT32_MAX}}));
  std::vector<int32_t> named = drain(*owner, byName, true);
  std::vector<int32_t> expect = live;
  std::stable_sort(expect.begin(), expect.end(), [](int32_t a, int32_t b) { return a % 7 < b % 7; });
  EXPECT_EQ(named, expect);
}

// A long AddRecord whose last piece is full: the client sends the commit
// behind it in a buffer of its own on the request queue, and the loop may
// find that buffer before the piece (both were queued between its look at
// the continuation queue and its look at the request queue). The piece
// still in the continuation queue belongs to the AddRecord: the commit
// must find the record added, not a long request dropped.
TEST_F(CursorTest, ALastPieceStillQueuedIsServedBeforeTheNextRequest) {
  Reply t = ask(*owner, schema, SvMessage::Attach, tableCreate("Full", {{"id", 10, 4, 1}, {"text", 1, 2100}}));
  ASSERT_EQ(t.code, 0);
  // {1}, the id, the length word and 503 words: two whole pieces.
  const std::vector<int32_t> data = join({{1}, {7}, stringWords(std::string(2012, 'q'))});
  const auto first = static_cast<ptrdiff_t>(kIpcCapacity);
  ASSERT_EQ(data.size(), static_cast<size_t>(2 * kIpcCapacity));
  std::deque<IpcBuffer> queued;
  int32_t askedFor = 0;
  server->setPieceSource([&](int32_t type, IpcBuffer &b) {
    askedFor = type;
    if (queued.empty()) return false;
    b = queued.front();
    queued.pop_front();
    return true;
  });
  begin(*owner);
  server->onRequestBuffer(bufferOf(message(owner->replyType(), t.value, SvMessage::AddRecord,
                                           {data.begin(), data.begin() + first}, MSG_CONT)),
                          false);
  queued.push_back(bufferOf(message(owner->replyType(), t.value, SvMessage::AddRecord, {data.begin() + first, data.end()})));
  const size_t before = channel.replies.size();
  server->onRequestBuffer(bufferOf(message(owner->replyType(), kServer, SvMessage::EndTransact, {1})), false);
  EXPECT_EQ(askedFor, owner->replyType()) << "the pieces of the client's own type";
  EXPECT_TRUE(queued.empty()) << "the queued piece was taken";
  ASSERT_EQ(channel.replies.size(), before + 1);
  EXPECT_EQ(channel.replies.back().value, 0);
  EXPECT_EQ(channel.replies.back().code, 0) << "the commit, with the record";
  EXPECT_EQ(ask(*owner, t.value, SvMessage::Cardinal, {}).value, 1);

  // A client that gave a long request up (nothing of it queued) still has
  // it ended by its next request: that request is served on its own.
  begin(*owner);
  server->onRequestBuffer(bufferOf(message(owner->replyType(), t.value, SvMessage::AddRecord,
                                           {data.begin(), data.begin() + first}, MSG_CONT)),
                          false);
  EXPECT_EQ(ask(*owner, t.value, SvMessage::Cardinal, {}).value, 1);
  server->onRequestBuffer(bufferOf(message(owner->replyType(), kServer, SvMessage::EndTransact, {1})), false);
  EXPECT_EQ(ask(*owner, t.value, SvMessage::Cardinal, {}).value, 1);
}

// Records wider than a reply piece (253 words): a block holds as many as
// its bound has room for, at least one, each whole.
TEST_F(CursorTest, RecordsWiderThanAPieceFillBlocksWhole) {
  server->setSharedQueueBytes(16384);  // a block bound of 4 KiB
  Reply t = ask(*owner, schema, SvMessage::Attach, tableCreate("Wide", {{"id", 10, 4, 1}, {"text", 1, 1500}}));
  ASSERT_EQ(t.code, 0);
  ASSERT_EQ(ask(*owner, t.value, SvMessage::Create, indexCreate("byid", 0x12, {{0, 1, 0, 4}})).value, 0);
  // An AddRecord of 1,500 characters takes more than one buffer: its
  // pieces follow the go-ahead.
  const auto addWide = [&](int32_t id) {
    const std::vector<int32_t> data = join({{1}, {id}, stringWords(std::string(1500, static_cast<char>('a' + id % 26)))});
    const size_t first = static_cast<size_t>(kIpcCapacity);
    server->onRequestBuffer(
        bufferOf(message(owner->replyType(), t.value, SvMessage::AddRecord, {data.begin(), data.begin() + first},
                         MSG_CONT)),
        false);
    for (size_t at = first; at < data.size(); at += first) {
      const size_t end = std::min(data.size(), at + first);
      server->onContinuation(bufferOf(message(owner->replyType(), t.value, SvMessage::AddRecord,
                                              {data.begin() + static_cast<ptrdiff_t>(at), data.begin() + static_cast<ptrdiff_t>(end)},
                                              end < data.size() ? MSG_CONT : 0)));
    }
  };
  for (int32_t id = 1; id <= 9; ++id) addWide(id);
  ASSERT_EQ(ask(*owner, t.value, SvMessage::Cardinal, {}).value, 9);
  const int32_t cur = attachCursor(*owner, schema, t.value, 0).value;
  rangeById(*owner, cur, 0, INT32_MIN, INT32_MAX);
  // A record: prefix 3, id, the text's length and 375 words, record id.
  constexpr size_t kRecordWords = 3 + 1 + 1 + 375 + 1;
  std::vector<int32_t> ids, values;
  for (const Reply &r : blocksForward(*owner, cur)) {
    values.push_back(r.value);
    const size_t n = static_cast<size_t>(std::abs(r.value));
    ASSERT_EQ(r.body.size(), n * kRecordWords);
    EXPECT_TRUE(n == 1 || r.body.size() <= 1024) << "block " << values.size();
    for (size_t i = 0; i < n; ++i) {
      const int32_t *rec = r.body.data() + i * kRecordWords;
      ids.push_back(rec[3]);
      const std::vector<int32_t> text = stringWords(std::string(1500, static_cast<char>('a' + rec[3] % 26)));
      EXPECT_EQ(std::vector<int32_t>(rec + 4, rec + 5 + 375), text) << "record " << rec[3] << " whole";
    }
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // The first block is the library's one record; then two fit the bound.
  ASSERT_GE(values.size(), 3u);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], 2);
  EXPECT_EQ(values[2], 2);
}

TEST_F(CursorTest, BoundsAreInclusiveAndAReversedCursorSendsTheUpperFirst) {
  for (int32_t id = 1; id <= 30; ++id) add(*owner, rows, id, id % 2 ? "odd" : "even");
  const int32_t cur = attachCursor(*owner, schema, rows, 0).value;
  const struct {
    const char *what;
    int32_t flags, first, second;
    bool forward;
    std::vector<int32_t> expect;
  } cases[] = {
      {"inclusive bounds", 0, 5, 8, true, {5, 6, 7, 8}},
      {"backward from after the upper bound", kAtEnd, 5, 8, false, {8, 7, 6, 5}},
      {"reversed: the first key is the upper one", kReversed, 8, 5, true, {5, 6, 7, 8}},
      {"reversed at its end", kReversed | kAtEnd, 8, 5, false, {8, 7, 6, 5}},
      {"an empty range", 0, 9, 8, true, {}},
      {"below every record", 0, INT32_MIN, 0, true, {}},
  };
  for (const auto &c : cases) {
    rangeById(*owner, cur, c.flags, c.first, c.second);
    EXPECT_EQ(drain(*owner, cur, c.forward), c.expect) << c.what;
  }
  // A key range on the non-unique index holds every record of the key,
  // whatever the trailers say.
  const int32_t byName = attachCursor(*owner, schema, rows, 1).value;
  tell(*owner, byName, SvMessage::SetRange, join({{0, 0}, stringWords("odd"), {9}, stringWords("odd"), {3}}));
  EXPECT_EQ(ask(*owner, byName, SvMessage::Cardinal, {}).value, 15);
  std::vector<int32_t> odd = drain(*owner, byName, true);
  ASSERT_EQ(odd.size(), 15u);
  EXPECT_EQ(odd.front(), 1) << "equal keys by record id";
  EXPECT_EQ(odd.back(), 29);
}

TEST_F(CursorTest, TheMergedViewBetweenBlocks) {
  for (int32_t id = 10; id <= 200; id += 10) add(*owner, rows, id, "r");
  Client &b = client(0);
  otherSchema = ask(b, kServer, SvMessage::Attach, join({{16, 1, 0}, stringWords("Lab")})).value;
  const int32_t bRows = ask(b, otherSchema, SvMessage::Attach, join({{32, 1, 0}, stringWords("Rows"), {0}})).value;
  ASSERT_GT(bRows, 0);

  // Uncommitted rows are seen by their own client's cursor only.
  begin(b);
  add(b, bRows, 15, "mine");
  tell(b, bRows, SvMessage::DelRecord, {20});
  const int32_t bCur = attachCursor(b, otherSchema, bRows, 0).value;
  rangeById(b, bCur, 0, INT32_MIN, INT32_MAX);
  std::vector<int32_t> mine = drain(b, bCur, true);
  EXPECT_EQ(std::vector<int32_t>(mine.begin(), mine.begin() + 3), (std::vector<int32_t>{10, 15, 30}));
  EXPECT_EQ(ask(b, bCur, SvMessage::Cardinal, {}).value, 20);
  EXPECT_EQ(ask(b, bRows, SvMessage::Cardinal, {}).value, 20) << "the table as this client sees it";
  const int32_t cur = attachCursor(*owner, schema, rows, 0).value;
  rangeById(*owner, cur, 0, INT32_MIN, INT32_MAX);
  EXPECT_EQ(ask(*owner, cur, SvMessage::Cardinal, {}).value, 20);
  EXPECT_EQ(ask(*owner, rows, SvMessage::Cardinal, {}).value, 20);
  EXPECT_EQ(ask(b, kServer, SvMessage::EndTransact, {0}).code, 0);

  // Another's commits between two blocks: ahead of the position they show,
  // behind it they do not; nothing twice, nothing skipped that stayed.
  Reply r = ask(*owner, cur, SvMessage::GetNextBlock, {});
  ASSERT_EQ(r.value, 10);
  EXPECT_EQ(idsOf(r).back(), 100);
  add(b, bRows, 55, "behind");
  add(b, bRows, 155, "ahead");
  tell(b, bRows, SvMessage::DelRecord, {120});
  std::vector<int32_t> rest = drain(*owner, cur, true);
  EXPECT_EQ(rest, (std::vector<int32_t>{110, 130, 140, 150, 155, 160, 170, 180, 190, 200}));
}

TEST_F(CursorTest, ALockingCursorSendsOneRecordABlockLockedAsDelivered) {
  for (int32_t id = 1; id <= 5; ++id) add(*owner, rows, id, "x");
  Client &b = client(0);
  otherSchema = ask(b, kServer, SvMessage::Attach, join({{16, 1, 0}, stringWords("Lab")})).value;
  const int32_t bRows = ask(b, otherSchema, SvMessage::Attach, join({{32, 1, 0}, stringWords("Rows"), {0}})).value;
  begin(*owner);
  const int32_t cur = attachCursor(*owner, schema, rows, 0, 9).value;  // exclusive (1 → 9)
  ASSERT_GT(cur, 0);
  rangeById(*owner, cur, 0, INT32_MIN, INT32_MAX);
  Reply r = ask(*owner, cur, SvMessage::GetNextBlock, {});
  EXPECT_EQ(r.value, 1);
  EXPECT_EQ(idsOf(r), std::vector<int32_t>{1});
  // Another's locked get of it, without waiting: Locked; an unlocked read
  // never waits.
  begin(b);
  EXPECT_EQ(ask(b, bRows, SvMessage::GetRecord, {0, (1 << 7) | 1 | 2, 0, 0, 0, 1}).code, kLocked);
  EXPECT_EQ(ask(b, bRows, SvMessage::GetRecord, {0, (1 << 7), 0, 0, 0, 1}).value, 1);
  // b locks 2, not delivered yet: the cursor's next block waits for it
  // (parked: no reply) and comes when b's transaction ends.
  EXPECT_EQ(ask(b, bRows, SvMessage::GetRecord, {0, (1 << 7) | 1 | 2, 0, 0, 0, 2}).value, 2);
  tell(*owner, cur, SvMessage::GetNextBlock, {});
  const size_t before = channel.replies.size();
  server->onRequestBuffer(bufferOf(message(b.replyType(), kServer, SvMessage::EndTransact, {0})), false);
  ASSERT_EQ(channel.replies.size(), before + 2) << "the waiter's block, then the roll back's answer";
  r = channel.replies[before];
  EXPECT_EQ(r.type, owner->replyType());
  EXPECT_EQ(idsOf(r), std::vector<int32_t>{2});
  // Shared under NOT WAIT (0xe): another shared cursor goes beside it.
  begin(b);
  const int32_t bCur = attachCursor(b, otherSchema, bRows, 0, 0xe).value;
  rangeById(b, bCur, 0, 3, 3);
  EXPECT_EQ(ask(b, bCur, SvMessage::GetNextBlock, {}).value, -1) << "one key of a unique index: the range ends";
  r = ask(b, bCur, SvMessage::GetPrevBlock, {});
  EXPECT_EQ(r.value, 0);
  rangeById(b, bCur, 0, 1, 1);
  EXPECT_EQ(ask(b, bCur, SvMessage::GetNextBlock, {}).code, kLocked) << "the owner holds 1 exclusively";
  EXPECT_EQ(ask(*owner, kServer, SvMessage::EndTransact, {1}).code, 0);
  rangeById(b, bCur, 0, 1, 1);
  EXPECT_EQ(ask(b, bCur, SvMessage::GetNextBlock, {}).value, -1) << "freed at the end of the transaction";
}

TEST_F(CursorTest, MalformedAndRefusedRequests) {
  add(*owner, rows, 1, "a");
  Client &b = client(0);
  otherSchema = ask(b, kServer, SvMessage::Attach, join({{16, 1, 0}, stringWords("Lab")})).value;
  const int32_t bRows = ask(b, otherSchema, SvMessage::Attach, join({{32, 1, 0}, stringWords("Rows"), {0}})).value;
  const CatalogRequest attaches[] = {
      {"another client's table object", schema, SvMessage::Attach, {64, 0, 0, bRows, 0, 0}},
      {"the schema object for a table", schema, SvMessage::Attach, {64, 0, 0, schema, 0, 0}},
      {"no such index", schema, SvMessage::Attach, {64, 0, 0, rows, 9, 0}},
      {"cut short", schema, SvMessage::Attach, {64, 0, 0, rows}},
  };
  const int16_t codes[] = {kInvalidObjectId, kInvalidObjectId, kInvalidIndexNum, kMsgOutOfBounds};
  for (size_t i = 0; i < std::size(attaches); ++i)
    EXPECT_EQ(ask(*owner, attaches[i].object, attaches[i].op, attaches[i].data).code, codes[i]) << attaches[i].what;

  const int32_t cur = attachCursor(*owner, schema, rows, 0).value;
  ASSERT_GT(cur, 0);
  const struct {
    const char *what;
    std::vector<int32_t> words;
    int16_t code;
  } ranges[] = {
      {"key-only with a projection", {kKeyOnly, 1, 0, 0, 9}, kInvalidData},
      {"a field out of the table", {0, 1, 3, 0, 9}, kInvalidData},
      {"a field twice", {0, 2, 1, 1, 0, 9}, kInvalidData},
      {"a negative count", {0, -1, 0, 9}, kInvalidData},
      {"more fields than the table has", {0, 4, 0, 1, 2, 0, 0, 9}, kInvalidData},
      {"the upper key cut short", {0, 0, 0}, kMsgOutOfBounds},
      {"no words at all", {}, kMsgOutOfBounds},
  };
  for (const auto &c : ranges) {
    tell(*owner, cur, SvMessage::SetRange, c.words);
    EXPECT_EQ(ask(*owner, cur, SvMessage::GetNextBlock, {}).code, c.code) << c.what;
    EXPECT_EQ(ask(*owner, cur, SvMessage::GetPrevBlock, {}).code, c.code) << c.what;
    EXPECT_EQ(ask(*owner, cur, SvMessage::Cardinal, {}).code, c.code) << c.what;
  }
  rangeById(*owner, cur, 0, 0, 9);
  EXPECT_EQ(ask(*owner, cur, SvMessage::GetNextBlock, {}).value, -1) << "a good range clears the refusal";
  EXPECT_EQ(ask(*owner, cur, SvMessage::FindRecord, {0}).code, 22) << "InvalidMsgOnObject";
  EXPECT_EQ(ask(b, cur, SvMessage::GetNextBlock, {}).code, kInvalidObjectId) << "another's cursor";

  // Detach: the cursor's own, through its schema; its table's takes it too.
  EXPECT_EQ(ask(*owner, schema, SvMessage::Detach, {cur}).code, 0);
  EXPECT_EQ(ask(*owner, cur, SvMessage::GetNextBlock, {}).code, kInvalidObjectId);
  const int32_t again = attachCursor(*owner, schema, rows, 1).value;
  EXPECT_EQ(ask(*owner, schema, SvMessage::Detach, {rows}).code, 0);
  EXPECT_EQ(ask(*owner, again, SvMessage::Cardinal, {}).code, kInvalidObjectId);
}

TEST_F(CursorTest, RightsAndTheAttachBound) {
  // A user who may use the schema and holds SELECT only.
  storePrivileges("Lab", {PrivEntry{0xFFFF, 2, 0}, PrivEntry{2000, 1, 1}}, "Rows",
                  {PrivEntry{0xFFFF, 2, 0}, PrivEntry{2000, 1, 8}});
  Client &reader = client(2000);
  otherSchema = ask(reader, kServer, SvMessage::Attach, join({{16, 1, 0}, stringWords("Lab")})).value;
  const int32_t rRows = ask(reader, otherSchema, SvMessage::Attach, join({{32, 1, 0}, stringWords("Rows"), {0}})).value;
  ASSERT_GT(rRows, 0);
  EXPECT_GT(attachCursor(reader, otherSchema, rRows, 0).value, 0);
  EXPECT_GT(attachCursor(reader, otherSchema, rRows, 0, 4).value, 0) << "shared: SELECT";
  EXPECT_EQ(attachCursor(reader, otherSchema, rRows, 0, 9).code, kNoPrivilege) << "exclusive: DELETE or UPDATE";
  EXPECT_EQ(attachCursor(reader, otherSchema, rRows, 0, 0xe).value > 0, true) << "shared under NOT WAIT";

  server->setMaxAttachs(8);
  Reply r;
  for (int i = 0; i < 8 && r.code == 0; ++i) r = attachCursor(*owner, schema, rows, 0);
  EXPECT_EQ(r.code, kTooManyAttachs) << "cursors count toward the bound";
}

TEST_F(CursorTest, BuildFillsAnIndexInBoundedChunksAndRefusesADuplicate) {
  // 5000 rows in one commit; names repeat every 7.
  begin(*owner);
  for (int32_t id = 1; id <= 5000; ++id) add(*owner, rows, id, "n" + std::to_string(id % 7));
  ASSERT_EQ(ask(*owner, kServer, SvMessage::EndTransact, {1}).code, 0);
  // An index that no record write maintains, filled by the build.
  const int32_t byId = ask(*owner, rows, SvMessage::Create, indexCreate("", 0x02, {{0, 2, 0, 4}})).value;
  ASSERT_GT(byId, 1) << "a temporary index (descending id)";
  const int32_t cur = attachCursor(*owner, schema, rows, 0).value;
  rangeById(*owner, cur, 0, INT32_MIN, INT32_MAX);
  EXPECT_EQ(ask(*owner, cur, SvMessage::Build, {byId, 1}).value, 4096) << "a bounded chunk";
  EXPECT_EQ(ask(*owner, cur, SvMessage::Build, {byId, 1}).value, -904) << "the last chunk";
  EXPECT_EQ(ask(*owner, cur, SvMessage::Build, {byId, 0}).value, 0) << "a pass with nothing left";
  Reply r = ask(*owner, rows, SvMessage::FindRecord, {byId, 8 << 7, 0});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.value, 5000) << "the index is there, descending";
  // A second pass with a = 1 clears the target first: nothing twice.
  rangeById(*owner, cur, 0, 100, 199);
  EXPECT_EQ(ask(*owner, cur, SvMessage::Build, {byId, 1}).value, -100);
  const int32_t overNew = attachCursor(*owner, schema, rows, byId).value;
  rangeById(*owner, overNew, kKeyOnly, INT32_MAX, INT32_MIN);
  EXPECT_EQ(ask(*owner, overNew, SvMessage::Cardinal, {}).value, 100);

  // A unique build over repeated names refuses and drops what it added.
  const int32_t byName = ask(*owner, rows, SvMessage::Create, indexCreate("", 0x02, {{1, 1, 0, 10}})).value;
  rangeById(*owner, cur, 0, 1, 20);
  r = ask(*owner, cur, SvMessage::Build, {byName, 1});
  EXPECT_EQ(r.code, 28) << "DuplicatedKey";
  EXPECT_EQ(ask(*owner, rows, SvMessage::FindRecord, {byName, 8 << 7, 0}).value, -1) << "nothing of the pass is left";
  EXPECT_EQ(ask(*owner, cur, SvMessage::Build, {99, 1}).code, kInvalidIndexNum);
  EXPECT_EQ(ask(*owner, cur, SvMessage::Build, {byName}).code, kMsgOutOfBounds);
}

TEST_F(CursorTest, AnUncommittedNewIndexKeepsOthersWritesOut) {
  add(*owner, rows, 1, "a");
  add(*owner, rows, 2, "a");
  Client &b = client(0);
  otherSchema = ask(b, kServer, SvMessage::Attach, join({{16, 1, 0}, stringWords("Lab")})).value;
  const int32_t bRows = ask(b, otherSchema, SvMessage::Attach, join({{32, 1, 0}, stringWords("Rows"), {0}})).value;
  begin(*owner);
  const int32_t byNote = ask(*owner, rows, SvMessage::Create, indexCreate("bynote", 0x11, {{2, 1, 0, 52}})).value;
  ASSERT_GT(byNote, 1);
  // The build of an index that record writes maintain counts its keys.
  const int32_t cur = attachCursor(*owner, schema, rows, 0).value;
  rangeById(*owner, cur, 0, INT32_MIN, INT32_MAX);
  EXPECT_EQ(ask(*owner, cur, SvMessage::Build, {byNote, 1}).value, -2);
  // b's insert waits until the index is committed, and then gets its entry.
  tell(b, bRows, SvMessage::AddRecord, join({{1}, row(3, "c", "zz")}));
  tell(b, bRows, SvMessage::Cardinal, {});  // behind the waiting insert
  const size_t before = channel.replies.size();
  server->onRequestBuffer(bufferOf(message(owner->replyType(), kServer, SvMessage::EndTransact, {1})), false);
  ASSERT_EQ(channel.replies.size(), before + 2) << "the Cardinal behind the insert, then the commit";
  EXPECT_EQ(channel.replies[before].value, 3);
  EXPECT_EQ(channel.replies[before + 1].code, 0);
  Reply r = ask(*owner, rows, SvMessage::FindRecord, join({{byNote, 1 << 7, 0}, stringWords("zz"), {0}}));
  EXPECT_GT(r.value, 2) << "the insert's entry is in the new index";

  // The other way round: b's uncommitted write keeps a's new index out, and
  // an optimistic commit writing a table under a pending index is refused.
  begin(b);
  add(b, bRows, 4, "d");
  EXPECT_EQ(ask(*owner, rows, SvMessage::Create, indexCreate("byname2", 0x11, {{1, 1, 0, 10}})).code, kLocked);
  EXPECT_EQ(ask(b, kServer, SvMessage::EndTransact, {1}).code, 0);
  begin(b, 1);
  add(b, bRows, 5, "e");
  begin(*owner);
  EXPECT_GT(ask(*owner, rows, SvMessage::Create, indexCreate("byname2", 0x11, {{1, 1, 0, 10}})).value, 0);
  EXPECT_EQ(ask(b, kServer, SvMessage::EndTransact, {1}).code, 32) << "OptTransCorrupt";
}

// In a transaction a build's keys are the client's until its end: its own
// cursor counts them at once, a roll back leaves none, a commit keeps them;
// a rebuild (a = 1) hides the committed ones until it commits, and a roll
// back of it brings them back.
TEST_F(CursorTest, ABuildsKeysCommitOrGoWithTheTransaction) {
  begin(*owner);
  for (int32_t id = 1; id <= 50; ++id) add(*owner, rows, id, "n" + std::to_string(id));
  ASSERT_EQ(ask(*owner, kServer, SvMessage::EndTransact, {1}).code, 0);
  const int32_t byId = ask(*owner, rows, SvMessage::Create, indexCreate("", 0x02, {{0, 2, 0, 4}})).value;
  ASSERT_GT(byId, 1);
  const int32_t cur = attachCursor(*owner, schema, rows, 0).value;
  const int32_t overNew = attachCursor(*owner, schema, rows, byId).value;
  rangeById(*owner, overNew, kKeyOnly, INT32_MAX, INT32_MIN);
  const auto count = [&] { return ask(*owner, overNew, SvMessage::Cardinal, {}).value; };
  const auto found = [&] { return ask(*owner, rows, SvMessage::FindRecord, {byId, 8 << 7, 0}).value; };

  begin(*owner);
  rangeById(*owner, cur, 0, INT32_MIN, INT32_MAX);
  EXPECT_EQ(ask(*owner, cur, SvMessage::Build, {byId, 1}).value, -50);
  EXPECT_EQ(count(), 50) << "seen by its own cursor before the commit";
  ASSERT_EQ(ask(*owner, kServer, SvMessage::AbortTransact, {}).code, 0);
  EXPECT_EQ(count(), 0) << "rolled back: no entry left";
  EXPECT_EQ(found(), -1);

  begin(*owner);
  rangeById(*owner, cur, 0, INT32_MIN, INT32_MAX);
  EXPECT_EQ(ask(*owner, cur, SvMessage::Build, {byId, 1}).value, -50);
  ASSERT_EQ(ask(*owner, kServer, SvMessage::EndTransact, {1}).code, 0);
  EXPECT_EQ(count(), 50) << "committed";
  EXPECT_EQ(found(), 50) << "descending: the highest id first";

  begin(*owner);
  rangeById(*owner, cur, 0, 1, 10);
  EXPECT_EQ(ask(*owner, cur, SvMessage::Build, {byId, 1}).value, -10);
  EXPECT_EQ(count(), 10) << "the rebuild hides the committed entries";
  EXPECT_EQ(found(), 10);
  ASSERT_EQ(ask(*owner, kServer, SvMessage::AbortTransact, {}).code, 0);
  EXPECT_EQ(count(), 50) << "rolled back: the committed entries again";

  begin(*owner);
  rangeById(*owner, cur, 0, 1, 10);
  EXPECT_EQ(ask(*owner, cur, SvMessage::Build, {byId, 1}).value, -10);
  ASSERT_EQ(ask(*owner, kServer, SvMessage::EndTransact, {1}).code, 0);
  EXPECT_EQ(count(), 10) << "the rebuild committed: the old entries went";
}

// Read-ahead: while the server is idle (readAhead, the loop's idle work) it
// walks the next block of the cursor a client asked a block of last. The
// block it serves is the one a walk at the request gives, byte for byte.
TEST_F(CursorTest, ABlockReadAheadIsTheBlockAWalkGives) {
  for (int32_t id = 1; id <= 400; ++id) add(*owner, rows, id, "n" + std::to_string(id % 7), std::string(id % 40, 'x'));
  const int32_t plain = attachCursor(*owner, schema, rows, 0).value;
  const int32_t ahead = attachCursor(*owner, schema, rows, 0).value;
  for (const int32_t flags : {0, kKeyOnly}) {
    SCOPED_TRACE(flags);
    rangeById(*owner, plain, flags, 3, 390);
    rangeById(*owner, ahead, flags, 3, 390);
    const RecordRequests::ReadAheadCounts before = server->records().readAheadCounts();
    std::vector<Reply> walked = blocksForward(*owner, plain);
    EXPECT_FALSE(server->records().readAhead()) << "the last block ended the range";
    std::vector<Reply> served;
    for (int guard = 0; guard < 100; ++guard) {
      served.push_back(ask(*owner, ahead, SvMessage::GetNextBlock, {}));
      if (served.back().value <= 0) break;
      EXPECT_TRUE(server->records().readAheadWanted());
      EXPECT_TRUE(server->records().readAhead());
    }
    ASSERT_EQ(served.size(), walked.size());
    ASSERT_GE(walked.size(), 4u);
    for (size_t i = 0; i < walked.size(); ++i) {
      EXPECT_EQ(served[i].value, walked[i].value) << i;
      EXPECT_EQ(served[i].body, walked[i].body) << i;
    }
    const RecordRequests::ReadAheadCounts after = server->records().readAheadCounts();
    EXPECT_EQ(after.served - before.served, static_cast<int64_t>(walked.size()) - 1);
    EXPECT_EQ(after.dropped, before.dropped);
    // Backward from the end, read ahead the same way.
    rangeById(*owner, ahead, flags | kAtEnd, 3, 390);
    std::vector<int32_t> back;
    for (int guard = 0; guard < 100; ++guard) {
      Reply r = ask(*owner, ahead, SvMessage::GetPrevBlock, {});
      if (flags == 0) for (int32_t id : idsOf(r)) back.push_back(id);
      if (r.value <= 0) break;
      server->records().readAhead();
    }
    if (flags == 0) {
      ASSERT_EQ(back.size(), 388u);
      for (size_t i = 0; i < back.size(); ++i) ASSERT_EQ(back[i], 390 - static_cast<int32_t>(i));
    }
  }
}

// A block read ahead is dropped when something it was read from changed:
// another's commit in the table, the client's own write, its transaction's
// end, a turn, a new range. Then the walk at the request re-seeks as ever:
// another's commit shows ahead of the position, never behind.
TEST_F(CursorTest, ABlockReadAheadIsDroppedWhenWhatItReadChanged) {
  begin(*owner);
  for (int32_t id = 10; id <= 10000; id += 10) add(*owner, rows, id, "r");
  ASSERT_EQ(ask(*owner, kServer, SvMessage::EndTransact, {1}).code, 0);
  Client &b = client(0);
  otherSchema = ask(b, kServer, SvMessage::Attach, join({{16, 1, 0}, stringWords("Lab")})).value;
  const int32_t bRows = ask(b, otherSchema, SvMessage::Attach, join({{32, 1, 0}, stringWords("Rows"), {0}})).value;
  ASSERT_GT(bRows, 0);
  Reply other = ask(*owner, schema, SvMessage::Attach, tableCreate("Other", {{"id", 10, 4, 1}}));
  ASSERT_EQ(ask(*owner, other.value, SvMessage::Create, indexCreate("byid", 0x12, {{0, 1, 0, 4}})).value, 0);
  const int32_t cur = attachCursor(*owner, schema, rows, 0).value;
  rangeById(*owner, cur, 0, INT32_MIN, INT32_MAX);
  std::vector<int32_t> seen;
  const auto block = [&](bool forward = true) {
    Reply r = ask(*owner, cur, forward ? SvMessage::GetNextBlock : SvMessage::GetPrevBlock, {});
    EXPECT_EQ(r.code, 0);
    EXPECT_GT(r.value, 0);
    std::vector<int32_t> ids = idsOf(r);
    if (forward) seen.insert(seen.end(), ids.begin(), ids.end());
    return ids;
  };
  const auto counts = [&] { return server->records().readAheadCounts(); };
  block();  // 10 .. 100 (ten records)
  ASSERT_EQ(seen.back(), 100);

  // Another's commit in another table: the block read ahead is served.
  const int32_t bOther = ask(b, otherSchema, SvMessage::Attach, join({{32, 1, 0}, stringWords("Other"), {0}})).value;
  ASSERT_GT(bOther, 0);
  ASSERT_TRUE(server->records().readAhead());
  tell(b, bOther, SvMessage::AddRecord, {1, 7});
  ASSERT_EQ(ask(b, bOther, SvMessage::Cardinal, {}).value, 1);
  const int64_t served = counts().served;
  EXPECT_EQ(block().front(), 110);
  EXPECT_EQ(counts().served, served + 1);

  // Another's commits in the table: an insert ahead of the position (seen),
  // one behind it (never), a deletion ahead (gone), an update ahead (seen).
  ASSERT_TRUE(server->records().readAhead());
  int32_t at = seen.back();
  add(b, bRows, at + 5, "ahead");
  add(b, bRows, at - 5, "behind");
  tell(b, bRows, SvMessage::DelRecord, {at + 10});
  std::vector<int32_t> items{1, at + 20, 1, 0};
  const std::vector<int32_t> renamed = stringWords("renamed");
  items.insert(items.end(), renamed.begin(), renamed.end());
  items.push_back(-1);
  tell(b, bRows, SvMessage::UpdateRecord, items);
  int64_t dropped = counts().dropped;
  Reply r = ask(*owner, cur, SvMessage::GetNextBlock, {});
  std::vector<int32_t> ids = idsOf(r);
  EXPECT_EQ(counts().dropped, dropped + 1);
  ASSERT_GE(ids.size(), 3u);
  EXPECT_EQ(ids[0], at + 5) << "the insert ahead of the position";
  EXPECT_EQ(ids[1], at + 20) << "the deletion ahead is not delivered";
  const std::vector<int32_t> updated = join({{at + 20}, renamed});
  EXPECT_NE(std::search(r.body.begin(), r.body.end(), updated.begin(), updated.end()), r.body.end())
      << "the update is seen";
  seen.insert(seen.end(), ids.begin(), ids.end());
  EXPECT_EQ(std::count(seen.begin(), seen.end(), at - 5), 0) << "the insert behind the position";

  // The client's own write in its transaction, ahead of the position.
  begin(*owner);
  ASSERT_TRUE(server->records().readAhead());
  at = seen.back();
  add(*owner, rows, at + 1, "own");
  dropped = counts().dropped;
  EXPECT_EQ(block().front(), at + 1) << "its own insert";
  EXPECT_EQ(counts().dropped, dropped + 1);
  // Its roll back, after a block was read ahead over another own insert.
  at = seen.back();
  ASSERT_EQ(at % 10, 0);
  add(*owner, rows, at + 1, "own");
  ASSERT_TRUE(server->records().readAhead()) << "read over the insert";
  EXPECT_EQ(ask(*owner, kServer, SvMessage::EndTransact, {0}).code, 0);
  EXPECT_EQ(block().front(), at + 10) << "the rolled-back insert is not delivered";

  // A turn drops it; a previous block is read ahead too; a new range drops it.
  ASSERT_TRUE(server->records().readAhead());
  dropped = counts().dropped;
  block();
  EXPECT_EQ(counts().dropped, dropped);
  ASSERT_TRUE(server->records().readAhead());
  ids = block(false);
  EXPECT_EQ(counts().dropped, dropped + 1);
  ASSERT_FALSE(ids.empty());
  EXPECT_TRUE(server->records().readAhead()) << "backward too";
  rangeById(*owner, cur, 0, INT32_MIN, INT32_MAX);
  const int64_t servedBefore = counts().served;
  EXPECT_EQ(block().front(), 10);
  EXPECT_EQ(counts().served, servedBefore);
}

// A locking cursor never reads ahead: it locks what it delivers.
TEST_F(CursorTest, ALockingCursorNeverReadsAhead) {
  for (int32_t id = 1; id <= 5; ++id) add(*owner, rows, id, "x");
  begin(*owner);
  for (const int32_t flags : {9, 0xd}) {
    const int32_t cur = attachCursor(*owner, schema, rows, 0, flags).value;
    rangeById(*owner, cur, 0, INT32_MIN, INT32_MAX);
    EXPECT_EQ(ask(*owner, cur, SvMessage::GetNextBlock, {}).value, 1);
    EXPECT_FALSE(server->records().readAheadWanted());
    EXPECT_FALSE(server->records().readAhead());
  }
  EXPECT_EQ(server->records().readAheadCounts().read, 0);
}

// What the blocks read ahead hold is bounded: past the bound the oldest
// goes (its cursor walks at the request as without read-ahead).
TEST_F(CursorTest, BlocksReadAheadAreBoundedTheOldestEvicted) {
  for (int32_t id = 1; id <= 100; ++id) add(*owner, rows, id, "x", std::string(40, 'y'));
  server->records().setReadAheadBound(3000);
  const int32_t first = attachCursor(*owner, schema, rows, 0).value;
  const int32_t second = attachCursor(*owner, schema, rows, 0).value;
  rangeById(*owner, first, 0, INT32_MIN, INT32_MAX);
  rangeById(*owner, second, 0, INT32_MIN, INT32_MAX);
  ASSERT_EQ(ask(*owner, first, SvMessage::GetNextBlock, {}).value, 10);
  ASSERT_TRUE(server->records().readAhead());  // 20 records of about 100 bytes
  ASSERT_EQ(ask(*owner, second, SvMessage::GetNextBlock, {}).value, 10);
  ASSERT_TRUE(server->records().readAhead());
  EXPECT_EQ(server->records().readAheadCounts().evicted, 1);
  const RecordRequests::ReadAheadCounts before = server->records().readAheadCounts();
  EXPECT_EQ(idsOf(ask(*owner, first, SvMessage::GetNextBlock, {})).front(), 11);
  EXPECT_EQ(idsOf(ask(*owner, second, SvMessage::GetNextBlock, {})).front(), 11);
  EXPECT_EQ(server->records().readAheadCounts().served, before.served + 1) << "the second's, held";
}
