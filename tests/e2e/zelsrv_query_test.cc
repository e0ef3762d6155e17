// End-to-end: queries over several tables through the real zelsrv and
// mrqsrv with the ZEL client, each compared row for row with SQLite 3 on
// the same data: joins (aliases, a table joined with itself, OUTER),
// sub-queries (IN as a join, EXISTS correlated and not, ALL/ANY/SOME,
// scalar), DISTINCT, GROUP BY with HAVING, ORDER BY from an index and
// without one. The schema "firm" is made by the client's own statements:
//   dept (id INT primary, name CHAR(10) unique index, budget NUM(7,2))
//   emp  (id INT primary, dept INT non-unique index, name CHAR(10),
//         salary NUM(7,2) descending index, boss INT: no index serves it)
//   proj (code CHAR(6) primary, dept INT, pri INT descending index)
//   jobs (emp INT, proj CHAR(6), hrs INT; non-unique index on emp, proj)
// with nullable columns. The SQLite text differs only where the dialect
// does (src/engine/README.md): IN and EXISTS make the query DISTINCT;
// ALL and ANY compare with the MAX or MIN of the non-null values (SQLite
// has neither); LIKE is case-sensitive (pragma); an OUTER table without a
// match gives its initial values (a null text is the empty text); COUNT is
// a number. Rows without ORDER BY are compared as sets.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "e2e/sqliterows.h"
#include "e2e/zelclient.h"
#include "e2e/zelrows.h"
#include "e2e/zelsession.h"

namespace {

using Rows = std::vector<std::string>;

const char *const kSchema[] = {
    "CREATE TABLE dept (id INT NOT NULL PRIMARY KEY, name CHAR(10), budget NUM(7,2));",
    "CREATE UNIQUE INDEX dname ON dept (name);",
    "CREATE TABLE emp (id INT NOT NULL PRIMARY KEY, dept INT, name CHAR(10), salary NUM(7,2), boss INT);",
    "CREATE INDEX edept ON emp (dept);",
    "CREATE INDEX esal ON emp (salary DESC);",
    "CREATE TABLE proj (code CHAR(6) NOT NULL PRIMARY KEY, dept INT, pri INT);",
    "CREATE INDEX ppri ON proj (pri DESC);",
    "CREATE TABLE jobs (emp INT, proj CHAR(6), hrs INT);",
    "CREATE INDEX wemp ON jobs (emp, proj);",
    "CREATE TABLE dept_ids (id INT);",
    "CREATE INDEX di ON dept_ids (id);",
};

const char *const kSqliteSchema =
    "PRAGMA case_sensitive_like = ON;"
    "CREATE TABLE dept (id INTEGER NOT NULL PRIMARY KEY, name TEXT UNIQUE, budget REAL);"
    "CREATE TABLE emp (id INTEGER NOT NULL PRIMARY KEY, dept INTEGER, name TEXT, salary REAL, boss INTEGER);"
    "CREATE TABLE proj (code TEXT NOT NULL PRIMARY KEY, dept INTEGER, pri INTEGER);"
    "CREATE TABLE jobs (emp INTEGER, proj TEXT, hrs INTEGER);"
    "CREATE TABLE dept_ids (id INTEGER);";

const char *const kRows[] = {
    "INSERT INTO dept VALUES (1, 'sales', 5000);",
    "INSERT INTO dept VALUES (2, 'dev', 12000.5);",
    "INSERT INTO dept VALUES (3, 'ops', NULL);",
    "INSERT INTO dept VALUES (4, 'legal', 800);",
    "INSERT INTO emp VALUES (10, 1, 'ann', 3000, NULL);",
    "INSERT INTO emp VALUES (11, 1, 'bob', 2000, 10);",
    "INSERT INTO emp VALUES (12, 2, 'cid', 4500, NULL);",
    "INSERT INTO emp VALUES (13, 2, 'dan', 2500.25, 12);",
    "INSERT INTO emp VALUES (14, 2, 'eve', NULL, 12);",
    "INSERT INTO emp VALUES (15, 3, 'fay', 1800, 12);",
    "INSERT INTO emp VALUES (16, NULL, 'gus', 1000, 10);",
    "INSERT INTO emp VALUES (17, 1, 'Abe', 2200, 11);",
    "INSERT INTO proj VALUES ('apollo', 2, 3);",
    "INSERT INTO proj VALUES ('bingo', 1, 1);",
    "INSERT INTO proj VALUES ('cobalt', 2, 2);",
    "INSERT INTO proj VALUES ('delta', 3, NULL);",
    "INSERT INTO jobs VALUES (10, 'bingo', 5);",
    "INSERT INTO jobs VALUES (12, 'apollo', 20);",
    "INSERT INTO jobs VALUES (12, 'cobalt', 8);",
    "INSERT INTO jobs VALUES (13, 'apollo', 12);",
    "INSERT INTO jobs VALUES (13, 'apollo', 3);",
    "INSERT INTO jobs VALUES (15, 'delta', 7);",
    "INSERT INTO jobs VALUES (16, 'bingo', NULL);",
    "INSERT INTO dept_ids VALUES (2);",
    "INSERT INTO dept_ids VALUES (3);",
};

struct Case {
  const char *text;
  const char *sqlite;  // null: the same text
  const char *kinds;
  bool ordered;
};

class ZelsrvQuery : public ZelSessionTest {
 protected:
  // The client on the new schema "firm" and SQLite with the same rows.
  void SetUp() override {
    ZelSessionTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(open(u));
    ASSERT_EQ(u.run("CREATE SCHEMA firm; USE firm;"), "ok") << u.error();
    for (const char *text : kSchema) ASSERT_EQ(u.run(text), "ok") << text << " " << u.error();
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, kSqliteSchema, nullptr, nullptr, nullptr), SQLITE_OK);
    for (const char *text : kRows) {
      ASSERT_EQ(u.run(text), "ok") << text << " " << u.error();
      ASSERT_EQ(sqlite3_exec(db, text, nullptr, nullptr, nullptr), SQLITE_OK) << text;
    }
  }
  void TearDown() override {
    if (db != nullptr) sqlite3_close(db);
    ZelSessionTest::TearDown();
  }
  Rows select(const std::string &text, const std::string &kinds) {
    return selectRows(u.zel, u.command, text, kinds);
  }
  // The error key of a query that fails ("(KEY)"), or its first row.
  std::string failure(const std::string &text) {
    const Rows rows = select(text, "i");
    if (rows.empty()) return "no rows";
    const std::string &r = rows.back();
    if (r.rfind("error: (", 0) != 0) return r;
    return r.substr(7, r.find(')') - 6);
  }

  void compare(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.text);
      Rows zel = select(c.text, c.kinds);
      Rows want = sqliteRows(db, c.sqlite != nullptr ? c.sqlite : c.text, c.kinds);
      if (!c.ordered) {
        std::sort(zel.begin(), zel.end());
        std::sort(want.begin(), want.end());
      }
      EXPECT_EQ(zel, want);
    }
  }

  User u;
  sqlite3 *db = nullptr;
};

