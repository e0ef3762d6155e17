// The differential tester (difftest.h). The generator builds statements as
// parts (items, tables, conjuncts, group keys, order keys) that render in
// both spellings, so that the reduction can drop and simplify parts and
// render again.
//
// Dialect rules: every place where ZEL and SQL mean different things is one
// rule below, named in `kRules`, applied where the SQLite spelling or the
// comparison is made, and listed in src/engine/README.md. A rule never hides
// a wrong answer: it says what ZEL means and the SQLite spelling is made to
// mean the same.
//
// Open classes (kKnown): differences the tester cannot yet spell alike are
// still run and counted under the class's name, never skipped.
#include "e2e/difftest.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <thread>

namespace {

// The rules, by name, with the one line that says what each decides.
const std::map<std::string, std::string> kRules = {
    {"empty-text-is-null", "'' is the null text: an empty text is written NULL in SQLite and read as null"},
    {"division-typed", "division is typed as its operands: int / int is an int (truncated), a num keeps the "
                       "decimals its typing gives; SQLite's quotient is compared at the decimals ZEL's column has"},
    {"sum-empty-zero", "SUM over no rows or only nulls is 0: COALESCE(SUM(x), 0)"},
    {"avg-empty-zero-typed", "AVG over no rows or only nulls is 0 and keeps its operand's type: an int AVG is "
                             "truncated, COALESCE(AVG(x), 0)"},
    {"count-is-num", "COUNT is a num of no decimals (compared as a number)"},
    {"is-null-field", "IS NULL takes a field, never an expression"},
    {"two-open-schemas", "at most two schemas are open: the tester closes the previous case's schema"},
    {"nulls-sort-low", "a null sorts below every value (first ascending, last descending), as in SQLite"},
    {"like-case-sensitive", "LIKE compares case-sensitively: SQLite runs with case_sensitive_like"},
    {"in-list-two-valued", "an IN list compares item by item and is never null: a null item matches nothing, a "
                           "null left side is in no list; SQLite: COALESCE(x IN (items without nulls), 0)"},
    {"subquery-implies-distinct", "a query whose condition holds IN, = ANY or EXISTS over a sub-query gives "
                                  "distinct rows"},
    {"any-all-extremes", "x op ALL/ANY (q) compares x with the largest or smallest non-null value of q (= ALL "
                         "and <> ANY with both), and ALL holds when q has none: SQLite's spelling compares with "
                         "MAX or MIN and adds NOT EXISTS of a non-null value for ALL"},
    {"int-range", "int arithmetic is 32-bit and an overflow is an error (ER_INT_RANGE), where SQLite computes in "
                  "64 bits"},
    {"column-range", "a value outside its column's digits or length is refused, where SQLite stores any value"},
    {"dml-no-subquery", "DELETE and UPDATE refuse a sub-query in their condition (ER_UNS_OPER)"},
    {"real-precision", "SQLite's REAL holds 15 significant digits: a number of 15 digits or more is compared at "
                       "15 significant digits, and a num expression is rounded to 9 decimals in SQLite's spelling "
                       "(wherever it stands) so that binary error neither splits nor orders equal values"},
    {"literal-is-num", "a number literal is a num: an int beside one is num arithmetic of the literal's width and "
                       "no decimals, so its AVG is rounded, not truncated"},
    {"aggregate-of-group-key", "an aggregate whose operand holds a group key nests aggregates (ER_MANY_GROUP): the "
                               "tester aggregates only columns that are not group keys"},
    {"unique-null-not-null", "columns of a unique index are NOT NULL (ZEL counts two nulls as one key)"},
    {"negated-subquery-refused", "NOT IN, NOT EXISTS and <> ALL over a sub-query are refused (ER_UNS_OPER)"},
    {"scalar-subquery-uncorrelated", "a sub-query of a scalar comparison, ANY or ALL (other than = ANY) is run "
                                     "once: one that names an outer table is refused (ER_TAB_NOTP)"},
    {"subquery-as-join", "IN, = ANY and a correlated EXISTS over a sub-query join its table to the outer query: "
                         "SQLite's spelling is that join (x = y AND the sub-query's condition)"},
    {"constants-only-refused", "a select list of constants only is refused (ER_CONST_ONLY)"},
    {"order-by-constant", "a constant ORDER BY key orders nothing; SQLite's spelling leaves it out (an integer "
                          "there is a column number)"},
    {"comparison-digits", "a numeric field compared with a value of more integer digits on its right is refused "
                          "(ER_INV_COMP)"},
};

// Open classes: differences the tester cannot yet spell alike in SQLite,
// counted under their name (never skipped); the statements that meet them
// are still generated.
const std::map<std::string, std::string> kKnown = {
    {"open:avg-of-quotient", "AVG over a quotient: ZEL keeps each quotient at its typed decimals and rounds the "
                             "mean at them, which SQLite's spelling of the real quotient does not yet follow"},
};

using Rng = std::mt19937_64;

int pick(Rng &r, int n) { return static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(r)); }
bool chance(Rng &r, int percent) { return pick(r, 100) < percent; }

std::string joined(const std::vector<std::string> &v, const std::string &sep) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? sep : "") + v[i];
  return s;
}

std::string quote(const std::string &t) { return "'" + t + "'"; }

// An expression or condition in both spellings, with its type (for the
// comparison rules of ZEL) and the features it uses.
struct Part {
  std::string zel, sql;
  Kind kind = Kind::Int;
  int length = 9, decimals = 0;
  bool field = false, constant = false, aggregate = false, nullable = true;
  bool refs = false;  // names a column somewhere
  std::set<std::string> features;
  // subquery-as-join: the tables that a flattened sub-query adds to the
  // outer query's FROM, in the SQLite spelling ("table alias").
  std::vector<std::string> joins;
  std::vector<Part> simpler;  // conditions: parts that may stand in its place when reducing
  int intDigits() const { return std::max(0, length - decimals); }
};

Part combine(const std::string &zel, const std::string &sql, Kind kind, const std::vector<const Part *> &from) {
  Part p;
  p.zel = zel;
  p.sql = sql;
  p.kind = kind;
  for (const Part *f : from) {
    p.features.insert(f->features.begin(), f->features.end());
    p.aggregate = p.aggregate || f->aggregate;
    p.refs = p.refs || f->refs;
    p.joins.insert(p.joins.end(), f->joins.begin(), f->joins.end());
  }
  return p;
}

std::string isoDate(int y, int m, int d) {
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, d);
  return b;
}

std::string zelDate(const std::string &iso) { return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4); }

DiffValue intValue(long long v) {
  DiffValue d;
  d.null = false;
  d.number = static_cast<double>(v);
  d.zel = d.sql = std::to_string(v);
  return d;
}

DiffValue numValue(long long scaled, int decimals) {
  DiffValue d;
  d.null = false;
  d.number = static_cast<double>(scaled) / std::pow(10.0, decimals);
  d.zel = d.sql = canonicalNumber(d.number, decimals);
  return d;
}

DiffValue charValue(const std::string &t) {
  DiffValue d;
  if (t.empty()) return d;  // empty-text-is-null
  d.null = false;
  d.text = t;
  d.zel = d.sql = quote(t);
  return d;
}

DiffValue dateValue(const std::string &iso) {
  DiffValue d;
  d.null = false;
  d.text = iso;
  d.zel = quote(zelDate(iso));
  d.sql = quote(iso);
  return d;
}

const char *const kTexts[] = {"a", "b", "ab", "Ab", "B", "abc", "ba", "z", "a b", "x1", "aa", "abcd", "Z", "b%"};
const char *const kDates[] = {"1984-01-01", "1984-01-02", "1999-12-31", "2000-02-29", "2000-03-01", "1950-06-15",
                              "2026-12-14", "2060-12-31", "1900-03-01", "1983-12-31"};

// The largest magnitude a column holds: its digits (an INT has nine), a
// SMALLINT the short range.
long long intLimit(const DiffColumn &c) { return c.smallint ? 32767 : 999999999; }

// A value of a column: small values that repeat, negatives, zero and the
// boundaries of the column's range.
DiffValue randomValue(Rng &r, const DiffColumn &c) {
  if (!c.notNull && chance(r, 15)) return DiffValue();
  switch (c.kind) {
    case Kind::Int: {
      static const long long small[] = {0, 1, -1, 2, 3, 5, 7, 10, -10, 42, 100, -100};
      if (chance(r, 6)) return intValue(chance(r, 50) ? intLimit(c) : -intLimit(c));
      return intValue(small[pick(r, 12)]);
    }
    case Kind::Num: {
      static const long long small[] = {0, 1, -1, 25, 50, 125, -250, 1000, 333, 5, -5, 99};
      long long limit = 1;
      for (int i = 0; i < c.width; ++i) limit *= 10;
      if (chance(r, 6)) return numValue(chance(r, 50) ? limit - 1 : -(limit - 1), c.decimals);
      long long v = small[pick(r, 12)];
      if (c.decimals == 0) v = v / 25;
      while (std::llabs(v) >= limit) v /= 10;
      return numValue(v, c.decimals);
    }
    case Kind::Char: {
      if (!c.notNull && chance(r, 8)) return charValue("");
      std::string t = kTexts[pick(r, 14)];
      if (static_cast<int>(t.size()) > c.width) t.resize(static_cast<size_t>(c.width));
      return charValue(t);
    }
    case Kind::Date: return dateValue(kDates[pick(r, 10)]);
    case Kind::Bool: break;
  }
  return DiffValue();
}

