// Table locks, aliases, counts, the check sum and the privilege changes
// with their SetPrivg words, against a scripted server.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dbconn/privilege.h"
#include "dbm/dbm.h"
#include "dbm/dbm_testutil.h"
#include "misc/byteenc.h"
#include "misc/processconfig.h"

namespace {

using namespace dbm_test;

constexpr int32_t kTableObj = 0x401;
const Req kBeg{kConn, SvMessage::BegTransact, {0}};
const Req kCommit{kConn, SvMessage::EndTransact, {1}};

// "items" (class 17, code char 10, n integer) and "parts" (class 18, two
// char fields) in slots 1 and 2 of "sales", owned by 4242.
class SlotsTest : public DbmPeerTest {
 protected:
  void SetUp() override {
    DbmPeerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    uid_ = static_cast<int32_t>(procUserId());
    gid_ = static_cast<int32_t>(procUserGid());
    BeginTrans(0);
    EndTrans(false, false);
    s_ = openSales("items:17\tparts:18", 2);
    t_ = s_ | 1 << 8;
  }
  void TearDown() override {
    setProcUserId(static_cast<uid_t>(uid_));
    setProcUserGid(static_cast<gid_t>(gid_));
    DbmPeerTest::TearDown();
  }
  void attachItems(const FakeWords &privg = {0}) {
    reply(kTableObj, attachBody(17, {fieldWords("code", 1, 10), fieldWords("n", 10, 0)},
                                {indexWords(0, "items_pk", 0x12, {{0, 0, 0, 0}})}, 0, privg));
    ASSERT_EQ(FindDbField(t_, "n"), t_ | 2);
    takeRequests();
  }
  void attachParts() {
    reply(kTableObj + 1, attachBody(18, {fieldWords("a", 1, 4), fieldWords("b", 1, 4)},
                                    {indexWords(0, "parts_pk", 0x12, {{0, 0, 0, 0}})}));
    ASSERT_EQ(FindDbField(s_ | 2 << 8, "a"), s_ | 2 << 8 | 1);
    takeRequests();
  }
  int32_t uid_ = 0, gid_ = 0;
  int32_t s_ = 0, t_ = 0;
};

TEST_F(SlotsTest, LockTableWordsAndResults) {
  attachItems();
  struct Case {
    const char *what;
    int32_t flags;
    FakeWords sent;
    int32_t value;
    int16_t code;
    FakeWords body;
    int32_t result;
  } cases[] = {
      {"exclusive, no wait: granted", 3, {0xb, 0, 0}, 0, 0, {}, 0},
      {"share, waiting: granted", 0x4001, {5, -1, 0}, 0, 0, {}, 0},
      {"locked", 3, {0xb, 0, 0}, -1, 4, txt("uid 7"), -2},
      {"a failed exchange is no grant", 3, {0xb, 0, 0}, -1, 0, {}, -1},
      // Outside a transaction a refusal is returned, never raised.
      {"refused", 0x4003, {7, 0, 0}, -1, 3, {0, 2}, -1},
      {"dead lock", 3, {0xb, 0, 0}, -1, 1, txt("uid 7"), -1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    reply(k.value, k.body, k.code);
    EXPECT_EQ(LockTable(t_, k.flags), k.result);
    EXPECT_EQ(takeRequests(), (std::vector<Req>{{kTableObj, SvMessage::Lock, k.sent}}));
  }
  // In a transaction a refusal other than locked corrupts it: -3.
  BeginTrans(0);
  reply(0, {500, 7});
  reply(-1, txt("uid 7"), 1);
  EXPECT_EQ(LockTable(t_, 3), -3);
  EXPECT_FALSE(TransOk());
  EXPECT_EQ(takeRequests(), (std::vector<Req>{kBeg, {kTableObj, SvMessage::Lock, {0xb, 0, 0}}}));
  reply(0);
  RollBack();
  takeRequests();
  // Free is queued and sent outside a transaction.
  reply(0);
  FreeTable(t_);
  EXPECT_EQ(takeRequests(),
            (std::vector<Req>{{kTableObj, SvMessage::Free, {}}, {kConn, SvMessage::GetInfo, {16}}}));
  reply(12345);
  EXPECT_EQ(TabNRecords(t_), 12345);
  EXPECT_EQ(takeRequests(), (std::vector<Req>{{kTableObj, SvMessage::Cardinal, {}}}));
}

TEST_F(SlotsTest, AliasesHaveTheirOwnBufferAndGoAtTheirDelete) {
  attachItems();
  char *own = _GetTabBuff(t_);
  strcpy(own + 32, "mine");
  const int32_t a = CreateAlias(t_);
  EXPECT_EQ(a, s_ | 3 << 8);
  EXPECT_EQ(GetTables(s_), std::string("items\tparts"));  // aliases are not listed
  char *other = _GetTabBuff(a);
  ASSERT_NE(other, own);
  EXPECT_STREQ(other + 32, "");
  strcpy(other + 32, "alias");
  EXPECT_STREQ(own + 32, "mine");
  EXPECT_EQ(CopyAliasRecord(t_, a), 0);
  EXPECT_STREQ(own + 32, "alias");
  attachParts();
  EXPECT_EQ(CopyAliasRecord(t_, s_ | 2 << 8), -1);
  // Deleting the table's own slot through DeleteAlias does nothing.
  DeleteAlias(t_);
  EXPECT_EQ(FindDbTable(s_, "items"), t_);
  DeleteAlias(a);
  EXPECT_EQ(CreateAlias(t_), a);  // the slot is free again
  DeleteAllAlias(s_);
  EXPECT_EQ(CreateAlias(s_ | 2 << 8), a);
  EXPECT_TRUE(takeRequests().empty());
}

TEST_F(SlotsTest, CheckSumOverSlotsAndFields) {
  // Slot 1: two character fields; slot 2: one; storage type 0 each:
  // 2 x 1 x 1 + 2 x 2 x 1 + 3 x 1 x 1 = 9.
  reply(kTableObj, attachBody(17, {fieldWords("c1", 1, 4), fieldWords("c2", 1, 4)}, {}));
  reply(kTableObj + 1, attachBody(18, {fieldWords("c3", 1, 4)}, {}));
  EXPECT_EQ(DbCheckSum(s_), 9);
  EXPECT_EQ(DbCheckSum(s_), 9);
  takeRequests();
}

TEST_F(SlotsTest, GrantBitsNeedTheCallersGrantRight) {
  // The caller (uid 7, group 100) holds right 1 with its grant bit (0x041).
  setProcUserId(7);
  setProcUserGid(100);
  attachItems(privWords({{0xffff, 2, 0}, {7, 1, 0x41}}));
  EXPECT_EQ(TabUserPrivg(t_), 0x41);
  EXPECT_TRUE(_AddGrantPrivilege(t_, 1, 9, 1));
  EXPECT_FALSE(_AddGrantPrivilege(t_, 2, 9, 1));
  // A grant bit alone (WITH GRANT OPTION) is checked too.
  EXPECT_FALSE(_AddGrantPrivilege(t_, 0x80, 9, 1));
  EXPECT_TRUE(_AddGrantPrivilege(t_, 0x40, 9, 1));
  EXPECT_FALSE(_RevokePrivilege(t_, 0x82, 9, 1));
  EXPECT_TRUE(_RevokePrivilege(t_, 0x41, 9, 1));
  // The list: default, the caller, uid 9 left without bits.
  const std::vector<dbprivg> &list = _GetTabPtr(t_)->privg;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].id, 9);
  EXPECT_EQ(list[2].kind(), 1);
  EXPECT_EQ(list[2].bits(), 0);
  // Not the owner: no schema change.
  EXPECT_FALSE(_AddSchemaPriv(s_, 4, -1, 2, true));
}

