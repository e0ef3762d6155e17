// End-to-end: SELECT over one table through the real zelsrv and mrqsrv with
// the ZEL client: the rows that getRow packs, value by value as the column
// types carry them on the wire (a number as the word form of a Num, a text
// as its length and bytes, an integer as one word); a WHERE condition
// tested on every record; what is not served yet is refused before any
// record is read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dbm/dbm.h"
#include "dbm/dbrecords.h"
#include "e2e/mrqsrv_env.h"
#include "e2e/zelclient.h"
#include "e2e/zelrows.h"
#include "e2e/zelsession.h"

namespace {

class ZelsrvSelect : public ZelSessionTest {
 protected:
  static std::vector<std::string> select(User &u, const std::string &text, const std::string &kinds) {
    return selectRows(u.zel, u.command, text, kinds);
  }
};

using Rows = std::vector<std::string>;

TEST_F(ZelsrvSelect, RowsOfOneTableComePackedByColumnType) {
  User u;
  ASSERT_TRUE(sales(u));
  ASSERT_EQ(u.run("INSERT INTO parts VALUES (3, 'nut', 0.25, 1); INSERT INTO parts VALUES (1, 'bolt', 12.5, 2);"
                  "INSERT INTO parts VALUES (2, NULL, NULL, NULL);"),
            "ok")
      << u.error();
  EXPECT_EQ(select(u, "SELECT * FROM parts;", "isni"), (Rows{"1|bolt|12.50|2", "2||null|null", "3|nut|0.25|1"}));
  EXPECT_EQ(select(u, "SELECT name, id FROM sales::parts;", "si"), (Rows{"bolt|1", "|2", "nut|3"}));
  EXPECT_EQ(select(u, "SELECT id * 10 'ten', name || '!' FROM parts WHERE id > 1;", "ns"),
            (Rows{"20.00|!", "30.00|nut!"}));
  EXPECT_EQ(select(u, "SELECT id FROM parts WHERE price > 1 OR name = 'nut';", "i"), (Rows{"1", "3"}));
  // A null price passes no comparison.
  EXPECT_EQ(select(u, "SELECT id FROM parts WHERE price < 100;", "i"), (Rows{"1", "3"}));
  EXPECT_EQ(select(u, "SELECT id FROM parts WHERE id > 5;", "i"), Rows{});
}

TEST_F(ZelsrvSelect, AggregatesOverTheWholeQueryGiveOneRow) {
  User u;
  ASSERT_TRUE(sales(u));
  // Over no record: one row, COUNT 0, SUM 0.
  EXPECT_EQ(select(u, "SELECT COUNT(*), SUM(price) FROM parts;", "nn"), (Rows{"0.00|0.00"}));
  ASSERT_EQ(u.run("INSERT INTO parts VALUES (1, 'bolt', 1.5, 1); INSERT INTO parts VALUES (2, 'nut', 2, NULL);"
                  "INSERT INTO parts VALUES (3, 'pin', NULL, 3);"),
            "ok")
      << u.error();
  // COUNT of a field counts its non-null values only.
  EXPECT_EQ(select(u, "SELECT COUNT(*), COUNT(price), SUM(price), MAX(id) FROM parts;", "nnni"),
            (Rows{"3.00|2.00|3.50|3"}));
  EXPECT_EQ(select(u, "SELECT COUNT(*), MIN(name) FROM parts WHERE id > 1;", "ns"), (Rows{"2.00|nut"}));
  for (const auto &[text, key] : std::vector<std::pair<std::string, std::string>>{
           {"SELECT SUM(price), id FROM parts;", "(ER_FIELD_ONE_ROW)"},
           {"SELECT id, SUM(price) FROM parts;", "(ER_DIFF_LEVEL_EXPR)"},
           {"SELECT SUM(price), id + 1 FROM parts;", "(ER_DIFF_LEVEL_EXPR)"},
       }) {
    SCOPED_TRACE(text);
    const Rows rows = select(u, text, "n");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].rfind("error: " + key, 0), 0u) << rows[0];
  }
}

TEST_F(ZelsrvSelect, OrderByThatAnIndexYieldsReadsItForwardsOrBackwards) {
  User u;
  ASSERT_TRUE(sales(u));
  ASSERT_EQ(u.run("INSERT INTO parts VALUES (2, 'nut', 2, 1); INSERT INTO parts VALUES (1, 'pin', 1, 1);"
                  "INSERT INTO parts VALUES (3, 'bolt', 3, 1);"),
            "ok")
      << u.error();
  EXPECT_EQ(select(u, "SELECT id FROM parts ORDER BY id;", "i"), (Rows{"1", "2", "3"}));
  EXPECT_EQ(select(u, "SELECT id FROM parts ORDER BY id DESC;", "i"), (Rows{"3", "2", "1"}));
  // The unique index byname yields the order of the names.
  EXPECT_EQ(select(u, "SELECT name FROM parts ORDER BY name;", "s"), (Rows{"bolt", "nut", "pin"}));
  EXPECT_EQ(select(u, "SELECT name FROM parts WHERE id < 3 ORDER BY name DESC;", "s"), (Rows{"pin", "nut"}));
  const Rows one = select(u, "SELECT COUNT(*) FROM parts ORDER BY id;", "n");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].rfind("error: (ER_ORDER_ONE_ROW)", 0), 0u) << one[0];
}