std::string zelType(const DiffColumn &c) {
  switch (c.kind) {
    case Kind::Int: return c.smallint ? "SMALLINT" : "INT";
    case Kind::Num: return "NUM(" + std::to_string(c.width) + "," + std::to_string(c.decimals) + ")";
    case Kind::Char: return "CHAR(" + std::to_string(c.width) + ")";
    case Kind::Date: return "DATE";
    case Kind::Bool: return "BOOL";
  }
  return "";
}

std::string sqlType(const DiffColumn &c) {
  switch (c.kind) {
    case Kind::Int: return "INTEGER";
    case Kind::Num: return "REAL";
    default: return "TEXT";
  }
}

// A FROM element: the table and the name its columns are qualified with.
struct Source {
  const DiffTable *table;
  std::string alias;
};

// A query as parts.
struct Query {
  bool distinct = false;
  std::vector<Part> items;
  std::vector<Source> from;
  std::vector<Part> where;  // conjuncts
  std::vector<Part> group;
  std::vector<Part> having;
  std::vector<std::pair<int, bool>> order;  // item, descending
};

enum class StKind { Select, Insert, Update, Delete };

struct Stmt {
  StKind kind = StKind::Select;
  Query q;                     // the query, or INSERT's SELECT
  const DiffTable *target = nullptr;
  std::vector<std::pair<std::string, Part>> sets;  // UPDATE
  std::vector<Part> where;     // DELETE and UPDATE conjuncts
};

std::set<std::string> features(const Stmt &s) {
  std::set<std::string> f;
  auto add = [&f](const std::vector<Part> &ps) {
    for (const Part &p : ps) f.insert(p.features.begin(), p.features.end());
  };
  add(s.q.items);
  add(s.q.where);
  add(s.q.group);
  add(s.q.having);
  add(s.where);
  for (const auto &a : s.sets) f.insert(a.second.features.begin(), a.second.features.end());
  if (s.q.distinct) f.insert("distinct");
  if (!s.q.group.empty()) f.insert("group-by");
  if (!s.q.order.empty()) f.insert("order-by");
  if (s.q.from.size() > 1) f.insert("join");
  if (s.kind == StKind::Update || s.kind == StKind::Delete) f.insert("dml");
  // The same key twice: among the ORDER BY keys, the GROUP BY keys, or the
  // items of a distinct query (written, or implied by a sub-query).
  auto twice = [](std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
  };
  std::vector<std::string> order, group, items;
  for (const auto &o : s.q.order) order.push_back(s.q.items[static_cast<size_t>(o.first)].zel);
  for (const Part &g : s.q.group) group.push_back(g.zel);
  for (const Part &i : s.q.items) items.push_back(i.zel);
  const bool implied = f.count("subquery-in") || f.count("exists") || f.count("eq-any");
  if (twice(order) || twice(group) || ((s.q.distinct || implied) && s.q.group.empty() && twice(items)))
    f.insert("same-key-twice");
  if (s.target != nullptr && !s.target->primary && !s.target->indexes.empty() && s.kind != StKind::Insert)
    f.insert("keyless-indexed-target");
  for (const Part &w : s.q.where)
    if (!w.joins.empty()) f.insert("subquery-as-join");
  return f;
}

// The conjuncts of a WHERE in one spelling.
std::string conjunction(const std::vector<Part> &ps, bool zel) {
  std::vector<std::string> t;
  for (const Part &p : ps) t.push_back(zel ? p.zel : p.sql);
  return joined(t, " AND ");
}

std::string render(const Query &q, bool zel, bool impliedDistinct) {
  std::vector<std::string> items, from, group, order;
  for (const Part &p : q.items) items.push_back(zel ? p.zel : p.sql);
  for (const Source &s : q.from) from.push_back(s.table->name + (s.alias != s.table->name ? " " + s.alias : ""));
  // subquery-as-join: the flattened sub-queries' tables join the FROM.
  if (!zel)
    for (const Part &w : q.where) from.insert(from.end(), w.joins.begin(), w.joins.end());
  for (const Part &p : q.group) group.push_back(zel ? p.zel : p.sql);
  for (const auto &o : q.order) {
    const Part &item = q.items[static_cast<size_t>(o.first)];
    // order-by-constant: a constant key orders nothing; SQLite reads an
    // integer there as a column number, so its spelling leaves it out.
    if (!zel && !item.refs) continue;
    const bool rounded = !zel && item.kind == Kind::Num && !item.field && !item.aggregate;
    order.push_back((rounded ? "ROUND(" + item.sql + ", 9)" : zel ? item.zel : item.sql) + (o.second ? " DESC" : ""));
  }
  // real-precision: a num expression is rounded in SQLite's spelling, so
  // that the binary error of its REAL arithmetic neither splits equal
  // values (DISTINCT) nor orders them.
  if (!zel)
    for (size_t i = 0; i < q.items.size(); ++i)
      if (q.items[i].kind == Kind::Num && !q.items[i].field && q.items[i].refs && !q.items[i].aggregate)
        items[i] = "ROUND(" + items[i] + ", 9)";
  std::string t = "SELECT ";
  if (q.distinct || (!zel && impliedDistinct)) t += "DISTINCT ";
  t += joined(items, ", ") + " FROM " + joined(from, ", ");
  if (!q.where.empty()) t += " WHERE " + conjunction(q.where, zel);
  if (!group.empty()) t += " GROUP BY " + joined(group, ", ");
  if (!q.having.empty()) t += " HAVING " + conjunction(q.having, zel);
  if (!order.empty()) t += " ORDER BY " + joined(order, ", ");
  return t;
}

DiffStatement renderStmt(const Stmt &s) {
  DiffStatement d;
  const std::set<std::string> f = features(s);
  d.features.assign(f.begin(), f.end());
  // subquery-implies-distinct: the outer query's rows are distinct in ZEL.
  const bool implied = f.count("subquery-in") != 0 || f.count("exists") != 0 || f.count("eq-any") != 0;
  switch (s.kind) {
    case StKind::Select:
      d.zel = render(s.q, true, implied) + ";";
      d.sql = render(s.q, false, implied) + ";";
      d.ordered = !s.q.order.empty();
      for (const auto &o : s.q.order) d.orderColumns.push_back(o.first);
      if (implied && !s.q.distinct) d.rule = "subquery-implies-distinct";
      break;
    case StKind::Insert:
      d.query = false;
      d.table = s.target->name;
      d.zel = "INSERT INTO " + d.table + " " + render(s.q, true, false) + ";";
      // subquery-implies-distinct holds for the query of INSERT ... SELECT.
      d.sql = "INSERT INTO " + d.table + " " + render(s.q, false, implied) + ";";
      if (implied && !s.q.distinct) d.rule = "subquery-implies-distinct";
      break;
    case StKind::Update:
    case StKind::Delete: {
      d.query = false;
      d.table = s.target->name;
      std::string zel, sql;
      if (s.kind == StKind::Update) {
        std::vector<std::string> za, sa;
        for (const auto &a : s.sets) {
          za.push_back(a.first + " = " + a.second.zel);
          sa.push_back(a.first + " = " + a.second.sql);
        }
        zel = "UPDATE " + d.table + " SET " + joined(za, ", ");
        sql = "UPDATE " + d.table + " SET " + joined(sa, ", ");
      } else {
        zel = sql = "DELETE FROM " + d.table;
      }
      if (!s.where.empty()) {
        zel += " WHERE " + conjunction(s.where, true);
        sql += " WHERE " + conjunction(s.where, false);
      }
      d.zel = zel + ";";
      d.sql = sql + ";";
      if (f.count("subquery")) {
        d.unsupported = true;
        d.rule = "dml-no-subquery";
      }
      break;
    }
  }
  // The forms ZEL refuses by design, each expected with its key.
  if (!d.unsupported && (s.kind == StKind::Select || s.kind == StKind::Insert)) {
    bool reads = false;
    // A constant item is a literal: "-1" is an expression (unary minus).
    for (const Part &p : s.q.items) reads = reads || p.refs || !p.constant;
    // Where a statement has more than one, the first refusal met is
    // expected, whichever it is.
    std::vector<std::string> keys;
    auto refused = [&](const char *rule, const char *key) {
      if (!d.unsupported) d.rule = rule;
      d.unsupported = true;
      keys.push_back(key);
    };
    if (!reads) refused("constants-only-refused", "ER_CONST_ONLY");
    if (f.count("negated-subquery")) refused("negated-subquery-refused", "ER_UNS_OPER");
    if (f.count("correlated-scalar")) refused("scalar-subquery-uncorrelated", "ER_TAB_NOTP");
    if (!keys.empty()) d.expectError = joined(keys, "|");
  }
  return d;
}

}  // namespace

