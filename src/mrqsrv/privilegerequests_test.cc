// SetPrivg against the dispatch: grants by the owner and by a grantor, the
// grant bits each changed bit needs, items equal to what the client was
// given, refusals that change nothing, the owner's change, and the client's
// transaction.
#include <gtest/gtest.h>

#include "mrqsrv/catalog_testutil.h"
#include "mrqsrv/dispatch_testutil.h"

using namespace mrqsrv_test;

namespace {

constexpr int32_t kServer = SV_SERVER_OBJECT;
constexpr int16_t kNoPrivilege = 3, kLocked = 4, kMsgOutOfBounds = 18, kInvalidData = 35;
constexpr int32_t kOwner = 1000, kGrantor = 2000, kThird = 3000;

// A list in its wire form: the count, then id, kind, bits of each entry.
std::vector<int32_t> list(const std::vector<PrivEntry> &l) {
  std::vector<int32_t> w{static_cast<int32_t>(l.size())};
  for (const PrivEntry &e : l) w.insert(w.end(), {e.id, e.idtype, e.priv});
  return w;
}
std::vector<int32_t> tableItem(const std::string &name, const std::vector<PrivEntry> &l) {
  return join({{2}, stringWords(name), list(l)});
}
const PrivEntry kNobody{0xFFFF, 2, 0};

class PrivilegeTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    owner = &client(kOwner);
    schema = ask(*owner, kServer, SvMessage::Attach, join({{16, 0, 1}, stringWords("Pv"), stringWords("")})).value;
    for (const char *name : {"T1", "T2"})
      ASSERT_EQ(ask(*owner, schema, SvMessage::Attach, tableCreate(name, {{"x", 1, 5}})).code, 0);
    // Everyone may use the schema; the grantor holds right 1 with its grant
    // bit (0x041) on both tables.
    storePrivileges("Pv", {PrivEntry{0xFFFF, 2, 1}}, "T1", {kNobody, PrivEntry{kGrantor, 1, 0x041}});
    storePrivileges("Pv", {PrivEntry{0xFFFF, 2, 1}}, "T2", {kNobody, PrivEntry{kGrantor, 1, 0x041}});
    grantor = &client(kGrantor);
  }
  // Opens the schema and attaches both tables (as the library does before
  // it sends the lists); the schema object.
  int32_t openAll(const Client &c) {
    const int32_t s = ask(c, kServer, SvMessage::Attach, join({{16, 1, 0}, stringWords("Pv")})).value;
    for (const char *name : {"T1", "T2"}) EXPECT_GT(ask(c, s, SvMessage::Attach, join({{32, 1, 0}, stringWords(name), {0}})).value, 0);
    return s;
  }
  const PrivList &stored(const std::string &table) {
    const SchemaDef *s = storage.catalog().schemaByName(nullptr, "Pv");
    return storage.catalog().tableByName(nullptr, s->id, table, 0)->privileges;
  }
  const SchemaDef &storedSchema() { return *storage.catalog().schemaByName(nullptr, "Pv"); }
  Reply setPrivg(const Client &c, int32_t s, const std::vector<int32_t> &items) {
    return ask(c, s, SvMessage::SetPrivg, join({items, {0}}));
  }
  static std::string dump(const PrivList &l) {
    std::string t;
    for (const PrivEntry &e : l) t += " " + std::to_string(e.id) + "/" + std::to_string(e.idtype) + "/" + std::to_string(e.priv);
    return t;
  }
  static bool same(const PrivList &a, const PrivList &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].id != b[i].id || a[i].idtype != b[i].idtype || a[i].priv != b[i].priv) return false;
    return true;
  }

  Client *owner = nullptr;
  Client *grantor = nullptr;
  int32_t schema = 0;
};

}  // namespace

