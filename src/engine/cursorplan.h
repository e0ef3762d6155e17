// The plan of a Cursor (engine-internal: cursor.cc, cursorplan.cc,
// cursorfetch.cc, cursortemp.cc). Per table a navigation chain: ranges read
// one after another (the branches of an OR over one index), each with its
// lower and upper key lists and the residual condition tested on its
// records. The plan lives for one open; it never owns cells of the
// statement's tree, only refers to them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/cursor.h"
#include "engine/grouptable.h"
#include "engine/innerrows.h"
#include "engine/joinorder.h"
#include "engine/sorttable.h"
#include "engine/node.h"
#include "engine/opername.h"
#include "engine/tableaccess.h"
#include "engine/value.h"

// One key part of a bound: no bound, a constant, an expression of the
// statement's tree evaluated at fetch time (it may read the current records
// of earlier tables), or several of these of which the one later (or
// earlier) in key order counts.
struct BoundPart {
  enum Kind : int8_t { NONE, CONST, EXPR, COMBINE };
  Kind kind = NONE;
  Value value;            // CONST
  Node *expr = nullptr;   // EXPR: a cell of the statement's tree
  std::vector<BoundPart> parts;  // COMBINE
  bool later = false;     // COMBINE: the part later in key order counts
  bool isConst() const { return kind == CONST; }
  bool bound() const { return kind != NONE; }
};
// One part per key part in key order; empty: no bound at all.
using KeyList = std::vector<BoundPart>;

// A residual condition: a condition cell of the statement's tree, or the
// AND or OR of two.
struct Cond;
using CondP = std::shared_ptr<const Cond>;
struct Cond {
  enum Kind : int8_t { LEAF, AND, OR };
  Kind kind = LEAF;
  Node *leaf = nullptr;
  CondP a, b;
};
CondP condAnd(const CondP &a, const CondP &b);
CondP condOr(const CondP &a, const CondP &b);
// A residual condition on the records the buffers hold, as the nested
// loop tests it (AND and OR from the left, stopping early): 1 true, 0 not
// (a null included), -1 failed (the error text set).
int condHolds(const CondP &c);
int condHolds(const Cond *c);

struct Range {
  // The index handle while planning (low byte 0xff: no index, the table
  // read whole), the database cursor handle once the cursors exist.
  int32_t handle = -1;
  KeyList from, to;
  CondP cond;
  // What the range with its condition stands for (the conditions it was
  // made from): tested by a joined range that is wider than the union.
  CondP meaning;
};
using Chain = std::vector<Range>;
// The alternatives for one table, one chain each on one index; the last is
// the no-index one. No value: no record can qualify.
using NavList = std::optional<std::vector<Chain>>;

// The operands of an operator list: all cells after the operator for the
// list operators (IN lists, MAJOR, MINOR), else as many as its arity (the
// accumulator cells of aggregates follow them).
inline int32_t operandCount(int32_t op) {
  if (op == OP_INSCL || op == OP_NOT_INSCL || operArity(op) == 255) return INT32_MAX;
  return operArity(op);
}

// An aggregate, plain or running (SUM to RUNMAX).
inline bool isAggregateOp(int32_t op) {
  const int32_t low = op & 0xffff;
  return low >= (OP_SUM & 0xffff) && low <= (OP_RUNMAX & 0xffff);
}

// The low byte of a range handle that stands for reading the table whole.
constexpr int32_t NO_INDEX = 0xff;

// The cell refers to no table of the FROM list from position `from` on.
bool isConstant(const Node *cell, const std::vector<int32_t> &tables, size_t from);
bool sameTable(int32_t handle, int32_t table);