std::string canonicalNumber(long double v, int decimals) {
  char b[80];
  if (std::fabs(v) >= 1e15L) {
    // real-precision: SQLite's REAL holds 15 significant digits.
    std::snprintf(b, sizeof b, "%.14Le", v);
    return b;
  }
  long double scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  long double scaled = v * scale;
  // Half away from zero, after a nudge that absorbs the binary error of
  // SQLite's REAL arithmetic (relative to the magnitude: a double holds
  // about 16 significant digits).
  const long double nudge = 1e-9L + std::fabs(scaled) * 1e-13L;
  scaled = scaled < 0 ? -std::floor(-scaled + 0.5L + nudge) : std::floor(scaled + 0.5L + nudge);
  if (scaled == 0) scaled = 0;
  std::snprintf(b, sizeof b, "%.*Lf", decimals, scaled / scale);
  return b;
}

std::string dayText(int32_t day) {
  using namespace std::chrono;
  const year_month_day d{sys_days{year{1984} / January / 1} + days{day}};
  return isoDate(static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
                 static_cast<int>(static_cast<unsigned>(d.day())));
}

// The generator of one case: its tables and its statements.
struct DiffTester::Gen {
  Rng &r;
  const std::vector<DiffTable> &tables;
  int aliasNo = 0;

  Gen(Rng &rng, const std::vector<DiffTable> &t) : r(rng), tables(t) {}

  Part column(const Source &s, int c) const {
    const DiffColumn &col = s.table->columns[static_cast<size_t>(c)];
    Part p;
    p.zel = p.sql = s.alias + "." + col.name;
    p.kind = col.kind;
    p.length = col.kind == Kind::Int ? col.width : col.kind == Kind::Date ? 0 : col.width;
    p.decimals = col.decimals;
    p.field = true;
    p.refs = true;
    p.nullable = !col.notNull;
    return p;
  }

  Part anyColumn(const std::vector<Source> &from, Kind kind, bool *found) const {
    std::vector<Part> c;
    for (const Source &s : from)
      for (size_t i = 0; i < s.table->columns.size(); ++i)
        if (s.table->columns[i].kind == kind) c.push_back(column(s, static_cast<int>(i)));
    *found = !c.empty();
    if (c.empty()) return Part();
    return c[static_cast<size_t>(pick(r, static_cast<int>(c.size())))];
  }

  Part randomColumn(const std::vector<Source> &from) {
    const Source &s = from[static_cast<size_t>(pick(r, static_cast<int>(from.size())))];
    return column(s, pick(r, static_cast<int>(s.table->columns.size())));
  }

  // A literal of a kind whose integer digits stay within `digits`.
  Part literal(Kind kind, int digits, int decimals) {
    Part p;
    p.constant = true;
    p.kind = kind;
    p.nullable = false;
    switch (kind) {
      case Kind::Int:
      case Kind::Num: {
        static const long long ints[] = {0, 1, 2, 3, 5, 7, 10, 42, 100, 99999, 999999999};
        long long v = ints[pick(r, 11)];
        while (v != 0 && static_cast<int>(std::to_string(v).size()) > std::max(digits, 1)) v /= 10;
        const bool neg = chance(r, 20);
        if (kind == Kind::Num && decimals > 0 && chance(r, 60)) {
          const int d = 1 + pick(r, decimals);
          const long long frac = pick(r, d == 1 ? 10 : 100);
          std::string t = std::to_string(v) + "." + (d == 2 && frac < 10 ? "0" : "") + std::to_string(frac);
          p.zel = p.sql = (neg ? "-" : "") + t;
          p.length = static_cast<int>(std::to_string(v).size()) + d;
          p.decimals = d;
        } else {
          p.zel = p.sql = (neg ? "-" : "") + std::to_string(v);
          p.kind = Kind::Int;
          p.length = static_cast<int>(std::to_string(v).size());
          p.decimals = 0;
        }
        if (neg) {
          p.constant = false;  // unary minus: an operator, not a constant
          p.features.insert("negative-literal");
        }
        return p;
      }
      case Kind::Char: {
        const std::string t = kTexts[pick(r, 14)];
        if (chance(r, 5)) {
          p.zel = "''";
          p.sql = "NULL";  // empty-text-is-null
          p.features.insert("empty-text");
        } else {
          p.zel = p.sql = quote(t);
        }
        p.length = static_cast<int>(t.size());
        return p;
      }
      case Kind::Date: {
        const std::string d = kDates[pick(r, 10)];
        p.zel = quote(zelDate(d));
        p.sql = quote(d);
        p.length = 0;
        return p;
      }
      case Kind::Bool: break;
    }
    return p;
  }

  // A numeric expression over the sources: a column, a literal or
  // arithmetic of two.
  Part numeric(const std::vector<Source> &from, int depth, bool inCondition) {
    bool found = false;
    Kind k = chance(r, 60) ? Kind::Int : Kind::Num;
    Part c = anyColumn(from, k, &found);
    if (!found) c = anyColumn(from, k == Kind::Int ? Kind::Num : Kind::Int, &found);
    if (!found || depth > 1 || chance(r, 45)) return found ? c : literal(Kind::Int, 3, 0);
    static const char *const ops[] = {"+", "-", "*", "/"};
    const int op = pick(r, inCondition ? 3 : 4);
    Part right = chance(r, 50) ? literal(chance(r, 50) ? Kind::Int : Kind::Num, 2, 2) : numeric(from, depth + 1, inCondition);
    if (op == 3) {
      right = literal(Kind::Int, 1, 0);
      if (right.zel == "0" || right.zel == "-0") right.zel = right.sql = "3";
    }
    // literal-is-num: ZEL reads a number literal as a num, so an int
    // beside one is num arithmetic (of the literal's width, no decimals).
    if ((right.constant || (!right.refs && right.features.count("negative-literal"))) && right.kind == Kind::Int)
      right.kind = Kind::Num;
    // division-typed: SQLite's real quotient, compared at ZEL's decimals.
    const std::string sqlLeft = op == 3 ? "(" + c.sql + " * 1.0)" : c.sql;
    Part p = combine("(" + c.zel + " " + ops[op] + " " + right.zel + ")", "(" + sqlLeft + " " + ops[op] + " " + right.sql + ")",
                     c.kind == Kind::Num || right.kind == Kind::Num ? Kind::Num : Kind::Int, {&c, &right});
    p.features.insert(op == 3 ? "division" : "arithmetic");
    if ((c.kind == Kind::Int && right.kind == Kind::Num && right.decimals > 0) ||
        (right.kind == Kind::Int && c.kind == Kind::Num && c.decimals > 0))
      p.features.insert("int-with-decimal");
    // A number literal is a num: a null int column meets a num.
    // A null int column in arithmetic, or a null num column beside an int
    // (a literal is a num): the null rule where an int meets a num.
    if ((c.kind == Kind::Int && c.nullable && c.refs) || (right.kind == Kind::Int && right.nullable && right.refs) ||
        (c.nullable && c.refs && c.kind != right.kind) || (right.nullable && right.refs && c.kind != right.kind))
      p.features.insert("null-int-with-number");
    if (p.kind == Kind::Int) {
      p.length = 10;
    } else {
      p.decimals = op == 3 ? c.decimals + right.decimals : std::max(c.decimals, right.decimals);
      p.length = op == 2 ? c.intDigits() + right.intDigits() + p.decimals
                         : p.decimals + std::max(c.intDigits(), right.intDigits()) + 1;
      if (c.kind == Kind::Int || right.kind == Kind::Int) {
        const Part &n = c.kind == Kind::Num ? c : right;
        p.length = n.length;
        p.decimals = n.decimals;
      }
      // real-precision: binary error never splits equal values, in a
      // condition or an aggregate either.
      if (op != 3) p.sql = "ROUND(" + p.sql + ", 9)";
    }
    return p;
  }

