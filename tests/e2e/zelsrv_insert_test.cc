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
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "dbm/dbcursor.h"
#include "dbm/dbfield.h"
#include "dbm/dbm.h"
#include "dbm/dbrecord.h"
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

// n letters in a pattern of its own per salt: texts that differ
// everywhere, so that a byte moved or lost shows.
std::string letters(size_t n, size_t salt) {
  std::string t(n, ' ');
  for (size_t i = 0; i < n; ++i) t[i] = static_cast<char>('a' + (i * 7 + salt) % 26);
  return t;
}

// The record of key `id` (an int first field) of the table `name` of
// "sales" as the library reads it in a child of the fixture user: the key
// and every further field's text (SFld, byte for byte) joined by "|", one
// line by its key (GetRecord) and one line from a cursor over the table.
std::string libraryRecord(const char *name, int32_t id) {
  return childOutput([name, id](std::string &out) {
    const int32_t s = OpenSchema("sales", 0);
    const int32_t t = s < 0 ? -1 : FindDbTable(s, name);
    if (t < 0) return 1;
    const int32_t n = TabNFields(t);
    const auto row = [t, n] {
      std::string r = std::to_string(LFld(t | 1));
      for (int32_t f = 2; f <= n; ++f) {
        const char *text = SFld(t | f);
        r += "|" + std::string(text != nullptr ? text : "(no text)");
      }
      return r + "\n";
    };
    InitRecord(t);
    SetLFld(t | 1, id);
    if (GetRecord(t, 1, 0) < 0) return 2;
    out += row();
    const int32_t c = CreateCursor(t, 0);
    if (c < 0) return 3;
    int32_t r = 0;
    while ((r = FetchCursor(c)) >= 0)
      if (LFld(t | 1) == id) out += row();
    return r == -1 ? 0 : 4;
  });
}

// The record length of a table, prefix included, as the library has it.
int32_t recordLength(const char *name) {
  const std::string out = childOutput([name](std::string &text) {
    const int32_t s = OpenSchema("sales", 0);
    const int32_t t = s < 0 ? -1 : FindDbTable(s, name);
    const s_table *tp = t < 0 ? nullptr : _GetTabPtr(t);
    if (tp == nullptr) return 1;
    text = std::to_string(tp->d.len);
    return 0;
  });
  return std::atoi(out.c_str());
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
  ASSERT_EQ(u.run("CREATE TABLE lt (id INT PRIMARY KEY, s CHAR(1023));"), "ok") << u.error();
  const std::string s = letters(1023, 0);
  ASSERT_EQ(u.run("INSERT INTO lt VALUES (2, '" + s + "');"), "ok") << u.error();
  ASSERT_EQ(u.run("BEGIN WORK; INSERT INTO lt VALUES (3, '" + s + "'); COMMIT WORK;"), "ok") << u.error();
  EXPECT_EQ(selectRows(u.zel, u.command, "SELECT id, s FROM lt;", "is"), (std::vector<std::string>{"2|" + s, "3|" + s}));
}

