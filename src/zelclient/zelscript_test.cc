#include "zelclient/zelscript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Cut {
  std::string text;
  int line;
  bool operator==(const Cut &o) const { return text == o.text && line == o.line; }
};

std::ostream &operator<<(std::ostream &os, const Cut &c) { return os << "{\"" << c.text << "\", " << c.line << "}"; }

std::vector<Cut> cuts(const std::vector<ZelStatement> &sts) {
  std::vector<Cut> out;
  for (const ZelStatement &st : sts) out.push_back({st.text, st.line});
  return out;
}

struct Case {
  const char *what;
  std::vector<std::string> pieces;  // fed one after the other
  std::vector<Cut> fed;             // the statements the pieces complete
  std::vector<Cut> last;            // what finish() gives at the end
};

// Statements end at a ";" outside literals and comments, as the server's
// lexer reads the text: a literal ends at its quote or at a newline, a
// backslash before the quote or the newline keeps it in the literal.
TEST(ZelScript, StatementsEndAtTheSemicolonsTheServerReadsAsEnds) {
  const Case cases[] = {
      {"one statement", {"SELECT 1;"}, {{"SELECT 1;", 1}}, {}},
      {"two on a line", {"SELECT 1; SELECT 2;"}, {{"SELECT 1;", 1}, {"SELECT 2;", 1}}, {}},
      {"quotes holding ;",
       {"INSERT INTO t VALUES ('a;b', \"c;d\");"},
       {{"INSERT INTO t VALUES ('a;b', \"c;d\");", 1}},
       {}},
      {"a doubled quote is two literals side by side",
       {"INSERT INTO t VALUES ('it''s; fine');"},
       {{"INSERT INTO t VALUES ('it''s; fine');", 1}},
       {}},
      {"a quote inside the other kind", {"SELECT \"it's;\", ';\"';"}, {{"SELECT \"it's;\", ';\"';", 1}}, {}},
      {"an escaped quote", {"SELECT 'it\\'s; ok';"}, {{"SELECT 'it\\'s; ok';", 1}}, {}},
      // The lexer takes every backslash before the quote as its escape, a
      // doubled one too.
      {"two backslashes before the quote",
       {"SELECT 'a\\\\'; b';"},
       {{"SELECT 'a\\\\'; b';", 1}},
       {}},
      {"an escaped newline joins the lines of a literal",
       {"SELECT 'a\\\n", ";b';\n"},
       {{"SELECT 'a\\\n;b';", 1}},
       {}},
      {"a newline ends an unclosed literal",
       {"SELECT 'abc\n", "; SELECT 2;"},
       {{"SELECT 'abc\n;", 1}, {"SELECT 2;", 2}},
       {}},
      {"a block comment holding ; and a quote", {"SELECT /* ; ' */ 1;"}, {{"SELECT /* ; ' */ 1;", 1}}, {}},
      {"a block comment over lines", {"SELECT /* ;\n", " ; */ 1;"}, {{"SELECT /* ;\n ; */ 1;", 1}}, {}},
      {"\"/*/\" does not close its comment", {"/*/ ; */ SELECT 1;"}, {{"SELECT 1;", 1}}, {}},
      {"a line comment holding ; and a quote", {"SELECT 1 // ; '\n", ";"}, {{"SELECT 1 // ; '\n;", 1}}, {}},
      {"comments before a statement are not its text",
       {"/* head; */\n", "// note;\n", "  SELECT 1;"},
       {{"SELECT 1;", 3}},
       {}},
      {"the same within one piece", {"/* head; */ SELECT 1;"}, {{"SELECT 1;", 1}}, {}},
      {"empty statements give nothing", {";; SELECT 1;;\n", " ;  /* x */ ;\n"}, {{"SELECT 1;", 1}}, {}},
      {"a statement over lines, fed line by line",
       {"\n", "  SELECT\n", "  1\n", ";\n"},
       {{"SELECT\n  1\n;", 2}},
       {}},
      {"a slash is division", {"SELECT 4 / 2; SELECT 4/2;"}, {{"SELECT 4 / 2;", 1}, {"SELECT 4/2;", 1}}, {}},
      {"a slash at the end of a piece", {"SELECT 4 /", " 2;"}, {{"SELECT 4 / 2;", 1}}, {}},
      {"the last statement without ;", {"SELECT 1; ", "SELECT\n", " 2"}, {{"SELECT 1;", 1}}, {{"SELECT\n 2", 1}}},
      {"a slash last", {"SELECT 1 /"}, {}, {{"SELECT 1 /", 1}}},
      {"an unterminated quote at the end", {"SELECT 'abc; def"}, {}, {{"SELECT 'abc; def", 1}}},
      {"an unterminated block comment holds nothing", {"SELECT 1; /* open ;"}, {{"SELECT 1;", 1}}, {}},
      {"blanks and comments only", {"  \n", "// x;\n", "/* ; */\n"}, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ZelScript script;
    std::vector<Cut> fed;
    for (const std::string &piece : c.pieces)
      for (const Cut &cut : cuts(script.feed(piece))) fed.push_back(cut);
    EXPECT_EQ(fed, c.fed);
    EXPECT_EQ(script.pending(), !c.last.empty());
    EXPECT_EQ(cuts(script.finish()), c.last);
    // Finished, the script starts afresh: no state of a literal or a
    // comment is left over.
    EXPECT_FALSE(script.pending());
    const std::vector<ZelStatement> after = script.feed("SELECT 3;");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].text, "SELECT 3;");
  }
}

}  // namespace