struct Cursor::Plan {
  // Per table: its navigation; nav.size() == nofnav, or empty when the
  // query yields no row.
  std::vector<Chain> nav;
  bool outer[Cursor::MAX_TABLES] = {};
  // Per table: the chain's handles are a database cursor's, and the key
  // parts of that cursor's index, read once when the cursor is made (the
  // fetch reads them for every positioning and every record it tests).
  bool hasCursor[Cursor::MAX_TABLES] = {};
  std::vector<KeyPartInfo> keyParts[Cursor::MAX_TABLES];
  // The table handles of the FROM list, in order.
  std::vector<int32_t> tables;
  // Fetch state: per level the range being read (an index into nav[k]; -1
  // the level's chain is done), the level being read.
  int32_t cur[Cursor::MAX_TABLES] = {};
  int32_t top = 0;
  // Per level: the range being read holds no record (a null bound).
  bool empty[Cursor::MAX_TABLES] = {};
  bool reverse = false;
  bool ordered = false;
  bool newGroup = false;
  // The lists the fetch reads: ORDER BY items, the group list, HAVING (a
  // condition cell); cells of the statement's tree or of the plan's own
  // rewritten lists (owned below).
  Node *order = nullptr;
  Node *group = nullptr;
  Node *having = nullptr;
  // The values of the group being built: one per group expression, then
  // one per captured field (a field outside the aggregates that is not
  // grouped, read at the group's first row).
  std::vector<Value> groupValues;
  std::vector<Node *> captures;
  // The first pass found no row (grouping reads one row ahead).
  bool noRow = false;
  // Temporary index and tables: handles, -1 none.
  int32_t tmpIndex = -1;
  int32_t tmpTable = -1;
  // The index that orders the temporary table.
  int32_t tmpTableIndex = -1;
  // (column of a temporary table, the field it holds a copy of): the field
  // items copied as stored, traced through both passes to the source.
  std::vector<std::pair<int32_t, int32_t>> origins;
  // The grouping computed in memory instead of a temporary index; null
  // when it is not allowed or fell back.
  std::unique_ptr<GroupingInMemory> inMemory;
  // The ordering table's rows held in memory and sorted instead of being
  // written to it; null when the table holds them.
  std::unique_ptr<SortTable> sorted;
  // Cells the plan built itself (rewritten lists), freed with the plan.
  std::vector<Node *> owned;
  // The database cursors lock the records they deliver.
  bool locking = false;
  // Inner tables read once (cursorfetch.cc), per level: not tried yet, its
  // rows in memory (inner[k]), or read by the nested loop. Reset by every
  // fetchFirst (a pass may read other navigations).
  enum InnerState : int8_t { INNER_UNTRIED, INNER_MEMORY, INNER_LOOP };
  InnerState innerState[Cursor::MAX_TABLES] = {};
  std::unique_ptr<InnerRows> inner[Cursor::MAX_TABLES];
  // A table read through its own equality ranges: the ranges positioned so
  // far in this pass, and the table's record count (-1 not asked yet).
  int32_t innerPositioned[Cursor::MAX_TABLES] = {};
  int32_t innerRecords[Cursor::MAX_TABLES] = {};
  // The table in memory was read whole through its index (not by its
  // ranges).
  bool innerWhole[Cursor::MAX_TABLES] = {};
  // Per table in memory: per range of its chain, the condition left to
  // test on a row its hash chose (the range's condition without the
  // equalities the key decided; null: none), and the table's record
  // buffer, which its rows are copied into (fixed while the cursor is
  // open).
  std::vector<CondP> innerRest[Cursor::MAX_TABLES];
  char *innerBuffer[Cursor::MAX_TABLES] = {};
  // The bytes the inner rows hold together, and their bound for this pass.
  size_t innerBytes = 0;
  size_t innerBound = 0;
  // The join evaluated in another order (cursorfetch.cc, joinorder.h):
  // not tried yet in this pass, its rows computed (joined, over the first
  // table's rows in firstRows and the inner tables' in inner), or the
  // nested loop. Reset by every fetchFirst.
  enum OrderState : int8_t { ORDER_UNTRIED, ORDER_MEMORY, ORDER_LOOP };
  OrderState orderState = ORDER_UNTRIED;
  std::unique_ptr<InnerRows> firstRows;
  std::unique_ptr<JoinOrder> joined;
};
