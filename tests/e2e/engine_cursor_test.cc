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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "dbm/dbm.h"
#include "dbm/dbexpr.h"
#include "dbm/dbfield.h"
#include "dbm/dbrecord.h"
#include "dbm/dbrecords.h"
#include "../bench/peers.h"
#include "e2e/dbm_client.h"
#include "e2e/sqliterows.h"
#include "engine/cursor.h"
#include "engine/environ.h"
#include "engine/errmsg.h"
#include "engine/expression.h"
#include "engine/grouptable.h"
#include "engine/sorttable.h"
#include "engine/iterator.h"
#include "engine/list.h"
#include "engine/node.h"
#include "engine/parser.h"
#include "engine/statement.h"
#include "engine/value.h"
#include "except/exception.h"
#include "itypes/num.h"

namespace {

constexpr const char *kName = "cursq";

using Rows = std::vector<std::string>;

// A value shown as sqliteRows shows its kind: 'i' an integer, 'n' a
// number with two decimals (a null number "null"), 's' a text.
std::string show(const Value &value, char kind) {
  Value v = value;
  if (kind == 's') return v.type() == VT_CHAR ? v.text() : "?";
  if (v.isNull()) return "null";
  if (!v.isNumber()) return "?";
  Num n = v.type() == VT_INT ? Num(v.integer()) : v.num();
  char buffer[64];
  if (kind == 'i') std::snprintf(buffer, sizeof buffer, "%.0f", NumToF(&n));
  else std::snprintf(buffer, sizeof buffer, "%.2f", NumToF(&n));
  return buffer;
}

// The engine inside a library client: the statements of a text parsed and
// run (phase 1, then 2) with a session of their own.
class Engine {
 public:
  // As zelsrv's start-up does: the message files, and the exception table
  // (the statements clear and read the last exception before any
  // connection to the database server exists).
  Engine() {
    setenv("DATADIR", ZEL_SHARE_DIR, 1);
    Exception::init(true);
  }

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

  // The rows of a query, each value shown by its kind (one per column);
  // a failure is the one row "error: " and its text. reads: the records
  // the cursor read. twice: the statement is run again (its cursor opened
  // anew, planning afresh) and must give the same rows.
  Rows rows(const std::string &text, const std::string &kinds, int32_t *reads = nullptr, bool twice = false) {
    Rows out;
    const std::string r = run(text, [&](StSelect &s) {
      out = fetch(s, kinds);
      if (reads != nullptr) *reads = Cursor::nreads;
      if (twice && (s.run(2, env) != 0 || fetch(s, kinds) != out)) out.push_back("another run differs");
      s.closeCursor();
    });
    if (r != "ok") out.push_back("error: " + r);
    return out;
  }

  static Rows fetch(StSelect &s, const std::string &kinds) {
    Rows out;
    int f = 0;
    while ((f = s.nextRow()) == 0) out.push_back(row(s, kinds));
    if (f == 2) out.push_back("error: " + error());
    return out;
  }

  // The row the query's buffers hold, each value shown by its kind.
  static std::string row(StSelect &s, const std::string &kinds) {
    std::string row;
    size_t col = 0;
    for (Node *item = s.items(); item != nullptr; item = item->cdr, ++col) {
      if (col > 0) row += "|";
      row += show(Expression(item).eval(0), col < kinds.size() ? kinds[col] : 'n');
    }
    return row;
  }

  static std::string error() { return toCharPtr(currentErrorSlot().error); }

  Environ env;
};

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
                            // Bounds the key field does not hold exactly: rounded
                            // towards the inside of the range, the condition
                            // decides (1.251 on two decimals: from 1.26 to 1.25,
                            // nothing read).
                            {"SELECT COUNT(k) FROM t WHERE price > 1.236;", "[16.00]", 16},
                            {"SELECT k FROM t WHERE price = 1.251;", "", 0},
                            {"SELECT k FROM t WHERE k < 2.5;", "[1.00][2.00]", 2},
                            {"SELECT k FROM t WHERE name > 'n05' AND name < 'n08';", "[6.00][7.00]", 4},
                            {"SELECT k FROM t WHERE name = 'n05xxxxxx';", "", 0},
                            // Null values lie below every bound: an upper bound
                            // starts at the lowest value that is not null.
                            {"SELECT COUNT(k) FROM t WHERE d < 3;", "[2.00]", 2},
                            {"SELECT COUNT(k) FROM t WHERE a <= 0;", "[5.00]", 5},
                            {"SELECT k FROM t WHERE name < 'n02';", "[1.00]", 2},
                            // A null bound selects nothing.
                            {"SELECT k FROM t WHERE k = NULL;", "", 0},
                            {"SELECT k FROM t WHERE k IN (NULL, 4);", "[4.00]", 1},
                            // A descending part: AND keeps the bound later in key
                            // order, OR the earlier; each range read from its start.
                            {"SELECT d FROM t WHERE d > 5 AND d < 9;", "[8.00][7.00][6.00]", 3},
                            {"SELECT d FROM t WHERE d < 3 OR d > 18;", "[20.00][19.00][2.00][1.00]", 7},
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
                            // Counted by the server with both bounds of the range
                            // set; COUNT of a field counts its values by reading.
                            {"SELECT COUNT(*) FROM t WHERE k = 5;", "[1.00]", 0},
                            {"SELECT COUNT(*) FROM t WHERE k >= 5 AND k <= 9;", "[5.00]", 0},
                            {"SELECT COUNT(*) FROM t;", "[21.00]", 0},
                            {"SELECT COUNT(a) FROM t WHERE k >= 5;", "[16.00]", 17},
                        };
                        REQUIRE(e.run("CREATE TABLE u (k INT NOT NULL PRIMARY KEY, s CHAR(4));"
                                      "CREATE INDEX us ON u (s DESC);"
                                      "INSERT INTO u VALUES (1, 'ab'); INSERT INTO u VALUES (2, 'abc');"
                                      "INSERT INTO u VALUES (3, 'ac'); INSERT INTO u VALUES (4, 'b');"
                                      "INSERT INTO u VALUES (5, 'a\xff'); INSERT INTO u VALUES (6, 'a\xffz');"
                                      "INSERT INTO u VALUES (7, 'aa');") == "ok");
                        int failures = 0;
                        // The range of a LIKE prefix on a descending index runs
                        // from the incremented prefix down to the prefix; a
                        // prefix ending in 0xff increments the byte before it.
                        struct Like {
                          const char *text;
                          const char *rows;
                          int32_t reads;
                        } likes[] = {
                            {"SELECT s FROM u WHERE s LIKE 'ab%';", "[abc][ab]", 3},
                            {"SELECT s FROM u WHERE s LIKE 'a\xff%';", "[a\xffz][a\xff]", 3},
                        };
                        for (const Like &c : likes) {
                          int32_t reads = -1;
                          const std::string got = join(e.rows(c.text, "s", &reads, true));
                          EXPECT_IN_CHILD(got == c.rows && reads == c.reads,
                                          std::string(c.text) + " rows " + got + " read " + std::to_string(reads));
                        }
                        for (const Case &c : cases) {
                          int32_t reads = -1;
                          const std::string got = join(e.rows(c.text, "n", &reads, true));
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

// A table of rows 1..count (n INT primary, g = n % gm, h = n % hm, c =
// 'c' n) made by the engine, filled through the library in one
// transaction, and the same in SQLite.
int loadRows(Engine &e, sqlite3 *db, const std::string &name, int32_t count, int gm, int hm) {
  const std::string create = "CREATE TABLE " + name + " (n INT NOT NULL PRIMARY KEY, g INT, h INT, c CHAR(10));";
  REQUIRE(e.run(create) == "ok");
  REQUIRE(sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK);
  const int32_t t = FindDbTable(CurrentSchema(), name.c_str());
  REQUIRE(t >= 0);
  const std::string insert = "INSERT INTO " + name + " VALUES (?, ?, ?, ?);";
  sqlite3_stmt *st = nullptr;
  REQUIRE(sqlite3_prepare_v2(db, insert.c_str(), -1, &st, nullptr) == SQLITE_OK);
  REQUIRE(sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK);
  BeginTrans(0);
  for (int32_t n = 1; n <= count; ++n) {
    const std::string c = "c" + std::to_string(n);
    SetLFld(t | 1, n);
    SetLFld(t | 2, n % gm);
    SetLFld(t | 3, n % hm);
    SetFld(t | 4, c.c_str());
    REQUIRE(AddRecord(t) == 0);
    sqlite3_bind_int(st, 1, n);
    sqlite3_bind_int(st, 2, n % gm);
    sqlite3_bind_int(st, 3, n % hm);
    sqlite3_bind_text(st, 4, c.c_str(), -1, SQLITE_TRANSIENT);
    REQUIRE(sqlite3_step(st) == SQLITE_DONE);
    sqlite3_reset(st);
  }
  REQUIRE(EndTrans(false, false));
  sqlite3_finalize(st);
  REQUIRE(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK);
  return 0;
}

// One query against SQLite's rows: the engine's text, SQLite's (the same
// when null), the kinds, the records the cursor must read (-1: any).
struct Compared {
  const char *text;
  const char *sqlite;
  const char *kinds;
  int32_t reads;
};

int compare(Engine &e, sqlite3 *db, const Compared &c) {
  int failures = 0;
  int32_t reads = -1;
  const Rows got = e.rows(c.text, c.kinds, &reads);
  const Rows want = sqliteRows(db, c.sqlite != nullptr ? c.sqlite : c.text, c.kinds);
  EXPECT_IN_CHILD(got == want, std::string(c.text) + ": " + std::to_string(got.size()) + " rows, first " +
                                   (got.empty() ? "-" : got[0]) + ", SQLite " + std::to_string(want.size()) +
                                   (want.empty() ? "" : ", first " + want[0]));
  EXPECT_IN_CHILD(c.reads < 0 || reads == c.reads, std::string(c.text) + " read " + std::to_string(reads));
  return failures;
}

// What the session's schema holds: its tables and each one's indexes.
std::string catalog() {
  const int32_t s = CurrentSchema();
  std::string text = std::to_string(_GetSchPtr(s)->n_tables) + " slots: " + GetTables(s);
  for (const char *name : {"big", "mid", "small"}) {
    const int32_t t = FindDbTable(s, name);
    if (t >= 0) text += std::string(" ") + name + ": " + GetIndices(t);
  }
  return text;
}

int bigTable() {
  Engine e;
  sqlite3 *db = nullptr;
  REQUIRE(sqlite3_open(":memory:", &db) == SQLITE_OK);
  REQUIRE(e.run("CREATE SCHEMA cs;") == "ok" && e.run("USE cs;") == "ok");
  REQUIRE(loadRows(e, db, "big", 100000, 100, 7) == 0);
  const Compared cases[] = {
      {"SELECT n, g, c FROM big;", "SELECT n, g, c FROM big ORDER BY n;", "iis", 100000},
      {"SELECT n, c FROM big ORDER BY n DESC;", nullptr, "is", 100000},
      {"SELECT n, c FROM big WHERE n BETWEEN 40000 AND 40999;", "SELECT n, c FROM big WHERE n BETWEEN 40000 AND 40999 ORDER BY n;", "is", 1000},
      {"SELECT n FROM big WHERE n >= 99990 ORDER BY n DESC;", nullptr, "i", 11},
      {"SELECT COUNT(*) FROM big WHERE n > 99000;", nullptr, "n", 0},
      // A temporary index that the server builds from the whole table in
      // many requests; temporary tables of more rows than one transaction
      // of their fill holds: the ordering table and the grouping table.
      {"SELECT g, COUNT(*), SUM(n) FROM big GROUP BY g;", "SELECT g, COUNT(*), SUM(n) FROM big GROUP BY g ORDER BY g;",
       "inn", 100000},
      {"SELECT n % 1000, n, c FROM big ORDER BY n % 1000 DESC, n;", nullptr, "iis", 100000},
      {"SELECT g * 10 + n % 10, COUNT(*), SUM(h) FROM big GROUP BY g * 10 + n % 10;",
       "SELECT g * 10 + n % 10, COUNT(*), SUM(h) FROM big GROUP BY g * 10 + n % 10 ORDER BY 1;", "inn", 100000},
  };
  int failures = 0;
  for (const Compared &c : cases) failures += compare(e, db, c);
  const std::string before = catalog();
  // Inside the session's transaction the fill reads its uncommitted row and
  // commits nothing: the row is gone after the roll back.
  EXPECT_IN_CHILD(e.run("BEGIN WORK; INSERT INTO big VALUES (100001, 3, 4, 'x');") == "ok", e.error());
  const Rows grouped = e.rows("SELECT g * 100 + h, COUNT(*) FROM big WHERE n > 99990 GROUP BY g * 100 + h;", "ii");
  EXPECT_IN_CHILD(join(grouped) == "[5|1][304|1][9103|1][9204|1][9305|1][9406|1][9500|1][9601|1][9702|1][9803|1]"
                                   "[9904|1]",
                  "the grouping in the transaction: " + join(grouped));
  const Rows groups = e.rows("SELECT g, COUNT(*) FROM big GROUP BY g;", "ii");
  EXPECT_IN_CHILD(groups.size() == 100 && groups[3] == "3|1001", "the built index in the transaction: " + join(groups));
  EXPECT_IN_CHILD(e.run("ROLLBACK WORK;") == "ok", e.error());
  EXPECT_IN_CHILD(join(e.rows("SELECT COUNT(*) FROM big;", "i")) == "[100000]", "the roll back undid the row");
  // Cursors that lock keep a commit per row filed: a transaction of the
  // fill would hold the lock of every record read, 12,000 here, past the
  // server's bound of 10,000 a client.
  EXPECT_IN_CHILD(e.run("SET LOCK MODE TO WAIT;") == "ok", e.error());
  const Rows locked =
      e.rows("SELECT g * 10 + n % 10, COUNT(*) FROM big WHERE n <= 12000 GROUP BY g * 10 + n % 10;", "ii");
  EXPECT_IN_CHILD(locked.size() == 100 && locked[0] == "0|120", "the grouping with locks: " + join(locked));
  EXPECT_IN_CHILD(e.run("SET LOCK MODE TO NOT WAIT;") == "ok", e.error());
  EXPECT_IN_CHILD(catalog() == before, "left behind: " + catalog() + " (was " + before + ")");
  sqlite3_close(db);
  return failures == 0 ? 0 : 1;
}

TEST_F(CursorE2E, AHundredThousandRowsBothWaysAndByARange) {
  ASSERT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, bigTable, 600), 0);
}