// A row of the largest length: the record of 65,535 bytes the library and
// the database server hold at most (its 32-byte prefix, an int, a
// CHAR(32767) and a CHAR(32730)), its texts bound as parameters, each
// request longer than a socket piece. It is written, updated (its key
// too, which moves the record) and read back byte for byte; a row one byte
// longer and a column longer than a field may be are refused by key, and
// the session goes on. Fields past 32 KB were addressed before the record
// buffer, and the process stopped.
TEST_F(ZelsrvInsert, ARowOfTheLargestLengthIsWrittenUpdatedAndReadBackWhole) {
  User u;
  ASSERT_TRUE(sales(u));
  ASSERT_EQ(u.run("CREATE TABLE big (id INT PRIMARY KEY, a CHAR(32767), b CHAR(32730));"), "ok") << u.error();
  EXPECT_EQ(recordLength("big"), 65535);
  const auto bind = [&u](int32_t n, const std::string &t) {
    return u.zel.value(u.command, kCmdParameterIs, RequestBody().word(n).word(kParamText).text(t));
  };
  const std::string a1 = letters(32767, 1), b1 = letters(32730, 2), a2 = letters(32767, 3), b2 = letters(32730, 4);
  ASSERT_EQ(u.zel.value(u.command, kCmdSet, texts({"INSERT INTO big VALUES (1, ?, ?);"})), 0);
  ASSERT_EQ(u.zel.value(u.command, kCmdParse), 0) << u.error();
  ASSERT_EQ(bind(1, a1), 0);
  ASSERT_EQ(bind(2, b1), 0);
  int32_t rows = -1;
  ASSERT_EQ(u.runAgain(&rows), 0) << u.error();
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(libraryRecord("big", 1), "1|" + a1 + "|" + b1 + "\n1|" + a1 + "|" + b1 + "\n");

  ASSERT_EQ(u.zel.value(u.command, kCmdSet, texts({"UPDATE big SET a = ?, b = ? WHERE id = 1;"})), 0);
  ASSERT_EQ(u.zel.value(u.command, kCmdParse), 0) << u.error();
  ASSERT_EQ(bind(1, a2), 0);
  ASSERT_EQ(bind(2, b2), 0);
  ASSERT_EQ(u.runAgain(&rows), 0) << u.error();
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(libraryRecord("big", 1), "1|" + a2 + "|" + b2 + "\n1|" + a2 + "|" + b2 + "\n");
  // A new key puts the new image aside and writes it back at the end;
  // inside the session's transaction.
  ASSERT_EQ(u.run("BEGIN WORK;"), "ok") << u.error();
  ASSERT_EQ(u.zel.value(u.command, kCmdSet, texts({"UPDATE big SET id = 2, b = ? WHERE id = 1;"})), 0);
  ASSERT_EQ(u.zel.value(u.command, kCmdParse), 0) << u.error();
  ASSERT_EQ(bind(1, b1), 0);
  ASSERT_EQ(u.runAgain(&rows), 0) << u.error();
  EXPECT_EQ(rows, 1);
  ASSERT_EQ(u.run("COMMIT WORK;"), "ok") << u.error();
  EXPECT_EQ(libraryRecord("big", 2), "2|" + a2 + "|" + b1 + "\n2|" + a2 + "|" + b1 + "\n");

  // Past the largest: refused by key, nothing made, the session goes on.
  const struct {
    const char *text;
    const char *error;
  } refused[] = {
      {"CREATE TABLE huge (id INT PRIMARY KEY, a CHAR(32767), b CHAR(32731));",
       "(ER_REC_TOO_LONG): The column b does not fit: the columns of a table hold 65503 bytes at most."},
      {"CREATE TABLE huge (id INT, a CHAR(32768));",
       "(ER_COL_TOO_LONG): The column a is longer than a column may be: 32767 characters or elements at most."},
      // Not cut to 16 bits (a CHAR(4464)).
      {"CREATE TABLE huge (id INT, a CHAR(70000));",
       "(ER_COL_TOO_LONG): The column a is longer than a column may be: 32767 characters or elements at most."},
      {"CREATE TABLE huge (id INT, a[40000] INT);",
       "(ER_COL_TOO_LONG): The column a is longer than a column may be: 32767 characters or elements at most."},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.text);
    EXPECT_NE(u.run(c.text), "ok");
    EXPECT_EQ(u.error(), c.error);
  }
  EXPECT_EQ(recordLength("huge"), 0);
  EXPECT_EQ(selectRows(u.zel, u.command, "SELECT id FROM big;", "i"), std::vector<std::string>{"2"});
}

// A row goes to the client whole in one reply piece of 4,084 bytes (a
// text column takes its width and a length word): a longer row is refused
// with a status reply and the command serves its next statement.
TEST_F(ZelsrvInsert, ARowLongerThanOneReplyIsRefusedAndTheSessionGoesOn) {
  User u;
  ASSERT_TRUE(sales(u));
  ASSERT_EQ(u.run("CREATE TABLE r (id INT PRIMARY KEY, a CHAR(4076), b CHAR(4080), c CHAR(4081));"), "ok")
      << u.error();
  const std::string a = letters(4076, 5), b = letters(4080, 6), c = letters(4081, 7);
  ASSERT_EQ(u.run("INSERT INTO r VALUES (1, '" + a.substr(0, 1000) + "', '" + b.substr(0, 1000) + "', '" +
                  c.substr(0, 1000) + "');"),
            "ok")
      << u.error();
  // 4 + 4076 + 4 bytes and 4080 + 4: each fits.
  EXPECT_EQ(selectRows(u.zel, u.command, "SELECT id, a FROM r;", "is"),
            std::vector<std::string>{"1|" + a.substr(0, 1000)});
  EXPECT_EQ(selectRows(u.zel, u.command, "SELECT b FROM r;", "s"), std::vector<std::string>{b.substr(0, 1000)});
  const struct {
    const char *text;
    int bytes;
  } refused[] = {{"SELECT c FROM r;", 4085}, {"SELECT id, b FROM r;", 4088}, {"SELECT * FROM r;", 12253}};
  for (const auto &r : refused) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(u.show(r.text).failure, "getRow -1");
    EXPECT_EQ(u.error(), "(ER_ROW_TOO_LONG): A row of " + std::to_string(r.bytes) +
                             " bytes does not fit into one reply of 4084 bytes.");
    EXPECT_EQ(selectRows(u.zel, u.command, "SELECT id FROM r;", "i"), std::vector<std::string>{"1"});
  }
  EXPECT_EQ(u.run("INSERT INTO r (id) VALUES (2);"), "ok") << u.error();
  EXPECT_EQ(selectRows(u.zel, u.command, "SELECT id FROM r;", "i"), (std::vector<std::string>{"1", "2"}));
}

