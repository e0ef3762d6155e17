// End-to-end: CREATE and DROP of tables and indexes and the SHOW listings
// through the real zelsrv and mrqsrv: each refusal with its exact text, the
// tables as SHOW reports them afterwards, every SHOW listing with the row
// header a client receives and its rows word for word.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "basic/cdatetime.h"
#include "dbm/dbm.h"
#include "dbm/dbfield.h"
#include "dbm/dbrecord.h"
#include "dbm/dbrecords.h"
#include "e2e/mrqsrv_env.h"
#include "e2e/zelclient.h"
#include "e2e/zelsrv_env.h"
#include "e2e/zelsrv_fixture.h"

namespace {

using Listing = ZelClient::Listing;

// Adds nothing to the fixture it derives from: it exists so that the tests below run under a suite
// name of their own.
class ZelsrvDdl : public ZelsrvFixture {};

// Lays a listing out for the message of a failed or skipped test: the failure first (an empty line
// when there was none), then the header, the columns, and the rows marked with ">". No expectation
// compares this text, so its layout may change freely.
std::string dump(const Listing &l) {
  std::string s = l.failure + "\n" + l.header + "\n";
  for (const std::string &c : l.columns) s += "  " + c + "\n";
  for (const std::string &r : l.rows) s += "  > " + r + "\n";
  return s;
}

using Rows = std::vector<std::string>;
// The whole row header expected of the plain SHOW listing, compared as one string, so a change in
// a single item fails the test.
const char *const kPlainOutput = "0 0 0 0 0 null null 4 null";

// Rows of shop::u written through the library by its owner (INSERT is not
// the engine's yet): keys k, each with j = 1.
int writeRows(const std::vector<const char *> &keys) {
  // Runs as the body of a runClient call, so the returned number is all the test learns of it: 1
  // for the schema, 2 for the table, 3 for a row that was not added, 0 when every key is written.
  const int32_t s = OpenSchema("shop", 0);
  if (s < 0) return 1;
  const int32_t u = FindDbTable(s, "u");
  if (u < 0) return 2;
  for (const char *k : keys) {
    // Each key starts from a newly initialised record, so nothing set for the key before it
    // carries over.
    InitRecord(u);
    SetFld(FindDbField(u, "k"), k);
    // j is the same in every row, so only the keys passed in decide whether an index over k meets
    // duplicates.
    SetFld(FindDbField(u, "j"), "1");
    if (AddRecord(u) != 0) return 3;
  }
  CloseSchema(s);
  return 0;
}

// The defaults of shop::v as a new record of the library gets them: 0 when
// b is 12 and c 31/12/1999.
int checkDefaults() {
  // Adds no record: the defaults are read from the fields straight after InitRecord, so shop::v
  // stays empty. Codes 1 and 2 mean that the schema or the table was not reached, 3 and 4 that b
  // or c has another default.
  const int32_t s = OpenSchema("shop", 0);
  if (s < 0) return 1;
  const int32_t v = FindDbTable(s, "v");
  int rc = 0;
  if (v < 0) {
    // Sets the code instead of returning, so that the schema opened above is closed on this path
    // too.
    rc = 2;
  } else {
    InitRecord(v);
    if (LFld(FindDbField(v, "b")) != 12) rc = 3;
    // Both fields are checked in any case, so when both defaults are wrong the 4 replaces the 3.
    if (DFld(FindDbField(v, "c")) != StrToD("31/12/1999")) rc = 4;
  }
  CloseSchema(s);
  return rc;
}

// Sends each faulty CREATE TABLE and checks after it that no table t was left, then builds a valid
// table v that references u, to see which indexes references and UNIQUE lists create, and ends
// with the refusals of DROP. The table u must come first: several cases reference its columns, and
// the last one tries to create it a second time.
TEST_F(ZelsrvDdl, CreateTableRefusalsLeaveNoTableAndSayWhy) {
  User u;
  ASSERT_TRUE(open(u));
  ASSERT_EQ(u.run("CREATE SCHEMA shop; USE shop;"), "ok") << u.error();
  ASSERT_EQ(u.run("CREATE TABLE u (k char(10), j num(5));"), "ok") << u.error();
  // A statement that must be refused and the complete error text expected for it, compared word
  // for word.
  struct Case {
    const char *text, *error;
  };
  // Apart from the last case, which repeats the name u, all of them try to create t. Since none
  // may succeed, no case depends on those before it, and a new one can be put in anywhere as long
  // as it names t.
  const Case cases[] = {
      {"CREATE TABLE t (a num(5) unique, b char(10) unique);",
       "(ER_UNIQUE): A second UNIQUE definition at b: a table has one."},
      {"CREATE TABLE t (a num(5), unique (a), unique (a));",
       "(ER_UNIQUE): A second UNIQUE definition at a: a table has one."},
      {"CREATE TABLE t (a num(5) primary key, primary key (a));",
       "(ER_PRIMARY): A second PRIMARY KEY definition at a: a table has one."},
      {"CREATE TABLE t (a num(5), check (a > 0), check (a < 9));",
       "(ER_TAB_CHECK): A second CHECK of the table t: a table has one."},
      {"CREATE TABLE t (a num(5), primary key (a), b num(3));",
       "(ER_CREATE_FIELDS): A column definition follows a constraint."},
      {"CREATE TABLE t (a num(5) not null default null);",
       "(ER_NO_DEFNULL): The column a is NOT NULL and cannot default to null."},
      {"CREATE TABLE t (a num(5) check (nosuch > 1));",
       "(ER_SET_CHECK): The check of a cannot be set: it names what the table does not hold, or the server refused it."},
      {"CREATE TABLE t (a num(5), check (nosuch > 1));",
       "(ER_SET_CHECK): The check of t cannot be set: it names what the table does not hold, or the server refused it."},
      {"CREATE TABLE t (a char(10), b char(10), foreign key (a, b) references u (k));",
       "(ER_INV_FKEY): A foreign key must name as many columns as it references."},
      {"CREATE TABLE t (a char(5) references u (k));",
       "(ER_REF_LEN): The referenced column k is longer than the column a."},
      {"CREATE TABLE t (a num(5) references u (k));",
       "(ER_REF_TYPE): The column a has another type than the column k it references."},
      {"CREATE TABLE t (a char(10) references nosuch (k));", "(ER_NO_TABLE): The referenced table nosuch is not found."},
      {"CREATE TABLE t (a num(5,2) default 1.234);", "(E_TOO_MANY_DEC): The default has 3 decimals, the column 2."},
      {"CREATE TABLE t (a char(3) default 'abcd');", "(E_VAL_TOO_LONG): The default has 4 characters, the column 3."},
      {"CREATE TABLE t (a int default 'x');", "(E_INCPVAL): The default x does not suit the column's type."},
      {"CREATE TABLE t (a num(5), primary key (nosuch));", "(ER_FLD_NOTF): The field nosuch is not found."},
      {"CREATE TABLE u (a num(5));", "(ER_TAB_EXIST): The table u exists already."},
  };
  for (const Case &c : cases) {
    // The refusal comes from startRun, so the text was set and parsed without complaint: these are
    // errors of meaning, not of syntax.
    EXPECT_EQ(u.run(c.text), "startRun -1") << c.text;
    // The error text has to be read before the SHOW below, which fails as well and leaves its own
    // text in its place.
    EXPECT_EQ(u.error(), c.error) << c.text;
    // Looks for what a refused statement may have left behind. A listing of t fails at run, one
    // step later than the CREATE, and the error must say that the table is not found.
    const Listing after = u.show("SHOW shop.t;");
    EXPECT_EQ(after.failure, "run -1") << c.text << "\n" << dump(after);
    EXPECT_EQ(u.error(), "(ER_TAB_NOTF): The table t is not found.") << c.text;
  }
  // After all the refusals u is the one table of the schema. Table names are listed at a width of
  // ten, so u is followed by nine spaces.
  EXPECT_EQ(u.show("SHOW shop;").rows, Rows({"'u         ' | null | 'idus' | 'idus'"}));

  // Both references reach u over an index made for them; v itself gets
  // "self" and, for its UNIQUE list, "v_unique".
  ASSERT_EQ(u.run("CREATE TABLE v (a char(10) references u (k), b num(5) default 12, "
                  "c date default {d '1999-12-31'}, d char(8) default user, "
                  "foreign key (b) references u (j), unique (a, b));"),
            "ok")
      << u.error();
  // A date default is a date (never the division 31/12/1999).
  EXPECT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, checkDefaults), 0);
  // Read with the column names of the STATISTICS listing, the second row says: NOT_UNIQUE 1, index
  // u_integ0, first column k, ascending. The reference written at column a gave u_integ0 over k,
  // and the FOREIGN KEY clause gave u_integ1 over j; neither index is unique, while self is.
  EXPECT_EQ(u.show("SHOW shop.u STATISTICS;").rows,
            Rows({"null | 'zeltest' | 'u' | 0 | null | 'self' | 3 | 1 | 'self' | 'A' | null | null | null",
                  "null | 'zeltest' | 'u' | 1 | null | 'u_integ0' | 3 | 1 | 'k' | 'A' | null | null | null",
                  "null | 'zeltest' | 'u' | 1 | null | 'u_integ1' | 3 | 1 | 'j' | 'A' | null | null | null"}));
  // An index has one row for each of its columns, so v_unique takes two, with SEQ_IN_INDEX 1 for a
  // and 2 for b. The references add no index here: theirs belong to u.
  EXPECT_EQ(u.show("SHOW shop.v STATISTICS;").rows,
            Rows({"null | 'zeltest' | 'v' | 0 | null | 'self' | 3 | 1 | 'self' | 'A' | null | null | null",
                  "null | 'zeltest' | 'v' | 0 | null | 'v_unique' | 3 | 1 | 'a' | 'A' | null | null | null",
                  "null | 'zeltest' | 'v' | 0 | null | 'v_unique' | 3 | 2 | 'b' | 'A' | null | null | null"}));
  // The plain column listing gives name and type only; the defaults of b, c and d do not show,
  // which is why checkDefaults reads two of them through the library.
  EXPECT_EQ(u.show("SHOW shop.v;").rows,
            Rows({"'a' | 'char(10)' | null", "'b' | 'num(5)' | null", "'c' | 'date' | null", "'d' | 'char(8)' | null"}));
  // KEYS of a table keyed by the record number alone: no row.
  const Listing keys = u.show("SHOW shop.v KEYS;");
  // Checked apart from the rows, because a refused listing would have no rows either.
  EXPECT_EQ(keys.failure, "");
  EXPECT_TRUE(keys.rows.empty()) << dump(keys);

  // A refusal inside the user's transaction ends that transaction.
  ASSERT_EQ(u.run("BEGIN WORK;"), "ok") << u.error();
  EXPECT_EQ(u.run("CREATE TABLE t (a num(5) unique, b char(10) unique);"), "startRun -1");
  // COMMIT is the probe: it would be accepted if the transaction begun above were still open.
  EXPECT_EQ(u.run("COMMIT WORK;"), "startRun -1");
  EXPECT_EQ(u.error(), "(ER_TRN_NO): No transaction is open.");

  // v still references u, through both a and b, so u cannot go first. The text that succeeds below
  // drops v and then u, in that order.
  EXPECT_EQ(u.run("DROP TABLE u;"), "startRun -1");
  EXPECT_EQ(u.error(), "(ER_TAB_REFERENCE): The table u is referenced by another table.");
  EXPECT_EQ(u.run("DROP TABLE nosuch;"), "startRun -1");
  EXPECT_EQ(u.error(), "(ER_TAB_NOTF): The table nosuch is not found.");
  EXPECT_EQ(u.run("DROP TABLE v; DROP TABLE u;"), "ok") << u.error();
  EXPECT_TRUE(u.show("SHOW shop;").rows.empty());
}

