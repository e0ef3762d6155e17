// Fuzz target for the readers of Num forms that come from outside: the
// word stream, the FILE form, the key image, the field form and text. Every
// value a reader accepts must be normalised, survive the key image and text
// round trips, and print within the text buffer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "itypes/num.h"
#include "itypes/test_connection.h"

namespace {

void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "num_fuzz: %s\n", what);
    abort();
  }
}

void checkNum(const Num &n) {
  if (n.len == 0) {
    check(n.isZero() || n.isNull() || n.isMax(), "a value without groups is not distinguished");
    return;
  }
  check(n.len <= NUM_GROUPS, "more than seven groups");
  check(n.exp != 0 && n.exp > -100 && n.exp < 100, "exponent out of range");
  for (int i = 0; i < n.len; ++i) check(n.grp[i] >= 0 && n.grp[i] <= 9999, "group out of range");
  check(n.grp[0] != 0 && n.grp[n.len - 1] != 0, "not normalised");
  char key[NUM_KEY_LENGTH];
  stnum(&n, key);
  Num back;
  ldnum(&back, key);
  check(NumCmp(&back, &n) == 0, "key image round trip");
  const std::string text = NumToStr(&n, 255, INT32_MAX);
  check(text.size() < 512, "text too long");
  Num again;
  StrToNum(text.c_str(), &again);
  check(NumCmp(&again, &n) == 0, "text round trip");
  check(strlen(NumToStr(&n, 10, 300)) < 512, "padded text too long");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Word stream: the input as 32-bit words, read as Nums until it fails.
  std::vector<int32_t> words(size / 4);
  if (!words.empty()) memcpy(words.data(), data, words.size() * 4);
  TestConnection conn(3);
  conn.load(words);
  for (size_t i = 0; i < words.size() && !conn.failed(); ++i) {
    Num n;
    conn >> n;
    checkNum(n);
  }
  // Key image and FILE form on the first 16 bytes, field form on all.
  if (size >= NUM_KEY_LENGTH) {
    Num k;
    ldnum(&k, reinterpret_cast<const char *>(data));
    checkNum(k);
    FILE *f = fmemopen(const_cast<uint8_t *>(data), NUM_KEY_LENGTH, "rb");
    if (f != nullptr) {
      checkNum(ldNum(f));
      fclose(f);
    }
  }
  if (size >= 2) {
    const int32_t groups = static_cast<int32_t>(size / 2);
    Num fld;
    fld._load(reinterpret_cast<const char *>(data), groups, data[0] % (groups + 1));
    checkNum(fld);
  }
  // Text.
  const std::string text(reinterpret_cast<const char *>(data), size);
  Num t;
  StrToNum(text.c_str(), &t);
  checkNum(t);
  return 0;
}
