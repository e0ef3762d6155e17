// GRANT and REVOKE against the library's scripted server: "*" reaches
// every slot that holds a table of its own (a dropped table's free slot
// skipped), WITH GRANT OPTION adds the grant rights, REVOKE takes the right
// with the right to grant it, the schema lock is freed and the lists are
// sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dbm/dbm_testutil.h"
#include "engine/environ.h"
#include "engine/errmsg.h"
#include "engine/list.h"
#include "engine/parser.h"
#include "engine/statement.h"

namespace {

using dbm_test::DbmPeerTest;
using dbm_test::Req;
using dbm_test::txt;

FakeWords stamp() { return {500, 1 << 16 | 7}; }

bool contains(const FakeWords &words, const FakeWords &part) {
  return std::search(words.begin(), words.end(), part.begin(), part.end()) != words.end();
}

class GrantTest : public DbmPeerTest {
 protected:
  void SetUp() override {
    DbmPeerTest::SetUp();
    if (IsSkipped()) return;
    setenv("DATADIR", ZEL_SHARE_DIR, 1);
    currentErrorSlot().clear();
    schema = openSales("orders:10\titems:11\textra:12", 3);
    // items is dropped: its slot is free, extra lies after it.
    s_schema *sp = _GetSchPtr(schema);
    _FreeTable(sp->t[2].table);
    _FreeTbSlot(sp, 2);
  }
  // Runs one GRANT or REVOKE text in its phase; its result.
  int run(const char *text) {
    Parser parser{String(text)};
    Node *statements = parser.parse();
    if (statements == nullptr) return -2;
    Statement *st = static_cast<Statement *>(statements->car.listval->car.statement);
    const int rc = st->run(st->actsIn(), session);
    list_free(statements);
    return rc;
  }
  // The replies of a first change over orders and extra: the lock, both
  // attaches, the list's transaction and its sending, the flush.
  void scriptFirstChange() {
    reply(0);
    reply(0x301, dbm_test::attachBody(10, {dbm_test::fieldWords("n", 10, 9)}, {}));
    reply(0x303, dbm_test::attachBody(12, {dbm_test::fieldWords("n", 10, 9)}, {}));
    scriptSend();
  }
  void scriptSend() {
    reply(0, stamp());
    reply(0);
    reply(0);
    reply(0);
  }
  uint16_t everybody(int32_t slot) { return _GetTabPtr(schema | slot << 8)->privg.front().bits(); }

  int32_t schema = -1;
  Environ session;
};

TEST_F(GrantTest, StarReachesEveryTableOfItsOwnAndTheGrantOptionAddsTheGrantRights) {
  scriptFirstChange();
  EXPECT_EQ(run("GRANT SELECT ON sales::* TO PUBLIC WITH GRANT OPTION;"), 0) << toCharPtr(currentErrorSlot().error);
  EXPECT_EQ(everybody(1), 8 | 8 << 6);
  EXPECT_EQ(everybody(3), 8 | 8 << 6);
  const std::vector<Req> sent = takeRequests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front().op, SvMessage::Lock);
  auto setPrivg = std::find_if(sent.begin(), sent.end(), [](const Req &r) { return r.op == SvMessage::SetPrivg; });
  ASSERT_NE(setPrivg, sent.end());
  EXPECT_TRUE(contains(setPrivg->data, txt("orders")));
  EXPECT_TRUE(contains(setPrivg->data, txt("extra")));
  EXPECT_FALSE(contains(setPrivg->data, txt("items")));
  EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const Req &r) { return r.op == SvMessage::Free; }));

  // A revocation takes the right and the right to grant it.
  reply(0);
  scriptSend();
  EXPECT_EQ(run("REVOKE SELECT ON sales::orders FROM PUBLIC;"), 0) << toCharPtr(currentErrorSlot().error);
  EXPECT_EQ(everybody(1), 0);
  EXPECT_EQ(everybody(3), 8 | 8 << 6);
  takeRequests();
}

TEST_F(GrantTest, ARefusedFlushFailsTheStatementAndTheLockIsFreed) {
  reply(0);
  reply(0x301, dbm_test::attachBody(10, {dbm_test::fieldWords("n", 10, 9)}, {}));
  reply(0x303, dbm_test::attachBody(12, {dbm_test::fieldWords("n", 10, 9)}, {}));
  reply(0, stamp());
  reply(-1, txt("no"), 35);  // SetPrivg refused
  reply(0);
  reply(0);
  EXPECT_EQ(run("GRANT INSERT ON sales::* TO PUBLIC;"), -1);
  EXPECT_EQ(std::string(toCharPtr(currentErrorSlot().error)).rfind("(ER_PRIV_REFUSED): ", 0), 0u)
      << toCharPtr(currentErrorSlot().error);
  const std::vector<Req> sent = takeRequests();
  EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const Req &r) { return r.op == SvMessage::Free; }));
}

TEST_F(GrantTest, ASchemaLevelBelowUseFailsBeforeAnythingIsSent) {
  // REVOKE USE itself, and a revocation for a user without an entry while
  // everybody's level is below USE (a new entry would start there).
  for (const char *text : {"REVOKE USE ON SCHEMA sales FROM PUBLIC;", "REVOKE MANIP ON SCHEMA sales FROM zeltest;"}) {
    currentErrorSlot().clear();
    EXPECT_EQ(run(text), -1) << text;
    EXPECT_EQ(std::string(toCharPtr(currentErrorSlot().error)).rfind("(ER_REVOKE_USE): ", 0), 0u) << text;
    EXPECT_TRUE(takeRequests().empty()) << text;
  }
}

}  // namespace
