/*
 * Scans short command texts and compares the tokens, values, recorded messages and CHECK marks
 * with the expected ones; the last test fills a StringPool directly. Most token checks go through
 * tokens(), which drains a fresh lexer into one string, so a missing or extra token shows up as a
 * difference. Faults are read from the current error slot afterwards. That slot outlives each
 * lexer, so it must be cleared before a check that expects no error.
 */
#include "engine/lexer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/errmsg.h"
#include "engine/zelgram.h"

namespace {

class LexerTest : public testing::Test {
 protected:
  // The final 1 replaces a DATADIR already in the environment, so the caller's setting has no
  // effect on the suite.
  static void SetUpTestSuite() { setenv("DATADIR", ZEL_SHARE_DIR, 1); }
  void SetUp() override { currentErrorSlot().clear(); }

  // The tokens of text, each as its number and, for the kinds with a text,
  // ":" and the text; integers as "#" and the value.
  static std::string tokens(const String &text) {
    // The texts behind v.text belong to this lexer's pool and end with it, so they are copied into
    // out before returning.
    Lexer lexer(text);
    std::string out;
    TokenValue v;
    for (int32_t t = lexer.getToken(&v); t != 0; t = lexer.getToken(&v)) {
      if (!out.empty()) out += ' ';
      // The four kinds with a text have adjacent numbers, 409 to 412 in the cases below, so one
      // range test selects them. T_INTNUM must stay outside the range, or its num would be read as
      // a pointer.
      if (t >= T_STRLIT && t <= T_DECNUM) {
        out += std::to_string(t) + ":" + v.text;
      } else if (t == T_INTNUM) {
        out += "#" + std::to_string(v.num);
      } else if (t < 256) {
        out += static_cast<char>(t);
      } else {
        out += std::to_string(t);
      }
    }
    return out;
  }