TEST_F(ZelsrvSelect, ATextThatClosesTheSchemaItsQueryReadsGoesOn) {
  User u;
  ASSERT_TRUE(sales(u));
  ASSERT_EQ(u.run("INSERT INTO parts VALUES (1, 'bolt', 1, 1);"), "ok") << u.error();
  EXPECT_EQ(u.run("SELECT id FROM sales::parts; CLOSE sales;"), "ok") << u.error();
  // The next text replaces the statements of the last: the query's cursor
  // goes with a schema that is closed already.
  EXPECT_EQ(u.run("USE sales;"), "ok") << u.error();
  EXPECT_EQ(select(u, "SELECT id FROM parts;", "i"), (Rows{"1"}));
  EXPECT_EQ(u.run("SELECT id FROM parts; CLOSE sales;"), "ok") << u.error();
  ASSERT_EQ(u.run("USE sales;"), "ok") << u.error();
  EXPECT_EQ(select(u, "SELECT id FROM parts;", "i"), (Rows{"1"}));
}

// A definition after a query in one text: a dropped table, or a failed
// definition after which the schema is read again, takes the library's
// cursors with it; the query's own must not touch them afterwards.
TEST_F(ZelsrvSelect, ATextThatDropsOrRedefinesWhatItsQueryReadsGoesOn) {
  User u;
  ASSERT_TRUE(sales(u));
  ASSERT_EQ(u.run("INSERT INTO parts VALUES (1, 'bolt', 1, 1);"), "ok") << u.error();
  ASSERT_EQ(u.run("CREATE TABLE t (a INT);"), "ok") << u.error();
  EXPECT_EQ(u.run("SELECT a FROM t; DROP TABLE t;"), "ok") << u.error();
  EXPECT_EQ(select(u, "SELECT id FROM parts;", "i"), (Rows{"1"}));
  // Refused after the schema lock: the schema is read again.
  EXPECT_NE(u.run("SELECT id FROM parts; CREATE TABLE v (a INT, CHECK (nosuch > 0));"), "ok");
  EXPECT_EQ(select(u, "SELECT id FROM parts;", "i"), (Rows{"1"}));
}

TEST_F(ZelsrvSelect, WhatIsNotServedYetIsRefusedBeforeAnyRecordIsRead) {
  User u;
  ASSERT_TRUE(sales(u));
  for (const char *text : {"SELECT id FROM parts WHERE id NOT IN (SELECT id FROM parts);",
                           "SELECT id FROM parts WHERE NOT EXISTS (SELECT id FROM parts);"}) {
    SCOPED_TRACE(text);
    const Rows rows = select(u, text, "i");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].rfind("error: (ER_UNS_OPER)", 0), 0u) << rows[0];
  }
  const Rows missing = select(u, "SELECT id FROM nothing;", "i");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].rfind("error: (ER_TAB_NOTF)", 0), 0u) << missing[0];
  const Rows field = select(u, "SELECT colour FROM parts;", "i");
  ASSERT_EQ(field.size(), 1u);
  EXPECT_EQ(field[0].rfind("error: (ER_FLD_NOTF)", 0), 0u) << field[0];
  // The same command run again fails again with the same error.
  ASSERT_EQ(u.zel.value(u.command, kCmdStartRun), 0) << u.error();
  EXPECT_EQ(u.zel.value(u.command, kCmdRun), -1);
  EXPECT_EQ(u.error().rfind("(ER_FLD_NOTF)", 0), 0u) << u.error();
}