  // left op right where both are of comparable kinds; the order that ZEL's
  // comparison check accepts (a field on the left holds at least the
  // right's integer digits; a constant never stands left of a field).
  Part comparison(Part left, Part right, const std::string &op) {
    static const std::map<std::string, std::string> mirror = {{"=", "="}, {"<>", "<>"}, {"<", ">"},
                                                               {">", "<"}, {"<=", ">="}, {">=", "<="}};
    std::string o = op;
    const bool numeric = left.kind == Kind::Int || left.kind == Kind::Num;
    if (left.constant || (numeric && left.field && (right.intDigits() > left.intDigits() && !right.constant))) {
      std::swap(left, right);
      o = mirror.at(o);
    }
    Part p = combine(left.zel + " " + o + " " + right.zel, left.sql + " " + o + " " + right.sql, Kind::Bool,
                     {&left, &right});
    // comparison-digits: a numeric field on the left against a value of
    // more integer digits is refused; the tester types expressions (and
    // the join planner's exchanged operands) only roughly.
    const bool rightNumeric = right.kind == Kind::Int || right.kind == Kind::Num;
    if (numeric && rightNumeric && right.refs) p.features.insert("field-vs-expression");
    if ((left.field && !right.refs) || (right.field && !left.refs)) p.features.insert("literal-bound");
    return p;
  }

  // A value to compare with `e`: a literal that fits it, or an expression
  // of the same kind over the sources.
  Part partner(const std::vector<Source> &from, const Part &e) {
    const bool numeric = e.kind == Kind::Int || e.kind == Kind::Num;
    if (!numeric || chance(r, 55)) {
      if (e.kind == Kind::Char || e.kind == Kind::Date || chance(r, 70)) {
        bool found = false;
        Part c = anyColumn(from, e.kind, &found);
        if (found && chance(r, 40) && c.zel != e.zel) return c;
      }
      return literal(e.kind, e.field ? e.intDigits() : 3, 2);
    }
    return numeric ? this->numeric(from, 1, true) : literal(e.kind, 3, 2);
  }

  Part predicate(const std::vector<Source> &from, int depth) {
    Part e = chance(r, 75) ? randomColumn(from) : numeric(from, 0, true);
    const int what = pick(r, 100);
    static const char *const ops[] = {"=", "<>", "<", ">", "<=", ">="};
    if (what < 30) return comparison(e, partner(from, e), ops[pick(r, 6)]);
    if (what < 40 && e.field) {
      Part p = combine(e.zel + (chance(r, 50) ? " IS NULL" : " IS NOT NULL"), "", Kind::Bool, {&e});
      p.sql = e.sql + (p.zel.find("NOT") != std::string::npos ? " IS NOT NULL" : " IS NULL");
      p.features.insert("is-null");
      return p;
    }
    if (what < 48) {
      Part a = literal(e.kind, e.field ? e.intDigits() : 3, 2), b = literal(e.kind, e.field ? e.intDigits() : 3, 2);
      const bool neg = chance(r, 25);
      const std::string kw = neg ? " NOT BETWEEN " : " BETWEEN ";
      Part p = combine(e.zel + kw + a.zel + " AND " + b.zel, e.sql + kw + a.sql + " AND " + b.sql, Kind::Bool,
                       {&e, &a, &b});
      p.features.insert("between");
      return p;
    }
    if (what < 60) {
      // in-list-two-valued
      const int n = 1 + pick(r, 4);
      std::vector<std::string> z, s;
      std::vector<const Part *> parts;
      std::vector<Part> items;
      bool nullItem = false;
      for (int i = 0; i < n; ++i) {
        if (chance(r, 12)) {
          z.push_back("NULL");
          nullItem = true;
          continue;
        }
        items.push_back(literal(e.kind, e.field ? e.intDigits() : 3, 2));
      }
      bool unfit = false;
      for (const Part &i : items) {
        if (e.field && ((e.kind == Kind::Char && i.length > e.length) ||
                        ((e.kind == Kind::Int || e.kind == Kind::Num) && i.decimals > e.decimals)))
          unfit = true;
        z.push_back(i.zel);
        if (i.sql == "NULL") nullItem = true;  // '' is the null text
        if (i.sql != "NULL") s.push_back(i.sql);
        parts.push_back(&i);
      }
      parts.push_back(&e);
      const bool neg = chance(r, 30);
      const std::string in = s.empty() ? "0" : "COALESCE(" + e.sql + " IN (" + joined(s, ", ") + "), 0)";
      Part p = combine(e.zel + (neg ? " NOT IN (" : " IN (") + joined(z, ", ") + ")", neg ? "NOT " + in : in,
                       Kind::Bool, parts);
      p.features.insert("in-list");
      if (nullItem) p.features.insert("in-list-null");
      if (unfit) p.features.insert("in-list-unfit");
      return p;
    }
    if (what < 68) {
      bool found = false;
      Part c = anyColumn(from, Kind::Char, &found);
      if (found) {
        static const char *const pats[] = {"a%", "%b", "_", "%a%", "a_", "%", "A%", "ab%", "b\\%"};
        const std::string pat = pats[pick(r, 9)];
        const bool neg = chance(r, 25);
        Part p = combine(c.zel + (neg ? " NOT LIKE " : " LIKE ") + quote(pat),
                         c.sql + (neg ? " NOT LIKE " : " LIKE ") + quote(pat) + (pat.find('\\') != std::string::npos ? " ESCAPE '\\'" : ""),
                         Kind::Bool, {&c});
        p.features.insert("like");
        return p;
      }
    }
    if (depth == 0 && what >= 68) return subqueryPredicate(from, e);
    return comparison(e, partner(from, e), ops[pick(r, 6)]);
  }

