/*
 * Checks how the memory bound is read and how the group table finds, orders, grows and counts. The
 * table tests use lastRecord as a hit counter, so a value of 2 shows that a repeated key led back
 * to the same group.
 */
#include "engine/grouptable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Zero is kept as a bound, while trailing letters, a minus sign or an overflowing count give the
// default.
TEST(GroupMemoryBound, ReadsACountOfBytesElseTheDefault) {
  struct Case {
    const char *text;  // null: unset
    int64_t bound;
  } cases[] = {
      {nullptr, kDefaultGroupMemory}, {"", kDefaultGroupMemory},     {"0", 0},
      {"4096", 4096},                 {"12x", kDefaultGroupMemory}, {"-1", kDefaultGroupMemory},
      {"99999999999999999999", kDefaultGroupMemory},
  };
  for (const Case &c : cases) {
    if (c.text == nullptr) unsetenv(kGroupMemoryVariable);
    else setenv(kGroupMemoryVariable, c.text, 1);
    EXPECT_EQ(GroupMemoryBound(), c.bound) << (c.text != nullptr ? c.text : "(unset)");
  }
  unsetenv(kGroupMemoryVariable);
}

TEST(GroupTable, FindsEachKeyOnceAndSortsByUnsignedBytes) {
  GroupTable t(1 << 20);
  bool created = false;
  // Six keys make five groups, as "b" comes twice; "\xff" would sort first if bytes were compared
  // as signed.
  for (const char *k : {"b", "\xff", "a", "b", "", "a\x01"}) {
    GroupTable::Group &g = t.find(k, &created);
    g.lastRecord += 1;
  }
  ASSERT_EQ(t.size(), 5u);
  t.sort();
  const std::string want[] = {"", "a", "a\x01", "b", "\xff"};
  for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t.at(i).key, want[i]) << i;
  EXPECT_EQ(t.find("b", &created).lastRecord, 2);
  EXPECT_FALSE(created);
}

// Past its first slots the table grows: every key is still found once,
// keys that share a prefix or differ in length apart.
TEST(GroupTable, FindsEveryKeyOnceAsItGrows) {
  GroupTable t(1 << 30);
  bool created = false;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 5000; ++i) {
      // The 4097th key takes the table from 8192 to 16384 slots, its last doubling.
      const std::string key = std::string(static_cast<size_t>(i % 13), 'k') + std::to_string(i);
      GroupTable::Group &g = t.find(key, &created);
      EXPECT_EQ(created, round == 0) << key;
      EXPECT_EQ(g.key, key);
      g.lastRecord += 1;
    }
  }
  ASSERT_EQ(t.size(), 5000u);
  t.sort();
  for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t.at(i).lastRecord, 2) << t.at(i).key;
}

TEST(GroupTable, ChargesAgainstItsBound) {
  GroupTable t(100);
  EXPECT_TRUE(t.charge(60));
  EXPECT_TRUE(t.charge(40));
  // Exactly 100 is still within the bound, and the refused byte is counted too, hence 101.
  EXPECT_FALSE(t.charge(1));
  EXPECT_EQ(t.bytes(), 101);
}

}  // namespace
