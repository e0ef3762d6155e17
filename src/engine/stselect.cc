// SELECT: resolution of the clause list (once, in place), the column
// descriptions, the read rights, then a Cursor per run whose rows sendRow
// packs by value type.
//
// Clause list: [distinct] [what] [from] [where] [group] [having] [order]
// [output]; the output list is absent for a sub-query and a row source.
// Resolution turns the FROM elements into table cells (aliases registered,
// the alias cell removed, an OUTER mark kept as the element's last cell),
// DISTINCT into a group list, names into field cells, the select list
// into its resolved items (headings removed), and the sub-queries of
// WHERE into joins (IN, correlated EXISTS, = ANY) or constants (scalar,
// uncorrelated EXISTS, ALL/ANY) that every run computes afresh. Every
// statement a resolved query names stays alive with it (subqueries_), and
// so do the aliases of the merged tables.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "basic/cproc.h"
#include "dbm/dbfield.h"
#include "dbm/dbm.h"
#include "ob3cpp/obfield.h"
#include "engine/aliastab.h"
#include "engine/cursor.h"
#include "engine/environ.h"
#include "engine/errmsg.h"
#include "engine/expression.h"
#include "engine/list.h"
#include "engine/opername.h"
#include "engine/printlist.h"
#include "engine/rowheader.h"
#include "engine/rowpack.h"
#include "engine/statement.h"
#include "engine/tableaccess.h"
#include "engine/value.h"
#include "itypes/date.h"
#include "itypes/num.h"
#include "itypes/objectid.h"
#include "itypes/time.h"
#include "lib/binaryobj.h"
#include "lib/shadow.h"
#include "lib/shadowconn.h"
#include "streams/fdfile.h"

namespace {

// The read right of a table (bit 3 of the caller's privileges).
constexpr uint16_t TABLE_READ_RIGHT = 8;
// The tables one query may read, after its sub-queries are merged: the
// Cursor plans at most this many.
constexpr int32_t MAX_TABLES = 16;

enum Clause : int32_t { DISTINCT = 0, WHAT, FROM, WHERE, GROUP, HAVING, ORDER, OUTPUT };

const char *const selectPart[] = {"what  ", "from  ", "where ", "group ", "having", "order ", "output"};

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

bool isAggregate(int32_t op) {
  return op == OP_SUM || op == OP_AVG || op == OP_COUNT || op == OP_MIN || op == OP_MAX;
}

// True when the cell is, or holds, an aggregate.
bool holdsAggregate(const Node *cell) {
  if (cell == nullptr || cell->vtype != N_LIST) return false;
  const Node *l = cell->car.listval;
  if (l != nullptr && l->vtype == N_OPER && isAggregate(l->car.ival)) return true;
  for (const Node *c = l; c != nullptr; c = c->cdr)
    if (holdsAggregate(c)) return true;
  return false;
}

int32_t operOf(const Node *cell) {
  if (cell == nullptr || cell->vtype != N_LIST || cell->car.listval == nullptr) return 0;
  const Node *op = cell->car.listval;
  return op->vtype == N_OPER ? op->car.ival : 0;
}

// True when a predicate of the condition makes the query DISTINCT (the
// grammar's implied distinct): IN and EXISTS with a sub-query, = ANY.
bool impliesDistinct(const Node *cell) {
  const int32_t op = operOf(cell);
  if (op == OP_INTBL || op == OP_NOT_INTBL || op == OP_EXISTS || op == OP_NOT_EXISTS) return true;
  if (op == OP_ALLANY || op == OP_NOT_ALLANY) {
    const Node *cmp = nth(cell->car.listval, 2);
    const Node *q = nth(cell->car.listval, 3);
    if (cmp != nullptr && cmp->car.ival == OP_EQ && q != nullptr && q->car.ival != 0) return true;
  }
  if (op == OP_AND || op == OP_OR) {
    for (const Node *c = cell->car.listval->cdr; c != nullptr; c = c->cdr)
      if (impliesDistinct(c)) return true;
  }
  return false;
}

const char *orEmpty(const char *t) { return t != nullptr ? t : ""; }

StSelect *selectOf(const Node *cell) {
  return cell != nullptr && cell->vtype == N_STMT ? dynamic_cast<StSelect *>(cell->car.statement) : nullptr;
}

// The table handle of a resolved FROM element, -1 for another shape.
int32_t elementTable(const Node *element) {
  const Node *first = element != nullptr && element->vtype == N_LIST ? element->car.listval : nullptr;
  return first != nullptr && first->vtype == N_PAIR ? first->car.ival : -1;
}

// [oper, a, b] as one condition cell; takes a and b (single cells).
Node *operation(int32_t op, Node *a, Node *b) {
  Node *head = list(cell::Oper{op});
  head->cdr = a;
  a->cdr = b;
  b->cdr = nullptr;
  return list(cell::Sub{head});
}

// An item that the grouping does not group becomes MAX(item) in place: a
// value of its own group (when a group is delivered the record buffers
// hold the next group's first row). The new cell takes the item's place.
Node *ownGroupValue(Node **itemLink) {
  Node *item = *itemLink;
  Node *max = list(cell::Oper{OP_MAX});
  Node *wrapped = list(cell::Sub{max});
  wrapped->cdr = item->cdr;
  item->cdr = nullptr;
  max->cdr = item;
  *itemLink = wrapped;
  return wrapped;
}

Node *intConstant(int32_t v) {
  Value value;
  value.setInt(v);
  return list(cell::Val{&value});
}

Node *emptyConstant() {
  Value value;
  return list(cell::Val{&value});
}

// An item of GROUP BY or ORDER BY (DISTINCT groups too) must have an order:
// object and binary values have none. 0, or -1 with "ER_ORDER_TYPE".
int orderable(Node *item) {
  const int16_t type = Expression(item).pre_eval(false, 0).type();
  if (type == VT_OBJECT || type == VT_BINARY) return RunMsg("ER_ORDER_TYPE", TypeName(type));
  return 0;
}

}  // namespace

