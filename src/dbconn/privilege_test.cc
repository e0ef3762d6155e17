/*
 * Exercises Privilege, a list of (id, id type, rights) entries, through its public calls: adding,
 * reading by index, assigning, streaming over a connection and deciding access. Many tests flatten
 * a set with entries() and compare the result with an expected list, so a wrong order fails just
 * as wrong content does. The stream tests move raw words through a TestConnection, either written
 * from a set or loaded by hand to play a peer, including malformed ones.
 */
#include "dbconn/privilege.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "itypes/test_connection.h"

namespace {

// One entry unpacked into plain fields, with the equality that EXPECT_EQ needs to compare whole
// vectors of them.
struct Entry {
  uint16_t id, idtype, priv;
  bool operator==(const Entry &o) const {
    return id == o.id && idtype == o.idtype && priv == o.priv;
  }
};

std::vector<Entry> entries(const Privilege &p) {
  std::vector<Entry> v;
  Entry e{};
  // The walk ends at the first index that elem() refuses, so it relies on elem() and not on
  // size().
  for (int32_t i = 0; p.elem(i, e.id, e.idtype, e.priv); ++i) v.push_back(e);
  return v;
}

// The entry that add() puts in front when the first one added is not for everyone: it grants
// nothing.
constexpr Entry kNobody{0xFFFF, PrivPerm::kEveryone, 0};

TEST(PrivPerm, PacksTypeAndRightsIntoOneWord) {
  // An id with all 16 bits set beside the largest rights value: a field spilling into its
  // neighbour would change one of the three results.
  const PrivPerm e(0xFFFF, PrivPerm::kEveryone, PrivPerm::kMaxPriv);
  EXPECT_EQ(e.id(), 0xFFFF);
  EXPECT_EQ(e.idtype(), PrivPerm::kEveryone);
  EXPECT_EQ(e.priv(), PrivPerm::kMaxPriv);
  PrivPerm copy;
  copy = PrivPerm(7, PrivPerm::kUser, 0x41);
  const PrivPerm again(copy);
  EXPECT_EQ(again.id(), 7);
  EXPECT_EQ(again.idtype(), PrivPerm::kUser);
  EXPECT_EQ(again.priv(), 0x41);
}

TEST(Privilege, AddPutsTheEveryoneEntryFirst) {
  const struct {
    const char *what;
    Entry first;
    std::vector<Entry> expected;
  } cases[] = {
      {"user first", {5, PrivPerm::kUser, 3}, {kNobody, {5, PrivPerm::kUser, 3}}},
      {"group first", {9, PrivPerm::kGroup, 1}, {kNobody, {9, PrivPerm::kGroup, 1}}},
      {"everyone first", {0xFFFF, PrivPerm::kEveryone, 4}, {{0xFFFF, PrivPerm::kEveryone, 4}}},
  };
  for (const auto &c : cases) {
    Privilege p;
    EXPECT_TRUE(p.add(c.first.id, c.first.idtype, c.first.priv)) << c.what;
    EXPECT_EQ(entries(p), c.expected) << c.what;
  }
  // Only the first entry of a set gets the everyone entry.
  Privilege p;
  p.add(5, PrivPerm::kUser, 3);
  p.add(6, PrivPerm::kGroup, 2);
  EXPECT_EQ(p.size(), 3);
  p.clear();
  EXPECT_EQ(p.size(), 0);
  // After clear() the next entry counts as the first again, so the everyone entry comes back in
  // front of group 6.
  p.add(6, PrivPerm::kGroup, 2);
  EXPECT_EQ(entries(p), (std::vector<Entry>{kNobody, {6, PrivPerm::kGroup, 2}}));
}

TEST(Privilege, AddRefusesValuesThatDoNotFitTheirField) {
  Privilege p;
  EXPECT_FALSE(p.add(5, 3, 1));                       // no such id type
  EXPECT_FALSE(p.add(5, PrivPerm::kUser, 0x4000));    // rights beyond 14 bits
  EXPECT_EQ(p.size(), 0);  // not even the everyone entry
  ASSERT_TRUE(p.add(5, PrivPerm::kUser, 1));
  // A refused add leaves a filled set as it was: the everyone entry and user 5 make the 2 expected
  // below.
  EXPECT_FALSE(p.add(6, 4, 1));
  EXPECT_EQ(p.size(), 2);
}

TEST(Privilege, ElemOutOfRangeLeavesOutputs) {
  Privilege p;
  p.add(5, PrivPerm::kUser, 3);
  uint16_t id = 1, idtype = 1, priv = 1;
  EXPECT_FALSE(p.elem(-1, id, idtype, priv));
  // The set holds indexes 0 (everyone) and 1 (user 5), so 2 is the first index past the end.
  EXPECT_FALSE(p.elem(2, id, idtype, priv));
  // The outputs started at 1 each, so a sum of 3 means that the refused calls did not write to
  // them.
  EXPECT_EQ(id + idtype + priv, 3);
}

TEST(Privilege, AssignmentCopiesEntriesInOrder) {
  Privilege a;
  a.add(5, PrivPerm::kUser, 3);
  a.add(9, PrivPerm::kGroup, 0x40);
  Privilege b;
  // The target starts with three other entries, as many as the source has: leftovers would show in
  // the content, and appending would show in the size.
  b.add(0xFFFF, PrivPerm::kEveryone, 1);
  b.add(1, PrivPerm::kUser, 1);
  b.add(2, PrivPerm::kUser, 1);
  b = a;
  EXPECT_EQ(entries(b), entries(a));
  EXPECT_EQ(b.size(), 3);
  // Assigning a set to itself keeps it (a clear first would lose it).
  Privilege &alias = b;
  b = alias;
  EXPECT_EQ(entries(b), entries(a));
}

// The form of a set of two entries is seven words: the count, then id,
// idtype and priv of each entry.
TEST(Privilege, WireFormIsCountThenThreeWordsPerEntry) {
  Privilege p;
  p.add(5, PrivPerm::kUser, 3);
  TestConnection c(3);
  c << p;
  c.flushBuff();
  // One add gave two entries: the count 2, then 65535, 2, 0 for everyone and 5, 1, 3 for user 5.
  EXPECT_EQ(c.words(), (std::vector<int32_t>{2, 0xFFFF, 2, 0, 5, 1, 3}));

  Privilege back;
  back.add(1, PrivPerm::kUser, 1);  // replaced by what is read
  c >> back;
  EXPECT_FALSE(c.failed());
  EXPECT_EQ(entries(back), entries(p));

  TestConnection empty(3);
  // An empty set is sent as the count 0 alone, without an everyone entry, and reading it empties a
  // set that held two entries.
  empty << Privilege();
  empty.flushBuff();
  EXPECT_EQ(empty.words(), (std::vector<int32_t>{0}));
  empty >> back;
  EXPECT_FALSE(empty.failed());
  EXPECT_EQ(back.size(), 0);
}

// The size after a read can exceed the count sent: the words 1, 5, 1, 3 announce one entry but
// give two, because the everyone entry is put in front. When the words already begin with
// everyone, nothing is added.
TEST(Privilege, ReadAppliesTheEveryoneRule) {
  const struct {
    std::vector<int32_t> words;
    std::vector<Entry> expected;
  } cases[] = {
      {{1, 5, 1, 3}, {kNobody, {5, 1, 3}}},
      {{1, 0xFFFF, 2, 4}, {{0xFFFF, 2, 4}}},
      {{2, 0xFFFF, 2, 4, 7, 0, 0x3FFF}, {{0xFFFF, 2, 4}, {7, 0, 0x3FFF}}},
  };
  for (const auto &c : cases) {
    TestConnection conn(3);
    conn.load(c.words);
    Privilege p;
    conn >> p;
    EXPECT_FALSE(conn.failed());
    EXPECT_EQ(entries(p), c.expected);
  }
}

// A count or value that does not make a set fails the stream and leaves the
// set empty, however full it was before.
TEST(Privilege, ReadRefusesMalformedInput) {
  const struct {
    const char *what;
    std::vector<int32_t> words;
  } cases[] = {
      {"negative count", {-1, 5, 1, 3}},
      {"count beyond the ceiling", {Privilege::kMaxEntries + 1, 5, 1, 3}},
      {"largest count", {INT32_MAX, 5, 1, 3}},
      {"count larger than the words sent", {3, 5, 1, 3, 6, 1, 3}},
      {"id beyond 16 bits", {1, 70000, 1, 3}},
      {"user id 65536 (would cut to root)", {1, 65536, 1, 3}},
      {"negative id", {1, -1, 1, 3}},
      {"undefined id type", {1, 5, 3, 3}},
      {"negative id type", {1, 5, -1, 3}},
      {"rights beyond 14 bits", {1, 5, 1, 0x4000}},
      {"bad second entry", {2, 5, 1, 3, 6, 1, 0x10000}},
      {"count missing", {}},
  };
  for (const auto &c : cases) {
    TestConnection conn(3);
    conn.load(c.words);
    Privilege p;
    p.add(5, PrivPerm::kUser, 3);
    conn >> p;
    EXPECT_TRUE(conn.failed()) << c.what;
    // Entries read before the bad one are dropped too: in the "bad second entry" row the valid 5,
    // 1, 3 does not survive.
    EXPECT_EQ(p.size(), 0) << c.what;
  }
}

// The count is bounded before any entry is read: a refused count reads
// nothing more.
TEST(Privilege, ReadBoundsTheCountBeforeReadingEntries) {
  for (int32_t count : {-1, Privilege::kMaxEntries + 1, INT32_MAX}) {
    TestConnection conn(1);
    conn.load({count, 5, 1, 3});
    Privilege p;
    conn >> p;
    EXPECT_TRUE(conn.failed()) << count;
    // Four words were loaded and the count used one, so the entry's three must still be waiting.
    EXPECT_EQ(conn.unserved(), 3u) << count;
  }
}

// Uid 0 and the owner pass both checks even on an empty set. For others, a matching user, group or
// everyone entry with the right is enough, so a user entry lacking the bit does not block the
// other two.
TEST(Privilege, AllowedAndCanGrant) {
  constexpr int32_t kOwner = 100;
  constexpr int32_t kRead = 1, kWrite = 2;
  Privilege p;
  p.add(0xFFFF, PrivPerm::kEveryone, kRead);
  p.add(7, PrivPerm::kUser, 0);                             // user 7: no bits
  p.add(20, PrivPerm::kGroup, kWrite);                      // group 20: write
  // The grant bit of a right lies six places above it: 2 | (2 << 6) is 0x82.
  p.add(8, PrivPerm::kUser, kWrite | (kWrite << 6));        // user 8: write, may grant it
  // Bait for ids cut to 16 bits: 65536 would become 0 and find this write entry.
  p.add(0, PrivPerm::kUser, kWrite);                        // an entry for id 0
  Privilege noRights;
  // Adding user 3 also creates an everyone entry with rights 0, which is the one uid 9 meets.
  noRights.add(3, PrivPerm::kUser, kWrite);
  const Privilege empty;

  const struct {
    const char *what;
    const Privilege *set;
    int32_t uid, gid, mask;
    bool allowed, canGrant;
  } cases[] = {
      {"uid 0, empty set", &empty, 0, 0, kWrite, true, true},
      {"owner, empty set", &empty, kOwner, 1, kWrite, true, true},
      {"other, empty set", &empty, 5, 1, kRead, false, false},
      {"user entry without the bit, group with it", &p, 7, 20, kWrite, true, false},
      {"user entry without the bit, no group", &p, 7, 21, kWrite, false, false},
      {"user entry without the bit, everyone has it", &p, 7, 21, kRead, true, false},
      {"user entry with right and grant", &p, 8, 21, kWrite, true, true},
      {"group entry", &p, 9, 20, kWrite, true, false},
      {"everyone entry decides", &p, 9, 21, kRead, true, false},
      {"nobody has it", &p, 9, 21, 4, false, false},
      {"uid beyond 16 bits is not id 0", &p, 65536, 21, kWrite, false, false},
      {"gid beyond 16 bits is not group 20", &p, 9, 65536 + 20, kWrite, false, false},
      {"everyone entry without rights", &noRights, 9, 21, kRead, false, false},
      {"wide mask", &p, 9, 21, -1, true, false},
  };
  for (const auto &c : cases) {
    // One common bit is enough: the mask -1 asks for every bit, yet uid 9 passes with the read bit
    // of everyone alone.
    EXPECT_EQ(c.set->allowed(kOwner, c.uid, c.gid, c.mask), c.allowed) << c.what;
    EXPECT_EQ(c.set->canGrant(kOwner, c.uid, c.gid, c.mask), c.canGrant) << c.what;
  }
}

TEST(Privilege, PrintWritesOneLinePerEntryToStandardError) {
  Privilege p;
  p.add(5, PrivPerm::kUser, 3);
  // Capturing has to begin before print() runs, or its output would go to the real standard error.
  testing::internal::CaptureStderr();
  p.print();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "id 65535, idtype 2, priv 0\nid 5, idtype 1, priv 3\n");
}

}  // namespace
