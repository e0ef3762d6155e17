// Fuzz target of expand: any bytes a peer sends as coded data. expand must
// return one of its result codes without leaving its buffers, keep the output
// within the limit, and whatever it decodes must survive reduce and expand
// again unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "conn/compress.h"

namespace {

constexpr int32_t limit = 1 << 16;  // a large packet

void check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  char *decoded = nullptr;
  int32_t decodedLen = 0;
  int32_t r = expand(reinterpret_cast<const char *>(data), int32_t(size), &decoded, &decodedLen, 2,
                     limit);
  check(r <= 0 && r >= expandTooLong && r != -7);
  check(decodedLen >= 0 && decodedLen <= limit);
  if (r == expandOk) {
    char *coded = nullptr;
    int32_t codedLen = 0;
    int32_t n = reduce(decoded, decodedLen, &coded, &codedLen, 2);
    check(n > 0);
    char *again = nullptr;
    int32_t againLen = 0;
    check(expand(coded, n, &again, &againLen, 2, limit) == expandOk);
    check(againLen == decodedLen &&
          (decodedLen == 0 || std::memcmp(again, decoded, size_t(decodedLen)) == 0));
    std::free(again);
    std::free(coded);
  }
  std::free(decoded);
  return 0;
}
