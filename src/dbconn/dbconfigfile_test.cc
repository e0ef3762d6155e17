/*
 * Exercises DbConfigFile on real files in the fixture's temporary servers directory, so lookups
 * and rewrites go through the file system. Lookup tests write server files, set SERVERS and then
 * search by schema or by name. Upkeep tests read one remote file directly, change its schema list,
 * and compare both the object's state and the bytes on disk. SERVERS is process-wide state that
 * the fixture unsets before each test, so a test that needs a list must set it before searching.
 */
#include "dbconn/dbconfigfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dbconn/configfile_testutil.h"

using namespace cfgtest;

namespace {

// Maps a null String to empty text, so a comparison through it cannot tell null from empty; tests
// that care check isNull() as well.
std::string text(const String &s) { return s.isNull() ? std::string() : std::string(toCharPtr(s)); }

TEST_F(ConfigDirTest, FindSearchesServersInOrder) {
  writeServer("one.sv", "ServerId\t1\nSchemas\tsales\n");
  writeServer("two.rsv", "Host\th2\nSchemas\tstock:7,sales\n");
  setenv("SERVERS", "one;two", 1);
  const struct {
    const char *schema;
    char type;
    const char *server;  // null: not found
  } cases[] = {
      {"stock", 0, "two"},     // only the second serves it
      {"sales", 0, "one"},     // the first that does
      {"sales", 'r', "two"},   // of the type asked for
      {"stock", 'i', nullptr},
      {"nosuch", 0, nullptr},
      {nullptr, 0, "one"},     // a null schema: the first server
      {nullptr, 'r', nullptr}, // ... and only the first
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.schema ? c.schema : "(null)") + " " + c.type);
    DbConfigFile cf;
    EXPECT_EQ(cf.find(c.schema, c.type), c.server != nullptr);
    EXPECT_EQ(text(cf.getServerName()), c.server ? c.server : "");
    if (c.server == nullptr) {
      EXPECT_TRUE(cf.getFileName().isNull());
    }
  }
  // The search reads one.sv first and rejects it, so the host must come from the file read last.
  DbConfigFile cf;
  ASSERT_TRUE(cf.find("stock", 0));
  EXPECT_EQ(text(cf.getHost()), "h2");  // the server's whole configuration is left
}

TEST_F(ConfigDirTest, AccessibleServers) {
  const struct {
    const char *servers;  // null: unset
    const char *names;
  } cases[] = {
      {"one;two", "one\ttwo"}, {"one", "one"}, {"one;two;", "one\ttwo"},
      {"one;;two", "one"},  // the first empty field ends the list, as for every search
      {"", ""},             {nullptr, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.servers ? c.servers : "(unset)");
    if (c.servers) {
      setenv("SERVERS", c.servers, 1);
    } else {
      unsetenv("SERVERS");
    }
    String names = DbConfigFile::accessiblesServers();
    EXPECT_EQ(text(names), c.names);
    // text() gives the same result for null and empty, so the promised null needs its own check.
    if (*c.names == '\0') {
      EXPECT_TRUE(names.isNull());
    }
  }
}

TEST_F(ConfigDirTest, FindServerAndGetServer) {
  writeServer("one.sv", "ServerId\t1\n");
  writeServer("two.sv", "ServerId\t2\n");
  writeServer("other.sv", "ServerId\t9\n");
  setenv("SERVERS", "one;two", 1);
  DbConfigFile cf;
  ASSERT_TRUE(cf.findServer("two", true, 'i'));
  EXPECT_EQ(cf.getServerId(), 2);
  ASSERT_TRUE(cf.findServer(String(), true, 0));
  EXPECT_EQ(cf.getServerId(), 1);
  ASSERT_TRUE(cf.findServer("other", false, 'i'));  // not listed: any server
  EXPECT_EQ(cf.getServerId(), 9);
  // The object still holds "other" from the call before; a null name that is not looked up in the
  // list must clear it.
  EXPECT_FALSE(cf.findServer(String(), false, 'i'));
  EXPECT_TRUE(cf.getFileName().isNull());
  // The server is listed but has no .rsv file: that is a plain false, not a fatal error.
  EXPECT_FALSE(cf.findServer("two", true, 'r'));
  ASSERT_TRUE(cf.getServer("other"));
  EXPECT_EQ(cf.getServerId(), 9);
  // The path would lead to the existing one.sv, so the refusal comes from the form of the name.
  EXPECT_FALSE(cf.getServer("../servers/one"));
}

TEST_F(ConfigDirTest, FindServerOutsideServersIsFatal) {
  // The file exists, so only the missing entry in SERVERS can cause the fatal error.
  writeServer("other.sv", "ServerId\t9\n");
  setenv("SERVERS", "one;two", 1);
  // The statement runs in a child process, which takes the fatal exit while the test goes on.
  EXPECT_EXIT(
      {
        DbConfigFile cf;
        cf.findServer("other", true, 0);
      },
      abnormalExit, "The server other is not listed in SERVERS");
  unsetenv("SERVERS");
  EXPECT_EXIT(
      {
        DbConfigFile cf;
        cf.findServer(String(), true, 0);
      },
      abnormalExit, "No server is listed in SERVERS");
}

