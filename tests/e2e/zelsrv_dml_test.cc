// End-to-end: DELETE and UPDATE through the real zelsrv and mrqsrv with the
// ZEL client, beside what zelsrv_sqlite_test.cc compares with SQLite:
// refusals (rights, the schema level, the process's permissions, what is
// not served) come before any record is read, shown while another client
// holds every record locked, which a read would meet; another client's
// lock under NOT WAIT fails the statement with nothing changed; a failing
// statement inside the session's transaction ends it with everything it
// held; array elements, whole fields and SET * of an array table; a key
// move racing another client's insert of that key leaves one winner; a
// null passes a reference. 100,000 records (their own server file): SET k
// = k + 1 on the primary key, a collision, a check failing at the tenth
// record, the lock bound passed.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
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

using Rows = std::vector<std::string>;

const char *kAllParts = "SELECT id, name, price, qty FROM parts;";

// Every record of schema.table in primary key order, each field's
// elements joined by "," and the fields by "|", one line a record.
std::string tableRows(const char *schema, const char *table) {
  return childOutput([&](std::string &out) {
    const int32_t s = OpenSchema(schema, 0);
    const int32_t t = s < 0 ? -1 : FindDbTable(s, table);
    if (t < 0) return 1;
    const int32_t c = CreateCursor(t, 0);
    if (c < 0) return 2;
    const s_table *tp = _GetTabPtr(t);
    int32_t r = 0;
    while ((r = FetchCursor(c)) >= 0) {
      for (int32_t f = 1; f <= tp->d.n_fields; ++f) {
        const int32_t dim = std::max<int32_t>(1, tp->field(f - 1)->d.dim);
        for (int32_t e = 0; e < dim; ++e) {
          char buffer[256] = {0};
          out += GetFld(t | f, buffer, e);
          if (e + 1 < dim) out += ",";
        }
        out += f < tp->d.n_fields ? "|" : "\n";
      }
    }
    return r == -1 ? 0 : 3;
  });
}

class ZelsrvDml : public ZelSessionTest {
 protected:
  // A logged-in client of a zelsrv started with options (e.g. "!D").
  bool openWith(User &u, const std::vector<std::string> &options) {
    if (!login(u.raw, TestEnv::kUser, options)) return false;
    u.session = u.zel.session();
    u.command = u.session == -1 ? -1 : u.zel.command(u.session);
    return u.command != -1 && u.run("USE sales;") == "ok";
  }
  // Runs text and expects a refusal whose text starts with "(KEY)".
  static void refused(User &u, const std::string &text, const std::string &key) {
    SCOPED_TRACE(text);
    int32_t rows = 0;
    EXPECT_EQ(u.runOne(text, &rows), -1);
    EXPECT_EQ(u.error().rfind("(" + key + ")", 0), 0u) << u.error();
    EXPECT_LE(rows, 0);
  }
  static Rows parts(User &u) { return selectRows(u.zel, u.command, kAllParts, "isni"); }
  static const char *threeParts() {
    return "INSERT INTO parts VALUES (1, 'bolt', 1, 10); INSERT INTO parts VALUES (2, 'nut', 2, 20);"
           "INSERT INTO parts VALUES (3, 'pin', 3, 30);";
  }
};

