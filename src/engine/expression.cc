/*
 * Types expression trees of linked cells, and evaluates them. Typer works from the leaves up: it
 * gives each result a type, width and decimals, converts constants in place, turns comparisons
 * round and appends an aggregate's working cells. Evaluator then walks the same cells once per
 * row, with a level that decides whether an aggregate adds the row or only reads its result. That
 * state lives in the tree, or outside it in an AggregateState, so the tree must be typed with
 * prepare on before its aggregates are evaluated. Both classes signal failure with a VT_UNSET
 * value, normally after storing a message.
 */
#include "engine/expression.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "basic/cdatetime.h"
#include "basic/conv.h"
#include "dbm/dbexpr.h"
#include "dbm/dbfield.h"
#include "dbm/dbm.h"
#include "engine/environ.h"
#include "engine/errmsg.h"
#include "engine/list.h"
#include "engine/opername.h"
#include "engine/tableaccess.h"
#include "expr/incheck.h"
#include "misc/byteenc.h"

namespace {

// Caps the width of a typed number, and is also the highest digit count that ROUND and TRUNC use
// when evaluated.
constexpr int32_t MAX_NUM_LENGTH = 28;
constexpr int32_t OP_NONE = -1;

// The operator list of a cell: its own list when it is a sub-list whose
// first cell is an operator, or the cell itself when it is the operator.
Node *operList(Node *cell) {
  if (cell == nullptr) return nullptr;
  if (cell->vtype == N_OPER) return cell;
  if (cell->vtype == N_LIST && cell->car.listval != nullptr && cell->car.listval->vtype == N_OPER)
    return cell->car.listval;
  return nullptr;
}

// Gives OP_NONE for a field, a constant or a null cell, so callers can compare the result with an
// operator code without a check of their own.
int32_t operOf(Node *cell) {
  Node *l = operList(cell);
  return l == nullptr ? OP_NONE : l->car.ival;
}

bool isConstant(const Node *cell) { return cell != nullptr && cell->vtype == N_VALUE; }

// An empty char constant stands for NULL. Callers convert it in place to the other operand's type
// with makeNull. A field or an operator never counts as one, even if its value turns out empty.
bool isNullLiteral(const Node *cell) {
  return isConstant(cell) && cell->car.value != nullptr && cell->car.value->type() == VT_CHAR &&
         *cell->car.value->text() == 0;
}

// A bool, date or time is not numeric here, although the NUM operator converts them.
bool isNumeric(int16_t t) { return t == VT_NUM || t == VT_FLOAT || t == VT_INT; }

// Builds a type description: what Typer passes around has a type, width, decimals and perhaps a
// flag, but no data to rely on.
Value typed(int16_t type, int32_t length, int32_t decimals) {
  Value v;
  v.setType(type);
  v.setWidth(length);
  v.setDecimals(decimals);
  return v;
}

// Typer's failure signal. Whoever finds the problem stores the message first; callers further up
// only pass the signal on, so the specific message is not replaced by a vaguer one.
Value typeError() { return typed(VT_UNSET, 0, 0); }

bool isAggregate(int32_t op) {
  return op == OP_SUM || op == OP_AVG || op == OP_COUNT || op == OP_MIN || op == OP_MAX;
}
bool isRunning(int32_t op) {
  return op == OP_RUNSUM || op == OP_RUNAVG || op == OP_RUNCOUNT || op == OP_RUNMIN || op == OP_RUNMAX;
}
// The sub-query operators (scalar, IN, ALL/ANY, EXISTS and their negations).
bool isSubquery(int32_t op) {
  return op == OP_SCLSUBQ || op == OP_INTBL || op == OP_NOT_INTBL || op == OP_ALLANY || op == OP_NOT_ALLANY ||
         op == OP_EXISTS || op == OP_NOT_EXISTS;
}

// The range includes both ends. Numbers without a name are skipped, and the result is 0 when none
// has one.
int32_t longestName(const char *(*name)(int32_t), int32_t from, int32_t to) {
  int32_t longest = 0;
  for (int32_t i = from; i <= to; ++i) {
    const char *n = name(i);
    if (n != nullptr) longest = std::max(longest, static_cast<int32_t>(std::strlen(n)));
  }
  return longest;
}

// The null of a type, as the NULL literal is converted to it.
void makeNull(Value &v, int16_t type) {
  // Width and decimals are read before the type changes and set again afterwards, so the constant
  // keeps its size whatever setType does to it.
  const int32_t w = v.width();
  const int32_t d = v.decimals();
  v.setType(type);
  v.setWidth(w);
  v.setDecimals(d);
}

// Working cells of an operator: where they start (after the operands).
// AVG keeps its sum as a number (of the float type for a float operand),
// so no int sum overflows, and the operand's type in a third cell, which
// its mean is converted back to.
struct Work {
  Value *acc = nullptr;
  Node *counter = nullptr;
  Node *operandType = nullptr;  // AVG, RUNAVG
};

// The number of operand cells an operator's list holds before its working
// cells: every cell for the operators without working cells.
bool hasWork(int32_t op) { return isAggregate(op) || isRunning(op); }

// Recognises the working cells by position and cell type, right after the single operand. AVG has
// operand, sum, count, operand type; COUNT has operand, count; the others have operand,
// accumulator. All pointers stay null while the operator is not prepared, which is how prepareWork
// and the aggregate functions tell.
Work workOf(Node *oper) {
  Work w;
  if (!hasWork(oper->car.ival)) return w;
  Node *operand = oper->cdr;
  Node *first = operand != nullptr ? operand->cdr : nullptr;
  if (first == nullptr) return w;
  if (first->vtype == N_VALUE) {
    w.acc = first->car.value;
    if (first->cdr != nullptr && first->cdr->vtype == N_LONG) {
      w.counter = first->cdr;
      if (w.counter->cdr != nullptr && w.counter->cdr->vtype == N_LONG) w.operandType = w.counter->cdr;
    }
  } else if (first->vtype == N_LONG) {
    w.counter = first;
  }
  return w;
}

// The operand cells of an operator list (its cells after the operator, up
// to its working cells).
int operandCount(Node *oper) {
  // Aggregates take one operand. Counting their cells instead would take the appended working
  // cells for operands.
  if (hasWork(oper->car.ival)) return 1;
  return count_nodes(oper->cdr);
}

class Typer {
 public:
  // With prepare on, aggregates that lack working cells get them. The level chooses which existing
  // working cells are set back to their start, as reset decides.
  Typer(bool prepare, int level) : prepare_(prepare), level_(level) {}
  Value type(Node *cell);

 private:
  Value operList(Node *oper);
  Value logical(int32_t op, Node *a, Node *b, Node *c);
  Value itemList(int32_t op, Node *a, Node *b);
  Value fieldOperation(int32_t op, Node *a, Node *b);
  Value predicate(int32_t op, const Value &l, Node *b);
  Value arithmetic(int32_t op, const Value &l, Node *a, Node *b);
  Value text(int32_t op, const Value &l, Node *b, Node *c);
  Value aggregate(Node *oper, int32_t op, const Value &l);
  Value conversion(int32_t op, const Value &l, Node *a);
  Value comparison(Node *oper, int32_t op, Node *&left, Node *&right);
  Value compareItem(int32_t op, const Value &l, Node *rightCell, const Value &r);
  Value addition(int32_t op, Value l, Node *lc, Value r, Node *rc);
  Value multiplication(int32_t op, const Value &l, const Value &r);
  Value ifBranches(int32_t op, const Value &then, Node *elseCell, const Value &other);
  void prepareWork(Node *oper, int32_t op, const Value &operand);
  void reset(Node *oper, int32_t op, const Value &operand);