  // A sub-query predicate: IN, EXISTS, ANY/ALL, or a comparison with a
  // scalar aggregate; correlated with the outer sources at times, negated at
  // times (negated-subquery-refused, scalar-subquery-uncorrelated: those
  // forms are expected to be refused).
  Part subqueryPredicate(const std::vector<Source> &outer, const Part &e) {
    const DiffTable &t = tables[static_cast<size_t>(pick(r, static_cast<int>(tables.size())))];
    Source s{&t, "s" + std::to_string(++aliasNo)};
    std::vector<Source> inner{s};
    std::vector<Part> where;
    if (chance(r, 50)) where.push_back(predicate(inner, 1));
    bool correlated = false;
    bool sameTable = false;  // the outer query's own table, under another name
    for (const Source &o : outer) sameTable = sameTable || o.table == &t;
    const int what = pick(r, 4);
    // IN (1) and EXISTS (0) correlate often; ANY, ALL and scalar
    // comparisons at times, which ZEL refuses (scalar-subquery-uncorrelated).
    if (chance(r, what <= 1 ? 45 : 10)) {
      Part oc = randomColumn(outer);
      bool found = false;
      Part ic = anyColumn(inner, oc.kind == Kind::Num ? Kind::Int : oc.kind, &found);
      if (found && oc.kind != Kind::Num) {
        where.push_back(comparison(ic, oc, chance(r, 70) ? "=" : "<"));
        correlated = true;
        if (sameTable) where.back().features.insert("correlated-same-table");
      }
    }
    auto whereOf = [&where](bool zel) { return where.empty() ? std::string() : " WHERE " + conjunction(where, zel); };
    std::vector<const Part *> parts{&e};
    for (const Part &w : where) parts.push_back(&w);
    bool found = false;
    Part ic = anyColumn(inner, e.kind == Kind::Num ? (chance(r, 50) ? Kind::Num : Kind::Int) : e.kind, &found);
    // The comparison check: a field on the left holds the right's digits.
    if (found && e.field && (e.kind == Kind::Int || e.kind == Kind::Num) && ic.intDigits() > e.intDigits() && what != 3)
      found = false;
    const std::string from = " FROM " + t.name + " " + s.alias;
    const std::string joinSource = t.name + " " + s.alias;
    const bool numericLeft = e.kind == Kind::Int || e.kind == Kind::Num;
    // negated-subquery-refused: NOT EXISTS, NOT IN and <> ALL.
    const bool neg = chance(r, 12);
    if (what == 0 || !found) {
      Part p = combine(std::string(neg ? "NOT " : "") + "EXISTS (SELECT " + s.alias + "." + t.columns[0].name + from + whereOf(true) + ")",
                       std::string(neg ? "NOT " : "") + "EXISTS (SELECT " + s.alias + "." + t.columns[0].name + from + whereOf(false) + ")",
                       Kind::Bool, parts);
      p.features.insert("exists");
      p.features.insert("subquery");
      if (neg) p.features.insert("negated-subquery");
      if (correlated) {
        p.features.insert("correlated");
        // subquery-as-join: a correlated EXISTS becomes its condition over
        // the sub-query's table joined to the outer query.
        if (!neg) {
          p.sql = "(" + conjunction(where, false) + ")";
          p.joins.push_back(joinSource);
        }
      }
      return p;
    }
    Part p;
    static const char *const ops[] = {"=", "<>", "<", ">", "<=", ">="};
    // subquery-as-join: x IN (SELECT y FROM u WHERE c) is the join of u
    // with x = y AND c.
    auto asJoin = [&](Part &q) {
      q.sql = "(" + e.sql + " = " + ic.sql + (where.empty() ? "" : " AND " + conjunction(where, false)) + ")";
      q.joins.push_back(joinSource);
    };
    if (what == 1) {
      p = combine(e.zel + (neg ? " NOT IN " : " IN ") + "(SELECT " + ic.zel + from + whereOf(true) + ")",
                  e.sql + (neg ? " NOT IN " : " IN ") + "(SELECT " + ic.sql + from + whereOf(false) + ")", Kind::Bool,
                  parts);
      p.features.insert("subquery-in");
      if (neg) p.features.insert("negated-subquery");
      else asJoin(p);
    } else if (what == 2) {
      // any-all-extremes: x op ALL/ANY (q) compares x with the largest or
      // smallest non-null value of q (= ALL and <> ANY with both); ALL also
      // holds when q has no non-null value.
      const std::string op = neg ? "<>" : ops[pick(r, 6)];
      const bool all = neg || (op != "<>" && chance(r, 50));
      const std::string w = where.empty() ? "" : " WHERE " + conjunction(where, false);
      auto extreme = [&](const char *agg) { return "(SELECT " + std::string(agg) + "(" + ic.sql + ")" + from + w + ")"; };
      const bool greater = op == ">" || op == ">=";
      std::string sql;
      if (op == "=" || op == "<>")
        sql = "(" + e.sql + " " + op + " " + extreme("MAX") + (op == "=" ? " AND " : " OR ") + e.sql + " " + op + " " +
              extreme("MIN") + ")";
      else
        sql = "(" + e.sql + " " + op + " " + extreme(greater == all ? "MAX" : "MIN") + ")";
      if (all)
        sql = "(" + sql + " OR NOT EXISTS (SELECT 1" + from + (where.empty() ? " WHERE " : w + " AND ") + ic.sql +
              " IS NOT NULL))";
      p = combine(e.zel + " " + op + (all ? " ALL " : " ANY ") + "(SELECT " + ic.zel + from + whereOf(true) + ")", sql,
                  Kind::Bool, parts);
      p.features.insert(all ? "all" : "any");
      if (op == "=" && !all) {
        // = ANY is IN.
        p.features.insert("eq-any");
        asJoin(p);
      } else if (op == "<>" && all) {
        p.features.insert("negated-subquery");
      } else if (correlated) {
        p.features.insert("correlated-scalar");
      }
    } else {
      static const char *const aggs[] = {"MAX", "MIN", "SUM", "COUNT"};
      std::string agg = aggs[pick(r, e.kind == Kind::Int || e.kind == Kind::Num ? 4 : 2)];
      std::string zi = agg + "(" + ic.zel + ")", si = agg + "(" + ic.sql + ")";
      if (agg == "SUM") si = "COALESCE(" + si + ", 0)";  // sum-empty-zero
      const std::string op = ops[pick(r, 6)];
      p = combine(e.zel + " " + op + " (SELECT " + zi + from + whereOf(true) + ")",
                  e.sql + " " + op + " (SELECT " + si + from + whereOf(false) + ")", Kind::Bool, parts);
      p.features.insert("scalar-" + agg);
      if (correlated) p.features.insert("correlated-scalar");
    }
    p.features.insert("subquery");
    if (correlated) p.features.insert("correlated");
    if (numericLeft) p.features.insert("field-vs-expression");  // comparison-digits
    return p;
  }

  Part condition(const std::vector<Source> &from, int depth) {
    const int what = pick(r, 100);
    if (depth < 2 && what < 15) {
      Part a = condition(from, depth + 1), b = condition(from, depth + 1);
      Part p = combine("(" + a.zel + " OR " + b.zel + ")", "(" + a.sql + " OR " + b.sql + ")", Kind::Bool, {&a, &b});
      p.simpler = {a, b};
      return p;
    }
    if (depth < 2 && what < 25) {
      Part a = condition(from, depth + 1), b = condition(from, depth + 1);
      Part p = combine("(" + a.zel + " AND " + b.zel + ")", "(" + a.sql + " AND " + b.sql + ")", Kind::Bool, {&a, &b});
      p.simpler = {a, b};
      return p;
    }
    if (depth < 2 && what < 32) {
      Part a = condition(from, depth + 1);
      // NOT over a sub-query predicate is pushed down in ZEL (NOT EXISTS and
      // NOT IN are generated as they are, negated-subquery-refused); over
      // ANY or ALL it turns the quantifier, whose empty sub-query SQLite's
      // spelling of NOT would not follow: not generated.
      if (a.features.count("subquery")) return a;
      Part p = combine("NOT (" + a.zel + ")", "NOT (" + a.sql + ")", Kind::Bool, {&a});
      p.features.insert("not");
      p.simpler = {a};
      return p;
    }
    return predicate(from, depth == 0 || chance(r, 50) ? 0 : 1);
  }

