// The fetch of a Cursor: the nested-loop join over the tables' navigation
// chains, the positioning of a range (both bounds from its key lists), the
// end test, the grouping step and the one-row step.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "basic/chandlers.h"
#include "dbm/dbcursor.h"
#include "dbm/dbfield.h"
#include "dbm/dbm.h"
#include "dbm/dbrecord.h"
#include "engine/cursor.h"
#include "engine/cursorplan.h"
#include "engine/errmsg.h"
#include "engine/expression.h"
#include "engine/innerrows.h"
#include "engine/joinorder.h"
#include "engine/opername.h"
#include "engine/stsupport.h"
#include "engine/tableaccess.h"
#include "expr/anyvalue.h"
#include "itypes/date.h"
#include "itypes/num.h"
#include "itypes/time.h"

namespace {

// The value of one key part of a bound now: false for no bound; *null set
// when the bound is null (the range then holds no record). *failed after a
// run-time error of an expression part.
bool partValue(const BoundPart &part, bool descending, Value *out, bool *null, bool *failed) {
  switch (part.kind) {
    case BoundPart::NONE: return false;
    case BoundPart::CONST: *out = part.value; break;
    case BoundPart::EXPR: {
      *out = Expression(part.expr).eval(0);
      if (out->type() == VT_UNSET) {
        *failed = true;
        return false;
      }
      break;
    }
    case BoundPart::COMBINE: {
      bool have = false;
      for (const BoundPart &p : part.parts) {
        Value v;
        if (!partValue(p, descending, &v, null, failed)) {
          if (*failed) return false;
          continue;
        }
        if (*null) return true;
        int c = have ? v.compare(*out) : 0;
        if (c == VALUE_INCOMPARABLE) c = 0;
        if (descending) c = -c;
        // Later in key order for a lower bound, earlier for an upper one.
        if (!have || (part.later ? c > 0 : c < 0)) *out = v;
        have = true;
      }
      if (!have) return false;
      break;
    }
  }
  if (out->isNull()) *null = true;
  return true;
}

// The record's value of a key part, by the field's type.
Value recordValue(int32_t index, int32_t part, const KeyPartInfo &p) {
  const int32_t field = (index & 0xff0000) | (index & 0xff00) | (p.field & 0xff);
  Value v;
  switch (GetFldType(field)) {
    case VT_NUM: v.setNum(NFld(field), -1, GetFldNDec(field)); break;
    case VT_FLOAT: v.setFloat(NFld(field), -1, -1); break;
    case VT_CHAR: {
      char buffer[DB_FLD_TEXT + 256];
      v = GetKeyFld(index, part, buffer);
      break;
    }
    case VT_DATE: v.setDate(DFld(field)); break;
    case VT_TIME: v.setTime(TFld(field)); break;
    case VT_BOOL: v.setBool(IFld(field)); break;
    case VT_INT: v.setInt(LFld(field)); break;
    default: break;
  }
  return v;
}

// A numeric bound at the key field's decimals, rounded towards the inside
// of the range (up: to the next value the field holds at or above it): a
// range's start or end that the field cannot hold exactly then never lets
// a record outside the range in (1 < 1.4 on an int key starts at 2, not 1).
Num keyBound(const Value &v, int32_t decimals, bool up) {
  Num n = v.type() == VT_INT ? Num(v.integer()) : v.num();
  if (v.type() == VT_INT) return n;
  Value t = v;
  if (t.trunc(decimals) != VALUE_OK) return n;
  const int32_t c = t.compare(v);
  if (c == 0 || c == VALUE_INCOMPARABLE) return n;
  Num r = t.type() == VT_INT ? Num(t.integer()) : t.num();
  std::string step = "1";
  if (decimals > 0) step = "0." + std::string(static_cast<size_t>(decimals - 1), '0') + "1";
  if (up && c < 0) r += Num(step.c_str());
  if (!up && c > 0) r -= Num(step.c_str());
  return r;
}

// Where a numeric bound lies against the values a NUM key field holds (its
// digits and decimals): 1 above the largest, -1 below the smallest, 0
// within. An int field takes any long of its storage.
int outsideField(const Value &v, int32_t field) {
  if (GetFldType(field) != VT_NUM) return 0;
  const int32_t length = GetFldLen(field);
  const int32_t decimals = std::max<int32_t>(GetFldNDec(field), 0);
  if (length <= 0 || length > 28) return 0;
  std::string text = std::string(static_cast<size_t>(std::max<int32_t>(length - decimals, 1)), '9');
  if (length - decimals <= 0) text = "0";
  if (decimals > 0) text += "." + std::string(static_cast<size_t>(decimals), '9');
  Value largest;
  largest.setNum(Num(text.c_str()), length + 2, decimals);
  Value smallest;
  smallest.setNum(Num(("-" + text).c_str()), length + 2, decimals);
  if (v.compare(largest) > 0) return 1;
  if (v.compare(smallest) < 0) return -1;
  return 0;
}

// Starts the accumulators of a group afresh. In a query of a row per
// group every aggregate of the item accumulates the group. In one row of
// aggregates over the groups (aggregation level 2) only the inner
// aggregates do: the outer ones accumulate the groups' values over the
// whole query and keep theirs. 0, or -1 after a type error.
int startGroup(Node *cell, bool overGroups) {
  if (!overGroups) return Expression(cell).pre_eval(false, 0).type() == VT_UNSET ? -1 : 0;
  Node *oper = cell->vtype == N_LIST ? cell->car.listval : nullptr;
  if (oper == nullptr || oper->vtype != N_OPER) return 0;
  const bool aggregate = isAggregateOp(oper->car.ival);
  int32_t n = operandCount(oper->car.ival);
  for (Node *e = oper->cdr; e != nullptr && n > 0; e = e->cdr, --n) {
    if (aggregate ? Expression(e).pre_eval(false, 0).type() == VT_UNSET : startGroup(e, true) < 0) return -1;
  }
  return 0;
}

// A conversion the library refuses while bounds are set (the default
// handler stops the process): kept for the query's failure.
bool caught = false;
std::string caughtText;
void boundRefused(const char *text, const char *type) {
  caught = true;
  caughtText = std::string(text != nullptr ? text : "") + (type != nullptr ? type : "");
}

// The conversion handler of the bound setting, the previous one back at
// the end.
class BoundHandler {
 public:
  BoundHandler() : previous_(SetConvHandler(boundRefused)) { caught = false; }
  ~BoundHandler() { SetConvHandler(previous_); }
  BoundHandler(const BoundHandler &) = delete;
  BoundHandler &operator=(const BoundHandler &) = delete;

