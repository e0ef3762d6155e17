// The server with the client library's own IPC transport: what a process of
// the system sees when it talks to its local database server.
#include <gtest/gtest.h>

#include "dbconn/clientmonitor.h"
#include "dbconn/dbconnection.h"
#include "dbconn/ipcconnection.h"
#include "except/exception.h"
#include "mrqsrv/mrqsrv_testutil.h"
#include "testenv/startup.h"

using namespace mrqsrv_test;

namespace {

// Runs the tests against a real server process, reached through the client library's connection
// classes.
class IpcClientTest : public ServerProcessTest {
 protected:
  void SetUp() override {
    startTestProcess("mrqsrv_core_test");
    ServerProcessTest::SetUp();
  }
  // A failed expectation here does not stop the test, so callers assert the result before using
  // it, and dispose of the connection themselves.
  DbConnection *open() {
    DbConnection *c = DbConnection::findIpc(serverId, "t", true, false, 0);
    EXPECT_NE(c, nullptr);
    return c;
  }
};

}  // namespace

TEST_F(IpcClientTest, ConnectsAndRunsATransaction) {
  ASSERT_GT(startServer(), 0);
  DbConnection *c = open();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->status(), 0);
  auto *ipc = dynamic_cast<IpcConnection *>(c);
  ASSERT_NE(ipc, nullptr);
  EXPECT_GE(ipc->getClientId(), 1);
  // The server reads a type whose value less one has kConnectTypeBit (0x40000000) as a connect, so
  // a client id must stay below that bit.
  EXPECT_LE(ipc->getClientId(), 0x3FFFFFFF);

  ASSERT_TRUE(c->begTrans());
  EXPECT_TRUE(c->inTransaction());
  EXPECT_FALSE(c->transTimeStamp().isNull());
  EXPECT_TRUE(DbConnection::transOk());
  EXPECT_TRUE(DbConnection::endTransaction(true));
  EXPECT_FALSE(c->inTransaction());

  ASSERT_TRUE(DbConnection::optimisticTransaction());
  EXPECT_TRUE(DbConnection::endTransaction(false));
  EXPECT_GE(ClientMonitor::nMethods(c), 5) << "connect, two begins, GetInfo 8, two ends and this request";
  DbConnection::dispose(c);
}

TEST_F(IpcClientTest, ALongRequestAndAFailedVoidRequestInATransaction) {
  ASSERT_GT(startServer(), 0);
  DbConnection *c = open();
  ASSERT_NE(c, nullptr);
  // GetInfo 16 followed by 599 words it does not read: three buffers.
  c->begin(SV_SERVER_OBJECT, SvMessage::GetInfo);
  *c << int32_t{16};
  // With the 16 this makes 600 data words; at 253 per buffer they split into 253, 253 and 94.
  for (int i = 1; i < 600; ++i) *c << int32_t{i};
  EXPECT_EQ(c->execute(), 0);
  EXPECT_EQ(Exception::last().code(), 0);

  ASSERT_TRUE(c->begTrans());
  c->begin(7, SvMessage::PutRecord);  // no object 7: it fails, unanswered
  *c << int32_t{1};
  EXPECT_EQ(c->execute(), -1) << "batched";
  // The batched request could not report its failure through execute, so it first shows here.
  EXPECT_FALSE(DbConnection::transOk());
  EXPECT_FALSE(DbConnection::endTransaction(true)) << "the commit is refused";
  EXPECT_EQ(Exception::last().code(), 17);
  // A refused commit still ends the transaction on the client's side.
  EXPECT_FALSE(c->inTransaction());
  DbConnection::dispose(c);
}

TEST_F(IpcClientTest, StopsForItsOwner) {
  pid_t p = startServer();
  ASSERT_GT(p, 0);
  DbConnection *c = open();
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->stopSv());
  EXPECT_TRUE(c->waitForServerHalt());
  // The halt seen by the client is not enough: the exit status tells whether the process ended
  // normally, and WEXITSTATUS has meaning only once WIFEXITED holds.
  int status = awaitExit(p);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  DbConnection::dispose(c);
}
