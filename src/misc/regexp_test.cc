/*
 * Runs patterns through compile, search, match and expand and checks the outcome, mostly from
 * tables whose rows pair an input with the result wanted. Most loops build a new RegExp per row,
 * so no match state passes from one row to the next. Within a row the order counts: expand and
 * length report on the last search, so they are read after it. Other tests keep one object on
 * purpose, to show what a second search, an assignment or a failure leaves behind.
 */
#include "misc/regexp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Copies by length, not up to a NUL. A null String comes out as an empty std::string, so where
// null and empty must be told apart the tests call isNull() instead.
std::string text(const String &s) { return s ? std::string(toCharPtr(s), s.length()) : std::string(); }

// An empty found fits both a failed search and an empty match; want tells them apart. The group is
// also empty when the pattern has no group at all.
struct SearchCase {
  const char *pattern;
  const char *subject;
  int32_t from;
  int32_t want;       // position, or -1
  const char *found;  // the match ("&")
  const char *group;  // the first group ("\1")
};

// The row "\(a*\)b\1" on "aaba" shows backtracking before the start moves on. At 0 the group takes
// "aa" and b matches, but \1 then needs "aa" and one a is left; a shorter group meets a where b is
// due. At 1 the group is "a", giving "aba".
TEST(RegExp, SearchFindsLeftmostGreedyMatchWithGroups) {
  const SearchCase cases[] = {
      {"ab*c", "ac", 0, 0, "ac", ""},
      {"ab*c", "abc", 0, 0, "abc", ""},
      {"ab*c", "xabbbc", 0, 1, "abbbc", ""},
      {"ab+c", "ac", 0, -1, "", ""},
      {"ab+c", "abbc", 0, 0, "abbc", ""},
      {"ab{2}c", "abc", 0, -1, "", ""},
      {"ab{2}c", "abbc", 0, 0, "abbc", ""},
      {"ab{2}c", "abbbc", 0, -1, "", ""},
      {"ab{2,}c", "abbc", 0, 0, "abbc", ""},
      {"ab{2,}c", "abbbc", 0, 0, "abbbc", ""},
      {"ab{2,}c", "abc", 0, -1, "", ""},
      {"ab{1,2}c", "abbbc", 0, -1, "", ""},
      {"ab{0}c", "ac", 0, 0, "ac", ""},
      {"^ab", "xab", 0, -1, "", ""},
      {"^ab", "abx", 0, 0, "ab", ""},
      {"^ab", "abab", 1, -1, "", ""},
      {"ab", "abab", 1, 2, "ab", ""},
      {"ab$", "abx", 0, -1, "", ""},
      {"ab$", "xab", 0, 1, "ab", ""},
      {"a$b", "xa$b", 0, 1, "a$b", ""},  // '$' inside is a literal
      {"a^", "a^", 0, 0, "a^", ""},      // '^' inside is a literal
      {"a.c", "abc", 0, 0, "abc", ""},
      {"a.c", "a\nc", 0, 0, "a\nc", ""},
      {"a.c", "ac", 0, -1, "", ""},
      {"[]a]", "x]", 0, 1, "]", ""},
      {"[]a]", "a", 0, 0, "a", ""},
      {"[]a]", "b", 0, -1, "", ""},
      {"[^]a]", "]ab", 0, 2, "b", ""},
      {"[^0-9]", "5", 0, -1, "", ""},
      {"[^0-9]", "5x", 0, 1, "x", ""},
      {"[a-]", "x-", 0, 1, "-", ""},
      {"[-a]", "-", 0, 0, "-", ""},
      {"[a-c]*", "abcd", 0, 0, "abc", ""},
      {"[\xe0-\xfe]", "a\xe9", 0, 1, "\xe9", ""},  // 8-bit set
      {"[^a]", "\xe9", 0, -1, "", ""},             // 7-bit negated set: 8-bit never matches
      {"[^a\xe0]", "\xe0\xe9", 0, 1, "\xe9", ""},  // negated set with 8-bit members
      {"*a", "x*a", 0, 1, "*a", ""},               // leading '*' is a literal
      {"\\(*a\\)", "*a", 0, 0, "*a", "*a"},        // '*' after '\(' is a literal
      {"a**", "aa*", 0, 0, "aa*", ""},             // a repeated item is not repeated again
      {"+a", "+a", 0, 0, "+a", ""},
      {"{a", "{a", 0, 0, "{a", ""},
      {"x\\.y", "x.y", 0, 0, "x.y", ""},
      {"x\\.y", "xzy", 0, -1, "", ""},
      {"a\\nb", "a\nb", 0, 0, "a\nb", ""},
      {"ab\ncd", "xab", 0, 1, "ab", ""},  // the pattern ends at its first newline
      {"a.*b", "aXbYb", 0, 0, "aXbYb", ""},
      {"\\(a*\\)b\\1", "aaba", 0, 1, "aba", "a"},
      {"b\\(c*\\)d", "abccd", 0, 1, "bccd", "cc"},
      {"\\(ab\\)\\1*", "abababx", 0, 0, "ababab", "ab"},
      {"\\(ab\\)\\1{1}", "ababab", 0, 0, "abab", "ab"},
      {"\\(a\\)\\(b\\)\\2\\1", "xabba", 0, 1, "abba", "a"},
      {"\\(a*\\)\\1*x", "x", 0, 0, "x", ""},  // repeated empty group text ends
      {"\\(a*\\)\\1{3,}x", "bx", 0, 1, "x", ""},
      {"a*", "", 0, 0, "", ""},
      {"^$", "", 0, 0, "", ""},
      {"$", "abc", 0, 3, "", ""},
      {"x*", "abc", 0, 0, "", ""},
      {"b", "abc", 0, 1, "b", ""},
      {"b", "abc", 2, -1, "", ""},
      {"c", "abc", 4, -1, "", ""},  // from beyond the end
  };
  for (const SearchCase &c : cases) {
    RegExp r(c.pattern);
    ASSERT_TRUE(r) << c.pattern << " error " << r.error();
    // The search must come before the checks below, since it sets the positions that expand and
    // length use.
    EXPECT_EQ(r.search(String(c.subject), c.from), c.want) << c.pattern << " in " << c.subject;
    EXPECT_EQ(text(r.expand("&")), c.found) << c.pattern << " in " << c.subject;
    EXPECT_EQ(text(r.expand("\\1")), c.group) << c.pattern << " in " << c.subject;
    EXPECT_EQ(r.length(), static_cast<int32_t>(std::strlen(c.found))) << c.pattern;
  }
}

