// MsgTable: lookups by key, in other sections, quiet and with defaults.
#include "msgtable/msgtable.h"

#include <gtest/gtest.h>

#include "msgtable/msgtable_testutil.h"

namespace {

using msgtest::MsgDirTest;

using msgtest::isHigh;

TEST_F(MsgDirTest, QuietDecidesWhatAMissGives) {
  // The file is written under the test's own data directory, where DATADIR already points, so the
  // tables below find it by its bare name "tab".
  ASSERT_EQ(compile("tab", "[main]\nA = a text\n[db]\nB = b text\n"), 0);
  MsgTable loud("tab", "main", false);
  MsgTable quiet("tab", "main", true);
  EXPECT_EQ(loud.find("NOPE"), "tab.main.NOPE: Message not found.");
  EXPECT_TRUE(isHigh(quiet.find("NOPE")));
  // The flag of the call wins over the flag of the table, in both directions.
  EXPECT_TRUE(isHigh(loud.find("NOPE", true)));
  EXPECT_EQ(quiet.find("NOPE", false), "tab.main.NOPE: Message not found.");
  // This must reach the section form. Taken as find(key, bool), the literal "NOPE" would become
  // true and the call would be a quiet search for key "db" in main, giving the high value.
  EXPECT_EQ(loud.find("db", "NOPE"), "tab.db.NOPE: Message not found.");
  EXPECT_TRUE(isHigh(quiet.find("db", "NOPE")));
  EXPECT_EQ(quiet.find("db", "NOPE", false), "tab.db.NOPE: Message not found.");
  EXPECT_EQ(quiet.find("A"), "a text");
  // operator() answers as find with the table's own quiet.
  EXPECT_EQ(loud("A"), "a text");
  EXPECT_EQ(loud("db", "B"), "b text");
  EXPECT_TRUE(isHigh(quiet("db", "NOPE")));
}

TEST_F(MsgDirTest, DefaultTextStandsForAMissingKey) {
  ASSERT_EQ(compile("dmsg", "[main]\nA = file text\nHIGH = \\H\n[db]\nB = db text\n"), 0);
  // The table is deliberately not quiet: the defaults below appear only because dMsg overrides
  // that flag.
  MsgTable t("dmsg", "main", false);
  EXPECT_EQ(t.dMsg("A", "default"), "file text");
  EXPECT_EQ(t.dMsg("NOPE", "default"), "default");
  EXPECT_EQ(t.dMsg("NOPE", String("as String")), "as String");
  EXPECT_EQ(t.dMsg("db", "B", "default"), "db text");
  EXPECT_EQ(t.dMsg("db", "NOPE", "default"), "default");
  // A stored high value reads as missing.
  EXPECT_EQ(t.dMsg("HIGH", "default"), "default");
}

TEST_F(MsgDirTest, TableOfAMissingFileMissesEveryKey) {
  // Nothing is compiled here. The constructor still gets a file object to work with, and "sec" is
  // added to it as an empty section, so the miss text can name file, section and key.
  MsgTable t("absent", "sec", false);
  EXPECT_EQ(t("K"), "absent.sec.K: Message not found.");
  EXPECT_EQ(t.dMsg("K", "fallback"), "fallback");
}

}  // namespace
