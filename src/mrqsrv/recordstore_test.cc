// The write set's flat map of changes against std::map as the reference:
// every kind of operation in every order (rising record numbers as an
// INSERT gives them, random ones as an UPDATE in index order does, erases
// that leave holes and compact them, several tables), each followed by
// the lookups and ordered walks the record requests make.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "mrqsrv/definitions.h"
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

namespace {

// A record number's set against std::set: rising numbers (an INSERT),
// random ones, the edges of its pages and of the 32-bit range, erases
// that empty a page.
TEST(RecnoSetTest, HoldsWhatAnOrderedSetHolds) {
  RecnoSet s;
  std::set<int32_t> ref;
  std::mt19937 rng(7);
  const auto both = [&](int32_t r, bool add) {
    if (add) {
      ASSERT_EQ(s.insert(r), ref.insert(r).second) << r;
    } else {
      ASSERT_EQ(s.erase(r), ref.erase(r)) << r;
    }
  };
  for (int32_t r = 1; r <= 3000; ++r) both(r, true);
  for (int32_t r : {0, 511, 512, 513, -1, -512, -513, INT32_MAX, INT32_MIN, 1, 3000}) both(r, true);
  for (int i = 0; i < 5000; ++i) both(static_cast<int32_t>(rng() % 10000) - 2000, (rng() & 1) != 0);
  for (int32_t r = 1024; r < 1536; ++r) both(r, false);  // a whole page goes
  for (int32_t r = -600; r < 12000; ++r) ASSERT_EQ(s.count(r), ref.count(r)) << r;
  EXPECT_EQ(s.size(), ref.size());
  EXPECT_EQ(s.numbers(), std::vector<int32_t>(ref.begin(), ref.end()));
  for (int32_t r : std::vector<int32_t>(ref.begin(), ref.end())) both(r, false);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.count(1), 0u);
}

// The commit of write sets through RecordStore::stageChanges on an LMDB
// environment of its own: a table's records and entries with unique keys
// rising with the record numbers and a second index whose keys fall (put
// sorted), in a table past every other (its runs append) and in one
// before another's records and entries (its runs go between them).
class StageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mrqsrv-stage.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(mdb_env_create(&env), 0);
    mdb_env_set_maxdbs(env, 4);
    mdb_env_set_mapsize(env, size_t{256} << 20);
    ASSERT_EQ(mdb_env_open(env, dir.c_str(), MDB_NOSYNC, 0600), 0);
    MDB_txn *txn = nullptr;
    ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), 0);
    ASSERT_EQ(store.open(env, txn), 0);
    ASSERT_EQ(mdb_txn_commit(txn), 0);
  }
  void TearDown() override {
    store.close();
    mdb_env_close(env);
    std::filesystem::remove_all(dir);
  }
  // A new record of cls whose fields are v; index 1 (unique) holds v,
  // index 2 100000 - v.
  static void add(WriteSet &ws, int32_t cls, int32_t recno, int32_t v) {
    RecordChange &ch = ws.changes[RecordKey{cls, recno}];
    ch.after.emplace();
    ch.after->recno = recno;
    ch.after->fields = be32(v);
    ws.touched[cls].insert(recno);
  }
  static int32_t valueOf(const std::string &fields) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned char>(fields[0])) << 24 |
                                static_cast<uint32_t>(static_cast<unsigned char>(fields[1])) << 16 |
                                static_cast<uint32_t>(static_cast<unsigned char>(fields[2])) << 8 |
                                static_cast<uint32_t>(static_cast<unsigned char>(fields[3])));
  }
  int commit(const WriteSet &ws, int32_t &dupClass, int32_t &dupIndex) {
    const Keyer keys = [](int32_t, const StoredRecord &r, std::vector<KeyOfRecord> &k) {
      k = {KeyOfRecord{1, r.fields, true}, KeyOfRecord{2, be32(100000 - valueOf(r.fields)), false}};
      return true;
    };
    WriteTxns w;
    RecordStore::Staged staged;
    TimeStamp stamp;
    stamp.setNow();
    int rc = store.stageChanges(w, ws, stamp, keys, staged, dupClass, dupIndex);
    if (rc == 0) {
      rc = mdb_txn_commit(w.main);
    } else if (w.main != nullptr) {
      mdb_txn_abort(w.main);
    }
    store.finished(staged, rc == 0, false);
    return rc;
  }
  // The committed entries of an index: record numbers in index order.
  std::vector<int32_t> walk(int32_t cls, int32_t index) {
    const RecnoSet none;
    IndexScan scan(store, cls, index, std::string(), false, none);
    std::vector<int32_t> recnos;
    IndexEntry e;
    while (scan.next(e)) recnos.push_back(e.recno);
    return recnos;
  }
  // Every record of cls 1..n with the value of values[recno - 1], and its
  // two indexes in their key order.
  void expectTable(int32_t cls, const std::vector<int32_t> &values) {
    std::vector<int32_t> byValue, byFalling;
    for (size_t i = 0; i < values.size(); ++i) {
      StoredRecord r;
      ASSERT_TRUE(store.get(cls, static_cast<int32_t>(i + 1), r)) << i;
      ASSERT_EQ(valueOf(r.fields), values[i]);
      byValue.push_back(static_cast<int32_t>(i + 1));
    }
    std::sort(byValue.begin(), byValue.end(), [&](int32_t a, int32_t b) { return values[a - 1] < values[b - 1]; });
    byFalling.assign(byValue.rbegin(), byValue.rend());
    EXPECT_EQ(walk(cls, 1), byValue) << "table " << cls;
    EXPECT_EQ(walk(cls, 2), byFalling) << "table " << cls;
  }
  std::string dir;
  MDB_env *env = nullptr;
  RecordStore store;
};

