// A join of tables held in memory, evaluated along its equalities and
// delivered in the nested loop's order.
#include "engine/joinorder.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "dbm/dbm.h"
#include "engine/cursorplan.h"
#include "engine/expression.h"
#include "engine/opername.h"

namespace {

// The conjunct holds for the rows of every part of its owner.
constexpr size_t EVERY_PART = SIZE_MAX;

// Per joined row: an image number per table and its place in the order;
// per row kept or keyed: an estimate of the containers' bookkeeping.
constexpr size_t ROW_OVERHEAD = 32;

// A cell whose evaluation cannot fail: a field of a type with a key, a
// constant, or a comparison, IS NULL, LIKE or IN list of such cells, and
// AND, OR and NOT over those. boolean: the cell must give a boolean (an
// operand of NOT, which refuses anything else).
bool infallible(const Node *cell, bool boolean) {
  if (cell == nullptr) return false;
  if (cell->vtype == N_HANDLE)
    return !boolean && (cell->car.ival & 0xff) != 0 && InnerRows::keyedType(GetFldType(cell->car.ival));
  if (cell->vtype == N_VALUE) return !boolean && cell->car.value != nullptr && cell->car.value->type() != VT_UNSET;
  if (cell->vtype != N_LIST) return false;
  const Node *op = cell->car.listval;
  if (op == nullptr || op->vtype != N_OPER) return false;
  const int32_t code = op->car.ival;
  size_t operands = 0;  // exactly this many; 0: one or more
  bool booleans = false;
  if (isComparison(code) || code == OP_LIKE || code == OP_NOT_LIKE) {
    operands = 2;
  } else if (code == OP_IS_NULL || code == OP_IS_NOT_NULL) {
    operands = 1;
  } else if (code == OP_INSCL || code == OP_NOT_INSCL) {
    operands = 0;
  } else if (code == OP_AND || code == OP_OR) {
    operands = 2;
    booleans = true;
  } else if (code == OP_NOT) {
    operands = 1;
    booleans = true;
  } else {
    return false;
  }
  size_t n = 0;
  for (const Node *c = op->cdr; c != nullptr && (operands == 0 || n < operands); c = c->cdr, ++n)
    if (!infallible(c, booleans)) return false;
  return operands == 0 ? n > 0 : n == operands;
}

bool infallibleCond(const CondP &c) {
  if (c == nullptr) return true;
  if (c->kind == Cond::LEAF) return infallible(c->leaf, true);
  return infallibleCond(c->a) && infallibleCond(c->b);
}

bool sameCond(const std::vector<CondP> &parts) {
  return std::all_of(parts.begin(), parts.end(), [&](const CondP &c) { return c == parts.front(); });
}

}  // namespace

JoinOrder::JoinOrder(const std::vector<int32_t> &tables, const std::vector<std::vector<CondP>> &conds)
    : tables_(tables), rows_(tables.size()), buffers_(tables.size()), kept_(tables.size()) {
  // A field names its table by the table's slots: each table once.
  for (size_t t = 0; t < tables_.size(); ++t)
    for (size_t u = 0; u < t; ++u) exact_ = exact_ && !sameTable(tables_[t], tables_[u]);
  exact_ = exact_ && tables_.size() <= 32;
  for (size_t t = 0; t < conds.size(); ++t) {
    for (const CondP &c : conds[t]) exact_ = exact_ && infallibleCond(c);
    if (conds[t].empty()) continue;
    // One condition for every part: its equalities hold for every row.
    if (sameCond(conds[t])) {
      split(conds[t].front(), t, EVERY_PART);
      continue;
    }
    for (size_t p = 0; p < conds[t].size(); ++p) split(conds[t][p], t, p);
  }
}

uint32_t JoinOrder::tablesOf(const Node *cell) const {
  if (cell->vtype == N_HANDLE) {
    for (size_t t = 0; t < tables_.size(); ++t)
      if (sameTable(cell->car.ival, tables_[t])) return 1u << t;
    return 0;
  }
  if (cell->vtype != N_LIST) return 0;
  uint32_t mask = 0;
  for (const Node *c = cell->car.listval; c != nullptr; c = c->cdr) mask |= tablesOf(c);
  return mask;
}