  bool prepare_;
  int level_;
};

Value Typer::type(Node *cell) {
  // A missing operand is typed as a number of width 0, not as an error, so an optional operand
  // needs no special case.
  if (cell == nullptr) return typed(VT_NUM, 0, 0);
  if (cell->vtype == N_VALUE) {
    if (cell->car.value == nullptr) return typed(VT_NUM, 0, 0);
    Value v = typed(cell->car.value->type(), cell->car.value->width(), cell->car.value->decimals());
    // The sub-query mark must survive, because compareItem skips its digit check for such values.
    if (cell->car.value->flag() == kScalarSubqueryFlag) v.setFlag(kScalarSubqueryFlag);
    return v;
  }
  if (cell->vtype == N_HANDLE) {
    const int32_t h = cell->car.ival;
    const int16_t t = static_cast<int16_t>(GetFldType(h));
    const int32_t d = (t == VT_NUM || t == VT_FLOAT) ? GetFldNDec(h) : 0;
    Value v = typed(t, GetFldLen(h), d);
    // Flag 1 marks a value that comes straight from a field; compareItem applies its digit rule
    // only when the left operand has it.
    v.setFlag(1);
    return v;
  }
  Node *oper = ::operList(cell);
  if (oper == nullptr) return typed(VT_NUM, 0, 0);
  Value v = operList(oper);
  // Widths add up as operators nest: the product of two numbers of width 20 without decimals would
  // get 40, and is held to 28 here.
  if (v.type() == VT_NUM && v.width() > MAX_NUM_LENGTH) v.setWidth(MAX_NUM_LENGTH);
  return v;
}

// Comparisons and IN items: the right operand checked (and converted in
// place) against the left one.
Value Typer::compareItem(int32_t op, const Value &l, Node *rightCell, const Value &r) {
  // The sub-query cell gets no type check here, so any left operand is accepted.
  if (operOf(rightCell) == OP_SCLSUBQ) return typed(VT_BOOL, 1, 0);
  const int16_t lt = l.type();
  // Object and binary values have no order and no comparison.
  if (lt == VT_OBJECT || lt == VT_BINARY || r.type() == VT_OBJECT || r.type() == VT_BINARY) {
    IncOper(op, lt, r.type());
    return typeError();
  }
  // A scalar sub-query's value has its aggregate's width, not its data's:
  // the digit rules below would refuse a field compared with a SUM.
  if (l.flag() == kScalarSubqueryFlag || r.flag() == kScalarSubqueryFlag) return typed(VT_BOOL, 1, 0);
  if (lt == VT_DATE || lt == VT_TIME) {
    if (r.type() == lt) return typed(VT_BOOL, 1, 0);
    if (isConstant(rightCell) && rightCell->car.value != nullptr && r.type() == VT_CHAR) {
      // A text constant beside a date or time is parsed once, here, and overwritten with the
      // result, so that evaluation compares two values of one type for every row. An empty text
      // becomes the null of the left type. A text that does not parse stops the typing with its
      // own message.
      Value &c = *rightCell->car.value;
      const std::string text = c.text();
      if (text.empty()) {
        makeNull(c, lt);
        return typed(VT_BOOL, 1, 0);
      }
      if (lt == VT_DATE) {
        const DATE d = StrToD(text.c_str());
        if (d == C_NULL_DATE) return ErrMsg("ER_INV_DATE", text.c_str()), typeError();
        c.setDate(d);
      } else {
        const TIME t = StrToT(text.c_str());
        if (t == C_NULL_TIME) return ErrMsg("ER_INV_TIME", text.c_str()), typeError();
        c.setTime(t);
      }
      return typed(VT_BOOL, 1, 0);
    }
    if (isConstant(rightCell)) {
      IncOper(op, lt, r.type());
      return typeError();
    }
    InvOper(op, r.type());
    return typeError();
  }
  if (isNumeric(lt) && isNumeric(r.type())) {
    // Compares the digits before the decimal point. A field of width 5 with 2 decimals leaves 3,
    // so a right operand of width 4 without decimals is refused (4 > 3). Decimals alone never
    // cause a refusal, and a left operand that is not a field is not checked.
    if (l.flag() == 1 && r.width() - r.decimals() > l.width() - l.decimals()) {
      ErrMsg("ER_INV_COMP", OperName(op));
      return typeError();
    }
    return typed(VT_BOOL, 1, 0);
  }
  if (lt == r.type()) return typed(VT_BOOL, 1, 0);
  // Only a left operand of another type gets here: beside a char operand the empty text already
  // passed as an equal type and stays a text.
  if (isNullLiteral(rightCell)) {
    makeNull(*rightCell->car.value, lt);
    return typed(VT_BOOL, 1, 0);
  }
  IncOper(op, lt, r.type());
  return typeError();
}

// The operand cells come by reference because they may be exchanged, and the operator in the tree
// changes with them. The evaluator therefore sees the turned comparison too.
Value Typer::comparison(Node *oper, int32_t op, Node *&left, Node *&right) {
  if (operOf(left) == OP_SCLSUBQ || operOf(right) == OP_SCLSUBQ) return typed(VT_BOOL, 1, 0);
  // compareItem converts only its right operand, so a lone constant has to stand there: 5 < f is
  // turned into f > 5. With two constants nothing moves.
  if (isConstant(left) && !isConstant(right)) {
    // Constant on the right: relink the two operand cells and mirror.
    Node *rest = right->cdr;
    // The tail after the right cell was saved above, since the next assignment overwrites that
    // link. The operands are typed only after the exchange, so each type belongs to its new side.
    oper->cdr = right;
    right->cdr = left;
    left->cdr = rest;
    std::swap(left, right);
    oper->car.ival = mirrored(op);
    op = oper->car.ival;
  }
  const Value l = type(left);
  const Value r = type(right);
  if (l.type() == VT_UNSET || r.type() == VT_UNSET) return typeError();
  return compareItem(op, l, right, r);
}

// A char constant that reads as a date (time) takes part as one. A text
// without a digit is no time (the time conversion would read it as
// midnight).
int16_t dateOrTime(const Value &v, Node *cell) {
  if (v.type() != VT_CHAR || !isConstant(cell) || cell->car.value == nullptr) return v.type();
  const char *t = cell->car.value->text();
  if (std::strpbrk(t, "0123456789") == nullptr) return v.type();
  // The date is tried first, so a text that both conversions accept counts as a date.
  if (StrToD(t) != C_NULL_DATE) return VT_DATE;
  if (StrToT(t) != C_NULL_TIME) return VT_TIME;
  return v.type();
}

// Both descriptions are taken by value because they may be exchanged below. The types as written
// are kept apart, so that a refusal names them in the order of the expression and shows a text as
// a text.
Value Typer::addition(int32_t op, Value l, Node *lc, Value r, Node *rc) {
  const int16_t leftType = l.type();
  const int16_t rightType = r.type();
  int16_t lt = dateOrTime(l, lc);
  int16_t rt = dateOrTime(r, rc);
  // The pairs that the table gives "as with the operands exchanged".
  const bool swap = (lt == VT_NUM && (rt == VT_DATE || rt == VT_TIME || rt == VT_CHAR || rt == VT_FLOAT)) ||
                    (lt == VT_INT && (rt == VT_NUM || rt == VT_FLOAT || rt == VT_DATE || rt == VT_TIME));
  if (swap) {
    std::swap(l, r);
    std::swap(lt, rt);
  }
  if (lt == VT_NUM && rt == VT_NUM) {
    // Takes the longer whole part, the longer decimals and one digit for a carry. Width 5 with 2
    // decimals plus width 4 with none gives 4 + 2 + 1 = 7 with 2 decimals, enough for 999.99 +
    // 9999 = 10998.99.
    const int32_t d = std::max(l.decimals(), r.decimals());
    const int32_t i = std::max(l.width() - l.decimals(), r.width() - r.decimals());
    return typed(VT_NUM, d + i + 1, d);
  }
  if (lt == VT_NUM && rt == VT_INT) return typed(VT_NUM, l.width(), l.decimals());
  if (lt == VT_DATE && (rt == VT_NUM || rt == VT_INT)) return typed(VT_DATE, 10, 0);
  // The difference of two dates is a whole number. Their sum matches no rule and ends in the
  // refusal below; two times are treated the same way.
  if (lt == VT_DATE && rt == VT_DATE && op == OP_SUB) return typed(VT_INT, 10, 0);
  if (lt == VT_TIME && (rt == VT_NUM || rt == VT_INT)) return typed(VT_TIME, 8, 0);
  if (lt == VT_TIME && rt == VT_TIME && op == OP_SUB) return typed(VT_INT, 10, 0);
  // After the exchange a float stands on the left of a num or int, so this one test covers both
  // orders.
  if (lt == VT_FLOAT && isNumeric(rt)) return typed(VT_FLOAT, 0, 0);
  if (lt == VT_INT && rt == VT_INT) return typed(VT_INT, 10, 0);
  IncOper(op, leftType, rightType);
  return typeError();
}

Value Typer::multiplication(int32_t op, const Value &l, const Value &r) {
  const int16_t lt = l.type();
  const int16_t rt = r.type();
  if (lt == VT_NUM && rt == VT_NUM) {
    const int32_t d = std::max(l.decimals(), r.decimals());
    if (op == OP_DIV) return typed(VT_NUM, l.decimals() + r.decimals(), d);
    // The whole digits of both factors add up, while the decimals are the larger of the two: width
    // 5 with 2 decimals times width 4 with 1 gives 3 + 3 + 2 = 8 with 2 decimals.
    return typed(VT_NUM, (l.width() - l.decimals()) + (r.width() - r.decimals()) + d, d);
  }
  if ((lt == VT_NUM && rt == VT_FLOAT) || (lt == VT_FLOAT && rt == VT_NUM)) return typed(VT_FLOAT, 0, 0);
  if (lt == VT_NUM && rt == VT_INT) return typed(VT_NUM, l.width(), l.decimals());
  if (lt == VT_INT && rt == VT_NUM) return typed(VT_NUM, r.width(), r.decimals());
  if (lt == VT_FLOAT && isNumeric(rt)) return typed(VT_FLOAT, 0, 0);
  if (lt == VT_INT && rt == VT_FLOAT) return typed(VT_FLOAT, 0, 0);
  if (lt == VT_INT && rt == VT_INT) return typed(VT_INT, 10, 0);
  IncOper(op, lt, rt);
  return typeError();
}

// The THEN branch leads: its type is the result's, except that a num beside a float ELSE gives a
// float. ELSE has to fit or be a NULL literal.
Value Typer::ifBranches(int32_t op, const Value &then, Node *elseCell, const Value &other) {
  const int16_t t = then.type();
  const int16_t e = other.type();
  if (t == VT_NUM && e == VT_NUM)
    return typed(VT_NUM, std::max(then.width(), other.width()), std::max(then.decimals(), other.decimals()));
  if (t == VT_NUM && e == VT_FLOAT) return typed(VT_FLOAT, 0, 0);
  if (t == VT_CHAR && e == VT_CHAR) return typed(VT_CHAR, std::max(then.width(), other.width()), 0);
  // compareItem is used for its side effect as well: a text constant in ELSE becomes a date or
  // time in place, so both branches yield the same type when evaluated.
  if (t == VT_DATE || t == VT_TIME) {
    if (compareItem(op, then, elseCell, other).type() == VT_UNSET) return typeError();
    return typed(t, then.width(), 0);
  }
  if (t == VT_FLOAT && (e == VT_NUM || e == VT_FLOAT)) return typed(VT_FLOAT, 0, 0);
  if (t == VT_INT && e == VT_INT) return typed(VT_INT, 10, 0);
  // The literal is rewritten as a null of the THEN type. Two texts were accepted earlier, so an
  // empty ELSE text beside a text THEN stays a text.
  if (isNullLiteral(elseCell)) {
    makeNull(*elseCell->car.value, t);
    return then;
  }
  IncOper(op, t, e);
  return typeError();
}

// Accumulator start values: zero for the sums, null for the extremes (the
// high value for RUNMIN, as the running form starts there).
void startAccumulator(Value &acc, int32_t op, const Value &operand) {
  // An average of ints, dates or times is summed as a num, so the accumulator's type can differ
  // from the operand's. The other operators accumulate in the operand's own type.
  const bool avg = op == OP_AVG || op == OP_RUNAVG;
  const int16_t sumType = operand.type() == VT_FLOAT ? int16_t{VT_FLOAT} : int16_t{VT_NUM};
  acc.setType(avg ? sumType : operand.type());
  acc.setWidth(operand.width());
  acc.setDecimals(operand.decimals());
  if (op == OP_MIN || op == OP_MAX || op == OP_RUNMAX) {
    (void)acc.minimize();
  } else if (op == OP_RUNMIN) {
    (void)acc.maximize();
  } else {
    if (acc.type() == VT_UNSET) acc.setType(VT_NUM);
    (void)acc.zero();
  }
}

void Typer::prepareWork(Node *oper, int32_t op, const Value &operand) {
  // An expression may be typed many times. Cells that exist already are kept, since appending
  // again would lengthen the list at every typing; setting them back is left to reset.
  if (!prepare_ || !hasWork(op) || workOf(oper).acc != nullptr || workOf(oper).counter != nullptr) return;
  Value acc;
  startAccumulator(acc, op, operand);
  Node *work = nullptr;
  if (op == OP_COUNT || op == OP_RUNCOUNT) {
    // COUNT needs no accumulator, and workOf recognises that by finding a long cell first.
    work = list(cell::Long{0});
  } else if (op == OP_AVG || op == OP_RUNAVG) {
    work = list(cell::Val{&acc}, cell::Long{0}, cell::Long{operand.type()});
  } else {
    work = list(cell::Val{&acc});
  }
  append(oper, work);
}

// Extremes start again at every typing. SUM, AVG and COUNT do so at level 0 or below, and their
// running forms only below 0. So level 0 restarts SUM but lets RUNSUM go on, level -1 restarts
// both, and level 1 leaves both alone.
void Typer::reset(Node *oper, int32_t op, const Value &operand) {
  const bool extreme = op == OP_MIN || op == OP_MAX || op == OP_RUNMIN || op == OP_RUNMAX;
  const bool resets = extreme || (level_ <= 0 && isAggregate(op)) || (level_ < 0 && isRunning(op));
  if (!resets) return;
  Work w = workOf(oper);
  if (w.acc != nullptr) startAccumulator(*w.acc, op, operand);
  if (w.counter != nullptr) w.counter->car.ival = 0;
  if (w.operandType != nullptr) w.operandType->car.ival = operand.type();
}

// Operators that need the operand cells themselves, not just a type, are sent off first. The rest
// share the typing of the first operand, so their helpers receive it ready and must not type that
// cell again.
Value Typer::operList(Node *oper) {
  int32_t op = oper->car.ival;
  Node *a = oper->cdr;
  Node *b = a != nullptr ? a->cdr : nullptr;
  Node *c = b != nullptr ? b->cdr : nullptr;
  if (isComparison(op)) return comparison(oper, op, a, b);
  // The operands of a sub-query operator are not typed at all; the result is a bool in every case.
  if (isSubquery(op)) return typed(VT_BOOL, 1, 0);
  switch (op) {
    case OP_AND:
    case OP_OR:
    case OP_IF: return logical(op, a, b, c);
    case OP_INSCL:
    case OP_NOT_INSCL:
    case OP_MAJOR:
    case OP_MINOR: return itemList(op, a, b);
    case OP_SUBINDEX:
    case OP_IN_DESCR: return fieldOperation(op, a, b);
    default: break;
  }

  const Value l = type(a);
  // The operand has failed and its message is stored, so the operator adds none.
  if (l.type() == VT_UNSET) return typeError();
  switch (op) {
    case OP_LIKE:
    case OP_NOT_LIKE:
    case OP_IS_NULL:
    case OP_IS_NOT_NULL:
    case OP_NOT: return predicate(op, l, b);
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_DIV:
    case OP_POW:
    case OP_MOD:
    case OP_UMINUS:
    case OP_ROUND:
    case OP_TRUNC:
    case OP_ABS: return arithmetic(op, l, a, b);
    case OP_CAT:
    case OP_SUBSTRING:
    case OP_LENGTH:
    case OP_UPPER:
    case OP_LOWER: return text(op, l, b, c);
    case OP_SUM:
    case OP_RUNSUM:
    case OP_AVG:
    case OP_RUNAVG:
    case OP_COUNT:
    case OP_RUNCOUNT:
    case OP_MIN:
    case OP_MAX:
    case OP_RUNMIN:
    case OP_RUNMAX: return aggregate(oper, op, l);
    case OP_DAYNAME:
    case OP_MONTHNAME:
    case OP_DAY:
    case OP_MONTH:
    case OP_YEAR:
    case OP_STRING:
    case OP_NUM:
    case OP_INT: return conversion(op, l, a);
    default: return typed(VT_NUM, 0, 0);
  }
}

// AND, OR and IF: every operand typed.
Value Typer::logical(int32_t op, Node *a, Node *b, Node *c) {
  if (op == OP_AND || op == OP_OR) {
    const Value l = type(a);
    const Value r = type(b);
    // Both sides are typed before the test, so when both fail, the slot holds the message of the
    // right one.
    if (l.type() == VT_UNSET || r.type() == VT_UNSET) return typeError();
    return typed(VT_BOOL, 1, 0);
  }
  const Value cond = type(a);
  const Value then = type(b);
  const Value other = type(c);
  if (cond.type() == VT_UNSET || then.type() == VT_UNSET || other.type() == VT_UNSET) return typeError();
  return ifBranches(op, then, c, other);
}

// The operators over a first item a and a list of items from b: IN lists
// (each item compared with a) and MAJOR, MINOR (of the first item's type).
Value Typer::itemList(int32_t op, Node *a, Node *b) {
  if (op == OP_INSCL || op == OP_NOT_INSCL) {
    const Value x = type(a);
    if (x.type() == VT_UNSET) return typeError();
    // A bad item does not end the loop: later items are still typed and converted, and the slot
    // ends with the message of the last bad one.
    bool ok = true;
    for (Node *item = b; item != nullptr; item = item->cdr) {
      const Value r = type(item);
      // Each item is checked as if it stood to the right of an equals sign. Date texts in the list
      // are thus converted in place, and the digit rule for a left field holds for every item.
      if (r.type() == VT_UNSET || compareItem(OP_EQ, x, item, r).type() == VT_UNSET) ok = false;
    }
    return ok ? typed(VT_BOOL, 1, 0) : typeError();
  }
  const Value first = type(a);
  if (first.type() == VT_UNSET) return typeError();
  // The result must hold whichever item wins, so width and decimals grow with the list: a first
  // item of width 3 without decimals and another of width 5 with 2 give width 5 with 2 decimals.
  int32_t width = first.width();
  int32_t decimals = first.decimals();
  bool ok = true;
  for (Node *item = b; item != nullptr; item = item->cdr) {
    const Value r = type(item);
    if (r.type() == VT_UNSET) {
      ok = false;
      continue;
    }
    // An item passes if both are numeric, if the types are equal, or if the first is a date or
    // time and compareItem can take the item as one, which rewrites a text constant.
    if (!(isNumeric(first.type()) && isNumeric(r.type())) && r.type() != first.type() &&
        !((first.type() == VT_DATE || first.type() == VT_TIME) &&
          compareItem(op, first, item, r).type() != VT_UNSET)) {
      IncOper(op, first.type(), r.type());
      ok = false;
      continue;
    }
    width = std::max(width, r.width());
    decimals = std::max(decimals, r.decimals());
  }
  return ok ? typed(first.type(), width, decimals) : typeError();
}

// The operators on a field cell a itself: a subscript b of an array field,
// and IN_DESCR.
Value Typer::fieldOperation(int32_t op, Node *a, Node *b) {
  if (op == OP_SUBINDEX) {
    // Only a field cell with more than one row can take a subscript; an expression or a
    // single-valued field is refused.
    if (a == nullptr || a->vtype != N_HANDLE || FldRows(a->car.ival) <= 1) {
      ErrMsg("ER_SUBIND", a != nullptr && a->vtype == N_HANDLE ? fieldName(a->car.ival) : "");
      return typeError();
    }
    const Value idx = type(b);
    if (idx.type() == VT_UNSET) return typeError();
    if (!(idx.type() == VT_INT || (idx.type() == VT_NUM && idx.decimals() == 0))) {
      InvOper(op, idx.type());
      return typeError();
    }
    // A constant subscript is checked now, counting from 0, so a field of 5 rows takes 0 to 4. Any
    // other subscript can only be checked when evaluated, in Evaluator::fieldOperation.
    if (isConstant(b) && b->car.value != nullptr) {
      Value n = *b->car.value;
      const int32_t i = n.type() == VT_INT ? n.integer() : NumToL(&n.num());
      if (i < 0 || i >= FldRows(a->car.ival)) {
        ErrMsg("ER_SUBIND_RANGE", fieldName(a->car.ival), i);
        return typeError();
      }
    }
    return type(a);
  }
  // The field's in-list check gives the display texts; a field without
  // one, with an integrity check or with a negated list is refused.
  const InCheck *check = a != nullptr && a->vtype == N_HANDLE ? fieldInCheck(a->car.ival) : nullptr;
  if (check == nullptr || !*check || !InCheckIsInList(check) || InCheckIsNegated(check)) {
    ErrMsg("ER_OP_IN_DESCR", a != nullptr && a->vtype == N_HANDLE ? fieldName(a->car.ival) : "");
    return typeError();
  }
  // The result is as wide as the longest display text in the list, whatever the width of the
  // field.
  return typed(VT_CHAR, InListMaxDescrLen(check), 0);
}

// LIKE, IS NULL and NOT of the typed left operand l.
Value Typer::predicate(int32_t op, const Value &l, Node *b) {
  const int16_t lt = l.type();
  switch (op) {
    case OP_LIKE:
    case OP_NOT_LIKE: {
      const Value r = type(b);
      if (r.type() == VT_UNSET) return typeError();
      if (lt != VT_CHAR) return InvOper(op, lt), typeError();
      if (r.type() != VT_CHAR) return InvOper(op, r.type()), typeError();
      return typed(VT_BOOL, 1, 0);
    }
    case OP_NOT:
      if (lt != VT_BOOL) return InvOper(op, lt), typeError();
      return typed(VT_BOOL, 1, 0);
    default: return typed(VT_BOOL, 1, 0);  // IS NULL, IS NOT NULL
  }
}

// The arithmetic of the typed left operand l (cell a): + - * / ^ %, the
// unary minus, ROUND, TRUNC and ABS.
Value Typer::arithmetic(int32_t op, const Value &l, Node *a, Node *b) {
  const int16_t lt = l.type();
  switch (op) {
    case OP_ADD:
    case OP_SUB: {
      const Value r = type(b);
      if (r.type() == VT_UNSET) return typeError();
      return addition(op, l, a, r, b);
    }
    case OP_MUL:
    case OP_DIV:
    case OP_POW: {
      const Value r = type(b);
      if (r.type() == VT_UNSET) return typeError();
      return multiplication(op, l, r);
    }
    case OP_MOD: {
      const Value r = type(b);
      if (r.type() == VT_UNSET) return typeError();
      // Both operands must be whole by type, not by value: a num with 1 decimal is refused even if
      // it holds 7.0.
      if (!l.isWhole() && !(lt == VT_NUM && l.decimals() == 0)) return IncOper(op, lt, r.type()), typeError();
      if (!r.isWhole() && !(r.type() == VT_NUM && r.decimals() == 0)) return IncOper(op, lt, r.type()), typeError();
      return typed(VT_INT, 10, 0);
    }
    case OP_ROUND:
    case OP_TRUNC: {
      if (!isNumeric(lt)) return InvOper(op, lt), typeError();
      int32_t decimals = 0;
      if (b != nullptr) {
        const Value d = type(b);
        if (d.type() == VT_UNSET) return typeError();
        // A digit count that is not a constant is unknown here, and so are the decimals of the
        // result; it is typed as a float.
        if (!isConstant(b) || b->car.value == nullptr) return typed(VT_FLOAT, 0, 0);
        Value n = *b->car.value;
        decimals = n.type() == VT_INT ? n.integer() : NumToL(&n.num());
      }
      // An int keeps its type. A float turns into a num of the full width with the wanted
      // decimals, and a num keeps its width: width 8 with 4 decimals rounded to 2 stays at 8 with
      // 2.
      if (lt == VT_INT) return l;
      if (lt == VT_FLOAT) return typed(VT_NUM, MAX_NUM_LENGTH, decimals);
      return typed(VT_NUM, l.width(), decimals);
    }
    default:  // the unary minus and ABS
      if (!isNumeric(lt)) return InvOper(op, lt), typeError();
      return l;
  }
}

// The text operators of the typed subject l: ||, SUBSTRING, LENGTH, UPPER
// and LOWER.
Value Typer::text(int32_t op, const Value &l, Node *b, Node *c) {
  const int16_t lt = l.type();
  switch (op) {
    case OP_CAT: {
      const Value r = type(b);
      if (r.type() == VT_UNSET) return typeError();
      if (lt != VT_CHAR) return InvOper(op, lt), typeError();
      if (r.type() != VT_CHAR) return InvOper(op, r.type()), typeError();
      return typed(VT_CHAR, l.width() + r.width(), 0);
    }
    case OP_SUBSTRING: {
      const Value pos = type(b);
      const Value len = c != nullptr ? type(c) : typed(VT_NUM, 0, 0);
      if (pos.type() == VT_UNSET || len.type() == VT_UNSET) return typeError();
      if (lt != VT_CHAR) return InvOper(op, lt), typeError();
      if (pos.type() == VT_CHAR) {
        // The field form: a field of the subject can be as long as the
        // subject itself, whatever the field number.
        if (c != nullptr && !isNumeric(len.type())) return InvOper(op, len.type()), typeError();
        return typed(VT_CHAR, l.width(), 0);
      }
      if (!(pos.type() == VT_INT || (pos.type() == VT_NUM && pos.decimals() == 0)))
        return InvOper(op, pos.type()), typeError();
      if (c != nullptr && len.type() != VT_NUM && len.type() != VT_INT) return InvOper(op, len.type()), typeError();
      // Estimates the longest result. A constant length decides; without one, a constant position
      // leaves the rest of the subject. From a subject of width 20, position 5 without a length
      // gives 15.
      int32_t width = l.width();
      if (c != nullptr && isConstant(c) && c->car.value != nullptr) {
        Value n = *c->car.value;
        width = n.type() == VT_INT ? n.integer() : NumToL(&n.num());
      } else if (isConstant(b) && b->car.value != nullptr) {
        Value n = *b->car.value;
        width = l.width() - (n.type() == VT_INT ? n.integer() : NumToL(&n.num()));
      }
      // Keeps the estimate within the subject: a constant length of 30 on a subject of width 20
      // gives 20, a negative one gives 0.
      return typed(VT_CHAR, std::clamp(width, 0, l.width()), 0);
    }
    case OP_LENGTH:
      if (lt != VT_CHAR) return InvOper(op, lt), typeError();
      return typed(VT_NUM, 5, 0);
    default:  // UPPER, LOWER
      if (lt != VT_CHAR) return InvOper(op, lt), typeError();
      return typed(VT_CHAR, l.width(), 0);
  }
}

// The aggregates and their running forms over the typed operand l: their
// working cells prepared and reset.
Value Typer::aggregate(Node *oper, int32_t op, const Value &l) {
  const int16_t lt = l.type();
  switch (op) {
    case OP_SUM:
    case OP_RUNSUM:
      if (!isNumeric(lt)) return InvOper(op, lt), typeError();
      // Comes after the type check, so a refused operand gets no working cells, and before reset,
      // which needs them to exist.
      prepareWork(oper, op, l);
      reset(oper, op, l);
      // A sum can outgrow its operand, so it gets the full width; type and decimals stay the
      // operand's.
      return typed(lt, MAX_NUM_LENGTH, l.decimals());
    case OP_AVG:
    case OP_RUNAVG:
      // Dates and times have an average, unlike a sum: it is built from their numbers and
      // converted back by mean.
      if (lt == VT_CHAR || lt == VT_BOOL || lt == VT_OBJECT || lt == VT_BINARY) return InvOper(op, lt), typeError();
      prepareWork(oper, op, l);
      reset(oper, op, l);
      return l;
    case OP_COUNT:
    case OP_RUNCOUNT:
      prepareWork(oper, op, l);
      reset(oper, op, l);
      return typed(VT_NUM, 9, 0);
    default:  // MIN, MAX and their running forms
      if (lt == VT_BOOL || lt == VT_OBJECT || lt == VT_BINARY) return InvOper(op, lt), typeError();
      prepareWork(oper, op, l);
      reset(oper, op, l);
      return l;
  }
}

// The parts of a date (DAYNAME ... YEAR) and the conversions STRING, NUM
// and INT of the typed operand l (cell a).
Value Typer::conversion(int32_t op, const Value &l, Node *a) {
  const int16_t lt = l.type();
  switch (op) {
    case OP_STRING: {
      // Wide enough for every value of the type, a sign included.
      switch (lt) {
        case VT_CHAR: return l;
        // Adds room for a sign and, with decimals, for the point: width 5 with 2 decimals gives 7,
        // the length of -123.45.
        case VT_NUM: return typed(VT_CHAR, l.width() + 1 + (l.decimals() > 0 ? 1 : 0), 0);
        case VT_DATE: return typed(VT_CHAR, 10, 0);
        // Eleven characters hold -2147483647.
        case VT_INT: return typed(VT_CHAR, 11, 0);
        case VT_TIME: return typed(VT_CHAR, 8, 0);
        case VT_FLOAT: return typed(VT_CHAR, 13, 0);
        case VT_BOOL: return typed(VT_CHAR, 3, 0);
        default: return typed(VT_CHAR, l.width(), 0);
      }
    }
    case OP_NUM: {
      if (lt == VT_FLOAT) return l;
      int32_t width = l.width();
      // These widths match the numbers that Evaluator::conversion makes of a date, time, bool or
      // int.
      if (lt == VT_DATE || lt == VT_TIME) width = 5;
      if (lt == VT_BOOL) width = 1;
      if (lt == VT_INT) width = 10;
      return typed(VT_NUM, width, lt == VT_NUM ? l.decimals() : 0);
    }
    case OP_INT: return typed(VT_INT, 10, 0);
    default: {  // DAYNAME, MONTHNAME, DAY, MONTH, YEAR
      // A text constant that reads as a date is accepted too, and Evaluator::datePart parses it
      // again for each row. Any other text is refused.
      if (dateOrTime(l, a) != VT_DATE) return InvOper(op, lt), typeError();
      if (op == OP_DAYNAME) return typed(VT_CHAR, longestName(DayName, 0, 6), 0);
      if (op == OP_MONTHNAME) return typed(VT_CHAR, longestName(MonthName, 1, 12), 0);
      return typed(VT_INT, op == OP_YEAR ? 4 : 2, 0);
    }
  }
}

// Evaluation.

Value boolValue(int16_t b) {
  Value v;
  v.setBool(b);
  v.setWidth(1);
  return v;
}

// A bool is null at -1, so code that asks for true must compare with 1 and not merely test for a
// value other than 0.
Value nullBool() { return boolValue(-1); }

// Evaluator's failure signal, to be kept apart from a null, which is an ordinary result. Callers
// must test for it before they use the value.
Value failed() {
  Value v;
  v.setType(VT_UNSET);
  return v;
}

Value textValue(const std::string &s) {
  Value v;
  v = s.c_str();
  return v;
}

// Any type but int, num and float counts as 0, so a text given as a length or a digit count acts
// like 0.
int32_t wholeOf(const Value &v) {
  if (v.type() == VT_INT) return v.integer();
  if (v.type() == VT_NUM || v.type() == VT_FLOAT) return NumToL(&v.num());
  return 0;
}

// A refused or overflowing Value operation is a run-time error.
bool operationOk(int32_t rc, int32_t op) {
  if (rc == VALUE_OK) return true;
  if (rc == VALUE_OVERFLOW) {
    RunMsg("ER_INT_RANGE", OperName(op));
  } else {
    RunMsg("ER_EVAL_OP", OperName(op));
  }
  return false;
}

// Keeps no state of its own: all that lasts from row to row sits in the cells. Level 0 reads the
// aggregates, level 1 adds a row to the outermost ones, and each higher level reaches one
// aggregate further in. Running forms add at every level.
class Evaluator {
 public:
  Value eval(Node *cell, int level);