int temporaryTables() {
  Engine e;
  sqlite3 *db = nullptr;
  REQUIRE(sqlite3_open(":memory:", &db) == SQLITE_OK);
  REQUIRE(e.run("CREATE SCHEMA cs;") == "ok" && e.run("USE cs;") == "ok");
  REQUIRE(loadRows(e, db, "mid", 10000, 7, 13) == 0);
  REQUIRE(loadRows(e, db, "small", 13, 3, 5) == 0);
  const std::string before = catalog();
  const Compared cases[] = {
      // The grouping by a temporary index, the ordering of the groups by a
      // temporary table.
      {"SELECT g, COUNT(*), SUM(n) FROM mid GROUP BY g;", "SELECT g, COUNT(*), SUM(n) FROM mid GROUP BY g ORDER BY g;",
       "inn", 10000},
      {"SELECT h, g, COUNT(*), MAX(n) FROM mid WHERE n > 100 GROUP BY h, g ORDER BY g DESC, h;", nullptr, "iini",
       -1},
      {"SELECT n, h FROM mid WHERE n <= 3000 ORDER BY h DESC, n;", nullptr, "ii", 3000},
      // Grouping by an expression, and by a field of a later table: the
      // grouping table.
      {"SELECT g * 100 + h, COUNT(*) FROM mid GROUP BY g * 100 + h;",
       "SELECT g * 100 + h, COUNT(*) FROM mid GROUP BY g * 100 + h ORDER BY 1;", "in", -1},
      {"SELECT m.g, COUNT(*), SUM(s.n) FROM small s, mid m WHERE m.h = s.n AND s.n < 5 GROUP BY m.g;",
       "SELECT m.g, COUNT(*), SUM(s.n) FROM small s, mid m WHERE m.h = s.n AND s.n < 5 GROUP BY m.g ORDER BY m.g;",
       "inn", -1},
      {"SELECT s.c, COUNT(*) FROM small s, mid m WHERE m.h = s.n GROUP BY s.c ORDER BY s.c DESC;", nullptr, "sn",
       -1},
      // Ordering by a later table's field.
      {"SELECT m.n, s.c FROM small s, mid m WHERE m.n = s.n * 700 ORDER BY m.g, m.n DESC;", nullptr, "is", -1},
      // No row qualifies.
      {"SELECT g * 2, COUNT(*) FROM mid WHERE n < 0 GROUP BY g * 2;", nullptr, "in", 0},
  };
  int failures = 0;
  for (const Compared &c : cases) failures += compare(e, db, c);
  EXPECT_IN_CHILD(catalog() == before, "left behind: " + catalog() + " (was " + before + ")");
  sqlite3_close(db);
  return failures == 0 ? 0 : 1;
}

TEST_F(CursorE2E, GroupingAndOrderingThroughTemporaryTablesLeaveNothingBehind) {
  ASSERT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, temporaryTables, 600), 0);
}

