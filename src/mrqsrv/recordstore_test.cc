// The write set's flat map of changes against std::map as the reference:
// every kind of operation in every order (rising record numbers as an
// INSERT gives them, random ones as an UPDATE in index order does, erases
// that leave holes and compact them, several tables), each followed by
// the lookups and ordered walks the record requests make.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "mrqsrv/recordstore.h"

namespace {

// What the map holds for a record in these tests: its change's record
// number (the value) or, for a deletion, none.
int32_t valueOf(const RecordChange &ch) { return ch.after ? ch.after->recno : -1; }

void set(ChangeMap &m, const RecordKey &k, int32_t v) {
  RecordChange &ch = m[k];
  if (v < 0) {
    ch.after.reset();
  } else {
    ch.after.emplace();
    ch.after->recno = v;
  }
}

// The whole map, and every lookup and walk, as the reference has it.
void expectSame(const ChangeMap &m, const std::map<RecordKey, int32_t> &ref, const char *what) {
  ASSERT_EQ(m.size(), ref.size()) << what;
  ASSERT_EQ(m.empty(), ref.empty()) << what;
  std::vector<std::pair<RecordKey, int32_t>> walked;
  for (const auto &[k, ch] : m) walked.emplace_back(k, valueOf(ch));
  const std::vector<std::pair<RecordKey, int32_t>> expected(ref.begin(), ref.end());
  ASSERT_EQ(walked, expected) << what;
  for (const auto &[k, v] : ref) {
    ASSERT_EQ(m.count(k), 1u) << what;
    auto it = m.find(k);
    ASSERT_TRUE(it != m.end()) << what;
    ASSERT_EQ(valueOf(it->second), v) << what;
  }
  // A table's changes from its first record on, as the views walk them.
  for (int32_t cls : {1, 2, 3}) {
    std::vector<int32_t> mine, theirs;
    for (auto it = m.lower_bound(RecordKey{cls, 0}); it != m.end() && it->first.first == cls; ++it)
      mine.push_back(it->first.second);
    for (auto it = ref.lower_bound(RecordKey{cls, 0}); it != ref.end() && it->first.first == cls; ++it)
      theirs.push_back(it->first.second);
    ASSERT_EQ(mine, theirs) << what << ", table " << cls;
  }
}

TEST(ChangeMapTest, RisingRandomAndErasedRecordsAreFoundAndWalkedAsAnOrderedMapHasThem) {
  struct Case {
    const char *what;
    int rising;  // in 100: additions with the next record number of their table
    int erases;  // in 100: erases of a record held
    int walks;   // in 100: an ordered walk between the changes
  };
  const Case cases[] = {
      {"an INSERT: rising numbers only", 100, 0, 1},
      {"an UPDATE in index order: random numbers", 0, 0, 5},
      {"inserts, updates and deletes mixed", 50, 30, 10},
      {"mostly erased: holes compacted", 30, 60, 3},
  };
  for (const Case &c : cases) {
    std::mt19937 rnd(12345);
    ChangeMap m;
    std::map<RecordKey, int32_t> ref;
    std::map<int32_t, int32_t> next{{1, 1}, {2, 1}, {3, 1}};
    for (int step = 0; step < 20000; ++step) {
      const int32_t cls = 1 + static_cast<int32_t>(rnd() % 3);
      const int roll = static_cast<int>(rnd() % 100);
      if (roll < c.erases && !ref.empty()) {
        auto it = ref.lower_bound(RecordKey{cls, static_cast<int32_t>(rnd() % 5000)});
        if (it == ref.end()) it = ref.begin();
        const RecordKey k = it->first;
        ref.erase(it);
        ASSERT_EQ(m.erase(k), 1u) << c.what;
        ASSERT_EQ(m.erase(k), 0u) << c.what << ": erased twice";
        ASSERT_EQ(m.count(k), 0u) << c.what;
      } else {
        const bool rising = static_cast<int>(rnd() % 100) < c.rising;
        const RecordKey k{cls, rising ? next[cls]++ : 1 + static_cast<int32_t>(rnd() % 5000)};
        const int32_t v = rnd() % 7 == 0 ? -1 : static_cast<int32_t>(rnd() % 100000);
        set(m, k, v);
        ref[k] = v;
      }
      if (static_cast<int>(rnd() % 100) < c.walks) expectSame(m, ref, c.what);
      if (step % 997 == 0) expectSame(m, ref, c.what);
    }
    expectSame(m, ref, c.what);
    m.clear();
    ref.clear();
    expectSame(m, ref, c.what);
    set(m, RecordKey{2, 7}, 70);
    ref[RecordKey{2, 7}] = 70;
    expectSame(m, ref, "used again after its clear");
  }
}

TEST(ChangeMapTest, ARecordErasedAndChangedAgainHoldsItsNewChangeOnce) {
  ChangeMap m;
  set(m, RecordKey{1, 5}, 50);
  set(m, RecordKey{1, 6}, 60);
  ASSERT_EQ(m.erase(RecordKey{1, 5}), 1u);
  set(m, RecordKey{1, 5}, 51);  // out of order now: behind 6
  set(m, RecordKey{1, 4}, 40);
  std::map<RecordKey, int32_t> ref{{{1, 4}, 40}, {{1, 5}, 51}, {{1, 6}, 60}};
  expectSame(m, ref, "after the erase");
  // The last record erased empties the map.
  for (const auto &[k, v] : ref) m.erase(k);
  EXPECT_TRUE(m.empty());
  EXPECT_TRUE(m.begin() == m.end());
}

}  // namespace