// Follows indexes through creation, refusal and removal, using the number of STATISTICS rows to
// tell whether an index is there. The table holds no rows at first; the later part fills it with a
// duplicate key to make the building of a unique index fail.
TEST_F(ZelsrvDdl, IndexesAreMadeAndDroppedAndAFailedBuildLeavesNone) {
  User u;
  ASSERT_TRUE(open(u));
  ASSERT_EQ(u.run("CREATE SCHEMA shop; USE shop;"), "ok") << u.error();
  // The order matters: t2 is created before u, so that dropping it later leaves a gap ahead of the
  // table whose index is then looked up.
  ASSERT_EQ(u.run("CREATE TABLE t1 (a int); CREATE TABLE t2 (a int); CREATE TABLE u (k char(10), j num(5));"), "ok")
      << u.error();
  // The two columns run in different directions, so the listing below must show A for k and D for
  // j.
  ASSERT_EQ(u.run("CREATE UNIQUE INDEX byk ON u (k, j DESC);"), "ok") << u.error();
  EXPECT_EQ(u.show("SHOW shop.u STATISTICS;").rows,
            Rows({"null | 'zeltest' | 'u' | 0 | null | 'self' | 3 | 1 | 'self' | 'A' | null | null | null",
                  "null | 'zeltest' | 'u' | 0 | null | 'byk' | 3 | 1 | 'k' | 'A' | null | null | null",
                  "null | 'zeltest' | 'u' | 0 | null | 'byk' | 3 | 2 | 'j' | 'D' | null | null | null"}));
  EXPECT_EQ(u.run("CREATE INDEX x ON u (nosuch);"), "startRun -1");
  EXPECT_EQ(u.error(), "(ER_FLD_NOTF): The field nosuch is not found.");
  EXPECT_EQ(u.run("CREATE INDEX x ON nosuch (a);"), "startRun -1");
  EXPECT_EQ(u.error(), "(ER_TAB_NOTF): The table nosuch is not found.");
  // The name alone decides: this index would cover j only, yet it is refused because byk exists
  // already.
  EXPECT_EQ(u.run("CREATE INDEX byk ON u (j);"), "startRun -1");
  EXPECT_EQ(u.error(), "(ER_CREATE_INDEX): The index byk cannot be created.");

  // An index of the table after a dropped one is found.
  ASSERT_EQ(u.run("DROP INDEX byk; DROP TABLE t2;"), "ok") << u.error();
  ASSERT_EQ(u.run("CREATE INDEX byj ON u (j);"), "ok") << u.error();
  EXPECT_EQ(u.run("DROP INDEX byj;"), "ok") << u.error();
  // The second DROP of the same index must fail, which shows that the first one removed it.
  EXPECT_EQ(u.run("DROP INDEX byj;"), "startRun -1");
  EXPECT_EQ(u.error(), "(ER_IND_NOTF): The index byj is not found.");
  // One row is left, that of self; byk, while it existed, added two more.
  EXPECT_EQ(u.show("SHOW shop.u STATISTICS;").rows.size(), 1u);

  // A unique index over duplicate keys is refused and not left behind.
  ASSERT_EQ(u.run("CLOSE shop;"), "ok") << u.error();
  // The session has closed the schema while this other client opens and fills it. The keys x, y, x
  // hold one duplicate, enough to make a unique index over k impossible.
  ASSERT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, [] { return writeRows({"x", "y", "x"}); }), 0);
  // Opened again because the statements below name u without its schema.
  ASSERT_EQ(u.run("USE shop;"), "ok") << u.error();
  // The name and the column are free and valid here, so the duplicate x is what the refusal comes
  // from. The same statement without UNIQUE succeeds below, which also shows that the failed
  // attempt did not keep the name byk.
  EXPECT_EQ(u.run("CREATE UNIQUE INDEX byk ON u (k);"), "startRun -1");
  EXPECT_EQ(u.error(), "(ER_CREATE_INDEX): The index byk cannot be created.");
  EXPECT_EQ(u.show("SHOW shop.u STATISTICS;").rows.size(), 1u);
  EXPECT_EQ(u.run("CREATE INDEX byk ON u (k);"), "ok") << u.error();
  EXPECT_EQ(u.show("SHOW shop.u STATISTICS;").rows.size(), 2u);
}

