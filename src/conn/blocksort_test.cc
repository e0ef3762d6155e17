#include "conn/blocksort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// The order by definition: compare s[p], s[p-1], ... with zeros before
// position 1; equal contexts (all zero) by ascending position.
std::vector<int32_t> naiveOrder(const std::vector<uint8_t> &s, int32_t n) {
  auto at = [&](int32_t i) { return i >= 1 ? s[size_t(i)] : 0; };
  std::vector<int32_t> order;
  for (int32_t p = 1; p <= n; ++p) order.push_back(p);
  std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    for (int32_t i = 0; i < std::max(a, b); ++i)
      if (at(a - i) != at(b - i)) return at(a - i) < at(b - i);
    return a < b;
  });
  order.insert(order.begin(), 0);
  return order;
}

std::vector<int32_t> fastOrder(const std::vector<uint8_t> &s, int32_t n) {
  std::vector<int32_t> order(size_t(n) + 1);
  std::vector<int32_t> scratch(size_t(blockSortScratchWords(n)));
  blockSort(s.data(), n, order.data(), scratch.data());
  return order;
}

std::vector<uint8_t> block(const std::string &text) {
  std::vector<uint8_t> s(1, 0);
  s.insert(s.end(), text.begin(), text.end());
  return s;
}

}  // namespace

TEST(BlockSort, MatchesTheContextOrder) {
  std::mt19937 gen(5);
  std::vector<std::string> blocks = {"", "a", "abc", "cba", std::string(50, '\0'),
                                     std::string(3, '\0') + "ab" + std::string(4, '\0') + "a",
                                     "\xff\x80\x7f\x01\x00\xff"};
  std::string ab, aaab, fib = "a", fibPrev = "b";
  for (int i = 0; i < 300; ++i) ab += "ab";
  for (int i = 0; i < 150; ++i) aaab += "aaab";
  while (fib.size() < 700) {
    std::string next = fib + fibPrev;
    fibPrev = fib;
    fib = next;
  }
  blocks.push_back(ab);
  blocks.push_back(aaab);
  blocks.push_back(fib);
  for (int alphabet : {2, 3, 256}) {
    for (int round = 0; round < 5; ++round) {
      std::string r(size_t(gen() % 800), '\0');
      for (auto &c : r) c = char(gen() % alphabet);
      blocks.push_back(r);
    }
  }
  for (const auto &text : blocks) {
    auto s = block(text);
    int32_t n = int32_t(text.size());
    ASSERT_EQ(fastOrder(s, n), naiveOrder(s, n)) << "size " << n;
  }
}

// Periodic data is the worst case of a plain context quicksort; prefix
// doubling keeps it to a few rounds of sorting.
TEST(BlockSort, PeriodicBlockOfFullSize) {
  std::string text;
  while (text.size() < 200000) text += "xyz";
  auto s = block(text);
  auto order = fastOrder(s, int32_t(text.size()));
  // Positions with the same last symbols sort by their distance from the start.
  EXPECT_EQ(order[0], 0);
  EXPECT_EQ(order[1], 1);  // "x" then zeros: the smallest context
  EXPECT_EQ(order[2], 4);
}
