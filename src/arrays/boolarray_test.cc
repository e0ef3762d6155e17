/*
 * Pins down how BoolArray behaves at its edges, mostly with dims that are not multiples of 32, so
 * that the last word is partly used and its spare bits could leak into a result. Single bits are
 * written through the Bit proxy that the non-const operator[] returns, and whole arrays are
 * compared as vectors of ints. The word-wise operations are checked against arrays of other
 * lengths, and resizing is checked in both directions.
 */
#include "arrays/boolarray.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The const reference selects the operator[] that returns a plain int, so each entry is exactly 0
// or 1.
std::vector<int> bitsOf(const BoolArray &a) {
  std::vector<int> bits;
  for (int32_t i = 0; i < a.dim(); ++i) bits.push_back(a[i]);
  return bits;
}

}  // namespace

TEST(BoolArray, ReadsAndWritesWithinTheDimOnly) {
  BoolArray a(40);
  EXPECT_EQ(a.dim(), 40);
  EXPECT_FALSE(a.any());
  // The assignment yields the value given, 5, but only one bit is stored; a later read gives 1.
  EXPECT_EQ(a[39] = 5, 5);
  EXPECT_NE(a[39], 0);
  EXPECT_EQ(a[40] = 1, 0) << "a write outside the array is ignored";
  EXPECT_EQ(a[40], 0);
  EXPECT_EQ(a[-1] = 1, 0);
  EXPECT_EQ(a[-1], 0);
  EXPECT_EQ(a[39] = 0, 0);
  EXPECT_EQ(a[39], 0);
  EXPECT_FALSE(a.any());
}

TEST(BoolArray, NegativeSizeCountsAsZero) {
  BoolArray a(-5);
  EXPECT_EQ(a.dim(), 0);
  EXPECT_EQ(a[0] = 1, 0);
  EXPECT_FALSE(a.any());
  // With dim 0 there is no storage at all, so setAll must return before it touches the words.
  a.setAll(true);
  EXPECT_FALSE(a.any());
  EXPECT_EQ(a.realloc(-3), 0);
  EXPECT_EQ(a.dim(), 0);
}

TEST(BoolArray, SeveralElementsInOneExpression) {
  BoolArray a(8);
  a[1] = 1;
  a[2] = 1;
  a[0] = a[1] && a[2];
  // Slot to slot assignment goes through Bit's own operator=, which reads the right-hand bit and
  // stores it in the array instead of re-pointing the proxy.
  a[3] = a[1];
  a[4] = a[5];
  EXPECT_EQ(bitsOf(a), (std::vector<int>{1, 1, 1, 1, 0, 0, 0, 0}));
  EXPECT_TRUE(a[1] == a[2]);
  EXPECT_FALSE(a[1] == a[5]);
}

TEST(BoolArray, SetAllKeepsBitsBeyondTheDimClear) {
  BoolArray all(35);
  all.setAll(true);
  for (int32_t i = 0; i < 35; ++i) EXPECT_EQ(all[i], 1) << i;
  // Bits 35..63 lie in all's last word; they must not count as set.
  BoolArray longer(64);
  longer[40] = 1;
  EXPECT_FALSE(all.intersects(longer));
  EXPECT_FALSE(longer.intersects(all));
  all.setAll(false);
  EXPECT_FALSE(all.any());
  // Growing after setAll brings in clear bits only.
  all.setAll(true);
  // 35 and 64 bits both take two words, so realloc keeps the same storage. Bits 35..63 are clear
  // only because setAll masked the last word down to its low 3 bits.
  ASSERT_EQ(all.realloc(64), 0);
  EXPECT_EQ(all[34], 1);
  for (int32_t i = 35; i < 64; ++i) EXPECT_EQ(all[i], 0) << i;
}

