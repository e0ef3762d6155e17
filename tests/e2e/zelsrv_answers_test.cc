// End-to-end: the answers of expressions and functions through the real
// zelsrv and mrqsrv, compared with SQLite 3 on the same data where SQLite
// is the reference, and with the dialect's own rule (named in each case,
// see the table of src/engine/README.md) where the two differ. Each test is
// one heading of the query-fault cases: AVG, a null int with a number,
// MAJOR and MINOR, a date minus a date text, the command after a failed
// row, and the statements that stopped zelsrv (a NUM field through a
// grouping table then an ordering pass, null date arithmetic through a
// temporary table). Rows are read by the row header's column types, so a
// value sent in another type than its column's shows as a malformed row.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/types.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dbm/dbexpr.h"
#include "e2e/difftest.h"
#include "e2e/difftest_fixture.h"
#include "e2e/zelclient.h"
#include "e2e/zelrows.h"
#include "e2e/zelsession.h"
#include "itypes/num.h"
#include "itypes/string.h"

namespace {

using Rows = std::vector<std::string>;

struct Case {
  const char *zel;
  const char *sqlite;  // null: the same text
  const char *rule;    // the dialect rule that the SQLite text spells, or ""
  bool ordered;
};

class ZelsrvAnswers : public ZelSessionTest {
 protected:
  void SetUp() override {
    ZelSessionTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(open(u));
    ASSERT_EQ(u.run("CREATE SCHEMA r1; USE r1;"), "ok") << u.error();
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  }
  void TearDown() override {
    if (db != nullptr) sqlite3_close(db);
    ZelSessionTest::TearDown();
  }