// Which queries make their rows ahead (zelsrv packs a reply's rows before
// the getRow comes): asked before any row was packed and again midway, as
// zelsrv asks after a reply sent as made ahead. The rows of those that do,
// fetched from what the process holds and on request where it holds none,
// are the rows of fetching on request alone, and most come held.
int rowsAhead() {
  Engine e;
  sqlite3 *db = nullptr;
  REQUIRE(sqlite3_open(":memory:", &db) == SQLITE_OK);
  REQUIRE(e.run("CREATE SCHEMA cs;") == "ok" && e.run("USE cs;") == "ok");
  REQUIRE(loadRows(e, db, "mid", 10000, 7, 13) == 0);
  sqlite3_close(db);
  const struct Case {
    const char *text;
    const char *kinds;
    bool ahead;
  } cases[] = {
      {"SELECT n, g, c FROM mid;", "iis", true},
      {"SELECT c, n FROM mid ORDER BY n DESC;", "si", true},
      {"SELECT n, h FROM mid ORDER BY h, n;", "ii", true},  // sorted in memory
      {"SELECT n FROM mid WHERE n >= 5000;", "i", true},    // no far end to compare
      {"SELECT n FROM mid WHERE g = 3;", "i", false},       // a condition a row
      {"SELECT n FROM mid WHERE n < 5000;", "i", false},    // a far end a row
      {"SELECT n + 1, g FROM mid;", "ii", false},           // an expression a row
      {"SELECT g, COUNT(*) FROM mid GROUP BY g;", "in", false},
      {"SELECT COUNT(*) FROM mid;", "n", false},
      {"SELECT a.n, b.g FROM mid a, mid b WHERE a.n = b.n;", "ii", false},
  };
  int failures = 0;
  for (const Case &c : cases) {
    const std::string text = c.text;
    const std::string r = e.run(text, [&](StSelect &s) {
      EXPECT_IN_CHILD(s.sendsAhead() == c.ahead, text + ": made ahead " + std::to_string(!c.ahead));
      if (!c.ahead) return;
      const Rows onRequest = Engine::fetch(s, c.kinds);
      EXPECT_IN_CHILD(s.run(2, e.env) == 0, text + ": run again");
      Rows mixed;
      int held = 0;
      for (;;) {
        int f = s.cursor()->fetchNextHeld();
        if (f == 0) ++held;
        if (f == 3) f = s.nextRow();
        if (f != 0) break;
        mixed.push_back(Engine::row(s, c.kinds));
        if (mixed.size() == 100) EXPECT_IN_CHILD(s.sendsAhead(), text + ": made ahead midway");
      }
      EXPECT_IN_CHILD(mixed == onRequest, text + ": " + std::to_string(mixed.size()) + " rows, on request " +
                                              std::to_string(onRequest.size()));
      EXPECT_IN_CHILD(onRequest.size() >= 5000 && held > static_cast<int>(onRequest.size()) / 2,
                      text + ": " + std::to_string(held) + " rows held");
      s.closeCursor();
    });
    EXPECT_IN_CHILD(r == "ok", text + ": " + r);
  }
  return failures == 0 ? 0 : 1;
}

TEST_F(CursorE2E, RowsMadeAheadAreTheRowsFetchedOnRequest) {
  ASSERT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, rowsAhead, 600), 0);
}

// The temporary table of a query lies in the session's current schema,
// which need not be the schema it reads: closing the current schema in the
// same text lets the query's cursor drop it first, and the session goes on.
TEST_F(CursorE2E, ClosingTheSchemaOfATemporaryTableInTheSameTextGoesOn) {
  ASSERT_EQ(runClient(TestEnv::kUid, TestEnv::kGid,
                      [] {
                        Engine e;
                        REQUIRE(makeT(e) == 0);
                        REQUIRE(e.run("CREATE SCHEMA ot;") == "ok" && e.run("USE ot;") == "ok");
                        REQUIRE(e.run("CREATE TABLE w (a INT NOT NULL PRIMARY KEY, b INT);"
                                      "INSERT INTO w VALUES (1, 30); INSERT INTO w VALUES (2, 10);"
                                      "INSERT INTO w VALUES (3, 20);") == "ok");
                        REQUIRE(e.run("USE cs;") == "ok");
                        int failures = 0;
                        EXPECT_IN_CHILD(join(e.rows("SELECT a, b * 2 FROM ot::w ORDER BY b * 2;", "ii")) ==
                                            "[2|20][3|40][1|60]",
                                        "ordered through a table of cs");
                        EXPECT_IN_CHILD(e.run("SELECT a FROM ot::w ORDER BY b * 2; CLOSE cs;") == "ok", e.error());
                        EXPECT_IN_CHILD(join(e.rows("SELECT a FROM ot::w WHERE a > 1;", "i")) == "[2][3]",
                                        "the session goes on");
                        return failures == 0 ? 0 : 1;
                      }),
            0);
}

// ---- inner tables read once ----

// A query's rows through one memory bound of the inner tables (the setting
// ZEL_JOIN_MEMORY; null: the default), with the records the ranges held
// and the ranges positioned on the server.
struct Pass {
  Rows rows;
  int32_t reads = -1;
  int32_t positions = -1;
  double ms = 0;  // wall time, printed only
};

Pass joinPass(Engine &e, const std::string &text, const std::string &kinds, const char *bound) {
  if (bound != nullptr) setenv("ZEL_JOIN_MEMORY", bound, 1);
  else unsetenv("ZEL_JOIN_MEMORY");
  Pass p;
  const auto start = std::chrono::steady_clock::now();
  const std::string r = e.run(text, [&](StSelect &s) {
    p.rows = Engine::fetch(s, kinds);
    p.reads = Cursor::nreads;
    p.positions = Cursor::npositions;
    s.closeCursor();
  });
  if (r != "ok") p.rows.push_back("error: " + r);
  p.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  unsetenv("ZEL_JOIN_MEMORY");
  return p;
}

// The same text in the engine and in SQLite.
int both(Engine &e, sqlite3 *db, const std::string &text) {
  REQUIRE(e.run(text) == "ok");
  REQUIRE(sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK);
  return 0;
}

Rows sorted(Rows r) {
  std::sort(r.begin(), r.end());
  return r;
}

// One join compared three ways: its rows with SQLite's (as a multiset:
// the nested loop's order is not SQLite's), and its rows in their order,
// the records read and (with positions) the ranges positioned with the
// inner tables in memory, against the nested loop alone (bound 0) and a
// bound too small for the inner rows (the fallback). positions: the
// ranges the default bound positions, -1 any.
struct Joined {
  const char *text;
  const char *kinds;
  bool sqlite;  // false: an OUTER join, whose row for no match is ZEL's own
  int32_t positions;
};

int compareJoin(Engine &e, sqlite3 *db, const Joined &c) {
  int failures = 0;
  const Pass memory = joinPass(e, c.text, c.kinds, nullptr);
  const Pass loop = joinPass(e, c.text, c.kinds, "0");
  const Pass small = joinPass(e, c.text, c.kinds, "200");
  const std::string what = std::string(c.text) + ": ";
  if (c.sqlite) {
    const Rows want = sorted(sqliteRows(db, c.text, c.kinds));
    EXPECT_IN_CHILD(sorted(memory.rows) == want, what + join(memory.rows) + " SQLite " + join(want));
  }
  EXPECT_IN_CHILD(memory.rows == loop.rows, what + "in memory " + join(memory.rows) + " loop " + join(loop.rows));
  EXPECT_IN_CHILD(small.rows == loop.rows, what + "past the bound " + join(small.rows) + " loop " + join(loop.rows));
  EXPECT_IN_CHILD(memory.reads == loop.reads && small.reads == loop.reads,
                  what + "read " + std::to_string(memory.reads) + ", " + std::to_string(small.reads) + ", loop " +
                      std::to_string(loop.reads));
  EXPECT_IN_CHILD(c.positions < 0 || memory.positions == c.positions,
                  what + "positioned " + std::to_string(memory.positions) + " (loop " +
                      std::to_string(loop.positions) + ")");
  EXPECT_IN_CHILD(memory.positions <= loop.positions && small.positions >= memory.positions,
                  what + "positioned " + std::to_string(memory.positions) + ", past the bound " +
                      std::to_string(small.positions) + ", loop " + std::to_string(loop.positions));
  return failures;
}

