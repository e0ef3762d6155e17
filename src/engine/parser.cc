/*
 * Turns a command text into a list of statement cells and ties the client's values to its
 * parameter markers. parse() runs the generated grammar, which pulls tokens through nextToken and
 * calls the other methods to make cells, to stack the StSelect objects under construction and to
 * check where aggregates may stand. Faults found by these methods are mostly recorded in the error
 * slot while parsing goes on, and parse() hands out the finished list only when that slot is still
 * empty. After the parse, paramValue stores the values and replaceParams then points the marker
 * cells at them.
 */
#include "engine/parser.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "basic/cdatetime.h"
#include "basic/conv.h"
#include "basic/cproc.h"
#include "engine/errmsg.h"
#include "engine/gramcells.h"
#include "engine/list.h"
#include "engine/statement.h"
#include "engine/value.h"
#include "engine/zelgram.h"
#include "misc/assertion.h"
#include "misc/processconfig.h"

void StSelectPtrStack::push(StSelect *p) {
  // top_ is both the count and the next free index. With a dim of 8, the push that finds top_ at 8
  // enlarges the array to 16.
  if (top_ == array_.dim()) array_.reAlloc(top_ + 8);
  array_[top_] = p;
  ++top_;
}

void StSelectPtrStack::pop() {
  // Only forgets the pointer: whoever pops must have taken or deleted top() before. Popping an
  // empty stack does nothing.
  if (top_ > 0) --top_;
}

StSelect *StSelectPtrStack::top() const {
  OB_PRECOND(top_ > 0);
  return array_[top_ - 1];
}

Parser::Parser(const String &text)
    : lexer(std::make_unique<Lexer>(text)), stack_(std::make_unique<StSelectPtrStack>()), params_(0, 8) {}

Parser::~Parser() {
  deleteSelects();
  for (int32_t i = 0; i < params_.dim(); ++i) delete params_.elem(i);
}

void Parser::deleteSelects() {
  while (!stack_->isEmpty()) {
    delete stack_->top();
    stack_->pop();
  }
}

Node *Parser::parse() {
  ErrorSlot &slot = currentErrorSlot();
  slot.clear();
  // Every cell of the parse is kept until the command moves the keep point
  // again, so that a collection during the parse spares the statements that
  // no root reaches yet.
  Node::mm().moveKeepPoint();
  _parse();
  deleteSelects();
  // result is emptied before the error test, so the parser keeps no pointer to cells that are
  // freed here or handed to the caller.
  Node *statements = result;
  result = nullptr;
  // A warning counts as well, and one faulty statement costs the whole list, the well-formed ones
  // included.
  if (!slot.error.isNull()) {
    list_free(statements);
    return nullptr;
  }
  return statements;
}

int Parser::_parse() { return zelparse(this); }