struct MatchCase {
  const char *pattern;
  bool wildcard;
  const char *subject;
  int32_t from;
  bool want;
};

// Unlike a search, a match that stops short is not enough and the walk must go on. With
// "\(.*\).*\1" on "bbba" a group that took "b" would need the text to end in "b", so it succeeds
// with an empty group and the middle ".*" taking everything. In the wildcard rows '*' is an item
// of its own: "[a-c]*" is one character of the set and then any text. There '!' does not negate a
// set, while '+' and '{2}' still repeat.
TEST(RegExp, MatchCoversTheWholeRest) {
  const MatchCase cases[] = {
      {"\\(a*\\)b\\1", false, "aabaa", 0, true},
      {"\\(a*\\)b\\1", false, "aaba", 0, false},
      {"ab*", false, "abbb", 0, true},
      {"ab*", false, "abbbc", 0, false},
      {"b", false, "ab", 1, true},
      {"ab", false, "ab", 3, false},  // from beyond the end
      {"^b", false, "ab", 1, false},  // anchored, and the search began after the start
      {"a*", false, "", 0, true},
      {"a*", false, "aab", 0, false},
      // The first walk found ends early (the optional a takes the second
      // character, the group none); backtracking finds the one that covers.
      {"aa{0,1}\\(a{0,1}\\)\\1", false, "aaa", 0, true},
      {"\\(.*\\).*\\1", false, "bbba", 0, true},
      {"a*c", true, "abbc", 0, true},
      {"?b", true, "ab", 0, true},
      {"a.c", true, "a.c", 0, true},
      {"a.c", true, "abc", 0, false},
      {"^a$", true, "^a$", 0, true},
      {"*", true, "", 0, true},
      {"*", true, "anything", 0, true},
      {"a*", true, "ba", 0, false},
      {"*a", true, "ba", 0, true},
      {"*ab?", true, "abXabY", 0, true},
      {"a?c", true, "ac", 0, false},
      {"a?", true, "abc", 0, false},
      {"[a-c]*", true, "bxyz", 0, true},
      {"[!a]*", true, "!zz", 0, true},
      {"ab+", true, "abbb", 0, true},
      {"a{2}", true, "aa", 0, true},
      {"a{2}", true, "aaa", 0, false},
      {"\\*", true, "*", 0, true},
      {"\\*", true, "x", 0, false},
      {"\\(?\\)\\1", true, "xx", 0, true},
      {"\\(?\\)\\1", true, "xy", 0, false},
  };
  for (const MatchCase &c : cases) {
    RegExp r(c.pattern, c.wildcard);
    ASSERT_TRUE(r) << c.pattern;
    EXPECT_EQ(r.match(String(c.subject), c.from), c.want)
        << c.pattern << (c.wildcard ? " (wildcard) " : " ") << c.subject;
  }
}

