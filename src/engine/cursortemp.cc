// The temporary tables of a Cursor: where no index yields the GROUP BY or
// ORDER BY order, the qualifying rows are written into an unnamed table of
// the session, keyed so that reading it by its index gives the order (a
// sequence column keeps equal keys in the order the rows came), and the
// query is rewritten to read that table. GROUP BY takes one pass, ORDER BY
// another; with both the grouping pass comes first and the ordering pass
// writes the finished groups. Also the group values that the grouping
// fetch compares and the output items read.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "dbm/dbcursor.h"
#include "dbm/dbfield.h"
#include "dbm/dbm.h"
#include "dbm/dbrecord.h"
#include "engine/tableaccess.h"
#include "engine/cursor.h"
#include "engine/cursorplan.h"
#include "engine/environ.h"
#include "engine/errmsg.h"
#include "engine/expression.h"
#include "engine/grouptable.h"
#include "engine/list.h"
#include "engine/opername.h"
#include "engine/printlist.h"
#include "engine/sorttable.h"

namespace {

// A column reference (the column's number, 1-based) until fixList makes it
// a field handle of the table.
Node *columnRef(int32_t column) {
  Node *c = new Node();
  c->vtype = N_HANDLE;
  c->car.ival = column;
  return c;
}

// True when the cells of the list, at any depth, name a field or a
// statement: an expression without either has one value for every row.
bool readsRows(const Node *list) {
  for (const Node *c = list; c != nullptr; c = c->cdr) {
    if (c->vtype == N_HANDLE || c->vtype == N_STMT) return true;
    if (holdsSublist(c->vtype) && readsRows(c->car.listval)) return true;
  }
  return false;
}

// The rewritten form of expr: a cell that is neither a sub-list nor a field
// is copied, and so is an expression of constants without an aggregate (a
// column would give it a typed width it does not have: "-1" as a 28-digit
// number, which the comparison check then refuses against a field of a
// HAVING or ORDER BY item); in the grouping pass an
// aggregated sub-list keeps its operator over rewritten operands; anything
// else becomes the column of an equal item, appended when there is none.
Node *newItemList(bool inGroup, Node *expr, std::vector<Node *> &items) {
  if (expr->vtype != N_LIST && expr->vtype != N_HANDLE) return node_copy(expr);
  if (expr->vtype == N_LIST && !readsRows(expr->car.listval) && Expression(expr).level(nullptr) == 0)
    return node_copy(expr);
  Node *oper = expr->vtype == N_LIST ? expr->car.listval : nullptr;
  if (inGroup && oper != nullptr && oper->vtype == N_OPER && Expression(expr).level(nullptr) != 0) {
    Node *head = node_copy(oper);
    Node *tail = head;
    int32_t n = operandCount(oper->car.ival);
    for (Node *c = oper->cdr; c != nullptr && n > 0; c = c->cdr, --n) {
      tail->cdr = newItemList(inGroup, c, items);
      tail = tail->cdr;
    }
    Node *cell = new Node();
    cell->vtype = N_LIST;
    cell->car.listval = head;
    return cell;
  }
  for (size_t k = 0; k < items.size(); ++k)
    if (equal_car(items[k], expr)) return columnRef(static_cast<int32_t>(k + 1));
  items.push_back(node_copy(expr));
  return columnRef(static_cast<int32_t>(items.size()));
}

// Every column reference of the list, at any depth, made a field handle of
// the table.
void fixList(Node *list, int32_t table) {
  for (Node *c = list; c != nullptr; c = c->cdr) {
    if (c->vtype == N_HANDLE && (c->car.ival & ~0xff) == 0) c->car.ival |= table & 0xffff00;
    else if (holdsSublist(c->vtype)) fixList(c->car.listval, table);
  }
}

// A list of the cells, linked (each cell's cdr is set).
Node *linked(const std::vector<Node *> &cells) {
  for (size_t k = 0; k + 1 < cells.size(); ++k) cells[k]->cdr = cells[k + 1];
  if (!cells.empty()) cells.back()->cdr = nullptr;
  return cells.empty() ? nullptr : cells.front();
}

// The column of an item: a field's own type, length and decimals; an
// expression's from its typed value, with room for any number.
struct Column {
  int16_t type = VT_NUM;
  int16_t length = 1;
  int16_t decimals = 0;
};

bool columnOf(Node *item, Column &c) {
  if (item->vtype == N_HANDLE) {
    c.type = static_cast<int16_t>(GetFldType(item->car.ival));
    c.length = static_cast<int16_t>(GetFldLen(item->car.ival));
    c.decimals = static_cast<int16_t>(std::max<int32_t>(GetFldNDec(item->car.ival), 0));
    return true;
  }
  const Value v = Expression(item).pre_eval(true, 0);
  if (v.type() == VT_UNSET) return false;
  c.type = v.type();
  switch (c.type) {
    case VT_NUM:
      c.decimals = static_cast<int16_t>(std::clamp<int32_t>(v.decimals() < 0 ? 8 : v.decimals(), 0, 20));
      c.length = 28;
      break;
    case VT_CHAR: c.length = static_cast<int16_t>(std::clamp<int32_t>(v.width(), 1, 4000)); break;
    case VT_FLOAT: c.length = 15; break;
    case VT_INT: c.length = 10; break;
    default: c.length = static_cast<int16_t>(std::max<int32_t>(v.width(), 1)); break;
  }
  return true;
}

// One item's value into its column of the current record: a field is
// copied as it is stored (binary and object values too), an expression by
// its value's type. 0, or -1 with the error text set.
int storeColumn(Node *item, int32_t column) {
  if (item->vtype == N_HANDLE) {
    CopyFld(item->car.ival, column);
    return 0;
  }
  const Value v = Expression(item).eval(0);
  switch (v.type()) {
    case VT_UNSET: return -1;
    case VT_CHAR: SetFld(column, v.text()); break;
    case VT_BOOL: SetIFld(column, v.isNull() ? static_cast<int16_t>(-32768) : v.boolean()); break;
    case VT_NUM:
    case VT_FLOAT: {
      // Any storage form: a column made for a num can be a scaled integer
      // (a NUM field's own length), which SetNFld refuses as a fatal error.
      Num n = v.num();
      _SetNFld(column, &n);
      break;
    }
    case VT_INT: SetLFld(column, v.integer()); break;
    case VT_DATE: SetDFld(column, v.date()); break;
    case VT_TIME: SetTFld(column, v.time()); break;
    case VT_OBJECT: SetObjFld(column, v.objectWord(0), v.objectWord(1)); break;
    default: return RunMsg("ER_UNS_OPER");
  }
  return 0;
}

// The writes of a fill outside a transaction of the caller: each record
// would be a transaction of its own (a begin and a synced commit a row).
// They go into transactions of the fill instead, each committed once it
// holds about kChunkBytes of records (well inside the server's bound of one
// transaction's changes) and at the end; the source is read inside them
// with the same cursors. Inside the caller's transaction the writes wait
// for its end, as every write there does. Cursors that lock (the session's
// select mode) keep a commit per row: outside a transaction they hold no
// lock, and in one they would hold every record read until its commit.
class FillTransaction {
 public:
  static constexpr int64_t kChunkBytes = int64_t{8} << 20;

