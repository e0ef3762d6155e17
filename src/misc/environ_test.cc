/*
 * Runs the environment functions against the real process environment and real files under /tmp.
 * Variables set in one test stay set for later ones in the same process, so names whose absence
 * matters are unset first. Environment files are written through TempFile, loaded with
 * setEnvironment and checked through env, which bypasses the built-in defaults.
 */
#include "misc/environ.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

#include "itypes/string.h"

TEST(Environ, DefaultsSetAndUnknownVariables) {
  unsetenv("LANGUAGE");
  ASSERT_NE(readEnvVar("LANGUAGE"), nullptr);
  EXPECT_STREQ(readEnvVar("LANGUAGE"), "english");
  setenv("LANGUAGE", "", 1);
  EXPECT_STREQ(readEnvVar("LANGUAGE"), "");
  unsetenv("LANGUAGE");
  unsetenv("ZEL_TEST_UNKNOWN_VAR");
  EXPECT_EQ(readEnvVar("ZEL_TEST_UNKNOWN_VAR"), nullptr);
}

TEST(Environ, BuiltInPathHasNoEmptyEntry) {
  const char *saved = std::getenv("PATH");
  // Copied before unsetenv, since getenv's pointer need not stay valid once the environment
  // changes; PATH is put back before the checks so that a failure cannot leave it unset.
  std::string keep = saved ? saved : "";
  unsetenv("PATH");
  std::string path = readEnvVar("PATH");
  if (saved) setenv("PATH", keep.c_str(), 1);
  EXPECT_EQ(path.find("::"), std::string::npos);
  EXPECT_NE(path.front(), ':');
  EXPECT_NE(path.back(), ':');
}

TEST(Environ, PutEnvVarCopiesTheText) {
  char text[] = "ZEL_TEST_PUT=abc";
  putEnvVar(text);
  // Index 13 is the "a" after the 12-character name and "=", so a kept pointer would read back as
  // "xbc".
  text[13] = 'x';
  EXPECT_STREQ(readEnvVar("ZEL_TEST_PUT"), "abc");
  putEnvVar("");
  putEnvVar(nullptr);
}

namespace {

struct TempFile {
  std::string path;
  explicit TempFile(const std::string &text) {
    char tmpl[] = "/tmp/zelenvXXXXXX";
    int fd = mkstemp(tmpl);
    // mkstemp fills in the X's in place, so the path is taken only after the call.
    path = tmpl;
    FILE *f = fdopen(fd, "w");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  ~TempFile() { std::remove(path.c_str()); }
};

// Uses getenv so that a default cannot pass for a set value, and keeps unset apart from empty.
std::string env(const char *name) {
  const char *v = std::getenv(name);
  return v != nullptr ? v : "(unset)";
}

}  // namespace

TEST(Environ, SetEnvironmentReplacesReferences) {
  setenv("ZEL_E_HOME", "/home/x", 1);
  setenv("ZEL_E_EMPTY", "", 1);
  unsetenv("ZEL_E_UNSET");
  unsetenv("LANGUAGE");  // has a built-in default, which a reference never uses
  unsetenv("ZEL_E_COMMENT");
  // The character that ends a reference stays in the line: in ZEL_E_B both values are empty,
  // leaving ":" and "/x". The last line has no newline and is put at end of file.
  TempFile f(
      "ZEL_E_A=$ZEL_E_HOME/bin:/usr\n"
      "#ZEL_E_COMMENT=1\n"
      "\n"
      "ZEL_E_B=$ZEL_E_UNSET:$ZEL_E_EMPTY/x\n"
      "ZEL_E_C=$LANGUAGE\n"
      "ZEL_E_D=a$ZEL_E_HOME");
  EXPECT_EQ(setEnvironment(f.path.c_str()), 0);
  EXPECT_EQ(env("ZEL_E_A"), "/home/x/bin:/usr");
  EXPECT_EQ(env("ZEL_E_COMMENT"), "(unset)");
  EXPECT_EQ(env("ZEL_E_B"), ":/x");
  EXPECT_EQ(env("ZEL_E_C"), "");
  EXPECT_EQ(env("ZEL_E_D"), "a/home/x");
}

TEST(Environ, SetEnvironmentFailures) {
  EXPECT_EQ(setEnvironment("/nonexistent/zel.env"), -1);

  // A line of 2047 characters fits; one more fails, after the earlier lines were set.
  std::string fits = "ZEL_E_LONG=" + std::string(2047 - 11, 'x');
  TempFile ok(fits + "\n");
  EXPECT_EQ(setEnvironment(ok.path.c_str()), 0);
  EXPECT_EQ(env("ZEL_E_LONG").size(), 2047u - 11);
  unsetenv("ZEL_E_FIRST");
  unsetenv("ZEL_E_AFTER");
  TempFile tooLong("ZEL_E_FIRST=1\n" + fits + "y\nZEL_E_AFTER=1\n");
  EXPECT_EQ(setEnvironment(tooLong.path.c_str()), -1);
  EXPECT_EQ(env("ZEL_E_FIRST"), "1");
  EXPECT_EQ(env("ZEL_E_AFTER"), "(unset)");

  // A reference's value that would push the line past its limit fails too.
  setenv("ZEL_E_BIG", std::string(2040, 'v').c_str(), 1);
  // The 8 characters of "ZEL_E_G=" plus 2040 make 2048, one over the limit.
  TempFile grows("ZEL_E_G=$ZEL_E_BIG\n");
  EXPECT_EQ(setEnvironment(grows.path.c_str()), -1);

  // Names of up to 31 characters are read; a longer one fails rather than
  // being cut to a different variable.
  std::string name31(31, 'N');
  setenv(name31.c_str(), "v31", 1);
  TempFile n31("ZEL_E_N=$" + name31 + "\n");
  EXPECT_EQ(setEnvironment(n31.path.c_str()), 0);
  EXPECT_EQ(env("ZEL_E_N"), "v31");
  TempFile n32("ZEL_E_M=$" + name31 + "X\n");
  EXPECT_EQ(setEnvironment(n32.path.c_str()), -1);
}

TEST(Environ, OpenDataDirFileWalksThePath) {
  char tmpl[] = "/tmp/zeldirXXXXXX";
  std::string root = mkdtemp(tmpl);
  std::string dir = root + "/english";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  FILE *w = std::fopen((dir + "/config").c_str(), "w");
  std::fputs("x", w);
  std::fclose(w);

  // The first entry fails to open, so the search must go on past the colon.
  FILE *f = openDataDirFile(String(("/nonexistent:" + root).c_str()), String("english"), String("config"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fgetc(f), 'x');
  std::fclose(f);
  EXPECT_EQ(openDataDirFile(String(root.c_str()), String("german"), String("config")), nullptr);
  // The language ".." is refused before any directory is tried.
  EXPECT_EQ(openDataDirFile(String((root + "/x").c_str()), String(".."), String("english/config")), nullptr);
  // rmdir removes only empty directories, so the order runs from the file outwards.
  std::remove((dir + "/config").c_str());
  rmdir(dir.c_str());
  rmdir(root.c_str());
}