 private:
  ConvHandler previous_;
};

// ---- inner tables read once ----

// The bytes the inner tables of one query may hold in memory: the setting
// ZEL_JOIN_MEMORY (a count of bytes, 0: every table is read by the nested
// loop), else the default.
constexpr size_t DEFAULT_JOIN_MEMORY = 32u << 20;

size_t joinMemoryBound() { return static_cast<size_t>(ByteSetting("ZEL_JOIN_MEMORY", DEFAULT_JOIN_MEMORY)); }

// An equality between a field of the table at level k and a value of the
// earlier tables (or of none), either side first.
bool equalityLeaf(const Node *cell, const std::vector<int32_t> &tables, size_t k, const Node *&field,
                  const Node *&value) {
  if (cell == nullptr || cell->vtype != N_LIST) return false;
  const Node *op = cell->car.listval;
  if (op == nullptr || op->vtype != N_OPER || op->car.ival != OP_EQ) return false;
  const Node *a = op->cdr;
  const Node *b = a != nullptr ? a->cdr : nullptr;
  if (b == nullptr) return false;
  for (int side = 0; side < 2; ++side) {
    const Node *f = side == 0 ? a : b;
    const Node *e = side == 0 ? b : a;
    if (f->vtype != N_HANDLE || !sameTable(f->car.ival, tables[k]) || (f->car.ival & 0xff) == 0) continue;
    if (!InnerRows::keyedType(GetFldType(f->car.ival)) || !isConstant(e, tables, k)) continue;
    field = f;
    value = e;
    return true;
  }
  return false;
}

// The equalities of one range's condition that its rows are hashed by:
// per equality the field of this table, the value of earlier tables and
// the condition's leaf cell that compares them.
struct Equalities {
  std::vector<const Node *> fields, values, leaves;
};

// The equalities that lead a condition: the leaves of its AND chain that
// are evaluated before any other part. False once another part comes.
bool leadingEqualities(const CondP &c, const std::vector<int32_t> &tables, size_t k, Equalities &eq) {
  if (c == nullptr) return true;
  switch (c->kind) {
    case Cond::LEAF: {
      const Node *f = nullptr;
      const Node *v = nullptr;
      if (!equalityLeaf(c->leaf, tables, k, f, v)) return false;
      eq.fields.push_back(f);
      eq.values.push_back(v);
      eq.leaves.push_back(c->leaf);
      return true;
    }
    case Cond::AND: return leadingEqualities(c->a, tables, k, eq) && leadingEqualities(c->b, tables, k, eq);
    case Cond::OR: return false;
  }
  return false;
}

// The condition left to test on a row that the hash chose: c without the
// hashed equality leaves reached through ANDs only. Such a leaf holds on
// every row the key selects (its field's key equals the value's, and keys
// are equal only where Value::compare is), and testing it again could
// neither fail nor change anything: its field was read as the row's key,
// and its value, a field of an earlier table or a constant, gives what the
// lookup got (the earlier tables' buffers stay while this table's rows are
// read). Removing a leaf that holds from an AND leaves the outcome, the
// order of the other parts and their errors as they were. Null: nothing is
// left to test.
CondP restAfterKey(const CondP &c, const Equalities &eq) {
  if (c == nullptr) return c;
  switch (c->kind) {
    case Cond::LEAF:
      for (size_t e = 0; e < eq.leaves.size(); ++e)
        if (eq.leaves[e] == c->leaf && (eq.values[e]->vtype == N_HANDLE || eq.values[e]->vtype == N_VALUE))
          return nullptr;
      return c;
    case Cond::AND: {
      const CondP a = restAfterKey(c->a, eq);
      const CondP b = restAfterKey(c->b, eq);
      if (a == c->a && b == c->b) return c;
      return condAnd(a, b);
    }
    case Cond::OR: return c;
  }
  return c;
}

// A bound that is the same for every row of the earlier tables.
bool fixedPart(const BoundPart &part) {
  if (part.kind == BoundPart::EXPR) return false;
  for (const BoundPart &p : part.parts)
    if (!fixedPart(p)) return false;
  return true;
}

bool fixedBounds(const Chain &chain) {
  for (const Range &r : chain)
    for (const KeyList *l : {&r.from, &r.to})
      for (const BoundPart &part : *l)
        if (!fixedPart(part)) return false;
  return true;
}

// A single range whose every bounded key part is one of the leading
// equalities of its condition (the same value cell at both ends): every
// record whose condition holds lies in the range, so the table read whole
// through the range's index, hashed by those equalities, gives each row of
// the earlier tables the range's records, in index order. eq keeps those
// equalities only (the range's records are those of equal key; the others
// are the condition's). parts: the key parts of the chain's index.
bool equalityRange(const Chain &chain, const std::vector<KeyPartInfo> &parts, Equalities &eq) {
  if (chain.size() != 1 || parts.empty()) return false;
  const Range &r = chain[0];
  static const BoundPart none;
  Equalities kept;
  for (size_t i = 0; i < std::max(r.from.size(), r.to.size()); ++i) {
    const BoundPart &f = i < r.from.size() ? r.from[i] : none;
    const BoundPart &t = i < r.to.size() ? r.to[i] : none;
    if (!f.bound() && !t.bound()) continue;
    if (f.kind != BoundPart::EXPR || t.kind != BoundPart::EXPR || f.expr != t.expr || i >= parts.size()) return false;
    size_t e = 0;
    while (e < eq.values.size() &&
           !(eq.values[e] == f.expr && (eq.fields[e]->car.ival & 0xff) == (parts[i].field & 0xff)))
      ++e;
    if (e == eq.values.size()) return false;
    kept.fields.push_back(eq.fields[e]);
    kept.values.push_back(eq.values[e]);
    kept.leaves.push_back(eq.leaves[e]);
  }
  if (kept.fields.empty()) return false;
  eq = std::move(kept);
  return true;
}

// How the chain of the table at level k can be read once: not at all, by
// its own ranges (bounds that no earlier table gives), or whole through the
// index of its one equality range (parts: its key parts). eq: per range,
// the equalities its rows are hashed by.
enum class InnerShape : int8_t { NONE, FIXED, WHOLE };

InnerShape innerShape(const Chain &chain, const std::vector<KeyPartInfo> &parts, const std::vector<int32_t> &tables,
                      size_t k, std::vector<Equalities> &eq) {
  eq.assign(chain.size(), {});
  // The equalities before the first other part of each condition (the
  // rest of the condition decides on the rows the key selects).
  for (size_t i = 0; i < chain.size(); ++i) leadingEqualities(chain[i].cond, tables, k, eq[i]);
  if (fixedBounds(chain)) return InnerShape::FIXED;
  return !chain.empty() && equalityRange(chain, parts, eq[0]) ? InnerShape::WHOLE : InnerShape::NONE;
}

}  // namespace