// Statement texts longer than a socket piece (the client sends them in
// continued pieces): an INSERT and an UPDATE of 60 texts of 1,000
// characters, the record's later fields past 32 KB, every column read back
// byte for byte, through the library and through SELECT.
TEST_F(ZelsrvInsert, LongStatementTextsWriteEveryColumnWhole) {
  User u;
  ASSERT_TRUE(sales(u));
  constexpr int kColumns = 60;
  std::string create = "CREATE TABLE wide (id INT PRIMARY KEY";
  for (int i = 0; i < kColumns; ++i) create += ", c" + std::to_string(i) + " CHAR(1000)";
  ASSERT_EQ(u.run(create + ");"), "ok") << u.error();
  EXPECT_EQ(recordLength("wide"), 32 + 4 + kColumns * 1001);
  const auto check = [&u](size_t salt) {
    std::string stored = "1";
    for (int i = 0; i < kColumns; ++i) stored += "|" + letters(1000, salt + i);
    EXPECT_EQ(libraryRecord("wide", 1), stored + "\n" + stored + "\n");
    // Four columns a row: 4 x 1,004 bytes fit one reply.
    for (int i = 0; i < kColumns; i += 4) {
      std::string select = "SELECT ", row;
      for (int k = i; k < i + 4; ++k) {
        select += (k != i ? ", c" : "c") + std::to_string(k);
        row += (k != i ? "|" : "") + letters(1000, salt + k);
      }
      EXPECT_EQ(selectRows(u.zel, u.command, select + " FROM wide;", "ssss"), std::vector<std::string>{row})
          << "columns from " << i;
    }
  };
  std::string insert = "INSERT INTO wide VALUES (1";
  for (int i = 0; i < kColumns; ++i) insert += ", '" + letters(1000, 10 + i) + "'";
  insert += ");";
  ASSERT_GT(insert.size(), 60000u);
  ASSERT_EQ(u.run(insert), "ok") << u.error();
  check(10);
  std::string update = "UPDATE wide SET ";
  for (int i = 0; i < kColumns; ++i) update += (i != 0 ? ", c" : "c") + std::to_string(i) + " = '" + letters(1000, 40 + i) + "'";
  ASSERT_EQ(u.run(update + " WHERE id = 1;"), "ok") << u.error();
  check(40);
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


// Refused keys of INSERT ... SELECT: the server refuses them, nothing is
// asked per record, and the statement still tells the first failing row
// and leaves nothing. The source "src" has no primary key (its "self"
// index: duplicates allowed, rows in the order written); the target "dst"
// a unique primary key id, a NOT NULL v and a unique index on n.
class ZelsrvInsertRefusals : public ZelsrvInsert {
 protected:
  void SetUp() override {
    ZelsrvInsert::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(sales(u));
    ASSERT_EQ(u.run("CREATE TABLE src (k INT, v INT, n INT); CREATE TABLE dst (id INT PRIMARY KEY, v INT NOT NULL, "
                    "n INT); CREATE UNIQUE INDEX dst_n ON dst (n); INSERT INTO dst VALUES (100, 1, 1);"),
              "ok")
        << u.error();
  }
  // src holds exactly these rows ("k, v, n" each), in this order.
  void source(const std::vector<std::string> &rows) {
    std::string text = "DELETE FROM src;";
    for (const std::string &r : rows) text += " INSERT INTO src VALUES (" + r + ");";
    ASSERT_EQ(u.run(text), "ok") << u.error();
  }
  std::vector<std::string> target() { return selectRows(u.zel, u.command, "SELECT id, v, n FROM dst;", "iii"); }

  User u;
};

TEST_F(ZelsrvInsertRefusals, TheFirstFailingRowIsToldAndNothingIsLeft) {
  const std::string exists = "(ER_INS_EXISTS): A record with this primary key exists already.";
  const std::string unique = "(ER_DUP_UNIQUE): A record with this key of the unique index dst_n exists already.";
  const std::string null = "(ER_NULL_VALUE)";
  const struct {
    const char *what;
    std::vector<std::string> rows;
    std::string error;  // the whole text, or the key's prefix
  } cases[] = {
      {"a key twice in the statement", {"7, 70, 7", "8, 80, 8", "7, 71, 9"}, exists},
      {"a stored key", {"7, 70, 7", "100, 80, 8", "9, 90, 9"}, exists},
      {"a stored key before a null", {"7, 70, 7", "100, 80, 8", "9, NULL, 9"}, exists},
      {"a null before a stored key", {"7, 70, 7", "9, NULL, 9", "100, 80, 8"}, null},
      {"a twice-written key before a null", {"7, 70, 7", "7, 71, 8", "9, NULL, 9"}, exists},
      {"a stored key and a null in one row", {"7, 70, 7", "100, NULL, 8"}, exists},
      {"a written key and a null in one row", {"7, 70, 7", "7, NULL, 8"}, exists},
      {"a stored key before a unique index's key", {"100, 70, 7", "8, 80, 1"}, exists},
      {"a unique index's key before a stored key", {"7, 70, 1", "100, 80, 8"}, unique},
      {"a unique index's key twice in the statement", {"7, 70, 5", "8, 80, 5"}, unique},
      {"a key of both indexes in one row", {"7, 70, 7", "100, 80, 1"}, exists},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    source(c.rows);
    int32_t rows = -1;
    EXPECT_EQ(runOne(u, "INSERT INTO dst SELECT k, v, n FROM src;", &rows), -1);
    EXPECT_EQ(u.error().substr(0, c.error.size()), c.error) << u.error();
    EXPECT_LE(rows, 0);
    EXPECT_EQ(target(), std::vector<std::string>{"100|1|1"});
  }
  // The same rows without the fault land, and the statement counts them.
  source({"7, 70, 7", "8, 80, 8", "9, NULL, 9"});
  int32_t rows = -1;
  EXPECT_EQ(runOne(u, "INSERT INTO dst SELECT k, 0, n FROM src;", &rows), 0) << u.error();
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(target(), (std::vector<std::string>{"7|0|7", "8|0|8", "9|0|9", "100|1|1"}));
}

// Inside the session's transaction the statement's refusal is known before
// it ends (never left for COMMIT WORK), and it ends the transaction with
// what it held, as any failure of a statement inside it does; the session
// begins the next one and commits it.
TEST_F(ZelsrvInsertRefusals, InsideTheSessionsTransactionTheRefusalEndsItBeforeCommit) {
  source({"7, 70, 7", "8, 80, 8", "7, 71, 9"});
  ASSERT_EQ(u.run("BEGIN WORK; INSERT INTO dst VALUES (200, 2, 2); UPDATE dst SET v = 3 WHERE id = 100;"), "ok")
      << u.error();
  int32_t rows = -1;
  EXPECT_EQ(runOne(u, "INSERT INTO dst SELECT k, v, n FROM src;", &rows), -1);
  EXPECT_EQ(u.error(), "(ER_INS_EXISTS): A record with this primary key exists already.");
  EXPECT_EQ(u.run("COMMIT WORK;"), "startRun -1");
  EXPECT_EQ(target(), std::vector<std::string>{"100|1|1"});
  // A key the transaction wrote before the statement is refused alike.
  source({"9, 90, 9", "200, 80, 8"});
  ASSERT_EQ(u.run("BEGIN WORK; INSERT INTO dst VALUES (200, 2, 2);"), "ok") << u.error();
  EXPECT_EQ(runOne(u, "INSERT INTO dst SELECT k, v, n FROM src;", &rows), -1);
  EXPECT_EQ(u.error(), "(ER_INS_EXISTS): A record with this primary key exists already.");
  EXPECT_EQ(u.run("COMMIT WORK;"), "startRun -1");
  // A record the transaction read with a lock: refused too, not replaced.
  source({"100, 90, 9"});
  ASSERT_EQ(u.run("BEGIN WORK; UPDATE dst SET v = 4 WHERE id = 100;"), "ok") << u.error();
  EXPECT_EQ(runOne(u, "INSERT INTO dst SELECT k, v, n FROM src;", &rows), -1);
  EXPECT_EQ(u.error(), "(ER_INS_EXISTS): A record with this primary key exists already.");
  EXPECT_EQ(u.run("COMMIT WORK;"), "startRun -1");
  EXPECT_EQ(target(), std::vector<std::string>{"100|1|1"});

  source({"7, 70, 7", "8, 80, 8"});
  ASSERT_EQ(u.run("BEGIN WORK; INSERT INTO dst VALUES (200, 2, 2);"), "ok") << u.error();
  EXPECT_EQ(runOne(u, "INSERT INTO dst SELECT k, v, n FROM src;", &rows), 0) << u.error();
  EXPECT_EQ(rows, 2);
  ASSERT_EQ(u.run("COMMIT WORK;"), "ok") << u.error();
  EXPECT_EQ(target(), (std::vector<std::string>{"7|70|7", "8|80|8", "100|1|1", "200|2|2"}));
}

// The insert right alone writes records (an insert asks the server for no
// other right: no read of the key, no update); the refusals of a key that
// the caller may not read are the server's, told as the owner's are.
TEST_F(ZelsrvInsertRefusals, TheInsertRightAloneWritesAndIsRefusedAlike) {
  ASSERT_EQ(u.run("CREATE SCHEMA shop; USE shop; CREATE TABLE d (id INT PRIMARY KEY, n INT); CREATE UNIQUE INDEX "
                  "d_n ON d (n); INSERT INTO d VALUES (100, 1); GRANT INSERT ON shop::d TO zelother;"),
            "ok")
      << u.error();
  User other;
  ASSERT_TRUE(open(other, TestEnv::kSecondUser));
  ASSERT_EQ(other.run("USE shop;"), "ok") << other.error();
  EXPECT_EQ(other.run("INSERT INTO d VALUES (300, 3);"), "ok") << other.error();
  EXPECT_EQ(other.run("INSERT INTO d VALUES (100, 4);"), "run 1 -1");
  EXPECT_EQ(other.error(), "(ER_INS_EXISTS): A record with this primary key exists already.");
  EXPECT_EQ(other.run("INSERT INTO d VALUES (301, 1);"), "run 1 -1");
  EXPECT_EQ(other.error(), "(ER_DUP_UNIQUE): A record with this key of the unique index d_n exists already.");
  EXPECT_EQ(selectRows(u.zel, u.command, "SELECT id, n FROM d;", "ii"), (std::vector<std::string>{"100|1", "300|3"}));
}

// A table without a declared primary key takes any row twice: its "self"
// index is keyed by the record number that the server gives every record.
TEST_F(ZelsrvInsertRefusals, ATableWithoutAPrimaryKeyTakesDuplicates) {
  source({"1, 10, 1", "1, 10, 1", "2, NULL, NULL"});
  ASSERT_EQ(u.run("CREATE TABLE bag (k INT, v INT, n INT);"), "ok") << u.error();
  int32_t rows = -1;
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(runOne(u, "INSERT INTO bag SELECT k, v, n FROM src;", &rows), 0) << u.error();
    EXPECT_EQ(rows, 3);
  }
  EXPECT_EQ(runOne(u, "INSERT INTO bag VALUES (1, 10, 1);", &rows), 0) << u.error();
  EXPECT_EQ(selectRows(u.zel, u.command, "SELECT k, v, n FROM bag;", "iii"),
            (std::vector<std::string>{"1|10|1", "1|10|1", "2|null|null", "1|10|1", "1|10|1", "2|null|null",
                                      "1|10|1"}));
}