TEST_F(ZelsrvQuery, JoinsGiveSQLitesRows) {
  const std::vector<Case> cases = {
      {"SELECT e.name, d.name FROM emp e, dept d WHERE e.dept = d.id;", nullptr, "ss", false},
      {"SELECT emp.name, dept.budget FROM emp, dept WHERE emp.dept = dept.id AND dept.budget > 1000;", nullptr, "sn",
       false},
      {"SELECT d.name, e.name FROM dept d, emp e WHERE e.dept = d.id AND d.name = 'dev' AND e.salary > 2000;",
       nullptr, "ss", false},
      // Three and four tables, the join values bounding the inner ranges.
      {"SELECT e.name, p.code, w.hrs FROM emp e, jobs w, proj p WHERE w.emp = e.id AND w.proj = p.code AND p.pri >= 2;",
       nullptr, "ssi", false},
      {"SELECT d.name, e.name, p.code FROM dept d, emp e, jobs w, proj p "
       "WHERE e.dept = d.id AND w.emp = e.id AND p.code = w.proj AND p.dept = d.id;",
       nullptr, "sss", false},
      // Listed against the chain (proj meets no condition with dept): the
      // join evaluated along its equalities gives the same rows.
      {"SELECT d.name, e.name, p.code FROM dept d, proj p, emp e, jobs w "
       "WHERE e.dept = d.id AND w.emp = e.id AND p.code = w.proj;",
       nullptr, "sss", false},
      {"SELECT d.name, e.name, p.code, w.hrs FROM dept d, proj p, emp e, jobs w "
       "WHERE e.dept = d.id AND w.emp = e.id AND p.code = w.proj AND w.hrs IS NOT NULL "
       "ORDER BY d.name, e.name, p.code, w.hrs;",
       nullptr, "sssi", true},
      // A table joined with itself under two aliases.
      {"SELECT a.name, b.name FROM emp a, emp b WHERE a.boss = b.id;", nullptr, "ss", false},
      {"SELECT a.name, b.name FROM emp a, emp b WHERE a.boss = b.id AND b.boss = 10;", nullptr, "ss", false},
      // A join condition that contradicts itself for the second table.
      {"SELECT e.name FROM dept d, emp e WHERE e.dept = d.id AND e.salary > 4000 AND e.salary < 1000;", nullptr, "s",
       false},
      // OUTER: an outer row without a match keeps its row.
      {"SELECT d.name, e.name FROM dept d, OUTER emp e WHERE e.dept = d.id;",
       "SELECT d.name, e.name FROM dept d LEFT JOIN emp e ON e.dept = d.id;", "ss", false},
      {"SELECT p.code, w.emp FROM proj p, OUTER jobs w WHERE w.proj = p.code AND w.emp = 13;",
       "SELECT p.code, COALESCE(w.emp, 13) FROM proj p LEFT JOIN jobs w ON w.proj = p.code AND w.emp = 13;", "si",
       false},
      {"SELECT COUNT(*), SUM(w.hrs) FROM emp e, jobs w WHERE w.emp = e.id AND e.dept = 2;", nullptr, "ni", true},
      {"SELECT e.name FROM emp e, dept d WHERE e.dept = d.id AND d.budget IS NULL;", nullptr, "s", false},
  };
  compare(cases);
}