int Cursor::setBounds(Range &r, int32_t level, bool keyMode) {
  Plan &p = *plan_;
  const int32_t cursor = r.handle;
  const int32_t index = _GetIndCursor(cursor);
  const std::vector<KeyPartInfo> &parts = p.keyParts[level];
  if (parts.empty()) return RunMsg("ER_CURSOR", ServerReason().c_str());
  if (!keyMode) _ClearCursorRanges(cursor, true, true);
  const BoundHandler handler;
  for (int which = 0; which < 2; ++which) {
    // keyMode: the start values of the range in the record's key fields.
    if (keyMode && which == 1) break;
    const KeyList &list = which == 0 ? r.from : r.to;
    for (size_t i = 0; i < list.size() && i < parts.size(); ++i) {
      const KeyPartInfo &part = parts[i];
      Value v;
      bool null = false;
      bool failed = false;
      if (!partValue(list[i], part.descending, &v, &null, &failed)) {
        if (failed) return -1;
        continue;
      }
      if (null) {
        if (keyMode) continue;
        return 1;  // a null bound selects nothing
      }
      const int32_t field = (index & 0xffff00) | (part.field & 0xff);
      const int16_t type = static_cast<int16_t>(GetFldType(field));
      // The from list is the range's start in key order, the to list its
      // end: a number rounds up at an ascending start and a descending end.
      const bool inward = (which == 0) != part.descending;
      // A bound beyond every value of the field (a join value, an
      // expression): past the far end, the range holds no record; past
      // the near end, it bounds nothing from here on (a key part after an
      // unbounded one bounds nothing either).
      if (v.isNumber() && !keyMode) {
        const int outside = outsideField(v, field);
        if (outside != 0 && (outside > 0) == inward) return 1;
        if (outside != 0) break;
      }
      AnyValue a;
      char text[400];
      const char *t = nullptr;
      switch (type) {
        case VT_NUM: {
          // The field's text form: the digits scaled by its decimals (a
          // bound with more decimals is rounded towards the inside of the
          // range, which keeps every record of it: the records have the
          // field's decimals).
          if (v.type() != VT_INT && v.type() != VT_NUM && v.type() != VT_FLOAT) return 1;
          Num n = keyBound(v, GetFldNDec(field), inward);
          const char *s = NumToStr(&n, 255, GetFldNDec(field));
          size_t k = 0;
          for (; *s == ' '; ++s) {}
          for (; *s != '\0' && k + 1 < sizeof text; ++s)
            if (*s != '.') text[k++] = *s;
          text[k] = '\0';
          t = text;
          break;
        }
        case VT_FLOAT:
          if (v.type() == VT_INT) a = AnyValue(Num(v.integer()));
          else if (v.type() == VT_NUM || v.type() == VT_FLOAT) a = AnyValue(v.num());
          else return 1;
          break;
        case VT_INT:
          if (v.type() == VT_INT) {
            // The decimal text, as "%ld" writes it (the buffer holds any long).
            *std::to_chars(text, text + sizeof text - 1, static_cast<long>(v.integer())).ptr = '\0';
            t = text;
          } else if (v.type() == VT_NUM || v.type() == VT_FLOAT) {
            Num n = keyBound(v, 0, inward);
            std::snprintf(text, sizeof text, "%s", NumToStr(&n, 255, 0));
            t = text;
          } else {
            return 1;
          }
          break;
        case VT_CHAR:
          if (v.type() != VT_CHAR) return 1;
          a = AnyValue(v.text());
          break;
        case VT_DATE:
          if (v.type() != VT_DATE) return 1;
          a = AnyValue(Date(v.date()));
          break;
        case VT_TIME:
          if (v.type() != VT_TIME) return 1;
          a = AnyValue(Time(v.time()));
          break;
        case VT_BOOL:
          if (v.type() != VT_BOOL) return 1;
          a = AnyValue(Num(static_cast<int32_t>(v.boolean())));
          break;
        default: continue;
      }
      if (keyMode) {
        if (t == nullptr) {
          // The typed value's text for the record's key field.
          char buffer[400];
          Value copy = v;
          t = copy.toStr(buffer, sizeof buffer);
          std::snprintf(text, sizeof text, "%s", t);
          t = text;
        }
        SetKeyFld(index, static_cast<int32_t>(i), t);
      } else if (t != nullptr) {
        (which == 0 ? SetCursorFromFld : SetCursorToFld)(cursor, static_cast<int32_t>(i), t);
      } else {
        _setCursorFld(cursor, static_cast<int32_t>(i), which, a);
      }
      if (caught) return RunMsg("ER_CURSOR", caughtText.c_str());
    }
  }
  if (keyMode) return 0;
  const bool backward = p.reverse && level == 0;
  if (backward) MoveCursorLast(cursor);
  else MoveCursorFirst(cursor);
  return 0;
}