 private:
  Value operList(Node *oper, int level);
  Value logical(int32_t op, Node *a, Node *b, Node *c, int level);
  Value fieldOperation(int32_t op, Node *a, Node *b, int level);
  Value comparison(int32_t op, const Value &l, Node *b, int level);
  Value predicate(int32_t op, const Value &l, Node *b, int level);
  Value arithmetic(int32_t op, Value l, Node *b, int level);
  Value text(int32_t op, const Value &l, Node *b, Node *c, int level);
  Value datePart(int32_t op, const Value &l);
  Value conversion(int32_t op, Value l);
  Value extreme(int32_t op, const Value &l, Node *b, int level);
  Value aggregate(Node *oper, int32_t op, int level);
  Value accumulate(Node *oper, int32_t op, Value v);
};

// Where an aggregate's working state lives while a row is added: its
// working cells, or an AggregateState kept outside them (one per group).
// A pointer is null where the aggregate has no such cell.
struct Working {
  Value *acc = nullptr;
  int32_t *counter = nullptr;
  int32_t *operandType = nullptr;
};

// The pointers lead into the tree, so adding a row through them changes the operator's own cells.
Working cellsOf(const Work &w) {
  return {w.acc, w.counter != nullptr ? &w.counter->car.ival : nullptr,
          w.operandType != nullptr ? &w.operandType->car.ival : nullptr};
}

// The tree's cells only show which parts the operator uses; the values are read and written in the
// state. The operator must therefore be prepared even if its own cells are never filled.
Working stateOf(const Work &w, AggregateState &state) {
  return {w.acc != nullptr ? &state.acc : nullptr, w.counter != nullptr ? &state.counter : nullptr,
          w.operandType != nullptr ? &state.operandType : nullptr};
}

// The mean of an AVG's working cells, in the operand's type: 0 before any
// value (also over only nulls); an int, date or time mean truncated toward
// zero, a num one rounded half away from zero to the operand's decimals.
Value mean(const Working &w) {
  // The original type comes from the third working cell, as the sum itself is only a num or a
  // float. For a sum of 7 over 2 ints it turns the quotient 3.5 back into the int 3.
  const int16_t type = static_cast<int16_t>(w.operandType != nullptr ? *w.operandType : w.acc->type());
  const int32_t count = *w.counter;
  Value result;
  result.setType(type == VT_UNSET ? int16_t{VT_NUM} : type);
  result.setWidth(w.acc->width());
  result.setDecimals(w.acc->decimals());
  // Also keeps the division below from a count of 0.
  if (count == 0 || w.acc->isNull()) {
    (void)result.zero();
    return result;
  }
  // Divides a copy, so the sum stays whole and more rows can be added after the mean was read.
  Num q = w.acc->num();
  NumDivL(&q, count);
  switch (type) {
    case VT_INT: result.setInt(NumToL(&q)); break;
    case VT_DATE: result.setDate(static_cast<int16_t>(NumToL(&q))); break;
    case VT_TIME: result.setTime(static_cast<uint16_t>(NumToL(&q))); break;
    case VT_FLOAT: result.setFloat(q, w.acc->width(), w.acc->decimals()); break;
    default:
      result.setNum(q, w.acc->width(), w.acc->decimals());
      if (w.acc->decimals() >= 0) (void)result.round(w.acc->decimals());
      break;
  }
  return result;
}

Value Evaluator::eval(Node *cell, int level) {
  if (cell == nullptr) return failed();
  if (cell->vtype == N_VALUE) {
    if (cell->car.value == nullptr) return failed();
    return *cell->car.value;
  }
  // Without a subscript a field gives its element 0; the others are reached through the subscript
  // operator.
  if (cell->vtype == N_HANDLE) return fieldValue(cell->car.ival, 0);
  Node *oper = ::operList(cell);
  if (oper == nullptr) return failed();
  return operList(oper, level);
}

// Adds the value of one row to an aggregate's working state (v is the
// operand's value, which the sum may convert): false after a run-time
// error, with its text set.
bool addRow(int32_t op, Value &v, const Working &w) {
  const bool counting = op == OP_COUNT || op == OP_RUNCOUNT;
  // Working cells are absent until the expression was typed with prepare on. That is reported as a
  // run-time error before any pointer is used.
  if ((!counting && w.acc == nullptr) || ((counting || op == OP_AVG || op == OP_RUNAVG) && w.counter == nullptr)) {
    RunMsg("ER_EVAL_OP", OperName(op));
    return false;
  }
  // The operand failed while it was evaluated, so no message is added here.
  if (v.type() == VT_UNSET) return false;
  // A null changes no aggregate. COUNT skips it too, and it does not raise the divisor of AVG.
  if (v.isNull()) return true;
  switch (op) {
    case OP_COUNT:
    case OP_RUNCOUNT: ++*w.counter; return true;
    case OP_SUM:
    case OP_RUNSUM:
      // A sum that is null would stay without a usable start, so it begins at zero with the first
      // value that is not null.
      if (w.acc->isNull()) (void)w.acc->zero();
      return operationOk(*w.acc += v, op);
    case OP_AVG:
    case OP_RUNAVG: {
      // Every operand type as a number: an int, date or time by its long.
      Num x;
      switch (v.type()) {
        case VT_NUM:
        case VT_FLOAT: x = v.num(); break;
        case VT_DATE: LToNum(v.date(), &x); break;
        case VT_TIME: LToNum(v.time(), &x); break;
        default: LToNum(v.integer(), &x); break;
      }
      Value &sum = *w.acc;
      // A sum cell of some other type is started afresh as a num, with the size of the value being
      // added.
      if (sum.type() != VT_NUM && sum.type() != VT_FLOAT) sum.setNum(Num(0), v.width(), v.decimals());
      if (sum.isNull()) (void)sum.zero();
      Num total = sum.num();
      NumAdd(&total, &x);
      if (sum.type() == VT_FLOAT) sum.setFloat(total, sum.width(), sum.decimals());
      else sum.setNum(total, sum.width(), sum.decimals());
      ++*w.counter;
      return true;
    }
    default: {  // MIN, MAX and their running forms
      const bool smaller = op == OP_MIN || op == OP_RUNMIN;
      // While the extreme is null, the first value is taken without a comparison. A value that
      // cannot be compared leaves the extreme as it was.
      const int32_t c = w.acc->isNull() ? 0 : v.compare(*w.acc);
      if (w.acc->isNull() || (c != VALUE_INCOMPARABLE && (smaller ? c < 0 : c > 0))) w.acc->copy(v);
      return true;
    }
  }
}

// The value of an aggregate's working state after a row.
Value accumulated(int32_t op, const Working &w) {
  switch (op) {
    case OP_COUNT:
    case OP_RUNCOUNT: {
      Value n;
      n.setNum(Num(*w.counter), 9, 0);
      return n;
    }
    case OP_AVG:
    case OP_RUNAVG: return mean(w);
    default: return *w.acc;
  }
}

Value Evaluator::accumulate(Node *oper, int32_t op, Value v) {
  const Working w = cellsOf(workOf(oper));
  if (!addRow(op, v, w)) return failed();
  return accumulated(op, w);
}

// Take SUM over AVG(f). At level 2 the row goes to the inner AVG and SUM stays as it is. At level
// 1 the operand is evaluated at level 0, which reads the finished mean, and SUM adds it. Level 0
// then reads the sum.
Value Evaluator::aggregate(Node *oper, int32_t op, int level) {
  Work w = workOf(oper);
  // A running form adds its operand each time it is evaluated, even at level 0, so evaluating it
  // twice for one row counts that row twice.
  if (isRunning(op)) return accumulate(oper, op, eval(oper->cdr, level));
  if (level == 0) {
    if (op == OP_COUNT) {
      Value n;
      // An unprepared COUNT reads as 0, whereas the other aggregates fail without their cells.
      n.setNum(Num(w.counter != nullptr ? w.counter->car.ival : 0), 9, 0);
      return n;
    }
    if (op == OP_AVG) {
      // The current mean, nothing added.
      if (w.acc == nullptr || w.counter == nullptr) return failed();
      return mean(cellsOf(w));
    }
    if (w.acc == nullptr) return failed();
    return *w.acc;
  }
  if (level == 1) return accumulate(oper, op, eval(oper->cdr, 0));
  return eval(oper->cdr, level - 1);
}

Value Evaluator::operList(Node *oper, int level) {
  const int32_t op = oper->car.ival;
  // Aggregates are handled before any operand is evaluated, since the level decides whether and
  // how that may happen. The logical and field operators come next because they choose their
  // operands themselves.
  if (isAggregate(op) || isRunning(op)) return aggregate(oper, op, level);
  Node *a = oper->cdr;
  Node *b = a != nullptr ? a->cdr : nullptr;
  Node *c = b != nullptr ? b->cdr : nullptr;

  switch (op) {
    case OP_OR:
    case OP_AND:
    case OP_IF: return logical(op, a, b, c, level);
    case OP_SUBINDEX:
    case OP_IN_DESCR: return fieldOperation(op, a, b, level);
    default: break;
  }
  if (isSubquery(op)) {
    // Sub-queries are flattened or computed before any evaluation.
    RunMsg("ER_EVAL_OP", OperName(op));
    return failed();
  }

  Value l = eval(a, level);
  if (l.type() == VT_UNSET) return failed();
  if (isComparison(op)) return comparison(op, l, b, level);
  switch (op) {
    case OP_LIKE:
    case OP_NOT_LIKE:
    case OP_IS_NULL:
    case OP_IS_NOT_NULL:
    case OP_NOT:
    case OP_INSCL:
    case OP_NOT_INSCL: return predicate(op, l, b, level);
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_DIV:
    case OP_MOD:
    case OP_POW:
    case OP_UMINUS:
    case OP_ROUND:
    case OP_TRUNC:
    case OP_ABS: return arithmetic(op, std::move(l), b, level);
    case OP_CAT:
    case OP_SUBSTRING:
    case OP_LENGTH:
    case OP_UPPER:
    case OP_LOWER: return text(op, l, b, c, level);
    case OP_DAYNAME:
    case OP_MONTHNAME:
    case OP_DAY:
    case OP_MONTH:
    case OP_YEAR: return datePart(op, l);
    case OP_STRING:
    case OP_NUM:
    case OP_INT: return conversion(op, std::move(l));
    case OP_MAJOR:
    case OP_MINOR: return extreme(op, l, b, level);
    default: RunMsg("ER_EVAL_OP", OperName(op)); return failed();
  }
}

// AND and OR (the right operand only when the left does not decide, or
// above level 0, where both are evaluated for their aggregates) and IF.
Value Evaluator::logical(int32_t op, Node *a, Node *b, Node *c, int level) {
  if (op == OP_OR || op == OP_AND) {
    const Value l = eval(a, level);
    if (l.type() == VT_UNSET) return failed();
    const bool leftTrue = l.type() == VT_BOOL && l.boolean() == 1;
    if (level > 0) return eval(b, level);
    if (op == OP_OR && leftTrue) return boolValue(1);
    if (op == OP_AND && !leftTrue) return l;
    return eval(b, level);
  }
  const Value cond = eval(a, level);
  if (cond.type() == VT_UNSET) return failed();
  if (level > 0) {
    // Above level 0 both branches are evaluated, so that aggregates in either receive the row
    // whatever the condition says. The value returned is the THEN branch's.
    const Value then = eval(b, level);
    if (eval(c, level).type() == VT_UNSET) return failed();
    return then;
  }
  // A null condition is not true and takes the ELSE branch. Only the chosen branch is evaluated,
  // so an error in the other does not arise.
  return eval(cond.type() == VT_BOOL && cond.boolean() == 1 ? b : c, level);
}

// The operators on a field cell a itself: an element b of an array field,
// and IN_DESCR.
Value Evaluator::fieldOperation(int32_t op, Node *a, Node *b, int level) {
  if (op == OP_SUBINDEX) {
    Value idx = eval(b, level);
    if (idx.type() == VT_UNSET) return failed();
    int32_t row = wholeOf(idx);
    // The subscript is checked again here because typing could check only constants. Outside the
    // range the message is stored and element 0 is used, so the caller gets a value and not the
    // failure signal.
    if (row < 0 || row >= FldRows(a->car.ival)) {
      RunMsg("ER_SUBIND", fieldName(a->car.ival));
      row = 0;
    }
    return fieldValue(a->car.ival, row);
  }
  s_field *f = a != nullptr && a->vtype == N_HANDLE ? fieldRecord(a->car.ival) : nullptr;
  if (f == nullptr) {
    RunMsg("ER_OP_IN_DESCR", "");
    return failed();
  }
  return textValue(toCharPtr(ZelInDescr(a->car.ival, f, 0)));
}

// A comparison of l with the right operand b: null when either is null or
// the two do not compare.
Value Evaluator::comparison(int32_t op, const Value &l, Node *b, int level) {
  if (l.isNull()) return nullBool();
  const Value r = eval(b, level);
  if (r.type() == VT_UNSET) return failed();
  if (r.isNull()) return nullBool();
  const int32_t cmp = l.compare(r);
  if (cmp == VALUE_INCOMPARABLE) return nullBool();
  bool t = false;
  switch (op) {
    case OP_EQ: t = cmp == 0; break;
    case OP_NE: t = cmp != 0; break;
    case OP_GT: t = cmp > 0; break;
    case OP_LT: t = cmp < 0; break;
    case OP_GE: t = cmp >= 0; break;
    default: t = cmp <= 0; break;
  }
  return boolValue(t ? 1 : 0);
}

// LIKE, IS NULL, NOT and the IN lists of the left operand l.
Value Evaluator::predicate(int32_t op, const Value &l, Node *b, int level) {
  switch (op) {
    case OP_LIKE:
    case OP_NOT_LIKE: {
      const Value r = eval(b, level);
      if (r.type() == VT_UNSET) return failed();
      if (l.isNull() || r.isNull()) return nullBool();
      // The pattern is the right operand, and a backslash makes the next pattern character
      // literal.
      const bool m = MatchPattern(reinterpret_cast<const unsigned char *>(r.text()),
                                  reinterpret_cast<const unsigned char *>(l.text()), '\\');
      // The comparison flips the match for NOT LIKE: a match gives 1 for LIKE and 0 for NOT LIKE.
      return boolValue((m != (op == OP_NOT_LIKE)) ? 1 : 0);
    }
    case OP_IS_NULL: return boolValue(l.isNull() ? 1 : 0);
    case OP_IS_NOT_NULL: return boolValue(l.isNull() ? 0 : 1);
    case OP_NOT:
      if (l.type() != VT_BOOL) return RunMsg("ER_EVAL_OP", OperName(op)), failed();
      // Must come before the flip, which would turn the null's -1 into true.
      if (l.isNull()) return l;
      return boolValue(l.boolean() == 1 ? 0 : 1);
    default: {  // IN, NOT IN
      // Two-valued, as an index range decides it: a null item matches
      // nothing and a null left side is in no list (two nulls compare
      // equal in Value::compare).
      for (Node *item = b; item != nullptr; item = item->cdr) {
        const Value v = eval(item, level);
        if (v.type() == VT_UNSET) return failed();
        if (!l.isNull() && !v.isNull() && l.compare(v) == 0) return boolValue(op == OP_INSCL ? 1 : 0);
      }
      return boolValue(op == OP_INSCL ? 0 : 1);
    }
  }
}

// + - * / % ^, the unary minus, ROUND, TRUNC and ABS of the left operand l
// (changed in place).
Value Evaluator::arithmetic(int32_t op, Value l, Node *b, int level) {
  switch (op) {
    case OP_UMINUS: {
      // The null int is INT32_MIN, whose negation does not fit an int, so nulls leave first.
      if (l.isNull()) return l;
      if (l.type() == VT_INT) {
        l.setInt(-l.integer());
      } else if (l.type() == VT_NUM || l.type() == VT_FLOAT) {
        // A num or float is negated as zero minus the value. The zero starts as a copy of the
        // operand to get its type, and the operand's width and decimals are set again after the
        // subtraction.
        Value zero = l;
        (void)zero.zero();
        if (!operationOk(zero -= l, op)) return failed();
        zero.setWidth(l.width());
        zero.setDecimals(l.decimals());
        return zero;
      } else {
        RunMsg("ER_EVAL_OP", OperName(op));
        return failed();
      }
      return l;
    }
    case OP_ROUND:
    case OP_TRUNC: {
      int32_t digits = 0;
      if (b != nullptr) {
        const Value d = eval(b, level);
        if (d.type() == VT_UNSET) return failed();
        digits = wholeOf(d);
        // A digit count below 0 or above 28 is treated as 0, which means rounding or cutting to a
        // whole number.
        if (digits < 0 || digits > MAX_NUM_LENGTH) digits = 0;
      }
      if (!operationOk(op == OP_ROUND ? l.round(digits) : l.trunc(digits), op)) return failed();
      // Set after the rounding, so that the decimals of the value agree with the digits it now
      // has.
      if (l.type() == VT_NUM) l.setDecimals(digits);
      return l;
    }
    case OP_ABS:
      if (!operationOk(l.abs(), op)) return failed();
      return l;
    default: {  // the binary operators
      // The result builds up in l, which is this method's own copy, so the operand's cell is left
      // alone. The return code tells overflow from other refusals, and operationOk turns either
      // into a message.
      Value r = eval(b, level);
      if (r.type() == VT_UNSET) return failed();
      int32_t rc = VALUE_OK;
      switch (op) {
        case OP_ADD: rc = l += r; break;
        case OP_SUB: rc = l -= r; break;
        case OP_MUL: rc = l *= r; break;
        case OP_DIV: rc = l /= r; break;
        case OP_MOD: rc = l %= r; break;
        default: rc = l ^= r; break;
      }
      if (!operationOk(rc, op)) return failed();
      return l;
    }
  }
}

// ||, SUBSTRING, LENGTH, UPPER and LOWER of the subject l.
Value Evaluator::text(int32_t op, const Value &l, Node *b, Node *c, int level) {
  switch (op) {
    case OP_CAT: {
      const Value r = eval(b, level);
      if (r.type() == VT_UNSET) return failed();
      return textValue(std::string(l.text()) + r.text());
    }
    case OP_SUBSTRING: {
      const Value pos = eval(b, level);
      if (pos.type() == VT_UNSET) return failed();
      const std::string subject = l.text();
      // A text in place of the position selects the field form: the text and the field number n go
      // to strfld, with n = 0 when no number is given.
      if (pos.type() == VT_CHAR) {
        int32_t n = 0;
        if (c != nullptr) {
          const Value nv = eval(c, level);
          if (nv.type() == VT_UNSET) return failed();
          n = wholeOf(nv);
        }
        // One byte more than the subject holds the longest possible field and its end mark;
        // afterwards the string is cut to the length really written.
        std::string out(subject.size() + 1, '\0');
        strfld(out.data(), subject.c_str(), pos.text(), n);
        out.resize(std::strlen(out.c_str()));
        return textValue(out);
      }
      const int32_t p = wholeOf(pos);
      // Positions count from 0. Of abcdef, position 2 with length 3 gives cde and with length 10
      // cdef; position 6 is already past the end and gives the empty text.
      if (p < 0 || static_cast<size_t>(p) >= subject.size()) return textValue("");
      size_t n = subject.size() - static_cast<size_t>(p);
      if (c != nullptr) {
        const Value nv = eval(c, level);
        if (nv.type() == VT_UNSET) return failed();
        const int32_t len = wholeOf(nv);
        // A negative length is raised to 0 before the cast, which would otherwise turn it into a
        // huge size and return the whole rest.
        n = std::min(n, static_cast<size_t>(std::max(len, 0)));
      }
      return textValue(subject.substr(static_cast<size_t>(p), n));
    }
    case OP_LENGTH: {
      Value n;
      // Counts bytes, so a character stored in several bytes counts several times.
      n.setNum(Num(static_cast<int32_t>(std::strlen(l.text()))), 5, 0);
      return n;
    }
    default: {  // UPPER, LOWER
      std::string s = l.text();
      if (op == OP_UPPER) StrToUpper(s.data()); else StrToLower(s.data());
      return textValue(s);
    }
  }
}

// DAYNAME, MONTHNAME, DAY, MONTH and YEAR of a date (or a text that reads
// as one); the empty text or the null int of a null date.
Value Evaluator::datePart(int32_t op, const Value &l) {
  // A text is parsed anew for each row, and one that is not a date is treated like a null date.
  DATE d = l.type() == VT_DATE ? l.date() : StrToD(l.text());
  if (d == C_NULL_DATE) {
    if (op == OP_DAYNAME || op == OP_MONTHNAME) return textValue("");
    Value n;
    n.setInt(INT32_MIN);
    return n;
  }
  int16_t day = 0, month = 0, year = 0;
  DToDMY(d, &day, &month, &year);
  // Days before day 0 are negative and so is their remainder in C++, hence the added 7: day -1
  // gives (-1 + 7) % 7 = 6, the day before a Sunday.
  if (op == OP_DAYNAME) {
    // Day 0 (1 January 1984) was a Sunday.
    const char *name = DayName(((d % 7) + 7) % 7);
    return textValue(name != nullptr ? name : "");
  }
  if (op == OP_MONTHNAME) {
    const char *name = MonthName(month);
    return textValue(name != nullptr ? name : "");
  }
  Value n;
  n.setInt(op == OP_DAY ? day : op == OP_MONTH ? month : year);
  return n;
}

// STRING, NUM and INT of l (a copy: STRING may settle its decimals).
Value Evaluator::conversion(int32_t op, Value l) {
  switch (op) {
    case OP_STRING: {
      if (l.type() == VT_CHAR) return l;
      char buffer[96];
      return textValue(l.toStr(buffer, sizeof buffer));
    }
    case OP_NUM: {
      Value n;
      switch (l.type()) {
        case VT_CHAR: {
          Num x;
          StrToNum(l.text(), &x);
          n.setNum(x, l.width(), -1);
          return n;
        }
        // A null date must not turn into its stored number, so it becomes a null num; time and
        // bool do the same.
        case VT_DATE: n.setNum(l.date() == C_NULL_DATE ? Num() : Num(static_cast<int32_t>(l.date())), 5, 0); return n;
        case VT_TIME: n.setNum(l.time() == C_NULL_TIME ? Num() : Num(static_cast<int32_t>(l.time())), 5, 0); return n;
        case VT_BOOL: n.setNum(l.boolean() < 0 ? Num() : Num(static_cast<int32_t>(l.boolean())), 1, 0); return n;
        case VT_INT: {
          Num x;
          LToNum(l.integer(), &x);
          n.setNum(x, 10, 0);
          return n;
        }
        default: return l;
      }
    }
    default: {  // INT
      Value n;
      switch (l.type()) {
        case VT_NUM:
        case VT_FLOAT: n.setInt(NumToL(&l.num())); break;
        case VT_CHAR: {
          const char *t = l.text();
          // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE
          // would be taken for this text's.
          errno = 0;
          char *end = nullptr;
          const long long v = std::strtoll(t, &end, 10);
          // An empty text becomes the null int.
          if (*t == 0) {
            n.setInt(INT32_MIN);
          } else if (errno == ERANGE || v < -INT32_MAX || v > INT32_MAX) {
            RunMsg("ER_INT_RANGE", OperName(op));
            return failed();
          } else {
            n.setInt(static_cast<int32_t>(v));
          }
          break;
        }
        case VT_BOOL: n.setInt(l.boolean() < 0 ? INT32_MIN : l.boolean()); break;
        case VT_INT: return l;
        default: return RunMsg("ER_EVAL_OP", OperName(op)), failed();
      }
      n.setWidth(10);
      return n;
    }
  }
}

// MAJOR and MINOR: the greatest or least of l and the items from b, in
// l's type.
Value Evaluator::extreme(int32_t op, const Value &l, Node *b, int level) {
  Value best = l;
  for (Node *item = b; item != nullptr; item = item->cdr) {
    const Value v = eval(item, level);
    if (v.type() == VT_UNSET) return failed();
    const int32_t cmp = v.compare(best);
    // On equal values the earlier item stays, and an item that cannot be compared is passed over.
    if (cmp != VALUE_INCOMPARABLE && (op == OP_MAJOR ? cmp > 0 : cmp < 0)) best = v;
  }
  // The result has the first item's type (as it was typed): a number
  // of another kind is converted to it.
  if (best.type() != l.type() && best.isNumber() && l.isNumber()) {
    const int32_t w = l.width();
    const int32_t d = l.decimals();
    Num n;
    // Goes through a Num whichever kind won, so one step serves all pairs. With a first item of
    // int 3 and a winning num 4.5, the result is an int again.
    if (best.type() == VT_INT) LToNum(best.integer(), &n); else n = best.num();
    if (l.type() == VT_INT) best.setInt(NumToL(&n));
    else if (l.type() == VT_FLOAT) best.setFloat(n, w, d);
    else best.setNum(n, w, d);
  }
  return best;
}

// Tells how many aggregations deep the value is. A plain field has level 0, SUM(f) has 1 and
// SUM(AVG(f)) has 2; f + SUM(f) takes the higher of its operands, 1. A cell equal to a grouping
// expression counts as 1, since it has one value per group, so a SUM over it has 2. Running forms
// add no level.
int levelOf(Node *cell, Node *groupList) {
  for (Node *g = groupList; g != nullptr; g = g->cdr)
    if (equal_car(cell, g)) return 1;
  Node *oper = operList(cell);
  if (oper == nullptr) return 0;
  const int32_t op = oper->car.ival;
  if (isAggregate(op)) return 1 + levelOf(oper->cdr, groupList);
  int best = 0;
  // Stops before the working cells, which are no part of the expression.
  const int n = operandCount(oper);
  Node *operand = oper->cdr;
  for (int i = 0; i < n && operand != nullptr; ++i, operand = operand->cdr)
    best = std::max(best, levelOf(operand, groupList));
  return best;
}

}  // namespace

