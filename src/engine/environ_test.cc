// The session's transactions against the library's scripted server: a
// commit that the server refuses fails COMMIT WORK's path with the
// server's reason, and the transaction is over.
#include "engine/environ.h"

#include <gtest/gtest.h>

#include <string>

#include "dbm/dbm_testutil.h"
#include "engine/errmsg.h"

namespace {

using dbm_test::DbmPeerTest;
using dbm_test::txt;

FakeWords stamp() { return {500, 1 << 16 | 7}; }

class EnvironTransTest : public DbmPeerTest {
 protected:
  void SetUp() override {
    DbmPeerTest::SetUp();
    setenv("DATADIR", ZEL_SHARE_DIR, 1);
    currentErrorSlot().clear();
  }
};

TEST_F(EnvironTransTest, ARefusedCommitFailsAndEndsTheUserTransaction) {
  const int32_t h = openSales("", 0);
  ASSERT_GE(h, 0);
  Environ session;
  ASSERT_TRUE(session.beginTrans(true));
  EXPECT_TRUE(Environ::inTrans());
  EXPECT_FALSE(session.beginTrans(true));  // BEGIN WORK twice
  // A definition inside it: the transaction's begin and the table go out.
  const int32_t t = CreateTable(h, "tx", nullptr, 0, 0, 1);
  reply(0, stamp());
  reply(0x301, {47});
  EXPECT_EQ(AddTabField(t, "a", nullptr, 0, 1, 0, 4, 0, 0, nullptr, nullptr), t | 1);
  // A statement's own transaction inside the user's leaves it open.
  EXPECT_TRUE(session.commitTrans(false));
  EXPECT_TRUE(Environ::inTrans());
  reply(-1, txt("too many"), 35);
  EXPECT_FALSE(session.commitTrans(true));
  EXPECT_FALSE(Environ::inTrans());
  const std::string text = toCharPtr(currentErrorSlot().error);
  EXPECT_EQ(text.rfind("(ER_COMMIT): The transaction could not be committed: ", 0), 0u) << text;
  EXPECT_NE(text.find("too many"), std::string::npos) << text;
  EXPECT_FALSE(session.commitTrans(true));  // nothing left to commit
  takeRequests();
}

TEST_F(EnvironTransTest, ARollbackInsideTheUserTransactionEndsIt) {
  ASSERT_GE(openSales("", 0), 0);
  Environ session;
  EXPECT_FALSE(session.rollbackTrans(true));  // ROLLBACK WORK without one
  ASSERT_TRUE(session.beginTrans(true));
  EXPECT_TRUE(session.rollbackTrans(false));
  EXPECT_FALSE(Environ::inTrans());
  takeRequests();
}

}  // namespace
