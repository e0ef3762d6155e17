/*
 * Runs both start-up functions in child processes and formats known values, to show that the names
 * are set and the conversions registered. Each child compares its own results, prints them to
 * stderr on a mismatch and exits with 0 or 1, which the parent expects to be 0.
 */
#include "basic/c_start.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "basic/cdatetime.h"
#include "misc/doformat.h"
#include "misc/obprintf.h"
#include "misc/processconfig.h"

namespace {

// Start-up happens once per process, so each case runs in a child and
// reports through its exit code.
void startUpWithSystem() {
  char prog[] = "/usr/bin/capiprog";
  char arg[] = "x";
  char *argv[] = {prog, arg, nullptr};
  int argc = 2;
  StartUp("sys", "capiprog", &argc, argv);
  char buf[64];
  // 22501 stands for (22501 - 1) * 2 = 45000 seconds, which is 12:30:00. The '#' value 3 asks for
  // separators and seconds, 1 for separators only; without it the flags are 0 and the text is
  // 1230.
  ob::sprintf(buf, sizeof buf, "%#1D|%#3T|%T", 15688, 22501, 22501);
  const bool ok = appName() == "capiprog" && sysName() == "sys" && argc == 2 && strcmp(buf, "14/12/26|12:30:00|1230") == 0;
  if (!ok) fprintf(stderr, "name %s argc %d text %s\n", toCharPtr(appName()), argc, buf);
  exit(ok ? 0 : 1);
}

void startFromProgramName() {
  char prog[] = "/usr/bin/capiprog";
  char *argv[] = {prog, nullptr};
  int argc = 1;
  Start(&argc, argv);
  char buf[64];
  // Start registers only 'T', so no date is formatted here.
  ob::sprintf(buf, sizeof buf, "%#1T", 22501);
  const bool ok = appName() == "capiprog" && argc == 1 && strcmp(buf, "12:30") == 0;
  if (!ok) fprintf(stderr, "name %s argc %d text %s\n", toCharPtr(appName()), argc, buf);
  exit(ok ? 0 : 1);
}

// The argument list may be NULL because an unknown letter reads no argument, but the hash value is
// read before the letter is tested and must exist.
void convertOtherLetter() {
  int32_t hash = FORMAT_UNSET;
  char work[FORMAT_WORK_SIZE];
  timeConversion('Q', nullptr, 0, nullptr, nullptr, work, nullptr, &hash);
}

TEST(CStartDeathTest, StartUpNamesProcessAndRegistersDateAndTime) {
  EXPECT_EXIT(startUpWithSystem(), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(startFromProgramName(), testing::ExitedWithCode(0), "");
}

TEST(CStartDeathTest, OtherLettersFailAssertion) { EXPECT_DEATH(convertOtherLetter(), "0.*basic/c_start"); }

}  // namespace
