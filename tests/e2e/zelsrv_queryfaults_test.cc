// End-to-end: the query faults a differential run against SQLite found in
// planning and fetching (IN lists with a null, aggregates over no row and
// over groups, one-record tables through a temporary index, a key named
// twice, grouping over a join, DELETE and UPDATE of a table without a
// declared key, DML that changes nothing inside a transaction, INSERT ...
// SELECT under an alias, a join bound outside a NUM key's range, IN lists on
// descending indexes). Each case runs in a real zelsrv and mrqsrv and in
// SQLite 3 on the same rows; where ZEL's rule differs from SQLite's the
// rule is named (src/engine/README.md, "Dialect differences") and the
// expected rows are written out. After every statement the client's zelsrv
// must still be there.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/sqliterows.h"
#include "e2e/zelclient.h"
#include "e2e/zelrows.h"
#include "e2e/zelsrv_fixture.h"

namespace {

using Rows = std::vector<std::string>;

// One query: its ZEL text, its SQLite spelling (null: the same text), the
// column kinds of zelrows.h, whether ORDER BY fixes the order, and where a
// rule of ZEL decides instead of SQLite, the rule's name and the rows.
struct Case {
  const char *text;
  const char *sqlite;
  const char *kinds;
  bool ordered = false;
  const char *rule = nullptr;
  Rows want = {};
};

class ZelsrvQueryFaults : public ZelsrvFixture {
 protected:
  void SetUp() override {
    ZelsrvFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(open(u));
    ASSERT_EQ(u.run("CREATE SCHEMA qf; USE qf;"), "ok") << u.error();
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  }
  void TearDown() override {
    if (db != nullptr) sqlite3_close(db);
    ZelsrvFixture::TearDown();
  }

  // The client's zelsrv is still running (a stopped one is gone or a
  // zombie not yet reaped).
  bool alive() const {
    if (u.pid <= 0) return false;
    std::ifstream stat("/proc/" + std::to_string(u.pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
  }

  // Statements run alike in both systems (the ZEL text is also SQLite's).
  void both(const std::vector<const char *> &texts) {
    for (const char *text : texts) {
      ASSERT_EQ(u.run(text), "ok") << text << " " << u.error();
      char *message = nullptr;
      ASSERT_EQ(sqlite3_exec(db, text, nullptr, nullptr, &message), SQLITE_OK) << text << " " << message;
    }
  }

  // A change run in both systems: the rows it counts must agree.
  void change(const char *text, const char *sqlite = nullptr) {
    SCOPED_TRACE(text);
    int32_t rows = -1;
    const int32_t r = u.runOne(text, &rows);
    ASSERT_TRUE(alive()) << "zelsrv stopped";
    char *message = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sqlite != nullptr ? sqlite : text, nullptr, nullptr, &message), SQLITE_OK) << message;
    EXPECT_EQ(r, 0) << u.error();
    EXPECT_EQ(rows, sqlite3_changes(db));
  }

  void compare(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.text);
      Rows zel = selectRows(u.zel, u.command, c.text, c.kinds);
      ASSERT_TRUE(alive()) << "zelsrv stopped";
      Rows want = c.rule != nullptr ? c.want : sqliteRows(db, c.sqlite != nullptr ? c.sqlite : c.text, c.kinds);
      if (!c.ordered) {
        std::sort(zel.begin(), zel.end());
        std::sort(want.begin(), want.end());
      }
      EXPECT_EQ(zel, want) << (c.rule != nullptr ? c.rule : "as SQLite");
    }
  }

  User u;
  sqlite3 *db = nullptr;
};

}  // namespace

