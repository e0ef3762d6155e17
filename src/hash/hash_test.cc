/*
 * Tests the untyped table with int keys and with hash functions that choose the bucket outright,
 * so that chain order, replacement and the bucket check can be provoked at will. The callbacks
 * record in globals what the table does: the values of deleted nodes, the addresses hashed and the
 * number of comparisons. The fixture clears these before each of its tests, and chainKeys reads a
 * chain without searching it.
 */
#include "hash/hash.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A node with an int key, the way typed nodes lay out: key right after the
// link, then the value.
struct IntNode : HashNode {
  IntNode(int32_t k, int32_t v) : key(k), value(v) {}
  int32_t key;
  int32_t value;
};

std::vector<int32_t> deletedValues;
int comparisons = 0;
std::vector<const void *> hashedKeys;

int32_t byRemainder(const void *key, int32_t modulo) {
  hashedKeys.push_back(key);
  return *static_cast<const int32_t *>(key) % modulo;
}
int32_t allInBucketZero(const void *, int32_t) { return 0; }
int32_t outsideTheBuckets(const void *, int32_t modulo) { return modulo; }
int32_t negative(const void *, int32_t) { return -1; }

int compareInts(const void *a, const void *b) {
  ++comparisons;
  int32_t x = *static_cast<const int32_t *>(a), y = *static_cast<const int32_t *>(b);
  return (x > y) - (x < y);
}

void deleteNode(HashNode *node) {
  // The value is noted while the node still exists. The cast in the delete matters, as HashNode
  // has no virtual destructor.
  deletedValues.push_back(static_cast<IntNode *>(node)->value);
  delete static_cast<IntNode *>(node);
}

std::vector<int32_t> chainKeys(const BaseHashTab &t, int32_t bucket) {
  std::vector<int32_t> keys;
  for (HashNode *n = t.bucket(bucket); n != nullptr; n = n->next) keys.push_back(static_cast<IntNode *>(n)->key);
  return keys;
}

class BaseHashTabTest : public testing::Test {
 protected:
  void SetUp() override {
    deletedValues.clear();
    hashedKeys.clear();
    comparisons = 0;
  }
};

}  // namespace

TEST(BaseHashTab, BucketCounts) {
  struct Case {
    int32_t n, modulo;
  } cases[] = {{10, 17}, {100, 151}, {20, 31}, {1, 1}, {0, 1}, {-5, 1},
                 // 3, 5, 7 and 9 are each divisible by 3, 5 or 7.
                 {2, 11},      {11, 17},  {23, 37}, {31, 47}};
  for (const Case &c : cases) {
    // n = 10 gives 10 + 5 = 15, which 3 divides, so 17; n = 23 gives 23 + 11 = 34, made 35, then
    // 37.
    BaseHashTab t(c.n, byRemainder, compareInts, deleteNode);
    EXPECT_EQ(t.modulo(), c.modulo) << "n = " << c.n;
    for (int32_t i = 0; i < t.modulo(); ++i) EXPECT_EQ(t.bucket(i), nullptr);
  }
}

TEST_F(BaseHashTabTest, AddFindAndDel) {
  {
    BaseHashTab t(10, byRemainder, compareInts, deleteNode);
    // With 17 buckets 3, 20, 37 and 54 all leave remainder 3 and share a chain, while 5 is alone
    // in its bucket.
    for (int32_t k : {3, 20, 37, 54, 5}) t.addNode(new IntNode(k, k * 10));
    for (int32_t k : {3, 20, 37, 54, 5}) {
      auto *n = static_cast<IntNode *>(t.findNode(&k));
      ASSERT_NE(n, nullptr) << k;
      EXPECT_EQ(n->value, k * 10);
    }
    // 71 = 4 * 17 + 3 belongs to the same chain, above every key there, so the search runs off its
    // end.
    int32_t missing = 71;
    EXPECT_EQ(t.findNode(&missing), nullptr);
    IntNode probe(37, 0);
    t.delNode(probe);
    EXPECT_EQ(deletedValues, (std::vector<int32_t>{370}));
    EXPECT_EQ(t.findNode(&probe.key), nullptr);
    EXPECT_EQ(chainKeys(t, 3), (std::vector<int32_t>{3, 20, 54}));
    IntNode absent(88, 0);
    t.delNode(absent);
    EXPECT_EQ(deletedValues.size(), 1u);
  }
  // The destructor hands every remaining node to the delete function.
  EXPECT_EQ(deletedValues.size(), 5u);
}