TEST(RegExp, WildcardSearchIsAnchoredAtTheStart) {
  LRegExp w("a?");
  EXPECT_TRUE(w);
  EXPECT_TRUE(w.fromBeginning());
  EXPECT_EQ(w.search(String("abc")), 0);
  EXPECT_EQ(w.length(), 2);
  EXPECT_EQ(w.search(String("xab")), -1);
  // "ab" does stand at 2, but from does not move the anchor, so position 0 remains the one place
  // where a match may begin. The next call passes 2 as start instead, which makes the part "ab" a
  // text with its own beginning.
  EXPECT_EQ(w.search(String("abab"), 2), -1);
  EXPECT_EQ(w.search(String("xxab"), 0, 2, -1), 0);  // the part begins at start
}

struct ErrorCase {
  const char *pattern;
  int32_t error;
};

// Some rows turn on which rule applies first. In "[]" and "[^]" the ']' is a member of the set, so
// the bracket stays open. A newline ends the pattern, so "a\" before one has a trailing backslash.
// Ten open groups report the tenth, not the missing ends. The count 99999999999 does not fit 32
// bits and must still be refused as too large, not wrapped to a small number.
TEST(RegExp, CompileErrorsHaveTheirNumbers) {
  const ErrorCase cases[] = {
      {"a{255}", RegExp::ERR_COUNT_TOO_LARGE},
      {"a{1,255}", RegExp::ERR_COUNT_TOO_LARGE},
      {"a{99999999999}", RegExp::ERR_COUNT_TOO_LARGE},
      {"a{x}", RegExp::ERR_BAD_NUMBER},
      {"a{}", RegExp::ERR_BAD_NUMBER},
      {"a{,3}", RegExp::ERR_BAD_NUMBER},
      {"a{1,x}", RegExp::ERR_BAD_NUMBER},
      {"\\1", RegExp::ERR_BAD_REFERENCE},
      {"\\(a\\1\\)", RegExp::ERR_BAD_REFERENCE},  // the group is still open
      {"\\(a\\)\\2", RegExp::ERR_BAD_REFERENCE},
      {"a\\", RegExp::ERR_TRAILING_BACKSLASH},
      {"a\\\nb", RegExp::ERR_TRAILING_BACKSLASH},
      {"", RegExp::ERR_EMPTY_PATTERN},
      {"\nabc", RegExp::ERR_EMPTY_PATTERN},
      {"\\(", RegExp::ERR_UNBALANCED_GROUP},
      {"\\)", RegExp::ERR_UNBALANCED_GROUP},
      {"\\(a\\)\\)", RegExp::ERR_UNBALANCED_GROUP},
      {"\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(", RegExp::ERR_TOO_MANY_GROUPS},
      {"a{1,2,3}", RegExp::ERR_TOO_MANY_NUMBERS},
      {"a{1", RegExp::ERR_BRACE_EXPECTED},
      {"a{1,2", RegExp::ERR_BRACE_EXPECTED},
      {"a{1 }", RegExp::ERR_BRACE_EXPECTED},
      {"a{3,1}", RegExp::ERR_BOUNDS_ORDER},
      {"[z-a]", RegExp::ERR_BOUNDS_ORDER},
      {"[ab", RegExp::ERR_OPEN_BRACKET},
      {"[]", RegExp::ERR_OPEN_BRACKET},
      {"[^]", RegExp::ERR_OPEN_BRACKET},
      {"[ab\n]", RegExp::ERR_OPEN_BRACKET},
  };
  for (const ErrorCase &c : cases) {
    RegExp r(c.pattern);
    EXPECT_EQ(r.error(), c.error) << c.pattern;
    EXPECT_FALSE(r) << c.pattern;
    EXPECT_TRUE(!r) << c.pattern;
    // An object whose pattern failed can still be called: it finds nothing, and expand gives null
    // rather than an empty text.
    EXPECT_EQ(r.search(String("abc")), -1) << c.pattern;
    EXPECT_FALSE(r.match(String("a"))) << c.pattern;
    EXPECT_TRUE(r.expand("&").isNull()) << c.pattern;
  }
}