// An IN list holding NULL (rule in-list-two-valued: a null item matches
// nothing, a null left side is in no list, so NOT IN holds for it where
// SQLite's answer is null). x has an index, y has none: both decide alike.
TEST_F(ZelsrvQueryFaults, InListsWithANull) {
  both({"CREATE TABLE u (k INT NOT NULL PRIMARY KEY, x INT, y INT);", "CREATE INDEX ux ON u (x);",
        "INSERT INTO u VALUES (1, 7, 7);", "INSERT INTO u VALUES (2, NULL, NULL);"});
  const char *rule = "in-list-two-valued";
  compare({
      {"SELECT k FROM u WHERE x IN (7, NULL);", nullptr, "i"},
      {"SELECT k FROM u WHERE y IN (7, NULL);", nullptr, "i"},
      {"SELECT k FROM u WHERE x IN (NULL);", nullptr, "i"},
      {"SELECT k FROM u WHERE y IN (NULL);", nullptr, "i"},
      {"SELECT k FROM u WHERE y NOT IN (8);", nullptr, "i", false, rule, {"1", "2"}},
      {"SELECT k FROM u WHERE x NOT IN (8);", nullptr, "i", false, rule, {"1", "2"}},
      {"SELECT k FROM u WHERE y NOT IN (8, NULL);", nullptr, "i", false, rule, {"1", "2"}},
      {"SELECT k FROM u WHERE x NOT IN (7, NULL);", nullptr, "i", false, rule, {"2"}},
      {"SELECT k FROM u WHERE y NOT IN (7, NULL);", nullptr, "i", false, rule, {"2"}},
  });
}

// Aggregates over no row give their one row (rule sum-empty-zero: SUM is
// 0 where SQLite gives null), also when the condition is false before any
// record is read, when AND makes the ranges disjoint, over a join and
// under an EXISTS that holds for no row.
TEST_F(ZelsrvQueryFaults, AggregatesWithoutARow) {
  both({"CREATE TABLE t (k INT NOT NULL PRIMARY KEY, i INT, n NUM(7,2));", "CREATE TABLE u (k INT, x INT);",
        "INSERT INTO t VALUES (1, 7, 1.25);", "INSERT INTO t VALUES (2, NULL, NULL);",
        "INSERT INTO t VALUES (3, 0, 2);", "INSERT INTO u VALUES (1, 5);"});
  compare({
      {"SELECT COUNT(*), SUM(k), MIN(k) FROM t WHERE 1 = 0;", "SELECT COUNT(*), COALESCE(SUM(k), 0), MIN(k) FROM t WHERE 1 = 0;",
       "nii"},
      {"SELECT COUNT(*) FROM t WHERE k > 5 AND k < 3;", nullptr, "n"},
      {"SELECT COUNT(*) FROM t WHERE i > 5 AND i < 3;", nullptr, "n"},
      {"SELECT COUNT(*), MAX(n) FROM t WHERE i > 5 AND i < 3;", nullptr, "nn"},
      {"SELECT COUNT(*), MAX(t.k) FROM t, u WHERE t.k = u.k AND u.x > 100;", nullptr, "ni"},
      {"SELECT COUNT(*), MIN(n) FROM t WHERE EXISTS (SELECT * FROM u WHERE x > 100);", nullptr, "nn"},
      {"SELECT k FROM t WHERE k < (SELECT SUM(x) FROM u WHERE 1 = 0);",
       "SELECT k FROM t WHERE k < (SELECT COALESCE(SUM(x), 0) FROM u WHERE 1 = 0);", "i"},
  });
}

// Aggregates of aggregates over groups: one row over the groups' values
// (an aggregate of a group key or of an aggregate nests, the typing's
// aggregation level 2), which SQLite spells with a sub-query of the groups.
TEST_F(ZelsrvQueryFaults, AggregatesOverGroups) {
  both({"CREATE TABLE g (a INT, b INT);", "INSERT INTO g VALUES (1, 10);", "INSERT INTO g VALUES (1, 20);",
        "INSERT INTO g VALUES (2, 30);", "INSERT INTO g VALUES (3, 40);", "CREATE TABLE gi (a INT, b INT);",
        "CREATE INDEX gia ON gi (a);", "INSERT INTO gi SELECT a, b FROM g;"});
  compare({
      {"SELECT MIN(a), MAX(a), COUNT(a), SUM(COUNT(*)), MAX(COUNT(*)), MAX(SUM(b)) FROM g GROUP BY a;",
       "SELECT MIN(a), MAX(a), COUNT(a), SUM(c), MAX(c), MAX(s) FROM (SELECT a, COUNT(*) c, SUM(b) s FROM g GROUP BY a);",
       "iinnni"},
      // The groups read in the order of an index instead of a grouping table.
      {"SELECT MIN(a), MAX(a), COUNT(a), SUM(COUNT(*)), MAX(COUNT(*)), MAX(SUM(b)) FROM gi GROUP BY a;",
       "SELECT MIN(a), MAX(a), COUNT(a), SUM(c), MAX(c), MAX(s) FROM (SELECT a, COUNT(*) c, SUM(b) s FROM gi GROUP BY a);",
       "iinnni"},
      {"SELECT MIN(SUM(b)), MAX(COUNT(b)), SUM(a) FROM g GROUP BY a;",
       "SELECT MIN(s), MAX(c), SUM(a) FROM (SELECT a, SUM(b) s, COUNT(b) c FROM g GROUP BY a);", "ini"},
      {"SELECT MIN(SUM(b)), MAX(a) FROM g WHERE b > 10 GROUP BY a HAVING COUNT(*) < 2;",
       "SELECT MIN(s), MAX(a) FROM (SELECT a, SUM(b) s FROM g WHERE b > 10 GROUP BY a HAVING COUNT(*) < 2);", "ii"},
      // No group at all: the one row of initial values (sum-empty-zero).
      {"SELECT SUM(COUNT(*)), MAX(SUM(b)) FROM g WHERE a > 100 GROUP BY a;",
       "SELECT COALESCE(SUM(c), 0), MAX(s) FROM (SELECT COUNT(*) c, SUM(b) s FROM g WHERE a > 100 GROUP BY a);", "ni"},
      {"SELECT SUM(COUNT(*)), MAX(SUM(b)) FROM g WHERE b > 1000 GROUP BY a;",
       "SELECT COALESCE(SUM(c), 0), MAX(s) FROM (SELECT COUNT(*) c, SUM(b) s FROM g WHERE b > 1000 GROUP BY a);", "ni"},
  });
}