  static std::string error() { return toCharPtr(currentErrorSlot().error); }
};

struct LexCase {
  const char *text;
  const char *tokens;
  const char *error;  // the key that must be recorded, or "" for none
};

TEST_F(LexerTest, TokensOfTexts) {
  // A doubled quote is no escape: 'it''s' gives two literals. \t becomes a tab only between double
  // quotes, while a backslash before a newline joins the lines. A newline ends an open string, so
  // in 'ab, newline, cd' the last quote opens a second string; cut off by the end of the text,
  // that one holds a single space. 2147483648 is one too large for int32_t and comes back as text
  // under 412.
  const LexCase cases[] = {
      {"select", "297", ""},
      {"SeLeCt", "297", ""},
      {"STR STRING CHAR CHARACTER", "321 321 321 321", ""},
      {"a><b", "410:a 303 410:b", ""},
      {"a<>b a!=b", "410:a 354 410:b 410:a 354 410:b", ""},
      {"a==b a=b", "410:a 353 410:b 410:a 353 410:b", ""},
      {"< <= > >= ! | & || :: :", "355 356 357 358 361 359 360 362 364 :", ""},
      {"and OR not", "360 359 361", ""},
      {"abcdefghijklmnop", "410:abcdefghijklmnop", ""},
      {"abcdefghijklmnopq", "410:abcdefghijklmnopq", "(E_NM_TOO_LONG)"},
      {"_x1 \xc0\xff", "410:_x1 410:\xc0\xff", ""},
      {"2147483647", "#2147483647", ""},
      {"2147483648", "412:2147483648", ""},
      {"1.5 1. 007", "412:1.5 412:1. #7", ""},
      {"1e5 1E+5 1.5e-3", "411:1e5 411:1E+5 411:1.5e-3", ""},
      {"'it''s'", "409:it 409:s", ""},
      {"'it\\'s'", "409:it's", ""},
      {"\"a\\tb\"", "409:a\tb", ""},
      {"'a\\tb'", "409:a\\tb", ""},
      {"'a\\\nb'", "409:ab", ""},
      {"\"x\\0y\"", "409:x\x1fy", ""},
      {"'abc", "409:abc ", "(E_UNCL_STR)"},
      {"'ab\ncd'", "409:ab 410:cd 409: ", "(E_UNCL_STR)"},
      {"-- comment", "- - 410:comment", ""},
      {"--(* d '1' *)--", "400 410:d 409:1 401", ""},
      {"--( *)-", "- - ( * ) -", ""},
      {"a--(", "410:a - - (", ""},
      {"a /* x */ b // y\nc", "410:a 410:b 410:c", ""},
      {"a / b", "410:a / 410:b", ""},
      {"a /* x", "410:a", "(W_UNCLOSE_COMM)"},
      {"# a", "410:a", "(E_ILL_CHR)"},
      {"a @ ` ~ \\ \x7f \x80 \xbf \x01 b", "410:a 410:b", "(E_ILL_CHR)"},
      {"\x1f\t\v\f\r\n a", "410:a", ""},
      {"$%()*+,-./:;?[]^{}", "$ % ( ) * + , - . / : ; ? [ ] ^ { }", ""},
  };
  for (const LexCase &c : cases) {
    // Without this, the fault of an earlier case would still be there when a case expects none.
    currentErrorSlot().clear();
    EXPECT_EQ(tokens(String(c.text)), c.tokens) << c.text;
    if (*c.error == 0) {
      EXPECT_TRUE(currentErrorSlot().error.isNull()) << c.text << ": " << error();
    } else {
      // Only the leading key is compared here; the full wording is checked in
      // MessagesCarryTheirArguments.
      EXPECT_EQ(error().substr(0, std::string(c.error).size()), c.error) << c.text;
    }
  }
}

TEST_F(LexerTest, KeywordValueIsTheOffsetAfterIt) {
  Lexer lexer(String("  drop x"));
  TokenValue v;
  EXPECT_EQ(lexer.getToken(&v), T_DROP);
  // Two spaces and the four letters of drop put the end at byte 6.
  EXPECT_EQ(v.num, 6);
}

TEST_F(LexerTest, MessagesCarryTheirArguments) {
  tokens(String("abcdefghijklmnopq"));
  EXPECT_EQ(error(), "(E_NM_TOO_LONG): A name is longer than 16 characters.");
  tokens(String("a # b"));
  EXPECT_EQ(error(), "(E_ILL_CHR): Illegal character \"#\".");
  EXPECT_FALSE(currentErrorSlot().isWarning);
  // The slot is not cleared in between, so the test also needs a later message to replace an
  // earlier one, even a warning after an error.
  tokens(String("/*"));
  EXPECT_EQ(error(), "(W_UNCLOSE_COMM): A comment is not closed.");
  EXPECT_TRUE(currentErrorSlot().isWarning);
}

TEST_F(LexerTest, LongTokensKeepTheirFirst1023Characters) {
  const std::string body(1500, 'x');
  Lexer lexer(String(("'" + body + "' y").c_str()));
  TokenValue v;
  ASSERT_EQ(lexer.getToken(&v), T_STRLIT);
  EXPECT_EQ(std::string(v.text), body.substr(0, 1023));
  // The 477 characters beyond the limit are dropped up to the closing quote and do not come back
  // as a token of their own.
  ASSERT_EQ(lexer.getToken(&v), T_IDENT);
  EXPECT_STREQ(v.text, "y");

  // A word is cut into words of 1023 characters.
  Lexer words(String(body.c_str()));
  ASSERT_EQ(words.getToken(&v), T_IDENT);
  EXPECT_EQ(std::string(v.text).size(), 1023u);
  ASSERT_EQ(words.getToken(&v), T_IDENT);
  EXPECT_EQ(std::string(v.text).size(), 1500u - 1023u);

  const std::string digits(2000, '7');
  Lexer number(String(digits.c_str()));
  ASSERT_EQ(number.getToken(&v), T_DECNUM);
  EXPECT_EQ(std::string(v.text), digits.substr(0, 1023));
  EXPECT_EQ(number.getToken(&v), 0);
}

TEST_F(LexerTest, CheckClauseMark) {
  Lexer lexer(String("a int check (a > (b + 1)), b int"));
  TokenValue v;
  EXPECT_TRUE(lexer.getMark().isNull());
  // The loop does not test for 0, so the text must contain a comma token; after the end getToken
  // keeps returning 0 and the loop would never stop.
  while (lexer.getToken(&v) != ',') {
  }
  EXPECT_EQ(std::string(toCharPtr(lexer.getMark())), "(a > (b + 1))");

  // A comment between CHECK and "(" hides nothing.
  Lexer commented(String("check (a) check /* x */ (b) ,"));
  while (commented.getToken(&v) != ',') {
  }
  EXPECT_EQ(std::string(toCharPtr(commented.getMark())), "(b)");

  // CHECK not followed by "(" marks nothing; a later clause overwrites.
  Lexer two(String("check x check (a) check (b = 1)"));
  std::vector<std::string> marks;
  for (int32_t t = two.getToken(&v); t != 0; t = two.getToken(&v)) {
    // The mark is copied at each closing parenthesis, because the next clause replaces it.
    if (t == ')') marks.emplace_back(toCharPtr(two.getMark()));
  }
  EXPECT_EQ(marks, (std::vector<std::string>{"(a)", "(b = 1)"}));
}

TEST_F(LexerTest, TheEndIsFinal) {
  Lexer lexer(String("a"));
  TokenValue v;
  EXPECT_EQ(lexer.getToken(&v), T_IDENT);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lexer.getToken(&v), 0);
  // The high value and the null text are empty commands.
  Lexer high(String(reinterpret_cast<const char *>(1)));
  EXPECT_EQ(high.getToken(&v), 0);
  Lexer null{String()};
  EXPECT_EQ(null.getToken(&v), 0);
}

TEST(StringPoolTest, TextsStayWhereTheyAre) {
  StringPool pool(8);
  std::vector<std::pair<char *, std::string>> texts;
  for (int i = 0; i < 200; ++i) {
    const std::string t(static_cast<size_t>(i % 40), static_cast<char>('a' + i % 26));
    texts.emplace_back(pool.newString(t.c_str()), t);
  }
  // The pointers are compared only after all 200 texts are in, so a pool that moved earlier texts
  // while growing would fail here.
  for (const auto &[p, t] : texts) EXPECT_EQ(std::string(p), t);
  // Larger than a doubled block.
  const std::string big(5000, 'z');
  EXPECT_EQ(std::string(pool.newString(big.c_str())), big);
}

}  // namespace