  // Statements run in both systems (the SQLite spelling when given).
  void both(const std::string &zel, const std::string &sqlite = std::string()) {
    ASSERT_EQ(u.run(zel), "ok") << zel << " " << u.error();
    const std::string &s = sqlite.empty() ? zel : sqlite;
    char *error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, s.c_str(), nullptr, nullptr, &error), SQLITE_OK) << s << ": " << error;
  }
  // A table whose int i overflows when doubled (row 1), in both.
  void overflowTable(const std::string &name) {
    both("CREATE TABLE " + name + " (k INT NOT NULL PRIMARY KEY, i INT);");
    both("INSERT INTO " + name + " VALUES (1, 2000000000); INSERT INTO " + name + " VALUES (2, 1);");
  }
  // F1's table t, in both.
  void tableT() {
    both("CREATE TABLE t (k INT NOT NULL PRIMARY KEY, i INT, n NUM(7,2));");
    both("INSERT INTO t VALUES (1, 7, 1.25); INSERT INTO t VALUES (2, NULL, NULL); INSERT INTO t VALUES (3, 0, 2);");
  }

  // The rows of a query, or one line "error: " with the failing step and
  // the command's error text; the decimals of its columns in *decimals.
  Rows zelRows(const std::string &text, std::vector<int> *decimals) { return zelRows(u, text, decimals); }
  Rows zelRows(User &u, const std::string &text, std::vector<int> *decimals) {
    decimals->clear();
    const int32_t set = u.zel.value(u.command, kCmdSet, texts({text}));
    if (set != 0) return {"error: set " + std::to_string(set)};
    if (u.zel.value(u.command, kCmdParse) != 0 || u.zel.value(u.command, kCmdStartRun) != 0 ||
        u.zel.value(u.command, kCmdRun) != 0)
      return {"error: " + u.error()};
    ZelClient::Listing l = u.zel.fetch(u.command, canonical);
    for (const std::string &c : l.columns) {
      int type = 0, sql = 0, width = 0, dec = 0;
      std::sscanf(c.c_str(), "%d %d %d %d", &type, &sql, &width, &dec);
      decimals->push_back(type == 0 || type == 1 ? dec : 0);
    }
    if (!l.failure.empty()) return {"error: " + l.failure + " " + u.error()};
    return l.rows;
  }
  // SQLite's rows in the same texts, numbers at the ZEL column's decimals.
  Rows sqliteRows(const std::string &text, const std::vector<int> &decimals) {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &st, nullptr) != SQLITE_OK)
      return {"sqlite: " + std::string(sqlite3_errmsg(db))};
    Rows rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        if (c > 0) row += " | ";
        const int dec = static_cast<size_t>(c) < decimals.size() ? decimals[static_cast<size_t>(c)] : 0;
        switch (sqlite3_column_type(st, c)) {
          case SQLITE_NULL: row += "null"; break;
          case SQLITE_INTEGER: row += canonicalNumber(static_cast<long double>(sqlite3_column_int64(st, c)), dec); break;
          case SQLITE_FLOAT: row += canonicalNumber(sqlite3_column_double(st, c), dec); break;
          default: {
            const std::string t = reinterpret_cast<const char *>(sqlite3_column_text(st, c));
            row += t.empty() ? "null" : t;
          }
        }
      }
      rows.push_back(row);
    }
    sqlite3_finalize(st);
    return rows;
  }
  void compare(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.zel) + (*c.rule != 0 ? std::string(" [rule ") + c.rule + "]" : ""));
      std::vector<int> decimals;
      Rows zel = zelRows(c.zel, &decimals);
      Rows want = sqliteRows(c.sqlite != nullptr ? c.sqlite : c.zel, decimals);
      if (!c.ordered) {
        std::sort(zel.begin(), zel.end());
        std::sort(want.begin(), want.end());
      }
      EXPECT_EQ(zel, want);
      EXPECT_TRUE(alive());
    }
  }
  // A method call whose body is longer than one piece, sent as a client of
  // the protocol sends it: pieces of at most 4096 bytes, each with its header,
  // MSG_CONT on all but the last. The reply value, INT32_MIN without one.
  int32_t methodInPieces(int32_t method, const RequestBody &args) {
    constexpr size_t kPieceWords = (4096 - 12) / 4;
    std::vector<int32_t> words{method};
    for (int32_t w : args.words()) words.push_back(w);
    for (size_t at = 0; at < words.size(); at += kPieceWords) {
      const size_t n = std::min(kPieceWords, words.size() - at);
      std::vector<char> piece(12 + n * 4);
      const int32_t total = static_cast<int32_t>(piece.size());
      const int16_t code = kMethodOp;
      const uint16_t len = static_cast<uint16_t>((n & 0x3fff) | (at + n < words.size() ? 0x4000 : 0));
      std::memcpy(&piece[0], &total, 4);
      std::memcpy(&piece[4], &u.command, 4);
      std::memcpy(&piece[8], &code, 2);
      std::memcpy(&piece[10], &len, 2);
      std::memcpy(&piece[12], &words[at], n * 4);
      if (!u.raw.sendBytes(piece.data(), piece.size())) return INT32_MIN;
    }
    std::optional<Reply> r = u.raw.receive();
    return r ? r->value : INT32_MIN;
  }
  // The client's zelsrv still runs and answers.
  bool alive() { return u.pid > 0 && kill(u.pid, 0) == 0 && u.zel.value(u.command, kCmdState) != INT32_MIN; }

  User u;
  sqlite3 *db = nullptr;
};

// AVG gives a row, keeps its operand's type (an int's mean truncated, a
// num's rounded at its decimals) and is 0 over no rows or only nulls.
TEST_F(ZelsrvAnswers, AvgGivesItsRowsInItsOperandsType) {
  tableT();
  compare({
      {"SELECT AVG(k) FROM t;", "SELECT CAST(AVG(k) AS INTEGER) FROM t;", "avg-empty-zero-typed", true},
      {"SELECT AVG(n) FROM t;", "SELECT ROUND(AVG(n), 2) FROM t;", "avg-empty-zero-typed", true},
      {"SELECT i, AVG(k) FROM t GROUP BY i;", "SELECT i, CAST(AVG(k) AS INTEGER) FROM t GROUP BY i;",
       "avg-empty-zero-typed", false},
      {"SELECT AVG(i), AVG(n) FROM t WHERE k = 2;", "SELECT COALESCE(AVG(i), 0), COALESCE(AVG(n), 0) FROM t WHERE k = 2;",
       "avg-empty-zero-typed", true},
      {"SELECT AVG(k) FROM t WHERE k > 5;", "SELECT COALESCE(AVG(k), 0) FROM t WHERE k > 5;", "avg-empty-zero-typed",
       true},
      {"SELECT k, AVG(n) FROM t GROUP BY k ORDER BY k;", "SELECT k, COALESCE(ROUND(AVG(n), 2), 0) FROM t GROUP BY k ORDER BY k;",
       "avg-empty-zero-typed", true},
      {"SELECT AVG(k + 0.5) FROM t;", "SELECT ROUND(AVG(k + 0.5), 1) FROM t;", "avg-empty-zero-typed", true},
  });
}