// A constant that resolution made of a sub-query, computed again by every
// run of the query: what the sub-query's first row gives.
struct StSelect::SubConstant {
  enum Kind { EXISTS, SCALAR, EXTREMES, MERGED } kind;
  StSelect *sub;
  // The value cells that take the row's items, in item order (EXISTS: the
  // one cell that takes 1 for a row and 0 for none).
  Node *value[2];
  // ALL: the cell that takes 1 when the sub-query gave no non-null value
  // (ALL over nothing is true); null for the other forms.
  Node *empty;
};

StSelect::StSelect(Node *args, StSelect *parent)
    : OutputStatement(args), parent_(parent), aliases_(new AliasTab(MAX_TABLES)),
      constants_(new std::vector<SubConstant>()) {}

StSelect::~StSelect() {
  // The cursors first (they read through the aliases), then the sub-queries
  // whose tables this query reads, then the aliases.
  delete cursor_;
  cursor_ = nullptr;
  delete constants_;
  list_free(subqueries_);
  list_free(countItems_);
  delete aliases_;
}

void StSelect::mark() {
  Statement::mark();
  Node::mm().mark_list(subqueries_);
  Node::mm().mark_list(countItems_);
  if (cursor_ != nullptr) cursor_->mark();
}

void StSelect::print() const {
  std::fprintf(stderr, "( %s\n", nameOf());
  const Node *distinct = clauseCell(args_, DISTINCT);
  std::fprintf(stderr, "\t<modif >    %s\n", distinct != nullptr && distinct->car.ival != 0 ? "distinct" : "all");
  for (int32_t n = WHAT; n <= OUTPUT; ++n) {
    const Node *c = clauseCell(args_, n);
    if (c == nullptr) break;
    std::fprintf(stderr, "\t<%s>    ", selectPart[n - WHAT]);
    std::fflush(stderr);
    if (c->vtype == N_LIST) PrintList(c->car.listval);
    else std::fprintf(stderr, "%d\n", c->car.ival);
  }
  std::fprintf(stderr, " )\n");
  std::fflush(stderr);
}

int32_t StSelect::mapTabName(const char *schema, const char *table, Environ &env) {
  if (schema == nullptr && table != nullptr) {
    for (StSelect *s = this; s != nullptr; s = s->parent_) {
      const int32_t alias = s->aliases_->find(String(table));
      if (alias >= 0) return alias;
    }
  }
  const int32_t t = Statement::mapTabName(schema, table, env);
  if (t < 0) return -1;
  // A table that a sub-query shares with its outer query names the
  // sub-query's private copy inside it.
  for (StSelect *s = this; s != nullptr; s = s->parent_)
    for (const auto &copy : s->ownCopies_)
      if ((copy.first & 0xffff00) == (t & 0xffff00)) return copy.second;
  return t;
}

int StSelect::replaceFrom(Environ &env) {
  for (Node *e = clause(args_, FROM); e != nullptr; e = e->cdr) {
    Node *element = e->vtype == N_LIST ? e->car.listval : nullptr;
    if (element == nullptr) return RunMsg("ER_UNS_OPER");
    if (element->vtype == N_PAIR) continue;  // resolved already
    if (element->vtype != N_TABLE) return RunMsg("ER_UNS_OPER");
    int32_t table = ListToTab(element, env);
    if (table < 0) return -1;
    if ((table & 0xff0000) == 0) table |= CurrentSchema();
    table &= 0xffff00;
    const std::optional<TableInfo> tp = tableInfo(table);
    const char *name = orEmpty(element->car.listval->cdr->car.text);
    if (!tp || tp->recordLength == 0) return RunMsg("ER_TAB_NOTF", name);
    if ((TabUserPrivg(table) & TABLE_READ_RIGHT) == 0) {
      const char *owner = UserName(tp->owner);
      return RunMsg("ER_NO_PERM", "SELECT", toCharPtr(tp->schemaName), toCharPtr(tp->name), orEmpty(owner));
    }
    Node *alias = element->cdr;
    if (alias != nullptr && alias->vtype == N_TEXT) {
      if (alias->car.text != nullptr && std::strcmp(alias->car.text, name) != 0) {
        const int32_t a = aliases_->add(table, String(alias->car.text));
        if (a < 0) return -1;
        table = a & 0xffff00;
      }
      element->cdr = alias->cdr;
      alias->cdr = nullptr;
      list_free(alias);
    }
    // The element's first cell becomes the table cell.
    list_free(element->car.listval);
    element->vtype = N_PAIR;
    element->car.ival = table;
  }
  return 0;
}