// A table of exactly one record read through a temporary index (ORDER BY,
// DISTINCT, GROUP BY on fields without an index), next to none and two.
TEST_F(ZelsrvQueryFaults, OneRecordTablesThroughATemporaryIndex) {
  both({"CREATE TABLE one (a INT, b CHAR(3));", "INSERT INTO one VALUES (5, 'x');",
        "CREATE TABLE t (id INT PRIMARY KEY, w INT, pad CHAR(20));", "INSERT INTO t VALUES (1, 7, 'b');",
        "CREATE TABLE zero (a INT, b CHAR(3));"});
  compare({
      {"SELECT a FROM one ORDER BY a;", nullptr, "i", true},
      {"SELECT a, b FROM one ORDER BY b DESC;", nullptr, "is", true},
      {"SELECT DISTINCT b FROM one;", nullptr, "s"},
      {"SELECT a, COUNT(*) FROM one GROUP BY a;", nullptr, "in"},
      {"SELECT id FROM t ORDER BY pad;", nullptr, "i", true},
      {"SELECT w, COUNT(*) FROM t GROUP BY w;", nullptr, "in"},
      {"SELECT a FROM zero ORDER BY a;", nullptr, "i", true},
  });
  both({"INSERT INTO one VALUES (4, 'y');"});
  compare({{"SELECT a FROM one ORDER BY a;", nullptr, "i", true}, {"SELECT DISTINCT b FROM one;", nullptr, "s"}});
}

// The same key twice in DISTINCT, ORDER BY and GROUP BY: the repeat adds
// nothing (a temporary index takes a field once), with or without an
// index that yields the order.
TEST_F(ZelsrvQueryFaults, TheSameKeyTwice) {
  both({"CREATE TABLE g (a INT, b INT);", "INSERT INTO g VALUES (1, 10);", "INSERT INTO g VALUES (1, 20);",
        "INSERT INTO g VALUES (2, 30);", "INSERT INTO g VALUES (3, 40);", "INSERT INTO g VALUES (NULL, 50);",
        "CREATE TABLE p (k INT NOT NULL PRIMARY KEY, v INT);", "INSERT INTO p VALUES (2, 1);",
        "INSERT INTO p VALUES (1, 1);"});
  compare({
      {"SELECT DISTINCT a, a FROM g;", nullptr, "ii"},
      {"SELECT a FROM g ORDER BY a, a;", nullptr, "i", true},
      {"SELECT a, b FROM g ORDER BY a DESC, b, a;", nullptr, "ii", true},
      {"SELECT a, COUNT(*) FROM g GROUP BY a, a;", nullptr, "in"},
      {"SELECT a, b, COUNT(*) FROM g GROUP BY a, b, a;", nullptr, "iin"},
      {"SELECT k FROM p ORDER BY k, k;", nullptr, "i", true},
      {"SELECT k, COUNT(*) FROM p GROUP BY k, k;", nullptr, "in"},
      {"SELECT DISTINCT v, v FROM p;", nullptr, "ii"},
  });
}