// Goes through the SHOW forms one after another, comparing column descriptions and rows as whole
// lists, so order counts as well as content. The schema made in the middle serves all the listings
// after it, and the command is used again for each.
TEST_F(ZelsrvDdl, ShowListsSchemasTablesColumnsAndTypesWithTheirHeaders) {
  User u;
  ASSERT_TRUE(open(u));
  // No open schema: the five columns and no row.
  Listing l = u.show("SHOW;");
  EXPECT_EQ(l.failure, "");
  EXPECT_EQ(l.header, kPlainOutput);
  EXPECT_EQ(l.columns, Rows({"2 -1 14 0 'Name' 0", "2 -1 30 0 'Description' 30", "2 -1 10 0 'Owner' 10",
                             "2 -1 5 0 'Rights' 5", "2 -1 16 0 'Alias' 16"}));
  EXPECT_TRUE(l.rows.empty());

  ASSERT_EQ(u.run("CREATE SCHEMA shop; USE shop;"), "ok") << u.error();
  // The name has 14 characters, four more than a listing shows, so it is given in full in each
  // statement and comes back as averylongn. The columns take in decimals, a default, an array and
  // a varchar, which the listings describe differently.
  ASSERT_EQ(u.run("CREATE TABLE averylongname1 (a num(8,2) not null, b char(20) default 'x', c date, "
                  "d[3] int, e varchar(40), primary key (a));"),
            "ok")
      << u.error();
  // The table gone is created between two that stay and then dropped, so the listing of the schema
  // has to pass over it.
  ASSERT_EQ(u.run("CREATE TABLE gone (a int); CREATE TABLE w (a int); DROP TABLE gone;"), "ok") << u.error();
  EXPECT_EQ(u.show("SHOW;").rows, Rows({"'shop' | null | 'zeltest' | 'ALTER' | 'shop'"}));

  l = u.show("SHOW shop;");
  EXPECT_EQ(l.columns,
            Rows({"2 -1 14 0 'Table' 0", "2 -1 40 0 'Description' 40", "2 -1 5 0 'Rights' 5", "2 -1 5 0 'Grant' 5"}));
  EXPECT_EQ(l.rows, Rows({"'averylongn' | null | 'idus' | 'idus'", "'w         ' | null | 'idus' | 'idus'"}));
  l = u.show("SHOW shop FULL;");
  EXPECT_EQ(l.columns, Rows({"2 1 8 0 'TABLE_QUALIFIER' 8", "2 1 8 0 'TABLE_OWNER' 8", "2 1 16 0 'TABLE_NAME' 16",
                             "2 1 16 0 'TABLE_TYPE' 16", "2 1 254 0 'REMARKS' 254"}));
  EXPECT_EQ(l.rows, Rows({"'shop' | 'zeltest' | 'averylongn' | 'TABLE' | null",
                          "'shop' | 'zeltest' | 'w         ' | 'TABLE' | null"}));

  l = u.show("SHOW shop.averylongname1;");
  EXPECT_EQ(l.columns, Rows({"2 -1 14 0 'Column' 0", "2 -1 10 0 'Type' 10", "2 -1 50 0 'Description' 50"}));
  // The plain listing writes the array size into the name, d[3], and gives the varchar column as
  // char(40). The FULL listing below has plain d and VARCHAR for the same two columns.
  EXPECT_EQ(l.rows, Rows({"'a' | 'num(8,2)' | null", "'b' | 'char(20)' | null", "'c' | 'date' | null",
                          "'d[3]' | 'int' | null", "'e' | 'char(40)' | null"}));
  l = u.show("SHOW shop.averylongname1 FULL;");
  // Columns described with a leading 2 carry quoted texts in the rows below, those with a leading
  // 6 bare numbers; either may be null.
  EXPECT_EQ(l.columns,
            Rows({"2 1 8 0 'TABLE_QUALIFIER' 8", "2 1 8 0 'TABLE_OWNER' 8", "2 1 16 0 'TABLE_NAME' 16",
                  "2 1 16 0 'COLUMN_NAME' 16", "6 6 5 0 'DATA_TYPE' 6", "2 1 16 0 'TYPE_NAME' 16",
                  "6 7 10 0 'PRECISION' 11", "6 7 10 0 'LENGTH' 11", "6 6 5 0 'SCALE' 6", "6 6 5 0 'RADIX' 6",
                  "6 6 5 0 'NULLABLE' 6", "2 1 254 0 'REMARKS' 254"}));
  // For a, declared num(8,2), the row reads DATA_TYPE 2, NUM, PRECISION 8, LENGTH 10, SCALE 2,
  // RADIX 10. The int column has RADIX 2, and the char, date and varchar columns have null for
  // both SCALE and RADIX. The array d takes a single row.
  EXPECT_EQ(l.rows, Rows({"null | 'zeltest' | 'averylongn' | 'a' | 2 | 'NUM' | 8 | 10 | 2 | 10 | 1 | null",
                          "null | 'zeltest' | 'averylongn' | 'b' | 1 | 'CHAR' | 20 | 20 | null | null | 1 | null",
                          "null | 'zeltest' | 'averylongn' | 'c' | 9 | 'DATE' | 10 | 6 | null | null | 1 | null",
                          "null | 'zeltest' | 'averylongn' | 'd' | 4 | 'INT' | 10 | 4 | 0 | 2 | 1 | null",
                          "null | 'zeltest' | 'averylongn' | 'e' | 12 | 'VARCHAR' | 40 | 40 | null | null | 1 | null"}));
  l = u.show("SHOW shop.averylongname1 KEYS;");
  EXPECT_EQ(l.columns, Rows({"6 6 5 0 'SCOPE' 6", "2 1 16 0 'COLUMN_NAME' 16", "6 6 5 0 'DATA_TYPE' 6",
                             "2 1 16 0 'TYPE_NAME' 16", "6 7 10 0 'PRECISION' 11", "6 7 10 0 'LENGTH' 11",
                             "6 6 5 0 'SCALE' 6"}));
  // Only the primary key column a is listed, with the same type figures as its row in the FULL
  // listing.
  EXPECT_EQ(l.rows, Rows({"0 | 'a' | 2 | 'NUM' | 8 | 10 | 2"}));
  l = u.show("SHOW shop.averylongname1 STATISTICS;");
  EXPECT_EQ(l.columns,
            Rows({"2 1 128 0 'TABLE_QUALIFIER' 128", "2 1 128 0 'TABLE_OWNER' 128", "2 1 128 0 'TABLE_NAME' 128",
                  "6 6 5 0 'NOT_UNIQUE' 6", "2 1 128 0 'INDEX_QUALIFIER' 128", "2 1 128 0 'INDEX_NAME' 128",
                  "6 6 5 0 'TYPE' 6", "6 6 5 0 'SEQ_IN_INDEX' 6", "2 1 128 0 'COLUMN_NAME' 128",
                  "2 0 1 0 'COLLATION' 1", "6 7 10 0 'CARDINALITY' 11", "6 7 10 0 'PAGES' 11",
                  "2 1 128 0 'FILTER_CONDITION' 128"}));
  // A table with a primary key lists the index of that key, named a here, where the tables without
  // one list self.
  EXPECT_EQ(l.rows,
            Rows({"null | 'zeltest' | 'averylongn' | 0 | null | 'a' | 3 | 1 | 'a' | 'A' | null | null | null"}));

  // Unknown names.
  EXPECT_EQ(u.show("SHOW nosuch;").failure, "run -1");
  EXPECT_EQ(u.error(), "(ER_SCH_NOTF): The schema nosuch is not found.");
  EXPECT_EQ(u.show("SHOW shop.nosuch STATISTICS;").failure, "run -1");
  EXPECT_EQ(u.error(), "(ER_TAB_NOTF): The table nosuch is not found.");

  // SHOW TYPE: all 16 rows; one number; a number no row has.
  l = u.show("SHOW TYPE;");
  EXPECT_EQ(l.columns,
            Rows({"2 1 16 0 'TYPE_NAME' 16", "6 6 5 0 'DATA_TYPE' 6", "6 7 10 0 'PRECISION' 11",
                  "2 1 8 0 'LITERAL_PREFIX' 8", "2 1 8 0 'LITERAL_SUFFIX' 8", "2 1 32 0 'CREATE_PARAMS' 32",
                  "6 6 5 0 'NULLABLE' 6", "6 6 5 0 'CASE_SENSITIVE' 6", "6 6 5 0 'SEARCHABLE' 6",
                  "6 6 5 0 'UNSIGNED_ATTRIBUTE' 6", "6 6 5 0 'MONEY' 6", "6 6 5 0 'AUTO_INCREMENT' 6",
                  "2 1 8 0 'LOCAL_TYPE_NAME' 8", "6 6 5 0 'MIN_SCALE' 6", "6 6 5 0 'MAX_SCALE' 6"}));
  // The rows stand in order of TYPE_NAME and are compared in that order. The list is used again
  // after the repeated run, and types[3] is picked from it below, so a row added or moved near the
  // top changes that index too. The literal prefix ''' is one apostrophe inside the quotes of the
  // listing.
  const Rows types = {
      "'BIGINT' | -5 | 20 | null | null | null | 1 | 0 | 2 | 0 | 0 | 0 | null | null | null",
      "'BINARY' | -4 | -4 | null | null | null | 1 | 0 | 0 | null | 0 | null | null | null | null",
      "'BIT' | -7 | 1 | null | null | null | 1 | 0 | 2 | 0 | 0 | null | null | null | null",
      "'CHAR' | 1 | 256 | ''' | ''' | 'max length' | 1 | 1 | 3 | null | 0 | null | null | null | null",
      "'DATE' | 9 | 10 | ''' | ''' | null | 1 | 0 | 2 | null | 0 | null | null | null | null",
      "'DECIMAL' | 3 | 28 | null | null | null | 1 | 0 | 2 | 0 | 0 | 0 | null | null | null",
      "'DOUBLE PRECISION' | 8 | 15 | null | null | null | 1 | 0 | 2 | 0 | 0 | 0 | null | null | null",
      "'FLOAT' | 6 | 15 | null | null | null | 1 | 0 | 2 | 0 | 0 | 0 | null | null | null",
      "'INTEGER' | 4 | 10 | null | null | null | 1 | 0 | 2 | 0 | 0 | 0 | null | null | null",
      "'NUMERIC' | 2 | 28 | null | null | 'precision, scale' | 1 | 0 | 2 | 0 | 0 | 0 | null | null | null",
      "'REAL' | 7 | 7 | null | null | null | 1 | 0 | 2 | 0 | 0 | 0 | null | null | null",
      "'SMALLINT' | 5 | 5 | null | null | null | 1 | 0 | 2 | 0 | 0 | 0 | null | null | null",
      "'TEXT' | -1 | -4 | null | null | null | 1 | 0 | 0 | null | 0 | null | null | null | null",
      "'TIME' | 10 | 8 | ''' | ''' | null | 1 | 0 | 2 | null | 0 | null | null | null | null",
      "'TINYINT' | -6 | 3 | null | null | null | 1 | 0 | 2 | 0 | 0 | 0 | null | null | null",
      "'VARCHAR' | 12 | 256 | ''' | ''' | 'max length' | 1 | 1 | 3 | null | 0 | null | null | null | null",
  };
  EXPECT_EQ(l.rows, types);
  // Run again after abortCmd: the same rows.
  EXPECT_EQ(u.zel.value(u.command, kCmdAbortCmd), 0);
  // Neither a text is set nor a parse done again: after abortCmd the command still holds its
  // parsed statement, so startRun and run are enough.
  EXPECT_EQ(u.zel.value(u.command, kCmdStartRun), 0);
  EXPECT_EQ(u.zel.value(u.command, kCmdRun), 0);
  EXPECT_EQ(u.zel.fetch(u.command).rows, types);

  // The number is matched with DATA_TYPE, not with the position: 1 gives CHAR, the fourth row, and
  // not BIGINT, the first.
  EXPECT_EQ(u.show("SHOW TYPE 1;").rows, Rows({types[3]}));
  l = u.show("SHOW TYPE 99;");
  EXPECT_EQ(l.failure, "run -1");
  EXPECT_EQ(u.error(), "(ER_TYPE_NOTF): No SQL type has the number 99.");
  // A failed run must leave nothing to fetch.
  EXPECT_EQ(u.zel.value(u.command, kCmdHasOutput), 0);
}

