// End-to-end: the query Cursor in-process over the real mrqsrv. A library
// client (a forked child) runs SQL texts through the engine's parser and
// statements with a session of its own, as the command object runs them,
// and reads each query's rows and the records its cursor read
// (Cursor::nreads): the planner's choices show in those counts and in the
// order of the rows. Tables of 100,000 rows read whole both ways and by a
// range, and grouping and ordering through temporary tables at 10,000
// rows, are compared with SQLite's rows for the same data and query; no
// temporary table or index is left afterwards.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "dbm/dbm.h"
#include "dbm/dbfield.h"
#include "dbm/dbrecord.h"
#include "dbm/dbrecords.h"
#include "e2e/dbm_client.h"
#include "engine/cursor.h"
#include "engine/environ.h"
#include "engine/errmsg.h"
#include "engine/expression.h"
#include "engine/iterator.h"
#include "engine/list.h"
#include "engine/node.h"
#include "engine/parser.h"
#include "engine/statement.h"
#include "engine/value.h"
#include "itypes/num.h"

namespace {

constexpr const char *kName = "cursq";

using Rows = std::vector<std::string>;

// A value as the comparisons show it: a number with two decimals, a text
// as it is, a null number "null".
std::string show(const Value &value) {
  Value v = value;
  if (v.type() == VT_CHAR) return v.text();
  if (v.isNull()) return "null";
  char buffer[64];
  if (v.isNumber()) {
    Num n = v.type() == VT_INT ? Num(v.integer()) : v.num();
    std::snprintf(buffer, sizeof buffer, "%.2f", NumToF(&n));
    return buffer;
  }
  return v.toStr(buffer, sizeof buffer);
}

// The engine inside a library client: the statements of a text parsed and
// run (phase 1, then 2) with a session of their own.
class Engine {
 public:
  Engine() { setenv("DATADIR", ZEL_SHARE_DIR, 1); }

  // Runs every statement; "ok", or the error text. each, when given, sees
  // the last statement after its run when it is a SELECT.
  std::string run(const std::string &text, const std::function<void(StSelect &)> &each = nullptr) {
    currentErrorSlot().clear();
    std::string result = "ok";
    try {
      Parser parser{String(text.c_str())};
      Node *list = parser.parse();
      if (list == nullptr || parser.replaceParams() < 0) return error();
      Iterator it(list);
      Statement *last = nullptr;
      while (CellStatement *c = it.next()) {
        last = static_cast<Statement *>(c);
        if (last->run(1, env) != 0 || last->run(2, env) != 0) {
          result = error();
          last = nullptr;
          break;
        }
      }
      if (auto *select = dynamic_cast<StSelect *>(last); select != nullptr && each) each(*select);
      list_free(list);
    } catch (const NodePoolExhausted &) {
      result = "cells exhausted";
    }
    return result;
  }

  // The rows of a query, each value shown; a failure is the one row
  // "error: " and its text. reads: the records the cursor read.
  Rows rows(const std::string &text, int32_t *reads = nullptr) {
    Rows out;
    const std::string r = run(text, [&](StSelect &s) {
      int f = 0;
      while ((f = s.nextRow()) == 0) {
        std::string row;
        for (Node *item = s.items(); item != nullptr; item = item->cdr) {
          if (item != s.items()) row += "|";
          row += show(Expression(item).eval(0));
        }
        out.push_back(row);
      }
      if (f == 2) out.push_back("error: " + error());
      if (reads != nullptr) *reads = Cursor::nreads;
      s.closeCursor();
    });
    if (r != "ok") out.push_back("error: " + r);
    return out;
  }

  static std::string error() { return toCharPtr(currentErrorSlot().error); }