// Grouping and DISTINCT over a join whose first table has a unique index
// on its part of the keys: that index does not order the joined rows by
// the keys of the second table.
TEST_F(ZelsrvQueryFaults, GroupingOverAJoin) {
  both({"CREATE TABLE ja (k INT NOT NULL PRIMARY KEY, x INT);", "CREATE TABLE jb (y INT, z INT);",
        "INSERT INTO ja VALUES (1, 0);", "INSERT INTO ja VALUES (2, 0);", "INSERT INTO jb VALUES (5, 1);",
        "INSERT INTO jb VALUES (6, 2);", "INSERT INTO jb VALUES (5, 3);"});
  compare({
      {"SELECT ja.k, jb.y, COUNT(*) FROM ja, jb GROUP BY ja.k, jb.y;", nullptr, "iin"},
      {"SELECT DISTINCT ja.k, jb.y FROM ja, jb;", nullptr, "ii"},
      {"SELECT ja.k, jb.y, COUNT(*) FROM jb, ja GROUP BY ja.k, jb.y;", nullptr, "iin"},
      {"SELECT ja.k, SUM(jb.z) FROM ja, jb GROUP BY ja.k;", nullptr, "ii"},
      {"SELECT jb.y, COUNT(*) FROM ja, jb GROUP BY jb.y;", nullptr, "in"},
  });
}

// DELETE and UPDATE of a table without a declared key (its key is the
// record number) through an index on another field, each followed by a
// read of what is left.
TEST_F(ZelsrvQueryFaults, DeleteAndUpdateThroughAnIndexOfAKeylessTable) {
  both({"CREATE TABLE kl (c0 INT, c1 INT);", "CREATE INDEX kli ON kl (c1);", "INSERT INTO kl VALUES (1, 3);",
        "INSERT INTO kl VALUES (2, 4);", "INSERT INTO kl VALUES (6, 4);", "INSERT INTO kl VALUES (5, 8);"});
  const Case rest{"SELECT c0, c1 FROM kl;", nullptr, "ii"};
  change("DELETE FROM kl WHERE c1 = 4;");
  compare({rest});
  change("UPDATE kl SET c0 = 9 WHERE c1 = 4;");
  change("UPDATE kl SET c0 = 7 WHERE c1 = 3;");
  compare({rest});
  change("UPDATE kl SET c1 = c1 + 10 WHERE c1 > 5;");
  compare({rest});
  change("DELETE FROM kl WHERE c0 = 2;");
  change("DELETE FROM kl WHERE c1 >= 3;");
  compare({rest});
}

// DML that changes nothing inside the session's transaction leaves it
// open and sound: what it holds is rolled back or committed as a whole.
TEST_F(ZelsrvQueryFaults, EmptyDmlInsideATransaction) {
  both({"CREATE TABLE kl (c0 INT, c1 INT);", "CREATE INDEX kli ON kl (c1);", "INSERT INTO kl VALUES (1, 3);"});
  const Case seven{"SELECT c0 FROM kl WHERE c0 = 7;", nullptr, "i"};
  ASSERT_EQ(u.run("BEGIN WORK;"), "ok") << u.error();
  ASSERT_EQ(u.run("INSERT INTO kl VALUES (7, 7);"), "ok") << u.error();
  int32_t rows = -1;
  EXPECT_EQ(u.runOne("DELETE FROM kl WHERE 0 >= 1;", &rows), 0) << u.error();
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(u.runOne("UPDATE kl SET c0 = 5 WHERE c1 > 5 AND c1 < 3;", &rows), 0) << u.error();
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(u.runOne("INSERT INTO kl SELECT c0, c1 FROM kl WHERE 1 = 0;", &rows), 0) << u.error();
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(u.runOne("DELETE FROM kl WHERE c1 = 99;", &rows), 0) << u.error();
  EXPECT_EQ(rows, 0);
  // Still inside the transaction.
  EXPECT_NE(u.run("BEGIN WORK;"), "ok");
  EXPECT_NE(u.error().find("ER_TRN_IN"), std::string::npos) << u.error();
  ASSERT_EQ(u.run("ROLLBACK WORK;"), "ok") << u.error();
  compare({seven});
  ASSERT_TRUE(alive());
  ASSERT_EQ(u.run("BEGIN WORK; UPDATE kl SET c0 = 5 WHERE c1 > 5 AND c1 < 3;"), "ok") << u.error();
  ASSERT_EQ(u.run("INSERT INTO kl VALUES (7, 7); DELETE FROM kl WHERE 0 >= 1; COMMIT WORK;"), "ok") << u.error();
  both({"INSERT INTO kl VALUES (7, 7);"});  // SQLite's side of the committed row
  ASSERT_EQ(u.run("DELETE FROM kl WHERE c0 = 7;"), "ok") << u.error();
  ASSERT_EQ(sqlite3_exec(db, "DELETE FROM kl WHERE c0 = 7;", nullptr, nullptr, nullptr), SQLITE_OK);
  compare({seven});
}