TEST_F(ZelsrvDml, RefusalsComeBeforeAnyRecordIsRead) {
  User u;
  ASSERT_TRUE(sales(u));
  ASSERT_EQ(u.run(threeParts()), "ok") << u.error();
  const Rows before = parts(u);
  ASSERT_EQ(before.size(), 3u);
  ASSERT_EQ(u.run("GRANT MANIP ON SCHEMA sales TO zelother; GRANT SELECT ON sales::parts TO zelother;"), "ok")
      << u.error();

  // Another client holds every record locked: a statement that read one
  // would fail with IO_CUR_LOCK (NOT WAIT, the session's default), so each
  // other refusal below was given before any record was read.
  User holder;
  ASSERT_TRUE(open(holder));
  ASSERT_EQ(holder.run("USE sales; BEGIN WORK; UPDATE parts SET qty = qty;"), "ok") << holder.error();
  refused(u, "DELETE FROM parts WHERE id > 1;", "IO_CUR_LOCK");
  refused(u, "UPDATE parts SET qty = 0;", "IO_CUR_LOCK");
  refused(u, "UPDATE parts SET id = id + 10;", "IO_CUR_LOCK");

  refused(u, "DELETE FROM parts WHERE id IN (SELECT id FROM parts);", "ER_UNS_OPER");
  refused(u, "UPDATE parts SET qty = 1 WHERE id IN (SELECT id FROM parts);", "ER_UNS_OPER");
  refused(u, "UPDATE parts SET * = (1, 'x', 2);", "E_INV_NUM_VALUES");
  refused(u, "UPDATE parts SET colour = 1;", "ER_FLD_NOTF");
  refused(u, "UPDATE parts SET qty = 1 WHERE colour = 1;", "ER_FLD_NOTF");
  refused(u, "DELETE FROM nothing;", "ER_TAB_NOTF");
  refused(u, "UPDATE parts SET qty[2] = 1;", "ER_SUBIND_RANGE");
  // No generated cursor name can be spelt: a positioned statement finds
  // none.
  refused(u, "DELETE FROM parts WHERE CURRENT OF c1;", "ER_CURSOR_NOTF");
  refused(u, "UPDATE parts SET qty = 1 WHERE CURRENT OF c1;", "ER_CURSOR_NOTF");
  EXPECT_EQ(u.error(), "(ER_CURSOR_NOTF): POSITIONED UPDATE: the session has no cursor c1.");

  // The process's permissions: without the delete permission a DELETE is
  // refused and an UPDATE reads (and meets the lock), and the other way.
  User noDelete;
  ASSERT_TRUE(openWith(noDelete, {"!D"}));
  refused(noDelete, "DELETE FROM parts;", "ER_NO_PERM");
  EXPECT_EQ(noDelete.error(),
            "(ER_NO_PERM): DELETE on sales::parts is refused: only its owner zeltest or a holder of the right may "
            "grant it.");
  refused(noDelete, "UPDATE parts SET qty = 0;", "IO_CUR_LOCK");
  User noUpdate;
  ASSERT_TRUE(openWith(noUpdate, {"!U"}));
  refused(noUpdate, "UPDATE parts SET qty = 0;", "ER_NO_PERM");
  refused(noUpdate, "DELETE FROM parts;", "IO_CUR_LOCK");

  // Table rights, then the schema level.
  User other;
  ASSERT_TRUE(open(other, TestEnv::kSecondUser));
  ASSERT_EQ(other.run("USE sales;"), "ok") << other.error();
  refused(other, "DELETE FROM parts;", "ER_NO_PERM");
  refused(other, "UPDATE parts SET qty = 0;", "ER_NO_PERM");
  ASSERT_EQ(u.run("GRANT DELETE, UPDATE ON sales::parts TO zelother;"), "ok") << u.error();
  ASSERT_EQ(u.run("REVOKE MANIP ON SCHEMA sales FROM zelother;"), "ok") << u.error();
  ASSERT_EQ(other.run("CLOSE sales; USE sales;"), "ok") << other.error();
  refused(other, "DELETE FROM parts;", "ER_MANIP_PERM");
  refused(other, "UPDATE parts SET qty = 0;", "ER_MANIP_PERM");
  EXPECT_EQ(other.error(),
            "(ER_MANIP_PERM): UPDATE on the schema sales is refused: only its owner zeltest or a holder of MANIP may "
            "change its records.");

  ASSERT_EQ(holder.run("ROLLBACK WORK;"), "ok") << holder.error();
  EXPECT_EQ(parts(u), before);
  // With the lock gone the owner's statements run.
  int32_t rows = 0;
  EXPECT_EQ(u.runOne("DELETE FROM parts WHERE id > 1;", &rows), 0) << u.error();
  EXPECT_EQ(rows, 2);
}