// Returns ErrMsg's -1; the typing methods ignore it and return their own failure signal.
int InvOper(int32_t oper, int16_t type) { return ErrMsg("ER_INV_OP", OperName(oper), TypeName(type)); }

int IncOper(int32_t oper, int16_t left, int16_t right) {
  return ErrMsg("ER_INC_OP", OperName(oper), TypeName(left), TypeName(right));
}

// Copies the working cells out of the tree, for instance the start values after typing. For an
// operator without such cells it returns false, stores no message and leaves the state as it was.
bool SaveAggregate(Node *oper, AggregateState &state) {
  if (oper == nullptr || oper->vtype != N_OPER) return false;
  const Work w = workOf(oper);
  if (w.acc == nullptr && w.counter == nullptr) return false;
  if (w.acc != nullptr) state.acc = *w.acc;
  state.counter = w.counter != nullptr ? w.counter->car.ival : 0;
  state.operandType = w.operandType != nullptr ? w.operandType->car.ival : 0;
  return true;
}

// Does what evaluation at level 1 does, but adds to the given state and not to the cells. The tree
// then serves many groups at once, and a group needs LoadAggregate only when its result is read.
bool AccumulateAggregate(Node *oper, AggregateState &state) {
  if (oper == nullptr || oper->vtype != N_OPER) return false;
  const int32_t op = oper->car.ival;
  if (!isAggregate(op) || isRunning(op)) {
    RunMsg("ER_EVAL_OP", OperName(op));
    return false;
  }
  // The operand is evaluated at level 0, so an aggregate inside it would be read and not fed.
  Value v = Evaluator().eval(oper->cdr, 0);
  return addRow(op, v, stateOf(workOf(oper), state));
}