int StSelect::handleDistinct(Environ &env) {
  Node *distinct = clauseCell(args_, DISTINCT);
  if (distinct == nullptr || distinct->vtype != N_INT || distinct->car.ival == 0) return 0;
  if (replaceFrom(env) < 0) return -1;
  Node *from = clause(args_, FROM);
  // The grouping stays as written when the select list aggregates.
  for (Node *c = clause(args_, WHAT); c != nullptr; c = c->cdr)
    if (holdsAggregate(c)) return 0;
  // The select items, resolved, as group expressions (constants group
  // nothing); a sub-query among them is refused by the select list.
  Node *items = nullptr;
  for (Node *c = clause(args_, WHAT); c != nullptr; c = c->cdr) {
    if (c->vtype == N_TEXT || c->vtype == N_VALUE || c->vtype == N_OPER || c->vtype == N_STMT) continue;
    if (c->vtype == N_LIST && holdsSubquery(c->car.listval)) continue;
    Node *resolved = nullptr;
    if (resolveItem(c, from, env, &resolved) < 0) {
      list_free(items);
      return -1;
    }
    items = append(items, resolved);
  }
  Node *groupCell = clauseCell(args_, GROUP);
  if (groupCell->car.listval == nullptr) {
    groupCell->car.listval = items;
    return 0;
  }
  // A written GROUP BY is never replaced. Written DISTINCT over it removes
  // duplicate rows only when every group expression is a select item.
  if (!impliesDistinct(clauseCell(args_, WHERE))) {
    if (mapFldNames(groupCell->car.listval, from, env) < 0) {
      list_free(items);
      return -1;
    }
    for (Node *g = groupCell->car.listval; g != nullptr; g = g->cdr) {
      bool found = false;
      for (Node *i = items; i != nullptr && !found; i = i->cdr) found = equal_car(g, i);
      if (!found) {
        list_free(items);
        return RunMsg("ER_UNS_OPER");
      }
    }
  }
  list_free(items);
  return 0;
}

int StSelect::resolveItem(Node *item, Node *from, Environ &env, Node **resolved) {
  *resolved = nullptr;
  if (item->vtype != N_FIELD || item->car.listval->cdr->cdr->car.text != nullptr) {
    Node *copy = node_copy(item);
    if (mapFldNames(copy, from, env) < 0) {
      list_free(copy);
      return -1;
    }
    *resolved = copy;
    return 0;
  }
  // table.* or *: the fields of that table or of every FROM table.
  const Node *names = item->car.listval;
  if (names->cdr->car.text == nullptr) {
    // A merged sub-query's own tables only, not those of the query it is
    // merged into.
    int32_t n = 0;
    for (const Node *e = from; e != nullptr && (ownFrom_ < 0 || n < ownFrom_); e = e->cdr, ++n)
      if (elementTable(e) >= 0) *resolved = append(*resolved, expandFlds(elementTable(e)));
    return 0;
  }
  const int32_t t = mapTabName(names->car.text, names->cdr->car.text, env);
  if (t < 0) return -1;
  bool inFrom = false;
  for (const Node *e = from; e != nullptr && !inFrom; e = e->cdr) inFrom = elementTable(e) == (t & 0xffff00);
  if (!inFrom) return RunMsg("ER_TAB_NOTP", names->cdr->car.text);
  *resolved = expandFlds(t & 0xffff00);
  return 0;
}

int StSelect::describe(Node **itemLink, const char *heading, int *aggregated, int32_t position, Environ &env) {
  Node *item = *itemLink;
  Node *group = clause(args_, GROUP);
  if (item->vtype == N_HANDLE) {
    if (*aggregated == 1) return RunMsg("ER_FIELD_ONE_ROW");
    *aggregated = 0;
    const int32_t f = item->car.ival;
    const char *name = GetFldName(f);
    const int16_t type = static_cast<int16_t>(GetFldType(f));
    if (group != nullptr) {
      bool grouped = false;
      for (Node *g = group; g != nullptr && !grouped; g = g->cdr) grouped = g->vtype == N_HANDLE && g->car.ival == f;
      if (!grouped) {
        WarnMsg("W_FLD_NO_GROUP", orEmpty(name));
        if (env.warnings()) return -1;
        int level = -1;
        if (Expression(ownGroupValue(itemLink)).resolve(group, &level) < 0) return -1;
      }
    }
    if (!describes_) return 0;
    const int32_t decimals = type == VT_NUM || type == VT_FLOAT ? GetFldNDec(f) : -1;
    const std::optional<FieldInfo> fp = fieldInfo(f);
    if (rowHeader_->addColumn(type, GetFldLen(f), decimals, String(heading != nullptr ? heading : orEmpty(name)),
                              LenDspFld(f), fp ? fp->attrib : -1) < 0)
      return RunMsg("ER_UNS_OPER");
    return 0;
  }
  if (item->vtype == N_VALUE) {
    // A constant: its type; width and length of its text (8 a date, 5 a
    // time, 10 an int); the list's level unchanged.
    Value v = Expression(item).pre_eval(true, 0);
    if (v.type() == VT_UNSET) return -1;
    int32_t width = 0;
    switch (v.type()) {
      case VT_DATE: width = 8; break;
      case VT_TIME: width = 5; break;
      case VT_INT: width = 10; break;
      default: {
        char text[512];
        v.toStr(text, sizeof text);
        width = static_cast<int32_t>(std::strlen(text));
      }
    }
    const int32_t decimals = v.type() == VT_NUM || v.type() == VT_FLOAT ? v.decimals() : -1;
    if (describes_ && rowHeader_->addColumn(v.type(), width, decimals, String(heading != nullptr ? heading : ""),
                                            width, -1) < 0)
      return RunMsg("ER_UNS_OPER");
    return 0;
  }
  Expression e(item);
  int level = *aggregated;
  int length = e.resolve(group, &level);
  if (length == -1) return -1;
  if (length == -2 && group == nullptr) return RunMsg("ER_DIFF_LEVEL_EXPR", position);
  if (length == -3) return RunMsg("ER_MANY_GROUP", position);
  if (length == -2) {
    WarnMsg("W_EXPR_GROUP", position);
    if (env.warnings()) return -1;
    item = ownGroupValue(itemLink);
    level = *aggregated;
    length = Expression(item).resolve(group, &level);
    if (length < 0) return -1;
  }
  if (*aggregated != -1 && level != *aggregated) return RunMsg("ER_DIFF_LEVEL_EXPR", position);
  *aggregated = level;
  const Value v = Expression(item).pre_eval(false, 0);
  if (v.type() == VT_OBJECT || v.type() == VT_BINARY) return RunMsg("ER_UNS_OPER");
  if (describes_ &&
      rowHeader_->addColumn(v.type(), v.width(), v.decimals(), String(heading != nullptr ? heading : "(expr)"),
                            length, -1) < 0)
    return RunMsg("ER_UNS_OPER");
  return 0;
}

