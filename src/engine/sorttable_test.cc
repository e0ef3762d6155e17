#include "engine/sorttable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(SortMemoryBound, ReadsACountOfBytesElseTheDefault) {
  struct Case {
    const char *text;  // null: unset
    int64_t bound;
  } cases[] = {
      {nullptr, kDefaultSortMemory}, {"", kDefaultSortMemory}, {"0", 0}, {"4096", 4096}, {"12x", kDefaultSortMemory},
  };
  for (const Case &c : cases) {
    if (c.text == nullptr) unsetenv(kSortMemoryVariable);
    else setenv(kSortMemoryVariable, c.text, 1);
    EXPECT_EQ(SortMemoryBound(), c.bound) << (c.text != nullptr ? c.text : "(unset)");
  }
  unsetenv(kSortMemoryVariable);
}

// Keys compare as unsigned bytes; equal keys keep the order the rows came
// in, across the chunks the rows are held in.
TEST(SortTable, SortsByUnsignedBytesEqualKeysInArrivalOrder) {
  SortTable t(2, 4, int64_t{1} << 30);
  const int rows = 10000;
  for (int i = 0; i < rows; ++i) {
    const unsigned char k = static_cast<unsigned char>(i % 3 == 0 ? 0xff : i % 3 == 1 ? 0x01 : 0x80);
    const std::string key{static_cast<char>(k), '\0'};
    const int32_t row = i;
    ASSERT_TRUE(t.add(key, reinterpret_cast<const char *>(&row)));
  }
  ASSERT_EQ(t.size(), static_cast<size_t>(rows));
  t.sort();
  int last = -1, group = 0;
  const int firsts[] = {1, 2, 0};  // 0x01, then 0x80, then 0xff
  for (size_t n = 0; n < t.size(); ++n) {
    int32_t row = 0;
    std::memcpy(&row, t.row(n), sizeof row);
    if (last >= 0 && row < last) ++group;
    ASSERT_LT(group, 3);
    if (last < 0 || row < last) EXPECT_EQ(row, firsts[group]) << n;
    else EXPECT_EQ(row, last + 3) << n;
    last = row;
  }
  EXPECT_EQ(group, 2);
}

TEST(SortTable, ChargesItsRowsAgainstItsBound) {
  // A row of 2 + 6 bytes and its place in the order.
  const int64_t perRow = 8 + 4;
  SortTable t(2, 6, 3 * perRow);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(t.add("ab", "abcdef"));
  EXPECT_FALSE(t.add("ab", "abcdef"));
  EXPECT_EQ(t.size(), 4u);
  EXPECT_EQ(t.bytes(), 4 * perRow);
}

}  // namespace
