/*
 * Checks the parser by rendering the statement lists it returns as compact text and comparing that
 * with expected strings. The helpers of the ParserTest fixture parse with a Parser local to the
 * call and keep the list in result_ for closer inspection until the next parse or TearDown frees
 * it. Tests that need a partial result or the driver's return code call _parse() themselves and
 * free parser.result by hand. Later tests load the shared node pool with deep nesting, collections
 * during a parse and exhaustion, and the last one counts that the cells come back. Two small tests
 * cover the statement classes alone.
 */
#include "engine/parser.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "basic/cproc.h"
#include "engine/errmsg.h"
#include "engine/list.h"
#include "engine/opername.h"
#include "engine/statement.h"
#include "engine/value.h"
#include "testenv/startup.h"

namespace {

// A compact rendering of a list: cells separated by blanks; ints as
// numbers, longs with "L", texts in double quotes (null as "null"), values
// by their text (char in single quotes, a float with "f", a marker as "?"),
// a field as its parts joined by "." ("-" for a missing one, a plain name
// alone), a table as "t(schema.table)", a sublist in brackets, an operator
// by its name, a statement as "{NAME args}".
std::string render(Node *list);

// An all-blank string works too: the first erase removes everything, and find_last_not_of then
// gives npos, which plus one is 0.
std::string trim(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string text(const char *s) { return s == nullptr ? "-" : s; }

std::string renderValue(const Value *v) {
  // A marker's cell holds a null value until replaceParams runs, so null stands for a marker and
  // not for SQL NULL, which the parser makes a char value.
  if (v == nullptr) return "?";
  Value copy(*v);
  char buffer[256];
  const std::string t = trim(copy.toStr(buffer, sizeof buffer));
  switch (v->type()) {
    case VT_CHAR: return "'" + t + "'";
    case VT_FLOAT: return t + "f";
    // Dates and times become a bare word, since TODAY and HOUR change from run to run and could
    // not be compared with fixed text.
    case VT_DATE: return "date";
    case VT_TIME: return "time";
    case VT_BOOL: return "bool:" + t;
    default: return t;
  }
}

// Reads the member of car that vtype names. Field and table cells hold a sub-list of three and two
// text cells, and the last case shows an unknown type by its number instead of failing.
std::string renderCell(Node *c) {
  switch (c->vtype) {
    case N_INT: return std::to_string(c->car.ival);
    case N_LONG: return "L" + std::to_string(c->car.ival);
    case N_VALUE: return renderValue(c->car.value);
    case N_TEXT: return c->car.text == nullptr ? "null" : "\"" + std::string(c->car.text) + "\"";
    case N_FIELD: {
      Node *s = c->car.listval;
      // Shortened only when schema and table are missing and the name is there. A plain * has none
      // of the three, so it falls through and comes out as -.-.-.
      if (s->car.text == nullptr && s->cdr->car.text == nullptr && s->cdr->cdr->car.text != nullptr) {
        return s->cdr->cdr->car.text;
      }
      return text(s->car.text) + "." + text(s->cdr->car.text) + "." + text(s->cdr->cdr->car.text);
    }
    case N_TABLE: {
      Node *s = c->car.listval;
      return "t(" + text(s->car.text) + "." + text(s->cdr->car.text) + ")";
    }
    case N_LIST: return "[" + render(c->car.listval) + "]";
    case N_OPER: return OperName(c->car.ival);
    case N_STMT: {
      auto *s = static_cast<Statement *>(c->car.statement);
      const std::string args = render(s->getArgs());
      return "{" + std::string(s->nameOf()) + (args.empty() ? "" : " " + args) + "}";
    }
    default: return "<" + std::to_string(c->vtype) + ">";
  }
}

// Calls renderCell, which calls back for sub-lists and statements, so the recursion goes as deep
// as the list is nested. Keep it away from lists with thousands of levels; the tests that make
// them walk them in other ways.
std::string render(Node *list) {
  std::string out;
  for (Node *c = list; c != nullptr; c = c->cdr) {
    if (!out.empty()) out += ' ';
    out += renderCell(c);
  }
  return out;
}

// The statement of the first element of a parse result.
Statement *firstStatement(Node *result) {
  // An element of a parse result is a sub-list cell whose first cell carries the statement, hence
  // the two steps through car. A null result gives null.
  return result == nullptr ? nullptr : static_cast<Statement *>(result->car.listval->car.statement);
}

// A statement list held by a root of the collector, as a command holds its
// statements.
class HeldList : public NodeRoot {
 public:
  // The pool has this object as a root from here on, so the destructor has to remove it. The list
  // itself is only marked, not owned: whoever made it still has to free it.
  explicit HeldList(Node *list) : list_(list) { Node::mm().addRoot(this); }
  ~HeldList() override { Node::mm().removeRoot(this); }
  void mark() override { Node::mm().mark_list(list_); }

 private:
  Node *list_;
};

class ParserTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { startTestProcess("zelsrv"); }
  void TearDown() override {
    list_free(result_);
    result_ = nullptr;
  }

  static std::string error() { return toCharPtr(currentErrorSlot().error); }
  // The key of the recorded message, "" when none.
  static std::string key() {
    const std::string e = error();
    // Messages start with the key in parentheses. In "(E_SYNTAX): ..." the closing one is at index
    // 9, so 8 characters are taken from index 1.
    return e.empty() ? "" : e.substr(1, e.find(')') - 1);
  }

  // The rendering of the statements of text, or "ERROR (KEY)".
  std::string statements(const char *text) {
    Parser parser{String(text)};
    // The list of the previous call is freed first, so cells fetched from result_ are invalid
    // after the next call of this, argument() or the helpers built on them.
    list_free(result_);
    result_ = parser.parse();
    // An empty text also gives a null list but records nothing, so both conditions are needed to
    // tell it from a failed parse.
    if (result_ == nullptr && !currentErrorSlot().error.isNull()) return "ERROR " + key();
    return render(result_);
  }

  // The argument at index n of the first statement of text.
  std::string argument(const char *text, int n) {
    Parser parser{String(text)};
    list_free(result_);
    result_ = parser.parse();
    if (result_ == nullptr) return "ERROR " + key();
    // Indexes count from 0. The argument must be a sub-list cell, since the contents of its list
    // are rendered, without the outer brackets.
    return render(nth(firstStatement(result_)->getArgs(), n)->car.listval);
  }

  // In a SELECT's arguments index 0 is the distinct flag, 1 the items, 2 the tables, 3 the
  // condition and 7 the output clause.
  std::string selectList(const std::string &items) { return argument(("select " + items + " from t;").c_str(), 1); }
  // The distinct flag of the first statement of text (a SELECT).
  int32_t distinct(const char *text) {
    statements(text);
    // -1 marks a text that did not parse; the flag itself is 0 or 1 in these tests.
    return result_ == nullptr ? -1 : firstStatement(result_)->getArgs()->car.ival;
  }
  std::string where(const std::string &condition) {
    return argument(("select a from t where " + condition + ";").c_str(), 3);
  }

  Node *result_ = nullptr;
};

struct RenderCase {
  const char *text;
  const char *list;
};

// Lists are in prefix form, so the brackets show the grouping: a - b - c and 2 ^ 3 ^ 2 group from
// the left, a conditional nests to the right. An item is followed by its heading or null, except *
// and the t.* forms, which have no heading cell.
TEST_F(ParserTest, ExpressionPrecedence) {
  const RenderCase cases[] = {
      {"a + b * c", "[+ a [* b c]] null"},
      {"a - b - c", "[- [- a b] c] null"},
      {"2 ^ 3 ^ 2", "[^ [^ 2 3] 2] null"},
      {"- a ^ 2", "[^ [UNARY - a] 2] null"},
      {"a || b + c", "[CAT a [+ b c]] null"},
      {"a + b(1)", "[+ a [SUBSTRING b 1]] null"},
      {"- a(1)", "[UNARY - [SUBSTRING a 1]] null"},
      {"a(1)(2, 3)", "[SUBSTRING [SUBSTRING a 1] 2 3] null"},
      {"c = 1 ? x : y + 1", "[IF [= c 1] x [+ y 1]] null"},
      {"a = 1 or b = 2 ? x : y", "[IF [OR [= a 1] [= b 2]] x y] null"},
      {"a = 1 ? x : b = 2 ? y : z", "[IF [= a 1] x [IF [= b 2] y z]] null"},
      {"not a = 1 ? x : y", "[IF [!= a 1] x y] null"},
      {"(a = 1) ? (x + 1) * 2 : y", "[IF [= a 1] [* [+ x 1] 2] y] null"},
      {"a[2] + subindex(b, 1)", "[+ [SUBINDEX a 2] [SUBINDEX b 1]] null"},
      {"descr(a), trunc(b), round(c, 2)", "[IN_DESCR a] null [TRUNC b] null [ROUND c 2] null"},
      {"major(a, b, c) 'heading'", "[MAJOR a b c] \"heading\""},
      {"count(*), runcount(*), count(a), sum(a), avg(a), min(a), max(a)",
       "[COUNT 1] null [RUNCOUNT 1] null [COUNT a] null [SUM a] null [AVG a] null [MIN a] null [MAX a] null"},
      {"runsum(a), day(a), char(a), num(a), int(a), abs(a), length(a), lower(a), upper(a)",
       "[RUNSUM a] null [DAY a] null [STRING a] null [NUM a] null [INT a] null [ABS a] null [LENGTH a] null "
       "[LOWER a] null [UPPER a] null"},
      {"*, t.*, s::t.*, t.a, s::t.a", "-.-.- -.t.- s.t.- -.t.a null s.t.a null"},
  };
  for (const RenderCase &c : cases) EXPECT_EQ(selectList(c.text), c.list) << c.text;
}

// AND binds tighter than OR, and chains of either nest to the right, unlike subtraction: a = 1 and
// b = 2 and c = 3 becomes AND with the second AND as its right operand. A BETWEEN shows up as two
// comparisons, and NOT applies to the nearest predicate only.
TEST_F(ParserTest, ConditionPrecedence) {
  const RenderCase cases[] = {
      {"a + b = 1", "= [+ a b] 1"},
      {"- a = 1", "= [UNARY - a] 1"},
      {"a || b like 'x'", "LIKE [CAT a b] 'x'"},
      {"a not like 'x'", "NOT_LIKE a 'x'"},
      {"a + 1 between 1 and 5", "AND [>= [+ a 1] 1] [<= [+ a 1] 5]"},
      {"a between 1 and 5 + 1 and b = 2", "AND [AND [>= a 1] [<= a [+ 5 1]]] [= b 2]"},
      {"a + 1 in (1, 2)", "INSCL [+ a 1] 1 2"},
      {"a not in (1)", "NOT_INSCL a 1"},
      {"not a = 1 and b = 2", "AND [!= a 1] [= b 2]"},
      {"a = 1 and b = 2 or c = 3", "OR [AND [= a 1] [= b 2]] [= c 3]"},
      {"a = 1 or b = 2 and c = 3", "OR [= a 1] [AND [= b 2] [= c 3]]"},
      {"a = 1 and b = 2 and c = 3", "AND [= a 1] [AND [= b 2] [= c 3]]"},
      {"a = 1 or b = 2 or c = 3", "OR [= a 1] [OR [= b 2] [= c 3]]"},
      {"(a = 1 or b = 2) and c = 3", "AND [OR [= a 1] [= b 2]] [= c 3]"},
      {"not not a = 1", "= a 1"},
      {"a is null and b is not null", "AND [IS NULL a] [IS NOT NULL b]"},
      {"(a) = ((1))", "= a 1"},
  };
  for (const RenderCase &c : cases) EXPECT_EQ(where(c.text), c.list) << c.text;
}

// No separate NOT operator appears in the lists, because negation is pushed down into the
// predicates. The number after a quantified comparison is the quantifier: x > all has 0, so its
// negation shows <= and 2, while the negation of = some shows != and 0.
TEST_F(ParserTest, NegationRewrites) {
  const RenderCase cases[] = {
      {"not (a = 1 and b < 2)", "OR [!= a 1] [>= b 2]"},
      {"not (a <> 1 or (b > 2 and c <= 3))", "AND [= a 1] [OR [<= b 2] [> c 3]]"},
      {"not a >= 1", "< a 1"},
      {"not a like 'x'", "NOT_LIKE a 'x'"},
      {"not a not like 'x'", "LIKE a 'x'"},
      {"not a is null", "IS NOT NULL a"},
      {"not a in (1, 2)", "NOT_INSCL a 1 2"},
      {"not a between 1 and 5", "OR [< a 1] [> a 5]"},
      {"a not between 1 and 5", "OR [< a 1] [> a 5]"},
      {"not x > all (select y from u)",
       "NOT_ALLANY x <= 2 {SELECT 0 [y null] [[t(-.u)]] [] [] [] [] []}"},
      {"not x = some (select y from u)",
       "NOT_ALLANY x != 0 {SELECT 0 [y null] [[t(-.u)]] [] [] [] [] []}"},
      {"not exists (select y from u)", "NOT_EXISTS {SELECT 0 [y null] [[t(-.u)]] [] [] [] [] []}"},
      {"not a in (select y from u)", "NOT_INTBL a {SELECT 0 [y null] [[t(-.u)]] [] [] [] [] []}"},
      // The left operand of a quantified comparison may be a scalar
      // sub-query (two cells): the comparison is the third cell from the end.
      {"not (select max(b) from u) < any (select c from v)",
       "NOT_ALLANY SCLSUBQ {SELECT 0 [[MAX b]] [[t(-.u)]] [] [] [] [] []} >= 0 "
       "{SELECT 0 [c null] [[t(-.v)]] [] [] [] [] []}"},
  };
  for (const RenderCase &c : cases) EXPECT_EQ(where(c.text), c.list) << c.text;
}

TEST_F(ParserTest, BetweenCopiesShareOnlyAScalarSubquery) {
  ASSERT_EQ(where("a between 1 and 5"), "AND [>= a 1] [<= a 5]");
  // Index 3 is the WHERE list. Its first cell is the AND, followed by one sub-list for each
  // comparison; the last cdr below steps over the comparison operator to the tested operand.
  Node *cond = nth(firstStatement(result_)->getArgs(), 3)->car.listval;
  Node *x = cond->cdr->car.listval->cdr;
  Node *copy = cond->cdr->cdr->car.listval->cdr;
  // The copy is deep for a field: the cells, their sub-lists and the text of the name all have
  // different addresses.
  EXPECT_NE(x, copy);
  EXPECT_NE(x->car.listval, copy->car.listval);
  EXPECT_NE(x->car.listval->cdr->cdr->car.text, copy->car.listval->cdr->cdr->car.text);

  ASSERT_EQ(where("(select max(b) from u) not between 1 and 5"),
            "OR [< SCLSUBQ {SELECT 0 [[MAX b]] [[t(-.u)]] [] [] [] [] []} 1] "
            "[> SCLSUBQ {SELECT 0 [[MAX b]] [[t(-.u)]] [] [] [] [] []} 5]");
  cond = nth(firstStatement(result_)->getArgs(), 3)->car.listval;
  Node *low = cond->cdr->car.listval->cdr;
  Node *high = cond->cdr->cdr->car.listval->cdr;
  // Here the operand is two cells, SCLSUBQ and the statement. The statement cells differ, but both
  // point to the same statement object.
  EXPECT_NE(low->cdr, high->cdr);
  EXPECT_EQ(low->cdr->car.statement, high->cdr->car.statement);
  // Freeing the statement list (TearDown) destroys the shared sub-query once.
}

TEST_F(ParserTest, SubqueriesAndImpliedDistinct) {
  // The number after SELECT is the distinct flag. The text has no DISTINCT, yet the IN sub-query
  // sets it to 1 for the outer query and leaves the inner one at 0.
  EXPECT_EQ(statements("select a from t where b in (select c from u);"),
            "[{SELECT 1 [a null] [[t(-.t)]] [INTBL b {SELECT 0 [c null] [[t(-.u)]] [] [] [] [] []}] [] [] [] "
            "[0 \"\" 4 \"\" 0 \"\t\n\"]}]");
  EXPECT_EQ(distinct("select a from t where exists (select c from u);"), 1);
  // The flag acts within its statement: the second result keeps duplicates.
  EXPECT_EQ(statements("select a from t where b in (select c from u); select a from t;"),
            "[{SELECT 1 [a null] [[t(-.t)]] [INTBL b {SELECT 0 [c null] [[t(-.u)]] [] [] [] [] []}] [] [] [] "
            "[0 \"\" 4 \"\" 0 \"\t\n\"]}] "
            "[{SELECT 0 [a null] [[t(-.t)]] [] [] [] [] [0 \"\" 4 \"\" 0 \"\t\n\"]}]");
  // Recovery clears it too.
  Parser recovered{String("select a from t where b in (select c from u) and ; select a from t;")};
  // _parse() is called directly because parse() would discard the surviving statement along with
  // the error.
  recovered._parse();
  EXPECT_EQ(key(), "E_SYNTAX");
  // The faulty statement is gone, so the first one left is the plain select a from t, which must
  // not inherit the flag.
  EXPECT_EQ(firstStatement(recovered.result)->getArgs()->car.ival, 0);
  list_free(recovered.result);
  recovered.result = nullptr;
  // DISTINCT, and ALL quantifiers, set nothing implied.
  EXPECT_EQ(distinct("select distinct a from t;"), 1);
  // Of the quantified comparisons tried here only = with ANY or SOME, which means the same as IN,
  // implies distinct; > ALL and <> ANY do not.
  EXPECT_EQ(distinct("select a from t where b > all (select c from u);"), 0);
  EXPECT_EQ(distinct("select a from t where b = any (select c from u);"), 1);
  EXPECT_EQ(distinct("select a from t where b = some (select c from u);"), 1);
  EXPECT_EQ(distinct("select a from t where b <> any (select c from u);"), 0);
  EXPECT_EQ(distinct("select a from t where not exists (select c from u);"), 1);
}

TEST_F(ParserTest, SubqueryParents) {
  statements("select a from t where b in (select c from u where d in (select e from v));");
  auto *outer = static_cast<StSelect *>(firstStatement(result_));
  // The condition is [INTBL b statement], so the sub-query is cell 2 of the list at index 3, and
  // the same step leads one level further down.
  auto *mid = static_cast<StSelect *>(nth(nth(outer->getArgs(), 3)->car.listval, 2)->car.statement);
  auto *inner = static_cast<StSelect *>(nth(nth(mid->getArgs(), 3)->car.listval, 2)->car.statement);
  EXPECT_EQ(outer->parent(), nullptr);
  EXPECT_EQ(mid->parent(), outer);
  EXPECT_EQ(inner->parent(), mid);

  // A sub-query outside a SELECT has no parent (and stops nothing).
  const char *outside[] = {
      "delete from t where a in (select b from u);",
      "update t set a = 1 where a in (select b from u);",
      "insert into t select a from u where b in (select c from v);",
      "create view v as select a from t where b in (select c from u);",
  };
  for (const char *text : outside) {
    const std::string r = statements(text);
    EXPECT_EQ(r.find("ERROR"), std::string::npos) << text << ": " << r;
  }
  statements("delete from t where a in (select b from u);");
  // The arguments of a DELETE start with the cursor list and the tables, which puts the condition
  // at index 2 instead of 3.
  auto *sub = static_cast<StSelect *>(nth(nth(firstStatement(result_)->getArgs(), 2)->car.listval, 2)->car.statement);
  EXPECT_EQ(sub->parent(), nullptr);

  // Nine nested sub-queries: the select stack grows past its first block.
  std::string text = "select a from t where";
  for (int i = 0; i < 9; ++i) text += " b in (select c from u where";
  text += " d = 1";
  for (int i = 0; i < 9; ++i) text += ")";
  text += ";";
  ASSERT_NE(statements(text.c_str()).find("{SELECT"), std::string::npos);
  auto *s = static_cast<StSelect *>(firstStatement(result_));
  int depth = 0;
  // Follows the chain from outside in. The innermost condition is d = 1, whose operator is not
  // INTBL, so the walk ends there with depth at 9.
  for (Node *w = nth(s->getArgs(), 3)->car.listval; w != nullptr && w->car.ival == OP_INTBL;) {
    auto *child = static_cast<StSelect *>(nth(w, 2)->car.statement);
    EXPECT_EQ(child->parent(), s);
    s = child;
    w = nth(s->getArgs(), 3)->car.listval;
    ++depth;
  }
  EXPECT_EQ(depth, 9);
}

TEST_F(ParserTest, AggregatesOnlyInSelectItemsHavingAndOrderBy) {
  // An empty expected key means that the text must parse without a message.
  const std::pair<const char *, const char *> cases[] = {
      {"select count(*) from t where count(*) > 1;", "E_INV_GROUP_FUN"},
      {"select runcount(*) from t where a > 1 and runsum(a) > 2;", ""},
      {"select a from t group by sum(a);", "E_INV_GROUP_FUN"},
      {"select a, sum(b) from t group by a having count(*) > 1 order by max(b), 1;", ""},
      {"select a from t order by a, avg(b);", ""},
      {"update t set a = count(*);", "E_INV_GROUP_FUN"},
      {"delete from t where min(a) = 1;", "E_INV_GROUP_FUN"},
      // A scalar sub-query: allowed in its item and HAVING, not in its WHERE
      // or GROUP BY; the enclosing item keeps its own permission after it.
      {"select (select max(a) from u having count(*) > 1) from t;", ""},
      {"select (select max(a) from u where count(*) > 1) from t;", "E_INV_GROUP_FUN"},
      {"select (select max(a) from u group by count(*)) from t;", "E_INV_GROUP_FUN"},
      {"select (select max(a) from u) + count(*) from t;", ""},
      {"select a from t where a > (select max(b) from u);", ""},
      {"select a from t where a > (select max(b) from u) + count(*);", "E_INV_GROUP_FUN"},
      {"select a from t group by a having exists (select b from u where c = 1) and count(*) > 1;", ""},
      {"select a from t where b in (select count(*) from u);", ""},
      {"select a from t where b in (select c from u where count(*) > 1);", "E_INV_GROUP_FUN"},
      // The permission ends with its statement, also when recovery drops one.
      {"select count(*) from t; delete from t where count(*) > 1;", "E_INV_GROUP_FUN"},
      {"select count(* from t; delete from t where count(*) > 1;", "E_INV_GROUP_FUN"},
  };
  for (const auto &[text, expected] : cases) {
    statements(text);
    EXPECT_EQ(key(), expected) << text;
  }
  statements("select count(*) from t where count(*) > 1;");
  EXPECT_EQ(error(), "(E_INV_GROUP_FUN): The aggregate function COUNT is not allowed here.");
}

TEST_F(ParserTest, Literals) {
  // The two bracket forms of a typed constant can even be mixed in one constant. A name that
  // begins with neither d nor t gives an empty text, and 2147483648, one more than int32_t holds,
  // still comes out in full.
  const RenderCase cases[] = {
      {"{d '1999-12-31'}, --(* t '10:30' *)--, {x 'a'}, {d '1999-12-31' *)--", "'31/12/1999' null '10:30' null '' null '31/12/1999' null"},
      {"'x', \"y\\n\", null, true, false", "'x' null 'y\n' null '' null bool:TRUE null bool:FALSE null"},
      {"1.50, 12, 1e2, 2147483648", "1.50 null 12 null 1e+02f null 2147483648 null"},
  };
  for (const RenderCase &c : cases) EXPECT_EQ(selectList(c.text), c.list) << c.text;

  // Widths and decimals come from each literal's own text.
  statements("select 123.4, 1.50, 7, 1e5 from t;");
  Node *items = nth(firstStatement(result_)->getArgs(), 1)->car.listval;
  // Pairs of width and decimals: 123.4 has 4 digits, 1 of them after the point. A float carries 0
  // and 0 whatever its text.
  const std::pair<int32_t, int32_t> sizes[] = {{4, 1}, {3, 2}, {1, 0}, {0, 0}};
  const int16_t types[] = {VT_NUM, VT_NUM, VT_NUM, VT_FLOAT};
  for (int i = 0; i < 4; ++i) {
    // Every second cell is a heading, so item i is at 2 * i.
    const Value *v = nth(items, 2 * i)->car.value;
    EXPECT_EQ(v->type(), types[i]) << i;
    EXPECT_EQ(v->width(), sizes[i].first) << i;
    EXPECT_EQ(v->decimals(), sizes[i].second) << i;
  }
  // USER is the login name of the process's user; TODAY and HOUR are typed.
  statements("select user, today, hour from t;");
  items = nth(firstStatement(result_)->getArgs(), 1)->car.listval;
  const char *me = UserName(static_cast<int32_t>(getuid()));
  EXPECT_STREQ(nth(items, 0)->car.value->text(), me == nullptr ? "" : me);
  EXPECT_EQ(nth(items, 2)->car.value->type(), VT_DATE);
  EXPECT_EQ(nth(items, 4)->car.value->type(), VT_TIME);
}

// Some types without a written size get a fixed length, such as 9 for int and 1 for char. num and
// numeric share SQL type 3, dec and decimal share 2, and a missing scale leaves the decimals at 0.
TEST_F(ParserTest, ColumnDefinitions) {
  // [text name, type, SQL type, dimension, length, decimals, not-null,
  // unique, primary key, sub-list references, sub-list default, text check]
  const RenderCase cases[] = {
      {"num(5)", "\"a\" 0 3 0 5 0 0 0 0 [] [] null"},
      {"numeric(5, 2)", "\"a\" 0 3 0 5 2 0 0 0 [] [] null"},
      {"dec(7)", "\"a\" 0 2 0 7 0 0 0 0 [] [] null"},
      {"decimal(7, 3)", "\"a\" 0 2 0 7 3 0 0 0 [] [] null"},
      {"int", "\"a\" 10 7 0 9 0 0 0 0 [] [] null"},
      {"integer", "\"a\" 10 7 0 9 0 0 0 0 [] [] null"},
      {"bigint", "\"a\" 0 8 0 20 0 0 0 0 [] [] null"},
      {"smallint", "\"a\" 10 6 0 5 0 0 0 0 [] [] null"},
      {"tinyint", "\"a\" 10 5 0 3 0 0 0 0 [] [] null"},
      {"char", "\"a\" 1 0 0 1 0 0 0 0 [] [] null"},
      {"string(10)", "\"a\" 1 0 0 10 0 0 0 0 [] [] null"},
      {"character varying(10)", "\"a\" 1 1 0 10 0 0 0 0 [] [] null"},
      {"varchar(12)", "\"a\" 1 1 0 12 0 0 0 0 [] [] null"},
      {"date", "\"a\" 2 12 0 0 0 0 0 0 [] [] null"},
      {"time", "\"a\" 3 13 0 0 0 0 0 0 [] [] null"},
      {"float", "\"a\" 4 10 0 0 0 0 0 0 [] [] null"},
      {"real", "\"a\" 4 9 0 0 0 0 0 0 [] [] null"},
      {"double precision", "\"a\" 4 11 0 0 0 0 0 0 [] [] null"},
      {"bool", "\"a\" 5 14 0 0 0 0 0 0 [] [] null"},
      {"bit", "\"a\" 5 4 0 0 0 0 0 0 [] [] null"},
      {"binary", "\"a\" 9 15 0 9 0 0 0 0 [] [] null"},
      {"text", "\"a\" 9 16 0 9 0 0 0 0 [] [] null"},
      {"int not null unique primary key", "\"a\" 10 7 0 9 0 1 1 1 [] [] null"},
      {"int references s::t (x, y)", "\"a\" 10 7 0 9 0 0 0 0 [[t(s.t)] [\"x\" \"y\"]] [] null"},
  };
  for (const RenderCase &c : cases) {
    const std::string text = std::string("create table t (a ") + c.text + ");";
    // Ahead of the description come the table, a number and the 410 that columnCell puts before
    // it, so the description is at index 3.
    EXPECT_EQ(argument(text.c_str(), 3), c.list) << c.text;
  }
  EXPECT_EQ(statements("create table s::t (a[3] int);"),
            "[{CREATE TABLE [t(s.t)] 1 410 [\"a\" 10 7 3 9 0 0 0 0 [] [] null]}]");
  const std::pair<const char *, const char *> faults[] = {
      {"create table s::t (a num(30));", "E_INV_DIGITS"},
      {"create table t (a num(5,5));", "E_INV_DECIMALS"},
      {"create table t (a num(5,4));", ""},
      {"create table t (a dec(29, 2));", "E_INV_DIGITS"},
  };
  // Both limits are tried at their edge: a precision of 29 is one too many, and a scale must stay
  // below the precision, so (5,4) passes and (5,5) fails.
  for (const auto &[text, expected] : faults) {
    statements(text);
    EXPECT_EQ(key(), expected) << text;
  }
}

// A default is kept as a number cell and a text, not as a value. The minus sign goes into the
// text, except for -0, which comes out as 0. An unknown typed constant has a null text.
TEST_F(ParserTest, Defaults) {
  const RenderCase cases[] = {
      {"null", "344 null"},
      {"user", "399 \"USER\""},
      {"'abc'", "409 \"abc\""},
      {"1.50", "412 \"1.50\""},
      {"-1.50", "412 \"-1.50\""},
      {"1e3", "411 \"1e3\""},
      {"-1e3", "411 \"-1e3\""},
      {"42", "408 \"42\""},
      {"-42", "408 \"-42\""},
      {"-0", "408 \"0\""},
      {"today", "309 \"TODAY\""},
      {"hour", "310 \"HOUR\""},
      {"true", "375 \"TRUE\""},
      {"false", "374 \"FALSE\""},
      {"{d '1999-12-31'}", "409 \"31/12/1999\""},
      {"{t '12:00'}", "409 \"12:00\""},
      {"{q '12:00'}", "409 null"},
  };
  for (const RenderCase &c : cases) {
    const std::string text = std::string("create table t (a char(10) default ") + c.text + ");";
    Parser parser{String(text.c_str())};
    list_free(result_);
    result_ = parser.parse();
    ASSERT_NE(result_, nullptr) << c.text << ": " << error();
    // Index 3 of the CREATE TABLE is the column description, and cell 10 in it is the default
    // list.
    Node *column = nth(firstStatement(result_)->getArgs(), 3)->car.listval;
    EXPECT_EQ(render(nth(column, 10)->car.listval), c.list) << c.text;
  }
}

TEST_F(ParserTest, CheckClausesAreKeptAsText) {
  // Two checks on one column leave only the second text, while the check after the comma becomes
  // an argument of the table, 385 with its text. The outer parentheses belong to the text.
  EXPECT_EQ(statements("create table t (a int check (a > 1) check (a < (b + 1)), check (a <> 3));"),
            "[{CREATE TABLE [t(-.t)] 1 410 [\"a\" 10 7 0 9 0 0 0 0 [] [] \"(a < (b + 1))\"] 385 \"(a <> 3)\"}]");
  // A sub-query in a check is freed with the clause's condition.
  EXPECT_EQ(statements("create table t (a int check (a in (select b from u)));"),
            "[{CREATE TABLE [t(-.t)] 1 410 [\"a\" 10 7 0 9 0 0 0 0 [] [] \"(a in (select b from u))\"]}]");
  // A marker in a check would bind cells that are gone.
  Parser parser{String("create table t (a int check (a > ?));")};
  EXPECT_EQ(parser.parse(), nullptr);
  EXPECT_EQ(key(), "E_PARAM_IN_CHECK");
  // marker() returns before it counts when inside a CHECK, so no number is used up.
  EXPECT_EQ(parser.nofparams(), 0);
}

// Table names with an owner, as in o.t or s::o.u, lose the owner in the list. WAIT without a
// number gives 2147483647, the largest int32_t, and NOT WAIT gives 0. SET LOCK MODE is also
// accepted without its semicolon.
TEST_F(ParserTest, EveryStatementWithItsArguments) {
  const RenderCase cases[] = {
      {"create schema s;", "{CREATE SCHEMA \"s\"}"},
      {"drop schema s;", "{DROP SCHEMA \"s\"}"},
      {"create table o.t (a int, unique (a), primary key (a, b), foreign key (a) references s::o.u (c));",
       "{CREATE TABLE [t(-.t)] 1 410 [\"a\" 10 7 0 9 0 0 0 0 [] [] null] 308 [\"a\"] 343 [\"a\" \"b\"] "
       "398 [\"a\"] [t(s.u)] [\"c\"]}"},
      {"create unique index s::i on t (a, b(2), c(1, 3) desc not null, d not null asc);",
       "{CREATE INDEX [t(s.i)] 1 [t(-.t)] [[\"a\" 0 0 0] [\"b\" 2 0 0] [\"c\" 1 3 3] [\"d\" 0 0 2]]}"},
      {"create index 'joe'.i on t (a asc);", "{CREATE INDEX [t(-.i)] 0 [t(-.t)] [[\"a\" 0 0 0]]}"},
      {"drop index s::i;", "{DROP INDEX [t(s.i)]}"},
      {"drop table t;", "{DROP TABLE [t(-.t)] 344}"},
      {"drop table t restrict;", "{DROP TABLE [t(-.t)] 21}"},
      {"create view v (x, y) as select a, b from t;",
       "{CREATE vIEW \"v\" [\"x\" \"y\"] [0 [a null b null] [[t(-.t)]] [] [] []]}"},
      {"create view v as select a from t;", "{CREATE vIEW \"v\" [] [0 [a null] [[t(-.t)]] [] [] []]}"},
      {"drop view v;", "{DROP VIEW \"v\"}"},
      {"rename table s::t to u;", "{RENAME TABLE [t(s.t)] \"u\"}"},
      {"rename column t.a to b;", "{RENAME FIELD [-.t.a] \"b\"}"},
      {"lock schema s;", "{LOCK SCHEMA \"s\"}"},
      {"unlock schema s;", "{UNLOCK SCHEMA \"s\"}"},
      {"lock table t in share mode;", "{LOCK TABLE [t(-.t)] 16384}"},
      {"lock table t in exclusive mode;", "{LOCK TABLE [t(-.t)] 0}"},
      {"unlock table t;", "{UNLOCK TABLE [t(-.t)]}"},
      {"set lock mode to wait", "{SET LOCK MODE 2147483647}"},
      {"set lock mode to wait 10;", "{SET LOCK MODE 10}"},
      {"set lock mode to not wait", "{SET LOCK MODE 0}"},
      {"use s, s2 as x, s3 version 2, s4 version -1 as y, s5 version 'v1';",
       "{USE SCHEMA [[\"s\" null null] [\"s2\" null \"x\"] [\"s3\" \"2\" null] [\"s4\" \"-1\" \"y\"] "
       "[\"s5\" \"v1\" null]]}"},
      {"use schema s;", "{USE SCHEMA [[\"s\" null null]]}"},
      {"close s, t;", "{CLOSE SCHEMA [\"s\" \"t\"]}"},
      {"close schema s;", "{CLOSE SCHEMA [\"s\"]}"},
      {"begin work;", "{BEGIN WORK}"},
      {"commit work;", "{COMMIT WORK}"},
      {"rollback work;", "{ROLLBACK WORK}"},
      {"grant select, insert, add, delete, update, all privileges on * to public with grant option;",
       "{GRANT [8 1 1 2 4 15] [t(-.-)] [2 -1] 1}"},
      {"grant all on s::* to public;", "{GRANT [15] [t(s.-)] [2 -1] 0}"},
      {"grant use on schema s to public;", "{GRANT SCHEMA 1 \"s\" [2 -1]}"},
      {"revoke delete on s::t from public;", "{REVOKE [2] [t(s.t)] [2 -1]}"},
      {"revoke alter on schema s from public;", "{REVOKE SCHEMA 8 \"s\" [2 -1]}"},
      {"grant temp on schema s to public;", "{GRANT SCHEMA 2 \"s\" [2 -1]}"},
      {"grant manip on schema s to public;", "{GRANT SCHEMA 4 \"s\" [2 -1]}"},
      {"show;", "{SHOW [-.-.- 0] [0 \"\" 4 \"\" 0 \"\t\n\"]}"},
      {"show full;", "{SHOW [-.-.- 1] [0 \"\" 4 \"\" 0 \"\t\n\"]}"},
      {"show s;", "{SHOW [s.-.- 0] [0 \"\" 4 \"\" 0 \"\t\n\"]}"},
      {"show s.t keys full;", "{SHOW [s.t.- 1 1] [0 \"\" 4 \"\" 0 \"\t\n\"]}"},
      {"show s::t;", "{SHOW [s.t.- 0 0] [0 \"\" 4 \"\" 0 \"\t\n\"]}"},
      {"show s.t statistics;", "{SHOW STATS [s.t.-] [0 \"\" 4 \"\" 0 \"\t\n\"]}"},
      {"show type;", "{SHOW TYPE 0 [0 \"\" 4 \"\" 0 \"\t\n\"]}"},
      {"show type 3;", "{SHOW TYPE 3 [0 \"\" 4 \"\" 0 \"\t\n\"]}"},
      {"insert into t values ('a', -1.5, 2, null, user, ?);",
       "{INSERT [t(-.t)] [] 0 ['a' -1.5 2 '' '" "USER" "' ?]}"},
      {"insert into s::t (a, b) select c, d from u;",
       "{INSERT [t(s.t)] [\"a\" \"b\"] 1 {SELECT 0 [c null d null] [[t(-.u)]] [] [] [] [] []}}"},
      {"delete from t;", "{DELETE [] [[t(-.t)]] [] [] [] [] []}"},
      {"delete from t where a = 1;", "{DELETE [] [[t(-.t)]] [= a 1] [] [] [] []}"},
      {"delete from t where current of c;", "{POSITIONED DELETE [\"c\"] [[t(-.t)]] [] [] [] [] []}"},
      {"update t set a = 1, b[2] = b + 1 where c = 2;",
       "{UPDATE [0 a 0 1 b 2 [+ b 1]] [[] [[t(-.t)]] [= c 2] [] [] [] []]}"},
      {"update t set * = (1, 'x');", "{UPDATE [1 1 'x'] [[] [[t(-.t)]] [] [] [] [] []]}"},
      {"update t set a = 1 where current of c;",
       "{POSITIONED UPDATE [a 0 1] [[\"c\"] [[t(-.t)]] [] [] [] [] []]}"},
      {"select all a, b 'B' from t, outer u, v x, w as y, outer z q where a = 1 group by a, b having a > 1 "
       "order by a desc, b asc, c;",
       "{SELECT 0 [a null b \"B\"] [[t(-.t)] [t(-.u) 1] [t(-.v) \"x\"] [t(-.w) \"y\"] [t(-.z) \"q\" 1]] "
       "[= a 1] [a b] [> a 1] [[a 1] [b 0] [c 0]] [0 \"\" 4 \"\" 0 \"\t\n\"]}"},
  };
  for (const RenderCase &c : cases) {
    // The brackets are the sub-list cell that addStatement puts around a statement.
    std::string expected = "[" + std::string(c.list) + "]";
    const char *me = UserName(static_cast<int32_t>(getuid()));
    // 'USER' in the expected text, 6 characters with its quotes, gives way to the login name of
    // the user who runs the tests.
    if (const size_t at = expected.find("'USER'"); at != std::string::npos) {
      expected.replace(at, 6, "'" + std::string(me == nullptr ? "" : me) + "'");
    }
    EXPECT_EQ(statements(c.text), expected) << c.text;
  }
}

TEST_F(ParserTest, Grantees) {
  const char *me = UserName(static_cast<int32_t>(getuid()));
  // The system must know names for the user and group ids of the test process, otherwise the test
  // fails here.
  ASSERT_NE(me, nullptr);
  const char *group = GroupName(static_cast<int32_t>(getgid()));
  ASSERT_NE(group, nullptr);
  const std::string text = std::string("grant select on t to ") + me + ", group " + group + ";";
  // Grantees are pairs of kind and id: 1 for a user, 0 for a group. PUBLIC, in the cases above, is
  // 2 and -1.
  EXPECT_EQ(statements(text.c_str()),
            "[{GRANT [8] [t(-.t)] [1 " + std::to_string(getuid()) + " 0 " + std::to_string(getgid()) + "] 0}]");
  statements("grant select on t to nosuchuser;");
  EXPECT_EQ(error(), "(E_BAD_USER): Unknown user nosuchuser.");
  statements("grant select on t to group nosuchgroup;");
  EXPECT_EQ(error(), "(E_BAD_GROUP): Unknown group nosuchgroup.");
}

// A missing clause gives the same list as a bare OUTPUT. The graph forms have a sub-list in third
// place, and printer numbers are long cells, shown with L.
TEST_F(ParserTest, OutputForms) {
  const RenderCase cases[] = {
      {"", "0 \"\" 4 \"\" 0 \"\t\n\""},
      {"output", "0 \"\" 4 \"\" 0 \"\t\n\""},
      {"output delimited", "5 \"\" 4 \"\" 1 \"\t\n\""},
      {"output to terminal delimited ';'", "5 \"\" 3 \"\" 1 \";\""},
      {"output to printer", "0 \"\" 2 \"\" 0 \"\t\n\""},
      {"output to 'f.txt'", "0 \"\" 1 \"f.txt\" 0 \"\t\n\""},
      {"output to f", "0 \"\" 1 \"f\" 0 \"\t\n\""},
      {"output to pipe 'lpr'", "0 \"\" 0 \"lpr\" 0 \"\t\n\""},
      {"output to report r", "2 \"r\" 4 \"\" 1 \"\t\n\""},
      {"output to report 'r' to printer", "2 \"r\" 2 \"\" 1 \"\t\n\""},
      {"output to graph", "3 \"\" [1 0] 0"},
      {"output to graph pie inverted", "3 \"\" [2 1] 0"},
      {"output to graph stacked to printer", "3 \"\" [5 0] 1"},
      {"output to graph xy to printer 2", "3 \"\" [0 0] 1 L2"},
      {"output to graph bar to printer 2, 3", "3 \"\" [1 0] 1 L2 L3"},
  };
  for (const RenderCase &c : cases) {
    const std::string text = std::string("select a from t ") + c.text + ";";
    EXPECT_EQ(argument(text.c_str(), 7), c.list) << c.text;
  }
}

// A syntax error names the line and column of the token refused and the
// token (quoted, cut to 40 characters, control bytes as '?'), or the end.
TEST_F(ParserTest, ASyntaxErrorTellsWhereAndWhichToken) {
  // "select a from t" has 15 characters, so its end is column 16. The long literal is cut to 40
  // characters with its opening quote counted, which leaves 39 of its letters and digits.
  const std::pair<const char *, const char *> cases[] = {
      {"select a from ;", "line 1, column 15, near \";\""},
      {"select a\n  from t where ;", "line 2, column 16, near \";\""},
      {"select a from t", "line 1, column 16, near the end of the text"},
      {"select a from t where a = 1 1;", "line 1, column 29, near \"1\""},
      {"select a from t where a = 1 'abcdefghijklmnopqrstuvwxyz0123456789abcdefghij';",
       "line 1, column 29, near \"'abcdefghijklmnopqrstuvwxyz0123456789abc\""},
      {"select a from t where a = 1 '\tx';", "line 1, column 29, near \"'?x'\""},
  };
  for (const auto &[text, where] : cases) {
    Parser parser{String(text)};
    // _parse() does not clear the slot as parse() does, so a message from the case before could be
    // taken for this one.
    currentErrorSlot().clear();
    parser._parse();
    EXPECT_EQ(error(), std::string("(E_SYNTAX): Syntax error at ") + where + ".") << text;
    list_free(parser.result);
    parser.result = nullptr;
  }
}

TEST_F(ParserTest, StatementEndsAndRecovery) {
  // A SELECT without its semicolon is an error. Surplus semicolons are empty statements, and a
  // text of nothing else gives a null list with no message, hence the empty rendering.
  EXPECT_EQ(statements("select a from t"), "ERROR E_SYNTAX");
  EXPECT_EQ(statements("select a from t;;"), "[{SELECT 0 [a null] [[t(-.t)]] [] [] [] [] [0 \"\" 4 \"\" 0 \"\t\n\"]}]");
  EXPECT_EQ(statements(""), "");
  EXPECT_EQ(statements(";;"), "");

  // One error, and the statement after it is parsed.
  Parser parser{String("select a from ; select b from t;")};
  currentErrorSlot().clear();
  // 0 although a message was recorded: after a recovery the driver still accepts the text.
  EXPECT_EQ(parser._parse(), 0);
  EXPECT_EQ(key(), "E_SYNTAX");
  EXPECT_EQ(render(parser.result), "[{SELECT 0 [b null] [[t(-.t)]] [] [] [] [] [0 \"\" 4 \"\" 0 \"\t\n\"]}]");
  list_free(parser.result);
  parser.result = nullptr;

  // No second "E_SYNTAX" until three tokens have been shifted: an illegal
  // character's message, recorded in between, stays the last one.
  const std::pair<const char *, const char *> cases[] = {
      {"select ; ; # x ;", "E_ILL_CHR"},
      {"select ; ; ; # x ;", "E_SYNTAX"},
      {"select a from ; # select b from t; x", "E_SYNTAX"},
      {"select a from t where a = ; # ok", "E_ILL_CHR"},
  };
  // The slot keeps the last message. In the first text only two semicolons come before x, so x is
  // refused silently and E_ILL_CHR stays; the third semicolon in the second text makes x an error
  // of its own.
  for (const auto &[text, expected] : cases) {
    statements(text);
    EXPECT_EQ(key(), expected) << text;
  }
  // A syntax error leaves nothing of its statement: later SELECTs start
  // with an empty stack.
  Parser nested{String("select a from t where b in (select c from u where d in (select ; select e from v;")};
  // Unfinished SELECTs are on the stack when the error comes. recover() has to delete them, since
  // startSelect requires an empty stack for the next statement.
  currentErrorSlot().clear();
  nested._parse();
  EXPECT_EQ(render(nested.result), "[{SELECT 0 [e null] [[t(-.v)]] [] [] [] [] [0 \"\" 4 \"\" 0 \"\t\n\"]}]");
  list_free(nested.result);
  nested.result = nullptr;
}

TEST_F(ParserTest, ResultIsHandedOutOnce) {
  Parser parser{String("select a from t;")};
  result_ = parser.parse();
  EXPECT_NE(result_, nullptr);
  // The list now belongs to result_, which TearDown frees. A second hand-out of the same cells
  // would lead to freeing them twice.
  EXPECT_EQ(parser.parse(), nullptr);
  // A warning, too, makes the parse yield nothing.
  Parser warned{String("select a from t; /* open")};
  // The statement itself is complete, and the unclosed comment after it records only a warning;
  // parse() drops the list all the same.
  EXPECT_EQ(warned.parse(), nullptr);
  EXPECT_EQ(key(), "W_UNCLOSE_COMM");
}

TEST_F(ParserTest, ParameterMarkers) {
  Parser parser{String("select a from t where a = ? and b = ? and c = ?;")};
  result_ = parser.parse();
  ASSERT_NE(result_, nullptr);
  EXPECT_EQ(parser.nofparams(), 3);
  Value one;
  one.setInt(1);
  parser.paramValue(0, one);
  parser.paramValue(2, one);
  // Values 0 and 2 are set, so the second marker is the first without one. Client indexes count
  // from 0 while the message counts from 1.
  EXPECT_EQ(parser.replaceParams(), -1);
  EXPECT_EQ(error(), "(ER_PARAM_UNSET): Parameter 2 has no value.");
  // Binding beyond the markers is harmless.
  parser.paramValue(4, one);
  Value two;
  two.setInt(2);
  parser.paramValue(1, two);
  EXPECT_EQ(parser.replaceParams(), 0);
}

TEST_F(ParserTest, MarkersAreBoundThroughTheirCells) {
  Parser parser{String("select a from t where ? between 1 and ? and b = ?;")};
  // Kept in a local and freed below while parser is alive, because after replaceParams its marker
  // cells refer to the parser's values.
  Node *result = parser.parse();
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(parser.nofparams(), 3);
  Node *cond = nth(firstStatement(result)->getArgs(), 3)->car.listval;
  // The condition is [AND [AND [>= ? 1] [<= copy ?]] [= b ?]]: the inner AND is what BETWEEN
  // became. The markers are numbered in reading order, so the tested operand is 0, the upper bound
  // 1 and the last one 2.
  Node *between = cond->cdr->car.listval;
  Node *x = between->cdr->car.listval->cdr;
  Node *copy = between->cdr->cdr->car.listval->cdr;
  Node *b = nth(between->cdr->cdr->car.listval, 2);
  Node *last = nth(cond->cdr->cdr->car.listval, 2);
  Value v;
  for (int i = 0; i < 3; ++i) {
    // Marker i gets 10 + i, so a cell shows which binding it refers to.
    v.setInt(10 + i);
    parser.paramValue(i, v);
  }
  ASSERT_EQ(parser.replaceParams(), 0);
  EXPECT_EQ(x->car.value->integer(), 10);
  // The copy has no number of its own; it gets the value through _copy, which between() filled in.
  EXPECT_EQ(copy->car.value->integer(), 10);
  EXPECT_EQ(b->car.value->integer(), 11);
  EXPECT_EQ(last->car.value->integer(), 12);
  // Rebinding after the replacement is what the statements see next.
  v.setInt(99);
  parser.paramValue(0, v);
  EXPECT_EQ(x->car.value->integer(), 99);
  EXPECT_EQ(copy->car.value->integer(), 99);
  // Freeing the statements leaves the bindings alone.
  list_free(result);
  EXPECT_EQ(parser.paramValue(0, v).integer(), 99);
}

TEST_F(ParserTest, StackLimits) {
  // More than 200 entries grow the stacks; more than 10000 end the parse.
  const std::string deep = std::string(300, '(') + "a = 1" + std::string(300, ')');
  EXPECT_EQ(where(deep), "= a 1");

  std::string tooDeep = "select a from t where ";
  for (int i = 0; i < 10001; ++i) tooDeep += "(";
  Parser parser{String(tooDeep.c_str())};
  currentErrorSlot().clear();
  // 2 tells that the driver stopped at its limit of 10000 stack entries; the open parentheses wait
  // on the stack, and 10001 of them pass it.
  EXPECT_EQ(parser._parse(), 2);
  EXPECT_EQ(key(), "E_SYNTAX");
  list_free(parser.result);
  parser.result = nullptr;

  // Unary minus and NOT chains are bounded the same way: nothing recurses.
  const std::string chains[] = {
      "select " + std::string(12000, '-') + "a from t;",
      "select a from t where " + std::string(12000, '!') + "a = 1;",
  };
  for (const std::string &chain : chains) {
    Parser chainParser{String(chain.c_str())};
    currentErrorSlot().clear();
    // 12000 operators also pass the limit, as they wait on the stack for their operand. Only the
    // first 30 characters of the text go into a failure message.
    EXPECT_EQ(chainParser._parse(), 2) << chain.substr(0, 30);
    EXPECT_EQ(key(), "E_SYNTAX");
    list_free(chainParser.result);
    chainParser.result = nullptr;
  }
}

TEST_F(ParserTest, DeepListsSurviveEveryWalk) {
  // A left-associative chain deepens the list one level per operator.
  // 6000 levels take 18000 cells of the pool's 20000.
  for (int levels : {6000, 3000}) {
    std::string chain = "select 1";
    for (int i = 0; i < levels; ++i) chain += "+1";
    chain += " from t;";
    Parser parser{String(chain.c_str())};
    Node *result = parser.parse();
    ASSERT_NE(result, nullptr) << levels << ": " << error();
    if (levels == 3000) {
      list_free(list_copy(result));
    } else {
      // Marked from a root by a collection, then printed.
      HeldList held(result);
      MManagerNode &pool = Node::mm();
      pool.dropKeepPoint();  // only the root keeps the list now
      const uint64_t before = pool.collections();
      // i starts at one more than the free count, which is read once, so the loop asks for more
      // cells than are free and forces a collection. Nothing refers to the cells it makes.
      for (int32_t i = pool.freeCount() + 1; i > 0; --i) list(cell::Int{i});
      EXPECT_GT(pool.collections(), before);
      // The item list still has its two cells, the expression and the heading, so the collection
      // did not sweep it.
      EXPECT_EQ(count_nodes(nth(firstStatement(result)->getArgs(), 1)->car.listval), 2);
      // print() is run for its walk only; descriptor 2 points to /dev/null meanwhile and is put
      // back afterwards.
      const int saved = dup(2);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      firstStatement(result)->print();
      dup2(saved, 2);
      close(null);
      close(saved);
      pool.moveKeepPoint();
    }
    list_free(result);
  }

  // The NOT rewrite over the longest AND chain.
  std::string ands = "select a from t where not (a = 1";
  for (int i = 0; i < 1500; ++i) ands += " and a = 1";
  ands += ");";
  Parser notParser{String(ands.c_str())};
  Node *result = notParser.parse();
  ASSERT_NE(result, nullptr) << error();
  Node *cond = nth(firstStatement(result)->getArgs(), 3)->car.listval;
  int depth = 0;
  // After the rewrite every AND is an OR with a <> 1 on the left and the rest of the chain on the
  // right. The loop ends at the last comparison, whose operator is not OR.
  for (Node *c = cond; c->car.ival == OP_OR; c = c->cdr->cdr->car.listval) {
    EXPECT_EQ(c->cdr->car.listval->car.ival, OP_NE);
    ++depth;
  }
  EXPECT_EQ(depth, 1500);
  list_free(result);
}

TEST_F(ParserTest, ACollectionDuringAParseKeepsItsCells) {
  MManagerNode &pool = Node::mm();
  pool.moveKeepPoint();
  // Garbage that the parse's own move of the keep point releases, so that
  // the parse has to collect.
  const int32_t garbage = pool.freeCount() - 20;
  for (int32_t i = 0; i < garbage; ++i) list(cell::Int{i});
  const uint64_t before = pool.collections();
  Parser parser{String("select a, b, c, d, e, f, g, h from t where a = 1 and b in (1, 2, 3, 4);")};
  result_ = parser.parse();
  ASSERT_NE(result_, nullptr) << error();
  // Without a collection during the parse the intact condition would prove nothing, so that is
  // checked first.
  EXPECT_GT(pool.collections(), before);
  EXPECT_EQ(render(nth(firstStatement(result_)->getArgs(), 3)->car.listval),
            "AND [= a 1] [INSCL b 1 2 3 4]");
}

TEST_F(ParserTest, ExhaustionFailsTheParseAndNothingElse) {
  // Far more cells than the pool holds.
  std::string big = "insert into t values (1";
  // 25001 values against a pool of 20000 cells, so the cells run out in the middle of the value
  // list.
  for (int i = 0; i < 25000; ++i) big += ",1";
  big += ");";
  Parser parser{String(big.c_str())};
  EXPECT_EQ(parser.parse(), nullptr);
  EXPECT_EQ(key(), "E_NODES_EXHAUSTED");
  // With sub-queries on the select stack and as values when it happens.
  std::string nested = "select a from t where b in (select c from u where d in (select e from v where f in (1";
  // The pool runs out inside the innermost IN list, while the SELECTs around it are unfinished and
  // belong to the parser's stack, which has to delete them.
  for (int i = 0; i < 25000; ++i) nested += ",1";
  nested += ")));";
  Parser nestedParser{String(nested.c_str())};
  EXPECT_EQ(nestedParser.parse(), nullptr);
  EXPECT_EQ(key(), "E_NODES_EXHAUSTED");
  // The pool serves the next parse.
  Node::mm().moveKeepPoint();
  EXPECT_EQ(statements("select a from t;"), "[{SELECT 0 [a null] [[t(-.t)]] [] [] [] [] [0 \"\" 4 \"\" 0 \"\t\n\"]}]");
}

TEST(StatementTest, Names) {
  // The objects are built over null arguments, which nameOf() and rowCount() must cope with, and
  // belong to the table until the loop deletes them.
  const std::pair<Statement *, const char *> cases[] = {
      {new StGrant(nullptr), "GRANT"},           {new StGrantSch(nullptr), "GRANT SCHEMA"},
      {new StRevoke(nullptr), "REVOKE"},         {new StRevokeSch(nullptr), "REVOKE SCHEMA"},
      {new StCreateIndex(nullptr), "CREATE INDEX"}, {new StDropIndex(nullptr), "DROP INDEX"},
      {new StCreateTable(nullptr), "CREATE TABLE"}, {new StDropTable(nullptr), "DROP TABLE"},
      {new StCreateSch(nullptr), "CREATE SCHEMA"}, {new StDropSch(nullptr), "DROP SCHEMA"},
      {new StBeginWk(nullptr), "BEGIN WORK"},    {new StCommitWk(nullptr), "COMMIT WORK"},
      {new StRollbackWk(nullptr), "ROLLBACK WORK"}, {new StLockSchema(nullptr), "LOCK SCHEMA"},
      {new StUnLockSchema(nullptr), "UNLOCK SCHEMA"}, {new StLockTable(nullptr), "LOCK TABLE"},
      {new StUnLockTable(nullptr), "UNLOCK TABLE"}, {new StUseSch(nullptr), "USE SCHEMA"},
      {new StCloseSch(nullptr), "CLOSE SCHEMA"}, {new StCrView(nullptr), "CREATE vIEW"},
      {new StDropView(nullptr), "DROP VIEW"},    {new StRenameTab(nullptr), "RENAME TABLE"},
      {new StRenameFld(nullptr), "RENAME FIELD"}, {new StSetLockMode(nullptr), "SET LOCK MODE"},
      {new StInsert(nullptr), "INSERT"},         {new StDelete(nullptr), "DELETE"},
      {new StPosDelete(nullptr), "POSITIONED DELETE"}, {new StUpdate(nullptr), "UPDATE"},
      {new StPosUpdate(nullptr), "POSITIONED UPDATE"}, {new StShow(nullptr), "SHOW"},
      {new StShowType(nullptr), "SHOW TYPE"},    {new StShowStats(nullptr), "SHOW STATS"},
      {new StSelect(nullptr, nullptr), "SELECT"},
  };
  for (const auto &[s, name] : cases) {
    EXPECT_STREQ(s->nameOf(), name);
    // -1 is what a statement that has not been run reports.
    EXPECT_EQ(s->rowCount(), -1);
    // Deletes the derived object through a Statement pointer, which needs a virtual destructor.
    delete s;
  }
}

TEST(StatementTest, OwnsItsArgumentsAndAppends) {
  auto *s = new StInsert(list(cell::Text{"a"}));
  s->appendArgs(list(cell::Int{1}, cell::Int{2}));
  EXPECT_EQ(count_nodes(s->getArgs()), 3);
  auto *out = new StShow(nullptr);
  // SHOW has a row header, INSERT has none and answers with null.
  EXPECT_NE(out->rowhdr(), nullptr);
  EXPECT_EQ(s->rowhdr(), nullptr);
  delete s;
  delete out;
}

}  // namespace