int StSelect::replaceWhat(Environ &env) {
  Node *from = clause(args_, FROM);
  Node *items = nullptr;
  int aggregated = -1;
  int32_t position = 0;
  for (Node *c = clause(args_, WHAT); c != nullptr; c = c->cdr) {
    if (c->vtype == N_TEXT) continue;  // a heading without its item
    ++position;
    const char *heading = c->cdr != nullptr && c->cdr->vtype == N_TEXT ? c->cdr->car.text : nullptr;
    // A sub-query in the select list is evaluated nowhere.
    if (c->vtype == N_OPER || c->vtype == N_STMT || (holdsSublist(c->vtype) && holdsSubquery(c->car.listval))) {
      list_free(items);
      return RunMsg("ER_UNS_OPER"), -2;
    }
    Node *resolved = nullptr;
    if (resolveItem(c, from, env, &resolved) < 0) {
      list_free(items);
      return -2;
    }
    for (Node **r = &resolved; *r != nullptr; r = &(*r)->cdr) {
      if (describe(r, r == &resolved ? heading : nullptr, &aggregated, position, env) < 0) {
        list_free(resolved);
        list_free(items);
        return -2;
      }
    }
    items = append(items, resolved);
    if (heading != nullptr || (c->cdr != nullptr && c->cdr->vtype == N_TEXT)) c = c->cdr;
  }
  // The resolved list replaces the parsed one.
  Node *what = clauseCell(args_, WHAT);
  list_free(what->car.listval);
  what->car.listval = items;
  return aggregated;
}

int StSelect::replaceQuery(Environ &env) {
  if (replaceFrom(env) < 0) return -2;
  Node *from = clause(args_, FROM);
  Node *whereCell = clauseCell(args_, WHERE);
  if (whereCell == nullptr || whereCell->vtype != N_LIST) return RunMsg("ER_UNS_OPER"), -2;
  if (whereCell->car.listval != nullptr) {
    if (mapFldNames(whereCell->car.listval, from, env) < 0) return -2;
    // A condition with sub-queries is typed once they are flattened.
    int aggregated = -1;
    if (!holdsSubquery(whereCell->car.listval) && Expression(whereCell).resolve(nullptr, &aggregated) == -1)
      return -2;
  }
  Node *group = clause(args_, GROUP);
  if (group != nullptr) {
    if (holdsSubquery(group)) return RunMsg("ER_UNS_OPER"), -2;
    if (mapFldNames(group, from, env) < 0) return -2;
    for (Node *g = group; g != nullptr; g = g->cdr) {
      Node *rest = g->cdr;
      g->cdr = nullptr;
      int aggregated = -1;
      int r = Expression(g).resolve(nullptr, &aggregated);
      if (r >= 0) r = orderable(g);
      g->cdr = rest;
      if (r == -1 || r == -2) return -2;
    }
  }
  Node *havingCell = clauseCell(args_, HAVING);
  if (havingCell != nullptr && havingCell->vtype == N_LIST && havingCell->car.listval != nullptr) {
    if (group == nullptr) return RunMsg("ER_NOGROUP_HAVING"), -2;
    if (holdsSubquery(havingCell->car.listval)) return RunMsg("ER_UNS_OPER"), -2;
    if (mapFldNames(havingCell->car.listval, from, env) < 0) return -2;
    int aggregated = -1;
    const int r = Expression(havingCell).resolve(group, &aggregated);
    if (r == -3) return RunMsg("ER_EXPR_HAVING"), -2;
    if (r == -1) return -2;
  }
  const int flag = replaceWhat(env);
  if (flag < -1) return -2;
  for (Node *c = clause(args_, ORDER); c != nullptr; c = c->cdr) {
    if (flag == 1) return RunMsg("ER_ORDER_ONE_ROW"), -2;
    Node *item = c->vtype == N_LIST ? c->car.listval : nullptr;
    if (item == nullptr || item->cdr == nullptr || item->cdr->vtype != N_INT) return RunMsg("ER_UNS_OPER"), -2;
    if (item->vtype == N_OPER || (holdsSublist(item->vtype) && holdsSubquery(item->car.listval)))
      return RunMsg("ER_UNS_OPER"), -2;
    Node *rest = item->cdr;
    item->cdr = nullptr;
    int r = mapFldNames(item, from, env);
    int aggregated = -1;
    if (r == 0) r = Expression(item).resolve(group, &aggregated);
    if (r >= 0) r = orderable(item);
    item->cdr = rest;
    if (r == -3) return RunMsg("ER_EXPR_ORDER"), -2;
    if (r == -1) return -2;
  }
  return flag;
}