TEST(RegExp, NineGroupsCompileAndTheTenthIsRefused) {
  std::string nine;
  for (int i = 0; i < 9; ++i) nine += "\\(.\\)";
  RegExp r(nine.c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r.search(String("abcdefghi")), 0);
  // Each group holds one character of "abcdefghi", so groups 9, 5 and 1 are i, e and a; the
  // reversed order shows that groups are picked by number.
  EXPECT_EQ(text(r.expand("\\9\\5\\1")), "iea");
  RegExp ten((nine + "\\(.\\)").c_str());
  EXPECT_EQ(ten.error(), RegExp::ERR_TOO_MANY_GROUPS);
}

TEST(RegExp, CodeLongerThanTheLimitIsRefused) {
  // A literal item takes two bytes and the end one: 511 fit, 512 do not.
  RegExp fits(std::string(511, 'a').c_str());
  EXPECT_TRUE(fits);
  EXPECT_EQ(fits.search(String(std::string(511, 'a').c_str())), 0);
  // Each row passes the limit with another kind of item. For "a{1,2}" the literal takes two bytes
  // and the bounds one each, so 256 of them fill 1024 bytes and the end item no longer fits.
  const std::string tooLong[] = {
      std::string(512, 'a'),
      [] { std::string s; for (int i = 0; i < 61; ++i) s += "[a]"; return s; }(),
      [] { std::string s; for (int i = 0; i < 60; ++i) s += "[\xe9]"; return s; }(),
      [] { std::string s; for (int i = 0; i < 256; ++i) s += "a{1,2}"; return s; }(),
  };
  for (const std::string &p : tooLong) {
    RegExp r(p.c_str());
    EXPECT_EQ(r.error(), RegExp::ERR_TOO_LONG) << p.substr(0, 12);
  }
}

TEST(RegExp, EmptyPatternKeepsTheEarlierExpression) {
  RegExp r("ab");
  // Assigning an empty pattern is not an error while a compiled expression is in place; both the
  // code and the pattern text stay as they were.
  r = String("");
  EXPECT_TRUE(r);
  EXPECT_EQ(r.pattern(), "ab");
  EXPECT_EQ(r.search(String("xab")), 1);

  RegExp failed("a{");
  EXPECT_EQ(failed.error(), RegExp::ERR_BAD_NUMBER);
  // The failed compile left no expression to fall back on, so the same assignment now reports the
  // empty pattern.
  failed = String("");
  EXPECT_EQ(failed.error(), RegExp::ERR_EMPTY_PATTERN);

  // No pattern was given, so there is no error, yet the object is false because it has no code
  // either.
  RegExp none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.error(), 0);
  EXPECT_EQ(none.search(String("a")), -1);
}