// A null int with a number is null, whichever side the int is on.
TEST_F(ZelsrvAnswers, ANullIntWithANumberIsNull) {
  tableT();
  compare({
      {"SELECT k, i - 1, i * 2, 1 + i FROM t;", nullptr, "", false},
      {"SELECT k, i / 2 FROM t;", "SELECT k, i / 2.0 FROM t;", "division-typed", false},
      {"SELECT k, i * 2.5, 2.5 * i, i - 0.5 FROM t;", nullptr, "", false},
      {"SELECT k, (k + i) * 2, n * i, i + n FROM t;", nullptr, "", false},
      {"SELECT k FROM t WHERE i - 1 = 0;", nullptr, "", false},
      {"SELECT k FROM t WHERE i * 2 > -1;", nullptr, "", false},
      {"SELECT k, i - 1 FROM t ORDER BY k DESC;", nullptr, "", true},
  });
}

// MAJOR and MINOR give the first item's type; a null item is below every
// value, as nulls sort (SQLite's max and min of several values are null).
TEST_F(ZelsrvAnswers, MajorAndMinorHaveTheFirstItemsType) {
  tableT();
  compare({
      {"SELECT k, MAJOR(k, 2), MINOR(k, 2) FROM t;", "SELECT k, max(k, 2), min(k, 2) FROM t;", "", false},
      {"SELECT k, MAJOR(k, i, 15) FROM t;", "SELECT k, max(k, coalesce(i, k), 15) FROM t;", "nulls-sort-low",
       false},
      {"SELECT k, MINOR(i, k) FROM t;", "SELECT k, CASE WHEN i IS NULL THEN NULL ELSE min(i, k) END FROM t;",
       "nulls-sort-low", false},
      {"SELECT k, MAJOR(n, k) FROM t;", "SELECT k, CASE WHEN n IS NULL THEN k ELSE max(n, k) END FROM t;",
       "nulls-sort-low", false},
  });
}

// A date minus a date, or a text that reads as one, is a count of days.
TEST_F(ZelsrvAnswers, ADateMinusADateTextIsDays) {
  both("CREATE TABLE dt (k INT NOT NULL PRIMARY KEY, d DATE);");
  ASSERT_EQ(u.run("INSERT INTO dt VALUES (1, '05/01/1984'); INSERT INTO dt VALUES (2, NULL);"), "ok") << u.error();
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO dt VALUES (1, '1984-01-05'); INSERT INTO dt VALUES (2, NULL);", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  compare({
      {"SELECT k, d - '01/01/1984' FROM dt;", "SELECT k, CAST(julianday(d) - julianday('1984-01-01') AS INTEGER) FROM dt;",
       "", false},
      {"SELECT k, d - d FROM dt;", "SELECT k, CAST(julianday(d) - julianday(d) AS INTEGER) FROM dt;", "", false},
      {"SELECT k, d + 30 FROM dt;", "SELECT k, date(d, '+30 days') FROM dt;", "", false},
      {"SELECT k, MONTHNAME(d), MONTH(d) FROM dt;", "SELECT k, CASE WHEN d IS NULL THEN NULL ELSE 'JANUARY' END, "
       "CAST(strftime('%m', d) AS INTEGER) FROM dt;", "", false},
  });
}

// MONTHNAME names the month of the date, December too.
TEST_F(ZelsrvAnswers, MonthNameNamesEveryMonth) {
  ASSERT_EQ(u.run("CREATE TABLE m (k INT NOT NULL PRIMARY KEY, d DATE);"), "ok") << u.error();
  ASSERT_EQ(u.run("INSERT INTO m VALUES (1, '31/01/2026'); INSERT INTO m VALUES (2, '14/12/2026');"
                  "INSERT INTO m VALUES (3, '01/06/1984');"),
            "ok")
      << u.error();
  std::vector<int> decimals;
  Rows rows = zelRows("SELECT k, MONTHNAME(d), MONTH(d) FROM m;", &decimals);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (Rows{"1 | JANUARY | 1", "2 | DECEMBER | 12", "3 | JUNE | 6"}));
}

