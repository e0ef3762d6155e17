// MsgFile: the shared list, finding files on the data path, the index of a
// file, aliases, the text cache, and corrupt or truncated files.
#include "msgtable/msgfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "misc/processconfig.h"
#include "msgtable/msgtable.h"
#include "msgtable/msgtable_testutil.h"

namespace {

using msgtest::MsgDirTest;

using msgtest::isHigh;

TEST_F(MsgDirTest, TablesOfOneNameShareOneFile) {
  ASSERT_EQ(compile("shared", "[main]\nA = one\n"), 0);
  {
    MsgTable a("shared", "main", false);
    MsgTable b("shared", "other", false);
    ASSERT_EQ(a.msgFile(), b.msgFile());
    EXPECT_EQ(a.msgFile()->count(), 2);
    EXPECT_EQ(MsgFile::head, a.msgFile());
    // The file is read once: a change on disk is not seen while it is open.
    ASSERT_EQ(compile("shared", "[main]\nA = two\n"), 0);
    MsgTable c("shared", "main", false);
    EXPECT_EQ(c.find("A"), "one");
  }
  MsgTable d("shared", "main", false);
  EXPECT_EQ(d.find("A"), "two");
}

TEST_F(MsgDirTest, MissingFileStaysEmptyWhileItIsOpen) {
  MsgTable a("late", "main", false);
  EXPECT_FALSE(a.msgFile()->isOpen());
  EXPECT_EQ(a.find("A"), "late.main.A: Message not found.");
  ASSERT_EQ(compile("late", "[main]\nA = here\n"), 0);
  {
    MsgTable b("late", "main", false);
    EXPECT_EQ(b.find("A"), "late.main.A: Message not found.");
  }
}

TEST_F(MsgDirTest, FileWithoutSectionsLoadsAndEveryLookupMisses) {
  ASSERT_EQ(compile("nosect", ""), 0);
  MsgTable t("nosect", "main", false);
  EXPECT_TRUE(t.msgFile()->isOpen());
  EXPECT_EQ(t.sectionNumber(), 0);
  EXPECT_EQ(t.msgFile()->sectionName(0), "main");
  EXPECT_EQ(t.find("A"), "nosect.main.A: Message not found.");
  EXPECT_TRUE(isHigh(t.find("A", true)));
}

TEST_F(MsgDirTest, SectionsKeepTheirOwnTexts) {
  ASSERT_EQ(compile("sect", "[main]\nK = main text\nONLY = main only\n[db]\nK = db text\n"), 0);
  MsgTable main("sect", NULL_STRING, false);
  MsgTable db("sect", "db", false);
  EXPECT_EQ(main.sectionNumber(), 0);
  EXPECT_EQ(db.sectionNumber(), 1);
  EXPECT_EQ(main.find("K"), "main text");
  EXPECT_EQ(db.find("K"), "db text");
  EXPECT_EQ(db.find("ONLY"), "sect.db.ONLY: Message not found.");
  EXPECT_EQ(main.find("db", "K"), "db text");
  // A section the file lacks is added, and stays while the file lives.
  EXPECT_EQ(main.find("extra", "K"), "sect.extra.K: Message not found.");
  EXPECT_EQ(main.msgFile()->sectionNumber("extra"), 2);
  EXPECT_EQ(main.msgFile()->sectionNumber("none"), -1);
}

TEST_F(MsgDirTest, AliasesAreFollowedAndLoopsEnd) {
  ASSERT_EQ(compile("alias",
                    "[main]\n"
                    "TEXT = the text\n"
                    "TO_TEXT = ~TEXT\n"
                    "TWO_STEPS = ~TO_TEXT\n"
                    "SELF = ~SELF\n"
                    "LOOP_A = ~LOOP_B\n"
                    "LOOP_B = ~LOOP_A\n"
                    "TO_MISSING = ~NOWHERE\n"
                    "TILDE_ONLY = ~\n"
                    "[db]\n"
                    "CROSS = ~TEXT\n"),
            0);
  MsgTable t("alias", "main", false);
  MsgTable db("alias", "db", false);
  struct Case {
    MsgTable *table;
    const char *key;
    bool quiet;
    const char *text;  // nullptr: the high value
  } cases[] = {
      {&t, "TO_TEXT", false, "the text"},
      {&t, "TWO_STEPS", false, "the text"},
      {&t, "SELF", false, "(ERROR: infinite recursion detected)"},
      {&t, "LOOP_A", false, "(ERROR: infinite recursion detected)"},
      {&t, "TO_MISSING", false, "alias.main.NOWHERE: Message not found."},
      {&t, "TO_MISSING", true, nullptr},
      {&t, "TILDE_ONLY", true, nullptr},
      {&db, "CROSS", false, "alias.db.TEXT: Message not found."},
  };
  // Twice each: the second lookup comes from the cache, which holds the
  // alias text itself and must follow it again.
  for (int round = 0; round < 2; ++round) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.key) + " round " + std::to_string(round));
      String got = c.table->find(c.key, c.quiet);
      if (c.text == nullptr) {
        EXPECT_TRUE(isHigh(got));
      } else {
        EXPECT_EQ(got, c.text);
      }
    }
  }
}