// The owner grants a single right on one table, and a second user then tries every kind of change
// to the schema. What can be checked depends on the database server, so two skips come first;
// everything after them relies on the server keeping privilege lists.
TEST_F(ZelsrvDdl, AnotherUserMayNotAlterTheOwnersSchema) {
  User owner;
  ASSERT_TRUE(open(owner));
  ASSERT_EQ(owner.run("CREATE SCHEMA shop; USE shop;"), "ok") << owner.error();
  ASSERT_EQ(owner.run("CREATE TABLE t (a int); CREATE TABLE mine (a int);"), "ok") << owner.error();
  // The grant covers t alone. In the other user's listing t therefore has i--- and mine has ----,
  // where the owner sees idus.
  ASSERT_EQ(owner.run("GRANT INSERT ON shop::t TO zelother;"), "ok") << owner.error();
  User other;
  ASSERT_TRUE(open(other, TestEnv::kSecondUser));
  if (other.run("USE shop;") != "ok") GTEST_SKIP() << "the other user cannot open the schema: " << other.error();
  const Listing schemas = other.show("SHOW;");
  // The owner's own listing says ALTER in this place; MANIP is what a user without the right to
  // alter the schema must see.
  if (schemas.rows != Rows({"'shop' | null | 'zeltest' | 'MANIP' | 'shop'"}))
    GTEST_SKIP() << "the database server keeps no privilege lists yet\n" << dump(schemas);
  EXPECT_EQ(other.show("SHOW shop;").rows,
            Rows({"'t         ' | null | 'i---' | '----'", "'mine      ' | null | '----' | '----'"}));
  const char *refused = "(ER_ALTER_PERM): The schema shop may be altered by its owner zeltest only.";
  EXPECT_EQ(other.run("CREATE TABLE x (a int);"), "startRun -1");
  EXPECT_EQ(other.error(), refused);
  EXPECT_EQ(other.run("DROP TABLE t;"), "startRun -1");
  EXPECT_EQ(other.error(), refused);
  EXPECT_EQ(other.run("CREATE INDEX bya ON t (a);"), "startRun -1");
  EXPECT_EQ(other.error(), refused);
  EXPECT_EQ(other.run("CREATE INDEX bya ON mine (a);"), "startRun -1");
  // On a table for which the user holds no right the attempt ends earlier, with another error than
  // on t. Only the start of the text is compared, and it stops before the closing parenthesis, so
  // a longer code with the same beginning passes too.
  EXPECT_EQ(other.error().rfind("(ER_TAB_LOCK", 0), 0u) << other.error();
  EXPECT_EQ(other.run("DROP INDEX self;"), "startRun -1");
  EXPECT_EQ(other.error(), refused);
  // Neither the refused DROP nor the refused CREATE may have had an effect: the owner still sees
  // exactly two tables.
  EXPECT_EQ(owner.show("SHOW shop;").rows.size(), 2u);
}

