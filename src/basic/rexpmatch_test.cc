/*
 * Runs a table of patterns, texts and flags through the matcher, then the null cases. The rows
 * cover whole-text matching with backtracking, case folding, and searching with and without
 * anchors.
 */
#include "basic/rexpmatch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CRexpMatch, Table) {
  struct Case {
    const char *pattern, *text;
    int32_t flags;
    int want;
  } cases[] = {
      {"a*c", "abbbc", 0, 1},
      {"a?c", "abbc", 0, 0},
      {"a??c", "abbc", 0, 1},
      {"a..c", "abbc", 0, 1},
      {"a*c", "acbc", 0, 1},   // the first 'c' is not the end: backtrack
      {"*c", "acbc", 0, 1},
      {"*", "", 0, 1},
      {"", "", 0, 1},
      {"", "a", 0, 0},
      {"abc", "ab", 0, 0},
      {"a*b*c", "axbxxbyc", 0, 1},
      {"a*b*c", "axbxxbyd", 0, 0},
      {"ABC", "abc", 0, 0},
      {"ABC", "abc", REXP_IGNORE_CASE, 1},
      {"bb", "abbc", REXP_SEARCH, 1},
      {"^bb", "abbc", REXP_SEARCH, 0},
      {"^ab", "abbc", REXP_SEARCH, 1},
      {"bc$", "abbc", REXP_SEARCH, 1},
      {"bb$", "abbc", REXP_SEARCH, 0},
      {"^abbc$", "abbc", REXP_SEARCH, 1},
      {"b*d", "abbc", REXP_SEARCH, 0},
      {"^bb", "^bb", 0, 1},     // anchors are plain characters without search
  };
  for (const Case &c : cases) {
    // The matcher takes a pattern it could write to, so each row passes a copy, which is compared
    // with the original afterwards.
    std::string pattern(c.pattern);
    EXPECT_EQ(RexpMatch(pattern.data(), c.text, c.flags), c.want)
        << c.pattern << " on " << c.text << " flags " << c.flags;
    EXPECT_EQ(pattern, c.pattern);
  }
}

// A null text behaves as an empty one: the star matches it, and a null pattern matches the empty
// text but not "a".
TEST(CRexpMatch, NullTexts) {
  char star[] = "*";
  EXPECT_EQ(RexpMatch(star, nullptr, 0), 1);
  EXPECT_EQ(RexpMatch(nullptr, "", 0), 1);
  EXPECT_EQ(RexpMatch(nullptr, "a", 0), 0);
}

}  // namespace
