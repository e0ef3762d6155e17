/*
 * Drives expressions through their whole life: a source is compiled, resolveObjects() binds its
 * names, eval() runs it, and the value, evalFailed() and errorDescr() are compared with what is
 * expected. Sources the compiler accepts are given as text; code it would refuse is assembled word
 * by word with begin(), code() and end(). Callbacks are plain functions that see only the
 * evaluation stack, so what they share with a test lives in file-level variables. Several tests
 * depend on the stack being common to all expressions.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "expr/expr.h"
#include "expr/expr_testutil.h"
#include "misc/handlers.h"
#include "msgtable/message.h"

namespace {

std::string text(const String &s) { return exprText(s); }

// The value of a source, compiled and resolved in a fresh expression.
AnyValue run(const std::string &src) {
  Expr e(String(src.c_str()), nullptr, nullptr);
  // The checks here do not stop the run, so a failing source still reports the later steps along
  // with its error text.
  EXPECT_TRUE(e.hasCode()) << src << ": " << text(e.errorDescr());
  EXPECT_TRUE(e.resolveObjects()) << src << ": " << text(e.errorDescr());
  AnyValue v = e.eval();
  EXPECT_FALSE(e.evalFailed()) << src << ": " << text(e.errorDescr());
  return v;
}

}  // namespace

class ExprRun : public ExprProcessTest {};

TEST_F(ExprRun, ValuesOfSources) {
  struct Case {
    const char *src;
    AnyValue expect;
  };
  // With null, the result has the type of the left operand: 1 + null is a null number, null - 1 a
  // null String. An index on a plain value reaches the value itself, so x[9] + 1 with x = 5 is 6.
  // In the continue row the sum leaves out 2: 1 + 3 + 4 + 5 = 13. The return row leaves at i = 3
  // with 300 and never reaches the final 0. An if statement yields void, whichever branch runs.
  const Case cases[] = {
      {"1 + 2 * 3", AnyValue(int32_t{7})},
      {"(1 + 2) * 3 - -1", AnyValue(int32_t{10})},
      {"1 + null", AnyValue(Num())},
      {"'a' + null", AnyValue("a")},
      {"null - 1", AnyValue(String())},
      {"2 in (1, 2, 3)", AnyValue(true)},
      {"5 in (1, 2, 3)", AnyValue(false)},
      {"3 between 1 and 3", AnyValue(true)},
      {"0 between 1 and 3", AnyValue(false)},
      {"'abc' like 'a*'", AnyValue(true)},
      {"'abc' like 'b*'", AnyValue(false)},
      {"'abc' like 'a?c'", AnyValue(true)},
      {"'abc' match 'a.c'", AnyValue(true)},
      {"'abc' match 'x'", AnyValue(false)},
      {"1 == 1 ? 'y' : 'n'", AnyValue("y")},
      {"1 == 2 ? 'y' : 'n'", AnyValue("n")},
      {"'a' when 1 == 1 'b'", AnyValue("a")},
      {"'a' when 1 == 2 'b'", AnyValue("b")},
      {"not 1 == 2 and 2 == 2", AnyValue(true)},
      {"num('12.5') == float('12.5')", AnyValue(true)},
      {"month(date('15/03/2001')) * 100 + day(date('15/03/2001'))", AnyValue(int32_t{315})},
      {"year(date('15/03/2001'))", AnyValue(int32_t{2001})},
      {"string(42) + 'x'", AnyValue("42x")},
      {"object x = 2; x = x * 5; x", AnyValue(int32_t{10})},
      {"object x = 5; x[9] + 1", AnyValue(int32_t{6})},
      {"object x = 1; x[3] = 7; x", AnyValue(int32_t{7})},
      {"object i = 0; while (i < 3000) i += 1; i", AnyValue(int32_t{3000})},
      {"object i = 0; while (1 == 1) { i += 1; if (i == 4) break; } i", AnyValue(int32_t{4})},
      {"object i = 0; object s = 0; while (i < 5) { i += 1; if (i == 2) continue; s += i; } s",
       AnyValue(int32_t{13})},
      {"object i = 0; while (i < 10) { i += 1; if (i == 3) return i * 100; } 0", AnyValue(int32_t{300})},
      {"if (1 == 2) 'a'; else 'b';", AnyValue()},
  };
  for (const Case &c : cases) {
    AnyValue v = run(c.src);
    // Type and null state are compared apart from cmp(), so a null String cannot pass where a null
    // number is expected.
    EXPECT_EQ(v.getType(), c.expect.getType()) << c.src;
    EXPECT_EQ(v.isNull(), c.expect.isNull()) << c.src;
    EXPECT_EQ(cmp(v, c.expect), 0) << c.src << " gave " << text(toString(v));
  }
}

TEST_F(ExprRun, EvalReturnsAValueNotAReference) {
  // The expression is on the heap so that it can be destroyed before the result is read. Its last
  // statement assigns to a local, and a result that still referred to that local would dangle
  // after the delete.
  Expr *e = new Expr(String("object x = 1; x = 5"), nullptr, nullptr);
  ASSERT_TRUE(e->resolveObjects());
  AnyValue v = e->eval();
  delete e;
  EXPECT_EQ(v.getType(), AnyValue::NUM_TAG);
  EXPECT_EQ(cmp(v, AnyValue(int32_t{5})), 0);
}

TEST_F(ExprRun, CopyOfAResolvedExpressionWithLocalsRuns) {
  Expr e(String("object x = 2; x + 1"), nullptr, nullptr);
  ASSERT_TRUE(e.resolveObjects());
  // The copy is taken after resolving and is not resolved again, so the bound ids and the local x
  // must come across with it for 2 + 1 to give 3.
  Expr copy(e);
  EXPECT_EQ(cmp(copy.eval(), AnyValue(int32_t{3})), 0);
  EXPECT_FALSE(copy.evalFailed());
}

namespace {

int32_t counter = 0;
// Each call that really runs pushes the next number, which makes a cached result visible as a
// repeated one.
void count(ExprStack &s) { s.push(AnyValue(++counter)); }

}  // namespace

TEST_F(ExprRun, OnlyExpressionsThatCannotChangeAreCached) {
  setenv("ZEL_EXPR_CACHE_T", "first", 1);
  Expr env(String("$ZEL_EXPR_CACHE_T"), nullptr, nullptr);
  ASSERT_TRUE(env.resolveObjects());
  EXPECT_FALSE(env.isComplex());
  EXPECT_EQ(text(toString(env.eval())), "first");
  // The variable changes between two evaluations of the same expression; getting "first" again
  // shows that the second eval() did not read the environment.
  setenv("ZEL_EXPR_CACHE_T", "second", 1);
  EXPECT_EQ(text(toString(env.eval())), "first");
  unsetenv("ZEL_EXPR_CACHE_T");

  Expr f;
  f.addFunction("count", count, nullptr);
  ASSERT_TRUE(f.compile(String("count()")));
  ASSERT_TRUE(f.resolveObjects());
  EXPECT_TRUE(f.isComplex());
  // The second value is compared with the first and not with a constant, because the counter lives
  // as long as the process and may already have advanced.
  int32_t first = toInt(f.eval());
  EXPECT_EQ(toInt(f.eval()), first + 1);
}

namespace {

// Reads one argument and hands it back as a number; whatever other arguments the call has stay
// unread.
void first(ExprStack &s) { s.push(AnyValue(toInt(s.value()))); }
void none(ExprStack &) {}

}  // namespace

TEST_F(ExprRun, UnreadArgumentsAreSkippedWithTheirNestedCalls) {
  Expr e;
  e.addFunction("first", first, nullptr);
  e.addFunction("none", none, nullptr);
  // The outer first() takes 1 and leaves a nested call, which itself holds a call, and num(5)
  // unread. Skipping must pass the ends of the inner argument lists without taking one for the
  // outer end. The result is 1 + 10 * 100 = 1001.
  ASSERT_TRUE(e.compile(String("first(1, first(2, none(3, 4)), num(5)) + first(10) * 100")));
  ASSERT_TRUE(e.resolveObjects()) << text(e.errorDescr());
  EXPECT_EQ(toInt(e.eval()), 1001);
  EXPECT_FALSE(e.evalFailed());

  // A function that never pushes leaves its name as its value.
  Expr n;
  n.addFunction("none", none, nullptr);
  ASSERT_TRUE(n.compile(String("none(1, 2)")));
  ASSERT_TRUE(n.resolveObjects());
  EXPECT_EQ(text(toString(n.eval())), "none");
}

namespace {

// Evaluates an inner expression while the outer one has entries on the
// shared stack.
Expr *inner = nullptr;
void nested(ExprStack &s) { s.push(inner->eval()); }

}  // namespace

TEST_F(ExprRun, NestedEvaluationKeepsTheCallersEntries) {
  Expr in(String("object y = 40; y; y + 2"), nullptr, nullptr);
  ASSERT_TRUE(in.resolveObjects());
  // Must be set before out is evaluated, since nested() follows this pointer.
  inner = &in;
  Expr out;
  out.addFunction("nested", nested, nullptr);
  // The 100 is already on the shared stack when nested() starts the inner evaluation, which yields
  // 42. If that evaluation reset the stack, the addition would lose its left operand; kept, it
  // gives 100 + 42 * 1 = 142.
  ASSERT_TRUE(out.compile(String("100 + nested() * 1")));
  ASSERT_TRUE(out.resolveObjects());
  EXPECT_EQ(toInt(out.eval()), 142);
  EXPECT_FALSE(out.evalFailed());
  // The inner expression dies with this test, so the pointer must not outlive it.
  inner = nullptr;
}

TEST_F(ExprRun, ResolveErrors) {
  struct Case {
    const char *src;
    std::string error;
  };
  // All these sources compile and fail only while names are bound. A dotted name is looked up as a
  // whole, hence "a.b" in the last message, while in a.b.m(1) only the method name m is reported.
  const Case cases[] = {
      {"y + 1", text(libMsg("UNEXISTENTOBJ")(AnyValue("y"), AnyValue()))},
      {"object x; object x; 1", text(libMsg("ALREADYEXISTENTOBJ")(AnyValue("x"), AnyValue()))},
      {"foo(1)", text(libMsg("UNBOUND_FUNC")(AnyValue("foo"), AnyValue("foo(1)")))},
      {"a.b.m(1)", text(libMsg("UNBOUND_METHOD")(AnyValue("m"), AnyValue()))},
      {"a.b + 1", text(libMsg("UNEXISTENTOBJ")(AnyValue("a.b"), AnyValue()))},
  };
  for (const Case &c : cases) {
    Expr e(String(c.src), nullptr, nullptr);
    ASSERT_TRUE(e.hasCode()) << c.src << ": " << text(e.errorDescr());
    EXPECT_FALSE(e.resolveObjects()) << c.src;
    // A failed resolve drops the code, so the expression has to be compiled again before it can
    // run.
    EXPECT_FALSE(e.hasCode()) << c.src;
    EXPECT_EQ(text(e.errorDescr()), c.error) << c.src;
    // A cleared expression evaluates to the null String, never stops.
    EXPECT_TRUE(e.eval().isNull()) << c.src;
  }
}

namespace {

class Globals : public Properties {
 public:
  AnyValue value = AnyValue(int32_t{7});
  // Hands out the address of the member, so an assignment in the expression changes value
  // directly. Returning nullptr for other names says that they are not global.
  AnyValue *lookup(const String &name) override { return cmp(name, "g") == 0 ? &value : nullptr; }
};

}  // namespace

TEST_F(ExprRun, GlobalObjectsComeBeforeLocals) {
  Globals g;
  Expr e(String("g = g + 1; g"), nullptr, nullptr);
  // The properties must be set before resolveObjects(), which is where names are bound, and g must
  // outlive the expression that uses it.
  e.setProperties(&g);
  ASSERT_TRUE(e.resolveObjects()) << text(e.errorDescr());
  EXPECT_EQ(toInt(e.eval()), 8);
  EXPECT_EQ(toInt(g.value), 8);
  EXPECT_EQ(e.address(), EXPR_GLOBAL_ID);
  EXPECT_EQ(text(e.symAddress()), "g");

  // Declaring a local under the name of a global object is an error, not a way to hide the global.
  Expr clash(String("object g = 1; g"), nullptr, nullptr);
  clash.setProperties(&g);
  EXPECT_FALSE(clash.resolveObjects());
}

TEST_F(ExprRun, StackOverflowAndEndlessLoopsFailTheEvaluation) {
  // Builds 1 in (2, 2, ...) with 1100 elements. The source compiles and resolves, so the overflow
  // shows up only while it runs.
  std::string list = "1 in (";
  for (int i = 0; i < 1100; i++) list += i ? ", 2" : "2";
  list += ")";
  Expr big(String(list.c_str()), nullptr, nullptr);
  ASSERT_TRUE(big.resolveObjects());
  EXPECT_TRUE(big.eval().isVoid());
  EXPECT_TRUE(big.evalFailed());
  EXPECT_EQ(text(big.errorDescr()), text(libMsg("EXPRSTACK")(AnyValue(), AnyValue())));
  // The shared stack is back where it was.
  EXPECT_EQ(Expr::last(), Expr::stack());

  // An empty body that never ends is stopped by a limit on steps. The limit has to leave room for
  // ordinary long loops, such as the 3000 rounds in ValuesOfSources.
  Expr loop(String("while (1 == 1) ;"), nullptr, nullptr);
  ASSERT_TRUE(loop.resolveObjects());
  EXPECT_TRUE(loop.eval().isVoid());
  EXPECT_TRUE(loop.evalFailed());
  EXPECT_EQ(text(loop.errorDescr()), text(libMsg("EXPRSTEPS")(AnyValue(), AnyValue())));

  // A later evaluation starts clean.
  EXPECT_EQ(toInt(run("2 + 2")), 4);
}

TEST_F(ExprRun, UnresolvedOrMalformedCodeFailsInsteadOfStopping) {
  // Skipping resolveObjects() makes eval() fail with void, unlike a cleared expression, which
  // gives a null value.
  Expr unresolved(String("x"), nullptr, nullptr);
  EXPECT_TRUE(unresolved.eval().isVoid());
  EXPECT_TRUE(unresolved.evalFailed());

  // A break outside any loop, hand-built (the compiler refuses it).
  Expr e;
  e.begin();
  e.code(Instruction::break_inst);
  e.code(Instruction::stop);
  e.code(Instruction::null);
  // end() returns 0 here, so the stray break is accepted when the code is built and found only by
  // eval().
  ASSERT_EQ(e.end(), 0);
  EXPECT_TRUE(e.eval().isVoid());
  EXPECT_TRUE(e.evalFailed());

  // A function id outside the table.
  Expr f;
  f.begin();
  // A call is laid out as its name, its id, the function instruction, the arguments and arg_end.
  f.code(String("f"));
  f.code(int32_t{99});
  f.code(Instruction::function);
  f.code(Instruction::arg_end);
  f.code(Instruction::stop);
  f.code(Instruction::null);
  ASSERT_EQ(f.end(), 0);
  EXPECT_TRUE(f.eval().isVoid());
  EXPECT_TRUE(f.evalFailed());

  // An operator with nothing on the stack.
  Expr g;
  g.begin();
  g.code(Instruction::add);
  g.code(Instruction::stop);
  g.code(Instruction::null);
  ASSERT_EQ(g.end(), 0);
  EXPECT_TRUE(g.eval().isVoid());
  EXPECT_TRUE(g.evalFailed());
}

namespace {

// if (1) if (1) ... 7, n levels deep, built by hand (the compiler has its
// own, lower bound on nesting).
void nestedIfs(Expr &e, int n) {
  e.begin();
  std::vector<int32_t> at;
  for (int i = 0; i < n; i++) {
    // The three operands are the address of the then-branch, that of the else-branch and that of
    // the code after the if. They start as 0 because the targets are not yet emitted; the second
    // stays 0, meaning no else.
    const ExprWord ops[3] = {0, 0, 0};
    at.push_back(e.code(Instruction::if_inst, ops, 3));
    e.code(Num(1));
    e.code(Instruction::stop);
  }
  // Each level's then-branch is the next level; the innermost is the body.
  for (int i = 0; i + 1 < n; i++) Expr::bufferAt(at[i] + 1) = static_cast<ExprWord>(at[i + 1]);
  Expr::bufferAt(at[n - 1] + 1) = static_cast<ExprWord>(Expr::bufferUsed());
  e.code(Num(7));
  e.code(Instruction::stop);
  // From here on there is one stop per level, which is where that level goes on after its branch.
  int32_t closing = Expr::bufferUsed();
  for (int i = 0; i < n; i++) e.code(Instruction::stop);
  // The innermost level takes the first stop: with n = 3, level 2 continues at closing, level 1 at
  // closing + 1 and level 0 at closing + 2.
  for (int i = 0; i < n; i++) Expr::bufferAt(at[i] + 3) = static_cast<ExprWord>(closing + (n - 1 - i));
  e.code(Instruction::null);
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(e.end(), 0);
}

}  // namespace

TEST_F(ExprRun, DeepNestingFailsInsteadOfExhaustingTheStack) {
  Expr shallow;
  // 100 levels must still work, so the depth limit lies somewhere between this and the 2500 below.
  nestedIfs(shallow, 100);
  EXPECT_EQ(toInt(shallow.eval()), 7);
  EXPECT_FALSE(shallow.evalFailed()) << text(shallow.errorDescr());

  Expr deep;
  nestedIfs(deep, 2500);
  EXPECT_TRUE(deep.eval().isVoid());
  EXPECT_TRUE(deep.evalFailed());
  EXPECT_EQ(text(deep.errorDescr()), text(libMsg("EXPRDEPTH")(AnyValue(), AnyValue())));
}

namespace {

void scaled(ExprObject &obj, ExprStack &s) {
  Num n = toNum(s.value());
  // The factor shows which object arrived: 3 for "a.b", 1 otherwise. The name may be null and is
  // tested before it is read.
  n *= Num(obj.name() != nullptr && cmp(*obj.name(), "a.b") == 0 ? 3 : 1);
  s.push(AnyValue(n));
}
bool acceptAll(ExprObject &, ExprStack &) { return true; }

int isTable(const char *name) { return strcmp(name, "t") == 0; }

// Messages of table "t": the key's text has one mark.
class WithMessages : public Expr {
 public:
  // Compiling in the constructor body, not through the base constructor, means that a virtual call
  // made meanwhile reaches the getMsg() below.
  WithMessages(const char *src) : Expr(String(), isTable, nullptr) { compile(String(src)); }
  String getMsg(const String &table, const String &, const String &key) override {
    return String(("[" + exprText(table) + "." + exprText(key) + "=#0#1]").c_str());
  }
};

}  // namespace

TEST_F(ExprRun, MethodsGetTheirObjectAndArguments) {
  Expr e;
  e.addMethod("scaled", scaled, acceptAll);
  // The method reads 4 and leaves 99 unread; 4 * 3 + 1 = 13.
  ASSERT_TRUE(e.compile(String("a.b.scaled(4, 99) + 1")));
  ASSERT_TRUE(e.resolveObjects()) << text(e.errorDescr());
  EXPECT_EQ(toInt(e.eval()), 13);
  EXPECT_FALSE(e.evalFailed()) << text(e.errorDescr());
}

TEST_F(ExprRun, MessagesFillTheirMarksFromTheArguments) {
  // The message text is "[t.k=#0#1]". The first argument, 1 + 1, replaces #0 and 'x' replaces #1,
  // giving "[t.k=2x]" before '!' is appended.
  WithMessages e("t('k')(1 + 1, 'x') + '!'");
  ASSERT_TRUE(e.hasCode()) << text(e.errorDescr());
  ASSERT_TRUE(e.resolveObjects()) << text(e.errorDescr());
  EXPECT_EQ(text(toString(e.eval())), "[t.k=2x]!");
  EXPECT_TRUE(e.haveMsgs());
}