namespace {

TEST_F(ParserTest, ParsingAndFreeingGivesEveryCellBack) {
  const char *texts[] = {
      "select a, b + 1 'next', count(*) from s::t x, outer u where a between 1 and 10 and "
      "b in (select c from v where d = 'x') or not (e like 'y%' and f <> 2) group by a, b "
      "having count(*) > 1 order by a desc;",
      "insert into t (a, b, c) values (1, 'two', -3.5);",
      "update t set a = a + 1, b = 'x' where c = 1;",
      "delete from t where a in (1, 2, 3);",
      "select a from t;",
  };
  MManagerNode &pool = Node::mm();
  // Many rounds of the whole batch: the pool is reused in every order.
  std::string batch;
  // All five texts form one command, so a round makes and frees five statements at once.
  for (const char *text : texts) batch += text;
  for (int round = 0; round < 2000; ++round) {
    Parser parser{String(batch.c_str())};
    Node *result = parser.parse();
    ASSERT_NE(result, nullptr);
    list_free(result);
  }
  for (const char *text : texts) {
    Parser parser{String(text)};
    // Read before parse(), so the count afterwards also covers cells that were made only on the
    // way. One cell not given back makes the two numbers differ.
    const int32_t before = pool.freeCount();
    Node *result = parser.parse();
    ASSERT_NE(result, nullptr) << text;
    list_free(result);
    EXPECT_EQ(pool.freeCount(), before) << text;
  }
}

}  // namespace
