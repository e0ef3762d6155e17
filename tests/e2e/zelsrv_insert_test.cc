// End-to-end: INSERT ... VALUES through the real zelsrv and mrqsrv with the
// ZEL client: values, a field list with defaults, NULLs and parameters land
// in the table as the library reads them back; every refusal (count of
// values, unknown field, existing primary key, unique index, not-null
// field, a value that does not fit) writes nothing and counts 0 rows; the
// statement inside the session's transaction goes with its commit or
// rollback; two clients inserting one key leave one record.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "dbm/dbcursor.h"
#include "dbm/dbfield.h"
#include "dbm/dbm.h"
#include "dbm/dbrecords.h"
#include "e2e/mrqsrv_env.h"
#include "e2e/zelclient.h"
#include "e2e/zelrows.h"
#include "e2e/zelsession.h"

namespace {

// The parameter kinds of parameterIs.
constexpr int32_t kParamText = 2;
constexpr int32_t kParamInt = 6;

// The committed records of "parts" in key order, one "id|name|price|qty"
// line each, as the library reads them in a child of the fixture user (a
// number field in its stored digits: 0.25 in NUM(7,2) is "25").
std::string partsRows() {
  return childOutput([](std::string &out) {
    const int32_t s = OpenSchema("sales", 0);
    const int32_t t = s < 0 ? -1 : FindDbTable(s, "parts");
    if (t < 0) return 1;
    const int32_t c = CreateCursor(t, 0);
    if (c < 0) return 2;
    int32_t r = 0;
    while ((r = FetchCursor(c)) >= 0) {
      for (int32_t f = 1; f <= 4; ++f) {
        char buffer[256] = {0};
        out += GetFld(t | f, buffer);
        out += f < 4 ? "|" : "\n";
      }
    }
    return r == -1 ? 0 : 3;
  });
}

class ZelsrvInsert : public ZelSessionTest {
 protected:
  // Runs a text of one statement: the run's reply value, and the row count
  // that the command tells afterwards.
  static int32_t runOne(User &u, const std::string &text, int32_t *rows) { return u.runOne(text, rows); }
};

TEST_F(ZelsrvInsert, ValuesFieldListsDefaultsNullsAndParametersLandInTheTable) {
  User u;
  ASSERT_TRUE(sales(u));
  int32_t rows = -1;
  EXPECT_EQ(runOne(u, "INSERT INTO parts VALUES (1, 'bolt', 0.25, 10);", &rows), 0) << u.error();
  EXPECT_EQ(rows, 1);
  // The fields not named take their defaults (qty 5) or their nulls.
  EXPECT_EQ(u.run("INSERT INTO parts (name, id) VALUES ('nut', 2);"), "ok") << u.error();
  EXPECT_EQ(u.run("INSERT INTO sales::parts VALUES (3, NULL, -1.5, NULL);"), "ok") << u.error();

  // Parameters: bound after parse, converted into the fields' types.
  ASSERT_EQ(u.zel.value(u.command, kCmdSet, texts({"INSERT INTO parts VALUES (?, ?, ?, ?);"})), 0);
  ASSERT_EQ(u.zel.value(u.command, kCmdParse), 0) << u.error();
  ASSERT_EQ(u.zel.value(u.command, kCmdParameterNbr), 4);
  EXPECT_EQ(u.zel.value(u.command, kCmdParameterIs, RequestBody().word(1).word(kParamInt).word(4)), 0);
  EXPECT_EQ(u.zel.value(u.command, kCmdParameterIs, RequestBody().word(2).word(kParamText).text("washer")), 0);
  EXPECT_EQ(u.zel.value(u.command, kCmdParameterIs, RequestBody().word(3).word(kParamInt).word(12)), 0);
  EXPECT_EQ(u.zel.value(u.command, kCmdParameterIs, RequestBody().word(4).word(kParamInt).word(INT32_MIN)), 0);
  ASSERT_EQ(u.zel.value(u.command, kCmdStartRun), 0) << u.error();
  EXPECT_EQ(u.zel.value(u.command, kCmdRun), 0) << u.error();
  EXPECT_EQ(u.zel.value(u.command, kCmdRowCount), 1);

  EXPECT_EQ(partsRows(),
            "1|bolt|25|10\n"
            "2|nut||5\n"
            "3||-150|\n"
            "4|washer|1200|\n");
}

TEST_F(ZelsrvInsert, ARefusedRecordWritesNothingAndCountsNoRows) {
  User u;
  ASSERT_TRUE(sales(u));
  ASSERT_EQ(u.run("INSERT INTO parts VALUES (1, 'bolt', 0.25, 10);"), "ok") << u.error();
  struct Case {
    const char *text;
    const char *key;
  } cases[] = {
      {"INSERT INTO parts VALUES (2, 'nut', 1);", "(E_INV_NUM_VALUES)"},
      {"INSERT INTO parts (id, colour) VALUES (2, 'red');", "(ER_FLD_NOTF)"},
      {"INSERT INTO parts VALUES (1, 'screw', 1, 1);", "(ER_INS_EXISTS)"},
      {"INSERT INTO parts VALUES (2, 'bolt', 1, 1);", "(ER_DUP_UNIQUE)"},
      {"INSERT INTO parts (name) VALUES ('pin');", "(ER_NULL_VALUE)"},
      {"INSERT INTO parts VALUES (NULL, 'pin', 1, 1);", "(ER_SET_NULL)"},
      {"INSERT INTO parts VALUES (2, 'a longer name', 1, 1);", "(ER_OVERFLOW)"},
      {"INSERT INTO parts VALUES (2, 'pin', 123456.5, 1);", "(ER_OVERFLOW)"},
      {"INSERT INTO parts VALUES (2, 'pin', 'cheap', 1);", "(ER_INC_OP)"},
      {"INSERT INTO nothing VALUES (2);", "(ER_TAB_NOTF)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    int32_t rows = -1;
    EXPECT_EQ(runOne(u, c.text, &rows), -1);
    EXPECT_EQ(u.error().rfind(c.key, 0), 0u) << u.error();
    // A failed command tells no row count (-1); never a written one.
    EXPECT_LE(rows, 0);
  }
  EXPECT_EQ(partsRows(), "1|bolt|25|10\n");
}

TEST_F(ZelsrvInsert, InsideTheSessionsTransactionTheRecordsGoWithItsEnd) {
  User u;
  ASSERT_TRUE(sales(u));
  ASSERT_EQ(u.run("BEGIN WORK; INSERT INTO parts VALUES (1, 'bolt', 1, 1);"), "ok") << u.error();
  ASSERT_EQ(u.run("INSERT INTO parts VALUES (2, 'nut', 1, 1); ROLLBACK WORK;"), "ok") << u.error();
  EXPECT_EQ(partsRows(), "");
  ASSERT_EQ(u.run("BEGIN WORK; INSERT INTO parts VALUES (3, 'pin', 1, 1); COMMIT WORK;"), "ok") << u.error();
  EXPECT_EQ(partsRows(), "3|pin|100|1\n");
  // A refused record inside the session's transaction ends it: what the
  // transaction wrote before is gone too.
  ASSERT_EQ(u.run("BEGIN WORK; INSERT INTO parts VALUES (4, 'cap', 1, 1);"), "ok") << u.error();
  EXPECT_EQ(u.run("INSERT INTO parts VALUES (3, 'dup', 1, 1);"), "run 1 -1");
  EXPECT_EQ(u.run("COMMIT WORK;"), "startRun -1");
  EXPECT_EQ(partsRows(), "3|pin|100|1\n");
}

// A record longer than one IPC buffer: the write goes to the database
// server in pieces, its last piece holding the library's EndTransact
// behind the write's end. A CHAR(1023) is answered and lands whole, alone
// and inside the session's transaction.
TEST_F(ZelsrvInsert, RowsLongerThanABufferLandWhole) {
  User u;
  ASSERT_TRUE(sales(u));
  const auto text = [](size_t n, char from) {
    std::string t(n, ' ');
    for (size_t i = 0; i < n; ++i) t[i] = static_cast<char>(from + i % 26);
    return t;
  };
  ASSERT_EQ(u.run("CREATE TABLE lt (id INT PRIMARY KEY, s CHAR(1023));"), "ok") << u.error();
  const std::string s = text(1023, 'a');
  ASSERT_EQ(u.run("INSERT INTO lt VALUES (2, '" + s + "');"), "ok") << u.error();
  ASSERT_EQ(u.run("BEGIN WORK; INSERT INTO lt VALUES (3, '" + s + "'); COMMIT WORK;"), "ok") << u.error();
  EXPECT_EQ(selectRows(u.zel, u.command, "SELECT id, s FROM lt;", "is"), (std::vector<std::string>{"2|" + s, "3|" + s}));
}

TEST_F(ZelsrvInsert, FromAQueryOneRecordPerRowItHadBeforeTheStatement) {
  User u;
  ASSERT_TRUE(sales(u));
  ASSERT_EQ(u.run("INSERT INTO parts VALUES (1, 'bolt', 1, 10); INSERT INTO parts VALUES (2, 'nut', 2, 20);"), "ok")
      << u.error();
  // From its own table: each of the two rows once, though the query's
  // cursor would see the statement's own records.
  int32_t rows = -1;
  EXPECT_EQ(runOne(u, "INSERT INTO parts (id, name, qty) SELECT id + 10, name || 'x', qty * 2 FROM parts;", &rows),
            0)
      << u.error();
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(partsRows(), "1|bolt|100|10\n2|nut|200|20\n11|boltx||20\n12|nutx||40\n");
  // A row the target refuses rolls back every record of the statement.
  EXPECT_EQ(runOne(u, "INSERT INTO parts (id, name) SELECT id + 20, 'same' FROM parts;", &rows), -1);
  EXPECT_EQ(u.error().rfind("(ER_DUP_UNIQUE)", 0), 0u) << u.error();
  EXPECT_EQ(runOne(u, "INSERT INTO parts SELECT id, name FROM parts;", &rows), -1);
  EXPECT_EQ(u.error().rfind("(E_INV_NUM_VALUES)", 0), 0u) << u.error();
  EXPECT_EQ(runOne(u, "INSERT INTO parts (id) SELECT COUNT(*) + 100 FROM parts WHERE id > 10;", &rows), 0)
      << u.error();
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(partsRows(), "1|bolt|100|10\n2|nut|200|20\n11|boltx||20\n12|nutx||40\n102|||5\n");
}

TEST_F(ZelsrvInsert, TwoClientsInsertingOneKeyLeaveOneRecord) {
  // b writes the same key while a's record is not committed yet: on its
  // own (its statement's commit), or inside its own transaction too.
  for (const bool bInTrans : {false, true}) {
    SCOPED_TRACE(bInTrans ? "b in a transaction" : "b on its own");
    User a;
    User b;
    ASSERT_TRUE(bInTrans ? open(a) && a.run("USE sales;") == "ok" : sales(a));
    ASSERT_TRUE(open(b));
    ASSERT_EQ(b.run("USE sales;"), "ok") << b.error();
    const std::string key = bInTrans ? "8" : "7";
    ASSERT_EQ(a.run("BEGIN WORK; INSERT INTO parts VALUES (" + key + ", 'bolt" + key + "', 1, 1);"), "ok")
        << a.error();
    std::string second = b.run((bInTrans ? "BEGIN WORK; " : "") + std::string("INSERT INTO parts VALUES (") + key +
                               ", 'nut" + key + "', 2, 2);");
    if (bInTrans && second == "ok") second = b.run("COMMIT WORK;");
    const std::string first = a.run("COMMIT WORK;");
    const bool aWon = first == "ok";
    EXPECT_NE(aWon, second == "ok") << "a: " << first << " " << a.error() << "; b: " << second << " " << b.error();
    const std::string rows = partsRows();
    EXPECT_EQ(rows.find(aWon ? key + "|bolt" + key + "|100|1\n" : key + "|nut" + key + "|200|2\n") !=
                  std::string::npos,
              true)
        << rows;
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), bInTrans ? 2 : 1) << rows;
  }
}

}  // namespace