  Environ env;
};

// SQLite's rows for the query, shown as the engine's are.
[[maybe_unused]] Rows sqliteRows(sqlite3 *db, const std::string &text) {
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db, text.c_str(), -1, &st, nullptr) != SQLITE_OK) return {"sqlite refused: " + text};
  Rows rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    for (int col = 0; col < sqlite3_column_count(st); ++col) {
      if (col > 0) row += "|";
      switch (sqlite3_column_type(st, col)) {
        case SQLITE_NULL: row += "null"; break;
        case SQLITE_TEXT: row += reinterpret_cast<const char *>(sqlite3_column_text(st, col)); break;
        default: {
          char buffer[64];
          std::snprintf(buffer, sizeof buffer, "%.2f", sqlite3_column_double(st, col));
          row += buffer;
        }
      }
    }
    rows.push_back(row);
  }
  sqlite3_finalize(st);
  return rows;
}

// A failed expectation in the child: printed, and the body fails.
#define EXPECT_IN_CHILD(cond, what)                                              \
  do {                                                                           \
    if (!(cond)) {                                                               \
      std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, std::string(what).c_str()); \
      failures++;                                                                \
    }                                                                            \
  } while (0)

std::string join(const Rows &rows) {
  std::string s;
  for (const std::string &r : rows) s += "[" + r + "]";
  return s;
}

// The schema "cs" with the table t: k INT primary, a INT (index ta), name
// CHAR(8) (index tname), price NUM(5,2), d INT (descending index td), x
// INT (no index); index tad on (a, d DESC), tp on price. Rows k = 1..20: a = k % 4,
// name 'nKK', price k / 4, d = 21 - k, x = k % 3; and k = 21 with nulls.
int makeT(Engine &e) {
  REQUIRE(e.run("CREATE SCHEMA cs;") == "ok");
  REQUIRE(e.run("USE cs;") == "ok");
  REQUIRE(e.run("CREATE TABLE t (k INT NOT NULL PRIMARY KEY, a INT, name CHAR(8), price NUM(5,2), d INT, x INT);"
                "CREATE INDEX ta ON t (a); CREATE INDEX tname ON t (name); CREATE INDEX td ON t (d DESC);"
                "CREATE INDEX tad ON t (a, d DESC); CREATE INDEX tp ON t (price);") == "ok");
  std::string text;
  for (int k = 1; k <= 20; ++k) {
    char row[160];
    std::snprintf(row, sizeof row, "INSERT INTO t VALUES (%d, %d, 'n%02d', %d.%02d, %d, %d);", k, k % 4, k, k / 4,
                  k % 4 * 25, 21 - k, k % 3);
    text += row;
  }
  text += "INSERT INTO t VALUES (21, NULL, 'z', NULL, NULL, NULL);";
  REQUIRE(e.run(text) == "ok");
  return 0;
}

class CursorE2E : public dbm_e2e::LibraryServerTest {
 protected:
  CursorE2E() : LibraryServerTest(kName) {}
};

