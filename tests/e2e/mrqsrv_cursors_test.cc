// End-to-end: cursors, table locks, deadlocks and SetPrivg of the real
// mrqsrv over System V IPC, spoken by raw clients (mrqsrv_testutil.h):
// 100,000 rows walked forward and backward in blocks, another's commit
// between blocks seen ahead and not behind, share and exclusive table locks
// of two clients, two clients deadlocked, and grants by the owner and by a
// grantor beside a refused non-owner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "e2e/mrqsrv_env.h"
#include "mrqsrv/catalog_testutil.h"

namespace {

using namespace mrqsrv_test;

constexpr const char *kName = "cursv";
constexpr int16_t kDeadLock = 1, kNoPrivilege = 3, kLocked = 4, kPendLockNotif = 29;
constexpr int32_t kKeyOnly = 0x200, kAtEnd = 0x80;
constexpr int32_t kShare = 7, kExclusive = 0xb;
constexpr int32_t kEqual = 1 << 7;

struct Peer : MrqsrvPeer {
  using MrqsrvPeer::MrqsrvPeer;
  // Sends the messages batched, as many to a buffer as fit, waiting while
  // the request queue is full.
  void tellBatched(const std::vector<std::vector<int32_t>> &messages) {
    std::vector<int32_t> buffer;
    const auto flush = [&] {
      const int64_t deadline = monotonicMs() + 10000;
      while (raw.send(raw.requestQueue, buffer) < 0) {
        if (errno != EAGAIN || monotonicMs() > deadline) {
          ADD_FAILURE() << "not sent";
          break;
        }
        usleep(100);
      }
      buffer.clear();
    };
    for (const auto &m : messages) {
      if (buffer.size() + m.size() > static_cast<size_t>(kIpcBufferWords)) flush();
      buffer.insert(buffer.end(), m.begin(), m.end());
    }
    if (!buffer.empty()) flush();
  }
  bool begin() { return ask(SV_SERVER_OBJECT, SvMessage::BegTransact, {0}).code == 0; }
  std::vector<int32_t> msg(int32_t object, SvMessage op, const std::vector<int32_t> &data) {
    return message(raw.type(), object, op, data);
  }
  // Opens schema "cur" and attaches Rows (id integer, name char 10; index 0
  // unique on id).
  int32_t rows(int32_t &schema) {
    schema = open("cur").value;
    return attach(schema, "Rows").value;
  }
  int32_t cursor(int32_t schema, int32_t table, int32_t flags = 0) {
    return ask(schema, SvMessage::Attach, {64, 0, flags, table, 0, 0}).value;
  }
  void range(int32_t cursor, int32_t flags, int32_t lo = INT32_MIN, int32_t hi = INT32_MAX) {
    tell(cursor, SvMessage::SetRange, {flags, 0, lo, hi});
  }
  // The ids of the blocks from the position in one direction until the
  // range ends (key-only: id and record id per record; else the prefix, id,
  // name, record id).
  std::vector<int32_t> walk(int32_t cursor, bool forward, bool keyOnly, int32_t maxBlocks = INT32_MAX) {
    std::vector<int32_t> ids;
    for (int32_t n = 0; n < maxBlocks; ++n) {
      Reply r = ask(cursor, forward ? SvMessage::GetNextBlock : SvMessage::GetPrevBlock, {});
      EXPECT_EQ(r.code, 0);
      if (r.code != 0 || r.value == 0) break;
      size_t at = 0;
      for (int32_t i = 0; i < std::abs(r.value) && at < r.body.size(); ++i) {
        if (!keyOnly) at += 3;
        ids.push_back(r.body[at++]);
        if (!keyOnly) at += 1 + (static_cast<size_t>(r.body[at]) + 3) / 4;
        ++at;
      }
      EXPECT_EQ(at, r.body.size()) << "block " << n;
      if (r.value < 0) break;
    }
    return ids;
  }
};

class MrqsrvCursorsE2E : public MrqsrvServerTest {
 protected:
  MrqsrvCursorsE2E() : MrqsrvServerTest(kName, 3, "lockwait\t3\npendlocknotiftime\t1\n") {}
  std::unique_ptr<Peer> peer() { return MrqsrvServerTest::peer<Peer>(); }
  // Creates the schema and Rows with ids 1..n in one commit.
  void createRows(Peer &p, int32_t n, int32_t step = 1) {
    const int32_t s = p.createSchema("cur");
    ASSERT_GT(s, 0);
    const int32_t t = p.ask(s, SvMessage::Attach, tableCreate("Rows", {{"id", 10, 4, 1}, {"name", 1, 10}})).value;
    ASSERT_GT(t, 0);
    ASSERT_EQ(p.ask(t, SvMessage::Create, indexCreate("byid", 0x12, {{0, 1, 0, 4}})).value, 0);
    ASSERT_TRUE(p.begin());
    std::vector<std::vector<int32_t>> adds;
    for (int32_t id = step; id <= n * step; id += step)
      adds.push_back(p.msg(t, SvMessage::AddRecord, join({{1, id}, stringWords("r" + std::to_string(id % 1000))})));
    p.tellBatched(adds);
    ASSERT_EQ(p.ask(SV_SERVER_OBJECT, SvMessage::EndTransact, {1}).code, 0);
  }
};

}  // namespace