void JoinOrder::split(const CondP &c, size_t owner, size_t part) {
  if (c == nullptr) return;
  if (c->kind == Cond::AND) {
    split(c->a, owner, part);
    split(c->b, owner, part);
    return;
  }
  std::vector<const Cond *> pending{c.get()};
  uint32_t mask = 1u << owner;
  while (!pending.empty()) {
    const Cond *x = pending.back();
    pending.pop_back();
    if (x->kind == Cond::LEAF) mask |= tablesOf(x->leaf);
    else pending.insert(pending.end(), {x->a.get(), x->b.get()});
  }
  conjuncts_.push_back({c, mask, owner, part});
  // A field of one table equal to a field of another.
  if (part != EVERY_PART || c->kind != Cond::LEAF || c->leaf->vtype != N_LIST) return;
  const Node *op = c->leaf->car.listval;
  if (op == nullptr || op->vtype != N_OPER || op->car.ival != OP_EQ || op->cdr == nullptr || op->cdr->cdr == nullptr)
    return;
  Edge e{{op->cdr, op->cdr->cdr}, {0, 0}};
  for (int side = 0; side < 2; ++side) {
    const uint32_t m = e.field[side]->vtype == N_HANDLE && (e.field[side]->car.ival & 0xff) != 0
                           ? tablesOf(e.field[side])
                           : 0;
    if (m == 0) return;
    e.table[side] = static_cast<size_t>(__builtin_ctz(m));
  }
  if (e.table[0] != e.table[1]) edges_.push_back(e);
}

bool JoinOrder::joinedTo(size_t t, uint32_t placed) const {
  for (const Edge &e : edges_)
    for (int side = 0; side < 2; ++side)
      if (e.table[side] == t && (placed & (1u << e.table[1 - side])) != 0) return true;
  return false;
}

bool JoinOrder::helps() const {
  for (size_t k = 1; k < tables_.size(); ++k) {
    const uint32_t before = (1u << k) - 1;
    if (joinedTo(k, before)) continue;
    for (size_t j = k + 1; j < tables_.size(); ++j)
      if (joinedTo(j, before)) return true;
  }
  return false;
}

void JoinOrder::setRows(size_t t, const InnerRows *rows, char *buffer) {
  rows_[t] = rows;
  buffers_[t] = buffer;
}

bool JoinOrder::charge(size_t bytes, size_t bound) {
  bytes_ += bytes;
  return bytes_ <= bound;
}

void JoinOrder::filter(size_t t) {
  const InnerRows &rows = *rows_[t];
  std::vector<const Conjunct *> alone;
  for (const Conjunct &c : conjuncts_)
    if (c.owner == t && c.mask == (1u << t)) alone.push_back(&c);
  kept_[t].clear();
  for (size_t p = 0; p < rows.parts(); ++p) {
    for (const uint32_t image : rows.partRows(p)) {
      std::memcpy(buffers_[t], rows.image(image), rows.recordBytes());
      bool holds = true;
      for (const Conjunct *c : alone)
        if ((c->part == EVERY_PART || c->part == p) && condHolds(c->cond) != 1) {
          holds = false;
          break;
        }
      if (holds) kept_[t].push_back({image, static_cast<uint32_t>(p)});
    }
  }
}