// Decides once which short form add may use for every row, so the operator must be typed and
// prepared before. Only COUNT over a constant or plain int field and SUM over a plain int field
// have one; other operators are left to the general way.
RowAggregate::RowAggregate(Node *oper) : oper_(oper) {
  if (oper == nullptr || oper->vtype != N_OPER || oper->cdr == nullptr) return;
  const int32_t op = oper->car.ival;
  const Work w = workOf(oper);
  const Node *operand = oper->cdr;
  // Gives the place of the field's data when it is a plain int, else null. The pointer is kept and
  // read again for each row, so it must stay valid while the object is in use.
  const auto intField = [&]() -> const char * {
    if (operand->vtype != N_HANDLE) return nullptr;
    const PlainField f = plainField(operand->car.ival);
    return f.form == PlainField::INT ? f.place : nullptr;
  };
  if (op == OP_COUNT && w.counter != nullptr) {
    if (operand->vtype == N_VALUE && operand->car.value != nullptr) {
      const Value &v = *operand->car.value;
      // COUNT over a constant needs no look at the row: each row counts, or none if the constant
      // is null.
      if (v.type() != VT_UNSET) form_ = v.isNull() ? NOTHING : COUNT_ROW;
    } else if ((place_ = intField()) != nullptr) {
      form_ = COUNT_INT;
    }
  } else if (op == OP_SUM && w.acc != nullptr && (place_ = intField()) != nullptr) {
    form_ = SUM_INT;
  }
}