// A key of section 0 and one of section 2 that fall into the same cache slot.
std::pair<std::string, std::string> collidingKeys() {
  for (int i = 0;; ++i) {
    std::string a = "K" + std::to_string(i);
    for (int j = 0; j < 200; ++j) {
      std::string b = "K" + std::to_string(j);
      if (MsgFileNodeKey::hash({0, String(a.c_str())}, MsgFile::CACHE_SIZE) ==
          MsgFileNodeKey::hash({2, String(b.c_str())}, MsgFile::CACHE_SIZE)) {
        return {a, b};
      }
    }
  }
}

TEST_F(MsgDirTest, CacheSlotIsValidatedByTextPosition) {
  auto [a, b] = collidingKeys();
  // A long text between the two, so that a reread really goes to the file
  // rather than to bytes the stream's buffer still holds.
  ASSERT_EQ(compile("cache", "[main]\n" + a + " = AAAA\n[pad]\nPAD = " + std::string(30000, '.') + "\n[db]\n" +
                                 b + " = BBBB\n"),
            0);
  MsgTable t("cache", "main", false);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(t.find(a.c_str()), "AAAA");
    EXPECT_EQ(t.find("db", b.c_str()), "BBBB");
  }
  // Change the texts' bytes under the open file: a hit needs no read, while
  // a key whose slot was taken by the other is read again.
  EXPECT_EQ(t.find(a.c_str()), "AAAA");
  std::string bytes = msgtest::readFile(msgPath("cache"));
  for (char &c : bytes) {
    if (c == 'A') c = 'a';
    if (c == 'B') c = 'b';
  }
  msgtest::writeFile(msgPath("cache"), bytes);
  EXPECT_EQ(t.find(a.c_str()), "AAAA");
  EXPECT_EQ(t.find("db", b.c_str()), "bbbb");
  EXPECT_EQ(t.find(a.c_str()), "aaaa");
}

TEST_F(MsgDirTest, HighValueAndEmptyTexts) {
  ASSERT_EQ(compile("high", "[main]\nHIGH = \\H\nEMPTY =\n"), 0);
  MsgTable t("high", "main", false);
  EXPECT_TRUE(isHigh(t.find("HIGH")));
  EXPECT_TRUE(t.find("EMPTY").isNull());
  EXPECT_TRUE(t.find("EMPTY").isNull());
}

TEST_F(MsgDirTest, MessageFileIsSoughtAlongTheDataPath) {
  std::string first = dir + "/first";
  std::string second = dir + "/second";
  ASSERT_EQ(compile("path", "A = second\n", "english", second), 0);
  ASSERT_EQ(compile("path", "A = first\n", "english", first), 0);
  ASSERT_EQ(compile("path", "A = french\n", "french", second), 0);
  ASSERT_EQ(compile("path", "A = orbalis\n", "english", dir + "/orbalis/data"), 0);
  struct Case {
    std::string dataDir;
    const char *language;  // nullptr: unset
    const char *text;
  } cases[] = {
      {dir + "/none:" + first + ":" + second, nullptr, "first"},
      {second + ":" + first, "english", "second"},
      {first + ":" + second, "french", "french"},
      // A language is searched in its own directories only.
      {first, "german", "path.main.A: Message not found."},
      // An empty DATADIR leaves the installation's directories.
      {"", nullptr, "orbalis"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dataDir + " " + (c.language ? c.language : "-"));
    setenv("DATADIR", c.dataDir.c_str(), 1);
    if (c.language) {
      setenv("LANGUAGE", c.language, 1);
    } else {
      unsetenv("LANGUAGE");
    }
    MsgTable t("path", "main", false);
    EXPECT_EQ(t.find("A"), c.text);
  }
}

// Starts the program "msgapp" and looks "res" up twice, before and after
// its versioned resources go away; exits 0 when both found what they should.
void lookUpAsProgram(const std::string &dir) {
  int argc = 1;
  char name[] = "msgapp";
  char *args[] = {name, nullptr};
  char **argv = args;
  startUp("msgapp", argc, argv);
  String first;
  String second;
  {
    MsgTable t("res", "main", false);
    first = t.find("A");
  }
  std::filesystem::remove_all(dir + "/tolva/msgapp-1.0");
  {
    MsgTable t("res", "main", false);
    second = t.find("A");
  }
  _exit(first == "versioned" && second == "unversioned" ? 0 : 1);
}

