#include "basic/checkdigit.h"

#include <cerrno>
#include <cstdlib>

#include "misc/environ.h"

namespace {

constexpr int32_t DEFAULT_WEIGHTS = 1397139713;
constexpr int32_t DEFAULT_MODULUS = 10;

int32_t weights = -1;  // -1: not yet read
int32_t modulus = DEFAULT_MODULUS;
int32_t mode = 0;

// One decimal field of CHECKDIGIT, up to the next ':' or the end; advances p.
// A field that is not a number in 0..INT32_MAX is refused.
bool readField(const char *&p, int32_t &out) {
  errno = 0;
  char *end = nullptr;
  const long v = strtol(p, &end, 10);
  if (end == p || errno != 0 || v < 0 || v > INT32_MAX || (*end != 0 && *end != ':')) return false;
  out = static_cast<int32_t>(v);
  p = *end == ':' ? end + 1 : end;
  return true;
}

// Reads CHECKDIGIT once; unset, empty or malformed it gives the defaults.
void loadParameters() {
  weights = DEFAULT_WEIGHTS;
  modulus = DEFAULT_MODULUS;
  mode = 0;
  const char *text = readEnvVar("CHECKDIGIT");
  if (text == nullptr || *text == 0) return;
  const char *p = text;
  int32_t w = 0, m = DEFAULT_MODULUS, md = 0;
  if (!readField(p, w)) return;
  if (*p != 0 && !readField(p, m)) return;
  if (*p != 0 && !readField(p, md)) return;
  if (*p != 0) return;
  weights = w;
  modulus = m;
  mode = md;
}

int32_t digitSum(int32_t v) {
  int32_t s = 0;
  for (; v > 0; v /= 10) s += v % 10;
  return s;
}

}  // namespace

extern "C" {

int32_t CheckDigit(int32_t n) {
  if (n < 0) return -1;
  if (weights < 0) loadParameters();
  // A modulus of 0 would divide by zero; no check digit exists for it.
  if (modulus <= 0) return -1;
  int32_t w = weights;
  int64_t sum = 0;
  do {
    const int32_t product = (n % 10) * (w % 10);
    if (mode == 0) {
      sum += product % 10;
    } else if (mode == 1) {
      sum += product;
    } else {
      sum += digitSum(product);
    }
    n /= 10;
    w /= 10;
  } while (n > 0);
  const int64_t c = (modulus - sum % modulus) % modulus;
  return c <= 9 ? static_cast<int32_t>(c) : -1;
}

void SetCheckFactor(int32_t w) { weights = w < 0 ? -1 : w; }

}  // extern "C"

void resetCheckDigit() {
  weights = -1;
  modulus = DEFAULT_MODULUS;
  mode = 0;
}