void StSelect::keep(Node *statementCell) {
  statementCell->cdr = subqueries_;
  subqueries_ = statementCell;
}

int StSelect::ownTables(StSelect &sub) {
  int32_t n = 0;
  for (Node *e = clause(sub.args_, FROM); e != nullptr; e = e->cdr) {
    const int32_t t = elementTable(e);
    bool shared = false;
    for (const Node *m = clause(args_, FROM); m != nullptr && !shared; m = m->cdr) shared = elementTable(m) == t;
    if (!shared) continue;
    // A name no table can have: the names of the sub-query map the
    // table's own name to the copy (mapTabName).
    const std::string name = "#" + std::to_string(++n);
    const int32_t copy = sub.aliases_->add(t, String(name.c_str()));
    if (copy < 0) return -1;
    sub.ownCopies_.emplace_back(t, copy & 0xffff00);
    e->car.listval->car.ival = copy & 0xffff00;
  }
  return 0;
}

int StSelect::mergeSubquery(StSelect &sub, Environ &env) {
  // Grouping means nothing in a join: the query's own DISTINCT removes
  // the duplicates.
  clauseCell(sub.args_, DISTINCT)->car.ival = 0;
  if (sub.replaceFrom(env) < 0 || ownTables(sub) < 0) return -1;
  Node *subFrom = clauseCell(sub.args_, FROM);
  Node *myFrom = clauseCell(args_, FROM);
  sub.ownFrom_ = count_nodes(subFrom->car.listval);
  subFrom->car.listval = append(subFrom->car.listval, myFrom->car.listval);
  myFrom->car.listval = nullptr;
  int flag = sub.replaceQuery(env);
  if (flag >= -1 && clause(sub.args_, WHERE) != nullptr && sub.flatQuery(clauseCell(sub.args_, WHERE), env) < 0)
    flag = -2;
  // The extended list is this query's from now on, whatever happened.
  myFrom->car.listval = subFrom->car.listval;
  subFrom->car.listval = nullptr;
  if (flag < -1) return -1;
  // Rows of a join cannot give the aggregates or groups of the sub-query.
  if (flag == 1 || clause(sub.args_, GROUP) != nullptr || clause(sub.args_, HAVING) != nullptr)
    return RunMsg("ER_UNS_OPER");
  sub.resolved_ = true;
  constants_->push_back(SubConstant{SubConstant::MERGED, &sub, {nullptr, nullptr}, nullptr});
  return 0;
}

int StSelect::flatScalars(Node *l, Environ &env) {
  for (Node *c = l; c != nullptr; c = c->cdr) {
    if (c->vtype == N_LIST) {
      if (flatScalars(c->car.listval, env) < 0) return -1;
      continue;
    }
    if (c->vtype != N_OPER || c->car.ival != OP_SCLSUBQ || c == l) continue;
    Node *stmt = c->cdr;
    StSelect *sub = selectOf(stmt);
    if (sub == nullptr) return RunMsg("ER_UNS_OPER");
    // The operator cell becomes the constant cell; the statement is kept.
    c->cdr = stmt->cdr;
    keep(stmt);
    Value none;
    c->vtype = N_VALUE;
    c->car.value = new Value(none);
    if (sub->resolve(env) < 0) return -1;
    constants_->push_back(SubConstant{SubConstant::SCALAR, sub, {c, nullptr}, nullptr});
  }
  return 0;
}

