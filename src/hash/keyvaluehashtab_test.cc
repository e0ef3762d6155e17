/*
 * Checks the typed table through its public calls, with a value type that counts its live objects,
 * so that a leaked node shows up as a wrong count. The cursor test reads the table back in order
 * and writes to the stored values on the way.
 */
#include "hash/keyvaluehashtab.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Keys hash to their remainder; a count of live values shows that the
// table destroys what its nodes hold.
struct IntKey {
  static int32_t hash(const int32_t &key, int32_t modulo) { return key % modulo; }
  static int cmp(const int32_t &a, const int32_t &b) { return (a > b) - (a < b); }
};

int liveValues = 0;

struct Counted {
  explicit Counted(int v) : v(v) { ++liveValues; }
  // Without this the implicit copy would go uncounted while its destructor still subtracts.
  Counted(const Counted &other) : v(other.v) { ++liveValues; }
  ~Counted() { --liveValues; }
  int v;
};

using IntTab = KeyValueHashTab<int32_t, Counted, IntKey>;
using IntTabCursor = KeyValueHashTabCursor<int32_t, Counted, IntKey>;

}  // namespace

TEST(KeyValueHashTab, AddFindReplaceAndDel) {
  liveValues = 0;
  {
    IntTab t(10);
    // The temporary dies at the end of the statement, so only the copy in the node stays counted.
    t.add(3, Counted(30));
    t.add(20, Counted(200));
    EXPECT_EQ(liveValues, 2);
    ASSERT_NE(t.find(3), nullptr);
    EXPECT_EQ(t.find(3)->v, 30);
    EXPECT_EQ(t.find(4), nullptr);
    t.add(3, Counted(31));
    EXPECT_EQ(t.find(3)->v, 31);
    EXPECT_EQ(liveValues, 2) << "the replaced node and its value are gone";
    t.find(20)->v = 201;
    EXPECT_EQ(t.find(20)->v, 201);
    t.del(20);
    EXPECT_EQ(t.find(20), nullptr);
    t.del(20);
    EXPECT_EQ(liveValues, 1);
  }
  EXPECT_EQ(liveValues, 0);
}

TEST(KeyValueHashTab, CursorGivesKeysAndValuesInBucketOrder) {
  IntTab t(10);  // 17 buckets
  // 35, 1 and 18 leave remainder 1 and come out sorted; 2 follows from the next bucket.
  for (int32_t k : {35, 1, 18, 2}) t.add(k, Counted(k * 10));
  std::vector<std::pair<int32_t, int>> seen;
  for (IntTabCursor c(&t); c; c.next()) {
    seen.push_back({c.key(), c.value().v});
    c.value().v = 0;
  }
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int>>{{1, 10}, {18, 180}, {35, 350}, {2, 20}}));
  EXPECT_EQ(t.find(35)->v, 0) << "value() is the stored value";
}
