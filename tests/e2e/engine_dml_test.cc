// End-to-end: the positioned DELETE and UPDATE found path, in process. A
// client names no generated cursor ("SQL_CUR" and blanks), so here the
// query engine runs in a child of the fixture user against the real
// mrqsrv: a SELECT's cursor is registered under the plain name "c1", and
// the positioned statements change the record it stands on (and only
// that one), or refuse a cursor that stands on no row, orders, or reads
// another table or no key.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dbm/dbcursor.h"
#include "dbm/dbfield.h"
#include "dbm/dbm.h"
#include "dbm/dbrecords.h"
#include "e2e/engine_check.h"
#include "e2e/mrqsrv_env.h"
#include "e2e/zelsession.h"
#include "engine/cursor.h"
#include "engine/environ.h"
#include "engine/errmsg.h"
#include "engine/iterator.h"
#include "engine/list.h"
#include "engine/parser.h"
#include "engine/statement.h"
#include "testenv/startup.h"

namespace {

std::string lastError() {
  return currentErrorSlot().error.isNull() ? std::string() : std::string(toCharPtr(currentErrorSlot().error));
}

// The statements of one text, parsed and kept until the object goes.
class Batch {
 public:
  explicit Batch(const char *text) : parser_(String(text)), list_(parser_.parse()), it_(list_) {}
  ~Batch() { list_free(list_); }
  Batch(const Batch &) = delete;
  Batch &operator=(const Batch &) = delete;
  // Runs every statement (both phases); the first failure's result.
  int run(Environ &env) {
    it_.reset();
    while (CellStatement *c = it_.next()) {
      last_ = static_cast<Statement *>(c);
      if (last_->run(1, env) < 0 || last_->run(2, env) < 0) return -1;
    }
    return 0;
  }
  Statement *last() const { return last_; }

 private:
  Parser parser_;
  Node *list_;
  Iterator it_;
  Statement *last_ = nullptr;
};

// The committed records of "parts" as "id|qty" lines, read by a cursor of
// the library.
std::string partsNow() {
  const int32_t t = FindDbTable(CurrentSchema(), "parts");
  if (t < 0) return "(no table)";
  const int32_t c = CreateCursor((t | CurrentSchema()) & ~0xff, 0);
  std::string out;
  while (FetchCursor(c) >= 0)
    out += std::to_string(LFld((t | CurrentSchema()) | 1)) + "|" + std::to_string(LFld((t | CurrentSchema()) | 4)) +
           "\n";
  DeleteCursor(c);
  return out;
}

int positioned() {
  CHECK(makeSalesParts() == 0);
  Environ env;
  Batch setup(
      "USE sales; INSERT INTO parts VALUES (1, 'a', 1, 10); INSERT INTO parts VALUES (2, 'b', 2, 20);"
      "INSERT INTO parts VALUES (3, 'c', 3, 30); INSERT INTO parts VALUES (4, 'd', 4, 40);"
      "CREATE TABLE other (x int not null primary key);");
  CHECK(setup.run(env) == 0);

  // A cursor that stands on no row yet, then on each row in turn.
  Batch query("SELECT id, name FROM parts WHERE id >= 2;");
  CHECK(query.run(env) == 0);
  StSelect *select = dynamic_cast<StSelect *>(query.last());
  CHECK(select != nullptr && select->cursor() != nullptr);
  env.addCursor(String("c1"), select->cursor());
  Batch del("DELETE FROM parts WHERE CURRENT OF c1;");
  Batch upd("UPDATE parts SET qty = qty + 1, name = 'z' WHERE CURRENT OF c1;");
  CHECK(del.run(env) == -1);
  CHECK(lastError().rfind("(ER_CURSOR_BAD)", 0) == 0);
  CHECK(select->nextRow() == 0);  // id 2
  CHECK(del.run(env) == 0);
  CHECK(del.last()->rowCount() == 1);
  CHECK(select->nextRow() == 0);  // id 3
  CHECK(upd.run(env) == 0);
  CHECK(upd.last()->rowCount() == 1);
  // Run again on the same row: it changes it again, and only it.
  CHECK(upd.run(env) == 0);
  CHECK(partsNow() == "1|10\n3|32\n4|40\n");
  CHECK(select->nextRow() == 0);  // id 4
  CHECK(select->nextRow() == 1);  // past the last row
  CHECK(upd.run(env) == -1);
  CHECK(lastError().rfind("(ER_CURSOR_BAD)", 0) == 0);
  CHECK(upd.last()->rowCount() <= 0);

  // A cursor of another table, an ordered one, one without the key.
  Batch otherTable("SELECT x FROM other;");
  CHECK(otherTable.run(env) == 0);
  env.addCursor(String("c1"), dynamic_cast<StSelect *>(otherTable.last())->cursor());
  CHECK(del.run(env) == -1);
  CHECK(lastError().rfind("(ER_CURSOR_BAD)", 0) == 0);
  Batch ordered("SELECT id FROM parts ORDER BY id;");
  CHECK(ordered.run(env) == 0);
  StSelect *o = dynamic_cast<StSelect *>(ordered.last());
  env.addCursor(String("c1"), o->cursor());
  CHECK(o->nextRow() == 0);
  CHECK(del.run(env) == -1);
  CHECK(lastError().rfind("(ER_CURSOR_BAD)", 0) == 0);
  Batch noKey("SELECT name FROM parts;");
  CHECK(noKey.run(env) == 0);
  StSelect *n = dynamic_cast<StSelect *>(noKey.last());
  env.addCursor(String("c1"), n->cursor());
  CHECK(n->nextRow() == 0);
  CHECK(del.run(env) == -1);
  CHECK(lastError().rfind("(ER_CURSOR_BAD)", 0) == 0);
  env.delCursor(String("c1"));
  CHECK(del.run(env) == -1);
  CHECK(lastError() == "(ER_CURSOR_NOTF): POSITIONED DELETE: the session has no cursor c1.");
  CHECK(partsNow() == "1|10\n3|32\n4|40\n");
  return 0;
}

TEST(EngineDml, PositionedStatementsChangeTheRecordTheNamedCursorStandsOn) {
  if (!TestEnv::available()) GTEST_SKIP() << "needs root and a private mount namespace";
  startTestProcess("engine_dml_e2e");
  TestEnv env;
  ASSERT_TRUE(env.ok());
  setenv("SERVERS", "dmlsv", 1);
  setenv("DATADIR", ZEL_SHARE_DIR, 1);
  MrqsrvProcess server(env, "dmlsv", env.ipcBase() + 1);
  ASSERT_TRUE(server.start());
  EXPECT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, positioned), 0);
  unsetenv("SERVERS");
}

}  // namespace