int innerTables() {
  Engine e;
  sqlite3 *db = nullptr;
  REQUIRE(sqlite3_open(":memory:", &db) == SQLITE_OK);
  REQUIRE(e.run("CREATE SCHEMA cs;") == "ok" && e.run("USE cs;") == "ok");
  // o and i: no index on the join columns (read by their primary index
  // with the condition tested); p: indexes on a and s (an equality range
  // per row of the tables before); e empty; one a single row. Null keys,
  // duplicate keys on both sides, numbers of two scales.
  const char *tables[] = {
      "CREATE TABLE o (k INT NOT NULL PRIMARY KEY, a INT, s CHAR(6), n NUM(6,2));",
      "CREATE TABLE i (k INT NOT NULL PRIMARY KEY, a INT, s CHAR(8), n NUM(8,3));",
      "CREATE TABLE p (k INT NOT NULL PRIMARY KEY, a INT, s CHAR(6));",
      "CREATE TABLE e (k INT NOT NULL PRIMARY KEY, a INT);",
      "CREATE TABLE one (k INT NOT NULL PRIMARY KEY, a INT);",
      "CREATE TABLE f (k INT NOT NULL PRIMARY KEY, x FLOAT);",
  };
  for (const char *t : tables) REQUIRE(both(e, db, t) == 0);
  REQUIRE(e.run("CREATE INDEX pa ON p (a); CREATE INDEX ps ON p (s);") == "ok");
  const char *rows[] = {
      "INSERT INTO o VALUES (1, 1, 'ab', 1.50);",   "INSERT INTO o VALUES (2, 2, 'cd', 2.00);",
      "INSERT INTO o VALUES (3, 2, 'ab', NULL);",   "INSERT INTO o VALUES (4, NULL, NULL, 3.25);",
      "INSERT INTO o VALUES (5, 7, 'zz', 1.5);",    "INSERT INTO o VALUES (6, 3, 'cd', -2.00);",
      "INSERT INTO i VALUES (1, 2, 'ab', 1.500);",  "INSERT INTO i VALUES (2, 1, 'cd', 2.000);",
      "INSERT INTO i VALUES (3, 2, 'cd', NULL);",   "INSERT INTO i VALUES (4, NULL, 'ab', 3.250);",
      "INSERT INTO i VALUES (5, 2, NULL, 1.5);",    "INSERT INTO i VALUES (6, 3, 'ab', -2);",
      "INSERT INTO i VALUES (7, 9, 'ab', 7.125);",  "INSERT INTO one VALUES (1, 2);",
      "INSERT INTO f VALUES (1, 1.5);",             "INSERT INTO f VALUES (2, 2);",
      "INSERT INTO f VALUES (3, NULL);",            "INSERT INTO f VALUES (4, 2.0);",
      "INSERT INTO f VALUES (5, -2);",              "INSERT INTO f VALUES (6, 3.25);",
  };
  for (const char *r : rows) REQUIRE(both(e, db, r) == 0);
  for (int k = 1; k <= 12; ++k) {
    const std::string a = k == 12 ? "NULL" : std::to_string(k % 4);
    REQUIRE(both(e, db, "INSERT INTO p VALUES (" + std::to_string(k) + ", " + a + ", '" + (k % 3 == 0 ? "ab" : "cd") +
                            "');") == 0);
  }
  const Joined cases[] = {
      // Read once, hashed by the equality: ints, nums of two scales, an int
      // with a num, texts, two keys at once.
      {"SELECT o.k, i.k FROM o, i WHERE i.a = o.a;", "ii", true, 2},
      {"SELECT o.k, i.k FROM o, i WHERE i.n = o.n;", "ii", true, 2},
      {"SELECT o.k, i.k FROM o, i WHERE o.a = i.n;", "ii", true, 2},
      {"SELECT o.k, i.k FROM o, i WHERE i.s = o.s;", "ii", true, 2},
      {"SELECT o.k, i.k, i.s FROM o, i WHERE i.a = o.a AND i.s = o.s;", "iis", true, 2},
      // An expression of the earlier table, and a range of i's own.
      {"SELECT o.k, i.k FROM o, i WHERE i.a = o.a + 1 AND i.k > 2;", "ii", true, 2},
      {"SELECT o.k, i.k FROM o, i WHERE i.k IN (1, 3, 5, 7) AND i.a = o.a;", "ii", true, -1},
      // No equality: read once, scanned per row.
      {"SELECT o.k, i.k FROM o, i WHERE i.a > o.a;", "ii", true, 2},
      {"SELECT o.k, i.k FROM o, i WHERE i.a = o.a OR i.k = 1;", "ii", true, 2},
      {"SELECT o.k, i.k FROM o, i;", "ii", true, 2},
      // An index range per row of o: read whole through the index once
      // the ranges have cost about as much.
      {"SELECT o.k, p.k FROM o, p WHERE p.a = o.a;", "ii", true, -1},
      {"SELECT o.k, p.k FROM o, p WHERE p.s = o.s;", "ii", true, -1},
      {"SELECT o.k, p.k FROM o, p WHERE p.a = o.a AND p.s = o.s;", "ii", true, -1},
      {"SELECT o.k, p.k FROM o, p WHERE p.a = o.a AND p.k > o.k;", "ii", true, -1},
      // A row the key chose is tested on the rest of the condition only:
      // other comparisons before and after the equalities, an OR, an
      // equality that is not hashed (after another part, or off the
      // index), constants as keys, floats against ints and nums.
      {"SELECT o.k, i.k FROM o, i WHERE i.a = o.a AND i.s <> o.s;", "ii", true, 2},
      {"SELECT o.k, i.k FROM o, i WHERE i.a = o.a AND (i.n > o.n OR i.s = 'ab');", "ii", true, 2},
      {"SELECT o.k, i.k FROM o, i WHERE i.s = o.s AND i.k > 2 AND i.a = o.a;", "ii", true, 2},
      {"SELECT o.k, i.k FROM o, i WHERE i.a = o.a AND i.n = o.n AND i.n IS NOT NULL;", "ii", true, 2},
      {"SELECT o.k, i.k FROM o, i WHERE i.n = 1.5 AND i.a = o.a;", "ii", true, 2},
      {"SELECT o.k, i.k FROM o, i WHERE i.n = 2 AND i.s = o.s;", "ii", true, 2},
      {"SELECT o.k, p.k FROM o, p WHERE p.a = o.a AND p.s <> o.s;", "ii", true, -1},
      {"SELECT o.k, f.k FROM o, f WHERE o.a = f.x AND f.k <> o.k;", "ii", true, 2},
      {"SELECT f.k, i.k FROM f, i WHERE i.n = f.x AND i.a = 2;", "ii", true, 2},
      // An error that only rows the key passes over would reach (i.a = 9
      // overflows the product; no o.a is 9) is never raised (SQLite has no
      // INT).
      {"SELECT o.k, i.k FROM o, i WHERE i.a = o.a AND i.a * INT(300000000) > 0;", "ii", false, 2},
      // Empty and one-row inner tables; three tables.
      {"SELECT o.k, e.k FROM o, e WHERE e.a = o.a;", "ii", true, 2},
      {"SELECT o.k, one.k FROM o, one WHERE one.a = o.a;", "ii", true, 2},
      {"SELECT o.k, i.k, p.k FROM o, i, p WHERE i.a = o.a AND p.a = i.k;", "iii", true, -1},
      {"SELECT o.k, i.k, one.k FROM o, i, one WHERE i.a = o.a AND one.a = i.a;", "iii", true, 3},
      // Through the temporary table of an ORDER BY.
      {"SELECT o.k, i.k FROM o, i WHERE i.a = o.a ORDER BY i.k, o.k;", "ii", true, -1},
      // OUTER: the row for no match (initial values, the join values in
      // the key fields) comes out alike.
      {"SELECT o.k, i.k, i.a, i.s FROM o, OUTER i WHERE i.a = o.a;", "iiis", false, 2},
      {"SELECT o.k, p.k, p.a FROM o, OUTER p WHERE p.a = o.a;", "iii", false, -1},
      {"SELECT o.k, e.k, e.a FROM o, OUTER e WHERE e.a = o.a;", "iii", false, 2},
  };
  int failures = 0;
  for (const Joined &c : cases) failures += compareJoin(e, db, c);
  // An error in the rest (an int product past the int range) is raised
  // by the first chosen row that reaches it (i.k = 3 under o.k = 2), after
  // the rows before it, in memory as in the loop.
  const char *failing = "SELECT o.k, i.k FROM o, i WHERE i.a = o.a AND i.k * INT(1000000000) > 0;";
  const Pass failed = joinPass(e, failing, "ii", nullptr);
  const Pass failedLoop = joinPass(e, failing, "ii", "0");
  EXPECT_IN_CHILD(failed.rows.size() == 3 && failed.rows.back().rfind("error: ", 0) == 0 &&
                      failed.rows == failedLoop.rows,
                  std::string(failing) + ": in memory " + join(failed.rows) + " loop " + join(failedLoop.rows));
  const Pass clean = joinPass(e, "SELECT o.k, i.k FROM o, i WHERE i.a = o.a AND i.a * INT(300000000) > 0;", "ii", nullptr);
  EXPECT_IN_CHILD(clean.rows.size() == 8, "no error past the key: " + join(clean.rows));
  sqlite3_close(db);
  return failures == 0 ? 0 : 1;
}

TEST_F(CursorE2E, InnerTablesReadOnceGiveTheNestedLoopsRowsInItsOrder) {
  ASSERT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, innerTables, 600), 0);
}

