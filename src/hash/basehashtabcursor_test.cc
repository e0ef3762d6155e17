/*
 * Runs the cursor over small tables of integer keys and records the order in which nodes come. The
 * tables hash by remainder, so a test can work out the bucket of each key. The cases are an empty
 * table, the full order, removal during a walk and a restart.
 */
#include "hash/basehashtabcursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

struct IntNode : HashNode {
  explicit IntNode(int32_t k) : key(k) {}
  int32_t key;
};

// Keys must not be negative: C++ gives them a negative or zero remainder, and a negative one is no
// bucket index.
int32_t byRemainder(const void *key, int32_t modulo) { return *static_cast<const int32_t *>(key) % modulo; }

int compareInts(const void *a, const void *b) {
  int32_t x = *static_cast<const int32_t *>(a), y = *static_cast<const int32_t *>(b);
  // Comparing instead of subtracting avoids overflow for keys that lie far apart.
  return (x > y) - (x < y);
}

void deleteNode(HashNode *node) { delete static_cast<IntNode *>(node); }

int32_t keyOf(const BaseHashTabCursor &c) { return static_cast<IntNode *>(c.current())->key; }

}  // namespace

TEST(BaseHashTabCursor, EmptyTableIsFinishedAtOnce) {
  BaseHashTab t(10, byRemainder, compareInts, deleteNode);
  BaseHashTabCursor c(&t);
  EXPECT_EQ(static_cast<void *>(c), nullptr);
  EXPECT_EQ(c.current(), nullptr);
}

TEST(BaseHashTabCursor, VisitsBucketsThenChainsInAscendingOrder) {
  BaseHashTab t(10, byRemainder, compareInts, deleteNode);  // 17 buckets
  std::vector<int32_t> keys = {52, 1, 35, 18, 16, 69, 0, 33, 86, 50, 17};
  for (int32_t k : keys) t.addNode(new IntNode(k));
  std::vector<std::pair<int32_t, int32_t>> expected;
  for (int32_t k : keys) expected.push_back({k % t.modulo(), k});
  // Pairs sort by bucket, then by key. With 17 buckets, 0 and 17 fall in bucket 0; 1, 18, 35, 52,
  // 69 and 86 in bucket 1; 16, 33 and 50 in bucket 16.
  std::sort(expected.begin(), expected.end());
  std::vector<std::pair<int32_t, int32_t>> seen;
  for (BaseHashTabCursor c(&t); c; c.next()) seen.push_back({keyOf(c) % t.modulo(), keyOf(c)});
  EXPECT_EQ(seen, expected);
}

TEST(BaseHashTabCursor, CurrentNodeMayBeRemovedBeforeMovingOn) {
  BaseHashTab t(1, byRemainder, compareInts, deleteNode);  // one bucket: one chain
  for (int32_t k : {1, 2, 3, 4, 5}) t.addNode(new IntNode(k));
  std::vector<int32_t> seen;
  for (BaseHashTabCursor c(&t); c; c.next()) {
    seen.push_back(keyOf(c));
    // Removing 1, 3 and 5 covers the head, the middle and the tail of the chain.
    if (keyOf(c) % 2 == 1) t.delNode(*c.current());
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  std::vector<int32_t> left;
  for (BaseHashTabCursor c(&t); c; c.next()) left.push_back(keyOf(c));
  EXPECT_EQ(left, (std::vector<int32_t>{2, 4}));
}

TEST(BaseHashTabCursor, FirstStartsOver) {
  BaseHashTab t(10, byRemainder, compareInts, deleteNode);
  for (int32_t k : {3, 4}) t.addNode(new IntNode(k));
  BaseHashTabCursor c(&t);
  c.next();
  c.next();
  EXPECT_FALSE(c);
  c.first();
  ASSERT_TRUE(c);
  EXPECT_EQ(keyOf(c), 3);
}
