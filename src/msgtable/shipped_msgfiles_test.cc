// The message files the build writes from data/msg: each loads from the
// build's data directory and holds a text for every key the code names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "msgtable/msgtable.h"
#include "msgtable/msgtable_testutil.h"

namespace {

using msgtest::isHigh;

TEST(ShippedMsgFilesTest, EveryKeyTheCodeNamesHasAText) {
  struct Case {
    const char *file;
    const char *section;
    const char *key;
  } cases[] = {
      {"lib", "main", "ERROR"},        {"lib", "main", "FATALERROR"}, {"lib", "main", "NOTICE"},
      {"lib", "main", "WARNING"},      {"lib", "main", "AB_RE_IG"},   {"lib", "main", "OUTOFBOUNDS"},
      {"lib", "main", "BOOLMASK"},     {"lib", "main", "CANTOPENARGF"}, {"lib", "main", "INT_SIG"},
      {"lib", "main", "BROKPIPE"},     {"lib", "main", "CANTFORK1ST"}, {"lib", "main", "VERSION"},
      {"lib", "main", "INVOPT"},       {"lib", "main", "EXPECTEDARG"}, {"lib", "main", "HELPOPT"},
      {"lib", "main", "VERSOPT"},      {"lib", "main", "BANNEROPT"},  {"zelsrv", "main", "USAGE"},
  };
  // The value is copied because setenv may invalidate the pointer getenv returned. After that, old
  // is only tested for null, which tells an unset variable from an empty one.
  const char *old = std::getenv("DATADIR");
  std::string saved = old != nullptr ? old : "";
  // This has to come before the first MsgTable, whose constructor looks the file up.
  setenv("DATADIR", ZEL_SHARE_DIR, 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.file) + "." + c.section + "." + c.key);
    // The table must be quiet: otherwise a missing key would give the "Message not found." text,
    // which is not high, and the check below would pass.
    MsgTable t(c.file, c.section, true);
    EXPECT_TRUE(t.msgFile()->isOpen());
    EXPECT_FALSE(isHigh(t.find(c.key)));
  }
  MsgTable lib("lib", "main", true);
  // Texts that the code compares with or relies on.
  EXPECT_EQ(lib.find("OUTOFBOUNDS"), "Index #0 is out of bounds (#1 - #2).");
  EXPECT_EQ(lib.find("INVOPT"), "Invalid option: #0");
  // The last character must be a space.
  EXPECT_EQ(lib.find("AB_RE_IG")[lib.find("AB_RE_IG").length() - 1], ' ');
  MsgTable shadow("shadow", "main", true);
  EXPECT_TRUE(shadow.msgFile()->isOpen());
  for (const char *section : {"msg", "comp_err", "runt_err", "warn"}) {
    // The section is asked for by number on the file itself. Naming it in the MsgTable constructor
    // would add it when absent, and the check could not fail. The temporary table keeps its
    // reference until the end of the statement.
    EXPECT_NE(MsgTable("zelsrv", "main", true).msgFile()->sectionNumber(section), -1) << section;
  }
  if (old != nullptr) {
    setenv("DATADIR", saved.c_str(), 1);
  } else {
    unsetenv("DATADIR");
  }
}

}  // namespace