  std::vector<Source> sources(int most) {
    std::vector<Source> from;
    const int n = 1 + pick(r, std::min<int>(most, static_cast<int>(tables.size())));
    std::vector<int> order(tables.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::shuffle(order.begin(), order.end(), r);
    for (int i = 0; i < n; ++i) {
      const DiffTable &t = tables[static_cast<size_t>(order[static_cast<size_t>(i)])];
      from.push_back({&t, t.name});
    }
    return from;
  }

  // Joins: an equality between two columns of the same kind of each new
  // table and one before it, so that the products stay small.
  void joinConditions(const std::vector<Source> &from, std::vector<Part> &where) {
    for (size_t i = 1; i < from.size(); ++i) {
      bool done = false;
      for (int tries = 0; tries < 6 && !done; ++tries) {
        const Source &b = from[i];
        const Source &a = from[static_cast<size_t>(pick(r, static_cast<int>(i)))];
        Part bc = column(b, pick(r, static_cast<int>(b.table->columns.size())));
        bool found = false;
        Part ac = anyColumn({a}, bc.kind, &found);
        if (found) {
          where.push_back(comparison(ac, bc, chance(r, 85) ? "=" : "<"));
          done = true;
        }
      }
    }
  }

  Part item(const std::vector<Source> &from) {
    const int what = pick(r, 100);
    if (what < 55) return randomColumn(from);
    if (what < 85) return numeric(from, 0, false);
    Part c = randomColumn(from);
    if (c.kind == Kind::Char) {
      Part p = combine("UPPER(" + c.zel + ")", "UPPER(" + c.sql + ")", Kind::Char, {&c});
      p.length = c.length;
      return p;
    }
    return c;
  }

  static Part countAll() {
    Part p;
    p.zel = p.sql = "COUNT(*)";
    p.kind = Kind::Num;
    p.aggregate = true;
    p.refs = true;  // an aggregate reads the rows
    p.features.insert("count");
    return p;
  }

  Part aggregate(const std::vector<Source> &from) {
    const int what = pick(r, 6);
    if (what == 0) return countAll();
    Part c = what >= 3 ? numeric(from, 1, false) : randomColumn(from);
    const bool numericArg = c.kind == Kind::Int || c.kind == Kind::Num;
    std::string fn = what == 1 ? "MIN" : what == 2 ? "MAX" : what == 3 ? "SUM" : what == 4 ? "AVG" : "COUNT";
    if (!numericArg && (fn == "SUM" || fn == "AVG")) fn = "MAX";
    Part p = combine(fn + "(" + c.zel + ")", fn + "(" + c.sql + ")", fn == "COUNT" ? Kind::Num : c.kind, {&c});
    if (fn == "SUM") p.sql = "COALESCE(" + p.sql + ", 0)";  // sum-empty-zero
    if (fn == "AVG") {
      // avg-empty-zero-typed
      p.sql = "COALESCE(" + p.sql + ", 0)";
      if (c.kind == Kind::Int) p.sql = "CAST(" + p.sql + " AS INTEGER)";
      p.features.insert("avg");
    }
    p.aggregate = true;
    p.refs = true;  // an aggregate reads the rows
    p.features.insert(fn == "COUNT" ? "count" : fn == "AVG" ? "avg" : "aggregate");
    return p;
  }

  Query query(int most) {
    Query q;
    q.from = sources(most);
    joinConditions(q.from, q.where);
    for (int n = pick(r, 3); n > 0; --n) q.where.push_back(condition(q.from, 0));
    const int what = pick(r, 100);
    if (what < 25) {
      // Grouping: keys, aggregates, perhaps HAVING.
      for (int n = 1 + pick(r, 2); n > 0; --n) {
        Part k = randomColumn(q.from);
        q.group.push_back(k);
        q.items.push_back(k);
      }
      // aggregate-of-group-key
      auto overKey = [&q](const Part &a) {
        for (const Part &k : q.group)
          if (a.zel.find(k.zel) != std::string::npos) return true;
        return false;
      };
      auto ungrouped = [&]() {
        for (int tries = 0; tries < 8; ++tries) {
          Part a = aggregate(q.from);
          if (!overKey(a)) return a;
        }
        return countAll();
      };
      for (int n = 1 + pick(r, 2); n > 0; --n) q.items.push_back(ungrouped());
      if (chance(r, 35)) {
        Part a = ungrouped();
        if (a.kind == Kind::Int || a.kind == Kind::Num) {
          Part l = literal(Kind::Int, 2, 0);
          Part h = combine(a.zel + " > " + l.zel, a.sql + " > " + l.sql, Kind::Bool, {&a, &l});
          q.having.push_back(h);
        }
      }
    } else if (what < 35) {
      for (int n = 1 + pick(r, 3); n > 0; --n) q.items.push_back(aggregate(q.from));
    } else {
      for (int n = 1 + pick(r, 3); n > 0; --n) q.items.push_back(item(q.from));
      q.distinct = chance(r, 20);
    }
    if (q.items.size() > 1 || q.group.empty() || chance(r, 50)) {
      if (chance(r, 45) && !(q.group.empty() && q.items[0].aggregate)) {
        std::vector<int> idx(q.items.size());
        for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<int>(i);
        std::shuffle(idx.begin(), idx.end(), r);
        for (size_t i = 0; i < idx.size() && i < 3; ++i) q.order.push_back({idx[i], chance(r, 40)});
      }
    }
    return q;
  }

  Stmt statement() {
    Stmt s;
    const int what = pick(r, 100);
    if (what < 70) {
      s.q = query(tables.size() > 3 && chance(r, 8) ? 4 : 3);
      return s;
    }
    // Any table is a target (one without a primary key but with an index
    // met the keyless write through an index).
    std::vector<const DiffTable *> targets;
    for (const DiffTable &t : tables) targets.push_back(&t);
    if (targets.empty()) {
      s.q = query(3);
      return s;
    }
    const DiffTable &t = *targets[static_cast<size_t>(pick(r, static_cast<int>(targets.size())))];
    s.target = &t;
    const Source self{&t, t.name};
    if (what < 78) {
      s.kind = StKind::Insert;
      s.q.from = {self};
      for (size_t c = 0; c < t.columns.size(); ++c) {
        // The same column or a literal that fits it.
        if (t.columns[c].notNull || chance(r, 75)) s.q.items.push_back(column(self, static_cast<int>(c)));
        else s.q.items.push_back(literal(t.columns[c].kind, t.columns[c].kind == Kind::Num ? t.columns[c].width - t.columns[c].decimals : 2, t.columns[c].decimals));
      }
      for (Part &p : s.q.items)
        if (p.kind == Kind::Num && p.constant) p.kind = Kind::Num;
      if (chance(r, 80)) s.q.where.push_back(condition(s.q.from, 0));
      return s;
    }
    if (what < 90) {
      s.kind = StKind::Update;
      const int c = pick(r, static_cast<int>(t.columns.size()));
      const DiffColumn &col = t.columns[static_cast<size_t>(c)];
      bool unique = false;
      for (const DiffIndex &i : t.indexes)
        if (i.unique && std::count(i.columns.begin(), i.columns.end(), c)) unique = true;
      Part v;
      if ((col.kind == Kind::Int || col.kind == Kind::Num) && !unique && chance(r, 60)) {
        Part self0 = column(self, c);
        Part l = literal(col.kind == Kind::Int ? Kind::Int : Kind::Num, 2, col.decimals);
        if (l.decimals > col.decimals) l = literal(Kind::Int, 2, 0);
        const char *op = chance(r, 50) ? " + " : " - ";
        v = combine(self0.zel + op + l.zel, self0.sql + op + l.sql, col.kind, {&self0, &l});
        v.features.insert("arithmetic");
      } else {
        v = literal(col.kind, col.kind == Kind::Num ? col.width - col.decimals : col.smallint ? 4 : 3, col.decimals);
        if (v.decimals > col.decimals) v = literal(Kind::Int, 2, 0);
        if (col.kind == Kind::Char && static_cast<int>(v.length) > col.width) v = literal(Kind::Char, 0, 0), v.zel = v.sql = "'a'";
        if (col.notNull && v.sql == "NULL") v.zel = v.sql = "'b'";
      }
      s.sets.push_back({col.name, v});
    } else {
      s.kind = StKind::Delete;
    }
    if (chance(r, 85)) s.where.push_back(condition({self}, 0));
    return s;
  }
};

DiffTester::DiffTester(ZelSide &zel, uint64_t seed) : zel_(zel), seed_(seed), rng_(seed) {}

DiffTester::~DiffTester() {
  if (db_ != nullptr) sqlite3_close(db_);
}

namespace {

std::vector<DiffTable> randomTables(Rng &r) {
  std::vector<DiffTable> tables;
  const int n = 2 + pick(r, 3);
  for (int t = 0; t < n; ++t) {
    DiffTable tab;
    tab.name = "t" + std::to_string(t + 1);
    const int cols = 2 + pick(r, 4);
    for (int c = 0; c < cols; ++c) {
      DiffColumn col;
      col.name = std::string(1, static_cast<char>('a' + t)) + std::to_string(c);
      const int k = pick(r, 10);
      col.kind = k < 4 ? Kind::Int : k < 6 ? Kind::Num : k < 9 ? Kind::Char : Kind::Date;
      if (c == 0 && col.kind == Kind::Date) col.kind = Kind::Int;
      if (col.kind == Kind::Int) {
        col.smallint = chance(r, 25);
        col.width = col.smallint ? 5 : 9;
      } else if (col.kind == Kind::Num) {
        col.width = 3 + pick(r, 6);
        col.decimals = pick(r, std::min(3, col.width - 1));
      } else if (col.kind == Kind::Char) {
        col.width = 1 + pick(r, 6);
      }
      col.notNull = chance(r, 30);
      tab.columns.push_back(col);
    }
    if (chance(r, 45)) {
      DiffColumn &k = tab.columns[0];
      k.kind = Kind::Int;
      k.smallint = false;
      k.width = 9;
      k.decimals = 0;
      k.notNull = true;
      tab.primary = true;
    }
    const int indexes = pick(r, 3);
    for (int i = 0; i < indexes; ++i) {
      DiffIndex ix;
      ix.name = tab.name + "i" + std::to_string(i);
      ix.unique = chance(r, 35);
      const int parts = 1 + pick(r, std::min(2, cols));
      for (int p = 0; p < parts; ++p) {
        const int c = pick(r, cols);
        if (std::count(ix.columns.begin(), ix.columns.end(), c)) continue;
        ix.columns.push_back(c);
        ix.desc.push_back(chance(r, 30));
      }
      if (ix.unique)
        for (int c : ix.columns) tab.columns[static_cast<size_t>(c)].notNull = true;  // unique-null-not-null
      tab.indexes.push_back(ix);
    }
    const int rows = pick(r, 5) == 0 ? pick(r, 2) : pick(r, n > 2 ? 10 : 16);
    std::set<std::string> keys;
    if (tab.primary) tab.indexes.insert(tab.indexes.begin(), DiffIndex{"", true, {0}, {false}});
    for (int k = 0; k < rows; ++k) {
      std::vector<DiffValue> row;
      for (const DiffColumn &c : tab.columns) row.push_back(randomValue(r, c));
      // Duplicate rows at times.
      if (!tab.rows.empty() && chance(r, 10)) row = tab.rows[static_cast<size_t>(pick(r, static_cast<int>(tab.rows.size())))];
      bool clash = false;
      for (const DiffIndex &ix : tab.indexes) {
        if (!ix.unique) continue;
        std::string key = ix.name;
        for (int c : ix.columns) key += "|" + row[static_cast<size_t>(c)].sql;
        if (keys.count(key)) clash = true;
      }
      if (clash) continue;
      for (const DiffIndex &ix : tab.indexes) {
        if (!ix.unique) continue;
        std::string key = ix.name;
        for (int c : ix.columns) key += "|" + row[static_cast<size_t>(c)].sql;
        keys.insert(key);
      }
      tab.rows.push_back(row);
    }
    tables.push_back(tab);
  }
  return tables;
}

std::string createText(const DiffTable &t, bool zel) {
  std::vector<std::string> cols;
  for (const DiffColumn &c : t.columns)
    cols.push_back(c.name + " " + (zel ? zelType(c) : sqlType(c)) + (c.notNull ? " NOT NULL" : "") +
                   (t.primary && &c == &t.columns[0] ? " PRIMARY KEY" : ""));
  std::string s = "CREATE TABLE " + t.name + " (" + joined(cols, ", ") + ");";
  for (const DiffIndex &i : t.indexes) {
    if (i.name.empty()) continue;  // the primary key
    std::vector<std::string> parts;
    for (size_t p = 0; p < i.columns.size(); ++p)
      parts.push_back(t.columns[static_cast<size_t>(i.columns[p])].name + (i.desc[p] ? " DESC" : ""));
    s += std::string(" CREATE ") + (i.unique ? "UNIQUE " : "") + "INDEX " + i.name + " ON " + t.name + " (" +
         joined(parts, ", ") + ");";
  }
  return s;
}

std::string insertText(const DiffTable &t, const std::vector<DiffValue> &row, bool zel) {
  std::vector<std::string> v;
  for (const DiffValue &d : row) v.push_back(zel ? d.zel : d.sql);
  return "INSERT INTO " + t.name + " VALUES (" + joined(v, ", ") + ");";
}

std::string caseText(const std::vector<DiffTable> &tables, const std::string &statement) {
  std::string s;
  for (const DiffTable &t : tables) {
    if (statement.find(t.name + " ") == std::string::npos && statement.find(t.name + ",") == std::string::npos &&
        statement.find(t.name + ";") == std::string::npos)
      continue;
    s += "  " + createText(t, true) + "\n";
    for (const auto &row : t.rows) s += "  " + insertText(t, row, true) + "\n";
  }
  return s + "  " + statement + "\n";
}

// The values of a SQLite row as canonical texts, numbers at the decimals of
// ZEL's column.
std::vector<std::string> sqliteRows(sqlite3 *db, const std::string &text, const std::vector<int> &dec,
                                    std::string *error) {
  sqlite3_stmt *st = nullptr;
  std::vector<std::string> rows;
  if (sqlite3_prepare_v2(db, text.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    *error = sqlite3_errmsg(db);
    return rows;
  }
  int rc = 0;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    std::vector<std::string> cells;
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      const int d = c < static_cast<int>(dec.size()) ? dec[static_cast<size_t>(c)] : 0;
      switch (sqlite3_column_type(st, c)) {
        case SQLITE_NULL: cells.push_back("null"); break;
        case SQLITE_INTEGER:
        case SQLITE_FLOAT: cells.push_back(canonicalNumber(sqlite3_column_double(st, c), d)); break;
        default: {
          const std::string t = reinterpret_cast<const char *>(sqlite3_column_text(st, c));
          cells.push_back(t.empty() ? "null" : t);
        }
      }
    }
    rows.push_back(joined(cells, " | "));
  }
  if (rc != SQLITE_DONE) *error = sqlite3_errmsg(db);
  sqlite3_finalize(st);
  return rows;
}

// The values of a table as SQLite holds them, as DiffValues of its columns.
std::vector<std::vector<DiffValue>> tableValues(sqlite3 *db, const DiffTable &t) {
  std::vector<std::vector<DiffValue>> rows;
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db, ("SELECT * FROM " + t.name + ";").c_str(), -1, &st, nullptr) != SQLITE_OK) return rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::vector<DiffValue> row;
    for (size_t c = 0; c < t.columns.size(); ++c) {
      const DiffColumn &col = t.columns[c];
      const int i = static_cast<int>(c);
      if (sqlite3_column_type(st, i) == SQLITE_NULL) {
        row.push_back(DiffValue());
        continue;
      }
      switch (col.kind) {
        case Kind::Int: row.push_back(intValue(sqlite3_column_int64(st, i))); break;
        case Kind::Num: {
          const double v = sqlite3_column_double(st, i);
          row.push_back(numValue(std::llround(v * std::pow(10.0, col.decimals)), col.decimals));
          break;
        }
        case Kind::Char: row.push_back(charValue(reinterpret_cast<const char *>(sqlite3_column_text(st, i)))); break;
        default: row.push_back(dateValue(reinterpret_cast<const char *>(sqlite3_column_text(st, i))));
      }
    }
    rows.push_back(row);
  }
  sqlite3_finalize(st);
  return rows;
}

