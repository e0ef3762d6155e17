/*
 * Builds small operator trees from constant cells and runs them through Expression the way a
 * statement does: pre_eval types the tree, eval computes it, and list_free on the outermost cell
 * releases it. Aggregates take rows through eval(1) and answer through eval(0), so their working
 * cells have to be prepared first. Failures show as a value of type VT_UNSET plus a text in the
 * current error slot, which the tests share and therefore clear. Further tests cover grouping
 * levels, group states kept outside the cells, and the LIKE matcher, which needs no cells.
 */
#include "engine/expression.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "basic/cdatetime.h"
#include "engine/errmsg.h"
#include "engine/gramcells.h"
#include "engine/list.h"
#include "engine/opername.h"

namespace {

// Cells of test expressions. Each builder returns one cell (a value cell or
// a sub-list cell holding an operator list), as the grammar makes them.
Node *val(const Value &v) { return list(cell::Val{&v}); }
// The typed size is given apart from the digits, so num("2", 7, 2) is the value 2 in a column of
// width 7 with two decimals. An empty text serves as the null number in the accumulation cases.
Node *num(const char *text, int32_t width, int32_t decimals) {
  Value v;
  v.setNum(Num(text), width, decimals);
  return val(v);
}
// The width is set by hand to 10, the digits of 2147483647 without a sign. That is why STRING of
// an int is expected to be 11 long.
Node *integer(int32_t i) {
  Value v;
  v.setInt(i);
  v.setWidth(10);
  return val(v);
}
Node *text(const char *t) {
  Value v;
  v = t;
  return val(v);
}
// The order is day first: "15/03/2001" could not be read with the month in front.
Node *date(const char *t) {
  Value v;
  v.setDate(StrToD(t));
  v.setWidth(10);
  return val(v);
}
// The operator cell comes first and the operands follow in order; the closing cList makes the
// result one cell, so it can itself be an operand. Hence cell->car.listval is the operator cell
// and its cdr the first operand. The operands become part of the tree, so only the outermost cell
// may be freed.
Node *op(int32_t code, std::vector<Node *> operands) {
  Node *l = cOper(code);
  for (Node *o : operands) l = cat(l, o);
  return cList(l);
}

class ExpressionTest : public testing::Test {
 protected:
  // The last argument makes setenv replace a DATADIR already in the environment, so the caller's
  // setting cannot influence the results.
  static void SetUpTestSuite() { setenv("DATADIR", ZEL_SHARE_DIR, 1); }
  void SetUp() override { currentErrorSlot().clear(); }
  // Returns a copy, so a message can be kept and compared after the slot has been cleared for the
  // next step.
  static std::string error() { return toCharPtr(currentErrorSlot().error); }
  // The returned string is built before buffer and v go out of scope, so no pointer into either
  // leaves the function.
  static std::string str(Value v) {
    char buffer[64];
    return v.toStr(buffer, sizeof buffer);
  }
};

struct TypeCase {
  const char *what;
  Node *cell;
  int16_t type;
  int32_t length;
  int32_t decimals;
};

TEST_F(ExpressionTest, TypingFollowsTheOperatorTables) {
  // Some lengths worked out: 12.5 + 1.25 needs two integer digits, two decimals and one place for
  // a carry, 5 in all. STRING of a num(5,2) needs five digits, a sign and a point, so 7, while a
  // num(5,0) has no point and needs 6.
  const TypeCase cases[] = {
      {"10 / 3", op(OP_DIV, {num("10", 2, 0), num("3", 1, 0)}), VT_NUM, 0, 0},
      {"1.5 * 2.25", op(OP_MUL, {num("1.5", 2, 1), num("2.25", 3, 2)}), VT_NUM, 4, 2},
      {"12.5 + 1.25", op(OP_ADD, {num("12.5", 3, 1), num("1.25", 3, 2)}), VT_NUM, 5, 2},
      {"num + int", op(OP_ADD, {num("1.5", 4, 1), integer(3)}), VT_NUM, 4, 1},
      {"int + num swaps", op(OP_ADD, {integer(3), num("1.5", 4, 1)}), VT_NUM, 4, 1},
      {"int * int", op(OP_MUL, {integer(3), integer(4)}), VT_INT, 10, 0},
      {"date + num", op(OP_ADD, {date("1.2.2000"), num("3", 1, 0)}), VT_DATE, 10, 0},
      {"date - date", op(OP_SUB, {date("1.2.2000"), date("1.1.2000")}), VT_INT, 10, 0},
      {"5 % 3", op(OP_MOD, {num("5", 1, 0), num("3", 1, 0)}), VT_INT, 10, 0},
      {"'ab' || 'cde'", op(OP_CAT, {text("ab"), text("cde")}), VT_CHAR, 5, 0},
      {"'abcdef'(2, 3)", op(OP_SUBSTRING, {text("abcdef"), num("2", 1, 0), num("3", 1, 0)}), VT_CHAR, 3, 0},
      // The position past the end types as empty, never as a negative width.
      {"'abcdef'(9)", op(OP_SUBSTRING, {text("abcdef"), num("9", 1, 0)}), VT_CHAR, 0, 0},
      // The field form: the field can be as long as the subject.
      {"'a;bbbb'(';', 1)", op(OP_SUBSTRING, {text("a;bbbb"), text(";"), num("1", 1, 0)}), VT_CHAR, 6, 0},
      {"STRING(int) holds the sign", op(OP_STRING, {integer(-2147483647)}), VT_CHAR, 11, 0},
      {"STRING(num(5))", op(OP_STRING, {num("-12345", 5, 0)}), VT_CHAR, 6, 0},
      {"STRING(num(5,2))", op(OP_STRING, {num("-123.45", 5, 2)}), VT_CHAR, 7, 0},
      {"STRING(char) is the operand", op(OP_STRING, {text("abc")}), VT_CHAR, 3, 0},
      {"COUNT", op(OP_COUNT, {num("1", 1, 0)}), VT_NUM, 9, 0},
      {"SUM", op(OP_SUM, {num("1.5", 3, 1)}), VT_NUM, 28, 1},
      {"ROUND(x, 1)", op(OP_ROUND, {num("1.55", 4, 2), num("1", 1, 0)}), VT_NUM, 4, 1},
      {"ROUND(float)", op(OP_ROUND, {[] { Value v; v.setFloat(Num("1.5"), 0, 0); return val(v); }()}), VT_NUM, 28, 0},
      {"LENGTH", op(OP_LENGTH, {text("abc")}), VT_NUM, 5, 0},
      {"YEAR", op(OP_YEAR, {date("1.2.2000")}), VT_INT, 4, 0},
      {"NUM(int)", op(OP_NUM, {integer(5)}), VT_NUM, 10, 0},
      {"INT('12')", op(OP_INT, {text("12")}), VT_INT, 10, 0},
      {"x = 1", op(OP_EQ, {op(OP_ADD, {num("1", 1, 0), num("1", 1, 0)}), num("1", 1, 0)}), VT_BOOL, 1, 0},
      {"IF with a NULL else", op(OP_IF, {op(OP_EQ, {num("1", 1, 0), num("1", 1, 0)}), date("1.1.2000"), text("")}),
       VT_DATE, 10, 0},
  };
  for (const TypeCase &c : cases) {
    // Typing alone needs no working cells, so prepare stays false even for COUNT and SUM; nothing
    // here is evaluated.
    const Value v = Expression(c.cell).pre_eval(false, 0);
    EXPECT_EQ(v.type(), c.type) << c.what << " " << error();
    EXPECT_EQ(v.width(), c.length) << c.what;
    EXPECT_EQ(v.decimals(), c.decimals) << c.what;
    list_free(c.cell);
  }
}

struct ErrorCase {
  const char *what;
  Node *cell;
  // Only the beginning of the expected message, so a case can give just the key or go on to the
  // inserted names.
  const char *text;
};

TEST_F(ExpressionTest, TypeErrorsRecordTheirKeyAndGiveTypeMinusOne) {
  // ER_INC_OP reports operands that do not fit together, ER_INV_OP a single operand type the
  // operator refuses. 1.5 % 2 is refused although 5 % 3 types as an int, so the decimals of a num
  // count here, not just its type.
  const ErrorCase cases[] = {
      {"'a' + 1", op(OP_ADD, {text("a"), num("1", 1, 0)}),
       "(ER_INC_OP): The operator + does not take the types char and num together."},
      {"1.5 % 2", op(OP_MOD, {num("1.5", 2, 1), num("2", 1, 0)}), "(ER_INC_OP)"},
      {"NOT 1", op(OP_NOT, {num("1", 1, 0)}), "(ER_INV_OP)"},
      {"1 LIKE 'a'", op(OP_LIKE, {num("1", 1, 0), text("a")}), "(ER_INV_OP)"},
      {"-'a'", op(OP_UMINUS, {text("a")}), "(ER_INV_OP)"},
      {"date = 'nodate'", op(OP_EQ, {date("1.1.2000"), text("nodate")}), "(ER_INV_DATE): \"nodate\" is not a date."},
      {"SUM('a')", op(OP_SUM, {text("a")}), "(ER_INV_OP)"},
      {"UPPER(1)", op(OP_UPPER, {num("1", 1, 0)}), "(ER_INV_OP)"},
  };
  for (const ErrorCase &c : cases) {
    // Without this, a case that records no message could pass on the text left by the case before
    // it.
    currentErrorSlot().clear();
    EXPECT_EQ(Expression(c.cell).pre_eval(false, 0).type(), VT_UNSET) << c.what;
    // rfind with position 0 can match only at the very start, so 0 means the message begins with
    // the expected text.
    EXPECT_EQ(error().rfind(c.text, 0), 0u) << c.what << ": " << error();
    list_free(c.cell);
  }
}

// 5 < (1 + 1) has to become (1 + 1) > 5: swapping the sides alone would change the meaning, so the
// operator turns round with them.
TEST_F(ExpressionTest, AConstantOnTheLeftIsMovedRightAndTheOperatorMirrored) {
  Node *sum = op(OP_ADD, {num("1", 1, 0), num("1", 1, 0)});
  Node *cell = op(OP_LT, {num("5", 1, 0), sum});
  Expression e(cell);
  ASSERT_EQ(e.pre_eval(true, 0).type(), VT_BOOL);
  Node *oper = cell->car.listval;
  EXPECT_EQ(oper->car.ival, OP_GT);
  // Compares addresses: the operand cell itself was relinked, not copied. It therefore still
  // belongs to cell and is freed with it.
  EXPECT_EQ(oper->cdr, sum);
  const Value v = e.eval(0);
  EXPECT_EQ(v.boolean(), 0);  // 2 > 5
  list_free(cell);
}

// The empty text is the null literal. Beside a date expression it takes the date type, and the
// comparison then gives -1, which is neither true nor false (0).
TEST_F(ExpressionTest, NullLiteralBecomesTheNullOfTheLeftTypeAndNeverCompares) {
  Node *cell = op(OP_EQ, {op(OP_ADD, {date("1.1.2000"), num("1", 1, 0)}), text("")});
  Expression e(cell);
  ASSERT_EQ(e.pre_eval(true, 0).type(), VT_BOOL) << error();
  // Counting from the operator cell as 0, cell 2 is the right operand. The type is read from the
  // tree because pre_eval changes the constant in place.
  EXPECT_EQ(nth(cell->car.listval, 2)->car.value->type(), VT_DATE);
  EXPECT_EQ(e.eval(0).boolean(), -1);
  list_free(cell);
}

struct EvalCase {
  const char *what;
  Node *cell;
  const char *result;
};

TEST_F(ExpressionTest, EvaluationGivesTheTextAndNumberResults) {
  // Positions count from 0: 'abcdef'(2, 3) skips "ab" and takes "cde", and field 1 of 'a;b;c' is
  // the second one, "b". -2147483647 is the lowest int with a text, since INT32_MIN stands for
  // null.
  const EvalCase cases[] = {
      {"'abcdef'(2, 3)", op(OP_SUBSTRING, {text("abcdef"), num("2", 1, 0), num("3", 1, 0)}), "cde"},
      {"'abcdef'(9)", op(OP_SUBSTRING, {text("abcdef"), num("9", 1, 0)}), ""},
      {"'a;b;c'(';', 1)", op(OP_SUBSTRING, {text("a;b;c"), text(";"), num("1", 1, 0)}), "b"},
      {"'a;bbbb'(';', 1) is not cut", op(OP_SUBSTRING, {text("a;bbbb"), text(";"), num("1", 1, 0)}), "bbbb"},
      {"STRING(-2147483647)", op(OP_STRING, {integer(-2147483647)}), "-2147483647"},
      {"'ab' || 'cd'", op(OP_CAT, {text("ab"), text("cd")}), "abcd"},
      {"UPPER('aBc')", op(OP_UPPER, {text("aBc")}), "ABC"},
      {"LENGTH('abcd')", op(OP_LENGTH, {text("abcd")}), "4"},
      {"7 % 3", op(OP_MOD, {num("7", 1, 0), num("3", 1, 0)}), "1"},
      {"INT('-2147483647')", op(OP_INT, {text("-2147483647")}), "-2147483647"},
      {"MAJOR(1, 3, 2)", op(OP_MAJOR, {num("1", 1, 0), num("3", 1, 0), num("2", 1, 0)}), "3"},
      {"YEAR", op(OP_YEAR, {date("15/03/2001")}), "2001"},
  };
  for (const EvalCase &c : cases) {
    Expression e(c.cell);
    // ASSERT rather than EXPECT, because eval makes sense only on an expression that was typed and
    // prepared.
    ASSERT_NE(e.pre_eval(true, 0).type(), VT_UNSET) << c.what << " " << error();
    const Value v = e.eval(0);
    ASSERT_NE(v.type(), VT_UNSET) << c.what << " " << error();
    EXPECT_EQ(str(v), c.result) << c.what;
    list_free(c.cell);
  }
}

// These expressions type without error and fail only when computed. -2147483648 counts as below
// the range because that bit pattern is the null int.
TEST_F(ExpressionTest, RefusedAndOverflowingOperationsAreRunTimeErrors) {
  const ErrorCase cases[] = {
      {"int overflow", op(OP_ADD, {integer(2147483647), integer(1)}), "(ER_INT_RANGE)"},
      {"INT of a text above the int range", op(OP_INT, {text("3000000000")}), "(ER_INT_RANGE)"},
      {"INT of a text below it", op(OP_INT, {text("-2147483648")}), "(ER_INT_RANGE)"},
  };
  for (const ErrorCase &c : cases) {
    currentErrorSlot().clear();
    Expression e(c.cell);
    // A type error would also end in VT_UNSET, so this check makes sure that the failure below
    // comes from eval.
    ASSERT_NE(e.pre_eval(true, 0).type(), VT_UNSET) << c.what << " " << error();
    EXPECT_EQ(e.eval(0).type(), VT_UNSET) << c.what;
    EXPECT_EQ(error().rfind(c.text, 0), 0u) << c.what << ": " << error();
    list_free(c.cell);
  }
}

TEST_F(ExpressionTest, AggregatesAccumulateAtLevelOneAndAnswerAtLevelZero) {
  Node *sum = op(OP_SUM, {num("2.5", 2, 1)});
  Expression s(sum);
  ASSERT_EQ(s.pre_eval(true, 0).type(), VT_NUM);
  EXPECT_EQ(str(s.eval(0)), "0.0");  // no rows after the reset: zero
  s.eval(1);
  s.eval(1);
  EXPECT_EQ(str(s.eval(0)), "5.0");
  // The working cells already exist from the first call, so prepare is false; level 0 is what
  // clears the sum.
  s.pre_eval(false, 0);  // the reset at the start of the next group
  EXPECT_EQ(str(s.eval(0)), "0.0");
  list_free(sum);

  Value nullNum;
  nullNum.setNum(Num(), 3, 0);
  Node *min = op(OP_MIN, {val(nullNum)});
  Expression m(min);
  ASSERT_EQ(m.pre_eval(true, 0).type(), VT_NUM);
  m.eval(1);
  // Unlike SUM, which answers zero when it has no values, MIN has no neutral value to give and
  // stays null.
  EXPECT_TRUE(m.eval(0).isNull());  // only nulls: null
  list_free(min);

  Node *count = op(OP_COUNT, {num("1", 1, 0)});
  Expression c(count);
  c.pre_eval(true, 0);
  for (int i = 0; i < 3; ++i) c.eval(1);
  EXPECT_EQ(str(c.eval(0)), "3");
  list_free(count);
}

// AVG answers at level 0 (no unset operand), keeps its operand's type, and
// is 0 of that type over no rows or only nulls; RUNAVG runs on its own.
TEST_F(ExpressionTest, AvgKeepsItsOperandsTypeAndIsZeroWithoutValues) {
  struct AvgCase {
    const char *what;
    std::vector<Node *> rows;  // one operand cell each, added at level 1
    int16_t type;
    // Compared as text, except for dates: their entry is empty and the expected day stands in the
    // check itself.
    const char *mean;
  };
  Value nullInt;
  nullInt.setInt(INT32_MIN);
  nullInt.setWidth(10);
  // The int mean drops its fraction toward zero: 7 / 3 gives 2 and -3 / 2 gives -1. The num mean
  // is rounded: 3.25 / 2 = 1.625 becomes 1.63. Two values of 2147483647 add up to 4294967294,
  // beyond an int, yet their mean must come out exact.
  const AvgCase cases[] = {
      {"ints 1 2 4", {integer(1), integer(2), integer(4)}, VT_INT, "2"},
      {"ints -1 -2", {integer(-1), integer(-2)}, VT_INT, "-1"},
      {"ints near the top do not overflow", {integer(2147483647), integer(2147483647)}, VT_INT, "2147483647"},
      {"nums 1.25 2 at 2 decimals", {num("1.25", 7, 2), num("2", 7, 2)}, VT_NUM, "1.63"},
      {"only nulls", {val(nullInt), val(nullInt)}, VT_INT, "0"},
      {"no rows", {}, VT_INT, "0"},
      {"dates", {date("01/01/1984"), date("05/01/1984")}, VT_DATE, ""},
  };
  for (const AvgCase &c : cases) {
    // The operand cell is replaced per row, as a field's value changes.
    Node *operand = c.rows.empty() ? integer(0) : c.rows[0];
    Node *avg = op(OP_AVG, {operand});
    Expression e(avg);
    ASSERT_EQ(e.pre_eval(true, 0).type(), c.type) << c.what << " " << error();
    Node *oper = avg->car.listval;
    for (Node *row : c.rows) {
      // Exchanges the contents, not the cells, so the prepared tree keeps its structure while its
      // operand shows this row's value. The second swap gives each cell its own value back before
      // the next row. The first row's cell is the operand already and needs neither.
      if (row != operand) std::swap(*oper->cdr->car.value, *row->car.value);
      ASSERT_NE(e.eval(1).type(), VT_UNSET) << c.what << " " << error();
      if (row != operand) std::swap(*oper->cdr->car.value, *row->car.value);
    }
    const Value v = e.eval(0);
    ASSERT_EQ(v.type(), c.type) << c.what << " " << error();
    if (c.type == VT_DATE) {
      EXPECT_EQ(v.date(), StrToD("03/01/1984")) << c.what;
    } else if (c.type == VT_INT) {
      EXPECT_EQ(std::to_string(v.integer()), c.mean) << c.what;
    } else {
      EXPECT_EQ(str(v), c.mean) << c.what;
    }
    // The first row's cell is part of the AVG list and goes with it below; freeing it here as well
    // would free it twice.
    for (Node *row : c.rows)
      if (row != operand) list_free(row);
    list_free(avg);
  }
}

// A group's state kept outside the cells (the grouping in memory) takes
// each row as eval(1) takes it into the cells: the same results, nulls
// passed over, the same run-time error at the same row.
TEST_F(ExpressionTest, AccumulateAggregateAddsARowToAStateAsEvalAddsItToTheCells) {
  auto value = [](Node *cell) { return *cell->car.value; };
  Value nullInt;
  nullInt.setInt(INT32_MIN);
  nullInt.setWidth(10);
  Value emptyText;
  emptyText = "";
  struct Case {
    const char *what;
    int32_t op;
    std::vector<Value> rows;
  };
  // No results are listed, because accumulation in the cells is the yardstick: whatever eval(1)
  // gives for a row, error or not, AccumulateAggregate must give too.
  const Case cases[] = {
      {"COUNT over ints and a null", OP_COUNT, {value(integer(1)), nullInt, value(integer(3))}},
      {"SUM of ints past the int range", OP_SUM, {value(integer(2147483647)), value(integer(1))}},
      {"SUM of nums and a null", OP_SUM, {value(num("1.25", 5, 2)), value(num("", 5, 2)), value(num("2.5", 5, 2))}},
      {"AVG of ints and a null", OP_AVG, {value(integer(1)), value(integer(2)), nullInt, value(integer(4))}},
      {"MIN of texts and the empty text", OP_MIN, {value(text("b")), value(text("a")), emptyText}},
      {"MAX of dates", OP_MAX, {value(date("05/01/1984")), value(date("01/01/1984"))}},
      {"SUM of a text", OP_SUM, {value(text("a"))}},
  };
  for (const Case &c : cases) {
    // Two separate trees of the same aggregate, so rows added to the cells of one cannot show up
    // in the other.
    Node *inCells = op(c.op, {val(c.rows[0])});
    Node *inState = op(c.op, {val(c.rows[0])});
    Expression cells(inCells), state(inState);
    const Value t1 = cells.pre_eval(true, 0);
    const Value t2 = state.pre_eval(true, 0);
    ASSERT_EQ(t1.type(), t2.type()) << c.what;
    if (t1.type() == VT_UNSET) {
      list_free(inCells);
      list_free(inState);
      continue;  // refused at typing, before any row
    }
    // The answer before any row, kept to prove later that accumulating into group did not touch
    // this tree's cells.
    const std::string fresh = str(state.eval(0));
    AggregateState group;
    // Starts the group from the freshly reset cells, operand type included. The call takes the
    // operator cell, not the sub-list cell around it.
    ASSERT_TRUE(SaveAggregate(inState->car.listval, group)) << c.what;
    for (size_t row = 0; row < c.rows.size(); ++row) {
      *inCells->car.listval->cdr->car.value = c.rows[row];
      *inState->car.listval->cdr->car.value = c.rows[row];
      currentErrorSlot().clear();
      const bool viaCells = cells.eval(1).type() != VT_UNSET;
      const std::string cellsError = error();
      currentErrorSlot().clear();
      const bool viaState = AccumulateAggregate(inState->car.listval, group);
      EXPECT_EQ(viaState, viaCells) << c.what << " row " << row;
      EXPECT_EQ(error(), cellsError) << c.what << " row " << row;
      // The first error ends the rows for both sides, after their outcome and message have been
      // compared.
      if (!viaCells) break;
    }
    // The state's cells were left alone: still the fresh state.
    EXPECT_EQ(str(state.eval(0)), fresh) << c.what;
    // Only now does the group enter the cells, since eval(0) answers from them. Loading before the
    // check above would defeat it.
    ASSERT_TRUE(LoadAggregate(inState->car.listval, group)) << c.what;
    const Value a = cells.eval(0), b = state.eval(0);
    EXPECT_EQ(a.type(), b.type()) << c.what;
    EXPECT_EQ(str(a), str(b)) << c.what;
    list_free(inCells);
    list_free(inState);
  }
}

// MAJOR and MINOR give the first item's type whichever item wins.
TEST_F(ExpressionTest, MajorAndMinorGiveTheFirstItemsType) {
  // The num 2 wins over the int 1 but is returned as an int, because the first item sets the type.
  Node *major = op(OP_MAJOR, {integer(1), num("2", 1, 0)});
  Expression e(major);
  ASSERT_EQ(e.pre_eval(true, 0).type(), VT_INT);
  Value v = e.eval(0);
  EXPECT_EQ(v.type(), VT_INT);
  EXPECT_EQ(v.integer(), 2);
  list_free(major);
  // Here the int 3 wins over 5 and is returned as a num with the first item's two decimals, hence
  // "3.00".
  Node *minor = op(OP_MINOR, {num("5", 3, 2), integer(3)});
  Expression m(minor);
  ASSERT_EQ(m.pre_eval(true, 0).type(), VT_NUM);
  v = m.eval(0);
  EXPECT_EQ(v.type(), VT_NUM);
  EXPECT_EQ(str(v), "3.00");
  list_free(minor);
}

TEST_F(ExpressionTest, LevelAndResolveFollowTheGrouping) {
  Node *plain = num("1.25", 5, 2);
  Node *sum = op(OP_SUM, {num("1", 1, 0)});
  Node *nested = op(OP_MAX, {op(OP_SUM, {num("1", 1, 0)})});
  Node *group = list(cell::Int{1});
  // Starts at 1 so that the 0 expected for a plain item must have been written by resolve.
  int aggregated = 1;
  // The display width is 5 + 1 + 0 + 1 = 7. The division is an integer one: three integer digits
  // give 2 / 3 = 0, and a fourth would add one more place.
  EXPECT_EQ(Expression(plain).resolve(nullptr, &aggregated), 5 + 1 + (5 - 2 - 1) / 3 + 1);
  EXPECT_EQ(aggregated, 0);
  aggregated = 1;
  EXPECT_EQ(Expression(sum).level(nullptr), 1);
  EXPECT_GT(Expression(sum).resolve(nullptr, &aggregated), 0);
  EXPECT_EQ(aggregated, 1);
  // The same item that passed without a group list is refused once there is one that does not
  // cover it.
  EXPECT_EQ(Expression(plain).resolve(group, &aggregated), -2);
  aggregated = 1;
  // MAX over SUM nests two aggregates, one more than an item without a group list may have, so
  // resolve answers -3.
  EXPECT_EQ(Expression(nested).level(nullptr), 2);
  EXPECT_EQ(Expression(nested).resolve(nullptr, &aggregated), -3);
  list_free(plain);
  list_free(sum);
  list_free(nested);
  list_free(group);
}

TEST(MatchPattern, PercentUnderscoreAndEscape) {
  // In "%bc" against "abcbc" the first "bc" leaves text over, so the matcher has to go back and
  // let "%" take more. The doubled backslashes are C++ spelling: "a\\%c" is the pattern a\%c,
  // which matches a literal percent sign only.
  struct Case {
    const char *subject;
    const char *pattern;
    bool match;
  } cases[] = {
      {"abc", "a%", true},      {"abc", "a_", false},   {"a%c", "a\\%c", true},  {"abc", "a\\%c", false},
      {"abc", "%", true},       {"abc", "A%", false},   {"", "%", true},         {"", "", true},
      {"abc", "%c", true},      {"abcbc", "%bc", true}, {"abcbd", "%bc", false}, {"abc", "a_c", true},
      {"ab\\", "ab\\", true},   {"abx", "ab\\", false}, {"aXbXc", "a%b%c", true}, {"abc", "abcd", false},
  };
  for (const Case &c : cases) {
    // The pattern is the first argument, while the table lists the subject first.
    EXPECT_EQ(MatchPattern(reinterpret_cast<const unsigned char *>(c.pattern),
                           reinterpret_cast<const unsigned char *>(c.subject), '\\'),
              c.match)
        << c.subject << " LIKE " << c.pattern;
  }
  // The result is a count of characters, so a pattern without special characters gives its full
  // length.
  EXPECT_EQ(PatternNoMeta("abc%d"), 3);
  EXPECT_EQ(PatternNoMeta("ab_"), 2);
  EXPECT_EQ(PatternNoMeta("abc"), 3);
}

}  // namespace
