// Expression: a light handle on one expression or condition of a statement
// (a value cell, a resolved field cell, or an operator list whose first cell
// is the operator). pre_eval types it (result type, length, decimals; -1
// after a type error, whose text is in the error slot) and, when asked to
// prepare, appends the accumulator cells that aggregates need; eval computes
// it against the current records of the tables its field cells name. The
// cells belong to the statement that built them.
//
// Text results live in the result Value itself (sized to the text), so no
// text is ever cut to a typed length: the typed length is the column width,
// never a buffer size.
#pragma once

#include <cstdint>

#include "engine/node.h"
// The field reads and writes that expressions and statements share
// (ValSetFld, ZelInDescr, BinaryOwner, the table references) are the
// table seam's.
#include "engine/tableaccess.h"
#include "engine/value.h"
#include "itypes/string.h"

// The flag of a constant cell that holds the value of a scalar sub-query
// (put in place of the sub-query before the condition is typed): its
// comparisons are not checked, as the sub-query's are not. A field's value
// has the flag 1.
constexpr uint8_t kScalarSubqueryFlag = 2;

class Expression {
 public:
  explicit Expression(Node *cell) : cell_(cell) {}

  // Typing of the whole expression; with prepare true the working cells are
  // appended (once per expression). level: 0 resets the accumulators of
  // SUM, AVG and COUNT, a negative level those of the running forms too;
  // MIN and MAX (running or not) are reset by every call.
  Value pre_eval(bool prepare, int level);
  // The value against the current records; VT_UNSET after a run-time error
  // (its text in the error slot).
  Value eval(int level);
  // Aggregate nesting of the expression relative to the group list.
  int level(Node *groupList);
  // Prepares a select item and checks its grouping: the display width, -1
  // after a type error, -2 or -3 for an item the grouping does not allow.
  // *aggregated tells whether the item is an aggregate.
  int resolve(Node *groupList, int *aggregated);

  Node *cell() const { return cell_; }

 private:
  Node *cell_;
};

// The working state of one prepared aggregate (SUM, AVG, COUNT, MIN, MAX
// and their running forms): its accumulator, counter and operand type, as
// its working cells hold them. Saving one group's state and loading
// another's lets one expression accumulate many groups in turn.
struct AggregateState {
  Value acc;
  int32_t counter = 0;
  int32_t operandType = 0;
};
// oper: the operator cell of a prepared aggregate. False when it has no
// working cells (not prepared, or no aggregate).
bool SaveAggregate(Node *oper, AggregateState &state);
bool LoadAggregate(Node *oper, const AggregateState &state);
// Adds the current row to a group's state as eval(1) of the aggregate
// would add it to its working cells (the operand evaluated, nulls passed
// over, the same run-time errors), without loading the state into the
// cells or building the aggregate's value: the cells are left alone. oper:
// a prepared aggregate that is not a running one. False after an error
// (its text set).
bool AccumulateAggregate(Node *oper, AggregateState &state);

// One prepared aggregate accumulated over the rows of a pass, exactly as
// AccumulateAggregate accumulates it, with what is the same for every row
// decided once: COUNT of a constant counts (or, of a null constant, does
// nothing), and COUNT or SUM of an int field in its usual storage reads the
// field's word from its record buffer (plainField) without a Value; a SUM
// whose accumulator is not a non-overflowing int, and every other
// aggregate, takes AccumulateAggregate. Made once the pass's first row is
// in the record buffers, and used while they hold its rows.
class RowAggregate {
 public:
  explicit RowAggregate(Node *oper);
  bool add(AggregateState &state) const;

 private:
  enum Form : uint8_t { GENERAL, COUNT_ROW, NOTHING, COUNT_INT, SUM_INT };
  Node *oper_;
  Form form_ = GENERAL;
  const char *place_ = nullptr;
};

// "ER_INV_OP" (operator, type) and "ER_INC_OP" (operator, two types).
int InvOper(int32_t oper, int16_t type);
int IncOper(int32_t oper, int16_t left, int16_t right);

// The LIKE matcher: "%" any sequence, "_" any one character, escape makes
// the next pattern character literal (a trailing escape stands for itself).
bool MatchPattern(const unsigned char *pattern, const unsigned char *subject, unsigned char escape);
// The leading characters of pattern before the first "%", "_" or "\".
int PatternNoMeta(const char *pattern);