  FillTransaction(int32_t table, bool locking) : open_(!locking && !TransactionBegun()) {
    if (!open_) return;
    chunk_ = std::max<int64_t>(1, kChunkBytes / (int64_t{recordLength(table)} + 64));
    BeginTrans(0);
  }
  ~FillTransaction() { rollBack(); }
  FillTransaction(const FillTransaction &) = delete;
  FillTransaction &operator=(const FillTransaction &) = delete;

  // After each record written: false when a chunk's commit was refused.
  bool written() {
    if (!open_ || ++rows_ < chunk_) return true;
    rows_ = 0;
    if (!commit()) return false;
    BeginTrans(0);
    open_ = true;
    return true;
  }
  // Commits what is written; false (error IO_TRANS_CORRUPT) when refused.
  bool commit() {
    if (!open_) return true;
    open_ = false;
    if (EndTrans(false, false)) return true;
    _io_errno_ = IO_TRANS_CORRUPT;
    return false;
  }
  void rollBack() {
    if (!open_) return;
    open_ = false;
    RollBack();
  }

 private:
  bool open_;
  int64_t chunk_ = 0;
  int64_t rows_ = 0;
};

}  // namespace

int32_t Cursor::genTempTab(Node *group, Node *order) {
  Plan &p = *plan_;
  const bool grouping = group != nullptr;
  std::vector<Node *> items;
  std::vector<int16_t> directions;
  std::vector<Node *> newGroup;
  std::vector<Node *> newOrder;
  std::vector<Node *> newItems;
  Node *newHaving = nullptr;
  // Every cell made here belongs to the plan, reachable by mark().
  auto own = [&](Node *l) {
    p.owned.push_back(l);
    return l;
  };
  if (grouping) {
    for (Node *g = group; g != nullptr; g = g->cdr) {
      items.push_back(node_copy(g));
      directions.push_back(0);
      newGroup.push_back(columnRef(static_cast<int32_t>(items.size())));
    }
    for (Node *o = order; o != nullptr; o = o->cdr) {
      Node *item = o->car.listval;
      Node *e = newItemList(true, item, items);
      e->cdr = node_copy(item->cdr);
      Node *cell = new Node();
      cell->vtype = N_LIST;
      cell->car.listval = e;
      newOrder.push_back(cell);
    }
    if (p.having != nullptr) newHaving = newItemList(true, p.having, items);
  } else {
    for (Node *o = order; o != nullptr; o = o->cdr) {
      Node *item = o->car.listval;
      items.push_back(node_copy(item));
      directions.push_back(item->cdr != nullptr && item->cdr->car.ival == 1 ? KEY_DESCENDING : 0);
    }
  }
  const size_t keys = directions.size();
  for (Node *item = itemlist_; item != nullptr; item = item->cdr) newItems.push_back(newItemList(grouping, item, items));
  Node *itemsList = own(linked(items));
  Node *groupList = own(linked(newGroup));
  Node *orderList = own(linked(newOrder));
  Node *selectList = own(linked(newItems));
  if (newHaving != nullptr) own(newHaving);

  // The session's current schema, else that of the first table read.
  const int32_t current = CurrentSchema();
  const int32_t schema = current >= 0 ? current : (p.tables.empty() ? -1 : p.tables[0] & 0xff0000);
  const bool open = schema >= 0 && schemaOpen(schema);
  const String &name = grouping ? tmpIndexName_ : tmpTableName_;
  const int32_t count = static_cast<int32_t>(items.size());
  const int32_t table =
      !open ? -1 : CreateTable(schema, toCharPtr(name), nullptr, TAB_UNNAMED, 0, count + 1);
  if (table < 0) return tempFailure(schema);
  std::optional<FillTransaction> fill;
  // From here every failure drops the table (the error number kept), the
  // fill's transaction rolled back first.
  auto fail = [&](bool message) {
    const int32_t error = _io_errno_;
    if (fill) fill->rollBack();
    deleteDbCursors();
    DropTable(table);
    _io_errno_ = error;
    return message ? tempFailure(schema) : -1;
  };
  for (Node *item : items) {
    Column c;
    if (!columnOf(item, c)) return fail(false);
    if (AddTabField(table, nullptr, nullptr, 0, c.type, -1, c.length, c.decimals, 0, "", nullptr) < 0)
      return fail(true);
  }
  if (AddTabField(table, nullptr, nullptr, 0, VT_NUM, -1, 9, 0, 0, "", nullptr) < 0) return fail(true);
  const int32_t index = CreateIndex(table, toCharPtr(name), 0, 8);
  if (index < 0) return fail(true);
  for (size_t k = 0; k < keys; ++k)
    if (AddIndField(index, static_cast<int32_t>(k + 1), directions[k], 0, 0) < 0) return fail(true);
  if (AddIndField(index, count + 1, 0, 0, 0) < 0 || CompleteIndex(index) < 0) return fail(true);
  fixList(groupList, table);
  fixList(orderList, table);
  fixList(selectList, table);
  fixList(newHaving, table);
  // The rewritten aggregates get their accumulators.
  std::vector<Node *> typed(newItems);
  if (newHaving != nullptr) typed.push_back(newHaving);
  for (Node *o = orderList; o != nullptr; o = o->cdr) typed.push_back(o->car.listval);
  for (Node *item : typed) {
    Node *rest = item->cdr;
    item->cdr = nullptr;
    const Value v = Expression(item).pre_eval(true, 0);
    item->cdr = rest;
    if (v.type() == VT_UNSET) return fail(false);
  }

  // Held in memory instead of written, where it may be: the groups (the
  // grouping fetch's lists read the table's columns, so they are what the
  // groups accumulate) or the rows sorted by their key images. Cursors that
  // lock keep the table (their locks follow its commits).
  const bool locking = (env_.selectmode() & 3) != 0;
  const int32_t fields = table & 0xffff00;
  std::unique_ptr<GroupingInMemory> grouped;
  std::unique_ptr<SortTable> sorted;
  std::vector<KeyImagePart> sortParts;
  if (grouping) {
    grouped = inMemoryGrouping(groupList, selectList, newHaving, orderList, table);
    if (grouped != nullptr && grouped->start() < 0) return fail(false);
  } else if (const int64_t bound = SortMemoryBound(); bound > 0 && !locking) {
    bool keyed = true;
    for (size_t k = 0; k < keys && keyed; ++k) {
      KeyImagePart part;
      keyed = KeyImagePartOf(fields | static_cast<int32_t>(k + 1), directions[k] == KEY_DESCENDING, part);
      sortParts.push_back(part);
    }
    int32_t keyBytes = 0;
    for (const KeyImagePart &part : sortParts) keyBytes += part.width;
    if (keyed)
      sorted = std::make_unique<SortTable>(static_cast<size_t>(keyBytes),
                                           static_cast<size_t>(recordLength(table)) + 4, bound);
  }

  // The rows written: those of the source, or (after a grouping pass) the
  // finished groups, whose values the items of this pass hold.
  if (p.group != nullptr) {
    itemlist_ = itemsList;
    if (groupPreprocess() < 0) return fail(false);
  }
  // The source's navigation as planned (its cursors replace its handles).
  const std::vector<Chain> source = grouped != nullptr ? p.nav : std::vector<Chain>();
  if (createDbCursors() < 0) return fail(false);
  if (grouped == nullptr && sorted == nullptr) fill.emplace(table, locking);
  int r = fetchFirst();
  int32_t written = 0;
  const int32_t sequence = fields | (count + 1);
  char *record = _GetTabBuff(table);
  // Every row starts from the table's initial record, made once: its
  // columns have no defaults, so each InitRecord would give these bytes.
  InitRecord(table);
  const std::vector<char> initial(record, record + recordLength(table) + 4);
  std::string key;
  // Gives up the groups in memory: the table is filled after all, from
  // the source read again from its start.
  auto ungroup = [&]() {
    grouped.reset();
    deleteDbCursors();
    p.nav = source;
    if (createDbCursors() < 0) return false;
    fill.emplace(table, locking);
    written = 0;
    r = fetchFirst();
    return true;
  };
  for (;;) {
    while (r == 0 && (r = fetchNext()) == 0) {
      std::memcpy(record, initial.data(), initial.size());
      for (size_t k = 0; k < items.size(); ++k)
        if (storeColumn(items[k], fields | static_cast<int32_t>(k + 1)) < 0) return fail(false);
      // The sequence number: groups in memory never read it.
      if (++written, grouped == nullptr) SetLFld(sequence, written);
      if (grouped != nullptr) {
        const int a = grouped->add(record, written);
        if (a < 0) return fail(false);
        if (a == 1 && !ungroup()) return fail(false);
        continue;
      }
      if (sorted != nullptr) {
        key.clear();
        AppendKeyImage(key, record, sortParts);
        if (sorted->add(key, record)) continue;
        // Past the bound: the rows held so far go into the table, in the
        // order they came, and the fill goes on as it would have.
        fill.emplace(table, locking);
        for (size_t n = 0; n < sorted->size(); ++n) {
          std::memcpy(_GetTabBuff(table), sorted->row(n), sorted->rowBytes());
          if (AddRecord(table) < 0 || !fill->written()) return fail(true);
        }
        sorted.reset();
        continue;
      }
      if (AddRecord(table) < 0 || !fill->written()) return fail(true);
    }
    if (r == 2) return fail(false);
    if (grouped == nullptr || grouped->finish() == 0) break;
    // Two groups that the grouping fetch would join: the table after all.
    if (!ungroup()) return fail(false);
  }
  if (fill && !fill->commit()) return fail(true);
  deleteDbCursors();
  if (p.tmpTable != -1) DropTable(p.tmpTable);
  p.tmpTable = -1;
  p.sorted.reset();
  if (written == 0) {
    DropTable(table);
    return 0;
  }
  if (grouped != nullptr) {
    // The table's records as its grouping fetch would have read them.
    grouped->reads = written;
    grouped->chosen = true;
    p.inMemory = std::move(grouped);
  }
  if (sorted != nullptr) {
    sorted->sort();
    p.sorted = std::move(sorted);
  }
  // The field items' sources, for what a value must name of its origin
  // (a binary value its object's table).
  std::vector<std::pair<int32_t, int32_t>> origins;
  for (size_t k = 0; k < items.size(); ++k)
    if (items[k]->vtype == N_HANDLE)
      origins.emplace_back((table & 0xffff00) | static_cast<int32_t>(k + 1), originField(items[k]->car.ival));
  p.origins = std::move(origins);
  p.tmpTable = table;
  p.tmpTableIndex = index;
  itemlist_ = selectList;
  if (grouping) {
    p.group = groupList;
    p.order = orderList;
    p.having = newHaving;
  } else {
    // The rows are final (finished groups, if any): nothing is grouped or
    // filtered on reading them.
    p.group = nullptr;
    p.having = nullptr;
    p.order = nullptr;
  }
  p.captures.clear();
  p.groupValues.clear();
  return table;
}