TEST_F(ZelsrvQuery, SubqueriesGiveSQLitesRows) {
  const std::vector<Case> cases = {
      // IN as a join; the query becomes DISTINCT.
      {"SELECT name FROM dept WHERE id IN (SELECT dept FROM emp WHERE salary > 2000);",
       "SELECT DISTINCT name FROM dept WHERE id IN (SELECT dept FROM emp WHERE salary > 2000);", "s", false},
      // The shared table emp is a table of its own in the join.
      {"SELECT name FROM emp WHERE boss IN (SELECT id FROM emp WHERE dept = 2);",
       "SELECT DISTINCT name FROM emp WHERE boss IN (SELECT id FROM emp WHERE dept = 2);", "s", false},
      {"SELECT e.name FROM emp e WHERE e.id IN (SELECT w.emp FROM jobs w WHERE w.proj IN "
       "(SELECT code FROM proj WHERE pri >= 2));",
       "SELECT DISTINCT e.name FROM emp e WHERE e.id IN (SELECT w.emp FROM jobs w WHERE w.proj IN "
       "(SELECT code FROM proj WHERE pri >= 2));",
       "s", false},
      {"SELECT code FROM proj WHERE dept IN (SELECT * FROM dept_ids);",
       "SELECT DISTINCT code FROM proj WHERE dept IN (SELECT * FROM dept_ids);", "s", false},
      {"SELECT name FROM dept WHERE id = ANY (SELECT dept FROM proj);",
       "SELECT DISTINCT name FROM dept WHERE id IN (SELECT dept FROM proj);", "s", false},
      // EXISTS, correlated (a join) and not (a constant).
      {"SELECT d.name FROM dept d WHERE EXISTS (SELECT * FROM emp e WHERE e.dept = d.id AND e.salary > 2800);",
       "SELECT DISTINCT d.name FROM dept d WHERE EXISTS (SELECT * FROM emp e WHERE e.dept = d.id AND e.salary > 2800);",
       "s", false},
      {"SELECT name FROM dept WHERE EXISTS (SELECT id FROM emp WHERE salary > 4000);",
       "SELECT DISTINCT name FROM dept WHERE EXISTS (SELECT id FROM emp WHERE salary > 4000);", "s", false},
      {"SELECT name FROM dept WHERE id > 1 AND EXISTS (SELECT id FROM emp WHERE salary > 9000) OR id = 1;",
       "SELECT DISTINCT name FROM dept WHERE id > 1 AND EXISTS (SELECT id FROM emp WHERE salary > 9000) OR id = 1;",
       "s", false},
      // Scalar sub-queries.
      {"SELECT name FROM emp WHERE salary = (SELECT MAX(salary) FROM emp);", nullptr, "s", false},
      {"SELECT name FROM emp WHERE salary + 0 > (SELECT MIN(salary) FROM emp WHERE dept = 2) + 100;", nullptr, "s",
       false},
      {"SELECT name FROM emp WHERE dept = (SELECT id FROM dept WHERE name = 'ops');", nullptr, "s", false},
      // ALL and ANY: the extremes of the non-null values; ALL over nothing
      // holds.
      {"SELECT name FROM emp WHERE salary > ALL (SELECT salary FROM emp WHERE dept = 1);",
       "SELECT name FROM emp WHERE salary > (SELECT MAX(salary) FROM emp WHERE dept = 1);", "s", false},
      {"SELECT name FROM emp WHERE salary >= ALL (SELECT salary FROM emp WHERE dept = 2);",
       "SELECT name FROM emp WHERE salary >= (SELECT MAX(salary) FROM emp WHERE dept = 2);", "s", false},
      {"SELECT name FROM emp WHERE salary < ANY (SELECT salary FROM emp WHERE dept = 1);",
       "SELECT name FROM emp WHERE salary < (SELECT MAX(salary) FROM emp WHERE dept = 1);", "s", false},
      {"SELECT name FROM emp WHERE salary > SOME (SELECT salary FROM emp WHERE dept = 2);",
       "SELECT name FROM emp WHERE salary > (SELECT MIN(salary) FROM emp WHERE dept = 2);", "s", false},
      {"SELECT name FROM emp WHERE salary > ALL (SELECT salary FROM emp WHERE dept = 9);",
       "SELECT name FROM emp;", "s", false},
      {"SELECT name FROM emp WHERE salary < ANY (SELECT salary FROM emp WHERE dept = 9);",
       "SELECT name FROM emp WHERE 0;", "s", false},
      {"SELECT name FROM dept WHERE id = ALL (SELECT dept FROM emp WHERE boss = 10);",
       "SELECT name FROM dept WHERE id = (SELECT MAX(dept) FROM emp WHERE boss = 10) AND "
       "id = (SELECT MIN(dept) FROM emp WHERE boss = 10);",
       "s", false},
      {"SELECT name FROM dept WHERE id != ANY (SELECT dept FROM emp WHERE boss = 12);",
       "SELECT name FROM dept WHERE id != (SELECT MAX(dept) FROM emp WHERE boss = 12) OR "
       "id != (SELECT MIN(dept) FROM emp WHERE boss = 12);",
       "s", false},
      // NOT pushed down into a quantified comparison.
      {"SELECT name FROM emp WHERE NOT salary <= ALL (SELECT salary FROM emp WHERE dept = 3);",
       "SELECT name FROM emp WHERE salary > (SELECT MIN(salary) FROM emp WHERE dept = 3);", "s", false},
  };
  compare(cases);
}