bool Cursor::beyondEnd(const Range &r, int32_t level) {
  const bool backward = plan_->reverse && level == 0;
  const KeyList &list = backward ? r.from : r.to;
  // Most ranges have no far end: no comparison, and none of its set-up.
  return !list.empty() && beyondBound(r, backward, level);
}

bool Cursor::beyondBound(const Range &r, bool backward, int32_t level) {
  const KeyList &list = backward ? r.from : r.to;
  const int32_t index = _GetIndCursor(r.handle);
  const std::vector<KeyPartInfo> &parts = plan_->keyParts[level];
  for (size_t i = 0; i < list.size() && i < parts.size(); ++i) {
    const KeyPartInfo &part = parts[i];
    const bool descending = part.descending;
    Value bound;
    bool null = false;
    bool failed = false;
    if (!partValue(list[i], descending, &bound, &null, &failed) || null) return false;
    int32_t c = bound.compare(recordValue(index, static_cast<int32_t>(i), part));
    if (c == VALUE_INCOMPARABLE) return false;
    if (backward) c = -c;
    if (descending) c = -c;
    if (c > 0) return false;
    if (c < 0) return true;
  }
  return false;
}

int condHolds(const Cond *c) {
  if (c == nullptr) return 1;
  switch (c->kind) {
    case Cond::LEAF: {
      const Value v = Expression(c->leaf).eval(0);
      if (v.type() == VT_UNSET) return -1;
      return v.type() == VT_BOOL && !v.isNull() && v.boolean() != 0 ? 1 : 0;
    }
    case Cond::AND: {
      const int a = condHolds(c->a.get());
      return a != 1 ? a : condHolds(c->b.get());
    }
    case Cond::OR: {
      const int a = condHolds(c->a.get());
      return a != 0 ? a : condHolds(c->b.get());
    }
  }
  return 0;
}