// Comma joins of ten-row tables without indexes, bound into a tree by one
// equality per table (WHERE w2.x = w1.y AND ...) and listed in the FROM
// list in another order (shuffled): a table whose partners come later in
// the list is joined to the rows before it whole, unless the join is
// evaluated in another order. Every table is positioned once; the rows
// are SQLite's and, in their order, the nested loop's: run with the bound
// 0 (loop), or SQLite's ordered by the tables' keys in FROM order (each
// table is read by its key).
int manyTables(int count, bool shuffled, bool loop) {
  Engine e;
  sqlite3 *db = nullptr;
  REQUIRE(sqlite3_open(":memory:", &db) == SQLITE_OK);
  const std::string schema = "j" + std::to_string(count) + (shuffled ? "s" : "");
  REQUIRE(e.run("CREATE SCHEMA " + schema + ";") == "ok" && e.run("USE " + schema + ";") == "ok");
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  std::vector<int> order;
  std::string where;
  for (int t = 1; t <= count; ++t) {
    const std::string name = "w" + std::to_string(t);
    REQUIRE(both(e, db, "CREATE TABLE " + name + " (k INT NOT NULL PRIMARY KEY, x INT, y INT);") == 0);
    for (int r = 0; r < 10; ++r) {
      // x: nearly one row per value (a duplicate, a null); y: 0 to 11.
      const std::string x = r == 9 ? "NULL" : std::to_string(r == 8 ? 3 : r);
      REQUIRE(both(e, db, "INSERT INTO " + name + " VALUES (" + std::to_string(r + 1) + ", " + x + ", " +
                              std::to_string(next(12)) + ");") == 0);
    }
    order.push_back(t);
    if (t > 1)
      where += std::string(t > 2 ? " AND " : "") + name + ".x = w" + std::to_string(1 + next(t - 1)) + ".y";
  }
  if (shuffled)
    for (size_t i = order.size() - 1; i > 0; --i) std::swap(order[i], order[next(static_cast<uint32_t>(i + 1))]);
  std::string select = "SELECT ";
  std::string from;
  std::string kinds;
  for (size_t i = 0; i < order.size(); ++i) {
    const std::string name = "w" + std::to_string(order[i]);
    select += (i > 0 ? ", " : "") + name + ".k";
    from += (i > 0 ? ", " : "") + name;
    kinds += "i";
  }
  const std::string text = select + " FROM " + from + " WHERE " + where + ";";
  int failures = 0;
  const Pass memory = joinPass(e, text, kinds, nullptr);
  const Rows want = sorted(sqliteRows(db, text, kinds));
  EXPECT_IN_CHILD(!want.empty() && sorted(memory.rows) == want,
                  text + ": " + std::to_string(memory.rows.size()) + " rows, SQLite " + std::to_string(want.size()));
  EXPECT_IN_CHILD(memory.positions == count, text + ": positioned " + std::to_string(memory.positions));
  Pass nested;
  if (loop) {
    nested = joinPass(e, text, kinds, "0");
    EXPECT_IN_CHILD(memory.rows == nested.rows, text + ": the order differs from the nested loop's");
  } else {
    std::string keys;
    for (const int t : order) keys += std::string(keys.empty() ? " ORDER BY " : ", ") + "w" + std::to_string(t) + ".k";
    const Rows inOrder = sqliteRows(db, text.substr(0, text.size() - 1) + keys, kinds);
    EXPECT_IN_CHILD(memory.rows == inOrder, text + ": the order differs from SQLite's" + keys);
  }
  std::printf("join: %d tables%s, %zu rows, %d ranges positioned in %.1f ms (the nested loop: %d in %.1f ms)\n",
              count, shuffled ? " (shuffled)" : "", memory.rows.size(), memory.positions, memory.ms,
              nested.positions, nested.ms);
  std::fflush(stdout);
  sqlite3_close(db);
  return failures == 0 ? 0 : 1;
}

// Figures, not a test (run when ZEL_JOIN_FIGURES is set): the 100,000 x
// 1,000 join, grouped and ordered, with its inner table in memory and
// through the nested loop alone, on a "join:" line.
int bigJoin() {
  Engine e;
  sqlite3 *db = nullptr;
  REQUIRE(sqlite3_open(":memory:", &db) == SQLITE_OK);
  REQUIRE(e.run("CREATE SCHEMA bj;") == "ok" && e.run("USE bj;") == "ok");
  REQUIRE(loadRows(e, db, "big", 100000, 10, 1000) == 0);
  REQUIRE(loadRows(e, db, "dim", 1000, 7, 3) == 0);
  int failures = 0;
  // Grouped and ordered (a grouping table), and the join alone (one row of
  // aggregates).
  for (const char *text : {"SELECT d.g, COUNT(*), SUM(d.h) FROM big b, dim d WHERE d.n = b.h GROUP BY d.g ORDER BY d.g;",
                           "SELECT COUNT(*), SUM(d.h), SUM(b.g) FROM big b, dim d WHERE d.n = b.h;"}) {
    const Rows want = sqliteRows(db, text, "inn");
    for (const char *bound : {static_cast<const char *>(nullptr), "0", static_cast<const char *>(nullptr)}) {
      const Pass p = joinPass(e, text, "inn", bound);
      EXPECT_IN_CHILD(p.rows == want, "the join: " + join(p.rows) + " SQLite " + join(want));
      std::printf("join: %s bound %s: %zu rows, %d ranges positioned, %.1f ms\n", text,
                  bound != nullptr ? bound : "default", p.rows.size(), p.positions, p.ms);
      std::fflush(stdout);
    }
  }
  sqlite3_close(db);
  return failures == 0 ? 0 : 1;
}

TEST_F(CursorE2E, JoinFigures) {
  if (std::getenv("ZEL_JOIN_FIGURES") == nullptr) GTEST_SKIP() << "figures only: set ZEL_JOIN_FIGURES";
  ASSERT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, bigJoin, 900), 0);
}

TEST_F(CursorE2E, TenAndFifteenTableJoinsReadEachTableOnce) {
  ASSERT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, [] { return manyTables(10, false, true); }, 600), 0);
  ASSERT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, [] { return manyTables(15, false, true); }, 600), 0);
  ASSERT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, [] { return manyTables(10, true, true); }, 600), 0);
  ASSERT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, [] { return manyTables(15, true, false); }, 600), 0);
}

// ---- the join evaluated in another order ----

// Joins whose FROM list meets a table without an equality to the tables
// before it while a later one has one (the nested loop builds a cross
// product there), evaluated along the equalities: their rows against
// SQLite's, and in their order against the nested loop's (bound 0) and
// past small bounds (the fallback). reads: the records read, each table's
// once, when the other order is taken (-1: the nested loop's count, the
// order kept; 0: not told, a temporary table's pass).
struct Reordered {
  const char *text;
  const char *kinds;
  bool sqlite;  // false: an OUTER join, whose row for no match is ZEL's own
  int32_t reads;
};

int reorderedJoin(Engine &e, sqlite3 *db, const Reordered &c) {
  int failures = 0;
  const Pass memory = joinPass(e, c.text, c.kinds, nullptr);
  const Pass loop = joinPass(e, c.text, c.kinds, "0");
  const std::string what = std::string(c.text) + ": ";
  if (c.sqlite) {
    const Rows want = sorted(sqliteRows(db, c.text, c.kinds));
    EXPECT_IN_CHILD(sorted(memory.rows) == want, what + join(memory.rows) + " SQLite " + join(want));
  }
  EXPECT_IN_CHILD(memory.rows == loop.rows, what + "reordered " + join(memory.rows) + " loop " + join(loop.rows));
  for (const char *bound : {"200", "3500", "6000"}) {
    const Pass small = joinPass(e, c.text, c.kinds, bound);
    EXPECT_IN_CHILD(small.rows == loop.rows, what + "bound " + bound + " " + join(small.rows));
  }
  const int32_t want = c.reads < 0 ? loop.reads : c.reads;
  EXPECT_IN_CHILD(c.reads == 0 || memory.reads == want,
                  what + "read " + std::to_string(memory.reads) + ", want " + std::to_string(want) + " (loop " +
                      std::to_string(loop.reads) + ")");
  return failures;
}

