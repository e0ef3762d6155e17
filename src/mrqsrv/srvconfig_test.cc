#include "mrqsrv/srvconfig.h"

#include <gtest/gtest.h>

#include "dbconn/configfile_testutil.h"

using cfgtest::ConfigDirTest;

class SrvConfigTest : public ConfigDirTest {};

TEST_F(SrvConfigTest, ReadsTheServersOwnKeysAndIgnoresOthers) {
  writeServer("alpha.sv",
              "ServerId\t\t12\nSchemas\tsales,stock\nDBase\t\t/var/lib/alpha\nLockWait\t\t7\n"
              "TransTimeout\t90\nPendLockNotifTime\t3\nLocksPerClient\t50\nMaxAttachsPerClient\t9\n"
              "CacheSize\t64\nRunLogFile\t/tmp/alpha.log\nMirroring\tyes\nSomethingNew\tx\n"
              "ReplyQueueBytes\t4096\nReplyWait\t2\nMapMegabytes\t8\n");
  SrvConfig c;
  ASSERT_TRUE(c.load("alpha")) << c.errorText();
  EXPECT_EQ(c.getServerId(), 12);
  EXPECT_EQ(c.getNSchs(), 2);
  EXPECT_EQ(c.dbase(), "/var/lib/alpha");
  EXPECT_EQ(c.lockWait(), 7);
  EXPECT_EQ(c.transTimeout(), 90);
  EXPECT_EQ(c.pendLockNotifTime(), 3);
  EXPECT_EQ(c.locksPerClient(), 50);
  EXPECT_EQ(c.maxAttachsPerClient(), 9);
  EXPECT_EQ(c.cacheSize(), 64);
  EXPECT_EQ(c.runLogFile(), "/tmp/alpha.log");
  EXPECT_EQ(c.replyQueueBytes(), 4096);
  EXPECT_EQ(c.replyWait(), 2);
  EXPECT_EQ(c.mapMegabytes(), 8);
}

TEST_F(SrvConfigTest, DefaultsAndARelativeDataDirectoryBelowTheRoot) {
  writeServer("beta.sv", "ServerId\t5\nDBase\tdata/beta\n");
  SrvConfig c;
  ASSERT_TRUE(c.load("beta")) << c.errorText();
  EXPECT_EQ(c.dbase(), dir + "/data/beta");
  EXPECT_EQ(c.lockWait(), SrvConfig::kDefaultLockWait);
  EXPECT_EQ(c.transTimeout(), SrvConfig::kDefaultTransTimeout);
  EXPECT_EQ(c.replyQueueBytes(), SrvConfig::kDefaultReplyQueueBytes);
  EXPECT_EQ(c.replyWait(), SrvConfig::kDefaultReplyWait);
  EXPECT_EQ(c.mapMegabytes(), SrvConfig::kDefaultMapMegabytes);
}

TEST_F(SrvConfigTest, RefusesWhatCannotRunAServer) {
  writeServer("nodbase.sv", "ServerId\t5\n");
  writeServer("zeroid.sv", "ServerId\t0\nDBase\t/x\n");
  writeServer("bigid.sv", "ServerId\t16777216\nDBase\t/x\n");
  writeServer("badnum.sv", "ServerId\t5\nDBase\t/x\nLockWait\tsoon\n");
  writeServer("negnum.sv", "ServerId\t5\nDBase\t/x\nLocksPerClient\t-4\n");
  writeServer("nowait.sv", "ServerId\t5\nDBase\t/x\nReplyWait\t0\n");
  writeServer("badbytes.sv", "ServerId\t5\nDBase\t/x\nReplyQueueBytes\tlots\n");
  writeServer("nomap.sv", "ServerId\t5\nDBase\t/x\nMapMegabytes\t0\n");
  writeServer("ok.sv", "ServerId\t5\nDBase\t/x\n");
  const char *names[] = {"nodbase", "zeroid",  "bigid", "badnum", "negnum",        "nowait", "badbytes",
                         "nomap",   "missing", "",      "../servers/ok", "o/k",    ".."};
  for (const char *n : names) {
    SrvConfig c;
    EXPECT_FALSE(c.load(n)) << n;
    EXPECT_FALSE(c.errorText().empty()) << n;
  }
  SrvConfig c;
  EXPECT_TRUE(c.load("ok")) << c.errorText();
}