// INSERT ... SELECT from the target itself under an alias that a
// correlated sub-query names, and under the table's own name: every row
// of the query is read before the first is written.
TEST_F(ZelsrvQueryFaults, InsertSelectWithAnAliasSeenFromACorrelatedSubquery) {
  both({"CREATE TABLE ins (k INT NOT NULL PRIMARY KEY, a INT);", "INSERT INTO ins VALUES (1, 1);",
        "INSERT INTO ins VALUES (2, 2);"});
  change("INSERT INTO ins SELECT a1.k + 100, a1.a FROM ins a1 WHERE EXISTS (SELECT * FROM ins s1 WHERE s1.k = a1.k);");
  compare({{"SELECT k, a FROM ins;", nullptr, "ii"}});
  change("INSERT INTO ins SELECT k + 200, a FROM ins WHERE EXISTS (SELECT * FROM ins s1 WHERE s1.k = ins.k);");
  compare({{"SELECT k, a FROM ins;", nullptr, "ii"},
           {"SELECT a1.k + 100, a1.a FROM ins a1 WHERE EXISTS (SELECT * FROM ins s1 WHERE s1.k = a1.k);",
            "SELECT DISTINCT a1.k + 100, a1.a FROM ins a1 WHERE EXISTS (SELECT * FROM ins s1 WHERE s1.k = a1.k);",
            "ni"}});
  change("INSERT INTO ins SELECT b.k + 1000, b.a FROM ins b WHERE b.k < 3;");
  compare({{"SELECT k, a FROM ins;", nullptr, "ii"}});
}

// A join value as the bound of a NUM key field beyond the field's digits:
// past the far end the range is empty, past the near end it bounds
// nothing; ascending and descending indexes.
TEST_F(ZelsrvQueryFaults, AJoinBoundOutsideANumKeysRange) {
  both({"CREATE TABLE jn (c0 INT, c1 NUM(7,2));", "CREATE INDEX jni ON jn (c1);",
        "INSERT INTO jn VALUES (32000, 10);", "INSERT INTO jn VALUES (5, 20);",
        "CREATE TABLE jd (c0 INT, c1 NUM(7,2));", "CREATE INDEX jdi ON jd (c1 DESC);",
        "INSERT INTO jd VALUES (32000, 10);", "INSERT INTO jd VALUES (5, 20);"});
  std::vector<std::string> texts;
  for (const char *t : {"jn", "jd"})
    for (const char *w : {"b.c1 < a.c0 * 10", "b.c1 <= a.c0 * 10", "b.c1 > a.c0 * 10", "b.c1 = a.c0 * 10",
                          "b.c1 > 0 - a.c0 * 10", "b.c1 < 0 - a.c0 * 10", "b.c1 >= a.c0 * 10 OR b.c1 < 15",
                          "b.c1 > a.c0 - 32000 AND b.c1 < a.c0 * 10"})
      texts.push_back(std::string("SELECT a.c0, b.c1 FROM ") + t + " a, " + t + " b WHERE " + w + ";");
  std::vector<Case> cases;
  for (const std::string &text : texts) cases.push_back({text.c_str(), nullptr, "in"});
  compare(cases);
}