TEST_F(ZelsrvQuery, GroupingDistinctAndOrderGiveSQLitesRows) {
  // 3,000 rows, grouped through temporary tables that mrqsrv fills a
  // record at a time (the sum of an INT column is an integer word).
  ASSERT_EQ(u.run("CREATE TABLE many (id INT NOT NULL PRIMARY KEY, g INT, h INT, v INT);"), "ok") << u.error();
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE many (id INTEGER NOT NULL PRIMARY KEY, g INTEGER, h INTEGER, v INTEGER);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  for (int from = 0; from < 3000; from += 50) {
    std::string text;
    for (int i = from; i < from + 50; ++i)
      text += "INSERT INTO many VALUES (" + std::to_string(i) + ", " + std::to_string(i % 8) + ", " +
              std::to_string(i % 13) + ", " + std::to_string(i % 101) + ");";
    ASSERT_EQ(u.run(text), "ok") << u.error();
    ASSERT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  const std::vector<Case> cases = {
      {"SELECT g, COUNT(*), SUM(v), MAX(h) FROM many GROUP BY g;", nullptr, "inii", false},
      {"SELECT g * 100 + h, COUNT(*), SUM(v) FROM many WHERE v > 4 GROUP BY g * 100 + h;", nullptr, "nni", false},
      {"SELECT d.name, COUNT(*), SUM(m.v) FROM many m, dept d WHERE d.id = m.h GROUP BY d.name ORDER BY d.name;",
       nullptr, "sni", true},
      {"SELECT dept, COUNT(*), SUM(salary) FROM emp GROUP BY dept;", nullptr, "inn", false},
      {"SELECT dept, COUNT(*) FROM emp GROUP BY dept HAVING COUNT(*) > 1;", nullptr, "in", false},
      {"SELECT dept, MAX(salary), MIN(name) FROM emp WHERE salary > 1500 GROUP BY dept;", nullptr, "ins", false},
      // Grouping by a column no index serves.
      {"SELECT boss, COUNT(*) FROM emp GROUP BY boss;", nullptr, "in", false},
      {"SELECT emp, SUM(hrs) FROM jobs GROUP BY emp HAVING SUM(hrs) > 6;", nullptr, "ii", false},
      // Join, grouping and ordering together.
      {"SELECT d.name, COUNT(*), SUM(e.salary) FROM dept d, emp e WHERE e.dept = d.id GROUP BY d.name "
       "ORDER BY d.name;",
       nullptr, "snn", true},
      {"SELECT d.name, SUM(w.hrs) FROM dept d, emp e, jobs w WHERE e.dept = d.id AND w.emp = e.id GROUP BY d.name "
       "ORDER BY d.name DESC;",
       nullptr, "si", true},
      // DISTINCT removes the duplicates by grouping.
      {"SELECT DISTINCT dept FROM emp;", nullptr, "i", false},
      {"SELECT DISTINCT dept, boss FROM emp WHERE dept > 0;", nullptr, "ii", false},
      {"SELECT DISTINCT w.proj FROM jobs w, emp e WHERE w.emp = e.id;", nullptr, "s", false},
      // DISTINCT over aggregates keeps the grouping as written.
      {"SELECT DISTINCT COUNT(*) FROM emp;", nullptr, "n", true},
      {"SELECT DISTINCT dept, COUNT(*) FROM emp GROUP BY dept;", nullptr, "in", false},
      // ORDER BY from an index, forwards and backwards, and without one.
      {"SELECT name, salary FROM emp WHERE salary > 0 ORDER BY salary DESC;", nullptr, "sn", true},
      {"SELECT name, salary FROM emp WHERE salary > 0 ORDER BY salary;", nullptr, "sn", true},
      {"SELECT id FROM emp ORDER BY id DESC;", nullptr, "i", true},
      {"SELECT name FROM emp ORDER BY name;", nullptr, "s", true},
      {"SELECT dept, name FROM emp WHERE dept > 0 ORDER BY dept DESC, name;", nullptr, "is", true},
      {"SELECT code, pri FROM proj WHERE pri > 0 ORDER BY pri DESC;", nullptr, "si", true},
      {"SELECT e.name, d.name FROM emp e, dept d WHERE e.dept = d.id ORDER BY e.name;", nullptr, "ss", true},
      // Ranges, IN lists, LIKE (case-sensitive), BETWEEN.
      {"SELECT name FROM emp WHERE dept IN (2, 1, 2);", nullptr, "s", false},
      {"SELECT name FROM emp WHERE name LIKE 'a%';", nullptr, "s", false},
      {"SELECT name FROM emp WHERE salary BETWEEN 2000 AND 3000;", nullptr, "s", false},
      {"SELECT COUNT(*) FROM emp WHERE dept = 1;", nullptr, "n", true},
      {"SELECT COUNT(*) FROM emp WHERE id > 12;", nullptr, "n", true},
      {"SELECT COUNT(salary) FROM emp;", nullptr, "n", true},
  };
  compare(cases);
}

// Grouping by a field of the last of three joined tables: the grouping
// goes through a temporary table of the joined rows.
TEST_F(ZelsrvQuery, GroupingByTheLastOfThreeTablesGivesSQLitesRows) {
  compare({
      {"SELECT e.name FROM emp e WHERE e.id IN (SELECT w.emp FROM jobs w WHERE w.proj IN "
       "(SELECT code FROM proj WHERE pri >= 2));",
       "SELECT DISTINCT e.name FROM emp e WHERE e.id IN (SELECT w.emp FROM jobs w WHERE w.proj IN "
       "(SELECT code FROM proj WHERE pri >= 2));",
       "s", false},
      {"SELECT e.name, COUNT(*) FROM proj p, jobs w, emp e WHERE w.proj = p.code AND e.id = w.emp AND p.pri >= 2 "
       "GROUP BY e.name;",
       nullptr, "sn", false},
      // A query after a failed one.
      {"SELECT name FROM dept WHERE id = 1;", nullptr, "s", false},
  });
}

TEST_F(ZelsrvQuery, RefusalsCarryTheirMessagesBeforeAnyRecordIsRead) {
  const struct {
    const char *text;
    const char *key;
  } cases[] = {
      {"SELECT name, SUM(salary) FROM emp;", "(ER_DIFF_LEVEL_EXPR)"},
      {"SELECT SUM(salary), name FROM emp;", "(ER_FIELD_ONE_ROW)"},
      {"SELECT SUM(salary) FROM emp ORDER BY name;", "(ER_ORDER_ONE_ROW)"},
      {"SELECT name FROM emp HAVING COUNT(*) > 1;", "(ER_NOGROUP_HAVING)"},
      {"SELECT dept FROM emp GROUP BY dept HAVING SUM(SUM(SUM(salary))) > 1;", "(ER_EXPR_HAVING)"},
      {"SELECT dept FROM emp GROUP BY dept ORDER BY SUM(SUM(SUM(salary)));", "(ER_EXPR_ORDER)"},
      {"SELECT SUM(SUM(SUM(salary))) FROM emp GROUP BY dept;", "(ER_MANY_GROUP)"},
      {"SELECT name FROM dept WHERE id IN (SELECT dept, id FROM emp);", "(ER_INV_SUBQ)"},
      {"SELECT name FROM emp WHERE salary > ALL (SELECT salary, id FROM emp);", "(ER_INV_SUBQ)"},
      {"SELECT name FROM dept WHERE id NOT IN (SELECT dept FROM emp);", "(ER_UNS_OPER)"},
      {"SELECT name FROM dept WHERE NOT EXISTS (SELECT id FROM emp);", "(ER_UNS_OPER)"},
      {"SELECT name FROM dept WHERE id != ALL (SELECT dept FROM emp);", "(ER_UNS_OPER)"},
      // Sub-queries where none is evaluated.
      {"SELECT (SELECT MAX(id) FROM dept) FROM emp;", "(ER_UNS_OPER)"},
      {"SELECT dept FROM emp GROUP BY dept HAVING COUNT(*) > (SELECT MIN(id) FROM dept);", "(ER_UNS_OPER)"},
      {"SELECT name FROM emp ORDER BY (SELECT MIN(id) FROM dept);", "(ER_UNS_OPER)"},
      // A written DISTINCT over a grouping it cannot keep.
      {"SELECT DISTINCT name FROM emp GROUP BY dept, name;", "(ER_UNS_OPER)"},
      {"SELECT name FROM emp WHERE salary = (SELECT salary FROM emp WHERE id = 99);", "(ER_SUBQ_NOROW)"},
      {"SELECT 1, 'a' FROM emp;", "(ER_CONST_ONLY)"},
      {"SELECT x.name FROM emp e;", "(ER_TAB_NOTF)"},
      {"SELECT e.name FROM emp e, dept e;", "(ER_ALIAS_REDEF)"},
      {"SELECT emp.name FROM emp e;", "(ER_TAB_NOTP)"},
      {"SELECT emp.id FROM emp, emp a1, emp a2, emp a3, emp a4, emp a5, emp a6, emp a7, emp a8, emp a9, emp a10, "
       "emp a11, emp a12, emp a13, emp a14, emp a15, emp a16;",
       "(ER_TMANY_TABLES)"},
      {"SELECT d.id FROM dept d WHERE id IN (SELECT id FROM emp WHERE id IN (SELECT id FROM emp, emp a1, emp a2, "
       "emp a3, emp a4, emp a5, emp a6, emp a7, emp a8, emp a9, emp a10, emp a11, emp a12, emp a13, emp a14));",
       "(ER_TMANY_TABLES)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(failure(c.text), c.key) << u.error();
  }
  // A field not grouped is a warning: it shows a value of its own group.
  const Rows rows = select("SELECT dept, name FROM emp WHERE dept > 0 GROUP BY dept;", "is");
  EXPECT_EQ(rows, (Rows{"1|bob", "2|eve", "3|fay"}));
  EXPECT_EQ(u.error().rfind("(W_FLD_NO_GROUP)", 0), 0u) << u.error();
  // With warnings as errors the statement fails.
  ASSERT_EQ(u.zel.value(u.session, kSesWarningsAre, RequestBody().word(1)), 0);
  EXPECT_EQ(failure("SELECT dept, name FROM emp GROUP BY dept;"), "(W_FLD_NO_GROUP)");
}

// The read right of every table a query reads, sub-queries included, is
// checked before any record is read; headings name the columns.
TEST_F(ZelsrvQuery, RightsAndHeadings) {
  // The grant comes first: a client sees the rights of its schema as they
  // were when it opened it.
  ASSERT_EQ(u.run("GRANT SELECT ON firm::dept TO zelother;"), "ok") << u.error();
  User other;
  ASSERT_TRUE(open(other, TestEnv::kSecondUser));
  ASSERT_EQ(other.run("USE firm;"), "ok") << other.error();
  const auto refusal = [&](const std::string &text) {
    const Rows rows = selectRows(other.zel, other.command, text, "s");
    return rows.size() == 1 ? rows[0].substr(0, rows[0].find(':', 8)) : std::string("rows");
  };
  EXPECT_EQ(refusal("SELECT name FROM emp;"), "error: (ER_NO_PERM)");
  EXPECT_EQ(other.error(), "(ER_NO_PERM): SELECT on firm::emp is refused: only its owner zeltest or a holder of "
                           "the right may grant it.");
  EXPECT_EQ(selectRows(other.zel, other.command, "SELECT name FROM dept WHERE id = 1;", "s"), (Rows{"sales"}));
  EXPECT_EQ(refusal("SELECT d.name FROM dept d, emp e WHERE e.dept = d.id;"), "error: (ER_NO_PERM)");
  EXPECT_EQ(refusal("SELECT name FROM dept WHERE id IN (SELECT dept FROM emp);"), "error: (ER_NO_PERM)");
  EXPECT_EQ(refusal("SELECT name FROM dept WHERE id = (SELECT MAX(dept) FROM emp);"), "error: (ER_NO_PERM)");

  // A heading given replaces the field's name; an expression without one
  // is "(expr)"; a counted scalar sub-query gives its row.
  const ZelClient::Listing l = u.zel.output(u.command, "SELECT name 'who', name || '!', boss FROM emp WHERE id = 10;");
  ASSERT_EQ(l.failure, "") << u.error();
  ASSERT_EQ(l.columns.size(), 3u);
  EXPECT_NE(l.columns[0].find("'who'"), std::string::npos) << l.columns[0];
  EXPECT_NE(l.columns[1].find("'(expr)'"), std::string::npos) << l.columns[1];
  EXPECT_NE(l.columns[2].find("'boss'"), std::string::npos) << l.columns[2];
  EXPECT_EQ(l.rows, (std::vector<std::string>{"'ann' | 'ann!' | null"}));
  EXPECT_EQ(select("SELECT name FROM dept WHERE id + 0 = (SELECT COUNT(*) FROM proj WHERE dept = 2);", "s"),
            (Rows{"dev"}));
}

// A command run again gives what a fresh run gives: the counted result and
// the constants of its sub-queries are computed again.
TEST_F(ZelsrvQuery, ARunAgainCountsAndEvaluatesItsSubqueriesAfresh) {
  ZelClient &c = u.zel;
  // The counted result with a new parameter, its one row each run.
  ASSERT_EQ(c.value(u.command, kCmdSet, texts({"SELECT COUNT(*) FROM emp WHERE dept = ?;"})), 0);
  ASSERT_EQ(c.value(u.command, kCmdParse), 0) << u.error();
  const auto count = [&](int32_t dept) {
    EXPECT_EQ(c.value(u.command, kCmdParameterIs, RequestBody().word(1).word(6).word(dept)), 0);
    return runRows(c, u.command, "n");
  };
  EXPECT_EQ(count(1), (Rows{"3.00"}));
  EXPECT_EQ(count(2), (Rows{"3.00"}));
  EXPECT_EQ(count(3), (Rows{"1.00"}));
  EXPECT_EQ(count(9), (Rows{"0.00"}));
  // A scalar sub-query and an uncorrelated EXISTS see the new data.
  ASSERT_EQ(c.value(u.command, kCmdSet,
                    texts({"SELECT name FROM emp WHERE salary = (SELECT MAX(salary) FROM emp) AND "
                           "EXISTS (SELECT id FROM dept WHERE id = 5);"})),
            0);
  ASSERT_EQ(c.value(u.command, kCmdParse), 0) << u.error();
  EXPECT_EQ(runRows(c, u.command, "s"), Rows{});
  User other;
  ASSERT_TRUE(open(other));
  ASSERT_EQ(other.run("USE firm; INSERT INTO dept VALUES (5, 'hr', 10);"), "ok") << other.error();
  EXPECT_EQ(runRows(c, u.command, "s"), (Rows{"cid"}));
  ASSERT_EQ(other.run("INSERT INTO emp VALUES (20, 4, 'hal', 9000, NULL);"), "ok") << other.error();
  EXPECT_EQ(runRows(c, u.command, "s"), (Rows{"hal"}));
}

// A run again makes its cursors before the last run's leave (detached
// without awaiting the answer): runs far past a table's 256 cursor slots
// and the server's 512 objects a client holds attached give SQLite's rows,
// whether the last run's rows were read whole, in part or not at all, and
// beside another command's inserts.
TEST_F(ZelsrvQuery, RunsAgainPastEveryCursorSlotAndAttachBoundGiveSQLitesRows) {
  ZelClient &c = u.zel;
  const int32_t writes = c.command(u.session);
  ASSERT_NE(writes, -1);
  const auto withKey = [](std::string text, int32_t key) {
    return text.replace(text.find('?'), 1, std::to_string(key));
  };
  const auto parameter = [&](int32_t key) {
    return c.value(u.command, kCmdParameterIs, RequestBody().word(1).word(6).word(key));
  };
  struct Query {
    const char *text;
    const char *kinds;
    std::vector<int32_t> keys;
  };
  const Query queries[] = {
      // Two cursors a run; keys with a row, a null join key, none.
      {"SELECT e.name, d.name FROM emp e, dept d WHERE e.id = ? AND d.id = e.dept;", "ss", {10, 13, 16, 99, 17}},
      // Rows of an index range, read in part on some runs.
      {"SELECT id, name FROM emp WHERE dept = ?;", "is", {1, 2, 3, 9}},
  };
  int32_t added = 100;
  for (const Query &q : queries) {
    SCOPED_TRACE(q.text);
    ASSERT_EQ(c.value(u.command, kCmdSet, texts({q.text})), 0);
    ASSERT_EQ(c.value(u.command, kCmdParse), 0) << u.error();
    for (int run = 0; run < 600; ++run) {
      const int32_t key = q.keys[static_cast<size_t>(run) % q.keys.size()];
      SCOPED_TRACE("run " + std::to_string(run) + " key " + std::to_string(key));
      if (run % 97 == 0) {
        // Another command of the session writes between two runs.
        const std::string insert = "INSERT INTO emp VALUES (" + std::to_string(added++) + ", 2, 'new', 1, NULL);";
        ASSERT_EQ(c.runAll(writes, insert), "ok") << c.errorText(writes);
        ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      }
      ASSERT_EQ(parameter(key), 0) << u.error();
      switch (run % 3) {
        case 0: {
          Rows zel = runRows(c, u.command, q.kinds), want = sqliteRows(db, withKey(q.text, key), q.kinds);
          std::sort(zel.begin(), zel.end());
          std::sort(want.begin(), want.end());
          ASSERT_EQ(zel, want);
          break;
        }
        case 1:
          // Run, no row read.
          ASSERT_EQ(c.value(u.command, kCmdStartRun), 0);
          ASSERT_EQ(c.value(u.command, kCmdRun), 0) << u.error();
          break;
        default: {
          // Run, one reply read.
          ASSERT_EQ(c.value(u.command, kCmdStartRun), 0);
          ASSERT_EQ(c.value(u.command, kCmdRun), 0) << u.error();
          ASSERT_EQ(c.value(u.command, kCmdHasOutput), 1);
          const std::optional<Reply> r = c.method(u.command, kCmdGetRow);
          ASSERT_TRUE(r && r->value >= 0);
        }
      }
    }
  }
}

// What a resolved query names lives as long as its command: sub-queries
// flattened into joins or made constants survive the collections that
// another command's parses cause.
TEST_F(ZelsrvQuery, AResolvedQueryKeepsItsSubqueriesThroughCollections) {
  ZelClient &c = u.zel;
  ASSERT_EQ(c.value(u.command, kCmdSet,
                    texts({"SELECT name FROM dept WHERE id IN (SELECT dept FROM emp WHERE salary > "
                           "(SELECT MIN(salary) FROM emp) AND EXISTS (SELECT code FROM proj WHERE pri = 3));"})),
            0);
  ASSERT_EQ(c.value(u.command, kCmdParse), 0) << u.error();
  Rows first = runRows(c, u.command, "s");
  std::sort(first.begin(), first.end());
  ASSERT_EQ(std::set<std::string>(first.begin(), first.end()), (std::set<std::string>{"dev", "ops", "sales"}));
  // Other commands hold parsed texts of more cells than the pool has: the
  // pool collects (and the last parses run out of cells).
  std::string big = "SELECT name FROM dept WHERE id IN (0";
  for (int i = 0; i < 1800; ++i) big += ",1";
  big += ");";
  bool exhausted = false;
  for (int n = 0; n < 12 && !exhausted; ++n) {
    const int32_t other = c.command(u.session);
    ASSERT_NE(other, -1);
    ASSERT_EQ(c.value(other, kCmdSet, texts({big})), 0);
    exhausted = c.value(other, kCmdParse) != 0 && c.errorText(other).rfind("(E_NODES_EXHAUSTED)", 0) == 0;
  }
  ASSERT_TRUE(exhausted);
  Rows again = runRows(c, u.command, "s");
  std::sort(again.begin(), again.end());
  EXPECT_EQ(again, first);
}

// A counted query as a row source yields its row; INSERT ... SELECT reads
// through the Cursor, joins and groups included.
TEST_F(ZelsrvQuery, InsertOfAQueryTakesItsRowsCountedJoinedOrGrouped) {
  ASSERT_EQ(u.run("CREATE TABLE tally (k CHAR(10), n INT); CREATE INDEX tk ON tally (k);"), "ok") << u.error();
  ASSERT_EQ(u.run("INSERT INTO tally (n) SELECT COUNT(*) FROM emp;"), "ok") << u.error();
  ASSERT_EQ(u.run("INSERT INTO tally (k, n) SELECT d.name, COUNT(*) FROM dept d, emp e WHERE e.dept = d.id "
                  "GROUP BY d.name;"),
            "ok")
      << u.error();
  EXPECT_EQ(select("SELECT k, n FROM tally ORDER BY k;", "si"),
            (Rows{"|8", "dev|3", "ops|1", "sales|3"}));
  // Fewer items than target fields.
  EXPECT_NE(u.run("INSERT INTO tally SELECT name FROM dept;"), "ok");
  EXPECT_EQ(u.error().rfind("(E_INV_NUM_VALUES)", 0), 0u) << u.error();
}

// One text whose later statement drops or closes what its query reads,
// then a new text.
TEST_F(ZelsrvQuery, ATextThatDropsOrClosesWhatItsJoinReadsGoesOn) {
  ASSERT_EQ(u.run("CREATE TABLE t (a INT); CREATE INDEX ta ON t (a); INSERT INTO t VALUES (1);"), "ok") << u.error();
  EXPECT_EQ(u.run("SELECT * FROM t, dept d WHERE d.id = t.a; DROP TABLE t;"), "ok") << u.error();
  EXPECT_EQ(select("SELECT name FROM dept WHERE id = 1;", "s"), (Rows{"sales"}));
  EXPECT_EQ(u.run("SELECT * FROM firm::emp e, firm::dept WHERE e.dept = dept.id; CLOSE SCHEMA firm;"), "ok")
      << u.error();
  ASSERT_EQ(u.run("USE firm;"), "ok") << u.error();
  EXPECT_EQ(select("SELECT name FROM dept WHERE id = 1;", "s"), (Rows{"sales"}));
}

// A reply holds as many rows as their wire form leaves room for: a text is
// its length and its bytes padded to a word, 3 bytes more than its stored
// form for CHAR(5). Rows of two CHAR(5) and an INT take 28 bytes on the
// wire and 22 stored: counted by the stored form, the 146th row of a reply
// would not fit the 24 bytes left and spill into a second piece.
TEST_F(ZelsrvQuery, RowsOfPaddedTextsAreCountedRightAcrossReplies) {
  ASSERT_EQ(u.run("CREATE TABLE s5 (c CHAR(5), n INT); CREATE INDEX s5n ON s5 (n);"
                  "INSERT INTO s5 VALUES ('abcde', 1);"),
            "ok")
      << u.error();
  for (int i = 0; i < 9; ++i) ASSERT_EQ(u.run("INSERT INTO s5 SELECT c, n + 1 FROM s5;"), "ok") << u.error();
  const Rows rows = select("SELECT c, c, n FROM s5;", "ssi");
  ASSERT_EQ(rows.size(), 512u) << rows.back();
  for (const std::string &r : rows) ASSERT_EQ(r.rfind("abcde|abcde|", 0), 0u) << r;
}

}  // namespace
