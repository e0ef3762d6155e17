// Parser: one parse of a command text. It owns the Lexer over the text, the
// stack of StSelect objects whose SELECT has been read but not finished, the
// statement list being built, and the bindings of the text's parameter
// markers ("?"). The grammar (zelgram.y) is driven by _parse() and calls the
// public members below from its actions.
//
// Ownership: the statements that parse() returns belong to the caller (the
// command); the bindings stay here, and the statements' marker cells refer
// to them after replaceParams(), so the Parser must outlive the run of its
// statements. Every cell the parse allocates is kept by the pool's keep
// point, which parse() moves first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "arrays/ptrarray.h"
#include "engine/lexer.h"
#include "engine/parambind.h"
#include "itypes/string.h"

class Node;
class Statement;
class StSelect;
union ZELSTYPE;

// The StSelect objects being built, innermost on top. It holds pointers
// only: the Parser deletes what is left on it.
class StSelectPtrStack {
 public:
  StSelectPtrStack() : array_(0, 8) {}
  void push(StSelect *p);
  void pop();
  StSelect *top() const;  // precondition: not empty
  bool isEmpty() const { return top_ == 0; }
  int32_t size() const { return top_; }
  void clear() { top_ = 0; }

 private:
  PtrArray<StSelect> array_;
  int32_t top_ = 0;
};

// The column description that a column definition fills while it is parsed.
struct ColumnDesc {
  const char *name = nullptr;
  int32_t dimension = 0;
  int32_t type = -1;
  int32_t sqlType = -1;
  int32_t length = -1;
  int32_t decimals = -1;
  int32_t notNull = 0;
  int32_t unique = 0;
  int32_t primary = 0;
  Node *references = nullptr;
  Node *defaults = nullptr;
  const char *check = nullptr;
};

class Parser {
 public:
  explicit Parser(const String &text);
  ~Parser();
  Parser(const Parser &) = delete;
  Parser &operator=(const Parser &) = delete;

  // Clears the current error slot, parses, and returns the statement list
  // when no message (error or warning) was recorded, else null. A parser
  // hands its statements out once: later calls return null.
  Node *parse();
  // The driver: 0 accepted, 1 given up after an error, 2 the parser stack
  // would pass its limit of 10000 entries.
  int _parse();
  // Records "E_SYNTAX" with the line and column of the token the grammar
  // refused and its text (or the end of the text); -1.
  int _error(const char *);

  int32_t nofparams() const { return nParams; }
  void setParamCell(int32_t n, Node *cell);
  Value &paramValue(int32_t n, const Value &v);
  // Makes every marker's cell refer to its binding's value; -1 with
  // "ER_PARAM_UNSET" (the 1-based number) at the first one without a value.
  int replaceParams();

  // The grammar's side.
  int nextToken(ZELSTYPE *value);
  void addStatement(Statement *s);
  void endStatement();
  void recover();
  void poolExhausted();
  char *poolText(const std::string &text);

  void startSelect();
  Statement *endSelect(Node *args);
  void startSubquery();
  StSelect *endSubquery(Node *args);
  void startScalar();
  Node *scalarSubquery(Node *args);
  // [statement S], S a new StSelect over args with the given parent.
  Node *selectCell(Node *args, StSelect *parent);
  // [statement S], S the query of INSERT ... SELECT that startSelect began
  // (its sub-queries were parsed with it as their parent, so that they see
  // its aliases).
  Node *endInsertSelect(Node *args);

  void startColumn(const char *name, int32_t dimension);
  void setType(int32_t type, int32_t sqlType, int32_t length, int32_t decimals);
  void numType(int32_t sqlType, int32_t precision, int32_t scale);
  Node *columnCell();
  // The CHECK clause's source text; its parsed condition is freed.
  char *endCheck(Node *condition);

  void aggregate(int32_t oper);
  Node *negate(Node *condition);
  Node *between(int32_t oper, Node *x, Node *a, Node *b);
  int32_t userId(const char *name);
  int32_t groupId(const char *name);

  Node *marker();
  Node *charValue(const char *text);
  Node *nullValue();
  Node *userValue();
  Node *decimalValue(int32_t sign, const char *text);
  Node *floatValue(int32_t sign, const char *text);
  Node *integerValue(int32_t sign, int32_t value);
  Node *todayValue();
  Node *hourValue();
  Node *boolValue(int16_t b);
  Node *countOne();
  Node *typedValue(const char *name, const char *text);
  Node *typedConstant(const char *name, const char *text);

  std::unique_ptr<Lexer> lexer;
  Node *result = nullptr;
  std::unique_ptr<StSelectPtrStack> stack_;
  int32_t nParams = 0;
  ParamBindPtrArray params_;
  int32_t nColumns = 0;
  int32_t impliedDistinct = 0;
  StSelect *lastSelect = nullptr;
  StSelect *parentSelect = nullptr;

  // Aggregates are allowed now (select items, HAVING, ORDER BY items); the
  // saved flags of the enclosing queries of the sub-queries under way.
  bool aggregates = false;
  std::vector<bool> savedAggregates;
  ColumnDesc column;
  bool inCheck = false;  // inside the parentheses of a CHECK clause

 private:
  ParamBind *binding(int32_t n);
  void restoreAggregates();
  void resetStatementState();
  void deleteSelects();
  Node *valueCell(const Value &v);

  // Each marker's cell and its parameter index.
  std::unordered_map<Node *, int32_t> markers_;
};

// text with a leading "-" when sign is negative.
std::string signedText(int32_t sign, const char *text);
