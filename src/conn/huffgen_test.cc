#include "conn/huffgen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Checks that the codes are a complete prefix code of the given lengths.
void expectCompletePrefixCode(const std::vector<int32_t> &codes, const std::vector<int32_t> &lengths) {
  double kraft = 0;
  for (size_t a = 0; a < codes.size(); ++a) {
    if (lengths[a] == 0) continue;
    kraft += 1.0 / double(1u << lengths[a]);
    for (size_t b = 0; b < codes.size(); ++b) {
      if (a == b || lengths[b] == 0 || lengths[b] < lengths[a]) continue;
      EXPECT_NE(codes[b] >> (lengths[b] - lengths[a]), codes[a]) << a << " prefixes " << b;
    }
  }
  EXPECT_DOUBLE_EQ(kraft, 1.0);
}

}  // namespace

TEST(Huffgen, CodeOfThreeLetters) {
  // The symbols of "abc": ranks 97, 98, 99, the end-of-text rank and 258.
  std::vector<int32_t> freq(259, 0), lengths(259);
  for (int s : {98, 99, 100, 257, 258}) freq[size_t(s)] = 1;
  EXPECT_EQ(huffgen(freq.data(), lengths.data(), 259), 12);
  struct Expect {
    int sym, len, code;
  } expect[] = {{98, 2, 3}, {99, 2, 2}, {100, 2, 1}, {257, 3, 1}, {258, 3, 0}};
  for (auto e : expect) {
    EXPECT_EQ(lengths[size_t(e.sym)], e.len) << e.sym;
    EXPECT_EQ(freq[size_t(e.sym)], e.code) << e.sym;
  }
  EXPECT_EQ(lengths[0], 0);
}

TEST(Huffgen, LengthsAreLimitedTo23Bits) {
  // Fibonacci frequencies make a tree as deep as there are symbols (31).
  std::vector<int32_t> freq(259, 0), lengths(259);
  int32_t a = 1, b = 1;
  for (int s = 0; s < 30; ++s) {
    freq[size_t(s)] = a;
    int32_t next = a + b;
    a = b;
    b = next;
  }
  freq[258] = 1;
  huffgen(freq.data(), lengths.data(), 259);
  int32_t longest = *std::max_element(lengths.begin(), lengths.end());
  EXPECT_LE(longest, maxCodeLength);
  EXPECT_EQ(lengths[258], longest);
  expectCompletePrefixCode(freq, lengths);
}

TEST(Huffgen, RandomFrequenciesGiveCompleteCodes) {
  for (uint32_t seed = 1; seed < 20; ++seed) {
    std::vector<int32_t> freq(259, 0), lengths(259);
    for (int s = 0; s < 258; ++s) freq[size_t(s)] = int32_t((seed * 2654435761u >> (s % 13)) % (seed * 7 + 1));
    freq[258] = 1;
    freq[257] = 1;
    huffgen(freq.data(), lengths.data(), 259);
    // The end-of-block symbol always has a code of the greatest length.
    EXPECT_EQ(lengths[258], *std::max_element(lengths.begin(), lengths.end()));
    expectCompletePrefixCode(freq, lengths);
  }
}

TEST(Huffgen, ShellOrdersAscendingAndKeepsTheLeastFirst) {
  std::vector<int32_t> keys = {5, 1, 1, 9, 3, 1, 7, 2, 2, 8, 1, 4};
  std::vector<int32_t> index = {1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  shell(keys.data(), index.data(), int32_t(index.size()));
  EXPECT_EQ(index[0], 1);
  for (size_t i = 1; i < index.size(); ++i) EXPECT_LE(keys[size_t(index[i - 1])], keys[size_t(index[i])]);
}

TEST(Huffgen, CanonicalStartsDemandACompleteCode) {
  struct Case {
    std::vector<int32_t> count;  // by length, 0..maxLen
    bool complete;
  } cases[] = {
      {{0, 1, 2}, true},     // 1, 2, 2
      {{0, 2}, true},        // 1, 1
      {{0, 0, 4}, true},     // 2, 2, 2, 2
      {{0, 1, 1}, false},    // odd at length 1
      {{0, 0, 3}, false},    // odd at length 2
      {{0, 4}, false},       // four one-bit codes: over-full
      {{0, 1, 4}, false},    // over-full
      {{0, 0, 2}, false},    // under-full: two codes of two bits
  };
  for (const auto &c : cases) {
    std::vector<int32_t> start(c.count.size());
    EXPECT_EQ(canonicalStarts(c.count.data(), int32_t(c.count.size()) - 1, start.data()), c.complete);
  }
}