TEST(BoolArray, ReallocKeepsBitsAndClearsNewOnes) {
  BoolArray a(70);
  a.setAll(true);
  // Shrinking from 70 to 33 keeps two of three words, and the second still holds bits 32..63 set.
  // Only bit 32 may survive the masking, or growing to 100 would bring back bits 33..63.
  ASSERT_EQ(a.realloc(33), 0);
  EXPECT_EQ(a.dim(), 33);
  ASSERT_EQ(a.realloc(100), 0);
  for (int32_t i = 0; i < 100; ++i) EXPECT_EQ(a[i], i < 33 ? 1 : 0) << i;
  ASSERT_EQ(a.realloc(0), 0);
  EXPECT_FALSE(a.any());
  ASSERT_EQ(a.realloc(10), 0);
  EXPECT_FALSE(a.any());
}

TEST(BoolArray, AndCombinesTheSharedBitsOnly) {
  struct Case {
    const char *what;
    int32_t dimA, dimB;
    std::vector<int32_t> setA, setB, expected;
  } cases[] = {
      {"equal sizes", 40, 40, {1, 5, 39}, {5, 39, 2}, {5, 39}},
      {"longer this keeps its later bits", 40, 35, {3, 34, 35, 39}, {3}, {3, 35, 39}},
      {"later bits in whole later words", 70, 10, {2, 33, 69}, {2}, {2, 33, 69}},
      {"shorter this", 10, 40, {1, 9}, {9, 20}, {9}},
      {"empty other", 8, 0, {0, 7}, {}, {0, 7}},
  };
  // Both forms must agree: & works on a copy and leaves a alone, so a &= b can start from the same
  // bits. With dims 40 and 35, the second word is ANDed in its low 3 bits only: bit 34 is cleared,
  // while 35 and 39 stay.
  for (const Case &c : cases) {
    BoolArray a(c.dimA), b(c.dimB);
    for (int32_t i : c.setA) a[i] = 1;
    for (int32_t i : c.setB) b[i] = 1;
    std::vector<int> expected(c.dimA, 0);
    for (int32_t i : c.expected) expected[i] = 1;
    BoolArray combined = a & b;
    EXPECT_EQ(bitsOf(combined), expected) << c.what;
    EXPECT_EQ(combined.dim(), c.dimA) << c.what;
    a &= b;
    EXPECT_EQ(bitsOf(a), expected) << c.what;
  }
}

TEST(BoolArray, AnyAndIntersects) {
  BoolArray a(40), b(100);
  EXPECT_FALSE(a.intersects(b));
  a[33] = 1;
  EXPECT_TRUE(a.any());
  b[34] = 1;
  b[99] = 1;
  // Bits 33 and 34 share a word without overlapping, and bit 99 lies in a word that a does not
  // have.
  EXPECT_FALSE(a.intersects(b));
  b[33] = 1;
  EXPECT_TRUE(a.intersects(b));
  EXPECT_TRUE(b.intersects(a));
}

TEST(BoolArray, CopiesAreIndependent) {
  BoolArray a(40);
  a[3] = 1;
  BoolArray b(a);
  BoolArray c(1);
  c = a;
  a[3] = 0;
  EXPECT_EQ(b[3], 1);
  EXPECT_EQ(c[3], 1);
  EXPECT_EQ(c.dim(), 40);
  c = c;
  EXPECT_EQ(c[3], 1);
  BoolArray empty(0);
  c = empty;
  EXPECT_EQ(c.dim(), 0);
}

// Rounding INT32_MAX up to whole words passes the int32_t range, so the word count is computed in
// 64 bits: 67108864 words, or 256 MiB. The last index, 2147483646, is bit 30 of the final word.
TEST(BoolArray, LargestSize) {
  BoolArray a(INT32_MAX);
  EXPECT_EQ(a.dim(), INT32_MAX);
  a[INT32_MAX - 1] = 1;
  EXPECT_EQ(a[INT32_MAX - 1], 1);
  EXPECT_EQ(a[INT32_MAX - 2], 0);
}