// What is copied is the pattern text, not the code or the mode. "a*" therefore matches "abc" as a
// wildcard, but in the line-editor syntax it means a run of a and covers only texts like "aaa".
TEST(RegExp, CopiesAndAssignmentsCompileInTheirOwnMode) {
  LRegExp w("a*");
  RegExp r(w);
  EXPECT_TRUE(w.match(String("abc")));
  EXPECT_FALSE(r.match(String("abc")));
  EXPECT_TRUE(r.match(String("aaa")));

  RegExp plain("x.");
  plain = w;
  EXPECT_EQ(plain.pattern(), "a*");
  EXPECT_FALSE(plain.match(String("abc")));

  LRegExp w2;
  // The inherited assignment takes a plain RegExp and recompiles its "a*" as a wildcard again.
  w2 = r;
  EXPECT_TRUE(w2.match(String("abc")));
  LRegExp w3(w2);
  EXPECT_TRUE(w3.match(String("axyz")));
  w3 = String("?");
  EXPECT_TRUE(w3.match(String("z")));
  EXPECT_FALSE(w3.match(String("zz")));
}

TEST(RegExp, FromBeginningAnchorsAndFrees) {
  RegExp r("b");
  // Set after construction, because compiling a pattern sets the anchor anew.
  r.fromBeginning(true);
  EXPECT_EQ(r.search(String("ab")), -1);
  EXPECT_EQ(r.search(String("ba")), 0);
  r.fromBeginning(false);
  EXPECT_EQ(r.search(String("ab")), 1);
  RegExp caret("^b");
  EXPECT_TRUE(caret.fromBeginning());
}

// The part behaves as a text of its own: '^' and '$' hold at its ends, even where s goes on. A
// length past the end is cut, a start past the end leaves an empty part, and a negative from or
// start counts as 0.
TEST(RegExp, SearchWithinAPartCountsFromItsStart) {
  RegExp b("b");
  const String s("abcabc");
  EXPECT_EQ(b.search(s, 0, 2, 3), 2);   // "cab"
  EXPECT_EQ(b.search(s, 3, 2, 3), -1);
  EXPECT_EQ(b.search(s, 0, 2, 2), -1);  // "ca"
  EXPECT_EQ(b.search(s, 0, 2, -1), 2);
  EXPECT_EQ(b.search(s, 0, 2, 99), 2);
  EXPECT_EQ(b.search(s, 0, 9, -1), -1);
  EXPECT_EQ(b.search(s, -5, -5, -1), 1);
  EXPECT_EQ(b.search(s, 5, 0, -1), -1);
  RegExp caret("^c");
  EXPECT_EQ(caret.search(s, 0, 2, -1), 0);
  RegExp dollar("a$");
  EXPECT_EQ(dollar.search(s, 0, 0, 4), 3);  // "abca" ends at the part's end
  RegExp group("\\(b.\\)");
  // The part is "abc", so the match is at 1 there and at 4 in s; the group read next must come
  // from the same part.
  EXPECT_EQ(group.search(s, 0, 3, -1), 1);
  EXPECT_EQ(text(group.expand("<\\1>")), "<bc>");
}

TEST(RegExp, SearchOnACTextNeverReadsPastItsEnd) {
  RegExp ab("ab");
  EXPECT_EQ(ab.search("xxabyy", 0, 1, -1), 1);
  EXPECT_EQ(ab.search("xxabyy", -3, -3, -1), 2);
  EXPECT_EQ(ab.search("xxabyy", 0, 0, 3), -1);
  // A buffer with bytes after the NUL: n and start beyond it stop at the NUL.
  const char buf[] = {'a', '\0', 'a', 'b', '\0'};
  // The "ab" behind the NUL must not be found, although n covers it.
  EXPECT_EQ(ab.search(buf, 0, 0, 5), -1);
  EXPECT_EQ(ab.search(buf, 0, 3, 2), -1);
  // A null pointer is searched as an empty text: "ab" fails on it, while "a*" below finds its
  // empty match at 0.
  EXPECT_EQ(ab.search(static_cast<const char *>(nullptr), 0, 0, -1), -1);
  RegExp any("a*");
  EXPECT_EQ(any.search(static_cast<const char *>(nullptr), 0, 0, -1), 0);
  RegExp end("b$");
  EXPECT_EQ(end.search("abc", 0, 0, 2), 1);
}

