/*
 * Checks the table with String keys: exact matching, the null and high values as ordinary keys,
 * copying of keys, and the order in which the cursor walks. Literals given to add, find and del
 * are converted to temporary Strings, so lookups go by content and not by address.
 */
#include "hash/stringhashtab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

struct Cursorish {
  int id;
};

}  // namespace

TEST(StringHashTab, MapsTextsToValues) {
  StringHashTab<int32_t> aliases(11);
  // 11 + 5 = 16 is made odd, giving 17.
  EXPECT_EQ(aliases.modulo(), 17);
  aliases.add("sales", 3);
  aliases.add("stock", 5);
  aliases.add(String("SALES"), 9);
  ASSERT_NE(aliases.find("sales"), nullptr);
  EXPECT_EQ(*aliases.find("sales"), 3);
  EXPECT_EQ(*aliases.find("SALES"), 9) << "comparison is case-sensitive";
  EXPECT_EQ(aliases.find("sale"), nullptr);
  aliases.add("sales", 4);
  EXPECT_EQ(*aliases.find("sales"), 4);
  aliases.del("sales");
  EXPECT_EQ(aliases.find("sales"), nullptr);
  EXPECT_EQ(*aliases.find("stock"), 5);
}

TEST(StringHashTab, NullAndHighValueAreKeys) {
  StringHashTab<int32_t> t(11);
  t.add(String(), 1);
  t.add(String(static_cast<const char *>(nullptr)), 2);  // also null: replaces
  t.add(String(reinterpret_cast<const char *>(1)), 3);  // the high value
  EXPECT_EQ(*t.find(NULL_STRING), 2);
  EXPECT_EQ(*t.find(String(reinterpret_cast<const char *>(1))), 3);
  EXPECT_EQ(t.find("a"), nullptr);
}

TEST(StringHashTab, KeysAreCopiesAndPointerValuesStayTheCallers) {
  // A local object: the table stores only its address, so del frees the node and leaves this
  // alone.
  Cursorish cursor{7};
  StringHashTab<Cursorish *> cursors(23);
  String name("orders");
  cursors.add(name, &cursor);
  name += "_2";  // the table's key is unaffected
  ASSERT_NE(cursors.find("orders"), nullptr);
  EXPECT_EQ((*cursors.find("orders"))->id, 7);
  EXPECT_EQ(cursors.find(name), nullptr);
  cursors.del("orders");
  EXPECT_EQ(cursor.id, 7);
}

TEST(StringHashTab, CursorVisitsBucketsInHashOrderThenKeyOrder) {
  StringHashTab<int32_t> t(10);
  std::vector<String> keys = {"delta", "alpha", "b", "charlie", "echo", "q", "ab", "ba"};
  for (size_t i = 0; i < keys.size(); ++i) t.add(keys[i], static_cast<int32_t>(i));
  std::vector<std::pair<int32_t, String>> expected;
  for (const String &k : keys) expected.push_back({hashVal(k, t.modulo()), k});
  // The expected order is worked out without the cursor: bucket number first, then String order,
  // which is how the chains are kept.
  std::sort(expected.begin(), expected.end(),
            [](const auto &a, const auto &b) { return a.first != b.first ? a.first < b.first : cmp(a.second, b.second) < 0; });
  std::vector<std::pair<int32_t, String>> seen;
  for (StringHashTabCursor<int32_t> c(&t); c; c.next()) {
    seen.push_back({hashVal(c.key(), t.modulo()), c.key()});
    // Each value is its key's index in keys, so this shows that key and value come from the same
    // node.
    EXPECT_EQ(keys[c.value()], c.key());
  }
  // Equal sizes are asserted first, as the loop indexes both vectors.
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].first, expected[i].first) << i;
    EXPECT_EQ(seen[i].second, expected[i].second) << i;
  }
}