int joinOrders() {
  Engine e;
  sqlite3 *db = nullptr;
  REQUIRE(sqlite3_open(":memory:", &db) == SQLITE_OK);
  REQUIRE(e.run("CREATE SCHEMA jo;") == "ok" && e.run("USE jo;") == "ok");
  // Keys with nulls and duplicates on both sides; td without a declared
  // key (read in record order), te empty, tone a single row.
  const char *tables[] = {
      "CREATE TABLE ta (k INT NOT NULL PRIMARY KEY, x INT, y INT, s CHAR(4));",
      "CREATE TABLE tb (k INT NOT NULL PRIMARY KEY, x INT, y INT, s CHAR(4));",
      "CREATE TABLE tc (k INT NOT NULL PRIMARY KEY, x INT, y INT);",
      "CREATE TABLE td (k INT, x INT, y INT);",
      "CREATE TABLE te (k INT NOT NULL PRIMARY KEY, x INT);",
      "CREATE TABLE tone (k INT NOT NULL PRIMARY KEY, x INT);",
  };
  for (const char *t : tables) REQUIRE(both(e, db, t) == 0);
  const char *rows[] = {
      "INSERT INTO ta VALUES (1, 1, 2, 'ab');",   "INSERT INTO ta VALUES (2, 2, 2, 'cd');",
      "INSERT INTO ta VALUES (3, 3, NULL, 'ab');", "INSERT INTO ta VALUES (4, NULL, 1, NULL);",
      "INSERT INTO ta VALUES (5, 2, 3, 'zz');",   "INSERT INTO ta VALUES (6, 1, 4, 'cd');",
      "INSERT INTO ta VALUES (7, 4, 1, 'ab');",   "INSERT INTO ta VALUES (8, NULL, NULL, 'x');",
      "INSERT INTO tb VALUES (1, 2, 1, 'ab');",   "INSERT INTO tb VALUES (2, 1, 3, 'cd');",
      "INSERT INTO tb VALUES (3, 2, 3, 'cd');",   "INSERT INTO tb VALUES (4, NULL, 1, 'ab');",
      "INSERT INTO tb VALUES (5, 3, NULL, NULL);", "INSERT INTO tb VALUES (6, 4, 2, 'zz');",
      "INSERT INTO tb VALUES (7, 2, 2, 'ab');",   "INSERT INTO tb VALUES (8, 9, 1, 'x');",
      "INSERT INTO tb VALUES (9, 1, NULL, 'cd');",
      "INSERT INTO tc VALUES (1, 1, 2);",         "INSERT INTO tc VALUES (2, 3, 1);",
      "INSERT INTO tc VALUES (3, 1, NULL);",      "INSERT INTO tc VALUES (4, NULL, 3);",
      "INSERT INTO tc VALUES (5, 2, 2);",         "INSERT INTO tc VALUES (6, 3, 4);",
      "INSERT INTO tc VALUES (7, 2, 1);",
      "INSERT INTO td VALUES (30, 2, 1);",        "INSERT INTO td VALUES (10, 1, 5);",
      "INSERT INTO td VALUES (20, NULL, 2);",     "INSERT INTO td VALUES (50, 4, 1);",
      "INSERT INTO td VALUES (40, 2, NULL);",     "INSERT INTO td VALUES (60, 1, 1);",
      "INSERT INTO tone VALUES (1, 3);",
  };
  for (const char *r : rows) REQUIRE(both(e, db, r) == 0);
  const Reordered cases[] = {
      // A chain listed out of its order: ta and tc meet no condition.
      {"SELECT ta.k, tc.k, tb.k FROM ta, tc, tb WHERE tb.x = ta.y AND tc.x = tb.y;", "iii", true, 24},
      {"SELECT ta.k, td.k, tc.k, tb.k FROM ta, td, tc, tb WHERE tb.x = ta.y AND tc.x = tb.y AND td.x = tc.y;",
       "iiii", true, 30},
      {"SELECT td.k, ta.k, tc.k, tb.k FROM td, ta, tc, tb WHERE tb.x = ta.y AND tc.x = tb.y AND td.x = tc.y;",
       "iiii", true, 30},
      // Texts; a cycle; an equality with a constant.
      {"SELECT ta.k, tc.k, tb.k FROM ta, tc, tb WHERE tb.s = ta.s AND tc.x = tb.y;", "iii", true, 24},
      {"SELECT ta.k, tc.k, tb.k, td.k FROM ta, tc, tb, td WHERE tb.x = ta.y AND tc.x = tb.y AND td.x = tc.y AND "
       "td.y = ta.x;",
       "iiii", true, 30},
      {"SELECT ta.k, tc.k, tb.k FROM ta, tc, tb WHERE tb.x = ta.y AND tc.x = tb.y AND tc.y = 2;", "iii", true, 24},
      // Conditions that are not equalities, over several tables.
      {"SELECT ta.k, tc.k, tb.k FROM ta, tc, tb WHERE tb.x = ta.y AND tc.x = tb.y AND tc.y > ta.x AND tb.s <> ta.s;",
       "iii", true, 24},
      {"SELECT ta.k, tc.k, tb.k FROM ta, tc, tb WHERE tb.x = ta.y AND tc.x = tb.y AND (tc.y = ta.x OR tc.k = 1);",
       "iii", true, 24},
      {"SELECT ta.k, tc.k, tb.k FROM ta, tc, tb WHERE tb.x = ta.y AND tc.x = tb.y AND tb.s LIKE 'a%' AND "
       "tc.k IN (1, 2, 5, 6, 7) AND ta.s IS NOT NULL;",
       "iii", true, 22},
      // A table unconstrained: its cross product stays.
      {"SELECT ta.k, tc.k, tb.k FROM ta, tc, tb WHERE tb.x = ta.y;", "iii", true, 24},
      // Empty and one-row tables.
      {"SELECT ta.k, te.k, tb.k FROM ta, te, tb WHERE tb.x = ta.y AND te.x = tb.y;", "iii", true, 17},
      {"SELECT ta.k, tone.k, tb.k FROM ta, tone, tb WHERE tb.x = ta.y AND tone.x = tb.y;", "iii", true, 18},
      // Ranges of the tables' own: several ranges (one with a condition
      // each: an OR keeps its strict bounds, k <= 3 and k >= 5 read), the
      // first table read backwards for its ORDER BY.
      {"SELECT ta.k, tc.k, tb.k FROM ta, tc, tb WHERE tb.x = ta.y AND tc.x = tb.y AND tb.k > 2 AND "
       "tc.k IN (1, 3, 5, 7);",
       "iii", true, 19},
      {"SELECT ta.k, tc.k, tb.k FROM ta, tc, tb WHERE tb.x = ta.y AND tc.x = tb.y AND (tc.k < 3 OR tc.k > 5);",
       "iii", true, 23},
      {"SELECT ta.k, tc.k, tb.k FROM ta, tc, tb WHERE tb.x = ta.y AND tc.x = tb.y AND ta.k < 7 ORDER BY ta.k DESC;",
       "iii", true, 22},
      // Through the temporary table of a grouping, and aggregates.
      {"SELECT tb.y, COUNT(*), SUM(tc.k) FROM ta, tc, tb WHERE tb.x = ta.y AND tc.x = tb.y GROUP BY tb.y;", "iii",
       true, 0},
      {"SELECT COUNT(*), SUM(ta.k), SUM(tc.k) FROM ta, tc, tb WHERE tb.x = ta.y AND tc.x = tb.y;", "iii", true, 24},
      // The nested loop kept: a condition that can fail (arithmetic), an
      // OUTER table, a FROM list already along its equalities.
      {"SELECT ta.k, tc.k, tb.k FROM ta, tc, tb WHERE tb.x = ta.y + 1 AND tc.x = tb.y;", "iii", true, -1},
      {"SELECT ta.k, tc.k, tb.k, tb.y FROM ta, tc, OUTER tb WHERE tb.x = ta.y AND tc.x = tb.y;", "iiii", false, -1},
      {"SELECT ta.k, tb.k, tc.k FROM ta, tb, tc WHERE tb.x = ta.y AND tc.x = tb.y;", "iii", true, -1},
  };
  int failures = 0;
  for (const Reordered &c : cases) failures += reorderedJoin(e, db, c);
  sqlite3_close(db);
  return failures == 0 ? 0 : 1;
}

TEST_F(CursorE2E, JoinsInAnotherOrderGiveTheNestedLoopsRowsInItsOrder) {
  ASSERT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, joinOrders, 600), 0);
}

// The multi-table joins of bench/peers (ten-row tables without a declared
// key, read in record order, chained by equalities with nulls and
// duplicates), in FROM order and scattered against the chain: the rows in
// the nested loop's order are SQLite's ordered by the tables' record
// numbers in FROM order; each table is positioned once, and a scattered
// list reads each table's records once.
int peersJoins() {
  Engine e;
  sqlite3 *db = nullptr;
  REQUIRE(sqlite3_open(":memory:", &db) == SQLITE_OK);
  REQUIRE(e.run("CREATE SCHEMA pj;") == "ok" && e.run("USE pj;") == "ok");
  for (const std::string &t : peers::joinTablesText()) REQUIRE(both(e, db, t + ";") == 0);
  int failures = 0;
  for (const int tables : {10, 15}) {
    for (const bool scattered : {false, true}) {
      const std::string text = peers::joinText(tables, scattered);
      const std::string kinds(static_cast<size_t>(tables + 2), 'i');
      std::string order;
      for (size_t at = text.find(" FROM ") + 6; at < text.size() && text[at] != ' ';) {
        order += std::string(order.empty() ? " ORDER BY " : ", ") + text[at] + ".rowid";
        at = text.find_first_not_of(", ", at + 1);
        if (text.compare(at, 6, "WHERE ") == 0) break;
      }
      const Pass p = joinPass(e, text + ";", kinds, nullptr);
      const Rows want = sqliteRows(db, text + order, kinds);
      EXPECT_IN_CHILD(!want.empty() && p.rows == want, text + ": " + join(p.rows) + " SQLite" + order + " " + join(want));
      EXPECT_IN_CHILD(p.positions == tables, text + ": positioned " + std::to_string(p.positions));
      EXPECT_IN_CHILD(!scattered || p.reads == tables * peers::kJoinRows, text + ": read " + std::to_string(p.reads));
      std::printf("join: %d tables%s, %zu rows in %.1f ms\n", tables, scattered ? " (scattered)" : "", p.rows.size(),
                  p.ms);
      std::fflush(stdout);
    }
  }
  sqlite3_close(db);
  return failures == 0 ? 0 : 1;
}

TEST_F(CursorE2E, ThePeersJoinsComeInTheNestedLoopsOrder) {
  ASSERT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, peersJoins, 600), 0);
}

}  // namespace

