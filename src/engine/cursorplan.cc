// Planning of a Cursor: per table of the FROM list, the index and key
// ranges it is read by and the part of the WHERE condition tested on its
// records; the index that yields the ORDER BY or GROUP BY order; the
// database cursors with their projections.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dbm/dbcursor.h"
#include "basic/cproc.h"
#include "dbm/dbm.h"
#include "dbm/dbrecord.h"
#include "engine/cursor.h"
#include "engine/cursorplan.h"
#include "engine/environ.h"
#include "engine/errmsg.h"
#include "engine/expression.h"
#include "engine/list.h"
#include "engine/opername.h"
#include "engine/tableaccess.h"
#include "lib/shadow.h"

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

// The key part of an index of the table (fields: its field count) is the
// whole field (a part on a piece of a text does not stand for the field).
bool wholeField(int32_t table, int32_t fields, const KeyPartInfo &part) {
  const int32_t n = part.field & 0xff;
  if (n <= 0 || n > fields) return false;
  const std::optional<FieldInfo> f = fieldInfo((table & 0xffff00) | n);
  if (!f) return false;
  if (f->type != VT_CHAR) return true;
  return part.offset == f->offset && part.length == f->length;
}

// The table's primary index holds the record number (a table without a
// declared key).
bool keyIsRecordNumber(int32_t table) {
  const IndexInfo *ix = keptLiveIndex(table & ~0xff);
  if (!ix) return false;
  for (const KeyPartInfo &part : ix->parts)
    if ((part.field & 0xff) == 0) return true;
  return false;
}

// A bound list that bounds no key part.
bool unbounded(const KeyList &list) {
  return std::none_of(list.begin(), list.end(), [](const BoundPart &k) { return k.bound(); });
}

}  // namespace

bool sameTable(int32_t handle, int32_t table) { return (handle & 0xffff00) == (table & 0xffff00); }