TEST_F(ZelsrvSelect, ARunAgainWithNewParametersReadsAfresh) {
  User u;
  ASSERT_TRUE(sales(u));
  ASSERT_EQ(u.run("INSERT INTO parts VALUES (1, 'bolt', 1, 1); INSERT INTO parts VALUES (2, 'nut', 2, 2);"), "ok")
      << u.error();
  ZelClient &c = u.zel;
  ASSERT_EQ(c.value(u.command, kCmdSet, texts({"SELECT id FROM parts WHERE id >= ?;"})), 0);
  ASSERT_EQ(c.value(u.command, kCmdParse), 0) << u.error();
  const auto runWith = [&](int32_t low) {
    std::vector<int32_t> ids;
    EXPECT_EQ(c.value(u.command, kCmdParameterIs, RequestBody().word(1).word(6).word(low)), 0);
    if (c.value(u.command, kCmdStartRun) != 0 || c.value(u.command, kCmdRun) != 0 ||
        c.value(u.command, kCmdHasOutput) != 1)
      return std::vector<int32_t>{-1};
    for (;;) {
      std::optional<Reply> r = c.method(u.command, kCmdGetRow);
      if (!r || r->value <= 0) break;
      for (int32_t k = 0; k < r->value; ++k) ids.push_back(r->word());
    }
    return ids;
  };
  EXPECT_EQ(runWith(2), (std::vector<int32_t>{2}));
  EXPECT_EQ(runWith(1), (std::vector<int32_t>{1, 2}));
  User other;
  ASSERT_TRUE(open(other));
  ASSERT_EQ(other.run("USE sales; INSERT INTO parts VALUES (3, 'pin', 3, 3);"), "ok") << other.error();
  EXPECT_EQ(runWith(2), (std::vector<int32_t>{2, 3}));
}

// A lookup by the full primary key takes the database requests of a lookup
// of a key that is not there: its one block says that it ends the range, so
// no second block is asked for.
TEST_F(ZelsrvSelect, ALookupByTheFullPrimaryKeyAsksForOneBlock) {
  User u;
  ASSERT_TRUE(sales(u));
  ASSERT_EQ(u.run("INSERT INTO parts VALUES (1, 'bolt', 1, 1); INSERT INTO parts VALUES (2, 'nut', 2, 2);"), "ok")
      << u.error();
  mrqsrv_test::RawClient raw(db->serverId());
  ASSERT_TRUE(raw.ok());
  ASSERT_GT(raw.connect(), 0);
  ZelClient &c = u.zel;
  ASSERT_EQ(c.value(u.command, kCmdSet, texts({"SELECT name FROM parts WHERE id = ?;"})), 0);
  ASSERT_EQ(c.value(u.command, kCmdParse), 0) << u.error();
  // The rows of one run with the key, and the requests it sent.
  const auto lookup = [&](int32_t key, int32_t &requests) {
    const int32_t before = requestsOf(raw, u.pid);
    std::vector<std::string> names;
    EXPECT_EQ(c.value(u.command, kCmdParameterIs, RequestBody().word(1).word(6).word(key)), 0);
    if (c.value(u.command, kCmdStartRun) != 0 || c.value(u.command, kCmdRun) != 0 ||
        c.value(u.command, kCmdHasOutput) != 1)
      return std::vector<std::string>{"refused"};
    for (;;) {
      std::optional<Reply> r = c.method(u.command, kCmdGetRow);
      if (!r || r->value <= 0) break;
      for (int32_t k = 0; k < r->value; ++k) names.push_back(r->text());
    }
    requests = requestsOf(raw, u.pid) - before;
    return names;
  };
  int32_t warm = 0, present = 0, absent = 0;
  EXPECT_EQ(lookup(1, warm), (std::vector<std::string>{"bolt"}));
  EXPECT_EQ(lookup(2, present), (std::vector<std::string>{"nut"}));
  EXPECT_EQ(lookup(3, absent), std::vector<std::string>{});
  ASSERT_GT(absent, 0);
  EXPECT_EQ(present, absent);
  std::fprintf(stderr, "database requests of a lookup by primary key: %d (of an absent key: %d; the first: %d)\n",
               present, absent, warm);
}

TEST_F(ZelsrvSelect, ARecordLockedByAnotherClientFailsTheStreamUnderNotWait) {
  User a;
  User b;
  ASSERT_TRUE(sales(a));
  ASSERT_TRUE(open(b));
  ASSERT_EQ(a.run("INSERT INTO parts VALUES (1, 'bolt', 1, 1); INSERT INTO parts VALUES (2, 'nut', 2, 2);"), "ok")
      << a.error();
  // a reads every record through an exclusive locking cursor inside its
  // transaction, and so holds them.
  ASSERT_EQ(a.zel.value(a.session, kSesSelectModeIs, RequestBody().word(2 | 4)), 0);
  ASSERT_EQ(a.run("BEGIN WORK;"), "ok") << a.error();
  ASSERT_EQ(select(a, "SELECT id FROM parts;", "i"), (Rows{"1", "2"}));
  // b asks for the same records with a locking cursor that does not wait.
  ASSERT_EQ(b.run("USE sales;"), "ok") << b.error();
  ASSERT_EQ(b.zel.value(b.session, kSesSelectModeIs, RequestBody().word(2)), 0);
  const Rows rows = select(b, "SELECT id FROM parts;", "i");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back().rfind("error: (ER_CUR_LOCK)", 0), 0u) << rows.back();
  ASSERT_EQ(a.run("COMMIT WORK;"), "ok") << a.error();
}

}  // namespace