// The grouping in memory against the temporary index it stands for (a
// bound of 0 takes the index) and against SQLite: the same rows in the
// same order, nulls, duplicates, an empty and a one-row table, HAVING,
// the aggregates, DISTINCT, ORDER BY over the groups both ways; and the
// index taken over past the bound, or when a table's records do not come
// in record order (the index files a group's rows by record id). The
// records read tell the path: the pass reads every record the range holds,
// the index's read only those its condition let through.
int groupingInMemory() {
  Engine e;
  sqlite3 *db = nullptr;
  REQUIRE(sqlite3_open(":memory:", &db) == SQLITE_OK);
  REQUIRE(e.run("CREATE SCHEMA cs;") == "ok" && e.run("USE cs;") == "ok");
  // No declared key: the table is read in record order.
  const std::string create =
      "CREATE TABLE gm (g INT, s CHAR(6), p NUM(6,2), f INT, x INT);"
      "CREATE TABLE one (g INT, v INT); CREATE TABLE none (g INT, v INT);"
      "CREATE TABLE keyed (k INT NOT NULL PRIMARY KEY, g INT, v INT);"
      "CREATE TABLE nulls (g INT, n INT); CREATE TABLE fits (g INT, n INT);"
      "CREATE TABLE over (g INT, n INT); CREATE TABLE under (g INT, n INT);";
  REQUIRE(e.run(create) == "ok");
  REQUIRE(sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK);
  const char *texts[] = {"'ab'", "'b'", "'abcdef'", "NULL", "'a'", "'ab'"};
  std::string load = "INSERT INTO one VALUES (7, 3);";
  for (int i = 0; i < 300; ++i) {
    char row[200];
    const std::string g = i % 17 == 0 ? "NULL" : std::to_string((i * 7) % 13 - 4);
    const std::string p = i % 11 == 0 ? "NULL" : std::to_string((i * 37) % 2001 - 1000) + "." + std::to_string(i % 100 / 10) + std::to_string(i % 10);
    std::snprintf(row, sizeof row, "INSERT INTO gm VALUES (%s, %s, %s, %d, %d);", g.c_str(), texts[i % 6],
                  p.c_str(), i % 3, i);
    load += row;
    // Keys in descending order: the key index reads them against record order.
    std::snprintf(row, sizeof row, "INSERT INTO keyed VALUES (%d, %d, %d);", 1000 - i, i % 5, i);
    load += row;
  }
  REQUIRE(e.run("BEGIN WORK;" + load + "COMMIT WORK;") == "ok");
  REQUIRE(sqlite3_exec(db, ("BEGIN;" + load + "COMMIT;").c_str(), nullptr, nullptr, nullptr) == SQLITE_OK);
  // Int operands at the ends of their range and nulls (a group of nulls
  // only, a group without any): the sums and counts read straight from the
  // records; one sum reaching 2147483647 exactly, two passing the range.
  REQUIRE(e.run("BEGIN WORK;"
                "INSERT INTO nulls VALUES (1, NULL); INSERT INTO nulls VALUES (2, 5); INSERT INTO nulls VALUES (1, NULL);"
                "INSERT INTO nulls VALUES (2, NULL); INSERT INTO nulls VALUES (3, -2147483647);"
                "INSERT INTO nulls VALUES (NULL, 4); INSERT INTO nulls VALUES (2, 7); INSERT INTO nulls VALUES (3, 0);"
                "INSERT INTO fits VALUES (1, 2147483000); INSERT INTO fits VALUES (1, NULL); INSERT INTO fits VALUES (1, 647);"
                "INSERT INTO fits VALUES (2, -2147483000); INSERT INTO fits VALUES (2, -647);"
                "INSERT INTO over VALUES (1, 2147483000); INSERT INTO over VALUES (1, 648);"
                "INSERT INTO under VALUES (1, -2147483000); INSERT INTO under VALUES (1, -648);"
                "COMMIT WORK;") == "ok");
  struct Case {
    const char *text;
    const char *sqlite;  // null: compared with the temporary index only
    const char *kinds;
    bool inMemory;  // the pass reads more records than the index
  } cases[] = {
      {"SELECT g, COUNT(*), COUNT(n), SUM(n) FROM nulls GROUP BY g;", nullptr, "iiii", false},
      {"SELECT g, SUM(n), COUNT(n), COUNT(*) FROM fits GROUP BY g;", nullptr, "iiii", false},
      {"SELECT g, COUNT(*), COUNT(p), SUM(p), MIN(s), MAX(s), MIN(p), MAX(x) FROM gm GROUP BY g;",
       "SELECT g, COUNT(*), COUNT(p), COALESCE(SUM(p), 0), MIN(s), MAX(s), MIN(p), MAX(x) FROM gm GROUP BY g "
       "ORDER BY g;",
       "iinnssni", false},
      {"SELECT s, g, COUNT(*), SUM(x) FROM gm GROUP BY s, g;",
       "SELECT s, g, COUNT(*), SUM(x) FROM gm GROUP BY s, g ORDER BY s, g;", "siii", false},
      {"SELECT p, COUNT(*), AVG(x) FROM gm WHERE x > 40 GROUP BY p;", nullptr, "nin", true},
      {"SELECT s, COUNT(*), AVG(x), AVG(p), AVG(f) FROM gm WHERE x > 40 GROUP BY s;", nullptr, "sinni", true},
      {"SELECT g, SUM(x) FROM gm WHERE f = 1 GROUP BY g HAVING COUNT(*) > 6;",
       "SELECT g, SUM(x) FROM gm WHERE f = 1 GROUP BY g HAVING COUNT(*) > 6 ORDER BY g;", "ii", true},
      {"SELECT g, f, COUNT(*) FROM gm GROUP BY g, f ORDER BY COUNT(*) DESC;", nullptr, "iii", false},
      {"SELECT g, MAX(p) FROM gm GROUP BY g ORDER BY MAX(p) DESC;",
       "SELECT g, MAX(p) FROM gm GROUP BY g ORDER BY MAX(p) DESC;", "in", false},
      // Ordered: the last pass reads the ordering table, alike on both paths.
      {"SELECT s, SUM(p) FROM gm WHERE x < 250 GROUP BY s ORDER BY SUM(p) DESC;", nullptr, "sn", false},
      {"SELECT DISTINCT f, g FROM gm;", "SELECT DISTINCT f, g FROM gm ORDER BY f, g;", "ii", false},
      // A field that is not grouped shows its group's first row.
      {"SELECT g, x, p FROM gm GROUP BY g;", nullptr, "iin", false},
      {"SELECT g, COUNT(*), SUM(v) FROM one GROUP BY g;", nullptr, "iii", false},
      {"SELECT g, COUNT(*), SUM(v) FROM none GROUP BY g;", nullptr, "iii", false},
      // The key index reads against record order: the temporary index.
      {"SELECT g, COUNT(*), MIN(v) FROM keyed WHERE v >= 0 GROUP BY g;",
       "SELECT g, COUNT(*), MIN(v) FROM keyed GROUP BY g ORDER BY g;", "iii", false},
  };
  int failures = 0;
  auto run = [&](const Case &c, const char *bound, int32_t *reads) {
    if (bound != nullptr) setenv(kGroupMemoryVariable, bound, 1);
    else unsetenv(kGroupMemoryVariable);
    const Rows rows = e.rows(c.text, c.kinds, reads, true);
    unsetenv(kGroupMemoryVariable);
    return rows;
  };
  for (const Case &c : cases) {
    int32_t indexReads = -1, memoryReads = -1, boundReads = -1;
    const Rows index = run(c, "0", &indexReads);
    const Rows memory = run(c, nullptr, &memoryReads);
    // A bound of a few groups: the pass gives up and the index takes over.
    const Rows bounded = run(c, "600", &boundReads);
    EXPECT_IN_CHILD(!index.empty() || std::string(c.text).find("none") != std::string::npos,
                    std::string(c.text) + ": no rows");
    EXPECT_IN_CHILD(memory == index, std::string(c.text) + ": in memory " + join(memory) + ", index " + join(index));
    EXPECT_IN_CHILD(bounded == index, std::string(c.text) + ": past the bound " + join(bounded));
    EXPECT_IN_CHILD((memoryReads > indexReads) == c.inMemory && boundReads == indexReads,
                    std::string(c.text) + " read " + std::to_string(memoryReads) + " in memory, " +
                        std::to_string(indexReads) + " by the index, " + std::to_string(boundReads) +
                        " past the bound: " + join(memory));
    if (c.sqlite != nullptr) {
      const Rows want = sqliteRows(db, c.sqlite, c.kinds);
      EXPECT_IN_CHILD(memory == want, std::string(c.text) + ": SQLite " + join(want));
    }
  }
  // A sum past the int range fails in memory as the grouping fetch fails it.
  for (const char *text : {"SELECT g, SUM(n) FROM over GROUP BY g;", "SELECT g, COUNT(*), SUM(n) FROM under GROUP BY g;"}) {
    const Case c{text, nullptr, "iii", false};
    int32_t reads = -1;
    const Rows index = run(c, "0", &reads);
    const Rows memory = run(c, nullptr, &reads);
    EXPECT_IN_CHILD(index.size() == 1 && index[0].rfind("error: ", 0) == 0, std::string(text) + ": " + join(index));
    EXPECT_IN_CHILD(memory == index, std::string(text) + ": in memory " + join(memory) + ", index " + join(index));
  }
  sqlite3_close(db);
  return failures == 0 ? 0 : 1;
}

TEST_F(CursorE2E, GroupingInMemoryGivesTheRowsOfTheTemporaryIndex) {
  ASSERT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, groupingInMemory, 600), 0);
}

// The records that the unnamed tables of the current schema hold (the
// temporary tables of the open cursors).
int32_t temporaryRecords() {
  const s_schema *sp = _GetSchPtr(CurrentSchema());
  int32_t held = 0;
  for (const s_tabslot &slot : sp->t)
    if (slot.table != nullptr && (slot.table->flags & TAB_UNNAMED) != 0 && slot.table->objid != -1)
      held += std::max(TabNRecords(_TableHandle(slot.table)), 0);
  return held;
}