// A fault in the middle of a large INSERT ... SELECT (rows 1000 to 3999 of
// src, k = v = n, written in order): a key of the primary index or of the
// unique index dst_n that the statement wrote before or that is stored, or
// a null before such a key, in and outside the session's transaction. The
// first failing row is told, nothing is left, and inside the session's
// transaction the refusal ends it before COMMIT WORK. Nulls of the
// nullable n (in the unique index) are a key held twice too.
TEST_F(ZelsrvInsertRefusals, AFaultInTheMiddleOfALargeInsertIsToldAndLeavesNothing) {
  // Filled 500 rows a command (a command text holds 65,535 characters).
  ASSERT_EQ(u.run("DELETE FROM src;"), "ok") << u.error();
  for (int32_t from = 1000; from < 4000; from += 500) {
    std::string fill;
    for (int32_t k = from; k < from + 500; ++k) {
      const std::string t = std::to_string(k);
      fill += " INSERT INTO src VALUES (" + t + ", " + t + ", " + t + ");";
    }
    ASSERT_EQ(u.run(fill), "ok") << u.error();
  }
  const std::string exists = "(ER_INS_EXISTS): A record with this primary key exists already.";
  const std::string unique = "(ER_DUP_UNIQUE): A record with this key of the unique index dst_n exists already.";
  const std::string null = "(ER_NULL_VALUE)";
  const struct {
    const char *what;
    const char *fault;  // what src is changed to (restored afterwards)
    std::string error;  // the whole text, or its prefix
  } cases[] = {
      {"a primary key written before", "UPDATE src SET k = 1200 WHERE v = 2500;", exists},
      {"a stored primary key", "UPDATE src SET k = 100 WHERE v = 2500;", exists},
      {"a unique key written before", "UPDATE src SET n = 1200 WHERE v = 2500;", unique},
      {"a stored unique key", "UPDATE src SET n = 1 WHERE v = 2500;", unique},
      {"two null unique keys", "UPDATE src SET n = NULL WHERE v = 2500 OR v = 3000;", unique},
      {"a unique key before a primary key",
       "UPDATE src SET n = 1 WHERE v = 2500; UPDATE src SET k = 1200 WHERE v = 2600;", unique},
      {"a null before a primary key",
       "UPDATE src SET v = NULL WHERE k = 2500; UPDATE src SET k = 1200 WHERE v = 2600;", null},
      {"a primary key before a null",
       "UPDATE src SET k = 1200 WHERE v = 2500; UPDATE src SET v = NULL WHERE k = 2600;", exists},
  };
  for (const auto &c : cases) {
    for (const bool inTrans : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (inTrans ? " inside a transaction" : ""));
      ASSERT_EQ(u.run(c.fault), "ok") << u.error();
      if (inTrans) {
        ASSERT_EQ(u.run("BEGIN WORK; INSERT INTO dst VALUES (200, 2, 2);"), "ok") << u.error();
      }
      int32_t rows = -1;
      EXPECT_EQ(runOne(u, "INSERT INTO dst SELECT k, v, n FROM src;", &rows), -1);
      EXPECT_EQ(u.error().substr(0, c.error.size()), c.error) << u.error();
      EXPECT_LE(rows, 0);
      if (inTrans) {
        EXPECT_EQ(u.run("COMMIT WORK;"), "startRun -1");
      }
      EXPECT_EQ(target(), std::vector<std::string>{"100|1|1"});
      // A null v is in a row whose k is its own.
      ASSERT_EQ(u.run("UPDATE src SET v = k WHERE v IS NULL; UPDATE src SET k = v, n = v WHERE k <> v OR n <> v OR n "
                      "IS NULL;"),
                "ok")
          << u.error();
    }
  }
  // Without a fault every row lands, in and outside the transaction.
  int32_t rows = -1;
  ASSERT_EQ(u.run("BEGIN WORK;"), "ok") << u.error();
  EXPECT_EQ(runOne(u, "INSERT INTO dst SELECT k, v, n FROM src WHERE k < 2000;", &rows), 0) << u.error();
  EXPECT_EQ(rows, 1000);
  ASSERT_EQ(u.run("COMMIT WORK;"), "ok") << u.error();
  EXPECT_EQ(runOne(u, "INSERT INTO dst SELECT k, v, n FROM src WHERE k >= 2000;", &rows), 0) << u.error();
  EXPECT_EQ(rows, 2000);
  const std::vector<std::string> got = target();
  ASSERT_EQ(got.size(), 3001u);
  EXPECT_EQ(got.front(), "100|1|1");
  EXPECT_EQ(got[1], "1000|1000|1000");
  EXPECT_EQ(got.back(), "3999|3999|3999");
}

