#include "conn/runprecode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conn/xstream.h"

namespace {

struct Block {
  std::string symbols;
  bool ended;
  int32_t position;  // of the input stream afterwards
};

Block precode(const std::string &input, int32_t capacity = 1000) {
  X_Stream in(int32_t(input.size()), const_cast<char *>(input.data()), int32_t(input.size()));
  std::vector<uint8_t> s(static_cast<size_t>(capacity));
  bool ended = false;
  int32_t n = precodeBlock(in, s.data(), capacity, ended);
  return {std::string(s.begin() + 1, s.begin() + 1 + n), ended, in.position()};
}

}  // namespace

// With c = 'a': c ^ 1 = '`', c ^ 2 = 'c'.
TEST(RunPrecode, RunForms) {
  struct Case {
    const char *input;
    const char *symbols;
  } cases[] = {
      {"aa", "aac"},             // no further copies, input ended: terminator
      {"aaa", "aaac"},           // n = 1: digit 1
      {"aaaa", "aa`c"},          // n = 2: digit 2
      {"aaaaa", "aaaac"},        // n = 3: digits 1, 1
      {"aaaaaaa", "aaa`c"},      // n = 5: digits 1, 2
      {"aa`", "aac`"},           // ended by c ^ 1: terminator first
      {"aac", "aacc"},           // ended by c ^ 2: terminator first
      {"aab", "aab"},            // ended by another byte: no terminator
      {"aabb", "aabb`"},         // the ending byte starts the next pair
      {"abab", "abab"},          // no pairs
      {"aaab", "aaab"},
  };
  for (const auto &c : cases) {
    Block b = precode(c.input);
    EXPECT_EQ(b.symbols, c.symbols) << c.input;
    EXPECT_TRUE(b.ended);
  }
}

TEST(RunPrecode, BlockEndsAtCapacityMinus50WithRunFinished) {
  // 48 bytes without pairs, then a pair at symbols 49 and 50 whose run of
  // 1000 copies is finished in the block, with the byte that ends it.
  std::string head;
  for (int i = 0; i < 48; ++i) head += char('A' + i % 2);
  std::string input = head + std::string(1002, 'a') + "b" + "zz";
  Block b = precode(input, 100);
  EXPECT_FALSE(b.ended);
  ASSERT_EQ(b.symbols.size(), 48u + 2 + 9 + 1);  // 1000 has 9 bijective digits
  EXPECT_EQ(b.symbols.back(), 'b');
  EXPECT_EQ(b.position, int32_t(input.size()) - 2);  // "zz" is left for the next block

  // A fresh byte read at capacity - 50 symbols is put back.
  std::string plain(60, '\0');
  for (int i = 0; i < 60; ++i) plain[size_t(i)] = char(i);
  Block full = precode(plain, 100);
  EXPECT_EQ(full.symbols.size(), 50u);
  EXPECT_EQ(full.position, 50);
  EXPECT_FALSE(full.ended);
}
