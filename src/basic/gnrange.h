// Range tests of the C layer: whether a value has more whole digits than a
// field of len digits holds. Null and high values are never out of range.
#pragma once

#include <cstdint>

extern "C" {

// True when len is 1..9, v is neither null nor high, and |v| >= 10^len.
int _outOfRange(int32_t v, int32_t len);
// The same for len 1..15, with -1e50 and 1e50 excluded.
int _OutOfRange(double v, int32_t len);

}  // extern "C"