TEST_F(StageTest, RecordsAndEntriesOfRisingFallingAndRandomKeysCommitInOrder) {
  int32_t dupClass = 0, dupIndex = 0;
  // Past every other table: rising unique keys, falling second ones.
  std::vector<int32_t> rising;
  WriteSet a;
  for (int32_t r = 1; r <= 1500; ++r) {
    rising.push_back(r * 3);
    add(a, 9, r, r * 3);
  }
  ASSERT_EQ(commit(a, dupClass, dupIndex), 0);
  expectTable(9, rising);
  // A table before it: random keys, its runs between the other's.
  std::vector<int32_t> random(1200);
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<int32_t>(i) * 7;
  std::shuffle(random.begin(), random.end(), std::mt19937(3));
  WriteSet b;
  for (size_t i = 0; i < random.size(); ++i) add(b, 4, static_cast<int32_t>(i + 1), random[i]);
  ASSERT_EQ(commit(b, dupClass, dupIndex), 0);
  expectTable(4, random);
  expectTable(9, rising);
  // More of the last table, after what it holds and between it.
  WriteSet c;
  for (int32_t r = 1501; r <= 1600; ++r) {
    rising.push_back(r % 2 ? r * 3 : 1 + (r - 1500) * 3);
    add(c, 9, r, rising.back());
  }
  ASSERT_EQ(commit(c, dupClass, dupIndex), 0);
  expectTable(9, rising);
}

TEST_F(StageTest, AUniqueKeyHeldTwiceIsRefusedAndLeavesNothing) {
  int32_t dupClass = 0, dupIndex = 0;
  WriteSet a;
  for (int32_t r = 1; r <= 600; ++r) add(a, 5, r, r);
  ASSERT_EQ(commit(a, dupClass, dupIndex), 0);
  // Against a committed entry, and between two of the set's own records.
  for (const auto &[first, second] : {std::pair<int32_t, int32_t>{700, 300}, {800, 800}}) {
    WriteSet b;
    add(b, 5, 601, first);
    add(b, 5, 602, 900);
    add(b, 5, 603, second);
    dupClass = dupIndex = 0;
    EXPECT_EQ(commit(b, dupClass, dupIndex), MDB_KEYEXIST) << second;
    EXPECT_EQ(dupClass, 5);
    EXPECT_EQ(dupIndex, 1);
    StoredRecord r;
    EXPECT_FALSE(store.get(5, 601, r));
    EXPECT_EQ(walk(5, 1).size(), 600u);
    EXPECT_EQ(walk(5, 2).size(), 600u);
  }
}

}  // namespace