int condHolds(const CondP &c) { return condHolds(c.get()); }

int Cursor::position(int32_t level) {
  Plan &p = *plan_;
  if (level > 0 && p.innerState[level] != Plan::INNER_LOOP) {
    const int m = readInner(level);
    if (m < 0) return -1;
    if (m == 0) {
      // Counted as the nested loop counts it: every record the range
      // holds, those that the key passes over too (a table read whole
      // counts the records of the equality range, those the key selects).
      const size_t passed = p.inner[level]->select(static_cast<size_t>(p.cur[level]));
      if (!p.innerWhole[level]) nreads += static_cast<int32_t>(passed);
      p.empty[level] = false;
      return 0;
    }
  }
  Range &r = p.nav[level][static_cast<size_t>(p.cur[level])];
  const int s = setBounds(r, level, false);
  if (s < 0) return -1;
  p.empty[level] = s == 1;
  if (s == 0) ++npositions;
  if (level > 0) ++p.innerPositioned[level];
  return 0;
}

int Cursor::readInner(int32_t level, bool atOnce) {
  Plan &p = *plan_;
  const size_t k = static_cast<size_t>(level);
  if (p.innerState[k] == Plan::INNER_MEMORY) return 0;
  Chain &chain = p.nav[k];
  // Never for cursors that lock what they deliver, nor for DELETE and
  // UPDATE (one table, whose reads must see the statement's writes).
  if (p.locking || fields_ != referencedFields || p.innerBound == 0 || chain.empty() ||
      k >= p.tables.size()) {
    p.innerState[k] = Plan::INNER_LOOP;
    return 1;
  }
  const int32_t table = p.tables[k];
  const int32_t length = recordLength(table);
  char *buffer = length != 0 ? _GetTabBuff(table) : nullptr;
  if (buffer == nullptr) {
    p.innerState[k] = Plan::INNER_LOOP;
    return 1;
  }
  const size_t recordBytes = static_cast<size_t>(length) + 4;
  std::vector<Equalities> eq;
  const InnerShape shape = innerShape(chain, p.keyParts[k], p.tables, k, eq);
  const bool whole = shape == InnerShape::WHOLE;
  if (shape == InnerShape::NONE) {
    p.innerState[k] = Plan::INNER_LOOP;
    return 1;
  }
  if (whole) {
    // Read whole only once the ranges positioned so far have cost about
    // what reading the table whole costs (a range is about two requests,
    // a block holds 1024 bytes of records): a few rows before it never
    // pay for a large table.
    if (p.innerRecords[k] < 0) p.innerRecords[k] = TabNRecords(table);
    const int64_t records = p.innerRecords[k];
    const int64_t perBlock = static_cast<int64_t>(1024 / recordBytes + 1);
    if (records < 0 || static_cast<uint64_t>(records) * recordBytes > p.innerBound) {
      p.innerState[k] = Plan::INNER_LOOP;
      return 1;
    }
    if (!atOnce && static_cast<int64_t>(p.innerPositioned[k]) * 2 * perBlock < records) return 1;
  }
  auto rows = std::make_unique<InnerRows>(recordBytes);
  std::vector<CondP> rest(chain.size());
  for (size_t i = 0; i < chain.size(); ++i) {
    rest[i] = restAfterKey(chain[i].cond, eq[i]);
    rows->addPart(eq[i].fields, eq[i].values);
    Range whole_range;
    whole_range.handle = chain[i].handle;
    Range &r = whole ? whole_range : chain[i];
    const int s = setBounds(r, level, false);
    if (s < 0) return -1;
    if (s == 1) continue;
    ++npositions;
    for (;;) {
      const int32_t rc = FetchCursor(r.handle);
      if (rc < -1) return RunMsg("ER_CUR_LOCK", ServerReason().c_str());
      if (rc < 0 || beyondEnd(r, level)) break;
      rows->addRow(buffer);
      if (p.innerBytes + rows->bytes() > p.innerBound) {
        // Past the bound: the nested loop reads this table.
        p.innerState[k] = Plan::INNER_LOOP;
        return 1;
      }
    }
  }
  p.innerBytes += rows->bytes();
  p.inner[k] = std::move(rows);
  p.innerRest[k] = std::move(rest);
  p.innerBuffer[k] = buffer;
  p.innerState[k] = Plan::INNER_MEMORY;
  p.innerWhole[k] = whole;
  return 0;
}