// Whether a table holds a value that its ZEL column cannot (column-range).
bool outOfRange(const std::vector<std::vector<DiffValue>> &rows, const DiffTable &t) {
  for (const auto &row : rows)
    for (size_t c = 0; c < t.columns.size(); ++c) {
      const DiffColumn &col = t.columns[c];
      const DiffValue &v = row[c];
      if (v.null) continue;
      if (col.kind == Kind::Int && std::fabs(v.number) > static_cast<double>(intLimit(col))) return true;
      if (col.kind == Kind::Num && std::fabs(v.number) >= std::pow(10.0, col.width - col.decimals)) return true;
      if (col.kind == Kind::Char && static_cast<int>(v.text.size()) > col.width) return true;
    }
  return false;
}

std::string errorKey(const std::string &e) {
  const size_t a = e.find('('), b = e.find(')');
  return a != std::string::npos && b != std::string::npos && b > a ? e.substr(a + 1, b - a - 1) : e.substr(0, 40);
}

// The open class (kKnown) that explains a difference, "" when none does.
// `c` is the class the comparison gave.
std::string known(const std::string &c, const std::set<std::string> &f) {
  if (c != "zelsrv-stopped" && f.count("avg") && f.count("division")) return "open:avg-of-quotient";
  return "";
}

}  // namespace

