// ExprParser: the compiler of the expression language. One parser compiles
// one source into the shared compile buffer of its Expr, by recursive
// descent that emits each construct in the order of the grammar's
// reductions. It owns the parse state (nesting, loop and block levels, the
// open in-lists' counts); every fault ends as an error text and a line in
// the Expr, never as a stop of the process: nesting and code length are
// bounded.
#pragma once

#include <cstdint>
#include <string>

#include "expr/expr.h"
#include "expr/exprlex.h"

class ExprParser {
 public:
  // Nesting levels of the grammar (parentheses, operators, statements) one
  // source may open; deeper text is a compile error.
  static constexpr int32_t MAX_DEPTH = 1000;

  ExprParser(Expr &e, const String &source);
  // Parses the whole source into the compile buffer: 0 on success (the
  // program's final stop emitted), 1 on failure with the error text and line
  // stored in the Expr.
  int32_t run();

  // Composite emitters; each gives the index of its first instruction.
  int32_t codeLocalId(const String &name, Instruction::Id id, bool hasRow);
  int32_t codeForeignId(const String &name, Instruction::Id id, bool hasRow);
  int32_t codeLocalObj(const String &name, bool hasRow);
  int32_t codeGlobalDecl(const String &name, bool hasInit);
  int32_t codeGetEnv(const String &name);
  int32_t codeFunction(const String &name);
  int32_t codeMethod(const String &method, const String &object);
  int32_t codeMsg(const String &table, const String &section, const String &key);
  int32_t codeIn(int32_t n);
  int32_t codeEnumValue(const String &type, const String &value);
  int32_t codeInEnum(const String &type);
  void ifAddrFill(int32_t at, int32_t thenAt, int32_t elseAt, int32_t endAt);
  void whileAddrFill(int32_t at, int32_t body, int32_t endAt);
  void foreachAddrFill(int32_t at, int32_t body, int32_t endAt);

 private:
  // What a parsed construct is: the grammar keeps values, tests and
  // when-chains apart. FAIL ends the parse; TARGET is an assignment target
  // whose operator is still to come.
  enum Kind { FAIL, NONE, VALUE, TEST, WHEN, TARGET };

  int32_t peek();
  void consume() { havePeek_ = false; }
  std::string take();  // the peeked token's text, consumed
  bool expect(int32_t token);
  bool syntaxError();
  Kind syntaxFail() {
    syntaxError();
    return FAIL;
  }
  bool fail(const String &text);
  bool failed() const { return failed_ || Expr::bufferOverflow_; }
  bool enter();  // one more nesting level; false past MAX_DEPTH
  void leave() { --depth_; }
  bool require(Kind k, Kind wanted);
  bool startsValue(int32_t token) const;
  int32_t firstFrom(int32_t mark) const;
  int32_t controlHead(Instruction::Id id, int32_t operands);

  bool program();
  int32_t statement();
  bool condition();
  int32_t branchEnd();
  bool forEachRest(int32_t head);
  bool argumentList();
  bool arguments();
  bool expr();
  Kind when(Kind pre);
  Kind cond(Kind pre);
  struct ArithLevel {
    int32_t first, second;
    Instruction::Id firstOp, secondOp;
    Kind (ExprParser::*operand)(Kind);
  };
  Kind logical(Kind pre, int32_t token, Kind (ExprParser::*operand)(Kind), Instruction::Id op);
  Kind arithmetic(Kind pre, const ArithLevel &level);
  Kind orExpr(Kind pre);
  Kind andExpr(Kind pre);
  Kind notExpr(Kind pre);
  Kind cmpExpr(Kind pre);
  Kind addExpr(Kind pre);
  Kind mulExpr(Kind pre);
  Kind unary(Kind pre);
  Kind primary();
  Kind name(bool allowTarget);
  Kind message();
  Kind inList();

  Expr &e_;
  ExprLexer lexer_;
  int32_t token_ = 0;
  bool havePeek_ = false;
  bool failed_ = false;
  int32_t depth_ = 0;
  int32_t blockLevel_ = 0;
  int32_t loopLevel_ = 0;
};

// The same as the parser's emitters, on the expression being parsed
// (Expr::currExpr(), which must be set), for code outside the parser.
int32_t codeEnumValue(const char *type, const char *value);
int32_t codeInEnum(const char *type);