int Cursor::joinInOrder() {
  Plan &p = *plan_;
  p.orderState = Plan::ORDER_LOOP;
  const size_t n = p.nav.size();
  // Not for cursors that lock what they deliver, nor DELETE and UPDATE
  // (as for the inner tables), nor an OUTER table (its row for no match is
  // the loop's); two tables are always joined along their equality.
  if (n < 3 || n != p.tables.size() || p.locking || fields_ != referencedFields || p.innerBound == 0 || p.top != 0)
    return 1;
  std::vector<std::vector<CondP>> conds(n);
  for (size_t k = 0; k < n; ++k) {
    if (p.outer[k] || p.nav[k].empty()) return 1;
    for (const Range &r : p.nav[k]) conds[k].push_back(r.cond);
  }
  auto order = std::make_unique<JoinOrder>(p.tables, conds);
  if (!order->exact() || !order->helps()) return 1;
  // Every later table read once by bounds of its own: its chain's order
  // does not depend on the rows before it.
  std::vector<Equalities> eq;
  for (size_t k = 1; k < n; ++k)
    if (p.innerState[k] == Plan::INNER_LOOP ||
        innerShape(p.nav[k], p.keyParts[k], p.tables, k, eq) == InnerShape::NONE)
      return 1;
  // The first table's records as the loop reads them (its ranges in
  // order, backwards when the order asks); a table that could pass the
  // bound keeps the loop unread.
  const int32_t table = p.tables[0];
  const int32_t length = recordLength(table);
  char *buffer = length != 0 ? _GetTabBuff(table) : nullptr;
  if (buffer == nullptr) return 1;
  const size_t recordBytes = static_cast<size_t>(length) + 4;
  const int64_t records = TabNRecords(table);
  if (records < 0 || static_cast<uint64_t>(records) * recordBytes > p.innerBound - p.innerBytes) return 1;
  auto first = std::make_unique<InnerRows>(recordBytes);
  Chain &chain = p.nav[0];
  int32_t read = 0;
  for (;;) {
    first->addPart({}, {});
    const Range &r = chain[static_cast<size_t>(p.cur[0])];
    while (!p.empty[0]) {
      const int32_t rc = nextRecord(r.handle);
      if (rc < -1) return RunMsg("ER_CUR_LOCK", ServerReason().c_str());
      if (rc < 0 || beyondEnd(r, 0)) break;
      ++read;
      first->addRow(buffer);
    }
    if (static_cast<size_t>(p.cur[0]) + 1 >= chain.size()) break;
    ++p.cur[0];
    if (position(0) < 0) return -1;
  }
  const size_t firstBytes = first->bytes();
  p.innerBytes += firstBytes;
  // The nested loop after all: the first table positioned afresh, its
  // reads counted from the start; the inner tables read stay for it.
  auto loop = [&]() {
    p.innerBytes -= firstBytes;
    nreads = 0;
    p.cur[0] = 0;
    return position(0) < 0 ? -1 : 1;
  };
  if (read == 0 || p.innerBytes > p.innerBound) return loop();
  for (size_t k = 1; k < n; ++k) {
    const int m = readInner(static_cast<int32_t>(k), true);
    if (m < 0) return -1;
    if (m == 1) return loop();
  }
  for (size_t k = 0; k < n; ++k)
    order->setRows(k, k == 0 ? first.get() : p.inner[k].get(), _GetTabBuff(p.tables[k]));
  if (order->evaluate(p.innerBound - p.innerBytes) != 0) return loop();
  // Each table's records counted once: each was read once.
  for (size_t k = 1; k < n; ++k) read += static_cast<int32_t>(p.inner[k]->rows());
  nreads = read;
  p.firstRows = std::move(first);
  p.joined = std::move(order);
  p.orderState = Plan::ORDER_MEMORY;
  return 0;
}