TEST_F(MrqsrvCursorsE2E, AHundredThousandRowsForwardAndBackward) {
  auto p = peer();
  createRows(*p, 100000);
  int32_t s = 0;
  const int32_t t = p->rows(s);
  const int32_t c = p->cursor(s, t);
  ASSERT_GT(c, 0);
  EXPECT_EQ(p->ask(t, SvMessage::Cardinal, {}).value, 100000);
  p->range(c, 0);
  EXPECT_EQ(p->ask(c, SvMessage::Cardinal, {}).value, 100000);
  std::vector<int32_t> ids = p->walk(c, true, false);
  ASSERT_EQ(ids.size(), 100000u);
  for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], static_cast<int32_t>(i + 1));
  p->range(c, kKeyOnly | kAtEnd);
  std::vector<int32_t> back = p->walk(c, false, true);
  ASSERT_EQ(back.size(), 100000u);
  for (size_t i = 0; i < back.size(); ++i) ASSERT_EQ(back[i], static_cast<int32_t>(100000 - i)) << i;
  // A key range, and the direction turned inside it.
  p->range(c, 0, 5000, 5999);
  std::vector<int32_t> part = p->walk(c, true, false, 3);
  ASSERT_FALSE(part.empty());
  EXPECT_EQ(part.front(), 5000);
  std::vector<int32_t> turned = p->walk(c, false, false);
  ASSERT_FALSE(turned.empty());
  // What precedes the lowest key of the last block, nearest first.
  EXPECT_LT(turned.front(), part.back());
  for (size_t i = 1; i < turned.size(); ++i) ASSERT_EQ(turned[i], turned[i - 1] - 1);
  EXPECT_EQ(turned.back(), 5000) << "back to the lower bound";
}

TEST_F(MrqsrvCursorsE2E, AnothersCommitBetweenBlocksIsSeenAheadNotBehind) {
  auto p = peer();
  createRows(*p, 1000, 10);  // ids 10, 20, ..., 10000
  int32_t s = 0;
  const int32_t t = p->rows(s);
  const int32_t c = p->cursor(s, t);
  p->range(c, 0);
  std::vector<int32_t> first = p->walk(c, true, false, 2);  // 10 + 20 records of 1024 / 52 + 1
  ASSERT_FALSE(first.empty());
  const int32_t reached = first.back();
  auto q = peer();
  int32_t qs = 0;
  const int32_t qt = q->rows(qs);
  q->tell(qt, SvMessage::AddRecord, join({{1, reached - 5}, stringWords("behind")}));
  q->tell(qt, SvMessage::AddRecord, join({{1, reached + 5}, stringWords("ahead")}));
  EXPECT_EQ(q->ask(SV_SERVER_OBJECT, SvMessage::GetInfo, {8}).value, 1) << "both committed";
  std::vector<int32_t> rest = p->walk(c, true, false);
  EXPECT_EQ(std::count(rest.begin(), rest.end(), reached + 5), 1) << "ahead";
  EXPECT_EQ(std::count(rest.begin(), rest.end(), reached - 5), 0) << "behind";
  EXPECT_EQ(first.size() + rest.size(), 1001u) << "nothing twice, nothing skipped";
}

TEST_F(MrqsrvCursorsE2E, ShareAndExclusiveTableLocksOfTwoClients) {
  auto a = peer();
  createRows(*a, 3);
  auto b = peer();
  int32_t as = 0, bs = 0;
  const int32_t at = a->rows(as), bt = b->rows(bs);
  ASSERT_TRUE(a->begin());
  EXPECT_EQ(a->ask(at, SvMessage::Lock, {kShare, 0, 0}).value, 0);
  EXPECT_EQ(b->ask(bt, SvMessage::Lock, {kShare, 0, 0}).value, 0) << "share with share";
  b->tell(bt, SvMessage::Free, {});
  Reply r = b->ask(bt, SvMessage::Lock, {kExclusive, 0, 0});
  EXPECT_EQ(r.code, kLocked) << "refused at once";
  // Waiting: notified, then granted at the end of a's transaction.
  b->tell(bt, SvMessage::Lock, {kExclusive, -1, 0});
  r = b->next(3000);
  EXPECT_EQ(r.code, kPendLockNotif);
  EXPECT_EQ(a->ask(SV_SERVER_OBJECT, SvMessage::EndTransact, {1}).code, 0);
  r = b->next();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.value, 0) << "granted";
  // Under b's exclusive lock a's update waits; Locked after lockwait.
  ASSERT_TRUE(a->begin());
  a->tell(at, SvMessage::GetRecord, {0, kEqual | 1, -1, 0, 0, 1});
  r = a->next(3000);
  EXPECT_EQ(r.code, kPendLockNotif);
  r = a->next(6000);
  EXPECT_EQ(r.code, kLocked) << "after lockwait";
}