bool JoinOrder::plan(size_t bound) {
  const size_t n = tables_.size();
  steps_.clear();
  uint32_t placed = 0;
  while (steps_.size() < n) {
    // A table joined to one already placed, the smallest first (then the
    // first in FROM order); none: the smallest of the rest.
    size_t best = n;
    bool bestJoined = false;
    for (size_t t = 0; t < n; ++t) {
      if ((placed & (1u << t)) != 0) continue;
      const bool j = joinedTo(t, placed);
      if (best == n || (j && !bestJoined) || (j == bestJoined && kept_[t].size() < kept_[best].size())) {
        best = t;
        bestJoined = j;
      }
    }
    Step s;
    s.table = best;
    for (const Edge &e : edges_)
      for (int side = 0; side < 2; ++side)
        if (e.table[side] == best && (placed & (1u << e.table[1 - side])) != 0) {
          s.fields.push_back(e.field[side]);
          s.values.push_back(e.field[1 - side]);
        }
    const uint32_t now = placed | (1u << best);
    for (const Conjunct &c : conjuncts_)
      if ((c.mask & (1u << best)) != 0 && (c.mask & ~now) == 0 && c.mask != (1u << best)) s.checks.push_back(&c);
    if (!s.fields.empty()) {
      // The rows by the key of their fields (a null key in no bucket: a
      // null is never equal).
      std::string key;
      for (uint32_t i = 0; i < kept_[best].size(); ++i) {
        std::memcpy(buffers_[best], rows_[best]->image(kept_[best][i].image), rows_[best]->recordBytes());
        key.clear();
        bool keyed = true;
        for (const Node *f : s.fields)
          if (!InnerRows::appendKey(key, Expression(const_cast<Node *>(f)).eval(0))) {
            keyed = false;
            break;
          }
        if (!keyed) continue;
        s.buckets.add(key, i);
        if (!charge(key.size() + ROW_OVERHEAD, bound)) return false;
      }
    }
    steps_.push_back(std::move(s));
    placed = now;
  }
  return true;
}

bool JoinOrder::join(size_t d, size_t bound) {
  Step &s = steps_[d];
  const size_t t = s.table;
  const std::vector<uint32_t> *chosen = nullptr;
  if (!s.fields.empty()) {
    std::string &key = s.probe;
    key.clear();
    for (const Node *v : s.values)
      if (!InnerRows::appendKey(key, Expression(const_cast<Node *>(v)).eval(0))) return true;
    chosen = s.buckets.find(key);
    if (chosen == nullptr) return true;
  }
  const size_t n = tables_.size();
  const size_t count = chosen != nullptr ? chosen->size() : kept_[t].size();
  for (size_t i = 0; i < count; ++i) {
    const uint32_t k = chosen != nullptr ? (*chosen)[i] : static_cast<uint32_t>(i);
    std::memcpy(buffers_[t], rows_[t]->image(kept_[t][k].image), rows_[t]->recordBytes());
    current_[t] = k;
    bool holds = true;
    for (const Conjunct *c : s.checks) {
      const uint32_t part = kept_[c->owner][current_[c->owner]].part;
      if ((c->part == EVERY_PART || c->part == part) && condHolds(c->cond) != 1) {
        holds = false;
        break;
      }
    }
    if (!holds) continue;
    if (d + 1 < steps_.size()) {
      if (!join(d + 1, bound)) return false;
      continue;
    }
    if (!charge(n * sizeof(uint32_t) + sizeof(uint32_t), bound)) return false;
    for (size_t u = 0; u < n; ++u) joined_.push_back(kept_[u][current_[u]].image);
  }
  return true;
}

int JoinOrder::evaluate(size_t bound) {
  const size_t n = tables_.size();
  bytes_ = 0;
  next_ = 0;
  joined_.clear();
  sorted_.clear();
  auto giveUp = [&] {
    joined_ = {};
    sorted_ = {};
    steps_ = {};
    for (auto &k : kept_) k = {};
    return 1;
  };
  bool none = false;
  for (size_t t = 0; t < n; ++t) {
    filter(t);
    if (!charge(kept_[t].size() * sizeof(Row), bound)) return giveUp();
    none = none || kept_[t].empty();
  }
  if (none) return 0;
  current_.assign(n, 0);
  if (!plan(bound) || !join(0, bound)) return giveUp();
  steps_ = {};
  // The nested loop's order: by the first table's row, then the second's.
  sorted_.resize(joined_.size() / n);
  std::iota(sorted_.begin(), sorted_.end(), 0u);
  const uint32_t *j = joined_.data();
  std::sort(sorted_.begin(), sorted_.end(), [j, n](uint32_t a, uint32_t b) {
    return std::lexicographical_compare(j + a * n, j + a * n + n, j + b * n, j + b * n + n);
  });
  return 0;
}

bool JoinOrder::next() {
  if (next_ >= sorted_.size()) return false;
  const size_t n = tables_.size();
  const uint32_t *row = joined_.data() + static_cast<size_t>(sorted_[next_++]) * n;
  for (size_t t = 0; t < n; ++t) std::memcpy(buffers_[t], rows_[t]->image(row[t]), rows_[t]->recordBytes());
  return true;
}