int StSelect::flatPredicate(Node *cell, Environ &env) {
  Node *l = cell->car.listval;
  if (flatScalars(l, env) < 0) return -1;
  const int32_t op = l->car.ival;
  if (op == OP_NOT_INTBL || op == OP_NOT_EXISTS) return RunMsg("ER_UNS_OPER");
  if (op == OP_INTBL || op == OP_EXISTS) {
    Node *x = op == OP_INTBL ? l->cdr : nullptr;
    Node *stmt = op == OP_INTBL ? (x != nullptr ? x->cdr : nullptr) : l->cdr;
    StSelect *sub = selectOf(stmt);
    if (sub == nullptr || (x != nullptr && x->vtype == N_STMT)) return RunMsg("ER_UNS_OPER");
    if (op == OP_EXISTS) {
      // Uncorrelated: its condition resolves against its own tables alone.
      clauseCell(sub->args_, DISTINCT)->car.ival = 0;
      if (sub->replaceFrom(env) < 0) return -1;
      Node *where = clause(sub->args_, WHERE);
      bool correlated = false;
      if (where != nullptr) {
        const ErrorSlot saved = currentErrorSlot();
        Node *probe = list_copy(where);
        correlated = sub->mapFldNames(probe, clause(sub->args_, FROM), env) < 0;
        list_free(probe);
        currentErrorSlot() = saved;
      }
      if (!correlated) {
        if (sub->resolve(env) < 0) return -1;
        l->cdr = nullptr;
        keep(stmt);
        list_free(l);
        Node *found = intConstant(0);
        cell->car.listval = nullptr;
        Node *cond = operation(OP_EQ, intConstant(1), found);
        cell->car.listval = cond->car.listval;
        cond->car.listval = nullptr;
        list_free(cond);
        constants_->push_back(SubConstant{SubConstant::EXISTS, sub, {found, nullptr}, nullptr});
        return 0;
      }
    }
    if (mergeSubquery(*sub, env) < 0) return -1;
    Node *subWhere = clauseCell(sub->args_, WHERE);
    Node *cond = nullptr;
    if (op == OP_INTBL) {
      Node *items = clause(sub->args_, WHAT);
      if (count_nodes(items) != 1) return RunMsg("ER_INV_SUBQ", "INTBL");
      l->cdr = stmt->cdr;  // x leaves the predicate
      x->cdr = nullptr;
      stmt->cdr = nullptr;
      cond = operation(OP_EQ, x, node_copy(items));
      if (subWhere->car.listval != nullptr) {
        Node *w = list(cell::Sub{subWhere->car.listval});
        subWhere->car.listval = nullptr;
        cond = operation(OP_AND, cond, w);
      }
    } else {
      l->cdr = stmt->cdr;
      stmt->cdr = nullptr;
      cond = list(cell::Sub{subWhere->car.listval});
      subWhere->car.listval = nullptr;
    }
    keep(stmt);
    list_free(l);
    cell->car.listval = cond->car.listval;
    cond->car.listval = nullptr;
    list_free(cond);
    return 0;
  }
  if (op != OP_ALLANY && op != OP_NOT_ALLANY) return 0;
  // [ALLANY, x, comparison, quantifier (0 ALL), sub-query]: the pushed-down
  // NOT has already turned the comparison and the quantifier.
  Node *x = l->cdr;
  Node *cmp = x != nullptr ? x->cdr : nullptr;
  Node *q = cmp != nullptr ? cmp->cdr : nullptr;
  Node *stmt = q != nullptr ? q->cdr : nullptr;
  StSelect *sub = selectOf(stmt);
  if (sub == nullptr || cmp->vtype != N_OPER || q->vtype != N_INT) return RunMsg("ER_UNS_OPER");
  const int32_t comparison = cmp->car.ival;
  const bool all = q->car.ival == 0;
  if (comparison == OP_EQ && !all) {
    // = ANY is IN.
    l->car.ival = OP_INTBL;
    x->cdr = stmt;
    q->cdr = nullptr;
    list_free(cmp);
    return flatPredicate(cell, env);
  }
  if (comparison == OP_NE && all) return RunMsg("ER_UNS_OPER");  // NOT IN
  const bool ordering = comparison == OP_GT || comparison == OP_GE || comparison == OP_LT || comparison == OP_LE;
  if (!ordering && comparison != OP_EQ && comparison != OP_NE) return RunMsg("ER_UNS_OPER");
  clauseCell(sub->args_, DISTINCT)->car.ival = 0;
  if (sub->replaceQuery(env) < -1) return -1;
  Node *subWhere = clauseCell(sub->args_, WHERE);
  if (subWhere->car.listval != nullptr && sub->flatQuery(subWhere, env) < 0) return -1;
  Node *what = clauseCell(sub->args_, WHAT);
  if (count_nodes(what->car.listval) != 1) return RunMsg("ER_INV_SUBQ", "ALLANY");
  Node *item = what->car.listval;
  if (!ordering && item->vtype != N_HANDLE) return RunMsg("ER_UNS_OPER");
  // The item's extremes: ALL > compares with the largest, ANY > with the
  // smallest, and so on; = ALL and != ANY with both.
  const bool greater = comparison == OP_GT || comparison == OP_GE;
  Node *extremes = nullptr;
  if (ordering) {
    extremes = list(cell::Sub{list(cell::Oper{greater == all ? OP_MAX : OP_MIN})});
  } else {
    extremes = list(cell::Sub{list(cell::Oper{OP_MAX})}, cell::Sub{list(cell::Oper{OP_MIN})});
  }
  for (Node *e = extremes; e != nullptr; e = e->cdr) e->car.listval->cdr = node_copy(item);
  list_free(what->car.listval);
  what->car.listval = extremes;
  const int flag = sub->replaceWhat(env);
  if (flag < -1) return -1;
  if (flag != 1) return RunMsg("ER_UNS_OPER");
  sub->oneRow_ = true;
  if (sub->finishResolve(env) < 0) return -1;
  // The condition: x compared with the constants; ALL holds too when the
  // sub-query gives no non-null value.
  l->cdr = nullptr;
  x->cdr = nullptr;
  Node *values[2] = {emptyConstant(), ordering ? nullptr : emptyConstant()};
  Node *cond = nullptr;
  if (ordering) {
    cond = operation(comparison, x, values[0]);
  } else {
    Node *x2 = node_copy(x);
    cond = operation(comparison == OP_EQ ? OP_AND : OP_OR, operation(comparison, x, values[0]),
                     operation(comparison, x2, values[1]));
  }
  Node *empty = nullptr;
  if (all) {
    empty = intConstant(0);
    cond = operation(OP_OR, cond, operation(OP_EQ, intConstant(1), empty));
  }
  stmt->cdr = nullptr;
  q->cdr = nullptr;
  list_free(cmp);
  keep(stmt);
  list_free(l);
  cell->car.listval = cond->car.listval;
  cond->car.listval = nullptr;
  list_free(cond);
  constants_->push_back(SubConstant{SubConstant::EXTREMES, sub, {values[0], values[1]}, empty});
  return 0;
}