TEST_F(MrqsrvCursorsE2E, TwoClientsDeadlockedOneDeadLockTheOtherGranted) {
  auto a = peer();
  createRows(*a, 2);
  auto b = peer();
  int32_t as = 0, bs = 0;
  const int32_t at = a->rows(as), bt = b->rows(bs);
  ASSERT_TRUE(a->begin() && b->begin());
  EXPECT_EQ(a->ask(at, SvMessage::GetRecord, {0, kEqual | 1, -1, 0, 0, 1}).value, 1);
  EXPECT_EQ(b->ask(bt, SvMessage::GetRecord, {0, kEqual | 1, -1, 0, 0, 2}).value, 2);
  a->tell(at, SvMessage::GetRecord, {0, kEqual | 1, -1, 0, 0, 2});
  usleep(100000);
  Reply rb = b->ask(bt, SvMessage::GetRecord, {0, kEqual | 1, -1, 0, 0, 1});
  EXPECT_EQ(rb.code, kDeadLock);
  Reply ra = a->next();
  EXPECT_EQ(ra.code, 0);
  EXPECT_EQ(ra.value, 2) << "the other granted";
  EXPECT_EQ(b->ask(SV_SERVER_OBJECT, SvMessage::EndTransact, {1}).code, kDeadLock);
  EXPECT_EQ(a->ask(SV_SERVER_OBJECT, SvMessage::EndTransact, {1}).code, 0);
}

TEST_F(MrqsrvCursorsE2E, SetPrivgByTheOwnerAGrantorAndARefusedNonOwner) {
  auto owner = peer();  // root: the schema's owner
  createRows(*owner, 1);
  int32_t s = 0;
  const int32_t t = owner->rows(s);
  const int32_t u = static_cast<int32_t>(TestEnv::kUid);
  const int32_t third = static_cast<int32_t>(TestEnv::kLockedUid);  // the grantee
  // Everyone may use the schema; the test user holds right 1 with its grant
  // bit (0x041).
  const std::vector<int32_t> grant = join({{1, 1, 0xFFFF, 2, 1}, {4, 0}, {2}, stringWords("Rows"), {2, 0xFFFF, 2, 0, u, 1, 0x041}, {0}});
  ASSERT_EQ(owner->ask(s, SvMessage::SetPrivg, grant).value, 0);
  const int32_t id = server->serverId();
  const int rc = runClient(TestEnv::kUid, TestEnv::kGid, [&] {
    Peer p(id);
    if (!p.connect()) return 1;
    int32_t ps = 0;
    if (p.rows(ps) <= 0) return 2;
    const auto tableItem = [&](int32_t bits) {
      return join({{2}, stringWords("Rows"), {3, 0xFFFF, 2, 0, u, 1, 0x041, third, 1, bits}, {0}});
    };
    if (p.ask(ps, SvMessage::SetPrivg, tableItem(1)).value != 0) return 3;          // right 1: yes
    if (p.ask(ps, SvMessage::SetPrivg, tableItem(3)).code != kNoPrivilege) return 4;  // right 2: no
    // The schema list and the owner are the owner's.
    if (p.ask(ps, SvMessage::SetPrivg, {1, 1, 0xFFFF, 2, 15, 0}).code != kNoPrivilege) return 5;
    if (p.ask(ps, SvMessage::SetPrivg, {4, u, 0}).code != kNoPrivilege) return 6;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  // What is stored: the grantor's grant of right 1, nothing else changed.
  Reply r = owner->attach(s, "Rows");
  const std::vector<int32_t> expect{3, 0xFFFF, 2, 0, u, 1, 0x041, third, 1, 1};
  ASSERT_GE(r.body.size(), expect.size());
  EXPECT_EQ(std::vector<int32_t>(r.body.end() - static_cast<long>(expect.size()), r.body.end()), expect);
  r = owner->open("cur");
  ASSERT_GE(r.body.size(), 2u);
  EXPECT_EQ(r.body[1], 0) << "the owner is unchanged";
  EXPECT_GT(t, 0);
}
