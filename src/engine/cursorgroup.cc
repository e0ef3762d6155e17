// The grouping of a Cursor in memory. Where no index of the first table
// yields the GROUP BY and the temporary index would be built, the rows are
// read once and grouped in a GroupTable by the key image of the group
// fields, within a bound of bytes; the rows of a group accumulate in the
// order the index holds them (record id), which the pass checks row by
// row. Where the grouping table would be filled (keys of later tables or
// expressions), genTempTab hands each row's record buffer of that table to
// the same pass instead of writing it. The groups then come out in the
// index's order, each with the values and aggregates that the grouping
// fetch would have given; a group whose rows come in another order, two
// neighbouring groups that compare equal, or a table past the bound hands
// the grouping back to the index or table. Nothing else changes: the rows,
// their order, HAVING, an ORDER BY pass over the groups, the error texts.
#include <algorithm>
#include <cstring>
#include <memory>

#include "dbm/dbfield.h"
#include "dbm/dbm.h"
#include "engine/tableaccess.h"
#include "ob3cpp/obfield.h"
#include "engine/cursor.h"
#include "engine/cursorplan.h"
#include "engine/environ.h"
#include "engine/errmsg.h"
#include "engine/expression.h"
#include "engine/grouptable.h"
#include "engine/list.h"
#include "engine/opername.h"
#include "misc/byteenc.h"

namespace {

bool isRunningOp(int32_t op) {
  return op == OP_RUNSUM || op == OP_RUNAVG || op == OP_RUNCOUNT || op == OP_RUNMIN || op == OP_RUNMAX;
}

// The aggregate operator cell of an expression cell, or null.
Node *aggregateOf(Node *cell) {
  if (cell == nullptr || cell->vtype != N_LIST) return nullptr;
  Node *oper = cell->car.listval;
  return oper != nullptr && oper->vtype == N_OPER && isAggregateOp(oper->car.ival) ? oper : nullptr;
}

// Two aggregates of one meaning: the same operator over equal operands.
bool sameAggregate(Node *a, Node *b) {
  return a->car.ival == b->car.ival && a->cdr != nullptr && b->cdr != nullptr && equal_car(a->cdr, b->cdr);
}

bool readsAggregate(Node *list) {
  for (Node *c = list; c != nullptr; c = c->cdr) {
    if (aggregateOf(c) != nullptr || c->vtype == N_STMT) return true;
    if (holdsSublist(c->vtype) && readsAggregate(c->car.listval)) return true;
  }
  return false;
}

// What the lists of a grouped query read: its aggregates (one entry per
// meaning) and the fields outside them that are not grouped. False for
// what the pass does not compute: a running aggregate (it runs over the
// groups in their order), an aggregate of aggregates, a sub-query.
class ListWalk {
 public:
  ListWalk(Node *group, std::vector<Node *> &aggregates, std::vector<int32_t> &captured)
      : group_(group), aggregates_(aggregates), captured_(captured) {}

  // The expression holds a group expression (an aggregate of a group key
  // is refused before planning; such a list is left to the index).
  bool readsGroup(Node *cell) const {
    for (Node *g = group_; g != nullptr; g = g->cdr)
      if (equal_car(cell, g)) return true;
    if (!holdsSublist(cell->vtype)) return false;
    for (Node *c = cell->car.listval; c != nullptr; c = c->cdr)
      if (readsGroup(c)) return true;
    return false;
  }

  bool walk(Node *cell) {
    for (Node *g = group_; g != nullptr; g = g->cdr)
      if (equal_car(cell, g)) return true;
    if (cell->vtype == N_STMT) return false;
    if (cell->vtype == N_HANDLE) {
      if (std::find(captured_.begin(), captured_.end(), cell->car.ival) == captured_.end())
        captured_.push_back(cell->car.ival);
      return true;
    }
    if (cell->vtype != N_LIST || cell->car.listval == nullptr) return true;
    Node *oper = cell->car.listval;
    if (Node *a = aggregateOf(cell)) {
      if (isRunningOp(a->car.ival) || a->cdr == nullptr) return false;
      if (holdsSublist(a->cdr->vtype) && readsAggregate(a->cdr->car.listval)) return false;
      if (a->cdr->vtype == N_STMT || readsGroup(a->cdr)) return false;
      for (Node *known : aggregates_)
        if (sameAggregate(known->car.listval, a)) return true;
      aggregates_.push_back(cell);
      return true;
    }
    int32_t n = oper->vtype == N_OPER ? operandCount(oper->car.ival) : INT32_MAX;
    for (Node *e = oper->vtype == N_OPER ? oper->cdr : oper; e != nullptr && n > 0; e = e->cdr, --n)
      if (!walk(e)) return false;
    return true;
  }

