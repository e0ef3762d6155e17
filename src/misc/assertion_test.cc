#include "misc/assertion.h"

#include <gtest/gtest.h>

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