bool RowAggregate::add(AggregateState &state) const {
  switch (form_) {
    case COUNT_ROW: ++state.counter; return true;
    case NOTHING: return true;
    case COUNT_INT:
      // INT32_MIN is the null int, so such a row is not counted.
      if (ldlong(place_) != INT32_MIN) ++state.counter;
      return true;
    case SUM_INT: {
      // A null word adds nothing; a null sum starts at 0. A sum past the
      // int range (the run-time error) or of another type is added below.
      const int32_t x = ldlong(place_);
      if (x == INT32_MIN) return true;
      Value &acc = state.acc;
      // Leaves the switch for the general way below, which handles sums of other types.
      if (acc.type() != VT_INT) break;
      // Adds in 64 bits, so 2147483647 + 1 gives 2147483648 and is seen to exceed the range, where
      // an int would overflow.
      const int64_t sum = (acc.isNull() ? 0 : int64_t{acc.integer()}) + x;
      if (sum < -INT32_MAX || sum > INT32_MAX) break;
      acc.setInt(static_cast<int32_t>(sum));
      return true;
    }
    case GENERAL: break;
  }
  // Adds the entire row again from its operand. The short forms must therefore leave the state
  // unchanged whenever they break out of the switch.
  return AccumulateAggregate(oper_, state);
}

