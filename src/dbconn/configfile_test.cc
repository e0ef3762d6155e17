/*
 * Drives ConfigFile through real files: each fixture test writes a ".sv" or ".rsv" body with
 * writeServer, reads it back by server name and checks the getters, the warnings or the rewritten
 * bytes. Refusals must also leave the object clear, so those tests look at a field that an earlier
 * line had set. Fatal errors end the process and are therefore run inside EXPECT_EXIT. The keyword
 * table is tested without a file, through the static keyToken.
 */
#include "dbconn/configfile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dbconn/configfile_testutil.h"
#include "dbconn/dbconfigfile.h"

using namespace cfgtest;

namespace {

// Null and empty both come out as "", and the text ends at the first NUL byte. Tests that care
// about the difference ask isNull() or length() on the String itself.
std::string text(const String &s) { return s.isNull() ? std::string() : std::string(toCharPtr(s)); }

// Records what the server-side hook receives.
class RecordingConfig : public ConfigFile {
 public:
  // One "token|key|value|line" entry per hook call, in file order.
  std::vector<std::string> seen;

 protected:
  // The key arrives trimmed but in the file's own letter case, because keyToken lowers only its
  // own copy. A null value shows as nothing between the bars.
  void resolveOthers(Token token, const String &key, const String &value, int32_t line) override {
    seen.push_back(std::to_string(token) + "|" + text(key) + "|" + text(value) + "|" + std::to_string(line));
  }
};

TEST_F(ConfigDirTest, ReadsServerIdAndSchemasOfEitherType) {
  writeServer("loc.sv", "ServerId\t\t12\nSchemas\tsales,stock\n");
  writeServer("rem.rsv", "ServerId\t\t12\nSchemas\tsales,stock\n");
  const struct {
    const char *name;
    char asked;
    char type;
    const char *file;
  } cases[] = {
      {"loc", 'i', 'i', "loc.sv"},
      {"loc", 0, 'i', "loc.sv"},
      {"rem", 'r', 'r', "rem.rsv"},
      {"rem", 0, 'r', "rem.rsv"},  // no ".sv": the ".rsv" file
  };
  // Type 0 tries ".sv" first and falls back to ".rsv"; getType() must then report the file that
  // was really read, not the 0 that was asked for.
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.asked);
    ConfigFile cf;
    ASSERT_TRUE(cf.read(c.name, c.asked));
    EXPECT_TRUE(cf);
    EXPECT_EQ(text(cf.getFileName()), servers + "/" + c.file);
    EXPECT_EQ(text(cf.getServerName()), c.name);
    EXPECT_EQ(cf.getType(), c.type);
    EXPECT_EQ(cf.getServerId(), 12);
    EXPECT_EQ(cf.getNSchs(), 2);
    EXPECT_EQ(text(cf.getSchemas()), "sales,stock");
    EXPECT_EQ(text(cf.getSchName(1)), "stock");
    EXPECT_FALSE(cf.isNameSpace());
    EXPECT_FALSE(cf.isDirty());
  }
  ConfigFile cf;
  EXPECT_FALSE(cf.read("loc", 'r'));  // the type asked for decides the file
  EXPECT_FALSE(cf.read("rem", 'i'));
}

TEST_F(ConfigDirTest, MissingOrRefusedNameReadsNothing) {
  // A file beside the servers directory that a path escape would reach.
  writeFile(dir + "/outside.sv", "ServerId\t1\n");
  writeServer("a.b.sv", "ServerId\t1\n");
  // "nosuch" passes the name check and fails at both opens; the names with a slash or ".." are
  // refused before a path is built. "a..b" is refused too, since ".." counts anywhere in the name.
  for (const char *name : {"", "nosuch", "../outside", "..", "sub/x", "a..b"}) {
    SCOPED_TRACE(name);
    ConfigFile cf;
    EXPECT_FALSE(cf.read(name, 0));
    EXPECT_FALSE(cf);
    EXPECT_TRUE(!cf);
    EXPECT_TRUE(cf.getFileName().isNull());
    EXPECT_EQ(cf.getServerId(), -1);
    EXPECT_EQ(cf.getType(), 0);
  }
  ConfigFile cf;
  ASSERT_TRUE(cf.read("a.b", 'i'));  // a single dot is a plain name
  EXPECT_EQ(text(cf.getServerName()), "a");  // up to the first dot
}

