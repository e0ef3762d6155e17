// Planning of a Cursor: per table of the FROM list, the index and key
// ranges it is read by and the part of the WHERE condition tested on its
// records; the index that yields the ORDER BY or GROUP BY order; the
// database cursors with their projections.
#include <cstdio>
#include <vector>

#include "dbm/dbcursor.h"
#include "dbm/dbm.h"
#include "dbm/dbrecords.h"
#include "engine/cursor.h"
#include "engine/cursorplan.h"
#include "engine/environ.h"
#include "engine/errmsg.h"
#include "engine/expression.h"
#include "engine/opername.h"

namespace {

// The database cursor flags of the session's select mode: bit 0 a shared
// locking cursor, bit 1 an exclusive one; without bit 2 (WAIT) a locking
// cursor does not wait.
int32_t cursorFlags(SelectMode mode) {
  int32_t flags = 0;
  if ((mode & 1) != 0) flags = CUR_LOCK_SHARE | CUR_0800;
  else if ((mode & 2) != 0) flags = CUR_0800 | CUR_LOCK;
  if (flags != 0 && (mode & 4) == 0) flags |= CUR_NO_WAIT;
  return flags;
}

// The field handles of one table that the cells mention, depth first, left
// to right, repetitions kept.
void cursorFlds(const Node *l, int32_t table, std::vector<int32_t> &out) {
  for (const Node *c = l; c != nullptr; c = c->cdr) {
    if (c->vtype == N_HANDLE && (c->car.ival & 0xffff00) == (table & 0xffff00) && (c->car.ival & 0xff) != 0)
      out.push_back(c->car.ival);
    else if (holdsSublist(c->vtype))
      cursorFlds(c->car.listval, table, out);
  }
}

// The key part is the whole field (a part on a piece of a text does not
// stand for the field).
bool wholeField(const s_table *tp, const s_index_field &part) {
  const int32_t n = part.field & 0xff;
  if (n <= 0 || n > tp->d.n_fields) return false;
  const s_field *f = tp->field(n - 1);
  if (f->type != VT_CHAR) return true;
  return part.offset == f->offset && part.len == f->length;
}

}  // namespace

// Whether the index yields the group or order list: -1 no, 0 forwards,
// 1 backwards. group: the bare group expressions; order: items
// (expression, direction 1 = descending).
int verifyOrder(const s_table *tp, const s_index &ix, const Node *group, const Node *order) {
  if (group != nullptr) {
    int32_t items = 0;
    for (const Node *g = group; g != nullptr; g = g->cdr) ++items;
    size_t counted = 0;
    for (; counted < ix.fields.size(); ++counted) {
      const s_index_field &part = ix.fields[counted];
      if (!wholeField(tp, part)) break;
      bool in = false;
      for (const Node *g = group; g != nullptr && !in; g = g->cdr)
        in = g->vtype == N_HANDLE && (g->car.ival & 0xff) == (part.field & 0xff);
      if (!in) break;
    }
    if ((ix.flags & IND_UNIQUE) != 0 && counted == ix.fields.size()) return 0;
    return static_cast<int32_t>(counted) == items ? 0 : -1;
  }
  int sense = -1;
  size_t k = 0;
  const Node *o = order;
  for (; o != nullptr && k < ix.fields.size(); o = o->cdr, ++k) {
    const Node *item = o->vtype == N_LIST ? o->car.listval : nullptr;
    if (item == nullptr || item->vtype != N_HANDLE || item->cdr == nullptr) return -1;
    const s_index_field &part = ix.fields[k];
    if ((item->car.ival & 0xff) != (part.field & 0xff) || !wholeField(tp, part)) return -1;
    const int s = ((part.flags & KEY_DESCENDING) != 0) != (item->cdr->car.ival == 1) ? 1 : 0;
    if (sense != -1 && s != sense) return -1;
    sense = s;
  }
  if (o != nullptr && (ix.flags & IND_UNIQUE) == 0) return -1;
  return sense < 0 ? 0 : sense;
}

