#include "engine/grouptable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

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

TEST(GroupTable, ChargesAgainstItsBound) {
  GroupTable t(100);
  EXPECT_TRUE(t.charge(60));
  EXPECT_TRUE(t.charge(40));
  EXPECT_FALSE(t.charge(1));
  EXPECT_EQ(t.bytes(), 101);
}

}  // namespace
