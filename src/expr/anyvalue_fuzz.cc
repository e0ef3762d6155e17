// Fuzz target for the three AnyValue readers that see outside bytes: the
// buffer form (bounded by the input's end), the FILE form (over fmemopen)
// and the word stream (over the test transport). Every value a reader
// accepts must store again, read back the same, and survive the text forms,
// comparison and arithmetic; a reader must never read past its input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "expr/anyvalue.h"
#include "itypes/test_connection.h"

namespace {

void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "anyvalue_fuzz: %s\n", what);
    abort();
  }
}

// Room for the largest buffer form: the tag, a String's length and 65,535
// characters.
constexpr size_t MAX_FORM = 2 + 4 + 65535;

// The value's forms agree with each other and with the value.
void exercise(const AnyValue &v, AnyValue &previous) {
  static std::vector<char> buf(MAX_FORM);
  char *p = buf.data();
  v.store(p);
  check(static_cast<size_t>(p - buf.data()) <= MAX_FORM, "buffer form too long");
  AnyValue back;
  const char *q = buf.data();
  check(back.load(q, p) == 0 && q == p, "buffer form does not read back");
  check(back.getType() == v.getType(), "tag changed in the buffer form");
  check(v.isVoid() || cmp(v, back) == 0, "value changed in the buffer form");

  TestConnection c(3);
  c << v;
  c.flushBuff();
  AnyValue fromWords;
  c >> fromWords;
  check(!c.failed() && fromWords.getType() == v.getType(), "word form does not read back");

  (void)toString(v);
  (void)toCharPtr(v);
  (void)toNum(v);
  (void)toDate(v);
  (void)toTime(v);
  (void)toBoolean(v);
  (void)cmp(v, previous);
  (void)cmp(previous, v);
  AnyValue sum = previous;
  sum += v;
  sum -= v;
  sum *= v;
  sum /= v;
  previous = v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  AnyValue previous(1);
  const char *p = reinterpret_cast<const char *>(data);
  const char *end = p + size;
  AnyValue v;
  while (p < end && v.load(p, end) == 0) exercise(v, previous);

  if (size > 0) {
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (f != nullptr) {
      while (v.load(f) == 0) exercise(v, previous);
      fclose(f);
    }
  }

  std::vector<int32_t> words(size / 4);
  if (!words.empty()) memcpy(words.data(), data, words.size() * 4);
  TestConnection conn(3);
  conn.load(words);
  for (;;) {
    conn >> v;
    if (conn.failed()) break;
    exercise(v, previous);
  }
  return 0;
}
