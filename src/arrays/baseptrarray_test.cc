#include "arrays/baseptrarray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

int values[8] = {0, 10, 20, 30, 40, 50, 60, 70};

// Orders the ints that two slot addresses (or a key address and a slot
// address) point at.
int compareInts(const void *a, const void *b) {
  int x = **static_cast<const int *const *>(a);
  int y = **static_cast<const int *const *>(b);
  return (x > y) - (x < y);
}

std::vector<const void *> contents(const BasePtrArray &a) {
  return std::vector<const void *>(a.slots(), a.slots() + a.dim());
}

}  // namespace

TEST(BasePtrArray, GrowsInBlocks) {
  BasePtrArray a(0, 4);
  EXPECT_EQ(a.capacity(), 0);
  EXPECT_EQ(a.slots(), nullptr);
  EXPECT_EQ(a.add(&values[1]), 0);
  EXPECT_EQ(a.dim(), 1);
  EXPECT_EQ(a.capacity(), 4);
  void **storage = a.slots();
  for (int i = 2; i <= 4; ++i) EXPECT_EQ(a.add(&values[i]), i - 1);
  EXPECT_EQ(a.slots(), storage) << "adds within the block must not reallocate";
  EXPECT_EQ(a.add(&values[5]), 4);
  EXPECT_EQ(a.capacity(), 8);
  EXPECT_EQ(contents(a), (std::vector<const void *>{&values[1], &values[2], &values[3], &values[4], &values[5]}));
  for (int32_t i = a.dim(); i < a.capacity(); ++i) EXPECT_EQ(a.slots()[i], nullptr);
}

TEST(BasePtrArray, ConstructorGivesNullSlots) {
  BasePtrArray a(5, 4);
  EXPECT_EQ(a.dim(), 5);
  EXPECT_EQ(a.capacity(), 8);
  EXPECT_EQ(a.nextFree(), 0);
  for (int32_t i = 0; i < 5; ++i) EXPECT_FALSE(a.isValid(i));
}

TEST(BasePtrArray, ReAllocKeepsLeadingSlotsAndNullsTheRest) {
  BasePtrArray a(0, 4);
  for (int i = 1; i <= 6; ++i) a.add(&values[i]);
  // Shrinking within the same block: the cut slots become NULL, so growing
  // again does not bring them back.
  EXPECT_EQ(a.reAlloc(5), 0);
  EXPECT_EQ(a.capacity(), 8);
  EXPECT_EQ(a.reAlloc(6), 0);
  EXPECT_EQ(a.slots()[5], nullptr);
  // Shrinking to a smaller block, then growing to a larger one.
  EXPECT_EQ(a.reAlloc(2), 0);
  EXPECT_EQ(a.capacity(), 4);
  EXPECT_EQ(a.reAlloc(9), 0);
  EXPECT_EQ(a.capacity(), 12);
  EXPECT_EQ(contents(a), (std::vector<const void *>{&values[1], &values[2], nullptr, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr}));
  EXPECT_EQ(a.reAlloc(0), 0);
  EXPECT_EQ(a.slots(), nullptr);
  EXPECT_EQ(a.capacity(), 0);
}

TEST(BasePtrArray, RefusedGrowthLeavesArrayUnchanged) {
  BasePtrArray a(3, 4);
  a.add(&values[1]);
  EXPECT_EQ(a.reAlloc(-1), -1);
  EXPECT_EQ(a.dim(), 3);
  EXPECT_EQ(a.slots()[0], &values[1]);
}

TEST(BasePtrArray, CapacityNeverPassesTheLargestCount) {
  struct Case {
    int32_t n, block, capacity;
  } cases[] = {
      {0, 4, 0},
      {1, 4, 4},
      {4, 4, 4},
      {5, 4, 8},
      {INT32_MAX - 5, 32, INT32_MAX},
      {INT32_MAX, 32, INT32_MAX},
      {INT32_MAX, INT32_MAX, INT32_MAX},
      {1, INT32_MAX, INT32_MAX},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(BasePtrArray::capacityFor(c.n, c.block), c.capacity) << c.n << " in blocks of " << c.block;
  }
}

TEST(BasePtrArray, HolesAreFilledBeforeGrowing) {
  BasePtrArray a(0, 4);
  EXPECT_EQ(a.nextFree(), 0);
  a.add(&values[1]);
  a.add(&values[2]);
  a.add(&values[3]);
  EXPECT_EQ(a.nextFree(), 3);
  EXPECT_EQ(a.del(static_cast<const void *>(&values[2])), 1);
  EXPECT_EQ(a.dim(), 3);
  EXPECT_FALSE(a.isValid(1));
  EXPECT_TRUE(a.isInRange(1));
  EXPECT_EQ(a.nextFree(), 1);
  EXPECT_EQ(a.add(&values[7]), 1);
  EXPECT_EQ(a.dim(), 3);
  EXPECT_EQ(a.del(static_cast<const void *>(&values[5])), -1);
  a.clear();
  EXPECT_EQ(a.dim(), 3);
  EXPECT_EQ(a.nextFree(), 0);
  EXPECT_EQ(a.find(&values[1]), -1);
}