TEST_F(ZelsrvDml, AFailureInsideTheSessionsTransactionEndsItWithAllItHeld) {
  User u;
  ASSERT_TRUE(sales(u));
  ASSERT_EQ(u.run(threeParts()), "ok") << u.error();
  const Rows before = parts(u);
  ASSERT_EQ(u.run("BEGIN WORK; UPDATE parts SET qty = 50 WHERE id = 1; DELETE FROM parts WHERE id = 2;"), "ok")
      << u.error();
  // The second record of one name refuses the statement: the transaction
  // goes, the session is no longer in one, and nothing it did stays.
  int32_t rows = 0;
  EXPECT_EQ(u.runOne("UPDATE parts SET name = 'same';", &rows), -1);
  EXPECT_EQ(u.error().rfind("(ER_DUP_UNIQUE)", 0), 0u) << u.error();
  EXPECT_EQ(u.run("COMMIT WORK;"), "startRun -1");
  EXPECT_EQ(parts(u), before);
  // Committed, the statements of the transaction stay; the counts come
  // from inside it.
  ASSERT_EQ(u.run("BEGIN WORK;"), "ok");
  EXPECT_EQ(u.runOne("UPDATE parts SET qty = 50 WHERE id >= 2;", &rows), 0) << u.error();
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(u.runOne("DELETE FROM parts WHERE qty = 50;", &rows), 0) << u.error();
  EXPECT_EQ(rows, 2);
  ASSERT_EQ(u.run("COMMIT WORK;"), "ok") << u.error();
  EXPECT_EQ(parts(u), (Rows{"1|bolt|1.00|10"}));
}

// The table "grid" of the sales schema: id INT NOT NULL (the unique
// primary index "gk") and a INT[3]; the records (1, 1 2 3) and (2, 4 5 6).
int makeGrid() {
  const int32_t s = OpenSchema("sales", 0);
  const int32_t t = s < 0 ? -1 : CreateTable(s, "grid", "Grid", 0, 0, 2);
  if (t < 0 || AddTabField(t, "id", nullptr, 0, 10, 0, 9, 0, FLD_NOT_NULL, nullptr, nullptr) < 0 ||
      AddTabField(t, "a", nullptr, 3, 10, 0, 9, 0, 0, nullptr, nullptr) < 0)
    return 1;
  const int32_t gk = CreateIndex(t, "gk", IND_UNIQUE);
  if (gk < 0 || AddIndField(gk, t | 1, 0, 0, 0) != 0 || CompleteIndex(gk) != 0) return 2;
  BeginTrans(0);
  for (int32_t id = 1; id <= 2; ++id) {
    InitRecord(t);
    SetLFld(t | 1, id);
    for (int32_t e = 0; e < 3; ++e) SetLFld(t | 2, (id - 1) * 3 + e + 1, static_cast<uint16_t>(e));
    if (PutRecord(t) < 0) return 3;
  }
  if (!EndTrans(false, false)) return 4;
  CloseSchema(s);
  return 0;
}

TEST_F(ZelsrvDml, ArrayElementsWholeFieldsAndWholeRecords) {
  User u;
  ASSERT_TRUE(sales(u));
  ASSERT_EQ(u.run("CLOSE sales;"), "ok");
  ASSERT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, makeGrid), 0);
  ASSERT_EQ(u.run("USE sales;"), "ok") << u.error();
  ASSERT_EQ(tableRows("sales", "grid"), "1|1,2,3\n2|4,5,6\n");
  int32_t rows = 0;
  EXPECT_EQ(u.runOne("UPDATE grid SET a[2] = 20 WHERE id = 1;", &rows), 0) << u.error();
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(u.runOne("UPDATE grid SET a = id * 7 WHERE id = 2;", &rows), 0) << u.error();
  EXPECT_EQ(tableRows("sales", "grid"), "1|1,20,3\n2|14,14,14\n");
  EXPECT_EQ(u.runOne("UPDATE grid SET a[3] = 0, a[1] = id;", &rows), 0) << u.error();
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(tableRows("sales", "grid"), "1|1,20,0\n2|2,14,0\n");
  EXPECT_EQ(u.runOne("UPDATE grid SET * = (id + 10, 9) WHERE id = 2;", &rows), 0) << u.error();
  EXPECT_EQ(tableRows("sales", "grid"), "1|1,20,0\n12|9,9,9\n");
  refused(u, "UPDATE grid SET a[4] = 1;", "ER_SUBIND_RANGE");
  EXPECT_EQ(u.error(), "(ER_SUBIND_RANGE): The array a has no element 4.");
  EXPECT_EQ(tableRows("sales", "grid"), "1|1,20,0\n12|9,9,9\n");
}