TEST_F(BaseHashTabTest, EqualKeyReplacesNodeInPlace) {
  // A size of 1 gives 1 + 0 = 1 bucket.
  BaseHashTab t(1, allInBucketZero, compareInts, deleteNode);
  for (int32_t k : {10, 20, 30}) t.addNode(new IntNode(k, k));
  auto *replacement = new IntNode(20, 99);
  t.addNode(replacement);
  // The old node, with value 20, is the one disposed of; the new one holds 99.
  EXPECT_EQ(deletedValues, (std::vector<int32_t>{20}));
  EXPECT_EQ(chainKeys(t, 0), (std::vector<int32_t>{10, 20, 30}));
  int32_t key = 20;
  EXPECT_EQ(t.findNode(&key), replacement);
  // Replacing the first and the last node of a chain.
  t.addNode(new IntNode(10, 98));
  t.addNode(new IntNode(30, 97));
  EXPECT_EQ(chainKeys(t, 0), (std::vector<int32_t>{10, 20, 30}));
  EXPECT_EQ(deletedValues, (std::vector<int32_t>{20, 10, 30}));
}

TEST_F(BaseHashTabTest, ChainsStayInKeyOrder) {
  BaseHashTab t(1, allInBucketZero, compareInts, deleteNode);
  for (int32_t k : {40, 10, 30, 50, 20, 5, 45}) t.addNode(new IntNode(k, k));
  EXPECT_EQ(chainKeys(t, 0), (std::vector<int32_t>{5, 10, 20, 30, 40, 45, 50}));
  // The probes may live on the stack: delNode hands the node it found to the delete function, not
  // the probe.
  IntNode first(5, 0), middle(30, 0), last(50, 0);
  t.delNode(first);
  t.delNode(middle);
  t.delNode(last);
  EXPECT_EQ(chainKeys(t, 0), (std::vector<int32_t>{10, 20, 40, 45}));
}

TEST_F(BaseHashTabTest, FailedSearchStopsAtFirstLargerKey) {
  BaseHashTab t(1, allInBucketZero, compareInts, deleteNode);
  for (int32_t k : {10, 20, 30, 40, 50}) t.addNode(new IntNode(k, k));
  comparisons = 0;
  int32_t key = 15;
  EXPECT_EQ(t.findNode(&key), nullptr);
  EXPECT_EQ(comparisons, 2) << "10 is below, 20 ends the walk";
}

TEST_F(BaseHashTabTest, HashAndCompareGetTheKeyAfterTheLink) {
  BaseHashTab t(10, byRemainder, compareInts, deleteNode);
  auto *node = new IntNode(7, 70);
  t.addNode(node);
  // One add hashes once, since a single seek finds both an equal key and the place to insert.
  ASSERT_EQ(hashedKeys.size(), 1u);
  EXPECT_EQ(hashedKeys[0], &node->key);
  IntNode probe(7, 0);
  t.delNode(probe);
  EXPECT_EQ(hashedKeys.back(), &probe.key);
}

TEST_F(BaseHashTabTest, BadBucketNumberStops) {
  int32_t key = 1;
  IntNode probe(1, 0);
  const char *message = "Assertion failed \\(hash_value >= 0 && hash_value < modulo\\)\\.\nhash/hash:";
  // One result is the first number past the last bucket, the other is below zero, so both halves
  // of the assertion are tried.
  for (auto hash : {outsideTheBuckets, negative}) {
    BaseHashTab t(10, hash, compareInts, deleteNode);
    // A death test runs its statement in a child process, so the parent's table stays empty.
    EXPECT_DEATH(t.addNode(new IntNode(1, 1)), message);
    EXPECT_DEATH(t.findNode(&key), message);
    EXPECT_DEATH(t.delNode(probe), message);
  }
}