// The place of the token the grammar refused: its line and column (from 1)
// and the token's text, cut and with control characters shown as '?'.
int Parser::_error(const char *) {
  constexpr int32_t MAX_SHOWN = 40;
  const char *text = lexer->chars();
  const int32_t start = lexer->tokenStart();
  int32_t line = 1;
  int32_t column = 1;
  for (int32_t i = 0; i < start; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  const int32_t end = std::min(lexer->tokenEnd(), start + MAX_SHOWN);
  if (end <= start) return ErrMsg("E_SYNTAX", line, column, MsgMsg("M_END_OF_TEXT"));
  std::string token(text + start, static_cast<size_t>(end - start));
  // The cast keeps bytes from 0x80 up out of the test where char is signed; as negative numbers
  // they would count as below 0x20.
  for (char &c : token)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return ErrMsg("E_SYNTAX", line, column, ("\"" + token + "\"").c_str());
}

ParamBind *Parser::binding(int32_t n) {
  OB_PRECOND(n >= 0);
  // Grammar and client both come through here, so whichever names n first creates the binding. The
  // null test needs reAlloc to leave new slots null.
  if (params_.dim() <= n) params_.reAlloc(n + 1);
  if (params_.elem(n) == nullptr) params_[n] = new ParamBind;
  return params_.elem(n);
}

void Parser::setParamCell(int32_t n, Node *cell) { binding(n)->_cell = cell; }

Value &Parser::paramValue(int32_t n, const Value &v) {
  ParamBind *b = binding(n);
  // Assigned in place: cells that already refer to this value see a new one without another
  // replaceParams.
  b->value = v;
  return b->value;
}

int Parser::replaceParams() {
  // Bounded by nParams, so values bound beyond the last marker are ignored. After a failure at one
  // marker the earlier ones already refer to their values, and the call can be repeated once the
  // value is there.
  for (int32_t i = 0; i < nParams; ++i) {
    ParamBind *b = i < params_.dim() ? params_.elem(i) : nullptr;
    if (b == nullptr || b->value.type() == VT_UNSET) return RunMsg("ER_PARAM_UNSET", i + 1);
    OB_ASSERT_TEXT(b->_cell != nullptr, "(params_[i]->_cell) != (0)");
    b->_cell->setValueRef(&b->value);
    if (b->_copy != nullptr) b->_copy->setValueRef(&b->value);
  }
  return 0;
}

int Parser::nextToken(ZELSTYPE *value) {
  TokenValue v;
  v.text = nullptr;
  const int32_t token = lexer->getToken(&v);
  // The token code picks the member to copy, so the tokens that carry text must stay contiguous
  // from T_STRLIT to T_DECNUM.
  if (token >= T_STRLIT && token <= T_DECNUM) {
    value->text = v.text;
  } else {
    value->num = v.num;
  }
  return token;
}

void Parser::addStatement(Statement *s) {
  // The sublist cell first: once the statement cell exists it owns s.
  Node *element = cList(nullptr);
  element->car.listval = cStmt(s);
  result = append(result, element);
  endStatement();
}

// nParams and markers_ are left alone, because markers are numbered through the whole text and not
// per statement.
void Parser::resetStatementState() {
  impliedDistinct = 0;
  aggregates = false;
  savedAggregates.clear();
  inCheck = false;
  parentSelect = nullptr;
}

void Parser::endStatement() { resetStatementState(); }

void Parser::recover() {
  deleteSelects();
  resetStatementState();
}

void Parser::poolExhausted() {
  ErrMsg("E_NODES_EXHAUSTED");
}

char *Parser::poolText(const std::string &text) { return lexer->pool().newString(text.c_str()); }

void Parser::startSelect() {
  OB_PRECOND(stack_->isEmpty());
  stack_->push(new StSelect(nullptr, nullptr));
}

Statement *Parser::endSelect(Node *args) {
  StSelect *s = stack_->top();
  s->setArgs(args);
  stack_->pop();
  lastSelect = s;
  return s;
}

void Parser::startSubquery() {
  // Null when the sub-query stands in a statement that has no SELECT on the stack, such as DELETE.
  parentSelect = stack_->isEmpty() ? nullptr : stack_->top();
  stack_->push(new StSelect(nullptr, parentSelect));
  // A sub-query starts without permission for aggregates; the enclosing query's flag waits here
  // until endSubquery restores it.
  savedAggregates.push_back(aggregates);
  aggregates = false;
}

StSelect *Parser::endSubquery(Node *args) {
  StSelect *s = stack_->top();
  s->setArgs(args);
  stack_->pop();
  restoreAggregates();
  return s;
}

// No StSelect is stacked for a scalar sub-query; scalarSubquery makes it once the arguments are
// complete, and must follow to take the saved flag off again.
void Parser::startScalar() {
  savedAggregates.push_back(aggregates);
  aggregates = true;
}

Node *Parser::scalarSubquery(Node *args) {
  Node *op = cOper(OP_SCLSUBQ);
  Node *s = selectCell(args, nullptr);
  restoreAggregates();
  return cat(op, s);
}

Node *Parser::selectCell(Node *args, StSelect *parent) {
  auto *s = new StSelect(args, parent);
  try {
    return cStmt(s);
  } catch (const NodePoolExhausted &) {
    // No cell owns s yet when cStmt throws, so nothing else would delete it.
    delete s;
    throw;
  }
}

Node *Parser::endInsertSelect(Node *args) {
  StSelect *s = stack_->top();
  s->setArgs(args);
  // Still on the stack while its cell is made: a parse that fails there
  // deletes it with the stack.
  Node *cell = cStmt(s);
  stack_->pop();
  return cell;
}

void Parser::restoreAggregates() {
  if (savedAggregates.empty()) return;
  aggregates = savedAggregates.back();
  savedAggregates.pop_back();
}

void Parser::startColumn(const char *name, int32_t dimension) {
  column = ColumnDesc{};
  column.name = name;
  column.dimension = dimension;
}

void Parser::setType(int32_t type, int32_t sqlType, int32_t length, int32_t decimals) {
  column.type = type;
  column.sqlType = sqlType;
  column.length = length;
  column.decimals = decimals;
}

void Parser::numType(int32_t sqlType, int32_t precision, int32_t scale) {
  // Both checks only record a message and carry on. num(5,4) passes, num(5,5) does not, and 28 is
  // the largest precision.
  if (precision > 28) ErrMsg("E_INV_DIGITS");
  if (scale >= precision) ErrMsg("E_INV_DECIMALS");
  setType(0, sqlType, precision, scale);
}

Node *Parser::columnCell() {
  const ColumnDesc &c = column;
  Node *desc = list(cell::Text{c.name}, cell::Int{c.type}, cell::Int{c.sqlType}, cell::Int{c.dimension},
                    cell::Int{c.length}, cell::Int{c.decimals}, cell::Int{c.notNull}, cell::Int{c.unique},
                    cell::Int{c.primary}, cell::Sub{c.references}, cell::Sub{c.defaults}, cell::Text{c.check});
  // The two sub-lists now hang from desc; clearing the pointers leaves them a single holder.
  column.references = nullptr;
  column.defaults = nullptr;
  return cat(cInt(410), cList(desc));
}

char *Parser::endCheck(Node *condition) {
  inCheck = false;
  // Only the text is kept: the condition and what it holds go now.
  list_free(condition);
  const String mark = lexer->getMark();
  return mark.isNull() ? nullptr : poolText(toCharPtr(mark));
}

void Parser::aggregate(int32_t oper) {
  if (!aggregates) ErrMsg("E_INV_GROUP_FUN", OperName(oper));
}

namespace {

// The negation of a predicate's first operator; 0 for AND, OR and ALLANY's
// pair, which negate() treats itself.
int32_t negated(int32_t oper) {
  static constexpr std::pair<int32_t, int32_t> PAIRS[] = {
      {OP_EQ, OP_NE},         {OP_GT, OP_LE},         {OP_LT, OP_GE},
      {OP_IN, OP_NOT_IN},     {OP_LIKE, OP_NOT_LIKE}, {OP_IS_NULL, OP_IS_NOT_NULL},
      {OP_INTBL, OP_NOT_INTBL}, {OP_INSCL, OP_NOT_INSCL}, {OP_EXISTS, OP_NOT_EXISTS},
  };
  for (const auto &[a, b] : PAIRS) {
    if (oper == a) return b;
    if (oper == b) return a;
  }
  return 0;
}

}  // namespace

Node *Parser::negate(Node *condition) {
  // Iterative: AND and OR nest as deep as the parser stack allows.
  std::vector<Node *> work{condition};
  while (!work.empty()) {
    Node *c = work.back();
    work.pop_back();
    OB_ASSERT(c != nullptr && c->vtype == N_OPER);
    const int32_t oper = c->car.ival;
    // De Morgan, in place: not (a = 1 and b < 2) turns into a <> 1 or b >= 2, with both operands
    // queued for their own negation.
    if (oper == OP_AND || oper == OP_OR) {
      c->car.ival = oper == OP_AND ? OP_OR : OP_AND;
      work.push_back(c->cdr->car.listval);
      work.push_back(c->cdr->cdr->car.listval);
    } else if (oper == OP_ALLANY || oper == OP_NOT_ALLANY) {
      c->car.ival = oper == OP_ALLANY ? OP_NOT_ALLANY : OP_ALLANY;
      // [ALLANY, x..., operator op, int quantifier, statement]: x is one
      // cell, or two for a scalar sub-query, so the comparison is found
      // from the end.
      Node *op = nth(c, count_nodes(c) - 3);
      op->car.ival = negated(op->car.ival);
      Node *quantifier = op->cdr;
      // The quantifier flips with the comparison: x > with 0 becomes x <= with 2.
      quantifier->car.ival = quantifier->car.ival == 0 ? 2 : 0;
    } else {
      const int32_t n = negated(oper);
      OB_ASSERT(n != 0);
      c->car.ival = n;
    }
  }
  return condition;
}

Node *Parser::between(int32_t oper, Node *x, Node *a, Node *b) {
  Node *copy = list_copy(x);
  // A marker in x is bound through both cells.
  std::vector<std::pair<Node *, Node *>> work{{x, copy}};
  // x and copy are walked in step, so this has to come before cat joins a to x and makes the two
  // lists differ in length. Statement cells are not entered, since both sides share the sub-query.
  while (!work.empty()) {
    auto [p, q] = work.back();
    work.pop_back();
    for (; p != nullptr; p = p->cdr, q = q->cdr) {
      if (p->vtype == N_FIELD || p->vtype == N_TABLE || p->vtype == N_LIST) {
        work.emplace_back(p->car.listval, q->car.listval);
      } else if (p->vtype == N_VALUE) {
        if (auto m = markers_.find(p); m != markers_.end()) params_.elem(m->second)->_copy = q;
      }
    }
  }
  const bool in = oper == OP_BETWEEN;
  // a between 1 and 5 gives AND of a >= 1 and copy <= 5; the negated form gives OR of a < 1 and
  // copy > 5.
  Node *low = cat(cOper(in ? OP_GE : OP_LT), cat(x, a));
  Node *high = cat(cOper(in ? OP_LE : OP_GT), cat(copy, b));
  Node *lowCell = cList(low);
  Node *highCell = cList(high);
  return cat(cOper(in ? OP_AND : OP_OR), cat(lowCell, highCell));
}

int32_t Parser::userId(const char *name) {
  const int32_t id = UserId(name);
  if (id == -1) ErrMsg("E_BAD_USER", name);
  return id;
}

int32_t Parser::groupId(const char *name) {
  const int32_t id = GroupId(name);
  if (id == -1) ErrMsg("E_BAD_GROUP", name);
  return id;
}

Node *Parser::valueCell(const Value &v) { return list(cell::Val{&v}); }

Node *Parser::marker() {
  Node *cell = list(cell::Val{nullptr});
  if (inCheck) {
    // A CHECK clause is kept as text only: a binding would refer to cells
    // that are freed with the clause's condition.
    ErrMsg("E_PARAM_IN_CHECK");
    return cell;
  }
  setParamCell(nParams, cell);
  // Keyed by the cell's address so that between() can tell which binding a copied marker belongs
  // to.
  markers_[cell] = nParams;
  ++nParams;
  return cell;
}

Node *Parser::charValue(const char *text) {
  Value v;
  v = text;
  return valueCell(v);
}

Node *Parser::nullValue() { return charValue(""); }

Node *Parser::userValue() { return charValue(UserName(static_cast<int32_t>(procUserId()))); }

namespace {

// Digits of a number literal's text, and those after its point.
std::pair<int32_t, int32_t> digitCounts(const char *text) {
  int32_t digits = 0;
  int32_t decimals = 0;
  bool fraction = false;
  for (const char *p = text; *p != 0; ++p) {
    if (*p == '.') fraction = true;
    // Sign and point are skipped: 1.50 gives 3 digits and 2 decimals.
    if (*p < '0' || *p > '9') continue;
    ++digits;
    if (fraction) ++decimals;
  }
  return {digits, decimals};
}

// The text of a typed constant: a date "yyyy-mm-dd" as "dd/mm/yyyy" for a
// name beginning with "d", the string itself for "t", else no text.
bool typedText(const char *name, const char *text, std::string *out) {
  if (name[0] == 't') {
    *out = text;
    return true;
  }
  if (name[0] != 'd') return false;
  std::string field(std::strlen(text) + 1, '\0');
  out->clear();
  // Fields are taken last to first, so 1999-12-31 becomes 31/12/1999. The buffer has room for the
  // whole text, the longest a field can be.
  for (int n = 2; n >= 0; --n) {
    strfld(field.data(), text, "-", n);
    *out += field.c_str();
    if (n > 0) *out += '/';
  }
  return true;
}

}  // namespace

Node *Parser::decimalValue(int32_t sign, const char *text) {
  const auto [digits, decimals] = digitCounts(text);
  Value v;
  v.setNum(Num(signedText(sign, text).c_str()), digits, decimals);
  return valueCell(v);
}

Node *Parser::floatValue(int32_t sign, const char *text) {
  Value v;
  v.setFloat(Num(sign * std::strtod(text, nullptr)), 0, 0);
  return valueCell(v);
}

Node *Parser::integerValue(int32_t sign, int32_t value) {
  // The width leaves the sign out: -42 gets 2.
  const std::string digits = std::to_string(value);
  Value v;
  v.setNum(Num(sign * value), static_cast<int32_t>(digits.size()), 0);
  return valueCell(v);
}

Node *Parser::todayValue() {
  Value v;
  v.setDate(Today());
  return valueCell(v);
}

Node *Parser::hourValue() {
  Value v;
  v.setTime(Hour());
  return valueCell(v);
}

Node *Parser::boolValue(int16_t b) {
  Value v;
  v.setBool(b);
  return valueCell(v);
}

Node *Parser::countOne() { return integerValue(1, 1); }

Node *Parser::typedValue(const char *name, const char *text) {
  std::string t;
  return charValue(typedText(name, text, &t) ? t.c_str() : "");
}

Node *Parser::typedConstant(const char *name, const char *text) {
  std::string t;
  const bool known = typedText(name, text, &t);
  return cat(cInt(409), cText(known ? t.c_str() : nullptr));
}

std::string signedText(int32_t sign, const char *text) { return (sign < 0 ? "-" : "") + std::string(text); }
