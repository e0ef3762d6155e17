/*
 * Exercises the server's configuration reader against real files: the fixture writes a ".sv" file,
 * SrvConfig loads it by its name without the suffix, and the getters or the error text are
 * checked. The cases cover explicit values, defaults, refusals, and a schema list too long for its
 * line. The last case also uses ConfigFile, the plain reader, to show that storeSchemas leaves a
 * file it can read again.
 */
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
              "ReplyQueueBytes\t4096\nReplyWait\t2\nMapMegabytes\t8\nReadAhead\t0\n");
  SrvConfig c;
  ASSERT_TRUE(c.load("alpha")) << c.errorText();
  EXPECT_EQ(c.getServerId(), 12);
  // The list is counted by its commas: "sales,stock" gives 2.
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
  EXPECT_FALSE(c.readAhead()) << "read ahead is on by default: the key turns it off";
}

TEST_F(SrvConfigTest, DefaultsAndARelativeDataDirectoryBelowTheRoot) {
  writeServer("beta.sv", "ServerId\t5\nDBase\tdata/beta\n");
  SrvConfig c;
  ASSERT_TRUE(c.load("beta")) << c.errorText();
  // A relative DBase is resolved against the fixture's root directory, not against the directory
  // that holds the server files.
  EXPECT_EQ(c.dbase(), dir + "/data/beta");
  EXPECT_EQ(c.lockWait(), SrvConfig::kDefaultLockWait);
  EXPECT_EQ(c.transTimeout(), SrvConfig::kDefaultTransTimeout);
  EXPECT_EQ(c.replyQueueBytes(), SrvConfig::kDefaultReplyQueueBytes);
  EXPECT_EQ(c.replyWait(), SrvConfig::kDefaultReplyWait);
  EXPECT_EQ(c.mapMegabytes(), SrvConfig::kDefaultMapMegabytes);
  EXPECT_TRUE(c.readAhead());
}

TEST_F(SrvConfigTest, RefusesWhatCannotRunAServer) {
  writeServer("nodbase.sv", "ServerId\t5\n");
  writeServer("zeroid.sv", "ServerId\t0\nDBase\t/x\n");
  // 16777216 is 2^24, the first value that does not fit in 24 bits.
  writeServer("bigid.sv", "ServerId\t16777216\nDBase\t/x\n");
  writeServer("badnum.sv", "ServerId\t5\nDBase\t/x\nLockWait\tsoon\n");
  writeServer("negnum.sv", "ServerId\t5\nDBase\t/x\nLocksPerClient\t-4\n");
  // Zero is refused here and for MapMegabytes below, though it is a valid value for ReadAhead.
  writeServer("nowait.sv", "ServerId\t5\nDBase\t/x\nReplyWait\t0\n");
  writeServer("badbytes.sv", "ServerId\t5\nDBase\t/x\nReplyQueueBytes\tlots\n");
  writeServer("nomap.sv", "ServerId\t5\nDBase\t/x\nMapMegabytes\t0\n");
  // The control case: the same two lines as in most files above without their bad third line, so
  // each of those refusals comes from that line alone.
  writeServer("ok.sv", "ServerId\t5\nDBase\t/x\n");
  // "../servers/ok" leads to the valid ok.sv, so its refusal has to come from the form of the
  // name, not from a file that cannot be found.
  const char *names[] = {"nodbase", "zeroid",  "bigid", "badnum", "negnum",        "nowait", "badbytes",
                         "nomap",   "missing", "",      "../servers/ok", "o/k",    ".."};
  for (const char *n : names) {
    // A fresh object for each name keeps an earlier error text from satisfying the check below.
    SrvConfig c;
    EXPECT_FALSE(c.load(n)) << n;
    EXPECT_FALSE(c.errorText().empty()) << n;
  }
  SrvConfig c;
  EXPECT_TRUE(c.load("ok")) << c.errorText();
}

// A list longer than a line (written before the list had its bound) is
// dropped by the server's reader alone, with a warning, and written anew
// from the catalog: the file then reads back for every reader. A list the
// catalog holds beyond the bound is cut to what a line holds.
TEST_F(SrvConfigTest, AListTooLongForALineIsWrittenAnew) {
  std::string names;
  // Stops once the names alone exceed MAX_LINE, so the line is too long even before its key and
  // tabs are counted.
  for (int i = 0; names.size() <= static_cast<size_t>(ConfigFile::MAX_LINE); ++i)
    names += (i > 0 ? "," : "") + std::string("s") + std::to_string(100000000 + i);
  writeServer("long.sv", "ServerId\t\t9\n# kept\nSchemas\t\t" + names + "\nDBase\t\t/x\nLockWait\t\t4\n");
  ConfigFile plain;
  EXPECT_FALSE(plain.read("long", 'i')) << "every other reader refuses the file whole";

  cfgtest::WarningRecorder warnings;
  SrvConfig c;
  ASSERT_TRUE(c.load("long")) << c.errorText();
  EXPECT_EQ(c.getNSchs(), 0);
  EXPECT_EQ(c.lockWait(), 4) << "the lines after the list are read";
  ASSERT_EQ(warnings.texts().size(), 1u);
  EXPECT_NE(warnings.texts()[0].find("line 3"), std::string::npos) << warnings.texts()[0];

  ASSERT_TRUE(c.storeSchemas({"alpha", "beta"}));
  ConfigFile back;
  ASSERT_TRUE(back.read("long", 'i'));
  EXPECT_EQ(std::string(toCharPtr(back.getSchemas())), "alpha,beta");
  // Only the list may change: the comment and the LockWait line, with both its tabs, must survive
  // the rewrite.
  EXPECT_NE(cfgtest::readFile(servers + "/long.sv").find("# kept\n"), std::string::npos);
  EXPECT_NE(cfgtest::readFile(servers + "/long.sv").find("LockWait\t\t4\n"), std::string::npos);

  // More names than a line holds: the file keeps those that fit.
  std::vector<std::string> many;
  for (int i = 0; i < 6000; ++i) many.push_back("t" + std::to_string(100000000 + i));
  ASSERT_TRUE(c.storeSchemas(many));
  ASSERT_TRUE(back.read("long", 'i'));
  EXPECT_LE(back.getSchemas().length(), ConfigFile::MAX_SCHEMA_LIST);
  // Each name has 10 characters, so n names with their commas take 11n - 1, and the most that fit
  // is (bound + 1) / 11. With a bound of 100 that is 9 names in 98 characters; a tenth would need
  // 109. The 6000 names would take 65999.
  EXPECT_EQ(back.getNSchs(), (ConfigFile::MAX_SCHEMA_LIST + 1) / 11);
  EXPECT_EQ(std::string(toCharPtr(back.getSchName(0))), many[0]);
}