TEST(RegExp, BackSearchFindsTheLastMatchAtOrBefore) {
  RegExp ab("ab");
  const String s("abxab");
  EXPECT_EQ(ab.backSearch(s, 99), 3);
  EXPECT_EQ(ab.backSearch(s, 3), 3);
  // From 2 the start moves back past 'x' and 'b' to the match at 0; the one at 3 begins too late.
  EXPECT_EQ(ab.backSearch(s, 2), 0);
  EXPECT_EQ(ab.backSearch(s, -1), -1);
  // The refused call also clears the length that the search before it had left at 2.
  EXPECT_EQ(ab.length(), 0);
  EXPECT_EQ(ab.backSearch(String("xx"), 1), -1);
  RegExp caret("^ab");
  EXPECT_EQ(caret.backSearch(String("abab"), 3), 0);
  RegExp group("b\\(c*\\)");
  // The last b is at 4, so the group is the single c after it, not the "cc" of the earlier match.
  EXPECT_EQ(group.backSearch(String("bcc bc"), 5), 4);
  EXPECT_EQ(text(group.expand("\\1")), "c");
  RegExp end("$");
  EXPECT_EQ(end.backSearch(String("abc"), 99), 3);
}

// Also serves the decoding test, where replacement holds the encoded pattern.
struct ExpandCase {
  const char *replacement;
  const char *want;
};

TEST(RegExp, ExpandFillsReferencesFromTheLastMatch) {
  RegExp r("b\\(c*\\)d");
  ASSERT_EQ(r.search(String("abccd")), 1);
  const ExpandCase cases[] = {
      {"[&|\\1]", "[bccd|cc]"},
      {"\\1\\1", "cccc"},
      {"\\2x", "x"},   // beyond the groups compiled
      {"a\\nb\\tc", "a\nb\tc"},
      {"\\&\\\\", "&\\"},
      {"x\\qy", "xqy"},
      {"tail\\", "tail"},
      {"", ""},
  };
  for (const ExpandCase &c : cases) EXPECT_EQ(text(r.expand(c.replacement)), c.want) << c.replacement;

  // A failed search clears the match but the pattern is still good, so expand keeps the literal
  // text and fills the references with nothing, instead of returning null.
  EXPECT_EQ(r.search(String("xyz")), -1);
  EXPECT_EQ(text(r.expand("[&|\\1]")), "[|]");
}

TEST(RegExp, SlashOrAmpersandFindsTheNextReference) {
  const String s("ab\\c&");
  EXPECT_EQ(RegExp::slashOrAmpersand(s, 0), 2);
  EXPECT_EQ(RegExp::slashOrAmpersand(s, 3), 4);
  EXPECT_EQ(RegExp::slashOrAmpersand(s, 5), -1);
  EXPECT_EQ(RegExp::slashOrAmpersand(String(), 0), -1);
}

struct MetaCase {
  const char *pattern;
  bool wildcard;
  bool meta;
  char first;
};

// The two answers are independent. "^abc" has a meta character and still must begin with a,
// whereas "a*" can match without any a and so has no first character. In wildcard mode ".^$" is
// all literal.
TEST(RegExp, HasMetaCharsAndFirstChar) {
  const MetaCase cases[] = {
      {"abc", false, false, 'a'},
      {"a\\.c", false, false, 'a'},
      {"a.c", false, true, 'a'},
      {"^abc", false, true, 'a'},
      {"ab$", false, true, 'a'},
      {"[a]", false, true, '\0'},
      {"a*", false, true, '\0'},
      {"\\(a\\)", false, true, '\0'},
      {"abc", true, false, 'a'},
      {"a?c", true, true, 'a'},
      {".^$", true, false, '.'},
      {"*a", true, true, '\0'},
  };
  for (const MetaCase &c : cases) {
    RegExp r(c.pattern, c.wildcard);
    ASSERT_TRUE(r) << c.pattern;
    EXPECT_EQ(r.hasMetaChars(), c.meta) << c.pattern;
    EXPECT_EQ(r.firstChar(), c.first) << c.pattern;
  }
}

