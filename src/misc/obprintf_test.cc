/*
 * Checks both the returned counts and the characters that arrive, for the buffer, stream and
 * standard output forms. Refusals come from a buffer that is too small and a stream that cannot be
 * written.
 */
#include "misc/obprintf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The rewind also makes the switch from writing to reading valid on the same stream.
std::string readBack(FILE *f) {
  rewind(f);
  std::string s;
  for (int c; (c = fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
  return s;
}

TEST(ObPrintfTest, SprintfStaysInsideItsBuffer) {
  char buf[16];
  EXPECT_EQ(ob::sprintf(buf, sizeof buf, "%5d|%-5d|", 42, 42), 12);
  EXPECT_STREQ(buf, "   42|42   |");
  // Exactly full: 15 characters and the NUL.
  EXPECT_EQ(ob::sprintf(buf, sizeof buf, "%15s", "x"), 15);
  // One too many: cut, terminated and reported.
  memset(buf, 'z', sizeof buf);
  // The number is padded with 19 spaces; seven fit before the NUL at buf[7], so buf[8] must keep
  // its z.
  EXPECT_EQ(ob::sprintf(buf, 8, "%20d", 1), -1);
  EXPECT_STREQ(buf, "       ");
  EXPECT_EQ(buf[8], 'z');
  EXPECT_EQ(ob::sprintf(buf, 0, "abc"), -1);
  EXPECT_EQ(buf[0], ' ');
}

TEST(ObPrintfTest, FileFormsWriteToTheirStream) {
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  // The # form puts two implied decimals into 12345, giving six characters after "n=".
  EXPECT_EQ(ob::fprintf(f, "%s=%#2d", "n", 12345), 8);
  EXPECT_EQ(readBack(f), "n=123.45");
  fclose(f);

  FILE *a = tmpfile();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(ob::aprintf(a, "%s", "caf\xe9"), 4);
  EXPECT_EQ(readBack(a), "cafe");
  fclose(a);
}

TEST(ObPrintfTest, PrintfGoesToStandardOutput) {
  testing::internal::CaptureStdout();
  const int n = ob::printf("%.3c-%X", 'a', 255);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "aaa-FF");
  EXPECT_EQ(n, 6);
}

TEST(ObPrintfTest, RefusedOutputIsReported) {
  FILE *readOnly = fopen("/dev/null", "r");
  ASSERT_NE(readOnly, nullptr);
  EXPECT_EQ(ob::fprintf(readOnly, "abc"), -1);
  fclose(readOnly);
}

}  // namespace
