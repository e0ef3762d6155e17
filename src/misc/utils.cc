#include "misc/utils.h"

#include <cstdlib>
#include <cstring>

#include "misc/assertion.h"

namespace {

int32_t saturate(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

bool isNullOrHigh(int32_t v) { return v == INT32_MIN || v == INT32_MAX; }

}  // namespace

namespace saturating {

int32_t add(int32_t a, int32_t b) {
  int64_t sum = int64_t{a} + b;
  if (sum == 0) return 0;
  // The limits sit one inside the long range: a sum that reaches either end
  // becomes the high or null value itself.
  if (a > 0 && b > 0 && sum > INT32_MAX - 1) return INT32_MAX;
  if (a < 0 && b < 0 && sum < INT32_MIN + 2) return INT32_MIN;
  if (isNullOrHigh(a)) return a;
  if (isNullOrHigh(b)) return b;
  return static_cast<int32_t>(sum);
}

int32_t mult(int32_t a, int32_t b) { return saturate(int64_t{a} * b); }

int32_t div(int32_t a, int32_t b) {
  if (b == 0) return a < 0 ? INT32_MIN : INT32_MAX;
  return saturate(int64_t{a} / b);
}

}  // namespace saturating

int32_t locate(const char *key, const char *base, uint32_t n, uint32_t size,
               int (*cmp)(const char *key, const char *element)) {
  OB_ASSERT(n <= INT32_MAX);
  if (n == 0) return -1;  // insertion at 0; the ladder below would give 0, a false match
  // Probe positions walk a power-of-two ladder; positions past the end
  // count as elements above every key.
  int64_t b = 1;
  while (b <= int64_t{n} / 2) b <<= 1;
  int64_t p = b - 1;
  bool keyLarger = false;
  while (b != 0) {
    int c = -1;
    if (p < n) {
      c = cmp(key, base + p * size);
      if (c == 0) return static_cast<int32_t>(p);
    }
    keyLarger = c > 0;
    b >>= 1;
    p += keyLarger ? b : -b;
  }
  return static_cast<int32_t>(keyLarger ? -(p + 1) - 1 : -(p + 1));
}

const char *toCharPtr(int32_t v, int32_t width, int32_t base) {
  OB_ASSERT(width >= -255 && width <= 255);
  OB_ASSERT((base >= 2 && base <= 16) || (base >= -16 && base <= -2));
  static constexpr char kDigits[] = "0123456789abcdef";
  // Room for the widest padding, or 32 binary digits and a sign, and a NUL.
  static char buf[256 + 34];
  char digits[34];
  char *d = digits + sizeof digits;
  *--d = '\0';
  uint32_t radix = static_cast<uint32_t>(base < 0 ? -base : base);
  if (!(radix == 10 && v == INT32_MIN)) {
    bool negative = base < 0 && v < 0;
    uint32_t u = negative ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    do {
      *--d = kDigits[u % radix];
      u /= radix;
    } while (u != 0);
    if (negative) *--d = '-';
  }
  size_t len = strlen(d);
  size_t want = static_cast<size_t>(width < 0 ? -width : width);
  size_t pad = want > len ? want - len : 0;
  memset(buf, width < 0 ? '0' : ' ', pad);
  memcpy(buf + pad, d, len + 1);
  return buf;
}

int32_t toInt(const char *text) {
  if (text == nullptr) return 0;
  return saturate(strtol(text, nullptr, 10));
}

bool isBigEndian() {
  const int32_t one = 1;
  unsigned char first;
  memcpy(&first, &one, 1);
  return first != 1;
}