TEST_F(ZelsrvDml, ANullPassesAReferenceAndAValueMustNameARecord) {
  User u;
  ASSERT_TRUE(sales(u));
  ASSERT_EQ(u.run(threeParts()), "ok") << u.error();
  ASSERT_EQ(u.run("CREATE TABLE orders (id int not null primary key, part int references parts (id), n int);"), "ok")
      << u.error();
  // A record without a part is no reference to check.
  ASSERT_EQ(u.run("INSERT INTO orders (id, n) VALUES (1, 5);"), "ok") << u.error();
  refused(u, "UPDATE orders SET part = 99;", "ER_REFER_FAILED");
  int32_t rows = 0;
  EXPECT_EQ(u.runOne("UPDATE orders SET part = 2;", &rows), 0) << u.error();
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(selectRows(u.zel, u.command, "SELECT id, part, n FROM orders;", "iii"), (Rows{"1|2|5"}));
}

TEST_F(ZelsrvDml, AKeyMoveRacingAnotherClientsInsertLeavesOneWinner) {
  // b inserts the key that a's UPDATE moves a record onto, before a's
  // statement and uncommitted: whichever commit comes second is refused.
  User a;
  User b;
  ASSERT_TRUE(sales(a));
  ASSERT_EQ(a.run(threeParts()), "ok") << a.error();
  ASSERT_TRUE(open(b));
  ASSERT_EQ(b.run("USE sales; BEGIN WORK; INSERT INTO parts VALUES (7, 'cap', 7, 70);"), "ok") << b.error();
  int32_t rows = 0;
  const int32_t moved = a.runOne("UPDATE parts SET id = 7 WHERE id = 1;", &rows);
  const std::string aError = moved == 0 ? "" : a.error();
  const std::string committed = b.run("COMMIT WORK;");
  EXPECT_NE(moved == 0, committed == "ok") << "a: " << aError << "; b: " << committed << " " << b.error();
  const Rows after = parts(a);
  if (moved == 0) {
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(after, (Rows{"2|nut|2.00|20", "3|pin|3.00|30", "7|bolt|1.00|10"}));
  } else {
    EXPECT_EQ(after, (Rows{"1|bolt|1.00|10", "2|nut|2.00|20", "3|pin|3.00|30", "7|cap|7.00|70"}));
  }
}