 private:
  Node *group_;
  std::vector<Node *> &aggregates_;
  std::vector<int32_t> &captured_;
};

// The cells of an expression that a pass's grouping fetch feeds: its
// aggregates and the captured fields (value references once the group
// values are prepared: found by the Value they refer to).
void fedCells(Node *cell, std::vector<Node *> &aggregates) {
  if (cell == nullptr || cell->vtype != N_LIST || cell->car.listval == nullptr) return;
  if (aggregateOf(cell) != nullptr) {
    aggregates.push_back(cell->car.listval);
    return;
  }
  Node *oper = cell->car.listval;
  int32_t n = oper->vtype == N_OPER ? operandCount(oper->car.ival) : INT32_MAX;
  for (Node *e = oper->vtype == N_OPER ? oper->cdr : oper; e != nullptr && n > 0; e = e->cdr, --n)
    fedCells(e, aggregates);
}

// Bytes a group holds besides its key: its values and states, the texts
// among them at their typed widths.
int64_t groupBytes(const GroupTable::Group &g) {
  int64_t n = static_cast<int64_t>(sizeof(GroupTable::Group) + 2 * g.key.size() + 64);
  for (const Value &v : g.values)
    n += static_cast<int64_t>(sizeof(Value)) + (v.type() == VT_CHAR ? static_cast<int64_t>(std::strlen(v.text())) : 0);
  for (const AggregateState &s : g.states)
    n += static_cast<int64_t>(sizeof(AggregateState)) + (s.acc.type() == VT_CHAR ? std::max<int64_t>(s.acc.width(), 0) : 0);
  return n;
}

}  // namespace

std::unique_ptr<GroupingInMemory> Cursor::inMemoryGrouping(Node *group, Node *items, Node *having, Node *order,
                                                            int32_t table) {
  Plan &p = *plan_;
  if (group == nullptr) return nullptr;
  const int64_t bound = GroupMemoryBound();
  if (bound <= 0 || onerow_ || fields_ != referencedFields || (env_.selectmode() & 3) != 0)
    return nullptr;
  auto m = std::make_unique<GroupingInMemory>(bound);
  for (Node *g = group; g != nullptr; g = g->cdr) {
    KeyImagePart part;
    if (g->vtype != N_HANDLE || (g->car.ival & 0xffff00) != (table & 0xffff00) ||
        !KeyImagePartOf(g->car.ival, false, part))
      return nullptr;
    m->keyFields.push_back(g->car.ival);
    m->parts.push_back(part);
  }
  std::vector<Node *> found;
  ListWalk walk(group, found, m->captured);
  for (Node *item = items; item != nullptr; item = item->cdr)
    if (!walk.walk(item)) return nullptr;
  if (having != nullptr && !walk.walk(having)) return nullptr;
  for (Node *o = order; o != nullptr; o = o->cdr)
    if (o->vtype == N_LIST && o->car.listval != nullptr && !walk.walk(o->car.listval)) return nullptr;
  for (Node *a : found) {
    Node *copy = node_copy(a);
    copy->cdr = nullptr;
    m->aggregates.push_back(p.owned.emplace_back(copy));
  }
  return m;
}

void Cursor::allowGroupingInMemory(Node *group) {
  Plan &p = *plan_;
  p.inMemory.reset();
  if (!p.tables.empty()) p.inMemory = inMemoryGrouping(group, itemlist_, p.having, p.order, p.tables[0]);
  if (p.inMemory != nullptr) p.inMemory->recordOrder = true;
}

int GroupingInMemory::start() {
  // The accumulators at a group's start.
  fresh.assign(aggregates.size(), AggregateState());
  for (size_t i = 0; i < aggregates.size(); ++i) {
    if (Expression(aggregates[i]).pre_eval(false, 0).type() == VT_UNSET) return -1;
    if (!SaveAggregate(aggregates[i]->car.listval, fresh[i])) return RunMsg("ER_EVAL_OP", "GROUP BY");
  }
  auto handleCells = [](std::vector<Node> &cells, const std::vector<int32_t> &handles) {
    cells = std::vector<Node>(handles.size());
    for (size_t k = 0; k < handles.size(); ++k) {
      cells[k].vtype = N_HANDLE;
      cells[k].car.ival = handles[k];
    }
  };
  handleCells(keyCells, keyFields);
  handleCells(capturedCells, captured);
  rowAggregates.clear();
  return 0;
}