TEST_F(ConfigDirTest, AddSchemaAppendsAndRewrites) {
  writeServer("r.rsv", "Host\th\nSchemas\tsales:3\n");
  DbConfigFile cf;
  ASSERT_TRUE(cf.read("r", 'r'));
  EXPECT_TRUE(cf.addSchema("sales"));  // "sales:3" is not the bare name
  EXPECT_EQ(cf.getNSchs(), 2);
  EXPECT_FALSE(cf.isDirty());
  EXPECT_EQ(readFile(servers + "/r.rsv"), "Host\t\th\nSchemas\t\tsales:3,sales\n");
  EXPECT_TRUE(cf.addSchema("sales"));  // present: nothing changes
  EXPECT_EQ(cf.getNSchs(), 2);
  // Removal ignores the suffix after the colon, unlike the whole-entry comparison in addSchema, so
  // "sales:3" and "sales" both go.
  EXPECT_TRUE(cf.delSchema("sales"));  // removes both
  EXPECT_EQ(cf.getNSchs(), 0);
  EXPECT_EQ(readFile(servers + "/r.rsv"), "Host\t\th\nSchemas\t\t\n");
  // Nothing matches any more, so the result is false without a rewrite.
  EXPECT_FALSE(cf.delSchema("sales"));
  EXPECT_TRUE(cf.addSchema("first"));
  EXPECT_EQ(text(cf.getSchemas()), "first");

  DbConfigFile again;
  ASSERT_TRUE(again.read("r", 'r'));
  EXPECT_EQ(again.getNSchs(), 1);
  EXPECT_TRUE(again.findSchema("first"));
}

TEST_F(ConfigDirTest, AddSchemaRefusesTextsThatBreakTheFile) {
  writeServer("r.rsv", "Host\th\nSchemas\ta\n");
  const std::string before = readFile(servers + "/r.rsv");
  DbConfigFile cf;
  ASSERT_TRUE(cf.read("r", 'r'));
  for (const char *bad : {"", "x,y", "x\ny", "x\tobjectrepository\t/etc", "x\ry"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(cf.addSchema(bad));
  }
  EXPECT_EQ(cf.getNSchs(), 1);
  EXPECT_EQ(readFile(servers + "/r.rsv"), before);
}

// The rewrite puts the host and schema lines first, with its own key spelling and two tabs, then
// the remaining lines in their old order, comments and blank lines included.
TEST_F(ConfigDirTest, RewriteIsAtomicAndKeepsForeignLines) {
  writeServer("r.rsv",
              "# remote server of the sales office\n"
              "host\t\tsales-db\n"
              "ServerId\t3\n"
              "\n"
              "Namespaces\tnsa\n"
              "LockWait\t\t30\n"
              "ObjectRepository\t/srv/obj\n");
  chmod((servers + "/r.rsv").c_str(), 0600);
  DbConfigFile cf;
  ASSERT_TRUE(cf.read("r", 'r'));
  ASSERT_TRUE(cf.addSchema("nsb"));
  EXPECT_EQ(readFile(servers + "/r.rsv"),
            "Host\t\tsales-db\n"
            "Namespaces\t\tnsa,nsb\n"
            "# remote server of the sales office\n"
            "ServerId\t3\n"
            "\n"
            "LockWait\t\t30\n"
            "ObjectRepository\t/srv/obj\n");
  struct stat st;
  ASSERT_EQ(stat((servers + "/r.rsv").c_str(), &st), 0);
  // The file had mode 0600 before; the rewrite sets 0644 rather than keeping the old mode.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(serverFiles(), std::vector<std::string>{"r.rsv"});  // no temporary file left

  DbConfigFile again;
  ASSERT_TRUE(again.read("r", 'r'));
  // The list was read from a Namespaces line and must be written back under that key, or this flag
  // would be lost.
  EXPECT_TRUE(again.isNameSpace());
  EXPECT_EQ(again.getNSchs(), 2);
}

TEST_F(ConfigDirTest, FailedRewriteKeepsOldFileAndReports) {
  writeServer("r.rsv", "Host\th\nSchemas\ta\n");
  const std::string before = readFile(servers + "/r.rsv");
  DbConfigFile cf;
  ASSERT_TRUE(cf.read("r", 'r'));
  // The directory moves away and a regular file takes its path: no file can
  // be created there, not even by root.
  const std::string moved = dir + "/moved";
  std::filesystem::rename(servers, moved);
  writeFile(servers, "not a directory");
  WarningRecorder warnings;
  EXPECT_FALSE(cf.addSchema("b"));
  EXPECT_TRUE(cf.isDirty());  // still to be written
  ASSERT_EQ(warnings.texts().size(), 1u);
  EXPECT_NE(warnings.texts()[0].find("r.rsv: cannot be rewritten"), std::string::npos) << warnings.texts()[0];
  EXPECT_EQ(readFile(moved + "/r.rsv"), before);
  // The removal fails on disk but still takes effect in memory: the list went from "a" to "a,b"
  // and is now "b", which is what the later store() writes.
  EXPECT_FALSE(cf.delSchema("a"));
  EXPECT_EQ(readFile(moved + "/r.rsv"), before);

  // The regular file must go first, because a directory cannot be renamed onto it.
  std::filesystem::remove(servers);
  std::filesystem::rename(moved, servers);
  EXPECT_TRUE(cf.store());  // once the directory is back, the pending change lands
  EXPECT_EQ(readFile(servers + "/r.rsv"), "Host\t\th\nSchemas\t\tb\n");
}

TEST_F(ConfigDirTest, SchemaUpkeepIsForRemoteFilesOnly) {
  writeServer("l.sv", "ServerId\t1\nSchemas\ta\n");
  DbConfigFile cf;
  ASSERT_TRUE(cf.read("l", 'i'));
  // The pattern is matched against the assertion's text, so it must follow the wording in
  // addSchema and delSchema. Reading with 'i' is what makes the type check fail.
  EXPECT_DEATH(cf.addSchema("b"), "ty == 'r'");
  EXPECT_DEATH(cf.delSchema("a"), "ty == 'r'");
}

}  // namespace