// The groupings and orderings of temporary tables (a grouping by a later
// table's field or an expression, an ORDER BY of them, both) computed in
// memory, against the tables they stand for (both bounds 0) and SQLite:
// the same rows in the same order, with nulls among the keys, duplicates,
// ties (kept in the order the rows came), DESC, mixed key types, an empty
// and a one-row table; and past small bounds, where the grouping reads its
// rows again into the table and the ordering writes what it held. The
// temporary table of the last pass holds no record when memory served it.
int temporaryTablesInMemory() {
  Engine e;
  sqlite3 *db = nullptr;
  REQUIRE(sqlite3_open(":memory:", &db) == SQLITE_OK);
  REQUIRE(e.run("CREATE SCHEMA ct;") == "ok" && e.run("USE ct;") == "ok");
  const std::string create =
      "CREATE TABLE ta (k INT NOT NULL PRIMARY KEY, g INT, s CHAR(6), p NUM(6,2), x INT);"
      "CREATE TABLE tb (id INT NOT NULL PRIMARY KEY, c INT, t CHAR(6), w NUM(5,1));"
      "CREATE TABLE tone (id INT NOT NULL PRIMARY KEY, c INT);"
      "CREATE TABLE tnone (id INT NOT NULL PRIMARY KEY, c INT);";
  REQUIRE(e.run(create) == "ok");
  REQUIRE(sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK);
  const char *texts[] = {"'ab'", "'b'", "'abcdef'", "NULL", "'a'", "'ab'", "'zz'"};
  std::string load = "INSERT INTO tone VALUES (3, 42);";
  for (int i = 0; i < 400; ++i) {
    char row[200];
    const std::string p = i % 13 == 0 ? "NULL" : std::to_string((i * 37) % 401 - 200) + "." + std::to_string(i % 4 * 25);
    std::snprintf(row, sizeof row, "INSERT INTO ta VALUES (%d, %d, %s, %s, %d);", 1000 - i, i % 23 - 2,
                  texts[i % 7], p.c_str(), (i * 13) % 50);
    load += row;
  }
  for (int i = 0; i < 20; ++i) {
    char row[200];
    const std::string c = i % 6 == 5 ? "NULL" : std::to_string(i % 4 - 1);
    const std::string w = i % 7 == 3 ? "NULL" : std::to_string(i * 3 - 20) + ".5";
    std::snprintf(row, sizeof row, "INSERT INTO tb VALUES (%d, %s, %s, %s);", i, c.c_str(), texts[(i * 3) % 7],
                  w.c_str());
    load += row;
  }
  REQUIRE(e.run("BEGIN WORK;" + load + "COMMIT WORK;") == "ok");
  REQUIRE(sqlite3_exec(db, ("BEGIN;" + load + "COMMIT;").c_str(), nullptr, nullptr, nullptr) == SQLITE_OK);
  struct Case {
    const char *text;
    const char *sqlite;  // null: compared with the temporary tables only
    const char *kinds;
  } cases[] = {
      // Grouped by a later table's fields.
      {"SELECT tb.c, COUNT(*), SUM(ta.p), MIN(ta.s), MAX(tb.t), SUM(tb.w) FROM ta, tb WHERE ta.g = tb.id GROUP BY tb.c;",
       "SELECT tb.c, COUNT(*), COALESCE(SUM(ta.p), 0), MIN(ta.s), MAX(tb.t), COALESCE(SUM(tb.w), 0) FROM ta, tb "
       "WHERE ta.g = tb.id GROUP BY tb.c ORDER BY tb.c;",
       "innssn"},
      {"SELECT tb.t, tb.c, COUNT(*), AVG(ta.x) FROM ta, tb WHERE ta.g = tb.id GROUP BY tb.t, tb.c ORDER BY COUNT(*) DESC;",
       nullptr, "siin"},
      {"SELECT tb.c, SUM(ta.x) FROM ta, tb WHERE ta.g = tb.id GROUP BY tb.c HAVING COUNT(*) > 15;",
       "SELECT tb.c, SUM(ta.x) FROM ta, tb WHERE ta.g = tb.id GROUP BY tb.c HAVING COUNT(*) > 15 ORDER BY tb.c;", "ii"},
      {"SELECT tb.c, COUNT(*), SUM(tb.w) FROM ta, tb WHERE ta.g = tb.id GROUP BY tb.c ORDER BY tb.c;",
       "SELECT tb.c, COUNT(*), COALESCE(SUM(tb.w), 0) FROM ta, tb WHERE ta.g = tb.id GROUP BY tb.c ORDER BY tb.c;",
       "iin"},
      {"SELECT tb.t, SUM(ta.p) FROM ta, tb WHERE ta.g = tb.id GROUP BY tb.t ORDER BY SUM(ta.p) DESC;", nullptr, "sn"},
      // A field that is not grouped shows its group's first row.
      {"SELECT tb.c, ta.x, ta.k FROM ta, tb WHERE ta.g = tb.id GROUP BY tb.c;", nullptr, "iii"},
      {"SELECT DISTINCT tb.t, ta.x % 3 FROM ta, tb WHERE ta.g = tb.id;",
       "SELECT DISTINCT tb.t, ta.x % 3 FROM ta, tb WHERE ta.g = tb.id ORDER BY 1, 2;", "si"},
      // Grouped by expressions.
      {"SELECT ta.x % 7, COUNT(*), SUM(ta.p) FROM ta GROUP BY ta.x % 7;",
       "SELECT x % 7, COUNT(*), COALESCE(SUM(p), 0) FROM ta GROUP BY x % 7 ORDER BY 1;", "iin"},
      {"SELECT p * 2, COUNT(*), MAX(k) FROM ta GROUP BY p * 2;",
       "SELECT p * 2, COUNT(*), MAX(k) FROM ta GROUP BY p * 2 ORDER BY 1;", "nii"},
      {"SELECT s || 'z', COUNT(*) FROM ta GROUP BY s || 'z' ORDER BY COUNT(*);", nullptr, "si"},
      // Ordered without a grouping: ties in the order the rows came.
      {"SELECT ta.k, tb.t, ta.p FROM ta, tb WHERE ta.g = tb.id ORDER BY tb.t, ta.p DESC;", nullptr, "isn"},
      {"SELECT ta.k, tb.t, ta.p FROM ta, tb WHERE ta.g = tb.id ORDER BY tb.t DESC, ta.p, ta.k;",
       "SELECT ta.k, tb.t, ta.p FROM ta, tb WHERE ta.g = tb.id ORDER BY tb.t DESC, ta.p, ta.k;", "isn"},
      {"SELECT k, x FROM ta ORDER BY x % 5 DESC;", nullptr, "ii"},
      {"SELECT k, s, p FROM ta WHERE x < 20 ORDER BY s || 'z' DESC, p;", nullptr, "isn"},
      {"SELECT tb.w, tb.id FROM ta, tb WHERE ta.g = tb.id AND ta.x < 9 ORDER BY tb.w DESC;", nullptr, "ni"},
      // A one-row and an empty table.
      {"SELECT tone.c, COUNT(*) FROM ta, tone WHERE ta.g = tone.id GROUP BY tone.c;",
       "SELECT tone.c, COUNT(*) FROM ta, tone WHERE ta.g = tone.id GROUP BY tone.c;", "ii"},
      {"SELECT ta.k, tone.c FROM ta, tone WHERE ta.g = tone.id ORDER BY tone.c;", nullptr, "ii"},
      {"SELECT tnone.c, COUNT(*) FROM ta, tnone WHERE ta.g = tnone.id GROUP BY tnone.c;", nullptr, "ii"},
      {"SELECT ta.k FROM ta, tnone WHERE ta.g = tnone.id ORDER BY tnone.c;", nullptr, "i"},
  };
  int failures = 0;
  // The rows of a run with both bounds set (null: unset), and the records
  // the temporary tables held while they were read.
  auto run = [&](const Case &c, const char *bound, int32_t &held) {
    for (const char *variable : {kGroupMemoryVariable, kSortMemoryVariable}) {
      if (bound != nullptr) setenv(variable, bound, 1);
      else unsetenv(variable);
    }
    Rows rows;
    const std::string r = e.run(c.text, [&](StSelect &s) {
      held = temporaryRecords();
      rows = Engine::fetch(s, c.kinds);
      s.closeCursor();
    });
    if (r != "ok") rows.push_back("error: " + r);
    unsetenv(kGroupMemoryVariable);
    unsetenv(kSortMemoryVariable);
    return rows;
  };
  for (const Case &c : cases) {
    int32_t tableHeld = -1, memoryHeld = -1, boundHeld = -1;
    const Rows table = run(c, "0", tableHeld);
    const Rows memory = run(c, nullptr, memoryHeld);
    const Rows bounded = run(c, "600", boundHeld);
    const bool empty = std::string(c.text).find("tnone") != std::string::npos;
    EXPECT_IN_CHILD(table.empty() == empty, std::string(c.text) + ": " + join(table));
    EXPECT_IN_CHILD(memory == table, std::string(c.text) + ": in memory " + join(memory) + ", tables " + join(table));
    EXPECT_IN_CHILD(bounded == table, std::string(c.text) + ": past the bounds " + join(bounded));
    EXPECT_IN_CHILD(memoryHeld == 0 && (tableHeld > 0) != empty,
                    std::string(c.text) + ": the tables held " + std::to_string(tableHeld) + " records, " +
                        std::to_string(memoryHeld) + " in memory");
    if (c.sqlite != nullptr) {
      const Rows want = sqliteRows(db, c.sqlite, c.kinds);
      EXPECT_IN_CHILD(memory == want, std::string(c.text) + ": SQLite " + join(want));
    }
  }
  sqlite3_close(db);
  return failures == 0 ? 0 : 1;
}

TEST_F(CursorE2E, TemporaryTablesInMemoryGiveTheirRowsAndOrder) {
  ASSERT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, temporaryTablesInMemory, 600), 0);
}
