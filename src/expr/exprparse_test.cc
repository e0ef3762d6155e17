/*
 * Compiles short source texts and compares the result with what is expected: the compiled words
 * printed back as one line, the error text and its line, or the evaluated value. Compiled runs the
 * compiler and gathers the error; listing decodes the word array, so a case can be written in the
 * order in which the instructions run. The fixture starts the process environment before the body
 * of a test, which matters because the expected messages are themselves fetched with libMsg. One
 * test drives the emitters directly and has to set and clear the current expression by hand.
 */
#include "testenv/startup.h"
#include "expr/exprparse.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "misc/handlers.h"
#include "misc/processconfig.h"
#include "msgtable/message.h"

namespace {

void startProcess() { startTestProcess("expr_test"); }

// A null String prints as <null>, so a failed comparison shows it apart from ordinary text.
std::string text(const String &s) { return s.isNull() ? std::string("<null>") : std::string(toCharPtr(s)); }

// The code as one line: constants by value ("text" for strings, null for
// the null String, #n for int operands, b0/b1 for bool operands), control
// instructions with their address operands, other words by name; pads left
// out.
std::string listing(const Expr &e) {
  // The loop steps from instruction to instruction, not from word to word. An expression without
  // code gives an empty string, because the null word pointer ends the loop at once.
  std::string out;
  const ExprWord *w = e.codeWords();
  for (int32_t i = 0; w != nullptr && i < e.codeLength(); ++i) {
    const int32_t id = w[i];
    if (id == Instruction::pad) continue;
    if (!out.empty()) out += ' ';
    const ExprWord *op = w + i + 1;
    switch (id) {
      case Instruction::string_type: {
        const String &s = e.operandString(op);
        out += s.isNull() ? "null" : "\"" + text(s) + "\"";
        break;
      }
      case Instruction::num_type: {
        Num n;
        // The operand is a run of code words, not a Num object. Copying its bytes avoids reading
        // it through a cast pointer, which would assume the alignment and type of a Num.
        memcpy(static_cast<void *>(&n), op, sizeof n);
        out += text(toString(AnyValue(n)));
        break;
      }
      case Instruction::int_type: {
        int32_t v;
        memcpy(&v, op, sizeof v);
        out += "#" + std::to_string(v);
        break;
      }
      case Instruction::bool_type:
        out += op[0] ? "b1" : "b0";
        break;
      case Instruction::if_inst:
      case Instruction::while_inst:
      case Instruction::foreach_inst: {
        // Addresses are printed as raw word indices, for example if_inst[27,39,50], so a change in
        // layout shows up as a failed test even when the instructions stay the same.
        out += Instruction::descr(id);
        out += "[";
        for (int32_t k = 0; k < Instruction::operandWords(id); ++k)
          out += (k ? "," : "") + std::to_string(op[k]);
        out += "]";
        break;
      }
      default:
        out += Instruction::descr(id);
    }
    // Steps over the operands; the loop's own increment steps over the instruction. Without this
    // an operand word could be taken for an instruction.
    i += Instruction::operandWords(id);
  }
  return out;
}

// The match is exact, so t('k') compiles to a message while foo() stays a function call. It is
// also why t(1) is a parse error below.
int isTable(const char *name) { return strcmp(name, "t") == 0; }

// Enumeration "color": red 1, green 2, blue 4; the list form without value.
bool colors(const String &type, const String &value, int32_t *&p) {
  // Refusing a type or value does not fail the compile: the cases color::pink and 1 in shape
  // expect the high value in its place.
  if (text(type) != "color") return false;
  if (value.isNull()) {
    p = static_cast<int32_t *>(malloc(4 * sizeof(int32_t)));
    // The last entry ends the list and is not a member: "1 in color" compiles to 1 2 4 with the
    // count 3. This array comes from malloc while the single value below is a static, so the two
    // pointers cannot be released in the same way.
    p[0] = 1, p[1] = 2, p[2] = 4, p[3] = 2147483647;
    return true;
  }
  static int32_t green = 2;
  if (text(value) != "green") return false;
  p = &green;
  return true;
}

struct Compiled {
  // The compile happens while e is being initialised; the body then reads the outcome. On success
  // error is empty and line is 0, and on failure both describe the error, so tests can compare
  // them without asking e again.
  explicit Compiled(const std::string &source) : e(String(source.c_str()), isTable, colors) {
    String t;
    line = e.parseError(t);
    error = t.isNull() ? "" : text(t);
  }
  Expr e;
  std::string error;
  int32_t line = 0;
};

struct CodeCase {
  const char *source;
  const char *code;  // without the final "stop null"
};

// Takes the array by reference so that its length is deduced. The common ending is added here,
// which means a case that lists its own "stop null" would fail.
template <size_t N>
void expectCode(const CodeCase (&cases)[N]) {
  for (const CodeCase &c : cases) {
    Compiled r(c.source);
    EXPECT_EQ(r.error, "") << c.source;
    EXPECT_EQ(listing(r.e), std::string(c.code) + " stop null") << c.source;
  }
}

class ExprParse : public testing::Test {
 protected:
  void SetUp() override { startProcess(); }
};

TEST_F(ExprParse, PrecedenceAndAssociativity) {
  // Operands come before their operator, so the order of words shows the grouping: "1 - 2 - 3"
  // gives 1 2 dif 3 dif and is therefore (1 - 2) - 3. A conditional or when without its last part
  // gets void_value there, so the instruction finds the same number of operands either way.
  const CodeCase cases[] = {
      {"1 + 2 * 3", "1 2 3 mult add"},
      {"1 - 2 - 3", "1 2 dif 3 dif"},
      {"8 / 4 * 2", "8 4 div 2 mult"},
      {"-2 * 3", "2 umin 3 mult"},
      {"- -2", "2 umin umin"},
      {"not 1 == 2", "1 2 eq not"},
      {"not not 1 < 2", "1 2 lt not not"},
      {"1 == 1 or 2 == 2 and 3 == 3", "1 1 eq 2 2 eq 3 3 eq and or"},
      {"1 == 1 and 2 == 2 or 3 == 3", "1 1 eq 2 2 eq and 3 3 eq or"},
      {"5 between 1 and 2 and 3 == 3", "5 1 2 between 3 3 eq and"},
      {"1 + 1 between 1 and 2 + 2", "1 1 add 1 2 2 add between"},
      {"1 == 1 ? 2 : 3 + 4", "1 1 eq 2 3 4 add cond_if"},
      {"1 == 1 ? 2", "1 1 eq 2 void_value cond_if"},
      {"1 == 1 ? 2 == 2 ? 3 : 4 : 5", "1 1 eq 2 2 eq 3 4 cond_if 5 cond_if"},
      {"1 == 1 ? 2 : 3 == 3 ? 4 : 5", "1 1 eq 2 3 3 eq 4 5 cond_if cond_if"},
      {"1 == 1 ? 2 == 2 ? 3 : 4", "1 1 eq 2 2 eq 3 4 cond_if void_value cond_if"},
      {"not 1 == 1 ? 2 : 3", "1 1 eq not 2 3 cond_if"},
      {"(1 == 1) and 2 == 2 ? 3 : 4", "1 1 eq 2 2 eq and 3 4 cond_if"},
      {"1 + (2 == 2) ? 3 : 4", "1 2 2 eq 3 4 cond_if add"},
      {"1 * not 2 == 2 ? 3 : 4", "1 2 2 eq not 3 4 cond_if mult"},
      {"1 when 2 == 2", "1 2 2 eq void_value when"},
      {"1 when 2 == 2 3", "1 2 2 eq 3 when"},
      {"1 when 2 == 2 3 when 4 == 4 5", "1 2 2 eq 3 4 4 eq 5 when when"},
      {"1 when 2 == 2 - 3", "1 2 2 3 dif eq void_value when"},
      {"(1 when 2 == 2) + 1", "1 2 2 eq void_value when 1 add"},
      {"1 != 2", "1 2 ne"},
      {"1 <= 2", "1 2 le"},
      {"1 > 2", "1 2 gt"},
      {"1 >= 2", "1 2 ge"},
      {"'ab' like 'a*'", "\"ab\" \"a*\" like"},
      {"'ab' match 'b'", "\"ab\" \"b\" match"},
      {"1 in (1, 2, 3)", "1 1 2 3 #3 in"},
      {"((1))", "1"},
      {"true + false", "1 0 add"},
      {"null", "null"},
      {"''", "null"},
      {"void", "void_value"},
      {"hour", "hour"},
      {"today", "today"},
      {"user", "user"},
      {"$HOME", "\"HOME\" get_env"},
      {"this", "null b0 #-1 global_obj_get"},
      {"1.5 // a comment\n", "1.5"},
      {"/* a\ncomment */ 2", "2"},
  };
  expectCode(cases);
}

TEST_F(ExprParse, NamesCallsAndMessages) {
  // A reference is an optional subscript, the name, a flag telling whether there was a subscript,
  // and then one id, or two for a dotted name. The ids are -1 because the compiler does not bind
  // names; resolveObjects fills them in later. New functions are numbered as they appear, hence
  // foo 10 and bar 11.
  const CodeCase cases[] = {
      {"x", "\"x\" b0 #-1 id_get"},
      {"a.b", "\"a.b\" b0 #-1 #-1 foreign_obj_get"},
      {"a.b.c[1]", "1 \"a.b.c\" b1 #-1 #-1 foreign_obj_get"},
      {"x = y = 1", "\"x\" b0 #-1 id_set \"y\" b0 #-1 id_set 1 assign assign"},
      {"x[2] = 3", "2 \"x\" b1 #-1 id_set 3 assign"},
      {"a.b += 1", "\"a.b\" b0 #-1 #-1 foreign_obj_set 1 assign_add"},
      {"x -= 1", "\"x\" b0 #-1 id_set 1 assign_sub"},
      {"x *= 1", "\"x\" b0 #-1 id_set 1 assign_mul"},
      {"x /= 1", "\"x\" b0 #-1 id_set 1 assign_div"},
      {"x = 1 when x == 2", "\"x\" b0 #-1 id_set 1 \"x\" b0 #-1 id_get 2 eq void_value when assign"},
      // Built-ins take ids 0-9; names are matched without regard to case.
      {"NUM(1)", "\"NUM\" #2 function 1 arg_end"},
      {"foo()", "\"foo\" #10 function arg_end"},
      {"foo(1, bar(2, 3), 4)",
       "\"foo\" #10 function 1 arg_separ \"bar\" #11 function 2 arg_separ 3 arg_end arg_separ 4 arg_end"},
      {"o.m(1)", "\"m\" #0 method \"o\" b0 #-1 #-1 foreign_obj_get arg_separ 1 arg_end"},
      {"o.p.m()", "\"m\" #0 method \"o.p\" b0 #-1 #-1 foreign_obj_get arg_separ arg_end"},
      {"t('k')", "\"t\" null \"k\" msg arg_end"},
      {"t('s', 'k')(1, 2)", "\"t\" \"s\" \"k\" msg 1 arg_separ 2 arg_end"},
      {"color::green", "2"},
      {"color::pink", "(high value)"},
      {"1 in color", "1 1 2 4 #3 in"},
      {"1 in shape", "1 (high value) #1 in"},
      {"AND", "\"AND\" b0 #-1 id_get"},
  };
  expectCode(cases);
}

// Control statements: word indices are those of the real layout (pads
// included), so the addresses are checked exactly.
TEST_F(ExprParse, StatementsAndAddresses) {
  // Four-byte operands and numbers start at an even word index, which explains the pads. In the
  // case without else, the number 2 has its instruction at 27 and its words at 28 to 35,
  // resetStack is at 36, stop at 37, and the statement ends at 38. A missing else has address 0. A
  // while holds the addresses of its body and its end.
  const CodeCase cases[] = {
      {"1; 2", "1 resetStack 2"},
      {"1;", "1 resetStack"},
      {";", "resetStack"},
      {"return 1;", "1 return_inst"},
      // if[then, else, end]: the condition 1==1 runs to 25, "2;" starts at
      // 27 (after a pad), "3;" at 39, and the statement ends at 50.
      {"if (1 == 1) 2; else 3;", "if_inst[27,39,50] 1 1 eq stop 2 resetStack stop 3 resetStack stop"},
      {"if (1 == 1) 2;", "if_inst[27,0,38] 1 1 eq stop 2 resetStack stop"},
      {"if (1 == 1) if (2 == 2) 3; else 4;",
       "if_inst[26,0,77] 1 1 eq stop if_inst[53,65,76] 2 2 eq stop 3 resetStack stop 4 resetStack stop stop"},
      {"while (1 == 1) { break; continue; }",
       "while_inst[24,29] 1 1 eq stop break_inst resetStack continue_inst resetStack stop"},
      {"while (1 == 1) user;", "while_inst[24,27] 1 1 eq stop user resetStack stop"},
      {"object x = 1; x", "1 b1 \"x\" #-1 local_decl resetStack \"x\" b0 #-1 id_get"},
      {"object x;", "b0 \"x\" #-1 local_decl resetStack"},
      {"for each c by k from (1) to (2, 3) using (a.b, c.d.e) break;",
       "foreach_inst[84,87] \"k\" \"c\" b0 #-1 #-1 foreign_obj_get arg_separ 1 arg_end 2 arg_separ 3 arg_end "
       "\"a.b\" b0 #-1 #-1 foreign_obj_get arg_separ \"c.d.e\" b0 #-1 #-1 foreign_obj_get arg_end "
       "break_inst resetStack stop"},
      {"for each a.c ;", "foreach_inst[25,27] null \"a.c\" b0 #-1 #-1 foreign_obj_get arg_separ arg_end arg_end "
                         "arg_end resetStack stop"},
  };
  expectCode(cases);
}

// Every error is a text and a line; the expression is left null.
TEST_F(ExprParse, ErrorsGiveTextAndLine) {
  // The message texts as the process's tables give them.
  auto msg = [](const char *key, const AnyValue &arg) { return text(libMsg(key)(arg, NULL_ANYVALUE)); };
  // These texts are built before the table because the cases below hold them by value. They come
  // from the message tables, so rewording a message does not break the test.
  const std::string notInLoop = msg("NOTINLOOP", AnyValue("break"));
  const std::string objDecl = msg("OBJDECLNOTALLOWED", NULL_ANYVALUE);
  struct Case {
    const char *source;
    std::string error;
    int32_t line;
  } cases[] = {
      {"a == b == c", "parse error", 1},
      {"not a + 1", "parse error", 1},
      {"c ? 1 : 2", "parse error", 1},
      {"1 == 1 ? 2 : 3 == 3", "parse error", 1},
      {"a.b.c.d", "parse error", 1},
      {"'a''b'", "parse error", 1},
      {"{ }", "parse error", 1},
      {"{ 1 }", "parse error", 1},
      {"x when y", "parse error", 1},
      {"(x = 1)", "parse error", 1},
      {"f(1 == 2)", "parse error", 1},
      {"1 + (2 == 2)", "parse error", 1},
      {"1 @ 2", "parse error", 1},
      {"1 ! 2", "parse error", 1},
      {" \n ", "parse error", 2},
      {"1 2", "parse error", 1},
      {"1 +\n\n2 +", "parse error", 3},
      {"x = 1;\ny = ;\nz = 2;", "parse error", 2},
      {"if (1) 2;", "parse error", 1},
      {"t(1)", "parse error", 1},
      {"x = 1;\nbreak;", notInLoop, 2},
      {"if (1 == 1) continue;", msg("NOTINLOOP", AnyValue("continue")), 1},
      {"while (1 == 1) { object x; }", objDecl, 1},
      {"{\nobject x = 1\n;\n}", objDecl, 3},
      {"1;\n'abc\n\n", msg("UNTERMINATEDSTRING", AnyValue(int32_t{2})), 4},
      {"1; /* a\nb", msg("UNTERMINATEDCOMMENT", AnyValue(int32_t{1})), 2},
  };
  for (const Case &c : cases) {
    Compiled r(c.source);
    EXPECT_EQ(r.error, c.error) << c.source;
    EXPECT_EQ(r.line, c.line) << c.source;
    EXPECT_TRUE(r.e.isNull()) << c.source;
    EXPECT_FALSE(r.e.hasCode()) << c.source;
  }
}

TEST_F(ExprParse, SuccessClearsAnEarlierError) {
  Expr e;
  // The same object is compiled twice, so an error text or line left over from the first attempt
  // would show in the second. The compiler must also have withdrawn the object as current
  // expression when it returns.
  EXPECT_FALSE(e.compile(String("1 +")));
  EXPECT_TRUE(e.compile(String("1 + 2")));
  String t;
  EXPECT_EQ(e.parseError(t), 0);
  EXPECT_TRUE(t.isNull());
  EXPECT_EQ(Expr::currExpr(), nullptr);
}

// Each in-list keeps its own count, even when one of its values holds
// another list.
TEST_F(ExprParse, NestedInListsKeepTheirCounts) {
  // The inner list and its conditional leave a single value on the stack. The outer list therefore
  // counts 2, 3 and that value, giving 3, although five constants are written between its
  // parentheses.
  Compiled a("1 in (2, 3, 4 in (5) ? 6 : 7)");
  EXPECT_EQ(listing(a.e), "1 2 3 4 5 #1 in 6 7 cond_if #3 in stop null");
  Compiled b("1 in (2 in (3, 4) ? 5 : 6, 7) and 8 in (9)");
  EXPECT_EQ(listing(b.e), "1 2 3 4 #2 in 5 6 cond_if 7 #2 in 8 9 #1 in and stop null");
}

// The free emitters work on the expression being compiled.
TEST_F(ExprParse, FreeEnumEmittersUseTheCurrentExpression) {
  Compiled r("1");
  // The emitters take no expression argument, so the target has to be set first, and begin() and
  // end() must enclose what they write. The expected listing has no stop, because only null is
  // written by hand.
  Expr::currExpr(&r.e);
  r.e.begin();
  EXPECT_EQ(codeEnumValue("color", "green"), 1);
  codeInEnum("color");
  r.e.code(Instruction::null);
  EXPECT_EQ(r.e.end(), 0);
  // Cleared before r goes out of scope; otherwise the static pointer would refer to a destroyed
  // expression.
  Expr::currExpr(nullptr);
  EXPECT_EQ(listing(r.e), "2 1 2 4 #3 in null");
}

std::string repeated(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Addresses are 16-bit: code past 65,535 words is a compile error.
TEST_F(ExprParse, CodeLengthIsBounded) {
  // Each "+1" term takes 10 words (num_type, its 8 words, add).
  Compiled fits("1" + repeated("+1", 5000));
  EXPECT_EQ(fits.error, "");
  EXPECT_FALSE(fits.e.isNull());
  // The first source needs about 70,000 words and the accepted one above about 50,000. The second
  // reaches the limit by many statements instead of one long expression: one "x = 1;" takes at
  // least 20 words, so 6000 of them need over 120,000.
  for (const std::string &source : {"1" + repeated("+1", 7000), repeated("x = 1;\n", 6000)}) {
    Compiled r(source);
    EXPECT_EQ(r.error, text(libMsg("EXPRTOOLONG")));
    EXPECT_GT(r.line, 0);
    EXPECT_TRUE(r.e.isNull());
  }
}

// Nesting is bounded before it can exhaust the process's stack.
TEST_F(ExprParse, DeepNestingIsAnError) {
  Compiled fits(repeated("(", 200) + "1" + repeated(")", 200));
  EXPECT_EQ(fits.error, "");
  // The sources nest through different constructs, including ones without brackets such as
  // repeated assignments and when. The run of open braces is never closed, so the depth error has
  // to be raised before the end of the input is reached.
  for (const std::string &source :
       {repeated("(", 100000) + "1" + repeated(")", 100000), repeated("-", 100000) + "1",
        repeated("not ", 100000) + "1 == 1", repeated("{", 100000), repeated("x = ", 100000) + "1",
        repeated("if (1 == 1) ", 100000) + "1;", "1" + repeated(" when 1 == 1 1", 100000),
        repeated("1 == 1 ? ", 100000) + "1"}) {
    Compiled r(source);
    EXPECT_EQ(r.error, text(libMsg("EXPRTOODEEP"))) << source.substr(0, 20);
    EXPECT_TRUE(r.e.isNull());
  }
}

// The lexer's tokens, their texts and the keyword table.
TEST_F(ExprParse, LexerTokens) {
  // Only the first token is read, so "12.5.3" checks that a number stops at its second dot.
  // "While" is an identifier, as keywords are matched with regard to case.
  struct Case {
    const char *source;
    int32_t token;
    const char *text;
  } cases[] = {
      {"12.5.3", TK_NUMBER, "12.5"}, {"'a\"b'", TK_STRING, "a\"b"}, {"\"x\"", TK_STRING, "x"},
      {"$A_1+", TK_ENVNAME, "A_1"},  {"_a1 b", TK_IDENT, "_a1"},    {"t", TK_MSGTAB, "t"},
      {"::", TK_ENUMSEP, ""},        {"+=", TK_ADDASSIGN, ""},      {"/=", TK_DIVASSIGN, ""},
      {"!=", TK_NE, ""},             {"!", TK_INVALID, ""},         {"<=", TK_LE, ""},
      {"<", TK_LT, ""},              {">=", TK_GE, ""},             {">", TK_GT, ""},
      {"==", TK_EQ, ""},             {"=", '=', ""},                {"/ 2", '/', ""},
      {"while", TK_WHILE, "while"},       {"While", TK_IDENT, "While"},  {"using", TK_USING, "using"},
      {"", TK_END, ""},              {"  // x", TK_END, ""},        {"\x01", TK_INVALID, ""},
  };
  // The lambda captures nothing, so it can be passed as a plain function pointer; the null
  // argument after it is the context that it ignores.
  auto tab = [](const String &w, void *) { return text(w) == "t"; };
  for (const Case &c : cases) {
    String src(c.source);
    ExprLexer lexer(src, tab, nullptr);
    EXPECT_EQ(lexer.lex(), c.token) << c.source;
    EXPECT_EQ(lexer.text(), c.text) << c.source;
  }
  const char *words[] = {"and",  "between", "break", "by",     "continue", "each",  "else",  "false",
                         "for",  "from",    "hour",  "if",     "in",       "like",  "match", "not",
                         "null", "object",  "or",    "return", "this",     "to",    "today", "true",
                         "user", "using",   "void",  "when",   "while"};
  // Tokens of one character such as '=' are returned as their character code, so keyword tokens
  // have to lie above that range.
  for (const char *w : words) EXPECT_GT(exprKeyword(w, strlen(w)), 257) << w;
  // A prefix of a keyword and a keyword with a letter added must both miss, which shows that the
  // whole length is compared.
  EXPECT_EQ(exprKeyword("an", 2), -1);
  EXPECT_EQ(exprKeyword("ands", 4), -1);
}

struct EvalCase {
  const char *source;
  const char *value;
};

// What the compiled code gives when it runs.
TEST_F(ExprParse, CompiledCodeEvaluates) {
  // The loop case adds to x before testing it, so x is 3 when break leaves the loop. In the nested
  // num case only the first argument is used: 5 + 1 gives 6, and the inner call must be skipped as
  // a whole.
  const EvalCase cases[] = {
      {"1 + 2 * 3", "7"},
      {"-2 * 3 + 10", "4"},
      {"(1 + 2) * 3", "9"},
      {"2 == 2 ? 5 : 6 + 1", "5"},
      {"2 == 3 ? 5 : 6 + 1", "7"},
      {"8 when 1 == 2 9", "9"},
      {"8 when 1 == 1 9", "8"},
      {"3 in (1, 2 in (2, 5) ? 3 : 4)", "1"},
      {"object x = 1; while (x < 5) { x += 1; if (x == 3) break; } x", "3"},
      {"num(5, num(6, 7), 8) + 1", "6"},
  };
  for (const EvalCase &c : cases) {
    Compiled r(c.source);
    ASSERT_EQ(r.error, "") << c.source;
    // Binding comes first, since eval fails on a name that is still unresolved. ASSERT ends the
    // test here because the value of an unbound expression would say nothing.
    ASSERT_TRUE(r.e.resolveObjects()) << c.source;
    EXPECT_EQ(text(toString(r.e.eval())), c.value) << c.source;
  }
}

}  // namespace