int Cursor::joinNext() {
  Plan &p = *plan_;
  if (p.orderState == Plan::ORDER_UNTRIED && joinInOrder() < 0) return 2;
  if (p.orderState == Plan::ORDER_MEMORY) return p.joined->next() ? 0 : 1;
  const int32_t levels = static_cast<int32_t>(p.nav.size());
  bool outerPending = false;
  while (p.top >= 0) {
    const int32_t k = p.top;
    Chain &chain = p.nav[k];
    // The condition of the row found (the plan keeps it while the cursor
    // is open).
    const Cond *cond = nullptr;
    bool haveRow = false;
    if (p.cur[k] >= 0) {
      for (;;) {
        Range &r = chain[static_cast<size_t>(p.cur[k])];
        if (p.innerState[k] == Plan::INNER_MEMORY) {
          InnerRows &rows = *p.inner[k];
          if (rows.next(p.innerBuffer[k])) {
            ++nreads;
            // A row the key chose holds the hashed equalities.
            cond = (rows.hashed() ? p.innerRest[k][static_cast<size_t>(p.cur[k])] : r.cond).get();
            haveRow = true;
            break;
          }
        } else if (!p.empty[k]) {
          const int32_t rc = nextRecord(r.handle);
          // Only fetchNextHeld meets it, on a one-level plan: the level's
          // state is as before the call, for the fetch that asks.
          if (rc == DB_NOT_HELD) return 3;
          if (rc < -1) {
            RunMsg("ER_CUR_LOCK", ServerReason().c_str());
            return 2;
          }
          if (rc >= 0 && !beyondEnd(r, k)) {
            ++nreads;
            cond = r.cond.get();
            haveRow = true;
            break;
          }
        }
        // The range is exhausted: the next range of the chain.
        if (static_cast<size_t>(p.cur[k]) + 1 >= chain.size()) break;
        ++p.cur[k];
        if (position(k) < 0) return 2;
      }
      if (!haveRow && outerPending) {
        // An outer table without a match: its initial values, the join
        // values in its key fields, tested like a record read.
        Range &r = chain[static_cast<size_t>(p.cur[k])];
        InitRecord(p.tables[static_cast<size_t>(k)]);
        if (setBounds(r, k, true) < 0) return 2;
        cond = r.cond.get();
        p.cur[k] = -1;
        outerPending = false;
        haveRow = true;
      }
    }
    if (!haveRow) {
      // The level is done: its chain restored for the next record above.
      p.cur[k] = 0;
      --p.top;
      continue;
    }
    const int t = cond == nullptr ? 1 : condHolds(cond);
    if (t < 0) return 2;
    if (t == 0) continue;
    if (k + 1 >= levels) return 0;
    ++p.top;
    outerPending = p.outer[k + 1];
    p.cur[k + 1] = 0;
    if (position(k + 1) < 0) return 2;
  }
  return 1;
}

int Cursor::fetchFirst() {
  Plan &p = *plan_;
  nreads = 0;
  // Inner tables are read afresh by every pass, and the join's order
  // chosen afresh.
  p.joined.reset();
  p.firstRows.reset();
  p.orderState = Plan::ORDER_UNTRIED;
  for (size_t k = 0; k < Cursor::MAX_TABLES; ++k) {
    p.inner[k].reset();
    p.innerState[k] = Plan::INNER_UNTRIED;
    p.innerPositioned[k] = 0;
    p.innerRecords[k] = -1;
    p.innerWhole[k] = false;
  }
  p.innerBytes = 0;
  // Only an inner table is read into memory (the setting's look-up is no
  // cost of a one-table query).
  p.innerBound = p.nav.size() > 1 ? joinMemoryBound() : 0;
  p.top = 0;
  for (int32_t &c : p.cur) c = 0;
  eof_ = false;
  p.newGroup = true;
  p.noRow = false;
  // No row qualifies: the fetch finds none, but an aggregate-only query
  // still gives its one row (the aggregates' initial values).
  if (p.nav.empty()) return 0;
  if (p.inMemory != nullptr && p.group != nullptr) return feedGroupsInMemory();
  if (p.sorted != nullptr) {
    p.sorted->next = 0;
    return 0;
  }
  if (position(0) < 0) return 2;
  if (p.group != nullptr) {
    const int r = joinNext();
    if (r == 2) return 2;
    if (r == 1) p.noRow = true;
  }
  return 0;
}

