// Small utilities of the foundation library: saturating arithmetic on 32-bit
// longs that keeps the null (INT32_MIN) and high (INT32_MAX) values, a binary
// search over sorted arrays, and number <-> text conversion.
#pragma once

#include <cstdint>

// The saturating arithmetic lives in namespace `saturating` because the C
// library already owns the global `div(int, int)` (from <cstdlib>), and
// int32_t is int: the two cannot be overloaded. `add` and `mult` are also
// brought into the global namespace; `div` is always named
// `saturating::div` (or brought in with a block-scope
// `using saturating::div;`, which hides the C library's one there).
namespace saturating {

// a + b; 0 when b == -a; saturates at INT32_MAX for two positive operands
// and at INT32_MIN for two negative ones; otherwise a null or high operand
// (a first, then b) is the result.
int32_t add(int32_t a, int32_t b);
// The exact product, saturated to [INT32_MIN, INT32_MAX].
int32_t mult(int32_t a, int32_t b);
// The quotient truncated toward zero, saturated; a / 0 gives INT32_MIN for a
// negative a and INT32_MAX otherwise.
int32_t div(int32_t a, int32_t b);

}  // namespace saturating

using saturating::add;
using saturating::mult;

// Binary search over n elements of `size` bytes at base, sorted by cmp
// (cmp(key, element) < 0 when the key sorts before the element). Returns the
// index of an element that compares equal, or -(insertion index) - 1.
// n must not exceed INT32_MAX.
int32_t locate(const char *key, const char *base, uint32_t n, uint32_t size,
               int (*cmp)(const char *key, const char *element));

// v as text in a static buffer that the next call overwrites. base in
// 2..16 or -16..-2: negative for a signed conversion (with a minus sign),
// positive to take v as unsigned. width in -255..255: negative pads with
// '0', positive with blanks, always on the left, in front of any sign. In
// base 10 (signed or not) INT32_MIN gives only the padding.
const char *toCharPtr(int32_t v, int32_t width, int32_t base);

// The decimal value of a text as the C library reads it (leading blanks, a
// sign, digits), narrowed to 32 bits by saturation: a value outside the
// range of a long gives INT32_MIN or INT32_MAX.
int32_t toInt(const char *text);

// Whether the most significant byte of a long holding 1 differs from 1.
bool isBigEndian();
