// SELECT over one table: resolution of the FROM list, the select list and
// the WHERE condition (once, in place), the column descriptions, the read
// right, then a Cursor per run whose rows sendRow packs by value type.
//
// Clause list: [distinct] [what] [from] [where] [group] [having] [order]
// [output]; the output list is absent for a sub-query. Clauses this engine
// does not serve yet (more than one table, OUTER, sub-queries, DISTINCT,
// GROUP BY, HAVING, ORDER BY) are refused with "ER_UNS_OPER"
// before any record is read.
#include <cstring>
#include <utility>
#include <vector>

#include "basic/cproc.h"
#include "dbm/dbfield.h"
#include "dbm/obfield.h"
#include "dbm/dbm.h"
#include "dbm/dbrecords.h"
#include "engine/cursor.h"
#include "engine/environ.h"
#include "engine/errmsg.h"
#include "engine/expression.h"
#include "engine/list.h"
#include "engine/rowheader.h"
#include "engine/statement.h"
#include "engine/value.h"
#include "itypes/date.h"
#include "itypes/num.h"
#include "itypes/time.h"
#include "lib/shadowconn.h"

namespace {

// The read right of a table (bit 3 of the caller's privileges).
constexpr uint16_t TABLE_READ_RIGHT = 8;

enum Clause : int32_t { DISTINCT = 0, WHAT, FROM, WHERE, GROUP, HAVING, ORDER, OUTPUT };

Node *clauseCell(Node *args, int32_t n) {
  Node *c = args;
  for (int32_t i = 0; i < n && c != nullptr; ++i) c = c->cdr;
  return c;
}

Node *clause(Node *args, int32_t n) {
  Node *c = clauseCell(args, n);
  return c != nullptr && c->vtype == N_LIST ? c->car.listval : nullptr;
}

// True when the list holds a statement cell (a sub-query) at any depth.
bool holdsSubquery(const Node *l) {
  for (const Node *c = l; c != nullptr; c = c->cdr) {
    if (c->vtype == N_STMT) return true;
    if (holdsSublist(c->vtype) && holdsSubquery(c->car.listval)) return true;
  }
  return false;
}

const char *orEmpty(const char *t) { return t != nullptr ? t : ""; }

}  // namespace

StSelect::~StSelect() {
  delete cursor_;
  // Once resolved, the items are the clause list's select list.
  if (!resolved_) list_free(items_);
}

void StSelect::mark() {
  Statement::mark();
  Node::mm().mark_list(items_);
  if (cursor_ != nullptr) cursor_->mark();
}

int StSelect::resolveFrom(Environ &env) {
  Node *from = clause(args_, FROM);
  if (from == nullptr || from->cdr != nullptr) return RunMsg("ER_UNS_OPER");
  Node *element = from->vtype == N_LIST ? from->car.listval : nullptr;
  // [table reference] only: an alias or OUTER waits for the joins. A run
  // after a failed resolution finds the table cell of the first.
  if (element == nullptr || (element->vtype != N_TABLE && element->vtype != N_PAIR) || element->cdr != nullptr)
    return RunMsg("ER_UNS_OPER");
  int32_t table = element->vtype == N_PAIR ? element->car.ival : ListToTab(element, env);
  if (table < 0) return -1;
  if ((table & 0xff0000) == 0) table |= CurrentSchema();
  const s_table *tp = _GetTabPtr(table);
  if (tp == nullptr || tp->d.len == 0)
    return RunMsg("ER_TAB_NOTF", element->vtype == N_TABLE ? orEmpty(element->car.listval->cdr->car.text) : "");
  if ((TabUserPrivg(table) & TABLE_READ_RIGHT) == 0) {
    const char *owner = UserName(tp->schema->owner);
    return RunMsg("ER_NO_PERM", "SELECT", toCharPtr(tp->schema->name), toCharPtr(tp->name), orEmpty(owner));
  }
  if (element->vtype == N_PAIR) return 0;
  // The element's first cell becomes the table cell.
  list_free(element->car.listval);
  element->vtype = N_PAIR;
  element->car.ival = table & 0xffff00;
  return 0;
}