// Every case is read as ".rsv", because parseLine keeps Host only for type 'r'. A server id of -1
// is the value clear() sets, so it means that the line set none.
TEST_F(ConfigDirTest, LineSyntax) {
  const struct {
    const char *line;
    int32_t serverId;
    const char *host;
    const char *schemas;
    int32_t nschs;
  } cases[] = {
      {"SERVERID\t7", 7, nullptr, nullptr, 0},            // keys compare in lower case
      {"  sErVeRiD  \t\t 7 ", 7, nullptr, nullptr, 0},    // both sides trimmed
      {"host\tfirst\tsecond", -1, "second", nullptr, 0},  // the value follows the last tab
      {"Host", -1, nullptr, nullptr, 0},                  // no tab: null value
      {"Schemas\t", -1, nullptr, nullptr, 0},             // a null list has no entry
      {"Schemas\t a, b ,c", -1, nullptr, "a, b ,c", 3},   // commas + 1
      {"# ServerId\t5", -1, nullptr, nullptr, 0},         // comment
      {"", -1, nullptr, nullptr, 0},
      {"cachesize\t99", -1, nullptr, nullptr, 0},         // the server's own key
      {"nosuchkey\t99", -1, nullptr, nullptr, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    writeServer("s.rsv", std::string(c.line) + "\n");
    ConfigFile cf;
    ASSERT_TRUE(cf.read("s", 'r'));
    EXPECT_EQ(cf.getServerId(), c.serverId);
    EXPECT_EQ(text(cf.getHost()), c.host ? c.host : "");
    EXPECT_EQ(text(cf.getSchemas()), c.schemas ? c.schemas : "");
    EXPECT_EQ(cf.getNSchs(), c.nschs);
  }
}

TEST_F(ConfigDirTest, NulBytesInALineStayInsideIt) {
  // The length 38 (11 + 14 + 13 bytes for the three lines) is needed: without it std::string would
  // stop at the first NUL.
  writeServer("s.rsv", std::string("Host\t\tdb\0x\nLock\0Wait\t\t30\nSchemas\ta\0\tb\n", 38));
  ConfigFile cf;
  ASSERT_TRUE(cf.read("s", 'r'));
  // "db", the NUL and "x" make four characters, so the value is measured by the line's length and
  // not by strlen.
  EXPECT_EQ(cf.getHost().length(), 4);
  EXPECT_EQ(text(cf.getSchemas()), "b");  // the last tab lies after the NUL
}

// Both files have the same body. Host is dropped for type 'i', while the object repository is read
// whatever the type.
TEST_F(ConfigDirTest, HostOnlyFromRemoteFile) {
  writeServer("s.sv", "Host\tdbhost\nObjectRepository\t/srv/objects\n");
  writeServer("s.rsv", "Host\tdbhost\nObjectRepository\t/srv/objects\n");
  ConfigFile local;
  ASSERT_TRUE(local.read("s", 'i'));
  EXPECT_TRUE(local.getHost().isNull());
  EXPECT_EQ(text(local.objectRepository()), "/srv/objects");
  ConfigFile remote;
  ASSERT_TRUE(remote.read("s", 'r'));
  EXPECT_EQ(text(remote.getHost()), "dbhost");
}

TEST_F(ConfigDirTest, NamespacesMarkANameSpace) {
  writeServer("ns.rsv", "Host\th\nNamespaces\tone:1,two\n");
  ConfigFile cf;
  ASSERT_TRUE(cf.read("ns", 'r'));
  EXPECT_TRUE(cf.isNameSpace());
  EXPECT_EQ(cf.getNSchs(), 2);
  EXPECT_EQ(text(cf.getSchName(0)), "one");
  EXPECT_TRUE(cf.findSchema("one"));
  EXPECT_FALSE(cf.findSchema("one:1"));
  // findSchema compares lengths before bytes, so a mere prefix of "one" does not match.
  EXPECT_FALSE(cf.findSchema("on"));
}

TEST_F(ConfigDirTest, SecondListIsRefusedWithWarning) {
  for (const char *body : {"Schemas\ta\nSchemas\tb\n", "Schemas\t\nNamespaces\tb\n", "Namespaces\ta\nschemas\tb\n"}) {
    SCOPED_TRACE(body);
    writeServer("dup.sv", std::string("ServerId\t3\n") + body);
    WarningRecorder warnings;
    ConfigFile cf;
    EXPECT_FALSE(cf.read("dup", 'i'));
    EXPECT_TRUE(cf.getFileName().isNull());
    EXPECT_EQ(cf.getServerId(), -1);  // nothing half-read stays behind
    ASSERT_EQ(warnings.texts().size(), 1u);
    EXPECT_NE(warnings.texts()[0].find(servers + "/dup.sv: line 3"), std::string::npos) << warnings.texts()[0];
  }
}

TEST_F(ConfigDirTest, LongLineIsRefusedWhole) {
  // "Host" and its tab take five characters, so this line is exactly MAX_LINE long, the longest
  // that readLine accepts.
  const std::string longest = "Host\t" + std::string(ConfigFile::MAX_LINE - 5, 'h');
  writeServer("ok.rsv", longest + "\nSchemas\ta\n");
  ConfigFile ok;
  ASSERT_TRUE(ok.read("ok", 'r'));
  EXPECT_EQ(ok.getHost().length(), ConfigFile::MAX_LINE - 5);
  EXPECT_EQ(ok.getNSchs(), 1);

  writeServer("long.rsv", "Schemas\ta\n" + longest + "h\n");
  WarningRecorder warnings;
  ConfigFile cf;
  EXPECT_FALSE(cf.read("long", 'r'));
  EXPECT_TRUE(cf.getSchemas().isNull());
  ASSERT_EQ(warnings.texts().size(), 1u);
  EXPECT_NE(warnings.texts()[0].find("line 2 is longer than " + std::to_string(ConfigFile::MAX_LINE)), std::string::npos)
      << warnings.texts()[0];
}

TEST_F(ConfigDirTest, MalformedLinesAreFatal) {
  const struct {
    const char *body;
    std::string fatal;
  } cases[] = {
      {"Schemas\ta\nServerId\t\n", "s.sv: the key ServerId in line 2 has no value."},
      {"Schemas\ta\n \t5\n", "s.sv: line 2 has an empty key."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    writeServer("s.sv", c.body);
    // The statement runs in a child process, so the fatal error ends only the child; the expected
    // text is matched as a pattern against the child's stderr.
    EXPECT_EXIT(
        {
          ConfigFile cf;
          cf.read("s", 'i');
        },
        abnormalExit, c.fatal);
  }
}

TEST_F(ConfigDirTest, TooManyOpenFilesIsFatal) {
  writeServer("s.sv", "ServerId\t1\n");
  // The lowered limit and the used-up descriptors stay in the child process. The dup loop fills
  // the table, so the fopen in read fails with EMFILE, which is fatal, unlike a missing file.
  EXPECT_EXIT(
      {
        // Made before the descriptors run out: the sanitizers' first look at
        // an object's type may itself need a descriptor.
        ConfigFile cf;
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = 64;
        setrlimit(RLIMIT_NOFILE, &limit);
        while (dup(2) >= 0) {
        }
        cf.read("s", 'i');
      },
      abnormalExit, "Too many files are open: cannot open .*/servers/s.sv");
}

TEST_F(ConfigDirTest, OtherKeysGoToTheServerHook) {
  writeServer("s.sv", "# comment\nServerId\t1\nLockWait\t\t30\nbogus\n");
  RecordingConfig cf;
  ASSERT_TRUE(cf.read("s", 'i'));
  EXPECT_EQ(cf.seen, (std::vector<std::string>{"25|LockWait|30|3", "-1|bogus||4"}));
}

// The numbers are written out so that a renumbered Token shows up, and every keyword is looked up
// because the halving search would miss an entry out of order. The last row holds misses: "lock"
// is compared with lockunifybound, diskconfiguration, journalbuffer, journalflushfreq and locks,
// then gives -1.
TEST(ConfigFileTokens, KeywordTable) {
  const struct {
    const char *key;
    int32_t token;
  } cases[] = {
      {"backup", 22}, {"cachepagesize", 32}, {"cachesize", 0}, {"ckpointfreq", 1}, {"ckpointlowbound", 2},
      {"ckpointupbound", 3}, {"corruptiontolerant", 4}, {"dbase", 20}, {"diskconfiguration", 31},
      {"handleversions", 5}, {"hkeepingmsgbound", 6}, {"host", 7}, {"journalbuffer", 8}, {"journaldir", 9},
      {"journalflushfreq", 23}, {"locks", 10}, {"locksperclient", 11}, {"lockunifybound", 12},
      {"lockunifypercent", 30}, {"lockwait", 25}, {"maturetime", 27}, {"maxattachsperclient", 29},
      {"mirroring", 21}, {"namespaces", 13}, {"nextschemaid", 14}, {"notifies", 15}, {"objectrepository", 28},
      {"pendlocknotiftime", 26}, {"profilefile", 33}, {"profilefrequency", 34}, {"runlogfile", 16},
      {"schemas", 17}, {"serverid", 18}, {"statefile", 19}, {"transtimeout", 24},
      {"OBJECTREPOSITORY", 28}, {"a", -1}, {"zzz", -1}, {"lock", -1}, {"hosts", -1},
  };
  for (const auto &c : cases) EXPECT_EQ(ConfigFile::keyToken(c.key), c.token) << c.key;
}

TEST_F(ConfigDirTest, StoreOfUnchangedFileWritesNothing) {
  // The odd spacing and order matter: a rewrite would put "ServerId" first with two tabs, so it
  // could not pass unnoticed.
  const std::string body = "# kept as typed\nserverid   \t 4\nschemas\tx\n";
  writeServer("s.sv", body);
  struct stat before;
  ASSERT_EQ(stat((servers + "/s.sv").c_str(), &before), 0);
  ConfigFile cf;
  ASSERT_TRUE(cf.read("s", 'i'));
  EXPECT_TRUE(cf.store());
  EXPECT_EQ(readFile(servers + "/s.sv"), body);
  struct stat after;
  ASSERT_EQ(stat((servers + "/s.sv").c_str(), &after), 0);
  // writeFile renames a new temporary file over the old one, which would change the inode even if
  // the bytes were equal.
  EXPECT_EQ(after.st_ino, before.st_ino);  // not even replaced by a copy
}

TEST_F(ConfigDirTest, DelSchemaRemovesEveryMatchingEntry) {
  writeServer("s.sv", "ServerId\t\t5\nSchemas\ta:1,b,a,c:x\nObjectRepository\t/o\n");
  ConfigFile cf;
  ASSERT_TRUE(cf.read("s", 'i'));
  EXPECT_FALSE(cf.delSchema("d"));
  EXPECT_FALSE(cf.delSchema("c:x"));  // the name is the part before the colon
  EXPECT_FALSE(cf.isDirty());
  EXPECT_TRUE(cf.delSchema("a"));
  // Four entries less the two named "a", one of them written "a:1". The kept "c:x" retains its
  // text after the colon.
  EXPECT_EQ(cf.getNSchs(), 2);
  EXPECT_EQ(text(cf.getSchemas()), "b,c:x");
  EXPECT_TRUE(cf.isDirty());
  EXPECT_TRUE(cf.delSchema("b"));
  EXPECT_TRUE(cf.delSchema("c"));
  EXPECT_EQ(cf.getNSchs(), 0);
  EXPECT_TRUE(cf.getSchemas().isNull());
  EXPECT_FALSE(cf.delSchema("a"));  // null list
  ASSERT_TRUE(cf.store());
  EXPECT_FALSE(cf.isDirty());
  // The emptied list is still written, as a key with two tabs and no value. The object repository
  // line comes out with two tabs although it was read with one.
  EXPECT_EQ(readFile(servers + "/s.sv"), "ServerId\t\t5\nSchemas\t\t\nObjectRepository\t\t/o\n");

  ConfigFile none;
  EXPECT_FALSE(none.delSchema("a"));  // no file
}

TEST_F(ConfigDirTest, CopiesCarryEveryField) {
  writeServer("s.rsv", "Host\th\nNamespaces\tn\n");
  ConfigFile cf;
  ASSERT_TRUE(cf.read("s", 'r'));
  // Makes the source dirty and its count 0, so the copies are checked on changed state and not
  // just on what read sets.
  cf.delSchema("n");
  ConfigFile copy(cf);
  ConfigFile assigned;
  assigned = cf;
  for (const ConfigFile *c : {&copy, &assigned}) {
    EXPECT_EQ(c->getFileName(), cf.getFileName());
    EXPECT_EQ(c->getType(), 'r');
    EXPECT_EQ(text(c->getHost()), "h");
    EXPECT_TRUE(c->isNameSpace());
    EXPECT_TRUE(c->isDirty());
    EXPECT_EQ(c->getNSchs(), 0);
  }
}

}  // namespace