TEST_F(PrivilegeTest, TheOwnerAndAGrantorHoldingTheGrantBit) {
  const int32_t os = openAll(*owner);
  const PrivList t1{kNobody, PrivEntry{kGrantor, 1, 0x041}, PrivEntry{kThird, 1, 0x00F}};
  EXPECT_EQ(setPrivg(*owner, os, tableItem("T1", t1)).value, 0) << "the owner may grant anything";
  EXPECT_TRUE(same(stored("T1"), t1));

  const int32_t gs = openAll(*grantor);
  const PrivList right1{kNobody, PrivEntry{kGrantor, 1, 0x041}, PrivEntry{kThird, 1, 0x001}};
  EXPECT_EQ(setPrivg(*grantor, gs, tableItem("T2", right1)).value, 0) << "0x041 grants right 1";
  EXPECT_TRUE(same(stored("T2"), right1));
  const struct {
    const char *what;
    PrivList l;
  } refused[] = {
      {"right 2 without its grant bit", {kNobody, PrivEntry{kGrantor, 1, 0x041}, PrivEntry{kThird, 1, 0x003}}},
      {"rights 2, 4, 8 and the grant bit of right 4",
       {kNobody, PrivEntry{kGrantor, 1, 0x041}, PrivEntry{kThird, 1, 0x101}}},
      {"a revoke of another's right 8", {kNobody, PrivEntry{kGrantor, 1, 0x041}}},
  };
  for (const auto &c : refused) {
    EXPECT_EQ(setPrivg(*grantor, gs, tableItem("T1", c.l)).code, kNoPrivilege) << c.what;
    EXPECT_TRUE(same(stored("T1"), t1)) << c.what << ": nothing changed";
  }
  // Grant bits alone (WITH GRANT OPTION) are checked too: 0x040 for the
  // third user is right 1's grant bit, which the grantor holds.
  const PrivList withGrant{kNobody, PrivEntry{kGrantor, 1, 0x041}, PrivEntry{kThird, 1, 0x041}};
  EXPECT_EQ(setPrivg(*grantor, gs, tableItem("T2", withGrant)).value, 0);
  const PrivList deleteGrant{kNobody, PrivEntry{kGrantor, 1, 0x041}, PrivEntry{kThird, 1, 0x0C1}};
  EXPECT_EQ(setPrivg(*grantor, gs, tableItem("T2", deleteGrant)).code, kNoPrivilege) << "grant bit of right 2";
  EXPECT_TRUE(same(stored("T2"), withGrant));
}

TEST_F(PrivilegeTest, AnItemAsTheClientWasGivenItChangesNothing) {
  const int32_t os = openAll(*owner);  // given: T1 and T2 as stored now
  const PrivList givenT1 = stored("T1");
  const int32_t gs = openAll(*grantor);
  // The grantor revokes its own right on T1 (its grant bit allows it).
  const PrivList revoked{kNobody, PrivEntry{kGrantor, 1, 0x040}};
  ASSERT_EQ(setPrivg(*grantor, gs, tableItem("T1", revoked)).value, 0);
  // The owner grants on T2 and sends T1 as it read it at attach: the
  // grantor's revoke survives.
  const PrivList t2{kNobody, PrivEntry{kGrantor, 1, 0x041}, PrivEntry{kThird, 1, 0x008}};
  ASSERT_EQ(setPrivg(*owner, os, join({tableItem("T1", givenT1), tableItem("T2", t2)})).value, 0);
  EXPECT_TRUE(same(stored("T1"), revoked));
  EXPECT_TRUE(same(stored("T2"), t2));
  // After its own accepted SetPrivg, the grantor's given list is what it
  // sent: sending it again is no change, also for a right it may not grant.
  EXPECT_EQ(setPrivg(*grantor, gs, tableItem("T1", revoked)).value, 0);
  // A client that may grant nothing sends every list unchanged: accepted.
  Client &reader = client(4000);
  const int32_t rs = openAll(reader);
  EXPECT_EQ(setPrivg(reader, rs, join({tableItem("T1", stored("T1")), tableItem("T2", stored("T2"))})).value, 0);
}

TEST_F(PrivilegeTest, RefusalsChangeNothing) {
  const int32_t gs = openAll(*grantor);
  const PrivList before = stored("T1");
  const SchemaDef sBefore = storedSchema();
  const PrivList grant{kNobody, PrivEntry{kGrantor, 1, 0x041}, PrivEntry{kThird, 1, 0x001}};
  const CatalogRequest cases[] = {
      {"a non-owner's schema list", gs, SvMessage::SetPrivg, join({tableItem("T1", grant), {1}, list({PrivEntry{0xFFFF, 2, 15}}), {0}})},
      {"a non-owner's owner change", gs, SvMessage::SetPrivg, join({tableItem("T1", grant), {4, kGrantor, 0}})},
      {"an unknown tag after a good item", gs, SvMessage::SetPrivg, join({tableItem("T1", grant), {3, 0}})},
      {"an unknown table", gs, SvMessage::SetPrivg, join({tableItem("T1", grant), tableItem("Nope", grant), {0}})},
      {"a kind that is none", gs, SvMessage::SetPrivg, join({{2}, stringWords("T1"), {1, 5, 3, 1}, {0}})},
      {"an owner beyond 16 bits", gs, SvMessage::SetPrivg, {4, 70000, 0}},
      {"cut short", gs, SvMessage::SetPrivg, join({{2}, stringWords("T1"), {3, 0xFFFF}})},
      {"no end", gs, SvMessage::SetPrivg, tableItem("T1", grant)},
  };
  const int16_t codes[] = {kNoPrivilege, kNoPrivilege, kInvalidData, kInvalidData,
                           kInvalidData, kInvalidData, kMsgOutOfBounds, kMsgOutOfBounds};
  for (size_t i = 0; i < std::size(cases); ++i) {
    Reply r = ask(*grantor, cases[i].object, cases[i].op, cases[i].data);
    EXPECT_EQ(r.value, -1) << cases[i].what;
    EXPECT_EQ(r.code, codes[i]) << cases[i].what;
    EXPECT_TRUE(same(stored("T1"), before)) << cases[i].what;
    EXPECT_EQ(storedSchema().owner, sBefore.owner) << cases[i].what;
    EXPECT_TRUE(same(storedSchema().privileges, sBefore.privileges)) << cases[i].what;
  }
}

