// Fuzz target for the stored form's reader: Expr::load over arbitrary bytes.
// A form it accepts must store again to the same bytes, with storeLength()
// equal to the bytes written, and resolve and evaluate without stopping the
// process; a refused form leaves the expression without code.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "testenv/startup.h"
#include "expr/expr.h"
#include "misc/processconfig.h"

namespace {

void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "exprload_fuzz: %s\n", what);
    abort();
  }
}

void start() {
  static bool started = false;
  if (started) return;
  started = true;
  startFuzzProcess("exprload_fuzz");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  start();
  if (size > 1 << 20) return 0;
  // A private copy, so that any read past the input is caught.
  std::vector<char> in(data, data + size);
  Expr e;
  int32_t n = e.load(in.data(), static_cast<int32_t>(in.size()));
  if (n < 0) {
    check(!e.hasCode(), "a refused form left code");
    return 0;
  }
  check(static_cast<size_t>(n) <= size, "load read past the input");
  std::vector<char> out(static_cast<size_t>(e.storeLength()));
  check(e.store(out.data()) == e.storeLength(), "store wrote other than storeLength()");
  // Only the flags may differ (they gain the bits the code implies), so the
  // length is the same and a second round gives the same bytes.
  check(out.size() == static_cast<size_t>(n), "stored form has another length");
  Expr again;
  check(again.load(out.data(), static_cast<int32_t>(out.size())) == static_cast<int32_t>(out.size()),
        "a stored form did not load back");
  std::vector<char> out2(static_cast<size_t>(again.storeLength()));
  again.store(out2.data());
  check(out2 == out, "a second round changed the stored form");
  if (e.resolveObjects()) e.eval();
  return 0;
}
