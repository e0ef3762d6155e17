// Fuzz target for the expression compiler: the input is a source text. It
// must compile or fail with an error text and a line, never stop the
// process; what compiles is also stored, reloaded and, when its names
// resolve, evaluated (the run time bounds the instructions one evaluation
// may run).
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
    fprintf(stderr, "exprparse_fuzz: %s\n", what);
    abort();
  }
}

int isTable(const char *name) { return strcmp(name, "t") == 0; }

bool enumValues(const String &, const String &value, int32_t *&p) {
  static int32_t one = 1;
  if (!value.isNull()) {
    p = &one;
    return true;
  }
  p = static_cast<int32_t *>(malloc(3 * sizeof(int32_t)));
  p[0] = 1, p[1] = 2, p[2] = 2147483647;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = false;
  if (!started) {
    startFuzzProcess("exprparse_fuzz");
    started = true;
  }
  if (size > 1 << 16) return 0;
  const String source(static_cast<int32_t>(size), reinterpret_cast<const char *>(data));
  Expr e(source, isTable, enumValues);
  String text;
  const int32_t line = e.parseError(text);
  if (!e.hasCode() || (e.isNull() && !source.isNull())) {
    check(!text.isNull() && line > 0, "a failed compile without error text or line");
    return 0;
  }
  check(text.isNull() && line == 0, "a compiled expression with an error");
  check(e.codeLength() <= EXPR_MAX_CODE, "code past the word limit");
  check(e.codeWords()[e.codeLength() - 1] == Instruction::null, "code not ended by null");
  std::vector<char> stored(static_cast<size_t>(e.storeLength()));
  check(e.store(stored.data()) == e.storeLength(), "store() wrote another length");
  Expr loaded;
  check(loaded.load(stored.data(), static_cast<int32_t>(stored.size())) == e.storeLength(), "reload failed");
  if (e.resolveObjects()) e.eval();
  return 0;
}
