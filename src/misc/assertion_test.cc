/*
 * Exercises the assertion macros in both of their modes, with each failing case run in a
 * death-test child because a failure may end the process. Children that skip startTestProcess see
 * the message on standard error followed by an abort; those that call it first take the route
 * through Error, where the installed handlers decide whether the process ends.
 */
#include "misc/assertion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "misc/handlers.h"
#include "misc/processconfig.h"

TEST(Assertion, FailureNamesExpressionFileAndLine) {
  EXPECT_DEATH(OB_ASSERT(1 + 1 == 3),
               "Assertion failed \\(1 \\+ 1 == 3\\)\\.\nmisc/assertion_test:[0-9]+\\.");
  EXPECT_DEATH(OB_ASSERT_TEXT(false, "n != ((void *)0)"),
               "Assertion failed \\(n != \\(\\(void \\*\\)0\\)\\)");
  EXPECT_DEATH(OB_PRECOND(false), "Precondition failed \\(false\\)");
  EXPECT_DEATH(OB_POSTCOND(false), "Postcondition failed \\(false\\)");
  EXPECT_DEATH(OB_ABNORMAL(), "Program reached an invalid address at misc/assertion_test:");
}

TEST(Assertion, HoldingConditionDoesNothing) {
  OB_ASSERT(2 > 1);
  OB_PRECOND(true);
  OB_POSTCOND(true);
}

namespace {
void startTestProcess() {
  // Static storage keeps the argument texts valid after this function returns, and the null entry
  // ends the array as it does for main.
  static char prog[] = "assertion_test";
  static char *args[] = {prog, nullptr};
  int argc = 1;
  char **argv = args;
  startUp(String("assertion_test"), argc, argv);
}
void sayAbnormal() { std::fputs("[abnormal]", stderr); }
}  // namespace

// After start-up a failed assertion is a fatal error: the handler shows it,
// the abnormal-stop handlers run and the exit code is non-zero.
TEST(Assertion, AfterStartUpGoesThroughTheFatalError) {
  EXPECT_EXIT(([&] {
                startTestProcess();
                onAbnormalStop(sayAbnormal);
                OB_PRECOND(1 > 2);
                // Reached only if OB_PRECOND returns, which would then show as exit code 0 instead
                // of 1.
                std::exit(0);
              })(),
              testing::ExitedWithCode(1), "^Precondition failed \\(1 > 2\\)\\.\nmisc/assertion_test:[0-9]+\\.\n\n\\[abnormal\\]$");
  // With the fatal-error slot emptied the program goes on.
  EXPECT_EXIT(([&] {
                startTestProcess();
                fatalErrorHandler(nullptr);
                OB_ASSERT(false);
                OB_ABNORMAL();
                // Both failures must return for code 7 to appear, and the pattern also demands an
                // empty standard error.
                std::exit(7);
              })(),
              testing::ExitedWithCode(7), "^$");
}