int StSelect::describe(Node *item, const char *heading, int *aggregated, int32_t position) {
  if (item->vtype == N_HANDLE) {
    if (*aggregated == 1) return RunMsg("ER_FIELD_ONE_ROW");
    *aggregated = 0;
    const int32_t f = item->car.ival;
    const int16_t type = static_cast<int16_t>(GetFldType(f));
    if (type == VT_OBJECT || type == VT_BINARY) return RunMsg("ER_UNS_OPER");
    const int32_t decimals = type == VT_NUM || type == VT_FLOAT ? GetFldNDec(f) : -1;
    const s_field *fp = _GetFldPtr(f);
    const char *name = heading != nullptr ? heading : GetFldName(f);
    if (rowHeader_->addColumn(type, GetFldLen(f), decimals, String(orEmpty(name)), LenDspFld(f),
                              fp != nullptr ? fp->attrib : -1) < 0)
      return RunMsg("ER_UNS_OPER");
    return 0;
  }
  Expression e(item);
  const int before = *aggregated;
  int level = item->vtype == N_VALUE ? before : -1;
  const int length = e.resolve(nullptr, &level);
  if (length == -1) return -1;
  // A constant leaves the list's level as it is; an expression of another
  // level than the items before it mixes rows with the one aggregated row.
  if (length == -2 || (item->vtype != N_VALUE && before != -1 && level != before))
    return RunMsg("ER_DIFF_LEVEL_EXPR", position);
  if (length < 0) return RunMsg("ER_MANY_GROUP", position);
  if (item->vtype != N_VALUE) *aggregated = level;
  const Value v = e.pre_eval(false, 0);
  if (v.type() == VT_OBJECT || v.type() == VT_BINARY) return RunMsg("ER_UNS_OPER");
  const char *name = heading != nullptr ? heading : (item->vtype == N_VALUE ? "" : "(expr)");
  if (rowHeader_->addColumn(v.type(), v.width(), v.decimals(), String(name), length, -1) < 0)
    return RunMsg("ER_UNS_OPER");
  return 0;
}

int StSelect::resolveWhat(Environ &env) {
  Node *from = clause(args_, FROM);
  Node *items = nullptr;
  bool fieldSeen = false;
  int aggregated = -1;
  int32_t position = 0;
  for (Node *c = clause(args_, WHAT); c != nullptr; c = c->cdr) {
    ++position;
    const char *heading = nullptr;
    if (c->cdr != nullptr && c->cdr->vtype == N_TEXT) heading = c->cdr->car.text;
    if (holdsSublist(c->vtype) && holdsSubquery(c->car.listval)) {
      list_free(items);
      return RunMsg("ER_UNS_OPER");
    }
    Node *resolved = nullptr;
    if (c->vtype == N_FIELD && c->car.listval->cdr->cdr->car.text == nullptr) {
      // table.* or *: every field of the table.
      resolved = expandAllFlds(from);
    } else {
      resolved = node_copy(c);
      if (mapFldNames(resolved, from, env) < 0) {
        list_free(resolved);
        list_free(items);
        return -1;
      }
    }
    for (Node *r = resolved; r != nullptr; r = r->cdr) {
      if (describe(r, r == resolved ? heading : nullptr, &aggregated, position) < 0) {
        list_free(resolved);
        list_free(items);
        return -1;
      }
      if (r->vtype != N_VALUE) fieldSeen = true;
    }
    items = append(items, resolved);
    // The heading cell that follows an expression (never a "*").
    if (c->cdr != nullptr && c->cdr->vtype == N_TEXT) c = c->cdr;
  }
  // A list of constants only gives no query.
  if (!fieldSeen) {
    list_free(items);
    return RunMsg("ER_CONST_ONLY");
  }
  items_ = items;
  oneRow_ = aggregated == 1;
  return 0;
}