TEST(BasePtrArray, FindGivesFirstIndexOfPointer) {
  BasePtrArray a(0, 4);
  a.add(&values[1]);
  a.add(&values[2]);
  a.add(&values[1]);
  EXPECT_EQ(a.find(&values[1]), 0);
  EXPECT_EQ(a.find(&values[2]), 1);
  EXPECT_EQ(a.find(&values[3]), -1);
}

TEST(BasePtrArray, InsAndDelAtEveryPosition) {
  for (int32_t at = 0; at <= 3; ++at) {
    BasePtrArray a(0, 2);
    for (int i = 1; i <= 3; ++i) a.add(&values[i]);
    std::vector<const void *> expected = contents(a);
    EXPECT_EQ(a.ins(at, &values[7]), 0);
    expected.insert(expected.begin() + at, &values[7]);
    EXPECT_EQ(contents(a), expected) << "ins at " << at;
    a.del(at);
    expected.erase(expected.begin() + at);
    EXPECT_EQ(contents(a), expected) << "del at " << at;
    EXPECT_EQ(a.capacity(), 4);
  }
}

TEST(BasePtrArray, InsAndDelOutsideTheSlotsStop) {
  BasePtrArray a(0, 4);
  a.add(&values[1]);
  EXPECT_DEATH(a.ins(2, &values[2]), "Assertion failed.*arrays/baseptrarray:");
  EXPECT_DEATH(a.ins(-1, &values[2]), "Assertion failed.*arrays/baseptrarray:");
  EXPECT_DEATH(a.del(1), "Assertion failed.*arrays/baseptrarray:");
  EXPECT_DEATH(a.del(-1), "Assertion failed.*arrays/baseptrarray:");
}

TEST(BasePtrArray, ElemTestGivesSlotOrReportsOutOfBounds) {
  BasePtrArray a(3, 4);
  EXPECT_EQ(a.elemTest(0), a.slots());
  EXPECT_EQ(a.elemTest(2), a.slots() + 2);
  EXPECT_DEATH(a.elemTest(3), "Index 3 is out of bounds \\(0 - 3\\)\\.");
  EXPECT_DEATH(a.elemTest(-1), "Index -1 is out of bounds \\(0 - 3\\)\\.");
  BasePtrArray empty(0, 4);
  EXPECT_DEATH(empty.elemTest(0), "Index 0 is out of bounds \\(0 - 0\\)\\.");
}

TEST(BasePtrArray, BinaryFindAtEveryPosition) {
  BasePtrArray a(0, 4);
  for (int i = 1; i <= 3; ++i) a.add(&values[i]);  // 10, 20, 30
  struct Case {
    int key, result;
  } cases[] = {{5, -1}, {10, 0}, {15, -2}, {20, 1}, {25, -3}, {30, 2}, {35, -4}};
  for (const Case &c : cases) {
    const int *key = &c.key;
    EXPECT_EQ(a.find(key, compareInts), c.result) << "key " << c.key;
  }
}

TEST(BasePtrArray, BinaryFindWithoutStorage) {
  BasePtrArray a(0, 4);
  int key = 10;
  EXPECT_EQ(a.find(&key, compareInts), -1);
}

TEST(BasePtrArray, SortedInsertionThroughFind) {
  // Every array size from 0 to 40 and every insertion position: the index
  // that find() gives for a missing key keeps the array sorted.
  std::vector<int> keys;
  for (int i = 0; i < 40; ++i) keys.push_back((i * 17) % 40 * 2);
  BasePtrArray a(0, 8);
  for (const int &k : keys) {
    const int *key = &k;
    int32_t found = a.find(key, compareInts);
    ASSERT_LT(found, 0) << k;
    ASSERT_EQ(a.ins(-found - 1, &k), 0);
  }
  std::vector<int> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  for (int32_t i = 0; i < a.dim(); ++i) {
    EXPECT_EQ(*static_cast<const int *>(a.slots()[i]), sorted[i]);
    int present = sorted[i], missing = sorted[i] + 1;
    const int *key = &present;
    EXPECT_EQ(a.find(key, compareInts), i);
    key = &missing;
    EXPECT_EQ(a.find(key, compareInts), -(i + 1) - 1);
  }
}

TEST(BasePtrArray, SortUsesTheFindComparison) {
  BasePtrArray a(0, 4);
  int order[] = {5, 2, 7, 1, 3, 6, 4};
  for (int i : order) a.add(&values[i]);
  a.sort(compareInts);
  for (int32_t i = 0; i < a.dim(); ++i) EXPECT_EQ(a.slots()[i], &values[i + 1]);
  const int *key = &values[6];
  EXPECT_EQ(a.find(key, compareInts), 5);
}