TEST_F(SlotsTest, OwnerGrantsRevokesAndFlushes) {
  setProcUserId(4242);
  attachItems();
  attachParts();
  EXPECT_TRUE(_AddGrantPrivilege(t_, 0xf, 9, 1));
  EXPECT_TRUE(_AddGrantPrivilege(t_, 8, -1, 2));
  // Everyone's last right revoked: entries left without rights are freed.
  EXPECT_TRUE(_RevokePrivilege(t_, 0xf, -1, 2));
  const std::vector<dbprivg> &list = _GetTabPtr(t_)->privg;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].bits(), 0);
  EXPECT_EQ(list[1].id, 0);
  // The flush sends every table's list (the free entry left out), then 0.
  reply(0, {500, 7});
  reply(0);
  reply(0);
  EXPECT_TRUE(_FlushTabPrivileges(s_));
  EXPECT_EQ(takeRequests(),
            (std::vector<Req>{kBeg,
                              {kSchemaObj, SvMessage::SetPrivg,
                               FakeWords{2} + txt("items") + privWords({{0xffff, 2, 0}}) + FakeWords{2} +
                                   txt("parts") + FakeWords{0} + FakeWords{0}},
                              kCommit}));
  // The schema list: levels go as cumulative masks, then the owner.
  EXPECT_TRUE(_AddSchemaPriv(s_, 4, -1, 2, true));
  EXPECT_TRUE(_AddSchemaPriv(s_, 8, 5, 1, true));
  EXPECT_TRUE(_AddSchemaPriv(s_, 2, 5, 1, false));  // lowered
  EXPECT_TRUE(_AddSchemaPriv(s_, 4, 5, 1, false));  // not raised
  // Entries created by a lowering start from everybody's level (4), for a
  // user and for a group alike.
  EXPECT_TRUE(_AddSchemaPriv(s_, 2, 6, 1, false));
  EXPECT_TRUE(_AddSchemaPriv(s_, 2, 30, 0, false));
  reply(0, {500, 7});
  reply(0);
  reply(0);
  EXPECT_TRUE(_FlushSchPrivileges(s_));
  EXPECT_EQ(takeRequests(),
            (std::vector<Req>{kBeg,
                              {kSchemaObj, SvMessage::SetPrivg,
                               FakeWords{1} + privWords({{0xffff, 2, 7}, {5, 1, 3}, {6, 1, 3}, {30, 0, 3}}) + FakeWords{4, 4242, 0}},
                              kCommit}));
  // A refused SetPrivg: false, the refusal kept.
  reply(0, {500, 7});
  reply(-1, {0, 38}, 3);
  reply(0);
  EXPECT_FALSE(ChownSchema(s_, 77));
  EXPECT_EQ(Exception::last().code(), 3);
  EXPECT_EQ(_GetSchPtr(s_)->owner, 4242);
  takeRequests();
  reply(0, {500, 7});
  reply(0);
  reply(0);
  EXPECT_TRUE(ChownSchema(s_, 77));
  EXPECT_EQ(_GetSchPtr(s_)->owner, 77);
  std::vector<Req> sent = takeRequests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1], (Req{kSchemaObj, SvMessage::SetPrivg, {4, 77, 0}}));
  // A uid that does not fit the 16-bit field is refused here.
  EXPECT_FALSE(ChownSchema(s_, 65536));
  EXPECT_TRUE(takeRequests().empty());
  CopyPrivg(s_ | 2 << 8, t_);
  EXPECT_EQ(_GetTabPtr(s_ | 2 << 8)->privg.size(), _GetTabPtr(t_)->privg.size());
}