// IN lists whose values the key field cannot hold (0.5 on a SMALLINT) on a
// descending index, an ascending one and none: a range never starts
// before its value, so the record of the neighbouring value is read once.
TEST_F(ZelsrvQueryFaults, InListsOfValuesTheKeyCannotHold) {
  std::vector<std::string> made;
  for (const char *t : {"sd", "sa", "sn"}) {
    made.push_back(std::string("CREATE TABLE ") + t + " (c0 CHAR(4), c2 SMALLINT);");
    made.push_back(std::string("INSERT INTO ") + t + " VALUES ('b', 1);");
    made.push_back(std::string("INSERT INTO ") + t + " VALUES ('Ab', 3);");
  }
  made.push_back("CREATE INDEX sdi ON sd (c2 DESC);");
  made.push_back("CREATE INDEX sai ON sa (c2);");
  // Texts longer than a CHAR(4) key.
  for (const char *t : {"td", "ta", "tn"}) {
    made.push_back(std::string("CREATE TABLE ") + t + " (k INT, s CHAR(4));");
    made.push_back(std::string("INSERT INTO ") + t + " VALUES (1, 'bxxx');");
    made.push_back(std::string("INSERT INTO ") + t + " VALUES (2, 'b');");
  }
  made.push_back("CREATE INDEX tdi ON td (s DESC);");
  made.push_back("CREATE INDEX tai ON ta (s);");
  std::vector<const char *> setup;
  for (const std::string &text : made) setup.push_back(text.c_str());
  both(setup);
  std::vector<std::string> texts;
  for (const char *t : {"sd", "sa", "sn"})
    for (const char *w : {"c2 IN (1, 0.5)", "c2 IN (0.5, 1)", "c2 IN (1, 1.4)", "c2 IN (3, 2.5, 1)",
                          "c2 IN (0.5)", "c2 IN (2.5, 3.5)", "c2 = 1 OR c2 = 1.5", "c2 IN (1, 3) AND c2 < 2.5"})
      texts.push_back(std::string("SELECT c0 FROM ") + t + " WHERE " + w + ";");
  const size_t numbers = texts.size();
  for (const char *t : {"td", "ta", "tn"})
    for (const char *w : {"s IN ('bxxx', 'bxxxx')", "s IN ('bxxxx', 'bxxx', 'b')", "s IN ('bxxxx')",
                          "s = 'bxxx' OR s = 'bxxxx'"})
      texts.push_back(std::string("SELECT k FROM ") + t + " WHERE " + w + ";");
  std::vector<Case> cases;
  for (size_t k = 0; k < texts.size(); ++k) cases.push_back({texts[k].c_str(), nullptr, k < numbers ? "s" : "i"});
  compare(cases);
}

// The same IN lists decided through an index range and by the condition
// alone give the same rows, nulls on both sides included.
TEST_F(ZelsrvQueryFaults, InListsWithANullDecideAlikeWithAndWithoutAnIndex) {
  both({"CREATE TABLE v (k INT NOT NULL PRIMARY KEY, x INT, y INT);", "CREATE INDEX vx ON v (x);",
        "INSERT INTO v VALUES (1, 7, 7);", "INSERT INTO v VALUES (2, NULL, NULL);",
        "INSERT INTO v VALUES (3, 3, 3);", "INSERT INTO v VALUES (4, 7, 7);"});
  for (const char *list : {"IN (7, NULL)", "IN (NULL)", "IN (NULL, 3, NULL)", "NOT IN (7, NULL)", "NOT IN (NULL)",
                           "IN (3, 7)", "NOT IN (3)"}) {
    SCOPED_TRACE(list);
    Rows indexed = selectRows(u.zel, u.command, std::string("SELECT k FROM v WHERE x ") + list + ";", "i");
    Rows plain = selectRows(u.zel, u.command, std::string("SELECT k FROM v WHERE y ") + list + ";", "i");
    std::sort(indexed.begin(), indexed.end());
    std::sort(plain.begin(), plain.end());
    EXPECT_EQ(indexed, plain);
    // in-list-two-valued: SQLite with the null items left out, a null
    // left side in no list.
    std::string items = list;
    std::string kept;
    const bool negated = items.rfind("NOT", 0) == 0;
    const size_t open = items.find('(');
    std::string inner = items.substr(open + 1, items.size() - open - 2);
    size_t at = 0;
    while (at <= inner.size()) {
      size_t comma = inner.find(',', at);
      if (comma == std::string::npos) comma = inner.size();
      std::string item = inner.substr(at, comma - at);
      item.erase(0, item.find_first_not_of(' '));
      if (item != "NULL") kept += (kept.empty() ? "" : ", ") + item;
      at = comma + 1;
    }
    const std::string in = kept.empty() ? "0" : "COALESCE(y IN (" + kept + "), 0)";
    Rows want = sqliteRows(db, "SELECT k FROM v WHERE " + std::string(negated ? "NOT " : "") + in + ";", "i");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(plain, want);
  }
}