// A row that fails to evaluate ends the fetch: the command takes the next
// text (set is not refused with 8, "still fetching").
TEST_F(ZelsrvAnswers, AFailedRowLeavesTheCommandReadyForTheNextText) {
  overflowTable("big");
  std::vector<int> decimals;
  const Rows failed = zelRows("SELECT k, i + i FROM big;", &decimals);
  ASSERT_FALSE(failed.empty());
  EXPECT_NE(failed.back().find("ER_INT_RANGE"), std::string::npos) << failed.back();
  EXPECT_EQ(u.zel.value(u.command, kCmdState), 5);
  compare({{"SELECT k FROM big;", nullptr, "", false}});
}

// A NUM field through a grouping table and then an ordering pass.
TEST_F(ZelsrvAnswers, ANumFieldThroughAGroupingTableThenAnOrderingPass) {
  tableT();
  compare({
      {"SELECT DISTINCT k, n FROM t ORDER BY k DESC;", nullptr, "", true},
      {"SELECT n, COUNT(*) FROM t GROUP BY n ORDER BY COUNT(*);", nullptr, "", false},
      {"SELECT n, COUNT(*) FROM t GROUP BY n ORDER BY n;", nullptr, "nulls-sort-low", true},
      {"SELECT i, SUM(n), AVG(n) FROM t GROUP BY i ORDER BY i DESC;",
       "SELECT i, COALESCE(SUM(n), 0), COALESCE(ROUND(AVG(n), 2), 0) FROM t GROUP BY i ORDER BY i DESC;",
       "sum-empty-zero", true},
  });
}

// Null date arithmetic through a temporary table.
TEST_F(ZelsrvAnswers, NullDateArithmeticThroughATemporaryTable) {
  both("CREATE TABLE nd (k INT NOT NULL PRIMARY KEY, d DATE);");
  both("INSERT INTO nd VALUES (1, NULL); INSERT INTO nd VALUES (2, NULL);");
  ASSERT_EQ(u.run("INSERT INTO nd VALUES (3, '05/01/1984');"), "ok") << u.error();
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO nd VALUES (3, '1984-01-05');", nullptr, nullptr, nullptr), SQLITE_OK);
  compare({
      {"SELECT d - d FROM nd ORDER BY k + 0;", "SELECT CAST(julianday(d) - julianday(d) AS INTEGER) FROM nd ORDER BY k;",
       "", true},
      {"SELECT k, d + 1 FROM nd ORDER BY k + 0 DESC;", "SELECT k, date(d, '+1 days') FROM nd ORDER BY k DESC;", "",
       true},
      {"SELECT d - d, COUNT(*) FROM nd GROUP BY d - d;",
       "SELECT CAST(julianday(d) - julianday(d) AS INTEGER), COUNT(*) FROM nd GROUP BY 1;", "", false},
  });
}

// An evaluation error in the WHERE of UPDATE and DELETE is reported as the
// evaluation's own error, as SELECT reports it.
TEST_F(ZelsrvAnswers, AnEvaluationErrorInAWriteIsItsOwnError) {
  overflowTable("w");
  std::vector<int> decimals;
  const Rows selected = zelRows("SELECT k FROM w WHERE i + i > 0;", &decimals);
  ASSERT_FALSE(selected.empty());
  EXPECT_NE(selected.back().find("(ER_INT_RANGE)"), std::string::npos) << selected.back();
  for (const char *text : {"UPDATE w SET k = k WHERE i + i > 0;", "DELETE FROM w WHERE i + i > 0;"}) {
    const std::string r = u.run(text);
    EXPECT_NE(r, "ok") << text;
    EXPECT_EQ(u.error().rfind("(ER_INT_RANGE)", 0), 0u) << text << ": " << u.error();
  }
  compare({{"SELECT k, i FROM w;", nullptr, "", false}});
}

// A syntax error's text tells where it was met and the token there.
TEST_F(ZelsrvAnswers, ASyntaxErrorTellsItsPlace) {
  EXPECT_NE(u.run("SELECT k\nFROM ;"), "ok");
  EXPECT_EQ(u.error(), "(E_SYNTAX): Syntax error at line 2, column 6, near \";\".");
  EXPECT_NE(u.run("SELECT k FROM t"), "ok");
  EXPECT_EQ(u.error(), "(E_SYNTAX): Syntax error at line 1, column 16, near the end of the text.");
}

