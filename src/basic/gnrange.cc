/*
 * Compares a value with plus and minus 10^len, after letting special values and unsuitable lengths
 * pass as in range.
 */
#include "basic/gnrange.h"

#include "basic/conv.h"
#include "misc/assertion.h"

namespace {

double powerOfTen(int32_t n) {
  double p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

}  // namespace

extern "C" {

int _outOfRange(int32_t v, int32_t len) {
  OB_ASSERT_TEXT(len >= 0, "len >= 0");
  // From 10 digits on, the limit exceeds every 32-bit value, so nothing could be out of range.
  if (len < 1 || len > 9 || v == C_NULL_LONG || v == C_HIGH_LONG) return 0;
  const int64_t limit = static_cast<int64_t>(powerOfTen(len));
  return v <= -limit || v >= limit;
}

int _OutOfRange(double v, int32_t len) {
  OB_ASSERT_TEXT(len >= 0, "len >= 0");
  if (len < 1 || len > 15 || v == C_NULL_DOUBLE || v == C_HIGH_DOUBLE) return 0;
  const double limit = powerOfTen(len);
  return v <= -limit || v >= limit;
}

}  // extern "C"
