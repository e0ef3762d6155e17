// NumShift: multiplies a Num by a power of ten by moving its exponent by
// whole groups and its digits across the group boundaries.
#include "itypes/num.h"
#include "itypes/numwork.h"
#include "misc/assertion.h"

namespace {
constexpr int32_t BASE = 10000;
constexpr int32_t POW10[4] = {1, 10, 100, 1000};
}  // namespace

void NumShift(Num *a, int k) {
  OB_ASSERT_TEXT(a != nullptr && a->len <= NUM_GROUPS, "a != (0) && a->len <= 7");
  if (a->len == 0 || k == 0) return;
  const int sign = numSign(a);
  // k / 4 and k % 4 both truncate toward zero.
  int64_t mag = static_cast<int64_t>(numMag(a)) + k / 4;
  if (numOutOfRange(a, sign, mag)) return;
  const int r = k % 4;
  // g[0] is room for a carry out of the first group, g[len + 1] for a
  // remainder out of the last one.
  int32_t g[NUM_GROUPS + 2] = {};
  const int len = a->len;
  for (int i = 0; i < len; ++i) g[i + 1] = a->grp[i];
  int first = 1, count = len;
  if (r > 0) {
    const int32_t up = POW10[r], down = BASE / up;
    int32_t carry = 0;
    for (int i = len; i >= 1; --i) {
      const int32_t v = g[i] % down * up + carry;
      carry = g[i] / down;
      g[i] = v;
    }
    if (carry != 0) {
      g[0] = carry;
      first = 0;
      ++count;
      ++mag;
    }
  } else if (r < 0) {
    const int32_t down = POW10[-r], up = BASE / down;
    int32_t rem = 0;
    for (int i = 1; i <= len; ++i) {
      const int32_t v = g[i] / down + rem * up;
      rem = g[i] % down;
      g[i] = v;
    }
    // A remainder out of the last group becomes a new last group when there
    // is room; numSet keeps at most seven groups either way.
    g[len + 1] = rem * up;
    ++count;
  }
  numSet(a, sign, mag, g + first, count);
}
