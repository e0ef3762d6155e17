// End-to-end: query results of the real zelsrv and mrqsrv compared row for
// row with SQLite 3 on the same data and query text. The table "parts" of
// the sales fixture (id INT NOT NULL unique primary index, name CHAR(8)
// unique index, price NUM(7,2), qty INT; nullable columns, one no index
// serves) holds the same rows in both. The dialect differences that the
// comparison applies: a null text is the empty text; COUNT is a number of
// the NUM type (compared as a number), SUM of an INT an INT; '' is the
// null text, so no text compares with it; rows without ORDER BY are
// compared as a set.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/sqliterows.h"
#include "e2e/zelclient.h"
#include "e2e/zelsession.h"
#include "e2e/zelrows.h"

namespace {

using Rows = std::vector<std::string>;

// The rows of "parts" in both, sorted: the query's rows compared as a set.
Rows sortedRows(sqlite3 *db, ZelClient &zel, int32_t command, Rows *want) {
  const char *all = "SELECT id, name, price, qty FROM parts;";
  Rows got = selectRows(zel, command, all, "isni");
  *want = sqliteRows(db, all, "isni");
  std::sort(got.begin(), got.end());
  std::sort(want->begin(), want->end());
  return got;
}

// The rows of "parts", the same in zelsrv (through the ZEL client) and in
// SQLite, with a table of the same columns.
class ZelsrvSqlite : public ZelSessionTest {
 protected:
  void SetUp() override {
    ZelSessionTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(sales(u));
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE parts (id INTEGER NOT NULL PRIMARY KEY, name TEXT UNIQUE, price REAL, "
                           "qty INTEGER);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const std::vector<std::string> inserts = {
        "INSERT INTO parts VALUES (5, 'bolt', 1.25, 10);", "INSERT INTO parts VALUES (3, 'nut', 0.5, 100);",
        "INSERT INTO parts VALUES (8, 'washer', NULL, 7);", "INSERT INTO parts VALUES (1, 'pin', 2, NULL);",
        "INSERT INTO parts VALUES (9, NULL, 3.75, 3);",     "INSERT INTO parts VALUES (2, 'cap', 12.5, 10);",
        "INSERT INTO parts VALUES (7, 'screw', 0.05, 250);", "INSERT INTO parts VALUES (4, 'nail', NULL, NULL);",
    };
    for (const std::string &text : inserts) {
      ASSERT_EQ(u.run(text), "ok") << text << " " << u.error();
      ASSERT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << text;
    }
  }
  void TearDown() override {
    u.raw.close();
    if (db != nullptr) sqlite3_close(db);
    ZelSessionTest::TearDown();
  }

  // The command parsed from text, run twice: each run's outcome, its row
  // count and the rows it leaves compared with SQLite's after sqlite (its
  // spelling of the statement; null: the same text). A statement that
  // SQLite refuses must fail here too and change nothing.
  void runTwiceAsSQLite(const char *text, const char *sqlite) {
    SCOPED_TRACE(text);
    // The rows are read by a second command of the session, so that the
    // first runs the same statement again.
    if (check_ == -1) check_ = u.zel.command(u.session);
    ASSERT_NE(check_, -1);
    ASSERT_EQ(u.zel.value(u.command, kCmdSet, texts({text})), 0);
    ASSERT_EQ(u.zel.value(u.command, kCmdParse), 0) << u.error();
    for (int pass = 1; pass <= 2; ++pass) {
      SCOPED_TRACE(pass);
      int32_t rows = -1;
      const int32_t result = u.runAgain(&rows);
      const std::string error = result == 0 ? "" : u.error();
      const bool sqliteOk = sqlite3_exec(db, sqlite != nullptr ? sqlite : text, nullptr, nullptr, nullptr) == SQLITE_OK;
      EXPECT_EQ(result == 0, sqliteOk) << error;
      if (result == 0) {
        EXPECT_EQ(rows, sqlite3_changes(db));
      }
      Rows want;
      const Rows got = sortedRows(db, u.zel, check_, &want);
      EXPECT_EQ(got, want);
    }
  }

