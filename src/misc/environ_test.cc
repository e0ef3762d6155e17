#include "misc/environ.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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
  text[13] = 'x';
  EXPECT_STREQ(readEnvVar("ZEL_TEST_PUT"), "abc");
  putEnvVar("");
  putEnvVar(nullptr);
}