bool isConstant(const Node *cell, const std::vector<int32_t> &tables, size_t from) {
  if (cell->vtype == N_HANDLE) {
    for (size_t k = from; k < tables.size(); ++k)
      if (sameTable(cell->car.ival, tables[k])) return false;
    return true;
  }
  if (cell->vtype != N_LIST) return true;
  const Node *first = cell->car.listval;
  int32_t n = INT32_MAX;
  if (first != nullptr && first->vtype == N_OPER) {
    n = operandCount(first->car.ival);
    first = first->cdr;
  }
  for (const Node *c = first; c != nullptr && n > 0; c = c->cdr, --n)
    if (!isConstant(c, tables, from)) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Conditions to navigation lists

namespace {

// What resWhere needs of the query: the FROM list's table handles and the
// table being planned; failed is set by a constant condition whose
// evaluation failed (the error text set).
struct PlanContext {
  const std::vector<int32_t> &tables;
  int32_t here;
  bool failed = false;
};

constexpr int IN_OR = 1;
constexpr int IN_AND = 2;

Range noIndexRange(int32_t table, const CondP &cond) {
  Range r;
  r.handle = (table & ~0xff) | NO_INDEX;
  r.cond = cond;
  r.meaning = cond;
  return r;
}

NavList noIndexAlternative(int32_t table, const CondP &cond) {
  return std::vector<Chain>{Chain{noIndexRange(table, cond)}};
}

bool isNoIndex(const Chain &c) { return !c.empty() && (c[0].handle & 0xff) == NO_INDEX; }

CondP leafCond(Node *cell) {
  auto c = std::make_shared<Cond>();
  c->leaf = cell;
  return c;
}

// The bound of a value cell: a constant (a constant cell, or an expression
// of no table, evaluated once now), else the expression, evaluated at fetch
// time.
BoundPart boundOf(Node *cell, PlanContext &ctx) {
  BoundPart k;
  if (cell->vtype == N_VALUE) {
    k.kind = BoundPart::CONST;
    if (cell->car.value != nullptr) k.value = *cell->car.value;
    return k;
  }
  if (isConstant(cell, ctx.tables, 0)) {
    const Value v = Expression(cell).eval(0);
    if (v.type() == VT_UNSET) {
      ctx.failed = true;
      return k;
    }
    k.kind = BoundPart::CONST;
    k.value = v;
    return k;
  }
  k.kind = BoundPart::EXPR;
  k.expr = cell;
  return k;
}

// A constant bound that the key field holds exactly: only then may a range
// stand for its condition.
bool exactFor(const BoundPart &k, const FieldInfo &f) {
  if (!k.isConst() || k.value.isNull()) return false;
  const Value &v = k.value;
  switch (f.type) {
    case VT_INT:
    case VT_NUM: {
      if (v.type() == VT_INT) return true;
      if (v.type() != VT_NUM) return false;
      Value t = v;
      if (t.trunc(f.type == VT_INT ? 0 : f.ndec) != VALUE_OK) return false;
      return t.compare(v) == 0;
    }
    case VT_CHAR: return v.type() == VT_CHAR && std::strlen(v.text()) <= static_cast<size_t>(f.length);
    case VT_DATE:
    case VT_TIME:
    case VT_BOOL: return v.type() == f.type;
    default: return false;
  }
}

// A strict bound made inclusive on the key field (> 5 on an int is >= 6):
// true when the value changed exactly. A text, a time (2-second units) or
// a float has no next value that the key could hold.
bool adjustValue(int32_t op, Value &v, const FieldInfo &f) {
  if (v.isNull()) return false;
  const bool up = op == OP_GT;
  BoundPart probe;
  probe.kind = BoundPart::CONST;
  probe.value = v;
  switch (f.type) {
    case VT_INT:
    case VT_NUM: {
      if (!exactFor(probe, f)) return false;
      const int32_t decimals = f.type == VT_INT ? 0 : f.ndec;
      if (f.type == VT_INT && v.type() == VT_INT) {
        if (v.integer() == (up ? INT32_MAX : -INT32_MAX)) return false;
        v.setInt(v.integer() + (up ? 1 : -1));
        return true;
      }
      Num n = v.type() == VT_INT ? Num(v.integer()) : v.num();
      std::string step = "1";
      if (decimals > 0) step = "0." + std::string(static_cast<size_t>(decimals - 1), '0') + "1";
      const Num delta(step.c_str());
      if (up) n += delta;
      else n -= delta;
      v.setNum(n, v.width() + 2, std::max<int32_t>(decimals, v.decimals()));
      return true;
    }
    case VT_DATE:
      if (v.type() != VT_DATE || v.date() >= 32766 || v.date() <= -32767) return false;
      v.setDate(static_cast<int16_t>(v.date() + (up ? 1 : -1)));
      return true;
    default: return false;
  }
}

// The lowest value of the key field that is not null (the null of every
// type lies below it); false for a type without one.
bool lowestValue(const FieldInfo &f, Value &v) {
  switch (f.type) {
    case VT_INT: v.setInt(-INT32_MAX); return true;
    case VT_NUM: {
      const int32_t digits = f.length - f.ndec;
      if (digits <= 0 || f.length > 28) return false;
      std::string text = "-" + std::string(static_cast<size_t>(digits), '9');
      if (f.ndec > 0) text += "." + std::string(f.ndec, '9');
      v.setNum(Num(text.c_str()), f.length + 2, f.ndec);
      return true;
    }
    case VT_CHAR: v = "\x01"; return true;
    case VT_DATE: v.setDate(-32767); return true;
    case VT_TIME: v.setTime(1); return true;
    case VT_BOOL: v.setBool(0); return true;
    default: return false;
  }
}

// A key list with v at part j and no bound on the parts before it.
KeyList keyFldList(size_t j, const BoundPart &v) {
  KeyList l(j + 1);
  l[j] = v;
  return l;
}

// The pattern's prefix before its first wild card or escape, the smallest
// text above every text that starts with it (none: every last byte 0xff).
bool likeBounds(const Value &pattern, std::string &prefix, std::string &above, bool &hasAbove) {
  if (pattern.type() != VT_CHAR) return false;
  const int32_t n = PatternNoMeta(pattern.text());
  if (n <= 0) return false;
  prefix.assign(pattern.text(), static_cast<size_t>(n));
  above = prefix;
  while (!above.empty() && static_cast<unsigned char>(above.back()) == 0xff) above.pop_back();
  hasAbove = !above.empty();
  if (hasAbove) above.back() = static_cast<char>(static_cast<unsigned char>(above.back()) + 1);
  return true;
}

BoundPart constPart(const char *text) {
  BoundPart k;
  k.kind = BoundPart::CONST;
  k.value = text;
  return k;
}

// The ranges of one comparison of the key field on every index that holds
// the field: one alternative per index.
std::vector<Chain> genNav(Node *cond, int32_t op, int32_t field, const std::vector<Node *> &values, int flags,
                          PlanContext &ctx) {
  std::vector<Chain> out;
  if (op == OP_NE || op == OP_NOT_LIKE || op == OP_NOT_INSCL) return out;
  const int32_t table = ctx.tables[static_cast<size_t>(ctx.here)];
  const std::optional<TableSize> t = tableSize(table);
  if (!t || (field & 0xff) == 0 || (field & 0xff) > t->fields) return out;
  const std::optional<FieldInfo> fi = fieldInfo((table & 0xffff00) | (field & 0xff));
  if (!fi) return out;
  const FieldInfo &f = *fi;
  // One alternative an index, and room for the no-index one that resWhere
  // appends.
  out.reserve(static_cast<size_t>(t->indexes) + 1);
  std::vector<BoundPart> bounds;
  bounds.reserve(values.size());
  for (Node *v : values) {
    bounds.push_back(boundOf(v, ctx));
    if (ctx.failed) return out;
  }
  const CondP leaf = leafCond(cond);
  for (int32_t i = 0; i < t->indexes; ++i) {
    const IndexInfo *ix = keptLiveIndex((table & ~0xff) | i);
    if (!ix || ix->unnamed) continue;
    const std::vector<KeyPartInfo> &parts = ix->parts;
    size_t j = 0;
    while (j < parts.size() && ((parts[j].field & 0xff) != (field & 0xff) || !wholeField(table, t->fields, parts[j])))
      ++j;
    if (j == parts.size() || (j > 0 && (flags & IN_AND) == 0)) continue;
    const bool descending = parts[j].descending;
    const int32_t handle = (table & ~0xff) | i;
    Chain chain;
    auto add = [&](KeyList from, KeyList to, bool exact) {
      Range r;
      r.handle = handle;
      r.from = std::move(from);
      r.to = std::move(to);
      r.meaning = leaf;
      if (!exact) r.cond = leaf;
      chain.push_back(std::move(r));
    };
    switch (op) {
      case OP_EQ: {
        if (bounds.empty()) break;
        KeyList from = keyFldList(j, bounds[0]);
        KeyList to = from;
        add(std::move(from), std::move(to), j == 0 && exactFor(bounds[0], f));
        break;
      }
      case OP_GT:
      case OP_GE:
      case OP_LT:
      case OP_LE: {
        if (bounds.empty()) break;
        BoundPart b = bounds[0];
        bool inclusive = op == OP_GE || op == OP_LE;
        const bool exact = exactFor(b, f);
        if (!inclusive && (flags & IN_OR) == 0 && b.isConst()) inclusive = adjustValue(op, b.value, f);
        const bool lower = op == OP_GT || op == OP_GE;
        const KeyList l = keyFldList(j, b);
        bool drop = j == 0 && (flags & IN_OR) == 0 && inclusive && exact;
        // Null values lie below every value: an upper bound stands for its
        // condition only with the lowest value that is not null as the
        // other end.
        KeyList other;
        BoundPart lowest;
        lowest.kind = BoundPart::CONST;
        if (!lower && drop) {
          drop = lowestValue(f, lowest.value);
          if (drop) other = keyFldList(0, lowest);
        }
        // A lower bound of the value is the start in key order on an
        // ascending part, the end on a descending one.
        if (lower != descending) add(l, other, drop);
        else add(other, l, drop);
        break;
      }
      case OP_LIKE: {
        std::string prefix;
        std::string above;
        bool hasAbove = false;
        if (bounds.empty() || !bounds[0].isConst() || !likeBounds(bounds[0].value, prefix, above, hasAbove)) {
          chain.clear();
          return out;
        }
        KeyList low = keyFldList(j, constPart(prefix.c_str()));
        KeyList high = hasAbove ? keyFldList(j, constPart(above.c_str())) : KeyList();
        if (descending) std::swap(low, high);
        add(low, high, false);
        break;
      }
      case OP_INSCL: {
        // Constant values only (an expression among them would be lost).
        std::vector<BoundPart> set;
        bool constant = true;
        // A null, or a text longer than the field (no value of the field
        // equals it, and its range would start at its first characters,
        // where a shorter item's record lies), matches nothing.
        for (const BoundPart &b : bounds) {
          if (!b.isConst()) constant = false;
          else if (!b.value.isNull() && !(f.type == VT_CHAR && b.value.type() == VT_CHAR &&
                                          std::strlen(b.value.text()) > static_cast<size_t>(f.length)))
            set.push_back(b);
        }
        if (!constant) break;
        // In key order, each value once.
        std::stable_sort(set.begin(), set.end(), [&](const BoundPart &a, const BoundPart &b) {
          int32_t c = a.value.compare(b.value);
          if (c == VALUE_INCOMPARABLE) c = 0;
          return descending ? c > 0 : c < 0;
        });
        std::vector<BoundPart> distinct;
        for (const BoundPart &b : set)
          if (distinct.empty() || distinct.back().value.compare(b.value) != 0) distinct.push_back(b);
        if (distinct.empty()) break;
        if (j == 0) {
          for (const BoundPart &b : distinct) {
            const KeyList l = keyFldList(0, b);
            add(l, l, exactFor(b, f));
          }
        } else {
          add(keyFldList(j, distinct.front()), keyFldList(j, distinct.back()), false);
        }
        break;
      }
      default: add(KeyList(), KeyList(), false); break;
    }
    if (!chain.empty()) out.push_back(std::move(chain));
  }
  return out;
}

// ---- key lists ----

// The descending flags of an index's key parts.
std::vector<bool> descendingParts(int32_t handle) {
  std::vector<bool> d;
  const IndexInfo *ix = (handle & 0xff) == NO_INDEX ? nullptr : keptLiveIndex(handle);
  if (ix)
    for (const KeyPartInfo &p : ix->parts) d.push_back(p.descending);
  return d;
}

bool knownPart(const BoundPart &k) { return k.isConst() && !k.value.isNull(); }

constexpr int32_t UNKNOWN = INT32_MIN;

// Compares two bounds in key order, a missing part standing for the lowest
// key (a lower bound, low true) or the highest (an upper bound): -1, 0, 1,
// or UNKNOWN when a part is not a known constant.
int32_t cmpKeyLists(const KeyList &a, bool aLow, const KeyList &b, bool bLow, const std::vector<bool> &desc) {
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const bool aNone = i >= a.size() || !a[i].bound();
    const bool bNone = i >= b.size() || !b[i].bound();
    if (aNone && bNone) return aLow == bLow ? 0 : (aLow ? -1 : 1);
    if (aNone) return aLow ? -1 : 1;
    if (bNone) return bLow ? 1 : -1;
    if (!knownPart(a[i]) || !knownPart(b[i])) return UNKNOWN;
    int32_t c = a[i].value.compare(b[i].value);
    if (c == VALUE_INCOMPARABLE) return UNKNOWN;
    if (i < desc.size() && desc[i]) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

bool isConstKeyList(const KeyList &l) {
  for (const BoundPart &k : l)
    if (k.bound() && !knownPart(k)) return false;
  return true;
}

bool eqPart(const BoundPart &a, const BoundPart &b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case BoundPart::NONE: return true;
    case BoundPart::CONST: return a.value.type() == b.value.type() && a.value.compare(b.value) == 0;
    case BoundPart::EXPR: return a.expr == b.expr || equal_car(a.expr, b.expr);
    case BoundPart::COMBINE:
      if (a.later != b.later || a.parts.size() != b.parts.size()) return false;
      for (size_t i = 0; i < a.parts.size(); ++i)
        if (!eqPart(a.parts[i], b.parts[i])) return false;
      return true;
  }
  return false;
}

bool eqList(const KeyList &a, const KeyList &b) {
  const size_t n = std::max(a.size(), b.size());
  static const BoundPart none;
  for (size_t i = 0; i < n; ++i)
    if (!eqPart(i < a.size() ? a[i] : none, i < b.size() ? b[i] : none)) return false;
  return true;
}

// Part by part, the bound of both (AND): for a lower bound the one later
// in key order, for an upper one the earlier; an expression makes the
// part a choice made at fetch time.
KeyList andKeyLists(const KeyList &p, const KeyList &q, bool lower, const std::vector<bool> &desc) {
  if (p.empty()) return q;
  if (q.empty()) return p;
  KeyList out(std::max(p.size(), q.size()));
  for (size_t i = 0; i < out.size(); ++i) {
    const BoundPart *a = i < p.size() && p[i].bound() ? &p[i] : nullptr;
    const BoundPart *b = i < q.size() && q[i].bound() ? &q[i] : nullptr;
    if (a == nullptr || b == nullptr) {
      if (a != nullptr) out[i] = *a;
      if (b != nullptr) out[i] = *b;
      continue;
    }
    const bool d = i < desc.size() && desc[i];
    if (knownPart(*a) && knownPart(*b)) {
      int32_t c = a->value.compare(b->value);
      if (c != VALUE_INCOMPARABLE) {
        if (d) c = -c;
        out[i] = (lower ? c >= 0 : c <= 0) ? *a : *b;
        continue;
      }
    }
    BoundPart both;
    both.kind = BoundPart::COMBINE;
    both.later = lower;
    both.parts = {*a, *b};
    out[i] = both;
  }
  return out;
}

// Part by part, the bound that covers both (OR): the earlier in key order
// for a lower bound, the later for an upper one; no bound where either
// has none. Known constants only.
KeyList orKeyLists(const KeyList &p, const KeyList &q, bool lower, const std::vector<bool> &desc) {
  if (p.empty() || q.empty()) return KeyList();
  KeyList out(std::min(p.size(), q.size()));
  for (size_t i = 0; i < out.size(); ++i) {
    if (!p[i].bound() || !q[i].bound()) {
      out.resize(i);
      break;
    }
    int32_t c = p[i].value.compare(q[i].value);
    if (c == VALUE_INCOMPARABLE) c = 0;
    if (i < desc.size() && desc[i]) c = -c;
    out[i] = (lower ? c <= 0 : c >= 0) ? p[i] : q[i];
  }
  return out;
}

// ---- AND and OR of navigation lists ----

Chain andWhere(const Chain &chain, const Chain &other) {
  const CondP c = other.empty() ? nullptr : other[0].cond;
  if (c == nullptr) return chain;
  Chain out = chain;
  for (Range &r : out) {
    r.cond = condAnd(r.cond, c);
    r.meaning = condAnd(r.meaning, c);
  }
  return out;
}

// The ranges of both chains on one index that lie in both; none when they
// are disjoint.
Chain andConds(const Chain &c1, const Chain &c2) {
  Chain out;
  const std::vector<bool> desc = descendingParts(c1[0].handle);
  for (const Range &r1 : c1) {
    for (const Range &r2 : c2) {
      const int32_t a = cmpKeyLists(r2.from, true, r1.to, false, desc);
      const int32_t b = cmpKeyLists(r1.from, true, r2.to, false, desc);
      if ((a != UNKNOWN && a > 0) || (b != UNKNOWN && b > 0)) continue;
      Range r;
      r.handle = r1.handle;
      r.from = andKeyLists(r1.from, r2.from, true, desc);
      r.to = andKeyLists(r1.to, r2.to, false, desc);
      r.cond = condAnd(r1.cond, r2.cond);
      r.meaning = condAnd(r1.meaning, r2.meaning);
      out.push_back(std::move(r));
    }
  }
  return out;
}

bool shortLists(const Range &r) { return r.from.size() <= 1 && r.to.size() <= 1; }

// Two chains of constant ranges on one index merged into one chain in key
// order, overlapping ranges joined. A joined range keeps no condition only
// where both had none and the union of the two is itself a range (one key
// part); otherwise it tests what the two stood for.
Chain orConds(const Chain &b, const Chain &a) {
  const std::vector<bool> desc = descendingParts(b[0].handle);
  Chain all = b;
  all.insert(all.end(), a.begin(), a.end());
  std::stable_sort(all.begin(), all.end(), [&](const Range &x, const Range &y) {
    return cmpKeyLists(x.from, true, y.from, true, desc) < 0;
  });
  Chain out;
  for (Range &x : all) {
    if (!out.empty()) {
      Range &pending = out.back();
      if (cmpKeyLists(x.from, true, pending.to, false, desc) <= 0) {
        const bool exact = pending.cond == nullptr && x.cond == nullptr && shortLists(pending) && shortLists(x);
        pending.from = orKeyLists(pending.from, x.from, true, desc);
        pending.to = orKeyLists(pending.to, x.to, false, desc);
        pending.meaning = condOr(pending.meaning, x.meaning);
        pending.cond = exact ? nullptr : pending.meaning;
        continue;
      }
    }
    out.push_back(std::move(x));
  }
  return out;
}

NavList andNav(const NavList &first, const NavList &second) {
  if (!first || !second) return std::nullopt;
  std::vector<Chain> out;
  std::vector<bool> paired(first->size(), false);
  for (const Chain &b : *second) {
    for (size_t i = 0; i < first->size(); ++i) {
      const Chain &a = (*first)[i];
      if (paired[i]) continue;
      if (isNoIndex(b)) {
        out.push_back(andWhere(a, b));
      } else if (isNoIndex(a)) {
        out.push_back(andWhere(b, a));
      } else if (a[0].handle == b[0].handle) {
        Chain both = andConds(b, a);
        if (both.empty()) return std::nullopt;
        out.push_back(std::move(both));
        paired[i] = true;
        break;
      }
    }
  }
  return out;
}

NavList orNav(const NavList &first, const NavList &second) {
  if (!first) return second;
  if (!second) return first;
  std::vector<Chain> out;
  for (const Chain &b : *second) {
    for (const Chain &a : *first) {
      if (a[0].handle != b[0].handle) continue;
      bool constant = true;
      for (const Chain *c : {&a, &b})
        for (const Range &r : *c) constant = constant && isConstKeyList(r.from) && isConstKeyList(r.to);
      if (constant) {
        out.push_back(orConds(b, a));
      } else if (a.size() == 1 && b.size() == 1 && eqList(a[0].from, b[0].from) && eqList(a[0].to, b[0].to)) {
        Range r = a[0];
        r.cond = a[0].cond == nullptr || b[0].cond == nullptr ? nullptr : condOr(a[0].cond, b[0].cond);
        r.meaning = condOr(a[0].meaning, b[0].meaning);
        out.push_back(Chain{r});
      }
    }
  }
  return out;
}

NavList resWhere(Node *cond, int flags, PlanContext &ctx) {
  const int32_t table = ctx.tables[static_cast<size_t>(ctx.here)];
  if (cond == nullptr || cond->vtype != N_LIST || cond->car.listval == nullptr) return noIndexAlternative(table, nullptr);
  Node *opCell = cond->car.listval;
  const int32_t op = opCell->vtype == N_OPER ? opCell->car.ival : OP_NULL;
  Node *a = opCell->vtype == N_OPER ? opCell->cdr : nullptr;
  Node *b = a != nullptr ? a->cdr : nullptr;
  if ((op == OP_OR || op == OP_AND) && a != nullptr && b != nullptr) {
    const int f = flags | (op == OP_OR ? IN_OR : IN_AND);
    const NavList l = resWhere(a, f, ctx);
    const NavList r = resWhere(b, f, ctx);
    return op == OP_OR ? orNav(l, r) : andNav(l, r);
  }
  // A condition of no table is decided once, now.
  if (isConstant(cond, ctx.tables, 0)) {
    const Value v = Expression(cond).eval(0);
    if (v.type() == VT_UNSET) {
      ctx.failed = true;
      return std::nullopt;
    }
    if (v.type() == VT_BOOL && !v.isNull() && v.boolean() != 0) return noIndexAlternative(table, nullptr);
    return std::nullopt;
  }
  const size_t here = static_cast<size_t>(ctx.here);
  // Tested at a later table's level, or (outside an OR) at an earlier one.
  if (!isConstant(cond, ctx.tables, here + 1)) return noIndexAlternative(table, nullptr);
  if ((flags & IN_OR) == 0 && isConstant(cond, ctx.tables, here)) return noIndexAlternative(table, nullptr);
  std::vector<Chain> out;
  if (opCell->vtype == N_OPER && a != nullptr) {
    int32_t keyOp = op;
    int32_t field = -1;
    std::vector<Node *> values;
    if (a->vtype == N_HANDLE && sameTable(a->car.ival, table)) {
      field = a->car.ival;
      int32_t n = operandCount(op) - 1;
      for (Node *v = b; v != nullptr && n > 0; v = v->cdr, --n) values.push_back(v);
    } else if (isComparison(op) && b != nullptr && b->vtype == N_HANDLE && sameTable(b->car.ival, table)) {
      field = b->car.ival;
      keyOp = mirrored(op);
      values.push_back(a);
    }
    bool constant = field != -1;
    for (Node *v : values) constant = constant && isConstant(v, ctx.tables, here);
    if (constant) {
      out = genNav(cond, keyOp, field, values, flags, ctx);
      if (ctx.failed) return std::nullopt;
    }
  }
  out.push_back(Chain{noIndexRange(table, leafCond(cond))});
  return out;
}

// The cell of clause i when it holds a condition (a non-empty sub-list).
Node *conditionCell(Node *args, int32_t i) {
  Node *c = args;
  for (int32_t k = 0; k < i && c != nullptr; ++k) c = c->cdr;
  return c != nullptr && c->vtype == N_LIST && c->car.listval != nullptr ? c : nullptr;
}

bool allInTable(int32_t table, const Node *list, bool bare) {
  for (const Node *c = list; c != nullptr; c = c->cdr) {
    const Node *e = bare ? c : (c->vtype == N_LIST ? c->car.listval : nullptr);
    if (e == nullptr || e->vtype != N_HANDLE || !sameTable(e->car.ival, table)) return false;
  }
  return true;
}

// A key list (GROUP BY: bare expressions; ORDER BY: items of an expression
// and its direction) without the keys it repeats: a key named again adds
// nothing to the order or the grouping, and an index holds a field once.
// The list itself when it repeats none, else the plan's own copy.
Node *withoutRepeats(Node *list, bool items, std::vector<Node *> &owned) {
  auto key = [items](Node *c) -> Node * { return !items ? c : c->vtype == N_LIST ? c->car.listval : nullptr; };
  auto repeated = [&](Node *c) {
    for (Node *d = list; d != c; d = d->cdr)
      if (key(c) != nullptr && key(d) != nullptr && equal_car(key(c), key(d))) return true;
    return false;
  };
  bool any = false;
  for (Node *c = list; c != nullptr && !any; c = c->cdr) any = repeated(c);
  if (!any) return list;
  Node *head = nullptr;
  Node *tail = nullptr;
  for (Node *c = list; c != nullptr; c = c->cdr) {
    if (repeated(c)) continue;
    Node *copy = node_copy(c);
    if (head == nullptr) head = copy;
    else tail->cdr = copy;
    tail = copy;
  }
  owned.push_back(head);
  return head;
}

// Whether the index of the table (fields: its field count) yields the
// group or order list: -1 no, 0 forwards, 1 backwards. group: the bare
// group expressions; order: items (expression, direction 1 = descending).
int verifyOrder(int32_t table, int32_t fields, const IndexInfo &ix, const Node *group, const Node *order) {
  if (group != nullptr) {
    int32_t items = 0;
    for (const Node *g = group; g != nullptr; g = g->cdr) ++items;
    size_t counted = 0;
    for (; counted < ix.parts.size(); ++counted) {
      const KeyPartInfo &part = ix.parts[counted];
      if (!wholeField(table, fields, part)) break;
      bool in = false;
      for (const Node *g = group; g != nullptr && !in; g = g->cdr)
        in = g->vtype == N_HANDLE && sameTable(g->car.ival, table) && (g->car.ival & 0xff) == (part.field & 0xff);
      if (!in) break;
    }
    if (ix.unique && counted == ix.parts.size()) return 0;
    return static_cast<int32_t>(counted) == items ? 0 : -1;
  }
  int sense = -1;
  size_t k = 0;
  const Node *o = order;
  for (; o != nullptr && k < ix.parts.size(); o = o->cdr, ++k) {
    const Node *item = o->vtype == N_LIST ? o->car.listval : nullptr;
    if (item == nullptr || item->vtype != N_HANDLE || item->cdr == nullptr) return -1;
    const KeyPartInfo &part = ix.parts[k];
    if (!sameTable(item->car.ival, table) || (item->car.ival & 0xff) != (part.field & 0xff) ||
        !wholeField(table, fields, part))
      return -1;
    const int s = part.descending != (item->cdr->car.ival == 1) ? 1 : 0;
    if (sense != -1 && s != sense) return -1;
    sense = s;
  }
  if (o != nullptr && !ix.unique) return -1;
  return sense < 0 ? 0 : sense;
}

}  // namespace

// The chosen navigation of one table among its alternatives; order and
// group only for the first table. May build the temporary index (first
// table): 0 chosen, 1 no row qualifies, -1 failed.
int Cursor::optimize(std::vector<Chain> &alternatives, Node *order, Node *group, Chain &chosen) {
  Plan &p = *plan_;
  const int32_t tableHandle = alternatives.back()[0].handle & ~0xff;
  auto primary = [&](Chain &c) {
    for (Range &r : c) r.handle = tableHandle;
  };
  if (group != nullptr) order = nullptr;
  if (order != nullptr && !allInTable(tableHandle, order, false)) order = nullptr;
  const std::optional<TableSize> t = tableSize(tableHandle);
  const int32_t fields = t ? t->fields : 0;
  // Key parts that need a bound (key part flag 2) in the scan direction.
  std::vector<Chain> usable;
  usable.reserve(alternatives.size());
  for (Chain &c : alternatives) {
    bool ok = true;
    if (!isNoIndex(c)) {
      const IndexInfo *ix = keptLiveIndex(c[0].handle);
      for (size_t i = 0; ix && i < ix->parts.size() && ok; ++i) {
        if (!ix->parts[i].notNull) continue;
        for (const Range &r : c) {
          const KeyList &l = ix->parts[i].descending ? r.to : r.from;
          if (i >= l.size() || !l[i].isConst()) ok = false;
        }
      }
    }
    if (ok) usable.push_back(std::move(c));
  }
  // The best range scan: fewest unbounded leading key parts, then the
  // index with more parts, then the first.
  size_t best = 0;
  int64_t bestScore = INT32_MAX;
  int32_t bestParts = 0;
  for (size_t k = 0; k < usable.size(); ++k) {
    const Chain &c = usable[k];
    if (isNoIndex(c) || c[0].from.empty()) continue;
    int64_t score = 0;
    const size_t n = c[0].from.size();
    for (size_t i = 0; i < n && i < c[0].to.size(); ++i) {
      bool bounded = false;
      for (const Range &r : c) bounded = bounded || (i < r.from.size() && r.from[i].bound()) || (i < r.to.size() && r.to[i].bound());
      if (!bounded) score += static_cast<int64_t>(std::pow(10.0, static_cast<double>(n - 1 - i)));
    }
    const int32_t parts = IndNFields(c[0].handle);
    if (score < bestScore || (score == bestScore && parts > bestParts)) {
      best = k;
      bestScore = score;
      bestParts = parts;
    }
  }
  // Without an order to look for, the alternatives are not read again.
  const bool noOrder = order == nullptr && group == nullptr;
  if (noOrder)
    chosen = std::move(usable[best]);
  else
    chosen = usable[best];
  if (isNoIndex(chosen)) primary(chosen);
  if (noOrder) return 0;
  // A grouping with a key of a later table is no order of this table's
  // records: the rows of one record of it carry that key in any order.
  if (group != nullptr && !allInTable(tableHandle, group, true)) return 0;
  // An index that yields the order.
  if (!isNoIndex(usable[0])) {
    for (Chain &c : usable) {
      if (isNoIndex(c)) continue;
      const IndexInfo *ix = keptLiveIndex(c[0].handle);
      const int v = ix ? verifyOrder(tableHandle, fields, *ix, group, order) : -1;
      if (v < 0) continue;
      p.ordered = true;
      p.reverse = v == 1;
      chosen = c;
      if (p.reverse) std::reverse(chosen.begin(), chosen.end());
      return 0;
    }
  } else {
    for (int32_t i = 0; t && i < t->indexes; ++i) {
      const IndexInfo *ix = keptLiveIndex(tableHandle | i);
      if (!ix || ix->unnamed) continue;
      // An index that leaves out null keys cannot stand for the table.
      bool whole = true;
      for (const KeyPartInfo &part : ix->parts) whole = whole && !part.notNull;
      if (!whole) continue;
      const int v = verifyOrder(tableHandle, fields, *ix, group, order);
      if (v < 0) continue;
      p.ordered = true;
      p.reverse = v == 1;
      chosen = usable.back();
      for (Range &r : chosen) r.handle = tableHandle | i;
      return 0;
    }
  }
  if (group != nullptr && p.inMemory != nullptr) {
    // Grouped in memory instead: the rows are read as chosen.
    p.inMemory->chosen = true;
    return 0;
  }
  return tempIndex(chosen, order, group);
}

int Cursor::genAccess(Node *group) {
  Plan &p = *plan_;
  Node *where = conditionCell(args_, 2);
  p.nav.clear();
  p.nav.reserve(p.tables.size());
  for (size_t n = 0; n < p.tables.size(); ++n) {
    PlanContext ctx{p.tables, static_cast<int32_t>(n)};
    NavList list = resWhere(where, 0, ctx);
    if (ctx.failed) return -1;
    if (!list || list->empty()) {
      p.nav.clear();
      return 0;
    }
    Chain chosen;
    const int r = optimize(*list, n == 0 ? p.order : nullptr, n == 0 ? group : nullptr, chosen);
    if (r < 0) return -1;
    if (r == 1) {
      p.nav.clear();
      return 0;
    }
    p.nav.push_back(std::move(chosen));
  }
  return 0;
}

int Cursor::tempIndex(Chain &chosen, Node *order, Node *group) {
  Plan &p = *plan_;
  const int32_t table = p.tables[0];
  // The qualifying records of the first table, read once.
  p.nav.assign(1, chosen);
  const SelectMode mode = env_.selectmode();
  env_.selectmode(0);
  const int made = createDbCursors();
  env_.selectmode(mode);
  if (made < 0) return -1;
  int r = fetchFirst() == 2 ? 2 : joinNext();
  if (r == 2) return -1;
  if (r == 1) {
    deleteDbCursors();
    p.nav.clear();
    return 1;
  }
  const int32_t index = CreateIndex(table & ~0xff, toCharPtr(tmpIndexName_), IND_UNNAMED, 8);
  if (index < 0) return tempFailure(table & 0xff0000);
  p.tmpIndex = index;
  if (group != nullptr) {
    for (const Node *g = group; g != nullptr; g = g->cdr)
      if (AddIndField(index, g->car.ival & 0xff, 0, 0, 0) < 0) return tempFailure(table & 0xff0000);
  } else {
    for (const Node *o = order; o != nullptr; o = o->cdr) {
      const Node *item = o->car.listval;
      const int16_t direction = item->cdr != nullptr && item->cdr->car.ival == 1 ? KEY_DESCENDING : 0;
      if (AddIndField(index, item->car.ival & 0xff, direction, 0, 0) < 0) return tempFailure(table & 0xff0000);
    }
  }
  Range &first = p.nav[0].front();
  if (p.nav[0].size() == 1 && first.cond == nullptr && unbounded(first.from) && unbounded(first.to)) {
    // Every record qualifies: the server files the keys itself from the
    // same cursor and range, read again from the start (Build, thousands
    // of records a request), instead of one key request per record.
    MoveCursorFirst(first.handle);
    if (!indexCreated(index) || _CursorBuildIndex(first.handle, index, 0) < 0) return tempFailure(table & 0xff0000);
  } else {
    while (r == 0) {
      if (AddIndKey(index) < 0) return tempFailure(table & 0xff0000);
      r = joinNext();
    }
  }
  deleteDbCursors();
  p.nav.clear();
  if (r == 2) return -1;
  p.ordered = true;
  Range whole;
  whole.handle = (table & ~0xff) | (index & 0xff);
  chosen = Chain{whole};
  return 0;
}

int Cursor::tempFailure(int32_t schema) {
  const int32_t error = _io_errno_;
  deleteDbCursors();
  plan_->nav.clear();
  const bool open = schema >= 0 && schemaOpen(schema);
  const char *name = open ? schemaNameOf(schema) : "";
  if (error == IO_TEMP_PERM && open) return RunMsg("ER_TEMP_PERM", name, ownerName(schema));
  return RunMsg("ER_CREAT_TEMP", name);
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
  p.order = withoutRepeats(clause(5), true, p.owned);
  Node *group = withoutRepeats(clause(3), false, p.owned);
  p.having = conditionCell(args_, 4);
  allowGroupingInMemory(group);
  if (genAccess(group) < 0) return -1;
  if (p.inMemory != nullptr && !p.inMemory->chosen) p.inMemory.reset();
  if (p.inMemory != nullptr && !p.nav.empty()) {
    const int made = groupInMemory();
    if (made < 0) return -1;
    if (made == 1) {
      // The temporary index after all, planned afresh.
      p.inMemory.reset();
      p.ordered = p.reverse = false;
      if (genAccess(group) < 0) return -1;
    } else {
      // The groups come out in the grouping's order; none: no row.
      p.ordered = true;
      if (p.inMemory->table.size() == 0) p.nav.clear();
    }
  }
  bool orderWork = p.order != nullptr;
  if (group != nullptr && p.ordered) {
    // The index yields the grouping: the fetch groups consecutive rows,
    // on copies of the items and HAVING (group values replace parts of
    // them; the statement's tree stays as resolved).
    p.ordered = false;
    p.group = group;
    group = nullptr;
    itemlist_ = p.owned.emplace_back(list_copy(itemlist_));
    if (p.having != nullptr) p.having = p.owned.emplace_back(node_copy(p.having));
  }
  if (p.nav.empty()) return 0;
  while (!p.ordered && (group != nullptr || orderWork)) {
    const int32_t t = genTempTab(group, p.order);
    if (t < 0) return -1;
    if (t == 0) {
      p.nav.clear();
      return 0;
    }
    p.tables.assign(1, t);
    p.outer[0] = false;
    Range whole;
    whole.handle = p.tmpTableIndex;
    p.nav.assign(1, Chain{whole});
    p.reverse = false;
    p.ordered = false;
    if (group != nullptr) group = nullptr;
    else orderWork = false;
  }
  if (p.group != nullptr && groupPreprocess() < 0) return -1;
  if ((Shadow::usersrv() & 4) != 0) dumpPlan();
  return 0;
}

void Cursor::dumpPlan() const {
  const Plan &p = *plan_;
  std::fprintf(stderr, "==== Navigation Lists ====\n");
  for (size_t k = 0; k < p.nav.size(); ++k) {
    const Chain &c = p.nav[k];
    const char *index = c.empty() ? nullptr : GetIndName(c[0].handle & ~0 );
    std::fprintf(stderr, "Index name: %s.\n", index != nullptr ? index : "(primary)");
    for (const Range &r : c) {
      std::fprintf(stderr, "  range 0x%x: %zu lower, %zu upper parts, %s\n", static_cast<unsigned>(r.handle),
                   r.from.size(), r.to.size(), r.cond != nullptr ? "condition" : "no condition");
    }
    std::fprintf(stderr, "outer = %s\n", p.outer[k] ? "On" : "Off");
  }
}

int Cursor::createDbCursors() {
  Plan &p = *plan_;
  const int32_t flags = cursorFlags(env_.selectmode());
  p.locking = flags != 0;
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
    // The key parts of the cursor's index, read by the fetch for every
    // range it positions and every record it tests against a range's end.
    const IndexInfo *key = keptLiveIndex((table & ~0xff) | (index == NO_INDEX ? 0 : index));
    p.keyParts[k] = key ? key->parts : std::vector<KeyPartInfo>();
    // A temporary table is read whole.
    if (fields_ == allFields || p.tmpTable != -1) continue;
    // A record that is deleted must name itself: a table whose key is the
    // record number is read whole, since a projection that the index's
    // key covers is read as keys, whose records carry no number.
    if (fields_ == referencedAndKey && keyIsRecordNumber(table)) continue;
    std::vector<int32_t> list;
    list.reserve(16);
    cursorFlds(args_, table, list);
    if (fields_ == referencedAndKey || list.empty()) {
      const IndexInfo *ix = keptLiveIndex(table & ~0xff);
      for (size_t i = 0; ix && i < ix->parts.size(); ++i)
        if ((ix->parts[i].field & 0xff) != 0) list.push_back((table & 0xffff00) | (ix->parts[i].field & 0xff));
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
    p.keyParts[k].clear();
    for (Range &r : p.nav[k]) r.handle = -1;
  }
}