TEST_F(PrivilegeTest, TheOwnersChangesInATransactionAndUnderALock) {
  const int32_t os = openAll(*owner);
  ASSERT_EQ(ask(*owner, kServer, SvMessage::BegTransact, {0}).code, 0);
  // Schema levels are kept as cumulative masks (the highest level).
  ASSERT_EQ(setPrivg(*owner, os, join({{1}, list({PrivEntry{0xFFFF, 2, 4}, PrivEntry{kThird, 1, 9}}), {4, kThird}})).value, 0);
  EXPECT_EQ(storedSchema().owner, kOwner) << "pending until the commit";
  ASSERT_EQ(ask(*owner, kServer, SvMessage::EndTransact, {1}).code, 0);
  EXPECT_EQ(storedSchema().owner, kThird) << "ChownSchema";
  ASSERT_EQ(storedSchema().privileges.size(), 2u);
  EXPECT_EQ(storedSchema().privileges[0].priv, 7);
  EXPECT_EQ(storedSchema().privileges[1].priv, 15);
  // Another's schema lock keeps changes out, not unchanged lists.
  const int32_t gs = openAll(*grantor);
  ASSERT_EQ(ask(*owner, os, SvMessage::Lock, {}).value, 0);
  const PrivList grant{kNobody, PrivEntry{kGrantor, 1, 0x041}, PrivEntry{kThird, 1, 0x001}};
  EXPECT_EQ(setPrivg(*grantor, gs, tableItem("T1", grant)).code, kLocked);
  EXPECT_EQ(setPrivg(*grantor, gs, tableItem("T1", stored("T1"))).value, 0);
}

// Two sessions of the owner: A grants SELECT to a user, C revokes it, then A
// (whose list still holds the grant) grants SELECT to another: the revoke
// stays. The same for the schema's levels and for a grant bit.
TEST_F(PrivilegeTest, ARevokeStaysRevokedWhenAnOlderListGrantsAgain) {
  Client &a = client(kOwner);
  Client &c = client(kOwner);
  const int32_t as = openAll(a);
  const PrivList base = stored("T1");
  PrivList grantB = base;
  grantB.push_back(PrivEntry{kThird, 1, 0x008});
  ASSERT_EQ(setPrivg(a, as, tableItem("T1", grantB)).value, 0);
  ASSERT_TRUE(same(stored("T1"), grantB));

  const int32_t cs = openAll(c);
  ASSERT_EQ(setPrivg(c, cs, tableItem("T1", base)).value, 0) << "C revokes";
  ASSERT_TRUE(same(stored("T1"), base));

  PrivList grantD = grantB;  // A's list: its grant to B and one to D
  grantD.push_back(PrivEntry{4000, 1, 0x008});
  ASSERT_EQ(setPrivg(a, as, tableItem("T1", grantD)).value, 0);
  PrivList expected = base;
  expected.push_back(PrivEntry{4000, 1, 0x008});
  EXPECT_TRUE(same(stored("T1"), expected)) << "B's SELECT stays revoked, D's is granted" << dump(stored("T1"));

  // C's own list, sent again, never held D's grant: it takes nothing away.
  ASSERT_EQ(setPrivg(c, cs, tableItem("T1", base)).value, 0);
  EXPECT_TRUE(same(stored("T1"), expected));

  // Schema levels: A sets a user's level, C lowers it, A (with its old list)
  // raises another's: the lowered level stays.
  const PrivList levels = storedSchema().privileges;
  PrivList raiseThird = levels;
  raiseThird.push_back(PrivEntry{kThird, 1, 7});
  ASSERT_EQ(setPrivg(a, as, join({{1}, list(raiseThird)})).value, 0);
  PrivList lowered = levels;
  lowered.push_back(PrivEntry{kThird, 1, 1});
  ASSERT_EQ(setPrivg(c, cs, join({{1}, list(lowered)})).value, 0);
  PrivList both = raiseThird;
  both.push_back(PrivEntry{4000, 1, 3});
  ASSERT_EQ(setPrivg(a, as, join({{1}, list(both)})).value, 0);
  PrivList want = lowered;
  want.push_back(PrivEntry{4000, 1, 3});
  EXPECT_TRUE(same(storedSchema().privileges, want));
}