// The reverse of SaveAggregate: puts a group's state into the cells, so that evaluation at level 0
// gives that group's result. It overwrites what the cells held, so a state still needed has to be
// saved before.
bool LoadAggregate(Node *oper, const AggregateState &state) {
  if (oper == nullptr || oper->vtype != N_OPER) return false;
  const Work w = workOf(oper);
  if (w.acc == nullptr && w.counter == nullptr) return false;
  if (w.acc != nullptr) *w.acc = state.acc;
  if (w.counter != nullptr) w.counter->car.ival = state.counter;
  if (w.operandType != nullptr) w.operandType->car.ival = state.operandType;
  return true;
}

Value Expression::pre_eval(bool prepare, int level) { return Typer(prepare, level).type(cell_); }

Value Expression::eval(int level) { return Evaluator().eval(cell_, level); }

int Expression::level(Node *groupList) { return levelOf(cell_, groupList); }

// Types the expression, checks that its level suits the grouping, and returns its display width.
// Failure gives -1 for a type error, with its message stored, and -2 or -3 for a wrong level, with
// none stored here. On entry a zero in aggregated forbids aggregating beyond the groups; on
// success it tells whether that took place.
int Expression::resolve(Node *groupList, int *aggregated) {
  // Typing at level 0 also prepares the aggregates and restarts them, all but the running sums,
  // averages and counts.
  const Value v = pre_eval(true, 0);
  if (v.type() == VT_UNSET) return -1;
  const int lvl = level(groupList);
  const bool grouped = groupList != nullptr;
  if (lvl == 0) {
    // With grouping, a value that is neither aggregated nor a grouping expression has no single
    // value per group.
    if (grouped) return -2;
    *aggregated = 0;
  } else if (lvl == 1) {
    if (!grouped) {
      if (*aggregated == 0) return -2;
      *aggregated = 1;
    } else {
      *aggregated = 0;
    }
  } else if (lvl == 2) {
    // Level 2 aggregates over the groups' own values, so it needs a group list and the caller's
    // leave.
    if (!grouped || *aggregated == 0) return -3;
    *aggregated = 1;
  } else {
    return -3;
  }
  switch (v.type()) {
    case VT_NUM:
      // Room for a sign, thousands separators and the decimal point. Width 9 with 2 decimals gives
      // 9 + 1 + (9 - 2 - 1) / 3 + 1 = 13, the length of -1,234,567.89.
      return v.width() + 1 + (v.width() - v.decimals() - 1) / 3 + (v.decimals() > 0 ? 1 : 0);
    case VT_CHAR: return v.width();
    case VT_DATE:
    case VT_INT: return 10;
    case VT_TIME: return 8;
    case VT_FLOAT: return 13;
    case VT_BOOL: return 3;
    default: return v.width();
  }
}