// The requests that the database server counts for the client of process
// pid; -1 when it is not listed.
int32_t requestsOf(int32_t serverId, pid_t pid) {
  mrqsrv_test::RawClient raw(serverId);
  if (!raw.ok() || raw.connect() <= 0) return -1;
  return ::requestsOf(raw, pid);
}

// What an insert costs in requests to the database server, counted: one
// void AddRecord a record; INSERT ... SELECT adds the blocks of its query,
// a single-row INSERT the begin and commit of its transaction (alone) or
// the question whether the session's transaction is sound (inside it).
// With a probe per record each record cost a FindRecord more, and one more
// per further unique index.
TEST_F(ZelsrvInsertRefusals, AnInsertedRecordCostsOneRequest) {
  constexpr int32_t kRows = 1000;
  std::string fill = "DELETE FROM src;";
  for (int32_t i = 1; i <= kRows; ++i) fill += " INSERT INTO src VALUES (" + std::to_string(i) + ", 1, NULL);";
  ASSERT_EQ(u.run(fill), "ok") << u.error();
  ASSERT_EQ(u.run("CREATE TABLE t (id INT PRIMARY KEY, v INT);"), "ok") << u.error();
  const auto counted = [this](const std::function<void()> &body) {
    const int32_t before = requestsOf(db->serverId(), u.pid);
    body();
    const int32_t after = requestsOf(db->serverId(), u.pid);
    return before < 0 || after < 0 ? -1 : after - before;
  };

  // The command parsed from a text, to be run again.
  const auto parse = [this](const char *text) {
    return u.zel.value(u.command, kCmdSet, texts({text})) == 0 && u.zel.value(u.command, kCmdParse) == 0;
  };

  // INSERT ... SELECT: the records, the query's cursor (attach, range,
  // blocks that double up to the bound, detach) and the commit.
  int32_t rows = -1;
  ASSERT_TRUE(parse("INSERT INTO t SELECT k, v FROM src;")) << u.error();
  const int32_t select = counted([&] { EXPECT_EQ(u.runAgain(&rows), 0) << u.error(); });
  EXPECT_EQ(rows, kRows);
  EXPECT_GE(select, kRows);
  EXPECT_LE(select, kRows + 20) << "requests for " << kRows << " records";
  // A further unique index adds no request: the server refuses its keys
  // (a find per record and index before, in the engine's check and again
  // in the library's).
  ASSERT_EQ(u.run("CREATE TABLE tu (id INT PRIMARY KEY, v INT, n INT); CREATE UNIQUE INDEX tu_n ON tu (n);"), "ok")
      << u.error();
  ASSERT_TRUE(parse("INSERT INTO tu SELECT k, v, k FROM src;")) << u.error();
  const int32_t unique = counted([&] { EXPECT_EQ(u.runAgain(&rows), 0) << u.error(); });
  EXPECT_EQ(rows, kRows);
  EXPECT_LE(unique, kRows + 20) << "requests for " << kRows << " records with a unique index";

  // Single-row INSERTs re-run with a parameter: alone, BegTransact,
  // AddRecord and EndTransact; inside the session's transaction AddRecord
  // and the question.
  int32_t key = kRows;
  const auto insertOne = [&] {
    EXPECT_EQ(u.zel.value(u.command, kCmdParameterIs, RequestBody().word(1).word(kParamInt).word(++key)), 0);
    EXPECT_EQ(u.runAgain(&rows), 0) << u.error();
    EXPECT_EQ(rows, 1);
  };
  constexpr int32_t kRuns = 50;
  const auto runs = [&] {
    for (int32_t i = 0; i < kRuns; ++i) insertOne();
  };
  ASSERT_TRUE(parse("INSERT INTO t VALUES (?, 2);")) << u.error();
  EXPECT_EQ(counted(runs), 3 * kRuns);
  ASSERT_EQ(u.run("BEGIN WORK;"), "ok") << u.error();
  ASSERT_TRUE(parse("INSERT INTO t VALUES (?, 3);")) << u.error();
  insertOne();  // the transaction's begin goes with its first write
  EXPECT_EQ(counted(runs), 2 * kRuns);
  ASSERT_EQ(u.run("COMMIT WORK;"), "ok") << u.error();
  EXPECT_EQ(selectRows(u.zel, u.command, "SELECT COUNT(*) FROM t;", "n"),
            std::vector<std::string>{std::to_string(kRows + 2 * kRuns + 1) + ".00"});
}

}  // namespace