TEST(RegExp, NoMetaCharsGivesALiteralPattern) {
  EXPECT_EQ(RegExp::noMetaChars(String("a.b*")), "a\\.b\\*");
  EXPECT_TRUE(RegExp::noMetaChars(String()).isNull());
  const char *texts[] = {"a.b*", "^x$", "[a-z]{2}", "1+1?", "back\\slash", "*", "line\none", "\\(\\1\\)"};
  for (const char *t : texts) {
    // One escaped text has to serve both syntaxes. The text with a newline matters too, as a bare
    // newline would end the pattern there.
    for (bool wildcard : {false, true}) {
      RegExp r(RegExp::noMetaChars(String(t)), wildcard);
      ASSERT_TRUE(r) << t;
      EXPECT_FALSE(r.hasMetaChars()) << t;
      EXPECT_TRUE(r.match(String(t))) << t;
    }
  }
}

// In "\07\08" the second escape stops before 8, which is not an octal digit, so its code is 0 and
// becomes 31, followed by a plain "8". "\xg" has no digits and gives 31 in the same way.
TEST(RegExp, DecodeRegExpTurnsEscapesIntoCharacters) {
  const ExpandCase cases[] = {
      {"\\x41\\x4", "A\x04"},
      {"\\0101", "\x08" "1"},  // '0' and at most two more octal digits
      {"\\07\\08", "\x07\x1f" "8"},
      {"\\a\\b\\e\\f\\r\\t\\v", "\x07\x08\x1b\x0c\x0d\x09\x0b"},
      {"a\\\\b", "a\\b"},
      {"\\(a\\)\\1\\.", "\\(a\\)\\1\\."},  // pattern escapes survive
      {"\\0", "\x1f"},
      {"\\xg", "\x1fg"},
      {"a\\", "a\\"},
      {"a\\nb\\012", "a\\nb\\n"},  // a newline must not end the pattern
  };
  for (const ExpandCase &c : cases) EXPECT_EQ(text(decodeRegExp(String(c.replacement))), c.want) << c.replacement;
  // Decoding leaves the newline as backslash and n, and the compiler then turns that into one
  // character, hence a length of 3.
  RegExp r(decodeRegExp(String("a\\nb")));
  EXPECT_EQ(r.search(String("xa\nb")), 1);
  EXPECT_EQ(r.length(), 3);
}

TEST(RegExp, RunawayBacktrackingFailsCleanly) {
  // Without a bound this walk takes on the order of 10^11 steps.
  RegExp nested("a*a*a*a*a*a*a*a*a*a*a*a*c");
  ASSERT_TRUE(nested);
  const String subject((std::string(40, 'a') + "bc").c_str());
  // The c at 41 would match by itself, since each "a*" may be empty. The result is -1 because the
  // walks from the earlier starts use up STEP_LIMIT, which covers the whole search and not one
  // start.
  EXPECT_EQ(nested.search(subject), -1);
  EXPECT_EQ(nested.length(), 0);
  // The work allowance starts afresh with each search, so the object is still usable after running
  // out.
  EXPECT_EQ(nested.search(String("aac")), 0);

  // Five hundred repeated items: the deepest walk the code size allows.
  std::string deep;
  for (int i = 0; i < 500; ++i) deep += ".*";
  RegExp r((deep + "x").c_str());
  ASSERT_TRUE(r);
  // There is no x to find, so -1 is right whether the walk ends by itself or at the limit; the
  // point is that it returns at this depth.
  EXPECT_EQ(r.search(String(std::string(200, 'y').c_str())), -1);
}

}  // namespace