// A command text longer than a text may be (65,535 bytes) is refused with an
// error, and the process serves on; one just below is taken.
TEST_F(ZelsrvAnswers, ACommandTextOverItsLimitIsRefused) {
  both("CREATE TABLE l (k INT NOT NULL PRIMARY KEY);");
  both("INSERT INTO l VALUES (1); INSERT INTO l VALUES (14999);");
  std::string text = "SELECT k FROM l WHERE k IN (1";
  for (int i = 2; i <= 15000; ++i) text += ", " + std::to_string(i);
  text += ");";
  ASSERT_GT(text.size(), 65535u);
  EXPECT_EQ(methodInPieces(kCmdSet, texts({text})), -1);
  EXPECT_EQ(u.error().rfind("(E_CMD_TOO_LONG)", 0), 0u) << u.error();
  ASSERT_TRUE(alive());
  EXPECT_EQ(u.zel.value(u.command, kCmdParse), 2);  // no text to parse
  // Within the limit: taken, parsed and run.
  std::string shorter = "SELECT k FROM l WHERE k IN (1";
  for (int i = 2; shorter.size() < 60000; ++i) shorter += ", " + std::to_string(i);
  shorter += ");";
  EXPECT_EQ(methodInPieces(kCmdSet, texts({shorter})), 0);
  EXPECT_EQ(u.zel.value(u.command, kCmdParse), 0) << u.error();
  compare({{"SELECT k FROM l WHERE k IN (1, 2);", nullptr, "", false}});
}

// DESCR gives the display text of a field's value in its in-list check.
TEST_F(ZelsrvAnswers, DescrGivesTheInListsDisplayText) {
  ASSERT_EQ(u.run("CREATE TABLE c (k INT NOT NULL PRIMARY KEY, code CHAR(2), other CHAR(2));"), "ok") << u.error();
  ASSERT_EQ(u.run("INSERT INTO c VALUES (1, 'A', 'x'); INSERT INTO c VALUES (2, 'B', 'y');"
                  "INSERT INTO c VALUES (3, NULL, NULL);"),
            "ok")
      << u.error();
  const int rc = runClient(TestEnv::kUid, TestEnv::kGid, [] {
    const int32_t s = OpenSchema("r1", 0);
    const int32_t t = s < 0 ? -1 : FindDbTable(s, "c");
    if (t < 0) return 1;
    InCheck *list = CreateInList(2, false);
    AddInCheckKeyVal(list, "A");
    AddInCheckKeyVal(list, "B");
    AddInCheckDspVal(list, "Alpha");
    AddInCheckDspVal(list, "Bravo");
    const int32_t r = SetInCheck(t | 2, list);
    CloseSchema(s);
    return r == 0 ? 0 : 2;
  });
  ASSERT_EQ(rc, 0);
  // A new session sees the check.
  User v;
  ASSERT_TRUE(open(v));
  ASSERT_EQ(v.run("USE r1;"), "ok") << v.error();
  std::vector<int> decimals;
  Rows rows = zelRows(v, "SELECT k, DESCR(code) FROM c;", &decimals);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (Rows{"1 | Alpha", "2 | Bravo", "3 | null"}));
  rows = zelRows(v, "SELECT k FROM c WHERE DESCR(code) = 'Bravo';", &decimals);
  EXPECT_EQ(rows, (Rows{"2"}));
  rows = zelRows(v, "SELECT DESCR(other) FROM c;", &decimals);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].find("ER_OP_IN_DESCR"), std::string::npos) << rows[0];
}

// A REAL or FLOAT default written with an exponent is taken and given.
TEST_F(ZelsrvAnswers, AnExponentDefaultIsTaken) {
  ASSERT_EQ(u.run("CREATE TABLE e (k INT NOT NULL PRIMARY KEY, a REAL DEFAULT 1E3, b FLOAT DEFAULT -2.5e-1,"
                  " c DOUBLE PRECISION DEFAULT 1.5e2);"),
            "ok")
      << u.error();
  ASSERT_EQ(u.run("INSERT INTO e (k) VALUES (1);"), "ok") << u.error();
  std::vector<int> decimals;
  const Rows rows = zelRows("SELECT k, a * 1000, b * 1000, c * 1000 FROM e;", &decimals);
  EXPECT_EQ(rows, (Rows{"1 | 1000000 | -250 | 150000"}));
}

}  // namespace