TEST(PrivilegeTest, ListsConvertBySchemaAndTableRule) {
  Privilege wire;
  wire.add(0xFFFF, 2, 1);
  wire.add(7, 1, 15);
  wire.add(8, 0, 3);
  std::vector<dbprivg> list;
  mrqToObPrivileges(wire, list, true);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].bits(), 1);
  EXPECT_EQ(list[1].bits(), 8);
  EXPECT_EQ(list[1].kind(), 1);
  EXPECT_EQ(list[2].bits(), 2);
  Privilege back;
  obToMrqPrivilege(back, list, true);
  uint16_t id, kind, priv;
  ASSERT_TRUE(back.elem(1, id, kind, priv));
  EXPECT_EQ(priv, 15);
  ASSERT_TRUE(back.elem(2, id, kind, priv));
  EXPECT_EQ(priv, 3);

  // The table rule keeps the rights and their grant bits only.
  Privilege table;
  table.add(0xFFFF, 2, 0);
  table.add(9, 1, 0x3fff);
  mrqToObPrivileges(table, list, false);
  EXPECT_EQ(list[1].bits(), 0x3cf);
  // Free entries (id 0, group) do not travel.
  list.push_back(dbprivg{0, 0});
  obToMrqPrivilege(back, list, false);
  EXPECT_EQ(back.size(), 2);
}

TEST(PrivilegeTest, CallersRightsFollowTheEntries) {
  startTestProcess("dbm_test");
  const uid_t uid = procUserId();
  const gid_t gid = procUserGid();
  s_schema sp;
  sp.owner = 4242;
  auto entry = [](uint16_t id, uint16_t kind, uint16_t bits) { return dbprivg{id, static_cast<uint16_t>(kind | bits << 2)}; };
  s_table tp;
  tp.schema = &sp;
  struct Case {
    uid_t uid;
    gid_t gid;
    std::vector<dbprivg> list;
    int16_t schema;
    uint16_t table;
  } cases[] = {
      {0, 0, {}, 8, 1023},                                                       // root
      {4242, 100, {}, 8, 1023},                                                  // the owner
      {7, 100, {}, 0, 0},                                                        // no list
      {7, 100, {entry(0xFFFF, 2, 1)}, 1, 1},                                     // the default entry
      {7, 100, {entry(0xFFFF, 2, 1), entry(7, 1, 4), entry(100, 0, 2)}, 4, 6},   // user first; groups or'ed
      {7, 100, {entry(0xFFFF, 2, 1), entry(100, 0, 2), entry(100, 2, 8)}, 8, 10},  // the last group entry
      {8, 101, {entry(0xFFFF, 2, 2), entry(7, 1, 4)}, 2, 2},                     // no match: the default
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "uid " << k.uid);
    setProcUserId(k.uid);
    setProcUserGid(k.gid);
    sp.privg = k.list;
    tp.privg = k.list;
    EXPECT_EQ(_FindSchPrivg(&sp), k.schema);
    EXPECT_EQ(_FindUserPrivg(&tp), k.table);
  }
  setProcUserId(uid);
  setProcUserGid(gid);
}

}  // namespace
