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

class ZelsrvSqlite : public ZelSessionTest {};

TEST_F(ZelsrvSqlite, OneTableQueriesGiveSQLitesRows) {
  User u;
  ASSERT_TRUE(sales(u));
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE parts (id INTEGER NOT NULL PRIMARY KEY, name TEXT UNIQUE, price REAL, qty INTEGER);",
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
  sqlite3_close(db);
}

}  // namespace