int Cursor::plan() {
  Plan &p = *plan_;
  int32_t n = 0;
  for (Node *e = clause(1); e != nullptr; e = e->cdr, ++n) {
    if (n >= MAX_TABLES) return RunMsg("ER_MANY_TABLES");
    const Node *t = e->vtype == N_LIST ? e->car.listval : nullptr;
    if (t == nullptr || t->vtype != N_PAIR) return RunMsg("ER_UNS_OPER");
    p.tables.push_back(t->car.ival);
    p.outer[n] = t->cdr != nullptr;
  }
  if (n == 0) return RunMsg("ER_UNS_OPER");
  nofnav_ = n;
  itemlist_ = clause(0);
  p.order = clause(5);
  p.nav.resize(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) {
    Range r;
    r.handle = p.tables[static_cast<size_t>(k)] & ~0xff;
    p.nav[static_cast<size_t>(k)].push_back(r);
  }
  Node *where = args_ != nullptr && args_->cdr != nullptr && args_->cdr->cdr != nullptr ? args_->cdr->cdr : nullptr;
  if (where != nullptr && where->vtype == N_LIST && where->car.listval != nullptr) {
    auto c = std::make_shared<Cond>();
    c->leaf = where;
    p.nav.back()[0].cond = c;
  }
  if (p.order != nullptr) {
    const s_table *tp = _GetTabPtr(p.tables[0]);
    bool found = false;
    for (size_t i = 0; tp != nullptr && i < tp->indexes.size() && !found; ++i) {
      const s_index &ix = tp->indexes[i];
      if (ix.in_use != IND_IN_USE || (ix.flags & IND_UNNAMED) != 0) continue;
      const int v = verifyOrder(tp, ix, nullptr, p.order);
      if (v < 0) continue;
      found = true;
      p.ordered = true;
      p.reverse = v == 1;
      p.nav[0][0].handle = (p.tables[0] & ~0xff) | static_cast<int32_t>(i);
    }
    if (!found) return RunMsg("ER_UNS_OPER");
  }
  return 0;
}

int Cursor::createDbCursors() {
  Plan &p = *plan_;
  const int32_t flags = cursorFlags(env_.selectmode());
  for (size_t k = 0; k < p.nav.size(); ++k) {
    Chain &chain = p.nav[k];
    if (chain.empty()) continue;
    const int32_t index = chain[0].handle & 0xff;
    const int32_t table = p.tables.empty() ? chain[0].handle & ~0xff : p.tables[k];
    const int32_t cursor = CreateCursor((table & ~0xff) | (index == NO_INDEX ? 0 : index), flags);
    if (cursor < 0) {
      for (Range &r : chain) r.handle = (table & ~0xff) | index;
      return RunMsg("ER_CURSOR", ServerReason().c_str());
    }
    for (Range &r : chain) r.handle = cursor;
    p.hasCursor[k] = true;
    if (fields_ == allFields) continue;
    std::vector<int32_t> list;
    cursorFlds(args_, table, list);
    if (fields_ == referencedAndKey || list.empty()) {
      const s_index *ix = _GetIndPtr(table & ~0xff);
      for (size_t i = 0; ix != nullptr && i < ix->fields.size(); ++i)
        if ((ix->fields[i].field & 0xff) != 0) list.push_back((table & 0xffff00) | (ix->fields[i].field & 0xff));
    }
    if (list.empty()) continue;
    list.push_back(0);
    if (SetCursorVFlds(cursor, list.data()) < 0) return RunMsg("ER_CURSOR", ServerReason().c_str());
  }
  return 0;
}

void Cursor::deleteDbCursors() {
  if (plan_ == nullptr) return;
  Plan &p = *plan_;
  for (size_t k = 0; k < p.nav.size(); ++k) {
    if (!p.hasCursor[k] || p.nav[k].empty()) continue;
    DeleteCursor(p.nav[k][0].handle);
    p.hasCursor[k] = false;
    for (Range &r : p.nav[k]) r.handle = -1;
  }
}