// 100,000 records on a server of the default lock bound ("locksperclient"
// 10,000: a statement's cursor locks every record it reads, and past the
// bound its record locks escalate to a table lock), with the one-second
// lock wait of the other tests.
class ZelsrvDmlBig : public ZelsrvDml {
 protected:
  // ZEL_DML_RECORDS sets another number (to measure a shorter run).
  static int32_t records() {
    const char *n = std::getenv("ZEL_DML_RECORDS");
    return n != nullptr && std::atoi(n) >= 100 ? std::atoi(n) : 100000;
  }
  std::string serverSettings() const override { return "lockwait\t1\n"; }
  // "COUNT|MIN(k)|MAX(k)|SUM(v)" of the records first .. last shifted by
  // shift, v = (k - shift) % 50.
  static std::string expected(int32_t first, int32_t last, int32_t shift) {
    int64_t sum = 0;
    for (int32_t k = first; k <= last; ++k) sum += k % 50;
    return std::to_string(last - first + 1) + ".00|" + std::to_string(first + shift) + "|" +
           std::to_string(last + shift) + "|" + std::to_string(sum);
  }
  // Runs a text of one statement whose run may take long: the run's reply
  // value (INT32_MIN when none came), the row count after it.
  static int32_t runLong(User &u, const std::string &text, int32_t *rows) {
    if (u.zel.value(u.command, kCmdSet, texts({text})) != 0 || u.zel.value(u.command, kCmdParse) != 0 ||
        u.zel.value(u.command, kCmdStartRun) != 0)
      return INT32_MIN;
    RequestBody b;
    b.word(kCmdRun);
    if (!u.raw.send(u.command, kMethodOp, b)) return INT32_MIN;
    const std::optional<Reply> r = u.raw.receive(600000);
    *rows = u.zel.value(u.command, kCmdRowCount);
    return r ? r->value : INT32_MIN;
  }
  // COUNT(*), MIN(k), MAX(k), SUM(v) of "big".
  static std::string summary(User &u) {
    const Rows r = selectRows(u.zel, u.command, "SELECT COUNT(*), MIN(k), MAX(k), SUM(v) FROM big;", "niii");
    return r.size() == 1 ? r[0] : "(" + std::to_string(r.size()) + " rows)";
  }
  // The names in /tmp that the process's temporary names take (digits
  // only); other programs of the machine make theirs beside them.
  static std::vector<std::string> tmpEntries() {
    std::vector<std::string> names;
    if (DIR *d = opendir("/tmp")) {
      while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.find_first_not_of("0123456789") == std::string::npos) names.push_back(name);
      }
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The records k = 1 .. n with v = k % 50, written by the library in one
// transaction.
int fillBig(int32_t from, int32_t to) {
  const int32_t s = OpenSchema("sales", 0);
  const int32_t t = s < 0 ? -1 : FindDbTable(s, "big");
  if (t < 0) return 1;
  const int32_t k = FindDbField(t, "k");
  const int32_t v = FindDbField(t, "v");
  BeginTrans(0);
  for (int32_t n = from; n <= to; ++n) {
    InitRecord(t);
    SetLFld(k, n);
    SetLFld(v, n % 50);
    if (PutRecord(t) < 0) return 2;
  }
  if (!EndTrans(false, false)) return 3;
  CloseSchema(s);
  return 0;
}

TEST_F(ZelsrvDmlBig, PrimaryKeyMovesCollisionsChecksAndTheLockBound) {
  User u;
  ASSERT_TRUE(sales(u));
  ASSERT_EQ(u.run("CREATE TABLE big (k int not null primary key, v int check (v < 100));"), "ok") << u.error();
  const int32_t n = records();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, [n] { return fillBig(1, n); }, 600), 0);
  ASSERT_EQ(summary(u), expected(1, n, 0));
  const auto filled = std::chrono::steady_clock::now();

  // Every key one up: each record moves once (its image is written only
  // after the scan), and the file of images leaves nothing behind.
  const std::vector<std::string> tmpBefore = tmpEntries();
  int32_t rows = 0;
  ASSERT_EQ(runLong(u, "UPDATE big SET k = k + 1;", &rows), 0) << u.error();
  const auto moved = std::chrono::steady_clock::now();
  std::printf("dml: %d records filled in %.1f s, moved in %.1f s\n", static_cast<int>(n),
              std::chrono::duration<double>(filled - start).count(),
              std::chrono::duration<double>(moved - filled).count());
  EXPECT_EQ(rows, n);
  EXPECT_EQ(tmpEntries(), tmpBefore);
  const std::string shifted = expected(1, n, 1);
  EXPECT_EQ(summary(u), shifted);
  // Moved twice, a record would pass the highest key.
  EXPECT_EQ(selectRows(u.zel, u.command, "SELECT k, v FROM big WHERE k < 4 OR k > " + std::to_string(n - 1) + ";",
                       "ii"),
            (Rows{"2|1", "3|2", std::to_string(n) + "|" + std::to_string((n - 1) % 50),
                  std::to_string(n + 1) + "|" + std::to_string(n % 50)}));

  // A key that the statement does not free, or two images of one key:
  // refused, nothing changed.
  refused(u, "UPDATE big SET k = " + std::to_string(n + 1) + " WHERE k = 2;", "ER_DUP_UNIQUE");
  EXPECT_EQ(u.error(), "(ER_DUP_UNIQUE): A record with this key of the unique index k exists already.");
  refused(u, "UPDATE big SET k = " + std::to_string(n + 10) + " WHERE k < 5;", "ER_DUP_UNIQUE");
  // The check fails at the tenth record read (k = 11, v = 10): the nine
  // before it are undone.
  refused(u, "UPDATE big SET v = v + 90 WHERE k < 20;", "ER_CHECK_FLD");
  EXPECT_EQ(summary(u), shifted);
  EXPECT_EQ(selectRows(u.zel, u.command, "SELECT k, v FROM big WHERE k < 5;", "ii"), (Rows{"2|1", "3|2", "4|3"}));

  // Every record of the table, ten times the lock bound and more: the
  // statements' locks escalate, and both commit.
  ASSERT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, [] { return fillBig(0, 0); }), 0);
  EXPECT_EQ(runLong(u, "UPDATE big SET v = 0;", &rows), 0) << u.error();
  EXPECT_EQ(rows, n + 1);
  EXPECT_EQ(summary(u), std::to_string(n + 1) + ".00|0|" + std::to_string(n + 1) + "|0");
  EXPECT_EQ(runLong(u, "DELETE FROM big;", &rows), 0) << u.error();
  EXPECT_EQ(rows, n + 1);
  EXPECT_EQ(selectRows(u.zel, u.command, "SELECT COUNT(*) FROM big;", "n"), (Rows{"0.00"}));
}

}  // namespace