int StSelect::resolveOrder(Environ &env) {
  if (oneRow_) return RunMsg("ER_ORDER_ONE_ROW");
  Node *from = clause(args_, FROM);
  // The items: [expression, direction (1 descending)], each a field.
  for (Node *c = clause(args_, ORDER); c != nullptr; c = c->cdr) {
    Node *item = c->vtype == N_LIST ? c->car.listval : nullptr;
    if (item == nullptr || item->cdr == nullptr || item->cdr->vtype != N_INT) return RunMsg("ER_UNS_OPER");
    if (holdsSublist(item->vtype) && holdsSubquery(item->car.listval)) return RunMsg("ER_UNS_OPER");
    Node *rest = item->cdr;
    item->cdr = nullptr;
    const int rc = mapFldNames(item, from, env);
    item->cdr = rest;
    if (rc < 0) return -1;
    // An expression needs the temporary tables, which are not built yet.
    if (item->vtype != N_HANDLE) return RunMsg("ER_UNS_OPER");
  }
  // The index that yields the order, or the temporary index or table, is
  // the Cursor's choice.
  return 0;
}

int StSelect::resolve(Environ &env) {
  const Node *distinct = clauseCell(args_, DISTINCT);
  if (distinct == nullptr || distinct->vtype != N_INT || distinct->car.ival != 0 ||
      clause(args_, GROUP) != nullptr || clause(args_, HAVING) != nullptr)
    return RunMsg("ER_UNS_OPER");
  Node *whereCell = clauseCell(args_, WHERE);
  if (whereCell == nullptr || whereCell->vtype != N_LIST) return RunMsg("ER_UNS_OPER");
  if (holdsSubquery(whereCell->car.listval)) return RunMsg("ER_UNS_OPER");
  // A run after a failed resolution describes the columns afresh.
  delete rowHeader_;
  rowHeader_ = new RowHeader();
  if (Node *output = clause(args_, OUTPUT); output != nullptr && rowHeader_->initOutput(output) < 0)
    return RunMsg("ER_UNS_OPER");
  if (resolveFrom(env) < 0) return -1;
  Node *from = clause(args_, FROM);
  if (whereCell->car.listval != nullptr) {
    if (mapFldNames(whereCell->car.listval, from, env) < 0) return -1;
    int aggregated = -1;
    if (Expression(whereCell).resolve(nullptr, &aggregated) == -1) return -1;
    if (Expression(whereCell).pre_eval(false, 0).type() != VT_BOOL) return RunMsg("ER_UNS_OPER");
  }
  if (resolveWhat(env) < 0) return -1;
  if (clause(args_, ORDER) != nullptr && resolveOrder(env) < 0) return -1;
  // The Cursor reads the resolved select list from the clause list.
  Node *what = clauseCell(args_, WHAT);
  list_free(what->car.listval);
  what->car.listval = items_;
  resolved_ = true;
  return 0;
}

int StSelect::run(int phase, Environ &env) {
  if (phase == 1) return 0;
  if (!resolved_ && resolve(env) < 0) return -1;
  if (cursor_ == nullptr) {
    cursor_ = new Cursor(clauseCell(args_, WHAT), env, String());
    cursor_->onerow() = oneRow_;
  }
  if (cursor_->open(referencedFields) < 0) {
    cursor_->close();
    return -1;
  }
  return 0;
}

int StSelect::nextRow() { return cursor_ != nullptr ? cursor_->fetchNext() : 1; }

int32_t StSelect::table() const {
  const Node *from = clause(args_, FROM);
  const Node *element = from != nullptr && from->vtype == N_LIST ? from->car.listval : nullptr;
  return element != nullptr && element->vtype == N_PAIR ? element->car.ival : -1;
}

void StSelect::closeCursor() {
  if (cursor_ != nullptr) cursor_->close();
}

int StSelect::sendRow(ShadowConnection *connection) {
  if (cursor_ == nullptr) return 0;
  const int r = cursor_->fetchNext();
  if (r == 1) return 0;
  if (r != 0) return -1;
  for (Node *item = items_; item != nullptr; item = item->cdr) {
    const Value v = Expression(item).eval(0);
    switch (v.type()) {
      case VT_NUM:
      case VT_FLOAT: *connection << v.num(); break;
      case VT_CHAR: *connection << String(v.text()); break;
      case VT_DATE: *connection << Date(v.date()); break;
      case VT_TIME: *connection << Time(v.time()); break;
      case VT_BOOL: *connection << static_cast<int32_t>(v.isNull() ? INT32_MIN : v.boolean()); break;
      case VT_INT: *connection << v.integer(); break;
      default: return -1;
    }
  }
  return 1;
}