bool DiffTester::build(const std::vector<DiffTable> &tables, const std::string &schema, sqlite3 **db) {
  if (!schema_.empty() && schema_ != schema) zel_.exec("CLOSE SCHEMA " + schema_ + ";");  // two-open-schemas
  std::string e = zel_.exec("CREATE SCHEMA " + schema + "; USE " + schema + ";");
  if (!e.empty()) {
    failure = "schema " + schema + ": " + e;
    return false;
  }
  schema_ = schema;
  if (sqlite3_open(":memory:", db) != SQLITE_OK) return false;
  sqlite3_exec(*db, "PRAGMA case_sensitive_like = ON;", nullptr, nullptr, nullptr);  // like-case-sensitive
  for (const DiffTable &t : tables) {
    e = zel_.exec(createText(t, true));
    if (!e.empty()) {
      failure = createText(t, true) + ": " + e;
      return false;
    }
    char *err = nullptr;
    if (sqlite3_exec(*db, createText(t, false).c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      failure = createText(t, false) + ": " + (err ? err : "");
      sqlite3_free(err);
      return false;
    }
    std::string zel, sql;
    for (const auto &row : t.rows) {
      zel += insertText(t, row, true) + " ";
      sql += insertText(t, row, false) + " ";
    }
    if (!zel.empty()) {
      e = zel_.exec(zel);
      if (!e.empty()) {
        failure = "rows of " + t.name + ": " + e + "\n" + zel;
        return false;
      }
      if (sqlite3_exec(*db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        failure = "sqlite rows of " + t.name + ": " + (err ? err : "");
        sqlite3_free(err);
        return false;
      }
    }
  }
  return true;
}

bool DiffTester::setUp() {
  tables_ = randomTables(rng_);
  gen_ = std::make_unique<Gen>(rng_, tables_);
  return build(tables_, "d" + std::to_string(seed_ % 1000000) + "x" + std::to_string(++schemas_), &db_);
}

DiffResult DiffTester::runSqlite(sqlite3 *db, const DiffStatement &s, const std::vector<int> &dec) {
  DiffResult q;
  std::string error;
  if (s.query) {
    q.rows = sqliteRows(db, s.sql, dec, &error);
  } else {
    sqlite3_exec(db, "SAVEPOINT diff;", nullptr, nullptr, nullptr);
    char *err = nullptr;
    if (sqlite3_exec(db, s.sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      error = err ? err : "failed";
      sqlite3_free(err);
    } else {
      q.changes = sqlite3_changes(db);
    }
  }
  q.ok = error.empty();
  q.error = error;
  return q;
}

// The class of the difference between ZEL's and SQLite's outcome, "" when
// they agree; `rule` names the dialect rule that explains an expected
// difference.
std::string DiffTester::compare(const DiffStatement &s, const DiffResult &z, const DiffResult &q,
                                const std::vector<int> &dec, std::string *rule) {
  (void)dec;
  if (z.stopped) return "zelsrv-stopped";
  if (s.unsupported) {
    if (!z.ok && ("|" + s.expectError + "|").find("|" + errorKey(z.error) + "|") != std::string::npos) {
      *rule = s.rule;
      return "";
    }
    // The typing of the conditions comes before the refusal of the form.
    if (!z.ok && errorKey(z.error) == "ER_INV_COMP" &&
        std::find(s.features.begin(), s.features.end(), "field-vs-expression") != s.features.end()) {
      *rule = "comparison-digits";
      return "";
    }
    return "unsupported-not-refused";
  }
  if (!z.ok && q.ok) {
    const std::string key = errorKey(z.error);
    if (key == "ER_INT_RANGE" || key == "ER_OVERFLOW") {
      *rule = "int-range";
      return "";
    }
    if (key == "ER_INV_COMP" &&
        std::find(s.features.begin(), s.features.end(), "field-vs-expression") != s.features.end()) {
      *rule = "comparison-digits";
      return "";
    }
    return "zel-refused:" + key;
  }
  if (z.ok && !q.ok) return "sqlite-refused";
  if (!z.ok) return "";
  if (!s.query) {
    if (z.changes != q.changes) return "dml-count";
    std::vector<std::string> a = z.tableRows, b = q.tableRows;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b ? "" : "dml-rows";
  }
  std::vector<std::string> a = z.rows, b = q.rows;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  if (a != b) {
    const std::set<std::string> f(s.features.begin(), s.features.end());
    return "rows";
  }
  if (s.ordered) {
    auto keys = [&s](const std::vector<std::string> &rows) {
      std::vector<std::string> k;
      for (const std::string &row : rows) {
        std::vector<std::string> cells;
        std::string cell;
        std::istringstream in(row);
        std::string all = row, sep = " | ";
        size_t pos = 0;
        while (true) {
          const size_t next = all.find(sep, pos);
          cells.push_back(all.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
          if (next == std::string::npos) break;
          pos = next + sep.size();
        }
        std::string key;
        for (int c : s.orderColumns) key += (c < static_cast<int>(cells.size()) ? cells[static_cast<size_t>(c)] : "?") + "|";
        k.push_back(key);
      }
      return k;
    };
    if (keys(z.rows) != keys(q.rows)) return "order";
  }
  if (!s.rule.empty()) *rule = s.rule;
  return "";
}

// Runs one statement on fresh copies of `tables` in both systems and tells
// whether they differ (and how, in `detail`).
bool DiffTester::differs(const std::vector<DiffTable> &tables, const DiffStatement &s, std::string *detail) {
  sqlite3 *db = nullptr;
  const std::string main = schema_;
  struct Back {
    DiffTester &t;
    std::string main;
    ~Back() {
      if (t.schema_ == main) return;
      t.zel_.exec("CLOSE SCHEMA " + t.schema_ + ";");
      t.schema_ = main;
      t.reopen();
    }
  } back{*this, main};
  if (!build(tables, "r" + std::to_string(seed_ % 100000) + "x" + std::to_string(++schemas_), &db)) {
    if (db) sqlite3_close(db);
    *detail = "not rebuilt: " + failure;
    return false;
  }
  DiffResult z = zel_.run(s.zel, s.query);
  std::vector<int> dec = zel_.decimals();
  DiffResult q = runSqlite(db, s, dec);
  if (!s.query && z.ok && !z.stopped) {
    DiffResult zr = zel_.run("SELECT * FROM " + s.table + ";", true);
    z.tableRows = zr.rows;
    std::string e;
    q.tableRows = sqliteRows(db, "SELECT * FROM " + s.table + ";", zel_.decimals(), &e);
  }
  std::string rule;
  const std::string c = compare(s, z, q, dec, &rule);
  sqlite3_close(db);
  *detail = c + "\n    zel: " + (z.ok ? joined(z.rows, " / ") + (s.query ? "" : " changed " + std::to_string(z.changes) + ": " + joined(z.tableRows, " / ")) : z.error) +
            "\n    sqlite: " + (q.ok ? joined(q.rows, " / ") + (s.query ? "" : " changed " + std::to_string(q.changes) + ": " + joined(q.tableRows, " / ")) : q.error);
  return !c.empty();
}

// After a zelsrv stopped: the new session opens the case's schema again. The
// stopped process's lock on it goes once the database server has reaped it,
// so the USE is tried again for a while (a session without a current
// schema would answer every statement ER_SCH_NCUR).
void DiffTester::reopen() {
  for (int tries = 0; tries < 100; ++tries) {
    if (zel_.exec("USE " + schema_ + ";").empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void DiffTester::resync(const std::string &table) {
  for (DiffTable &t : tables_)
    if (t.name == table) t.rows = tableValues(db_, t);
}

// The smallest case that still differs: rows dropped (halves, then one by
// one), then the statement's parts dropped or simplified.
std::string DiffTester::reduce(std::vector<DiffTable> tables, DiffStatement s, const std::string &detail) {
  const std::string cls = detail.substr(0, detail.find('\n'));
  std::string best = detail;
  int budget = 48;
  for (DiffTable &t : tables) {
    for (size_t chunk = std::max<size_t>(1, t.rows.size() / 2); chunk >= 1 && budget > 0; chunk /= 2) {
      for (size_t start = 0; start < t.rows.size() && budget > 0;) {
        std::vector<std::vector<DiffValue>> kept = t.rows;
        kept.erase(kept.begin() + static_cast<long>(start),
                   kept.begin() + static_cast<long>(std::min(t.rows.size(), start + chunk)));
        std::swap(t.rows, kept);
        std::string d;
        --budget;
        if (differs(tables, s, &d) && d.substr(0, d.find('\n')) == cls) {
          best = d;
        } else {
          std::swap(t.rows, kept);
          start += chunk;
        }
      }
      if (chunk == 1) break;
    }
  }
  return caseText(tables, s.zel) + "  sqlite: " + s.sql + "\n    " + best;
}

void DiffTester::run(int count) {
  for (int n = 0; n < count; ++n) {
    Stmt st = gen_->statement();
    DiffStatement s = renderStmt(st);
    ++statements;
    DiffResult z = zel_.run(s.zel, s.query);
    const std::vector<int> dec = zel_.decimals();
    DiffResult q;
    if (s.unsupported) {
      q.ok = false;
    } else {
      q = runSqlite(db_, s, dec);
    }
    if (!s.query && !z.stopped) {
      DiffResult zr = zel_.run("SELECT * FROM " + s.table + ";", true);
      z.tableRows = zr.rows;
      std::string e;
      q.tableRows = sqliteRows(db_, "SELECT * FROM " + s.table + ";", zel_.decimals(), &e);
    }
    std::string rule;
    std::string c = compare(s, z, q, dec, &rule);
    if (!s.query && !s.unsupported && !z.ok && q.ok) {
      // column-range: SQLite stored what no ZEL column holds.
      for (const DiffTable &t : tables_)
        if (t.name == s.table && outOfRange(tableValues(db_, t), t)) {
          rule = "column-range";
          c = "";
        }
    }
    if (!s.query && !s.unsupported) {
      if (z.ok && q.ok && c.empty()) sqlite3_exec(db_, "RELEASE diff;", nullptr, nullptr, nullptr);
      else sqlite3_exec(db_, "ROLLBACK TO diff; RELEASE diff;", nullptr, nullptr, nullptr);
    }
    if (!rule.empty()) ++explained[rule];
    auto has = [&s](const char *feature) {
      return std::find(s.features.begin(), s.features.end(), feature) != s.features.end();
    };
    if (c.empty() && !s.unsupported && has("subquery-as-join")) ++explained["subquery-as-join"];
    if (c.empty() && !s.unsupported && (has("all") || (has("any") && !has("eq-any")))) ++explained["any-all-extremes"];
    if (c.empty()) {
      if (!s.query) resync(s.table);
      continue;
    }
    const std::set<std::string> f(s.features.begin(), s.features.end());
    const std::string k = known(c, f);
    const std::string cls = k.empty() ? c : k;
    ++differences[cls];
    std::string d;
    const std::string head = "seed " + std::to_string(seed_) + " statement " + std::to_string(n) + " [" + cls + "] " +
                             joined(s.features, ",") + "\n";
    // A known class is printed as it came (its fault is mended elsewhere);
    // another is reduced to its smallest case.
    if (k.empty() && reduceCases && differs(tables_, s, &d)) {
      reports.push_back(head + reduce(tables_, s, d));
    } else {
      if (d.empty()) d = c + "\n    zel: " + (z.ok ? joined(z.rows, " / ") : z.error) + "\n    sqlite: " +
                         (q.ok ? joined(q.rows, " / ") : q.error);
      reports.push_back(head + caseText(tables_, s.zel) + "  sqlite: " + s.sql + "\n    " + d);
    }
    if (z.stopped || d.find("zelsrv-stopped") != std::string::npos) reopen();
    // A change that differs leaves the two databases apart: both start
    // again from SQLite's rows.
    if (!s.query) {
      resync(s.table);
      sqlite3_close(db_);
      db_ = nullptr;
      if (!build(tables_, "d" + std::to_string(seed_ % 1000000) + "x" + std::to_string(++schemas_), &db_)) return;
    }
    // Back in the case's own schema for the statements that follow.
  }
}