int StSelect::flatQuery(Node *cond, Environ &env) {
  if (cond == nullptr || cond->vtype != N_LIST || cond->car.listval == nullptr) return 0;
  const int32_t op = operOf(cond);
  if (op == OP_AND || op == OP_OR) {
    for (Node *c = cond->car.listval->cdr; c != nullptr; c = c->cdr)
      if (flatQuery(c, env) < 0) return -1;
    return 0;
  }
  return flatPredicate(cond, env);
}

int StSelect::computeConstants(Environ &env) {
  for (SubConstant &k : *constants_) {
    if (k.kind == SubConstant::MERGED) {
      if (k.sub->computeConstants(env) < 0) return -1;
      continue;
    }
    if (k.sub->run(2, env) < 0) return -1;
    const int r = k.sub->nextRow();
    int rc = 0;
    if (r == 2) {
      rc = -1;
    } else if (k.kind == SubConstant::EXISTS) {
      k.value[0]->car.value->setInt(r == 0 ? 1 : 0);
    } else if (r != 0) {
      rc = RunMsg("ER_SUBQ_NOROW");
    } else {
      Node *item = k.sub->items();
      for (int i = 0; i < 2 && k.value[i] != nullptr && item != nullptr; ++i, item = item->cdr) {
        const Value v = Expression(item).eval(0);
        if (v.type() == VT_UNSET) {
          rc = -1;
          break;
        }
        // The constant compares as the item's type, width and decimals.
        Value &constant = *k.value[i]->car.value;
        constant = v;
        const Value typed = Expression(item).pre_eval(false, 0);
        if (typed.type() == v.type()) {
          constant.setWidth(typed.width());
          constant.setDecimals(typed.decimals());
        }
        constant.setFlag(kScalarSubqueryFlag);
        if (k.empty != nullptr) k.empty->car.value->setInt(v.isNull() ? 1 : 0);
      }
    }
    k.sub->closeCursor();
    if (rc < 0) return -1;
  }
  return 0;
}

int StSelect::resolve(Environ &env) {
  Node *distinct = clauseCell(args_, DISTINCT);
  Node *whereCell = clauseCell(args_, WHERE);
  if (distinct == nullptr || distinct->vtype != N_INT || whereCell == nullptr || whereCell->vtype != N_LIST)
    return RunMsg("ER_UNS_OPER");
  // The row header of a query with an output list, described afresh.
  Node *output = clause(args_, OUTPUT);
  describes_ = output != nullptr;
  if (describes_) {
    delete rowHeader_;
    rowHeader_ = new RowHeader();
    if (rowHeader_->initOutput(output) < 0) return RunMsg("ER_UNS_OPER");
  }
  if (handleDistinct(env) < 0) return -1;
  const int flag = replaceQuery(env);
  if (flag < -1) return -1;
  if (flag == -1) return RunMsg("ER_CONST_ONLY");
  oneRow_ = flag == 1;
  if (flatQuery(whereCell, env) < 0) return -1;
  return finishResolve(env);
}

int StSelect::finishResolve(Environ &env) {
  Node *whereCell = clauseCell(args_, WHERE);
  if (holdsSubquery(whereCell->car.listval)) return RunMsg("ER_UNS_OPER");
  if (count_nodes(clause(args_, FROM)) > MAX_TABLES) return RunMsg("ER_TMANY_TABLES", MAX_TABLES);
  // The constants first: the condition is typed with their values.
  if (computeConstants(env) < 0) return -1;
  if (whereCell->car.listval != nullptr) {
    const Value v = Expression(whereCell).pre_eval(true, 0);
    if (v.type() == VT_UNSET) return -1;
    if (v.type() != VT_BOOL) return RunMsg("ER_UNS_OPER");
  }
  resolved_ = true;
  return 0;
}