int Cursor::nextSortedRow() {
  SortTable &s = *plan_->sorted;
  if (s.next >= s.size()) return 1;
  std::memcpy(_GetTabBuff(plan_->tables[0]), s.row(s.next++), s.rowBytes());
  ++nreads;
  return 0;
}

int32_t Cursor::originField(int32_t field) const {
  if (plan_ != nullptr)
    for (const auto &[column, source] : plan_->origins)
      if (column == field) return source;
  return field;
}

int Cursor::groupPreprocess() {
  Plan &p = *plan_;
  size_t groups = 0;
  for (Node *g = p.group; g != nullptr; g = g->cdr) ++groups;
  // Fields outside the aggregates that are not grouped read the group's
  // first row (the buffers already hold the next group's when the group
  // is delivered): they are captured with the group values.
  std::vector<Node *> captures;
  std::vector<Node *> work;
  for (Node *item = itemlist_; item != nullptr; item = item->cdr) work.push_back(item);
  if (p.having != nullptr) work.push_back(p.having);
  auto isGroupExpr = [&](Node *c) -> int {
    int k = 0;
    for (Node *g = p.group; g != nullptr; g = g->cdr, ++k)
      if (equal_car(c, g)) return k;
    return -1;
  };
  // Which cells become references: (cell, slot).
  std::vector<std::pair<Node *, size_t>> refs;
  std::vector<std::pair<Node *, bool>> stack;
  for (Node *w : work) stack.emplace_back(w, false);
  while (!stack.empty()) {
    auto [c, inAggregate] = stack.back();
    stack.pop_back();
    const int k = isGroupExpr(c);
    if (k >= 0) {
      refs.emplace_back(c, static_cast<size_t>(k));
      continue;
    }
    if (c->vtype == N_HANDLE && !inAggregate) {
      size_t slot = captures.size();
      for (size_t i = 0; i < captures.size(); ++i)
        if (equal_car(captures[i], c)) slot = i;
      if (slot == captures.size()) captures.push_back(c);
      refs.emplace_back(c, groups + slot);
      continue;
    }
    if (c->vtype != N_LIST || c->car.listval == nullptr) continue;
    Node *oper = c->car.listval;
    const bool aggregate = oper->vtype == N_OPER && isAggregateOp(oper->car.ival);
    int32_t n = oper->vtype == N_OPER ? operandCount(oper->car.ival) : INT32_MAX;
    for (Node *e = oper->vtype == N_OPER ? oper->cdr : oper; e != nullptr && n > 0; e = e->cdr, --n)
      stack.emplace_back(e, inAggregate || aggregate);
  }
  p.groupValues.assign(groups + captures.size(), Value());
  p.captures.clear();
  for (Node *c : captures) p.captures.push_back(p.owned.emplace_back(node_copy(c)));
  // The group values get their types before anything refers to them.
  size_t k = 0;
  for (Node *g = p.group; g != nullptr; g = g->cdr, ++k) p.groupValues[k] = Expression(g).pre_eval(false, 0);
  for (size_t i = 0; i < p.captures.size(); ++i) p.groupValues[groups + i] = Expression(p.captures[i]).pre_eval(false, 0);
  for (auto &[cell, slot] : refs) {
    Node *kept = holdsSublist(cell->vtype) ? cell->car.listval : nullptr;
    cell->setValueRef(&p.groupValues[slot]);
    if (kept != nullptr) list_free(kept);
  }
  return 0;
}