TEST_F(MsgDirTest, WithoutDataDirTheProgramsResourcesComeFirst) {
  unsetenv("DATADIR");
  ASSERT_EQ(compile("res", "A = versioned\n", "english", dir + "/tolva/msgapp-1.0/resources"), 0);
  ASSERT_EQ(compile("res", "A = unversioned\n", "english", dir + "/tolva/msgapp/resources"), 0);
  ASSERT_EQ(compile("res", "A = common\n", "english", dir + "/tolva/resources"), 0);
  // Start-up is process-wide: the program runs in a child.
  EXPECT_EXIT(lookUpAsProgram(dir), testing::ExitedWithCode(0), "");
  // Before start-up there is no program name: only the common directories.
  MsgTable t("res", "main", false);
  EXPECT_EQ(t.find("A"), "common");
}

TEST(MsgFileDeathTest, NullNameAndUnknownSectionAreProgrammingErrors) {
  EXPECT_DEATH(MsgFile::find(NULL_STRING), "m != NULL_STRING");
  EXPECT_DEATH(MsgFile::find("nosuchfile")->search(3, "K", false), "sectionMap.isInRange");
}

// A valid one-entry file ("[main]\nA = x\n") and its offsets:
// 0 index position (15); 4 "main"; 10 end of names; 12 text of A;
// 15 section of A; 19 key; 22 text position; 26 end of the index.
class CorruptFileTest : public MsgDirTest {
 protected:
  std::string valid() {
    EXPECT_EQ(compile("corrupt", "[main]\nA = x\n"), 0);
    return msgtest::readFile(msgPath("corrupt"));
  }
  // Loads the bytes as the file "corrupt"; true when it was taken whole.
  bool loads(const std::string &bytes, std::string *warning = nullptr) {
    msgtest::writeFile(msgPath("corrupt"), bytes);
    testing::internal::CaptureStderr();
    MsgFile *f = MsgFile::find("corrupt");
    std::string err = testing::internal::GetCapturedStderr();
    if (warning != nullptr) *warning = err;
    bool open = f->isOpen();
    // A dropped file keeps no section and no entry.
    if (!open) {
      EXPECT_EQ(f->sections(), 0);
      EXPECT_EQ(f->addSection("main"), 0);
      EXPECT_TRUE(isHigh(f->search(0, "A", true)));
    }
    MsgFile::dispose(f);
    return open;
  }
  static std::string patched(std::string bytes, size_t at, std::initializer_list<unsigned char> with) {
    for (unsigned char c : with) bytes[at++] = static_cast<char>(c);
    return bytes;
  }
};

TEST_F(CorruptFileTest, ValidFixtureLoads) {
  std::string bytes = valid();
  ASSERT_EQ(bytes.size(), 30u);
  EXPECT_TRUE(loads(bytes));
}

TEST_F(CorruptFileTest, EveryTruncationIsDroppedWithAWarning) {
  std::string bytes = valid();
  for (size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    std::string warning;
    EXPECT_FALSE(loads(bytes.substr(0, n), &warning));
    EXPECT_NE(warning.find("message file corrupt.msg is corrupt"), std::string::npos) << warning;
  }
}

TEST_F(CorruptFileTest, BrokenFieldsAreDropped) {
  std::string bytes = valid();
  struct Case {
    const char *what;
    size_t at;
    std::initializer_list<unsigned char> with;
  } cases[] = {
      {"index position past the end", 0, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"index position inside the header", 0, {0, 0, 0, 2}},
      {"index position leaving no room for the end mark", 0, {0, 0, 0, 27}},
      {"section name longer than the file", 4, {0x7F, 0xFF}},
      {"section name of the high value", 4, {0xFF, 0xFF}},
      {"negative section number", 15, {0xFF, 0xFF, 0xFF, 0xFE}},
      {"section number without a name", 15, {0, 0, 0, 1}},
      {"key longer than the file", 19, {0xFF, 0xFE}},
      {"text position past the end", 22, {0, 0, 0, 29}},
      {"text position zero", 22, {0, 0, 0, 0}},
      {"no end mark", 26, {0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(loads(patched(bytes, c.at, c.with)));
  }
}

TEST_F(CorruptFileTest, TextRunningPastTheEndIsAMiss) {
  msgtest::writeFile(msgPath("corrupt"), patched(valid(), 12, {0x00, 0x40}));
  MsgTable t("corrupt", "main", false);
  EXPECT_TRUE(t.msgFile()->isOpen());
  EXPECT_EQ(t.find("A"), "corrupt.main.A: Message not found.");
  EXPECT_TRUE(isHigh(t.find("A", true)));
}

TEST_F(CorruptFileTest, DirectoryInPlaceOfTheFileIsDropped) {
  std::filesystem::create_directories(msgPath("corrupt"));
  testing::internal::CaptureStderr();
  MsgTable t("corrupt", "main", false);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(t.msgFile()->isOpen());
  EXPECT_EQ(t.find("A"), "corrupt.main.A: Message not found.");
}

}  // namespace