int StSelect::run(int phase, Environ &env) {
  if (phase == 1) return 0;
  count_ = false;
  sent_ = false;
  // The cursor is made once and opened by every run: it plans afresh, and
  // one whose schema or table went away stays refused. The open closes the
  // last run's (whose database cursors then leave after the new ones are
  // made); a run that fails before it closes it here.
  if (failed_) {
    closeCursor();
    // The same failure as the resolution's.
    currentErrorSlot().error = failure_;
    currentErrorSlot().isWarning = false;
    return -1;
  }
  if (!resolved_) {
    closeCursor();
    if (resolve(env) < 0) {
      failed_ = true;
      failure_ = currentErrorSlot().error;
      return -1;
    }
    if ((Shadow::usersrv() & 4) != 0) {
      *stdMsg() << "---- Last phase ----" << endl;
      print();
    }
  } else if (computeConstants(env) < 0) {
    closeCursor();
    return -1;
  }
  if (cursor_ == nullptr) cursor_ = new Cursor(args_->cdr, env, String());
  cursor_->onerow() = oneRow_;
  if (cursor_->open(referencedFields) < 0) {
    cursor_->close();
    return -1;
  }
  cursor_->onerow() = oneRow_;
  if (cursor_->countable()) {
    const int32_t n = cursor_->count();
    cursor_->close();
    if (n < 0) return RunMsg("ER_CURSOR", ServerReason().c_str());
    // The row: the number, typed as COUNT types it.
    const Value typed = Expression(clause(args_, WHAT)).pre_eval(false, 0);
    Value v;
    if (typed.type() == VT_INT) v.setInt(n);
    else v.setNum(Num(n), typed.width() > 0 ? typed.width() : 9, 0);
    list_free(countItems_);
    countItems_ = list(cell::Val{&v});
    count_ = true;
  }
  return 0;
}

int StSelect::nextRow() {
  if (count_) {
    if (sent_) return 1;
    sent_ = true;
    return 0;
  }
  return cursor_ != nullptr ? cursor_->fetchNext() : 1;
}

Node *StSelect::items() const {
  if (count_) return countItems_;
  return cursor_ != nullptr ? cursor_->itemlist() : clause(args_, WHAT);
}

bool StSelect::reads(int32_t table) const {
  for (const Node *e = clause(args_, FROM); e != nullptr; e = e->cdr) {
    const int32_t t = elementTable(e);
    if (t >= 0 && sameUnderlyingTable(t, table)) return true;
  }
  return false;
}

void StSelect::closeCursor() {
  if (cursor_ != nullptr) cursor_->close();
}

void StSelect::beginReply() {
  packed_.clear();
  intPlaces_.clear();
}

void StSelect::takePacking(Node *items) {
  packed_.clear();
  intPlaces_.clear();
  for (Node *item = items; item != nullptr; item = item->cdr)
    packed_.push_back({item, item->vtype == N_HANDLE ? plainField(item->car.ival) : PlainField()});
  for (const PackedItem &p : packed_) {
    if (p.plain.form != PlainField::INT) {
      intPlaces_.clear();
      break;
    }
    intPlaces_.push_back(p.plain.place);
  }
}

bool StSelect::sendsAhead() const {
  if (count_ || cursor_ == nullptr || !cursor_->fetchesAhead()) return false;
  for (const Node *item = items(); item != nullptr; item = item->cdr)
    if (item->vtype != N_HANDLE || plainField(item->car.ival).form == PlainField::NONE) return false;
  return true;
}

int StSelect::sendRowAhead(ShadowConnection *connection) {
  const int r = cursor_->fetchNextHeld();
  return r == 3 ? 2 : packRow(connection, r);
}

bool StSelect::stillSends() const { return cursor_ == nullptr || !cursor_->released(); }

int StSelect::sendRow(ShadowConnection *connection) { return packRow(connection, nextRow()); }

int StSelect::packRow(ShadowConnection *connection, int fetched) {
  if (fetched == 1) return 0;
  if (fetched != 0) return -1;
  // The places are taken at the reply's first row, once its fetch has put
  // the records into their buffers; the rest of the reply's rows are
  // fetched into the same buffers.
  Node *const list = items();
  if (packed_.empty() || packed_.front().item != list) takePacking(list);
  if (!intPlaces_.empty()) {
    const size_t n = intPlaces_.size();
    if (int32_t *words = connection->takeWords(static_cast<int32_t>(n))) {
      packPlainInts(words, intPlaces_.data(), n);
      return 1;
    }
  }
  for (const PackedItem &p : packed_) {
    if (p.plain.form != PlainField::NONE) {
      packPlain(*connection, p.plain);
      continue;
    }
    Node *item = p.item;
    // A column is read straight from its field, as the evaluator reads it.
    const Value v = item->vtype == N_HANDLE ? fieldValue(item->car.ival, 0) : Expression(item).eval(0);
    if (packValue(*connection, v)) continue;
    switch (v.type()) {
      case VT_OBJECT:
        *connection << ObjectId(static_cast<uint32_t>(v.objectWord(0)), static_cast<uint32_t>(v.objectWord(1)));
        break;
      case VT_BINARY: {
        BinaryObjId id(v.binaryWord(0), v.binaryWord(1), v.binaryWord(2));
        // A column of a temporary table names the object's own field and
        // table, not the temporary ones.
        int32_t d = v.binaryWord(3), e = v.binaryWord(4);
        if (item->vtype == N_HANDLE && cursor_ != nullptr) BinaryOwner(cursor_->originField(item->car.ival), d, e);
        id.setD(d);
        id.setE(e);
        *connection << id;
        break;
      }
      default: return -1;
    }
  }
  return 1;
}