  User u;
  sqlite3 *db = nullptr;
  int32_t check_ = -1;
};

TEST_F(ZelsrvSqlite, OneTableQueriesGiveSQLitesRows) {
  struct Case {
    const char *text;
    const char *kinds;
    bool ordered;
  } cases[] = {
      {"SELECT id, name, price, qty FROM parts;", "isni", false},
      {"SELECT id FROM parts WHERE qty = 10;", "i", false},
      {"SELECT id, qty FROM parts WHERE qty > 5 AND price < 2;", "ii", false},
      {"SELECT id FROM parts WHERE price >= 2 OR qty < 5;", "i", false},
      {"SELECT id FROM parts WHERE name LIKE 'n%';", "i", false},
      {"SELECT id FROM parts WHERE id BETWEEN 3 AND 7;", "i", false},
      {"SELECT id FROM parts WHERE qty IN (7, 10, 11);", "i", false},
      {"SELECT id * 2, price * qty FROM parts WHERE qty > 0;", "nn", false},
      {"SELECT COUNT(*), COUNT(price), SUM(qty), MIN(price), MAX(qty) FROM parts;", "nnini", true},
      {"SELECT COUNT(*), SUM(price) FROM parts WHERE qty >= 10;", "nn", true},
      {"SELECT id FROM parts ORDER BY id;", "i", true},
      {"SELECT id, qty FROM parts WHERE qty > 5 ORDER BY id DESC;", "ii", true},
      {"SELECT name FROM parts WHERE name >= 'a' ORDER BY name;", "s", true},
      {"SELECT name, id FROM parts WHERE name >= 'a' ORDER BY name DESC;", "si", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Rows zel = selectRows(u.zel, u.command, c.text, c.kinds);
    Rows want = sqliteRows(db, c.text, c.kinds);
    if (!c.ordered) {
      std::sort(zel.begin(), zel.end());
      std::sort(want.begin(), want.end());
    }
    EXPECT_EQ(zel, want);
  }
}

// DELETE and UPDATE: each command parsed once and run twice, its row count
// and the rows it leaves compared with what SQLite counts and leaves after
// the same statement (or its SQLite spelling).
TEST_F(ZelsrvSqlite, DeleteAndUpdateCountAndLeaveWhatSQLiteDoes) {
  struct Case {
    const char *text;
    const char *sqlite;  // null: the same text
  } cases[] = {
      // Ranges of the primary index, of the unique index, full scans.
      {"UPDATE parts SET qty = qty + 1 WHERE id > 5;", nullptr},
      // A key of the index that the range reads: each record once.
      {"UPDATE parts SET qty = qty + 1 WHERE qty > 5;", nullptr},
      {"UPDATE parts SET price = price * 2 WHERE name LIKE 'n%';", nullptr},
      {"UPDATE parts SET qty = 0, price = 1.5 WHERE qty >= 100 OR qty < 5;", nullptr},
      {"UPDATE parts SET qty = qty * 2 WHERE name >= 'c' AND name < 'p';", nullptr},
      {"UPDATE parts SET * = (id, name, price, 42) WHERE id = 2;", "UPDATE parts SET qty = 42 WHERE id = 2;"},
      // A key of the unique index that a range on it reads: each record
      // changes once.
      {"UPDATE parts SET name = name || 'x' WHERE name > 'm';", nullptr},
      // The assignments read the record as it was.
      {"UPDATE parts SET qty = id, id = qty + 1000 WHERE id = 9;", nullptr},
      // The primary key moves (the second run finds none left below 4).
      {"UPDATE parts SET id = id + 100 WHERE id < 4;", nullptr},
      // A unique index refuses two records of one name: nothing changes.
      {"UPDATE parts SET name = 'same' WHERE id > 100;", nullptr},
      {"DELETE FROM parts WHERE qty = 9;", nullptr},
      {"DELETE FROM parts WHERE id BETWEEN 5 AND 8;", nullptr},
      {"DELETE FROM parts WHERE name = 'nut';", nullptr},
      {"UPDATE parts SET qty = 1;", nullptr},
      {"DELETE FROM parts;", nullptr},
  };
  // An index on qty, so that a range of it can be what the cursor reads.
  ASSERT_EQ(u.run("CREATE INDEX byqty ON parts (qty);"), "ok") << u.error();
  ASSERT_EQ(sqlite3_exec(db, "CREATE INDEX byqty ON parts (qty);", nullptr, nullptr, nullptr), SQLITE_OK);
  for (const Case &c : cases) runTwiceAsSQLite(c.text, c.sqlite);
}

// INSERT ... SELECT of the table itself: each command parsed once and run
// twice, its row count and the rows it leaves compared with SQLite's after
// the same statement. A key that exists, in the table or twice in the
// statement, of the primary or the unique index, fails the statement whole
// in both (SQLite's statement is aborted); the second run of a statement
// that wrote rows finds its keys there. Names are never null in what is
// written (two null names are one key of the unique index here, none in
// SQLite).
TEST_F(ZelsrvSqlite, InsertSelectCountsAndLeavesWhatSQLiteDoes) {
  const char *cases[] = {
      "INSERT INTO parts SELECT id + 100, name || 'a', price, qty FROM parts WHERE id < 4;",
      // Nulls in the values written.
      "INSERT INTO parts SELECT id + 200, name || 'b', price, qty FROM parts WHERE id = 4 OR id = 8;",
      // The same key twice in the statement.
      "INSERT INTO parts SELECT 300, name || 'c', price, qty FROM parts WHERE id >= 7 AND id <= 8;",
      // A stored key after rows that are new.
      "INSERT INTO parts SELECT 107 - id, name || 'd', price, qty FROM parts WHERE id <= 5;",
      // A stored name of the unique index.
      "INSERT INTO parts SELECT id + 400, name, price, qty FROM parts WHERE id = 5;",
      // The same name twice in the statement.
      "INSERT INTO parts SELECT id + 500, 'same', price, qty FROM parts WHERE id > 6 AND id < 9;",
      "INSERT INTO parts SELECT id, name, price, qty FROM parts WHERE id > 10000;",
      // Fields left out take their nulls (the price has no default).
      "INSERT INTO parts (id, name, qty) SELECT id + 600, name || 'e', qty FROM parts WHERE id > 5 AND id < 9;",
  };
  for (const char *text : cases) runTwiceAsSQLite(text, nullptr);
  // With an index on qty: nulls and duplicates of the indexed column
  // written beside those the table holds, and a unique name refused after
  // them.
  ASSERT_EQ(u.run("CREATE INDEX byqty ON parts (qty);"), "ok") << u.error();
  ASSERT_EQ(sqlite3_exec(db, "CREATE INDEX byqty ON parts (qty);", nullptr, nullptr, nullptr), SQLITE_OK);
  const char *indexed[] = {
      "INSERT INTO parts SELECT id + 700, name || 'f', price, qty FROM parts WHERE id < 9;",
      "INSERT INTO parts SELECT id + 800, name || 'g', price, NULL FROM parts WHERE id > 5 AND id < 9;",
      "INSERT INTO parts SELECT id + 900, 'pin', price, qty FROM parts WHERE qty IS NULL;",
  };
  for (const char *text : indexed) runTwiceAsSQLite(text, nullptr);
}

}  // namespace