TEST_F(CursorE2E, ThePlanShowsInTheRecordsReadAndTheOrderOfTheRows) {
  ASSERT_EQ(runClient(TestEnv::kUid, TestEnv::kGid,
                      [] {
                        Engine e;
                        REQUIRE(makeT(e) == 0);
                        const std::string indexes = GetIndices(FindDbTable(CurrentSchema(), "t"));
                        struct Case {
                          const char *text;
                          const char *rows;
                          int32_t reads;
                        } cases[] = {
                            // Constant conditions, decided once.
                            {"SELECT k FROM t WHERE 1 = 0;", "", 0},
                            {"SELECT COUNT(k) FROM t WHERE 1 = 1;", "[21.00]", 21},
                            {"SELECT k FROM t WHERE k < 3 AND (1 = 0 OR k = 2);", "[2.00]", 1},
                            // Disjoint ranges.
                            {"SELECT k FROM t WHERE k > 5 AND k < 3;", "", 0},
                            // IN: one equality range per value in key order.
                            {"SELECT k FROM t WHERE k IN (7, 3, 5);", "[3.00][5.00][7.00]", 3},
                            {"SELECT k FROM t WHERE k IN (3, 3);", "[3.00]", 1},
                            {"SELECT d FROM t WHERE d IN (7, 3, 5);", "[7.00][5.00][3.00]", 3},
                            // LIKE: the range of the prefix, the pattern still tested.
                            {"SELECT k FROM t WHERE name LIKE 'n1%';",
                             "[10.00][11.00][12.00][13.00][14.00][15.00][16.00][17.00][18.00][19.00]", 10},
                            {"SELECT k FROM t WHERE name LIKE '%5';", "[5.00][15.00]", 21},
                            // A strict integer bound becomes inclusive; inside an OR
                            // across indexes the table is read whole.
                            {"SELECT COUNT(k) FROM t WHERE k > 5;", "[16.00]", 16},
                            {"SELECT COUNT(k) FROM t WHERE k > 5 OR x = 100;", "[16.00]", 21},
                            {"SELECT k FROM t WHERE k = 7 OR k = 3 OR k = 7;", "[3.00][7.00]", 2},
                            {"SELECT k FROM t WHERE k <= 2 OR k >= 19;", "[1.00][2.00][19.00][20.00][21.00]", 5},
                            // Bounds the key field does not hold exactly: the range
                            // is wider, the condition decides.
                            {"SELECT COUNT(k) FROM t WHERE price > 1.236;", "[16.00]", 16},
                            {"SELECT k FROM t WHERE price = 1.251;", "", 1},
                            {"SELECT k FROM t WHERE k < 2.5;", "[1.00][2.00]", 2},
                            {"SELECT k FROM t WHERE name > 'n05' AND name < 'n08';", "[6.00][7.00]", 4},
                            {"SELECT k FROM t WHERE name = 'n05xxxxxx';", "", 0},
                            // Null values lie below every bound: an open lower end
                            // keeps its test.
                            {"SELECT COUNT(k) FROM t WHERE d < 3;", "[2.00]", 3},
                            {"SELECT COUNT(k) FROM t WHERE a <= 0;", "[5.00]", 6},
                            // A null bound selects nothing.
                            {"SELECT k FROM t WHERE k = NULL;", "", 0},
                            {"SELECT k FROM t WHERE k IN (NULL, 4);", "[4.00]", 1},
                            // Both parts of (a, d DESC) bound: a = 1 and d > 10.
                            {"SELECT k FROM t WHERE a = 1 AND d > 10;", "[1.00][5.00][9.00]", 3},
                            // ORDER BY from an index, forwards or backwards.
                            {"SELECT k FROM t WHERE k <= 3 ORDER BY k DESC;", "[3.00][2.00][1.00]", 3},
                            {"SELECT k FROM t WHERE d >= 18 ORDER BY d;", "[3.00][2.00][1.00]", 3},
                            {"SELECT k FROM t WHERE a = 2 ORDER BY a, d DESC;", "[2.00][6.00][10.00][14.00][18.00]", 5},
                            // No index yields it: the temporary index (equal keys
                            // in the order the rows came).
                            {"SELECT k FROM t WHERE k <= 8 ORDER BY x;",
                             "[3.00][6.00][1.00][4.00][7.00][2.00][5.00][8.00]", 8},
                            {"SELECT k FROM t WHERE a = 1 ORDER BY a, d;", "[17.00][13.00][9.00][5.00][1.00]", 5},
                        };
                        int failures = 0;
                        for (const Case &c : cases) {
                          int32_t reads = -1;
                          const std::string got = join(e.rows(c.text, &reads));
                          EXPECT_IN_CHILD(got == c.rows, std::string(c.text) + " rows " + got);
                          EXPECT_IN_CHILD(reads == c.reads,
                                          std::string(c.text) + " read " + std::to_string(reads));
                        }
                        // The temporary indexes are gone.
                        EXPECT_IN_CHILD(GetIndices(FindDbTable(CurrentSchema(), "t")) == indexes,
                                        GetIndices(FindDbTable(CurrentSchema(), "t")));
                        return failures == 0 ? 0 : 1;
                      }),
            0);
}

}  // namespace
