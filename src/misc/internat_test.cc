/*
 * Checks the configuration defaults, the range limits of the name accessors and the loading of
 * "config" files. The first tests read the one configuration of the test process, so start-up must
 * have created it before they run. Every load happens in an EXPECT_EXIT child: the parent writes
 * the file and sets the environment, the child inherits both, loads, compares and reports through
 * its exit status.
 */
#include "misc/internat.h"

#include <gtest/gtest.h>

#include <string>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "itypes/string.h"
#include "misc/environ.h"

namespace {

struct ConfigDir {
  std::filesystem::path root;
  explicit ConfigDir(const std::string &text) {
    // mkdtemp writes the final name into this array, so it can't be a pointer to a literal.
    char tmpl[] = "/tmp/zelcfgXXXXXX";
    root = mkdtemp(tmpl);
    std::filesystem::create_directories(root / "english");
    // The temporary stream is closed at the end of this statement, so the text is on disk before a
    // child opens it.
    std::ofstream(root / "english" / "config", std::ios::binary) << text;
  }
  // Runs in the parent only: children leave through std::exit, which doesn't destroy locals.
  ~ConfigDir() { std::filesystem::remove_all(root); }
};

std::string str(const String &s) { return toCharPtr(s); }

}  // namespace

TEST(Internat, BuiltInDefaults) {
  EXPECT_EQ(decPoint(), '.');
  EXPECT_EQ(thousandSep(), ',');
  const char *days[] = {"SUNDAY", "MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY"};
  for (int32_t d = 0; d < 7; ++d) EXPECT_EQ(std::string(toCharPtr(dayOfWeekName(d))), days[d]);
  EXPECT_EQ(std::string(toCharPtr(monthName(0))), "JANUARY");
  EXPECT_EQ(std::string(toCharPtr(monthName(11))), "DECEMBER");
}

TEST(Internat, NamesOutOfRangeAreNull) {
  for (int32_t d : {-1, 7, INT32_MIN, INT32_MAX}) EXPECT_TRUE(dayOfWeekName(d).isNull()) << d;
  for (int32_t m : {-1, 12, INT32_MIN}) EXPECT_TRUE(monthName(m).isNull()) << m;
}

TEST(Internat, DateFormatFlagIsKept) {
  int32_t before = dateFmt();
  EXPECT_EQ(before, 0);
  dateFmt(1);
  EXPECT_EQ(dateFmt(), 1);
  // A flag left at 1 would be inherited by later children, and a file that ends before its third
  // line, such as "\n\n", doesn't reset it.
  dateFmt(before);
}

TEST(Internat, UseBeforeStartUpExits) {
  // The threadsafe style starts the test program anew for the child. A plain fork would inherit
  // the configuration already created, and decPoint() would return.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("ZEL_TEST_BEFORE_STARTUP", "1", 1);
  EXPECT_EXIT(decPoint(), testing::ExitedWithCode(1), "^startUp function must be called\\.\n$");
  unsetenv("ZEL_TEST_BEFORE_STARTUP");
  GTEST_FLAG_SET(death_test_style, "fast");
}

// Each case loads a config file in a child, so the process's own
// configuration stays at its defaults.
TEST(Internat, ConfigFileLines) {
  struct Case {
    const char *text;
    char point, sep;
    int32_t flag;
    const char *sunday, *december;
  } cases[] = {
      {",\n.\n", ',', '.', 0, "SUNDAY", "DECEMBER"},
      {",\n.\niNtEr\n", ',', '.', 0, "SUNDAY", "DECEMBER"},
      {",\n.\nUSA\n", ',', '.', 1, "SUNDAY", "DECEMBER"},
      {"\n\n", '.', ',', 0, "SUNDAY", "DECEMBER"},
      {"\n'\n", '.', '\'', 0, "SUNDAY", "DECEMBER"},
      {",\n.\nINTER\nSONNTAG\n", ',', '.', 0, "SONNTAG", "DECEMBER"},
      {",\n.\nINTER\nSo\nMo\nDi\nMi\nDo\nFr\nSa\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\nDEZEMBER", ',', '.', 0,
       "So", "DEZEMBER"},
  };
  for (const Case &c : cases) {
    ConfigDir dir(c.text);
    // The file lies under the second directory only; a search that stopped at the first would keep
    // the defaults.
    setenv("DATADIR", ("/nonexistent:" + dir.root.string()).c_str(), 1);
    setenv("LANGUAGE", "english", 1);
    EXPECT_EXIT(
        ([&] {
          _loadConfig();
          bool ok = decPoint() == c.point && thousandSep() == c.sep && dateFmt() == c.flag &&
                    str(dayOfWeekName(0)) == c.sunday && str(monthName(11)) == c.december;
          std::exit(ok ? 0 : 1);
        })(),
        testing::ExitedWithCode(0), "")
        << c.text;
  }
  unsetenv("DATADIR");
  unsetenv("LANGUAGE");
}

TEST(Internat, ConfigFileUnderOrbalisAndRefusedLanguage) {
  ConfigDir dir(";\n_\n");
  std::filesystem::create_directories(dir.root / "data");
  std::filesystem::rename(dir.root / "english", dir.root / "data" / "english");
  // A non-empty DATADIR takes precedence over ORBALIS, so it must be gone.
  unsetenv("DATADIR");
  setenv("ORBALIS", dir.root.c_str(), 1);
  EXPECT_EXIT(
      ([&] {
        setenv("LANGUAGE", "english", 1);
        _loadConfig();
        std::exit(decPoint() == ';' && thousandSep() == '_' ? 0 : 1);
      })(),
      testing::ExitedWithCode(0), "");
  // A language that is not a single name is never looked up.
  EXPECT_EXIT(
      ([&] {
        // From the data directory this path leads back to the existing file, so a '.' here means
        // the name was refused, not that the file was missing.
        setenv("LANGUAGE", "../data/english", 1);
        _loadConfig();
        std::exit(decPoint() == '.' ? 0 : 1);
      })(),
      testing::ExitedWithCode(0), "");
  unsetenv("ORBALIS");
  unsetenv("LANGUAGE");
}

// The shipped English file states exactly the built-in defaults.
TEST(Internat, ShippedEnglishConfigMatchesDefaults) {
  setenv("DATADIR", ZEL_SOURCE_DIR "/data", 1);
  setenv("LANGUAGE", "english", 1);
  EXPECT_EXIT(
      ([&] {
        std::string before;
        for (int32_t d = 0; d < 7; ++d) before += str(dayOfWeekName(d));
        for (int32_t m = 0; m < 12; ++m) before += str(monthName(m));
        FILE *f = openDataDirFile(String(ZEL_SOURCE_DIR "/data"), String("english"), String("config"));
        // _loadConfig keeps the defaults silently when the file can't be opened, which would pass
        // the comparison below; status 2 rules that out.
        if (f == nullptr) std::exit(2);
        std::fclose(f);
        _loadConfig();
        std::string after;
        for (int32_t d = 0; d < 7; ++d) after += str(dayOfWeekName(d));
        for (int32_t m = 0; m < 12; ++m) after += str(monthName(m));
        std::exit(before == after && decPoint() == '.' && thousandSep() == ',' && dateFmt() == 0 ? 0 : 1);
      })(),
      testing::ExitedWithCode(0), "");
  unsetenv("DATADIR");
  unsetenv("LANGUAGE");
}
