/*
 * Checks both range tests on either side of a power of ten, with special values and with lengths
 * they do not test. A negative length must end the process.
 */
#include "basic/gnrange.h"

#include <gtest/gtest.h>

namespace {

TEST(CRange, LongLimits) {
  struct Case {
    int32_t v, len;
    int want;
  } cases[] = {
      {999, 3, 0},       {1000, 3, 1},         {-999, 3, 0}, {-1000, 3, 1},       {INT32_MAX, 3, 0},
      {INT32_MIN, 3, 0}, {5, 0, 0},            {10, 10, 0},  {999999999, 9, 0},  {INT32_MAX - 1, 9, 1},
  };
  // INT32_MAX is the high value and passes, but INT32_MAX - 1 is 2147483646, above 10^9, and is
  // out of range.
  for (const Case &c : cases) EXPECT_EQ(_outOfRange(c.v, c.len), c.want) << c.v << " " << c.len;
}

TEST(CRange, DoubleLimits) {
  struct Case {
    double v;
    int32_t len;
    int want;
  } cases[] = {
      {99.9, 2, 0}, {100.0, 2, 1}, {-100.0, 2, 1}, {1e50, 2, 0}, {-1e50, 2, 0}, {1e15, 15, 1}, {1e20, 16, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(_OutOfRange(c.v, c.len), c.want) << c.v << " " << c.len;
}

TEST(CRangeDeathTest, NegativeLengthFailsAssertion) {
  EXPECT_DEATH(_outOfRange(1, -1), "len >= 0.*basic/gnrange");
  EXPECT_DEATH(_OutOfRange(1.0, -1), "len >= 0.*basic/gnrange");
}

}  // namespace
