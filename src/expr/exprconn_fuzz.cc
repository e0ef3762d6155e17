// Fuzz target for the connection form's reader: operator>>(Connection &,
// Expr &) over arbitrary words (the input read as 32-bit words). A form it
// accepts must send again and read back to the same words, and resolve and
// evaluate without stopping the process; a refused form fails the stream
// and leaves the expression without code.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "testenv/startup.h"
#include "expr/expr.h"
#include "itypes/test_connection.h"
#include "misc/processconfig.h"

namespace {

void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "exprconn_fuzz: %s\n", what);
    abort();
  }
}

void start() {
  static bool started = false;
  if (started) return;
  started = true;
  startFuzzProcess("exprconn_fuzz");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  start();
  if (size > 1 << 20) return 0;
  std::vector<int32_t> words(size / 4);
  if (!words.empty()) memcpy(words.data(), data, words.size() * 4);
  TestConnection in(7);
  in.load(words);
  Expr e;
  in >> e;
  if (in.failed()) {
    check(!e.hasCode(), "a refused form left code");
    return 0;
  }
  TestConnection out(7);
  out << e;
  out.flushBuff();
  Expr again;
  out >> again;
  check(!out.failed(), "a sent form did not read back");
  TestConnection out2(7);
  out2 << again;
  out2.flushBuff();
  check(out2.words() == out.words(), "a second round changed the words");
  if (e.resolveObjects()) e.eval();
  return 0;
}