int GroupingInMemory::add(const char *record, int32_t id) {
  key.clear();
  AppendKeyImage(key, record, parts);
  bool created = false;
  GroupTable::Group &g = table.find(key, &created);
  if (created) {
    g.lastRecord = id;
    g.values.reserve(keyCells.size() + capturedCells.size());
    for (Node &c : keyCells) g.values.push_back(Expression(&c).eval(0));
    for (Node &c : capturedCells) g.values.push_back(Expression(&c).eval(0));
    for (const Value &v : g.values)
      if (v.type() == VT_UNSET) return -1;
    g.states = fresh;
    if (!table.charge(groupBytes(g))) return 1;
  } else if (recordOrder && id < g.lastRecord) {
    return 1;
  } else {
    g.lastRecord = id;
  }
  // Each aggregate accumulates straight into the group's state, read the
  // way the pass's first row decided.
  if (rowAggregates.empty())
    for (Node *a : aggregates) rowAggregates.emplace_back(a->car.listval);
  for (size_t i = 0; i < rowAggregates.size(); ++i)
    if (!rowAggregates[i].add(g.states[i])) return -1;
  return 0;
}

int GroupingInMemory::finish() {
  table.sort();
  for (size_t n = 1; n < table.size(); ++n) {
    const GroupTable::Group &a = table.at(n - 1), &b = table.at(n);
    bool same = true;
    for (size_t k = 0; k < keyFields.size() && same; ++k) same = a.values[k].compare(b.values[k]) == 0;
    if (same) return 1;
  }
  return 0;
}

int Cursor::groupInMemory() {
  Plan &p = *plan_;
  GroupingInMemory &m = *p.inMemory;
  if (m.start() < 0) return -1;
  const int32_t table = p.tables[0] & ~0xff;
  const int32_t recordBytes = recordLength(table);
  if (createDbCursors() < 0) return -1;
  // Every failure below leaves no database cursor behind.
  auto done = [&](int result) {
    deleteDbCursors();
    return result;
  };
  if (fetchFirst() == 2) return done(-1);
  const char *record = _GetTabBuff(table);
  int r = 0;
  while ((r = joinNext()) == 0) {
    const int a = m.add(record, ldlong(record + recordBytes));
    if (a != 0) return done(a);
  }
  m.reads = nreads;
  if (r == 2) return done(-1);
  return done(m.finish());
}

int Cursor::feedGroupsInMemory() {
  Plan &p = *plan_;
  GroupingInMemory &m = *p.inMemory;
  nreads = m.reads;
  m.next = 0;
  m.fed.clear();
  m.captureSlots.clear();
  std::vector<Node *> cells;
  for (Node *item = itemlist_; item != nullptr; item = item->cdr) fedCells(item, cells);
  fedCells(p.having, cells);
  for (Node *oper : cells) {
    size_t k = 0;
    while (k < m.aggregates.size() && !sameAggregate(m.aggregates[k]->car.listval, oper)) ++k;
    if (k == m.aggregates.size()) {
      RunMsg("ER_EVAL_OP", OperName(oper->car.ival));
      return 2;
    }
    m.fed.emplace_back(oper, k);
  }
  for (Node *c : p.captures) {
    const auto at = std::find(m.captured.begin(), m.captured.end(), c->vtype == N_HANDLE ? c->car.ival : -1);
    if (at == m.captured.end()) {
      RunMsg("ER_EVAL_OP", "GROUP BY");
      return 2;
    }
    m.captureSlots.push_back(m.keyFields.size() + static_cast<size_t>(at - m.captured.begin()));
  }
  return 0;
}

int Cursor::nextGroupInMemory() {
  Plan &p = *plan_;
  GroupingInMemory &m = *p.inMemory;
  while (m.next < m.table.size()) {
    const GroupTable::Group &g = m.table.at(m.next++);
    for (size_t k = 0; k < m.keyFields.size(); ++k) p.groupValues[k].copy(g.values[k]);
    for (size_t i = 0; i < m.captureSlots.size(); ++i) p.groupValues[m.keyFields.size() + i].copy(g.values[m.captureSlots[i]]);
    for (const auto &[oper, k] : m.fed) LoadAggregate(oper, g.states[k]);
    const int h = havingHolds();
    if (h != 1) return h;
  }
  eof_ = true;
  return 1;
}