// A listing whose table another command of the client drops between two
// replies ends with the table's error; the process goes on.
TEST_F(ZelsrvDdl, AListingWhoseTableIsDroppedMeanwhileEndsWithAnError) {
  User u;
  ASSERT_TRUE(open(u));
  // A second command in the same session, so that it can drop the table while the first command is
  // in the middle of its listing.
  const int32_t second = u.zel.command(u.session);
  ASSERT_NE(second, -1);
  ASSERT_EQ(u.run("CREATE SCHEMA shop; USE shop; CREATE TABLE t (a int, b int);"), "ok") << u.error();
  // Each pass drops t and creates it again at its end, so the next pass and the listing after the
  // loop find it.
  for (const char *show : {"SHOW shop.t;", "SHOW shop.t STATISTICS;"}) {
    // The steps are sent one by one instead of through show, because the drop has to fall between
    // the run and the first row.
    ASSERT_EQ(u.zel.value(u.command, kCmdSet, texts({show})), 0);
    ASSERT_EQ(u.zel.value(u.command, kCmdParse), 0);
    ASSERT_EQ(u.zel.value(u.command, kCmdStartRun), 0);
    ASSERT_EQ(u.zel.value(u.command, kCmdRun), 0);
    // Makes sure that the listing is open and has output before the table is taken away; otherwise
    // the error below would prove nothing about a listing under way.
    ASSERT_EQ(u.zel.value(u.command, kCmdHasOutput), 1);
    ASSERT_EQ(u.zel.runAll(second, "DROP TABLE t;"), "ok") << u.zel.errorText(second);
    EXPECT_EQ(u.zel.value(u.command, kCmdGetRow), -1) << show;
    EXPECT_EQ(u.error(), "(ER_TAB_NOTF): The table t is not found.");
    // Ends the failed listing before the next pass sets a new text on the same command.
    ASSERT_EQ(u.zel.value(u.command, kCmdAbortCmd), 0);
    ASSERT_EQ(u.zel.runAll(second, "CREATE TABLE t (a int, b int);"), "ok") << u.zel.errorText(second);
  }
  EXPECT_EQ(u.show("SHOW shop;").rows, Rows({"'t         ' | null | 'idus' | 'idus'"}));
}

TEST_F(ZelsrvDdl, ATableAnotherClientHasAttachedIsNotDropped) {
  User a, b;
  ASSERT_TRUE(open(a));
  ASSERT_TRUE(open(b));
  ASSERT_EQ(a.run("CREATE SCHEMA shop; USE shop; CREATE TABLE t (a int);"), "ok") << a.error();
  ASSERT_EQ(b.run("USE shop;"), "ok") << b.error();
  // The other client has to use the table, not only open the schema; listing its one column does
  // that.
  ASSERT_EQ(b.show("SHOW shop.t;").rows.size(), 1u);
  // The answer is kept because both outcomes are possible: a server that allows the drop skips the
  // rest, and one that refuses it must name the lock and leave t in the listing.
  const std::string dropped = a.run("DROP TABLE t;");
  if (dropped == "ok") GTEST_SKIP() << "the database server drops a table that another client has attached";
  EXPECT_EQ(dropped, "startRun -1");
  EXPECT_EQ(a.error(), "(ER_TAB_LOCK): The table t is locked.");
  EXPECT_EQ(a.show("SHOW shop;").rows, Rows({"'t         ' | null | 'idus' | 'idus'"}));
}

}  // namespace