// Walks both texts once and returns only to the last percent sign after a mismatch. Earlier ones
// need no second try, as the last can absorb whatever they would have taken. Both texts end at
// their zero byte, and characters are compared byte by byte.
bool MatchPattern(const unsigned char *pattern, const unsigned char *subject, unsigned char escape) {
  const unsigned char *p = pattern;
  const unsigned char *s = subject;
  const unsigned char *starP = nullptr;  // pattern after the last "%"
  const unsigned char *starS = nullptr;  // subject where it was met
  for (;;) {
    if (*p == '%') {
      while (*p == '%') ++p;
      // A percent sign at the end of the pattern matches the whole rest, even an empty one.
      if (*p == 0) return true;
      starP = p;
      starS = s;
      continue;
    }
    // With the subject used up, only a finished pattern matches; trailing percent signs were
    // already dealt with above.
    if (*s == 0) return *p == 0;
    bool match = false;
    const unsigned char *next = p + 1;
    // An escape as the last pattern character has nothing to protect and is compared as itself.
    if (*p == escape && p[1] != 0) {
      match = p[1] == *s;
      next = p + 2;
    } else if (*p == '_') {
      match = *p != 0;
    } else {
      match = *p != 0 && *p == *s;
    }
    if (match) {
      p = next;
      ++s;
      continue;
    }
    if (starP == nullptr) return false;
    // Lets the last percent sign take one more byte and tries again. For a%bc on abbc, the first
    // try matches b and fails at the second b; the next starts there and matches bc.
    p = starP;
    s = ++starS;
  }
}

int PatternNoMeta(const char *pattern) {
  // Gives the length of the literal start of a pattern: 2 for ab%c, 0 for %x, and the full length
  // without special characters. It also stops at a backslash, the escape that LIKE uses, because
  // the text after it is not literal as written.
  int n = 0;
  while (pattern[n] != 0 && pattern[n] != '%' && pattern[n] != '_' && pattern[n] != '\\') ++n;
  return n;
}