int Cursor::evalItems(int level) {
  for (Node *item = itemlist_; item != nullptr; item = item->cdr)
    if (Expression(item).eval(level).type() == VT_UNSET) return -1;
  if (plan_->having != nullptr && Expression(plan_->having).eval(level).type() == VT_UNSET) return -1;
  return 0;
}

int Cursor::groupNext() {
  Plan &p = *plan_;
  if (p.nav.empty() || p.noRow) return 1;
  if (p.group == nullptr) return p.sorted != nullptr ? nextSortedRow() : joinNext();
  if (p.inMemory != nullptr) return nextGroupInMemory();
  for (;;) {
    if (p.newGroup) {
      // A group starts from the row the buffers hold: the accumulators
      // reset, the group values taken.
      for (Node *item = itemlist_; item != nullptr; item = item->cdr)
        if (startGroup(item, onerow_) < 0) return 2;
      if (p.having != nullptr && Expression(p.having).pre_eval(false, 0).type() == VT_UNSET) return 2;
      size_t g = 0;
      for (Node *e = p.group; e != nullptr; e = e->cdr, ++g) {
        Value v = Expression(e).eval(0);
        if (v.type() == VT_UNSET) return 2;
        p.groupValues[g].copy(v);
      }
      for (Node *c : p.captures) {
        Value v = Expression(c).eval(0);
        if (v.type() == VT_UNSET) return 2;
        p.groupValues[g++].copy(v);
      }
      p.newGroup = false;
    } else {
      const int r = joinNext();
      if (r == 2) return 2;
      if (r == 1) {
        eof_ = true;
        return havingHolds();
      }
      bool same = true;
      size_t g = 0;
      for (Node *e = p.group; e != nullptr && same; e = e->cdr, ++g) {
        const Value v = Expression(e).eval(0);
        if (v.type() == VT_UNSET) return 2;
        if (v.compare(p.groupValues[g]) != 0) same = false;
      }
      if (!same) {
        p.newGroup = true;
        const int h = havingHolds();
        if (h != 1) return h;
        continue;  // a dropped group: the next starts from the row read
      }
    }
    if (evalItems(onerow_ ? 2 : 1) < 0) return 2;
  }
}

int Cursor::havingHolds() {
  Plan &p = *plan_;
  if (p.having == nullptr) return 0;
  const Value v = Expression(p.having).eval(0);
  if (v.type() == VT_UNSET) return 2;
  return v.type() == VT_BOOL && !v.isNull() && v.boolean() != 0 ? 0 : 1;
}

bool Cursor::fetchesAhead() const {
  if (plan_ == nullptr || released_ || onerow_ || fields_ != referencedFields) return false;
  const Plan &p = *plan_;
  if (p.locking || p.group != nullptr || p.inMemory != nullptr || p.having != nullptr) return false;
  if (p.sorted != nullptr) return true;
  if (p.nav.size() != 1 || p.nav[0].size() != 1 || p.outer[0]) return false;
  const Range &r = p.nav[0][0];
  return r.cond == nullptr && (p.reverse ? r.from : r.to).empty();
}

int Cursor::fetchNextHeld() {
  struct Held {
    bool &on;
    explicit Held(bool &flag) : on(flag) { on = true; }
    ~Held() { on = false; }
  } held(heldOnly_);
  return fetchNext();
}

int Cursor::fetchNext() {
  if (plan_ == nullptr || eof_) return 1;
  if (!onerow_) return groupNext();
  // The one row of an aggregate-only query: every row accumulated, the
  // accumulators reset first (a re-run starts afresh).
  for (Node *item = itemlist_; item != nullptr; item = item->cdr)
    if (Expression(item).pre_eval(false, 0).type() == VT_UNSET) return 2;
  int r = 0;
  while (!eof_ && (r = groupNext()) == 0) {
    if (evalItems(1) < 0) return 2;
  }
  if (r == 2) return 2;
  eof_ = true;
  return 0;
}
